// The run loop, the rule sets and the run switches: RUN's stopping rules,
// the asynchronous function and the run hooks, the built-ins' results and
// messages, and the firing state RUN leaves behind (after an error, around
// a nested RUN), and fire_activation.
#include <string>
#include <vector>

#include "core/nsys.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

// What the probes saw, one entry per call.
struct Seen {
  // Copied from current_rule during the call, because the global is null again once RUN has
  // returned.
  RULEINFO* rule;
  // Compared by address with &fake_support, or with null for a rule that has no logical join.
  LEFT_PART_MATCH* support;
  int32_t running;
};
// Entries stand in the order of the PROBE calls, so a test can tell which rule fired first by
// index. SetUp empties it.
std::vector<Seen> seen;
int hook_calls = 0;
LEFT_PART_MATCH fake_support{};

// PROBE is called from right-hand sides and ignores its arguments. They are still evaluated before
// the call, so (PROBE (RUN)) records the state after the nested RUN has finished.
HostCell host_probe(const HostCell*, int32_t) {
  seen.push_back({current_rule, current_logical_support, engine_running});
  return 0;
}
void counting_hook() { ++hook_calls; }
// Ignores the join it is given, so finding &fake_support in current_logical_support shows that RUN
// asked for the support and stored the answer.
LEFT_PART_MATCH* fake_logical_match(JOIN_NODE*) { return &fake_support; }

class RunLoopTest : public RunEngineTest {
 protected:
  // The base class clears the engine first. The switches are then set by hand, since CLEAR keeps
  // them and the engine is shared by the tests of the program.
  void SetUp() override {
    RunEngineTest::SetUp();
    limit_default = -1;
    halt_when_no_activations = 1;
    salience_threshold = -10000;
    seen.clear();
    hook_calls = 0;
    def_user_fun("PROBE", "probe", ":VOID", ":MSC", "", "", host_probe, "VALUE 001100a NIL ", 0, 0, 0, 0, 0, 0, 0);
  }
  void TearDown() override {
    run_services = RunServices{};
    limit_default = -1;
    halt_when_no_activations = 1;
    salience_threshold = -10000;
  }

  // Keeps the order of the engine's own list and marks a disabled set, as in "ALPHA(off)", so one
  // comparison checks names, order and state.
  static std::vector<std::string> ruleset_names() {
    std::vector<std::string> names;
    for (RULESET* s = rulesets; s != nullptr; s = s->next)
      names.push_back(std::string(s->name->u.text) + ((s->flags & kRulesetEnabled) ? "" : "(off)"));
    return names;
  }
  static std::string warning(const std::string& text) { return ";;; WARNING: " + text + "\n"; }
};

// The output includes the newline that run() prints after a value.
struct Case {
  const char* form;
  const char* output;
};

