// telvor's browser display in a real browser: the session runs in this
// process, headless Chromium driven by gui_test.mjs acts on the page, and
// the test then looks at the program's own windows. Skipped when Chromium,
// Node or the test's npm packages are not installed (.ci/run installs them).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "ide/gui.h"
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

TEST(Browser, APersonTypesKelPressesAButtonAndAnswersABox) {
  const char* chromium_env = std::getenv("CHROMIUM");
  std::string chromium = chromium_env ? chromium_env : "/usr/bin/chromium";
  std::string node = on_path("node");
  std::string dir = TELVOR_BROWSER_DIR;
  if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no Chromium at " << chromium;
  if (node.empty()) GTEST_SKIP() << "no node on the PATH";
  if (!fs::exists(dir + "/node_modules/puppeteer-core")) GTEST_SKIP() << "run npm ci in " << dir;

  GuiSession session(GuiOptions{});
  ASSERT_TRUE(session.ok()) << session.error();
  std::string shots = TELVOR_SCREENSHOTS;
  fs::create_directories(shots);

  std::string script = dir + "/gui_test.mjs", url = session.url();
  char* args[] = {node.data(), script.data(), url.data(), shots.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, node.c_str(), nullptr, nullptr, args, environ), 0);

  // A timer wakes the loop now and then, so that it sees the browser end.
  SetTimer(0, 0, 50, nullptr);
  int status = 0;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  session.run([&] {
    if (::waitpid(child, &status, WNOHANG) == child) ended = true;
    else if (std::chrono::steady_clock::now() > deadline) ::kill(child, SIGKILL);
    return !ended;
  });
  if (!ended) ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the browser's checks failed (see above)";

  // What the person did is what the program's windows hold.
  EXPECT_EQ(win::list_items(session.output()), (std::vector<std::string>{"(+ 1 2)", "3"}));
  EXPECT_EQ(win::window_text(session.input()), "");
  EXPECT_EQ(GetFocus(), session.input());
  for (HWND top : win::top_level_windows()) EXPECT_EQ(top, session.frame()) << "a box is still open";
  EXPECT_TRUE(IsWindowEnabled(session.frame()));
  RECT r;
  GetWindowRect(session.command_window(), &r);
  EXPECT_EQ(r.right - r.left, 680);
  EXPECT_EQ(r.bottom - r.top, 430);
  EXPECT_TRUE(fs::exists(shots + "/4-box.png"));
}

}  // namespace
