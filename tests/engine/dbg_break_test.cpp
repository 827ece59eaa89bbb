// The debugger's break level, entered by a real keyboard interrupt (SIGINT
// raised from the poll hook while a long loop runs) and by SIGNAL-HANDLER
// called from the host. The break level reads its text from a file handed
// over as the console's input, as telvor's front end hands over its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "engine/dbg.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "system/system.h"
#include "tests/core/session_fixture.h"

namespace {

// Polls since the hook was armed; SIGINT is raised at the polls listed.
int polls = 0;
std::vector<int> interrupt_at;
// Raised once more at the first poll inside an open break level.
bool interrupt_in_break = false;

void interrupting_hook() {
  ++polls;
  for (int at : interrupt_at)
    if (polls == at) std::raise(SIGINT);
  if (interrupt_in_break && restart_exists(DEBUGGER_SYMBOL)) {
    interrupt_in_break = false;
    std::raise(SIGINT);
  }
}

std::vector<std::string> boxes;

class DebuggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    win::set_message_box_responder([](const win::MessageBoxCall& call) {
      boxes.push_back(call.text);
      return win::default_button(call.style);
    });
    install_library_ui_hooks();
    start_engine(nullptr, [] { set_console_mode(1); }, install_signal_handlers);
  }
  void SetUp() override {
    console_ = std::make_unique<CapturedConsole>();
    polls = 0;
    interrupt_at.clear();
    interrupt_in_break = false;
    boxes.clear();
    previous_hook_ = set_poll_hook(interrupting_hook);
  }
  void TearDown() override {
    set_poll_hook(previous_hook_);
    set_debugger_console_input(nullptr);
    if (input_ != nullptr) std::fclose(input_);
    console_.reset();
    set_console_mode(1);
  }

  // What the user types at the break level.
  void type_at_break(const std::string& text) {
    typed_ = text;
    input_ = fmemopen(typed_.data(), typed_.size(), "r");
    ASSERT_NE(input_, nullptr);
    set_debugger_console_input(input_);
  }

  // The value of the text as the command window shows it; "<error>" when
  // an error (or an abort) reached the top level.
  std::string eval(const std::string& text) { return top_level_value(text); }

  std::string output() const { return console_->output(); }

  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  static constexpr const char* kLongLoop = "(PROGN (BIND ?i 0) (WHILE (< ?i 2000) DO (BIND ?i (+ ?i 1))) ?i)";
  static constexpr const char* kBanner = "Enter :C to continue, :A to abort to top-level or :Q to quit TELVOR.\n";

 private:
  std::unique_ptr<CapturedConsole> console_;
  PollHook previous_hook_ = nullptr;
  std::string typed_;
  FILE* input_ = nullptr;
};

TEST_F(DebuggerTest, InterruptOpensBreakLevelAndContinueResumesTheLoop) {
  type_at_break("(PRINC \"inside\")\n:C\n");
  interrupt_at = {3};
  int16_t depth = restart_depth;
  kel_object output_before = *standard_output_cell;
  EXPECT_EQ(eval(kLongLoop), "2000");  // the loop ran to its end after :C
  EXPECT_EQ(restart_depth, depth);
  EXPECT_EQ(*standard_output_cell, output_before);
  EXPECT_EQ(quiet_mode, 0);
  std::string out = output();
  size_t received = out.find("Keyboard interrupt received.\n");
  size_t banner = out.find(kBanner);
  size_t inside = out.find("Break> inside");
  ASSERT_NE(received, std::string::npos) << out;
  ASSERT_NE(banner, std::string::npos) << out;
  ASSERT_NE(inside, std::string::npos) << out;
  EXPECT_LT(received, banner);
  EXPECT_LT(banner, inside);
  EXPECT_EQ(count(out, "Break> "), 2) << out;  // one for PRINC, one for :C
}

TEST_F(DebuggerTest, QuietModeOfTheInterruptedWorkIsPutBack) {
  // eval_string runs quiet; the break level prints prompts and values;
  // after :C the rest of the text is quiet again.
  type_at_break("42\n:C\n");
  interrupt_at = {3};
  EXPECT_EQ(eval(std::string(kLongLoop) + " 77"), "77");
  std::string out = output();
  EXPECT_NE(out.find("Break> 42"), std::string::npos) << out;
  EXPECT_EQ(out.find("77"), std::string::npos) << out;  // not printed by the loop
}

