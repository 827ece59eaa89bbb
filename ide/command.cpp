// The command window: the edit line where KEL is typed, the output list
// that keeps the last 256 lines of what the engine prints, the history of
// the last 40 commands, console input, and the Loading dialog that counts
// the constructs of a file being loaded.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/globmem.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/loop.h"
#include "core/print.h"
#include "engine/run.h"
#include "foreign/winapi.h"
#include "ide/ide.h"
#include "ide/util/ideutil.h"
#include "platform/win/gdi.h"
#include "platform/win/msgbox.h"

namespace {

// ---------------------------------------------------------------- records

struct OutputList {
  // Starts at 1 because there is always a current line, even while it is empty: a fresh record has
  // oldest() = 0 - 1 + 1 = 0.
  int32_t lines_in_use = 1;
  int32_t current_line = 0;  // slot = current_line mod 256
  int32_t top_line = 0;      // the line shown at the bottom of the window
  int16_t first_column = 0;
  HFONT font = 0;
  // Each slot has one byte more than the columns, so a full line still has room for its closing
  // zero.
  std::array<std::array<char, kOutputColumns + 1>, kOutputLines> lines{};
  char* line(int32_t n) { return lines[static_cast<size_t>(n % kOutputLines)].data(); }
  int32_t oldest() const { return current_line - lines_in_use + 1; }
};

// One record belongs to each command window. It is made in WM_CREATE, kept in the window's extra
// bytes and deleted in WM_DESTROY.
struct CommandWindow {
  HWND edit = 0;
  HWND list = 0;
  std::array<std::string, kHistorySize> history;
  std::array<bool, kHistorySize> history_used{};
  // The history is a ring. history_next is the slot the next command will fill and
  // history_position the slot last recalled; add_command_history makes them equal, so the first
  // step back lands on the newest command.
  int history_next = 0;
  int history_position = 0;
  // Loads can nest. The dialog is made when this leaves 0 and destroyed when it comes back to 0.
  int loading_depth = 0;
  HWND loading_dialog = 0;
  // A console read passes through these flags: input_wanted while the user types, then
  // line_pending once the line is in pending_line, then neither after the line has been handed
  // over.
  bool input_wanted = false;
  bool line_pending = false;
  std::string pending_line;
};

// Gives null before the window procedure has stored a record and after it has cleared it, so
// callers test the result. The type is not checked: pass a window of the class that keeps a T.
template <class T>
T* record_of(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLong(hwnd, 0));
}

// ---------------------------------------------------------------- the output list

int row_height(HWND list, const OutputList* r) { return font_line_height(list, r->font); }

// Thumb positions count from the oldest kept line. With oldest 45 and current_line 300 the range
// is 0 to 255, and a top_line of 300 puts the thumb at 255. The range is at least 1 because
// Windows hides a scroll bar whose two limits are equal.
void recompute_thumbs(HWND list, OutputList* r) {
  int32_t oldest = r->oldest();
  int range = std::max(1, static_cast<int>(r->current_line - oldest));
  SetScrollRange(list, SB_VERT, 0, range, FALSE);
  SetScrollPos(list, SB_VERT, static_cast<int>(r->top_line - oldest), TRUE);
  SetScrollRange(list, SB_HORZ, 0, kOutputColumns, FALSE);
  SetScrollPos(list, SB_HORZ, r->first_column, TRUE);
}

// Text without a newline stays open, and the next call goes on at its end. Carriage returns are
// dropped, and so are characters past kOutputColumns; nothing wraps.
void list_append_text(HWND list, OutputList* r, const char* text) {
  int32_t scrolled_back = r->top_line != r->current_line;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == '\n') {
      ++r->current_line;
      // The slot may still hold the line of 256 lines ago. It must be emptied first, as the end of
      // the text is found with strlen.
      r->line(r->current_line)[0] = '\0';
      // Once all slots are in use the count stays put while current_line grows, which moves
      // oldest() up by one for each new line.
      if (r->lines_in_use < kOutputLines) ++r->lines_in_use;
    } else if (c != '\r') {
      char* line = r->line(r->current_line);
      size_t n = std::strlen(line);
      if (n < static_cast<size_t>(kOutputColumns)) {
        line[n] = c;
        line[n + 1] = '\0';
      }
    }
  }
  (void)scrolled_back;  // a window scrolled back is repainted whole, as any other
  // New output brings the view back to the last line, wherever the user had scrolled.
  r->top_line = r->current_line;
  InvalidateRect(list, nullptr, TRUE);
  // Paints at once instead of waiting for the message loop, so output appears while an evaluation
  // is still running.
  UpdateWindow(list);
  recompute_thumbs(list, r);
}

