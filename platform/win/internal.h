// Shared state of the window system (not for callers outside platform/win).
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/display.h"
#include "platform/win/dosfile.h"
#include "platform/win/gdi.h"
#include "platform/win/user.h"

namespace win::detail {

// Small-number handles over live objects. Numbers are handed out round the
// range, so a freed handle is not at once given to a new object.
template <class T>
class Registry {
 public:
  explicit Registry(uint32_t first = 1, uint32_t last = 0xFFFE) : first_(first), last_(last), next_(first) {}
  T* get(uint32_t h) const {
    auto it = items_.find(h);
    return it == items_.end() ? nullptr : it->second.get();
  }
  uint16_t add(std::unique_ptr<T> p) {
    if (items_.size() > last_ - first_) return 0;
    while (items_.count(next_)) next_ = next_ >= last_ ? first_ : next_ + 1;
    uint16_t h = static_cast<uint16_t>(next_);
    next_ = next_ >= last_ ? first_ : next_ + 1;
    items_[h] = std::move(p);
    return h;
  }
  std::unique_ptr<T> take(uint32_t h) {
    auto it = items_.find(h);
    if (it == items_.end()) return nullptr;
    std::unique_ptr<T> p = std::move(it->second);
    items_.erase(it);
    return p;
  }
  const std::map<uint32_t, std::unique_ptr<T>>& all() const { return items_; }
  size_t size() const { return items_.size(); }

 private:
  uint32_t first_, last_, next_;
  std::map<uint32_t, std::unique_ptr<T>> items_;
};

struct WindowClass {
  WNDCLASS wc;
  std::string name;
  std::string menu_name;
  bool system = false;
};

// The model behind a control; each control class keeps its own.
struct ControlModel {
  virtual ~ControlModel() = default;
};

struct Window {
  HWND hwnd = 0;
  WindowClass* cls = nullptr;
  std::string class_name;
  WNDPROC proc = nullptr;
  HWND parent = 0;
  HWND owner = 0;
  HMENU menu = 0;        // menu bar of a top-level window
  HMENU sys_menu = 0;
  int id = 0;            // child id
  DWORD style = 0;
  DWORD ex_style = 0;
  HINSTANCE inst = 0;
  std::string text;
  int x = 0, y = 0, cx = 0, cy = 0;  // relative to the parent's client area
  RECT restore;                      // normal placement while maximised or iconic
  bool invalid = false;
  bool destroying = false;
  bool redraw = true;
  HFONT font = 0;
  std::map<int, LONG_PTR> extra;
  std::vector<HWND> children;  // Z order, top first
  std::unique_ptr<ControlModel> model;
  int scroll_pos[2] = {0, 0};
  int scroll_min[2] = {0, 0};
  int scroll_max[2] = {0, 0};
  // Dialogs
  bool is_dialog = false;
  DLGPROC dlg_proc = nullptr;
  bool dialog_ended = false;
  int dialog_result = 0;
  LONG_PTR dlg_msg_result = 0;
  std::string template_name;
  int modal = 0;  // the depth of its DialogBox loop among those running, 0 for none
  // Text written while painting, and everything drawn
  std::vector<TextRecord> capture;
  std::vector<win::DrawRecord> drawing;
};

struct Timer {
  HWND hwnd;
  UINT id;
  UINT ms;
  TIMERPROC proc;
  DWORD due;
  bool pending = false;
};

struct State {
  Registry<Window> windows{1, 0xFFFE};
  std::vector<std::unique_ptr<WindowClass>> classes;
  std::vector<HWND> top_level;  // Z order, top first
  std::deque<MSG> queue;
  bool quit_pending = false;
  int quit_code = 0;
  HWND focus = 0;
  HWND active = 0;
  HWND capture = 0;
  HWND desktop = 0;
  std::vector<Timer> timers;
  UINT next_timer_id = 1;
  bool test_clock = false;
  DWORD clock_ms = 0;
  DWORD idle_step = 0;
  DWORD last_message_time = 0;
  WaitHandler wait;
  std::map<int, std::function<void()>> polls;
  int next_poll = 1;
  DialogResponder dialog_responder;
  int send_depth = 0;
  bool keys[256] = {};
  HCURSOR cursor = 0;
  int cursor_count = 0;
  int list_capacity = 0;
  std::vector<std::string> help_calls;
  std::vector<WNDPROC> procs{nullptr};
  uint64_t changes = 0;
  bool describing = false;  // a display reads the tree: no change is noted
};

State& state();
Window* find(HWND h);
WindowClass* find_class(const std::string& name);
void register_system_classes();

// Controls (controls.cpp)
LRESULT edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT listbox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT combobox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT mdiclient_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT dialog_class_proc(HWND, UINT, WPARAM, LPARAM);
void notify_parent(HWND ctl, WORD code);

// MDI (mdi.cpp)
void mdi_child_destroyed(HWND client, HWND child);

// Menus (menu.cpp)
void destroy_menu_tree(HMENU m);
HMENU create_system_menu();
bool menu_item_greyed(HMENU m, UINT id, bool* found);
HMENU find_menu_holding(HMENU m, UINT id);

// GDI (gdi.cpp)
void forget_window_dcs(HWND h);

// Messages (message.cpp)
void drop_window_messages(HWND h);
void kill_window_timers(HWND h);
bool run_one_wait();  // false when nothing could arrive

// Something a display shows may have changed.
inline void note_change() {
  if (!state().describing) ++state().changes;
}

// Controls' contents for a display (controls.cpp), without messages.
void describe_control(HWND h, win::WindowView& v);
bool mdi_active_child(HWND h);  // (mdi.cpp)

// Input from another thread (input.cpp): posted as this message, whose
// lParam numbers the event, and carried out by DispatchMessage.
constexpr UINT kInputMessage = 0x03F0;
void drain_input();
LRESULT perform_input(const MSG& m);
void forget_input(LPARAM id);  // its message was dropped
void forget_all_input();

// Keys posted by user_key carry their modifiers in the high bits.
constexpr LPARAM kDriverKey = LPARAM{1} << 27;
constexpr LPARAM kCtrlBit = LPARAM{1} << 25;
constexpr LPARAM kShiftBit = LPARAM{1} << 26;
constexpr LPARAM kAltBit = LPARAM{1} << 29;

WNDPROC known_proc(LONG_PTR value);

// Text helpers
bool iequal(const std::string& a, const std::string& b);
int icompare(const std::string& a, const std::string& b);
bool iprefix(const std::string& prefix, const std::string& s);
std::string lp_string(LPARAM lp);  // "" for 0
void copy_out(const std::string& s, char* buf, int max, int* copied);

}  // namespace win::detail
