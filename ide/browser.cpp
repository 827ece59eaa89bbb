// The browser windows: an MDI child in which the user picks a kind of
// construct, sees the list of its items, reads the selected item's source
// text in an edit buffer, edits it and compiles it back into the engine, or
// deletes the item. Browsers follow the engine through the construct
// messages of the mirroring hooks and the fact and schema broadcasts.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/io.h"
#include "core/kelobj.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "ide/browsekinds.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "platform/win/gdi.h"
#include "platform/win/msgbox.h"
#include "schema/schservices.h"

namespace {

constexpr int kCategoryBoxId = kBrowserCategoryId;
constexpr int kItemListId = kBrowserListId;
constexpr int kBufferId = kBrowserBufferId;
constexpr int kCompileTextId = 410;
constexpr int kModeBoxId = kBrowserModeId;
constexpr int kInheritanceBoxId = kBrowserInheritanceId;
constexpr int kCompileButtonId = kBrowserCompileId;
constexpr int kSplitterWidth = 3;
// The two refresh bases are added to a category number to make the lp of kRefreshBrowsers. Both
// are multiples of 65536, so the low 16 bits hold the category: 131072 + 2 masked with 0xFFFF
// gives 2.
constexpr LPARAM kRefreshDefined = 65536;
constexpr LPARAM kRefreshRemoved = 131072;

// The state of one browser window, made in WM_CREATE and deleted in WM_DESTROY. The handlers work
// on it through record_of, and category, modes and shown_item say what the header, the list and
// the buffer are meant to show.
struct Browser {
  HWND category_box = 0, list = 0, buffer = 0, mode_box = 0, inheritance_box = 0, compile_button = 0;
  // The capture window that was in force before this browser took over, put back by end_capture so
  // that captures can nest.
  HWND saved_capture = 0;
  int unit = 16;                // the line height of the header font
  std::string capture;          // printed text collected while showing or compiling
  // True from begin_capture to end_capture; kText is dropped while it is false.
  bool capture_live = false;
  // The name of the item the buffer belongs to, empty when there is none. It outlives a refill of
  // the list only where the caller saves it, because fill_list clears it.
  std::string shown_item;
  int category = kNoCategory;
  int prompting_control = 0;
  // True while compile evaluates the buffer. Construct messages that arrive then are taken as the
  // result of this browser's own compile.
  bool compiling = false;
  // Set at the first edit after the buffer was loaded, so that later keystrokes need not update
  // the Compile button again.
  bool changed = false;
  // Keeps show_item from being entered again while its printer is still running.
  bool showing = false;
  BrowseModes modes;
  int splitter = 0;
  bool splitter_placed = false;  // false until the window first had a width
  bool dragging = false;
};

// The record's pointer lies in the window's extra bytes at offset 0, so the window class must
// reserve room for it. It is null before WM_CREATE has stored it and again after WM_DESTROY.
Browser* record_of(HWND hwnd) { return reinterpret_cast<Browser*>(GetWindowLong(hwnd, 0)); }

void set_title(HWND hwnd, const std::string& name) { SetWindowText(hwnd, ("Browse " + name).c_str()); }

// Line ends as the edit buffer shows them: a carriage return alone becomes
// a carriage return and a line feed.
std::string buffer_form(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // A pair that is already complete is left alone, and a return at the very end gets its line
    // feed too: "a\rb\r\nc\r" becomes "a\r\nb\r\nc\r\n".
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) out.push_back('\n');
  }
  return out;
}

// Copies the item's text and frees the block the helper returned; a null block gives an empty
// string.
std::string list_text(HWND list, int index) {
  char* text = listbox_item_text(list, index);
  std::string s = text != nullptr ? text : "";
  free_string_block(text);
  return s;
}

// The category box is sorted, so a position in it is not a category number and the choice is
// looked up by its name. With no selection or an unknown name the present category stands.
int selected_category(Browser* b) {
  int index = static_cast<int>(SendMessage(b->category_box, CB_GETCURSEL, 0, 0));
  if (index < 0) return b->category;
  char* text = combobox_item_text(b->category_box, index);
  int category = browse_category_of_name(text);
  free_string_block(text);
  return category < 0 ? b->category : category;
}

// Besides driving the Compile button, this is the test for edits that would be lost:
// compile_prompt, refresh and the schema updates ask it before the buffer is replaced. It needs a
// category whose text can be compiled, the edit control's modify flag and a buffer that is not
// empty.
bool can_compile(Browser* b) {
  switch (b->category) {
    case kBrowseRules:
    case kBrowseSchemas:
    case kBrowseKelFuns:
    case kBrowseDeffacts:
    case kBrowseGlobals:
    case kBrowseSlots:
    // With no category chosen yet, typed text may still be compiled.
    case kNoCategory: break;
    default: return false;
  }
  return SendMessage(b->buffer, EM_GETMODIFY, 0, 0) != 0 && GetWindowTextLength(b->buffer) > 0;
}

void update_compile_button(Browser* b) { EnableWindow(b->compile_button, can_compile(b)); }

