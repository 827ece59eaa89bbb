// The UI hook interface: the functions the engine calls by name to tell
// the program around it what happens (constructs defined and removed,
// facts, activations, firing, tracing, breakpoints, the debugger) and to
// give it a turn. The development environment implements them with
// windows; the engine library with stream printers and empty bodies
// (library/genui). Unless a hook says otherwise the engine uses no result.
// The console callbacks are declared with the streams (core/io.h).
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct ACTIVATION;

// The trace switches that the trace hooks store and the engine reads.
extern int32_t trace_rules;
extern int32_t trace_facts;
extern int32_t trace_activations;

// Start-up, polling and exit. The engine calls ui_poll_events where it
// pumps events (eval entry, every 101st loop jump, every RUN cycle, the
// command loop); every implementation gives a pending interrupt its turn
// there with poll_interrupts (core/restart.h).
void ui_poll_events(int32_t force, int32_t second);
int ui_exit_application(int16_t flag);

// Loading files
void ui_loading_file(const char* file_name);
void ui_finished_loading_file(const char* file_name);

// The console stream (User-defined, over the console callbacks), stored in
// ?*DEBUG-IO* and ?*TERMINAL-IO*.
void make_console_stream();

// Constructs defined and removed
int16_t ui_rule_defined(const char* rule_name);
void ui_rule_removed(const char* rule_name);
int16_t ui_function_defined(const char* function_name);
void ui_function_removed(const char* function_name);
void ui_global_defined(kel_object name);
void ui_global_removed(kel_object name);
int16_t ui_deffacts_defined(const char* group_name);
void ui_deffacts_removed(const char* group_name);
void ui_schema_defined(const char* schema_name);
void ui_schema_removed(const char* schema_name);
void ui_extdata_defined(const char* name);
void ui_extdata_removed(const char* name);

// Facts, schemas, activations and firing
void ui_fact_asserted(kel_object fact);
void ui_fact_retracted(kel_object fact);
void ui_traced_fact_asserted(kel_object relation, kel_object fact);
void ui_traced_fact_retracted(kel_object relation, kel_object fact);
void ui_schema_slot_asserted(kel_object schema, kel_object slot, kel_object value);
void ui_schema_slot_retracted(kel_object schema, kel_object slot, kel_object value);
void ui_activation_added(ACTIVATION* activation);
void ui_activation_removed(ACTIVATION* activation);
void ui_traced_rule_activated(kel_object rule_name);
void ui_traced_activation_firing(ACTIVATION* activation);
void ui_traced_rule_fired(kel_object rule_name);
int16_t ui_rule_firing(ACTIVATION* activation);
int16_t ui_run_halted(kel_object rule_name);

// Tracing and breakpoints
void ui_set_trace_rules(int32_t flag);
void ui_set_trace_facts(int32_t flag);
void ui_set_trace_activations(int32_t flag);
void ui_set_trace_schemata(int32_t flag);
void ui_untrace_all();
void ui_trace_fact(kel_object fact, int32_t flag);
void ui_trace_relation(kel_object relation, int32_t flag);
void ui_trace_rule(kel_object rule_name, int32_t flag);
void ui_trace_schema(kel_object schema, kel_object slot, kel_object value, int32_t flag);
void ui_break_fact(kel_object fact, int32_t flag);
void ui_break_relation_assert(kel_object relation, int32_t flag);
void ui_break_relation_retract(kel_object relation, int32_t flag);
void ui_break_rule_exit(kel_object rule_name, int32_t flag);
void ui_break_schema_assert(kel_object schema, kel_object slot, kel_object value, int32_t flag);
void ui_break_schema_retract(kel_object schema, kel_object slot, kel_object value, int32_t flag);
void ui_unbreak_all();
int32_t ui_break_rule_entry(kel_object rule_name, int32_t flag);
int32_t ui_rule_break_p(kel_object rule_name);

// Debugger
void ui_enter_debugger();
void ui_debugger_loop();
void ui_restore_debugger_state(const uint16_t saved_streams[10]);
// The same with the five saved stream values as they are (standard input,
// output, error, debug and terminal streams), which the debugger passes.
void ui_restore_debugger_state(const kel_object saved_streams[5]);
