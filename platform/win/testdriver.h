// A headless driver for tests: types, clicks, chooses menu items, answers
// message boxes and dialogs, and reads back. It installs itself as the
// message-box and dialog responder and as the wait handler, and puts the
// previous ones back when it goes.
//
// A wait with nothing scripted (GetMessage on an empty queue, a dialog with no
// handler) is a failure: it is reported and the wait ends (GetMessage returns
// 0, the dialog is cancelled) instead of blocking.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win/msgbox.h"
#include "platform/win/user.h"

namespace win {

// A dialog as the driver sees it while it is open.
class Dialog {
 public:
  Dialog(HWND hwnd, std::string name) : hwnd_(hwnd), name_(std::move(name)) {}
  HWND hwnd() const { return hwnd_; }
  const std::string& name() const { return name_; }
  HWND item(int id) const { return GetDlgItem(hwnd_, id); }
  std::string text(int id) const { return dlg_text(hwnd_, id); }
  std::string caption() const { return window_text(hwnd_); }
  bool set_text(int id, const std::string& t) { return dlg_set_text(hwnd_, id, t); }
  bool type(int id, const std::string& t) { return dlg_type(hwnd_, id, t); }
  bool click(int id) { return dlg_click(hwnd_, id); }
  bool check(int id, bool on);
  bool checked(int id) const { return IsDlgButtonChecked(hwnd_, id) != 0; }
  bool select(int id, int index) { return dlg_select(hwnd_, id, index); }
  bool select_text(int id, const std::string& t) { return user_select_text(item(id), t); }
  bool double_click(int id) { return user_double_click(item(id)); }
  std::vector<std::string> items(int id) const { return list_items(item(id)); }
  bool enabled(int id) const { return IsWindowEnabled(item(id)) != 0; }
  bool visible(int id) const { return IsWindowVisible(item(id)) != 0; }
  bool ok() { return click(IDOK); }
  bool cancel() { return click(IDCANCEL); }
  bool open() const { return IsWindow(hwnd_) != 0; }

 private:
  HWND hwnd_;
  std::string name_;
};

class TestDriver {
 public:
  explicit TestDriver(bool test_clock = true);
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  // Steps run, one per wait, when the program waits for input. With no step
  // left, a wait for a timer moves the test clock on to it.
  void then(std::function<void()> step);
  size_t steps_left() const { return steps_.size(); }

  // Message boxes are answered in this order; then with their default button.
  void answer_boxes(std::vector<int> answers);
  const std::vector<MessageBoxCall>& boxes() const { return boxes_; }
  void clear_boxes() { boxes_.clear(); }

  // Each dialog of this template name that opens takes the next handler.
  void on_dialog(const std::string& name, std::function<void(Dialog&)> handler);
  std::vector<std::string> dialogs_seen() const { return dialogs_seen_; }

  // Input now: WM_CHAR to the focus window (type) or posted (post_type).
  bool type(const std::string& text);
  bool post_type(const std::string& text);
  bool key(UINT vk, bool ctrl = false, bool shift = false, bool alt = false) {
    return user_key(vk, ctrl, shift, alt);
  }
  bool menu(HWND hwnd, UINT id) { return user_menu(hwnd, id); }
  bool click(HWND button) { return user_click(button); }

  // Dispatches waiting messages until none is left (at most max_messages),
  // each first offered to translate (return true when it took the message).
  int pump(std::function<bool(MSG&)> translate = {}, int max_messages = 100000);

  const std::vector<std::string>& failures() const { return failures_; }
  bool ok() const { return failures_.empty(); }
  void set_failure_handler(std::function<void(const std::string&)> h) { on_failure_ = std::move(h); }
  void fail(const std::string& why);

 private:
  std::deque<std::function<void()>> steps_;
  std::deque<int> answers_;
  std::vector<MessageBoxCall> boxes_;
  std::map<std::string, std::deque<std::function<void(Dialog&)>>> dialog_handlers_;
  std::vector<std::string> dialogs_seen_;
  std::vector<std::string> failures_;
  std::function<void(const std::string&)> on_failure_;
  MessageBoxResponder old_boxes_;
  DialogResponder old_dialogs_;
  WaitHandler old_wait_;
  bool clock_;
  long waits_ = 0;
  int timer_waits_ = 0;
};

}  // namespace win
