// The registration table of the system built-ins and the iterators IN-FACTS
// and IN$.
#include <vector>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/nsys.h"
#include "core/print.h"
#include "core/seq.h"
#include "core/sysdata.h"

// Registers the system built-ins from one table and defines the two iterators on top of them. A
// row holds either a direct host adapter or an instance of forward, which passes the call on
// through system_function_hooks. That indirection lets a row be registered before the part of the
// engine that serves it has stored its function. The slots start out null and are read at each
// call, so the order of registering and filling does not matter, as long as a slot is filled
// before its built-in is called.
HostFunction system_function_hooks[kSystemFunctionHooks] = {};

namespace {

// Indexed by SystemFunctionHook, so the names must stand in exactly the order of the enum; a new
// hook needs its name at the same place in both. A name too many does not compile, but one too few
// leaves a null at the end, and a swapped pair makes the error in forward name the wrong built-in.
constexpr const char* kHookNames[kSystemFunctionHooks] = {
    "VERSION",
    "CM",
    "RETRACT",
    "RUN",
    "FUNCALL",
    "FIND-FACT",
    "FACT-NUMBER",
    "SET-CURRENT-RULESET",
    "GET-CURRENT-RULESET",
    "ENABLE-RULESET",
    "DISABLE-RULESET",
    "SET-ASYNCH-FUN",
    "GET-ASYNCH-FUN",
    "SET-LIMIT-DEFAULT",
    "GET-LIMIT-DEFAULT",
    "SET-PRINT-MESSAGES",
    "GET-PRINT-MESSAGES",
    "SET-SALIENCE-THRESHOLD",
    "GET-SALIENCE-THRESHOLD",
    "SET-HALT-WHEN-NO-ACTIVATIONS",
    "GET-HALT-WHEN-NO-ACTIVATIONS",
    "INIT_FACT_IT",
    "INC_FACT_IT",
    "STOP_FACT_IT",
};

// The registered code of a built-in whose host function another part of
// the engine supplies through its hook slot.
template <int K>
HostCell forward(const HostCell* args, int32_t count) {
  // The slot number is a template argument because a HostFunction receives only the cells and
  // their count, with nothing to tell which built-in was called. Each instance is thus a function
  // of its own that fits into a row. As the slot is read anew at every call, a function stored
  // later takes effect without registering again.
  HostFunction f = system_function_hooks[K];
  if (f == nullptr) {
    // The flag is shared state outside this call; it is cleared first, so that a_error already
    // runs with it at 0.
    dual_call_flag = 0;
    a_error(DEFAULT_ERROR_SYMBOL, "The built-in %s is not available.", {kHookNames[K]});
  }
  return f(args, count);
}

// Unlike the helper of the same name in nsys.cpp, the caller chooses the value for a missing
// argument: -1 for the exit code of KILL-PROCESS, 0 for the block sizes.
int32_t int_arg(const HostCell* args, int32_t count, int32_t i, int32_t missing) {
  return i < count ? int_of_cell(args[i]) : missing;
}
kel_object value_arg(const HostCell* args, int32_t count, int32_t i) {
  return i < count ? value_of_cell(args[i]) : nullptr;
}

// Adapters of the built-ins of other parts of the core that register here.
HostCell host_a_kill_process(const HostCell* args, int32_t count) { a_kill_process(int_arg(args, count, 0, -1)); }

HostCell host_my_system(const HostCell* args, int32_t count) {
  // Gathers the text pointers into one array, as my_system takes an array and a count. The array
  // exists only until this call returns.
  std::vector<const char*> texts;
  for (int32_t i = 0; i < count; ++i) texts.push_back(text_of_cell(args[i]));
  // Whatever nonzero value my_system returns becomes plain true, so the number itself does not
  // reach the caller.
  return cell_of_bool(my_system(texts.data(), count) != 0);
}

// PRINT-MEMORY-USAGE prints on ?*DEBUG-IO* (standard output when that
// holds no stream).
HostCell host_mem_print(const HostCell*, int32_t) {
  // A missing stream is no error here, unlike for VERSION and CM, which refuse a ?*DEBUG-IO* value
  // that is no stream.
  STREAM* debug = debug_io();
  if (debug == nullptr) {
    mem_print();
    return 0;
  }
  char text[160];
  // The size is passed along with the buffer, so that the writer knows the limit of 160 bytes,
  // terminator included.
  mem_usage_text(text, sizeof text);
  // The text goes in as an argument and not as the format, so a percent sign in it would not be
  // read as a directive.
  a_printf(debug, "%s", {text});
  return 0;
}

HostCell host_a_string_to_symbol(const HostCell* args, int32_t count) {
  // A missing argument is handed on as a null text; no default is chosen here, in contrast to
  // GENTEMP.
  return cell_of_value(a_string_to_symbol(count > 0 ? text_of_cell(args[0]) : nullptr));
}

HostCell host_a_symbol_to_string(const HostCell* args, int32_t count) {
  return cell_of_value(a_symbol_to_string(value_arg(args, count, 0)));
}

HostCell host_a_close(const HostCell* args, int32_t count) {
  // The integer result is reduced to true or false, as the row declares CLOSE to be :BOOLEAN.
  return cell_of_bool(a_close(value_arg(args, count, 0)) != 0);
}

// The four block size adapters return the integer of their entry unchanged. A setter called
// without an argument passes 0 on, and no range is checked at this level.
HostCell host_a_set_init_block_size(const HostCell* args, int32_t count) {
  return cell_of_int(a_set_init_block_size(int_arg(args, count, 0, 0)));
}
HostCell host_a_get_init_block_size(const HostCell*, int32_t) { return cell_of_int(a_get_init_block_size()); }
HostCell host_a_set_addl_block_size(const HostCell* args, int32_t count) {
  return cell_of_int(a_set_addl_block_size(int_arg(args, count, 0, 0)));
}
HostCell host_a_get_addl_block_size(const HostCell*, int32_t) { return cell_of_int(a_get_addl_block_size()); }

// Short names for the registry's flags, which keep the rows below narrow. They are combined with
// |, as in the row of PRINT-MEMORY-USAGE.
constexpr uint16_t BROWSE = kFnBrowse;
constexpr uint16_t DUAL = kFnDual;
constexpr uint16_t INTERNAL = kFnInternal;
constexpr uint16_t NON_ADA = kFnNonAdaDeployable;

// Fills in the three fields that are the same in every row, ":MSC" and the two empty texts, so
// that a row shows only what differs. The order follows the fields of BUILTIN_DEF; a change to
// that struct has to be made here and in the rows written out in full in nodep.cpp and noedit.cpp.
#define ROW(name, entry, result, fn, spec, flags) {name, entry, result, ":MSC", "", "", fn, spec, flags}

}  // namespace

