// The engine library's UI hooks and console callbacks: stream printers on
// ?*DEBUG-IO*, empty bodies, and the console device they write to.
#include "library/genui.h"

#include <cstring>

#include "core/ex.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/nsys.h"
#include "core/restart.h"
#include "engine/pm.h"
#include "engine/uidebug.h"
#include "schema/schservices.h"

namespace {
// The one device that the console callbacks below read and write. Either of its functions may be
// empty, so each is tested before it is called.
ConsoleDevice console_device;

constexpr const char* kProductName = "TELVOR";

// Trace output goes to the value of ?*DEBUG-IO*, while messages are printed.
STREAM* trace_stream() { return print_messages ? debug_io() : nullptr; }

void console_show(const char* text, size_t length) {
  // Without a write function the text is dropped silently.
  if (console_device.write) console_device.write(text, length);
}
}  // namespace

// The arrow brings its own trailing blank. With a slot and a value the line reads "==> (schema CAR
// (COLOR RED))", without a value "==> (schema CAR (COLOR))" and without a slot "==> (schema CAR)".
// A value given without a slot is not printed.
void print_schema_trace(STREAM* stream, const char* arrow, kel_object schema, kel_object slot, kel_object value) {
  a_printf(stream, "%s(schema %s", {arrow, name_text(schema)});
  if (slot != nullptr) {
    a_printf(stream, " (%s", {name_text(slot)});
    if (value != nullptr) a_printf(stream, " %A", {value});
    a_printf(stream, ")");
  }
  a_printf(stream, ")\n");
}

// A rule with its breakpoint stops the run before it fires (the HALT is
// what RUN tests); the next RUN fires the same activation without stopping.
bool stop_at_breakpoint(ACTIVATION* activation) {
  RULEINFO* rule = activation->rule;
  // Only the activation that stopped last is let through. Another activation of the same rule is a
  // different pointer, so it stops the run again.
  if (rule == nullptr || !(rule->flags & kRuleBreakpoint) || activation == last_break_activation) return false;
  // Only the message depends on print_messages; the run is halted either way.
  if (print_messages) a_printf(debug_io(), "Breakpoint reached on rule %s.\n", {name_text(rule->name)});
  // Without this record, each new RUN would halt at the same activation and never get past it.
  last_break_activation = activation;
  a_halt();
  return true;
}

// Hands the old device back to the caller, who can put it in place again later, as CapturedConsole
// does.
ConsoleDevice set_console_device(ConsoleDevice device) {
  ConsoleDevice old = std::move(console_device);
  console_device = std::move(device);
  return old;
}

// Puts a device in place that reads from the given text and gathers the output. Both functions
// hold the address of this object, so it must stay where it is until its destructor has run.
CapturedConsole::CapturedConsole(std::string input) : input_(std::move(input)) {
  ConsoleDevice d;
  // The cast keeps a byte such as 0xFF at 255, apart from the -1 that marks the end of the input.
  d.read_char = [this]() { return next_ < input_.size() ? static_cast<unsigned char>(input_[next_++]) : -1; };
  d.write = [this](const char* text, size_t length) { output_.append(text, length); };
  previous_ = set_console_device(std::move(d));
}

// Puts back the device found at construction, so nested captures must end in the reverse order of
// their making.
CapturedConsole::~CapturedConsole() { set_console_device(std::move(previous_)); }

