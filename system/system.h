// The assembly of the whole system: starting it, re-initialising it and
// CLEAR. This is the one place that knows every subsystem: it calls the
// core's, the rule engine's, the schema system's and case-based reasoning's
// own install, reset and clear entries in their fixed order. The programs
// (telvor, the engine library) and the tests that need a whole engine call
// start_engine once, after installing their UI hooks (core/uihooks.h).
#pragma once
#include "core/init.h"

// The hooks a program passes to start_engine: its own functions, run after
// every start and CLEAR; its initialisation, run with system_loading on
// before them; and the installer of its signal handlers, run at every
// re-initialisation. Each may be null.
extern EngineHook user_functions_hook;
extern EngineHook user_init_hook;
extern EngineHook signal_hook;

void start_engine(EngineHook user_functions, EngineHook user_init, EngineHook signals);
void reinit_engine();
void clear_engine();
// Registers the built-in functions of every subsystem, the core's first,
// then looks up the records the compiler uses directly.
void register_core_functions();
