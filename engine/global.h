// Global variables: DEFGLOBAL, UNDEFGLOBAL and the values kept for RESET.
//
// (DEFGLOBAL ?*A* = expression [:RESET] ?*B* = expression [:RESET] ...)
// defines or redefines each variable in order. A redefinition keeps the
// GLOBAL-VAR record, so compiled code and facts that hold it see the new
// value at once; the new value is evaluated before the old one is given
// back, so a definition may read the variable it redefines. With :RESET the
// compiled expression stays with the variable and RESET evaluates it again
// (reset_global_variables). The value *UNBOUND* declares a variable ahead of
// its definition (the state saver writes such forward references).
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/globvar.h"
#include "core/kelobj.h"

struct STREAM;

// SET-CONSERVE-MEM's switch: while it is on, the construct parsers keep no
// print representation. (The user-command module owns the switch; this
// definition stands in until it is linked.)
extern int32_t conserve_memory;

// The construct, with the reader stream standing after DEFGLOBAL. Syntax
// errors are WARNINGs that set parse_error_flag; definitions completed
// before an error stay.
void parse_defglobal(STREAM* reader);

// UNDEFGLOBAL: removes the variable of the name; true when it did.
bool a_undefglobal(kel_object name);
HostCell host_a_undefglobal(const HostCell* args, int32_t count);
// UNDEFGLOBAL's row of the user-command registration table.
extern const BUILTIN_DEF undefglobal_builtin;

// RESET's step for the global variables: every variable that keeps reset
// code gets the value of that code again, in the order the variables were
// (re)defined, and the saliences that depend on it are evaluated again.
void reset_global_variables();
// The same for one variable (nothing when it keeps no reset code).
void reset_global_variable(GLOBAL_VAR* global);

// The global variables as a list of their GLOBAL-VAR values, in value
// order (the order of their (re)definitions): the stream variables first
// when include_stream_variables is set, then every variable of
// GLOBAL_HASH_TABLE. The caller gives the list cells back.
LIST_CELL* collect_global_variables(int32_t include_stream_variables);

// The rule parser's re-evaluation of the saliences that name the variable.
// (The rule parser supplies it; this definition, which does nothing, stands
// in until it is linked.)
void reevaluate_saliences(GLOBAL_VAR* global);

// Installs DEFGLOBAL in the command loop, and registers UNDEFGLOBAL when the
// user-command table has not (start-up and CLEAR, while the built-ins are
// registered).
void install_global_variables();
