// Services that every window of the development environment uses: message
// boxes, strings, settings, MDI messages and control helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/globmem.h"
#include "ide/util/ideutil.h"
#include "platform/win/dosfile.h"
#include "platform/win/module.h"
#include "platform/win/msgbox.h"
#include "platform/win/profile.h"

namespace {

// Built on the first call and kept for the whole run. The ids are shared with code that names them
// by number: 108 is the title, and 26, 27, 28 and 36 are also the values of the font setting.
// Texts with %s, %d or %ld are stored unformatted, and nothing in this file fills them in.
const std::map<UINT, std::string>& string_table() {
  static const std::map<UINT, std::string> table = {
    {1, "Create new application (clear)"},
    {2, "Open saved application"},
    {3, "Save application"},
    {4, "Save application with a new name"},
    {5, "Import an KEL source file into application (load) "},
    {6, "Export application to KEL source files"},
    {7, "Select export file to which new constructs are assigned"},
    {8, "Quit TELVOR"},
    {9, "Undo last edit"},
    {10, "Remove selected text into the clipboard"},
    {11, "Copy selected text into the clipboard"},
    {12, "Paste clipboard text"},
    {13, "Remove selected text"},
    {14, "Begin running application (run)"},
    {15, "Reset application (reset)"},
    {16, "Stop running application at next rule firing"},
    {17, "Fire one rule then stop (step)"},
    {18, "Stop running application"},
    {20, "Compile browser buffer"},
    {21, "Delete selected browser item"},
    {22, "Set file to which construct will be exported"},
    {23, "Retrieve previous command"},
    {24, "Retrieve more recent command"},
    {25, "Trace application activity (trace)"},
    {26, "Use Courier font in windows"},
    {27, "Use Helvetica font in windows"},
    {28, "Use System font in windows"},
    {29, "Tile all windows"},
    {30, "Cascade all windows"},
    {31, "Arrange iconic windows"},
    {32, "Close all browse windows"},
    {33, "Open new browse window"},
    {34, "Display program information"},
    {35, "Toggles the status bar on/off"},
    {36, "Use Helvetica bold font in windows"},
    {37, "Index of help for TELVOR"},
    {60, "Make window active"},
    {100, "Abandon browser changes to %s?"},
    {101, "A recoverable TELVOR error occured."},
    {102, "Not enough memory.  Close other applications."},
    {103, "No file name specified."},
    {104, "Error %d opening file %s."},
    {105, "Unable to start TELVOR."},
    {106, "Processing halted by the user."},
    {107, "Memory in use...%ldK"},
    {108, "TELVOR"},
    {109, "OK to clear the application?"},
    {110, "An error occured while adding items to the list."},
    {111, "Not enough memory to add all the items to the list."},
    {112, "Invalid file name.  You cannot specify a full path."},
    {113, "Internal Error.  Unable to create an application record."},
    {114, "Internal Error.  Unable to add file name to application."},
    {115, "Internal Error.  Unable to delete an application record."},
    {116, "Can't rename an export file to an existing export file."},
    {117, "This file is assigned to one or more constructs, so it can't be deleted."},
    {118, "This filename is not in the list, so it can't be deleted."},
    {119, "Internal Error.  Unable re-open application after saving it."},
    {120, "Unable to save application with this name."},
    {121, "Invalid file name."},
    {122, "Unable to create an empty application."},
    {123, "File name must have '.APP' extension."},
    {124, "Unable to open file %s as an application."},
    {125, "Delete %s?"},
    {126, "Overwrite existing file of the same name?"},
    {127, "Save changes to application \n%s?"},
  };
  return table;
}

// Set once the table has been handed over, so that later calls cost nothing.
bool strings_registered = false;

// Optional sign and decimal digits, nothing else (blanks around allowed).
bool parse_decimal(const char* text, int* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  // A plus sign is stepped over and leaves neg false. " -26 " passes the blank, sets neg, gathers
  // 26 and gives -26.
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  // At least one digit is required, so an empty text or a lone sign is refused.
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v never grows far beyond the int range. The limit is on the
    // magnitude, so -2147483647 is the lowest value accepted.
    if (v > 0x7FFFFFFFL) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything left over, as in "26x", refuses the whole text. The output is written only on
  // success, so callers keep their own default.
  if (*p) return false;
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

// "edit" and "-state" give the key "edit-state"; a null kind leaves just the suffix.
std::string key_for(const char* kind, const char* what) { return std::string(kind ? kind : "") + what; }

HWND active_child() {
  HWND client = ide_util_context().mdi_client;
  // Before start-up has set the client window the handle is 0, and the callers then see no active
  // child.
  if (!IsWindow(client)) return 0;
  // The reply carries the window handle in its low word; the high word tells whether the child is
  // maximized and must be cut off.
  HWND a = LOWORD(SendMessage(client, WM_MDIGETACTIVE, 0, 0));
  return IsWindow(a) ? a : 0;
}

// Shared by list and combo boxes, which differ only in their message numbers. The length is asked
// first so that the block fits the text; the caller owns the block and releases it with
// free_string_block.
char* item_text(HWND control, UINT len_msg, UINT text_msg, int index) {
  LRESULT len = SendMessage(control, len_msg, static_cast<WPARAM>(index), 0);
  // A negative length means there is no such item. The window is tested as well, because a message
  // to a window that doesn't exist returns 0, which would look like an empty text.
  if (len < 0 || !IsWindow(control)) return nullptr;
  char* block = static_cast<char*>(ui_alloc(static_cast<uint32_t>(len) + 1));
  if (!block) return nullptr;
  SendMessage(control, text_msg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(block));
  block[len] = 0;
  return block;
}

BOOL select_prefix(HWND control, UINT find_msg, UINT set_msg, const char* text) {
  // Starting at -1 searches the whole list from its first item. A null text is searched as an
  // empty one.
  LRESULT i = SendMessage(control, find_msg, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text ? text : ""));
  if (i < 0 || !IsWindow(control)) return 0;
  SendMessage(control, set_msg, static_cast<WPARAM>(i), 0);
  return 1;
}

bool font_metrics(HWND hwnd, HFONT font, TEXTMETRIC* tm) {
  HDC dc = GetDC(hwnd);
  if (!dc) return false;
  // With no font given, the device context's current font is measured.
  HGDIOBJ old = font ? SelectObject(dc, font) : 0;
  BOOL ok = GetTextMetrics(dc, tm);
  // The caller's font must be out of the context before it is released, and it still belongs to
  // the caller.
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return ok != 0;
}

}  // namespace

