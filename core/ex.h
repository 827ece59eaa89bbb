// Errors and exceptions: ERROR, CERROR and WARNING, the table of named
// exceptions with their handlers, the switches of error reporting, the
// snapshot of where the engine was when an error arose, and its printed
// form.
//
// The engine's own code raises errors with host values: a message argument
// is either a host value (for %s, %d, %ld, %f ...) or a language value (for
// %A, %a, %S, %b). KEL programs reach the same operations through the
// built-ins (kel_error ...), whose arguments are language values.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "core/kelobj.h"

struct MsgArg {
  enum Kind : uint8_t { VALUE, TEXT, INT, LONG, DOUBLE, POINTER } kind;
  union {
    kel_object value;
    const char* text;
    int64_t integer;
    double real;
    const void* pointer;
  };
  MsgArg(kel_object v) : kind(VALUE), value(v) {}
  MsgArg(const char* t) : kind(TEXT), text(t) {}
  MsgArg(int v) : kind(INT), integer(v) {}
  MsgArg(unsigned v) : kind(INT), integer(v) {}
  MsgArg(long v) : kind(LONG), integer(v) {}
  MsgArg(unsigned long v) : kind(LONG), integer(static_cast<int64_t>(v)) {}
  MsgArg(long long v) : kind(LONG), integer(v) {}
  MsgArg(double v) : kind(DOUBLE), real(v) {}
  MsgArg(const void* p) : kind(POINTER), pointer(p) {}
};
using MsgArgs = std::initializer_list<MsgArg>;

// The most directives (and arguments) a message may have.
constexpr int kMaxMessageArgs = 10;
// The message-box form holds at most this many characters.
constexpr int kMessageBoxChars = 2047;

// What ERROR throws before the engine has a restart stack (before
// init_restart_stack): the message text.
struct UnstartedEngineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raises a fatal error on the exception (a SYMBOL, NIL or null) and leaves
// through the restart stack.
[[noreturn]] void a_error(kel_object exception, const char* format, MsgArgs args = {});
// Raises a continuable error; true when a handler ran and returned non-NIL.
bool a_cerror(kel_object exception, const char* format, MsgArgs args = {});
void a_warning(const char* format, MsgArgs args = {});

// The built-ins ERROR, CERROR and WARNING as KEL calls them: the message
// arguments are language values. %A, %a, %S and %b print values; the host
// directives take values of their kind (an INTEGER for %d, a STRING for
// %s ...); a missing argument or one of another kind leaves the directive
// as written.
[[noreturn]] void kel_error(kel_object exception, const char* format, const kel_object* args, int count);
int32_t kel_cerror(kel_object exception, const char* format, const kel_object* args, int count);
void kel_warning(const char* format, const kel_object* args, int count);

// Where the engine is: written by the code that runs programs, read here.
struct RULEINFO;
struct PATTERN_NODE;
struct JOIN_NODE;
extern int16_t current_location;  // 0 top level, 1 LHS, 2 RHS, 3 asynchronous function
extern kel_object current_fact;
extern kel_object current_schema;
extern RULEINFO* current_rule;
extern PATTERN_NODE* current_pattern_node;
extern JOIN_NODE* current_join;
// current_function and the value-stack globals are in core/evalglob.h,
// io_error_code in core/io.h.

// Switches.
extern int32_t continuous_mode;
extern int32_t assert_errors;
extern int32_t print_errors;
extern int32_t print_messages;
extern kel_object global_handler;
// Set by the engine library build: without a console, WARNING formats its
// text and drops it instead of showing the box.
extern int32_t drop_warnings_without_console;

struct EXCEPTION_ENTRY {
  kel_object name;
  uint16_t flags;  // bit 0 always set; bit 1 the handler is enabled
  kel_object value;
  kel_object handler;  // a SYMBOL, or NIL
  EXCEPTION_ENTRY* next;
};
constexpr uint16_t kExceptionMade = 0x1;
constexpr uint16_t kHandlerEnabled = 0x2;
extern EXCEPTION_ENTRY* exception_list;