void paint_list(HWND list, OutputList* r) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(list, &ps);
  HGDIOBJ old = SelectObject(dc, r->font);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  int h = row_height(list, r);
  int rows = visible_row_count(list, h);
  // Scrolling right moves the start of the text out to the left: first column 10 and a character
  // width of 8 give x = 2 - 80 = -78.
  int x = 2 - r->first_column * font_char_width(list, r->font);
  int32_t first = std::max(r->oldest(), r->top_line - rows + 1);
  for (int32_t n = first, y = 0; n <= r->top_line; ++n, y += h) {
    const char* line = r->line(n);
    TextOut(dc, x, y, line, static_cast<int>(std::strlen(line)));
  }
  // The old font goes back before EndPaint gives up the device context; EndPaint itself is needed,
  // or WM_PAINT would keep coming.
  SelectObject(dc, old);
  EndPaint(list, &ps);
}

void scroll_vertically(HWND list, OutputList* r, int code, int thumb) {
  int rows = std::max(1, visible_row_count(list, row_height(list, r)));
  // The smallest top_line that still fills the window: oldest 45 and 20 rows give 64. Taking the
  // minimum with current_line covers a list shorter than the window and keeps the bounds of the
  // clamp below in order.
  int32_t lowest = std::min(r->current_line, r->oldest() + rows - 1);
  int32_t top = r->top_line;
  switch (code) {
    case SB_LINEUP: top -= 1; break;
    case SB_LINEDOWN: top += 1; break;
    // A page moves one row less than the window shows, so one line stays in sight as a link.
    case SB_PAGEUP: top -= std::max(1, rows - 1); break;
    case SB_PAGEDOWN: top += std::max(1, rows - 1); break;
    case SB_THUMBTRACK:
    // The reverse of recompute_thumbs: the thumb counts from the oldest line.
    case SB_THUMBPOSITION: top = r->oldest() + thumb; break;
    default: return;
  }
  int32_t clamped = std::clamp(top, lowest, r->current_line);
  // A line step past either end beeps. A page or thumb move that is cut short but still moves
  // stays silent, and beeps only when the view cannot change.
  if (clamped != top && (code == SB_LINEUP || code == SB_LINEDOWN || clamped == r->top_line)) MessageBeep(0);
  if (clamped == r->top_line) return;
  r->top_line = clamped;
  InvalidateRect(list, nullptr, TRUE);
  recompute_thumbs(list, r);
}

void scroll_horizontally(HWND list, OutputList* r, int code, int thumb) {
  RECT rect;
  GetClientRect(list, &rect);
  // A page is one column less than what fits: 640 pixels at 8 per character give 79. The inner
  // maximum prevents a division by zero, the outer one keeps a very narrow window moving.
  int page = std::max(1, rect.right / std::max(1, font_char_width(list, r->font)) - 1);
  int column = r->first_column;
  switch (code) {
    case SB_LINEUP: column -= 1; break;
    case SB_LINEDOWN: column += 1; break;
    case SB_PAGEUP: column -= page; break;
    case SB_PAGEDOWN: column += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: column = thumb; break;
    default: return;
  }
  int clamped = std::clamp(column, 0, kOutputColumns);
  if (clamped != column) MessageBeep(0);
  if (clamped == r->first_column) return;
  r->first_column = static_cast<int16_t>(clamped);
  InvalidateRect(list, nullptr, TRUE);
  recompute_thumbs(list, r);
}

