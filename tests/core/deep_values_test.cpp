// Values nested far deeper than the host's stack could follow by recursion
// (sequences within sequences, facts naming facts) are printed, ordered and
// freed whole.
#include <gtest/gtest.h>

#include <string>

#include "core/globvar.h"
#include "core/kelobjut.h"
#include "session_fixture.h"

namespace {

constexpr int kDepth = 200000;

class DeepValuesTest : public SessionTest {
 protected:
  kel_object global(const char* name) {
    GLOBAL_VAR* g = find_global_var(find_symbol(name));
    return g != nullptr ? g->value : nullptr;
  }
};

TEST_F(DeepValuesTest, DeepSequencesPrintCompareAndFree) {
  // Two chains ((((1)))) and ((((2)))), the same down to their innermost
  // element.
  eval("(defglobal ?*deep-a* = 1)");
  eval("(defglobal ?*deep-b* = 2)");
  eval("(for ?i from 1 to " + std::to_string(kDepth) +
       " do (bind ?*deep-a* (create$ ?*deep-a*)) (bind ?*deep-b* (create$ ?*deep-b* )))");
  kel_object a = global("*DEEP-A*"), b = global("*DEEP-B*");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  char head[8];
  EXPECT_EQ(print_form(a, 1, head, sizeof head), 2u * kDepth + 1);
  EXPECT_STREQ(head, "(((((((");
  EXPECT_EQ(eval("(string-suffix (sprintf \"%A\" ?*deep-b*) 4)"), "\"))))\"");

  EXPECT_EQ(kel_object_less_than(&a, &b), -1);
  EXPECT_EQ(kel_object_less_than(&b, &a), 1);
  EXPECT_EQ(kel_object_less_than(&a, &a), 0);
  EXPECT_TRUE(ordered_set_before(a, b));
  EXPECT_FALSE(ordered_set_before(b, a));

  // The last reference goes: every level is freed.
  EXPECT_EQ(eval("(progn (bind ?x ?*deep-a*) (bind ?*deep-a* nil) (free$ ?x) (bind ?x (create$ 1)) 0)"), "0");
}

TEST_F(DeepValuesTest, AChainOfFactsEachNamingTheLastPrints) {
  eval("(defglobal ?*deep-fact* = nil)");
  eval("(for ?i from 1 to " + std::to_string(kDepth) + " do (bind ?*deep-fact* (assert (link ?*deep-fact*))))");
  kel_object f = global("*DEEP-FACT*");
  ASSERT_NE(f, nullptr);
  char head[32];
  print_form(f, 1, head, sizeof head);
  EXPECT_EQ(std::string(head), "<f-" + std::to_string(kDepth - 1) + " (LINK <f-" + std::to_string(kDepth - 2) + " (LINK");
  EXPECT_EQ(eval("(string-suffix (sprintf \"%A\" ?*deep-fact*) 4)"), "\")>)>\"");
  eval("(reset)");
}

}  // namespace
