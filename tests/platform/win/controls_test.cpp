// Tests of the window stand-in's edit and other controls.
#include <cstring>

#include "fixture.h"

namespace {
// Shared by the whole test program through parent_proc, so SetUp must empty it, and a test clears
// it again before a step whose notifications it wants to count alone.
std::vector<std::pair<int, WORD>> g_notes;  // (id, code) of WM_COMMAND
LRESULT parent_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // This is the 16-bit layout of WM_COMMAND: wp is the bare control id and the notification code
  // sits in the high word of lp, not in the high word of wp as on Win32.
  if (msg == WM_COMMAND) g_notes.push_back({wp, HIWORD(lp)});
  return DefWindowProc(h, msg, wp, lp);
}

// Gives each test a visible parent that logs the WM_COMMAND messages it gets. make() puts a
// control into it, the test acts on the control by messages or by the win::user_ calls, and
// count() tells what the parent heard.
class ControlTest : public WinTest {
 protected:
  void SetUp() override {
    // The base class resets the window system, so it has to run before the class and the parent
    // are made.
    WinTest::SetUp();
    register_test_class("CtlParent", parent_proc);
    parent = CreateWindow("CtlParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 300, 0, 0, 0, nullptr);
    g_notes.clear();
  }
  HWND make(const char* cls, DWORD style, int id = 10, const char* text = "") {
    // For a child window the menu argument carries the control's id, which comes back as wp in
    // WM_COMMAND.
    return CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 50, parent, static_cast<HMENU>(id), 0,
                        nullptr);
  }
  // Matches the code alone and not the id, so with several controls the result is the sum over all
  // of them.
  int count(WORD code) const {
    int n = 0;
    for (auto& [id, c] : g_notes) n += c == code;
    return n;
  }
  HWND parent = 0;
};

std::string text_of(HWND h) { return win::window_text(h); }
}  // namespace

TEST_F(ControlTest, MultiLineEditKeepsCrLfAndReportsOnlyUserChanges) {
  HWND e = make("edit", ES_MULTILINE | ES_AUTOVSCROLL);
  SetWindowText(e, "(+ 1");
  EXPECT_EQ(count(EN_CHANGE), 0);  // text set by the program is not a change
  EXPECT_FALSE(SendMessage(e, EM_GETMODIFY, 0, 0));
  // The low word is the start and the high word the end of the selection. 32767 lies beyond the
  // text, so the caret lands at its end and typing appends.
  SendMessage(e, EM_SETSEL, 0, MAKELONG(32767, 32767));
  ASSERT_TRUE(win::user_type(e, "\n2)"));
  EXPECT_EQ(text_of(e), "(+ 1\r\n2)");
  // One change for each character typed: the line break, the 2 and the bracket. The break counts
  // once although it is stored as two bytes.
  EXPECT_EQ(count(EN_CHANGE), 3);
  EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
  EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 2);
  // The typing run is one undo step, and undo undoes itself.
  EXPECT_TRUE(SendMessage(e, EM_CANUNDO, 0, 0));
  SendMessage(e, EM_UNDO, 0, 0);
  EXPECT_EQ(text_of(e), "(+ 1");
  SendMessage(e, EM_UNDO, 0, 0);
  EXPECT_EQ(text_of(e), "(+ 1\r\n2)");
  // Backspace takes the line break as one.
  SendMessage(e, EM_SETSEL, 0, MAKELONG(32767, 32767));
  // The three strokes remove the bracket, the 2 and then CR and LF together. Taken byte by byte,
  // the break would leave a CR behind.
  win::user_type(e, "\b\b\b");
  EXPECT_EQ(text_of(e), "(+ 1");
}

TEST_F(ControlTest, SingleLineEditReportsSetTextAndDropsLineBreaks) {
  HWND e = make("edit", ES_AUTOHSCROLL);
  SetWindowText(e, "a\r\nb");
  EXPECT_EQ(text_of(e), "ab");
  // Unlike the multi-line edit, a single-line one does notify its parent when the program sets the
  // text.
  EXPECT_EQ(count(EN_CHANGE), 1);
  win::user_type(e, "\n");
  EXPECT_EQ(text_of(e), "ab");
}

