// The core's part of start-up and re-initialisation: its globals, the
// function records the compiler uses directly, and the value layer made
// new. The whole system is started, re-initialised and cleared by the
// assembly above the subsystems (system/system.h), which calls these.
#pragma once
#include <cstdint>

struct FCALL;

using EngineHook = void (*)();

extern int32_t first_start;
extern int16_t engine_major_version;
extern int16_t engine_minor_version;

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
