// telvor's browser display in a real browser: the session runs in this
// process, headless Chromium driven by a scenario script acts on the page, and
// the test then looks at the program's own windows. Skipped when Chromium,
// Node or the test's npm packages are not installed (.ci/run installs them).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fstream>
#include <iterator>

#include "ide/gui.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "platform/win/windows.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

// What the program's windows held when a scenario failed: the focus, the
// edit line, the last output lines and how much of the page's input was
// carried out or refused.
std::string program_state(GuiSession& session) {
  std::string out = "the program then held:";
  char cls[64] = {};
  if (HWND f = GetFocus()) GetClassName(f, cls, sizeof cls);
  out += std::string("\n  focus: ") + (cls[0] ? cls : "none");
  out += "\n  edit: \"" + win::window_text(session.input()) + "\"" +
         (IsWindowEnabled(session.input()) ? "" : " (greyed)");
  std::vector<std::string> lines = output_list_lines(session.output());
  out += "\n  output:";
  for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) out += "\n    " + lines[i];
  win::InputCounts counts = win::input_counts();
  out += "\n  input carried out: " + std::to_string(counts.done) + ", refused: " + std::to_string(counts.refused);
  return out;
}

// Runs a scenario of the browser against the session: the message loop
// runs here until the browser has finished. Skips the test when the tools
// are missing. Returns whether the browser's checks passed.
bool run_scenario(GuiSession& session, const std::string& name) {
  const char* chromium_env = std::getenv("CHROMIUM");
  std::string chromium = chromium_env ? chromium_env : "/usr/bin/chromium";
  std::string node = on_path("node");
  std::string dir = TELVOR_BROWSER_DIR;
  std::string shots = TELVOR_SCREENSHOTS;
  fs::create_directories(shots);
  std::string script = dir + "/" + name + ".mjs", url = session.url();
  char* args[] = {node.data(), script.data(), url.data(), shots.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, node.c_str(), nullptr, nullptr, args, environ) != 0) return false;

  // A timer wakes the loop now and then, so that it sees the browser end.
  SetTimer(0, 0, 50, nullptr);
  int status = 0;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  session.run([&] {
    if (::waitpid(child, &status, WNOHANG) == child) ended = true;
    else if (std::chrono::steady_clock::now() > deadline) ::kill(child, SIGKILL);
    return !ended;
  });
  if (!ended) ::waitpid(child, &status, 0);
  bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!passed) std::fprintf(stderr, "%s\n", program_state(session).c_str());
  return passed;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* chromium_env = std::getenv("CHROMIUM");
    std::string chromium = chromium_env ? chromium_env : "/usr/bin/chromium";
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no Chromium at " << chromium;
    if (on_path("node").empty()) GTEST_SKIP() << "no node on the PATH";
    if (!fs::exists(std::string(TELVOR_BROWSER_DIR) + "/node_modules/puppeteer-core"))
      GTEST_SKIP() << "run npm ci in " << TELVOR_BROWSER_DIR;
    win::reset_windows();  // nothing left of an earlier session, no quit waiting
  }
};

TEST_F(Browser, APersonTypesKelPressesAButtonAndAnswersABox) {
  GuiSession session(GuiOptions{});
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_TRUE(run_scenario(session, "command_window")) << "the browser's checks failed (see above)";

  // What the person did is what the program's windows hold.
  std::vector<std::string> lines = output_list_lines(session.output());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"(+ 1 2)", "3", ""}));
  for (const char* answer : {"7", "6"}) EXPECT_NE(std::find(lines.begin(), lines.end(), answer), lines.end()) << answer;
  EXPECT_EQ(win::window_text(session.input()), "");
  EXPECT_EQ(GetFocus(), session.input());
  // (The DDE server's window is top-level too, and never shown.)
  for (HWND top : win::top_level_windows())
    if (IsWindowVisible(top)) {
      EXPECT_EQ(top, session.frame()) << "a box is still open";
    }
  EXPECT_TRUE(IsWindowEnabled(session.frame()));
  RECT r;
  GetWindowRect(session.command_window(), &r);
  EXPECT_EQ(r.right - r.left, 680);
  EXPECT_EQ(r.bottom - r.top, 430);
  EXPECT_TRUE(fs::exists(std::string(TELVOR_SCREENSHOTS) + "/command-4-box.png"));
}

