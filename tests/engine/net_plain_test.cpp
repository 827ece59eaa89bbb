// Join tests that only compare values (plain tests) run without an
// evaluation frame: which joins have one, and that they pair the same
// matches as tests the interpreter runs.
#include <cstring>
#include <string>

#include "core/interp.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

class PlainTestTest : public RunEngineTest {
 protected:
  // The lowest join of the rule with a test, or null.
  static JOIN_NODE* tested_join_of(const char* rule) {
    return join_of_rule(rule, [](const JOIN_NODE* j) { return j->right_input != nullptr && j->test != nullptr; });
  }
  static int agenda_length() {
    int n = 0;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) ++n;
    return n;
  }
};

TEST_F(PlainTestTest, ComparisonsOfValuesArePlainAndPairAsTheInterpreterDoes) {
  struct Case {
    const char* pattern;
    bool plain;
    int activations;  // over (a 1) (a 2) and (b 1) (b 2) (b 3)
    int without_b2;   // once (b 2) is retracted
    int without_a1;   // and then (a 1)
  } cases[] = {
      {"(b ?y&~?x)", true, 4, 3, 2},
      {"(b ?y&~?x&~3)", true, 2, 1, 1},
      {"(not (b ?y&~?x))", true, 0, 0, 0},
      {"(not (b ?y&~?x&~1&~3))", true, 1, 2, 1},
      {"(b ?y&:(> ?y ?x))", true, 3, 2, 1},
      {"(b ?y&:(/= ?y ?x))", true, 4, 3, 2},
      {"(b ?y&:(> ?y ?x)&~?x)", true, 3, 2, 1},
      {"(not (b ?y&:(> ?y ?x)&:(< ?y 3)))", true, 1, 2, 1},
      {"(b ?y&:(> (+ ?y 0) ?x))", false, 3, 2, 1},
      {"(b ?y&:(progn (printout t \"\") (> ?y ?x)))", false, 3, 2, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    top_level([] { clear_engine(); });
    std::string name = "R" + std::to_string(++n);
    // The tested join passes its matches on to another join (c).
    std::string rule = "(defrule " + name + " (a ?x) " + c.pattern + " (c) =>)";
    EXPECT_EQ(run(rule.c_str()), "T\n");
    JOIN_NODE* j = tested_join_of(name.c_str());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(join_plain_test(j), c.plain);
    run({"(assert (a 1) (a 2))", "(assert (b 1) (b 2) (b 3))", "(assert (c))"});
    EXPECT_EQ(agenda_length(), c.activations);
    // Taking a fact away goes through the same tests, from the right and
    // from the left: the pairs a test rejected passed nothing on.
    run("(retract (find-fact 3))");
    EXPECT_EQ(agenda_length(), c.without_b2);
    run("(retract (find-fact 0))");
    EXPECT_EQ(agenda_length(), c.without_a1);
  }
}

TEST_F(PlainTestTest, ComparisonsOfMixedValuesAgreeWithTheInterpretedOnes) {
  // The same comparisons, plainly and through eval (a KEL function's call
  // is not plain), over integers, floats and symbols.
  const char* relations[] = {"=", "/=", ">", "<", ">=", "<="};
  for (const char* r : relations) {
    SCOPED_TRACE(r);
    top_level([] { clear_engine(); });
    std::string wrapper = std::string("(def-kel-fun w (?a ?b) (") + r + " ?a ?b))";
    std::string plain = std::string("(defrule P (a ?x) (c ?y&:(") + r + " ?y ?x)) =>)";
    std::string interpreted = "(defrule E (a ?x) (c ?y&:(w ?y ?x)) =>)";
    run(wrapper.c_str());
    run({plain.c_str(), interpreted.c_str()});
    ASSERT_TRUE(tested_join_of("P") != nullptr && tested_join_of("E") != nullptr);
    EXPECT_TRUE(join_plain_test(tested_join_of("P")));
    EXPECT_FALSE(join_plain_test(tested_join_of("E")));
    run({"(assert (a 1) (a 2.5) (a foo))", "(assert (c 1) (c 2) (c 2.5) (c -3) (c bar) (c foo))"});
    int p = 0, e = 0;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) ++(std::strcmp(a->rule->name->u.text, "P") == 0 ? p : e);
    EXPECT_EQ(p, e);
    EXPECT_GT(p, 0);
  }
}

