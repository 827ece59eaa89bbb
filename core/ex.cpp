// ERROR, CERROR and WARNING, the table of named exceptions and their
// handlers, the error switches, and the error snapshot and its printed form.
#include "core/ex.h"

#include <cstring>
#include <string>
#include <ctime>

#include "core/evalglob.h"
#include "core/globmem.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/uihooks.h"

// The live context. reset_error_info copies these globals into error_info when an error is raised;
// the report, the error fact and the handler arguments read that copy, so a later change here does
// not show in them.
int16_t current_location = 0;
kel_object current_fact = nullptr;
kel_object current_schema = nullptr;
RULEINFO* current_rule = nullptr;
PATTERN_NODE* current_pattern_node = nullptr;
JOIN_NODE* current_join = nullptr;

int32_t continuous_mode = 0;
int32_t assert_errors = 0;
int32_t print_errors = 1;
int32_t print_messages = 1;
// Null until init_error_switches sets it to NIL; run_handler takes both as "no global handler".
kel_object global_handler = nullptr;
int32_t drop_warnings_without_console = 0;

EXCEPTION_ENTRY* exception_list = nullptr;
ERROR_INFO* error_info = nullptr;
ErrorHooks error_hooks;

namespace {

constexpr const char* kProductName = "TELVOR";

// While the overflow of the restart stack is reported no handler runs: a
// KEL handler would need a frame of its own and overflow again.
bool handlers_suppressed = false;

// One message: a format with host values (the engine) or language values
// (a KEL caller).
struct Message {
  // Every pointer here is borrowed from the caller of the raising function, so a Message must not
  // be kept after that call ends.
  const char* format;
  const MsgArg* host = nullptr;
  size_t host_count = 0;
  const kel_object* values = nullptr;
  size_t value_count = 0;
  // Selects which of the two argument arrays write_message reads: values when true, host when
  // false.
  bool language = false;
};

// Keeps only a pointer into the initializer list, whose array lives until the caller's full
// expression ends. That is long enough for the raise, which formats the text before it returns or
// leaves.
Message engine_message(const char* format, MsgArgs args) {
  Message m;
  m.format = format;
  m.host = args.begin();
  m.host_count = args.size();
  return m;
}

Message kel_message(const char* format, const kel_object* args, int count) {
  Message m;
  m.format = format;
  m.values = args;
  // A negative count from a caller becomes 0, since the conversion to size_t would otherwise turn
  // it into a huge number.
  m.value_count = count > 0 ? static_cast<size_t>(count) : 0;
  m.language = true;
  return m;
}

// The text of a message, formatted by the engine's own PRINTF (the first
// ten arguments; a directive past them stands as written).
void write_message(STREAM* s, const Message& m) {
  if (m.language) {
    // With 12 arguments n is 10, and the last two never reach the formatter.
    size_t n = m.value_count < kMaxMessageArgs ? m.value_count : kMaxMessageArgs;
    printf_message(s, m.format, m.values, n);
  } else {
    size_t n = m.host_count < kMaxMessageArgs ? m.host_count : kMaxMessageArgs;
    printf_host(s, m.format, m.host, n);
  }
}

// The doubtful format travels as an argument of the warning, not as its format. The warning passes
// through this check too, but its own text has just two directives, so the recursion stops after
// one level.
void warn_directive_count(const char* format) {
  if (count_format_directives(format) > kMaxMessageArgs)
    a_warning("More that %d directives in format string: %s", {kMaxMessageArgs, format});
}

// The message-box form: the text, cut to the block, in the box (or, in
// the engine library build, for warnings, dropped).
void message_box(const Message& m, bool show) {
  STREAM* text = open_string_stream(nullptr, "w");
  mark_stream_private(text);
  // Closes the stream on the early return below as well as at the end of the function.
  struct Closer {
    STREAM* s;
    ~Closer() { close_stream(s); }
  } closer{text};
  write_message(text, m);
  // One byte more than the text limit, for the terminating zero.
  char* block = static_cast<char*>(ui_alloc(kMessageBoxChars + 1));
  if (block == nullptr) return;
  long n = string_stream_length(text);
  // A text of 3000 characters is cut to 2047, and the zero then goes into block[2047], the last
  // byte. A text of 20 characters is copied whole, with the zero at block[20].
  size_t k = n < kMessageBoxChars ? static_cast<size_t>(n) : static_cast<size_t>(kMessageBoxChars);
  std::memcpy(block, string_stream_text(text), k);
  block[k] = '\0';
  if (show) warning_box(0, block);
  ui_free(block);
}

void print_error_message(const Message& m) {
  // Turning print_errors off silences only the report: raise_error and raise_cerror still assert
  // the error fact and run the handler.
  if (!print_errors || m.format == nullptr) return;
  warn_directive_count(m.format);
  if (console_attached) {
    STREAM* err = standard_error();
    if (err == nullptr) return;
    a_printf(err, ";;; ERROR: ");
    write_message(err, m);
    write_stream_char('\n', err);
    // Prints from error_info, so the raising code must have filled the snapshot before it calls
    // this function.
    print_error_info(err);
    if (error_hooks.error_printed != nullptr) error_hooks.error_printed();
  } else {
    message_box(m, true);
  }
}

// A warning takes no snapshot, asserts no fact and runs no handler; it is printed and control
// returns to the caller.
void print_warning(const Message& m) {
  if (!print_messages) return;
  warn_directive_count(m.format);
  if (console_attached) {
    STREAM* err = standard_error();
    if (err == nullptr) return;
    a_printf(err, ";;; WARNING: ");
    write_message(err, m);
    write_stream_char('\n', err);
  } else {
    message_box(m, !drop_warnings_without_console);
  }
}

// Context fields use null for "nothing there", while handlers and error facts take language
// values; this turns the one into the other.
kel_object or_nil(kel_object v) { return v != nullptr ? v : NIL_SYMBOL; }

// Null counts as no symbol, so callers can pass an unchecked object.
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

int32_t fact_number_of(kel_object fact) {
  // -1 marks the absence of a fact in handler arguments and error facts.
  if (fact == nullptr) return -1;
  return error_hooks.fact_number != nullptr ? error_hooks.fact_number(fact) : fact->u.i;
}

// ERROR checks its exception first: a name that is no symbol raises an
// error of its own.
void validate_exception(kel_object exception) {
  // Null and NIL both stand for an error without a name and pass; any other name must be a symbol
  // found in the table.
  if (exception == nullptr) return;
  // Tested before the lookup, because find_exception raises its own, differently worded error for
  // a non-symbol.
  if (!is_symbol(exception)) a_error(DEFAULT_ERROR_SYMBOL, "Non-symbol exception name: %a", {exception});
  if (exception != NIL_SYMBOL && find_exception(exception) == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "No exception with name: %a", {exception});
}

// Reports trouble with warnings rather than errors, so the error already being handled can go on
// to its restart instead of raising another one.
bool check_handler(kel_object handler) {
  int required = -1, declared = -1;
  if (error_hooks.find_function == nullptr || !error_hooks.find_function(handler, &required, &declared)) {
    a_warning("There is no function declaration for exception handler: %a.", {handler});
    return false;
  }
  // Both counts must be 8, the length of the array call_handler_function passes. A function with 7
  // required and 8 declared parameters is refused although it could accept the call.
  if (required != 8 || declared != 8) {
    a_warning("The handler %a must have exactly 8 parameters.", {handler});
    return false;
  }
  return true;
}

// Builds the arguments from the snapshot, not from the live globals. Their order is the handlers'
// calling convention: exception, location, function, rule name, schema, fact number, error code,
// signal number.
kel_object call_handler_function(kel_object handler) {
  const ERROR_INFO* e = error_info;
  kel_object args[8] = {
      or_nil(e->exception),
      location_symbol(e->location),
      or_nil(e->function),
      or_nil(e->rule_name),
      or_nil(e->schema),
      intern_integer(fact_number_of(e->fact)),
      intern_integer(e->error_code),
      intern_integer(e->signal_number),
  };
  if (error_hooks.call_function == nullptr) return NIL_SYMBOL;
  return error_hooks.call_function(handler, args, 8);
}

// ERROR runs at most one handler, the one of its exception, and gives its
// result (NIL when none ran).
kel_object run_handler(kel_object exception) {
  if (handlers_suppressed) return NIL_SYMBOL;
  // Null and NIL skip the lookup and go straight to the global handler. Other names have passed
  // validate_exception by now, so find_exception does not raise here.
  EXCEPTION_ENTRY* entry = (exception != nullptr && exception != NIL_SYMBOL) ? find_exception(exception) : nullptr;
  if (entry != nullptr && entry->handler != nullptr && entry->handler != NIL_SYMBOL &&
      (entry->flags & kHandlerEnabled)) {
    if (check_handler(entry->handler)) return or_nil(call_handler_function(entry->handler));
    // A handler that is enabled but unusable ends the search: the global handler is not tried in
    // its place.
    a_warning("Handler %a not being called on exception %a.", {entry->handler, exception});
    return NIL_SYMBOL;
  }
  // Reached when the exception has no name, no handler of its own, or a disabled one.
  if (global_handler != nullptr && global_handler != NIL_SYMBOL) {
    if (check_handler(global_handler)) return or_nil(call_handler_function(global_handler));
    a_warning("Global-handler %a not being called.", {global_handler});
  }
  return NIL_SYMBOL;
}

// Ends the process when there is no restart to leave through, since an error must not return to
// the code that raised it.
[[noreturn]] void fatal_no_restart() {
  STREAM* err = standard_error();
  if (err != nullptr) a_printf(err, "Fatal control error: No default restart.\n");
  a_kill_process(5);
}

// Before the engine has its restart stack an error can only leave as a
// C++ exception carrying its text.
[[noreturn]] void raise_unstarted(const Message& m) {
  STREAM* text = open_string_stream(nullptr, "w");
  mark_stream_private(text);
  write_message(text, m);
  // The text is copied out before the stream it belongs to is closed.
  std::string message = string_stream_text(text);
  close_stream(text);
  throw UnstartedEngineError(message);
}

// The order matters: the snapshot is taken first because the report, the fact and the handler read
// it; the restart is looked up before the handler runs; and the stack is unwound last, so the
// handler runs while the failing evaluation is still in place.
[[noreturn]] void raise_error(kel_object exception, const Message& m) {
  // The error may leave before a :DUAL built-in has read the flag, and a 1 left behind would be
  // taken for the next call's.
  dual_call_flag = 0;
  // Comes before any use of error_info, which is made together with the restart stack.
  if (restart_stack == nullptr) raise_unstarted(m);
  reset_error_info(error_info, exception);
  if (console_attached) ui_enter_debugger();
  print_error_message(m);
  if (assert_errors) assert_error_fact(error_info);
  // The original error has been reported by now, so a bad name gives two reports: the error
  // itself, then the complaint about its name. That complaint is raised on DEFAULT_ERROR_SYMBOL, a
  // standard entry that cannot be deleted, so it does not complain again.
  validate_exception(exception);
  // In continuous mode the continue restart is looked for first, and the default one only serves
  // when that search finds nothing.
  kel_object preferred = continuous_mode ? CONTINUE_ERROR_SYMBOL : DEFAULT_ERROR_SYMBOL;
  kel_object tag;
  if (exception != nullptr && exception != NIL_SYMBOL) {
    tag = find_restart(exception, preferred);
    if (tag == nullptr) tag = find_restart(exception, DEFAULT_ERROR_SYMBOL);
  } else {
    tag = find_restart(preferred, DEFAULT_ERROR_SYMBOL);
  }
  if (tag == nullptr) fatal_no_restart();
  // The result is ignored: a handler can act on a fatal error but cannot stop the unwinding. Only
  // raise_cerror looks at what the handler returns.
  run_handler(exception);
  invoke_restart(tag, 1);
  fatal_no_restart();  // the handler took the frame away
}

// Works like raise_error but returns to its caller, so it looks for no restart. The answer is 1
// only when a handler ran and gave something other than NIL.
int32_t raise_cerror(kel_object exception, const Message& m) {
  dual_call_flag = 0;
  ERROR_INFO saved;
  // The outer snapshot is kept and put back at the end, so a continuable error raised while
  // another is being handled leaves the outer error's context as it was.
  copy_error_info(&saved, error_info);
  reset_error_info(error_info, exception);
  print_error_message(m);
  if (assert_errors) assert_error_fact(error_info);
  validate_exception(exception);
  kel_object result = run_handler(exception);
  copy_error_info(error_info, &saved);
  return result != NIL_SYMBOL ? 1 : 0;
}

// Puts the entry at the head of the list without looking for a duplicate; a_add_exception makes
// that check before it calls.
EXCEPTION_ENTRY* add_entry(kel_object name, kel_object handler, bool enabled) {
  auto* e = mem_new<EXCEPTION_ENTRY>();
  e->name = name;
  e->flags = static_cast<uint16_t>(kExceptionMade | (enabled ? kHandlerEnabled : 0));
  e->value = NIL_SYMBOL;
  e->handler = handler;
  e->next = exception_list;
  exception_list = e;
  return e;
}

// The lookup for operations that need an existing entry: an unknown name raises an error, so the
// result is never null.
EXCEPTION_ENTRY* known_exception(kel_object name) {
  EXCEPTION_ENTRY* e = find_exception(name);
  if (e == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "No exception with name: %a", {name});
  return e;
}

// Gives an empty text for null and for kinds without one, so the result can always be passed to a
// %s directive.
const char* symbol_text(kel_object v) {
  if (v == nullptr) return "";
  uint16_t t = kel_type(v);
  if (t == KT_SYMBOL || t == KT_STRING || t == KT_INTERNAL) return v->u.s;
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Raising

void a_error(kel_object exception, const char* format, MsgArgs args) {
  raise_error(exception, engine_message(format, args));
}

bool a_cerror(kel_object exception, const char* format, MsgArgs args) {
  return raise_cerror(exception, engine_message(format, args)) != 0;
}

// Clears the :DUAL flag like the error paths do, even when print_messages is off and nothing is
// printed.
void a_warning(const char* format, MsgArgs args) {
  dual_call_flag = 0;
  print_warning(engine_message(format, args));
}

void kel_error(kel_object exception, const char* format, const kel_object* args, int count) {
  raise_error(exception, kel_message(format, args, count));
}

int32_t kel_cerror(kel_object exception, const char* format, const kel_object* args, int count) {
  return raise_cerror(exception, kel_message(format, args, count));
}

void kel_warning(const char* format, const kel_object* args, int count) {
  dual_call_flag = 0;
  print_warning(kel_message(format, args, count));
}

void report_restart_overflow() {
  // The former value is put back rather than false, so a nested report does not switch handlers on
  // again for the outer one.
  bool was = handlers_suppressed;
  handlers_suppressed = true;
  a_cerror(NIL_SYMBOL, "Internal Error: restart stack overflow\n");
  handlers_suppressed = was;
}

// "%d of 100%% in %s" gives 2. A single "%" at the very end of the text counts as a directive as
// well.
int count_format_directives(const char* format) {
  int n = 0;
  if (format == nullptr) return 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      // Steps over the second "%" of the pair, so that "%%%d" counts as 1.
      ++p;
      continue;
    }
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// The snapshot

void init_error_info() {
  if (error_info == nullptr) error_info = new ERROR_INFO{};
  reset_error_info(error_info, nullptr);
}

void reset_error_info(ERROR_INFO* r, kel_object exception) {
  if (r == nullptr) return;
  r->exception = exception;
  r->location = current_location;
  r->fact = current_fact;
  r->schema = current_schema;
  r->function = current_function;
  r->rule = current_rule;
  r->rule_name = NIL_SYMBOL;
  // Without the hook the rule itself is still recorded, but its name stays NIL.
  if (current_rule != nullptr && error_hooks.rule_name != nullptr) r->rule_name = error_hooks.rule_name(current_rule);
  r->error_code = io_error_code;
  r->signal_number = error_context ? error_context->signal_number : 0;
  r->signal_subcode = error_context ? error_context->signal_subcode : 0;
  r->signal_value = error_context ? error_context->value : 0;
  r->pattern_node = current_pattern_node;
  r->join = current_join;
}

void copy_error_info(ERROR_INFO* destination, const ERROR_INFO* source) {
  if (destination != nullptr && source != nullptr) *destination = *source;
}

// Clears the live context only; error_info keeps describing the last error until the next
// snapshot.
void reset_error_state() {
  current_location = 0;
  current_fact = nullptr;
  current_schema = nullptr;
  current_function = nullptr;
  current_rule = nullptr;
  io_error_code = 0;
  current_pattern_node = nullptr;
  current_join = nullptr;
  set_error_context(0, 0, 0);
}

kel_object location_symbol(int location) {
  // Indexed by current_location, in the same order as the texts of location_text; a new location
  // needs an entry in both and a wider range test.
  static const char* const names[] = {"TOP-LEVEL", "LHS", "RHS", "ASYNC-FUN"};
  if (location < 0 || location > 3) return NIL_SYMBOL;
  return intern_system_data(names[location], 1);
}

const char* location_text(int location) {
  static const char* const texts[] = {"at the top-level", "in the left-hand side", "in the right-hand side",
                                      "in an asynchronous function"};
  if (location < 0 || location > 3) return "";
  return texts[location];
}

void assert_error_fact(const ERROR_INFO* info) {
  if (error_hooks.assert_error_fact == nullptr || info == nullptr) return;
  // The same values in the same order as a handler's arguments, except the exception, which goes
  // to the hook separately.
  kel_object context[7] = {
      location_symbol(info->location),
      or_nil(info->function),
      or_nil(info->rule_name),
      or_nil(info->schema),
      intern_integer(fact_number_of(info->fact)),
      intern_integer(info->error_code),
      intern_integer(info->signal_number),
  };
  kel_object sequence = intern_sequence(context, 7);
  error_hooks.assert_error_fact(static_cast<int32_t>(std::time(nullptr)), or_nil(info->exception), sequence);
}

// For an error in function F on the right-hand side of rule R, the pieces join into: TELVOR was in
// the right-hand side of rule R, in function "F", when the error occurred.
void print_error_info(STREAM* s) {
  const ERROR_INFO* e = error_info;
  // Only null means that no error is current; an error raised on NIL still has its context
  // printed.
  if (e == nullptr || e->exception == nullptr) {
    a_printf(s, "%s is not currently in an error context.\n", {kProductName});
    return;
  }
  a_printf(s, "%s was %s", {kProductName, location_text(e->location)});
  if (e->rule != nullptr) a_printf(s, " of rule %s,", {symbol_text(e->rule_name)});
  if (e->function != nullptr) a_printf(s, " in function \"%s\", \n", {symbol_text(e->function)});
  if (e->fact != nullptr) {
    // Location 1 is the left-hand side; a fact that is active anywhere else gets this extra note.
    if (e->location != 1) a_printf(s, " fact active in non-LHS\n");
    a_printf(s, " currently active fact: %A,\n", {e->fact});
  }
  if (e->schema != nullptr) {
    if (e->location != 1) a_printf(s, " schema active in non-LHS\n");
    a_printf(s, " currently active schema: %A,\n", {e->schema});
  }
  // A join takes precedence: the pattern node is printed only when no join is recorded.
  if (e->join != nullptr) {
    if (error_hooks.print_join_location != nullptr) error_hooks.print_join_location(e->join, s);
  } else if (e->pattern_node != nullptr) {
    if (error_hooks.print_restriction_location != nullptr)
      error_hooks.print_restriction_location(e->pattern_node, e->fact, e->schema, s);
  }
  a_printf(s, " when the %s occurred.\n", {e->signal_number != 0 ? "interrupt" : "error"});
}

void a_print_error_info(kel_object stream) {
  STREAM* s;
  if (stream == nullptr || stream == NIL_SYMBOL || stream == T_SYMBOL)
    s = standard_error();
  else
    s = as_stream(stream);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed to PRINT-ERROR-INFO: %A", {stream});
  print_error_info(s);
}

// ---------------------------------------------------------------------------
// The exception table

void init_exceptions() {
  exception_list = nullptr;  // the old entries went with the engine memory they lived in
  const kel_object standard[] = {
      INTERNAL_ERROR_SYMBOL, LOAD_ERROR_SYMBOL,   PARSE_ERROR_SYMBOL,         STACK_OVERFLOW_SYMBOL,
      STACK_EMPTY_SYMBOL,    CONTROL_ERROR_SYMBOL, CONFIGURATION_ERROR_SYMBOL, DEBUGGER_SYMBOL,
      DEFAULT_ERROR_SYMBOL,  CONTINUE_ERROR_SYMBOL, MEMORY_ERROR_SYMBOL,       SIGNAL_ERROR_SYMBOL,
      PROGRAM_ERROR_SYMBOL,  ARITHMETIC_ERROR_SYMBOL, TYPE_ERROR_SYMBOL,       VALUE_ERROR_SYMBOL,
      FILE_ERROR_SYMBOL,     STREAM_ERROR_SYMBOL,
  };
  for (kel_object name : standard) {
    // This entry starts with an enabled handler of its own, so a signal error does not reach the
    // global handler until this one is disabled or set to NIL.
    kel_object handler = name == SIGNAL_ERROR_SYMBOL ? intern_system_data("SIGNAL-HANDLER", 1) : NIL_SYMBOL;
    add_entry(name, handler, true);
  }
}

void init_error_switches(int first_start) {
  // These three survive a later call with first_start 0, while the global handler and the error
  // facts are reset by every call.
  if (first_start) {
    print_errors = 1;
    continuous_mode = 0;
    print_messages = 1;
  }
  global_handler = NIL_SYMBOL;
  assert_errors = 0;
}

// Names are compared by identity, so the lookup relies on a symbol being one shared object. A
// non-symbol, null included, raises an error; an unknown symbol gives null.
EXCEPTION_ENTRY* find_exception(kel_object symbol) {
  if (!is_symbol(symbol)) a_error(DEFAULT_ERROR_SYMBOL, "Exception name %a is not a symbol.", {symbol});
  for (EXCEPTION_ENTRY* e = exception_list; e != nullptr; e = e->next)
    if (e->name == symbol) return e;
  return nullptr;
}

// All checks come before the entry is made, so a refused call leaves the table unchanged. Whether
// the handler names a suitable function is checked only when the exception is raised.
void a_add_exception(kel_object name, kel_object handler, int32_t status) {
  if (!is_symbol(name)) a_error(DEFAULT_ERROR_SYMBOL, "Exception name must be a symbol.");
  if (find_exception(name) != nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Exception %a already exsits.  Duplicates not allowed.", {name});
  if (!is_symbol(handler)) a_error(DEFAULT_ERROR_SYMBOL, "Handler must be a symbol.");
  // Only bit 0 of the status counts: 3 enables the handler, 2 does not.
  add_entry(name, handler, (status & 1) != 0);
}

int32_t a_delete_exception(kel_object name) {
  if (!is_symbol(name)) a_error(DEFAULT_ERROR_SYMBOL, "Non-symbol name passed to a_delete_exception");
  // The raising code depends on these two: they are the fallback restart tags, and errors about
  // bad exception names are raised on the default one.
  if (name == DEFAULT_ERROR_SYMBOL || name == CONTINUE_ERROR_SYMBOL) {
    a_warning("The exception %s cannot be deleted or modified", {name->u.s});
    return 0;
  }
  // p points at the link that leads to the entry, so the head of the list and an inner entry are
  // unlinked in the same way.
  for (EXCEPTION_ENTRY** p = &exception_list; *p != nullptr; p = &(*p)->next) {
    if ((*p)->name == name) {
      EXCEPTION_ENTRY* e = *p;
      *p = e->next;
      mem_delete(e);
      return 1;
    }
  }
  return 0;
}

int32_t a_set_handler_status(kel_object name, int32_t status) {
  // Raises an error for an unknown name, so the flags are only touched on an existing entry.
  EXCEPTION_ENTRY* e = known_exception(name);
  int32_t old = (e->flags & kHandlerEnabled) ? 1 : 0;
  if (status & 1)
    e->flags |= kHandlerEnabled;
  else
    e->flags &= static_cast<uint16_t>(~kHandlerEnabled);
  return old;
}

int32_t a_get_handler_status(kel_object name) { return (known_exception(name)->flags & kHandlerEnabled) ? 1 : 0; }

kel_object a_set_handler(kel_object name, kel_object handler) {
  EXCEPTION_ENTRY* e = known_exception(name);
  if (!is_symbol(handler)) a_error(DEFAULT_ERROR_SYMBOL, "Handler must be a symbol.");
  kel_object old = e->handler;
  e->handler = handler;
  return or_nil(old);
}

kel_object a_get_handler(kel_object name) { return or_nil(known_exception(name)->handler); }

kel_object a_set_global_handler(kel_object handler) {
  if (!is_symbol(handler)) a_error(DEFAULT_ERROR_SYMBOL, "Handler must be a symbol.");
  // Read through or_nil because the variable is still null before init_error_switches has run.
  kel_object old = or_nil(global_handler);
  global_handler = handler;
  return old;
}

kel_object a_get_global_handler() { return or_nil(global_handler); }

namespace {
// Stores the value as given and returns the former one, so a caller can set a switch for a while
// and then put it back.
int32_t swap_switch(int32_t& sw, int32_t value) {
  int32_t old = sw;
  sw = value;
  return old;
}
}  // namespace

int32_t a_set_continuous(int32_t flag) { return swap_switch(continuous_mode, flag); }
int32_t a_get_continuous() { return continuous_mode; }
int32_t a_set_assert_errors(int32_t flag) { return swap_switch(assert_errors, flag); }
int32_t a_get_assert_errors() { return assert_errors; }
int32_t a_set_print_errors(int32_t flag) { return swap_switch(print_errors, flag); }
int32_t a_get_print_errors() { return print_errors; }
