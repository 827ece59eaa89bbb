// KELCALLS through its C interface, as a host links it: each case runs in
// a process of its own, so each starts with an engine that was never
// started. The boxes are recorded through the window layer, which the
// host shares with the library.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "library/kelcalls.h"
#include "platform/win/msgbox.h"

namespace {

std::string evaluate(const char* text) {
  char* result = AEVALUATESTRING(text);
  std::string value = result != nullptr ? result : "(null)";
  EXPECT_EQ(AFREEEVALUATESTRING(result), 0);
  return value;
}

std::vector<std::string> box_texts(const win::RecordingResponder& boxes) {
  std::vector<std::string> texts;
  for (const auto& call : boxes.calls()) texts.push_back(call.caption + ": " + call.text);
  return texts;
}

TEST(Kelcalls, AnEvaluationBeforeInitialiseStartsTheEngineFirst) {
  win::RecordingResponder boxes;
  EXPECT_EQ(evaluate("(+ 1 2)"), "3");
  EXPECT_EQ(AINITIALIZE(), 0);
  EXPECT_EQ(evaluate("(* 6 7)"), "42");
  EXPECT_TRUE(boxes.calls().empty());
}

TEST(Kelcalls, TextsGiveThePrintedValueOfTheirLastForm) {
  win::RecordingResponder boxes;
  ASSERT_EQ(AINITIALIZE(), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"(+ 1 2) (* 2 3)", "6"},
      {"\"a string\"", "\"a string\""},
      {"(/ 3.0 2)", "1.5"},          // floats in fixed-point form
      {"(* 1.0 100000000)", "100000000.0"},
      {"(/ 1.0 3)", "0.333333"},
      {"(deffacts start (person ann) (person bob))", "T"},
      {"(defrule greet (person ?n) => (assert (greeted ?n)))", "T"},
      {"(reset)", "T"},
      {"(run)", "2"},
      {"", "NIL"},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(evaluate(text), value) << text;
  EXPECT_EQ(AFREEEVALUATESTRING(nullptr), 0);
}

TEST(Kelcalls, AnErrorGivesNilAfterItsBoxesAndTheNextCallWorks) {
  win::RecordingResponder boxes;
  ASSERT_EQ(AINITIALIZE(), 0);
  EXPECT_EQ(evaluate("(no-such-function 1)"), "NIL");
  EXPECT_EQ(box_texts(boxes), (std::vector<std::string>{"TELVOR Warning: Missing function declaration for NO-SUCH-FUNCTION.",
                                                        "kelcalls.dll: Error in TELVOR."}));
  EXPECT_EQ(boxes.calls().back().style & MB_ICONMASK, MB_ICONHAND);
  boxes.clear();
  EXPECT_EQ(evaluate("(+ 1 2)"), "3");
  EXPECT_TRUE(boxes.calls().empty());
}

TEST(Kelcalls, WarningsAreDroppedAndScansAndExternalDataAreRefused) {
  win::RecordingResponder boxes;
  ASSERT_EQ(AINITIALIZE(), 0);
  EXPECT_EQ(evaluate("(warning \"quiet\")"), "T");
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_EQ(evaluate("(hex ff)"), "0");  // a defined value, after the refusal
  EXPECT_EQ(box_texts(boxes), (std::vector<std::string>{"kelcalls.dll: sscanf called, can't do this."}));
  boxes.clear();
  evaluate("(def-external-data rec (a 0 2 :fixed))");
  ASSERT_FALSE(boxes.calls().empty());
  EXPECT_EQ(boxes.calls()[0].text, "TELVOR not configured with library: quorvex.");
}

// The library has no console to type on: reading it finds the end of the
// input at once, also through the standard input and ?*TERMINAL-IO*.
TEST(Kelcalls, ReadingTheConsoleFindsTheEndOfInput) {
  win::RecordingResponder boxes;
  ASSERT_EQ(AINITIALIZE(), 0);
  for (const char* text : {"(read-line)", "(read-line nil)", "(read-char)", "(read)", "(read-line ?*terminal-io*)"})
    EXPECT_EQ(evaluate(text), "*EOF*") << text;
  EXPECT_EQ(evaluate("(+ 1 2)"), "3");
}

TEST(Kelcalls, ASecondInitialiseClearsRulesFactsAndGlobals) {
  win::RecordingResponder boxes;
  ASSERT_EQ(AINITIALIZE(), 0);
  evaluate("(defglobal ?*n* = 5)");
  evaluate("(defrule r (a) => (bind ?*n* 6))");
  evaluate("(assert (a))");
  AINITIALIZE();
  EXPECT_EQ(evaluate("(run)"), "0");
  EXPECT_EQ(evaluate("(boundp '?*n*)"), "NIL");
}

TEST(Kelcalls, ALoadedFileIsReadAndItsMarksMeetTheStandardIoBoxOnce) {
  win::RecordingResponder boxes;
  ASSERT_EQ(AINITIALIZE(), 0);
  std::string path = ::testing::TempDir() + "kelcalls_three_rules.kel";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("(defrule a (go) => (assert (a)))\n(defrule b (a) => (assert (b)))\n"
             "(defrule c (b) => (assert (c)))\n(assert (go))\n", f);
  std::fclose(f);
  EXPECT_EQ(evaluate(("(load \"" + path + "\")").c_str()), "T");
  EXPECT_EQ(evaluate("(run)"), "3");
  // The "+R" marks go to ?*DEBUG-IO*, which without a console is the standard-I/O box, shown once.
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_NE(boxes.calls()[0].text.find("'PRINT' function was called"), std::string::npos);
  EXPECT_EQ(evaluate("(read)"), "*EOF*");  // reading the standard input is refused with its box
  EXPECT_NE(boxes.calls().back().text.find("'READ' function was called"), std::string::npos);
  std::remove(path.c_str());
}

void host_handler(int) {}

TEST(Kelcalls, TheHostsSignalHandlersStayItsOwnUnlessItAsks) {
  struct sigaction mine {};
  mine.sa_handler = host_handler;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, nullptr);
  signal(SIGFPE, SIG_DFL);
  ASSERT_EQ(AINITIALIZE(), 0);
  AINITIALIZE();  // CLEAR runs the signal hook again
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, host_handler);
  sigaction(SIGFPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Kelcalls, AHostThatAsksGetsTheEnginesSignalHandlers) {
  setenv("KELCALLS_SIGNALS", "1", 1);
  signal(SIGINT, SIG_DFL);
  ASSERT_EQ(AINITIALIZE(), 0);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

}  // namespace