// Serves both creation and clearing: the first time the old record is null, and deleting null does
// nothing. Clearing also sets the font back to ide_windows.list_font.
void new_list_record(HWND list) {
  delete record_of<OutputList>(list);
  auto* r = new OutputList;
  r->font = ide_windows.list_font;
  SetWindowLong(list, 0, reinterpret_cast<LONG_PTR>(r));
  recompute_thumbs(list, r);
  InvalidateRect(list, nullptr, TRUE);
}

// ---------------------------------------------------------------- the Loading dialog

constexpr int kCounterIds[] = {400, 401, 402, 403, 404, 405};

void register_loading_template() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  win::DialogTemplate t;
  t.name = "Loading";
  t.caption = "Importing/Loading...";
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  t.cx = 140;
  t.cy = 92;
  const char* labels[] = {"External Data:", "Facts:", "Functions:", "Globals:", "Rules:", "Schemas:"};
  for (int i = 0; i < 6; ++i) {
    t.items.push_back({-1, "static", labels[i], WS_CHILD | WS_VISIBLE, 8, 8 + 13 * i, 70, 10});
    // Row i gets the counter kCounterIds[i], so the labels must stay in the order of the ids:
    // "Rules:" is the fifth label and has 404, the id kCounterOfMessage uses for rules.
    t.items.push_back({kCounterIds[i], "static", "0", WS_CHILD | WS_VISIBLE, 86, 8 + 13 * i, 40, 10});
  }
  win::register_dialog_template(0, std::move(t));
}

BOOL LOADINGDLGPROC(HWND dlg, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: center_window(dlg); return TRUE;
    case ide_msg::kZeroCounters:
      for (int id : kCounterIds) SetDlgItemInt(dlg, id, 0, FALSE);
      return TRUE;
  }
  return FALSE;
}

void end_loading_dialog(CommandWindow* c) {
  SetCursor(LoadCursor(0, IDC_ARROW));
  if (c->loading_dialog != 0) {
    DestroyWindow(c->loading_dialog);
    c->loading_dialog = 0;
  }
  // The browsers are told once, when the whole load is over. This is sent even when the dialog
  // could not be made.
  broadcast_to_mdi_children(ide_msg::kRefreshBrowsers, 0, 0);
}

// The counter of each construct kind, in message order: rules, facts groups,
// external data, schemas, functions, globals.
constexpr int kCounterOfMessage[] = {404, 401, 400, 405, 402, 403};

// ---------------------------------------------------------------- typed text

void add_command_history(CommandWindow* c, const std::string& text) {
  // When the ring is full this overwrites the oldest command.
  c->history[static_cast<size_t>(c->history_next)] = text;
  c->history_used[static_cast<size_t>(c->history_next)] = true;
  c->history_next = (c->history_next + 1) % kHistorySize;
  c->history_position = c->history_next;
}

void recall_command(CommandWindow* c, int step) {
  // Adding kHistorySize keeps the slot from going negative: from slot 0 a step of -1 gives 39.
  int slot = (c->history_position + step + kHistorySize) % kHistorySize;
  // A slot never filled marks the end of the history; the position stays, so a step the other way
  // still works.
  if (!c->history_used[static_cast<size_t>(slot)]) {
    MessageBeep(0);
    return;
  }
  c->history_position = slot;
  const std::string& text = c->history[static_cast<size_t>(slot)];
  SetWindowText(c->edit, text.c_str());
  auto end = static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF));
  SendMessage(c->edit, EM_SETSEL, 0, MAKELONG(end, end));
}

// Runs on each change of the edit line, so a command is evaluated as soon as its parentheses
// balance, without waiting for Enter.
void typed_command(CommandWindow* c) {
  // Printing pumps the message queue, so a change can arrive in the middle of an evaluation or a
  // console read; it must not start a second evaluation.
  if (event_pump_active || ide_busy) return;
  std::string text = win::window_text(c->edit);
  if (!command_complete_p(text.c_str())) return;
  SetWindowText(c->edit, "");
  SetCursor(LoadCursor(0, IDC_WAIT));
  add_command_history(c, text);
  a_printf(standard_output(), "%a\n", {a_kel_string(text.c_str())});
  EnableWindow(c->edit, FALSE);
  ide_busy = 1;
  kel_object value = eval_string(text.c_str());
  ide_busy = 0;
  EnableWindow(c->edit, TRUE);
  SetCursor(LoadCursor(0, IDC_ARROW));
  SetFocus(c->edit);
  // A null value prints nothing; any other is shown on a line of its own.
  if (value != nullptr) a_printf(standard_output(), "%A\n", {value});
}

