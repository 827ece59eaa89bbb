// Agenda order when the agenda was changed behind add_activation: an
// activation moved or given another salience, a dynamic salience changed
// by a new definition of its global. New activations still go where the
// order puts them.
#include <string>
#include <vector>

#include "engine/fpat.h"
#include "engine/inspect.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

class AgendaOrderTest : public RunEngineTest {
 protected:
  // "RULE bound-values salience" per activation, in agenda order.
  static std::vector<std::string> agenda_text() {
    std::vector<std::string> out;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
      std::string s = a->rule->name->u.text;
      for (int i = 0; i < join_depth(a->match->join); ++i) {
        RHS_BIND* b = lpm_bindings(a->match)[i];
        if (b != nullptr && b->count > 1) s += " " + std::to_string(rhs_values(b)[1]->u.i);
      }
      out.push_back(s + " " + std::to_string(a->salience));
    }
    return out;
  }
  static std::vector<std::string> rules_in_order() {
    std::vector<std::string> out;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) out.push_back(a->rule->name->u.text);
    return out;
  }
  static bool sorted() {
    for (ACTIVATION* a = agenda; a != nullptr && a->next != nullptr; a = a->next)
      if (a->next->salience > a->salience || a->next->previous != a) return false;
    return agenda == nullptr || agenda->previous == nullptr;
  }
};

TEST_F(AgendaOrderTest, ActivationsGoInPlaceAfterASalienceChangedOnTheAgenda) {
  run({"(DEFRULE A (DECLARE (SALIENCE 5)) (a ?x) =>)", "(DEFRULE B (b ?x) =>)", "(DEFRULE C (DECLARE (SALIENCE -5)) (c ?x) =>)",
       "(ASSERT (a 1) (b 1) (c 1))"});
  ASSERT_EQ(rules_in_order(), (std::vector<std::string>{"A", "B", "C"}));
  // C's activation goes to the top; B's to the bottom.
  change_activation_salience(agenda->next->next, 9);
  change_activation_salience(agenda->next->next, -9);
  ASSERT_EQ(rules_in_order(), (std::vector<std::string>{"C", "A", "B"}));
  // New activations of each salience: in front of their equals, behind
  // higher saliences, whatever the activations' own rules say.
  run({"(ASSERT (a 2))", "(ASSERT (b 2))", "(ASSERT (c 2))"});
  EXPECT_EQ(rules_in_order(), (std::vector<std::string>{"C", "A", "A", "B", "C", "B"}));
  EXPECT_TRUE(sorted());
  // Removal from any place leaves the order that new ones extend.
  run({"(RETRACT (FIND-FACT 1))", "(RETRACT (FIND-FACT 0))", "(ASSERT (a 3) (b 3))"});
  EXPECT_EQ(rules_in_order(), (std::vector<std::string>{"C", "A", "A", "B", "B", "C"}));
  EXPECT_TRUE(sorted());
}

TEST_F(AgendaOrderTest, ActivationsGoInPlaceAfterADynamicSalienceChanged) {
  run({"(DEFGLOBAL ?*s* = 0)", "(DEFRULE D (DECLARE (SALIENCE ?*s*)) (d ?x) =>)", "(DEFRULE E (e ?x) =>)",
       "(ASSERT (d 1) (e 1))"});
  ASSERT_EQ(rules_in_order(), (std::vector<std::string>{"E", "D"}));
  run("(DEFGLOBAL ?*s* = 3)");
  ASSERT_EQ(rules_in_order(), (std::vector<std::string>{"D", "E"}));
  run({"(ASSERT (e 2))", "(ASSERT (d 2))"});
  EXPECT_EQ(rules_in_order(), (std::vector<std::string>{"D", "D", "E", "E"}));
  EXPECT_EQ(agenda->salience, 3);
  EXPECT_TRUE(sorted());
}

// One change making activations at two joins sharing nothing but the
// pattern: the join meets its left matches newest first and each new
// activation goes in front of its equals, so every salience group holds
// them oldest p first; a change removing some of them leaves the rest in
// that order.
TEST_F(AgendaOrderTest, OneChangePutsEachActivationInFrontOfItsEquals) {
  run({"(DEFRULE HI (DECLARE (SALIENCE 1)) (p ?x) (q ?y) =>)", "(DEFRULE LO (p ?x) (q ?y) (r) =>)", "(ASSERT (r))",
       "(ASSERT (p 1) (p 2) (p 3))", "(ASSERT (q 7))"});
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"HI 1 7 1", "HI 2 7 1", "HI 3 7 1", "LO 1 7 0", "LO 2 7 0",
                                                      "LO 3 7 0"}));
  run({"(RETRACT (FIND-FACT 2))", "(ASSERT (q 8))"});
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"HI 1 8 1", "HI 3 8 1", "HI 1 7 1", "HI 3 7 1", "LO 1 8 0",
                                                      "LO 3 8 0", "LO 1 7 0", "LO 3 7 0"}));
}

}  // namespace
