// The terminal front end's line editor over GNU readline (or plain lines
// when the program is built without it): the terminal FILE, the prompts,
// Ctrl-C, the history file and name completion.
#include "ide/terminal.h"

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "core/funs.h"
#include "platform/win/ddebridge.h"

#ifdef TELVOR_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

void (*terminal_wait_service)() = nullptr;

namespace {

volatile sig_atomic_t editing = 0;      // a line is being typed
volatile sig_atomic_t interrupted = 0;  // Ctrl-C came while it was
struct sigaction engine_interrupt {};   // the engine's own handler

void on_terminal_interrupt(int signal_number) {
  if (editing) {
    interrupted = 1;
    return;
  }
  if (engine_interrupt.sa_handler != SIG_DFL && engine_interrupt.sa_handler != SIG_IGN)
    engine_interrupt.sa_handler(signal_number);
}

const char* next_prompt = nullptr;
const char* next_fresh_prompt = nullptr;
bool line_dropped = false;
std::string history_path;

// Makes each missing folder of the path (but its last part) with mode 0700.
bool make_parent_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

#ifdef TELVOR_HAVE_READLINE

// ---------------------------------------------------------------- completion

// The constructs the command loop reads itself, beside the function table.
constexpr const char* kConstructs[] = {"DEFRULE", "DEFFACTS", "DEFSCHEMA", "DEFRELATION", "DEF-USER-FUN",
                                        "DEF-EXTERNAL-DATA", "DEFGLOBAL", "DEF-KEL-FUN", "QUERY",
                                        "CLEAR", "EXIT"};

std::vector<std::string> completion_names;
size_t completion_next = 0;

// Every name that the user may call, matching the prefix, in the case the
// user typed it: lower case unless the prefix holds an upper-case letter.
void gather_names(const char* prefix) {
  std::string upper = prefix;
  bool lower = true;
  for (char& c : upper) {
    if (std::isupper(static_cast<unsigned char>(c))) lower = false;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::set<std::string> names;
  auto consider = [&](const char* name) {
    if (std::strncmp(name, upper.c_str(), upper.size()) != 0) return;
    std::string shown = name;
    if (lower)
      for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(shown);
  };
  for (const char* c : kConstructs) consider(c);
  if (FUNCTION_HASH_TABLE != nullptr)
    for (int i = 0; i < kFunctionBuckets; ++i)
      for (const FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f))
        if (!(f->flags & kFnInternal)) consider(fcall_name_text(f));
  completion_names.assign(names.begin(), names.end());
  completion_next = 0;
}

char* next_name(const char* prefix, int state) {
  if (state == 0) gather_names(prefix);
  if (completion_next >= completion_names.size()) return nullptr;
  return strdup(completion_names[completion_next++].c_str());
}

// Names complete names; a word right after a double quote is a file name.
char** complete(const char* text, int start, int) {
  if (start > 0 && rl_line_buffer[start - 1] == '"') return nullptr;
  rl_attempted_completion_over = 1;
  return rl_completion_matches(text, next_name);
}

// ---------------------------------------------------------------- lines

std::optional<std::string> finished_line;
bool line_ended = false;

void on_line(char* line) {
  line_ended = true;
  if (line != nullptr) {
    finished_line = line;
    std::free(line);
  } else {
    finished_line.reset();
  }
  rl_callback_handler_remove();
}

void set_up_editor() {
  static bool done = false;
  if (done) return;
  done = true;
  rl_readline_name = "telvor";
  rl_catch_signals = 0;  // Ctrl-C is handled here: it drops the line
  rl_attempted_completion_function = complete;
  rl_basic_word_break_characters = const_cast<char*>(" \t\n()'\";");
  history_path = history_file_path();
  // A form of several lines stays one entry in the file: entries are
  // separated by "#" time lines.
  history_comment_char = '#';
  history_write_timestamps = 1;
  history_multiline_entries = 1;
  stifle_history(1000);
  if (!history_path.empty()) {
    read_history(history_path.c_str());
    history_truncate_file(history_path.c_str(), 1000);
  }
}

// One line from the editor; nothing at the end of input (Ctrl-D).
std::optional<std::string> edit_line(const char* prompt, const char* fresh_prompt) {
  set_up_editor();
  line_ended = false;
  finished_line.reset();
  rl_callback_handler_install(prompt, on_line);
  // Ctrl-C is let through only while the loop waits, so that one that comes
  // while a key is being handled is seen at the next turn, never lost in
  // between the test below and the wait.
  struct InterruptHeld {
    sigset_t outside, while_waiting;
    InterruptHeld() {
      sigset_t interrupt;
      sigemptyset(&interrupt);
      sigaddset(&interrupt, SIGINT);
      sigprocmask(SIG_BLOCK, &interrupt, &outside);
      while_waiting = outside;
      sigdelset(&while_waiting, SIGINT);
    }
    ~InterruptHeld() { sigprocmask(SIG_SETMASK, &outside, nullptr); }
  } held;
  editing = 1;
  while (!line_ended) {
    // While the terminal waits, the DDE server answers other programs.
    bool readable = interrupted == 0 && win::dde_bridge_wait_readable(fileno(rl_instream), [] {
      if (terminal_wait_service != nullptr) terminal_wait_service();
    }, &held.while_waiting);
    if (!readable) {
      if (!interrupted) continue;
      // Ctrl-C: the line typed so far goes, and a fresh prompt is shown.
      interrupted = 0;
      line_dropped = true;
      rl_free_line_state();
      rl_callback_sigcleanup();
      rl_replace_line("", 0);
      rl_crlf();
      rl_callback_handler_remove();
      prompt = fresh_prompt;
      rl_callback_handler_install(prompt, on_line);
      continue;
    }
    rl_callback_read_char();
  }
  editing = 0;
  return finished_line;
}

#else  // without readline: plain lines

std::optional<std::string> edit_line(const char* prompt, const char* fresh_prompt) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  std::string line;
  editing = 1;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (!interrupted) continue;
      interrupted = 0;
      line_dropped = true;
      line.clear();
      prompt = fresh_prompt;
      std::fputs("\n", stdout);
      std::fputs(prompt, stdout);
      std::fflush(stdout);
      continue;
    }
    if (n <= 0) {
      editing = 0;
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') break;
    line += c;
  }
  editing = 0;
  return line;
}

