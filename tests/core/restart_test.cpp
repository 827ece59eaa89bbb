// Tests of the restart stack, its cleanups, the restart built-ins and the
// signals.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "io_fixture.h"
#include "core/uihooks.h"

namespace {

// Global because the cleanup callback gets only a void pointer; the order of the entries is the
// order in which the cleanups ran.
std::vector<std::string> cleanup_log;
void log_cleanup(void* argument) { cleanup_log.push_back(static_cast<const char*>(argument)); }

class RestartTest : public IoEngineTest {
 protected:
  // The log outlives a single test, so it is emptied here. Without that, entries of an earlier
  // test would show up in the whole-log comparisons below.
  void SetUp() override {
    IoEngineTest::SetUp();
    cleanup_log.clear();
  }
};

TEST_F(RestartTest, ErrorRunsNestedCleanupsInnermostFirst) {
  VALUE_CELL cells[4] = {};
  // These globals get known values before the frame is built, because frame.restore() must bring
  // back exactly the values that held at that moment.
  value_stack_top = &cells[1];
  frame_base = &cells[0];
  current_function = a_string_to_symbol("OUTER");
  std::vector<std::string> seen_at_catch;
  {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "test");
    try {
      UnwindProtect outer(log_cleanup, const_cast<char*>("outer"));
      // The state is changed only after the frame exists, so that restore() has something to undo:
      // the top moves from cell 1 to cell 3 and the function from OUTER to INNER.
      value_stack_top = &cells[3];
      current_function = a_string_to_symbol("INNER");
      {
        UnwindProtect inner(log_cleanup, const_cast<char*>("inner"));
        // Three entries are on the stack: the error frame, the outer cleanup and the inner one.
        EXPECT_EQ(restart_depth, 3);
        a_error(nullptr, "boom");
      }
    } catch (const RestartThrow& t) {
      ASSERT_TRUE(frame.owns(t));
      // The log is copied inside the handler, which proves that both cleanups ran before control
      // arrived here and not at some later pop.
      seen_at_catch = cleanup_log;
      EXPECT_EQ(restart_depth, 1);  // the cleanups' frames are gone, the target stays
      frame.restore();
    }
  }
  EXPECT_EQ(seen_at_catch, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(restart_depth, 0);
  EXPECT_EQ(value_stack_top, &cells[1]);
  EXPECT_EQ(frame_base, &cells[0]);
  EXPECT_EQ(current_function, a_string_to_symbol("OUTER"));
  // The globals point into the local array, so they must be cleared before this function returns
  // and the cells go away.
  value_stack_top = frame_base = nullptr;
  current_function = nullptr;
}

TEST_F(RestartTest, NormalPathPopsAndRunsCleanups) {
  {
    UnwindProtect a(log_cleanup, const_cast<char*>("a"));
    {
      RestartFrame f(TYPE_ERROR_SYMBOL, "t");
      UnwindProtect b(log_cleanup, const_cast<char*>("b"));
      // Depth 3 is a, f and b. Leaving the inner block destroys b and then f, in reverse order of
      // construction, which leaves 1.
      EXPECT_EQ(restart_depth, 3);
    }
    EXPECT_EQ(cleanup_log, std::vector<std::string>{"b"});
    EXPECT_EQ(restart_depth, 1);
  }
  EXPECT_EQ(cleanup_log, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(restart_depth, 0);
  // The plain interface: pop_restart runs the cleanup after removing the frame.
  push_unwind_protect(log_cleanup, const_cast<char*>("c"));
  pop_restart();
  EXPECT_EQ(cleanup_log.back(), "c");
}

TEST_F(RestartTest, InvokeRestartForms) {
  push_unwind_protect(log_cleanup, const_cast<char*>("1"));
  push_unwind_protect(log_cleanup, const_cast<char*>("2"));
  EXPECT_EQ(invoke_restart(TYPE_ERROR_SYMBOL, 1), 0);  // unknown tag: nothing popped
  EXPECT_EQ(restart_depth, 2);
  EXPECT_EQ(invoke_restart(nullptr, 1), 0);  // only unwind-protect entries: all run, stack empty
  EXPECT_EQ(cleanup_log, (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(restart_depth, 0);

  // The tagged frame lies below the cleanup. A null tag unwinds the cleanup, logs "3" and stops,
  // so the call gives 1 and the depth goes from 2 to 1.
  push_restart(DEFAULT_ERROR_SYMBOL, "d");
  push_unwind_protect(log_cleanup, const_cast<char*>("3"));
  EXPECT_EQ(invoke_restart(nullptr, 1), 1);  // stops at the tagged frame
  EXPECT_EQ(restart_depth, 1);
  // The first tag has no frame, so the second is tried. With a null second tag there is nothing to
  // fall back on and the answer is null.
  EXPECT_EQ(find_restart(TYPE_ERROR_SYMBOL, DEFAULT_ERROR_SYMBOL), DEFAULT_ERROR_SYMBOL);
  EXPECT_EQ(find_restart(TYPE_ERROR_SYMBOL, nullptr), nullptr);
  EXPECT_EQ(restart_exists(DEFAULT_ERROR_SYMBOL), 1);
  pop_restart();
  // A thrown code reaches the owner.
  int code = under_frame(TYPE_ERROR_SYMBOL, [] { invoke_restart(TYPE_ERROR_SYMBOL, 7); });
  EXPECT_EQ(code, 7);
}

TEST_F(RestartTest, ComputeRestarts) {
  RestartFrame outer(DEFAULT_ERROR_SYMBOL, "main loop");
  UnwindProtect protect(log_cleanup, const_cast<char*>("x"));
  RestartFrame inner(CONTINUE_ERROR_SYMBOL, "eval");
  char text[80];
  print_form(a_compute_restarts(), 1, text, sizeof text);
  // The list runs from the innermost entry outwards, and an unwind-protect entry, which has no
  // tag, appears as NIL.
  EXPECT_STREQ(text, "(CONTINUE-ERROR NIL DEFAULT-ERROR)");
}

TEST_F(RestartTest, FiftyFramesFit) {
  for (int i = 0; i < kRestartStackSize; ++i) push_restart(DEFAULT_ERROR_SYMBOL, "f");
  // The literal pins the capacity: changing kRestartStackSize alone makes this test fail.
  EXPECT_EQ(restart_depth, 50);
  while (restart_depth > 0) pop_restart();
}

TEST_F(RestartTest, OverflowEndsTheProgramWithCode3) {
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program. The
  // bound is inclusive, which makes 51 pushes on a stack of 50.
  EXPECT_EXIT(
      {
        set_console_mode(0);
        for (int i = 0; i <= kRestartStackSize; ++i) push_unwind_protect(log_cleanup, const_cast<char*>("u"));
      },
      ::testing::ExitedWithCode(3), "Internal Error: restart stack overflow");
  // Frames pushed under the name "eval" with a last argument of 0 overflow with the same message,
  // but the exit code is 0 instead of 3.
  EXPECT_EXIT(
      {
        set_console_mode(0);
        for (int i = 0; i <= kRestartStackSize; ++i) push_restart(DEFAULT_ERROR_SYMBOL, "eval", 0);
      },
      ::testing::ExitedWithCode(0), "restart stack overflow");
}

TEST_F(RestartTest, OverflowRunsNoHandler) {
  // A handler would need an evaluation frame of its own and overflow again;
  // the fake one ends the child with a code of its own.
  error_hooks.find_function = [](kel_object, int* r, int* d) {
    *r = *d = 8;
    return true;
  };
  error_hooks.call_function = [](kel_object, const kel_object*, int) -> kel_object { std::_Exit(9); };
  // With a handler set and found by the hook, a call to it would end the child with code 9. Exit
  // code 3 therefore shows that it was not called.
  global_handler = a_string_to_symbol("H");
  EXPECT_EXIT(
      {
        set_console_mode(0);
        for (int i = 0; i <= kRestartStackSize; ++i) push_restart(DEFAULT_ERROR_SYMBOL, "f");
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(RestartTest, PoppingAnEmptyStackEndsTheProgramWithCode5) {
  EXPECT_EXIT(
      {
        set_console_mode(0);
        pop_restart();
      },
      ::testing::ExitedWithCode(5), "");
}

TEST_F(RestartTest, InterruptIsRaisedAtThePollPoint) {
  install_signal_handlers();
  // raise() returns only after the handler has run, so the flag can be tested at once.
  std::raise(SIGINT);
  EXPECT_TRUE(interrupt_pending());
  EXPECT_EQ(err_text(), "");  // the handler only set the flag
  int code = under_default([] { ui_poll_events(0, 0); });
  EXPECT_EQ(code, 0);  // a CERROR: work goes on
  EXPECT_FALSE(interrupt_pending());
  // A match by rfind at position 0 tests the start of the text only; what follows the first line
  // is left open.
  EXPECT_EQ(err_text().rfind("Keyboard interrupt received.\n", 0), 0u) << err_text();
  EXPECT_EQ(error_context->signal_number, 2);
  // Signal dispositions belong to the whole process, so the default is put back for the tests that
  // follow.
  signal(SIGINT, SIG_DFL);
}

TEST_F(RestartTest, LongHostWorkGivesAnInterruptItsTurn) {
  install_signal_handlers();
  // Short work leaves the interrupt for the next poll point.
  std::raise(SIGINT);
  // A thousand units are too few to make HostWork poll, so the code is 0 and the interrupt is
  // still waiting for the second half of the test.
  EXPECT_EQ(under_default([] {
              HostWork work;
              for (int i = 0; i < 1000; ++i) work.add(1);
            }),
            0);
  EXPECT_TRUE(interrupt_pending());
  EXPECT_EQ(err_text(), "");
  // Printing a long value is long work: the interrupt comes in the middle.
  std::vector<kel_object> elements;
  for (int i = 0; i < 100000; ++i) elements.push_back(intern_integer(i));
  kel_object long_value = intern_sequence(elements.data(), static_cast<uint32_t>(elements.size()));
  // No second signal is raised: this run takes up the one left pending above.
  EXPECT_EQ(under_default([&] { print_form(long_value, 1, nullptr, 0); }), 0);
  EXPECT_FALSE(interrupt_pending());
  EXPECT_EQ(err_text().rfind("Keyboard interrupt received.\n", 0), 0u) << err_text();
  signal(SIGINT, SIG_DFL);
}

TEST_F(RestartTest, SignalFromOutsideBecomesAnError) {
  install_signal_handlers();
  kill(getpid(), SIGFPE);  // sent, not a fault of an instruction
  int code = under_default([] { poll_interrupts(); });
  // Code 1 means that the error unwound to the frame, whereas the keyboard interrupt above gives 0
  // and lets work go on.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err_text().rfind(";;; ERROR: Interrupt: arithmetic exception.\n\n", 0), 0u) << err_text();
  EXPECT_NE(err_text().find(" when the interrupt occurred.\n"), std::string::npos);
  signal(SIGFPE, SIG_DFL);
  signal(SIGILL, SIG_DFL);
  signal(SIGABRT, SIG_DFL);
  EXPECT_STREQ(signal_name(22), "abnormal termination triggered by abort call");
  EXPECT_STREQ(signal_name(0), "bogus signal: 0");
}

}  // namespace
