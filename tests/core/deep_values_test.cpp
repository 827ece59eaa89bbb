// Values nested far deeper than the host's stack could follow by recursion
// (sequences within sequences, facts naming facts) are printed, ordered and
// freed whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

// The value order as the sequences' recursion defines it, for values of
// the kinds the generator below makes.
int reference_order(kel_object a, kel_object b) {
  if (a == b) return 0;
  auto rank = [](kel_object v) {
    switch (kel_type(v)) {
      case KT_INTEGER: return 0;
      case KT_FLOAT: return 1;
      case KT_STRING: return 2;
      case KT_SYMBOL: return 3;
      default: return 7;
    }
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  int c = 0;
  switch (kel_type(a)) {
    case KT_INTEGER: c = a->u.i < b->u.i ? -1 : a->u.i > b->u.i; break;
    case KT_FLOAT: c = *a->u.f < *b->u.f ? -1 : *a->u.f > *b->u.f; break;
    case KT_STRING:
    case KT_SYMBOL: c = std::strcmp(a->u.s, b->u.s); break;
    default: {
      uint32_t na = seq_count(a), nb = seq_count(b);
      for (uint32_t i = 0; i < std::min(na, nb) && c == 0; ++i) c = reference_order(seq_elements(a)[i], seq_elements(b)[i]);
      if (c == 0) c = na < nb ? -1 : na > nb;
    }
  }
  return c < 0 ? -1 : c > 0;
}

TEST_F(DeepValuesTest, TheOrderOfNestedValuesIsTheElementwiseOrder) {
  // Random values: numbers (0.0 and -0.0 among the floats, which compare
  // equal), texts, and sequences of them nested up to four deep, sharing
  // prefixes often.
  std::mt19937 random(5);
  std::function<kel_object(int)> make = [&](int depth) -> kel_object {
    switch (random() % (depth > 0 ? 6 : 4)) {
      case 0: return intern_integer(static_cast<int32_t>(random() % 3));
      case 1: return intern_float(random() % 2 ? 0.0 : (random() % 2 ? -0.0 : 1.5));
      case 2: return a_kel_string(random() % 2 ? "a" : "b");
      case 3: return a_string_to_symbol(random() % 2 ? "A" : "B");
      default: {
        std::vector<kel_object> e;
        for (uint32_t n = random() % 4; n > 0; --n) e.push_back(make(depth - 1));
        return intern_sequence(e.data(), static_cast<uint32_t>(e.size()));
      }
    }
  };
  std::vector<kel_object> values;
  for (int i = 0; i < 300; ++i) values.push_back(make(4));
  for (kel_object a : values)
    for (kel_object b : values) ASSERT_EQ(kel_object_less_than(&a, &b), reference_order(a, b));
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
