// KELCALLS: the library's start-up (its user-init hook and the settings
// in which the library build differs from the program) and the three
// exported calls. No exception leaves through the C interface.
#include "library/kelcalls.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "casebase/cbservices.h"
#include "core/ex.h"
#include "core/globmem.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "foreign/install.h"
#include "foreign/pointers.h"
#include "library/genui.h"
#include "library/libextdata.h"
#include "library/libio.h"
#include "platform/win/msgbox.h"
#include "system/system.h"

namespace {

int16_t initialised = 0;

// Run at start-up and by every CLEAR: the Windows built-ins and classes,
// no external data, no DDE server window and none of the development
// environment's built-ins.
void library_user_init() {
  init_foreign_interfaces(false);
  install_library_external_data();
}

// The host's signal handlers are its own: the engine's are installed only
// when the host asks for them.
void library_signal_handlers() {
  const char* asked = std::getenv("KELCALLS_SIGNALS");
  if (asked != nullptr && std::strcmp(asked, "1") == 0) install_signal_handlers();
}

void start_library() {
  initialised = 1;
  install_library_ui_hooks();
  fixed_real_formatter = format_fixed_real;
  drop_warnings_without_console = 1;
  hex_scanner = library_hex_scanner;
  start_engine(nullptr, library_user_init, library_signal_handlers);
}

char* new_result(const char* text, size_t length) {
  if (length > UINT32_MAX - 1) return nullptr;
  auto* block = static_cast<char*>(ui_alloc(static_cast<uint32_t>(length + 1)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text, length);
  block[length] = '\0';
  return block;
}

void report_error() { MessageBox(0, "Error in TELVOR.", "kelcalls.dll", MB_ICONHAND); }

struct StreamCloser {
  STREAM* stream;
  ~StreamCloser() {
    if (stream != nullptr) close_stream(stream);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) short AINITIALIZE(void) {
  try {
    if (!initialised) {
      start_library();
      return 0;
    }
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "catch_all", 0);
    try {
      clear_engine();
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      set_error_context(0, 0, 0);
      report_error();
    }
    return 0;
  } catch (...) {
    report_error();
    return -1;
  }
}

extern "C" __attribute__((visibility("default"))) char* AEVALUATESTRING(const char* text) {
  try {
    // An engine that was never started is started as the first AINITIALIZE would.
    if (!initialised) start_library();
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "catch_all", 0);
    try {
      StreamCloser out{open_string_stream(nullptr, "w")};
      if (out.stream == nullptr) return nullptr;
      kel_object value = eval_string(text != nullptr ? text : "");
      a_printf(out.stream, "%A", {value != nullptr ? value : NIL_SYMBOL});
      long length = string_stream_length(out.stream);
      return new_result(string_stream_text(out.stream), length > 0 ? static_cast<size_t>(length) : 0);
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      set_error_context(0, 0, 0);  // the next text starts with no interrupt pending
    }
    report_error();
    return new_result("NIL", 3);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (...) {
    report_error();
    return new_result("NIL", 3);
  }
}

extern "C" __attribute__((visibility("default"))) short AFREEEVALUATESTRING(char* result) {
  if (result != nullptr) ui_free(result);
  return 0;
}
