// Window classes, windows and their properties.
#include <algorithm>
#include <cstring>

#include "platform/win/internal.h"
#include "platform/win/module.h"

namespace win::detail {

// Keeps the window system's classes and windows in one process-wide State and carries out the
// calls a program makes on them. Programs hold number handles, which find() turns into Window
// objects, and most of the work ends in SendMessage to the window's own procedure. Such a
// procedure may destroy any window, so a Window pointer has to be looked up again after a message.
// Parent links and sibling lists describe the tree, with the front of a list being the top window.
// Creation sends a fixed series of messages, and destruction goes through destroy_tree, which
// clears the links before the handle is dropped.
State& state() {
  static State* s = [] {
    auto* st = new State;  // lives as long as the process
    return st;
  }();
  // Kept apart from the set-up of s above, because registering the classes calls state() again,
  // and entering the initializer of a static a second time while it runs is undefined.
  static bool classes_done = false;
  if (!classes_done) {
    // Set before the call: add_system_class comes back into state(), and with the flag still false
    // that would recurse without end.
    classes_done = true;
    register_system_classes();
  }
  return *s;
}

// Turns a handle into its Window, or null when there is none. The pointer is good just until the
// window is destroyed, so callers repeat the lookup after each step that can run a window
// procedure.
Window* find(HWND h) {
  if (h == 0 || h == HWND_BROADCAST) return nullptr;
  return state().windows.get(h);
}

bool iequal(const std::string& a, const std::string& b) { return icompare(a, b) == 0; }

// Orders two strings without regard to case, byte by byte. The first difference decides; if there
// is none, the shorter string comes first, so "abc" against "ABCD" gives -1.
int icompare(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast to unsigned char makes bytes above 127 sort after ASCII; as plain char they could
    // be negative and sort before it.
    int ca = static_cast<unsigned char>(win::ansi_lower(a[i]));
    int cb = static_cast<unsigned char>(win::ansi_lower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The length test comes first so that a shorter s fails at once. An empty prefix matches any
// string.
bool iprefix(const std::string& prefix, const std::string& s) {
  return s.size() >= prefix.size() && icompare(prefix, s.substr(0, prefix.size())) == 0;
}

// Reads the text pointer carried in a message parameter; a null pointer gives an empty string.
std::string lp_string(LPARAM lp) {
  const char* p = reinterpret_cast<const char*>(lp);
  return p ? std::string(p) : std::string();
}

// Copies as much as fits and ends it with a zero: "Hello" with max 4 leaves "Hel" and reports 3.
// With no buffer or a max of 0 or less nothing is written and the count is 0.
void copy_out(const std::string& s, char* buf, int max, int* copied) {
  int n = 0;
  if (buf != nullptr && max > 0) {
    n = std::min<int>(static_cast<int>(s.size()), max - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
  }
  if (copied) *copied = n;
}

// Takes the first match from the front of the list. That order is what lets a program's class hide
// a control class of the same name.
WindowClass* find_class(const std::string& name) {
  for (auto& c : state().classes)
    if (iequal(c->name, name)) return c.get();
  return nullptr;
}

namespace {

// Appends a built-in class. The system flag lets RegisterClass accept the same name again and
// keeps UnregisterClass from removing it.
void add_system_class(const char* name, WNDPROC proc, int extra = 0) {
  auto c = std::make_unique<WindowClass>();
  c->name = name;
  c->wc.lpfnWndProc = proc;
  c->wc.cbWndExtra = extra;
  c->wc.lpszClassName = nullptr;
  c->system = true;
  state().classes.push_back(std::move(c));
}

constexpr int kScreenW = 640;
constexpr int kScreenH = 480;
// Caption and menu bar heights feed both nonclient() and GetSystemMetrics, so layouts that a
// program computes from the metrics agree with the client area.
constexpr int kCaption = 20;
constexpr int kMenuBar = 18;

// Returns the live list that holds w, not a copy, so callers can reorder it in place. It goes by
// w->parent, so it must be called before that field is changed.
std::vector<HWND>& siblings(Window* w) {
  if (w->parent) {
    if (Window* p = find(w->parent)) return p->children;
  }
  return state().top_level;
}

// Works out how much of each edge is not client area. With WS_OVERLAPPEDWINDOW and a menu, the
// left, right and bottom are 4 and the top is 4 + 19 + 18 = 41.
void nonclient(const Window* w, int* l, int* t, int* r, int* b) {
  int border = 0;
  if (w->style & WS_THICKFRAME) border = 4;
  else if ((w->style & WS_CAPTION) == WS_DLGFRAME || (w->style & WS_DLGFRAME)) border = 4;
  else if (w->style & WS_BORDER) border = 1;
  *l = *r = *t = *b = border;
  // The caption overlaps the border by one pixel, hence the minus 1. The whole mask is compared
  // because WS_BORDER alone is one of the two caption bits.
  if ((w->style & WS_CAPTION) == WS_CAPTION) *t += kCaption - 1;
  // For a child the menu argument of CreateWindowEx was a control id, so it gets no menu bar.
  if (w->menu && !(w->style & WS_CHILD)) *t += kMenuBar;
  if (w->style & WS_VSCROLL) *r += 16;
  if (w->style & WS_HSCROLL) *b += 16;
}

// Takes the edges off the window size. A 640 by 480 overlapped window with a menu has a client
// area of 632 by 435; a window smaller than its frame gives 0 and not a negative size.
void client_size(const Window* w, int* cx, int* cy) {
  int l, t, r, b;
  nonclient(w, &l, &t, &r, &b);
  *cx = std::max(0, w->cx - l - r);
  *cy = std::max(0, w->cy - t - b);
}

// Screen position of a window's client-area origin.
POINT client_origin(HWND h) {
  POINT p;
  Window* w = find(h);
  // Climbs to the top-level window, adding at each level the position inside the parent and the
  // frame width, because x and y of a child count from its parent's client area.
  while (w) {
    int l, t, r, b;
    nonclient(w, &l, &t, &r, &b);
    p.x += w->x + l;
    p.y += w->y + t;
    w = w->parent ? find(w->parent) : nullptr;
  }
  return p;
}

// Sends WM_SIZE with the current client size. The minimized bit is looked at before the maximized
// one.
void send_size(HWND h) {
  Window* w = find(h);
  if (!w) return;
  int cx, cy;
  client_size(w, &cx, &cy);
  WPARAM kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
  SendMessage(h, WM_SIZE, kind, MAKELONG(static_cast<WORD>(cx), static_cast<WORD>(cy)));
}

void destroy_tree(HWND h);

}  // namespace

// Runs once, from state(). "#32770" and "#32769" are the names Windows gives to its dialog and
// desktop classes, and GetDesktopWindow looks up the second by name.
void register_system_classes() {
  add_system_class("Edit", edit_proc);
  add_system_class("Button", button_proc);
  add_system_class("Static", static_proc);
  add_system_class("ListBox", listbox_proc);
  add_system_class("ComboBox", combobox_proc);
  add_system_class("MDIClient", mdiclient_proc);
  add_system_class("#32770", dialog_class_proc, 0);
  add_system_class("#32769", DefWindowProc);
}

namespace {

// Destroys a window with what belongs to it: owned windows first, then WM_DESTROY, the children,
// WM_NCDESTROY, and at last the links and the handle. After each step that runs foreign code the
// window is looked up again, and the work stops if it is gone.
void destroy_tree(HWND h) {
  State& s = state();
  Window* w = find(h);
  if (!w || w->destroying) return;
  // Keeps a handler that calls DestroyWindow on the same window, during WM_DESTROY for instance,
  // from starting the work a second time.
  w->destroying = true;
  // Owned pop-ups go first.
  std::vector<HWND> owned;
  for (auto& [k, v] : s.windows.all())
    if (v->owner == h && !v->destroying) owned.push_back(static_cast<HWND>(k));
  // The handles were gathered first because destroying a window changes the table the loop above
  // walks through.
  for (HWND o : owned) destroy_tree(o);
  if ((w = find(h)) == nullptr) return;
  // Focus and capture are dropped before WM_DESTROY, so a handler no longer finds them on the
  // dying window. Focus on a descendant counts as well.
  if (s.focus == h || IsChild(h, s.focus)) s.focus = 0;
  if (s.capture == h) s.capture = 0;
  SendMessage(h, WM_DESTROY, 0, 0);
  if ((w = find(h)) == nullptr) return;
  // A copy, because each destroyed child takes itself out of w->children.
  std::vector<HWND> kids = w->children;
  for (HWND k : kids) destroy_tree(k);
  SendMessage(h, WM_NCDESTROY, 0, 0);
  if ((w = find(h)) == nullptr) return;
  HWND parent = w->parent;
  auto& sib = siblings(w);
  sib.erase(std::remove(sib.begin(), sib.end(), h), sib.end());
  if (parent) {
    Window* p = find(parent);
    // The MDI client hears of the loss after the child has left the sibling list, so it does not
    // find the child there.
    if (p && p->cls && iequal(p->cls->name, "MDIClient")) mdi_child_destroyed(parent, h);
  }
  // The window at the front of the top-level list takes over as active. Since h has already left
  // that list, it cannot be chosen again.
  if (s.active == h) s.active = s.top_level.empty() ? 0 : s.top_level.front();
  kill_window_timers(h);
  drop_window_messages(h);
  forget_window_dcs(h);
  if (w->menu && !(w->style & WS_CHILD)) destroy_menu_tree(w->menu);
  if (w->sys_menu) destroy_menu_tree(w->sys_menu);
  // Comes last because the lines above still read w.
  s.windows.take(h);
}

}  // namespace
}  // namespace win::detail

using namespace win::detail;

// Adds a window class and returns 0 if the name, the procedure or the structure is missing. A
// second class of the same name is refused, unless the first match is a built-in one, which the
// new class then hides.
ATOM RegisterClass(const WNDCLASS* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return 0;
  State& s = state();
  if (WindowClass* old = find_class(wc->lpszClassName)) {
    if (!old->system) return 0;  // already registered
  }
  auto c = std::make_unique<WindowClass>();
  c->wc = *wc;
  c->name = wc->lpszClassName;
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) c->menu_name = wc->lpszMenuName;
  // The strings belong to the caller and may not outlive the call. Their text is kept in name and
  // menu_name, and the copied pointers are cleared so that nobody follows them later.
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  win::proc_id(wc->lpfnWndProc);  // known from now on
  // A program's class of the same name as a control class comes first.
  s.classes.insert(s.classes.begin(), std::move(c));
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

// Refuses while a window still uses the class, because windows keep a bare pointer to it. Built-in
// classes are passed over.
BOOL UnregisterClass(const char* name, HINSTANCE) {
  if (!name) return 0;
  State& s = state();
  for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
    if (!(*it)->system && iequal((*it)->name, name)) {
      for (auto& [k, w] : s.windows.all())
        if (w->cls == it->get()) return 0;  // still in use
      s.classes.erase(it);
      return 1;
    }
  }
  return 0;
}

BOOL GetClassInfo(HINSTANCE, const char* name, WNDCLASS* out) {
  if (!name) return 0;
  WindowClass* c = find_class(name);
  if (!c) return 0;
  if (out) {
    *out = c->wc;
    // These pointers lead into the stored class, so they hold just as long as the class stays
    // registered.
    out->lpszClassName = c->name.c_str();
    out->lpszMenuName = c->menu_name.empty() ? nullptr : c->menu_name.c_str();
  }
  return 1;
}

// Returns the number of characters copied, without the closing zero. The name is spelled as it was
// registered, not as it was given to CreateWindow.
int GetClassName(HWND hwnd, char* buf, int max) {
  Window* w = find(hwnd);
  if (!w) return 0;
  int n;
  copy_out(w->cls ? w->cls->name : w->class_name, buf, max, &n);
  return n;
}

HWND CreateWindow(const char* cls, const char* title, DWORD style, int x, int y, int cx, int cy, HWND parent,
                  HMENU menu_or_id, HINSTANCE inst, void* param) {
  return CreateWindowEx(0, cls, title, style, x, y, cx, cy, parent, menu_or_id, inst, param);
}

// Builds the Window, links it into the tree and sends the creation messages in order. menu_or_id
// is a control id with WS_CHILD and a menu handle without it, and parent becomes the owner in the
// second case. It returns 0 for an unknown class, an unknown parent, a child without a parent, or
// a window that did not survive its own messages.
HWND CreateWindowEx(DWORD ex_style, const char* cls, const char* title, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU menu_or_id, HINSTANCE inst, void* param) {
  State& s = state();
  if (cls == nullptr) return 0;
  WindowClass* c = find_class(cls);
  if (!c) return 0;
  if (parent && !find(parent)) return 0;
  if ((style & WS_CHILD) && !parent) return 0;
  auto w = std::make_unique<Window>();
  Window* raw = w.get();
  raw->cls = c;
  raw->class_name = c->name;
  raw->proc = c->wc.lpfnWndProc;
  // These three bits are applied at the end through ShowWindow. If they were stored now,
  // ShowWindow would see no change and send no messages.
  raw->style = style & ~(WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
  raw->ex_style = ex_style;
  raw->inst = inst;
  raw->text = title ? title : "";
  if (style & WS_CHILD) {
    raw->parent = parent;
    raw->id = menu_or_id;
  } else {
    raw->owner = parent;
    raw->menu = menu_or_id;
    // A menu passed by the caller wins; the menu named by the class is loaded just when none was
    // given.
    if (!raw->menu && !c->menu_name.empty()) raw->menu = LoadMenu(c->wc.hInstance, c->menu_name.c_str());
  }
  // Placement: CW_USEDEFAULT gives a fixed default.
  if (x == CW_USEDEFAULT) x = y = (style & WS_CHILD) ? 0 : 16 * static_cast<int>(s.top_level.size() % 8);
  // Default sizes are 480 by 360, or 320 by 240 for a child. The default in cx replaces cy too,
  // whatever was passed.
  if (cx == CW_USEDEFAULT) {
    cx = (style & WS_CHILD) ? 320 : 480;
    cy = (style & WS_CHILD) ? 240 : 360;
  }
  raw->x = x;
  raw->y = y;
  raw->cx = std::max(0, cx);
  raw->cy = std::max(0, cy);
  raw->restore = RECT{raw->x, raw->y, raw->x + raw->cx, raw->y + raw->cy};
  HWND h = s.windows.add(std::move(w));
  if (h == 0) return 0;
  raw->hwnd = h;
  // A new child goes to the bottom of its parent's list, a new top-level window to the front of
  // its own.
  if (raw->parent) find(raw->parent)->children.push_back(h);
  else s.top_level.insert(s.top_level.begin(), h);

  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hInstance = inst;
  cs.hMenu = menu_or_id;
  cs.hwndParent = parent;
  cs.x = raw->x;
  cs.y = raw->y;
  cs.cx = raw->cx;
  cs.cy = raw->cy;
  // The style as the caller gave it, so a procedure can see WS_VISIBLE here although the window
  // does not have it yet.
  cs.style = style;
  cs.lpszName = title;
  cs.lpszClass = cls;
  cs.dwExStyle = ex_style;
  // The structure lives on this stack frame, so a procedure must copy what it wants to keep beyond
  // the message.
  LPARAM lp = reinterpret_cast<LPARAM>(&cs);

  if (!(style & WS_CHILD) || (style & WS_THICKFRAME)) {
    MINMAXINFO mm;
    mm.ptMaxSize = POINT{640, 480};
    mm.ptMaxTrackSize = POINT{640, 480};
    mm.ptMinTrackSize = POINT{100, 27};
    SendMessage(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  }
  // The procedure may have destroyed the window while handling the message, and raw would then
  // point at freed memory. The same check follows the later messages.
  if (!find(h)) return 0;
  if (SendMessage(h, WM_NCCREATE, 0, lp) == 0) {
    // A refused window still goes through the normal destruction, so its procedure gets WM_DESTROY
    // and WM_NCDESTROY.
    DestroyWindow(h);
    return 0;
  }
  if (!find(h)) return 0;
  RECT ncr{raw->x, raw->y, raw->x + raw->cx, raw->y + raw->cy};
  SendMessage(h, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&ncr));
  if (!find(h)) return 0;
  if (SendMessage(h, WM_CREATE, 0, lp) == -1) {
    DestroyWindow(h);
    return 0;
  }
  if (!find(h)) return 0;
  send_size(h);
  if (!find(h)) return 0;
  SendMessage(h, WM_MOVE, 0, MAKELONG(static_cast<WORD>(raw->x), static_cast<WORD>(raw->y)));
  if (!find(h)) return 0;
  if (style & WS_MAXIMIZE) ShowWindow(h, SW_SHOWMAXIMIZED);
  else if (style & WS_MINIMIZE) ShowWindow(h, SW_SHOWMINIMIZED);
  if ((style & WS_VISIBLE) && find(h)) ShowWindow(h, SW_SHOW);
  // Showing the window ran its procedure again, so the handle is returned just if the window still
  // exists.
  return find(h) ? h : 0;
}

// Returns 0 for an unknown window or one already being destroyed. A visible window is hidden
// first, so it gets WM_SHOWWINDOW before WM_DESTROY.
BOOL DestroyWindow(HWND hwnd) {
  Window* w = find(hwnd);
  if (!w || w->destroying) return 0;
  if (w->style & WS_VISIBLE) ShowWindow(hwnd, SW_HIDE);
  destroy_tree(hwnd);
  return 1;
}

BOOL IsWindow(HWND hwnd) { return find(hwnd) != nullptr; }

// Lets a replacement procedure pass a message on to the one it replaced. It calls proc directly,
// whatever procedure the window has now.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!proc || !find(hwnd)) return 0;
  return proc(hwnd, msg, wp, lp);
}

// The fallback for messages a procedure does not handle. It holds the plain text, font and redraw
// state of a window, so SetWindowText and GetWindowText work for windows that pass these messages
// on.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: return 1;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
      // The mask takes off the low four bits, which do not belong to the command.
      switch (wp & 0xFFF0) {
        // Goes through WM_CLOSE and not straight to DestroyWindow, so a program can ask the user
        // or refuse.
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        default: return 0;
      }
    case WM_SETTEXT: w->text = lp_string(lp); return 1;
    case WM_GETTEXT: {
      int n;
      copy_out(w->text, reinterpret_cast<char*>(lp), static_cast<int>(wp), &n);
      return n;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT: w->font = wp; return 0;
    case WM_GETFONT: return w->font;
    case WM_SETREDRAW: w->redraw = wp != 0; return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return 1;
    case WM_CTLCOLOR: return GetStockObject(0);
    case WM_MOUSEACTIVATE: return 1;
    default: return 0;
  }
}

// Reads a window field for a negative index, the dialog result for a dialog at index 0, or else
// the extra bytes. An extra value that was never set reads as 0.
LONG_PTR GetWindowLong(HWND hwnd, int index) {
  Window* w = find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return w->ex_style;
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_ID: return w->id;
    case GWW_HINSTANCE: return w->inst;
    case GWW_HWNDPARENT: return w->parent ? w->parent : w->owner;
    default: break;
  }
  if (w->is_dialog && index == DWL_MSGRESULT) return w->dlg_msg_result;
  int extra = w->cls ? w->cls->wc.cbWndExtra : 0;
  // A value needs room for at least a word: with cbWndExtra of 4, index 2 is accepted and index 3
  // is not.
  if (index < 0 || index + 2 > extra) return 0;
  auto it = w->extra.find(index);
  return it == w->extra.end() ? 0 : it->second;
}

