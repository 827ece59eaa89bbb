// The browser display's HTTP server: the page, the event stream of window
// trees and the input posts, each request checked before it is routed.
#include "platform/web/server.h"

#include <httplib.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/web/assets.h"
#include "platform/web/protocol.h"

namespace web {
namespace {

// Pages connected at once; more are refused, so that waiting streams
// never hold every thread of the server (it has at least eight).
constexpr int kMaxListeners = 4;
// Equals 65536 bytes. start() hands it to the HTTP library, so a longer post is refused before
// take_input() parses it.
constexpr size_t kMaxBody = 64 * 1024;
// A stream with nothing new sends a comment this often: a page that has
// gone is noticed at the next write or the one after, and its place freed.
constexpr auto kKeepAlive = std::chrono::seconds(2);

// Returns 64 hex digits made from 32 kernel random bytes, or "" on failure, which start() treats
// as fatal. Hex digits need no escaping in an address or in the page.
std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so each round
  // continues after the bytes already received.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3F becomes "3" and then "f".
    t.push_back(hex[b >> 4]);
    t.push_back(hex[b & 15]);
  }
  return t;
}

// Compares in time that depends on the length only.
bool same_secret(const std::string& given, const std::string& secret) {
  // An empty secret matches nothing, not even an empty token.
  if (given.size() != secret.size() || secret.empty()) return false;
  unsigned char diff = 0;
  // The differences are gathered without leaving the loop early, so the time does not tell where
  // the first wrong character is.
  for (size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// The request handlers and the serving thread keep a plain pointer to this object, so it lives on
// the heap at one address until the thread has been joined.
struct Server::Impl {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string token;

  // Shared with the server's threads.
  std::mutex lock;
  std::condition_variable changed;
  std::string latest;    // the last tree published
  // Zero means that nothing has been published. Guarded by the lock, like latest and stopping.
  uint64_t version = 0;  // moves with every tree published
  bool stopping = false;
  std::atomic<int> listeners{0};

  // The message loop's thread only.
  uint64_t seen_changes = 0;
  // Tells the first publish() apart from a later one, since the layer's change count may equal the
  // initial seen_changes.
  bool published = false;
  bool attached = false;
  win::WaitHandler old_wait;
  win::DialogResponder old_dialog;
  win::MessageBoxResponder old_box;

  // Runs before routing, so it covers the page, the stream and the posts alike. The first check
  // that fails supplies the reason.
  bool authorised(const httplib::Request& req, std::string* why) const {
    std::string host = req.get_header_value("Host");
    std::string at = ":" + std::to_string(port);
    if (host != "127.0.0.1" + at && host != "localhost" + at) {
      *why = "wrong host";
      return false;
    }
    // The query parameter takes precedence, and the header is read just when it is absent. A
    // browser's EventSource cannot set headers of its own, so the stream needs the parameter.
    std::string given = req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Telvor-Token");
    if (!same_secret(given, token)) {
      *why = "missing or wrong token";
      return false;
    }
    std::string origin = req.get_header_value("Origin");
    bool post = req.method == "POST";
    // Without an Origin a post fails and other methods pass; an Origin that is present must match
    // whatever the method.
    if (origin.empty() ? post : (origin != "http://127.0.0.1" + at && origin != "http://localhost" + at)) {
      *why = "wrong origin";
      return false;
    }
    return true;
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const Asset* a = find_asset(req.path == "/" ? "/index.html" : req.path);
    if (!a) return refuse(res, 404, "not found");
    std::string body(reinterpret_cast<const char*>(a->data), a->size);
    // The page names the token in the addresses it uses.
    if (std::string(a->path) == "/index.html") {
      // Each search starts again from the beginning; the loop ends because a token of hex digits
      // cannot contain the nine-character placeholder.
      for (size_t at; (at = body.find("__TOKEN__")) != std::string::npos;) body.replace(at, 9, token);
    }
    res.set_content(body, a->type);
  }

  void serve_events(httplib::Response& res) {
    // Counting first and checking the old value keeps two simultaneous requests from sharing the
    // last place. With four streams open the fifth reads 4 and takes its count back.
    if (listeners.fetch_add(1) >= kMaxListeners) {
      listeners.fetch_sub(1);
      return refuse(res, 503, "too many pages");
    }
    // The version this stream sent last, kept between calls of the provider. Starting at 0 gives a
    // new page the current tree at once if there is one.
    auto sent = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sent](size_t, httplib::DataSink& sink) {
          std::string chunk;
          {
            std::unique_lock<std::mutex> hold(lock);
            // The condition is tested under the lock before sleeping, so a tree published between
            // two calls is not missed.
            changed.wait_for(hold, kKeepAlive, [&] { return stopping || (version != *sent && version != 0); });
            // Returning false ends the stream, which frees its thread for the shutdown in the
            // destructor.
            if (stopping) return false;
            if (version != *sent && version != 0) {
              *sent = version;
              // Just the latest tree is kept, so a slow page may go from version 3 straight to 5.
              // The blank line ends the event.
              chunk = "event: tree\ndata: " + latest + "\n\n";
            } else {
              chunk = ": still here\n\n";
            }
          }
          // Written after the lock is released, so a slow connection cannot hold up publish() or
          // the other streams.
          return sink.write(chunk.data(), chunk.size());
        },
        [this](bool) { listeners.fetch_sub(1); });
  }

  void take_input(const httplib::Request& req, httplib::Response& res) {
    // Compares the beginning, so "application/json; charset=utf-8" passes too.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return refuse(res, 415, "input must be application/json");
    std::vector<win::InputEvent> events;
    std::string error;
    // The whole body is parsed before the first event is posted, so a malformed one leaves the
    // input queue untouched.
    if (!parse_input(req.body, &events, &error)) return refuse(res, 400, error);
    for (const auto& e : events)
      if (!win::post_input(e)) return refuse(res, 503, "too much input waiting");
    res.status = 204;
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::start(int port, std::string* error) {
  auto impl = std::make_unique<Impl>();
  Impl* s = impl.get();
  s->token = random_token();
  if (s->token.empty()) {
    *error = "no random numbers for the token";
    return nullptr;
  }
  if (port < 0 || port > 65535) {
    *error = "port out of range";
    return nullptr;
  }
  s->http.set_payload_max_length(kMaxBody);
  // The library's default also sets SO_REUSEPORT, which lets a second
  // listener share the port and take some of the page's connections.
  s->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The page and its address both carry the token: no-store keeps the page out of caches, and
  // no-referrer keeps the address out of outgoing requests.
  s->http.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  // Unhandled passes the request on to the routes below; Handled ends it with the 403 already
  // filled in.
  s->http.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    std::string why;
    if (s->authorised(req, &why)) return httplib::Server::HandlerResponse::Unhandled;
    refuse(res, 403, why);
    return httplib::Server::HandlerResponse::Handled;
  });
  s->http.Get("/events", [s](const httplib::Request&, httplib::Response& res) { s->serve_events(res); });
  s->http.Post("/input", [s](const httplib::Request& req, httplib::Response& res) { s->take_input(req, res); });
  // Matches a single path segment, such as "/" or "/app.js" but not "/a/b". The library tries
  // routes in the order added, so "/events" must come before it.
  s->http.Get("/[A-Za-z0-9._-]*", [s](const httplib::Request& req, httplib::Response& res) { s->serve_asset(req, res); });

  if (port == 0) {
    s->port = s->http.bind_to_any_port("127.0.0.1");
    if (s->port <= 0) {
      *error = "no free port on 127.0.0.1";
      return nullptr;
    }
  } else {
    if (!s->http.bind_to_port("127.0.0.1", port)) {
      *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
      return nullptr;
    }
    s->port = port;
  }
  // The port and token must be set before this, because the server's threads read both without the
  // lock.
  s->thread = std::thread([s] { s->http.listen_after_bind(); });
  // Stopping before the server runs would leave it running: wait for it.
  for (int i = 0; i < 2000 && !s->http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// The layer's handlers go back first, since the installed ones call into this object. Then the
// streams are woken, the server is stopped and its thread joined, all before impl_ is freed.
Server::~Server() {
  if (impl_->attached) {
    win::set_wait_handler(std::move(impl_->old_wait));
    win::set_dialog_responder(std::move(impl_->old_dialog));
    win::set_message_box_responder(std::move(impl_->old_box));
  }
  {
    // Setting the flag under the lock closes the gap between a stream's test and its sleep, where
    // the notification would be lost.
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token; }
int Server::listeners() const { return impl_->listeners.load(); }

void Server::publish() {
  Impl& s = *impl_;
  uint64_t now = win::change_count();
  if (s.published && now == s.seen_changes) return;
  s.seen_changes = now;
  s.published = true;
  // Built outside the lock, so streams wait just for the short swap below.
  std::string tree = tree_json(win::describe_windows());
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // The change count can move without altering the tree; the pages then get nothing new.
    if (tree == s.latest) return;
    s.latest = std::move(tree);
    ++s.version;
  }
  s.changed.notify_all();
}

void Server::attach(std::function<bool()> keep_waiting) {
  Impl& s = *impl_;
  auto wait = [this, keep_waiting] {
    publish();
    win::wait_for_input(-1);
    return keep_waiting ? keep_waiting() : true;
  };
  win::WaitHandler old_wait = win::set_wait_handler(wait);
  win::DialogResponder old_dialog = win::set_dialog_responder([wait](const win::DialogCall&) { return wait(); });
  win::MessageBoxResponder old_box = win::set_message_box_responder(win::dialog_message_box_responder());
  // A second attach() installs the new keep_waiting but keeps the handlers saved first, so the
  // destructor restores the ones from before this server.
  if (!s.attached) {
    s.old_wait = std::move(old_wait);
    s.old_dialog = std::move(old_dialog);
    s.old_box = std::move(old_box);
    s.attached = true;
  }
}

}  // namespace web