// Takes the text only once it holds a line break. The break stays in the pending line, so the
// reader sees the end of the line and the echo needs no newline of its own.
void console_input(CommandWindow* c) {
  std::string text = win::window_text(c->edit);
  if (text.find_first_of("\r\n") == std::string::npos) return;
  c->pending_line = text;
  c->line_pending = true;
  // Turning this off is what ends the polling: the next kInputPoll hands the line over instead of
  // answering 1.
  c->input_wanted = false;
  SetWindowText(c->edit, "");
  a_printf(standard_output(), "%a", {a_kel_string(text.c_str())});
}

// Hands the pending line over through lParam as a counted block (the
// caller frees it), or null when the line is gone.
void hand_over_line(CommandWindow* c, LPARAM lp) {
  auto** out = reinterpret_cast<char**>(lp);
  char* block = nullptr;
  if (c->line_pending) {
    block = static_cast<char*>(ui_alloc(static_cast<uint32_t>(c->pending_line.size() + 1)));
    if (block != nullptr) std::memcpy(block, c->pending_line.c_str(), c->pending_line.size() + 1);
  }
  // A line is given out once; a further poll gets null until another line has been typed.
  c->line_pending = false;
  c->pending_line.clear();
  if (out != nullptr) *out = block;
  else if (block != nullptr) ui_free(block);
}

void lay_out(HWND hwnd, CommandWindow* c) {
  RECT r;
  GetClientRect(hwnd, &r);
  // The edit line takes five text lines at the bottom and the list the rest: a line height of 16
  // and a client height of 400 put the border at 320. In a window lower than 80 the edit line
  // takes everything.
  int h = 5 * font_line_height(c->edit, ide_windows.edit_font);
  int top = std::max(0, static_cast<int>(r.bottom) - h);
  MoveWindow(c->edit, 0, top, r.right, r.bottom - top, TRUE);
  MoveWindow(c->list, 0, 0, r.right, top, TRUE);
  SendMessage(c->list, ide_msg::kScrollThumbs, 0, 0);
}

}  // namespace

// Parentheses inside strings and after a backslash do not count: (f ")" (g)) goes 1, 2, 1, 0 and
// is complete. Text without an opening parenthesis is never complete, nor is null or empty text.
BOOL command_complete_p(const char* text) {
  bool escaped = false, in_string = false, seen_open = false;
  long balance = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    char ch = *p;
    if (escaped) {
      escaped = false;
    } else if (ch == '\\') {
      escaped = true;
    } else if (ch == '"') {
      in_string = !in_string;
    } else if (!in_string && ch == '(') {
      ++balance;
      seen_open = true;
    } else if (!in_string && ch == ')') {
      --balance;
    }
  }
  return seen_open && balance == 0;
}