// The cases build on each other and must stay in this order: each setter returns what the one
// before it left. Setting 20000 stores 10000, which the next getter and the next setter both
// report; -20000 is likewise stored as -10000.
TEST_F(RunLoopTest, SwitchesReturnThePreviousValueAndClampTheThreshold) {
  const Case cases[] = {
      {"(GET-LIMIT-DEFAULT)", "-1\n"},
      {"(SET-LIMIT-DEFAULT 5)", "-1\n"},
      {"(GET-LIMIT-DEFAULT)", "5\n"},
      {"(GET-SALIENCE-THRESHOLD)", "-10000\n"},
      {"(SET-SALIENCE-THRESHOLD 20000)", "-10000\n"},
      {"(GET-SALIENCE-THRESHOLD)", "10000\n"},
      {"(SET-SALIENCE-THRESHOLD -20000)", "10000\n"},
      {"(GET-SALIENCE-THRESHOLD)", "-10000\n"},
      {"(SET-SALIENCE-THRESHOLD 7)", "-10000\n"},
      {"(GET-HALT-WHEN-NO-ACTIVATIONS)", "T\n"},
      {"(SET-HALT-WHEN-NO-ACTIVATIONS NIL)", "T\n"},
      {"(GET-HALT-WHEN-NO-ACTIVATIONS)", "NIL\n"},
      {"(SET-PRINT-MESSAGES NIL)", "T\n"},
      {"(GET-PRINT-MESSAGES)", "NIL\n"},
      {"(SET-PRINT-MESSAGES T)", "NIL\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.form), c.output) << c.form;
  // CLEAR keeps the switches.
  EXPECT_EQ(run({"(CLEAR)", "(GET-LIMIT-DEFAULT)", "(GET-SALIENCE-THRESHOLD)", "(GET-HALT-WHEN-NO-ACTIVATIONS)"}),
            "5\n7\nNIL\n");
}

TEST_F(RunLoopTest, RuleSetsAreMadeInNameOrderAndSwitchedOnAndOff) {
  EXPECT_EQ(ruleset_names(), std::vector<std::string>{":DEFAULT"});
  // Each call returns the set that was current before it. BETA is made before ALPHA, yet the list
  // below has ALPHA first; the second switch to beta finds the existing set and adds none.
  EXPECT_EQ(run({"(GET-CURRENT-RULESET)", "(SET-CURRENT-RULESET beta)", "(SET-CURRENT-RULESET alpha)",
                 "(SET-CURRENT-RULESET beta)", "(GET-CURRENT-RULESET)"}),
            ":DEFAULT\n:DEFAULT\nBETA\nALPHA\nBETA\n");
  EXPECT_EQ(ruleset_names(), (std::vector<std::string>{":DEFAULT", "ALPHA", "BETA"}));
  // Without an argument the current set is meant, here BETA. The result is T when something
  // changed, so disabling beta a second time gives NIL.
  EXPECT_EQ(run({"(DISABLE-RULESET)", "(DISABLE-RULESET beta)", "(DISABLE-RULESET alpha)"}), "T\nNIL\nT\n");
  EXPECT_EQ(ruleset_names(), (std::vector<std::string>{":DEFAULT", "ALPHA(off)", "BETA(off)"}));
  // With :ALL one changed set is enough for T: the first call finds ALPHA and BETA off although
  // :DEFAULT is on. The second finds nothing to enable and gives NIL.
  EXPECT_EQ(run({"(ENABLE-RULESET :ALL)", "(ENABLE-RULESET :ALL)", "(DISABLE-RULESET :ALL)"}), "T\nNIL\nT\n");
  EXPECT_EQ(ruleset_names(), (std::vector<std::string>{":DEFAULT(off)", "ALPHA(off)", "BETA(off)"}));
  EXPECT_EQ(run({"(ENABLE-RULESET :DEFAULT)", "(SET-CURRENT-RULESET)"}), "T\nBETA\n");
  EXPECT_EQ(run("(ENABLE-RULESET gamma)"), warning("ENABLE-RULESET couldn't find a rule set called GAMMA.") + "NIL\n");
  EXPECT_EQ(run("(DISABLE-RULESET gamma)"), warning("DISABLE-RULESET couldn't find a rule set called GAMMA.") + "NIL\n");
  // An error message has more text around this sentence, so the test searches for it instead of
  // comparing the whole output.
  EXPECT_NE(run("(SET-CURRENT-RULESET \"x\")").find("SET-CURRENT-RULESET expects a symbol for the rule set name."),
            std::string::npos);
  EXPECT_NE(run("(ENABLE-RULESET 3)").find("ENABLE-RULESET expects a symbol for the rule set name."), std::string::npos);
  EXPECT_NE(run("(DISABLE-RULESET 3)").find("DISABLE-RULESET expects a symbol for the rule set name."),
            std::string::npos);
  // CLEAR leaves :DEFAULT alone, current and enabled.
  EXPECT_EQ(run({"(CLEAR)", "(GET-CURRENT-RULESET)"}), ":DEFAULT\n");
  EXPECT_EQ(ruleset_names(), std::vector<std::string>{":DEFAULT"});
}

TEST_F(RunLoopTest, TheAsynchronousFunctionRunsBeforeAndAfterEveryCycle) {
  EXPECT_EQ(run({"(DEF-KEL-FUN tick () (PRINTOUT T \"tick\" T))", "(DEF-KEL-FUN one (?a) ?a)"}), "T\nT\n");
  EXPECT_EQ(run({"(SET-ASYNCH-FUN tick)", "(GET-ASYNCH-FUN)"}), "NIL\nTICK\n");
  // (RUN 0) fires nothing but calls it once; an empty agenda stops RUN
  // after that first call.
  EXPECT_EQ(run("(RUN 0)"), "tick\n0\n");
  EXPECT_EQ(run("(RUN)"), "tick\n0\n");
  // Without halting on an empty agenda the idle cycles count toward the limit.
  EXPECT_EQ(run({"(SET-HALT-WHEN-NO-ACTIVATIONS NIL)", "(RUN 3)"}), "T\ntick\ntick\ntick\ntick\n0\n");
  // RUN without an argument takes the limit default, and halting on an empty agenda is still off.
  // One call before the first cycle and one after each of two idle cycles make three ticks; 0 is
  // RUN's count of firings and the last 2 is the old limit.
  EXPECT_EQ(run({"(SET-LIMIT-DEFAULT 2)", "(RUN)", "(SET-LIMIT-DEFAULT -1)"}), "-1\ntick\ntick\ntick\n0\n2\n");
  // A HALT from the asynchronous function ends an idle run.
  EXPECT_EQ(run({"(DEF-KEL-FUN stopper () (PRINTOUT T \"stop\" T) (HALT))", "(SET-ASYNCH-FUN stopper)", "(RUN)"}),
            "T\nTICK\nstop\n0\n");
  // A refused function leaves the present one in place, and the call returns that one. This holds
  // for a function with arguments, an undefined name and PROGN alike, so STOPPER is still bound
  // after all of them.
  EXPECT_EQ(run("(SET-ASYNCH-FUN one)"),
            warning("ONE is not a proper asynchronous function. An asynchronous function may take no arguments.") +
                "STOPPER\n");
  EXPECT_EQ(run("(SET-ASYNCH-FUN nosuch)"), warning("NOSUCH is not a properly defined function.") + "STOPPER\n");
  EXPECT_EQ(run("(SET-ASYNCH-FUN PROGN)"), warning("PROGN is not a proper asynchronous function.") + "STOPPER\n");
  EXPECT_NE(run("(SET-ASYNCH-FUN \"x\")").find("SET-ASYNCH-FUN expects a symbol as argument, not \"x\"."),
            std::string::npos);
  EXPECT_EQ(run({"(GET-ASYNCH-FUN)", "(SET-ASYNCH-FUN NIL)", "(GET-ASYNCH-FUN)"}), "STOPPER\nSTOPPER\nNIL\n");
  // CLEAR binds it again by its name when a proper function has the name.
  EXPECT_EQ(run({"(SET-ASYNCH-FUN GET-LIMIT-DEFAULT)", "(CLEAR)", "(GET-ASYNCH-FUN)"}), "NIL\nGET-LIMIT-DEFAULT\n");
  // After CLEAR no function is called TICK any more, so there is nothing to bind again and the
  // result is NIL.
  EXPECT_EQ(run({"(DEF-KEL-FUN tick () 1)", "(SET-ASYNCH-FUN tick)", "(CLEAR)", "(GET-ASYNCH-FUN)"}),
            "T\nGET-LIMIT-DEFAULT\nNIL\n");
}

TEST_F(RunLoopTest, RunHooksAreCalledLikeTheAsynchronousFunction) {
  EXPECT_EQ(add_run_hook(counting_hook), counting_hook);
  EXPECT_EQ(run("(RUN 0)"), "0\n");
  EXPECT_EQ(hook_calls, 1);
  // A run hook keeps an empty agenda cycling when RUN does not halt on it.
  hook_calls = 0;
  EXPECT_EQ(run({"(SET-HALT-WHEN-NO-ACTIVATIONS NIL)", "(RUN 2)"}), "T\n0\n");
  // One call before the first cycle and one after each of the two idle cycles.
  EXPECT_EQ(hook_calls, 3);
  // The result tells whether the hook was found, so removing it a second time gives 0.
  EXPECT_EQ(remove_run_hook(counting_hook), 1);
  EXPECT_EQ(remove_run_hook(counting_hook), 0);
  hook_calls = 0;
  EXPECT_EQ(run("(RUN 2)"), "0\n");
  EXPECT_EQ(hook_calls, 0);
}

// The rule's logical join is set by hand and the support computed by a
// stand-in, so that what RUN does with current_logical_support shows.
void give_logical_support(const char* rule_name) {
  // ASSERT_NE returns from this helper alone and needs a void function; the calling test goes on
  // after a failure.
  RULEINFO* rule = find_rule(a_string_to_symbol(rule_name), 1, 0);
  ASSERT_NE(rule, nullptr) << rule_name;
  rule->logical_join = rule->end_join;
  run_services.compute_logical_part_match = fake_logical_match;
}

TEST_F(RunLoopTest, AnErrorInARightHandSideLeavesNoFiringStateBehind) {
  // Salience 10 puts BOOM ahead of CALM, and its PROBE comes before the division, so the firing
  // state is recorded before the error.
  EXPECT_EQ(run({"(DEFRULE boom (DECLARE (SALIENCE 10)) (go) => (PROBE) (/ 1 0))", "(DEFRULE calm (go) => (PROBE))",
                 "(ASSERT (go))"}),
            "T\nT\n<f-0 (GO)>\n");
  give_logical_support("BOOM");
  std::string out = run("(RUN)");
  EXPECT_NE(out.find("Attempt to divide by zero."), std::string::npos) << out;
  // The error ended the whole RUN: CALM has not fired yet.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rule, find_rule(a_string_to_symbol("BOOM"), 1, 0));
  EXPECT_EQ(seen[0].support, &fake_support);
  EXPECT_EQ(seen[0].running, 1);
  EXPECT_EQ(current_rule, nullptr);
  EXPECT_EQ(current_match, nullptr);
  EXPECT_EQ(current_logical_support, nullptr);
  EXPECT_EQ(current_justification, nullptr);
  EXPECT_EQ(engine_running, 0);
  EXPECT_EQ(current_location, 0);
  // A fact asserted now has no support; the next RUN fires what is left.
  EXPECT_EQ(run("(ASSERT (later))"), "<f-1 (LATER)>\n");
  FACT* later = find_fact_by_number(1);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->logical_support, nullptr);
  // BOOM's activation was used up by the failed firing, so CALM is the one rule left and the count
  // is 1.
  EXPECT_EQ(run("(RUN)"), "1\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].rule, find_rule(a_string_to_symbol("CALM"), 1, 0));
  EXPECT_EQ(seen[1].support, nullptr);
}

TEST_F(RunLoopTest, ANestedRunKeepsTheOuterFiringsState) {
  // The order of entries is OUTER, INNER, OUTER, OUTER: the nested RUN fires INNER while the
  // argument of the second PROBE is evaluated.
  EXPECT_EQ(run({"(DEFRULE outer (DECLARE (SALIENCE 10)) (go) => (ASSERT (inner)) (PROBE) (PROBE (RUN)) (PROBE))",
                 "(DEFRULE inner (inner) => (PROBE))", "(ASSERT (go))"}),
            "T\nT\n<f-0 (GO)>\n");
  give_logical_support("OUTER");
  RULEINFO* outer = find_rule(a_string_to_symbol("OUTER"), 1, 0);
  RULEINFO* inner = find_rule(a_string_to_symbol("INNER"), 1, 0);
  // The outer RUN counts its own firing and not the one made by the nested RUN.
  EXPECT_EQ(run("(RUN)"), "1\n");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].rule, outer);
  EXPECT_EQ(seen[0].support, &fake_support);
  EXPECT_EQ(seen[1].rule, inner);
  // INNER does not inherit the support of the rule that is firing around it.
  EXPECT_EQ(seen[1].support, nullptr);
  // After the inner RUN: the outer rule, its support, and a running engine.
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(seen[i].rule, outer) << i;
    EXPECT_EQ(seen[i].support, &fake_support) << i;
    EXPECT_EQ(seen[i].running, 1) << i;
  }
  EXPECT_EQ(current_rule, nullptr);
  EXPECT_EQ(current_logical_support, nullptr);
  EXPECT_EQ(engine_running, 0);
}

