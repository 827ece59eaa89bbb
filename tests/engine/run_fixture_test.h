// A whole engine for the tests of the run loop, the rule sets and the
// forms that build facts, sequences and loops: started once per program,
// cleared before each test. Texts are evaluated as the command window
// evaluates them, one form at a time, with everything the engine prints
// (values with "%A\n", warnings, errors, listings) collected in one text.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/ex.h"
#include "core/exprnode.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "platform/win/msgbox.h"

namespace run_test {

inline int quiet_box(const win::MessageBoxCall& call) { return win::default_button(call.style); }
inline void quiet_user_init() { set_console_mode(1); }

class RunEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    win::set_message_box_responder(quiet_box);
    start_engine(nullptr, quiet_user_init, nullptr);
  }
  void SetUp() override {
    top_level([] { clear_engine(); });
  }

  // Runs one step under a top-level frame; false when an error left it.
  template <class F>
  static bool top_level(F&& step) {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "test top level", 0);
    try {
      step();
      return true;
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      set_error_context(0, 0, 0);
      return false;
    }
  }

  // Evaluates each form of the text (one per line or balanced group, as
  // given in the list) and returns everything printed.
  std::string run(std::initializer_list<const char*> forms) {
    STREAM* out = open_string_stream(nullptr, "w");
    kel_object* cells[] = {standard_output_cell, standard_error_cell, debug_io_cell, terminal_io_cell};
    kel_object saved[4];
    for (int i = 0; i < 4; ++i) {
      saved[i] = *cells[i];
      *cells[i] = stream_value(out);
    }
    for (const char* form : forms) {
      kel_object value = nullptr;
      if (top_level([&] { value = eval_string(form); }) && value != nullptr) a_printf(out, "%A\n", {value});
    }
    for (int i = 0; i < 4; ++i) *cells[i] = saved[i];
    const char* text = string_stream_text(out);
    std::string result = text != nullptr ? text : "";
    close_stream(out);
    return result;
  }
  std::string run(const char* form) { return run({form}); }

  static int64_t units_in_use() {
    int64_t blocks, total, used;
    mem_statistics(&blocks, &total, &used);
    return used;
  }
};

}  // namespace run_test
