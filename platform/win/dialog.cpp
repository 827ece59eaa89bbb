// Dialogs from templates: modal and modeless, the item helpers, directory
// lists and the responder that stands in for the person at the screen.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/win/internal.h"
#include "platform/win/module.h"

namespace fs = std::filesystem;

namespace win::detail {
namespace {

// Pairs a module with a template name. Registration compares the module exactly as given, while
// lookup treats the program's own instance and 0 as the same module.
struct TemplateKey {
  HINSTANCE module;
  std::string name;
};

// The list is allocated on first use and never freed, so it stays usable during static
// destruction. Lookups run from the front, and the first match wins.
std::vector<std::pair<TemplateKey, DialogTemplate>>& templates() {
  static auto* t = new std::vector<std::pair<TemplateKey, DialogTemplate>>;
  return *t;
}

// Dialog units: 4 per average character width (8), 8 per character height (16).
int du_x(int v) { return v * 2; }
// Both axes come out at two pixels a unit (8/4 across, 16/8 down), so an item 14 units high
// becomes 28 pixels.
int du_y(int v) { return v * 2; }

// Builds the dialog hidden, creates its controls, then sends WM_INITDIALOG; showing it is left to
// the caller. Returns 0 for a null name, an unknown template, a window that cannot be created, or
// a dialog destroyed during its own initialisation.
HWND make_dialog(HINSTANCE inst, const char* name, HWND owner, DLGPROC proc, LPARAM param) {
  if (!name) return 0;
  const DialogTemplate* t = win::find_dialog_template(inst, name);
  if (!t) return 0;
  if (owner && !IsWindow(owner)) owner = 0;
  // The dialog becomes a hidden popup whatever the template says, so that the procedure can fill
  // in its controls before anything is shown.
  DWORD style = (t->style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
  HWND dlg = CreateWindow("#32770", t->caption.c_str(), style, du_x(t->x), du_y(t->y), du_x(t->cx), du_y(t->cy),
                          owner, 0, inst, nullptr);
  Window* w = find(dlg);
  if (!w) return 0;
  w->is_dialog = true;
  w->template_name = t->name;
  DialogTemplate copy = *t;  // registration may change while we create
  for (const DialogItem& it : copy.items) {
    std::string cls = it.cls.empty() ? "Static" : it.cls;
    HWND c = CreateWindow(cls.c_str(), it.text.c_str(), WS_CHILD | WS_VISIBLE | it.style, du_x(it.x), du_y(it.y),
                          du_x(it.cx), du_y(it.cy), dlg, static_cast<HMENU>(it.id), inst, nullptr);
    // One control that cannot be created takes the whole dialog down; a caller never receives a
    // partly built one.
    if (!c) {
      DestroyWindow(dlg);
      return 0;
    }
  }
  // Creating controls runs window procedures that may destroy the dialog, so the pointer is looked
  // up again rather than reused.
  if (!(w = find(dlg))) return 0;
  // Set after the controls exist: DefDlgProc skips a null procedure, so messages sent during
  // creation never reach proc before it can find its items.
  w->dlg_proc = proc;
  // The focus candidate is the first enabled child with WS_TABSTOP, or else simply the first
  // child. It travels as wParam of WM_INITDIALOG.
  HWND first = 0;
  for (HWND c : w->children) {
    Window* cw = find(c);
    if (cw && (cw->style & WS_TABSTOP) && !(cw->style & WS_DISABLED)) {
      first = c;
      break;
    }
  }
  if (!first && !w->children.empty()) first = w->children.front();
  LRESULT r = SendMessage(dlg, WM_INITDIALOG, first, param);
  if (!IsWindow(dlg)) return 0;
  // A nonzero answer to WM_INITDIALOG asks for the default focus; zero leaves the focus wherever
  // the procedure put it. The procedure may also have destroyed the candidate, hence the IsWindow
  // test.
  if (r && first && IsWindow(first)) SetFocus(first);
  return dlg;
}

// Re-enables the owner however the modal loop is left, and makes its
// top-level window the active one again when the dialog left none active.
struct OwnerGuard {
  HWND owner;
  BOOL was_disabled;
  // EnableWindow returns whether the window was already disabled. With nested dialogs on one
  // owner, the inner guard therefore leaves it disabled, and the outer guard enables it again.
  explicit OwnerGuard(HWND o) : owner(o), was_disabled(o ? EnableWindow(o, 0) : 0) {}
  ~OwnerGuard() {
    if (!owner || !IsWindow(owner)) return;
    if (!was_disabled) EnableWindow(owner, 1);
    HWND top = owner;
    while (GetParent(top)) top = GetParent(top);
    if (GetActiveWindow() == 0 && IsWindowVisible(top)) SetActiveWindow(top);
  }
};

// Destroys the dialog however the modal loop is left, and gives the focus
// back to the window that had it.
struct DialogGuard {
  HWND dlg;
  HWND focus;
  ~DialogGuard() {
    if (IsWindow(dlg)) DestroyWindow(dlg);
    if (focus && IsWindow(focus) && IsWindowEnabled(focus)) SetFocus(focus);
  }
};

// Stands in when no responder is set. Declining to act makes the modal loop cancel the dialog as
// soon as no message waits.
bool batch_dialog(const DialogCall&) { return false; }

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace

LRESULT dialog_class_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgProc(h, msg, wp, lp); }

// Walks backwards so that an erase does not shift entries still to be visited. Module 0 removes
// nothing, which keeps templates registered under 0.
void forget_module_templates(HINSTANCE m) {
  auto& v = templates();
  for (size_t i = v.size(); i-- > 0;)
    if (v[i].first.module == m && m != 0) v.erase(v.begin() + static_cast<long>(i));
}

}  // namespace win::detail

using namespace win::detail;

int DialogBox(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc) {
  return DialogBoxParam(inst, tmpl, owner, proc, 0);
}

// Returns the value given to EndDialog, or -1 when the template is unknown, creation fails, or the
// window is destroyed before the loop sees a result. Queued messages are handled first; the
// responder is asked when the queue is empty.
int DialogBoxParam(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (!win::find_dialog_template(inst, tmpl)) return -1;
  // Read before the owner is disabled and the dialog created, since both can move the focus.
  HWND had_focus = GetFocus();
  OwnerGuard owner_guard(IsWindow(owner) ? owner : 0);
  HWND dlg = make_dialog(inst, tmpl, owner, proc, param);
  if (!dlg) return -1;
  // Declared after owner_guard and so destroyed before it: the dialog is gone by the time
  // OwnerGuard tests whether any window is still active.
  DialogGuard guard{dlg, had_focus};
  int depth = 0;
  // The new dialog ranks one above the highest modal number in use: with dialogs at 1 and 2 open,
  // it gets 3.
  for (auto& [k, other] : state().windows.all()) depth = std::max(depth, other->modal);
  find(dlg)->modal = depth + 1;
  ShowWindow(dlg, SW_SHOW);
  std::string name = find(dlg) ? find(dlg)->template_name : std::string();
  int round = 0;
  // A responder that keeps claiming to act while no message comes is
  // stopped after this many rounds in a row; a message taken starts the
  // count again, so a person who takes long over a dialog keeps it.
  int idle_rounds = 0;
  constexpr int kMaxIdleRounds = 10000;
  for (;;) {
    Window* w = find(dlg);
    if (!w) return -1;
    // Tested before a message is taken, so an EndDialog call made inside WM_INITDIALOG ends the
    // loop at once.
    if (w->dialog_ended) return w->dialog_result;
    MSG m;
    // No window filter is given, so messages for other windows are dispatched too while the dialog
    // is up.
    if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      idle_rounds = 0;
      if (m.message == WM_QUIT) {
        // Taking WM_QUIT removed it from the queue. Posting it again lets the enclosing message
        // loop see it once this dialog has ended with IDCANCEL.
        PostQuitMessage(static_cast<int>(m.wParam));
        EndDialog(dlg, IDCANCEL);
        continue;
      }
      // IsDialogMessage dispatches what belongs to the dialog itself; dispatching here as well
      // would deliver such a message twice.
      if (!IsDialogMessage(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
      continue;
    }
    // Nothing waiting: the person at the screen acts.
    bool acted = false;
    if (idle_rounds < kMaxIdleRounds) {
      // Looked up again each round, so a responder installed while the dialog runs takes over from
      // the next round.
      win::DialogResponder r = state().dialog_responder ? state().dialog_responder : win::DialogResponder(batch_dialog);
      acted = r(win::DialogCall{dlg, name, round});
    }
    ++round;
    ++idle_rounds;
    if (!acted) {
      // The responder may have ended or destroyed the dialog and still returned false; the top of
      // the loop then settles the result.
      Window* still = find(dlg);
      if (!still || still->dialog_ended) continue;
      // The dialog's own cancel handling runs first and may choose another result. If it leaves
      // the dialog open, EndDialog forces IDCANCEL, so a procedure that ignores Cancel cannot keep
      // the loop running.
      SendMessage(dlg, WM_COMMAND, IDCANCEL, MAKELONG(GetDlgItem(dlg, IDCANCEL), BN_CLICKED));
      still = find(dlg);
      if (still && !still->dialog_ended) EndDialog(dlg, IDCANCEL);
    }
  }
}

HWND CreateDialog(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc) {
  return CreateDialogParam(inst, tmpl, owner, proc, 0);
}

HWND CreateDialogParam(HINSTANCE inst, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  const win::DialogTemplate* t = win::find_dialog_template(inst, tmpl);
  if (!t) return 0;
  // Read before make_dialog, which strips WS_VISIBLE from the window and may run code that changes
  // the registered templates, leaving t dangling.
  bool visible = (t->style & WS_VISIBLE) != 0;
  HWND dlg = make_dialog(inst, tmpl, owner, proc, param);
  if (dlg && visible) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// Just records the result; the window stays until DialogBoxParam leaves its loop. A modeless
// dialog is not destroyed by this call, and a second call before the loop looks replaces the first
// result.
BOOL EndDialog(HWND dlg, int result) {
  Window* w = find(dlg);
  if (!w || !w->is_dialog) return 0;
  w->dialog_ended = true;
  w->dialog_result = result;
  return 1;
}

// Offers the message to the dialog procedure first, and falls back to default handling when there
// is none or it returns 0.
LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(dlg);
  if (!w) return 0;
  if (w->dlg_proc) {
    DLGPROC p = w->dlg_proc;
    // Cleared for each message, so that a value stored for an earlier one is not returned for this
    // one.
    w->dlg_msg_result = 0;
    BOOL r = p(dlg, msg, wp, lp);
    // For these two messages the procedure's return value is itself the answer: the focus choice
    // here, the brush for WM_CTLCOLOR. For others it merely says "handled", and the answer comes
    // from dlg_msg_result.
    if (msg == WM_INITDIALOG) return r;
    if (msg == WM_CTLCOLOR && r) return r;
    if (r) {
      w = find(dlg);
      return w ? w->dlg_msg_result : 0;
    }
    if (!(w = find(dlg))) return 0;
  }
  switch (msg) {
    case WM_CLOSE:
      // Closing is turned into a posted Cancel command, so the procedure decides what happens and
      // the window is not destroyed here.
      PostMessage(dlg, WM_COMMAND, IDCANCEL, MAKELONG(GetDlgItem(dlg, IDCANCEL), BN_CLICKED));
      return 0;
    case WM_INITDIALOG: return 1;
    case WM_COMMAND: return 0;
    default: return DefWindowProc(dlg, msg, wp, lp);
  }
}

// A return of 1 means the message is finished with, and the caller must not dispatch it. 0 means
// it belongs to another window.
BOOL IsDialogMessage(HWND dlg, MSG* m) {
  if (!m || !IsWindow(dlg)) return 0;
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return 0;
  if (m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
    Window* target = find(m->hwnd);
    // Enter has to reach a multiline edit as a line break, so it does not press OK there; Escape
    // still cancels.
    bool multiline_edit = target && target->cls && iequal(target->cls->name, "Edit") && (target->style & ES_MULTILINE);
    if (m->wParam == VK_ESCAPE || !multiline_edit) {
      int id = m->wParam == VK_ESCAPE ? IDCANCEL : IDOK;
      HWND b = GetDlgItem(dlg, id);
      // With the OK button disabled, Enter is swallowed. Without any OK button, IDOK is still
      // sent, with 0 as the button handle.
      if (id == IDOK && b && !IsWindowEnabled(b)) return 1;
      SendMessage(dlg, WM_COMMAND, static_cast<WPARAM>(id), MAKELONG(b, BN_CLICKED));
      return 1;
    }
  }
  TranslateMessage(m);
  DispatchMessage(m);
  return 1;
}

// Searches direct children only, in child order, so with duplicate ids the first one is found.
HWND GetDlgItem(HWND dlg, int id) {
  Window* w = find(dlg);
  if (!w) return 0;
  for (HWND c : w->children) {
    Window* cw = find(c);
    if (cw && cw->id == id) return c;
  }
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = find(hwnd);
  return w ? w->id : 0;
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessage(c, msg, wp, lp) : 0;
}

void SetDlgItemText(HWND dlg, int id, const char* text) {
  if (HWND c = GetDlgItem(dlg, id)) SetWindowText(c, text);
}

int GetDlgItemText(HWND dlg, int id, char* buf, int max) {
  // Cleared up front so that the caller has an empty string even when the control does not exist.
  if (buf && max > 0) buf[0] = 0;
  HWND c = GetDlgItem(dlg, id);
  return c ? GetWindowText(c, buf, max) : 0;
}

void SetDlgItemInt(HWND dlg, int id, UINT value, BOOL is_signed) {
  char buf[16];
  // The signed form keeps the low 16 bits: 65535 is shown as -1 and 40000 as -25536.
  if (is_signed) std::snprintf(buf, sizeof buf, "%d", static_cast<int16_t>(value));
  else std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(value));
  SetDlgItemText(dlg, id, buf);
}

// Returns 0 both for a real zero and for a failure; translated tells them apart. Surrounding
// blanks are allowed, a sign only when is_signed, and any other character fails the whole text.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL is_signed) {
  if (translated) *translated = 0;
  HWND c = GetDlgItem(dlg, id);
  if (!c) return 0;
  std::string t = trim(win::window_text(c));
  if (t.empty()) return 0;
  size_t i = 0;
  bool neg = false;
  if (is_signed && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return 0;
  long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    // Stops early so that a long row of digits cannot overflow v. The limit lies above both
    // accepted ranges, leaving the exact test for after the sign is applied: "-32768" passes,
    // while signed "32768" fails.
    if (v > 70000) return 0;
  }
  if (neg) v = -v;
  if (is_signed ? (v < -32768 || v > 32767) : v > 65535) return 0;
  if (translated) *translated = 1;
  return static_cast<UINT>(v);
}

