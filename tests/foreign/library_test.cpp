// The engine library has no external data: DEF-EXTERNAL-DATA is refused
// with a continuable error, and the Windows built-ins are there all the
// same.
#include <gtest/gtest.h>

#include "foreign/install.h"
#include "library/libextdata.h"
#include "tests/core/session_fixture.h"

namespace {

class LibraryBuild : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    start_captured_engine(install_library_external_data, [] { init_foreign_interfaces(false); });
  }
};

TEST_F(LibraryBuild, DefExternalDataIsNotConfigured) {
  eval("(def-external-data rec (a 0 2 :fixed))");
  EXPECT_NE(output().find("TELVOR not configured with library: quorvex."), std::string::npos) << output();
  EXPECT_EQ(eval("(ppexternal-data rec)"), "<error>");
  EXPECT_EQ(eval("(shift-left 1 4)"), "16");
}

}  // namespace
