// NOT joins whose tests only compare: which joins count as pure, and what
// their left matches' counts hold (1 for blocked, whatever the number of
// blockers) against the exact counts of the other NOT joins.
#include <cstring>
#include <string>

#include "engine/pm.h"
#include "engine/run.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

class NotPureTest : public RunEngineTest {
 protected:
  static JOIN_NODE* not_join_of(const char* rule) {
    return join_of_rule(rule, [](const JOIN_NODE* j) { return !join_positive(j) && j->right_input != nullptr; });
  }
  // The count of the join's only left match (memory-slot joins).
  static int32_t only_count(JOIN_NODE* j) {
    LEFT_PART_MATCH* m = slot_left(j->slot);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return -99;
    EXPECT_EQ(m->next, nullptr);
    return m->count;
  }
};

TEST_F(NotPureTest, OnlyComparisonsOfVariablesAndConstantsArePure) {
  struct Case {
    const char* not_pattern;
    bool pure;
  } cases[] = {
      {"(not (b ?y&:(> ?y ?x)))", true},
      {"(not (b ?y&~?x&~7))", true},
      {"(not (b ?y&:(or (<= ?y ?x 3.5) (and (eq ?y foo) (not (= ?y ?x))))))", true},
      {"(not (b ?y&:(/= ?y ?x \"s\")&:(>= ?y ?x)&:(< ?y ?x)))", true},
      {"(not (b ?y&:(equal ?y ?x)))", true},
      {"(not (b ?y&:(> ?y ?x))) (test (< ?x 10))", true},
      // Arithmetic fails on non-numbers; printing acts; a global can change
      // between two evaluations; a KEL function can do anything.
      {"(not (b ?y&:(> (+ ?y 1) ?x)))", false},
      {"(not (b ?y&:(progn (printout t \"t\" t) (> ?y ?x))))", false},
      {"(not (b ?y&:(> ?y ?*limit*)))", false},
      {"(not (b ?y&:(above ?y ?x)))", false},
      {"(not (b ?y&:(> ?y ?x))) (test (above ?x 10))", false},
      // Without a test there is nothing to stop early for.
      {"(not (b ?x))", false},
  };
  run({"(defglobal ?*limit* = 3)", "(def-kel-fun above (?a ?b) (> ?a ?b))"});
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "R" + std::to_string(++n);
    std::string rule = "(defrule " + name + " (a ?x) " + c.not_pattern + " =>)";
    EXPECT_EQ(run(rule.c_str()), "T\n") << rule;
    JOIN_NODE* j = not_join_of(name.c_str());
    ASSERT_NE(j, nullptr) << rule;
    EXPECT_EQ(join_pure_tests(j), c.pure) << rule;
  }
  // Positive joins never are.
  run("(defrule P (a ?x) (b ?y&:(> ?y ?x)) =>)");
  for (JOIN_NODE* j = rulesets->first_rule->end_join; j != nullptr; j = j->parent) EXPECT_FALSE(join_pure_tests(j));
}

TEST_F(NotPureTest, PureJoinKeepsOneForAnyNumberOfBlockersImpureKeepsTheNumber) {
  run({"(defrule PURE (a ?x) (not (b ?y&:(> ?y ?x))) =>)",
       "(defrule IMPURE (a ?x) (not (b ?y&:(> (+ ?y 0) ?x))) =>)", "(assert (a 5))"});
  JOIN_NODE* pure = not_join_of("PURE");
  JOIN_NODE* impure = not_join_of("IMPURE");
  ASSERT_TRUE(pure != nullptr && impure != nullptr);
  ASSERT_TRUE(join_pure_tests(pure));
  ASSERT_FALSE(join_pure_tests(impure));
  EXPECT_EQ(only_count(pure), -1);
  run("(assert (b 7) (b 9) (b 3))");
  EXPECT_EQ(only_count(pure), 1);
  EXPECT_EQ(only_count(impure), 2);
  run("(retract (find-fact 1))");
  EXPECT_EQ(only_count(pure), 1);
  EXPECT_EQ(only_count(impure), 1);
  run("(retract (find-fact 2))");
  EXPECT_EQ(only_count(pure), -1);
  EXPECT_EQ(only_count(impure), -1);
  // A match that arrives blocked, then RESET (the blockers are facts).
  run("(assert (b 8) (b 6))");
  run("(retract (find-fact 0))");
  run("(assert (a 1))");
  EXPECT_EQ(only_count(pure), 1);
  EXPECT_EQ(only_count(impure), 3);
  run("(reset)");
  EXPECT_EQ(slot_left(pure->slot), nullptr);
  EXPECT_EQ(slot_left(impure->slot), nullptr);
}

}  // namespace
