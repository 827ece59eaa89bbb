// The browser display of the window layer: an HTTP server on the loopback
// interface that serves the page, pushes the window tree to it as
// server-sent events whenever it changes, and takes the person's input as
// JSON posts, which it hands to the message loop through the layer's input
// queue.
//
// Every request must carry the session's token (the "token" query
// parameter or the X-Telvor-Token header), compared in constant time; the
// Host header must name the loopback address and port, an Origin header
// (required on posts) must be the page's own, posts must be JSON of a
// bounded size. Only the page's own assets, built into the program, are
// served.
//
// The server runs on threads of its own and never touches the window
// layer's state: the thread that runs the message loop calls publish() (the
// wait handler installed by attach() does) and the server only forwards
// what was published.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/display.h"
#include "platform/win/user.h"

namespace web {

class Server {
 public:
  // Binds 127.0.0.1:port (0 picks a free port) and starts serving. Null,
  // with the reason in *error, when the port cannot be had.
  static std::unique_ptr<Server> start(int port, std::string* error);
  ~Server();  // stops serving and puts back what attach() replaced
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  const std::string& token() const;
  // The address to open: http://127.0.0.1:PORT/?token=TOKEN
  std::string url() const;

  // Message-loop thread: sends the tree to the pages if it has changed.
  void publish();
  // Message-loop thread: makes the layer wait for the person. The wait
  // handler and the dialog responder publish the tree and then wait for
  // input or the next timer; message boxes become modal dialogs. After
  // each wait, keep_waiting (if given) decides whether to go on: false ends
  // GetMessage's wait (it returns 0) and cancels a modal dialog.
  void attach(std::function<bool()> keep_waiting = {});

  // Pages connected to the event stream now (for tests).
  int listeners() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
