// Tests of the message queue: posting, sending and quitting.
#include <unistd.h>

#include "fixture.h"
#include "platform/win/terminal.h"

namespace {
// Exercises the message queue: order of posted and sent messages, quitting, timers, broadcasts,
// exceptions, scripted steps, key translation and input from a pipe. Window procedures record what
// reaches them in lists or counters, and the tests compare these after pumping messages. The
// recorders and the clock settings are shared by the whole process, so tests clear the lists
// before use and turn the test clock off at the end.
std::vector<std::pair<UINT, WPARAM>> g_got;
// Only timer messages and those from WM_USER up are kept, so the messages of creation and
// destruction do not disturb the counts.
LRESULT record_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_USER || msg == WM_TIMER) g_got.push_back({msg, wp});
  return DefWindowProc(h, msg, wp, lp);
}
int g_timer_calls = 0;
void timer_proc(HWND, UINT, UINT, DWORD) { ++g_timer_calls; }

HWND make() {
  register_test_class("Rec", record_proc);
  return CreateWindow("Rec", "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
}

// Throws for WM_USER alone; everything else takes the default path, so the window can be created
// normally.
LRESULT thrower(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER) throw 42;
  return DefWindowProc(h, msg, wp, lp);
}
}  // namespace

TEST_F(WinTest, PostedMessagesComeInOrderSentOnesAtOnce) {
  HWND h = make();
  g_got.clear();
  PostMessage(h, WM_USER + 1, 1, 0);
  PostMessage(h, WM_USER + 2, 2, 0);
  SendMessage(h, WM_USER + 3, 3, 0);
  // SendMessage has already run the window procedure, while the two messages posted earlier still
  // wait.
  ASSERT_EQ(g_got.size(), 1u);
  EXPECT_EQ(g_got[0].first, WM_USER + 3);
  MSG m;
  // Peek without removing leaves it; a range filter skips the first.
  ASSERT_TRUE(PeekMessage(&m, 0, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);
  // Both are still queued: the filtered peek neither removed its match nor dropped the one it
  // skipped.
  EXPECT_EQ(win::queued_messages(), 2u);
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  ASSERT_EQ(g_got.size(), 3u);
  EXPECT_EQ(g_got[1].first, WM_USER + 1);
  EXPECT_EQ(g_got[2].first, WM_USER + 2);
}

TEST_F(WinTest, DestroyedWindowLosesItsQueuedMessages) {
  HWND h = make();
  PostMessage(h, WM_USER, 0, 0);
  DestroyWindow(h);
  MSG m;
  // The filter admits WM_USER alone, so other messages left by the destruction cannot make this
  // succeed.
  EXPECT_FALSE(PeekMessage(&m, 0, WM_USER, WM_USER, PM_REMOVE));
}

TEST_F(WinTest, QuitEndsGetMessageAfterWaitingMessages) {
  HWND h = make();
  PostMessage(h, WM_USER, 0, 0);
  // The quit request is held back until the queue is empty: WM_USER comes out first, and only then
  // does GetMessage return false, with the exit code in wParam.
  PostQuitMessage(3);
  MSG m;
  EXPECT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3);
}

TEST_F(WinTest, GetMessageWithNothingToComeDoesNotBlock) {
  MSG m;
  // With no message, timer or other source left, the call reports WM_QUIT instead of waiting.
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
}

TEST_F(WinTest, TimersFollowTheTestClock) {
  HWND h = make();
  // Switched on before SetTimer, so that the timer's due time is counted on the clock the test
  // controls.
  win::use_test_clock(true);
  g_got.clear();
  DWORD t0 = GetTickCount();
  ASSERT_NE(SetTimer(h, 5, 100, nullptr), 0);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  win::advance_clock(100);
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 5);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));  // one at a time
  // GetMessage with only a timer pending moves the test clock to it.
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_TIMER);
  // One period passed through advance_clock and one through GetMessage, so at least 200 ms have
  // gone by.
  EXPECT_GE(GetTickCount() - t0, 200u);
  EXPECT_TRUE(KillTimer(h, 5));
  // The first call removed the timer, so the second finds nothing.
  EXPECT_FALSE(KillTimer(h, 5));
  // Without a window the given id is not used; the returned one is needed for KillTimer.
  UINT id = SetTimer(0, 0, 10, timer_proc);
  ASSERT_NE(id, 0);
  g_timer_calls = 0;
  win::advance_clock(10);
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  // The peek only fetches the message. DispatchMessage is what calls timer_proc.
  DispatchMessage(&m);
  EXPECT_EQ(g_timer_calls, 1);
  KillTimer(0, id);
  win::use_test_clock(false);
}

TEST_F(WinTest, IdleClockStepEndsTickCountWaits) {
  win::use_test_clock(true);
  // Each peek that finds nothing moves the clock by 500 ms, so a loop that waits on GetTickCount
  // for 5000 ms ends after 10 rounds.
  win::set_idle_clock_step(500);
  DWORD start = GetTickCount();
  MSG m;
  int spins = 0;
  // The limit on spins ends the loop even if the clock stands still.
  while (GetTickCount() - start < 5000 && spins < 100) {
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
    ++spins;
  }
  EXPECT_EQ(spins, 10);
  win::set_idle_clock_step(0);
  win::use_test_clock(false);
}

