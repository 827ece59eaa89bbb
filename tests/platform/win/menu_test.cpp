// Tests of menus and accelerators.
#include "fixture.h"

namespace {
// Checks menus built from tables, accelerators and simulated menu choices against one frame
// window. make_frame registers the tables and creates the window; its frame_proc then writes what
// it receives into these globals and greys item 14 on request. The globals persist between tests,
// so a test resets the ones it is about to compare.
std::vector<UINT> g_commands;
int g_initmenus = 0;
// Read only when WM_INITMENU arrives, so a change shows in the menu the next time it is brought up
// to date, not at once.
bool g_grey_run = false;
bool g_help_mode = false;
UINT g_selected = 0;

// Records commands and selections, and sets the state of item 14 just before the menu is used, the
// way a program keeps its menus current.
LRESULT frame_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITMENU:
      ++g_initmenus;
      // wp is the whole menu bar. The item sits in a pop-up, but a lookup by command id searches
      // the pop-ups too.
      EnableMenuItem(static_cast<HMENU>(wp), 14, g_grey_run ? MF_GRAYED : MF_ENABLED);
      return 0;
    case WM_COMMAND: g_commands.push_back(wp); return 0;
    case WM_MENUSELECT:
      // A zero is skipped so that it cannot wipe out the last highlighted item.
      if (wp) g_selected = wp;
      return 0;
    case WM_ENTERIDLE:
      // The high bit of GetKeyState means the key is down now, so this catches F1 held while the
      // menu waits for input.
      if (wp == MSGF_MENU && (GetKeyState(VK_F1) & 0x8000)) g_help_mode = true;
      return 0;
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

// Both tables go under module 0. Their names must match the class's menu name and the
// LoadAccelerators call.
void register_menu() {
  win::register_menu_template(
      0, "TermMenu",
      {{0, "&File", MF_POPUP, {{1, "&New", 0, {}}, {0, "", MF_SEPARATOR, {}}, {8, "E&xit", 0, {}}}},
       {0, "&Run", MF_POPUP, {{14, "&Run\tF3", 0, {}}, {35, "&Status Bar", MF_CHECKED, {}}}}});
  // F3 shares id 14 with the Run item and so follows its grey state; Ctrl+T sends 25, which no
  // menu item has.
  win::register_accelerators(0, "TermAcc",
                             {{FVIRTKEY, static_cast<WORD>(VK_F3), 14}, {FVIRTKEY | FCONTROL, 'T', 25}});
}

HWND make_frame() {
  register_menu();
  WNDCLASS wc;
  wc.lpfnWndProc = frame_proc;
  wc.lpszClassName = "MenuFrame";
  // CreateWindow is given no menu below, so the window takes the one its class names.
  wc.lpszMenuName = "TermMenu";
  RegisterClass(&wc);
  return CreateWindow("MenuFrame", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, 0, 0, 0, nullptr);
}
}  // namespace

TEST_F(WinTest, MenusFromTablesWithStates) {
  HWND f = make_frame();
  HMENU m = GetMenu(f);
  ASSERT_NE(m, 0);
  EXPECT_EQ(GetMenuItemCount(m), 2);
  HMENU run = GetSubMenu(m, 1);
  ASSERT_NE(run, 0);
  EXPECT_EQ(GetMenuItemID(run, 0), 14);
  EXPECT_EQ(GetMenuItemID(m, 0), 0xFFFF);  // a pop-up
  EXPECT_EQ(GetMenuState(m, 35, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  // CheckMenuItem returns the state before the call, or -1 for an id the menu does not have;
  // EnableMenuItem returns the earlier state too.
  EXPECT_EQ(CheckMenuItem(m, 35, MF_UNCHECKED), static_cast<int>(MF_CHECKED));
  EXPECT_EQ(GetMenuState(m, 35, MF_BYCOMMAND) & MF_CHECKED, 0);
  EXPECT_EQ(CheckMenuItem(m, 999, MF_CHECKED), -1);
  EXPECT_EQ(EnableMenuItem(m, 1, MF_GRAYED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(GetMenuState(m, 1, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  ModifyMenu(m, 1, MF_BYCOMMAND | MF_STRING, 1, "&Clear");
  char buf[32];
  GetMenuString(m, 1, buf, sizeof buf, MF_BYCOMMAND);
  EXPECT_STREQ(buf, "&Clear");
  // An unknown id gives all sixteen bits set, so masking that result with MF_CHECKED alone would
  // look like a checked item.
  EXPECT_EQ(GetMenuState(m, 999, MF_BYCOMMAND), 0xFFFF);
  HMENU sys = GetSystemMenu(f, FALSE);
  EXPECT_EQ(EnableMenuItem(sys, SC_CLOSE, MF_GRAYED), static_cast<int>(MF_ENABLED));
  DestroyWindow(f);
  // Destroying the window takes its menu bar and its system menu along.
  EXPECT_FALSE(IsMenu(m));
  EXPECT_FALSE(IsMenu(sys));
}

TEST_F(WinTest, AcceleratorsFollowTheMenuState) {
  HWND f = make_frame();
  HACCEL acc = LoadAccelerators(0, "TermAcc");
  ASSERT_NE(acc, 0);
  SetFocus(f);
  g_commands.clear();
  g_initmenus = 0;
  // Simulates one key press, empties the queue and returns how many messages the accelerator table
  // took. A taken message skips TranslateMessage and DispatchMessage, or the key would act twice.
  auto press = [&](UINT vk, bool ctrl) {
    win::user_key(vk, ctrl);
    MSG m;
    int translated = 0;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      if (TranslateAccelerator(f, acc, &m)) {
        ++translated;
        continue;
      }
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    return translated;
  };
  g_grey_run = false;
  EXPECT_EQ(press(VK_F3, false), 1);
  EXPECT_EQ(g_commands, std::vector<UINT>{14});
  EXPECT_EQ(g_initmenus, 1);  // the menu was brought up to date first
  g_grey_run = true;           // e.g. while running: F3 must not start again
  // The key still counts as translated, but the greyed item sends no command, so the list stays at
  // one entry.
  EXPECT_EQ(press(VK_F3, false), 1);
  EXPECT_EQ(g_commands, std::vector<UINT>{14});
  EXPECT_EQ(press('T', true), 1);
  EXPECT_EQ(g_commands, (std::vector<UINT>{14, 25}));
  EXPECT_EQ(press('T', false), 0);  // without Ctrl it is no accelerator
  // The simulated press has let go of Ctrl again.
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

TEST_F(WinTest, ChoosingAMenuItem) {
  HWND f = make_frame();
  g_commands.clear();
  g_grey_run = false;
  // The choice sends WM_INITMENU first; that is how g_grey_run decides between this success and
  // the refusal below.
  EXPECT_TRUE(win::user_menu(f, 14));
  g_grey_run = true;
  EXPECT_FALSE(win::user_menu(f, 14));  // greyed items refuse
  EXPECT_FALSE(win::user_menu(f, 4242));
  EXPECT_EQ(g_commands, std::vector<UINT>{14});
  // F1 on a highlighted item: the program learns it before the command.
  g_grey_run = false;
  g_help_mode = false;
  // The third argument holds F1 down over the highlighted item, so frame_proc sees it in
  // WM_ENTERIDLE.
  EXPECT_TRUE(win::user_menu(f, 14, true));
  EXPECT_TRUE(g_help_mode);
  EXPECT_EQ(g_selected, 14);
  EXPECT_EQ(GetKeyState(VK_F1), 0);
}
