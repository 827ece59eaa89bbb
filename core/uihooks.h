// The UI hooks: what the core and the rule engine tell the program around
// them (constructs defined and removed, facts, activations, firing,
// tracing, breakpoints, the debugger), where they give it a turn, and the
// console callbacks of the console stream. They form one table, UiHooks,
// which each program installs with install_ui_hooks before it starts the
// engine: the development environment its own, the engine library its
// stream printers and empty bodies (library/genui.h). An entry is never
// null: one that a program leaves as it is does nothing and answers 0,
// unless it says otherwise (install_ui_hooks puts that default in place of
// a null entry). The engine uses no hook's result unless the hook says so.
//
// The engine calls each hook by its ui_ name (ui_fact_asserted, ...) and
// each console callback by its console_ name (declared below); these pass
// the call to the installed table.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/kelobj.h"

struct ACTIVATION;

// The trace switches that the trace hooks store and the engine reads.
// trace_schemata_switch is the schema trace switch: the schema system's
// trace hook stores it, RESET and the trace listing read it.
extern int32_t trace_rules;
extern int32_t trace_facts;
extern int32_t trace_activations;
extern int32_t trace_schemata_switch;

struct UiHooks {
  // Start-up, polling and exit. The engine calls ui_poll_events where it pumps events (eval entry, every
  // 101st loop jump, every RUN cycle, the command loop); every implementation gives a pending interrupt
  // its turn there with poll_interrupts (core/restart.h).
  void (*poll_events)(int32_t, int32_t) = [](int32_t, int32_t) {};
  int (*exit_application)(int16_t) = [](int16_t) -> int { return 0; };

  // Loading files.
  void (*loading_file)(const char*) = [](const char*) {};
  void (*finished_loading_file)(const char*) = [](const char*) {};

  // The console stream (User-defined, over the console callbacks), stored in ?*DEBUG-IO* and ?*TERMINAL-
  // IO*.
  void (*make_console_stream)() = []() {};

  // Constructs defined and removed.
  int16_t (*rule_defined)(const char*) = [](const char*) -> int16_t { return 0; };
  void (*rule_removed)(const char*) = [](const char*) {};
  int16_t (*function_defined)(const char*) = [](const char*) -> int16_t { return 0; };
  void (*function_removed)(const char*) = [](const char*) {};
  void (*global_defined)(kel_object) = [](kel_object) {};
  void (*global_removed)(kel_object) = [](kel_object) {};
  int16_t (*deffacts_defined)(const char*) = [](const char*) -> int16_t { return 0; };
  void (*deffacts_removed)(const char*) = [](const char*) {};
  void (*schema_defined)(const char*) = [](const char*) {};
  void (*schema_removed)(const char*) = [](const char*) {};
  void (*extdata_defined)(const char*) = [](const char*) {};
  void (*extdata_removed)(const char*) = [](const char*) {};

  // Facts, schemas, activations and firing.
  void (*fact_asserted)(kel_object) = [](kel_object) {};
  void (*fact_retracted)(kel_object) = [](kel_object) {};
  void (*traced_fact_asserted)(kel_object, kel_object) = [](kel_object, kel_object) {};
  void (*traced_fact_retracted)(kel_object, kel_object) = [](kel_object, kel_object) {};
  void (*schema_slot_asserted)(kel_object, kel_object, kel_object) = [](kel_object, kel_object, kel_object) {};
  void (*schema_slot_retracted)(kel_object, kel_object, kel_object) = [](kel_object, kel_object, kel_object) {};
  void (*activation_added)(ACTIVATION*) = [](ACTIVATION*) {};
  void (*activation_removed)(ACTIVATION*) = [](ACTIVATION*) {};
  void (*traced_rule_activated)(kel_object) = [](kel_object) {};
  void (*traced_activation_firing)(ACTIVATION*) = [](ACTIVATION*) {};
  void (*traced_rule_fired)(kel_object) = [](kel_object) {};
  int16_t (*rule_firing)(ACTIVATION*) = [](ACTIVATION*) -> int16_t { return 0; };
  int16_t (*run_halted)(kel_object) = [](kel_object) -> int16_t { return 0; };

  // Tracing and breakpoints.
  void (*set_trace_rules)(int32_t) = [](int32_t) {};
  void (*set_trace_facts)(int32_t) = [](int32_t) {};
  void (*set_trace_activations)(int32_t) = [](int32_t) {};
  void (*set_trace_schemata)(int32_t) = [](int32_t) {};
  void (*untrace_all)() = []() {};
  void (*trace_fact)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*trace_relation)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*trace_rule)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*trace_schema)(kel_object, kel_object, kel_object, int32_t) =
      [](kel_object, kel_object, kel_object, int32_t) {};
  void (*break_fact)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*break_relation_assert)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*break_relation_retract)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*break_rule_exit)(kel_object, int32_t) = [](kel_object, int32_t) {};
  void (*break_schema_assert)(kel_object, kel_object, kel_object, int32_t) =
      [](kel_object, kel_object, kel_object, int32_t) {};
  void (*break_schema_retract)(kel_object, kel_object, kel_object, int32_t) =
      [](kel_object, kel_object, kel_object, int32_t) {};
  void (*unbreak_all)() = []() {};
  int32_t (*break_rule_entry)(kel_object, int32_t) = [](kel_object, int32_t) -> int32_t { return 0; };
  int32_t (*rule_break_p)(kel_object) = [](kel_object) -> int32_t { return 0; };

  // The debugger. restore_debugger_state_ids takes the ten saved stream ids; restore_debugger_state the
  // five saved stream values as they are (standard input, output, error, debug and terminal streams),
  // which the debugger passes.
  void (*enter_debugger)() = []() {};
  void (*debugger_loop)() = []() {};
  void (*restore_debugger_state_ids)(const uint16_t*) = [](const uint16_t*) {};
  void (*restore_debugger_state)(const kel_object*) = [](const kel_object*) {};

  // The console callbacks, through which the core's console stream reads and writes. Left as they are, a read
  // gives 0, an unread -1, and writes are dropped.
  int (*console_read_char)(FILE*) = [](FILE*) -> int { return 0; };
  int (*console_unread_char)(int, FILE*) = [](int, FILE*) -> int { return -1; };
  int (*console_write_char)(int, FILE*) = [](int character, FILE*) -> int { return character; };
  int (*console_write_string)(FILE*, const char*) = [](FILE*, const char*) -> int { return 0; };
  int (*console_flush)(FILE*) = [](FILE*) -> int { return 0; };
  int (*console_close)(FILE*) = [](FILE*) -> int { return 0; };
};

// The installed table. Programs fill it at start-up; tests may replace it.
// It is hidden from the dynamic linker, so that the calls below reach it
// without a lookup: each costs one jump more than a direct call.
extern UiHooks ui_hooks __attribute__((visibility("hidden")));
// Installs the table (its null entries replaced by the defaults); returns
// the one installed before.
UiHooks install_ui_hooks(const UiHooks& hooks);

// ---------------------------------------------------------------- the calls
//
// Each passes the call to the installed table. They are functions of their
// own, not inline, so that a call costs the engine what a direct call to
// the program's hook cost.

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

// The console callbacks of the console stream.
int console_read_char(FILE* file);
int console_unread_char(int character, FILE* file);
int console_write_char(int character, FILE* file);
int console_write_string(FILE* file, const char* text);
int console_flush(FILE* file);
int console_close(FILE* file);
