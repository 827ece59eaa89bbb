// MDI: the client window keeps its children, the active one and the
// window list of the window menu (ids from idFirstChild).
#include <algorithm>

#include "platform/win/internal.h"

namespace win::detail {
namespace {

// Runs the MDI client window, whose model holds the children in creation order, the active child
// and the window menu. Messages to mdiclient_proc create, destroy, switch and lay out the
// children, while DefFrameProc and DefMDIChildProc pass menu commands, closing and next or
// previous requests on to the same client. Switching goes through activate, which changes the
// model, tells the children and then rebuilds the menu's list. The messages sent on the way run
// window procedures that may destroy windows, so handles are tested again and the model is fetched
// again after such calls.
struct MdiModel : ControlModel {
  HMENU window_menu = 0;
  UINT first_id = 0;
  HWND active = 0;
  std::vector<HWND> order;  // creation order, for the window list ids
  int tiled = 0, cascaded = 0, arranged = 0;
  size_t menu_base = 0;     // items of the window menu before the list
  bool menu_listed = false;
};

// Null for an unknown handle and for a window whose model is of another kind, so callers can pass
// a handle they have not checked.
MdiModel* mdi(HWND client) {
  Window* w = find(client);
  return w ? dynamic_cast<MdiModel*>(w->model.get()) : nullptr;
}

// Rebuilds the window list at the end of the window menu.
void refresh_window_menu(HWND client) {
  MdiModel* m = mdi(client);
  if (!m || !IsMenu(m->window_menu)) return;
  if (m->menu_listed) {
    while (GetMenuItemCount(m->window_menu) > static_cast<int>(m->menu_base))
      DeleteMenu(m->window_menu, static_cast<UINT>(m->menu_base), MF_BYPOSITION);
  } else {
    // The first listing takes the current item count as the base, and later ones cut the menu back
    // to it. With a base of 4 and two children, the separator sits at position 4 and the children
    // at 5 and 6.
    m->menu_base = static_cast<size_t>(GetMenuItemCount(m->window_menu));
  }
  m->menu_listed = true;
  if (m->order.empty()) return;
  AppendMenu(m->window_menu, MF_SEPARATOR, 0, nullptr);
  // Nine at most, so the mnemonic stays a single digit. The id is first_id plus the index in
  // order, which DefFrameProc turns back into a child.
  for (size_t i = 0; i < m->order.size() && i < 9; ++i) {
    HWND c = m->order[i];
    std::string label = "&" + std::to_string(i + 1) + " " + window_text(c);
    AppendMenu(m->window_menu, MF_STRING | (c == m->active ? MF_CHECKED : 0), static_cast<UINT>(m->first_id + i),
               label.c_str());
  }
}

void activate(HWND client, HWND child) {
  MdiModel* m = mdi(client);
  if (!m || (child && GetParent(child) != client)) return;
  HWND old = m->active;
  if (old == child) return;
  // Set before a message goes out: a handler that asks for the active child sees the new one, and
  // a nested request for the same child ends at the test above.
  m->active = child;
  if (child) BringWindowToTop(child);
  // The child losing activation is told first, with wParam 0, then the new one with 1. Both get
  // the new child in the low word and the old one in the high word.
  if (old && IsWindow(old)) SendMessage(old, WM_MDIACTIVATE, 0, MAKELONG(child, old));
  if (child && IsWindow(child)) {
    SendMessage(child, WM_MDIACTIVATE, 1, MAKELONG(child, old));
    if (IsWindow(child)) SendMessage(child, WM_CHILDACTIVATE, 0, 0);
    // The active child takes the focus unless it already holds it.
    HWND f = GetFocus();
    if (IsWindow(child) && f != child && !IsChild(child, f)) SetFocus(child);
  }
  refresh_window_menu(client);
}

}  // namespace

bool mdi_active_child(HWND h) {
  Window* w = find(h);
  if (!w || !w->parent) return false;
  MdiModel* m = mdi(w->parent);
  return m && m->active == h;
}

void mdi_child_destroyed(HWND client, HWND child) {
  MdiModel* m = mdi(client);
  if (!m) return;
  // Later children move up and their menu ids with them: if ids start at 100, removing the first
  // child gives the second one id 100.
  m->order.erase(std::remove(m->order.begin(), m->order.end(), child), m->order.end());
  if (m->active == child) {
    // Cleared before a successor is chosen, so activate sends no deactivation message to the child
    // being destroyed.
    m->active = 0;
    Window* cw = find(client);
    HWND next = 0;
    if (cw)
      for (HWND c : cw->children)
        if (c != child && IsWindow(c) && !find(c)->destroying) {
          // The children run top first, so this is the topmost one that is not being destroyed
          // itself.
          next = c;
          break;
        }
    if (next) activate(client, next);
  }
  refresh_window_menu(client);
}

LRESULT mdiclient_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find(h);
  if (!w) return 0;
  if (msg == WM_CREATE) {
    auto m = std::make_unique<MdiModel>();
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
    if (cs && cs->lpCreateParams) {
      auto* ccs = static_cast<CLIENTCREATESTRUCT*>(cs->lpCreateParams);
      m->window_menu = ccs->hWindowMenu;
      m->first_id = ccs->idFirstChild;
    }
    w->model = std::move(m);
    return 0;
  }
  MdiModel* m = mdi(h);
  // Before WM_CREATE has attached the model, messages get the default handling.
  if (!m) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_MDICREATE: {
      auto* mcs = reinterpret_cast<MDICREATESTRUCT*>(lp);
      if (!mcs || !mcs->szClass) return 0;
      DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                    WS_MINIMIZEBOX | WS_MAXIMIZEBOX | mcs->style;
      UINT id = static_cast<UINT>(m->first_id + m->order.size());
      // The maximise and minimise bits are held back here and applied through ShowWindow once the
      // child is in the list and active.
      HWND c = CreateWindow(mcs->szClass, mcs->szTitle, style & ~(WS_MAXIMIZE | WS_MINIMIZE), mcs->x, mcs->y,
                            mcs->cx, mcs->cy, h, static_cast<HMENU>(id), mcs->hOwner, mcs);
      // Creating the child runs its window procedure, which may destroy the client, so the old
      // model pointer cannot be relied on.
      if (!c || !(m = mdi(h))) return 0;
      m->order.push_back(c);
      activate(h, c);
      if (!IsWindow(c)) return 0;
      if (mcs->style & WS_MAXIMIZE) ShowWindow(c, SW_SHOWMAXIMIZED);
      else if (mcs->style & WS_MINIMIZE) ShowWindow(c, SW_SHOWMINIMIZED);
      refresh_window_menu(h);
      return IsWindow(c) ? c : 0;
    }
    case WM_MDIDESTROY:
      if (GetParent(static_cast<HWND>(wp)) == h) DestroyWindow(static_cast<HWND>(wp));
      return 0;
    case WM_MDIACTIVATE:
      activate(h, static_cast<HWND>(wp));
      return 0;
    case WM_MDIGETACTIVE:
      if (m->active && !IsWindow(m->active)) m->active = 0;
      return MAKELONG(m->active, static_cast<WORD>(m->active && IsZoomed(m->active) ? 1 : 0));
    case WM_MDINEXT: {
      if (m->order.empty()) return 0;
      HWND from = wp ? static_cast<HWND>(wp) : m->active;
      auto it = std::find(m->order.begin(), m->order.end(), from);
      size_t i = it == m->order.end() ? 0 : static_cast<size_t>(it - m->order.begin());
      size_t n = m->order.size();
      // Steps through creation order and wraps round: with three children, going back from index 0
      // gives (0 + 3 - 1) % 3 = 2. A child not in the list counts as index 0.
      size_t next = lp ? (i + n - 1) % n : (i + 1) % n;
      activate(h, m->order[next]);
      return 0;
    }
    case WM_MDIMAXIMIZE: ShowWindow(static_cast<HWND>(wp), SW_SHOWMAXIMIZED); return 0;
    case WM_MDIRESTORE: ShowWindow(static_cast<HWND>(wp), SW_RESTORE); return 0;
    case WM_MDITILE:
    case WM_MDICASCADE: {
      // Restores the children and lays them out over the client area.
      RECT r;
      GetClientRect(h, &r);
      // The handles are copied out first, so the loop does not depend on the child list staying
      // unchanged while windows move.
      std::vector<HWND> kids;
      for (HWND c : w->children)
        if (IsWindow(c) && !IsIconic(c)) kids.push_back(c);
      int n = static_cast<int>(kids.size());
      // Tiling stacks full-width rows: a height of 300 with three children gives tops of 0, 100
      // and 200. Cascading shifts each child by 20 and gives it three quarters of the area. With
      // no children the loop does not run, so nothing is divided by zero.
      for (int i = 0; i < n; ++i) {
        if (IsZoomed(kids[static_cast<size_t>(i)])) ShowWindow(kids[static_cast<size_t>(i)], SW_RESTORE);
        if (msg == WM_MDITILE)
          MoveWindow(kids[static_cast<size_t>(i)], 0, r.bottom * i / n, r.right, r.bottom / n, 1);
        else
          MoveWindow(kids[static_cast<size_t>(i)], 20 * i, 20 * i, r.right * 3 / 4, r.bottom * 3 / 4, 1);
      }
      if ((m = mdi(h))) (msg == WM_MDITILE ? m->tiled : m->cascaded)++;
      return 0;
    }
    case WM_MDIICONARRANGE: m->arranged++; return 0;
    case WM_MDISETMENU: {
      HMENU old = GetMenu(GetParent(h));
      if (HIWORD(lp)) {
        m->window_menu = HIWORD(lp);
        // The new menu holds no list yet, so its present item count must become the base.
        m->menu_listed = false;
        refresh_window_menu(h);
      }
      if (LOWORD(lp) && GetParent(h)) SetMenu(GetParent(h), LOWORD(lp));
      return old;
    }
    case WM_SIZE: return 0;
    default: return DefWindowProc(h, msg, wp, lp);
  }
}

}  // namespace win::detail