// The hooks and console callbacks; the table below gathers them.
namespace {

// ---------------------------------------------------------------------------
// Console callbacks

int console_read_char(FILE*) {
  // With no reader installed the result is 0, not the -1 that a captured console gives at its end.
  if (!console_device.read_char) return 0;
  return console_device.read_char();
}

// Nothing is ever pushed back: -1 reports the refusal, as EOF does for ungetc, and the next read
// goes on with the next character.
int console_unread_char(int, FILE*) { return -1; }

int console_write_char(int character, FILE*) {
  char c = static_cast<char>(character);
  console_show(&c, 1);
  // Polled after the character is shown, so a program that prints without end can still be
  // interrupted and loses no output already handed over.
  poll_interrupts();
  return character;
}

int console_write_string(FILE*, const char* text) {
  // A null text prints nothing, but interrupts are still polled below.
  if (text != nullptr) console_show(text, std::strlen(text));
  poll_interrupts();
  return 0;
}

// Each write goes straight to the device, so nothing is held back to flush. Closing does nothing
// either: the device stays in place until set_console_device changes it.
int console_flush(FILE*) { return 0; }
int console_close(FILE*) { return 0; }

// The engine library makes no console stream: ?*DEBUG-IO* and
// ?*TERMINAL-IO* stay the Two-way streams over the standard streams.
void make_console_stream() {}

// ---------------------------------------------------------------------------
// Hooks

// Nothing to pump; a pending interrupt is raised here.
PollHook poll_hook = nullptr;

void ui_poll_events(int32_t, int32_t) {
  // The interrupt is looked at before the front end's hook gets its turn. The two arguments aren't
  // used.
  poll_interrupts();
  if (poll_hook != nullptr) poll_hook();
}
// Ends nothing by itself; it only answers 1.
int ui_exit_application(int16_t) { return 1; }

void ui_loading_file(const char* file_name) {
  // The stream is null while messages are off, so the test also silences this line. The same
  // pattern guards the trace hooks below.
  if (STREAM* s = trace_stream()) a_printf(s, "[Loading from file \"%s\"]\n", {file_name});
}

void ui_finished_loading_file(const char* file_name) {
  if (STREAM* s = trace_stream()) a_printf(s, "[Finished loading from file \"%s\"]\n", {file_name});
}

// While a text is evaluated or a file loaded (quiet mode), each definition
// shows its progress mark, or its name where its kind is traced.
// The marks belong to the library's own build, which has no console: a
// program that shows a console (telvor's front ends, the tests) prints
// none. A rule's mark is pushed out at once (FINISH-OUTPUT).
void definition_mark(int32_t traced, const char* named_format, const char* mark, const char* name,
                     bool finish = false) {
  STREAM* s = trace_stream();
  // Three things must hold: messages are on, quiet mode is on, and no console is attached.
  if (s == nullptr || !quiet_mode || console_attached) return;
  if (traced) {
    // The format must take exactly one string, the name. With rules traced, a rule R1 shows
    // "Compiling rule: R1 "; otherwise only "+R" appears.
    a_printf(s, named_format, {name});
  } else {
    a_printf(s, "%s", {mark});
    // Only the short mark is pushed out; the named message above leaves the stream unflushed even
    // when finish is set.
    if (finish) finish_output(s);
  }
}

int16_t ui_rule_defined(const char* rule_name) {
  definition_mark(trace_rules, "Compiling rule: %s ", "+R", rule_name, true);
  return 0;
}

void ui_rule_removed(const char* rule_name) {
  // Removals don't go through definition_mark: they depend on the trace switch but not on quiet
  // mode or the console, and they have no short mark when the switch is off.
  if (STREAM* s = trace_stream(); s != nullptr && trace_rules) a_printf(s, "Removed rule: %s\n", {rule_name});
}

int16_t ui_function_defined(const char*) { return 0; }
void ui_function_removed(const char*) {}
void ui_global_defined(kel_object) {}
void ui_global_removed(kel_object) {}
int16_t ui_deffacts_defined(const char* group_name) {
  // Leaves finish at its default, so unlike a rule's mark this one may wait in the stream's
  // buffer.
  definition_mark(trace_facts, "Processing deffacts block: %s\n", "+F", group_name);
  return 0;
}

void ui_deffacts_removed(const char* group_name) {
  if (STREAM* s = trace_stream(); s != nullptr && trace_facts)
    a_printf(s, "Removing deffacts block %s\n", {group_name});
}

void ui_schema_defined(const char* schema_name) {
  definition_mark(trace_schemata_switch, "Processing defschema: %s\n", "+S", schema_name);
}

void ui_schema_removed(const char* schema_name) {
  if (STREAM* s = trace_stream(); s != nullptr && trace_schemata_switch)
    a_printf(s, "Removing defschema %s\n", {schema_name});
}
void ui_extdata_defined(const char*) {}
void ui_extdata_removed(const char*) {}

void ui_fact_asserted(kel_object fact) {
  // No trace switch is tested here, unlike in the definition hooks; print_messages alone decides
  // whether a stream is passed on.
  if (STREAM* s = trace_stream()) print_fact_trace(s, "==> ", fact);
}

void ui_fact_retracted(kel_object fact) {
  if (STREAM* s = trace_stream()) print_fact_trace(s, "<== ", fact);
}

// The separate hooks for traced facts stay empty: the two above already print the line, so a fact
// reported through both appears once.
void ui_traced_fact_asserted(kel_object, kel_object) {}
void ui_traced_fact_retracted(kel_object, kel_object) {}
void ui_schema_slot_asserted(kel_object schema, kel_object slot, kel_object value) {
  if (STREAM* s = trace_stream()) print_schema_trace(s, "==> ", schema, slot, value);
}

void ui_schema_slot_retracted(kel_object schema, kel_object slot, kel_object value) {
  if (STREAM* s = trace_stream()) print_schema_trace(s, "<== ", schema, slot, value);
}
void ui_activation_added(ACTIVATION* activation) {
  // The activation is tested before printing, so a null one is skipped. These arrows have no
  // trailing blank, unlike those for facts and schemata.
  if (STREAM* s = trace_stream(); s != nullptr && activation != nullptr) print_activation_trace(s, "==>", activation);
}

void ui_activation_removed(ACTIVATION* activation) {
  if (STREAM* s = trace_stream(); s != nullptr && activation != nullptr) print_activation_trace(s, "<==", activation);
}

void ui_traced_rule_activated(kel_object) {}
void ui_traced_activation_firing(ACTIVATION*) {}
void ui_traced_rule_fired(kel_object) {}
int16_t ui_rule_firing(ACTIVATION* activation) {
  // The breakpoint comes first, so an activation that is stopped prints no firing line until a
  // later RUN lets it through. The result is 0 in either case: the stop is told through the halt,
  // not through the return value.
  if (activation == nullptr || stop_at_breakpoint(activation)) return 0;
  if (STREAM* s = trace_stream()) print_firing_trace(s, activation);
  return 0;
}

int16_t ui_run_halted(kel_object) {
  // Printed whenever messages are on, whatever is being traced.
  if (STREAM* s = trace_stream()) a_printf(s, "%s Halted.\n", {kProductName});
  return 0;
}

void ui_set_trace_rules(int32_t flag) { trace_rules = flag; }
void ui_set_trace_facts(int32_t flag) { trace_facts = flag; }
void ui_set_trace_activations(int32_t flag) { trace_activations = flag; }
// Goes through a setter, while the other three switches are assigned directly. A change of this
// switch should keep to that route.
void ui_set_trace_schemata(int32_t flag) { set_trace_schemata(flag); }

void ui_untrace_all() {
  trace_rules = 0;
  trace_facts = 0;
  trace_activations = 0;
  // Uses the hook above so that schema tracing is switched off by the same route as it is switched
  // on. Breakpoints are left as they are.
  ui_set_trace_schemata(0);
}

// Requests for a single fact, relation, rule or schema are accepted without effect; tracing here
// works by the global switches. The empty bodies give the table below a function for each entry.
void ui_trace_fact(kel_object, int32_t) {}
void ui_trace_relation(kel_object, int32_t) {}
void ui_trace_rule(kel_object, int32_t) {}
void ui_trace_schema(kel_object, kel_object, kel_object, int32_t) {}
void ui_break_fact(kel_object, int32_t) {}
void ui_break_relation_assert(kel_object, int32_t) {}
void ui_break_relation_retract(kel_object, int32_t) {}
void ui_break_rule_exit(kel_object, int32_t) {}
void ui_break_schema_assert(kel_object, kel_object, kel_object, int32_t) {}
void ui_break_schema_retract(kel_object, kel_object, kel_object, int32_t) {}
void ui_unbreak_all() {}

// Breakpoints on entry to a rule do have an effect, unlike the empty break hooks above; the work
// is passed to the engine, whose answer is returned unchanged.
int32_t ui_break_rule_entry(kel_object rule_name, int32_t flag) { return set_rule_breakpoint(rule_name, flag); }

int32_t ui_rule_break_p(kel_object rule_name) { return rule_breakpoint_p(rule_name); }

void ui_enter_debugger() {}
void ui_debugger_loop() {}

UiHooks make_library_ui_hooks() {
  // Entries are filled by name, so their order doesn't matter. A hook newly added to UiHooks needs
  // its own line here, or it keeps whatever the type gives it by default.
  UiHooks h;
  h.poll_events = ui_poll_events;
  h.exit_application = ui_exit_application;
  h.loading_file = ui_loading_file;
  h.finished_loading_file = ui_finished_loading_file;
  h.make_console_stream = make_console_stream;
  h.rule_defined = ui_rule_defined;
  h.rule_removed = ui_rule_removed;
  h.function_defined = ui_function_defined;
  h.function_removed = ui_function_removed;
  h.global_defined = ui_global_defined;
  h.global_removed = ui_global_removed;
  h.deffacts_defined = ui_deffacts_defined;
  h.deffacts_removed = ui_deffacts_removed;
  h.schema_defined = ui_schema_defined;
  h.schema_removed = ui_schema_removed;
  h.extdata_defined = ui_extdata_defined;
  h.extdata_removed = ui_extdata_removed;
  h.fact_asserted = ui_fact_asserted;
  h.fact_retracted = ui_fact_retracted;
  h.traced_fact_asserted = ui_traced_fact_asserted;
  h.traced_fact_retracted = ui_traced_fact_retracted;
  h.schema_slot_asserted = ui_schema_slot_asserted;
  h.schema_slot_retracted = ui_schema_slot_retracted;
  h.activation_added = ui_activation_added;
  h.activation_removed = ui_activation_removed;
  h.traced_rule_activated = ui_traced_rule_activated;
  h.traced_activation_firing = ui_traced_activation_firing;
  h.traced_rule_fired = ui_traced_rule_fired;
  h.rule_firing = ui_rule_firing;
  h.run_halted = ui_run_halted;
  h.set_trace_rules = ui_set_trace_rules;
  h.set_trace_facts = ui_set_trace_facts;
  h.set_trace_activations = ui_set_trace_activations;
  h.set_trace_schemata = ui_set_trace_schemata;
  h.untrace_all = ui_untrace_all;
  h.trace_fact = ui_trace_fact;
  h.trace_relation = ui_trace_relation;
  h.trace_rule = ui_trace_rule;
  h.trace_schema = ui_trace_schema;
  h.break_fact = ui_break_fact;
  h.break_relation_assert = ui_break_relation_assert;
  h.break_relation_retract = ui_break_relation_retract;
  h.break_rule_exit = ui_break_rule_exit;
  h.break_schema_assert = ui_break_schema_assert;
  h.break_schema_retract = ui_break_schema_retract;
  h.unbreak_all = ui_unbreak_all;
  h.break_rule_entry = ui_break_rule_entry;
  h.rule_break_p = ui_rule_break_p;
  h.enter_debugger = ui_enter_debugger;
  h.debugger_loop = ui_debugger_loop;
  // Both restore hooks ignore the saved state they are given.
  h.restore_debugger_state_ids = [](const uint16_t*) {};
  h.restore_debugger_state = [](const kel_object*) {};
  h.console_read_char = console_read_char;
  h.console_unread_char = console_unread_char;
  h.console_write_char = console_write_char;
  h.console_write_string = console_write_string;
  h.console_flush = console_flush;
  h.console_close = console_close;
  return h;
}

}  // namespace

void call_poll_hook() {
  // Runs the hook alone, without the poll for interrupts that ui_poll_events makes first.
  if (poll_hook != nullptr) poll_hook();
}

// Returns the hook that was in place, so that a caller can restore it later. Null switches the
// hook off, as both callers test for it.
PollHook set_poll_hook(PollHook hook) {
  PollHook old = poll_hook;
  poll_hook = hook;
  return old;
}

const UiHooks& library_ui_hooks() {
  // Built on the first call and kept to the end of the program, so the reference stays valid for
  // as long as the hooks are in use.
  static const UiHooks hooks = make_library_ui_hooks();
  return hooks;
}

void install_library_ui_hooks() { install_ui_hooks(library_ui_hooks()); }
