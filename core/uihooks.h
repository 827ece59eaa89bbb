// The UI hooks: what the core and the rule engine tell the program around
// them (constructs defined and removed, facts, activations, firing,
// tracing, breakpoints, the debugger), where they give it a turn, and the
// console callbacks of the console stream. They form one table, UiHooks,
// which each program installs with install_ui_hooks before it starts the
// engine: the development environment its own, the engine library its
// stream printers and empty bodies (library/genui.h). A hook left null
// does nothing and answers 0, unless it says otherwise; the engine uses
// no hook's result unless the hook says so.
//
// The engine calls each hook by its ui_ name (ui_fact_asserted, ...) and
// each console callback by its console_ name; these pass the call to the
// installed table.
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
  void (*poll_events)(int32_t, int32_t) = nullptr;
  int (*exit_application)(int16_t) = nullptr;

  // Loading files.
  void (*loading_file)(const char*) = nullptr;
  void (*finished_loading_file)(const char*) = nullptr;

  // The console stream (User-defined, over the console callbacks), stored in ?*DEBUG-IO* and ?*TERMINAL-
  // IO*.
  void (*make_console_stream)() = nullptr;

  // Constructs defined and removed.
  int16_t (*rule_defined)(const char*) = nullptr;
  void (*rule_removed)(const char*) = nullptr;
  int16_t (*function_defined)(const char*) = nullptr;
  void (*function_removed)(const char*) = nullptr;
  void (*global_defined)(kel_object) = nullptr;
  void (*global_removed)(kel_object) = nullptr;
  int16_t (*deffacts_defined)(const char*) = nullptr;
  void (*deffacts_removed)(const char*) = nullptr;
  void (*schema_defined)(const char*) = nullptr;
  void (*schema_removed)(const char*) = nullptr;
  void (*extdata_defined)(const char*) = nullptr;
  void (*extdata_removed)(const char*) = nullptr;

  // Facts, schemas, activations and firing.
  void (*fact_asserted)(kel_object) = nullptr;
  void (*fact_retracted)(kel_object) = nullptr;
  void (*traced_fact_asserted)(kel_object, kel_object) = nullptr;
  void (*traced_fact_retracted)(kel_object, kel_object) = nullptr;
  void (*schema_slot_asserted)(kel_object, kel_object, kel_object) = nullptr;
  void (*schema_slot_retracted)(kel_object, kel_object, kel_object) = nullptr;
  void (*activation_added)(ACTIVATION*) = nullptr;
  void (*activation_removed)(ACTIVATION*) = nullptr;
  void (*traced_rule_activated)(kel_object) = nullptr;
  void (*traced_activation_firing)(ACTIVATION*) = nullptr;
  void (*traced_rule_fired)(kel_object) = nullptr;
  int16_t (*rule_firing)(ACTIVATION*) = nullptr;
  int16_t (*run_halted)(kel_object) = nullptr;

  // Tracing and breakpoints.
  void (*set_trace_rules)(int32_t) = nullptr;
  void (*set_trace_facts)(int32_t) = nullptr;
  void (*set_trace_activations)(int32_t) = nullptr;
  void (*set_trace_schemata)(int32_t) = nullptr;
  void (*untrace_all)() = nullptr;
  void (*trace_fact)(kel_object, int32_t) = nullptr;
  void (*trace_relation)(kel_object, int32_t) = nullptr;
  void (*trace_rule)(kel_object, int32_t) = nullptr;
  void (*trace_schema)(kel_object, kel_object, kel_object, int32_t) = nullptr;
  void (*break_fact)(kel_object, int32_t) = nullptr;
  void (*break_relation_assert)(kel_object, int32_t) = nullptr;
  void (*break_relation_retract)(kel_object, int32_t) = nullptr;
  void (*break_rule_exit)(kel_object, int32_t) = nullptr;
  void (*break_schema_assert)(kel_object, kel_object, kel_object, int32_t) = nullptr;
  void (*break_schema_retract)(kel_object, kel_object, kel_object, int32_t) = nullptr;
  void (*unbreak_all)() = nullptr;
  int32_t (*break_rule_entry)(kel_object, int32_t) = nullptr;
  int32_t (*rule_break_p)(kel_object) = nullptr;

  // The debugger. restore_debugger_state_ids takes the ten saved stream ids; restore_debugger_state the
  // five saved stream values as they are (standard input, output, error, debug and terminal streams),
  // which the debugger passes.
  void (*enter_debugger)() = nullptr;
  void (*debugger_loop)() = nullptr;
  void (*restore_debugger_state_ids)(const uint16_t*) = nullptr;
  void (*restore_debugger_state)(const kel_object*) = nullptr;

  // The console callbacks, through which the core's console stream reads and writes. Without them a read
  // gives 0, an unread -1, and writes are dropped.
  int (*console_read_char)(FILE*) = nullptr;
  int (*console_unread_char)(int, FILE*) = nullptr;
  int (*console_write_char)(int, FILE*) = nullptr;
  int (*console_write_string)(FILE*, const char*) = nullptr;
  int (*console_flush)(FILE*) = nullptr;
  int (*console_close)(FILE*) = nullptr;
};

