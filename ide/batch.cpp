// The run of both front ends: the buffered output, the input, interrupts,
// the files named on the command line, the loop over typed text, the notes
// on failed loads and the exit code.
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
#include "engine/reset.h"
#include "engine/run.h"
#include "foreign/dde.h"
#include "foreign/install.h"
#include "foreign/winapi.h"
#include "ide/batch.h"
#include "ide/browseterm.h"
#include "ide/termapp.h"
#include "ide/terminal.h"
#include "library/genui.h"
#include "platform/win/ddebridge.h"
#include "system/system.h"

namespace {

int exit_code = kExitOk;
void fail_with(int code) {
  if (exit_code == kExitOk) exit_code = code;
}

// ---------------------------------------------------------------- output

// Standard output is buffered. Standard error is a stream of our own that
// writes at once, after what standard output holds, so that both keep
// their order when they go to one place; every writer of standard error
// (the engine's stream, message boxes) goes through it.
bool write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t write_standard_error(void*, const char* text, size_t size) {
  std::fflush(stdout);
  return write_all(STDERR_FILENO, text, size) ? static_cast<ssize_t>(size) : -1;
}

void set_up_output() {
  std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, 1 << 16);
  cookie_io_functions_t functions{nullptr, write_standard_error, nullptr, nullptr};
  if (FILE* err = fopencookie(nullptr, "w", functions)) {
    std::setvbuf(err, nullptr, _IONBF, 0);
    stderr = err;
  }
}

// ---------------------------------------------------------------- interrupts

// Without a terminal, SIGINT ends the run: at the engine's next poll point,
// or at once when it comes while input is awaited.
volatile sig_atomic_t run_interrupted = 0;
void on_run_interrupt(int) { run_interrupted = 1; }

[[noreturn]] void end_interrupted() {
  std::fputs("telvor: interrupted\n", stderr);
  a_kill_process(kExitInterrupted);
}

void poll_run_interrupt() {
  if (run_interrupted) end_interrupted();
}

void install_run_interrupt() {
  install_signal_handlers();
  struct sigaction action {};
  action.sa_handler = on_run_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a read in progress returns, so the interrupt is seen
  sigaction(SIGINT, &action, nullptr);
}

void install_terminal_signals() {
  install_signal_handlers();
  install_terminal_interrupt();
}

// ---------------------------------------------------------------- input

void serve_while_waiting(int fd);

// Standard input without a line editor: output is flushed before each read.
ssize_t read_standard_input(void*, char* buffer, size_t size) {
  std::fflush(stdout);
  serve_while_waiting(STDIN_FILENO);
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
    poll_run_interrupt();
  }
}

FILE* open_standard_input() {
  cookie_io_functions_t functions{read_standard_input, nullptr, nullptr, nullptr};
  FILE* input = fopencookie(nullptr, "r", functions);
  return input != nullptr ? input : stdin;
}

// The file the command loop, the console and the break level read.
FILE* console_input = stdin;

// The console shows what the engine writes on standard output and reads
// the front end's input, so ?*DEBUG-IO* and ?*TERMINAL-IO* (two-way streams
// over the console) print and read like the command window's console.
void front_end_user_init() {
  set_console_mode(1);
  init_foreign_interfaces(true);
  terminal_application_cleared();
  // The server's "(exit)" ends the run as (EXIT) does.
  dde_server_services.close_program = [] { a_kill_process(exit_code); };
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

// ---------------------------------------------------------------- failed loads

// Errors printed so far (a failed file named on the command line shows here).
long errors_printed = 0;

// After an error's message: where the failed form of a file being loaded
// began, as "file:line:".
void note_error_position() {
  ++errors_printed;
  const char* name = nullptr;
  int32_t line = 0;
  if (!loading_position(&name, &line) || line <= 0) return;
  std::fprintf(stderr, "%s:%ld: error in the form that begins here\n", name, static_cast<long>(line));
}

// After an error has left a LOAD: the rest of that file was not read.
void note_abandoned_load() {
  char name[kLoadNameMax + 1];
  int32_t line = 0;
  if (take_abandoned_load(name, sizeof name, &line))
    std::fprintf(stderr, "%s: the rest of the file was not loaded\n", name);
}

// Runs one step as the command window does: an error that reaches the top
// level has printed its message, and the next text is read. False when an
// error reached the top level.
template <class F>
bool at_top_level(F&& step) {
  char stale[kLoadNameMax + 1];
  int32_t line;
  take_abandoned_load(stale, sizeof stale, &line);  // left inside an earlier step and caught there
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "top level", 0);
  try {
    step();
    return true;
  } catch (const RestartThrow& t) {
    if (!frame.owns(t)) throw;
    frame.restore();
    set_error_context(0, 0, 0);  // the next text starts with no interrupt pending
    note_abandoned_load();
    events_ignored = 0;          // after an error the event pump runs again
    dde_server_close_all();      // a request the error cut short ends its conversation
    return false;
  }
}

