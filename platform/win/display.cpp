// The window tree described for a display, the change count, and message
// boxes shown as modal dialogs of the layer.
#include <algorithm>
#include <map>

#include "platform/win/internal.h"

namespace win::detail {
namespace {

// Reads the tree without sending a message and without noting a change.
struct Describing {
  // The former value is restored rather than false, so a nested guard does not end the outer one
  // early.
  bool old;
  Describing() : old(state().describing) { state().describing = true; }
  ~Describing() { state().describing = old; }
};

// Describes the items of m in order and calls itself for pop-ups. Levels 0 to 7 are read; a pop-up
// below that comes back with no items, which also ends the walk if a menu contains itself.
std::vector<MenuView> menu_view(HMENU m, int depth = 0) {
  std::vector<MenuView> out;
  int n = GetMenuItemCount(m);
  for (int i = 0; i < n && depth < 8; ++i) {
    UINT pos = static_cast<UINT>(i);
    UINT st = GetMenuState(m, pos, MF_BYPOSITION);
    MenuView v;
    char buf[256];
    GetMenuString(m, pos, buf, sizeof buf, MF_BYPOSITION);
    v.text = buf;
    v.separator = (st & MF_SEPARATOR) != 0;
    // Disabled and greyed items look the same to the display.
    v.greyed = (st & (MF_GRAYED | MF_DISABLED)) != 0;
    v.checked = (st & MF_CHECKED) != 0;
    if (st & MF_POPUP) v.items = menu_view(GetSubMenu(m, i), depth + 1);
    else v.id = GetMenuItemID(m, i);
    out.push_back(std::move(v));
  }
  return out;
}

// The order matters: a dialog is reported as one whatever its class, and the built-in classes are
// recognised before the parent is looked at, so an edit inside an MDI client is still an edit.
std::string kind_of(const Window& w) {
  const std::string& c = w.cls ? w.cls->name : w.class_name;
  if (w.is_dialog) return "dialog";
  if (iequal(c, "Edit")) return "edit";
  if (iequal(c, "ListBox")) return "listbox";
  if (iequal(c, "ComboBox")) return "combobox";
  if (iequal(c, "Static")) return "static";
  if (iequal(c, "MDIClient")) return "mdiclient";
  if (iequal(c, "Button")) {
    // The button type is a value in the low style bits, not a set of flags, so it is masked and
    // compared as a whole.
    switch (w.style & BS_TYPEMASK) {
      case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_3STATE: case BS_AUTO3STATE: return "checkbox";
      case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return "radio";
      case BS_GROUPBOX: return "groupbox";
      default: return "button";
    }
  }
  if (w.parent) {
    Window* p = find(w.parent);
    if (p && p->cls && iequal(p->cls->name, "MDIClient")) return "mdichild";
    return "child";
  }
  return "frame";
}

// Builds the view of h and, through itself, of its children. A handle without a window gives an
// empty view whose hwnd is 0.
WindowView view_of(HWND h, int depth) {
  WindowView v;
  Window* w = find(h);
  if (!w) return v;
  v.hwnd = h;
  v.cls = w->cls ? w->cls->name : w->class_name;
  v.kind = kind_of(*w);
  v.text = w->text;
  // Only a child window has a control id; for the others the view holds 0.
  v.id = (w->style & WS_CHILD) ? w->id : 0;
  v.x = w->x;
  v.y = w->y;
  v.cx = w->cx;
  v.cy = w->cy;
  RECT wr, cr;
  GetWindowRect(h, &wr);
  GetClientRect(h, &cr);
  POINT origin;
  ClientToScreen(h, &origin);
  v.client_x = origin.x - wr.left;
  v.client_y = origin.y - wr.top;
  // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
  v.client_cx = cr.right;
  v.client_cy = cr.bottom;
  // WS_CAPTION is two bits, one of them WS_BORDER. Testing for any bit would give every bordered
  // window a title bar.
  v.caption = (w->style & WS_CAPTION) == WS_CAPTION;
  v.visible = (w->style & WS_VISIBLE) != 0;
  v.enabled = !(w->style & WS_DISABLED);
  v.focused = state().focus == h;
  // A dialog stops being modal here as soon as it has been ended, even if its loop has not yet
  // returned.
  v.modal = w->modal > 0 && !w->dialog_ended;
  v.maximized = (w->style & WS_MAXIMIZE) != 0;
  v.minimized = (w->style & WS_MINIMIZE) != 0;
  // An MDI child is asked about within its client; otherwise only a window without a parent can be
  // active.
  v.active = v.kind == "mdichild" ? mdi_active_child(h) : (!w->parent && state().active == h);
  v.default_button = v.kind == "button" && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  describe_control(h, v);
  if (w->menu && !(w->style & WS_CHILD)) v.menu = menu_view(w->menu);
  v.drawing = w->drawing;
  // Children are kept top first; a display draws bottom first.
  if (depth < 32)
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
      if (find(*it) && !find(*it)->destroying) v.children.push_back(view_of(*it, depth + 1));
  return v;
}

}  // namespace
}  // namespace win::detail

