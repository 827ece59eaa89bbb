// The browser front end of telvor: the development environment's windows,
// served to a browser, with the page kept up to date while the engine works.
#include "ide/gui.h"

#include <chrono>
#include <cstdio>

#include "core/loop.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "ide/ide.h"
#include "library/genui.h"
#include "platform/win/module.h"
#include "platform/win/windows.h"

namespace {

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

// Dispatches what start-up posted (the frame's first show makes the command
// window), without waiting.
void dispatch_waiting() {
  MSG m;
  for (int i = 0; i < 1000 && PeekMessage(&m, 0, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

// The frame and the command window in a size that fits a browser page.
void fit_to_page() {
  MoveWindow(ide_windows.frame, 0, 0, 800, 560, TRUE);
  if (ide_windows.command_window != 0) MoveWindow(ide_windows.command_window, 0, 0, 780, 480, TRUE);
}

}  // namespace

GuiSession::GuiSession(const GuiOptions& options) : files_(options.files) {
  static bool started = false;
  bool made = false;
  if (!started) {
    started = true;
    made = ide_start(win::program_instance(), "", SW_SHOW);
  } else if (!IsWindow(ide_windows.frame)) {
    // An earlier session's windows are gone: the frame is made again.
    made = create_main_window(win::program_instance(), SW_SHOW) != 0;
    if (made) make_console_stream_ide();
  } else {
    made = true;
  }
  if (made) dispatch_waiting();
  if (!made || !IsWindow(ide_windows.frame) || ide_windows.command_window == 0) {
    error_ = "cannot make the development environment's windows";
    return;
  }
  frame_ = ide_windows.frame;
  fit_to_page();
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

HWND GuiSession::command_window() const { return ide_windows.command_window; }
HWND GuiSession::output() const { return command_output_list(ide_windows.command_window); }
HWND GuiSession::input() const { return command_edit(ide_windows.command_window); }

int GuiSession::run(std::function<bool()> keep_going) {
  if (!ok()) return 2;
  server_->attach([keep_going] { return !interrupt_pending() && (!keep_going || keep_going()); });
  for (const std::string& file : files_) {
    // A file that fails has printed its error in the output list; the next one is loaded.
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "catch_all", 0);
    try {
      open_command_line_file(file.c_str());
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      set_error_context(0, 0, 0);
      load_nesting_reset();
      if (ide_windows.command_window != 0) SendMessage(ide_windows.command_window, ide_msg::kErrorReset, 0, 0);
    }
  }
  return ide_message_loop();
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
