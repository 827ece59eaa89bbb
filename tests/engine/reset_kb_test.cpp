// RESET's messages and trace switches with and without a console, its way
// out on an error, the reset functions, the refusals of the priming
// operations and the registration of RESET and UNDEFRULE.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/pm.h"
#include "engine/reset.h"
#include "engine/run.h"
#include "run_fixture_test.h"
#include "schema/schservices.h"

namespace {

class ResetTest : public run_test::RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    print_messages = 1;
  }
  // Without a console: the form evaluated with ?*DEBUG-IO* on a text of its
  // own (standard output and error drop what they get).
  std::string without_console(const char* form) {
    run_test::PrintedText printed({debug_io_cell, terminal_io_cell});
    int old = set_console_mode(0);
    top_level([&] { eval_string(form); });
    set_console_mode(old);
    return printed.text();
  }
  void TearDown() override {
    set_console_mode(1);
    print_messages = 1;
    trace_facts = 0;
    trace_activations = 0;
    trace_schemata_switch = 0;
  }
};

constexpr const char* kResetting = "Resetting TELVOR...\n";
constexpr const char* kDone = "Knowledge base has been reset.\n";

TEST_F(ResetTest, WithoutAConsoleItAnnouncesItselfAndKeepsTheTracesOffMeanwhile) {
  run("(deffacts one (x 1))");
  trace_facts = 1;
  trace_activations = 1;
  trace_schemata_switch = 1;
  std::string out = without_console("(reset)");
  // Nothing traced between the two messages, and the switches are back.
  EXPECT_EQ(out, std::string(kResetting) + kDone);
  EXPECT_EQ(trace_facts, 1);
  EXPECT_EQ(trace_activations, 1);
  EXPECT_EQ(trace_schemata_switch, 1);
  EXPECT_EQ(engine_running, 0);
  EXPECT_EQ(knowledge_base_reset, 1);
}

TEST_F(ResetTest, MessagesNeedPrintMessagesAndNoConsole) {
  struct Case {
    int console;
    int messages;
    bool printed;
  };
  for (Case c : std::vector<Case>{{0, 1, true}, {0, 0, false}, {1, 1, false}, {1, 0, false}}) {
    print_messages = c.messages;
    std::string out = c.console ? run("(reset)") : without_console("(reset)");
    print_messages = 1;
    EXPECT_EQ(out.find(kResetting) != std::string::npos, c.printed) << c.console << c.messages << out;
    EXPECT_EQ(out.find(kDone) != std::string::npos, c.printed) << c.console << c.messages << out;
  }
}

TEST_F(ResetTest, WithAConsoleTheTracesStayOn) {
  run("(deffacts one (x 1))");
  trace_facts = 1;
  std::string out = run("(reset)");
  EXPECT_EQ(trace_facts, 1);
  EXPECT_EQ(out.find(kResetting), std::string::npos);
}

// An error in a global's reset code leaves RESET through the restart
// stack: the switches it turned off and engine_running come back.
TEST_F(ResetTest, AnErrorInsideRestoresTheTraceSwitches) {
  run({"(defglobal ?*d* = 1)", "(defglobal ?*q* = (/ 10 ?*d*) :reset)", "(bind ?*d* 0)"});
  trace_facts = 1;
  trace_activations = 1;
  std::string out = without_console("(reset)");
  EXPECT_EQ(out, kResetting);
  EXPECT_EQ(find_fact_by_number(0), nullptr);  // it stopped before the facts
  EXPECT_EQ(trace_facts, 1);
  EXPECT_EQ(trace_activations, 1);
  EXPECT_EQ(engine_running, 0);
  // The next RESET works.
  trace_facts = 0;
  trace_activations = 0;
  EXPECT_EQ(run({"(bind ?*d* 2)", "(reset)", "?*q*"}), "2\nT\n5\n");
  EXPECT_NE(find_fact_by_number(0), nullptr);
}

std::vector<int> calls;
void first_function() { calls.push_back(1); }
void second_function() { calls.push_back(2); }

TEST_F(ResetTest, ResetFunctionsRunInTheirOrderUntilRemovedOrCleared) {
  calls.clear();
  add_reset_function(first_function);
  add_reset_function(second_function);
  run("(reset)");
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(remove_reset_function(first_function), 1);
  EXPECT_EQ(remove_reset_function(first_function), 0);
  run("(reset)");
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  run("(clear)");
  run("(reset)");
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(knowledge_base_reset, 1);
  run("(clear)");
  EXPECT_EQ(knowledge_base_reset, 0);
}

TEST_F(ResetTest, PrimingOperationsRefuseImproperData) {
  auto message_of = [](auto step) {
    std::string text;
    STREAM* out = open_string_stream(nullptr, "w");
    kel_object saved = *standard_error_cell;
    *standard_error_cell = stream_value(out);
    top_level(step);
    *standard_error_cell = saved;
    if (const char* t = string_stream_text(out)) text = t;
    close_stream(out);
    return text;
  };
  EXPECT_NE(message_of([] { init_drive(nullptr); }).find("Internal error: INIT_DRIVE received improper join."),
            std::string::npos);
  EXPECT_NE(message_of([] { reset_drive(nullptr); }).find("Internal Error: RESET_DRIVE found improper data."),
            std::string::npos);
}

// A right-hand side that loads a new definition of its own rule: the old
// one goes on to its end and is then freed; the new one takes its name at
// once, is primed with the facts and fires in the same RUN.
TEST_F(ResetTest, RedefiningTheFiringRuleReplacesIt) {
  std::string file = ::testing::TempDir() + "reset_redefine.kel";
  std::ofstream(file) << "(defrule self (go) => (printout t \"new\" t))\n";
  std::string load = "(defrule self (go) => (load \"" + file + "\") (printout t \"old\" t))";
  std::string out = run({"(deffacts g (go))", load.c_str(), "(reset)", "(run)", "(rules)"});
  EXPECT_NE(out.find("Redefining rule SELF."), std::string::npos) << out;
  EXPECT_NE(out.find("old\nnew\n2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("For a total of 1 rule."), std::string::npos) << out;
  RULEINFO* rule = find_rule(find_symbol("SELF"), 1, 0);
  ASSERT_NE(rule, nullptr);
  ASSERT_NE(rule->print_representation, nullptr);
  EXPECT_NE(std::string(rule->print_representation).find("new"), std::string::npos);
  EXPECT_EQ(rule->ruleset->first_rule, rule);
  EXPECT_EQ(rule->next, nullptr);
}

TEST_F(ResetTest, ResetAndUndefruleAreSystemFunctions) {
  for (const char* name : {"RESET", "UNDEFRULE"}) {
    FCALL* f = find_function(find_symbol(name));
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->flags & kFnSystem) << name;
  }
}

}  // namespace