TEST_F(ControlTest, EditSelectionReplaceLimitAndClipboard) {
  HWND e = make("edit", 0);
  SetWindowText(e, "hello world");
  // The end is exclusive: 0 to 5 covers characters 0 to 4, "hello", so the cut leaves the space in
  // front.
  SendMessage(e, EM_SETSEL, 0, MAKELONG(0, 5));
  EXPECT_EQ(SendMessage(e, EM_GETSEL, 0, 0), MAKELONG(0, 5));
  SendMessage(e, WM_CUT, 0, 0);
  EXPECT_EQ(text_of(e), " world");
  EXPECT_EQ(win::clipboard_text(), "hello");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  SendMessage(e, EM_SETSEL, 0, MAKELONG(32767, 32767));
  SendMessage(e, WM_PASTE, 0, 0);
  EXPECT_EQ(text_of(e), " worldhello");
  // Selects just the leading space, which the replacement then overwrites, so the length stays 11.
  SendMessage(e, EM_SETSEL, 0, MAKELONG(0, 1));
  SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(">"));
  EXPECT_EQ(text_of(e), ">worldhello");
  // The limit refuses what does not fit, and says so.
  SendMessage(e, EM_LIMITTEXT, 12, 0);
  g_notes.clear();
  SendMessage(e, EM_SETSEL, 0, MAKELONG(32767, 32767));
  // With 11 characters present and a limit of 12, x still fits while y and z are refused.
  win::user_type(e, "xyz");
  EXPECT_EQ(text_of(e), ">worldhellox");
  EXPECT_GE(count(EN_MAXTEXT), 1);
  // Reading into a short buffer cuts and ends with NUL.
  char buf[4];
  // Four bytes hold three characters and the NUL; the return value does not count the NUL.
  EXPECT_EQ(GetWindowText(e, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, ">wo");
}

// The edit is visible but disabled and the button enabled but hidden, so each ground for refusal
// is tried by itself.
TEST_F(ControlTest, DisabledOrHiddenControlsRefuseTheUser) {
  HWND e = make("edit", 0);
  EnableWindow(e, FALSE);
  EXPECT_FALSE(win::user_type(e, "x"));
  EXPECT_EQ(text_of(e), "");
  HWND b = make("button", BS_PUSHBUTTON, 11);
  ShowWindow(b, SW_HIDE);
  EXPECT_FALSE(win::user_click(b));
  EXPECT_EQ(count(BN_CLICKED), 0);
}

TEST_F(ControlTest, SortedListFindsPrefixesIgnoringCase) {
  HWND l = make("listbox", LBS_SORT | LBS_NOTIFY);
  for (const char* s : {"beta", "Alpha", "gamma", "alphabet"})
    EXPECT_GE(SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)), 0);
  // The steps below rely on these positions: Alpha 0, alphabet 1, beta 2, gamma 3.
  EXPECT_EQ(win::list_items(l), (std::vector<std::string>{"Alpha", "alphabet", "beta", "gamma"}));
  // A start index of -1 means the search begins with item 0 itself.
  EXPECT_EQ(SendMessage(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ALP")), 0);
  // The search starts after the given index and wraps round.
  EXPECT_EQ(SendMessage(l, LB_FINDSTRING, 0, reinterpret_cast<LPARAM>("alp")), 1);
  // Items 2 and 3 are tried first without a match, then the search wraps and finds Alpha at 0.
  EXPECT_EQ(SendMessage(l, LB_FINDSTRING, 1, reinterpret_cast<LPARAM>("alp")), 0);
  EXPECT_EQ(SendMessage(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("BETA")), 2);
  EXPECT_EQ(SendMessage(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("zz")), LB_ERR);
  EXPECT_EQ(SendMessage(l, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("g")), 3);
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 3);
  // Without a match the selection stays.
  EXPECT_EQ(SendMessage(l, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("q")), LB_ERR);
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessage(l, LB_GETTEXTLEN, 2, 0), 4);
  char buf[16];
  EXPECT_EQ(SendMessage(l, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(buf)), 4);
  EXPECT_STREQ(buf, "beta");
  EXPECT_EQ(SendMessage(l, LB_GETTEXT, 9, reinterpret_cast<LPARAM>(buf)), LB_ERR);
  // Deleting before the selection moves it; deleting it clears it.
  EXPECT_EQ(SendMessage(l, LB_DELETESTRING, 0, 0), 3);
  // The deletion returned 3, the number of items left, and gamma moved with its selection from
  // index 3 to 2.
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 2);
  SendMessage(l, LB_DELETESTRING, 2, 0);
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(l, LB_DELETESTRING, 7, 0), LB_ERR);
  // An insert at a given index goes there even in a sorted list; sorting would have put this text
  // last.
  SendMessage(l, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("zz first"));
  EXPECT_EQ(win::list_items(l)[0], "zz first");
  SendMessage(l, LB_SETITEMDATA, 0, 77);
  EXPECT_EQ(SendMessage(l, LB_GETITEMDATA, 0, 0), 77);
  // The user's choice notifies the parent.
  g_notes.clear();
  ASSERT_TRUE(win::user_select(l, 1));
  EXPECT_EQ(count(LBN_SELCHANGE), 1);
  EXPECT_EQ(SendMessage(l, LB_SETCURSEL, 99, 0), LB_ERR);
}