// Returns the value from before the change. A 0 can mean failure or an old value of 0, so the two
// cannot be told apart by the result.
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) {
  note_change();
  Window* w = find(hwnd);
  if (!w) return 0;
  LONG_PTR old = GetWindowLong(hwnd, index);
  switch (index) {
    // Stores the bits and does nothing more: no message goes out, and changing WS_CHILD here does
    // not move the window to another list as SetParent does.
    case GWL_STYLE: w->style = static_cast<DWORD>(value); return old;
    case GWL_EXSTYLE: w->ex_style = static_cast<DWORD>(value); return old;
    case GWL_WNDPROC: {
      // A procedure number, or a procedure the layer knows: never an
      // address made up.
      WNDPROC p = value >= 0 && value <= 0xFFFFFFFF ? win::proc_from_id(static_cast<DWORD>(value)) : nullptr;
      // The value is tried as a number from proc_id first and then as the address of a procedure
      // already recorded. Anything else leaves the old procedure in place.
      if (!p) p = known_proc(value);
      if (!p) return 0;
      w->proc = p;
      return old;
    }
    case GWL_ID: w->id = static_cast<int>(value); return old;
    default: break;
  }
  if (w->is_dialog && index == DWL_MSGRESULT) {
    w->dlg_msg_result = value;
    return old;
  }
  int extra = w->cls ? w->cls->wc.cbWndExtra : 0;
  if (index < 0 || index + 2 > extra) return 0;
  // Values are kept whole under their offset, so writing at offset 0 does not disturb what was
  // stored at offset 2.
  w->extra[index] = value;
  return old;
}

