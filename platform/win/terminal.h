// Waiting for a terminal or a pipe: a wait handler for GetMessage that reads
// lines from a file descriptor while timers keep running.
#pragma once
#include <functional>
#include <string>

#include "platform/win/user.h"

namespace win {

// Waits until the descriptor is readable or the next timer is due, then
// hands each complete line (without its line end) to on_line, which posts
// whatever the line means. At the end of input, on_end is called once (it
// typically posts WM_QUIT) and the handler reports that nothing more can
// come. A signal ends the wait early, so that the program can look at what
// the signal handler noted.
WaitHandler line_wait_handler(int fd, std::function<void(const std::string&)> on_line,
                              std::function<void()> on_end);

}  // namespace win