TEST_F(RunLoopTest, FireActivationFiresThatActivationOrWarns) {
  // The saliences are 10, 0 and -10. HIDDEN belongs to SIDE because that set was current when the
  // rule was defined, and the threshold of 0 shuts out LAST.
  EXPECT_EQ(run({"(DEFRULE first (DECLARE (SALIENCE 10)) (go) => (PROBE))", "(SET-CURRENT-RULESET side)",
                 "(DEFRULE hidden (go) => (PROBE))", "(SET-CURRENT-RULESET :DEFAULT)",
                 "(DEFRULE last (DECLARE (SALIENCE -10)) (go) => (PROBE))", "(ASSERT (go))", "(SET-SALIENCE-THRESHOLD 0)"}),
            "T\n:DEFAULT\nT\nSIDE\nT\n<f-0 (GO)>\n-10000\n");
  // The tests below read the agenda directly, so pending network changes are worked off first.
  top_level([] { flush_network_changes(1); });
  RULEINFO* hidden = find_rule(a_string_to_symbol("HIDDEN"), 1, 0);
  RULEINFO* last = find_rule(a_string_to_symbol("LAST"), 1, 0);
  auto activation_of = [](RULEINFO* rule) {
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
      if (a->rule == rule) return a;
    return static_cast<ACTIVATION*>(nullptr);
  };
  auto agenda_rules = [] {
    std::vector<RULEINFO*> rules;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) rules.push_back(a->rule);
    return rules;
  };
  // Rules are kept in agenda order, so the later comparison also notices an activation that came
  // back in the wrong place.
  std::vector<RULEINFO*> before = agenda_rules();
  ASSERT_EQ(before.size(), 3u);
  // Below the threshold, or of a disabled rule set: RUN runs once (its
  // asynchronous function is called), nothing fires, and the activation
  // goes back to its place.
  EXPECT_EQ(run("(DISABLE-RULESET side)"), "T\n");
  run({"(DEFGLOBAL ?*ticks* = 0)", "(DEF-KEL-FUN tick () (BIND ?*ticks* (+ ?*ticks* 1)))", "(SET-ASYNCH-FUN tick)"});
  // The warning is printed on standard error, so that stream alone is redirected. top_level
  // catches an engine error, which lets the old stream be put back. The text is copied before its
  // stream is closed, and a null text counts as empty.
  auto fire = [&](ACTIVATION* a) {
    STREAM* sink = open_string_stream(nullptr, "w");
    kel_object saved = *standard_error_cell;
    *standard_error_cell = stream_value(sink);
    top_level([&] { fire_activation(a); });
    *standard_error_cell = saved;
    std::string text = string_stream_text(sink) ? string_stream_text(sink) : "";
    close_stream(sink);
    return text;
  };
  EXPECT_EQ(fire(activation_of(last)), ";;; WARNING: Activation was not fired.\n");
  EXPECT_EQ(fire(activation_of(hidden)), ";;; WARNING: Activation was not fired.\n");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(agenda_rules(), before);
  EXPECT_EQ(run("(SET-ASYNCH-FUN NIL)"), "TICK\n");
  // Two refused activations with one call each: RUN stopped after its first call both times.
  EXPECT_EQ(run("?*ticks*"), "2\n");
  // One that qualifies fires alone, ahead of the higher salience.
  EXPECT_EQ(run("(ENABLE-RULESET side)"), "T\n");
  // Salience 0 equals the threshold and still qualifies.
  EXPECT_EQ(fire(activation_of(hidden)), "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rule, hidden);
  // FIRST and LAST remain; FIRST was not fired although its salience is higher.
  EXPECT_EQ(agenda_rules().size(), 2u);
  EXPECT_EQ(activation_of(hidden), nullptr);
}

}  // namespace
