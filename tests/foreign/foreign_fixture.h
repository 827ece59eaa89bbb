// A whole engine with the foreign interfaces installed (as telvor installs
// them), started once per test program, whose console is captured.
#pragma once
#include "foreign/install.h"
#include "tests/core/session_fixture.h"

class ForeignTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    win::set_message_box_responder([](const win::MessageBoxCall& call) { return win::default_button(call.style); });
    install_library_ui_hooks();
    start_engine(nullptr, [] {
      set_console_mode(1);
      init_foreign_interfaces(true);
    }, nullptr);
  }
};