using namespace win::detail;

LRESULT DefFrameProc(HWND frame, HWND client, UINT msg, WPARAM wp, LPARAM lp) {
  MdiModel* m = mdi(client);
  switch (msg) {
    case WM_COMMAND:
      // The reverse of the numbering in refresh_window_menu; ids outside the list fall through to
      // the tests below.
      if (m && wp >= m->first_id && wp < m->first_id + m->order.size()) {
        HWND c = m->order[wp - m->first_id];
        if (IsIconic(c)) ShowWindow(c, SW_RESTORE);
        activate(client, c);
        return 0;
      }
      // Commands of a maximised child's system menu go to the child.
      if (m && m->active && (wp & 0xF000) == 0xF000) return SendMessage(m->active, WM_SYSCOMMAND, wp, lp);
      return DefWindowProc(frame, msg, wp, lp);
    case WM_SIZE:
      // The client is given the frame's whole client area. A frame that wants room for something
      // else must place the client itself instead of passing WM_SIZE on.
      if (IsWindow(client)) {
        RECT r;
        GetClientRect(frame, &r);
        MoveWindow(client, 0, 0, r.right, r.bottom, 1);
      }
      return 0;
    case WM_SETFOCUS:
      if (IsWindow(client)) SetFocus(client);
      return 0;
    default: return DefWindowProc(frame, msg, wp, lp);
  }
}