namespace win {
using namespace win::detail;

uint64_t change_count() { return state().changes; }

std::vector<WindowView> describe_windows() {
  Describing guard;
  std::vector<WindowView> out;
  // This is the live list, not a copy, so nothing called in the loop may create or destroy a
  // top-level window.
  const std::vector<HWND>& tops = state().top_level;
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    Window* w = find(*it);
    if (!w || w->destroying || *it == state().desktop) continue;
    out.push_back(view_of(*it, 0));
  }
  return out;
}

namespace {

struct BoxButton {
  int id;
  const char* label;
};

// The buttons in order from left to right. MB_OK and any unknown type give a single OK.
std::vector<BoxButton> box_buttons(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

constexpr const char* kBoxTemplate = "#MessageBox";

// The answer of a box: the button pressed. Closing the box (Escape, the
// Close command) answers Cancel where there is one; a box without Cancel
// answers with its default button.
struct BoxState {
  UINT style;
  bool has_cancel;
};

// Keyed by dialog, since a second box can open while the first still runs. The map is never freed,
// so it stays usable while the program exits.
std::map<HWND, BoxState>& open_boxes() {
  static auto* m = new std::map<HWND, BoxState>;
  return *m;
}

BOOL box_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto& boxes = open_boxes();
  if (msg == WM_INITDIALOG) {
    const BoxState& st = *reinterpret_cast<const BoxState*>(lp);
    // lp points at a variable of the responder; the copy serves the later messages until
    // WM_DESTROY removes it.
    boxes[dlg] = st;
    // The default button takes the focus.
    if (HWND b = GetDlgItem(dlg, default_button(st.style))) SetFocus(b);
    // 0 tells the dialog manager that the focus has been set here, so it does not move it to the
    // first control.
    return 0;
  }
  auto it = boxes.find(dlg);
  // Messages that come before WM_INITDIALOG find no entry and get the default handling.
  if (it == boxes.end()) return 0;
  if (msg == WM_DESTROY) {
    boxes.erase(it);
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  const BoxState st = it->second;
  int id = static_cast<int>(LOWORD(wp));
  // Enter sends OK and Escape Cancel: a box without such a button takes
  // its default.
  if (id == IDOK && !GetDlgItem(dlg, IDOK)) id = default_button(st.style);
  if (id == IDCANCEL && !st.has_cancel) id = default_button(st.style);
  // A command whose id belongs to no control of the box does not close it.
  if (!GetDlgItem(dlg, id)) return 0;
  EndDialog(dlg, id);
  return 1;
}

}  // namespace

MessageBoxResponder dialog_message_box_responder() {
  return [](const MessageBoxCall& call) {
    // Dialog units: about 4 per character across, 8 per line down.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
      size_t nl = call.text.find('\n', start);
      // The text "a\nb" gives two lines, and a final line break adds an empty one that also takes
      // up height.
      lines.push_back(call.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    size_t widest = call.caption.size();
    for (auto& l : lines) widest = std::max(widest, l.size());
    std::vector<BoxButton> buttons = box_buttons(call.style);
    // Each button takes 50 units: 40 for itself and 10 for the gap.
    int button_row = static_cast<int>(buttons.size()) * 50;
    // A text 40 characters wide gives 180 units. Three buttons raise the minimum to 160, still
    // below the limit of 320, as std::clamp requires.
    int cx = std::clamp(static_cast<int>(widest) * 4 + 20, std::max(120, button_row + 10), 320);
    // Two lines give 24 units; from 30 lines on the height stays at 248.
    int text_cy = std::min(static_cast<int>(lines.size()), 30) * 8 + 8;
    DialogTemplate t;
    t.name = kBoxTemplate;
    t.caption = call.caption;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.cx = cx;
    t.cy = text_cy + 48;  // the buttons and the title bar below and above the text
    t.x = (320 - cx) / 2;
    t.y = 60;
    DialogItem text;
    text.id = -1;
    text.cls = "static";
    text.text = call.text;
    text.x = 10;
    text.y = 8;
    text.cx = cx - 20;
    text.cy = text_cy;
    t.items.push_back(text);
    int def = default_button(call.style);
    // Centres the row, with half a gap before the first button. With cx 160 and three buttons they
    // start at 10, 60 and 110, and the last ends at 150, leaving 10 on each side.
    int x = (cx - button_row) / 2 + 5;
    bool has_cancel = false;
    for (const BoxButton& b : buttons) {
      DialogItem item;
      item.id = b.id;
      item.cls = "button";
      item.text = b.label;
      item.style = WS_TABSTOP | (b.id == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      item.x = x;
      item.y = text_cy + 14;
      item.cx = 40;
      item.cy = 14;
      t.items.push_back(item);
      x += 50;
      has_cancel = has_cancel || b.id == IDCANCEL;
    }
    // The template must be registered before DialogBoxParam, which finds it by name.
    register_dialog_template(0, std::move(t));
    BoxState st{call.style, has_cancel};
    // st may live on the stack because the call returns only after the box has closed. An owner
    // that no longer exists is replaced by none.
    int r = DialogBoxParam(0, kBoxTemplate, IsWindow(call.owner) ? call.owner : 0, box_proc,
                           reinterpret_cast<LPARAM>(&st));
    // A negative result means the dialog could not be run; the caller then gets the default
    // answer.
    return r < 0 ? def : r;
  };
}

}  // namespace win
