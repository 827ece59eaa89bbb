// The person's input from another thread: an inbox that any thread may
// fill, emptied into the message queue by the thread that runs the message
// loop, where DispatchMessage carries each event out.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win/ddebridge.h"
#include "platform/win/internal.h"

namespace win::detail {
namespace {

// More waiting events than this means nobody takes them: further ones are
// refused.
constexpr size_t kInboxLimit = 1024;

struct Inbox {
  std::mutex lock;
  std::deque<InputEvent> events;
  std::atomic<size_t> waiting{0};
  int fd = -1;
};

// Never destroyed: a thread may still post while the program ends.
Inbox& inbox() {
  static auto* b = [] {
    auto* in = new Inbox;
    in->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return in;
  }();
  return *b;
}

// Events posted to the queue and not yet carried out, by number (main thread).
struct Pending {
  std::map<LPARAM, InputEvent> events;
  LPARAM next = 0;
  InputCounts counts;
};
Pending& pending() {
  static auto* p = new Pending;
  return *p;
}

// The modal dialog on top, 0 when none runs.
HWND top_modal() {
  HWND top = 0;
  int level = 0;
  for (auto& [k, w] : state().windows.all())
    if (w->modal && !w->dialog_ended && !w->destroying && w->modal > level) {
      level = w->modal;
      top = static_cast<HWND>(k);
    }
  return top;
}

// The person can reach the window: it is live and shown, neither it nor a
// window it sits in is disabled, and it is inside the top modal dialog if
// one runs.
bool reachable(HWND h) {
  if (!IsWindow(h) || !IsWindowVisible(h)) return false;
  for (Window* w = find(h); w; w = w->parent ? find(w->parent) : nullptr)
    if (w->style & WS_DISABLED) return false;
  HWND modal = top_modal();
  return !modal || h == modal || IsChild(modal, h);
}

bool class_is(HWND h, const char* name) {
  Window* w = find(h);
  return w && w->cls && iequal(w->cls->name, name);
}

// The MDI child that holds the window, 0 when none does.
HWND mdi_child_of(HWND h) {
  for (Window* w = find(h); w && w->parent; w = find(w->parent))
    if (class_is(w->parent, "MDIClient")) return w->hwnd;
  return 0;
}

HWND top_level_of(HWND h) {
  Window* w = find(h);
  while (w && w->parent && find(w->parent)) w = find(w->parent);
  return w ? w->hwnd : 0;
}

// Activates what holds the window, as a click on it would.
void activate_holders(HWND h) {
  HWND top = top_level_of(h);
  if (top && GetActiveWindow() != top) SetActiveWindow(top);
  HWND child = mdi_child_of(h);
  if (child && IsWindow(child)) SendMessage(GetParent(child), WM_MDIACTIVATE, child, 0);
}

LPARAM point(int x, int y) {
  return MAKELONG(static_cast<WORD>(std::clamp(x, -32768, 32767)), static_cast<WORD>(std::clamp(y, -32768, 32767)));
}

bool carry_out(const InputEvent& e) {
  using K = InputEvent::Kind;
  HWND h = e.hwnd;
  if ((e.kind == K::Char || e.kind == K::Key) && h == 0) {
    h = GetFocus();
    if (!h) h = GetActiveWindow();
  }
  if (!reachable(h)) return false;
  switch (e.kind) {
    case K::Click:
      activate_holders(h);
      if (!reachable(h)) return false;
      if (class_is(h, "Button")) return user_click(h);
      if (class_is(h, "Edit")) {
        SetFocus(h);
        if (IsWindow(h) && e.code >= 0) SendMessage(h, EM_SETSEL, 0, MAKELONG(e.code, e.code));
        return true;
      }
      if (class_is(h, "ListBox") || class_is(h, "ComboBox")) {
        SetFocus(h);
        return true;
      }
      PostMessage(h, WM_LBUTTONDOWN, 0, point(e.x, e.y));
      PostMessage(h, WM_LBUTTONUP, 0, point(e.x, e.y));
      return true;
    case K::DoubleClick:
      // A double click on an icon restores the window, as on Windows.
      if (IsIconic(h)) {
        SendMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0);
        return true;
      }
      if (class_is(h, "ListBox") || class_is(h, "ComboBox")) {
        if (e.code >= 0 && !user_select(h, e.code)) return false;
        return IsWindow(h) && user_double_click(h);
      }
      PostMessage(h, WM_LBUTTONDBLCLK, 0, point(e.x, e.y));
      return true;
    case K::Select:
      if (!class_is(h, "ListBox") && !class_is(h, "ComboBox")) return false;
      if (GetFocus() != h) SetFocus(h);
      return IsWindow(h) && user_select(h, e.code);
    case K::Char:
      for (char c : e.text) {
        unsigned char b = static_cast<unsigned char>(c == '\n' ? '\r' : c);
        PostMessage(h, WM_CHAR, b, 1);
      }
      return true;
    case K::Key:
      if (e.code <= 0 || e.code > 0xFE) return false;
      return user_key(static_cast<UINT>(e.code), e.ctrl, e.shift, e.alt);
    case K::MenuOpen: {
      HMENU menu = GetMenu(h);
      if (!menu || (find(h)->style & WS_CHILD)) return false;
      SendMessage(h, WM_INITMENU, menu, 0);
      if (e.code != 0xFFFF && IsWindow(h)) {
        HMENU popup = GetSubMenu(GetMenu(h), e.code);
        if (popup) SendMessage(h, WM_INITMENUPOPUP, popup, MAKELONG(e.code, 0));
      }
      return true;
    }
    case K::Menu:
      if (e.code < 0 || e.code > 0xFFFF) return false;
      return user_menu(h, static_cast<UINT>(e.code));
    case K::Focus:
      activate_holders(h);
      if (IsWindow(h) && find(h)->parent && !class_is(GetParent(h), "MDIClient")) SetFocus(h);
      else if (IsWindow(h) && !find(h)->parent) BringWindowToTop(h);
      return true;
    case K::Resize:
    case K::Move: {
      Window* w = find(h);
      int x = e.kind == K::Move ? e.x : w->x;
      int y = e.kind == K::Move ? e.y : w->y;
      int cx = e.kind == K::Resize ? std::clamp(e.cx, 1, 8192) : w->cx;
      int cy = e.kind == K::Resize ? std::clamp(e.cy, 1, 8192) : w->cy;
      return MoveWindow(h, std::clamp(x, -8192, 8192), std::clamp(y, -8192, 8192), cx, cy, 1) != 0;
    }
    case K::Close: {
      Window* w = find(h);
      if (!(w->style & WS_SYSMENU)) return false;
      bool found = false;
      if (w->sys_menu && menu_item_greyed(w->sys_menu, SC_CLOSE, &found)) return false;
      SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    }
  }
  return false;
}

}  // namespace

