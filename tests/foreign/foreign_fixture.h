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
    start_captured_engine(nullptr, [] { init_foreign_interfaces(true); });
  }
};
