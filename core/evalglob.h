// State of the interpreter that the rest of the core reads or restores.
//
// The value stack itself belongs to the interpreter; the restart frames
// record these three and put them back when an error unwinds to them, and
// PRINTF and the stream makers read the call globals.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

// One cell of the value stack: one machine word.
using VALUE_CELL = uint64_t;

// The highest cell that suspended evaluations still need, and the first
// local of the running evaluation.
extern VALUE_CELL* value_stack_top;
extern VALUE_CELL* frame_base;
// The name SYMBOL of the function being called (the error context).
extern kel_object current_function;

// Set to 1 before a call of a built-in registered :DUAL from KEL, 0 before
// any other; the :DUAL built-in reads and clears it.
extern int32_t dual_call_flag;
// The number of argument cells of the host call in progress.
extern int32_t call_argument_count;
