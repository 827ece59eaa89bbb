// The fixture of the development environment's window tests: the
// environment started on the headless window layer in a folder and with a
// WIN.INI of the test's own, a win::TestDriver as the person at the screen,
// and helpers that type into the command window and read its output list
// back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ide/ide.h"
#include "platform/win/module.h"
#include "platform/win/testdriver.h"

class Ide : public ::testing::Test {
 protected:
  // Each case works in a folder of its own, so that runs side by side (of
  // this program or of another build's) never share a file.
  void SetUp() override {
    work_ = ::testing::TempDir() + "ide_window_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + work_ + " && mkdir -p " + work_).c_str()), 0);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    ini_ = work_ + "/win.ini";
    setenv("TELVOR_INI", ini_.c_str(), 1);
    ASSERT_TRUE(ide_start(win::program_instance(), command_line_.c_str(), SW_SHOWNORMAL));
    driver.pump();  // the frame's first show makes the command window
    ASSERT_NE(ide_windows.command_window, 0);
  }
  void TearDown() override {
    if (chdir(::testing::TempDir().c_str()) == 0) system(("rm -rf " + work_).c_str());
  }

  // Each text is typed into the command window when the loop waits; then the loop ends.
  int type_and_quit(std::vector<std::string> texts) {
    for (auto& t : texts) driver.then([this, t] { driver.type(t); });
    driver.then([] { PostQuitMessage(0); });
    int code = ide_message_loop();
    EXPECT_TRUE(driver.ok()) << (driver.failures().empty() ? "" : driver.failures()[0]);
    return code;
  }
  std::vector<std::string> output() const { return output_list_lines(command_output_list(ide_windows.command_window)); }
  HWND edit() const { return command_edit(ide_windows.command_window); }

  win::TestDriver driver;
  std::string command_line_;
  std::string work_;  // the case's own folder, the current one while it runs
  std::string ini_;
};