// With facts the buffer has no width, so the focus goes to the list instead.
void focus_home(Browser* b) { SetFocus(b->category == kBrowseFacts ? b->list : b->buffer); }

void empty_buffer(Browser* b) {
  SetWindowText(b->buffer, "");
  // The flags are cleared after the text is set, so that the empty buffer counts as unedited.
  SendMessage(b->buffer, EM_SETMODIFY, 0, 0);
  b->changed = false;
  update_compile_button(b);
}

// ---------------------------------------------------------------- layout

void lay_out(HWND hwnd, Browser* b) {
  RECT r;
  GetClientRect(hwnd, &r);
  // The first layout that has a width puts the splitter at a quarter of it, 200 for a width of
  // 800. After that it keeps its distance from the left edge until the user drags it.
  if (!b->splitter_placed && r.right > 0) {
    b->splitter = static_cast<int>(r.right) / 4;
    b->splitter_placed = true;
  }
  // The header is one and a half text lines and 3 pixels high: 27 for a unit of 16. WM_PAINT uses
  // the same formula for the top of the splitter bar, so the two must change together.
  int header = 3 * b->unit / 2 + 3;
  int height = std::max(0, static_cast<int>(r.bottom) - header);
  if (b->category == kBrowseFacts) {
    MoveWindow(b->list, 0, header, r.right, height, TRUE);
    // Facts have no source text, so the list takes the full width and the buffer is pushed to the
    // right edge with no width.
    MoveWindow(b->buffer, r.right, header, 0, height, TRUE);
  } else {
    // Only the local copy is held inside the window. The stored position is untouched, so a window
    // made narrow and then wide again gets its old split back.
    int split = std::clamp(b->splitter, 0, std::max(0, static_cast<int>(r.right) - kSplitterWidth));
    MoveWindow(b->list, 0, header, split, height, TRUE);
    MoveWindow(b->buffer, split + kSplitterWidth, header, std::max(0, static_cast<int>(r.right) - split - kSplitterWidth),
               height, TRUE);
  }
  // A list box offers horizontal scrolling only as far as the extent it is told; 40 units make 640
  // pixels for a unit of 16.
  SendMessage(b->list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(40 * b->unit), 0);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void create_controls(HWND hwnd, Browser* b) {
  HINSTANCE inst = ide_windows.instance;
  int h = b->unit;
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  // The buffer and the list are created without a size, and the kLayout message sent at the end of
  // WM_CREATE places them. The header controls get their final places here, in multiples of the
  // line height.
  b->buffer = CreateWindow("edit", "",
                           kChild | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_GROUP | WS_TABSTOP | ES_MULTILINE |
                               ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                           0, 0, 0, 0, hwnd, static_cast<HMENU>(kBufferId), inst, nullptr);
  WORD tabs = 16;
  // A count of 1 makes the single distance hold for all tab stops of the buffer.
  SendMessage(b->buffer, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabs));
  b->list = CreateWindow("Listbox", "",
                         kChild | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_GROUP | WS_TABSTOP | LBS_NOTIFY | LBS_SORT |
                             LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
                         0, 0, 0, 0, hwnd, static_cast<HMENU>(kItemListId), inst, nullptr);
  b->category_box = CreateWindow("combobox", "", kChild | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT, 2, 1,
                                 10 * h - 2, 10 * h, hwnd, static_cast<HMENU>(kCategoryBoxId), inst, nullptr);
  b->compile_button = CreateWindow("button", "Compile", kChild | WS_DISABLED | BS_OWNERDRAW, 11 * h, 1, 5 * h,
                                   3 * h / 2 + 1, hwnd, static_cast<HMENU>(kCompileButtonId), inst, nullptr);
  // This box and the next are created hidden; show_header_boxes and show_item decide when they
  // appear.
  b->mode_box = CreateWindow("button", "", WS_CHILD | BS_AUTOCHECKBOX | WS_TABSTOP, 17 * h, 1, 7 * h, 3 * h / 2, hwnd,
                             static_cast<HMENU>(kModeBoxId), inst, nullptr);
  b->inheritance_box = CreateWindow("button", "Inheritance", WS_CHILD | BS_AUTOCHECKBOX | WS_TABSTOP, 25 * h, 1, 7 * h,
                                    3 * h / 2, hwnd, static_cast<HMENU>(kInheritanceBoxId), inst, nullptr);
  // The buffer is left out because it has a font of its own, passed on to it by the WM_SETFONT
  // case.
  for (HWND c : {b->category_box, b->compile_button, b->mode_box, b->inheritance_box, b->list})
    SendMessage(c, WM_SETFONT, ide_windows.fonts[5], 0);
}

// ---------------------------------------------------------------- the list

void show_header_boxes(Browser* b) {
  bool globals = b->category == kBrowseGlobals, schemas = b->category == kBrowseSchemas;
  if (globals) {
    SetWindowText(b->mode_box, "Value");
    CheckDlgButton(GetParent(b->mode_box), kModeBoxId, b->modes.value_mode);
  } else if (schemas) {
    SetWindowText(b->mode_box, "Reset State");
    CheckDlgButton(GetParent(b->mode_box), kModeBoxId, b->modes.reset_state);
    CheckDlgButton(GetParent(b->mode_box), kInheritanceBoxId, b->modes.inheritance);
  }
  ShowWindow(b->mode_box, globals || schemas ? SW_SHOW : SW_HIDE);
  ShowWindow(b->inheritance_box, schemas ? SW_SHOW : SW_HIDE);
}

