// Tests of MDI children: activation, the window list and tiling.
#include "fixture.h"

namespace {
// Drives an MDI frame, its client and its children through window messages and checks activation,
// the window menu, tiling and Ctrl+F4. Both tests build the frame and client with make_mdi, add
// children with new_child and ask the client for the active one. child_proc appends to this global
// list, which outlives a test, so a test that compares it clears it first.
std::vector<std::pair<HWND, WPARAM>> g_activations;
// Notes which window got WM_MDIACTIVATE and its wParam, then still hands the message to
// DefMDIChildProc, which does the MDI child's default work.
LRESULT child_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_MDIACTIVATE) g_activations.push_back({h, wp});
  return DefMDIChildProc(h, msg, wp, lp);
}

struct Mdi {
  HWND frame, client;
  HMENU window_menu;
};

// Registers both classes first, because new_child later refers to "MdiChild" by name only. The
// menu must exist before the client, which receives it at creation.
Mdi make_mdi() {
  register_test_class("MdiFrame");
  register_test_class("MdiChild", child_proc);
  Mdi m;
  m.frame = CreateWindow("MdiFrame", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, 0, 0, 0, nullptr);
  m.window_menu = CreatePopupMenu();
  // This one fixed item is the base of the counts below: 1 without children, 4 with two children
  // and their separator.
  AppendMenu(m.window_menu, MF_STRING, 29, "&Tile");
  // Children get menu ids from 60 upwards in order of creation, so the second child is 61.
  CLIENTCREATESTRUCT ccs{m.window_menu, 60};
  m.client = CreateWindow("mdiclient", nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 0, 0, m.frame, 1, 0,
                          &ccs);
  MoveWindow(m.client, 0, 0, 400, 280, TRUE);
  return m;
}

// The client creates the child while the message is being sent, so mcs may live on the stack, and
// the result is the new handle.
HWND new_child(const Mdi& m, const char* title, DWORD style = 0) {
  MDICREATESTRUCT mcs;
  mcs.szClass = "MdiChild";
  mcs.szTitle = title;
  mcs.style = style;
  return static_cast<HWND>(SendMessage(m.client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
}

// The low word of the answer is the active child, 0 if there is none; the high word tells whether
// it is maximized.
HWND active(const Mdi& m) { return LOWORD(SendMessage(m.client, WM_MDIGETACTIVE, 0, 0)); }
}  // namespace

TEST_F(WinTest, MdiChildrenActivationAndWindowList) {
  Mdi m = make_mdi();
  ASSERT_NE(m.client, 0);
  EXPECT_EQ(active(m), 0);
  g_activations.clear();
  HWND a = new_child(m, "Command");
  HWND b = new_child(m, "Browse Rules", WS_MAXIMIZE);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(active(m), b);
  EXPECT_TRUE(IsZoomed(b));
  EXPECT_EQ(HIWORD(SendMessage(m.client, WM_MDIGETACTIVE, 0, 0)), 1);
  // a got activated (1), then deactivated (0) for b (1).
  EXPECT_EQ(g_activations, (std::vector<std::pair<HWND, WPARAM>>{{a, 1}, {a, 0}, {b, 1}}));
  // From the active child the Z order reaches every child.
  EXPECT_EQ(GetNextWindow(b, GW_HWNDNEXT), a);
  // The last sibling has no next window, which ends a walk through the children.
  EXPECT_EQ(GetNextWindow(a, GW_HWNDNEXT), 0);
  // The window menu lists the children at ids 60 and up.
  EXPECT_EQ(GetMenuItemCount(m.window_menu), 4);
  char buf[64];
  GetMenuString(m.window_menu, 61, buf, sizeof buf, MF_BYCOMMAND);
  EXPECT_STREQ(buf, "&2 Browse Rules");
  EXPECT_EQ(GetMenuState(m.window_menu, 61, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  // Picking id 60 from the window menu reaches DefFrameProc as WM_COMMAND, which activates the
  // first child.
  DefFrameProc(m.frame, m.client, WM_COMMAND, 60, 0);
  EXPECT_EQ(active(m), a);
  // Closing the active child activates the next one.
  SendMessage(a, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_EQ(active(m), b);
  EXPECT_EQ(GetMenuItemCount(m.window_menu), 3);
  SendMessage(m.client, WM_MDIDESTROY, b, 0);
  EXPECT_EQ(active(m), 0);
  // With the last child gone the separator goes too, leaving only the Tile item.
  EXPECT_EQ(GetMenuItemCount(m.window_menu), 1);
}

TEST_F(WinTest, MdiTileRestoresAndCtrlF4Closes) {
  Mdi m = make_mdi();
  HWND a = new_child(m, "a", WS_MAXIMIZE);
  HWND b = new_child(m, "b");
  SendMessage(m.client, WM_MDITILE, 0, 0);
  EXPECT_FALSE(IsZoomed(a));
  RECT ra, rb;
  GetWindowRect(a, &ra);
  GetWindowRect(b, &rb);
  EXPECT_NE(ra.top, rb.top);
  EXPECT_EQ(GetFocus(), b);  // the active child has the focus
  // Presses Ctrl+F4 and drains the queue. Each message is offered to TranslateMDISysAccel first,
  // and one it takes must not be dispatched as well.
  auto ctrl_f4 = [&] {
    win::user_key(VK_F4, true);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
      if (!TranslateMDISysAccel(m.client, &msg)) DispatchMessage(&msg);
  };
  // A greyed Close in its system menu keeps the child open.
  EnableMenuItem(GetSystemMenu(b, FALSE), SC_CLOSE, MF_GRAYED);
  ctrl_f4();
  EXPECT_TRUE(IsWindow(b));
  // The grey state stays with the window's system menu, so it has to be lifted before the second
  // press can close b.
  EnableMenuItem(GetSystemMenu(b, FALSE), SC_CLOSE, MF_ENABLED);
  ctrl_f4();
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(GetFocus(), a);
  EXPECT_TRUE(IsWindow(a));
}
