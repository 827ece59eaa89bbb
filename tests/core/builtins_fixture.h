// A fresh engine for the value built-ins, with what a body printed and the
// error that left it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "tests/core/engine_fixture.h"

namespace builtin_tests {

struct Outcome {
  std::string output;  // what the error stream received
  std::string error;   // the message of the ERROR that left the body, or ""
  bool failed = false;
};

// Runs the body with the error stream on a String stream and a console
// attached, under a DEFAULT-ERROR frame.
inline Outcome capture(const std::function<void()>& body) {
  Outcome o;
  STREAM* out = open_string_stream(nullptr, "w");
  kel_object slot = stream_value(out);
  kel_object* cells[5] = {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                          terminal_io_cell};
  set_stream_variable_cells(cells[0], cells[1], &slot, cells[3], cells[4]);
  int old_console = set_console_mode(1);
  {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "builtin test");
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
    size_t p = o.output.rfind(";;; ERROR: ");
    o.error = p == std::string::npos ? "<error>" : o.output.substr(p + 11, o.output.find('\n', p) - p - 11);
  }
  return o;
}

// The message of the error the body raises ("" when it raises none).
inline std::string error_of(const std::function<void()>& body) { return capture(body).error; }

class BuiltinTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    init_restart_stack();
    init_exceptions();
    init_function_registry();
    init_read_table();
    init_token_text();
    print_messages = 1;
  }

  static kel_object I(int32_t v) { return intern_integer(v); }
  static kel_object F(double v) { return intern_float(v); }
  static kel_object Y(const char* t) { return a_string_to_symbol(t); }
  static kel_object S(const char* t) { return a_kel_string(t); }
  static kel_object Q(std::initializer_list<kel_object> values) {
    std::vector<kel_object> v(values);
    return intern_sequence(v.data(), static_cast<uint32_t>(v.size()));
  }
  // True when the cell is in its bucket of the sequence table.
  static bool interned(kel_object seq, uint16_t bucket) {
    for (kel_object c = SEQ_HASH_TABLE[bucket]; c != nullptr; c = c->next)
      if (c == seq) return true;
    return false;
  }
};

}  // namespace builtin_tests