LRESULT DefMDIChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND client = GetParent(hwnd);
  switch (msg) {
    case WM_CLOSE:
      if (client) SendMessage(client, WM_MDIDESTROY, hwnd, 0);
      else DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_NEXTWINDOW: SendMessage(client, WM_MDINEXT, hwnd, 0); return 0;
        case SC_PREVWINDOW: SendMessage(client, WM_MDINEXT, hwnd, 1); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
      }
    case WM_SETTEXT: {
      // The default handling comes first, so that the rebuilt list reads the new title.
      LRESULT r = DefWindowProc(hwnd, msg, wp, lp);
      refresh_window_menu(client);
      return r;
    }
    case WM_CHILDACTIVATE:
    case WM_SETFOCUS:
      return 0;
    case WM_MOUSEACTIVATE:
      if (client) activate(client, hwnd);
      return 1;
    default: return DefWindowProc(hwnd, msg, wp, lp);
  }
}

BOOL TranslateMDISysAccel(HWND client, MSG* msg) {
  MdiModel* m = mdi(client);
  if (!m || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  if (!state().keys[VK_CONTROL] || state().keys[VK_MENU]) return 0;
  HWND active = m->active;
  if (!active || !IsWindow(active)) return 0;
  if (msg->wParam == VK_F4) {
    // A greyed Close in the child's system menu refuses the key too.
    Window* aw = find(active);
    // GetMenuState returns 0xFFFF for a missing item, and that value has the MF_GRAYED bit set
    // too. Without the second test, a menu with no Close item would count as greyed.
    if (aw && aw->sys_menu && (GetMenuState(aw->sys_menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) &&
        GetMenuState(aw->sys_menu, SC_CLOSE, MF_BYCOMMAND) != 0xFFFF)
      return 1;
    SendMessage(active, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 1;
  }
  if (msg->wParam == VK_F6) {
    SendMessage(client, WM_MDINEXT, active, state().keys[VK_SHIFT] ? 1 : 0);
    return 1;
  }
  return 0;
}
