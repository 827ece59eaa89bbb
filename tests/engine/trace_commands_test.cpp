// TRACE, UNTRACE, BREAK, UNBREAK, STATUS and MATCHES, with the library's
// trace hooks: what each prints, what it switches, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/global.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "engine/uidebug.h"
#include "run_fixture_test.h"
#include "schema/schservices.h"

namespace {

// Runs the debugging commands as forms and compares the whole printed text, value included, then
// looks at the global switches and rule flags behind them. Some tests bypass the commands and call
// the library's hooks or the join walkers directly. The switches are global and outlive a form, so
// the fixture clears them before and after a test, and within a test the order of the forms
// matters. Fact numbers in the expected text count the facts asserted so far in that test,
// starting at f-0.
class TraceTest : public run_test::RunEngineTest {
 protected:
  // The engine is set up first, then tracing is cleared. Messages must be on, since trace lines
  // and breakpoint reports are not printed without them.
  void SetUp() override {
    RunEngineTest::SetUp();
    ui_untrace_all();
    print_messages = 1;
  }
  // Puts back what the tests set directly in the globals, so that a failed test does not change
  // the output of the next one.
  void TearDown() override {
    ui_untrace_all();
    print_messages = 1;
    conserve_memory = 0;
    record_justifications = 0;
  }