// Each row gives the built-in's name, the name of its engine entry, the result type, the function
// to call, the argument specification and the flags. The entry is only text; the call goes to the
// function pointer, so the two have to be kept in step by hand. HALT and EXIT share one adapter.
// Values written in a specification, such as "T" for PREFIX or -1 for EXIT-CODE, agree with what
// the adapters use for a missing argument and should be changed together with them.
const BUILTIN_DEF system_function_rows[] = {
    ROW("VERSION", "a_version", ":VOID", forward<SF_VERSION>, "", BROWSE),
    ROW("CM", "a_cm", ":VOID", forward<SF_CM>, "", BROWSE),
    ROW("RETRACT", "a_retract", ":VOID", forward<SF_RETRACT>, "FACT 101100a ", 0),
    ROW("GENTEMP", "a_gentemp", ":KEL-OBJECT", host_a_gentemp, "PREFIX 001100s \"T\" ", 0),
    ROW("SYMBOLP", "a_symbolp", ":BOOLEAN", host_a_symbolp, "OBJECT 101100a ", 0),
    ROW("STRINGP", "a_stringp", ":BOOLEAN", host_a_stringp, "OBJECT 101100a ", 0),
    ROW("NUMBERP", "a_numberp", ":BOOLEAN", host_a_numberp, "OBJECT 101100a ", 0),
    ROW("INTEGERP", "a_integerp", ":BOOLEAN", host_a_integerp, "OBJECT 101100a ", 0),
    ROW("FLOATP", "a_floatp", ":BOOLEAN", host_a_floatp, "OBJECT 101100a ", 0),
    ROW("EXTERNAL-POINTER-P", "a_external_pointer_p", ":BOOLEAN", host_a_external_pointer_p, "OBJECT 101100a ", 0),
    ROW("IO-BUFFER-P", "a_io_buffer_p", ":BOOLEAN", host_a_io_buffer_p, "OBJECT 101100a ", 0),
    ROW("FACTP", "a_factp", ":BOOLEAN", host_a_factp, "OBJECT 101100a ", 0),
    ROW("SEQUENCEP", "a_sequencep", ":BOOLEAN", host_a_sequencep, "OBJECT 101100a ", 0),
    ROW("STREAMP", "a_streamp", ":BOOLEAN", host_a_streamp, "OBJECT 101100a ", 0),
    ROW("HALT", "a_halt", ":VOID", host_a_halt, "", 0),
    ROW("RUN", "a_run", ":INTEGER", forward<SF_RUN>, "LIMIT 001100i -1 ", 0),
    ROW("KILL-PROCESS", "a_kill_process", ":VOID", host_a_kill_process, "EXIT-CODE 001100i -1 ", 0),
    ROW("EXIT", "a_halt", ":VOID", host_a_halt, "", 0),
    ROW("LENGTH$", "a_length", ":INTEGER", host_a_length, "OBJECT 101100a ", 0),
    ROW("NTH$", "a_nth", ":KEL-OBJECT", host_a_nth, "OBJECT 101100a INDEX 101100i ", 0),
    ROW("CREATE$", "a_create_sequence", ":KEL-OBJECT", host_a_create_sequence, "DATA 011100a ", DUAL),
    ROW("MEMBER$", "a_member", ":BOOLEAN", host_a_member, "ELEMENT 101100a OBJECT 101100a ", 0),
    ROW("POSITION$", "a_position", ":INTEGER", host_a_position, "ELEMENT 101100a OBJECT 101100a ", 0),
    ROW("INSERT$", "a_insert", ":KEL-OBJECT", host_a_insert,
        "VALUE 101100a SEQ 101100a POSITION 001100a :START FREE-P 001100b NIL ", 0),
    ROW("REMOVE$", "a_remove", ":KEL-OBJECT", host_a_remove, "VALUE 101100a SEQ 101100a FREE-P 001100b NIL ", 0),
    ROW("SUBSEQ$", "a_subseq", ":KEL-OBJECT", host_a_subseq,
        "OBJECT 101100a POSITION 101100a LENGTH 001100i 1 FREE-P 001100b NIL ", 0),
    ROW("EQUIVALENT-SET-P", "a_equivalent_set_p", ":BOOLEAN", host_a_equivalent_set_p,
        "SEQUENCE-1 101100a SEQUENCE-2 101100a ", 0),
    ROW("FREE$", "a_free_sequence", ":VOID", host_a_free_sequence, "SEQUENCE 101100a ", 0),
    ROW("SYSTEM", "my_system", ":BOOLEAN", host_my_system, "COMMANDS 011100s ", BROWSE),
    ROW("FUNCALL", "a_funcall", ":KEL-OBJECT", forward<SF_FUNCALL>, "FUNCTION 101100a ARGUMENTS 011100a ", DUAL),
    ROW("FIND-FACT", "int_find_fact", ":KEL-OBJECT", forward<SF_FIND_FACT>, "FACT-NUMBER 101100i ", 0),
    ROW("FACT-NUMBER", "a_fact_number", ":INTEGER", forward<SF_FACT_NUMBER>, "FACT 101100a ", 0),
    ROW("PRINT-MEMORY-USAGE", "mem_print", ":VOID", host_mem_print, "", NON_ADA | BROWSE),
    ROW("STRING-APPEND", "str_cat", ":KEL-OBJECT", host_str_cat, "STRINGS 011100a ", 0),
    ROW("STRING-UPPER-CASE", "string_upper_case", ":KEL-OBJECT", host_string_upper_case, "OBJECT 101100a ", 0),
    ROW("STRING-LOWER-CASE", "string_lower_case", ":KEL-OBJECT", host_string_lower_case, "OBJECT 101100a ", 0),
    ROW("STRING-TO-SYMBOL", "a_string_to_symbol", ":KEL-OBJECT", host_a_string_to_symbol, "STRING-DATA 101100s ", 0),
    ROW("SYMBOL-TO-STRING", "a_symbol_to_string", ":KEL-OBJECT", host_a_symbol_to_string, "SYMBOL-DATA 101100a ",
        0),
    ROW("STRING-INDEX", "string_index", ":INTEGER", host_string_index, "STRING 101100a SUBSTRING 101100a ", 0),
    ROW("STRING-SUBSTRING", "string_substring", ":KEL-OBJECT", host_string_substring,
        "STRING 101100a POSITION 101100a LENGTH 101100i ", 0),
    ROW("STRING-PREFIX", "string_prefix", ":KEL-OBJECT", host_string_prefix, "STRING 101100a LENGTH 101100i ", 0),
    ROW("STRING-SUFFIX", "string_suffix", ":KEL-OBJECT", host_string_suffix, "STRING 101100a LENGTH 101100i ", 0),
    ROW("FACT-PROPOSITION", "a_fact_proposition", ":KEL-OBJECT", host_a_fact_proposition, "FACT 101100a ", 0),
    ROW("TYPE-OF", "a_type_of", ":KEL-OBJECT", host_a_type_of, "OBJECT 101100a ", 0),
    ROW("CLOSE", "a_close", ":BOOLEAN", host_a_close, "STREAM 101100a ", 0),
    ROW("SET-CURRENT-RULESET", "a_set_current_ruleset", ":KEL-OBJECT", forward<SF_SET_CURRENT_RULESET>,
        "RULESET 001100a :DEFAULT ", 0),
    ROW("GET-CURRENT-RULESET", "a_get_current_ruleset", ":KEL-OBJECT", forward<SF_GET_CURRENT_RULESET>, "", 0),
    ROW("ENABLE-RULESET", "a_enable_ruleset", ":BOOLEAN", forward<SF_ENABLE_RULESET>, "RULESET 001100a NIL ", 0),
    ROW("DISABLE-RULESET", "a_disable_ruleset", ":BOOLEAN", forward<SF_DISABLE_RULESET>, "RULESET 001100a NIL ", 0),
    ROW("SET-ASYNCH-FUN", "a_set_asynch_fun", ":KEL-OBJECT", forward<SF_SET_ASYNCH_FUN>, "ASYNCH-FUN 101100a ", 0),
    ROW("GET-ASYNCH-FUN", "a_get_asynch_fun", ":KEL-OBJECT", forward<SF_GET_ASYNCH_FUN>, "", 0),
    ROW("SET-LIMIT-DEFAULT", "a_set_limit_default", ":INTEGER", forward<SF_SET_LIMIT_DEFAULT>, "RUN-LIMIT 101100i ",
        0),
    ROW("GET-LIMIT-DEFAULT", "a_get_limit_default", ":INTEGER", forward<SF_GET_LIMIT_DEFAULT>, "", 0),
    ROW("SET-PRINT-MESSAGES", "a_set_print_messages", ":BOOLEAN", forward<SF_SET_PRINT_MESSAGES>, "SWITCH 101100b ",
        BROWSE),
    ROW("GET-PRINT-MESSAGES", "a_get_print_messages", ":BOOLEAN", forward<SF_GET_PRINT_MESSAGES>, "", BROWSE),
    ROW("SET-SALIENCE-THRESHOLD", "a_set_salience_threshold", ":INTEGER", forward<SF_SET_SALIENCE_THRESHOLD>,
        "SALIENCE-THRESHOLD 101100i ", 0),
    ROW("GET-SALIENCE-THRESHOLD", "a_get_salience_threshold", ":INTEGER", forward<SF_GET_SALIENCE_THRESHOLD>, "", 0),
    ROW("SET-HALT-WHEN-NO-ACTIVATIONS", "a_set_halt_when_no_activations", ":BOOLEAN",
        forward<SF_SET_HALT_WHEN_NO_ACTIVATIONS>, "SWITCH 101100b ", 0),
    ROW("GET-HALT-WHEN-NO-ACTIVATIONS", "a_get_halt_when_no_activations", ":BOOLEAN",
        forward<SF_GET_HALT_WHEN_NO_ACTIVATIONS>, "", 0),
    ROW("SET-INIT-BLOCK-SIZE", "a_set_init_block_size", ":INTEGER", host_a_set_init_block_size,
        "INITIAL-BLOCK-SIZE 101100i ", NON_ADA),
    ROW("GET-INIT-BLOCK-SIZE", "a_get_init_block_size", ":INTEGER", host_a_get_init_block_size, "", NON_ADA),
    ROW("SET-ADDL-BLOCK-SIZE", "a_set_addl_block_size", ":INTEGER", host_a_set_addl_block_size,
        "ADDITIONAL-BLOCK-SIZE 101100i ", NON_ADA),
    ROW("GET-ADDL-BLOCK-SIZE", "a_get_addl_block_size", ":INTEGER", host_a_get_addl_block_size, "", NON_ADA),
    ROW("INIT_SEQ_IT", "init_seq_it", ":KEL-OBJECT", host_init_seq_it, "SEQUENCE 101100a ", INTERNAL),
    ROW("INC_SEQ_IT", "inc_seq_it", ":KEL-OBJECT", host_inc_seq_it, "NIL 101100a ", INTERNAL),
    ROW("STOP_SEQ_IT", "stop_seq_it", ":VOID", host_stop_seq_it, "NIL 101100a ", INTERNAL),
    ROW("INIT_FACT_IT", "init_fact_it", ":KEL-OBJECT", forward<SF_INIT_FACT_IT>, "", INTERNAL),
    ROW("INC_FACT_IT", "inc_fact_it", ":KEL-OBJECT", forward<SF_INC_FACT_IT>, "NIL 101100a ", INTERNAL),
    ROW("STOP_FACT_IT", "stop_fact_it", ":VOID", forward<SF_STOP_FACT_IT>, "NIL 101100a ", INTERNAL),
    ROW("INIT_COLLECT", "init_collect", ":KEL-OBJECT", host_init_collect, "", INTERNAL),
    ROW("INCR_COLLECT", "incr_collect", ":VOID", host_incr_collect, "NIL 101100a NIL 101100a ", INTERNAL),
    ROW("STOP_COLLECT", "stop_collect", ":KEL-OBJECT", host_stop_collect, "NIL 101100a ", INTERNAL),
};
// Worked out from the array itself, so adding or removing a row needs no change here. It has to
// stay below the table, where the array's size is known.
const size_t system_function_row_count = sizeof system_function_rows / sizeof system_function_rows[0];

#undef ROW

// Hands over the whole table in one call. Slots may still be empty at this time, since forward
// looks at them only when a built-in is called.
void register_system_functions() { register_builtins(system_function_rows, system_function_row_count); }

// The built-ins are registered before the iterators, because defiterator refers to the start, step
// and stop functions only by their registered names. A renamed row therefore needs the same change
// in the calls below, and the compiler will not point out a mismatch.
void register_system_iterators() {
  reset_gentemp_counter();
  register_system_functions();
  // These three names belong to forward rows, so looping over facts raises the "not available"
  // error until the SF_INIT_FACT_IT, SF_INC_FACT_IT and SF_STOP_FACT_IT slots are filled.
  defiterator("IN-FACTS", "INIT_FACT_IT", "INC_FACT_IT", "STOP_FACT_IT");
  // The sequence iterator uses direct adapters and depends on no hook slot.
  defiterator("IN$", "INIT_SEQ_IT", "INC_SEQ_IT", "STOP_SEQ_IT");
}
