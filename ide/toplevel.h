// The top level of the command window, shared by telvor's front ends.
#pragma once
#include <string>

#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"

// Runs one step as the command window does: an error that reaches the top
// level has printed its message, and the next text is read.
template <class F>
bool at_top_level(F&& step) {
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "top level", 0);
  try {
    step();
    return true;
  } catch (const RestartThrow& t) {
    if (!frame.owns(t)) throw;
    frame.restore();
    set_error_context(0, 0, 0);  // the next text starts with no interrupt pending
    return false;
  }
}

// Evaluates a complete text typed into the command window: its value is
// printed with "%A\n" on standard output, EXIT ends the program, and an
// error has printed its message.
inline void evaluate_at_top_level(const std::string& text) {
  kel_object value = nullptr;
  if (!at_top_level([&] { value = eval_string(text.c_str()); })) return;
  if (value == EXIT_SYMBOL) kill_process(0);
  if (value != nullptr) a_printf(standard_output(), "%A\n", {value});
}
