// An engine with its restart stack, exceptions and standard streams, for
// the tests of errors, restarts, streams and the printer. The console is
// attached, and the standard output and error are String streams whose
// text the tests read.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/io.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "library/genui.h"

class IoEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_library_ui_hooks();  // the console callbacks and the poll point are the engine library's
    reinit_core_data();
    init_global_vars();
    init_restart_stack();
    reset_error_state();
    reset_error_info(error_info, nullptr);
    init_exceptions();
    init_error_switches(1);
    init_standard_streams(1);
    error_hooks = ErrorHooks{};
    printer_hooks = PrinterHooks{};
    set_console_mode(1);
    out = open_string_stream(nullptr, "w");
    err = open_string_stream(nullptr, "w");
    *standard_output_cell = stream_value(out);
    *standard_error_cell = stream_value(err);
  }
  void TearDown() override {
    restart_depth = 0;
    set_console_mode(0);
    continuous_mode = 0;
    print_errors = 1;
    print_messages = 1;
    error_hooks = ErrorHooks{};
    printer_hooks = PrinterHooks{};
    close_all_streams();
    carry_standard_stream_values();
    temporary_objects = 0;
  }

  static std::string text_of(STREAM* s) {
    const char* t = string_stream_text(s);
    return t ? t : "";
  }
  std::string out_text() const { return text_of(out); }
  std::string err_text() const { return text_of(err); }
  void clear_output() {
    std::vector<char> scratch(static_cast<size_t>(string_stream_length(err)) + 1);
    get_stream_string(scratch.data(), err);
    std::vector<char> scratch2(static_cast<size_t>(string_stream_length(out)) + 1);
    get_stream_string(scratch2.data(), out);
  }

  // Runs work under a frame tagged tag; the code thrown to it, or 0 when
  // the work ended normally.
  template <class F>
  int under_frame(kel_object tag, F work) {
    RestartFrame frame(tag, "test");
    try {
      work();
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      return t.code;
    }
    return 0;
  }
  template <class F>
  int under_default(F work) {
    return under_frame(DEFAULT_ERROR_SYMBOL, work);
  }

  STREAM* out = nullptr;
  STREAM* err = nullptr;
};