void CheckDlgButton(HWND dlg, int id, UINT check) { SendDlgItemMessage(dlg, id, BM_SETCHECK, check, 0); }

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

// With first 10, last 12 and check 11, button 11 is set and 10 and 12 are cleared. Ids without a
// control are skipped, and a check outside the range clears the whole group.
void CheckRadioButton(HWND dlg, int first, int last, int check) {
  for (int id = first; id <= last; ++id)
    if (GetDlgItem(dlg, id)) CheckDlgButton(dlg, id, id == check ? 1 : 0);
}

void MapDialogRect(HWND, RECT* r) {
  if (!r) return;
  r->left = du_x(r->left);
  r->right = du_x(r->right);
  r->top = du_y(r->top);
  r->bottom = du_y(r->bottom);
}

// Splits the spec into directory and pattern, makes that directory the current one for the whole
// process, then fills the list and the static text from there. Returns 0 when the spec names no
// usable directory.
int DlgDirList(HWND dlg, char* path_spec, int list_id, int static_id, UINT attrs) {
  std::string spec = path_spec ? path_spec : "";
  spec = trim(spec);
  if (spec.empty()) spec = "*.*";
  std::string p = win::dos_path(spec);
  std::string dir, pattern;
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    dir = p;
    pattern = "*.*";
  } else {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
      pattern = p;
    } else {
      dir = slash == 0 ? "/" : p.substr(0, slash);
      pattern = p.substr(slash + 1);
    }
    if (pattern.empty()) pattern = "*.*";
    if (!dir.empty() && !fs::is_directory(dir, ec)) return 0;
    // Without wildcards the last part must name a directory (handled above).
    if (pattern.find_first_of("*?") == std::string::npos) return 0;
  }
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) return 0;
  // The pattern goes back to the caller, where it fits in what was given.
  if (path_spec && pattern.size() <= std::strlen(path_spec)) std::strcpy(path_spec, pattern.c_str());
  // With list_id 0 or a missing control the list is skipped, but the directory has already changed
  // and the call still succeeds.
  HWND list = list_id ? GetDlgItem(dlg, list_id) : 0;
  if (list) {
    bool is_combo = false;
    if (Window* lw = find(list)) is_combo = lw->cls && iequal(lw->cls->name, "ComboBox");
    UINT reset = is_combo ? CB_RESETCONTENT : LB_RESETCONTENT;
    UINT add = is_combo ? CB_ADDSTRING : LB_ADDSTRING;
    SendMessage(list, reset, 0, 0);
    std::vector<std::string> files, dirs;
    for (const auto& e : fs::directory_iterator(".", ec)) {
      std::string n = e.path().filename().string();
      bool hidden = !n.empty() && n[0] == '.';
      if (hidden && !(attrs & DDL_HIDDEN)) continue;
      std::error_code ec2;
      if (e.is_directory(ec2)) {
        // Directories are listed whatever the pattern; it filters files alone. The brackets are
        // what DlgDirSelect later recognises them by.
        if (attrs & DDL_DIRECTORY) dirs.push_back("[" + n + "]");
      } else if (!(attrs & DDL_EXCLUSIVE) && win::dos_match(pattern, n)) {
        files.push_back(n);
      }
    }
    // The iterator does not report the parent directory, so it is added by hand, except at the
    // root, which has none.
    if ((attrs & DDL_DIRECTORY) && fs::current_path(ec) != fs::path("/")) dirs.push_back("[..]");
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) { return icompare(a, b) < 0; });
    std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return icompare(a, b) < 0; });
    for (auto& f : files) SendMessage(list, add, 0, reinterpret_cast<LPARAM>(f.c_str()));
    for (auto& d : dirs) SendMessage(list, add, 0, reinterpret_cast<LPARAM>(d.c_str()));
  }
  if (static_id) {
    std::string cwd = fs::current_path(ec).string();
    SetDlgItemText(dlg, static_id, cwd.c_str());
  }
  return 1;
}

