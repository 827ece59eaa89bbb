// The built-ins of the error, restart, stream and printer modules as rows
// for the function registry (register_builtins), in the order of their
// modules' tables. The stream table's CLOSE and KILL-PROCESS belong to the
// system built-ins table and stand in a table of their own.
#pragma once
#include <cstddef>

#include "core/funs.h"

extern const BUILTIN_DEF error_builtins[];
extern const size_t error_builtin_count;      // ERROR ... PRINT-ERROR-INFO (18)
extern const BUILTIN_DEF restart_builtins[];
extern const size_t restart_builtin_count;    // COMPUTE-RESTARTS
extern const BUILTIN_DEF stream_builtins[];
extern const size_t stream_builtin_count;     // OPEN, FINISH-OUTPUT ... UNREAD-CHAR (12)
extern const BUILTIN_DEF printer_builtins[];
extern const size_t printer_builtin_count;    // TERPRI ... SPRINTF (7)
extern const BUILTIN_DEF close_builtin;       // CLOSE
extern const BUILTIN_DEF kill_process_builtin;  // KILL-PROCESS