TEST_F(DebuggerTest, AbortEndsTheInterruptedCommand) {
  type_at_break(":A\n(PRINC \"never read\")\n");
  interrupt_at = {3};
  int16_t depth = restart_depth;
  EXPECT_EQ(eval(kLongLoop), "<error>");
  EXPECT_EQ(restart_depth, depth);
  EXPECT_EQ(quiet_mode, 0);
  EXPECT_EQ(output().find("never read"), std::string::npos);
  // The top level works on.
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

TEST_F(DebuggerTest, ErrorAtTheBreakLevelStaysInTheBreakLevel) {
  type_at_break("(PRINC (/ 1 0))\n(PRINC \"still here\")\n:C\n");
  interrupt_at = {3};
  EXPECT_EQ(eval(kLongLoop), "2000");
  std::string out = output();
  size_t error = out.find("Attempt to divide by zero.");
  size_t still = out.find("still here");
  ASSERT_NE(error, std::string::npos) << out;
  ASSERT_NE(still, std::string::npos) << out;
  EXPECT_LT(error, still);
  EXPECT_EQ(count(out, kBanner), 1) << out;  // not printed again
}

TEST_F(DebuggerTest, LeavingTheBreakLevelEndsTheInterrupt) {
  // At the break level the interrupt is still the one being handled; once
  // :C has resumed the work, the next error is an ordinary error.
  type_at_break("(FACTS)\n(RUN)\n:C\n");
  interrupt_at = {3};
  EXPECT_EQ(eval(kLongLoop), "2000");
  EXPECT_NE(output().find("RUN is not supported while in the interrupt handler."), std::string::npos) << output();
  EXPECT_EQ(error_context->signal_number, 0);
  size_t mark = output().size();
  EXPECT_EQ(eval("(PROGN (/ 1 0))"), "<error>");
  std::string after = output().substr(mark);
  EXPECT_NE(after.find("when the error occurred."), std::string::npos) << after;
  EXPECT_EQ(after.find("interrupt"), std::string::npos) << after;
}

TEST_F(DebuggerTest, SecondInterruptOpensAFreshBreakLevel) {
  type_at_break("(PRINC \"one\")\n(PRINC \"two\")\n:C\n");
  interrupt_at = {3};
  interrupt_in_break = true;
  int16_t depth = restart_depth;
  EXPECT_EQ(eval(kLongLoop), "2000");
  EXPECT_EQ(restart_depth, depth);
  std::string out = output();
  EXPECT_EQ(count(out, "Keyboard interrupt received.\n"), 2) << out;
  EXPECT_EQ(count(out, kBanner), 2) << out;
  EXPECT_NE(out.find("two"), std::string::npos) << out;
  EXPECT_FALSE(restart_exists(DEBUGGER_SYMBOL));
}

TEST_F(DebuggerTest, EndOfInputAtTheBreakLevelContinues) {
  type_at_break("(PRINC \"last\")\n");
  interrupt_at = {3};
  EXPECT_EQ(eval(kLongLoop), "2000");
  EXPECT_NE(output().find("last"), std::string::npos);
}

TEST_F(DebuggerTest, WithoutBreakInputTheHooksAloneRunAndWorkContinues) {
  interrupt_at = {3};
  EXPECT_EQ(eval(kLongLoop), "2000");
  std::string out = output();
  EXPECT_NE(out.find(kBanner), std::string::npos) << out;
  EXPECT_EQ(out.find("Break> "), std::string::npos) << out;
}

TEST_F(DebuggerTest, OtherSignalsChangeNothing) {
  int16_t depth = restart_depth;
  for (int number : {0, 1, 4, 8, 22}) {
    EXPECT_TRUE(general_signal_handler(number));
    EXPECT_EQ(restart_depth, depth);
  }
  EXPECT_EQ(eval("(SIGNAL-HANDLER SIGNAL-ERROR TOP-LEVEL NIL NIL NIL 0 0 8)"), "T");
  // The arithmetic signal raises SIGNAL-ERROR with ERROR: the handler runs,
  // opens nothing, and the error goes to the top level.
  EXPECT_EQ(eval("(/ -2147483648 -1)"), "<error>");
  std::string out = output();
  EXPECT_EQ(out.find(kBanner), std::string::npos) << out;
  EXPECT_EQ(out.find("There is no function declaration"), std::string::npos) << out;
}

TEST_F(DebuggerTest, SignalHandlerCalledWithTheInterruptNumber) {
  type_at_break("(PRINC \"direct\")\n:C\n");
  EXPECT_EQ(eval("(SIGNAL-HANDLER SIGNAL-ERROR TOP-LEVEL NIL NIL NIL 0 0 2)"), "T");
  EXPECT_NE(output().find("Break> direct"), std::string::npos) << output();
}

TEST_F(DebuggerTest, WithoutConsoleFreshStreamsAreMadeAndPutBack) {
  set_console_mode(0);
  kel_object before[5] = {*standard_input_cell, *standard_output_cell, *standard_error_cell, *debug_io_cell,
                          *terminal_io_cell};
  int32_t saved_quiet = quiet_mode;
  quiet_mode = 1;
  static kel_object during[5];
  during[0] = nullptr;
  set_poll_hook([] {
    if (during[0] != nullptr || !restart_exists(DEBUGGER_SYMBOL)) return;
    kel_object now[5] = {*standard_input_cell, *standard_output_cell, *standard_error_cell, *debug_io_cell,
                         *terminal_io_cell};
    for (int i = 0; i < 5; ++i) during[i] = now[i];
  });
  EXPECT_TRUE(general_signal_handler(2));
  EXPECT_EQ(quiet_mode, 1);
  quiet_mode = saved_quiet;
  kel_object after[5] = {*standard_input_cell, *standard_output_cell, *standard_error_cell, *debug_io_cell,
                         *terminal_io_cell};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i], before[i]) << i;
  ASSERT_NE(during[0], nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(during[i], before[i]) << i;
    STREAM* s = as_stream(during[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, i < 3 ? SK_SIMPLE : SK_TWO_WAY) << i;
    EXPECT_EQ(s->state, SS_CLOSED) << i;  // closed on the way out
  }
  // The fresh standard input is the host's, which without a console gives
  // the STDIO box and the end of input: the break level ends at once.
  EXPECT_FALSE(boxes.empty());
}

TEST_F(DebuggerTest, QuitEndsTheProgramWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        type_at_break(":Q\n");
        general_signal_handler(2);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DebuggerTest, FullRestartStackEndsTheProgramWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        while (restart_depth < kRestartStackSize) push_restart(CONTROL_ERROR_SYMBOL, "filler");
        general_signal_handler(2);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
