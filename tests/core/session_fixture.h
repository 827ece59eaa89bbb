// A whole engine, started once per test program, whose console is captured:
// texts are evaluated as typed into the command window, and what the
// standard streams and ?*DEBUG-IO* printed is read back.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ex.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "system/system.h"

// What evaluating the text gives, printed as the command window prints it;
// "<error>" when an error (or an abort) reached the top level.
inline std::string top_level_value(const std::string& text) {
  kel_object value = nullptr;
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "test top level", 0);
  try {
    value = eval_string(text.c_str());
  } catch (const RestartThrow& t) {
    if (!frame.owns(t)) throw;
    frame.restore();
    set_error_context(0, 0, 0);
    return "<error>";
  }
  if (value == nullptr) return "";
  char buffer[1024];
  print_form(value, 1, buffer, sizeof buffer);
  return buffer;
}

// Starts the engine as the tests run it: message boxes take their default
// button, the library's dialogs are hooked, BEFORE (when given) installs
// what a test program adds before start-up, and INIT (when given) runs
// during start-up once the console is captured.
inline void start_captured_engine(EngineHook before, EngineHook init) {
  static EngineHook start_init = nullptr;
  win::set_message_box_responder([](const win::MessageBoxCall& call) { return win::default_button(call.style); });
  install_library_ui_hooks();
  if (before) before();
  start_init = init;
  start_engine(nullptr, [] {
    set_console_mode(1);
    if (start_init) start_init();
  }, nullptr);
}

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    start_captured_engine(nullptr, nullptr);
  }
  void SetUp() override { console_ = std::make_unique<CapturedConsole>(input_); }
  void TearDown() override { console_.reset(); }

  // What evaluating the text gives, printed as the command window prints
  // it; "<error>" when an error reached the top level.
  std::string eval(const std::string& text) { return top_level_value(text); }
  // Everything the console showed since the test began (or since clear_output).
  std::string output() const { return console_->output(); }
  void clear_output() { console_->clear(); }
  // Typed input for the next console (set before SetUp runs, or restart_console).
  void restart_console(const std::string& input) {
    console_.reset();
    input_ = input;
    console_ = std::make_unique<CapturedConsole>(input_);
  }

 private:
  std::string input_;
  std::unique_ptr<CapturedConsole> console_;
};
