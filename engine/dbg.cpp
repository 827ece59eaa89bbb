// The debugger: the break level that a keyboard interrupt opens, and its
// commands :A, :C and :Q.
#include "engine/dbg.h"

#include <cstring>

#include "core/ex.h"
#include "core/io.h"
#include "core/iodv.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "core/uihooks.h"

namespace {

constexpr int32_t kKeyboardInterrupt = 2;
constexpr const char* kProductName = "TELVOR";

FILE* console_input = nullptr;

// The break context handed to the command loop: any non-null value.
int break_context_marker = 0;

// The five standard stream variables, in the order the debugger replaces
// and restores them.
kel_object* cell_at(int i) {
  kel_object* const cells[5] = {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                                terminal_io_cell};
  return cells[i];
}

kel_object value_at(int i) {
  kel_object* cell = cell_at(i);
  return cell != nullptr ? *cell : nullptr;
}

void store_at(int i, kel_object value) {
  if (kel_object* cell = cell_at(i)) *cell = value;
}

// What one debugger entry saves, put back by its cleanup.
struct SavedState {
  int32_t quiet;
  kel_object streams[5];
  bool console;  // the development environment's hooks took the streams
};

void restore_debugger_state(void* p) {
  auto* s = static_cast<SavedState*>(p);
  quiet_mode = s->quiet;
  if (s->console) {
    ui_restore_debugger_state(s->streams);
    return;
  }
  for (int i = 0; i < 5; ++i) {
    kel_object now = value_at(i);
    // The fresh streams go; a stream that was already in one of the
    // variables before the break level stays open for the work it returns to.
    bool saved = false;
    for (kel_object v : s->streams) saved = saved || v == now;
    if (!saved && is_stream(now)) a_close(now);
    store_at(i, s->streams[i]);
  }
}

// Fresh standard streams over the host's standard files. The host's
// standard files are the console marker, which is never read as a file:
// there is no pending input of the file's own to drop, and the marker
// itself is left as it is.
void make_fresh_streams() {
  STREAM* input = make_file_stream(console_file);
  STREAM* output = make_file_stream(console_file);
  STREAM* error = make_file_stream(console_file);
  store_at(0, stream_value(input));
  store_at(1, stream_value(output));
  store_at(2, stream_value(error));
  store_at(3, stream_value(make_two_way_stream(input, output)));
  store_at(4, stream_value(make_two_way_stream(input, output)));
}

// The front end's input file as a stream the command loop reads.
int console_input_read(void* file) {
  int c = std::fgetc(static_cast<FILE*>(file));
  return c == EOF ? -1 : c;
}

int console_input_unread(int character, void* file) {
  int r = std::ungetc(character, static_cast<FILE*>(file));
  return r == EOF ? -1 : r;
}

int console_input_close(void*) { return 0; }  // the front end keeps its file

void close_source(void* stream) { close_stream(static_cast<STREAM*>(stream)); }

void run_console_break_level() {
  ui_debugger_loop();
  if (console_input == nullptr) return;
  STREAM* source = make_function_stream(console_input, console_input_read, nullptr, nullptr, console_input_unread,
                                        nullptr, console_input_close);
  mark_stream_private(source);
  UnwindProtect closer(close_source, source);
  command_loop(source, &break_context_marker);
}

// The interrupt that opened the break level has been handled once the
// user leaves it (:C, :A or the end of its input): later errors are no
// longer reported as that interrupt. A second interrupt that unwinds an
// open break level keeps its own number for the break level it opens.
void leave_break_level() { set_error_context(0, 0, 0); }

kel_object debugger_command_service(kel_object token, void*) {
  return debugger_command(token) != 0 ? T_SYMBOL : nullptr;
}

bool keyword_is(kel_object v, const char* name) {
  return v != nullptr && kel_type(v) == KT_SYMBOL && std::strcmp(v->u.s, name) == 0;
}

}  // namespace

void install_debugger() {
  signal_handler_hook = h_general_signal_handler;
  top_level_services.debugger_command = debugger_command_service;
}

FILE* set_debugger_console_input(FILE* file) {
  FILE* old = console_input;
  console_input = file;
  return old;
}

HostCell h_general_signal_handler(const HostCell* args, int32_t count) {
  int32_t signal_number = count >= 8 ? int_of_cell(args[7]) : 0;
  return cell_of_bool(general_signal_handler(signal_number));
}

bool general_signal_handler(int32_t signal_number) {
  if (signal_number != kKeyboardInterrupt) return true;
  for (;;) {
    // An interrupt while a debugger is open: unwind to it; it opens a
    // fresh one.
    if (restart_exists(DEBUGGER_SYMBOL)) invoke_restart(DEBUGGER_SYMBOL, 1);
    RestartFrame frame(DEBUGGER_SYMBOL, "interrupt signal handler", 0);
    try {
      debugger_top_level();
      frame.pop();
      return true;
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      frame.pop();
    }
  }
}

void debugger_top_level() {
  SavedState saved{};
  saved.quiet = quiet_mode;
  for (int i = 0; i < 5; ++i) saved.streams[i] = value_at(i);
  saved.console = console_attached != 0;
  UnwindProtect restore(restore_debugger_state, &saved);

  if (saved.console)
    ui_enter_debugger();
  else
    make_fresh_streams();
  quiet_mode = 0;
  a_printf(standard_error(), "Enter :C to continue, :A to abort to top-level or :Q to quit %s.\n", {kProductName});

  for (;;) {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "Debugger Top Level", 0);
    try {
      if (saved.console)
        run_console_break_level();
      else
        command_loop(standard_input(), &break_context_marker);
      frame.pop();
      break;
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      frame.pop();
      // An abort goes on to the frame outside; an error raised at the
      // break level starts the break level again.
      if (t.code == 2) {
        leave_break_level();
        invoke_restart(DEFAULT_ERROR_SYMBOL, 2);
      }
    }
  }
  restore.pop();
  leave_break_level();
}

int32_t debugger_command(kel_object keyword) {
  if (keyword_is(keyword, ":A")) {
    invoke_restart(DEFAULT_ERROR_SYMBOL, 2);
    return 1;  // no frame to abort to: the break level ends
  }
  if (keyword_is(keyword, ":Q")) {
    close_all_streams();
    if (console_attached) ui_exit_application(1);
    kill_process(0);
  }
  return 1;
}
