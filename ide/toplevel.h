// The top level of the command window, shared by telvor's front ends.
#pragma once
#include "core/restart.h"
#include "core/sysdata.h"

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
