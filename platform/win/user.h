// Windows, messages, MDI, menus, accelerators, dialogs and controls of the
// in-process window system.
//
// One window system per process: handles are small numbers naming live
// objects, so a stale or made-up handle gives 0 or FALSE. SendMessage is a
// direct call, PostMessage appends to the one message queue (FIFO). Nothing
// is drawn. The layer is exception-neutral: an exception thrown by a window
// procedure passes through SendMessage and DispatchMessage with the layer's
// own state intact.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = 0;
  HICON hIcon = 0;
  HCURSOR hCursor = 0;
  HBRUSH hbrBackground = 0;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
};

struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = 0;
  HMENU hMenu = 0;
  HWND hwndParent = 0;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  DWORD style = 0;
  const char* lpszName = nullptr;
  const char* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct CLIENTCREATESTRUCT {
  HMENU hWindowMenu = 0;
  UINT idFirstChild = 0;
};

struct MDICREATESTRUCT {
  const char* szClass = nullptr;
  const char* szTitle = nullptr;
  HINSTANCE hOwner = 0;
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  int cx = CW_USEDEFAULT;
  int cy = CW_USEDEFAULT;
  DWORD style = 0;
  LPARAM lParam = 0;
};

struct ACCEL {
  BYTE fVirt = 0;
  WORD key = 0;
  WORD cmd = 0;
};

// Classes
ATOM RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(const char* name, HINSTANCE inst);
BOOL GetClassInfo(HINSTANCE inst, const char* name, WNDCLASS* out);
int GetClassName(HWND hwnd, char* buf, int max);

// Windows
HWND CreateWindow(const char* cls, const char* title, DWORD style, int x, int y, int cx, int cy, HWND parent,
                  HMENU menu_or_id, HINSTANCE inst, void* param);
HWND CreateWindowEx(DWORD ex_style, const char* cls, const char* title, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU menu_or_id, HINSTANCE inst, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LONG_PTR GetWindowLong(HWND hwnd, int index);
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value);
WORD GetWindowWord(HWND hwnd, int index);
WORD SetWindowWord(HWND hwnd, int index, WORD value);
BOOL SetWindowText(HWND hwnd, const char* text);
int GetWindowText(HWND hwnd, char* buf, int max);
int GetWindowTextLength(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
void GetWindowRect(HWND hwnd, RECT* r);   // screen coordinates
void GetClientRect(HWND hwnd, RECT* r);   // (0, 0, width, height)
void ClientToScreen(HWND hwnd, POINT* p);
void ScreenToClient(HWND hwnd, POINT* p);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND hwnd, HWND parent);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetNextWindow(HWND hwnd, UINT cmd);
HWND GetTopWindow(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetDesktopWindow();
HWND FindWindow(const char* cls, const char* title);
BOOL BringWindowToTop(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
HWND SetCapture(HWND hwnd);
void ReleaseCapture();
HWND GetCapture();
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lp);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp);
HTASK GetCurrentTask();
HTASK GetWindowTask(HWND hwnd);
int GetSystemMetrics(int index);
DWORD GetSysColor(int index);
void UpdateWindow(HWND hwnd);
void InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
void ValidateRect(HWND hwnd, const RECT* r);
void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
void SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
void GetScrollRange(HWND hwnd, int bar, int* min, int* max);
void ShowScrollBar(HWND hwnd, int bar, BOOL show);
int GetKeyState(int vk);
BOOL WinHelp(HWND hwnd, const char* file, UINT cmd, DWORD data);

// Messages
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL PostAppMessage(HTASK task, UINT msg, WPARAM wp, LPARAM lp);
void PostQuitMessage(int code);
BOOL GetMessage(MSG* m, HWND hwnd, UINT first, UINT last);
BOOL PeekMessage(MSG* m, HWND hwnd, UINT first, UINT last, UINT flags);
BOOL TranslateMessage(const MSG* m);
LRESULT DispatchMessage(const MSG* m);
BOOL WaitMessage();
BOOL InSendMessage();
DWORD GetMessageTime();

// Timers and the clock
UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT id);
DWORD GetTickCount();
DWORD GetCurrentTime();

// MDI
LRESULT DefFrameProc(HWND frame, HWND client, UINT msg, WPARAM wp, LPARAM lp);
LRESULT DefMDIChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL TranslateMDISysAccel(HWND client, MSG* m);

