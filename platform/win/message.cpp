// The message queue, sending, timers, the clock and waiting.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win/internal.h"

namespace win::detail {
namespace {

// Keeps one message queue in the shared State and the clock that timers run on. PostMessage and
// due timers append to the queue; take hands out the first match, then a pending quit, then a
// paint message built from a window's invalid flag. GetMessage repeats take and run_one_wait until
// something turns up, while PeekMessage tries once. DispatchMessage then routes a message to
// perform_input, a timer callback or, through SendMessage, the window procedure. Taking a message
// with removal also updates the key state and rearms its timer, so TranslateMessage depends on the
// message having been removed first.
DWORD real_ticks() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Zero for both bounds means no filter; otherwise both ends are included.
bool in_range(UINT msg, UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return msg >= first && msg <= last;
}

// A null hwnd accepts messages for any window or none; otherwise the window's children match too.
bool matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
  if (hwnd && m.hwnd != hwnd && !IsChild(hwnd, m.hwnd)) return false;
  return in_range(m.message, first, last);
}

void poll_sources() {
  drain_input();
  State& s = state();
  if (s.polls.empty()) return;
  auto polls = s.polls;  // a source may remove itself
  for (auto& [id, f] : polls)
    if (f) f();
}

// Posts WM_TIMER for every timer that is due and not already waiting.
void post_due_timers() {
  State& s = state();
  DWORD now = GetTickCount();
  for (Timer& t : s.timers) {
    // The signed difference survives wraparound of the tick count: with due 5 and now 0xFFFFFFFE
    // the result is -7, so the timer is not due yet.
    if (t.pending || static_cast<int32_t>(now - t.due) < 0) continue;
    t.pending = true;
    // Counting from now drops missed periods instead of posting a burst: a 100 ms timer due at
    // 1000 and noticed at 1350 posts once and is next due at 1450.
    t.due = now + t.ms;
    MSG m;
    m.hwnd = t.hwnd;
    m.message = WM_TIMER;
    m.wParam = t.id;
    // The callback travels in lParam, where DispatchMessage picks it up; zero sends the message to
    // the window procedure.
    m.lParam = reinterpret_cast<LPARAM>(t.proc);
    m.time = now;
    s.queue.push_back(m);
  }
}

void apply_key_state(const MSG& m) {
  if (!(m.lParam & kDriverKey)) return;
  State& s = state();
  bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
  if (!down && !up) return;
  if (m.wParam < 256) s.keys[m.wParam] = down;
  // The modifiers come from this message's bits and overwrite what the line above stored. A key-up
  // clears all three.
  s.keys[VK_CONTROL] = down && (m.lParam & kCtrlBit);
  s.keys[VK_SHIFT] = down && (m.lParam & kShiftBit);
  s.keys[VK_MENU] = down && (m.lParam & kAltBit);
}

// Runs for every message removed from the queue. Until pending is cleared here, post_due_timers
// skips the timer.
void timer_taken(const MSG& m) {
  apply_key_state(m);
  if (m.message != WM_TIMER) return;
  for (Timer& t : state().timers)
    if (t.hwnd == m.hwnd && t.id == m.wParam) t.pending = false;
}

// The next message for the filter, without waiting.
bool take(MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
  State& s = state();
  post_due_timers();
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (!matches(*it, hwnd, first, last)) continue;
    MSG m = *it;
    if (remove) {
      s.queue.erase(it);
      timer_taken(m);
    }
    if (out) *out = m;
    s.last_message_time = m.time;
    return true;
  }
  // Quit ignores both filters but waits until no queued message matches. A peek without removal
  // leaves it pending.
  if (s.quit_pending) {
    MSG m;
    m.message = WM_QUIT;
    m.wParam = static_cast<WPARAM>(s.quit_code);
    m.time = GetTickCount();
    if (remove) s.quit_pending = false;
    if (out) *out = m;
    return true;
  }
  // Windows waiting to be painted come last.
  if (in_range(WM_PAINT, first, last)) {
    for (auto& [k, w] : s.windows.all()) {
      HWND h = static_cast<HWND>(k);
      if (!w->invalid || w->destroying || (hwnd && h != hwnd && !IsChild(hwnd, h))) continue;
      if (!IsWindowVisible(h)) continue;
      MSG m;
      m.hwnd = h;
      m.message = WM_PAINT;
      m.time = GetTickCount();
      // No paint message is ever stored by this function, so clearing the flag is what stops it
      // from being returned again.
      if (remove) w->invalid = false;
      if (out) *out = m;
      return true;
    }
  }
  return false;
}