// While the front end waits for its input, the DDE server answers other
// programs: their messages are dispatched as the event pump does, at the
// top level.
void serve_at_top_level() { at_top_level([] { a_empty_event_queue(); }); }

void serve_while_waiting(int fd) {
  while (!win::dde_bridge_wait_readable(fd, serve_at_top_level))
    poll_run_interrupt();
}

void load_named_file(const std::string& name) {
  long before = errors_printed;
  bool opened = true;
  // At a terminal a file whose name ends in "p" is an application to open.
  if (terminal_application_file(name.c_str())) {
    if (!at_top_level([&] { opened = terminal_open_file(name.c_str()); }) || !opened) fail_with(kExitFileFailed);
    return;
  }
  bool reached_top = !at_top_level([&] { a_load(name.c_str()); });
  if (reached_top || errors_printed != before) fail_with(kExitFileFailed);
}

// ---------------------------------------------------------------- typed text

void evaluate(const std::string& text) {
  kel_object value = nullptr;
  if (!at_top_level([&] { value = eval_string(text.c_str()); })) {
    fail_with(kExitError);
    return;
  }
  // (EXIT) asks to save a changed application first, as the window's close does.
  if (value == EXIT_SYMBOL && terminal_application_may_leave()) kill_process(exit_code);
  if (value != nullptr) a_printf(standard_output(), "%A\n", {value});
}

// The menu commands a person at the terminal types as a line of its own
// starting with "/". False for /quit, which ends the reading.
bool terminal_command(const std::string& line) {
  std::string name = line.substr(0, line.find_first_of(" \t"));
  auto run = [](int32_t limit) {
    int32_t fired = a_run(limit);
    a_printf(standard_output(), "\n%A Rule(s) fired\n", {static_cast<long>(fired)});
  };
  if (name == "/quit") return !terminal_application_may_leave();
  if (name == "/help") {
    a_printf(standard_output(),
             "/run     run the rules until the agenda is empty\n"
             "/step    fire one rule\n"
             "/reset   reset the knowledge base\n"
             "/halt    stop the run after the current rule\n"
             "/abort   end what is running with an error\n"
             "/browse [KIND [NAME]]  the kinds of construct, the items of one, or an item's text\n"
             "         (then Up brings the text back to edit, and Enter compiles it)\n"
             "/delete KIND NAME      delete an item, after asking\n"
             "/open [NAME]           open the application NAME.app\n"
             "/save [NAME]           save the application (with NAME: under that name)\n"
             "/export [NAME|*]       write an export file (*: all; none: list them and ask)\n"
             "/quit    leave, as the end of input does\n"
             "/help    this list\n");
    return true;
  }
  bool ok = true;
  if (name == "/run") {
    ok = at_top_level([&] { run(-1); });
  } else if (name == "/step") {
    ok = at_top_level([&] { run(1); });
  } else if (name == "/reset") {
    ok = at_top_level([] { a_reset(); });
  } else if (name == "/halt") {
    ok = at_top_level([] { eval_string("(halt)"); });
  } else if (name == "/browse" || name == "/delete") {
    ok = at_top_level([&] { browse_command(line, console_input); });
  } else if (name == "/abort") {
    ok = at_top_level([] { a_error(DEFAULT_ERROR_SYMBOL, "Processing halted by the user."); });
  } else if (name == "/open" || name == "/save" || name == "/export") {
    std::string argument = name.size() < line.size() ? line.substr(name.size()) : std::string();
    void (*command)(const std::string&) = name == "/open"   ? terminal_open
                                          : name == "/save" ? terminal_save
                                                            : terminal_export;
    ok = at_top_level([&] { command(argument); });
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "telvor: %s is no command here; /help lists them\n", name.c_str());
  }
  if (!ok) fail_with(kExitError);
  return true;
}

// One line of typed text. A NUL byte is no KEL text, and the command
// window's texts end at one: it is left out, with a message, and the rest
// of the line is kept.
bool read_line(FILE* input, std::string& line, long line_number) {
  line.clear();
  int c;
  long dropped = 0;
  while ((c = std::fgetc(input)) != EOF && c != '\n') {
    if (c == '\0')
      ++dropped;
    else
      line += static_cast<char>(c);
  }
  if (dropped > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "telvor: line %ld: %s not KEL text and left out\n", line_number,
                 dropped == 1 ? "a NUL byte is" : "NUL bytes are");
  }
  return c != EOF || !line.empty() || dropped > 0;
}

