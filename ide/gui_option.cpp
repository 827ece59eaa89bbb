// telvor's --gui[=PORT] option; without the browser display built in, it
// says what to install.
#include "ide/gui_option.h"

#include <cstdio>

#include "ide/batch.h"

#ifdef TELVOR_HAVE_WEB
#include "ide/gui.h"
#endif

// The port is checked before the build is, so a bad one gets the same message with or without the
// browser display.
int run_gui_option(const char* port_text, const std::vector<std::string>& files) {
  long port = 0;
  if (port_text) {
    const char* p = port_text;
    // Without this, an empty text would skip the loop and pass as 0, a free port.
    if (*p == '\0') port = -1;
    // -1 marks a bad text and ends the loop. Testing port before multiplying keeps it below
    // 655360, so long digit strings can't overflow; 99999 leaves the loop whole and fails the
    // range check below.
    for (; *p && port >= 0; ++p) port = (*p >= '0' && *p <= '9' && port <= 65535) ? port * 10 + (*p - '0') : -1;
    if (port < 0 || port > 65535) {
      std::fprintf(stderr, "telvor: --gui takes a port from 0 to 65535\n");
      return kExitUsage;
    }
  }
#ifdef TELVOR_HAVE_WEB
  GuiOptions options;
  // The range check above makes this narrowing lossless.
  options.port = static_cast<int>(port);
  options.files = files;
  return run_gui(options);
#else
  (void)files;
  std::fprintf(stderr, "telvor: built without the browser display (install libcpp-httplib-dev and nlohmann-json3-dev)\n");
  return kExitUsage;
#endif
}