// Time of the next timer, if any.
bool next_timer_due(DWORD* due) {
  State& s = state();
  bool any = false;
  DWORD now = GetTickCount();
  int32_t best = 0;
  for (const Timer& t : s.timers) {
    // A pending timer already has its message posted, so it gives no reason to wait.
    if (t.pending) continue;
    int32_t d = static_cast<int32_t>(t.due - now);
    if (!any || d < best) best = d;
    any = true;
  }
  // An overdue timer counts as due now: at 1000, timers due at 1200 and 990 give a best of -10 and
  // a result of 1000.
  if (any && due) *due = now + static_cast<DWORD>(std::max<int32_t>(best, 0));
  return any;
}

}  // namespace

void drop_window_messages(HWND h) {
  auto& q = state().queue;
  // Input messages must be given to forget_input before the erase, while their lParam can still be
  // read.
  for (const MSG& m : q)
    if (m.hwnd == h && m.message == kInputMessage) forget_input(m.lParam);
  q.erase(std::remove_if(q.begin(), q.end(), [h](const MSG& m) { return m.hwnd == h; }), q.end());
}

// Removes just the timers; WM_TIMER messages already queued are left to drop_window_messages.
void kill_window_timers(HWND h) {
  auto& t = state().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer& x) { return x.hwnd == h; }), t.end());
}

// One step of waiting for input. False when nothing can ever arrive.
bool run_one_wait() {
  State& s = state();
  poll_sources();
  if (!s.queue.empty() || s.quit_pending) return true;
  // An installed handler takes over the wait completely, timers included, and its result decides
  // whether GetMessage goes on.
  if (s.wait) return s.wait();
  DWORD due;
  if (next_timer_due(&due)) {
    if (s.test_clock) {
      // The test clock jumps straight to the due time without sleeping; the next take posts the
      // timer message.
      s.clock_ms = due;
    } else {
      int32_t wait = static_cast<int32_t>(due - GetTickCount());
      if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return true;
  }
  return false;
}

}  // namespace win::detail

using namespace win::detail;

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  State& s = state();
  if (hwnd == HWND_BROADCAST) {
    // Works on a copy because a window procedure may create or destroy windows; each handle is
    // looked up again before its turn.
    std::vector<HWND> tops = s.top_level;
    for (HWND h : tops)
      if (h != s.desktop && find(h)) SendMessage(h, msg, wp, lp);
    return 0;
  }
  Window* w = find(hwnd);
  if (!w || !w->proc) return 0;
  note_change();
  WNDPROC proc = w->proc;
  // Restores the depth on every way out, exceptions included. The procedure may destroy its
  // window, so w must not be used after the call.
  struct Depth {
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  } depth(s.send_depth);
  return proc(hwnd, msg, wp, lp);
}

// A queue this long means a loop that posts without end; further posts fail
// as they do when a queue is full.
constexpr size_t kQueueLimit = 65536;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  State& s = state();
  if (s.queue.size() >= kQueueLimit) return 0;
  MSG m;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  m.time = GetTickCount();
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : s.top_level) {
      if (h == s.desktop || !find(h)) continue;
      m.hwnd = h;
      s.queue.push_back(m);
    }
    return 1;
  }
  // A zero hwnd is allowed and posts a message that belongs to no window.
  if (hwnd != 0 && !find(hwnd)) return 0;
  m.hwnd = hwnd;
  s.queue.push_back(m);
  return 1;
}

BOOL PostAppMessage(HTASK task, UINT msg, WPARAM wp, LPARAM lp) {
  if (task != GetCurrentTask()) return 0;
  return PostMessage(0, msg, wp, lp);
}

void PostQuitMessage(int code) {
  State& s = state();
  // Quit is a flag, not a queue entry, so messages already posted are still delivered first. A
  // second call replaces the code.
  s.quit_pending = true;
  s.quit_code = code;
}

BOOL GetMessage(MSG* m, HWND hwnd, UINT first, UINT last) {
  MSG local;
  // The loop needs the message to recognise WM_QUIT even when the caller passes null.
  MSG* out = m ? m : &local;
  for (;;) {
    if (take(out, hwnd, first, last, true)) return out->message == WM_QUIT ? 0 : 1;
    if (!run_one_wait()) {
      // Nothing can arrive: end the loop instead of blocking for ever.
      *out = MSG{};
      out->message = WM_QUIT;
      return 0;
    }
  }
}

BOOL PeekMessage(MSG* m, HWND hwnd, UINT first, UINT last, UINT flags) {
  State& s = state();
  poll_sources();
  if (take(m, hwnd, first, last, (flags & PM_REMOVE) != 0)) return 1;
  // Lets a polling loop make time pass under the test clock: with a step of 10, a new 50 ms timer
  // is due after five empty peeks.
  if (s.test_clock && s.idle_step) s.clock_ms += s.idle_step;
  return 0;
}

BOOL WaitMessage() {
  State& s = state();
  if (!s.queue.empty() || s.quit_pending) return 1;
  // A true result may still leave the queue empty, since a timer that has come due is posted only
  // by the next take.
  return run_one_wait() ? 1 : 0;
}