void drain_input() {
  Inbox& b = inbox();
  if (b.waiting.load(std::memory_order_acquire) == 0) return;
  std::deque<InputEvent> got;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    got.swap(b.events);
    b.waiting.store(0, std::memory_order_release);
    uint64_t count;
    if (b.fd >= 0) (void)!::read(b.fd, &count, sizeof count);
  }
  Pending& p = pending();
  for (InputEvent& e : got) {
    p.next = p.next >= 0x7FFFFFFF ? 1 : p.next + 1;
    LPARAM id = p.next;
    HWND to = IsWindow(e.hwnd) ? e.hwnd : 0;
    p.events[id] = std::move(e);
    if (!PostMessage(to, kInputMessage, 0, id)) {
      p.events.erase(id);
      ++p.counts.refused;
    }
  }
}

LRESULT perform_input(const MSG& m) {
  Pending& p = pending();
  auto it = p.events.find(m.lParam);
  if (it == p.events.end()) return 0;
  InputEvent e = std::move(it->second);
  p.events.erase(it);
  bool done = carry_out(e);
  ++(done ? p.counts.done : p.counts.refused);
  return done ? 1 : 0;
}

void forget_input(LPARAM id) {
  if (pending().events.erase(id)) ++pending().counts.refused;
}

void forget_all_input() { pending().events.clear(); }

}  // namespace win::detail

namespace win {
using namespace win::detail;

bool post_input(const InputEvent& e) {
  Inbox& b = inbox();
  std::lock_guard<std::mutex> hold(b.lock);
  if (b.events.size() >= kInboxLimit) return false;
  b.events.push_back(e);
  b.waiting.store(b.events.size(), std::memory_order_release);
  uint64_t one = 1;
  if (b.fd >= 0) (void)!::write(b.fd, &one, sizeof one);
  return true;
}

int input_fd() { return inbox().fd; }

InputCounts input_counts() { return pending().counts; }

bool wait_for_input(long max_ms) {
  if (inbox().waiting.load(std::memory_order_acquire) != 0) return true;
  long t = next_timer_delay();
  if (max_ms >= 0 && (t < 0 || max_ms < t)) t = max_ms;
  // Other programs' DDE messages wake the loop as well.
  pollfd p[2] = {{input_fd(), POLLIN, 0}, {dde_bridge_fd(), POLLIN, 0}};
  int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, t < 0 ? -1 : static_cast<int>(std::min(t, 0x7FFFFFFFL)));
  return n >= 0 || errno != EINTR;
}

}  // namespace win
