// The engine library's UI hooks and console callbacks (core/uihooks.h):
// stream printers on ?*DEBUG-IO* and empty bodies. The console of the
// engine library shows nothing: reads give 0 and writes are dropped,
// unless a console device is installed (tests and the terminal driver do).
#pragma once
#include <functional>
#include <string>

#include "core/uihooks.h"

// The engine library's table of UI hooks, and its installation (before the
// engine is started).
const UiHooks& library_ui_hooks();
void install_library_ui_hooks();

struct ACTIVATION;
struct STREAM;

// The trace line of a schema change: "==> (schema S)", "==> (schema S
// (SLOT))" or "==> (schema S (SLOT VALUE))" (arrow "==> " or "<== ").
void print_schema_trace(STREAM* stream, const char* arrow, kel_object schema, kel_object slot, kel_object value);
// The breakpoint test before a firing: when the activation's rule has its
// breakpoint and the activation is not the one that stopped last, says so
// on ?*DEBUG-IO* (while messages are printed), remembers it, HALTs and
// gives true. The next RUN fires the same activation without stopping.
bool stop_at_breakpoint(ACTIVATION* activation);

struct ConsoleDevice {
  // The next character typed, or -1 at the end of input.
  std::function<int()> read_char;
  // One character, or a whole text, shown on the console.
  std::function<void(const char* text, size_t length)> write;
};

// The host's own work where the engine gives the host's loop a turn (eval
// entry, every 101st loop jump, every RUN cycle); null for none. Returns
// the previous hook.
using PollHook = void (*)();
PollHook set_poll_hook(PollHook hook);
// Calls the installed poll hook, if any (telvor's own hooks give the host
// its turn through it too).
void call_poll_hook();

// Installs a console device; returns the previous one. An empty device
// (no functions) gives the library's console, which shows nothing.
ConsoleDevice set_console_device(ConsoleDevice device);

// A device that writes into a string and reads from a text, for tests:
// installs itself, and puts the previous device back when it goes.
class CapturedConsole {
 public:
  explicit CapturedConsole(std::string input = {});
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  const std::string& output() const { return output_; }
  void clear() { output_.clear(); }

 private:
  std::string input_;
  size_t next_ = 0;
  std::string output_;
  ConsoleDevice previous_;
};