BOOL TranslateMessage(const MSG* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return 0;
  State& s = state();
  UINT vk = m->wParam;
  int ch = -1;
  bool ctrl = s.keys[VK_CONTROL], shift = s.keys[VK_SHIFT];
  // Ctrl wins over Shift for letters: C gives 3 with Ctrl, 'C' with Shift and 'c' alone. Digits
  // give nothing with Ctrl, and ch stays -1 for keys without a character.
  if (vk == VK_RETURN) ch = '\r';
  else if (vk == VK_BACK) ch = 8;
  else if (vk == VK_TAB) ch = '\t';
  else if (vk == VK_ESCAPE) ch = 27;
  else if (vk == VK_SPACE) ch = ' ';
  else if (vk >= 'A' && vk <= 'Z') ch = ctrl ? static_cast<int>(vk - 'A' + 1) : shift ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9' && !ctrl) ch = static_cast<int>(vk);
  if (ch < 0) return 0;
  if (m->hwnd && !find(m->hwnd)) return 0;
  // The character comes next, before any key message still waiting.
  MSG c;
  c.hwnd = m->hwnd;
  c.message = m->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  c.wParam = static_cast<WPARAM>(ch);
  c.lParam = m->lParam & ~(kDriverKey | kCtrlBit | kShiftBit | kAltBit);
  c.time = m->time;
  s.queue.push_front(c);
  return 1;
}

LRESULT DispatchMessage(const MSG* m) {
  if (!m) return 0;
  if (m->message == kInputMessage) return perform_input(*m);
  if (m->message == WM_TIMER && m->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(m->lParam);
    // A callback timer whose window is gone is dropped.
    if (m->hwnd && !find(m->hwnd)) return 0;
    proc(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
    return 0;
  }
  if (m->hwnd == 0) return 0;
  return SendMessage(m->hwnd, m->message, m->wParam, m->lParam);
}

BOOL InSendMessage() { return 0; }  // one task: every send is from within it

DWORD GetMessageTime() { return state().last_message_time; }

UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc) {
  State& s = state();
  if (hwnd && !find(hwnd)) return 0;
  // A zero period would be due again in the very tick it was posted.
  if (ms == 0) ms = 1;
  if (hwnd == 0) {
    // A timer without a window gets a number of its own.
    do {
      // The caller's id is ignored here; zero and numbers held by other windowless timers are
      // skipped.
      id = s.next_timer_id++;
      if (s.next_timer_id == 0) s.next_timer_id = 1;
    } while (id == 0 || std::any_of(s.timers.begin(), s.timers.end(),
                                     [&](const Timer& t) { return t.hwnd == 0 && t.id == id; }));
  }
  for (Timer& t : s.timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.ms = ms;
      t.proc = proc;
      t.due = GetTickCount() + ms;
      return hwnd ? 1 : id;
    }
  }
  s.timers.push_back(Timer{hwnd, id, ms, proc, GetTickCount() + ms, false});
  // For a window, id 0 is stored as 0 but reported as 1, because a zero result means failure.
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
  auto& t = state().timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) return 0;
  t.erase(it);
  // Removes a tick already queued, so none is delivered after the timer is gone.
  auto& q = state().queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; }),
          q.end());
  return 1;
}

DWORD GetTickCount() {
  State& s = state();
  return s.test_clock ? s.clock_ms : real_ticks();
}

DWORD GetCurrentTime() { return GetTickCount(); }

namespace win {

// Returns the previous handler so the caller can put it back. An empty handler restores the
// built-in timer wait.
WaitHandler set_wait_handler(WaitHandler h) {
  WaitHandler old = std::move(state().wait);
  state().wait = std::move(h);
  return old;
}

int add_poll_source(std::function<void()> poll) {
  State& s = state();
  int id = s.next_poll++;
  s.polls[id] = std::move(poll);
  return id;
}

void remove_poll_source(int id) { state().polls.erase(id); }

void use_test_clock(bool on) {
  State& s = state();
  // Starts from the real tick count so that timers already set keep their remaining time.
  // Switching on twice does not reset the clock.
  if (on && !s.test_clock) s.clock_ms = real_ticks();
  s.test_clock = on;
}

void advance_clock(DWORD ms) {
  State& s = state();
  if (s.test_clock) s.clock_ms += ms;
}

void set_idle_clock_step(DWORD ms) { state().idle_step = ms; }

// Gives -1 when no timer is left to wait for and 0 when one is overdue.
long next_timer_delay() {
  DWORD due;
  if (!next_timer_due(&due)) return -1;
  int32_t d = static_cast<int32_t>(due - GetTickCount());
  return d < 0 ? 0 : d;
}

size_t queued_messages() { return state().queue.size(); }

}  // namespace win
