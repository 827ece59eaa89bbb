// The debugger: the break level that a keyboard interrupt opens.
//
// The interrupt handler raises a continuable SIGNAL-ERROR whose standard
// handler is the built-in SIGNAL-HANDLER (general_signal_handler). For the
// keyboard interrupt it enters debugger_top_level, which gives the user
// fresh standard streams, prints how to leave, and runs the command loop as
// a break level with the prompt "Break> ". There :C continues the
// interrupted work, :A aborts to the top level and :Q quits the program
// (debugger_command). When a console is attached, the streams and the loop
// are left to the development environment's hooks (ui_enter_debugger,
// ui_debugger_loop, ui_restore_debugger_state).
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/funs.h"
#include "core/kelobj.h"

// Installs the debugger into the core: the host function of SIGNAL-HANDLER
// and the break level's :A, :C and :Q. Start-up calls it once.
void install_debugger();

// SIGNAL-HANDLER (EXCEPTION LOCATION FUNCTION RULENAME SCHEMA FACT-ID ERRNO
// SIGNAL): only the signal number is used. The keyboard interrupt (2)
// opens the debugger, or, when one is open already, unwinds it and opens
// a fresh one; every other signal changes nothing. Always true.
bool general_signal_handler(int32_t signal_number);
HostCell h_general_signal_handler(const HostCell* args, int32_t count);

// The break level: saves quiet_mode and the five standard stream
// variables, runs the command loop with a break context until :C or the
// end of its input, and puts everything back on every way out. An error
// raised at the break level leaves the user at the break level; :A passes
// the abort on to the next DEFAULT-ERROR frame outside.
void debugger_top_level();

// :A, :C and :Q typed at a break level. :A and :Q do not return; any other
// keyword gives 1, which ends the break level.
int32_t debugger_command(kel_object keyword);

// Where the break level reads when a console is attached and the front end
// reads the user's text itself: telvor hands over the file it reads its
// command-window text from, and the break level reads its forms from that
// file (after ui_debugger_loop has had its turn), so that the text after
// the form that opened the debugger is what the user types at "Break> ".
// The file is read and pushed back into, never closed. Null (the default):
// the break level is ui_debugger_loop alone. Returns the previous file.
FILE* set_debugger_console_input(FILE* file);
