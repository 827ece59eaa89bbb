// The browser front end of telvor: a minimal frame and command window on
// the window layer, the engine's console shown in the command window's
// output list, and the message loop that the browser display feeds.
#include "ide/gui.h"

#include <chrono>
#include <cstdio>

#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "ide/batch.h"
#include "library/genui.h"
#include "platform/win/windows.h"
#include "system/system.h"

namespace {

constexpr UINT kExit = 100;
constexpr UINT kAbout = 900;
constexpr int kOutputId = 1, kInputId = 2, kClearId = 3;
constexpr UINT kEvaluate = WM_USER + 1;  // posted by the edit's change: look for a complete text
constexpr int kOutputLines = 2000;       // the output list keeps the last lines
constexpr const char* kFrameClass = "TelvorGuiFrame";
constexpr const char* kCommandClass = "TelvorGuiCommand";

struct Windows {
  HWND frame = 0, client = 0, command = 0, output = 0, input = 0, clear = 0;
  std::string partial;  // output after the last line end
};
Windows g;

// ---- The output list -----------------------------------------------------------

void add_output_line(const std::string& line) {
  if (!IsWindow(g.output)) return;
  while (SendMessage(g.output, LB_GETCOUNT, 0, 0) >= kOutputLines) SendMessage(g.output, LB_DELETESTRING, 0, 0);
  SendMessage(g.output, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  // The last line stays in view.
  RECT r;
  GetClientRect(g.output, &r);
  int rows = r.bottom / 16;
  int count = static_cast<int>(SendMessage(g.output, LB_GETCOUNT, 0, 0));
  SendMessage(g.output, LB_SETTOPINDEX, static_cast<WPARAM>(count > rows ? count - rows : 0), 0);
}

void write_output(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\n') {
      add_output_line(g.partial);
      g.partial.clear();
    } else if (c != '\r') {
      g.partial.push_back(c);
    }
  }
}

void flush_output() {
  if (g.partial.empty()) return;
  add_output_line(g.partial);
  g.partial.clear();
}

// The engine's console is the command window: what the engine writes goes
// into the output list; reading from it gives the end of input.
void gui_user_init() {
  set_console_mode(1);
  static bool device_set = false;
  if (!device_set) {
    device_set = true;
    set_console_device(ConsoleDevice{[] { return -1; }, write_output});
  }
}

// While the engine works (a long RUN), the page still follows what the
// windows show: where the engine gives the host a turn, the tree is
// published at most five times a second. Input waits for the loop.
web::Server* published_by = nullptr;

void publish_while_busy() {
  static auto last = std::chrono::steady_clock::now();
  auto now = std::chrono::steady_clock::now();
  if (published_by == nullptr || now - last < std::chrono::milliseconds(200)) return;
  last = now;
  published_by->publish();
}

// ---- Evaluation ---------------------------------------------------------------------

// Runs one step as the command window does: an error that reaches the top
// level has printed its message, and the next text is read.
template <class F>
bool at_top_level(F&& step) {
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "top level", 0);
  try {
    step();
    return true;
  } catch (const RestartThrow& t) {
    if (!frame.owns(t)) throw;
    frame.restore();
    set_error_context(0, 0, 0);  // the next text starts with no interrupt pending
    return false;
  }
}

// Evaluates a complete text: its value goes to the output with "%A\n";
// EXIT ends the program.
void evaluate(const std::string& text) {
  kel_object value = nullptr;
  if (!at_top_level([&] { value = eval_string(text.c_str()); })) return;
  if (value == EXIT_SYMBOL) kill_process(0);
  if (value != nullptr) a_printf(standard_output(), "%A\n", {value});
}

// Takes the first complete text from the edit, if there is one, and
// evaluates it; what follows it stays in the edit.
void evaluate_typed_text() {
  std::string typed = win::window_text(g.input);
  FormGatherer gather;
  size_t start = 0;
  std::string rest;
  bool complete = false;
  while (start <= typed.size()) {
    size_t nl = typed.find('\n', start);
    std::string line = typed.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = nl == std::string::npos ? typed.size() + 1 : nl + 1;
    if (gather.add_line(line)) {
      complete = true;
      if (start <= typed.size()) rest = typed.substr(start);
      break;
    }
  }
  if (!complete) return;
  std::string text = gather.take();
  SetWindowText(g.input, rest.c_str());
  SendMessage(g.input, EM_SETSEL, 0, MAKELONG(rest.size(), rest.size()));
  write_output(text.data(), text.size());
  write_output("\n", 1);
  evaluate(text);
  flush_output();
  // What is left may hold another complete text.
  if (!rest.empty() && IsWindow(g.command)) PostMessage(g.command, kEvaluate, 0, 0);
}

// ---- Windows ----------------------------------------------------------------------------

void lay_out_command_window(int cx, int cy) {
  int input_cy = 52, button_cx = 64;
  MoveWindow(g.output, 0, 0, cx, std::max(cy - input_cy, 16), 1);
  MoveWindow(g.input, 0, std::max(cy - input_cy, 16), std::max(cx - button_cx - 4, 16), input_cy, 1);
  MoveWindow(g.clear, std::max(cx - button_cx, 0), std::max(cy - input_cy, 16) + 4, button_cx - 4, 24, 1);
}