// Refills the list from the engine for the category chosen in the box, and on a change of category
// brings layout, header and title along. It clears shown_item and leaves the buffer alone, so
// callers must save the name first or empty the buffer themselves.
void fill_list(HWND hwnd, Browser* b) {
  b->shown_item.clear();
  int category = selected_category(b);
  HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
  SendMessage(b->list, LB_RESETCONTENT, 0, 0);
  // Redrawing is off while the items go in and must be turned on again below, which is why a
  // failed insertion leaves the loop with a break and not a return.
  SendMessage(b->list, WM_SETREDRAW, FALSE, 0);
  if (category != b->category) {
    bool facts_switch = (category == kBrowseFacts) != (b->category == kBrowseFacts);
    // The new category is stored before lay_out and show_header_boxes run, because both read it
    // from the record. The layout changes only on the way into or out of facts.
    b->category = category;
    if (facts_switch) lay_out(hwnd, b);
    show_header_boxes(b);
    set_title(hwnd, browse_category_name(category));
  }
  for (const std::string& item : browse_items(category)) {
    // Inserting at position 0 bypasses the list's sorting and turns the order round, so the last
    // fact of browse_items stands on top. Other kinds are added in sorted order.
    LRESULT r = category == kBrowseFacts ? SendMessage(b->list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()))
                                         : SendMessage(b->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    if (r == LB_ERR || r == LB_ERRSPACE) {
      message_box_by_id(hwnd, r == LB_ERR ? 110 : 111, TRUE);
      break;
    }
  }
  SendMessage(b->list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(b->list, nullptr, TRUE);
  SetCursor(old);
}

// ---------------------------------------------------------------- showing an item

// The capture of printed text: every console write reaches this browser
// while it is the capture window.
void begin_capture(HWND hwnd, Browser* b) {
  b->saved_capture = output_capture_window;
  output_capture_window = hwnd;
  b->capture.clear();
  b->capture_live = true;
}

void end_capture(Browser* b) {
  // Ending a capture twice does nothing the second time. That matters because show_item's guard,
  // compile, kErrorReset and WM_DESTROY may each come to it.
  if (!b->capture_live) return;
  output_capture_window = b->saved_capture;
  b->capture_live = false;
}

// Fills the buffer with the selected item's text, either the kept source from the repository or
// what the item's printer writes. Both arrive through kText in b->capture and are moved to the
// edit control at the end.
void show_item(HWND hwnd, Browser* b) {
  if (b->showing) return;
  int index = static_cast<int>(SendMessage(b->list, LB_GETCURSEL, 0, 0));
  if (index < 0) {
    if (b->category == kNoCategory)
      SetWindowText(hwnd, "Browser");
    else
      set_title(hwnd, browse_category_name(b->category));
    return;
  }
  // The guard ends the capture and clears the flag on every way out of the function, so that an
  // early exit cannot leave console output diverted to this window.
  struct Guard {
    Browser* b;
    explicit Guard(Browser* r) : b(r) { b->showing = true; }
    ~Guard() {
      end_capture(b);
      b->capture.clear();
      b->showing = false;
    }
  } guard(b);
  std::string name = list_text(b->list, index);
  int category = b->category;
  kel_object symbol = category != kBrowseFacts ? a_string_to_symbol(name.c_str()) : nullptr;
  begin_capture(hwnd, b);
  // Facts count as printed already: both sources are skipped, and the buffer is set to the empty
  // capture.
  bool printed = category == kBrowseFacts;
  if (browse_uses_repository(category, b->modes)) {
    char* raw = nullptr;
    if (repository_read_construct(name.c_str(), &raw, nullptr, nullptr) == 0 && raw != nullptr) {
      // The text read from the repository belongs to this function and is released with delete[].
      std::unique_ptr<char[]> text(raw);
      if (category == kBrowseSchemas) ShowWindow(b->inheritance_box, SW_HIDE);
      // A wp of 1 keeps line feeds as they are; only text sent with 0 has them turned into
      // carriage returns.
      SendMessage(hwnd, ide_msg::kText, 1, reinterpret_cast<LPARAM>(text.get()));
      printed = true;
    }
  }
  if (!printed) {
    if (category == kBrowseSchemas) {
      bool inheritance_shown = true;
      // The modes are brought into line with the schema before printing. With reset data, a chosen
      // reset state turns inheritance off and hides its box; without reset data, reset state is
      // switched off, since there is nothing of that kind to show.
      if (browse_schema_has_reset_data(symbol)) {
        ShowWindow(b->mode_box, SW_SHOW);
        if (b->modes.reset_state) {
          b->modes.inheritance = false;
          CheckDlgButton(hwnd, kInheritanceBoxId, 0);
          inheritance_shown = false;
        }
      } else {
        ShowWindow(b->mode_box, SW_HIDE);
        b->modes.reset_state = false;
        CheckDlgButton(hwnd, kModeBoxId, 0);
      }
      ShowWindow(b->inheritance_box, inheritance_shown ? SW_SHOW : SW_HIDE);
    }
    STREAM* out = debug_io();
    browse_print_item(category, symbol, b->modes, out);
    // The stream is flushed before the capture is read, so that text still held in it is not
    // missed.
    if (out != nullptr) finish_output(out);
    // One trailing carriage return is cut off, as the frame's capture does.
    std::string& t = b->capture;
    if (!t.empty() && t.back() == '\r') t.pop_back();
    // The first ten characters are exchanged, so "(DEFSCHEMA FOO" becomes "(SCHEMA FOO". The
    // compile step looks for a text that begins with "(SC" and wraps it in a MODIFY form.
    if (category == kBrowseSchemas && !b->modes.reset_state && t.rfind("(D", 0) == 0 && t.size() >= 10)
      t = "(SCHEMA" + t.substr(10);
  }
  SetWindowText(b->buffer, buffer_form(b->capture).c_str());
  // As in empty_buffer, the flags are cleared after the text is in place, so that loading an item
  // does not count as an edit.
  SendMessage(b->buffer, EM_SETMODIFY, 0, 0);
  b->changed = false;
  b->shown_item = name;
  set_title(hwnd, name);
  update_compile_button(b);
}

// ---------------------------------------------------------------- compiling

BOOL COMPILEERRORDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemText(dlg, kCompileTextId, reinterpret_cast<const char*>(lp));
      // Start and end are packed into lp and are equal, which sets the caret without selecting the
      // text.
      SendDlgItemMessage(dlg, kCompileTextId, EM_SETSEL, 0, MAKELONG(1, 1));
      SetFocus(GetDlgItem(dlg, IDOK));
      center_window(dlg);
      // FALSE tells the dialog manager that the focus has been set here and must not be moved to
      // the first control.
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 1);
        return TRUE;
      }
  }
  return FALSE;
}

