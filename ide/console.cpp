// The console stream of the development environment and the load hooks:
// what the engine writes on the console goes to the command window's output
// list (or to the window that captures output), each write pumps the
// message queue, and reads take the lines typed into the command window.
// LOAD keeps a stack of export-file names, so that constructs defined by a
// loaded file are assigned to that file.
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/globmem.h"
#include "core/io.h"
#include "core/restart.h"
#include "foreign/winapi.h"
#include "ide/ide.h"
#include "ide/util/ideutil.h"

namespace {

// The pending input line, its read position and the read flag.
char* pending_line = nullptr;
size_t read_position = 0;
bool read_flag = false;

HWND output_window() { return output_capture_window != 0 ? output_capture_window : ide_windows.command_window; }

void send_output(const char* text) {
  HWND target = output_window();
  if (target != 0 && IsWindow(target)) {
    SendMessage(target, ide_msg::kText, 0, reinterpret_cast<LPARAM>(text));
    if (events_ignored == 0) a_empty_event_queue();
  }
  poll_interrupts();
}

// One waiting message dispatched, as the main loop does it.
void dispatch_one_message() {
  MSG m;
  if (!PeekMessage(&m, 0, 0, 0, PM_NOREMOVE)) {
    if (!GetMessage(&m, 0, 0, 0)) {
      // Nothing can come any more (no input, no timer), or the program is
      // asked to quit: the read gets no line.
      PostQuitMessage(static_cast<int>(m.wParam));
      throw std::runtime_error("no console input can come");
    }
  } else if (!GetMessage(&m, 0, 0, 0)) {
    PostQuitMessage(static_cast<int>(m.wParam));
    throw std::runtime_error("the program is quitting");
  }
  if (ide_windows.mdi_client != 0 && TranslateMDISysAccel(ide_windows.mdi_client, &m)) return;
  if (ide_windows.frame != 0 && TranslateAccelerator(ide_windows.frame, ide_windows.accelerators, &m)) return;
  TranslateMessage(&m);
  DispatchMessage(&m);
}

// Waits for a line from the command window; false when none comes.
bool wait_for_line() {
  HWND command = ide_windows.command_window;
  if (command == 0) return false;
  int32_t saved = event_pump_active;
  struct Restore {
    int32_t saved;
    ~Restore() { event_pump_active = saved; }
  } restore{saved};
  event_pump_active = 1;
  SendMessage(command, ide_msg::kInputWanted, 0, 0);
  char* line = nullptr;
  try {
    while (SendMessage(command, ide_msg::kInputPoll, 0, reinterpret_cast<LPARAM>(&line)) == 1) dispatch_one_message();
  } catch (const std::runtime_error&) {
    return false;
  }
  pending_line = line;
  read_position = 0;
  return pending_line != nullptr;
}

void drop_line_if_used_up() {
  if (pending_line != nullptr && pending_line[read_position] == '\0') {
    ui_free(pending_line);
    pending_line = nullptr;
    read_position = 0;
  }
}

int read_char(FILE*) {
  read_flag = true;
  if (pending_line == nullptr && !wait_for_line()) return 0;
  int c = static_cast<unsigned char>(pending_line[read_position++]);
  drop_line_if_used_up();
  return c;
}

int unread_char(int, FILE*) {
  if (read_flag) {
    if (pending_line != nullptr && read_position > 0) --read_position;
    read_flag = false;
  }
  return -1;
}

int write_char(int character, FILE*) {
  char text[2] = {static_cast<char>(character), '\0'};
  send_output(text);
  return character;
}

int write_string(FILE*, const char* text) {
  if (text != nullptr) send_output(text);
  return 0;
}

int flush(FILE*) { return 0; }
int close(FILE*) { return 0; }

// The console stream's callbacks (the argument, output_capture_window at
// its making, is not used). The read goes through the console hook,
// which reaches read_char, and no line to read is the end of the input.
int stream_read(void*) { return read_console_char(nullptr); }
int stream_write(int c, void*) { return write_char(c, nullptr); }
int stream_write_string(void*, const char* text) { return write_string(nullptr, text); }
int stream_unread(int c, void*) { return unread_char(c, nullptr); }
void stream_finish(void*) {}
int stream_close(void*) { return 0; }

// ---------------------------------------------------------------- load tracking

constexpr int kLoadSlots = 12;
std::string saved_names[kLoadSlots + 1];
bool slot_used[kLoadSlots + 1] = {};
int depth = 0;

std::string base_name(const char* path) {
  std::string copy = path != nullptr ? path : "";
  copy_base_name(copy.data(), copy.c_str());
  copy.resize(std::strlen(copy.c_str()));
  return copy;
}

}  // namespace

int console_read_char_ide(FILE* f) { return read_char(f); }
int console_unread_char_ide(int c, FILE* f) { return unread_char(c, f); }
int console_write_char_ide(int c, FILE* f) { return write_char(c, f); }
int console_write_string_ide(FILE* f, const char* text) { return write_string(f, text); }
int console_flush_ide(FILE* f) { return flush(f); }
int console_close_ide(FILE* f) { return close(f); }

void make_console_stream_ide() {
  STREAM* s = make_function_stream(reinterpret_cast<void*>(static_cast<uintptr_t>(output_capture_window)), stream_read,
                                   stream_write, stream_write_string, stream_unread, stream_finish, stream_close);
  if (s == nullptr) return;
  if (debug_io_cell != nullptr) *debug_io_cell = stream_value(s);
  if (terminal_io_cell != nullptr) *terminal_io_cell = stream_value(s);
}

void ui_loading_file_ide(const char* path) {
  ++depth;
  if (depth <= kLoadSlots) {
    saved_names[depth] = base_name(current_export_file.c_str());
    slot_used[depth] = true;
    current_export_file = base_name(path);
  }
  if (ide_windows.command_window != 0)
    SendMessage(ide_windows.command_window, ide_msg::kLoadingBegins, 0, reinterpret_cast<LPARAM>(path));
}

void ui_finished_loading_file_ide(const char* path) {
  if (depth >= 1 && depth <= kLoadSlots && slot_used[depth]) {
    current_export_file = saved_names[depth];
    slot_used[depth] = false;
  }
  if (depth > 0) --depth;
  if (depth == 0) current_export_file = base_name(path);
  if (ide_windows.command_window != 0)
    SendMessage(ide_windows.command_window, ide_msg::kLoadingEnds, 0, reinterpret_cast<LPARAM>(path));
}

void load_nesting_reset() {
  if (depth > 0 && slot_used[1]) current_export_file = saved_names[1];
  for (bool& used : slot_used) used = false;
  depth = 0;
}

int load_nesting_depth() { return depth; }