TEST_F(ControlTest, FullListReportsErrSpace) {
  win::set_list_capacity(2);
  HWND l = make("listbox", 0);
  EXPECT_EQ(SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a")), 0);
  EXPECT_EQ(SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("b")), 1);
  // The third item exceeds the capacity of 2. The parent is told as well, although the list was
  // made without LBS_NOTIFY.
  EXPECT_EQ(SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("c")), LB_ERRSPACE);
  EXPECT_EQ(count(LBN_ERRSPACE), 1);
  EXPECT_EQ(SendMessage(l, LB_GETCOUNT, 0, 0), 2);
}

TEST_F(ControlTest, MultipleSelectionList) {
  HWND l = make("listbox", LBS_MULTIPLESEL);
  for (const char* s : {"a", "b", "c"}) SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Here wp switches the selection on and the low word of lp is the item's index.
  SendMessage(l, LB_SETSEL, 1, MAKELONG(0, 0));
  SendMessage(l, LB_SETSEL, 1, MAKELONG(2, 0));
  EXPECT_EQ(SendMessage(l, LB_GETSELCOUNT, 0, 0), 2);
  int sel[4] = {};
  EXPECT_EQ(SendMessage(l, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(sel)), 2);
  EXPECT_EQ(sel[0], 0);
  EXPECT_EQ(sel[1], 2);
  // Setting a single current item is refused for a list that allows several.
  EXPECT_EQ(SendMessage(l, LB_SETCURSEL, 0, 0), LB_ERR);
}

TEST_F(ControlTest, DropDownListCombo) {
  HWND c = make("combobox", CBS_DROPDOWNLIST | CBS_SORT);
  for (const char* s : {"Rules", "Facts", "Globals"}) SendMessage(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(win::list_items(c), (std::vector<std::string>{"Facts", "Globals", "Rules"}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("g")), 1);
  EXPECT_EQ(text_of(c), "Globals");
  EXPECT_EQ(SendMessage(c, CB_GETLBTEXTLEN, 2, 0), 5);
  char buf[16];
  SendMessage(c, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Rules");
  g_notes.clear();
  ASSERT_TRUE(win::user_select_text(c, "rules"));
  EXPECT_EQ(count(CBN_SELCHANGE), 1);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 2);
}

TEST_F(ControlTest, ButtonsCheckAndClick) {
  HWND box = make("button", BS_AUTOCHECKBOX, 20);
  HWND plain = make("button", BS_CHECKBOX, 21);
  HWND r1 = make("button", BS_AUTORADIOBUTTON, 22);
  HWND r2 = make("button", BS_AUTORADIOBUTTON, 23);
  win::user_click(box);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 1);
  win::user_click(box);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 0);
  win::user_click(plain);  // the program checks a plain check box itself
  EXPECT_EQ(SendMessage(plain, BM_GETCHECK, 0, 0), 0);
  // Two clicks on box and one on plain: a click is reported whether or not the button changes its
  // own check.
  EXPECT_EQ(count(BN_CLICKED), 3);
  win::user_click(r1);
  // Both radio buttons share a parent with no WS_GROUP between them, so checking the second clears
  // the first.
  win::user_click(r2);
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), 1);
  HWND push = make("button", BS_PUSHBUTTON, 24);
  // A push button has no check state, so setting one has no effect.
  SendMessage(push, BM_SETCHECK, 1, 0);
  EXPECT_EQ(SendMessage(push, BM_GETCHECK, 0, 0), 0);
}
