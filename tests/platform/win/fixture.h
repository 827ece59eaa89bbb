// A clean window system for each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/testdriver.h"
#include "platform/win/windows.h"

// Resets the window system before and after each test, and lifts any list capacity a test has set.
// The logging procedure serves classes made by register_test_class unless they bring their own.
// Its log is static and is not emptied here, so a test that reads it has to clear it first.
class WinTest : public ::testing::Test {
 protected:
  void SetUp() override { win::reset_windows(); }
  void TearDown() override {
    win::reset_windows();
    win::set_list_capacity(0);
  }
};

// A window procedure that records what it is sent.
struct Log {
  static std::vector<std::pair<HWND, UINT>>& calls() {
    static std::vector<std::pair<HWND, UINT>> c;
    return c;
  }
  static std::vector<UINT> messages(HWND h) {
    std::vector<UINT> out;
    for (auto& [w, m] : calls())
      if (w == h) out.push_back(m);
    return out;
  }
  static LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    calls().push_back({h, msg});
    return DefWindowProc(h, msg, wp, lp);
  }
};

inline void register_test_class(const char* name, WNDPROC proc = Log::proc, int extra = 0) {
  WNDCLASS wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.cbWndExtra = extra;
  RegisterClass(&wc);
}
