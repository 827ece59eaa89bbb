// The editor stubs: EDIT and EMACS say that no editor is available, and the
// rest of the editor interface answers 0.
#include "core/noedit.h"

#include "core/ex.h"
#include "core/io.h"
#include "core/print.h"
#include "core/sysdata.h"

namespace {

void notice(const char* text) {
  kel_object v = debug_io_cell != nullptr ? *debug_io_cell : nullptr;
  STREAM* s = as_stream(v);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "PRINTF not passed a valid stream: %A", {v != nullptr ? v : NIL_SYMBOL});
  a_printf(s, text);
}

constexpr const char* kUnavailable = "\nThe editor is unavailable.\n";
// The text of the editor's own entry points, as it has always read.
constexpr const char* kUnavailableShort = "\nEditor is unavailble.\n";

HostCell h_edit(const HostCell* a, int32_t c) { return cell_of_bool(a_edit(c > 0 ? text_of_cell(a[0]) : nullptr) != 0); }

}  // namespace

int32_t a_edit(const char*) {
  notice(kUnavailable);
  return 0;
}

int32_t editor_start() {
  notice(kUnavailable);
  return 0;
}
int32_t editor_buffer_count() { return 0; }
int32_t editor_exit() { return 0; }
int32_t editor_load_file() {
  notice(kUnavailableShort);
  return 0;
}
int32_t editor_save_file() {
  notice(kUnavailableShort);
  return 0;
}

const BUILTIN_DEF edit_builtin = {"EDIT", "a_edit", ":BOOLEAN", ":MSC", "", "", h_edit, "FILE 001100s \"\" ",
                                  kFnUserInterface};
const BUILTIN_DEF emacs_builtin = {"EMACS", "a_edit", ":BOOLEAN", ":MSC", "", "", h_edit, "FILES 001100s \"\" ",
                                   kFnUserInterface};
