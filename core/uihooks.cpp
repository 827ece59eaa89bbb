// The trace switches and the installed table of UI hooks (core/uihooks.h).
#include "core/uihooks.h"

// Routes engine events, trace and break requests, debugger entry and console input and output
// through one shared table of function pointers, so the engine can call a user interface without
// knowing which one is installed. install_ui_hooks replaces the table and fills its gaps with
// defaults; the forwarding functions then call straight through it without a null test. They
// therefore depend on the table never holding an empty slot, which holds as long as changes go
// through install_ui_hooks. The table is looked up on each call, so a new one takes effect from
// the next call onward.
int32_t trace_rules = 0;
int32_t trace_facts = 0;
int32_t trace_activations = 0;
// Like the three switches above it, this starts at 0 and is not written by the matching
// ui_set_trace_ function below, which only passes its flag to a hook. Whether a switch changes is
// up to the installed hook.
int32_t trace_schemata_switch = 0;
// Default construction gives the same table that install_ui_hooks uses for its defaults, so the
// forwarding functions can be called before anything has been installed.
UiHooks ui_hooks;

// Replaces the whole table and returns the one that was active, so a caller can install hooks for
// a while and later pass the result back to restore the earlier state. Tables do not stack: a slot
// left null gets the default, not the previously installed function. For example, if the first
// table sets rule_firing and a second sets only poll_events, rule_firing goes back to its default,
// while the returned copy still holds the first table's function.
UiHooks install_ui_hooks(const UiHooks& hooks) {
  const UiHooks defaults;
  // Copied before the assignment below overwrites the table; taken later, it would return the new
  // hooks and the old ones would be lost.
  UiHooks previous = ui_hooks;
  // The table is copied by value, so the caller's struct may go away after the call, and filling
  // the gaps below does not alter it. The functions it points to must stay callable while
  // installed.
  ui_hooks = hooks;
  UiHooks& h = ui_hooks;
  // One test per slot from here to the return. A hook added to UiHooks needs its own line here, or
  // a caller that leaves it null makes the forwarding function call a null pointer.
  if (h.poll_events == nullptr) h.poll_events = defaults.poll_events;
  if (h.exit_application == nullptr) h.exit_application = defaults.exit_application;
  if (h.loading_file == nullptr) h.loading_file = defaults.loading_file;
  if (h.finished_loading_file == nullptr) h.finished_loading_file = defaults.finished_loading_file;
  if (h.make_console_stream == nullptr) h.make_console_stream = defaults.make_console_stream;
  if (h.rule_defined == nullptr) h.rule_defined = defaults.rule_defined;
  if (h.rule_removed == nullptr) h.rule_removed = defaults.rule_removed;
  if (h.function_defined == nullptr) h.function_defined = defaults.function_defined;
  if (h.function_removed == nullptr) h.function_removed = defaults.function_removed;
  if (h.global_defined == nullptr) h.global_defined = defaults.global_defined;
  if (h.global_removed == nullptr) h.global_removed = defaults.global_removed;
  if (h.deffacts_defined == nullptr) h.deffacts_defined = defaults.deffacts_defined;
  if (h.deffacts_removed == nullptr) h.deffacts_removed = defaults.deffacts_removed;
  if (h.schema_defined == nullptr) h.schema_defined = defaults.schema_defined;
  if (h.schema_removed == nullptr) h.schema_removed = defaults.schema_removed;
  if (h.extdata_defined == nullptr) h.extdata_defined = defaults.extdata_defined;
  if (h.extdata_removed == nullptr) h.extdata_removed = defaults.extdata_removed;
  if (h.fact_asserted == nullptr) h.fact_asserted = defaults.fact_asserted;
  if (h.fact_retracted == nullptr) h.fact_retracted = defaults.fact_retracted;
  if (h.traced_fact_asserted == nullptr) h.traced_fact_asserted = defaults.traced_fact_asserted;
  if (h.traced_fact_retracted == nullptr) h.traced_fact_retracted = defaults.traced_fact_retracted;
  if (h.schema_slot_asserted == nullptr) h.schema_slot_asserted = defaults.schema_slot_asserted;
  if (h.schema_slot_retracted == nullptr) h.schema_slot_retracted = defaults.schema_slot_retracted;
  if (h.activation_added == nullptr) h.activation_added = defaults.activation_added;
  if (h.activation_removed == nullptr) h.activation_removed = defaults.activation_removed;
  if (h.traced_rule_activated == nullptr) h.traced_rule_activated = defaults.traced_rule_activated;
  if (h.traced_activation_firing == nullptr) h.traced_activation_firing = defaults.traced_activation_firing;
  if (h.traced_rule_fired == nullptr) h.traced_rule_fired = defaults.traced_rule_fired;
  if (h.rule_firing == nullptr) h.rule_firing = defaults.rule_firing;
  if (h.run_halted == nullptr) h.run_halted = defaults.run_halted;
  if (h.set_trace_rules == nullptr) h.set_trace_rules = defaults.set_trace_rules;
  if (h.set_trace_facts == nullptr) h.set_trace_facts = defaults.set_trace_facts;
  if (h.set_trace_activations == nullptr) h.set_trace_activations = defaults.set_trace_activations;
  if (h.set_trace_schemata == nullptr) h.set_trace_schemata = defaults.set_trace_schemata;
  if (h.untrace_all == nullptr) h.untrace_all = defaults.untrace_all;
  if (h.trace_fact == nullptr) h.trace_fact = defaults.trace_fact;
  if (h.trace_relation == nullptr) h.trace_relation = defaults.trace_relation;
  if (h.trace_rule == nullptr) h.trace_rule = defaults.trace_rule;
  if (h.trace_schema == nullptr) h.trace_schema = defaults.trace_schema;
  if (h.break_fact == nullptr) h.break_fact = defaults.break_fact;
  if (h.break_relation_assert == nullptr) h.break_relation_assert = defaults.break_relation_assert;
  if (h.break_relation_retract == nullptr) h.break_relation_retract = defaults.break_relation_retract;
  if (h.break_rule_exit == nullptr) h.break_rule_exit = defaults.break_rule_exit;
  if (h.break_schema_assert == nullptr) h.break_schema_assert = defaults.break_schema_assert;
  if (h.break_schema_retract == nullptr) h.break_schema_retract = defaults.break_schema_retract;
  if (h.unbreak_all == nullptr) h.unbreak_all = defaults.unbreak_all;
  if (h.break_rule_entry == nullptr) h.break_rule_entry = defaults.break_rule_entry;
  if (h.rule_break_p == nullptr) h.rule_break_p = defaults.rule_break_p;
  if (h.enter_debugger == nullptr) h.enter_debugger = defaults.enter_debugger;
  if (h.debugger_loop == nullptr) h.debugger_loop = defaults.debugger_loop;
  if (h.restore_debugger_state_ids == nullptr) h.restore_debugger_state_ids = defaults.restore_debugger_state_ids;
  if (h.restore_debugger_state == nullptr) h.restore_debugger_state = defaults.restore_debugger_state;
  if (h.console_read_char == nullptr) h.console_read_char = defaults.console_read_char;
  if (h.console_unread_char == nullptr) h.console_unread_char = defaults.console_unread_char;
  if (h.console_write_char == nullptr) h.console_write_char = defaults.console_write_char;
  if (h.console_write_string == nullptr) h.console_write_string = defaults.console_write_string;
  if (h.console_flush == nullptr) h.console_flush = defaults.console_flush;
  if (h.console_close == nullptr) h.console_close = defaults.console_close;
  return previous;
}

