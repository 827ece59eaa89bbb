// A fresh engine's data for each test, and what a body prints.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/ex.h"
#include "core/funs.h"
#include "core/init.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/restart.h"
#include "core/sysdata.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { reinit_core_data(); }
  void TearDown() override { temporary_objects = 0; }
};

namespace engine_tests {

// The parts of an engine the reader and the registry need.
inline void start_language() {
  init_restart_stack();
  init_exceptions();
  init_function_registry();
  init_read_table();
  init_token_text();
}

struct Outcome {
  std::string output;  // what the error stream received
  std::string error;   // the message of the ERROR that left the body, or ""
  bool failed = false;
};

// Runs the body with the error stream (and with debug_too ?*DEBUG-IO* as
// well) on a String stream and a console attached, under a DEFAULT-ERROR
// frame that catches the body's ERROR.
inline Outcome capture(const std::function<void()>& body, bool debug_too = false) {
  Outcome o;
  STREAM* out = open_string_stream(nullptr, "w");
  kel_object slot = stream_value(out);
  kel_object* cells[5] = {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                          terminal_io_cell};
  set_stream_variable_cells(cells[0], cells[1], &slot, debug_too ? &slot : cells[3], cells[4]);
  int old_console = set_console_mode(1);
  {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "test body");
    try {
      body();
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      o.failed = true;
    }
  }
  set_console_mode(old_console);
  set_stream_variable_cells(cells[0], cells[1], cells[2], cells[3], cells[4]);
  const char* text = string_stream_text(out);
  o.output = text != nullptr ? text : "";
  close_stream(out);
  if (o.failed) {
    // The last ";;; ERROR: " line is the one that left the body.
    size_t p = o.output.rfind(";;; ERROR: ");
    o.error = p == std::string::npos ? "<error>" : o.output.substr(p + 11, o.output.find('\n', p) - p - 11);
  }
  return o;
}

// What a body that must not fail printed.
inline std::string printed_by(const std::function<void()>& body) {
  Outcome o = capture(body, true);
  if (o.failed) ADD_FAILURE() << "an ERROR left the body: " << o.error;
  return o.output;
}

}  // namespace engine_tests