IdeUtilContext& ide_util_context() {
  // The one instance that start-up fills in and active_child reads on each call.
  static IdeUtilContext c;
  return c;
}

void register_ide_strings() {
  // Each function here that loads a string calls this first, so no order of calls is asked of the
  // windows.
  if (strings_registered) return;
  strings_registered = true;
  win::register_strings(win::program_instance(), string_table());
}

const char* ide_title_text() {
  static char title[31];
  // The empty buffer marks the first call; later calls return the same static text, which the
  // caller must not free. As this text also names the settings section, a changed title would no
  // longer find the settings saved under the old one.
  if (!title[0]) {
    register_ide_strings();
    if (LoadString(win::program_instance(), 108, title, sizeof title) == 0) std::strcpy(title, "TELVOR");
  }
  return title;
}

int ide_message_box(HWND owner, const char* text, BOOL warning) {
  return MessageBox(owner, text, ide_title_text(), MB_OK | (warning ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

int message_box_by_id(HWND owner, UINT id, BOOL beep) {
  // The beep comes before the lookup, so it sounds even when the id is unknown.
  if (beep) MessageBeep(0);
  register_ide_strings();
  char text[121];
  // An unknown id shows no box and returns 0. The buffer limits the text to 120 characters.
  if (LoadString(win::program_instance(), id, text, sizeof text) == 0) return 0;
  return MessageBox(owner, text, ide_title_text(), MB_OK | MB_ICONEXCLAMATION);
}

char* load_string_block(UINT id, int max_length) {
  // A negative length would turn into a huge unsigned size in the allocation below.
  if (max_length < 0) return nullptr;
  register_ide_strings();
  char* block = static_cast<char*>(ui_alloc(static_cast<uint32_t>(max_length) + 1));
  if (!block) return nullptr;
  // The limit passed counts the closing zero, while max_length doesn't. If nothing is loaded the
  // block is released here, so the caller has something to free only when the result isn't null.
  if (LoadString(win::program_instance(), id, block, max_length + 1) == 0) {
    ui_free(block);
    return nullptr;
  }
  return block;
}

void free_string_block(char* block) {
  // Null is accepted, so results of the loading functions can be passed on untested.
  if (block) ui_free(block);
}

int read_window_state(const char* kind) {
  std::string key = key_for(kind, "-state");
  char buf[32];
  GetProfileString(ide_title_text(), key.c_str(), "0", buf, sizeof buf);
  int v = 0;
  // A missing key yields the default "0" and unreadable text also gives 0, the normal state. Other
  // numbers come back as stored.
  return parse_decimal(buf, &v) ? v : 0;
}

int save_window_state(HWND hwnd, const char* kind) {
  // 1 is maximized, 2 is an icon and 0 is normal; read_window_state returns the same codes.
  int state = IsZoomed(hwnd) ? 1 : IsIconic(hwnd) ? 2 : 0;
  write_int_setting(key_for(kind, "-state").c_str(), state);
  return state;
}

int read_font_setting(const char* kind) {
  std::string key = key_for(kind, "-font");
  char buf[32];
  GetProfileString(ide_title_text(), key.c_str(), "26", buf, sizeof buf);
  int v = 0;
  if (!parse_decimal(buf, &v)) return 26;
  // Only the ids of the four font commands are accepted. A stored 35 is a valid number but no
  // font, so it gives 26, Courier.
  return v == 26 || v == 27 || v == 28 || v == 36 ? v : 26;
}

void write_font_setting(int menu_id, const char* kind) {
  // The id is stored untested; read_font_setting does the checking when it is read back.
  write_int_setting(key_for(kind, "-font").c_str(), menu_id);
}

void write_int_setting(const char* key, int value) {
  // The longest int, "-2147483648", takes 12 bytes with its closing zero.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  WriteProfileString(ide_title_text(), key, buf);
}

int read_int_setting(const char* key, int def) {
  char d[16], buf[32];
  // The default goes in as text for a missing key and is returned again below for a value that
  // isn't a number.
  std::snprintf(d, sizeof d, "%d", def);
  GetProfileString(ide_title_text(), key, d, buf, sizeof buf);
  int v = 0;
  return parse_decimal(buf, &v) ? v : def;
}

LONG broadcast_to_mdi_children(UINT msg, WPARAM wp, LPARAM lp) {
  LONG last = 0;
  HWND h = active_child();
  while (h) {
    HWND next = GetNextWindow(h, GW_HWNDNEXT);  // taken first: h may close
    LONG r = static_cast<LONG>(SendMessage(h, msg, wp, lp));
    // The last reply other than 0 wins: replies of 0, 5 and 0 give 5.
    if (r != 0) last = r;
    // Handling the message may have closed the next window too; the walk then ends instead of
    // using a dead handle.
    h = IsWindow(next) ? next : 0;
  }
  return last;
}

int count_mdi_children() {
  int n = 0;
  // The active child is the top one, so following the next windows from it reaches its siblings.
  // With no active child the count is 0.
  for (HWND h = active_child(); h; h = GetNextWindow(h, GW_HWNDNEXT)) ++n;
  return n;
}

LONG send_to_active_child(UINT msg, WPARAM wp, LPARAM lp) {
  HWND a = active_child();
  // A result of 0 may mean that there is no active child or that the child answered 0.
  return a ? static_cast<LONG>(SendMessage(a, msg, wp, lp)) : 0;
}

void send_to_focused_edit(UINT msg, WPARAM wp, LPARAM lp) {
  HWND f = GetFocus();
  if (!f) return;
  char cls[41];
  GetClassName(f, cls, sizeof cls);
  // The class name is compared ignoring case. When another kind of control has the focus, the
  // message is dropped.
  if (lstrcmpi(cls, "Edit") == 0) SendMessage(f, msg, wp, lp);
}

BOOL listbox_select_prefix(HWND control, const char* text) {
  return select_prefix(control, LB_FINDSTRING, LB_SETCURSEL, text);
}

BOOL combobox_select_prefix(HWND control, const char* text) {
  return select_prefix(control, CB_FINDSTRING, CB_SETCURSEL, text);
}

char* listbox_item_text(HWND control, int index) { return item_text(control, LB_GETTEXTLEN, LB_GETTEXT, index); }

char* combobox_item_text(HWND control, int index) {
  return item_text(control, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

void window_rect_without_scrollbars(HWND hwnd, RECT* out) {
  if (!out) return;
  GetWindowRect(hwnd, out);
  DWORD style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE));
  // The horizontal bar takes height from the bottom and the vertical bar takes width from the
  // right. The result stays in screen coordinates and still includes the caption and borders.
  if (style & WS_HSCROLL) out->bottom -= GetSystemMetrics(SM_CYHSCROLL);
  if (style & WS_VSCROLL) out->right -= GetSystemMetrics(SM_CXVSCROLL);
}

int visible_row_count(HWND hwnd, int row_height) {
  // Avoids a division by zero, which could follow from font_line_height returning 0 when it can't
  // measure. Otherwise only whole rows count: a height of 200 with rows of 16 gives 12.
  if (row_height == 0) return 10;
  RECT r;
  window_rect_without_scrollbars(hwnd, &r);
  return (r.bottom - r.top) / row_height;
}

int font_line_height(HWND hwnd, HFONT font) {
  TEXTMETRIC tm;
  if (!font_metrics(hwnd, font, &tm)) return 0;
  // The external leading is added twice: a height of 16 with a leading of 1 gives 18.
  return tm.tmHeight + 2 * tm.tmExternalLeading;
}

int font_char_width(HWND hwnd, HFONT font) {
  TEXTMETRIC tm;
  if (!font_metrics(hwnd, font, &tm)) return 0;
  return tm.tmAveCharWidth;
}

void center_window(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  // A window 400 wide on a screen of 1024 starts at 312. One wider than the screen gets a negative
  // position, so both sides are cut equally.
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  // The zero size and the zero window to insert after are ignored because of the flags. Nothing is
  // repainted either, so a window already on view needs repainting by its caller.
  SetWindowPos(hwnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);
}
