// The browser front end of telvor (telvor --gui): the development
// environment's own windows (the frame, its MDI client and the command
// window with its edit line and output list) on the window layer, served to
// a browser by platform/web. A text typed into the command window is
// evaluated as soon as it holds a "(" and its parentheses balance; the
// text, what the engine prints and the value go into the output list.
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
  // Starts the development environment (the engine once per process; the
  // frame again when an earlier session's windows are gone) and the server.
  // ok() says whether it all went; error() why not.
  explicit GuiSession(const GuiOptions& options);
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  bool ok() const { return server_ != nullptr && frame_ != 0; }
  const std::string& error() const { return error_; }
  std::string url() const { return server_ ? server_->url() : std::string(); }

  // Loads the files, then runs the development environment's message loop
  // (which survives every engine error) until the frame is closed, or
  // keep_going, asked after every wait, says no; returns the exit code.
  int run(std::function<bool()> keep_going = {});

  HWND frame() const { return frame_; }
  HWND command_window() const;
  HWND output() const;  // the command window's output list
  HWND input() const;   // the command window's edit line

 private:
  std::unique_ptr<web::Server> server_;
  HWND frame_ = 0;
  std::vector<std::string> files_;
  std::string error_;
};

// telvor --gui: prints the address to open and runs the session.
int run_gui(const GuiOptions& options);
