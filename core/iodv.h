// The registration table of the stream, printing, reading, error and
// restart built-ins.
#pragma once
#include "core/funs.h"

// Registers the 49 built-ins of the stream built-ins table, in its order:
// OPEN ... UNREAD-CHAR, DRIBBLE, PRINTOUT, SPRINTF, PRINTF, the stream
// makers, LOCAL-TIME and the memory entries, the error and exception
// built-ins, COMPUTE-RESTARTS and last SIGNAL-HANDLER.
void register_io_functions();
// The user commands' table; here only LOAD until the listing commands
// register the rest.
void register_load_function();

// The language names of the table, in registration order.
extern const char* const io_function_order[];
extern const size_t io_function_count;

// The host function of SIGNAL-HANDLER, the standard handler of
// SIGNAL-ERROR, which the debugger installs (general_signal_handler).
// Until it does, SIGNAL-HANDLER answers true for every signal and does
// nothing, as the handler does for any signal but the keyboard interrupt.
extern HostFunction signal_handler_hook;
