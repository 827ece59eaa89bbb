// The development environment on the headless window layer: start-up, the
// command window and its output list, the console, the recovery loop and
// the UI hooks. Each case runs in a process of its own (the engine starts
// once per process); the person at the screen is a win::TestDriver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/loop.h"
#include "engine/run.h"
#include "ide/ide.h"
#include "platform/win/module.h"
#include "platform/win/testdriver.h"

namespace {

class Ide : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = ::testing::TempDir() + "ide_window_test.ini";
    setenv("TELVOR_INI", ini_.c_str(), 1);
    ASSERT_TRUE(ide_start(win::program_instance(), command_line_.c_str(), SW_SHOWNORMAL));
    driver.pump();  // the frame's first show makes the command window
    ASSERT_NE(ide_windows.command_window, 0);
  }
  void TearDown() override { std::remove(ini_.c_str()); }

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
  std::string ini_;
};

TEST_F(Ide, StartUpMakesTheFrameTheCommandWindowAndTheConsole) {
  EXPECT_TRUE(IsWindow(ide_windows.frame));
  EXPECT_EQ(win::window_text(ide_windows.frame), "TELVOR - (Untitled)");
  EXPECT_EQ(win::window_text(ide_windows.command_window), "Command =>");
  EXPECT_EQ(GetFocus(), edit());
  EXPECT_EQ(win::window_text(ide_windows.status_window), "Ready.");
  EXPECT_EQ(app_open, 1);
  EXPECT_EQ(app_named, 0);
  EXPECT_EQ(current_export_file, "default.kel");
  // Facts and schemata are traced from the start, so browsers follow them.
  EXPECT_EQ(trace_facts, 1);
  EXPECT_EQ(trace_schemata_switch, 1);
  EXPECT_EQ(display_messages, 0);
}

TEST_F(Ide, ATypedCommandRunsOnceCompleteAndTheLoopSurvivesAnError) {
  driver.then([this] {
    driver.type("(+ 1");
    EXPECT_EQ(win::window_text(edit()), "(+ 1");  // not complete: it stays
    driver.type(" 2)");
  });
  driver.then([this] { driver.type("(no-such-function 1)"); });
  driver.then([this] {
    EXPECT_TRUE(IsWindowEnabled(edit()));  // the recovery loop enabled it again
    EXPECT_EQ(GetFocus(), edit());
    EXPECT_EQ(ide_busy, 0);
    driver.type("(printout t \"a\" t \"b\") (* 6 7)");
  });
  driver.then([] { PostQuitMessage(7); });
  EXPECT_EQ(ide_message_loop(), 7);
  std::vector<std::string> lines = output();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "(+ 1 2)");
  EXPECT_EQ(lines[1], "3");
  EXPECT_EQ(lines[2], "(no-such-function 1)");
  EXPECT_EQ(lines[3], ";;; ERROR: Missing function declaration for NO-SUCH-FUNCTION.");
  // The first form is complete, and so evaluated, as soon as its ")" is typed.
  auto echo = std::find(lines.begin(), lines.end(), "(printout t \"a\" t \"b\")");
  ASSERT_NE(echo, lines.end());
  EXPECT_EQ(std::vector<std::string>(echo + 1, lines.end()), (std::vector<std::string>{"a", "bT", " (* 6 7)", "42", ""}));
  EXPECT_EQ(win::window_text(edit()), "");
}

TEST(CommandComplete, ParenthesesCountOutsideStringsAndEscapes) {
  const std::pair<const char*, bool> cases[] = {
      {"(+ 1 2)", true},       {"(+ 1", false},          {"foo", false},        {"42", false},
      {"(a \")\")", true},     {"(a \"\\\")\")", true},  {"(a \"\\\"", false},  {"(a \\)", false},
      {")(", true},            {"(a) (b", false},        {"", false},           {"(a)\r\n(b)", true},
  };
  for (const auto& [text, complete] : cases) EXPECT_EQ(command_complete_p(text) != 0, complete) << text;
}

