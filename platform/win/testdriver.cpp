// The headless test driver: it types, clicks, chooses menu items, answers
// boxes and dialogs, and reads windows back.
#include "platform/win/testdriver.h"

#include <cstdio>

#include "platform/win/internal.h"

namespace win {

// Clicks only when the state differs, since a click on a box already right would toggle it away.
// The IsWindow test keeps an id without a control from passing as an unchecked box.
bool Dialog::check(int id, bool on) {
  if (checked(id) == on) return IsWindow(item(id)) != 0;
  return click(id);
}

// The three responders capture this, so the driver must outlive their use. Nested drivers must go
// in reverse order of creation, because each puts back what it found.
TestDriver::TestDriver(bool test_clock) : clock_(test_clock) {
  if (clock_) use_test_clock(true);
  old_boxes_ = set_message_box_responder([this](const MessageBoxCall& c) {
    boxes_.push_back(c);
    if (!answers_.empty()) {
      int a = answers_.front();
      answers_.pop_front();
      return a;
    }
    return default_button(c.style);
  });
  old_dialogs_ = set_dialog_responder([this](const DialogCall& call) {
    auto it = dialog_handlers_.end();
    // The map tells upper from lower case but template names do not, so every entry is compared
    // instead of using find.
    for (auto i = dialog_handlers_.begin(); i != dialog_handlers_.end(); ++i)
      if (detail::iequal(i->first, call.name) && !i->second.empty()) it = i;
    // A dialog that stays open calls again with a higher round; only its first call is recorded.
    if (call.round == 0) dialogs_seen_.push_back(call.name);
    if (it == dialog_handlers_.end()) {
      fail(call.round == 0 ? "dialog \"" + call.name + "\" opened with nothing scripted"
                           : "dialog \"" + call.name + "\" still open with nothing scripted");
      return false;
    }
    auto handler = std::move(it->second.front());
    // Removed before it runs, because a handler may open another dialog and come back into this
    // responder.
    it->second.pop_front();
    Dialog d(call.dialog, call.name);
    handler(d);
    return true;
  });
  old_wait_ = set_wait_handler([this]() {
    if (++waits_ > 1000000) {
      fail("too many waits");
      return false;
    }
    if (steps_.empty()) {
      // Waiting for a timer is no block: the test clock moves on to it (a
      // bounded number of times, so that a ticking timer cannot hide a wait).
      long delay = next_timer_delay();
      // The count starts again with each scripted step, so the limit applies to timer waits in a
      // row.
      if (clock_ && delay >= 0 && timer_waits_ < 1000) {
        ++timer_waits_;
        advance_clock(static_cast<DWORD>(delay));
        return true;
      }
      fail("would block: the program waits for input and nothing is scripted");
      return false;
    }
    timer_waits_ = 0;
    auto step = std::move(steps_.front());
    // The step leaves the queue first, since it may itself wait and so take the next step.
    steps_.pop_front();
    step();
    return true;
  });
}

TestDriver::~TestDriver() {
  set_message_box_responder(std::move(old_boxes_));
  set_dialog_responder(std::move(old_dialogs_));
  set_wait_handler(std::move(old_wait_));
  if (clock_) use_test_clock(false);
}

void TestDriver::then(std::function<void()> step) { steps_.push_back(std::move(step)); }

void TestDriver::answer_boxes(std::vector<int> answers) {
  for (int a : answers) answers_.push_back(a);
}

void TestDriver::on_dialog(const std::string& name, std::function<void(Dialog&)> handler) {
  dialog_handlers_[name].push_back(std::move(handler));
}

bool TestDriver::type(const std::string& text) {
  HWND f = GetFocus();
  if (!f) {
    fail("typing with no window focused");
    return false;
  }
  if (!user_type(f, text)) {
    fail("the focused window does not take input");
    return false;
  }
  return true;
}

bool TestDriver::post_type(const std::string& text) {
  HWND f = GetFocus();
  if (!f) {
    fail("typing with no window focused");
    return false;
  }
  // The target is fixed now, even if the focus moves before dispatch. The cast through unsigned
  // char keeps a byte such as 0xE9 at 233 instead of a negative value.
  for (char c : text)
    PostMessage(f, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c == '\n' ? '\r' : c)), 1);
  return true;
}

int TestDriver::pump(std::function<bool(MSG&)> translate, int max_messages) {
  int n = 0;
  MSG m;
  while (n < max_messages && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    ++n;
    if (m.message == WM_QUIT) {
      // Posted again so that the program's own message loop still sees the quit; without the
      // break, this loop would fetch it again.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (translate && translate(m)) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  if (n >= max_messages) fail("the message queue does not run dry");
  return n;
}

void TestDriver::fail(const std::string& why) {
  // Recorded before the handler runs, so ok() is already false inside it.
  failures_.push_back(why);
  if (on_failure_) on_failure_(why);
  else std::fprintf(stderr, "test driver: %s\n", why.c_str());
}

}  // namespace win
