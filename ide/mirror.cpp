// Construct mirroring and reload: the construct hooks keep the application
// repository equal to the engine (each definition stored with its source
// text, kind and export file, each removal deleted) and tell the MDI
// children; opening an application evaluates its constructs again in an
// order in which each finds what it refers to.
#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "engine/reset.h"
#include "engine/usrint.h"
#include "foreign/extdata.h"
#include "ide/browsekinds.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "schema/schapi.h"
#include "system/system.h"

namespace {

constexpr size_t kRememberedNameChars = 50;

// The construct removed last and its export file (0: none).
std::string removed_name;
int16_t removed_file_id = 0;

// The construct's print form as the pretty printer of its kind writes it,
// collected by the frame; empty when there is none.
// Without the frame (the terminal), the text is printed into a string and
// kept as the frame would keep it.
std::string print_form(int16_t type, const char* name) {
  HWND old = output_capture_window;
  output_capture_window = ide_windows.frame;
  bool framed = ide_windows.frame != 0;
  STREAM* out = framed ? debug_io() : open_string_stream(nullptr, "w");
  print_construct_text(type, a_string_to_symbol(name), out);
  if (out != nullptr && framed) finish_output(out);
  if (out != nullptr && !framed) {
    capture_text(string_stream_text(out), false);
    close_stream(out);
  }
  output_capture_window = old;
  return take_captured_text();
}

long defined(UINT msg, const char* name, int16_t type) {
  SetCursor(LoadCursor(0, IDC_WAIT));
  if (!mirroring_suppressed && name != nullptr && *name != '\0') {
    // A browser compiling this construct gives its text as the user wrote it.
    char* given = nullptr;
    broadcast_to_mdi_children(1048, 0, reinterpret_cast<LPARAM>(&given));
    std::unique_ptr<char[]> owned(given);
    std::string text = given != nullptr ? std::string(given) : print_form(type, name);
    if (!text.empty()) {
      int16_t file_id = 0;
      bool have_file = true;
      if (removed_file_id != 0 && construct_names_equal(removed_name.c_str(), name)) {
        file_id = removed_file_id;
      } else if (repository_add_export_file(current_export_file.c_str(), &file_id) != 0) {
        message_box_by_id(ide_windows.frame, 114, TRUE);
        have_file = false;
      }
      if (have_file && repository_store_construct(name, text.c_str(), file_id, type) != 0)
        message_box_by_id(ide_windows.frame, 113, TRUE);
    }
  }
  removed_file_id = 0;
  return broadcast_to_mdi_children(msg, 1, reinterpret_cast<LPARAM>(name));
}

void removed(UINT msg, const char* name, int16_t) {
  if (mirroring_suppressed) return;
  if (name != nullptr && *name != '\0') {
    removed_name.assign(name, strnlen(name, kRememberedNameChars));
    removed_file_id = 0;
    repository_delete_construct(name, &removed_file_id);
  }
  broadcast_to_mdi_children(msg, 0, reinterpret_cast<LPARAM>(name));
}

// A global's name as "%a" prints it.
std::string global_name(kel_object global) {
  char block[1024];
  print_to_string(block, sizeof block, "%a", {global});
  return block;
}

// The head of a function or global: its text up to and including the first
// END outside comments, or empty when there is none.
std::string head_of(const char* text, char end) {
  std::string head;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ';') {
      while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
      if (*p == '\0') break;
      continue;
    }
    head.push_back(*p);
    if (*p == end) return head;
  }
  return {};
}

// Every stored construct of the kind, in stored order; the walk stops at a
// failure or an empty text.
template <typename F>
void each_construct(int16_t type, F&& f) {
  for (int first = 1;; first = 0) {
    char* raw = nullptr;
    int16_t file_id = 0;
    if (repository_next_construct(first, &raw, &file_id, type) != 0) return;
    std::unique_ptr<char[]> text(raw);
    if (text == nullptr || text[0] == '\0') return;
    if constexpr (std::is_invocable_v<F, const char*, int16_t>) {
      f(text.get(), file_id);
    } else {
      f(text.get());
    }
  }
}

void send_to_command_window(UINT msg, WPARAM wp, LPARAM lp) {
  if (ide_windows.command_window != 0 && IsWindow(ide_windows.command_window))
    SendMessage(ide_windows.command_window, msg, wp, lp);
}

}  // namespace

BOOL construct_names_equal(const char* a, const char* b) {
  size_t na = strnlen(a, kRememberedNameChars), nb = strnlen(b, kRememberedNameChars);
  return na == nb && strncasecmp(a, b, na) == 0;
}

long construct_defined_hook(UINT msg, const char* name, int16_t type) { return defined(msg, name, type); }
void construct_removed_hook(UINT msg, const char* name, int16_t type) { removed(msg, name, type); }

void install_mirroring_hooks(UiHooks& h) {
  h.rule_defined = [](const char* n) -> int16_t { return static_cast<int16_t>(defined(1039, n, kRuleType)); };
  h.deffacts_defined = [](const char* n) -> int16_t { return static_cast<int16_t>(defined(1040, n, kFactsType)); };
  h.schema_defined = [](const char* n) { defined(1042, n, kSchemaType); };
  h.function_defined = [](const char* n) -> int16_t { return static_cast<int16_t>(defined(1043, n, kFunctionType)); };
  h.global_defined = [](kel_object g) { defined(1044, global_name(g).c_str(), kGlobalType); };
  // External data specifications are kept too, so that a save and an open
  // bring them back.
  h.extdata_defined = [](const char* n) { defined(1041, n, kExtDataType); };
  h.rule_removed = [](const char* n) { removed(1039, n, kRuleType); };
  h.deffacts_removed = [](const char* n) { removed(1040, n, kFactsType); };
  h.schema_removed = [](const char* n) { removed(1042, n, kSchemaType); };
  h.function_removed = [](const char* n) { removed(1043, n, kFunctionType); };
  h.global_removed = [](kel_object g) { removed(1044, global_name(g).c_str(), kGlobalType); };
  h.extdata_removed = [](const char* n) { removed(1041, n, kExtDataType); };
}

