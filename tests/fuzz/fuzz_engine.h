// A quiet engine for the fuzz targets: started once, its console shows
// nothing, message boxes are answered at once, and every input runs under a
// top-level frame so that an error ends the input, not the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ex.h"
#include "core/io.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "system/system.h"

namespace fuzz {

inline int quiet_box(const win::MessageBoxCall& call) { return win::default_button(call.style); }

inline void quiet_user_init() { set_console_mode(1); }

inline void start_once() {
  static bool started = false;
  if (started) return;
  started = true;
  win::set_message_box_responder(quiet_box);
  install_library_ui_hooks();
  start_engine(nullptr, quiet_user_init, nullptr);
}

template <class F>
void at_top_level(F&& step) {
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "fuzz", 0);
  try {
    step();
  } catch (const RestartThrow& t) {
    if (!frame.owns(t)) throw;
    frame.restore();
    set_error_context(0, 0, 0);
  }
}

// Engine memory is only given back by CLEAR (until the collector runs), so
// the long-running targets clear every few hundred inputs.
inline void clear_now_and_then() {
  static int inputs = 0;
  if (++inputs % 256 == 0) at_top_level([] { clear_engine(); });
}

inline std::string text_of(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  for (char& c : s)
    if (c == '\0') c = ' ';  // the engine's texts end at a NUL
  return s;
}

}  // namespace fuzz