// Menus
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU m);
BOOL IsMenu(HMENU m);
HMENU LoadMenu(HINSTANCE inst, const char* name);
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU m);
HMENU GetSubMenu(HMENU m, int pos);
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
int GetMenuItemCount(HMENU m);
UINT GetMenuItemID(HMENU m, int pos);  // 0xFFFF for a pop-up or a bad position
UINT GetMenuState(HMENU m, UINT item, UINT flags);  // 0xFFFF when there is no such item
int GetMenuString(HMENU m, UINT item, char* buf, int max, UINT flags);
BOOL AppendMenu(HMENU m, UINT flags, UINT id_or_popup, const char* text);
BOOL InsertMenu(HMENU m, UINT pos, UINT flags, UINT id_or_popup, const char* text);
BOOL ModifyMenu(HMENU m, UINT pos, UINT flags, UINT id_or_popup, const char* text);
BOOL DeleteMenu(HMENU m, UINT pos, UINT flags);
BOOL RemoveMenu(HMENU m, UINT pos, UINT flags);
int CheckMenuItem(HMENU m, UINT item, UINT flags);   // previous state, -1 when none
int EnableMenuItem(HMENU m, UINT item, UINT flags);  // previous state, -1 when none
BOOL DrawMenuBar(HWND hwnd);
HACCEL LoadAccelerators(HINSTANCE inst, const char* name);
int TranslateAccelerator(HWND hwnd, HACCEL acc, MSG* m);

// Dialogs
int DialogBox(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc);
int DialogBoxParam(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialog(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc);
HWND CreateDialogParam(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dlg, int result);
LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
BOOL IsDialogMessage(HWND dlg, MSG* m);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND hwnd);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp);
void SetDlgItemText(HWND dlg, int id, const char* text);
int GetDlgItemText(HWND dlg, int id, char* buf, int max);
void SetDlgItemInt(HWND dlg, int id, UINT value, BOOL is_signed);
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL is_signed);
void CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
void CheckRadioButton(HWND dlg, int first, int last, int check);
int DlgDirList(HWND dlg, char* path_spec, int list_id, int static_id, UINT attrs);
BOOL DlgDirSelect(HWND dlg, char* out, int list_id);
void MapDialogRect(HWND dlg, RECT* r);

// Procedure instances are the procedures themselves.
template <class F>
F MakeProcInstance(F f, HINSTANCE) {
  return f;
}
template <class F>
void FreeProcInstance(F) {}

// Cursors and icons (state only)
HCURSOR LoadCursor(HINSTANCE inst, const char* name);
HCURSOR SetCursor(HCURSOR c);
int ShowCursor(BOOL show);
HICON LoadIcon(HINSTANCE inst, const char* name);
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)