  // Each form with exactly what it prints (its value included).
  void expect_each(const std::vector<std::pair<const char*, const char*>>& cases) {
    // The forms run one after another in the same engine, so a case sees the facts, switches and
    // breakpoints left by the cases before it.
    for (const auto& [form, expected] : cases) EXPECT_EQ(run(form), expected) << form;
  }
};

// The full report with nothing switched on; the closing T is the value of the STATUS form itself.
constexpr const char* kStatusNothing =
    "Present status:\n"
    "  Memory is: not conserved\n"
    "  Justifications are: Off\n"
    "  The following items are currently being traced:\n"
    "    None\n"
    "  The following rules have breakpoints set:\n"
    "    None\n"
    "T\n";

TEST_F(TraceTest, StatusShowsEverySwitchInItsOrder) {
  EXPECT_EQ(run("(status)"), kStatusNothing);
  EXPECT_EQ(run("(trace all)"), "T\n");
  EXPECT_EQ(run("(status trace)"),
            "Present status:\n"
            "  The following items are currently being traced:\n"
            "    Facts\n"
            "    Schemata\n"
            "    Rules\n"
            "    Activations\n"
            "T\n");
  // The schema switch is read directly as well, to show that TRACE ALL reaches the variable and
  // not just the report.
  EXPECT_EQ(trace_schemata_switch, 1);
  EXPECT_EQ(run({"(untrace all)", "(status trace)"}),
            "T\nPresent status:\n  The following items are currently being traced:\n    None\nT\n");
  // The four switches are joined with |, so a single one left on makes the result nonzero.
  EXPECT_EQ(trace_rules | trace_facts | trace_activations | trace_schemata_switch, 0);

  // One switch at a time; SCHEMAS is SCHEMATA.
  EXPECT_EQ(run({"(trace schemas)", "(trace activations)", "(status trace)"}),
            "T\nT\nPresent status:\n  The following items are currently being traced:\n    Schemata\n"
            "    Activations\nT\n");
  EXPECT_EQ(run({"(untrace schemata)", "(untrace activations)", "(trace rules)", "(status trace)"}),
            "T\nT\nT\nPresent status:\n  The following items are currently being traced:\n    Rules\nT\n");

  // Set straight in the variables that STATUS reports on; TearDown returns them to 0.
  conserve_memory = 1;
  record_justifications = 1;
  EXPECT_EQ(run({"(status memory)", "(status justifications)"}),
            "Present status:\n  Memory is: conserved\nT\nPresent status:\n  Justifications are: On\nT\n");

  // Breakpoints: each rule once (its first disjunct), rule sets in order.
  EXPECT_EQ(run({"(untrace rules)", "(defrule b-two (or (a) (b)) =>)", "(defrule a-one (a) =>)", "(defrule c-none (a) =>)",
                 "(break rule b-two)", "(break rule a-one)", "(status break)"}),
            "T\nT\nT\nT\nT\nT\nPresent status:\n  The following rules have breakpoints set:\n    A-ONE\n    B-TWO\nT\n");

  // An unknown word and a number are refused alike: the warning comes without the "Present
  // status:" heading, and the value is NIL.
  expect_each({{"(status bogus)", ";;; WARNING: Improper option for STATUS.\nNIL\n"},
               {"(status 5)", ";;; WARNING: Improper option for STATUS.\nNIL\n"}});
}

// An accepted form returns T, even when it warns about surplus arguments; a refused one returns
// NIL. A missing argument is reported as NIL, as in (trace fact). STATUS is a type for TRACE,
// where it prints the report, but not for UNTRACE.
TEST_F(TraceTest, TraceAcceptsWhatItCanUseAndWarnsAboutTheRest) {
  // Gives the cases a rule R and fact 0 to name; 99 stays a number without a fact.
  run({"(defrule r (a ?x) =>)", "(assert (a 1))"});
  expect_each({
      // Accepted.
      {"(trace fact 0)", "T\n"},
      {"(trace fact (find-fact 0))", "T\n"},
      {"(untrace relation colour)", "T\n"},
      {"(trace rule r)", "T\n"},
      {"(trace status)",
       "Present status:\n  The following items are currently being traced:\n    None\nT\n"},
      // Accepted, with what is left over named.
      {"(trace rules extra)", ";;; WARNING: Extra argument(s) to TRACE ignored.\nT\n"},
      {"(trace fact 0 x)", ";;; WARNING: Extra argument(s) to TRACE ignored.\nT\n"},
      {"(untrace rule r nil y)", ";;; WARNING: Extra argument(s) to UNTRACE ignored.\nT\n"},
      // Refused.
      {"(trace fact 99)", ";;; WARNING: Fact-number 99, passed to TRACE, specified a non-existent fact.\nNIL\n"},
      {"(untrace fact \"x\")", ";;; WARNING: Non-fact argument \"x\" passed with FACT type to UNTRACE.\nNIL\n"},
      {"(trace fact)", ";;; WARNING: Non-fact argument NIL passed with FACT type to TRACE.\nNIL\n"},
      {"(untrace relation 5)", ";;; WARNING: Non-relation 5 passed with RELATION type to UNTRACE.\nNIL\n"},
      {"(trace relation)", ";;; WARNING: Non-relation NIL passed with RELATION type to TRACE.\nNIL\n"},
      {"(trace rule nosuch)", ";;; WARNING: Non-existent rule NOSUCH passed with RULE type to TRACE.\nNIL\n"},
      {"(trace schema s)", ";;; WARNING: Non-schema S passed with SCHEMA type to TRACE.\nNIL\n"},
      {"(trace schema 5)",
       ";;; WARNING: SCHEMAP expects a symbol as a schema name.\n"
       ";;; WARNING: Non-schema 5 passed with SCHEMA type to TRACE.\nNIL\n"},
      {"(trace bogus)", ";;; WARNING: Illegal type BOGUS passed to TRACE.\nNIL\n"},
      {"(untrace status)", ";;; WARNING: Illegal type STATUS passed to UNTRACE.\nNIL\n"},
      {"(trace 5)", ";;; WARNING: Illegal type 5 passed to TRACE.\nNIL\n"},
  });
  // Only (trace rules extra) switched anything.
  EXPECT_EQ(trace_rules, 1);
  // Tracing one item does not turn on the switch for its kind: (trace fact 0) was accepted above,
  // yet trace_facts is still 0.
  EXPECT_EQ(trace_facts | trace_activations | trace_schemata_switch, 0);
}

// The optional last argument is a direction: assert or retract for a relation, entry or exit for a
// rule. Unlike TRACE, BREAK refuses ALL and RULES as types, while UNBREAK takes ALL.
TEST_F(TraceTest, BreakAcceptsWhatItCanUseAndWarnsAboutTheRest) {
  run({"(defrule r (a ?x) =>)", "(assert (a 1))"});
  // The reader turns names into upper case, so the rule is looked up as "R". The pointer is used
  // up to the end of the test, which is why no form below defines the rule again.
  RULEINFO* r = find_rule(a_kel_symbol("R"), 1, 0);
  ASSERT_NE(r, nullptr);
  // The order counts for the flag checked afterwards: (unbreak all) clears earlier breakpoints,
  // and (break rule r nil x) comes after it and sets the one that must remain.
  expect_each({
      {"(break relation colour)", "T\n"},
      {"(break relation colour assert)", "T\n"},
      {"(unbreak relation colour retract)", "T\n"},
      {"(break fact 0)", "T\n"},
      {"(break rule r exit)", "T\n"},
      {"(unbreak all)", "T\n"},
      {"(unbreak all x)", ";;; WARNING: Extra argument(s) to UNBREAK ignored.\nT\n"},
      {"(break rule r nil x)", ";;; WARNING: Extra argument(s) to BREAK ignored.\nT\n"},
      {"(break relation colour sideways)",
       ";;; WARNING: Illegal direction SIDEWAYS passed with RELATION type to BREAK.\nNIL\n"},
      {"(break relation 5)", ";;; WARNING: Non-existent relation 5 passed with RELATION type to BREAK.\nNIL\n"},
      {"(break fact 99)", ";;; WARNING: Fact-number 99, passed to BREAK, specified a non-existent fact.\nNIL\n"},
      {"(break rule nosuch)", ";;; WARNING: Non-existent rule NOSUCH passed with RULE type to BREAK.\nNIL\n"},
      {"(unbreak rule r sideways)", ";;; WARNING: Illegal direction SIDEWAYS passed with RULE type to UNBREAK.\nNIL\n"},
      {"(break all nil)", ";;; WARNING: Illegal type ALL passed to BREAK.\nNIL\n"},
      {"(break rules nil)", ";;; WARNING: Illegal type RULES passed to BREAK.\nNIL\n"},
      {"(break schema s colour red retract)", ";;; WARNING: Non-schema S passed with SCHEMA type to BREAK.\nNIL\n"},
      {"(unbreak schema nil)", ";;; WARNING: Non-schema NIL passed with SCHEMA type to UNBREAK.\nNIL\n"},
  });
  // (break rule r exit) and the refusals left the entry breakpoint clear;
  // (break rule r nil x) set it.
  EXPECT_TRUE(r->flags & kRuleBreakpoint);
  // Without a direction UNBREAK works on the entry breakpoint, the one kRuleBreakpoint stands for.
  EXPECT_EQ(run("(unbreak rule r)"), "T\n");
  EXPECT_FALSE(r->flags & kRuleBreakpoint);
  EXPECT_EQ(run("(break rule r entry)"), "T\n");
  EXPECT_TRUE(r->flags & kRuleBreakpoint);
  // Removing an exit breakpoint must leave the entry flag alone; only the next form, with ENTRY,
  // clears it.
  EXPECT_EQ(run("(unbreak rule r exit)"), "T\n");
  EXPECT_TRUE(r->flags & kRuleBreakpoint);
  EXPECT_EQ(run("(unbreak rule r entry)"), "T\n");
  EXPECT_FALSE(r->flags & kRuleBreakpoint);
}

// A rule with OR has one RULEINFO per disjunct, each with its own flags. Setting or clearing by
// name must reach them all, and the query answers 1 as soon as one of them has the flag.
TEST_F(TraceTest, BreakpointHooksCoverEveryDisjunct) {
  run({"(defrule both (or (a) (b)) =>)", "(defrule other (c) =>)"});
  kel_object both = a_kel_symbol("BOTH");
  kel_object other = a_kel_symbol("OTHER");
  // The second argument chooses between setting (1) and clearing (0); the result tells whether the
  // rule was found.
  EXPECT_EQ(ui_break_rule_entry(both, 1), 1);
  EXPECT_TRUE(find_rule(both, 1, 0)->flags & kRuleBreakpoint);
  EXPECT_TRUE(find_rule(both, 2, 0)->flags & kRuleBreakpoint);
  // The disjunct number is untouched, so both disjuncts are still found.
  EXPECT_EQ(rule_disjunct(find_rule(both, 2, 0)), 2);
  EXPECT_EQ(ui_rule_break_p(both), 1);
  EXPECT_EQ(ui_rule_break_p(other), 0);
  // Clears the flag in disjunct 1 behind the hook's back, leaving the two disjuncts different. The
  // cast is there because ~ works on int while the flags are 16 bits wide.
  find_rule(both, 1, 0)->flags &= static_cast<uint16_t>(~kRuleBreakpoint);
  EXPECT_EQ(ui_rule_break_p(both), 1);  // disjunct 2 still has it
  ui_break_rule_entry(other, 1);
  EXPECT_EQ(ui_break_rule_entry(ALL_SYMBOL, 0), 1);  // clears every rule
  EXPECT_EQ(ui_rule_break_p(both) + ui_rule_break_p(other), 0);

  std::string out = run({"(defrule x =>)"});
  // Both start at 1, so the zeros expected below can only come from the hooks.
  int32_t entry = 1, break_p = 1;
  EXPECT_TRUE(top_level([&] {
    STREAM* s = open_string_stream(nullptr, "w");
    // Both cells are pointed at the same string stream, so the warning is caught whichever of the
    // two it is written to. They are restored before the stream is closed; otherwise later output
    // would go to a closed stream.
    kel_object saved = *standard_error_cell;
    *standard_error_cell = stream_value(s);
    kel_object saved_debug = *debug_io_cell;
    *debug_io_cell = stream_value(s);
    entry = ui_break_rule_entry(a_kel_symbol("NOSUCH"), 1);
    break_p = ui_rule_break_p(a_kel_symbol("NOSUCH"));
    // Copied into a string while the stream still exists, since it is closed a few lines further
    // on.
    out = string_stream_text(s);
    *standard_error_cell = saved;
    *debug_io_cell = saved_debug;
    close_stream(s);
  }));
  EXPECT_EQ(entry, 0);
  EXPECT_EQ(break_p, 0);
  EXPECT_EQ(out, ";;; WARNING: Rule not found.\n;;; WARNING: Rule not found.\n");
}

// The number at the end of a run's output is how many rules fired in that run. The activation that
// stopped a run fires at the start of the next one instead of stopping it again.
TEST_F(TraceTest, BreakpointStopsTheRunBeforeTheRuleAndTheNextRunFiresIt) {
  // The higher salience makes FIRST fire ahead of LATER for the same fact, so each stop comes
  // after some rules have fired.
  run({"(defrule first (declare (salience 5)) (go ?n) => (printout t \"first \" ?n t))",
       "(defrule later (go ?n) => (printout t \"later \" ?n t))", "(assert (go 1))", "(break rule later)"});
  // FIRST fires; LATER stops the run.
  EXPECT_EQ(run("(run)"), "first 1\nBreakpoint reached on rule LATER.\nTELVOR Halted.\n1\n");
  // The same activation now fires; nothing else is left.
  EXPECT_EQ(run("(run)"), "FIRE    2: 0 LATER f-0 \nlater 1\n1\n");
  // Each new activation of the rule stops the run again, once.
  run({"(assert (go 2))", "(assert (go 3))"});
  // FIRST fires for both new facts, the newest first, before LATER is reached; hence the count of
  // 2.
  EXPECT_EQ(run("(run)"), "first 3\nfirst 2\nBreakpoint reached on rule LATER.\nTELVOR Halted.\n2\n");
  // Firings are numbered across runs: four rules have fired so far, so this one is number 5. Its
  // fact is f-2, that is (go 3); the activation for (go 2) then stops the run.
  EXPECT_EQ(run("(run)"), "FIRE    5: 0 LATER f-2 \nlater 3\nBreakpoint reached on rule LATER.\nTELVOR Halted.\n1\n");
  // Without messages the breakpoint still stops the run, silently.
  print_messages = 0;
  // The activation for (go 2), where the last run stopped, fires now. The FIRE line seen in the
  // earlier runs is a message and is missing here.
  EXPECT_EQ(run("(run)"), "later 2\n1\n");
  print_messages = 1;
  run({"(assert (go 4))"});
  // With the breakpoint gone both rules fire in a single run, and no FIRE line appears although
  // messages are on again.
  EXPECT_EQ(run({"(unbreak rule later)", "(run)"}), "T\nfirst 4\nlater 4\n2\n");
}

TEST_F(TraceTest, TraceLinesOfFactsActivationsAndFirings) {
  // Fact f-0 is asserted before tracing starts, so it leaves no trace line.
  run({"(defrule r (declare (salience 5)) (a ?x) (b ?x) => (printout t \"fired\" t))", "(assert (a 1))"});
  // The ==> line is the trace; the text in angle brackets is the value of ASSERT. The two-field
  // fact f-1 does not match (b ?x), so only f-2 completes the rule.
  EXPECT_EQ(run({"(trace facts)", "(assert (b 1 \"two words\"))", "(assert (b 1))"}),
            "T\n==> f-1     (B 1 \"two words\")\n<f-1 (B 1 \"two words\")>\n==> f-2     (B 1)\n<f-2 (B 1)>\n");
  // Retracting f-2 takes the activation away, and asserting (b 1) again makes a new fact, f-3,
  // with an activation of its own. The 5 is the rule's salience.
  EXPECT_EQ(run({"(untrace facts)", "(trace activations)", "(retract (find-fact 2))", "(assert (b 1))"}),
            "T\nT\n<== Activation    5 R:  f-0 f-2 \nT\n==> Activation    5 R:  f-0 f-3 \n<f-3 (B 1)>\n");
  EXPECT_EQ(run({"(untrace activations)", "(trace rules)", "(run)"}), "T\nT\nFIRE    1: 5 R f-0 f-3 \nfired\n1\n");
  // The rule has already fired, so retracting its fact prints the fact line and nothing about
  // activations.
  EXPECT_EQ(run({"(trace facts)", "(retract (find-fact 0))"}), "T\n<== f-0     (A 1)\nT\n");
  // Trace lines are messages: none while they are off.
  print_messages = 0;
  // Turning messages off silences the trace although all switches are on. The values of the forms
  // and what the rule itself prints are not messages and still appear.
  EXPECT_EQ(run({"(trace all)", "(assert (a 7))", "(assert (b 7))", "(run)"}), "T\n<f-4 (A 7)>\n<f-5 (B 7)>\nfired\n1\n");
}

// The report has the activations, then the partial matches of the inner joins, then the facts for
// each pattern, and returns the rule's name. Facts are listed newest first. Rule THREE has no (d
// ?y) fact, so it has partial matches up to pattern 3 but no activation.
TEST_F(TraceTest, MatchesReportsEachJoinOfEachDisjunct) {
  // OFF is defined while OTHER is the current rule set, and that set is disabled before the facts
  // arrive. The facts become f-0 (a 1), f-1 (a "s t") and f-2 (b 1).
  run({"(defrule one (a ?x) =>)", "(defrule three (a ?x) (b ?x) (not (c ?x)) (d ?y) =>)",
       "(defrule either (or (a ?x) (e ?x)) =>)", "(set-current-ruleset other)", "(defrule off (a ?x) =>)",
       "(set-current-ruleset :default)", "(disable-ruleset other)", "(assert (a 1))", "(assert (a \"s t\"))",
       "(assert (b 1))"});
  EXPECT_EQ(run("(matches one)"),
            "The rule ONE has the following matches:\n"
            "    Current activations:\n"
            "       f-1 \n"
            "       f-0 \n"
            " \n"
            "    Pattern 1 is instantiated by:\n"
            "      f-1     (A \"s t\")\n"
            "      f-0     (A 1)\n"
            " \n"
            "ONE\n");
  // Patterns 1 and 2 matched; the NOT pattern's place prints as N.
  EXPECT_EQ(run("(matches three)"),
            "The rule THREE has the following matches:\n"
            "    Current activations:\n"
            "      None\n"
            "    Matching patterns 1 to 2:\n"
            "       f-0 f-2 \n"
            "    Matching patterns 1 to 3:\n"
            "       f-0 f-2 N \n"
            " \n"
            "    Pattern 1 is instantiated by:\n"
            "      f-1     (A \"s t\")\n"
            "      f-0     (A 1)\n"
            "    Pattern 2 is instantiated by:\n"
            "      f-2     (B 1)\n"
            "    Pattern 3 is instantiated by:\n"
            "      None\n"
            "    Pattern 4 is instantiated by:\n"
            "      None\n"
            " \n"
            "THREE\n");
  // NIL as second argument drops the list of facts per pattern; activations and partial matches
  // stay.
  EXPECT_EQ(run("(matches three nil)"),
            "The rule THREE has the following matches:\n"
            "    Current activations:\n"
            "      None\n"
            "    Matching patterns 1 to 2:\n"
            "       f-0 f-2 \n"
            "    Matching patterns 1 to 3:\n"
            "       f-0 f-2 N \n"
            " \n"
            " \n"
            "THREE\n");
  // The OR gives two disjuncts, reported separately. The second needs an (e ?x) fact, and there is
  // none.
  EXPECT_EQ(run("(matches either nil)"),
            "The rule EITHER has the following matches:\n"
            "  Disjunct #1:\n"
            "    Current activations:\n"
            "       f-1 \n"
            "       f-0 \n"
            " \n"
            " \n"
            "  Disjunct #2:\n"
            "    Current activations:\n"
            "      None\n"
            " \n"
            " \n"
            "EITHER\n");
  // The activations of a disabled rule set are on the agenda, not listed.
  EXPECT_EQ(run("(matches off nil)"),
            "The rule OFF has the following matches:\n    Current activations:\n      None\n \n \nOFF\n");
  // The heading is printed before the rule is looked up, so it appears ahead of the warning even
  // for a name that does not exist.
  expect_each({{"(matches nosuch)",
                "The rule NOSUCH has the following matches:\n;;; WARNING: Unable to find rule NOSUCH\nNIL\n"},
               {"(matches 5)", "The rule 5 has the following matches:\n;;; WARNING: Unable to find rule 5\nNIL\n"}});
  // The stream argument: T is the standard output.
  EXPECT_EQ(run("(matches off nil t)"),
            "The rule OFF has the following matches:\n    Current activations:\n      None\n \n \nOFF\n");
  // The stream is checked before anything is printed, so here the heading is absent.
  EXPECT_EQ(run("(matches off nil 5)"), ";;; WARNING: MATCHES not passed a valid stream: 5\nNIL\n");
}

// A walk goes on while its callback returns nonzero. This one counts its calls through the pointer
// and returns 0 at the second.
int32_t stop_at_second(LEFT_PART_MATCH*, void* seen) { return ++*static_cast<int*>(seen) < 2; }
int32_t stop_at_first_right(RHS_BIND*, void*) { return 0; }

// A walk returns the number of matches it visited, or that number negated when the callback
// stopped it. Without a callback it simply counts.
TEST_F(TraceTest, JoinWalksCountAndStop) {
  // (b ?x) is a hashed join, (d ?y) a memory-slot join.
  run({"(defrule w (a ?x) (b ?x) (d ?y) =>)", "(assert (a 1))", "(assert (a 2))", "(assert (b 1))",
       "(assert (b 2))", "(assert (b 3))"});
  RULEINFO* r = find_rule(a_kel_symbol("W"), 1, 0);
  ASSERT_NE(r, nullptr);
  // The joins are reached from the end of the rule backwards: the parent of the end join takes (d
  // ?y), and the parent of that one takes (b ?x).
  JOIN_NODE* d_join = r->end_join->parent;
  JOIN_NODE* b_join = d_join->parent;
  // The two asserts make sure that both kinds of join are really walked below.
  ASSERT_FALSE(join_memory_slot(b_join));
  ASSERT_TRUE(join_memory_slot(d_join));
  EXPECT_EQ(for_left_matches(b_join, nullptr, nullptr), 2);
  // Counts the facts on the right side whether or not they join: (b 3) has no matching (a 3) but
  // is included.
  EXPECT_EQ(for_right_matches(b_join, nullptr, nullptr), 3);
  // The left side holds the pairs that passed the join before, for ?x = 1 and ?x = 2. No d fact
  // exists, so the right side is empty.
  EXPECT_EQ(for_left_matches(d_join, nullptr, nullptr), 2);
  EXPECT_EQ(for_right_matches(d_join, nullptr, nullptr), 0);
  int seen = 0;
  EXPECT_EQ(for_left_matches(d_join, stop_at_second, &seen), -2);
  // The callback counts on from the old value; without the reset it would reach 3 at its first
  // call and the walk would return -1.
  seen = 0;
  EXPECT_EQ(for_left_matches(b_join, stop_at_second, &seen), -2);
  EXPECT_EQ(for_right_matches(b_join, stop_at_first_right, nullptr), -1);
  // Nothing reaches the end join, because a complete match would need a d fact.
  EXPECT_EQ(for_left_matches(r->end_join, nullptr, nullptr), 0);
}

}  // namespace
