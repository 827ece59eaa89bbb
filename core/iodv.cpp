#include "core/iodv.h"

#include "core/funs.h"
#include "core/iofuns.h"
#include "core/loop.h"

namespace {
HostCell load_adapter(const HostCell* args, int32_t) {
  a_load(text_of_cell(args[0]));
  return 0;
}

const BUILTIN_DEF load_row = {"LOAD", "a_load", ":VOID", ":MSC", "", "", load_adapter, "INPUT-FILE 101100s ", 0};
}  // namespace

void register_io_functions() {
  register_builtins(error_builtins, error_builtin_count);
  register_builtins(restart_builtins, restart_builtin_count);
  register_builtins(stream_builtins, stream_builtin_count);
  register_builtins(printer_builtins, printer_builtin_count);
}

void register_load_function() { register_builtins(&load_row, 1); }