LRESULT LISTWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  OutputList* r = record_of<OutputList>(hwnd);
  switch (msg) {
    case WM_CREATE: SendMessage(hwnd, ide_msg::kClearOutput, 0, 0); return 0;
    case WM_DESTROY:
      delete r;
      // Later messages to the dying window then find null instead of the deleted record.
      SetWindowLong(hwnd, 0, 0);
      return 0;
    case WM_PAINT:
      if (r != nullptr) {
        paint_list(hwnd, r);
        return 0;
      }
      break;
    case WM_SETFONT:
      if (r != nullptr) {
        r->font = static_cast<HFONT>(wp);
        if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_VSCROLL:
      // The scroll code comes in wParam and the thumb position in the low word of lParam.
      if (r != nullptr) scroll_vertically(hwnd, r, static_cast<int>(wp), static_cast<int16_t>(LOWORD(lp)));
      return 0;
    case WM_HSCROLL:
      if (r != nullptr) scroll_horizontally(hwnd, r, static_cast<int>(wp), static_cast<int16_t>(LOWORD(lp)));
      return 0;
    case ide_msg::kText:
      if (r != nullptr && lp != 0) list_append_text(hwnd, r, reinterpret_cast<const char*>(lp));
      return 0;
    case ide_msg::kScrollThumbs:
      if (r != nullptr) recompute_thumbs(hwnd, r);
      return 0;
    case ide_msg::kClearOutput: new_list_record(hwnd); return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

LRESULT COMMANDWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CommandWindow* c = record_of<CommandWindow>(hwnd);
  switch (msg) {
    case WM_CREATE: {
      c = new CommandWindow;
      // Stored before the child windows are made, so that messages reaching this window meanwhile,
      // and the layout below, find the record.
      SetWindowLong(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
      c->edit = CreateWindow("edit", "",
                             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                             0, 0, 0, 0, hwnd, static_cast<HMENU>(kCommandEditId), ide_windows.instance, nullptr);
      c->list = CreateWindow("KelListWClass", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 0, 0,
                             0, 0, hwnd, 0, ide_windows.instance, nullptr);
      SendMessage(c->edit, WM_SETFONT, ide_windows.edit_font, 0);
      SendMessage(c->list, WM_SETFONT, ide_windows.list_font, 0);
      SetWindowText(hwnd, "Command =>");
      SendMessage(hwnd, ide_msg::kLayout, 0, 0);
      return 0;
    }
    case WM_SIZE:
    case ide_msg::kLayout:
      if (c != nullptr) lay_out(hwnd, c);
      if (msg == ide_msg::kLayout) return 0;
      // An MDI child must pass WM_SIZE on to DefMDIChildProc as well; the private layout message
      // ends here.
      break;
    case WM_SETFOCUS:
      if (c != nullptr) SetFocus(c->edit);
      return 0;
    case WM_COMMAND:
      if (c != nullptr && LOWORD(wp) == kCommandEditId && HIWORD(lp) == EN_CHANGE) {
        if (c->input_wanted)
          console_input(c);
        else
          typed_command(c);
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == SC_CLOSE) return 0;  // the command window stays
      break;
    case WM_INITMENU:
      EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_GRAYED);
      return 0;
    case WM_MDIACTIVATE:
      if (c != nullptr) {
        // While this window is active, output goes straight to its list. On deactivation the
        // capture is cleared only if it is still this list, so a window that has already taken it
        // over keeps it.
        if (wp) {
          output_capture_window = c->list;
          a_set_print_messages(true);
        } else if (output_capture_window == c->list) {
          output_capture_window = 0;
        }
      }
      break;
    case WM_DESTROY:
      save_window_state(hwnd, "Command");
      // The global handles are cleared before the record goes, so that later output is not sent to
      // a destroyed window.
      if (c != nullptr && output_capture_window == c->list) output_capture_window = 0;
      if (ide_windows.command_window == hwnd) ide_windows.command_window = 0;
      delete c;
      SetWindowLong(hwnd, 0, 0);
      return 0;
    case ide_msg::kText:
    case ide_msg::kClearOutput:
      return c != nullptr ? SendMessage(c->list, msg, wp, lp) : 0;
    case ide_msg::kEnableMenu:
      if (c != nullptr) {
        auto menu = static_cast<HMENU>(wp);
        // The same slots recall_command would step to, so an entry is grey just when choosing it
        // would only beep.
        int older = (c->history_position + kHistorySize - 1) % kHistorySize;
        int newer = (c->history_position + 1) % kHistorySize;
        EnableMenuItem(menu, 23, c->history_used[static_cast<size_t>(older)] ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(menu, 24, c->history_used[static_cast<size_t>(newer)] ? MF_ENABLED : MF_GRAYED);
      }
      return 0;
    case ide_msg::kErrorReset:
      if (c != nullptr) {
        // With both flags off, a read that is still polling gets null and ends. The edit line is
        // enabled again because typed_command disables it during an evaluation.
        c->input_wanted = false;
        c->line_pending = false;
        c->pending_line.clear();
        EnableWindow(c->edit, TRUE);
        SetFocus(c->edit);
      }
      return 0;
    case ide_msg::kPreviousCommand:
    case ide_msg::kNextCommand:
      if (c != nullptr) recall_command(c, msg == ide_msg::kPreviousCommand ? -1 : 1);
      return 0;
    case ide_msg::kLoadingBegins:
      if (c != nullptr) {
        SetCursor(LoadCursor(0, IDC_WAIT));
        if (c->loading_depth == 0) {
          register_loading_template();
          c->loading_dialog = CreateDialog(ide_windows.instance, "Loading", ide_windows.frame,
                                           MakeProcInstance(LOADINGDLGPROC, ide_windows.instance));
          if (c->loading_dialog != 0) SetWindowText(c->loading_dialog, wp ? "Opening..." : "Importing/Loading...");
        }
        // Counted even when the dialog could not be made, so that each end still matches its
        // beginning.
        ++c->loading_depth;
      }
      return 0;
    case ide_msg::kLoadingEnds:
      // An end without a beginning is ignored, and only the outermost end closes the dialog.
      if (c != nullptr && c->loading_depth > 0 && --c->loading_depth == 0) end_loading_dialog(c);
      return 0;
    case ide_msg::kLoadRunning: return c != nullptr && c->loading_depth > 0 ? 1 : 0;
    case ide_msg::kZeroCounters:
      if (c != nullptr && c->loading_depth > 0 && c->loading_dialog != 0)
        SendMessage(c->loading_dialog, ide_msg::kZeroCounters, 0, 0);
      return 0;
    case ide_msg::kCommandReset:
      if (c != nullptr && c->loading_dialog != 0) {
        c->loading_depth = 0;
        end_loading_dialog(c);
      }
      return 0;
    case ide_msg::kInputWanted:
      if (c != nullptr) {
        c->input_wanted = true;
        SetWindowText(c->edit, "");
        // A read usually comes from inside an evaluation, during which typed_command keeps the
        // edit line disabled.
        EnableWindow(c->edit, TRUE);
        SetFocus(c->edit);
      }
      return 0;
    case ide_msg::kInputPoll:
      if (c == nullptr) {
        if (lp != 0) *reinterpret_cast<char**>(lp) = nullptr;
        return 0;
      }
      // 1 tells the reader to go on dispatching messages; 0 means the wait is over, with a line or
      // with null.
      if (c->input_wanted) return 1;
      hand_over_line(c, lp);
      return 0;
    default:
      // The difference from kRuleDefined indexes kCounterOfMessage, so the message numbers must be
      // consecutive and in the order of that table.
      if (c != nullptr && msg >= ide_msg::kRuleDefined && msg <= ide_msg::kGlobalDefined) {
        if (c->loading_depth > 0 && c->loading_dialog != 0) {
          int id = kCounterOfMessage[msg - ide_msg::kRuleDefined];
          BOOL ok = FALSE;
          // The count is kept only as the dialog's own text: it is read, raised by one and written
          // back.
          UINT n = GetDlgItemInt(c->loading_dialog, id, &ok, FALSE);
          SetDlgItemInt(c->loading_dialog, id, n + 1, FALSE);
        }
        return 0;
      }
  }
  return DefMDIChildProc(hwnd, msg, wp, lp);
}

// Copies the kept lines, oldest first, so the result stays valid when the list scrolls on or is
// cleared. The unfinished current line is included.
std::vector<std::string> output_list_lines(HWND list) {
  std::vector<std::string> lines;
  OutputList* r = record_of<OutputList>(list);
  if (r == nullptr) return lines;
  for (int32_t n = r->oldest(); n <= r->current_line; ++n) lines.emplace_back(r->line(n));
  return lines;
}

HWND command_edit(HWND command_window) {
  CommandWindow* c = record_of<CommandWindow>(command_window);
  return c != nullptr ? c->edit : 0;
}

HWND command_output_list(HWND command_window) {
  CommandWindow* c = record_of<CommandWindow>(command_window);
  return c != nullptr ? c->list : 0;
}
