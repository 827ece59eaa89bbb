// The browser front end of telvor (telvor --gui): the program on the window
// layer, served to a browser by platform/web.
//
// Until the development environment has its own windows, the session makes
// a minimal frame: a menu bar (File: Exit; Help: About) over an MDI client
// holding the command window, whose output list shows what the engine
// prints and whose edit takes KEL text. A text is evaluated, in the message
// loop, as soon as it holds a "(" and its parentheses balance; the text
// and its value go into the output list. The command window's Clear
// button empties the list once the person confirms it in a message box.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/server.h"
#include "platform/win/user.h"

struct GuiOptions {
  int port = 0;                    // 0: a free port
  std::vector<std::string> files;  // loaded first, in order
};

class GuiSession {
 public:
  // Starts the engine (once per process), makes the windows and starts the
  // server. ok() says whether it all went; error() why not.
  explicit GuiSession(const GuiOptions& options);
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  bool ok() const { return server_ != nullptr && frame_ != 0; }
  const std::string& error() const { return error_; }
  std::string url() const { return server_ ? server_->url() : std::string(); }

  // Loads the files, then runs the message loop until the frame is closed
  // (or keep_going, asked after every wait, says no); returns the exit code.
  int run(std::function<bool()> keep_going = {});

  HWND frame() const { return frame_; }
  HWND command_window() const;
  HWND output() const;
  HWND input() const;
  HWND clear_button() const;

 private:
  std::unique_ptr<web::Server> server_;
  HWND frame_ = 0;
  std::vector<std::string> files_;
  std::string error_;
};

// telvor --gui: prints the address to open and runs the session.
int run_gui(const GuiOptions& options);