// Gives the low 16 bits: for a style of 0x00CF0000 that is 0, so styles need the long form.
WORD GetWindowWord(HWND hwnd, int index) { return static_cast<WORD>(GetWindowLong(hwnd, index)); }
WORD SetWindowWord(HWND hwnd, int index, WORD value) {
  return static_cast<WORD>(SetWindowLong(hwnd, index, value));
}

// Goes through WM_SETTEXT so that a control can handle its text in its own way; null is sent as an
// empty string.
BOOL SetWindowText(HWND hwnd, const char* text) {
  if (!find(hwnd)) return 0;
  SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
  return 1;
}

int GetWindowText(HWND hwnd, char* buf, int max) {
  // Emptied first, so the caller gets a terminated string even when the window does not exist or
  // its procedure writes nothing.
  if (buf && max > 0) buf[0] = 0;
  if (!find(hwnd) || !buf || max <= 0) return 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(std::min(max, 0xFFFF)),
                                      reinterpret_cast<LPARAM>(buf)));
}

int GetWindowTextLength(HWND hwnd) {
  if (!find(hwnd)) return 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Changes the state bits and position first, then sends messages, then moves activation and focus.
// The result tells whether the window's own visible bit was set before, not whether the call
// succeeded.
BOOL ShowWindow(HWND hwnd, int cmd) {
  note_change();
  Window* w = find(hwnd);
  if (!w) return 0;
  BOOL was = (w->style & WS_VISIBLE) != 0;
  bool show = cmd != SW_HIDE;
  DWORD before = w->style;
  auto keep_restore = [&] {
    // Saves the rectangle just from the normal state. A window at 10,10 that is maximized and then
    // minimized still goes back to 10,10, because the second step does not overwrite it.
    if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->restore = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
  };
  switch (cmd) {
    case SW_SHOWMAXIMIZED: {
      keep_restore();
      w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      int pcx = 640, pcy = 480;
      // A maximized child fills the client area of its parent; other windows fill the 640 by 480
      // screen.
      if (w->parent) {
        RECT r;
        GetClientRect(w->parent, &r);
        pcx = r.right;
        pcy = r.bottom;
      }
      w->x = 0;
      w->y = 0;
      w->cx = pcx;
      w->cy = pcy;
      break;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      keep_restore();
      w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      // Without this test a normal window would be thrown back to an old saved rectangle.
      if (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) {
        w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
        w->x = w->restore.left;
        w->y = w->restore.top;
        w->cx = w->restore.right - w->restore.left;
        w->cy = w->restore.bottom - w->restore.top;
      }
      break;
    default: break;
  }
  if (show) w->style |= WS_VISIBLE;
  else w->style &= ~WS_VISIBLE;
  // The exclusive or leaves just the bits that differ, so showing a window that is already visible
  // sends no WM_SHOWWINDOW.
  if (((before ^ w->style) & WS_VISIBLE) != 0) SendMessage(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
  if (!find(hwnd)) return was;
  if (((before ^ w->style) & (WS_MAXIMIZE | WS_MINIMIZE)) != 0) send_size(hwnd);
  if (show) InvalidateRect(hwnd, nullptr, 1);
  // The remaining show commands leave the active window alone. Child windows do not become active
  // either, by the test that follows.
  bool activating = cmd == SW_SHOWNORMAL || cmd == SW_SHOW || cmd == SW_SHOWMAXIMIZED || cmd == SW_RESTORE;
  if (activating && !(w->style & WS_CHILD) && state().active != hwnd) SetActiveWindow(hwnd);
  if (!find(hwnd)) return was;
  if (!show && state().active == hwnd) state().active = 0;
  // A hidden window must not keep the focus, nor may a child inside it.
  if (!show && (state().focus == hwnd || IsChild(hwnd, state().focus))) state().focus = 0;
  return was;
}

// Needs the visible bit on the window and on its parents up to the top. The last lookup answers
// for a handle that names no window, where the loop does not run.
BOOL IsWindowVisible(HWND hwnd) {
  Window* w = find(hwnd);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return 0;
    w = w->parent ? find(w->parent) : nullptr;
  }
  return find(hwnd) != nullptr;
}

BOOL IsZoomed(HWND hwnd) {
  Window* w = find(hwnd);
  return w && (w->style & WS_MAXIMIZE) ? 1 : 0;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = find(hwnd);
  return w && (w->style & WS_MINIMIZE) ? 1 : 0;
}

// Returns whether the window was disabled before, not whether the call worked. WM_ENABLE goes out
// just on a real change: enabling a disabled window compares 1 with 0 and sends it.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  note_change();
  Window* w = find(hwnd);
  if (!w) return 0;
  BOOL was_disabled = (w->style & WS_DISABLED) != 0;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  if (was_disabled != !enable) SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  if (!enable && state().focus == hwnd) state().focus = 0;
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = find(hwnd);
  return w && !(w->style & WS_DISABLED) ? 1 : 0;
}

// Applies position, size and order first and sends WM_MOVE and WM_SIZE afterwards, so handlers see
// the final state. Values that equal the present ones count as no change and send nothing.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  note_change();
  Window* w = find(hwnd);
  if (!w) return 0;
  bool moved = false, sized = false;
  if (!(flags & SWP_NOMOVE) && (w->x != x || w->y != y)) {
    w->x = x;
    w->y = y;
    moved = true;
  }
  if (!(flags & SWP_NOSIZE) && (w->cx != cx || w->cy != cy)) {
    w->cx = std::max(0, cx);
    w->cy = std::max(0, cy);
    sized = true;
  }
  if (!(flags & SWP_NOZORDER)) {
    auto& sib = siblings(w);
    sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
    if (after == HWND_BOTTOM) sib.push_back(hwnd);
    else if (after == HWND_TOP) sib.insert(sib.begin(), hwnd);
    else {
      auto it = std::find(sib.begin(), sib.end(), after);
      // Puts the window directly behind after, or at the front when after is not one of its
      // siblings.
      sib.insert(it == sib.end() ? sib.begin() : it + 1, hwnd);
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (moved && find(hwnd)) SendMessage(hwnd, WM_MOVE, 0, MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
  if (sized && find(hwnd)) send_size(hwnd);
  if (!(flags & SWP_NOREDRAW) && (moved || sized)) InvalidateRect(hwnd, nullptr, 1);
  return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  // The 0 for after would mean HWND_TOP, but SWP_NOZORDER keeps the order as it is.
  return SetWindowPos(hwnd, 0, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Gives screen coordinates. A child at 10,10 in a parent at 100,100 with a frame of 4 on the left
// and 23 on top starts at 114,133. An unknown window leaves an empty rectangle.
void GetWindowRect(HWND hwnd, RECT* r) {
  if (!r) return;
  *r = RECT{};
  Window* w = find(hwnd);
  if (!w) return;
  POINT o = w->parent ? client_origin(w->parent) : POINT{};
  *r = RECT{o.x + w->x, o.y + w->y, o.x + w->x + w->cx, o.y + w->y + w->cy};
}

// The origin is always 0,0, so right and bottom are the client width and height.
void GetClientRect(HWND hwnd, RECT* r) {
  if (!r) return;
  *r = RECT{};
  Window* w = find(hwnd);
  if (!w) return;
  int cx, cy;
  client_size(w, &cx, &cy);
  *r = RECT{0, 0, cx, cy};
}

void ClientToScreen(HWND hwnd, POINT* p) {
  if (!p || !find(hwnd)) return;
  POINT o = client_origin(hwnd);
  p->x += o.x;
  p->y += o.y;
}

// The reverse of ClientToScreen; an unknown window leaves the point unchanged.
void ScreenToClient(HWND hwnd, POINT* p) {
  if (!p || !find(hwnd)) return;
  POINT o = client_origin(hwnd);
  p->x -= o.x;
  p->y -= o.y;
}

HWND GetParent(HWND hwnd) {
  Window* w = find(hwnd);
  if (!w) return 0;
  return w->parent ? w->parent : w->owner;
}

// Moves a window to another parent, or to the top level for 0, and returns the old parent. A 0 may
// thus mean failure or that there was no parent.
HWND SetParent(HWND hwnd, HWND parent) {
  note_change();
  Window* w = find(hwnd);
  // A window may not go under itself or under one of its own descendants; the tree would turn into
  // a ring and the loops that climb the parents would not end.
  if (!w || (parent && !find(parent)) || parent == hwnd || IsChild(hwnd, parent)) return 0;
  HWND old = w->parent;
  // Fetched while w->parent still names the old parent, since siblings() goes by that field.
  auto& sib = siblings(w);
  sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
  w->parent = parent;
  if (parent) {
    w->style |= WS_CHILD;
    find(parent)->children.push_back(hwnd);
  } else {
    w->style &= ~WS_CHILD;
    state().top_level.insert(state().top_level.begin(), hwnd);
  }
  return old;
}

// Walks the sibling list, where next is further back and previous further to the front. The ends
// give 0 and do not wrap around.
HWND GetWindow(HWND hwnd, UINT cmd) {
  Window* w = find(hwnd);
  if (!w) return 0;
  if (cmd == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  auto& sib = siblings(w);
  auto it = std::find(sib.begin(), sib.end(), hwnd);
  // The desktop window is in no sibling list and ends here.
  if (it == sib.end()) return 0;
  switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return it + 1 == sib.end() ? 0 : *(it + 1);
    case GW_HWNDPREV: return it == sib.begin() ? 0 : *(it - 1);
    default: return 0;
  }
}

HWND GetNextWindow(HWND hwnd, UINT cmd) { return GetWindow(hwnd, cmd); }

HWND GetTopWindow(HWND hwnd) {
  if (hwnd == 0) return state().top_level.empty() ? 0 : state().top_level.front();
  return GetWindow(hwnd, GW_CHILD);
}

// True at any depth below parent, but not for the window itself.
BOOL IsChild(HWND parent, HWND hwnd) {
  if (!parent) return 0;
  Window* w = find(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return 1;
    w = find(w->parent);
  }
  return 0;
}

// Creates the desktop on first use and again if it has been destroyed. It is not put into the
// top-level list, so FindWindow does not come across it.
HWND GetDesktopWindow() {
  State& s = state();
  if (!find(s.desktop)) {
    auto w = std::make_unique<Window>();
    w->cls = find_class("#32769");
    w->class_name = "#32769";
    w->proc = DefWindowProc;
    w->cx = kScreenW;
    w->cy = kScreenH;
    w->style = WS_VISIBLE;
    Window* raw = w.get();
    s.desktop = s.windows.add(std::move(w));
    raw->hwnd = s.desktop;
  }
  return s.desktop;
}

// Returns the frontmost match. A null class or title matches anything; the class is compared
// without regard to case, the title exactly.
HWND FindWindow(const char* cls, const char* title) {
  for (HWND h : state().top_level) {
    Window* w = find(h);
    if (!w) continue;
    if (cls && !iequal(w->class_name, cls)) continue;
    if (title && w->text != title) continue;
    return h;
  }
  return 0;
}

BOOL BringWindowToTop(HWND hwnd) {
  note_change();
  Window* w = find(hwnd);
  if (!w) return 0;
  auto& sib = siblings(w);
  sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
  sib.insert(sib.begin(), hwnd);
  return 1;
}

// Returns the window that had the focus. The new focus is stored before any message goes out, so a
// handler that calls GetFocus already sees it.
HWND SetFocus(HWND hwnd) {
  State& s = state();
  HWND old = s.focus;
  if (hwnd && !find(hwnd)) return 0;
  if (hwnd == old) return old;
  s.focus = hwnd;
  if (old && find(old)) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
  // The handler of WM_KILLFOCUS may have moved the focus elsewhere or destroyed the window, and
  // then this message would be false.
  if (hwnd && find(hwnd) && s.focus == hwnd) SendMessage(hwnd, WM_SETFOCUS, old, 0);
  return old;
}

HWND GetFocus() {
  State& s = state();
  // Clears a handle whose window is gone, so callers do not get a dead one.
  if (s.focus && !find(s.focus)) s.focus = 0;
  return s.focus;
}

// Stores the new window, brings it to the front, then tells the old window with 0 and the new one
// with 1. Activating the active window again sends nothing and leaves the order alone.
HWND SetActiveWindow(HWND hwnd) {
  State& s = state();
  if (!find(hwnd)) return 0;
  HWND old = s.active;
  if (old == hwnd) return old;
  s.active = hwnd;
  BringWindowToTop(hwnd);
  if (old && find(old)) SendMessage(old, WM_ACTIVATE, 0, MAKELONG(hwnd, 0));
  if (find(hwnd)) SendMessage(hwnd, WM_ACTIVATE, 1, MAKELONG(old, 0));
  return old;
}

HWND GetActiveWindow() {
  State& s = state();
  if (s.active && !find(s.active)) s.active = 0;
  return s.active;
}

HWND SetCapture(HWND hwnd) {
  State& s = state();
  HWND old = s.capture;
  // An unknown window releases the capture.
  s.capture = find(hwnd) ? hwnd : 0;
  return old;
}
void ReleaseCapture() { state().capture = 0; }
HWND GetCapture() {
  State& s = state();
  if (!find(s.capture)) s.capture = 0;
  return s.capture;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lp) {
  if (!proc) return 0;
  // Works on a copy because the callback may create or destroy windows. New ones are not visited
  // and destroyed ones are skipped.
  std::vector<HWND> list = state().top_level;
  for (HWND h : list)
    if (find(h) && h != state().desktop && !proc(h, lp)) return 0;
  return 1;
}

// Visits each child and then its descendants before going to the next child. A callback that
// returns 0 stops the walk.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  Window* p = find(parent);
  if (!p || !proc) return 0;
  std::vector<HWND> list = p->children;
  for (HWND h : list) {
    if (!find(h)) continue;
    if (!proc(h, lp)) return 0;
    if (!EnumChildWindows(h, proc, lp) && find(h) && !find(h)->children.empty()) return 0;
  }
  return 1;
}

HTASK GetCurrentTask() { return 1; }
HTASK GetWindowTask(HWND hwnd) { return find(hwnd) ? 1 : 0; }

// The sizes must agree with what nonclient() takes off, since programs compute window sizes from
// them. Unknown indexes give 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return kScreenW;
    case SM_CYSCREEN: return kScreenH;
    // The height without the caption: 480 - 20 = 460.
    case SM_CYFULLSCREEN: return kScreenH - kCaption;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 4;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return kMenuBar;
    case SM_MOUSEPRESENT: return 1;
    case SM_CXMIN: return 100;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    default: return 0;
  }
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: case COLOR_BTNTEXT: case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_APPWORKSPACE: return RGB(192, 192, 192);
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_BTNSHADOW: case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    default: return RGB(192, 192, 192);
  }
}

// Sends WM_PAINT at once, but just to a window that is marked invalid and really visible.
void UpdateWindow(HWND hwnd) {
  Window* w = find(hwnd);
  if (!w || !w->invalid || !IsWindowVisible(hwnd)) return;
  // Cleared before the message, so an InvalidateRect made while painting is kept for the next
  // time.
  w->invalid = false;
  SendMessage(hwnd, WM_PAINT, 0, 0);
}

// Marks the window as a whole; the rectangle and the erase flag play no part. A handle of 0 marks
// every window.
void InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  note_change();
  if (hwnd == 0) {
    for (auto& [k, w] : state().windows.all()) w->invalid = true;
    return;
  }
  if (Window* w = find(hwnd)) w->invalid = true;
}

