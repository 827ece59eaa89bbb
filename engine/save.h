// SAVE-RESET-STATE: every construct the user has defined, written as one
// KEL source file that LOAD reads back into a cleared engine.
//
// The file holds, in this order: a dated header line; forward references
// for the global variables ((DEFGLOBAL ?*X* = *UNBOUND*)) and the KEL
// functions ((DEF-KEL-FUN F (?A ?B))), so that a construct may name a
// global or a function defined further down; then the sections SLOT
// SCHEMATA, OTHER SCHEMATA, DEF-EXTERNAL-DATA (only in a build with
// external data), DEF-KEL-FUN, DEFGLOBAL, DEFFACTS and RULES, each
// construct written by the pretty printer that owns it. The names of every
// section but the globals are in alphabetical order; the globals are in the
// order in which they were (re)defined. A rule that kept no text (defined
// while CONSERVE-MEM was on) is replaced by two CAUTION comment lines.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct LIST_CELL;
struct STREAM;

// The printers of constructs that belong to parts of the system that
// install them when they exist. A name whose printer is unset is left out
// of its section. The schemata's printer is the schema seam's
// (engine/schemaseam.h).
struct SaveServices {
  // The DEF-EXTERNAL-DATA text of the external data specification of the
  // name.
  void (*print_external_data)(kel_object name, STREAM* stream) = nullptr;
};
extern SaveServices save_services;

// SAVE-RESET-STATE: output is a STREAM (written, left open), or a STRING
// naming a file that is created or truncated, written and closed. Anything
// else: the WARNING "Not a proper output argument (stream or string)." and
// false; a file that cannot be opened: the WARNING "Could not open %s for
// output." and false. Otherwise true.
bool a_save_reset_state(kel_object output);

// Writes the file from the seven name lists (SYMBOLs) and gives their list
// cells back. Every list but the globals is sorted here by name; the
// globals are written in the order given. Always 1.
int32_t save_state(LIST_CELL* facts_groups, LIST_CELL* slot_schemata, LIST_CELL* other_schemata,
                   LIST_CELL* global_variables, LIST_CELL* external_data, LIST_CELL* kel_functions,
                   LIST_CELL* rules, STREAM* stream);

// SAVE-RESET-STATE: (OUTPUT-STREAM) -> :BOOLEAN. Its row of the
// user-command table.
HostCell host_a_save_reset_state(const HostCell* args, int32_t count);
extern const BUILTIN_DEF save_reset_state_builtin;

// Start-up (once): puts SAVE-RESET-STATE's row in its place of the
// user-command table.
void install_state_saver();