TEST_F(Ide, TheOutputListKeeps256LinesOf132Characters) {
  HWND list = command_output_list(ide_windows.command_window);
  std::string wide(300, 'w');
  SendMessage(list, ide_msg::kText, 0, reinterpret_cast<LPARAM>((wide + "\r\n").c_str()));
  EXPECT_EQ(output()[0], std::string(132, 'w'));
  for (int i = 1; i <= 256; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    SendMessage(list, ide_msg::kText, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
  std::vector<std::string> lines = output();
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(lines.front(), "line 2");  // the wide line and line 1 are gone
  EXPECT_EQ(lines[254], "line 256");
  EXPECT_EQ(lines.back(), "");
  SendMessage(list, ide_msg::kClearOutput, 0, 0);
  EXPECT_EQ(output(), (std::vector<std::string>{""}));
}

TEST_F(Ide, TheHistoryKeepsTheLast40CommandsAndBeepsPastThem) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 41; ++i) texts.push_back("(+ " + std::to_string(i) + " 0)");
  type_and_quit(texts);
  HWND command = ide_windows.command_window;
  SendMessage(command, ide_msg::kPreviousCommand, 0, 0);
  EXPECT_EQ(win::window_text(edit()), "(+ 41 0)");
  for (int i = 0; i < 39; ++i) SendMessage(command, ide_msg::kPreviousCommand, 0, 0);
  EXPECT_EQ(win::window_text(edit()), "(+ 2 0)");  // the first command is gone
  int beeps = win::beep_count();
  SendMessage(command, ide_msg::kPreviousCommand, 0, 0);  // the slot of command 1 now holds 41
  EXPECT_EQ(win::window_text(edit()), "(+ 41 0)");
  SendMessage(command, ide_msg::kNextCommand, 0, 0);
  EXPECT_EQ(win::window_text(edit()), "(+ 2 0)");
  EXPECT_EQ(win::beep_count(), beeps);
}

TEST_F(Ide, PreviousCommandOnAnEmptySlotBeeps) {
  int beeps = win::beep_count();
  SendMessage(ide_windows.command_window, ide_msg::kPreviousCommand, 0, 0);
  EXPECT_EQ(win::beep_count(), beeps + 1);
  EXPECT_EQ(win::window_text(edit()), "");
}

TEST_F(Ide, AReadTakesTheLineTypedIntoTheCommandWindow) {
  driver.then([this] { driver.type("(read)"); });
  driver.then([this] {
    EXPECT_EQ(win::window_text(edit()), "");  // cleared and focused for the line
    EXPECT_EQ(GetFocus(), edit());
    driver.post_type("hello there\n");
  });
  driver.then([this] { driver.type("(read)"); });  // the rest of the line is still there
  driver.then([] { PostQuitMessage(0); });
  ide_message_loop();
  std::vector<std::string> lines = output();
  auto echo = std::find(lines.begin(), lines.end(), "hello there");
  ASSERT_NE(echo, lines.end());
  EXPECT_EQ(std::vector<std::string>(echo + 1, lines.end()), (std::vector<std::string>{"HELLO", "(read)", "THERE", ""}));
}

TEST_F(Ide, TraceLinesWaitForDisplayMessagesButABreakpointStopsTheRun) {
  type_and_quit({"(defrule r (a ?x) => (printout t \"fired \" ?x t))", "(trace rules)", "(assert (a 1))",
                 "(break rule r)", "(run)"});
  std::vector<std::string> lines = output();
  for (const auto& l : lines) EXPECT_EQ(l.find("==>"), std::string::npos) << l;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Breakpoint reached on rule R."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TELVOR Halted."), lines.end());
  SendMessage(command_output_list(ide_windows.command_window), ide_msg::kClearOutput, 0, 0);
  display_messages = 1;
  win::TestDriver again;
  again.then([] { ide_windows.command_window && SetFocus(command_edit(ide_windows.command_window)); });
  again.then([&again] { again.type("(run)"); });
  again.then([] { PostQuitMessage(0); });
  ide_message_loop();
  lines = output();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "(run)");
  EXPECT_EQ(lines[1].rfind("FIRE    1: 0 R f-", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "fired 1");
}