// Returns 1 for a directory and 0 for a file or no selection. The caller's buffer must have room
// for the result and its terminator, as no size is passed.
BOOL DlgDirSelect(HWND dlg, char* out, int list_id) {
  if (out) out[0] = 0;
  HWND list = GetDlgItem(dlg, list_id);
  if (!list) return 0;
  Window* lw = find(list);
  bool is_combo = lw && lw->cls && iequal(lw->cls->name, "ComboBox");
  int i = static_cast<int>(SendMessage(list, is_combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
  if (i < 0) return 0;
  int len = static_cast<int>(SendMessage(list, is_combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
  if (len < 0) return 0;
  // One byte more than the text, for the terminator the control writes; the resize then drops it.
  std::string t(static_cast<size_t>(len) + 1, '\0');
  SendMessage(list, is_combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
  t.resize(static_cast<size_t>(len));
  bool is_dir = t.size() >= 2 && t.front() == '[' && t.back() == ']';
  // "[sub]" becomes "sub\", ready for a pattern to be appended and passed back to DlgDirList;
  // "[..]" becomes "..\".
  if (is_dir) t = t.substr(1, t.size() - 2) + "\\";
  if (out) std::strcpy(out, t.c_str());
  return is_dir ? 1 : 0;
}

namespace win {

// A template with the same module and name, ignoring case, is replaced in place; otherwise it is
// added at the end.
void register_dialog_template(HINSTANCE module, DialogTemplate t) {
  auto& v = templates();
  for (auto& [k, d] : v) {
    if (k.module == module && iequal(k.name, t.name)) {
      d = std::move(t);
      return;
    }
  }
  std::string name = t.name;
  v.push_back({TemplateKey{module, name}, std::move(t)});
}

// The pointer refers into the registered list, so it holds only until templates are next added,
// replaced or forgotten; copy what must outlive that.
const DialogTemplate* find_dialog_template(HINSTANCE module, const char* name) {
  if (!name) return nullptr;
  // A numeric resource id is looked up as text: id 101 matches a template registered under the
  // name "#101".
  std::string n = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name);
  HINSTANCE prog = program_instance();
  if (module == prog) module = 0;
  for (auto& [k, d] : templates()) {
    HINSTANCE km = k.module == prog ? 0 : k.module;
    if (km == module && iequal(k.name, n)) return &d;
  }
  return nullptr;
}

// Hands back the previous responder so that a caller can restore it. Setting an empty one brings
// back the default, which lets dialogs be cancelled.
DialogResponder set_dialog_responder(DialogResponder r) {
  DialogResponder old = std::move(state().dialog_responder);
  state().dialog_responder = std::move(r);
  return old;
}

// These helpers find the control by id and pass it on; a missing id reaches the user_ function as
// window 0.
bool dlg_type(HWND dlg, int id, const std::string& text) { return user_type(GetDlgItem(dlg, id), text); }
bool dlg_set_text(HWND dlg, int id, const std::string& text) { return user_set_text(GetDlgItem(dlg, id), text); }
bool dlg_click(HWND dlg, int id) { return user_click(GetDlgItem(dlg, id)); }
bool dlg_select(HWND dlg, int id, int index) { return user_select(GetDlgItem(dlg, id), index); }
std::string dlg_text(HWND dlg, int id) { return window_text(GetDlgItem(dlg, id)); }

}  // namespace win