long reload_application_constructs(const char* name) {
  send_to_command_window(ide_msg::kLoadingBegins, 1, reinterpret_cast<LPARAM>(name));
  mirroring_suppressed = 1;
  // Declarations first: functions without bodies, globals without values.
  each_construct(kFunctionType, [](const char* text) {
    std::string head = head_of(text, ')');
    if (!head.empty()) eval_string((head + ")").c_str());
  });
  each_construct(kGlobalType, [](const char* text) {
    std::string head = head_of(text, '=');
    if (!head.empty()) eval_string((head + " *UNBOUND*)").c_str());
  });
  send_to_command_window(ide_msg::kZeroCounters, 0, 0);
  auto full = [](const char* text) { eval_string(text); };
  each_construct(kSchemaType, full);
  each_construct(kExtDataType, full);
  eval_string("(set-print-messages nil)");
  each_construct(kFunctionType, full);
  eval_string("(set-print-messages t)");
  each_construct(kGlobalType, [](const char* text) {
    eval_string(text);
    send_to_command_window(ide_msg::kGlobalDefined, 0, 0);
  });
  each_construct(kFactsType, full);
  each_construct(kRuleType, full);
  mirroring_suppressed = 0;
  send_to_command_window(ide_msg::kLoadingEnds, 1, reinterpret_cast<LPARAM>(name));
  return 0;
}

BOOL open_application(const char* path, BOOL clear, int answer) {
  std::string name = path != nullptr ? path : "";
  std::string base = name;
  if (base.size() >= 4 && base[base.size() - 4] == '.') base.resize(base.size() - 4);
  if (app_open) {
    if (answer == 0) answer = ask_save_application(ide_windows.frame, FALSE);
    if (answer == IDCANCEL) return FALSE;
    repository_close(0, nullptr);
    app_open = 0;
  }
  if (clear) {
    // The old constructs go without touching any repository.
    mirroring_suppressed = 1;
    ide_clearing = 1;
    clear_engine();
    ide_clearing = 0;
    mirroring_suppressed = 0;
  }
  if (repository_open(base.c_str()) != 0) {
    char* format = load_string_block(124, 100);
    std::string text = format != nullptr ? format : "";
    free_string_block(format);
    size_t at = text.find("%s");
    if (at != std::string::npos) text = text.substr(0, at) + name + text.substr(at + 2);
    ide_message_box(ide_windows.frame, text.c_str(), TRUE);
    new_untitled_application(TRUE);
    return FALSE;
  }
  app_open = 1;
  app_named = 1;
  reset_current_export_file();
  set_application_title(name.c_str());
  reload_application_constructs(name.c_str());
  if (reset_on_open) a_reset();
  return TRUE;
}

int open_application_dialog(HWND owner) {
  int answer = app_open ? ask_save_application(owner, FALSE) : IDNO;
  if (answer == IDCANCEL) return 2;
  std::string name = ask_file_name(owner, "Open", "*.app", ".app");
  if (name.empty()) return 1;
  open_application(name.c_str(), TRUE, answer);
  return 0;
}

void write_export_file(HWND owner, const char* name, int16_t id, BOOL id_given) {
  if (name == nullptr) return;
  if (!id_given && repository_export_file_id(name, &id) != 0) return;
  // The name comes from the application's file, which may come from
  // anywhere: only a plain file name in the current folder is written.
  if (!valid_dos_file_name(name) || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    std::string text = "Unable to open export file " + std::string(name) + ".";
    ide_message_box(owner != 0 ? owner : ide_windows.frame, text.c_str(), TRUE);
    return;
  }
  // The repository keeps names upper-cased; a file already there under
  // another case is the one meant.
  std::string file = name;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir))
      if (strcasecmp(e->d_name, name) == 0) {
        file = e->d_name;
        break;
      }
    closedir(dir);
  }
  size_t dot = file.find('.');
  if (dot != std::string::npos) {
    std::string backup = file.substr(0, dot + 1) + "bak";
    std::remove(backup.c_str());
    std::rename(file.c_str(), backup.c_str());
  }
  std::FILE* out = std::fopen(file.c_str(), "w+");
  if (out == nullptr) {
    std::string text = "Unable to open export file " + file + ".";
    ide_message_box(owner != 0 ? owner : ide_windows.frame, text.c_str(), TRUE);
    return;
  }
  // Line ends are kept as carriage returns; the file gets newlines.
  auto put = [out](const std::string& text) {
    for (char c : text) {
      if (c == '\r') {
        std::fputc('\n', out);
      } else if (c != '\n') {
        std::fputc(c, out);
      }
    }
    std::fputs("\n\n", out);
  };
  each_construct(kGlobalType, [&](const char* text, int16_t file_id) {
    std::string head = head_of(text, '=');
    if (file_id == id && !head.empty()) put(head + " *UNBOUND*)");
  });
  each_construct(kFunctionType, [&](const char* text, int16_t file_id) {
    std::string head = head_of(text, ')');
    if (file_id == id && !head.empty()) put(head + ")");
  });
  for (int16_t type : {kSchemaType, kExtDataType, kFunctionType, kGlobalType, kFactsType, kRuleType})
    each_construct(type, [&](const char* text, int16_t file_id) {
      if (file_id == id) put(text);
    });
  std::fclose(out);
}
