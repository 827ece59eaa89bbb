// The system built-ins on single values: texts, GENTEMP, the type
// predicates and TYPE-OF, FACT-PROPOSITION, HALT and EXIT, and the host
// operations on global variables; and the registration of the system
// built-ins (register_system_iterators, core/nsysdv.cpp).
//
// As in core/seq.h, every built-in has its engine entry and a host_ adapter
// with the registry's calling convention (core/funs.h).
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

// The last number GENTEMP used; 0 after every re-initialisation.
extern uint32_t gentemp_counter;
// The run loop's halt request: HALT and EXIT set it, RUN clears it when it
// starts and stops cycling when it finds it set.
extern int32_t halt_requested;

// Start-up and CLEAR (register_system_iterators calls it too).
void reset_gentemp_counter();

// ---------------------------------------------------------------- host operations

// A new symbol: the prefix (its case kept) followed by the next number of
// gentemp_counter for which no symbol of that name exists yet. A null
// prefix counts as "T".
kel_object a_gentemp(const char* prefix);
// The name of a type code of the object-type table; "NONEXISTENT TYPE" for
// codes without a kind.
const char* type_name(uint16_t type_code);

// The value of the global variable named by the symbol (without the "?"),
// or null when there is no such variable.
kel_object global_var_value(kel_object name);
// Stores the value (refused when null) and returns the previous value;
// null, changing nothing, when there is no such variable. A SEQUENCE value
// gains a reference, a SEQUENCE it replaces gives one back.
kel_object set_global_var_value(kel_object name, kel_object value);

// Offered to host code, not registered as built-ins.
bool a_templatep(kel_object object);
bool a_identical_p(kel_object a, kel_object b);

// ---------------------------------------------------------------- built-ins

bool a_symbolp(kel_object object);
bool a_stringp(kel_object object);
bool a_numberp(kel_object object);
bool a_integerp(kel_object object);
bool a_floatp(kel_object object);
bool a_external_pointer_p(kel_object object);
bool a_io_buffer_p(kel_object object);
bool a_factp(kel_object object);
bool a_sequencep(kel_object object);
bool a_streamp(kel_object object);
kel_object a_type_of(kel_object object);
kel_object a_fact_proposition(kel_object fact);
// HALT and EXIT: sets halt_requested.
void a_halt();
// STRING-APPEND of count values.
kel_object str_cat(const kel_object* values, int32_t count);
kel_object string_upper_case(kel_object object);
kel_object string_lower_case(kel_object object);
int32_t string_index(kel_object string, kel_object substring);
kel_object string_substring(kel_object string, kel_object position, int32_t length);
kel_object string_prefix(kel_object string, int32_t length);
kel_object string_suffix(kel_object string, int32_t length);

// The longest text STRING-APPEND builds.
constexpr size_t kMaxAppendedText = 0x7FFFFFFE;

// ---------------------------------------------------------------- registration

// The built-ins registered with the system functions whose code belongs to
// other parts of the engine: the fact base (RETRACT, FIND-FACT,
// FACT-NUMBER, the IN-FACTS iterator), the run loop and its switches, rule
// sets, FUNCALL, VERSION and CM. Each part stores its host adapter in its
// slot when it starts; the registered built-in calls whatever the slot
// holds at call time, and raises an error naming the built-in while the
// slot is empty.
enum SystemFunctionHook : int {
  SF_VERSION,
  SF_CM,
  SF_RETRACT,
  SF_RUN,
  SF_FUNCALL,
  SF_FIND_FACT,
  SF_FACT_NUMBER,
  SF_SET_CURRENT_RULESET,
  SF_GET_CURRENT_RULESET,
  SF_ENABLE_RULESET,
  SF_DISABLE_RULESET,
  SF_SET_ASYNCH_FUN,
  SF_GET_ASYNCH_FUN,
  SF_SET_LIMIT_DEFAULT,
  SF_GET_LIMIT_DEFAULT,
  SF_SET_PRINT_MESSAGES,
  SF_GET_PRINT_MESSAGES,
  SF_SET_SALIENCE_THRESHOLD,
  SF_GET_SALIENCE_THRESHOLD,
  SF_SET_HALT_WHEN_NO_ACTIVATIONS,
  SF_GET_HALT_WHEN_NO_ACTIVATIONS,
  SF_INIT_FACT_IT,
  SF_INC_FACT_IT,
  SF_STOP_FACT_IT,
  kSystemFunctionHooks
};
extern HostFunction system_function_hooks[kSystemFunctionHooks];

// Registers the 72 system built-ins, in their order.
void register_system_functions();
// register_system_functions, then the iterators IN-FACTS and IN$.
void register_system_iterators();

// The rows register_system_functions registers (for the registry's
// listings and the tests).
extern const BUILTIN_DEF system_function_rows[];
extern const size_t system_function_row_count;

// Host adapters of this file's built-ins.
HostCell host_a_gentemp(const HostCell* args, int32_t count);
HostCell host_a_symbolp(const HostCell* args, int32_t count);
HostCell host_a_stringp(const HostCell* args, int32_t count);
HostCell host_a_numberp(const HostCell* args, int32_t count);
HostCell host_a_integerp(const HostCell* args, int32_t count);
HostCell host_a_floatp(const HostCell* args, int32_t count);
HostCell host_a_external_pointer_p(const HostCell* args, int32_t count);
HostCell host_a_io_buffer_p(const HostCell* args, int32_t count);
HostCell host_a_factp(const HostCell* args, int32_t count);
HostCell host_a_sequencep(const HostCell* args, int32_t count);
HostCell host_a_streamp(const HostCell* args, int32_t count);
HostCell host_a_halt(const HostCell* args, int32_t count);
HostCell host_str_cat(const HostCell* args, int32_t count);
HostCell host_string_upper_case(const HostCell* args, int32_t count);
HostCell host_string_lower_case(const HostCell* args, int32_t count);
HostCell host_string_index(const HostCell* args, int32_t count);
HostCell host_string_substring(const HostCell* args, int32_t count);
HostCell host_string_prefix(const HostCell* args, int32_t count);
HostCell host_string_suffix(const HostCell* args, int32_t count);
HostCell host_a_fact_proposition(const HostCell* args, int32_t count);
HostCell host_a_type_of(const HostCell* args, int32_t count);
