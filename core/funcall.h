// The general call: calling a function whose identity and arguments are
// known only at run time.
//
// Compiled code calls functions through the interpreter's call opcodes,
// with the argument types fixed at compile time. FUNCALL, the exception
// handlers and the message sending of the schema system take the other
// road: bind_arguments converts each KEL value into the host form its
// parameter declares and stores it in the value stack's scratch cells above
// value_stack_top; call_function then calls the host function (or runs the
// KEL function over those cells as its first locals) and turns the result
// back into a KEL value by the function's result type.
//
// A call of a host function takes at most 40 argument cells, a double
// counting two (kMaxCallCells). Nothing here moves value_stack_top for
// longer than a call: the cells above it are scratch.
#pragma once
#include <cstdint>

#include "core/evalglob.h"
#include "core/funs.h"
#include "core/kelobj.h"

// Converts one argument (null: missing) for the parameter and stores it at
// *cell (one cell, two for :FLOAT), advancing *cell and adding 1 to *count.
// A missing rest argument stores nothing. `caller` names the caller in the
// messages.
void bind_arguments(kel_object caller, FCALL* function, kel_object value, const ARG_SPEC* spec, VALUE_CELL** cell,
                    int32_t* count);

// Calls the function over `count` argument cells starting at `cells`, which
// must lie in the value stack directly above value_stack_top; the result as
// a KEL value.
kel_object call_function(kel_object caller, FCALL* function, int32_t count, VALUE_CELL* cells);

// FUNCALL for engine callers: `function` is a SYMBOL or a function value;
// the arguments are `count` values, or, with count -1, the values up to the
// first null.
kel_object a_funcall(kel_object function, const kel_object* arguments, int32_t count = -1);

// The registered code of FUNCALL (:DUAL).
HostCell host_a_funcall(const HostCell* args, int32_t count);

// FUNCALL of an exception handler by its name (the error module's hook).
kel_object call_handler_by_name(kel_object name, const kel_object* args, int count);

// Puts FUNCALL into its system-function slot and the handler call into the
// error module's hooks.
void install_general_call();