void show_compile_output(HWND hwnd, Browser* b) {
  const std::string& text = b->capture;
  // Nothing printed, or only the note that a construct was redefined, is no news.
  if (text.empty()) return;
  // The note is passed over when at most one character follows its first period. In ";;; WARNING:
  // Redefining FOO.\r" the period is at 27 and the size is 29, so 27 + 2 reaches the end; with
  // more text after it the whole output is shown.
  if (text.rfind(";;; WARNING: Redefining", 0) == 0) {
    size_t dot = text.find('.');
    if (dot != std::string::npos && dot + 2 >= text.size()) return;
  }
  std::string shown;
  // Strips the comment marks for the dialog: in ";;; WARNING" the first semicolon takes the second
  // with it and the third takes the blank, which leaves "WARNING". Periods are dropped, and a
  // carriage return becomes a full line end for the edit control.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ';') {
      ++i;  // a semicolon goes with the character after it
    } else if (c == '\r') {
      shown += "\r\n";
    } else if (c != '.') {
      shown.push_back(c);
    }
  }
  // The dialog is modal, so the local string outlives its use.
  DialogBoxParam(ide_windows.instance, "CompileError", hwnd, COMPILEERRORDLGPROC, reinterpret_cast<LPARAM>(shown.c_str()));
}

// Checks the buffer's form, evaluates it with output captured, and reports what was printed. While
// eval_string runs, the engine's construct messages come back to this window, and
// construct_changed then moves the list and the title to what was compiled.
void compile(HWND hwnd, Browser* b) {
  std::string text = win::window_text(b->buffer);
  if (text.empty()) return;
  HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
  // A schema shown in its present state is changed and not defined anew: "(SCHEMA FOO ...)" is
  // evaluated as "(MODIFY (SCHEMA FOO ...))". Answering No to the warning leaves the buffer and
  // its modify flag as they were.
  if (b->category == kBrowseSchemas && !b->modes.reset_state && text.rfind("(SC", 0) == 0) {
    if (b->modes.inheritance &&
        MessageBox(hwnd, "Warning: this operation will make inherited values actual values.  Continue?", title_text(),
                   MB_YESNO | MB_ICONQUESTION) != IDYES) {
      SetCursor(old);
      return;
    }
    text = "(MODIFY " + text + ")";
  }
  // Each carriage return is replaced in place, so the text keeps its length.
  std::replace(text.begin(), text.end(), '\r', '\n');
  // Zero means the text is one well-formed construct; another value is the place where the scan
  // failed, and the caret is put there.
  if (int at = browse_check_structure(text.c_str()); at != 0) {
    MessageBox(hwnd, "Invalid parenthesis matching or multiple constructs.", "Compilation Error",
               MB_OK | MB_ICONINFORMATION);
    // The buffer keeps its line ends as carriage return and line feed, so
    // the position of the scan is the same in it.
    SendMessage(b->buffer, EM_SETSEL, 0, MAKELONG(at, at));
    SetFocus(b->buffer);
    SetCursor(old);
    return;
  }
  begin_capture(hwnd, b);
  // The flag must be up before the evaluation and stay up through the broadcast, because
  // construct_changed and the messages 1048 and 1062 go by it.
  b->compiling = true;
  ide_busy = 1;
  eval_string(text.c_str());
  ide_busy = 0;
  // Other browsers of globals may show values that the evaluation changed. The window's own handle
  // goes along in wp, so this browser skips the refresh.
  if (b->category == kBrowseGlobals && b->modes.value_mode)
    broadcast_to_mdi_children(ide_msg::kRefreshBrowsers, static_cast<WPARAM>(hwnd), kRefreshDefined + kBrowseGlobals);
  b->compiling = false;
  b->prompting_control = 0;
  SendMessage(b->buffer, EM_SETMODIFY, 0, 0);
  b->changed = false;
  update_compile_button(b);
  // The capture ends before the dialog opens, so output printed meanwhile goes to the earlier
  // window; the text itself is cleared only after the dialog has shown it.
  end_capture(b);
  show_compile_output(hwnd, b);
  b->capture.clear();
  SetCursor(old);
}

