// The terminal front end's application: the repository that mirrors the
// constructs defined at the terminal, and /open, /save and /export. The
// checks and the work are those of the window's dialogs (ide/filedlg.cpp,
// ide/mirror.cpp, ide/frame.cpp); only the asking is the terminal's own.
#include "ide/termapp.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/uihooks.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/terminal.h"
#include "ide/util/ideutil.h"
#include "platform/win/msgbox.h"

namespace {

bool active = false;
FILE* prompt_input = stdin;
FILE* prompt_output = stdout;

// The table the front end had, and the mirroring hooks.
UiHooks own_hooks;
UiHooks mirror_hooks;

// The mirroring runs while an application is open (not while the engine
// starts), then the front end's own hook.
bool mirroring() { return active && app_open; }

// A line typed after the prompt; nothing at the end of input.
std::optional<std::string> ask(const char* prompt) {
  std::fflush(prompt_output);
  set_next_prompt(prompt);
  std::string line;
  int c;
  while ((c = std::fgetc(prompt_input)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return std::nullopt;
  return trimmed_text(line);
}

void say(const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "telvor: %s\n", text);
}

// The application's name, as the frame's title shows it.
void show_title() {
  std::fflush(stderr);
  std::fprintf(prompt_output, "%s - %s\n", title_text(), application_name.c_str());
}

// Save As at the terminal: the name is asked until one is saved under; an
// empty answer cancels.
int terminal_save_as(HWND owner) {
  for (;;) {
    std::optional<std::string> name = ask("Save application as: ");
    if (!name || name->empty()) return 1;
    if (save_application_as(owner, name->c_str())) return 0;
  }
}

// An error in a construct ends a reload where it stands; the definitions
// after it are mirrored again.
struct Unsuppressed {
  ~Unsuppressed() { mirroring_suppressed = 0; }
};

// A box with one button says its text; a question is asked on the terminal.
int terminal_message_box(const win::MessageBoxCall& call) {
  constexpr UINT kButtons = 0x0F;  // the style bits that choose the buttons
  if ((call.style & kButtons) == MB_OK) return win::batch_message_box(call);
  std::fflush(stdout);
  set_next_prompt("");  // the answer is no form for the history
  return win::prompt_responder(prompt_input, prompt_output)(call);
}

// Export File, Rename or Cancel for one chosen export file.
void export_or_rename(const std::string& name, const std::vector<std::string>& listed) {
  std::optional<std::string> choice = ask("Export File, Rename or Cancel? [e/r/c] ");
  char key = 'c';
  if (choice && !choice->empty()) key = static_cast<char>(std::tolower(static_cast<unsigned char>((*choice)[0])));
  if (key == 'e') write_export_file(ide_windows.frame, name.c_str(), 0, FALSE);
  if (key != 'r') return;
  std::string prompt = "New name [" + name + "]: ";
  for (;;) {
    std::optional<std::string> typed = ask(prompt.c_str());
    if (!typed || typed->empty()) return;
    std::string renamed;
    if (rename_export_file(ide_windows.frame, name.c_str(), typed->c_str(), listed, &renamed)) return;
  }
}

}  // namespace

void add_terminal_application_hooks(UiHooks& h) {
  own_hooks = h;
  mirror_hooks = h;
  install_mirroring_hooks(mirror_hooks);
  h.rule_defined = [](const char* n) -> int16_t {
    if (mirroring()) mirror_hooks.rule_defined(n);
    return own_hooks.rule_defined(n);
  };
  h.deffacts_defined = [](const char* n) -> int16_t {
    if (mirroring()) mirror_hooks.deffacts_defined(n);
    return own_hooks.deffacts_defined(n);
  };
  h.function_defined = [](const char* n) -> int16_t {
    if (mirroring()) mirror_hooks.function_defined(n);
    return own_hooks.function_defined(n);
  };
  h.schema_defined = [](const char* n) {
    if (mirroring()) mirror_hooks.schema_defined(n);
    own_hooks.schema_defined(n);
  };
  h.extdata_defined = [](const char* n) {
    if (mirroring()) mirror_hooks.extdata_defined(n);
    own_hooks.extdata_defined(n);
  };
  h.global_defined = [](kel_object g) {
    if (mirroring()) mirror_hooks.global_defined(g);
    own_hooks.global_defined(g);
  };
  h.rule_removed = [](const char* n) {
    if (mirroring()) mirror_hooks.rule_removed(n);
    own_hooks.rule_removed(n);
  };
  h.deffacts_removed = [](const char* n) {
    if (mirroring()) mirror_hooks.deffacts_removed(n);
    own_hooks.deffacts_removed(n);
  };
  h.function_removed = [](const char* n) {
    if (mirroring()) mirror_hooks.function_removed(n);
    own_hooks.function_removed(n);
  };
  h.schema_removed = [](const char* n) {
    if (mirroring()) mirror_hooks.schema_removed(n);
    own_hooks.schema_removed(n);
  };
  h.extdata_removed = [](const char* n) {
    if (mirroring()) mirror_hooks.extdata_removed(n);
    own_hooks.extdata_removed(n);
  };
  h.global_removed = [](kel_object g) {
    if (mirroring()) mirror_hooks.global_removed(g);
    own_hooks.global_removed(g);
  };
}

bool start_terminal_application(FILE* input, FILE* output) {
  prompt_input = input;
  prompt_output = output;
  win::set_message_box_responder(terminal_message_box);
  save_as_command = terminal_save_as;
  mark_repository_usable();
  reset_on_open = static_cast<int16_t>(read_int_setting("reset-on-open", 1) != 0);
  active = true;
  return new_untitled_application(FALSE) != 0;
}

void terminal_application_cleared() {
  if (!active || ide_clearing) return;
  app_open = 0;
  new_untitled_application(FALSE);
}

void terminal_open(const std::string& argument) {
  int answer = app_open ? ask_save_application(0, FALSE) : IDNO;
  if (answer == IDCANCEL) return;
  std::string typed = trimmed_text(argument);
  bool given = !typed.empty();
  std::string file;
  for (;;) {
    if (typed.empty()) {
      std::optional<std::string> line = ask("Open application: ");
      if (!line || line->empty()) return;
      typed = *line;
    }
    file = typed_file_name(typed, ".app");
    if (!file.empty()) break;
    MessageBox(0, "File name or path is invalid.", "Open-File", MB_OK);
    if (given) return;
    typed.clear();
  }
  Unsuppressed unsuppressed;
  if (open_application(file.c_str(), TRUE, answer)) show_title();
}

void terminal_save(const std::string& argument) {
  std::string name = trimmed_text(argument);
  bool saved = name.empty() ? save_application(0) == 0 : save_application_as(0, name.c_str());
  if (saved) show_title();
}

void terminal_export(const std::string& argument) {
  std::vector<std::string> files = export_file_names();
  if (files.empty()) {
    say("the application has no export files");
    return;
  }
  std::string name = trimmed_text(argument);
  if (name == "*") {
    export_all_files();
    return;
  }
  if (!name.empty()) {
    for (const std::string& file : files)
      if (strcasecmp(file.c_str(), name.c_str()) == 0) {
        write_export_file(ide_windows.frame, file.c_str(), 0, FALSE);
        return;
      }
    say(("the application has no export file " + name).c_str());
    return;
  }
  std::fflush(stderr);
  std::fprintf(prompt_output, "Export files:\n");
  for (size_t i = 0; i < files.size(); ++i) std::fprintf(prompt_output, "  %zu %s\n", i + 1, files[i].c_str());
  std::optional<std::string> choice = ask("Export which file? (a number, * for all; empty: none) ");
  if (!choice || choice->empty()) return;
  if (*choice == "*") {
    export_all_files();
    return;
  }
  char* end = nullptr;
  long n = std::strtol(choice->c_str(), &end, 10);
  if (end == choice->c_str() || *end != '\0' || n < 1 || static_cast<size_t>(n) > files.size()) {
    say(("no export file numbered " + *choice).c_str());
    return;
  }
  export_or_rename(files[static_cast<size_t>(n - 1)], files);
}

bool terminal_application_file(const char* path) {
  size_t n = path != nullptr ? std::strlen(path) : 0;
  return active && n > 0 && (path[n - 1] == 'p' || path[n - 1] == 'P');
}

bool terminal_open_file(const char* path) {
  Unsuppressed unsuppressed;
  if (!open_application(path, FALSE)) return false;
  show_title();
  return true;
}

bool terminal_application_may_leave() {
  if (!active || !app_open || !app_named) return true;
  return ask_save_application(0, FALSE) != IDCANCEL;
}