// The installed table. Programs fill it at start-up; tests may replace it.
extern UiHooks ui_hooks;
// Installs the table; returns the one installed before.
UiHooks install_ui_hooks(const UiHooks& hooks);

// ---------------------------------------------------------------- the calls

inline void ui_poll_events(int32_t force, int32_t second) {
  if (ui_hooks.poll_events != nullptr) ui_hooks.poll_events(force, second);
}
inline int ui_exit_application(int16_t flag) {
  return ui_hooks.exit_application != nullptr ? ui_hooks.exit_application(flag) : 0;
}
inline void ui_loading_file(const char* file_name) {
  if (ui_hooks.loading_file != nullptr) ui_hooks.loading_file(file_name);
}
inline void ui_finished_loading_file(const char* file_name) {
  if (ui_hooks.finished_loading_file != nullptr) ui_hooks.finished_loading_file(file_name);
}
inline void make_console_stream() {
  if (ui_hooks.make_console_stream != nullptr) ui_hooks.make_console_stream();
}
inline int16_t ui_rule_defined(const char* rule_name) {
  return ui_hooks.rule_defined != nullptr ? ui_hooks.rule_defined(rule_name) : 0;
}
inline void ui_rule_removed(const char* rule_name) {
  if (ui_hooks.rule_removed != nullptr) ui_hooks.rule_removed(rule_name);
}
inline int16_t ui_function_defined(const char* function_name) {
  return ui_hooks.function_defined != nullptr ? ui_hooks.function_defined(function_name) : 0;
}
inline void ui_function_removed(const char* function_name) {
  if (ui_hooks.function_removed != nullptr) ui_hooks.function_removed(function_name);
}
inline void ui_global_defined(kel_object name) {
  if (ui_hooks.global_defined != nullptr) ui_hooks.global_defined(name);
}
inline void ui_global_removed(kel_object name) {
  if (ui_hooks.global_removed != nullptr) ui_hooks.global_removed(name);
}
inline int16_t ui_deffacts_defined(const char* group_name) {
  return ui_hooks.deffacts_defined != nullptr ? ui_hooks.deffacts_defined(group_name) : 0;
}
inline void ui_deffacts_removed(const char* group_name) {
  if (ui_hooks.deffacts_removed != nullptr) ui_hooks.deffacts_removed(group_name);
}
inline void ui_schema_defined(const char* schema_name) {
  if (ui_hooks.schema_defined != nullptr) ui_hooks.schema_defined(schema_name);
}
inline void ui_schema_removed(const char* schema_name) {
  if (ui_hooks.schema_removed != nullptr) ui_hooks.schema_removed(schema_name);
}
inline void ui_extdata_defined(const char* name) {
  if (ui_hooks.extdata_defined != nullptr) ui_hooks.extdata_defined(name);
}
inline void ui_extdata_removed(const char* name) {
  if (ui_hooks.extdata_removed != nullptr) ui_hooks.extdata_removed(name);
}
inline void ui_fact_asserted(kel_object fact) {
  if (ui_hooks.fact_asserted != nullptr) ui_hooks.fact_asserted(fact);
}
inline void ui_fact_retracted(kel_object fact) {
  if (ui_hooks.fact_retracted != nullptr) ui_hooks.fact_retracted(fact);
}
inline void ui_traced_fact_asserted(kel_object relation, kel_object fact) {
  if (ui_hooks.traced_fact_asserted != nullptr) ui_hooks.traced_fact_asserted(relation, fact);
}
inline void ui_traced_fact_retracted(kel_object relation, kel_object fact) {
  if (ui_hooks.traced_fact_retracted != nullptr) ui_hooks.traced_fact_retracted(relation, fact);
}
inline void ui_schema_slot_asserted(kel_object schema, kel_object slot, kel_object value) {
  if (ui_hooks.schema_slot_asserted != nullptr) ui_hooks.schema_slot_asserted(schema, slot, value);
}
inline void ui_schema_slot_retracted(kel_object schema, kel_object slot, kel_object value) {
  if (ui_hooks.schema_slot_retracted != nullptr) ui_hooks.schema_slot_retracted(schema, slot, value);
}
inline void ui_activation_added(ACTIVATION* activation) {
  if (ui_hooks.activation_added != nullptr) ui_hooks.activation_added(activation);
}
inline void ui_activation_removed(ACTIVATION* activation) {
  if (ui_hooks.activation_removed != nullptr) ui_hooks.activation_removed(activation);
}
inline void ui_traced_rule_activated(kel_object rule_name) {
  if (ui_hooks.traced_rule_activated != nullptr) ui_hooks.traced_rule_activated(rule_name);
}
inline void ui_traced_activation_firing(ACTIVATION* activation) {
  if (ui_hooks.traced_activation_firing != nullptr) ui_hooks.traced_activation_firing(activation);
}
inline void ui_traced_rule_fired(kel_object rule_name) {
  if (ui_hooks.traced_rule_fired != nullptr) ui_hooks.traced_rule_fired(rule_name);
}
inline int16_t ui_rule_firing(ACTIVATION* activation) {
  return ui_hooks.rule_firing != nullptr ? ui_hooks.rule_firing(activation) : 0;
}
inline int16_t ui_run_halted(kel_object rule_name) {
  return ui_hooks.run_halted != nullptr ? ui_hooks.run_halted(rule_name) : 0;
}
inline void ui_set_trace_rules(int32_t flag) {
  if (ui_hooks.set_trace_rules != nullptr) ui_hooks.set_trace_rules(flag);
}
inline void ui_set_trace_facts(int32_t flag) {
  if (ui_hooks.set_trace_facts != nullptr) ui_hooks.set_trace_facts(flag);
}
inline void ui_set_trace_activations(int32_t flag) {
  if (ui_hooks.set_trace_activations != nullptr) ui_hooks.set_trace_activations(flag);
}
inline void ui_set_trace_schemata(int32_t flag) {
  if (ui_hooks.set_trace_schemata != nullptr) ui_hooks.set_trace_schemata(flag);
}
inline void ui_untrace_all() {
  if (ui_hooks.untrace_all != nullptr) ui_hooks.untrace_all();
}
inline void ui_trace_fact(kel_object fact, int32_t flag) {
  if (ui_hooks.trace_fact != nullptr) ui_hooks.trace_fact(fact, flag);
}
inline void ui_trace_relation(kel_object relation, int32_t flag) {
  if (ui_hooks.trace_relation != nullptr) ui_hooks.trace_relation(relation, flag);
}
inline void ui_trace_rule(kel_object rule_name, int32_t flag) {
  if (ui_hooks.trace_rule != nullptr) ui_hooks.trace_rule(rule_name, flag);
}
inline void ui_trace_schema(kel_object schema, kel_object slot, kel_object value, int32_t flag) {
  if (ui_hooks.trace_schema != nullptr) ui_hooks.trace_schema(schema, slot, value, flag);
}
inline void ui_break_fact(kel_object fact, int32_t flag) {
  if (ui_hooks.break_fact != nullptr) ui_hooks.break_fact(fact, flag);
}
inline void ui_break_relation_assert(kel_object relation, int32_t flag) {
  if (ui_hooks.break_relation_assert != nullptr) ui_hooks.break_relation_assert(relation, flag);
}
inline void ui_break_relation_retract(kel_object relation, int32_t flag) {
  if (ui_hooks.break_relation_retract != nullptr) ui_hooks.break_relation_retract(relation, flag);
}
inline void ui_break_rule_exit(kel_object rule_name, int32_t flag) {
  if (ui_hooks.break_rule_exit != nullptr) ui_hooks.break_rule_exit(rule_name, flag);
}
inline void ui_break_schema_assert(kel_object schema, kel_object slot, kel_object value, int32_t flag) {
  if (ui_hooks.break_schema_assert != nullptr) ui_hooks.break_schema_assert(schema, slot, value, flag);
}
inline void ui_break_schema_retract(kel_object schema, kel_object slot, kel_object value, int32_t flag) {
  if (ui_hooks.break_schema_retract != nullptr) ui_hooks.break_schema_retract(schema, slot, value, flag);
}
inline void ui_unbreak_all() {
  if (ui_hooks.unbreak_all != nullptr) ui_hooks.unbreak_all();
}
inline int32_t ui_break_rule_entry(kel_object rule_name, int32_t flag) {
  return ui_hooks.break_rule_entry != nullptr ? ui_hooks.break_rule_entry(rule_name, flag) : 0;
}
inline int32_t ui_rule_break_p(kel_object rule_name) {
  return ui_hooks.rule_break_p != nullptr ? ui_hooks.rule_break_p(rule_name) : 0;
}
inline void ui_enter_debugger() {
  if (ui_hooks.enter_debugger != nullptr) ui_hooks.enter_debugger();
}
inline void ui_debugger_loop() {
  if (ui_hooks.debugger_loop != nullptr) ui_hooks.debugger_loop();
}
inline void ui_restore_debugger_state(const uint16_t* saved_streams) {
  if (ui_hooks.restore_debugger_state_ids != nullptr) ui_hooks.restore_debugger_state_ids(saved_streams);
}
inline void ui_restore_debugger_state(const kel_object* saved_streams) {
  if (ui_hooks.restore_debugger_state != nullptr) ui_hooks.restore_debugger_state(saved_streams);
}
inline int console_read_char(FILE* file) {
  return ui_hooks.console_read_char != nullptr ? ui_hooks.console_read_char(file) : 0;
}
inline int console_unread_char(int character, FILE* file) {
  return ui_hooks.console_unread_char != nullptr ? ui_hooks.console_unread_char(character, file) : -1;
}
inline int console_write_char(int character, FILE* file) {
  return ui_hooks.console_write_char != nullptr ? ui_hooks.console_write_char(character, file) : character;
}
inline int console_write_string(FILE* file, const char* text) {
  return ui_hooks.console_write_string != nullptr ? ui_hooks.console_write_string(file, text) : 0;
}
inline int console_flush(FILE* file) {
  return ui_hooks.console_flush != nullptr ? ui_hooks.console_flush(file) : 0;
}
inline int console_close(FILE* file) {
  return ui_hooks.console_close != nullptr ? ui_hooks.console_close(file) : 0;
}
