// Tests of window creation, handles and window memory.
#include <algorithm>

#include "fixture.h"

namespace {

// Tests the life of a window: creation, handle checks, extra memory, geometry, z order, closing
// and destruction. Tests register a class, usually with the logging procedure of the fixture,
// create windows and then compare return values or the messages in Log. Log gathers calls from
// every logged window, so tests clear it just before the action they examine. create_proc passes
// the creation parameter out through this global.
void* g_seen_param = nullptr;
// Only WM_CREATE carries a CREATESTRUCT of interest here; every message is logged as well, so the
// order can be checked in the same test.
LRESULT create_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) g_seen_param = reinterpret_cast<CREATESTRUCT*>(lp)->lpCreateParams;
  return Log::proc(h, msg, wp, lp);
}

// A result of -1 from WM_CREATE makes CreateWindow fail.
LRESULT refuse_create(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) return -1;
  return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

TEST_F(WinTest, CreationSendsMessagesInOrderAndPassesParam) {
  register_test_class("CreateOrder", create_proc);
  Log::calls().clear();
  int param = 7;
  HWND h = CreateWindow("CreateOrder", "T", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0, &param);
  ASSERT_NE(h, 0);
  std::vector<UINT> m = Log::messages(h);
  // Checked with ASSERT because the next statement takes an iterator four places in.
  ASSERT_GE(m.size(), 4u);
  // Only the beginning is fixed; further messages may follow WM_CREATE.
  EXPECT_EQ(std::vector<UINT>(m.begin(), m.begin() + 4),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
  EXPECT_EQ(g_seen_param, &param);
  Log::calls().clear();
  EXPECT_TRUE(DestroyWindow(h));
  // Here the whole list is compared, so nothing else may reach the window while it is destroyed.
  EXPECT_EQ(Log::messages(h), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WinTest, StaleAndMadeUpHandlesAreRefused) {
  register_test_class("Plain");
  HWND h = CreateWindow("Plain", "x", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
  ASSERT_TRUE(IsWindow(h));
  DestroyWindow(h);
  // Runs the same refusals on a handle that was valid once, one that was never given out, and 0.
  for (HWND bad : {h, static_cast<HWND>(54321), static_cast<HWND>(0)}) {
    EXPECT_FALSE(IsWindow(bad));
    EXPECT_EQ(SendMessage(bad, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
    // Posting to window 0 means posting to the thread, which is allowed, so the made-up handle
    // takes its place.
    EXPECT_FALSE(PostMessage(bad == 0 ? 54321 : bad, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(bad));
    EXPECT_EQ(GetWindowLong(bad, GWL_STYLE), 0);
    // Filled beforehand to show that a failed call still leaves an empty string.
    char buf[8] = "junk";
    EXPECT_EQ(GetWindowText(bad, buf, 8), 0);
    EXPECT_STREQ(buf, "");
  }
  // A new window does not get the handle just freed.
  HWND again = CreateWindow("Plain", "y", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // If handles were reused at once, an old copy of h would silently refer to the new window.
  EXPECT_NE(again, h);
  EXPECT_EQ(CreateWindow("NoSuchClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(CreateWindow("Plain", "", WS_CHILD, 0, 0, 1, 1, 0, 0, 0, nullptr), 0);  // child without parent
}

TEST_F(WinTest, RefusedCreateGivesNoWindow) {
  register_test_class("Refuser", refuse_create);
  EXPECT_EQ(CreateWindow("Refuser", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0);
  // The refused window is not left half made in the list.
  EXPECT_TRUE(win::top_level_windows().empty());
}

TEST_F(WinTest, ExtraSlotsHoldPointersWithinTheClassSize) {
  // Asks for 8 extra bytes, so offsets 0 and 4 lie inside and 8 is the first one outside.
  register_test_class("WithExtra", Log::proc, 8);
  HWND h = CreateWindow("WithExtra", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  static int target;
  LONG_PTR p = reinterpret_cast<LONG_PTR>(&target);
  // SetWindowLong returns the previous value, which is 0 in a new window. A failed call gives 0
  // too, so the read below is what proves the store.
  EXPECT_EQ(SetWindowLong(h, 0, p), 0);
  EXPECT_EQ(GetWindowLong(h, 0), p);
  // Still 0 although offset 0 now holds a whole pointer, so the two offsets do not share storage.
  EXPECT_EQ(SetWindowLong(h, 4, 5), 0);
  EXPECT_EQ(GetWindowLong(h, 4), 5);
  EXPECT_EQ(SetWindowLong(h, 8, 9), 0);  // beyond the extra bytes
  EXPECT_EQ(GetWindowLong(h, 8), 0);
  EXPECT_EQ(GetWindowLong(h, -100), 0);
}

TEST_F(WinTest, TextStatesAndGeometry) {
  register_test_class("Geo");
  HWND frame = CreateWindow("Geo", "Title", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, 0, 0, 0, nullptr);
  HWND child = CreateWindow("Geo", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 5, 6, 100, 50, frame, 33, 0,
                            nullptr);
  EXPECT_EQ(win::window_text(frame), "Title");
  char small[4];
  EXPECT_EQ(GetWindowText(frame, small, sizeof small), 3);
  EXPECT_STREQ(small, "Tit");
  SetWindowText(frame, "New");
  EXPECT_EQ(GetWindowTextLength(frame), 3);
  // For a child window the menu argument of CreateWindow is its control id.
  EXPECT_EQ(GetDlgCtrlID(child), 33);
  EXPECT_EQ(GetParent(child), frame);
  EXPECT_FALSE(IsWindowVisible(child));  // the frame is hidden
  ShowWindow(frame, SW_SHOW);
  // The child had WS_VISIBLE all along; showing the frame is enough to make it visible.
  EXPECT_TRUE(IsWindowVisible(child));
  ShowWindow(frame, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(frame));
  RECT r;
  GetWindowRect(frame, &r);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
  ShowWindow(frame, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(frame));
  GetWindowRect(frame, &r);
  // Restoring brings back the rectangle from before maximizing: left 10, and 10 + 300 = 310 on the
  // right.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 310);
  ShowWindow(frame, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(frame));
  ShowWindow(frame, SW_RESTORE);
  MoveWindow(child, 1, 2, 60, 40, FALSE);
  RECT c;
  GetClientRect(child, &c);
  // That makes 42 wide and, without a horizontal scroll bar, 38 high. The border takes one pixel
  // on each side.
  EXPECT_EQ(c.right, 60 - 2 - 16);  // borders and the vertical scroll bar
  EXPECT_EQ(c.bottom, 40 - 2);
  // The result tells whether the window was disabled before the call: no here, yes in the second
  // call.
  EXPECT_EQ(EnableWindow(child, FALSE), 0);
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_NE(EnableWindow(child, TRUE), 0);
}

TEST_F(WinTest, DestroyTakesChildrenAndOwnedWindowsAndFocus) {
  register_test_class("Tree");
  HWND top = CreateWindow("Tree", "", WS_OVERLAPPED, 0, 0, 100, 100, 0, 0, 0, nullptr);
  HWND kid = CreateWindow("Tree", "", WS_CHILD, 0, 0, 10, 10, top, 1, 0, nullptr);
  HWND grand = CreateWindow("Tree", "", WS_CHILD, 0, 0, 5, 5, kid, 2, 0, nullptr);
  // A pop-up has no parent; top becomes its owner, and an owned window is destroyed with its
  // owner.
  HWND popup = CreateWindow("Tree", "", WS_POPUP, 0, 0, 5, 5, top, 0, 0, nullptr);
  // The focus is put on the deepest window, so that it is lost through the destruction of an
  // ancestor.
  SetFocus(grand);
  EXPECT_EQ(GetFocus(), grand);
  DestroyWindow(top);
  for (HWND h : {top, kid, grand, popup}) EXPECT_FALSE(IsWindow(h));
  // The focus is cleared and does not keep a stale handle.
  EXPECT_EQ(GetFocus(), 0);
}

TEST_F(WinTest, ZOrderAndSiblings) {
  register_test_class("Z");
  HWND p = CreateWindow("Z", "", WS_OVERLAPPED, 0, 0, 100, 100, 0, 0, 0, nullptr);
  HWND a = CreateWindow("Z", "a", WS_CHILD, 0, 0, 1, 1, p, 1, 0, nullptr);
  HWND b = CreateWindow("Z", "b", WS_CHILD, 0, 0, 1, 1, p, 2, 0, nullptr);
  EXPECT_EQ(GetWindow(p, GW_CHILD), a);  // children in creation order
  EXPECT_EQ(GetNextWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetNextWindow(b, GW_HWNDNEXT), 0);
  // Moves b ahead of its sibling, so GW_CHILD, which gives the topmost child, changes from a to b.
  BringWindowToTop(b);
  EXPECT_EQ(GetWindow(p, GW_CHILD), b);
  EXPECT_EQ(GetNextWindow(b, GW_HWNDNEXT), a);
  EXPECT_TRUE(IsChild(p, a));
  // The parent comes first in IsChild, and the relation does not hold the other way round.
  EXPECT_FALSE(IsChild(a, p));
}

TEST_F(WinTest, DefWindowProcClosesThroughSystemCommand) {
  register_test_class("Closer");
  HWND h = CreateWindow("Closer", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0, 0, 0, nullptr);
  Log::calls().clear();
  // Default handling turns SC_CLOSE into WM_CLOSE, and WM_CLOSE into the destruction of the
  // window.
  SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(h));
  // The log can still be read by the old handle after the window is gone.
  std::vector<UINT> m = Log::messages(h);
  EXPECT_NE(std::find(m.begin(), m.end(), WM_CLOSE), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), WM_DESTROY), m.end());
}

TEST_F(WinTest, ProceduresAsNumbers) {
  // A procedure gets a number that fits a DWORD. It is never 0 here, stays the same when asked for
  // again and leads back to the procedure.
  DWORD id = win::proc_id(Log::proc);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(win::proc_id(Log::proc), id);
  EXPECT_EQ(win::proc_from_id(id), &Log::proc);
  EXPECT_EQ(win::proc_from_id(12345), nullptr);
  register_test_class("Sub");
  HWND h = CreateWindow("Sub", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLong(h, GWL_WNDPROC)), &Log::proc);
  // The refusal leaves the current procedure in place, as the next check shows.
  EXPECT_EQ(SetWindowLong(h, GWL_WNDPROC, 99), 0);  // neither a number nor a procedure: refused
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLong(h, GWL_WNDPROC)), &Log::proc);
  // Subclassing with a number and back with the old procedure.
  LONG_PTR old = SetWindowLong(h, GWL_WNDPROC, win::proc_id(DefWindowProc));
  EXPECT_EQ(reinterpret_cast<WNDPROC>(old), &Log::proc);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLong(h, GWL_WNDPROC)), &DefWindowProc);
  // SetWindowLong takes the pointer it returned earlier as well as a number from proc_id, so both
  // forms can be mixed when a subclass is undone.
  SetWindowLong(h, GWL_WNDPROC, old);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLong(h, GWL_WNDPROC)), &Log::proc);
}