struct ERROR_INFO {
  kel_object exception;  // null: no error is current
  int16_t location;
  kel_object fact;
  kel_object schema;
  kel_object function;
  kel_object rule_name;  // NIL when there is no current rule
  int32_t error_code;
  int16_t signal_number;
  int16_t signal_subcode;
  int32_t signal_value;
  RULEINFO* rule;
  PATTERN_NODE* pattern_node;
  JOIN_NODE* join;
};
extern ERROR_INFO* error_info;

// The parts of the error context that belong to later parts of the engine
// (the fact base, the rules, the pattern and join network, the function
// registry). Until a part installs its hook, the context leaves it out and
// no handler is found.
struct ErrorHooks {
  // The name SYMBOL of a rule record.
  kel_object (*rule_name)(RULEINFO* rule) = nullptr;
  // The number of a FACT (FACT-NUMBER).
  int32_t (*fact_number)(kel_object fact) = nullptr;
  // print_join_location and print_restriction_location.
  void (*print_join_location)(JOIN_NODE* join, struct STREAM* stream) = nullptr;
  void (*print_restriction_location)(PATTERN_NODE* node, kel_object fact, kel_object schema,
                                     struct STREAM* stream) = nullptr;
  // The function registry: false when no function has the name; else its
  // required and declared argument counts.
  bool (*find_function)(kel_object name, int* required, int* declared) = nullptr;
  // FUNCALL of a handler with its eight arguments; its result.
  kel_object (*call_function)(kel_object name, const kel_object* args, int count) = nullptr;
  // The fact base's formatted assert of the error fact
  // (ERROR time exception context-sequence).
  void (*assert_error_fact)(int32_t time, kel_object exception, kel_object context) = nullptr;
  // The front end's note after an error's message and context have been
  // printed on the console (where a loaded form began).
  void (*error_printed)() = nullptr;
};
extern ErrorHooks error_hooks;

// Engine-level operations.
EXCEPTION_ENTRY* find_exception(kel_object symbol);
void reset_error_info(ERROR_INFO* record, kel_object exception);
void copy_error_info(ERROR_INFO* destination, const ERROR_INFO* source);
// Every re-initialisation: the context globals to 0, the ERROR_CONTEXT
// cleared.
void reset_error_state();
// Makes the ERROR_INFO record (once; called by init_restart_stack).
void init_error_info();
// Every re-initialisation: empties the exception list and adds the
// standard exceptions again.
void init_exceptions();
// The first start: the switches kept by CLEAR (print errors on, continuous
// mode off); every start and CLEAR: no global handler, no error facts.
void init_error_switches(int first_start);
// The location symbols TOP-LEVEL, LHS, RHS, ASYNC-FUN (NIL for others).
kel_object location_symbol(int location);
const char* location_text(int location);
// Builds the error fact of a snapshot and hands it to the fact base.
void assert_error_fact(const ERROR_INFO* info);
// Counts the directives of a message ("%%" not counted).
int count_format_directives(const char* format);
// The overflow report of a full restart stack (no handler runs for it).
void report_restart_overflow();

// Built-ins.
void a_print_error_info(kel_object stream);
void print_error_info(struct STREAM* stream);
void a_add_exception(kel_object name, kel_object handler, int32_t status);
int32_t a_delete_exception(kel_object name);
int32_t a_set_handler_status(kel_object name, int32_t status);
int32_t a_get_handler_status(kel_object name);
kel_object a_set_handler(kel_object name, kel_object handler);
kel_object a_get_handler(kel_object name);
kel_object a_set_global_handler(kel_object handler);
kel_object a_get_global_handler();
int32_t a_set_continuous(int32_t flag);
int32_t a_get_continuous();
int32_t a_set_assert_errors(int32_t flag);
int32_t a_get_assert_errors();
int32_t a_set_print_errors(int32_t flag);
int32_t a_get_print_errors();