void ValidateRect(HWND hwnd, const RECT*) {
  if (Window* w = find(hwnd)) w->invalid = false;
}

// Moves no pixels: the window is marked for repainting and draws itself at its new scroll
// position.
void ScrollWindow(HWND hwnd, int, int, const RECT*, const RECT*) { InvalidateRect(hwnd, nullptr, 1); }

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
  Window* w = find(hwnd);
  if (!w || bar < 0 || bar > 1) return 0;
  int old = w->scroll_pos[bar];
  // The inner max keeps the upper limit from falling below the lower one, for which std::clamp is
  // undefined. With a range of 10 to 5 the position becomes 10.
  w->scroll_pos[bar] = std::clamp(pos, w->scroll_min[bar], std::max(w->scroll_min[bar], w->scroll_max[bar]));
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  Window* w = find(hwnd);
  return w && bar >= 0 && bar <= 1 ? w->scroll_pos[bar] : 0;
}

// Pulls the position into the new range: a position of 80 becomes 50 when the range is set to 0 to
// 50.
void SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL) {
  Window* w = find(hwnd);
  if (!w || bar < 0 || bar > 1) return;
  w->scroll_min[bar] = min;
  w->scroll_max[bar] = max;
  w->scroll_pos[bar] = std::clamp(w->scroll_pos[bar], min, std::max(min, max));
}

void GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
  Window* w = find(hwnd);
  bool ok = w && bar >= 0 && bar <= 1;
  if (min) *min = ok ? w->scroll_min[bar] : 0;
  if (max) *max = ok ? w->scroll_max[bar] : 0;
}

// Changes the style bits, which makes the client area 16 smaller or larger for each bar. No
// WM_SIZE is sent. SB_CTL matches no bits and changes nothing.
void ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  Window* w = find(hwnd);
  if (!w) return;
  DWORD bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : bar == SB_BOTH ? WS_HSCROLL | WS_VSCROLL : 0;
  if (show) w->style |= bits;
  else w->style &= ~bits;
}

int GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  // A pressed key gives -32768, so both a test for a negative number and a test of bit 0x8000
  // work.
  return state().keys[vk] ? static_cast<int16_t>(0x8000) : 0;
}

// Opens no help. It notes the call as file, command and data, so HELP_CONTEXT with topic 42 in
// app.hlp becomes "app.hlp|1|42", which help_calls() hands back.
BOOL WinHelp(HWND, const char* file, UINT cmd, DWORD data) {
  state().help_calls.push_back(std::string(file ? file : "") + "|" + std::to_string(cmd) + "|" + std::to_string(data));
  return 1;
}

namespace win {

std::vector<HWND> child_windows(HWND parent) {
  Window* w = find(parent);
  return w ? w->children : std::vector<HWND>{};
}

std::vector<HWND> top_level_windows() {
  std::vector<HWND> out;
  for (HWND h : state().top_level)
    if (h != state().desktop) out.push_back(h);
  return out;
}

std::vector<std::string> help_calls() { return state().help_calls; }

// Brings windows, input and timers back to an empty state; registered classes and procedure
// numbers stay.
void reset_windows() {
  State& s = state();
  std::vector<HWND> tops = s.top_level;
  for (HWND h : tops) DestroyWindow(h);
  std::vector<HWND> rest;
  for (auto& [k, w] : s.windows.all()) rest.push_back(static_cast<HWND>(k));
  // Takes what the first pass left, such as the desktop. Handles that have died in the meantime do
  // no harm, because DestroyWindow returns 0 for them.
  for (HWND h : rest) DestroyWindow(h);
  // Emptied after the windows are gone, since their procedures may post messages while being
  // destroyed.
  s.queue.clear();
  forget_all_input();
  s.timers.clear();
  s.quit_pending = false;
  s.focus = s.active = s.capture = 0;
  s.help_calls.clear();
  for (bool& k : s.keys) k = false;
}

void set_list_capacity(int items) { state().list_capacity = items < 0 ? 0 : items; }

// Gives a procedure a number that fits a DWORD: 0x50000 plus its place in the list, so place 3 is
// 0x50003. The same procedure gets the same number again. Place 0 must already be taken, because
// proc_from_id rejects 0x50000.
DWORD proc_id(WNDPROC proc) {
  if (!proc) return 0;
  auto& v = state().procs;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == proc) return static_cast<DWORD>(0x50000 + i);
  v.push_back(proc);
  return static_cast<DWORD>(0x50000 + v.size() - 1);
}

}  // namespace win

namespace win::detail {
// Finds the recorded procedure whose address equals value. The classes are searched too, since the
// procedures of built-in classes are not put in the list when they are registered. The recorded
// pointer is returned, and value itself is never called.
WNDPROC known_proc(LONG_PTR value) {
  for (WNDPROC p : state().procs)
    if (p && reinterpret_cast<LONG_PTR>(p) == value) return p;
  for (auto& c : state().classes)
    if (reinterpret_cast<LONG_PTR>(c->wc.lpfnWndProc) == value) return c->wc.lpfnWndProc;
  return nullptr;
}
}  // namespace win::detail

namespace win {

WNDPROC proc_from_id(DWORD id) {
  auto& v = state().procs;
  // The first test also keeps the unsigned subtraction from wrapping round for small numbers.
  if (id <= 0x50000 || id - 0x50000 >= v.size()) return nullptr;
  return v[id - 0x50000];
}

// Asks for the length, reads the text into a buffer with one more place for the closing zero, then
// cuts the string to the count really copied.
std::string window_text(HWND hwnd) {
  int n = GetWindowTextLength(hwnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowText(hwnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(got));
  return s;
}

}  // namespace win
