// The development environment's UI hooks: trace lines while Display
// Messages and print messages are both on, the browsers told of fact and
// schema changes, rule breakpoints, the trace switches, the exit through
// the frame, and the six built-ins it adds to the language.
#include <cstring>

#include "core/ex.h"
#include "core/funs.h"
#include "core/globmem.h"
#include "core/io.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "engine/pm.h"
#include "engine/uidebug.h"
#include "foreign/winapi.h"
#include "ide/ide.h"
#include "ide/util/ideutil.h"
#include "library/genui.h"
#include "schema/schservices.h"

namespace {

// Trace lines go to ?*DEBUG-IO* while Display Messages and print messages are both on.
STREAM* trace_stream() { return display_messages && print_messages ? debug_io() : nullptr; }

constexpr size_t kBroadcastBlock = 1024;

// The item printed with "%a" into a block of 1024 bytes (a longer print is
// cut to fit), sent to every MDI child.
void broadcast_change(UINT msg, kel_object item, bool added) {
  char* block = static_cast<char*>(ui_alloc(kBroadcastBlock));
  if (block == nullptr) return;
  STREAM* s = open_fixed_string_stream(block, kBroadcastBlock);
  if (s != nullptr) {
    a_printf(s, "%a", {item});
    string_stream_text(s);
    close_stream(s);
    block[kBroadcastBlock - 1] = '\0';
    broadcast_to_mdi_children(msg, added ? 1 : 0, reinterpret_cast<LPARAM>(block));
  }
  ui_free(block);
}

void fact_change(kel_object fact, bool added) {
  if (STREAM* s = trace_stream()) print_fact_trace(s, added ? "==> " : "<== ", fact);
  ui_update_browser_flag();
  if (update_browsers) broadcast_change(ide_msg::kFactChange, fact, added);
}

void schema_change(kel_object schema, kel_object slot, kel_object value, bool added) {
  if (STREAM* s = trace_stream()) print_schema_trace(s, added ? "==> " : "<== ", schema, slot, value);
  ui_update_browser_flag();
  if (update_browsers) broadcast_change(ide_msg::kSchemaChange, schema, added);
}

void poll_events(int32_t, int32_t) {
  poll_interrupts();
  call_poll_hook();
}

int exit_application(int16_t flag) {
  if (flag != 0) {
    a_ignore_events(T_SYMBOL);
    if (ide_windows.frame != 0) PostMessage(ide_windows.frame, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  return 1;
}

int16_t rule_firing(ACTIVATION* activation) {
  if (activation == nullptr || stop_at_breakpoint(activation)) return 0;
  if (STREAM* s = trace_stream()) print_firing_trace(s, activation);
  return 0;
}

int16_t run_halted(kel_object) {
  if (print_messages) a_printf(debug_io(), "%s Halted.\n", {title_text()});
  return 0;
}

int32_t break_rule_entry(kel_object rule, int32_t flag) { return flag ? ui_set_rule_break(rule) : ui_clear_rule_break(rule); }

// ---------------------------------------------------------------- the six built-ins

kel_object t_or_nil(bool b) { return b ? T_SYMBOL : NIL_SYMBOL; }

HostCell host_set_browser_update(const HostCell* args, int32_t count) {
  kel_object toggle = host_detail::value_arg(args, count, 0);
  kel_object previous = t_or_nil(update_browsers != 0);
  update_browsers = toggle != nullptr && toggle != NIL_SYMBOL && trace_facts && trace_schemata_switch ? 1 : 0;
  return cell_of_value(previous);
}
HostCell host_get_browser_update(const HostCell*, int32_t) {
  ui_update_browser_flag();
  return cell_of_value(t_or_nil(update_browsers != 0));
}
HostCell host_set_runtime_io_window(const HostCell* args, int32_t count) {
  return cell_of_value(host_detail::value_arg(args, count, 0));
}
HostCell host_get_runtime_io_window(const HostCell*, int32_t) { return cell_of_value(NIL_SYMBOL); }
// Both hand back the NIL value, which the :BOOLEAN result makes false.
HostCell host_set_more_mode(const HostCell*, int32_t) { return cell_of_bool(false); }
HostCell host_get_more_mode(const HostCell*, int32_t) { return cell_of_bool(false); }

const BUILTIN_DEF ide_builtins[] = {
    {"SET-BROWSER-UPDATE", "a_set_browser_update", ":KEL-OBJECT", ":MSC", "", "", host_set_browser_update,
     "TOGGLE 101100a ", 0},
    {"GET-BROWSER-UPDATE", "a_get_browser_update", ":KEL-OBJECT", ":MSC", "", "", host_get_browser_update, "", 0},
    {"SET-RUNTIME-IO-WINDOW", "a_set_runtime_io_window", ":KEL-OBJECT", ":MSC", "", "", host_set_runtime_io_window,
     "CONSOLE-OR-INTERACTION 101100a ", 0},
    {"GET-RUNTIME-IO-WINDOW", "a_get_runtime_io_window", ":KEL-OBJECT", ":MSC", "", "", host_get_runtime_io_window,
     "", 0},
    {"SET-MORE-MODE", "a_set_more_mode", ":BOOLEAN", ":MSC", "", "", host_set_more_mode, "TOGGLE 101100b ", 0},
    {"GET-MORE-MODE", "a_get_more_mode", ":BOOLEAN", ":MSC", "", "", host_get_more_mode, "", 0},
};

UiHooks make_ide_ui_hooks() {
  // The trace switches, the breakpoint query and the empty hooks are the
  // engine library's; what the development environment shows is its own.
  UiHooks h = library_ui_hooks();
  h.poll_events = poll_events;
  h.exit_application = exit_application;
  h.loading_file = ui_loading_file_ide;
  h.finished_loading_file = ui_finished_loading_file_ide;
  h.make_console_stream = make_console_stream_ide;
  // The construct hooks mirror constructs into the application; until
  // that is built they do nothing.
  h.rule_defined = nullptr;
  h.rule_removed = nullptr;
  h.deffacts_defined = nullptr;
  h.deffacts_removed = nullptr;
  h.schema_defined = nullptr;
  h.schema_removed = nullptr;
  h.function_defined = nullptr;
  h.function_removed = nullptr;
  h.global_defined = nullptr;
  h.global_removed = nullptr;
  h.extdata_defined = nullptr;
  h.extdata_removed = nullptr;
  h.fact_asserted = [](kel_object fact) { fact_change(fact, true); };
  h.fact_retracted = [](kel_object fact) { fact_change(fact, false); };
  h.schema_slot_asserted = [](kel_object s, kel_object slot, kel_object v) { schema_change(s, slot, v, true); };
  h.schema_slot_retracted = [](kel_object s, kel_object slot, kel_object v) { schema_change(s, slot, v, false); };
  h.activation_added = [](ACTIVATION* a) {
    if (STREAM* s = trace_stream(); s != nullptr && a != nullptr) print_activation_trace(s, "==>", a);
  };
  h.activation_removed = [](ACTIVATION* a) {
    if (STREAM* s = trace_stream(); s != nullptr && a != nullptr) print_activation_trace(s, "<==", a);
  };
  h.rule_firing = rule_firing;
  h.run_halted = run_halted;
  h.break_rule_entry = break_rule_entry;
  h.console_read_char = console_read_char_ide;
  h.console_unread_char = console_unread_char_ide;
  h.console_write_char = console_write_char_ide;
  h.console_write_string = console_write_string_ide;
  h.console_flush = console_flush_ide;
  h.console_close = console_close_ide;
  return h;
}

}  // namespace

const UiHooks& ide_ui_hooks() {
  static const UiHooks hooks = make_ide_ui_hooks();
  return hooks;
}

void ui_get_trace_flags(int32_t* rules, int32_t* facts, int32_t* schemata, int32_t* activations) {
  if (rules != nullptr) *rules = trace_rules;
  if (facts != nullptr) *facts = trace_facts;
  if (schemata != nullptr) *schemata = trace_schemata_switch;
  if (activations != nullptr) *activations = trace_activations;
}

void ui_update_browser_flag() { update_browsers = update_browsers && trace_facts && trace_schemata_switch ? 1 : 0; }

int16_t ui_set_rule_break(kel_object rule) { return static_cast<int16_t>(set_rule_breakpoint(rule, 1)); }
int16_t ui_clear_rule_break(kel_object rule) { return static_cast<int16_t>(set_rule_breakpoint(rule, 0)); }

void register_ide_function_rows() { register_builtins(ide_builtins); }