#endif

// The terminal FILE's reads: one edited line at a time.
std::string pending;

ssize_t read_terminal(void*, char* buffer, size_t size) {
  if (pending.empty()) {
    std::fflush(stdout);
    const char* prompt = next_prompt;
    const char* fresh = next_fresh_prompt != nullptr ? next_fresh_prompt : prompt;
    next_prompt = next_fresh_prompt = nullptr;
    std::optional<std::string> line = edit_line(prompt != nullptr ? prompt : "", fresh != nullptr ? fresh : "");
    if (!line) return 0;
    // A line typed where the program reads for itself (the break level)
    // is a history entry of its own.
    if (prompt == nullptr && !line->empty()) remember_form(*line);
    pending = *line + "\n";
  }
  size_t n = std::min(size, pending.size());
  std::memcpy(buffer, pending.data(), n);
  pending.erase(0, n);
  return static_cast<ssize_t>(n);
}

}  // namespace

FILE* open_terminal_input() {
  static FILE* input = [] {
    cookie_io_functions_t functions{read_terminal, nullptr, nullptr, nullptr};
    return fopencookie(nullptr, "r", functions);
  }();
  return input;
}

void set_next_prompt(const char* prompt, const char* after_interrupt) {
  next_prompt = prompt;
  next_fresh_prompt = after_interrupt;
}

bool take_dropped_line() {
  bool dropped = line_dropped;
  line_dropped = false;
  return dropped;
}

void remember_form(const std::string& form) {
#ifdef TELVOR_HAVE_READLINE
  set_up_editor();
  const HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
  if (last != nullptr && form == last->line) return;
  add_history(form.c_str());
  if (!history_path.empty() && make_parent_folders(history_path)) {
    // Appending at once keeps the history when (EXIT) ends the process.
    // The file is the user's alone, as typed text may hold anything.
    struct stat info {};
    if (stat(history_path.c_str(), &info) != 0) {
      write_history(history_path.c_str());
      chmod(history_path.c_str(), 0600);
    } else {
      append_history(1, history_path.c_str());
    }
  }
#else
  (void)form;
#endif
}

void install_terminal_interrupt() {
  struct sigaction mine {};
  mine.sa_handler = on_terminal_interrupt;
  sigemptyset(&mine.sa_mask);
  mine.sa_flags = 0;  // no restart: a read in progress sees the interrupt
  struct sigaction previous {};
  sigaction(SIGINT, &mine, &previous);
  if (previous.sa_handler != on_terminal_interrupt) engine_interrupt = previous;
}

std::string history_file_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/telvor/history";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/telvor/history";
  return {};
}
