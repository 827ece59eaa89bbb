// The rule engine's parts of start-up, re-initialisation and CLEAR. The
// engine's install entries (install_network_services, install_reset, ...)
// fill this table when the system starts; the assembly of the system
// (system/system.cpp) calls each entry, when it is set, at its place in
// the re-initialisation. An entry left null is skipped. Several parts may
// chain one entry: each keeps the previous value and calls it.
#pragma once
#include <cstdint>

#include "core/init.h"

struct EngineServices {
  void (*reset_construct_state)() = nullptr;           // the construct builders' lists
  void (*make_tables)(int32_t first_start) = nullptr;  // hash tables, counters, agenda
  void (*make_initial_fact)() = nullptr;
  void (*init_run_switches)(int32_t first_start) = nullptr;
  void (*make_fixed_justifications)() = nullptr;
  void (*save_clear_switches)() = nullptr;
  void (*restore_clear_switches)() = nullptr;
  void (*after_reinit)() = nullptr;
  // The rule engine's built-in tables, registered at their places among
  // the built-in functions.
  EngineHook register_usrint_functions = nullptr;
  EngineHook register_just_iterators = nullptr;
};
extern EngineServices engine_services;
