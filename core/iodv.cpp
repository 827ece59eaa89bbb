// The registration of the stream, printing, reading, error and restart
// built-ins, and of LOAD.
#include "core/iodv.h"

#include <cstring>

#include "core/ex.h"
#include "core/iofuns.h"
#include "core/loop.h"
#include "core/read.h"
#include "core/sysdata.h"

// Read on each call of the adapter below, not at registration, so it may be installed or replaced
// after the built-ins are registered.
HostFunction signal_handler_hook = nullptr;

namespace {
HostCell load_adapter(const HostCell* args, int32_t) {
  a_load(text_of_cell(args[0]));
  // The row declares :VOID, so the cell is a constant 0, whatever a_load did.
  return 0;
}

// Kept out of the tables find_row searches: naming LOAD in io_function_order would find no row.
const BUILTIN_DEF load_row = {"LOAD", "a_load", ":VOID", ":MSC", "", "", load_adapter, "INPUT-FILE 101100s ",
                              kFnParser};

HostCell signal_handler_adapter(const HostCell* args, int32_t count) {
  // The hook gets the cells and their count unchanged, and its cell is the answer as it stands.
  if (signal_handler_hook != nullptr) return signal_handler_hook(args, count);
  return cell_of_bool(true);
}

const BUILTIN_DEF signal_handler_row = {
    "SIGNAL-HANDLER",
    "general_signal_handler",
    ":BOOLEAN",
    ":MSC",
    "",
    "",
    signal_handler_adapter,
    "EXCEPTION 101100y LOCATION 101100y FUNCTION 101100y RULENAME 101100y SCHEMA 101100y FACT-ID 101100i "
    "ERRNO 101100i SIGNAL 101100i ",
    kFnNonAdaDeployable};

// Lets a module's array and a single row, passed by address with count 1, be searched by the same
// loop.
struct RowTable {
  const BUILTIN_DEF* rows;
  size_t count;
};

// The row of a name among the tables of the modules that own the
// built-ins; null when none has it.
const BUILTIN_DEF* find_row(const char* name) {
  const RowTable tables[] = {
      {stream_builtins, stream_builtin_count}, {printer_builtins, printer_builtin_count},
      {reading_builtins, reading_builtin_count}, {error_builtins, error_builtin_count},
      {restart_builtins, restart_builtin_count}, {&signal_handler_row, 1},
  };
  // Names must match exactly, case included; if two tables held the same name, the earlier table
  // would win.
  for (const RowTable& t : tables)
    for (size_t i = 0; i < t.count; ++i)
      if (std::strcmp(t.rows[i].name, name) == 0) return &t.rows[i];
  return nullptr;
}
}  // namespace

// This order, not that of the modules' tables, decides registration. A new built-in needs a row in
// a table find_row searches, its name here, and a higher number in the assertion below.
const char* const io_function_order[] = {
    "OPEN",           "FINISH-OUTPUT",         "OPEN-STRING",       "GET-STREAM-STRING",
    "MAKE-TWO-WAY-STREAM", "MAKE-ECHO-STREAM", "FEOF",              "FERROR",
    "CLEARERR",       "TERPRI",                "PRINT",             "PRIN1",
    "PRINC",          "READ",                  "READ-LINE",         "READ-CHAR",
    "READ-FROM-STRING", "UNREAD-CHAR",         "DRIBBLE",           "PRINTOUT",
    "SPRINTF",        "PRINTF",                "MAKE-BROADCAST-STREAM", "MAKE-CONCATENATED-STREAM",
    "LOCAL-TIME",     "GET-LOMEM-AVAIL",       "GET-HIMEM-AVAIL",   "GET-MEM-AVAIL",
    "CRASH-AND-BURN", "ERROR",                 "CERROR",            "WARNING",
    "ADD-EXCEPTION",  "GET-CONTINUOUS",        "SET-CONTINUOUS",    "SET-PRINT-ERRORS",
    "GET-PRINT-ERRORS", "PRINT-ERROR-INFO",    "DELETE-EXCEPTION",  "SET-GLOBAL-HANDLER",
    "GET-GLOBAL-HANDLER", "SET-ASSERT-ERRORS", "GET-ASSERT-ERRORS", "SET-HANDLER-STATUS",
    "GET-HANDLER-STATUS", "SET-HANDLER",       "GET-HANDLER",       "COMPUTE-RESTARTS",
    "SIGNAL-HANDLER",
};
// The header declares the array without a size, so other files need this count to walk it.
const size_t io_function_count = sizeof io_function_order / sizeof io_function_order[0];
// Twelve lines of four names and one last name give 12 * 4 + 1 = 49; adding or dropping a name
// stops the build until the number is changed.
static_assert(sizeof io_function_order / sizeof io_function_order[0] == 49);

void register_io_functions() {
  for (size_t i = 0; i < io_function_count; ++i) {
    const BUILTIN_DEF* row = find_row(io_function_order[i]);
    // The check comes at each name's turn, so the names before a missing one are already
    // registered when the error is raised.
    if (row == nullptr)
      a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: REGISTER_IO_FUNCTIONS found no row for %s.",
              {io_function_order[i]});
    // Rows go in singly because neighbours in the order can come from different tables.
    register_builtins(row, 1);
  }
}

void register_load_function() { register_builtins(&load_row, 1); }