// Puts the header and the list back as the browser's state has them: the
// undoing of an action that a compile prompt cancelled or an error cut short.
void restore_selection(HWND hwnd, Browser* b) {
  if (b->category >= 0 && b->category < kBrowseCategories)
    SendMessage(b->category_box, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                reinterpret_cast<LPARAM>(browse_category_name(b->category)));
  // With no item shown the index is -1, which takes the selection off the list.
  int index = b->shown_item.empty() ? -1
                                    : static_cast<int>(SendMessage(b->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                                   reinterpret_cast<LPARAM>(b->shown_item.c_str())));
  SendMessage(b->list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  CheckDlgButton(hwnd, kModeBoxId, b->category == kBrowseGlobals ? b->modes.value_mode : b->modes.reset_state);
  CheckDlgButton(hwnd, kInheritanceBoxId, b->modes.inheritance);
}

// False when the user cancelled: the action that asked is undone.
bool compile_prompt(HWND hwnd, Browser* b, int control) {
  // With nothing to lose the action goes ahead without a question. After No it goes ahead too, and
  // the caller then replaces the edited text.
  if (!can_compile(b)) return true;
  int answer = MessageBox(hwnd, "Compile the browser buffer?", title_text(), MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDCANCEL) {
    restore_selection(hwnd, b);
    return false;
  }
  if (answer == IDYES) {
    b->prompting_control = control;
    compile(hwnd, b);
  }
  return true;
}

// ---------------------------------------------------------------- following the engine

// Selects the item (added when missing) and shows it.
void select_item(HWND hwnd, Browser* b, const std::string& name) {
  auto text = reinterpret_cast<LPARAM>(name.c_str());
  LRESULT index = SendMessage(b->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), text);
  if (index < 0) index = SendMessage(b->list, LB_ADDSTRING, 0, text);
  if (index < 0) return;
  // Selecting by message sends no LBN_SELCHANGE, so the name and the title are set here. The
  // buffer is not reloaded and keeps the text that was just compiled.
  SendMessage(b->list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  b->shown_item = name;
  set_title(hwnd, name);
}

void refresh(HWND hwnd, Browser* b) {
  // The name is saved first because fill_list clears it.
  std::string name = b->shown_item;
  fill_list(hwnd, b);
  LRESULT index = name.empty() ? LB_ERR
                               : SendMessage(b->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>(name.c_str()));
  // The item is gone, or none was shown: the buffer is emptied and the title falls back to the
  // category.
  if (index < 0) {
    empty_buffer(b);
    set_title(hwnd, browse_category_name(b->category));
    return;
  }
  SendMessage(b->list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  b->shown_item = name;
  // Text with uncompiled edits stays in the buffer although the list is new.
  if (!can_compile(b)) show_item(hwnd, b);
}

bool load_running() {
  return ide_windows.command_window != 0 && SendMessage(ide_windows.command_window, ide_msg::kLoadRunning, 0, 0) != 0;
}

void construct_changed(HWND hwnd, Browser* b, UINT msg, bool defined, const char* name) {
  // Messages 1039, 1040, 1043 and 1044 each stand for one category. For the remaining ones the
  // name decides, since a schema that is an instance of the slot schema is listed under slots.
  if (msg == 1041 || name == nullptr) return;
  int category = msg == 1039   ? kBrowseRules
                 : msg == 1040 ? kBrowseDeffacts
                 : msg == 1043 ? kBrowseKelFuns
                 : msg == 1044 ? kBrowseGlobals
                 : internal_instance_of_p(a_string_to_symbol(name), SLOT_SYMBOL) ? kBrowseSlots
                                                                                : kBrowseSchemas;
  if (!defined) {
    // Only the active browser passes a removal on, so several open browsers do not each send the
    // broadcast. It skips itself through its handle in wp, and delete_selected refreshes its own
    // window separately.
    if (SendMessage(ide_windows.mdi_client, WM_MDIGETACTIVE, 0, 0) == static_cast<LRESULT>(hwnd) && !b->compiling)
      broadcast_to_mdi_children(ide_msg::kRefreshBrowsers, static_cast<WPARAM>(hwnd), kRefreshRemoved + category);
    return;
  }
  // While a load is running, definitions do not refresh the list one by one.
  if (load_running()) return;
  if (!b->compiling) {
    // The wp is 0, so this window does not skip the message; its handler ignores it when the
    // category is not the one on view.
    SendMessage(hwnd, ide_msg::kRefreshBrowsers, 0, kRefreshDefined + category);
    return;
  }
  if (category == kBrowseSchemas) {
    b->modes.reset_state = true;
    b->modes.inheritance = false;
  }
  if (category != b->category) {
    // Choosing an entry by message sends no CBN_SELCHANGE, so fill_list is called directly. The
    // box must be set first because fill_list reads the category from it.
    SendMessage(b->category_box, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                reinterpret_cast<LPARAM>(browse_category_name(category)));
    fill_list(hwnd, b);
  }
  if (category == kBrowseSchemas) {
    show_header_boxes(b);
    // This must follow show_header_boxes, which makes the box visible for schemas.
    ShowWindow(b->inheritance_box, SW_HIDE);
  }
  select_item(hwnd, b, name);
}

void fact_or_schema_changed(HWND hwnd, Browser* b, UINT msg, bool added, const char* text) {
  if (text == nullptr) return;
  if (msg == ide_msg::kFactChange ? b->category != kBrowseFacts : b->category != kBrowseSchemas) return;
  // Each browser answers message 1062 with 1 while it compiles.
  if (broadcast_to_mdi_children(1062, 0, 0) != 0) return;  // a compile is under way
  auto lp = reinterpret_cast<LPARAM>(text);
  if (msg == ide_msg::kFactChange) {
    LRESULT index = SendMessage(b->list, LB_FINDSTRING, static_cast<WPARAM>(-1), lp);
    // New facts go on top, in keeping with the order fill_list makes.
    if (added && index < 0) SendMessage(b->list, LB_INSERTSTRING, 0, lp);
    if (!added && index >= 0) SendMessage(b->list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    return;
  }
  // Slot schemata have a category of their own.
  if (internal_instance_of_p(a_string_to_symbol(text), SLOT_SYMBOL)) return;
  LRESULT index = SendMessage(b->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lp);
  bool shown = b->shown_item == text;
  // A value taken out of a slot is told like a removal; the schema is gone
  // only when no schema of the name is left.
  if (!added && get_symbol_schema(a_string_to_symbol(text)) != nullptr) added = true;
  if (added) {
    if (index < 0) SendMessage(b->list, LB_ADDSTRING, 0, lp);
    // The schema on view is printed again with its new contents, unless the user has edits in the
    // buffer.
    if (shown && !can_compile(b)) show_item(hwnd, b);
  } else {
    if (shown) empty_buffer(b);
    if (index >= 0) SendMessage(b->list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  }
}

// ---------------------------------------------------------------- menu and delete

void enable_menu(Browser* b, HMENU menu) {
  EnableMenuItem(menu, 38, MF_ENABLED);
  if (can_compile(b)) EnableMenuItem(menu, 20, MF_ENABLED);
  int index = static_cast<int>(SendMessage(b->list, LB_GETCURSEL, 0, 0));
  // With an edited buffer or no selection the delete and export entries are not enabled.
  if (index < 0 || SendMessage(b->buffer, EM_GETMODIFY, 0, 0) != 0) return;
  std::string name = list_text(b->list, index);
  if (b->category == kBrowseKelFuns) {
    EnableMenuItem(menu, 22, MF_ENABLED);
  } else if (b->category != kBrowseSystemFunctions && b->category != kBrowseFacts &&
             browse_can_delete(b->category, a_string_to_symbol(name.c_str()), b->modes)) {
    EnableMenuItem(menu, 22, MF_ENABLED);
    std::string text = "&Delete '" + name + "'";
    ModifyMenu(menu, 21, MF_BYCOMMAND | MF_STRING, 21, text.c_str());
    EnableMenuItem(menu, 21, MF_ENABLED);
  }
}

void delete_selected(HWND hwnd, Browser* b) {
  int index = static_cast<int>(SendMessage(b->list, LB_GETCURSEL, 0, 0));
  if (index < 0) return;
  std::string name = list_text(b->list, index);
  char* format = load_string_block(125, 100);
  // A built-in question stands in when the string resource cannot be loaded.
  std::string question = format != nullptr ? format : "Delete %s?";
  free_string_block(format);
  // The name is put in by plain replacement, so a percent sign in it is not read as a format.
  if (size_t at = question.find("%s"); at != std::string::npos) question.replace(at, 2, name);
  if (MessageBox(hwnd, question.c_str(), title_text(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  if (b->category != kBrowseFacts && b->category != kBrowseSystemFunctions && b->category != kBrowseKelFuns) {
    ide_busy = 1;
    browse_delete_item(b->category, a_string_to_symbol(name.c_str()), b->modes);
    ide_busy = 0;
  }
  // With both parameters 0 the refresh applies to this window and to whatever category it shows.
  // When the item is gone, refresh empties the buffer.
  SendMessage(hwnd, ide_msg::kRefreshBrowsers, 0, 0);
}

// ---------------------------------------------------------------- controls

void control_command(HWND hwnd, Browser* b, int id, int code) {
  switch (id) {
    case kCategoryBoxId:
      if (code != CBN_SELCHANGE) return;
      // The question comes before fill_list, because a compile must still work with the old
      // category. On Cancel, restore_selection has already put the box back.
      if (selected_category(b) != b->category && compile_prompt(hwnd, b, id)) {
        fill_list(hwnd, b);
        empty_buffer(b);
      }
      break;
    case kItemListId:
      if (code != LBN_SELCHANGE) return;
      if (compile_prompt(hwnd, b, id)) show_item(hwnd, b);
      break;
    case kBufferId:
      if (code == EN_CHANGE && !b->changed) {
        b->changed = true;
        update_compile_button(b);
      } else if (code == EN_ERRSPACE) {
        message_box_by_id(hwnd, 102, TRUE);
      }
      // Notifications from the buffer return at once, without the move of focus that ends the
      // other cases.
      return;
    case kModeBoxId:
    case kInheritanceBoxId: {
      if (code != BN_CLICKED) return;
      // After Cancel the check box again shows the stored mode, which is left unchanged.
      if (!compile_prompt(hwnd, b, id)) break;
      bool on = IsDlgButtonChecked(hwnd, id) != 0;
      if (id == kInheritanceBoxId) {
        b->modes.inheritance = on;
      } else if (b->category == kBrowseGlobals) {
        b->modes.value_mode = on;
      } else {
        b->modes.reset_state = on;
        // The reset state is shown without inheritance, so turning it on clears the other mode and
        // its box.
        if (on) {
          b->modes.inheritance = false;
          CheckDlgButton(hwnd, kInheritanceBoxId, 0);
        }
      }
      show_item(hwnd, b);
      break;
    }
    case kCompileButtonId:
      if (code != BN_CLICKED) return;
      if (can_compile(b)) compile(hwnd, b);
      break;
    default: return;
  }
  focus_home(b);
}

}  // namespace

void register_browser_resources() {
  // The template is registered once, by the first browser created.
  static bool registered = false;
  if (registered) return;
  registered = true;
  win::DialogTemplate t;
  t.name = "CompileError";
  t.caption = "Compilation Error";
  t.cx = 220;
  t.cy = 120;
  t.items = {{kCompileTextId, "edit", "",
              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 6, 6, 208,
              86},
             {IDOK, "button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 85, 100, 50, 14}};
  win::register_dialog_template(0, std::move(t));
}

LRESULT BROWSEWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Browser* b = record_of(hwnd);
  // Messages that arrive before WM_CREATE or after WM_DESTROY find no record and get the default
  // treatment.
  if (b == nullptr && msg != WM_CREATE) return DefMDIChildProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CREATE: {
      register_browser_resources();
      b = new Browser;
      // The record is stored before the controls are created, because they and the messages below
      // call back into this procedure.
      SetWindowLong(hwnd, 0, reinterpret_cast<LONG_PTR>(b));
      b->unit = std::max(1, font_line_height(hwnd, ide_windows.fonts[5]));
      create_controls(hwnd, b);
      SendMessage(hwnd, WM_SETFONT, static_cast<WPARAM>(ide_windows.list_font), 0);
      SendMessage(hwnd, ide_msg::kLayout, 0, 0);
      // Message 1026 fills the category box and chooses Rules. The category is still kNoCategory
      // then, so fill_list sees a change and sets up the header and the title as well.
      SendMessage(hwnd, 1026, 0, 0);
      return 0;
    }
    case WM_DESTROY:
      save_window_state(hwnd, "Browser");
      // The capture must be given back while the record exists, or console output would go on to a
      // destroyed window.
      end_capture(b);
      delete b;
      SetWindowLong(hwnd, 0, 0);
      return 0;
    case WM_SIZE:
    case ide_msg::kLayout:
      lay_out(hwnd, b);
      // WM_SIZE goes on to DefMDIChildProc, which needs it to handle maximized children; the
      // private layout message ends here.
      if (msg == ide_msg::kLayout) return 0;
      break;
    case WM_SETFOCUS: focus_home(b); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (b->category != kBrowseFacts) {
        RECT r;
        GetClientRect(hwnd, &r);
        RECT bar{b->splitter, 3 * b->unit / 2 + 3, b->splitter + kSplitterWidth, r.bottom};
        FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CTLCOLOR:
      if (HIWORD(lp) == CTLCOLOR_BTN) return static_cast<LRESULT>(GetStockObject(LTGRAY_BRUSH));
      break;
    case WM_SETFONT:
      SendMessage(b->buffer, WM_SETFONT, wp, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      int x = static_cast<int16_t>(LOWORD(lp));
      if (b->category != kBrowseFacts && x >= b->splitter && x < b->splitter + kSplitterWidth) {
        b->dragging = true;
        SetCapture(hwnd);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      if (b->dragging) {
        RECT r;
        GetClientRect(hwnd, &r);
        // While the mouse is captured it can go left of the window, and the coordinate must be
        // read with its sign: 65531 is -5, which is then held at 0.
        b->splitter = std::clamp(static_cast<int>(static_cast<int16_t>(LOWORD(lp))), 0,
                                 std::max(0, static_cast<int>(r.right) - kSplitterWidth));
        b->splitter_placed = true;
        if (msg == WM_LBUTTONUP) {
          b->dragging = false;
          ReleaseCapture();
        }
        lay_out(hwnd, b);
      }
      return 0;
    case WM_COMMAND:
      // A nonzero lp marks a notification from a control, with the code in its high word. Menu
      // commands go on to the default procedure.
      if (lp != 0) {
        control_command(hwnd, b, LOWORD(wp), HIWORD(lp));
        return 0;
      }
      break;
    case 1026:
      for (int i = 0; i < kBrowseCategories; ++i)
        SendMessage(b->category_box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(browse_category_name(i)));
      SendMessage(b->category_box, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("Rules"));
      fill_list(hwnd, b);
      return 0;
    case ide_msg::kText: {
      const char* text = reinterpret_cast<const char*>(lp);
      if (!b->capture_live || text == nullptr) return 0;
      // One leading line end is dropped while nothing has been collected, so "\nFOO\nBAR" sent
      // with a wp of 0 is kept as "FOO\rBAR".
      if (b->capture.empty() && (*text == '\n' || *text == '\r')) ++text;
      for (; *text != '\0'; ++text) b->capture.push_back(wp == 0 && *text == '\n' ? '\r' : *text);
      return 0;
    }
    case ide_msg::kEnableMenu: enable_menu(b, static_cast<HMENU>(wp)); return 0;
    case 1032:
      if (can_compile(b)) compile(hwnd, b);
      return 0;
    case ide_msg::kErrorReset:
      // An error cut short a show or a compile that had the capture open. The selection goes back
      // to the stored state, the output so far is shown, and the flags are lowered so that the
      // browser can be used again.
      if (b->capture_live) {
        restore_selection(hwnd, b);
        b->prompting_control = 0;
        end_capture(b);
        show_compile_output(hwnd, b);
        b->capture.clear();
        SetCursor(LoadCursor(0, IDC_ARROW));
        b->compiling = false;
        b->showing = false;
      }
      return 0;
    case ide_msg::kRefreshBrowsers:
      if (static_cast<HWND>(wp) == hwnd) return 0;
      // A refresh for one category is ignored by browsers that show another; a smaller lp, such as
      // 0, refreshes whatever is shown.
      if (lp >= kRefreshDefined && (lp & 0xFFFF) != b->category) return 0;
      refresh(hwnd, b);
      return 0;
    // Posted and not sent, so the window closes after the present message has been dealt with.
    case ide_msg::kCloseBrowsers: PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); return 0;
    case 1048:
      if (b->compiling && lp != 0 && !load_running()) {
        auto** out = reinterpret_cast<char**>(lp);
        // The first browser to answer supplies the text, as a new[] copy that passes to the
        // sender; later ones find the pointer set and leave it.
        if (*out == nullptr) {
          std::string text = win::window_text(b->buffer);
          *out = new char[text.size() + 1];
          std::memcpy(*out, text.c_str(), text.size() + 1);
        }
      }
      return 0;
    case 1052: delete_selected(hwnd, b); return 0;
    case 1054:
      if (SendMessage(ide_windows.mdi_client, WM_MDIGETACTIVE, 0, 0) == static_cast<LRESULT>(hwnd) &&
          !b->shown_item.empty())
        construct_export_file_dialog(hwnd, b->shown_item.c_str());
      return 0;
    case 1059:
      if (GetFocus() == b->buffer) {
        // Setting the flag by hand makes can_compile true for an unedited buffer, provided it
        // holds text and its category can be compiled.
        SendMessage(b->buffer, EM_SETMODIFY, 1, 0);
        b->changed = true;
        update_compile_button(b);
      }
      return 0;
    case ide_msg::kFactChange:
    case ide_msg::kSchemaChange:
      fact_or_schema_changed(hwnd, b, msg, wp != 0, reinterpret_cast<const char*>(lp));
      return 0;
    case 1062: return b->compiling ? 1 : 0;
    case 1063:
      if (compile_prompt(hwnd, b, 0)) {
        // No item is selected: a new one is typed into the empty buffer.
        SendMessage(b->list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        b->shown_item.clear();
        empty_buffer(b);
        set_title(hwnd, browse_category_name(b->category));
        SetFocus(b->buffer);
      }
      return 0;
    default:
      if (msg >= ide_msg::kRuleDefined && msg <= ide_msg::kGlobalDefined) {
        construct_changed(hwnd, b, msg, wp != 0, reinterpret_cast<const char*>(lp));
        return 0;
      }
  }
  return DefMDIChildProc(hwnd, msg, wp, lp);
}
