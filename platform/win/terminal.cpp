// Waiting for a terminal or a pipe: GetMessage's wait handler that reads
// lines from a file descriptor while timers keep running.
#include "platform/win/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace win {

WaitHandler line_wait_handler(int fd, std::function<void(const std::string&)> on_line,
                              std::function<void()> on_end) {
  struct Reader {
    int fd;
    std::string pending;
    bool ended = false;
  };
  auto r = std::make_shared<Reader>(Reader{fd, {}, false});
  return [r, on_line = std::move(on_line), on_end = std::move(on_end)]() -> bool {
    if (r->ended) {
      // Timers may still run after the end of input.
      long t = next_timer_delay();
      if (t < 0) return false;
      if (t > 0) ::poll(nullptr, 0, static_cast<int>(t));
      return true;
    }
    long t = next_timer_delay();
    pollfd p{r->fd, POLLIN, 0};
    int n = ::poll(&p, 1, t < 0 ? -1 : static_cast<int>(t > 0x7FFFFFFF ? 0x7FFFFFFF : t));
    if (n < 0) return errno == EINTR;  // a signal: let the program look
    if (n == 0) return true;           // a timer is due
    char buf[4096];
    ssize_t got = ::read(r->fd, buf, sizeof buf);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) {
      r->ended = true;
      if (!r->pending.empty()) {
        std::string last = std::move(r->pending);
        r->pending.clear();
        if (on_line) on_line(last);
      }
      if (on_end) on_end();
      return true;
    }
    r->pending.append(buf, static_cast<size_t>(got));
    size_t nl;
    while ((nl = r->pending.find('\n')) != std::string::npos) {
      std::string line = r->pending.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      r->pending.erase(0, nl + 1);
      if (on_line) on_line(line);
    }
    return true;
  };
}

}  // namespace win
