// The control classes: edit, list box, combo box, button and static.
#include <algorithm>
#include <cstring>

#include "platform/win/clipboard.h"
#include "platform/win/internal.h"
#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"

namespace win::detail {

// Packs the message the 16-bit way: the control's id in wParam, its handle in the low word of
// lParam and the code in the high word. The parent's handler runs before this returns and may
// change the control, so callers finish their own changes first.
void notify_parent(HWND ctl, WORD code) {
  Window* w = find(ctl);
  if (!w || !w->parent) return;
  SendMessage(w->parent, WM_COMMAND, static_cast<WPARAM>(w->id), MAKELONG(ctl, code));
}

namespace {

// Keeps the low 16 bits with their sign, so 0xFFFF, the 16-bit form of -1, arrives as -1.
int16_t as_index(WPARAM wp) { return static_cast<int16_t>(wp); }

// ---- Edit -------------------------------------------------------------------

struct EditModel : ControlModel {
  std::string text;
  size_t sel_start = 0, sel_end = 0;
  bool modified = false;
  size_t limit = 30000;
  char password = 0;
  // One level of undo: the text and selection as they were before the last change or run of
  // typing.
  bool has_undo = false;
  std::string undo_text;
  size_t undo_start = 0, undo_end = 0;
  bool typing = false;  // the last change was typing (one undo step for a run)
};

// Null when the window is gone, has no model yet or is another kind of control.
EditModel* edit_model(HWND h) {
  Window* w = find(h);
  return w ? dynamic_cast<EditModel*>(w->model.get()) : nullptr;
}

bool multiline(HWND h) {
  Window* w = find(h);
  return w && (w->style & ES_MULTILINE);
}

// Call it before the text changes. In a run of typing the first snapshot is kept, so typing "abc"
// and undoing removes all three letters at once.
void save_undo(EditModel* e, bool typing) {
  if (typing && e->typing) return;
  e->has_undo = true;
  e->undo_text = e->text;
  e->undo_start = e->sel_start;
  e->undo_end = e->sel_end;
  e->typing = typing;
}

// Replaces the selection; false when the limit refuses the text.
bool replace_selection(HWND h, EditModel* e, std::string ins, bool typing) {
  Window* w = find(h);
  // A single-line edit has no line breaks: pasting "a\r\nb" inserts "ab".
  if (!multiline(h)) {
    ins.erase(std::remove_if(ins.begin(), ins.end(), [](char c) { return c == '\r' || c == '\n'; }), ins.end());
  }
  if (w && (w->style & ES_UPPERCASE)) for (char& c : ins) c = win::ansi_upper(c);
  if (w && (w->style & ES_LOWERCASE)) for (char& c : ins) c = win::ansi_lower(c);
  size_t a = std::min(e->sel_start, e->sel_end), b = std::max(e->sel_start, e->sel_end);
  size_t after = e->text.size() - (b - a) + ins.size();
  // An empty insertion is let through even above the limit, so text that is already too long can
  // still be deleted.
  if (after > e->limit && !ins.empty()) {
    // Room is what the limit leaves once the selection is gone. With 10 characters, 4 selected and
    // a limit of 12, it is 12 - 6 = 6, and an insertion of 8 is cut to 6. The comparison prevents
    // an unsigned wrap when the rest already exceeds the limit.
    size_t room = e->limit > e->text.size() - (b - a) ? e->limit - (e->text.size() - (b - a)) : 0;
    if (room == 0) {
      notify_parent(h, EN_MAXTEXT);
      return false;
    }
    ins.resize(room);
    notify_parent(h, EN_MAXTEXT);
  }
  // Comes after the limit check, so a refused insertion leaves the earlier undo state in place.
  save_undo(e, typing);
  e->text.replace(a, b - a, ins);
  e->sel_start = e->sel_end = a + ins.size();
  e->modified = true;
  if (w) w->text = e->text;
  return true;
}

void edit_changed(HWND h) {
  notify_parent(h, EN_UPDATE);
  notify_parent(h, EN_CHANGE);
}

std::string selected_text(const EditModel* e) {
  size_t a = std::min(e->sel_start, e->sel_end), b = std::max(e->sel_start, e->sel_end);
  return e->text.substr(a, b - a);
}

// An empty selection leaves what is on the clipboard untouched.
void copy_to_clipboard(const std::string& s) {
  if (s.empty()) return;
  win::set_clipboard_text(s);
}

// Counts breaks plus one, so an empty text has one line and "a\r\n" has two.
int line_count(const std::string& t) {
  return 1 + static_cast<int>(std::count(t.begin(), t.end(), '\n'));
}

// Offset of the first character of a zero-based line, or npos when the text has fewer lines.
size_t line_index(const std::string& t, int line) {
  size_t pos = 0;
  for (int i = 0; i < line; ++i) {
    size_t n = t.find('\n', pos);
    if (n == std::string::npos) return std::string::npos;
    pos = n + 1;
  }
  return pos;
}

// Length without the line's break. In "ab\r\ncd" from 0 the '\n' is at 3 and the '\r' before it is
// left out, which gives 2. A '\r' at the very end of the text, with no '\n' after it, counts as a
// character.
size_t line_length_at(const std::string& t, size_t start) {
  size_t n = t.find('\n', start);
  size_t end = n == std::string::npos ? t.size() : n;
  if (end > start && end <= t.size() && end > 0 && t[end - 1] == '\r' && n != std::string::npos) --end;
  return end - start;
}

}  // namespace

LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(h);
  if (!w) return 0;
  // The model is created here from the window's initial text and style; until then other messages
  // take the default path below.
  if (msg == WM_NCCREATE) {
    auto e = std::make_unique<EditModel>();
    e->text = w->text;
    if (!(w->style & ES_MULTILINE)) {
      e->text.erase(std::remove_if(e->text.begin(), e->text.end(), [](char c) { return c == '\r' || c == '\n'; }),
                    e->text.end());
    }
    // Masks the text just in describe_control(); the model and WM_GETTEXT hold the real
    // characters.
    if (w->style & ES_PASSWORD) e->password = '*';
    w->model = std::move(e);
    return 1;
  }
  EditModel* e = edit_model(h);
  if (!e) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_SETTEXT: {
      e->text = lp_string(lp);
      if (!multiline(h))
        e->text.erase(std::remove_if(e->text.begin(), e->text.end(), [](char c) { return c == '\r' || c == '\n'; }),
                      e->text.end());
      w->text = e->text;
      // New text makes the old offsets and undo state meaningless, so both are dropped, and the
      // edit counts as unmodified.
      e->sel_start = e->sel_end = 0;
      e->modified = false;
      e->has_undo = false;
      e->typing = false;
      // A multi-line edit does not report text set this way.
      if (!multiline(h)) edit_changed(h);
      return 1;
    }
    case WM_GETTEXT: {
      int n;
      copy_out(e->text, reinterpret_cast<char*>(lp), static_cast<int>(wp), &n);
      return n;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(e->text.size());
    case WM_CHAR: {
      if (w->style & ES_READONLY) return 0;
      unsigned char c = static_cast<unsigned char>(wp);
      // Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z arrive as the characters 3, 22, 24 and 26. They are sent
      // on as messages, so keys and programs use the same code.
      if (c == 3) return SendMessage(h, WM_COPY, 0, 0);
      if (c == 22) return SendMessage(h, WM_PASTE, 0, 0);
      if (c == 24) return SendMessage(h, WM_CUT, 0, 0);
      if (c == 26) return SendMessage(h, EM_UNDO, 0, 0);
      if (c == 8) {
        // With nothing selected, backspace selects the character before the caret and deletes
        // that. A "\r\n" pair goes as a whole, so no half break is left behind.
        if (e->sel_start == e->sel_end) {
          if (e->sel_start == 0) return 0;
          size_t from = e->sel_start - 1;
          if (from > 0 && e->text[from] == '\n' && e->text[from - 1] == '\r') --from;
          e->sel_start = from;
        }
        if (replace_selection(h, e, "", true)) edit_changed(h);
        return 0;
      }
      std::string ins;
      if (c == '\r' || c == '\n') {
        if (!multiline(h)) return 0;
        // Enter is stored as the pair that the line functions and both delete keys expect.
        ins = "\r\n";
      } else if (c == '\t' || c >= 32) {
        ins = std::string(1, static_cast<char>(c));
      } else {
        return 0;
      }
      if (replace_selection(h, e, ins, true)) {
        w->text = e->text;
        edit_changed(h);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      if (wp == VK_DELETE && !(w->style & ES_READONLY)) {
        // The forward counterpart of backspace: selects the character after the caret, or a whole
        // "\r\n", and does nothing at the end of the text.
        if (e->sel_start == e->sel_end) {
          if (e->sel_end >= e->text.size()) return 0;
          size_t to = e->sel_end + 1;
          if (e->text[e->sel_end] == '\r' && to < e->text.size() && e->text[to] == '\n') ++to;
          e->sel_end = to;
        }
        // Passed as not typing, so each press of Delete is an undo step of its own.
        if (replace_selection(h, e, "", false)) edit_changed(h);
      } else if (wp == VK_END) {
        e->sel_start = e->sel_end = e->text.size();
      } else if (wp == VK_HOME) {
        e->sel_start = e->sel_end = 0;
      }
      return 0;
    }
    case EM_GETSEL:
      return MAKELONG(static_cast<WORD>(std::min(e->sel_start, e->sel_end)),
                      static_cast<WORD>(std::max(e->sel_start, e->sel_end)));
    case EM_SETSEL: {
      // Both ends come in lParam as signed 16-bit values, start in the low word. A negative or too
      // large end means the end of the text, so MAKELONG(0, 0xFFFF) selects everything.
      int s = static_cast<int16_t>(LOWORD(lp));
      int en = static_cast<int16_t>(HIWORD(lp));
      size_t len = e->text.size();
      size_t end = en < 0 || static_cast<size_t>(en) > len ? len : static_cast<size_t>(en);
      // A negative start removes the selection and leaves the caret at its later end.
      if (s < 0) {
        e->sel_start = e->sel_end = std::max(e->sel_start, e->sel_end);
        return 1;
      }
      size_t start = std::min(static_cast<size_t>(s), len);
      e->sel_start = start;
      e->sel_end = end;
      // Moving the selection ends the run of typing, so the next character starts a new undo step.
      e->typing = false;
      return 1;
    }
    case EM_REPLACESEL: {
      if (replace_selection(h, e, lp_string(lp), false)) {
        w->text = e->text;
        edit_changed(h);
      }
      return 0;
    }
    case EM_GETMODIFY: return e->modified ? 1 : 0;
    case EM_SETMODIFY: e->modified = wp != 0; return 0;
    // Zero asks for the largest limit, 65535. Text that is already longer is not cut.
    case EM_LIMITTEXT: e->limit = wp == 0 ? 0xFFFF : wp; return 0;
    case EM_SETPASSWORDCHAR: e->password = static_cast<char>(wp); return 0;
    case EM_CANUNDO: return e->has_undo ? 1 : 0;
    case EM_EMPTYUNDOBUFFER: e->has_undo = false; e->typing = false; return 0;
    case WM_UNDO:
    case EM_UNDO: {
      if (!e->has_undo) return 0;
      // Swapping instead of copying makes a second undo bring the change back: after "ab" became
      // "abc", undo gives "ab" and another gives "abc".
      std::swap(e->text, e->undo_text);
      std::swap(e->sel_start, e->undo_start);
      std::swap(e->sel_end, e->undo_end);
      e->typing = false;
      e->modified = true;
      w->text = e->text;
      edit_changed(h);
      return 1;
    }
    case WM_COPY: copy_to_clipboard(selected_text(e)); return 0;
    case WM_CUT:
    case WM_CLEAR: {
      // Leaves before the copy, so cutting with no selection keeps the clipboard as it was.
      if (w->style & ES_READONLY || e->sel_start == e->sel_end) return 0;
      if (msg == WM_CUT) copy_to_clipboard(selected_text(e));
      if (replace_selection(h, e, "", false)) {
        w->text = e->text;
        edit_changed(h);
      }
      return 0;
    }
    case WM_PASTE: {
      if (w->style & ES_READONLY) return 0;
      std::string t = win::clipboard_text();
      if (t.empty()) return 0;
      if (replace_selection(h, e, t, false)) {
        w->text = e->text;
        edit_changed(h);
      }
      return 0;
    }
    case EM_GETLINECOUNT: return multiline(h) ? line_count(e->text) : 1;
    case EM_LINEINDEX: {
      int line = as_index(wp);
      if (line < 0) {
        // A negative line means the one with the caret. In "ab\r\ncd" with the caret at 5, the
        // search back from 4 finds the '\n' at 3, so the line starts at 4. Searching from caret -
        // 1 keeps a break right after the caret from counting.
        size_t caret = e->sel_end, start = e->text.rfind('\n', caret == 0 ? 0 : caret - 1);
        return caret == 0 || start == std::string::npos ? 0 : static_cast<LRESULT>(start + 1);
      }
      size_t i = line_index(e->text, line);
      return i == std::string::npos ? -1 : static_cast<LRESULT>(i);
    }
    // Takes a character position, not a line number, and measures the line around it: in
    // "ab\r\ncd" position 5 leads to start 4 and length 2.
    case EM_LINELENGTH: {
      int at = as_index(wp);
      size_t pos = at < 0 ? e->sel_end : static_cast<size_t>(at);
      if (pos > e->text.size()) return 0;
      size_t start = pos == 0 ? 0 : e->text.rfind('\n', pos - 1);
      start = (pos == 0 || start == std::string::npos) ? 0 : start + 1;
      return static_cast<LRESULT>(line_length_at(e->text, start));
    }
    case EM_LINEFROMCHAR: {
      int at = as_index(wp);
      size_t pos = at < 0 ? e->sel_end : std::min(static_cast<size_t>(at), e->text.size());
      // The number of breaks before the position is the zero-based line; positions past the end
      // count as the end.
      return static_cast<LRESULT>(std::count(e->text.begin(), e->text.begin() + static_cast<long>(pos), '\n'));
    }
    case EM_GETLINE: {
      // wParam line; the buffer's first word holds its size.
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf) return 0;
      WORD size;
      // The size must be read before the text overwrites it. The copy gets no terminator, so the
      // caller has to use the returned length.
      std::memcpy(&size, buf, 2);
      size_t start = line_index(e->text, as_index(wp));
      if (start == std::string::npos) return 0;
      size_t n = std::min<size_t>(line_length_at(e->text, start), size);
      std::memcpy(buf, e->text.data() + start, n);
      return static_cast<LRESULT>(n);
    }
    case EM_SETTABSTOPS: return 1;
    case EM_FMTLINES: return wp;
    case EM_SETREADONLY:
      // Changes the style bit itself, which the typing, cutting and pasting cases test each time.
      if (wp) w->style |= ES_READONLY;
      else w->style &= ~ES_READONLY;
      return 1;
    case EM_GETFIRSTVISIBLELINE: return 0;
    case EM_LINESCROLL: case EM_SCROLL: return 1;
    case WM_SETFOCUS: notify_parent(h, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: notify_parent(h, EN_KILLFOCUS); return 0;
    case WM_GETDLGCODE: return 0x81;
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

// ---- List box and combo box ---------------------------------------------------

namespace {

struct ListItem {
  std::string text;
  LPARAM data = 0;
  bool selected = false;
};

// Shared by list and combo boxes. cur is -1 or a valid index. With single selection, set_cur()
// makes the selected flags follow it; with multiple selection the flags stand alone and cur is the
// caret. A capacity or edit_limit of 0 means no limit.
struct ListModel : ControlModel {
  std::vector<ListItem> items;
  int cur = -1;
  bool sorted = false;
  bool multi = false;
  int capacity = 0;
  int top = 0;
  int extent = 0;
  // combo box: the edit part
  bool combo = false;
  bool drop_list = false;
  std::string edit_text;
  size_t edit_limit = 0;
};

ListModel* list_model(HWND h) {
  Window* w = find(h);
  return w ? dynamic_cast<ListModel*>(w->model.get()) : nullptr;
}

// Returns the new item's index or a negative error. It sends no notification; list_op() does that.
int list_add(ListModel* m, const std::string& s, int at /* -1: by sort or end */) {
  if (m->capacity > 0 && static_cast<int>(m->items.size()) >= m->capacity) return LB_ERRSPACE;
  // Keeps each index within a signed 16-bit number, the form in which as_index() reads them.
  if (m->items.size() >= 32767) return LB_ERRSPACE;
  size_t pos;
  if (at >= 0) {
    if (static_cast<size_t>(at) > m->items.size()) return LB_ERR;
    pos = static_cast<size_t>(at);
  } else if (m->sorted) {
    // Goes past entries that compare equal, so duplicates keep the order they were added in:
    // "pear" goes after an existing "Pear".
    pos = 0;
    while (pos < m->items.size() && icompare(m->items[pos].text, s) <= 0) ++pos;
  } else {
    pos = m->items.size();
  }
  m->items.insert(m->items.begin() + static_cast<long>(pos), ListItem{s, 0, false});
  // An item inserted at or before the current one pushes it down, so the index moves along to keep
  // naming the same item.
  if (m->cur >= static_cast<int>(pos)) ++m->cur;
  return static_cast<int>(pos);
}

// Searches in a circle from the item after start and tests start itself last: with 3 items and
// start 1 the order is 2, 0, 1. A start of -1 begins at the top. Case is ignored.
int list_find(const ListModel* m, int start, const std::string& s, bool exact) {
  int n = static_cast<int>(m->items.size());
  if (n == 0) return LB_ERR;
  int first = (start < 0 || start >= n) ? 0 : start + 1;
  for (int k = 0; k < n; ++k) {
    int i = (first + k) % n;
    const std::string& t = m->items[static_cast<size_t>(i)].text;
    if (exact ? iequal(t, s) : iprefix(s, t)) return i;
  }
  return LB_ERR;
}

// Takes -1 or a valid index, which callers check first, and sends no notification. In a combo box
// the edit text follows, and becomes empty for -1.
void set_cur(ListModel* m, int i) {
  m->cur = i;
  if (!m->multi)
    for (size_t k = 0; k < m->items.size(); ++k) m->items[k].selected = static_cast<int>(k) == i;
  if (m->combo) m->edit_text = i >= 0 ? m->items[static_cast<size_t>(i)].text : std::string();
}

// Messages common to both; the numbers differ, so each control maps its own.
enum class Op { Add, Insert, Delete, Reset, Count, GetCur, SetCur, GetText, GetTextLen, Find, FindExact, Select,
                GetData, SetData };

// Returns LB_ values for both kinds of control. Each caller passes its own message's parameters
// unchanged, so wParam is the index and lParam the text, buffer or data.
LRESULT list_op(HWND h, ListModel* m, Op op, WPARAM wp, LPARAM lp) {
  int idx = as_index(wp);
  int n = static_cast<int>(m->items.size());
  switch (op) {
    case Op::Add: {
      int r = list_add(m, lp_string(lp), -1);
      if (r == LB_ERRSPACE) notify_parent(h, m->combo ? CBN_ERRSPACE : LBN_ERRSPACE);
      if (r >= 0) InvalidateRect(h, nullptr, 1);
      return r;
    }
    case Op::Insert: {
      // Inserts at the given place even in a sorted list; a negative index appends.
      int r = list_add(m, lp_string(lp), idx < 0 ? n : idx);
      if (r == LB_ERRSPACE) notify_parent(h, m->combo ? CBN_ERRSPACE : LBN_ERRSPACE);
      if (r >= 0) InvalidateRect(h, nullptr, 1);
      return r;
    }
    case Op::Delete: {
      if (idx < 0 || idx >= n) return LB_ERR;
      m->items.erase(m->items.begin() + idx);
      // Deleting the current item leaves none current, which also empties a combo box's text.
      // Deleting an earlier one moves the index down by one.
      if (m->cur == idx) set_cur(m, -1);
      else if (m->cur > idx) --m->cur;
      InvalidateRect(h, nullptr, 1);
      return static_cast<LRESULT>(m->items.size());
    }
    case Op::Reset:
      m->items.clear();
      m->cur = -1;
      m->top = 0;
      if (m->combo) m->edit_text.clear();
      InvalidateRect(h, nullptr, 1);
      return 0;
    case Op::Count: return n;
    case Op::GetCur: return m->cur;
    case Op::SetCur:
      // Clearing the selection succeeds but still returns the error value, as Windows does for -1.
      if (idx < 0) {
        set_cur(m, -1);
        return m->combo ? CB_ERR : LB_ERR;
      }
      if (idx >= n) return LB_ERR;
      set_cur(m, idx);
      return idx;
    case Op::GetText: {
      if (idx < 0 || idx >= n) return LB_ERR;
      const std::string& t = m->items[static_cast<size_t>(idx)].text;
      // No buffer size comes with the message, so the caller must provide the text's length plus
      // one. A null buffer gets just the length.
      if (char* buf = reinterpret_cast<char*>(lp)) {
        std::memcpy(buf, t.c_str(), t.size() + 1);
      }
      return static_cast<LRESULT>(t.size());
    }
    case Op::GetTextLen:
      if (idx < 0 || idx >= n) return LB_ERR;
      return static_cast<LRESULT>(m->items[static_cast<size_t>(idx)].text.size());
    case Op::Find: return list_find(m, idx, lp_string(lp), false);
    case Op::FindExact: return list_find(m, idx, lp_string(lp), true);
    case Op::Select: {
      int i = list_find(m, idx, lp_string(lp), false);
      if (i >= 0) set_cur(m, i);
      return i;
    }
    case Op::GetData:
      if (idx < 0 || idx >= n) return LB_ERR;
      return m->items[static_cast<size_t>(idx)].data;
    case Op::SetData:
      if (idx < 0 || idx >= n) return LB_ERR;
      m->items[static_cast<size_t>(idx)].data = lp;
      return 0;
  }
  return LB_ERR;
}

std::unique_ptr<ListModel> new_list(bool combo, DWORD style) {
  auto m = std::make_unique<ListModel>();
  m->combo = combo;
  m->sorted = combo ? (style & CBS_SORT) != 0 : (style & LBS_SORT) != 0;
  m->multi = !combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
  m->drop_list = combo && (style & 3) == CBS_DROPDOWNLIST;
  // Copied at creation, so a later change of the setting affects new lists alone.
  m->capacity = state().list_capacity;
  return m;
}

}  // namespace

LRESULT listbox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(h);
  if (!w) return 0;
  if (msg == WM_NCCREATE) {
    w->model = new_list(false, w->style);
    return 1;
  }
  ListModel* m = list_model(h);
  if (!m) return DefWindowProc(h, msg, wp, lp);
  int n = static_cast<int>(m->items.size());
  switch (msg) {
    case LB_ADDSTRING: return list_op(h, m, Op::Add, wp, lp);
    case LB_INSERTSTRING: return list_op(h, m, Op::Insert, wp, lp);
    case LB_DELETESTRING: return list_op(h, m, Op::Delete, wp, lp);
    case LB_RESETCONTENT: return list_op(h, m, Op::Reset, wp, lp);
    case LB_GETCOUNT: return list_op(h, m, Op::Count, wp, lp);
    case LB_GETCURSEL:
      if (m->multi) return m->cur;
      return list_op(h, m, Op::GetCur, wp, lp);
    case LB_SETCURSEL:
      // With multiple selection there is no single selected item to set, so this and
      // LB_SELECTSTRING are refused.
      if (m->multi) return LB_ERR;
      return list_op(h, m, Op::SetCur, wp, lp);
    case LB_GETTEXT: return list_op(h, m, Op::GetText, wp, lp);
    case LB_GETTEXTLEN: return list_op(h, m, Op::GetTextLen, wp, lp);
    case LB_FINDSTRING: return list_op(h, m, Op::Find, wp, lp);
    case LB_FINDSTRINGEXACT: return list_op(h, m, Op::FindExact, wp, lp);
    case LB_SELECTSTRING:
      if (m->multi) return LB_ERR;
      return list_op(h, m, Op::Select, wp, lp);
    case LB_GETITEMDATA: return list_op(h, m, Op::GetData, wp, lp);
    case LB_SETITEMDATA: return list_op(h, m, Op::SetData, wp, lp);
    case LB_GETSEL: {
      int i = as_index(wp);
      if (i < 0 || i >= n) return LB_ERR;
      return m->items[static_cast<size_t>(i)].selected ? 1 : 0;
    }
    case LB_SETSEL: {
      if (!m->multi) return LB_ERR;
      // Here the index is in lParam and wParam says whether to select; -1 applies to all items and
      // leaves the caret alone.
      int i = static_cast<int16_t>(LOWORD(lp));
      if (i == -1) {
        for (auto& it : m->items) it.selected = wp != 0;
        return 0;
      }
      if (i < 0 || i >= n) return LB_ERR;
      m->items[static_cast<size_t>(i)].selected = wp != 0;
      m->cur = i;
      return 0;
    }
    case LB_SELITEMRANGE: {
      if (!m->multi) return LB_ERR;
      int a = LOWORD(lp), b = HIWORD(lp);
      // The two ends may come in either order and are cut to the list: 6 and 2 with 5 items cover
      // 2 to 4.
      for (int i = std::max(0, std::min(a, b)); i <= std::max(a, b) && i < n; ++i)
        m->items[static_cast<size_t>(i)].selected = wp != 0;
      return 0;
    }
    case LB_GETSELCOUNT: {
      if (!m->multi) return LB_ERR;
      return std::count_if(m->items.begin(), m->items.end(), [](const ListItem& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
      if (!m->multi) return LB_ERR;
      int* out = reinterpret_cast<int*>(lp);
      int got = 0;
      // wParam is the room in the caller's array, counted in ints; the result is the number of
      // indexes found up to that limit.
      for (int i = 0; i < n && got < static_cast<int>(wp); ++i)
        if (m->items[static_cast<size_t>(i)].selected) {
          if (out) out[got] = i;
          ++got;
        }
      return got;
    }
    case LB_GETTOPINDEX: return m->top;
    case LB_SETTOPINDEX:
      // The max lets an empty list accept 0, so resetting the scroll position works there too.
      if (as_index(wp) < 0 || as_index(wp) >= std::max(n, 1)) return LB_ERR;
      m->top = as_index(wp);
      return 0;
    case LB_GETCARETINDEX: return m->cur < 0 ? 0 : m->cur;
    case LB_SETCARETINDEX:
      if (as_index(wp) < 0 || as_index(wp) >= n) return LB_ERR;
      m->cur = as_index(wp);
      return 0;
    case LB_SETHORIZONTALEXTENT: m->extent = wp; return 0;
    case LB_GETHORIZONTALEXTENT: return m->extent;
    case LB_SETTABSTOPS: case LB_SETCOLUMNWIDTH: return 1;
    case LB_GETITEMRECT: {
      RECT* r = reinterpret_cast<RECT*>(lp);
      int i = as_index(wp);
      if (!r || i < 0 || i >= n) return LB_ERR;
      RECT c;
      // Rows are 16 units high and counted from the scroll position: item 5 with top at 3 spans 32
      // to 48. Items above the top get negative coordinates.
      GetClientRect(h, &c);
      *r = RECT{0, (i - m->top) * 16, c.right, (i - m->top + 1) * 16};
      return 0;
    }
    case LB_DIR: return LB_ERR;
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

LRESULT combobox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(h);
  if (!w) return 0;
  if (msg == WM_NCCREATE) {
    w->model = new_list(true, w->style);
    return 1;
  }
  ListModel* m = list_model(h);
  if (!m) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case CB_ADDSTRING: return list_op(h, m, Op::Add, wp, lp);
    case CB_INSERTSTRING: return list_op(h, m, Op::Insert, wp, lp);
    case CB_DELETESTRING: return list_op(h, m, Op::Delete, wp, lp);
    case CB_RESETCONTENT: return list_op(h, m, Op::Reset, wp, lp);
    case CB_GETCOUNT: return list_op(h, m, Op::Count, wp, lp);
    case CB_GETCURSEL: return list_op(h, m, Op::GetCur, wp, lp);
    case CB_SETCURSEL: return list_op(h, m, Op::SetCur, wp, lp);
    case CB_GETLBTEXT: return list_op(h, m, Op::GetText, wp, lp);
    case CB_GETLBTEXTLEN: return list_op(h, m, Op::GetTextLen, wp, lp);
    case CB_FINDSTRING: return list_op(h, m, Op::Find, wp, lp);
    case CB_FINDSTRINGEXACT: return list_op(h, m, Op::FindExact, wp, lp);
    case CB_SELECTSTRING: return list_op(h, m, Op::Select, wp, lp);
    case CB_GETITEMDATA: return list_op(h, m, Op::GetData, wp, lp);
    case CB_SETITEMDATA: return list_op(h, m, Op::SetData, wp, lp);
    case CB_LIMITTEXT: m->edit_limit = wp; return 1;
    case CB_SHOWDROPDOWN: return 1;
    case CB_GETEDITSEL: return MAKELONG(0, static_cast<WORD>(m->edit_text.size()));
    case CB_SETEDITSEL: return m->drop_list ? CB_ERR : 1;
    case WM_SETTEXT: {
      std::string t = lp_string(lp);
      if (m->drop_list) {
        // A drop-down list shows nothing but its entries, so the text must equal one, ignoring
        // case, or nothing changes.
        int i = list_find(m, -1, t, true);
        if (i < 0) return CB_ERR;
        set_cur(m, i);
        return 1;
      }
      if (m->edit_limit && t.size() > m->edit_limit) t.resize(m->edit_limit);
      m->edit_text = t;
      // Free text that equals an entry makes it current; other text leaves none current.
      m->cur = list_find(m, -1, t, true);
      return 1;
    }
    case WM_GETTEXT: {
      int n;
      copy_out(m->edit_text, reinterpret_cast<char*>(lp), static_cast<int>(wp), &n);
      return n;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(m->edit_text.size());
    case WM_CHAR: {
      if (m->drop_list) {
        // Typing a letter selects the next entry that begins with it.
        std::string p(1, static_cast<char>(wp));
        // Starting after the current entry makes repeated presses step through those with the same
        // letter. If the current one is the sole match, the search returns to it and the parent
        // hears nothing.
        int i = list_find(m, m->cur, p, false);
        if (i >= 0 && i != m->cur) {
          set_cur(m, i);
          notify_parent(h, CBN_SELCHANGE);
        }
        return 0;
      }
      if (wp == 8) {
        if (!m->edit_text.empty()) m->edit_text.pop_back();
      } else if (wp >= 32) {
        if (m->edit_limit && m->edit_text.size() >= m->edit_limit) return 0;
        m->edit_text.push_back(static_cast<char>(wp));
      } else {
        return 0;
      }
      // Sent after the text has changed, so the parent reads the new text in either handler.
      notify_parent(h, CBN_EDITUPDATE);
      notify_parent(h, CBN_EDITCHANGE);
      return 0;
    }
    case WM_SETFOCUS: notify_parent(h, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: notify_parent(h, CBN_KILLFOCUS); return 0;
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

// ---- Buttons and statics ---------------------------------------------------------

namespace {
struct ButtonModel : ControlModel {
  // 0 is unchecked, 1 checked and 2 the third state, which just the three-state kinds accept.
  UINT check = 0;
  bool pushed = false;
};
ButtonModel* button_model(HWND h) {
  Window* w = find(h);
  return w ? dynamic_cast<ButtonModel*>(w->model.get()) : nullptr;
}
}  // namespace

LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(h);
  if (!w) return 0;
  if (msg == WM_NCCREATE) {
    w->model = std::make_unique<ButtonModel>();
    return 1;
  }
  ButtonModel* b = button_model(h);
  if (!b) return DefWindowProc(h, msg, wp, lp);
  DWORD kind = w->style & BS_TYPEMASK;
  switch (msg) {
    case BM_GETCHECK: return b->check;
    case BM_SETCHECK:
      // Other kinds, such as push buttons, ignore the message and keep 0.
      if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON ||
          kind == BS_3STATE || kind == BS_AUTO3STATE) {
        UINT v = wp;
        // Larger values count as checked, and so does 2 on a two-state button.
        if (v > 2 || (v == 2 && kind != BS_3STATE && kind != BS_AUTO3STATE)) v = 1;
        b->check = v;
        InvalidateRect(h, nullptr, 0);
      }
      return 0;
    case BM_GETSTATE: return b->check | (b->pushed ? 4 : 0) | (GetFocus() == h ? 8 : 0);
    case BM_SETSTATE: b->pushed = wp != 0; return 0;
    case BM_SETSTYLE:
      // Replaces just the type bits; the other style bits stay.
      w->style = (w->style & ~BS_TYPEMASK) | (wp & BS_TYPEMASK);
      return 0;
    case WM_GETDLGCODE:
      return kind == BS_DEFPUSHBUTTON ? 0x10 : kind == BS_PUSHBUTTON ? 0x20 : 0;
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

LRESULT static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case STM_SETICON: {
      Window* w = find(h);
      if (!w) return 0;
      // The icon is kept in the window's first extra value, and the previous one goes back to the
      // caller.
      LONG_PTR old = w->extra[0];
      w->extra[0] = wp;
      return old;
    }
    case STM_GETICON: {
      Window* w = find(h);
      return w ? w->extra[0] : 0;
    }
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

// Fills the control's part of the view according to its model, so a window without one keeps the
// view as it came.
void describe_control(HWND h, win::WindowView& v) {
  Window* w = find(h);
  if (!w || !w->model) return;
  if (auto* e = dynamic_cast<EditModel*>(w->model.get())) {
    // A password is replaced by as many mask characters, so its length shows but its text does
    // not.
    v.text = e->password ? std::string(e->text.size(), e->password) : e->text;
    v.sel_start = static_cast<int>(std::min(e->sel_start, e->sel_end));
    v.sel_end = static_cast<int>(std::max(e->sel_start, e->sel_end));
    v.multiline = (w->style & ES_MULTILINE) != 0;
    v.readonly = (w->style & ES_READONLY) != 0;
  } else if (auto* m = dynamic_cast<ListModel*>(w->model.get())) {
    for (size_t i = 0; i < m->items.size(); ++i) {
      v.items.push_back(m->items[i].text);
      if (m->items[i].selected) v.selected.push_back(static_cast<int>(i));
    }
    if (m->combo) {
      v.text = m->edit_text;
      // A combo box takes its selection from cur, because WM_SETTEXT can change cur without
      // touching the items' flags.
      v.selected.clear();
      if (m->cur >= 0) v.selected.push_back(m->cur);
    }
    v.top_index = m->top;
  } else if (auto* b = dynamic_cast<ButtonModel*>(w->model.get())) {
    v.check = static_cast<int>(b->check);
  }
}

}  // namespace win::detail

namespace win {
using namespace win::detail;

namespace {
bool usable(HWND h) { return IsWindow(h) && IsWindowEnabled(h) && IsWindowVisible(h); }
}  // namespace

// Types through WM_CHAR, so filters, limits and notifications work as for real keys. False can
// also mean that the window stopped accepting partway; characters already typed remain.
bool user_type(HWND hwnd, const std::string& text) {
  if (!usable(hwnd)) return false;
  for (char c : text) {
    // A window closed or disabled while the text goes in takes no more.
    if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
    // A line feed is sent as the carriage return that Enter gives. The cast keeps characters above
    // 127 positive, so 0xE9 is not sign-extended.
    SendMessage(hwnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c == '\n' ? '\r' : c)), 1);
  }
  return true;
}

bool user_set_text(HWND edit, const std::string& text) {
  if (!usable(edit)) return false;
  Window* w = find(edit);
  // A combo box has no EM_SETSEL, so its text is cleared directly before typing; a drop-down list
  // has to select a matching entry instead.
  if (w && w->cls && iequal(w->cls->name, "ComboBox")) {
    ListModel* m = list_model(edit);
    if (m && !m->drop_list) {
      m->edit_text.clear();
      return user_type(edit, text);
    }
    return user_select_text(edit, text);
  }
  // With everything selected, the first character typed replaces the old text. Empty text has no
  // such character, so a backspace deletes the selection.
  SendMessage(edit, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
  if (text.empty()) {
    SendMessage(edit, WM_CHAR, 8, 1);
    return true;
  }
  return user_type(edit, text);
}

bool user_click(HWND button) {
  if (!usable(button)) return false;
  Window* w = find(button);
  if (ButtonModel* b = button_model(button)) {
    DWORD kind = w->style & BS_TYPEMASK;
    // The automatic kinds change before the parent is told, so its handler reads the new state;
    // the others leave the change to the parent. Three-state buttons go 0, 1, 2 and back to 0.
    if (kind == BS_AUTOCHECKBOX) b->check = b->check ? 0 : 1;
    else if (kind == BS_AUTO3STATE) b->check = (b->check + 1) % 3;
    else if (kind == BS_AUTORADIOBUTTON) {
      // The other automatic radio buttons of the group are cleared.  A group
      // starts at a control with WS_GROUP and runs to the next one.
      if (w->parent) {
        std::vector<HWND> siblings = child_windows(w->parent);
        size_t at = 0;
        while (at < siblings.size() && siblings[at] != button) ++at;
        // Walks back from the button to the nearest control with WS_GROUP, or to the first
        // sibling. If the button was not found, first stays at the end and nothing is cleared.
        size_t first = at;
        while (first > 0 && first < siblings.size() && !(find(siblings[first])->style & WS_GROUP)) --first;
        for (size_t i = first; i < siblings.size(); ++i) {
          HWND s = siblings[i];
          Window* o = find(s);
          // The group's own first control carries WS_GROUP too, so just a later one ends the loop.
          // With the flag on siblings 0 and 3, clicking 1 clears the automatic radio buttons among
          // 0 and 2.
          if (i > first && o && (o->style & WS_GROUP)) break;
          if (o && s != button && (o->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            if (ButtonModel* ob = button_model(s)) ob->check = 0;
        }
      }
      b->check = 1;
    }
  }
  // Comes last, because the parent's handler may destroy the button and its model.
  notify_parent(button, BN_CLICKED);
  return true;
}

bool user_select(HWND list, int index) {
  if (!usable(list)) return false;
  ListModel* m = list_model(list);
  if (!m || index < -1 || index >= static_cast<int>(m->items.size())) return false;
  // With multiple selection a click toggles the one item and leaves the others; otherwise, or for
  // -1, the selection is replaced or cleared.
  if (m->multi && index >= 0) {
    m->items[static_cast<size_t>(index)].selected = !m->items[static_cast<size_t>(index)].selected;
    m->cur = index;
  } else {
    set_cur(m, index);
  }
  // Programs setting a selection by message cause no such notice; it reports the person's choice,
  // even when the index is unchanged.
  notify_parent(list, m->combo ? CBN_SELCHANGE : LBN_SELCHANGE);
  return true;
}

bool user_select_text(HWND list, const std::string& text) {
  ListModel* m = list_model(list);
  if (!m) return false;
  // Needs the entry's whole text, ignoring case, and takes the first match. user_select() then
  // checks that the control is visible and enabled.
  int i = list_find(m, -1, text, true);
  if (i < 0) return false;
  return user_select(list, i);
}

bool user_double_click(HWND list) {
  if (!usable(list)) return false;
  ListModel* m = list_model(list);
  if (!m) return false;
  // Reports the double click without moving the selection, so the caller selects the item first.
  notify_parent(list, m->combo ? CBN_DBLCLK : LBN_DBLCLK);
  return true;
}

std::vector<std::string> list_items(HWND list) {
  std::vector<std::string> out;
  // A window that is not a list or combo box gives an empty result, the same as an empty list.
  if (ListModel* m = list_model(list))
    for (auto& i : m->items) out.push_back(i.text);
  return out;
}

}  // namespace win
