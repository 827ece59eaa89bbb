#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ex.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "engine/dbg.h"
#include "ide/batch.h"
#include "ide/toplevel.h"
#include "library/genui.h"
#include "system/system.h"

namespace {

// Engine output on standard output, ?*STANDARD-ERROR* on standard error,
// each written at once so that both keep their order when merged.
FILE* console_input = stdin;

// The console shows what the engine writes on standard output and reads
// the front end's input, so ?*DEBUG-IO* and ?*TERMINAL-IO* (two-way streams
// over the console) print and read like the command window's console.
void batch_user_init() {
  set_console_mode(1);
  static bool device_set = false;
  if (!device_set) {
    device_set = true;
    set_console_device(ConsoleDevice{[] { return std::fgetc(console_input); },
                                     [](const char* text, size_t length) { std::fwrite(text, 1, length, stdout); }});
  }
  // CLEAR keeps the standard streams, so these are made once.
  static STREAM* out = make_file_stream(stdout);
  static STREAM* err = make_file_stream(stderr);
  if (standard_output_cell) *standard_output_cell = stream_value(out);
  if (standard_error_cell) *standard_error_cell = stream_value(err);
}

// The line editor (GNU readline), loaded when a terminal first asks for a
// line, so that a batch run does without it. Without it a terminal reads
// plain lines.
struct LineEditor {
  char* (*read)(const char* prompt) = nullptr;
  void (*remember)(const char* line) = nullptr;
};
const LineEditor& line_editor() {
  static LineEditor editor = [] {
    LineEditor e;
    for (const char* name : {"libreadline.so.8", "libreadline.so"}) {
      void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) continue;
      e.read = reinterpret_cast<char* (*)(const char*)>(dlsym(library, "readline"));
      e.remember = reinterpret_cast<void (*)(const char*)>(dlsym(library, "add_history"));
      if (e.read != nullptr) break;
      dlclose(library);
      e = LineEditor{};
    }
    return e;
  }();
  return editor;
}

bool read_line(FILE* input, bool interactive, std::string& line) {
  if (interactive && line_editor().read != nullptr) {
    char* text = line_editor().read(prompt_text);
    if (text == nullptr) return false;
    line = text;
    if (*text && line_editor().remember != nullptr) line_editor().remember(text);
    std::free(text);
    return true;
  }
  if (interactive) {
    std::fputs(prompt_text, stdout);
    std::fflush(stdout);
  }
  line.clear();
  int c;
  while ((c = std::fgetc(input)) != EOF && c != '\n') line += static_cast<char>(c);
  return c != EOF || !line.empty();
}

}  // namespace

int run_batch(const BatchOptions& options, FILE* input) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  console_input = input;
  // Until the development environment's windows exist, telvor shows what
  // the engine tells it the way the engine library does.
  install_library_ui_hooks();
  start_engine(nullptr, batch_user_init, install_signal_handlers);
  set_debugger_console_input(input);  // the break level reads the text after the form that opened it
  for (const std::string& file : options.files) at_top_level([&] { a_load(file.c_str()); });
  bool interactive = options.interactive && isatty(fileno(input));
  FormGatherer gather;
  std::string line;
  while (read_line(input, interactive, line)) {
    if (!gather.add_line(line)) continue;
    evaluate_at_top_level(gather.take());
  }
  if (!gather.blank()) evaluate_at_top_level(gather.take());
  return 0;
}