namespace win {

// ---- Templates (data in code), registered per module ----------------------

struct DialogItem {
  int id = 0;
  std::string cls;   // "edit", "button", "static", "listbox", "combobox" or a registered class
  std::string text;
  DWORD style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  std::string name;
  std::string caption;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  int x = 0, y = 0, cx = 200, cy = 100;
  std::string font;
  int font_size = 8;
  std::vector<DialogItem> items;
};

struct MenuItemTemplate {
  UINT id = 0;  // ignored for a pop-up
  std::string text;
  UINT flags = MF_STRING;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP (items below), MF_HELP
  std::vector<MenuItemTemplate> items;
};

// A module handle of 0 registers for the program itself.
void register_dialog_template(HINSTANCE module, DialogTemplate t);
const DialogTemplate* find_dialog_template(HINSTANCE module, const char* name);
void register_menu_template(HINSTANCE module, const std::string& name, std::vector<MenuItemTemplate> items);
void register_accelerators(HINSTANCE module, const std::string& name, std::vector<ACCEL> entries);

// Dialog templates from a text file, for modules that are no shared library
// (LoadLibrary("NAME.DLL") takes NAME.dlg, found ignoring case, when no
// library loads). One dialog per block:
//   dialog NAME "Caption" x y cx cy
//     CLASS ID "text" x y cx cy [word ...]
//   end
// CLASS is edit, button, static, listbox or combobox; words add styles:
// default, checkbox, radio, 3state, group, multiline, password, readonly,
// uppercase, sort, notify, multi, dropdown, dropdownlist, tabstop, disabled,
// border, vscroll, hscroll, or a number. Lines starting with '#' are
// comments. Returns the number of dialogs registered, -1 (and registers
// nothing) when the file cannot be read or a line is not understood; *error
// then names the line.
int load_dialog_file(HINSTANCE module, const std::string& path, std::string* error = nullptr);

// ---- Modal dialogs go through a replaceable responder ---------------------
// Called once the dialog is initialised and again whenever its modal loop
// finds no message waiting, until the dialog ends. It changes controls and
// presses buttons (through the usual messages, or the helpers below) and
// returns true; false means it has nothing to do, and the dialog is then
// cancelled (WM_COMMAND IDCANCEL, then EndDialog(IDCANCEL) if still open).
struct DialogCall {
  HWND dialog;
  std::string name;  // template name
  int round;         // 0 on the first call for this dialog
};
using DialogResponder = std::function<bool(const DialogCall&)>;
DialogResponder set_dialog_responder(DialogResponder r);  // null: batch default (cancel)
// A responder for a terminal: asks for each visible, enabled edit, check
// box, radio button, list and combo box in turn (labelled by the static text
// before it; an empty line keeps what is there), then which push button to
// press (an empty line: the default button). The end of input cancels.
DialogResponder prompt_dialog_responder(FILE* in, FILE* out);

// What a user does to a control: each checks that the control is live,
// visible and enabled (else returns false) and sends the notifications a
// user's action would.
bool user_type(HWND hwnd, const std::string& text);       // WM_CHAR per character, '\n' as '\r'
bool user_set_text(HWND edit, const std::string& text);   // select all, then type
bool user_click(HWND button);                             // toggles auto buttons, BN_CLICKED
bool user_select(HWND list_or_combo, int index);          // LBN/CBN_SELCHANGE
bool user_select_text(HWND list_or_combo, const std::string& text);  // exact, ignoring case
bool user_double_click(HWND list);                        // LBN_DBLCLK
// WM_INITMENU, WM_MENUSELECT, then WM_COMMAND unless the item is greyed.
// With f1_help the person presses F1 on the highlighted item: WM_ENTERIDLE
// (MSGF_MENU) comes while F1 is down, before the command.
bool user_menu(HWND hwnd, UINT id, bool f1_help = false);
bool user_key(UINT vk, bool ctrl = false, bool shift = false, bool alt = false);  // posts WM_KEYDOWN/UP
void set_key_state(UINT vk, bool down);

// Convenience for dialogs: the control with the id in the dialog.
bool dlg_type(HWND dlg, int id, const std::string& text);
bool dlg_set_text(HWND dlg, int id, const std::string& text);
bool dlg_click(HWND dlg, int id);
bool dlg_select(HWND dlg, int id, int index);
std::string window_text(HWND hwnd);
std::string dlg_text(HWND dlg, int id);
std::vector<std::string> list_items(HWND list_or_combo);

// ---- Waiting ---------------------------------------------------------------
// Called when GetMessage (or a modal loop) finds nothing to do. It must post
// messages, advance the clock or end the wait (return false). Without one, a
// wait with nothing pending ends the loop as if WM_QUIT had come.
using WaitHandler = std::function<bool()>;
WaitHandler set_wait_handler(WaitHandler h);
// Called at every GetMessage/PeekMessage: sources of outside input.
int add_poll_source(std::function<void()> poll);
void remove_poll_source(int id);

// The clock: real monotonic milliseconds unless a test drives it.
void use_test_clock(bool on);
void advance_clock(DWORD ms);
// Each PeekMessage that finds nothing moves the test clock on by this much
// (so that loops waiting on GetTickCount end at once).
void set_idle_clock_step(DWORD ms);
// Milliseconds until the next timer is due (0 when one is due now), or -1
// when no timer runs: how long a front end may wait for outside input.
long next_timer_delay();

// ---- Inspection and test support -------------------------------------------
struct WindowInfo {
  HWND hwnd;
  std::string cls;
  std::string text;
  DWORD style;
  int id;
};
std::vector<HWND> child_windows(HWND parent);  // in Z order
std::vector<HWND> top_level_windows();
size_t queued_messages();
HCURSOR current_cursor();
int beep_count();
std::vector<std::string> help_calls();  // "file|cmd|data" per WinHelp call
// Destroys every window, clears the queue, timers, focus and capture.
void reset_windows();
// A list box or combo box refuses additions beyond this many items
// (LB_ERRSPACE); 0 means no limit. Applies to controls created afterwards.
void set_list_capacity(int items);

// Procedures as 32-bit numbers (for callers that keep procedures in
// integers): 0 for null. GetWindowLong(GWL_WNDPROC) gives the procedure
// itself; SetWindowLong(GWL_WNDPROC) takes a number or a known procedure
// (a class procedure or one given to proc_id).
DWORD proc_id(WNDPROC proc);
WNDPROC proc_from_id(DWORD id);

}  // namespace win