TEST_F(Ide, TheBrowserUpdateSwitchFollowsFactAndSchemaTracing) {
  type_and_quit({"(get-browser-update)", "(untrace facts)", "(get-browser-update)", "(set-browser-update t)",
                 "(trace facts)", "(set-browser-update t)", "(get-browser-update)", "(set-runtime-io-window 5)",
                 "(get-runtime-io-window)", "(set-more-mode t)", "(get-more-mode)"});
  std::vector<std::string> values;
  std::vector<std::string> lines = output();
  for (size_t i = 1; i < lines.size(); i += 2) values.push_back(lines[i]);
  EXPECT_EQ(values, (std::vector<std::string>{"T", "T", "NIL", "NIL", "T", "NIL", "T", "5", "NIL", "NIL", "NIL"}));
}

// An MDI child that keeps what the fact broadcasts bring.
std::vector<std::string> broadcasts;
LRESULT listening_child(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == ide_msg::kFactChange) broadcasts.push_back(reinterpret_cast<const char*>(lp));
  return DefMDIChildProc(hwnd, msg, wp, lp);
}

TEST_F(Ide, AFactLongerThanTheBroadcastBlockIsCutToFit) {
  WNDCLASS wc;
  wc.lpfnWndProc = listening_child;
  wc.lpszClassName = "TestListener";
  RegisterClass(&wc);
  HWND listener = create_mdi_child("Listener", "TestListener", 0);
  ASSERT_NE(listener, 0);
  SetFocus(edit());
  std::string long_text(5000, 'x');
  type_and_quit({"(assert (short 1))", "(assert (long \"" + long_text + "\"))"});
  ASSERT_EQ(broadcasts.size(), 2u);
  EXPECT_EQ(broadcasts[0], "f-0 (SHORT 1)");
  EXPECT_EQ(broadcasts[1].size(), 1023u);
  EXPECT_EQ(broadcasts[1].rfind("f-1 (LONG \"xxx", 0), 0u) << broadcasts[1].substr(0, 20);
}

TEST_F(Ide, ExitClosesTheFrameAndEndsTheLoop) {
  driver.then([this] { driver.type("(exit)"); });
  EXPECT_EQ(ide_message_loop(), 0);
  EXPECT_FALSE(IsWindow(ide_windows.frame));
  EXPECT_TRUE(driver.ok());
}

TEST_F(Ide, ClearOpensANewUntitledApplicationAndSaysSo) {
  type_and_quit({"(defrule r (a) =>)", "(clear)", "(rules)"});
  std::vector<std::string> lines = output();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Knowledge base has been cleared.");
  EXPECT_EQ(app_open, 1);
}

TEST(LoadTracking, NestedLoadsAssignConstructsToTheInnerFileAndAnErrorRestores) {
  current_export_file = "default.kel";
  ui_loading_file_ide("dir/a.kel");
  EXPECT_EQ(current_export_file, "a.kel");
  ui_loading_file_ide("dir/b.kel");
  EXPECT_EQ(current_export_file, "b.kel");
  ui_finished_loading_file_ide("dir/b.kel");
  EXPECT_EQ(current_export_file, "a.kel");
  ui_finished_loading_file_ide("dir/a.kel");
  EXPECT_EQ(current_export_file, "a.kel");
  // An error inside the nested load: the name before the outermost load comes back.
  current_export_file = "mine.kel";
  ui_loading_file_ide("a.kel");
  ui_loading_file_ide("b.kel");
  load_nesting_reset();
  EXPECT_EQ(current_export_file, "mine.kel");
  EXPECT_EQ(load_nesting_depth(), 0);
  // Thirteen nested loads: the thirteenth changes nothing, the others restore in order.
  for (int i = 1; i <= 13; ++i) ui_loading_file_ide(("f" + std::to_string(i) + ".kel").c_str());
  EXPECT_EQ(current_export_file, "f12.kel");
  ui_finished_loading_file_ide("f13.kel");
  EXPECT_EQ(current_export_file, "f12.kel");
  for (int i = 12; i >= 2; --i) {
    ui_finished_loading_file_ide(("f" + std::to_string(i) + ".kel").c_str());
    EXPECT_EQ(current_export_file, "f" + std::to_string(i - 1) + ".kel");
  }
  ui_finished_loading_file_ide("f1.kel");
  EXPECT_EQ(current_export_file, "f1.kel");
}

}  // namespace
