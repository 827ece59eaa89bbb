// The foreign interfaces' part of start-up and CLEAR: the Windows
// built-ins, window classes and event pump, and (in the main program) the
// external-data facility.
#pragma once

// Called by the program's user-init hook at start-up and after every
// CLEAR. The engine library passes false: it has no external data and no
// DDE server window.
void init_foreign_interfaces(bool main_program);