// The prompt while a form is unfinished: the main prompt's width in dots.
const char* continuation_prompt() {
  static char text[sizeof prompt_text];
  size_t n = std::strlen(prompt_text);
  for (size_t i = 0; i < n; ++i) text[i] = prompt_text[i] == ' ' ? ' ' : '.';
  text[n] = '\0';
  return text;
}

void read_commands(FILE* input, bool terminal) {
  FormGatherer gather;
  std::string line;
  long line_number = 0;
  for (;;) {
    if (terminal) set_next_prompt(gather.blank() ? prompt_text : continuation_prompt(), prompt_text);
    bool got = read_line(input, line, ++line_number);
    if (terminal && take_dropped_line()) gather.take();  // Ctrl-C dropped the unfinished form too
    if (!got) {
      if (terminal) terminal_application_may_leave();  // Ctrl-D leaves as File Exit does
      break;
    }
    if (terminal && gather.blank() && !line.empty() && line[0] == '/') {
      remember_form(line);
      if (!terminal_command(line)) break;
      continue;
    }
    if (!gather.add_line(line)) continue;
    std::string form = gather.take();
    if (terminal) remember_form(form);
    evaluate(form);
  }
  if (terminal) std::fputs("\n", stdout);  // the shell's prompt starts on a line of its own
  if (!gather.blank()) {
    if (gather.unfinished()) fail_with(kExitUnfinished);
    evaluate(gather.take());
  }
}

// Asks a running telvor of this user to evaluate the text and prints the
// value it answers.
int send_to_running_telvor(const char* text) {
  kel_object channel = a_dde_initiate(a_kel_string("TELVOR"), a_kel_string("SYSTEM"));
  if (channel == NIL_SYMBOL) {
    std::fputs("telvor: no running telvor of this user answered\n", stderr);
    return kExitError;
  }
  kel_object value = a_dde_receive(channel, a_kel_string(text));
  a_dde_terminate(channel);
  if (value == NIL_SYMBOL) {
    std::fprintf(stderr, "telvor: no value came back for %s\n", text);
    return kExitError;
  }
  std::string answer = a_string_value(value);
  if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\n") == 0) answer.resize(answer.size() - 2);
  std::printf("%s\n", answer.c_str());
  return kExitOk;
}

}  // namespace

int run_front_end(const FrontEndOptions& options) {
  bool input_is_terminal = isatty(STDIN_FILENO) != 0;
  bool terminal = !options.batch && input_is_terminal;
  set_up_output();
  console_input = terminal ? open_terminal_input() : open_standard_input();
  terminal_wait_service = serve_at_top_level;
  EngineHook signals = terminal ? install_terminal_signals
                       : input_is_terminal ? install_signal_handlers  // the break level stays at a terminal
                                           : install_run_interrupt;
  // telvor shows what the engine tells it the way the engine library does;
  // at a terminal the constructs are kept in an application too.
  UiHooks hooks = library_ui_hooks();
  if (terminal) add_terminal_application_hooks(hooks);
  install_ui_hooks(hooks);
  start_engine(nullptr, front_end_user_init, signals);
  if (signals == install_run_interrupt) set_poll_hook(poll_run_interrupt);
  error_hooks.error_printed = note_error_position;
  set_debugger_console_input(console_input);  // the break level reads the text after the form that opened it
  if (options.send != nullptr) {
    int code = send_to_running_telvor(options.send);
    std::fflush(stdout);
    return code;
  }
  if (terminal) {
    std::printf("TELVOR %d.%d\n(help) for commands, (exit) or Ctrl-D to leave\n", engine_major_version,
                engine_minor_version);
  }
  if (terminal) start_terminal_application(console_input, stdout);
  bool input_read = false;
  for (const std::string& file : options.files) {
    if (file == "-") {
      if (!input_read) read_commands(console_input, terminal);
      input_read = true;
    } else {
      load_named_file(file);
    }
  }
  // Standard input follows the files, unless it is a terminal in a batch
  // run with files to load: that needs "-". Alone, a batch run in a
  // terminal says that it waits for text.
  if (!input_read) {
    if (!options.batch || !input_is_terminal) {
      read_commands(console_input, terminal);
    } else if (options.files.empty()) {
      std::fputs("telvor: reading KEL text from the terminal; Ctrl-D ends it\n", stderr);
      read_commands(console_input, false);
    }
  }
  std::fflush(stdout);
  return exit_code;
}