LRESULT command_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      g.command = h;
      g.output = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 0, 0, 10, 10, h,
                              static_cast<HMENU>(kOutputId), 0, nullptr);
      g.input = CreateWindow("Edit", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 10,
                             10, h, static_cast<HMENU>(kInputId), 0, nullptr);
      g.clear = CreateWindow("Button", "&Clear", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 10, 10, h,
                             static_cast<HMENU>(kClearId), 0, nullptr);
      return 0;
    case WM_SIZE:
      lay_out_command_window(LOWORD(lp), HIWORD(lp));
      break;
    case WM_SETFOCUS:
    case WM_MDIACTIVATE:
      if (IsWindow(g.input) && (msg == WM_SETFOCUS || wp)) SetFocus(g.input);
      break;
    case WM_COMMAND:
      if (LOWORD(wp) == kInputId && HIWORD(lp) == EN_CHANGE) PostMessage(h, kEvaluate, 0, 0);
      if (LOWORD(wp) == kClearId && HIWORD(lp) == BN_CLICKED) {
        if (MessageBox(g.frame, "Clear the output?", "TELVOR", MB_YESNO | MB_ICONQUESTION) == IDYES)
          SendMessage(g.output, LB_RESETCONTENT, 0, 0);
        if (IsWindow(g.input)) SetFocus(g.input);
      }
      return 0;
    case kEvaluate:
      evaluate_typed_text();
      return 0;
    case WM_CLOSE:
      return 0;  // the command window stays while the program runs
    case WM_DESTROY:
      g.command = g.output = g.input = g.clear = 0;
      break;
  }
  return DefMDIChildProc(h, msg, wp, lp);
}

LRESULT frame_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      CLIENTCREATESTRUCT ccs;
      g.client = CreateWindow("MDIClient", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 10, 10, h, 0, 0, &ccs);
      return 0;
    }
    case WM_COMMAND:
      if (wp == kExit) {
        SendMessage(h, WM_CLOSE, 0, 0);
        return 0;
      }
      if (wp == kAbout) {
        MessageBox(h, "TELVOR 2.5", "About TELVOR", MB_OK | MB_ICONINFORMATION);
        return 0;
      }
      break;
    case WM_DESTROY:
      g.frame = g.client = 0;
      PostQuitMessage(0);
      return 0;
  }
  return DefFrameProc(h, g.client, msg, wp, lp);
}

HWND make_windows() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    WNDCLASS wc;
    wc.lpfnWndProc = frame_proc;
    wc.lpszClassName = kFrameClass;
    RegisterClass(&wc);
    wc.lpfnWndProc = command_proc;
    wc.lpszClassName = kCommandClass;
    RegisterClass(&wc);
    win::register_menu_template(0, "TelvorGuiMenu",
                                {{0, "&File", MF_POPUP, {{kExit, "E&xit", MF_STRING, {}}}},
                                 {0, "&Help", MF_POPUP, {{kAbout, "&About TELVOR...", MF_STRING, {}}}}});
  }
  g.frame = CreateWindow(kFrameClass, "TELVOR", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800, 560, 0,
                         LoadMenu(0, "TelvorGuiMenu"), 0, nullptr);
  if (!g.frame) return 0;
  ShowWindow(g.frame, SW_SHOW);
  MDICREATESTRUCT mcs;
  mcs.szClass = kCommandClass;
  mcs.szTitle = "Command";
  mcs.x = 0;
  mcs.y = 0;
  mcs.cx = 780;
  mcs.cy = 480;
  SendMessage(g.client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs));
  return g.frame;
}

}  // namespace

GuiSession::GuiSession(const GuiOptions& options) : files_(options.files) {
  static bool started = false;
  if (!started) {
    started = true;
    // Until the development environment's windows exist, the engine's
    // messages reach the person the way the engine library shows them.
    install_library_ui_hooks();
    start_engine(nullptr, gui_user_init, install_signal_handlers);
  }
  frame_ = make_windows();
  if (!frame_) {
    error_ = "cannot make the frame window";
    return;
  }
  server_ = web::Server::start(options.port, &error_);
  if (server_) {
    published_by = server_.get();
    set_poll_hook(publish_while_busy);
  }
}

GuiSession::~GuiSession() {
  if (published_by == server_.get()) {
    set_poll_hook(nullptr);
    published_by = nullptr;
  }
  server_.reset();
  if (IsWindow(frame_)) DestroyWindow(frame_);
}

HWND GuiSession::command_window() const { return g.command; }
HWND GuiSession::output() const { return g.output; }
HWND GuiSession::input() const { return g.input; }
HWND GuiSession::clear_button() const { return g.clear; }

int GuiSession::run(std::function<bool()> keep_going) {
  if (!ok()) return 2;
  server_->attach([keep_going] { return !interrupt_pending() && (!keep_going || keep_going()); });
  for (const std::string& file : files_) at_top_level([&] { a_load(file.c_str()); });
  flush_output();
  MSG m;
  while (GetMessage(&m, 0, 0, 0)) {
    if (g.client && TranslateMDISysAccel(g.client, &m)) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  return static_cast<int>(m.wParam);
}

int run_gui(const GuiOptions& options) {
  GuiSession session(options);
  if (!session.ok()) {
    std::fprintf(stderr, "telvor: %s\n", session.error().c_str());
    return 2;
  }
  std::printf("TELVOR is served at %s\n", session.url().c_str());
  std::fflush(stdout);
  return session.run();
}