// An application round trip: opened, a rule typed, seen in a browser, run
// from the menu, saved, closed, opened again and exported, all on the page.
TEST_F(Browser, AnApplicationIsOpenedEditedRunSavedReopenedAndExported) {
  fs::path folder = fs::path(TELVOR_SCREENSHOTS).parent_path() / "browser-application";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::path before = fs::current_path();
  fs::current_path(folder);
  setenv("TELVOR_INI", (folder / "win.ini").c_str(), 1);
  {
    GuiSession session(GuiOptions{});
    ASSERT_TRUE(session.ok()) << session.error();
    // The application SCEN with a facts group, saved where the Open dialog looks.
    int16_t file = 0;
    ASSERT_EQ(repository_add_export_file("default.kel", &file), 0);
    ASSERT_EQ(repository_store_construct("START", "(deffacts start (ready))", file, kFactsType), 0);
    ASSERT_EQ(repository_close(1, "SCEN"), 0);
    ASSERT_TRUE(new_untitled_application(TRUE));
    EXPECT_TRUE(run_scenario(session, "application")) << "the browser's checks failed (see above)";
    EXPECT_EQ(win::window_text(session.frame()), "TELVOR - (Untitled)");  // closed again at the end
  }
  // The export file holds both constructs, and loads.
  std::ifstream in(folder / "DEFAULT.KEL");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("(deffacts start (ready))"), std::string::npos) << text;
  EXPECT_NE(text.find("(DEFRULE HELLO"), std::string::npos) << text;
  for (int step = 1; step <= 9; ++step) {
    bool found = false;
    for (const auto& e : fs::directory_iterator(TELVOR_SCREENSHOTS))
      found = found || e.path().filename().string().rfind("application-" + std::to_string(step) + "-", 0) == 0;
    EXPECT_TRUE(found) << "screenshot " << step;
  }
  fs::current_path(before);
  unsetenv("TELVOR_INI");
}

constexpr int kColourLabel = 10, kVerbose = 11, kFast = 12, kSlow = 13, kColour = 14, kSpeed = 15, kCanvas = 16;
int colour_changes = 0;

BOOL options_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    for (const char* c : {"red", "green", "blue"}) SendDlgItemMessage(dlg, kColour, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
    CheckRadioButton(dlg, kFast, kSlow, kFast);
    return 1;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == kColour && HIWORD(lp) == CBN_SELCHANGE) ++colour_changes;
  return 0;
}

// A window that draws on its device context when it is painted.
LRESULT canvas_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProc(h, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ old = SelectObject(dc, blue);
  Rectangle(dc, 0, 0, 40, 20);
  SelectObject(dc, old);
  DeleteObject(blue);
  MoveTo(dc, 0, 30);
  LineTo(dc, 100, 30);
  TextOut(dc, 50, 4, "drawn", 5);
  EndPaint(h, &ps);
  return 0;
}

TEST_F(Browser, RunFromTheMenuBarShowsTheRuleOutput) {
  GuiSession session(GuiOptions{});
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_TRUE(run_scenario(session, "menu")) << "the browser's checks failed (see above)";
  std::vector<std::string> lines = output_list_lines(session.output());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hello from the rule"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 Rule(s) fired"), lines.end());
}

TEST_F(Browser, DialogControlsAndDrawingFollowThePerson) {
  GuiSession session(GuiOptions{});
  ASSERT_TRUE(session.ok()) << session.error();
  WNDCLASS wc;
  wc.lpfnWndProc = canvas_proc;
  wc.lpszClassName = "TelvorTestCanvas";
  RegisterClass(&wc);
  win::DialogTemplate t;
  t.name = "Options";
  t.caption = "Options";
  t.style |= WS_VISIBLE;
  t.x = 80;
  t.y = 40;
  t.cx = 220;
  t.cy = 140;
  t.items = {
      {kSpeed, "button", "Speed", BS_GROUPBOX, 8, 30, 90, 44},
      {kColourLabel, "static", "Colour:", 0, 8, 8, 40, 10},
      {kColour, "combobox", "", CBS_DROPDOWNLIST | WS_TABSTOP, 50, 6, 80, 50},
      {kFast, "button", "&Fast", BS_AUTORADIOBUTTON | WS_TABSTOP, 14, 42, 60, 12},
      {kSlow, "button", "&Slow", BS_AUTORADIOBUTTON, 14, 56, 60, 12},
      {kVerbose, "button", "&Verbose", BS_AUTOCHECKBOX | WS_TABSTOP, 110, 42, 70, 12},
      {kCanvas, "TelvorTestCanvas", "", WS_BORDER, 8, 80, 100, 40},
      {IDOK, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 160, 110, 50, 14},
  };
  win::register_dialog_template(0, t);
  colour_changes = 0;
  HWND dlg = CreateDialog(0, "Options", session.frame(), options_proc);
  ASSERT_NE(dlg, 0);
  EXPECT_TRUE(run_scenario(session, "dialog")) << "the browser's checks failed (see above)";

  ASSERT_TRUE(IsWindow(dlg));
  EXPECT_EQ(IsDlgButtonChecked(dlg, kVerbose), 1u);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kSlow), 1u);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kFast), 0u);
  EXPECT_EQ(SendDlgItemMessage(dlg, kColour, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(colour_changes, 1);
}

}  // namespace
