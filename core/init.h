// Start-up, re-initialisation and CLEAR.
#pragma once
#include <cstdint>

struct FCALL;

using EngineHook = void (*)();

extern EngineHook user_functions_hook;
extern EngineHook user_init_hook;
extern EngineHook signal_hook;
extern int32_t first_start;
extern int16_t engine_major_version;
extern int16_t engine_minor_version;

// What the subsystems above the core add to start-up and CLEAR. Each is
// called, when set, at its place in the re-initialisation.
struct EngineServices {
  void (*set_initial_globals)() = nullptr;       // first start only
  void (*reset_construct_state)() = nullptr;     // the construct builders' lists
  void (*make_tables)(int32_t first_start) = nullptr;  // hash tables, counters, agenda
  void (*make_initial_fact)() = nullptr;
  void (*init_run_switches)(int32_t first_start) = nullptr;
  void (*make_fixed_justifications)() = nullptr;
  void (*save_clear_switches)() = nullptr;
  void (*restore_clear_switches)() = nullptr;
  void (*after_reinit)() = nullptr;
  // The rule engine's built-in tables, registered at their places.
  EngineHook register_usrint_functions = nullptr;
  EngineHook register_just_iterators = nullptr;
};
extern EngineServices engine_services;

// The function records the compiler and the pattern code use directly.
extern FCALL* nop_function;
extern FCALL* constant_function;
extern FCALL* variable_function;
extern FCALL* global_var_function;
extern FCALL* arg_list_function;
extern FCALL* and_function;
extern FCALL* or_function;
extern FCALL* not_function;
extern FCALL* eq_function;
extern FCALL* internal_is_a_p_function;
extern FCALL* internal_instance_of_p_function;

void start_engine(EngineHook user_functions, EngineHook user_init, EngineHook signals);
void clear_engine();
void reinit_engine();
void register_core_functions();
void init_internal_function_refs();
void init_engine_globals();
void set_initial_globals();
void init_toplevel_globals();

// Takes the first memory block on the first call.
void start_memory();
// The value layer alone: the allocator carves its blocks again from the
// first one, the intern tables are made empty and the system data interned
// again, with temporary_objects off.
void reinit_core_data();