void ui_poll_events(int32_t force, int32_t second) { ui_hooks.poll_events(force, second); }
// The hook's int comes back to the caller, so code after this call must be ready to run: nothing
// here ends the process.
int ui_exit_application(int16_t flag) { return ui_hooks.exit_application(flag); }
void ui_loading_file(const char* file_name) { ui_hooks.loading_file(file_name); }
void ui_finished_loading_file(const char* file_name) { ui_hooks.finished_loading_file(file_name); }
// Returns nothing, so a hook that makes a stream has to store it where the rest of the program
// will find it.
void make_console_stream() { ui_hooks.make_console_stream(); }
// The definition calls for rules, functions and deffacts groups hand back the hook's int16_t
// result, while those for globals, schemata and extdata return nothing, as do the removal calls.
int16_t ui_rule_defined(const char* rule_name) { return ui_hooks.rule_defined(rule_name); }
void ui_rule_removed(const char* rule_name) { ui_hooks.rule_removed(rule_name); }
int16_t ui_function_defined(const char* function_name) { return ui_hooks.function_defined(function_name); }
void ui_function_removed(const char* function_name) { ui_hooks.function_removed(function_name); }
void ui_global_defined(kel_object name) { ui_hooks.global_defined(name); }
void ui_global_removed(kel_object name) { ui_hooks.global_removed(name); }
int16_t ui_deffacts_defined(const char* group_name) { return ui_hooks.deffacts_defined(group_name); }
void ui_deffacts_removed(const char* group_name) { ui_hooks.deffacts_removed(group_name); }
void ui_schema_defined(const char* schema_name) { ui_hooks.schema_defined(schema_name); }
void ui_schema_removed(const char* schema_name) { ui_hooks.schema_removed(schema_name); }
void ui_extdata_defined(const char* name) { ui_hooks.extdata_defined(name); }
void ui_extdata_removed(const char* name) { ui_hooks.extdata_removed(name); }
void ui_fact_asserted(kel_object fact) { ui_hooks.fact_asserted(fact); }
void ui_fact_retracted(kel_object fact) { ui_hooks.fact_retracted(fact); }
// Relation first, then fact. Both are kel_object, so swapped arguments would compile without
// complaint.
void ui_traced_fact_asserted(kel_object relation, kel_object fact) { ui_hooks.traced_fact_asserted(relation, fact); }
void ui_traced_fact_retracted(kel_object relation, kel_object fact) { ui_hooks.traced_fact_retracted(relation, fact); }
// The order is schema, slot, value, and the schema trace and break calls below keep it with the
// flag added last. The three share one type, so the compiler cannot catch a mix-up.
void ui_schema_slot_asserted(kel_object schema, kel_object slot, kel_object value) {
  ui_hooks.schema_slot_asserted(schema, slot, value);
}
void ui_schema_slot_retracted(kel_object schema, kel_object slot, kel_object value) {
  ui_hooks.schema_slot_retracted(schema, slot, value);
}
// The hook receives the caller's own ACTIVATION pointer, not a copy, so anything it changes there
// is seen by the engine.
void ui_activation_added(ACTIVATION* activation) { ui_hooks.activation_added(activation); }
void ui_activation_removed(ACTIVATION* activation) { ui_hooks.activation_removed(activation); }
void ui_traced_rule_activated(kel_object rule_name) { ui_hooks.traced_rule_activated(rule_name); }
void ui_traced_activation_firing(ACTIVATION* activation) { ui_hooks.traced_activation_firing(activation); }
void ui_traced_rule_fired(kel_object rule_name) { ui_hooks.traced_rule_fired(rule_name); }
// Unlike the traced firing call above, this one returns a result, so the hook can answer the
// caller as well as be notified.
int16_t ui_rule_firing(ACTIVATION* activation) { return ui_hooks.rule_firing(activation); }
int16_t ui_run_halted(kel_object rule_name) { return ui_hooks.run_halted(rule_name); }
void ui_set_trace_rules(int32_t flag) { ui_hooks.set_trace_rules(flag); }
void ui_set_trace_facts(int32_t flag) { ui_hooks.set_trace_facts(flag); }
void ui_set_trace_activations(int32_t flag) { ui_hooks.set_trace_activations(flag); }
void ui_set_trace_schemata(int32_t flag) { ui_hooks.set_trace_schemata(flag); }
void ui_untrace_all() { ui_hooks.untrace_all(); }
void ui_trace_fact(kel_object fact, int32_t flag) { ui_hooks.trace_fact(fact, flag); }
void ui_trace_relation(kel_object relation, int32_t flag) { ui_hooks.trace_relation(relation, flag); }
void ui_trace_rule(kel_object rule_name, int32_t flag) { ui_hooks.trace_rule(rule_name, flag); }
void ui_trace_schema(kel_object schema, kel_object slot, kel_object value, int32_t flag) {
  ui_hooks.trace_schema(schema, slot, value, flag);
}
void ui_break_fact(kel_object fact, int32_t flag) { ui_hooks.break_fact(fact, flag); }
void ui_break_relation_assert(kel_object relation, int32_t flag) { ui_hooks.break_relation_assert(relation, flag); }
void ui_break_relation_retract(kel_object relation, int32_t flag) { ui_hooks.break_relation_retract(relation, flag); }
void ui_break_rule_exit(kel_object rule_name, int32_t flag) { ui_hooks.break_rule_exit(rule_name, flag); }
void ui_break_schema_assert(kel_object schema, kel_object slot, kel_object value, int32_t flag) {
  ui_hooks.break_schema_assert(schema, slot, value, flag);
}
void ui_break_schema_retract(kel_object schema, kel_object slot, kel_object value, int32_t flag) {
  ui_hooks.break_schema_retract(schema, slot, value, flag);
}
void ui_unbreak_all() { ui_hooks.unbreak_all(); }
// Entry breaks return the hook's int32_t, whereas ui_break_rule_exit returns nothing.
int32_t ui_break_rule_entry(kel_object rule_name, int32_t flag) { return ui_hooks.break_rule_entry(rule_name, flag); }
int32_t ui_rule_break_p(kel_object rule_name) { return ui_hooks.rule_break_p(rule_name); }
void ui_enter_debugger() { ui_hooks.enter_debugger(); }
void ui_debugger_loop() { ui_hooks.debugger_loop(); }
// The overloads are told apart by element type alone and lead to different hooks: uint16_t values
// go to restore_debugger_state_ids, kel_object values to restore_debugger_state. The bounds 10 and
// 5 are not enforced, because array parameters become pointers, so the caller must supply that
// many elements. A bare nullptr would be ambiguous.
void ui_restore_debugger_state(const uint16_t saved_streams[10]) { ui_hooks.restore_debugger_state_ids(saved_streams); }
void ui_restore_debugger_state(const kel_object saved_streams[5]) { ui_hooks.restore_debugger_state(saved_streams); }
int console_read_char(FILE* file) { return ui_hooks.console_read_char(file); }
int console_unread_char(int character, FILE* file) { return ui_hooks.console_unread_char(character, file); }
int console_write_char(int character, FILE* file) { return ui_hooks.console_write_char(character, file); }
// The file comes first here, while the single-character calls above take it last. As with the
// other console calls, the hook's int is returned unchanged, so the meaning of success or failure
// is set by the installed hook.
int console_write_string(FILE* file, const char* text) { return ui_hooks.console_write_string(file, text); }
int console_flush(FILE* file) { return ui_hooks.console_flush(file); }
int console_close(FILE* file) { return ui_hooks.console_close(file); }