TEST_F(WinTest, BroadcastReachesEveryTopLevelWindow) {
  make();
  make();
  g_got.clear();
  SendMessage(HWND_BROADCAST, WM_USER + 9, 0, 0);
  // One call for each of the two windows, made before SendMessage returned.
  EXPECT_EQ(g_got.size(), 2u);
  g_got.clear();
  PostMessage(HWND_BROADCAST, WM_USER + 9, 0, 0);
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  // The posted broadcast also arrives once per window, but only after the queue is pumped.
  EXPECT_EQ(g_got.size(), 2u);
}

TEST_F(WinTest, ExceptionsPassThroughDispatchAndLeaveTheLayerWhole) {
  register_test_class("Thrower", thrower);
  HWND h = CreateWindow("Thrower", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  PostMessage(h, WM_USER, 0, 0);
  PostMessage(h, WM_USER + 1, 0, 0);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  // The message left the queue before the throw, so it does not come back and the next one follows
  // normally.
  EXPECT_THROW(DispatchMessage(&m), int);
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_TRUE(IsWindow(h));
}

TEST_F(WinTest, DriverRunsStepsAndFailsAWaitWithNothingScripted) {
  HWND h = make();
  g_got.clear();
  win::TestDriver d;
  // An empty handler takes the expected failure; the test reads it from failures() instead.
  d.set_failure_handler([](const std::string&) {});
  // The step runs when GetMessage finds the queue empty, and the message it posts is what that
  // call returns.
  d.then([h] { PostMessage(h, WM_USER + 4, 0, 0); });
  MSG m;
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 4);
  EXPECT_TRUE(d.ok());
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0));  // nothing more scripted
  ASSERT_EQ(d.failures().size(), 1u);
  EXPECT_NE(d.failures()[0].find("would block"), std::string::npos);
}

TEST_F(WinTest, DriverLetsTimersRunWhenNothingIsScripted) {
  HWND h = make();
  win::TestDriver d;
  d.set_failure_handler([](const std::string&) {});
  // A pending timer counts as something to wait for, so the driver lets it fire and reports no
  // failure.
  SetTimer(h, 1, 5000, nullptr);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_TRUE(d.ok());
  // A timer that keeps ticking does not hide a wait for input for ever.
  int timers = 0;
  while (GetMessage(&m, 0, 0, 0) && timers < 5000) ++timers;
  // Staying below the limit shows that GetMessage itself gave up and returned false.
  EXPECT_LT(timers, 5000);
  EXPECT_FALSE(d.ok());
}

TEST_F(WinTest, TranslatedCharactersComeRightAfterTheirKey) {
  // The lambda below has to convert to a plain window procedure and so cannot capture; it reaches
  // the list because the list is static.
  static std::vector<std::pair<UINT, WPARAM>> seen;
  static auto proc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR) seen.push_back({msg, wp});
    return DefWindowProc(h, msg, wp, lp);
  };
  register_test_class("Keys", proc);
  HWND h = CreateWindow("Keys", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // Simulated keys go to the window with the focus.
  SetFocus(h);
  seen.clear();
  win::user_key(VK_RETURN);
  win::user_key('A', true);  // Ctrl+A is character 1
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // Each WM_CHAR stands before the key's own WM_KEYUP, although both keys were pressed and
  // released before the loop began.
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_RETURN},
                                                        {WM_CHAR, '\r'},
                                                        {WM_KEYUP, VK_RETURN},
                                                        {WM_KEYDOWN, 'A'},
                                                        {WM_CHAR, 1},
                                                        {WM_KEYUP, 'A'}}));
}

TEST_F(WinTest, LinesFromAPipeBecomeMessages) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 7 bytes, 7 bytes and 4 bytes make 18. Closing the write end afterwards lets the reader see the
  // end of input behind the unfinished last line.
  ASSERT_EQ(::write(fds[1], "first\r\nsecond\nlast", 18), 18);
  ::close(fds[1]);
  HWND h = make();
  static std::vector<std::string> lines;
  lines.clear();
  // The handler turns each line into an entry and a posted message, and the end of input into a
  // quit with code 5. The previous handler is kept for restoring.
  win::WaitHandler old = win::set_wait_handler(win::line_wait_handler(
      fds[0], [h](const std::string& l) { lines.push_back(l), PostMessage(h, WM_USER + 7, 0, 0); },
      [] { PostQuitMessage(5); }));
  MSG m;
  int got = 0;
  while (GetMessage(&m, 0, 0, 0)) got += m.message == WM_USER + 7;
  EXPECT_EQ(m.wParam, 5);
  EXPECT_EQ(got, 3);
  // Both CR LF and LF are stripped, and the text after the last newline still counts as a line.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last"}));
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0));  // nothing more can come: no block
  // Put back before the descriptor is closed, so that no handler is left reading from it.
  win::set_wait_handler(std::move(old));
  ::close(fds[0]);
}