TEST_F(PlainTestTest, PatternTestsOfTheElementArePlainAndMatchAsInterpreted) {
  run({"(def-kel-fun neither (?v) (not (or (eq ?v 1) (eq ?v foo))))",
       "(defrule P (c ?y&~1&~foo ?) =>)", "(defrule E (c ?y&:(neither ?y) ?) =>)"});
  // The predicate nodes above each rule's last pattern.
  auto predicate_flags = [](const char* rule) {
    uint16_t all = 0;
    JOIN_NODE* j = join_of_rule(rule, [](const JOIN_NODE* k) { return k->right_input != nullptr; });
    for (auto* n = j != nullptr ? j->right_input : nullptr; n != nullptr; n = static_cast<PATTERN_NODE*>(n->parent)) {
      if (n->flags & PN_PREDICATE_TEST) all |= n->flags;
      if (n->flags & PN_TOP) break;
    }
    return all;
  };
  EXPECT_TRUE(predicate_flags("P") & PN_PLAIN_TEST);
  EXPECT_TRUE(predicate_flags("E") & PN_PREDICATE_TEST);
  EXPECT_FALSE(predicate_flags("E") & PN_PLAIN_TEST);
  run("(assert (c 1 x) (c 2 x) (c foo x) (c bar x) (c 1.5 x))");
  int p = 0, e = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) ++(std::strcmp(a->rule->name->u.text, "P") == 0 ? p : e);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(e, 3);
}

TEST_F(PlainTestTest, OnlyWholeComparisonsEndingInReturnArePlain) {
  CODE_CELL cells[32] = {};
  KEL_CODE code{cells, nullptr};
  auto set = [&](std::initializer_list<CODE_CELL> ops) {
    CODE_CELL pc = kCodeFirstInstruction;
    for (CODE_CELL op : ops) cells[pc++] = op;
    cells[kCodeLengthCell] = pc;
  };
  VALUE_CELL result = 0;
  set({OP_PUSH_ITEM_ELEMENT, 2, OP_PUSH_MATCH_ELEMENT, 0, 1, OP_EQ, OP_NOT_BOOL, OP_RETURN});
  EXPECT_TRUE(plain_test_code(&code));
  set({OP_PUSH_CONST, 5, OP_EQ_CONST, 5, OP_RETURN});
  EXPECT_TRUE(plain_test_code(&code));
  EXPECT_TRUE(run_plain_test(&code, nullptr, nullptr, &result));
  EXPECT_EQ(result, 1);
  // A jump back, no RETURN, RETURN before the end, a call of no function.
  set({OP_PUSH_CONST, 5, OP_JUMP_IF_ZERO, 4, OP_RETURN});
  EXPECT_FALSE(plain_test_code(&code));
  set({OP_PUSH_CONST, 5, OP_NOT_BOOL});
  EXPECT_FALSE(plain_test_code(&code));
  set({OP_PUSH_CONST, 5, OP_RETURN, OP_POP});
  EXPECT_FALSE(plain_test_code(&code));
  set({OP_PUSH_CONST, 5, OP_PUSH_CONST, 6, OP_CALL, 2, 0, OP_RETURN});
  EXPECT_FALSE(plain_test_code(&code));
  EXPECT_FALSE(plain_test_code(nullptr));
  // A code that would take a value it does not have, that reaches one place
  // with two depths of stack, or that jumps into an instruction's operands.
  set({OP_PUSH_CONST, 5, OP_EQ, OP_RETURN});
  EXPECT_FALSE(plain_test_code(&code));
  set({OP_PUSH_CONST, 5, OP_JUMP_IF_ZERO, 12, OP_PUSH_CONST, 6, OP_EQ_CONST, 6, OP_RETURN});
  EXPECT_FALSE(plain_test_code(&code));
  set({OP_PUSH_CONST, 5, OP_JUMP_IF_ZERO, 9, OP_PUSH_CONST, OP_RETURN, OP_RETURN});
  EXPECT_FALSE(plain_test_code(&code));
  // Two branches that meet with one value each.
  set({OP_PUSH_CONST, 0, OP_JUMP_IF_ZERO, 13, OP_POP, OP_PUSH_CONST, 7, OP_JUMP, 16, OP_POP, OP_PUSH_CONST, 8,
       OP_RETURN});
  EXPECT_TRUE(plain_test_code(&code));
  EXPECT_TRUE(run_plain_test(&code, nullptr, nullptr, &result));
  EXPECT_EQ(result, 8);
}

}  // namespace
