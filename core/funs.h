// The function registry: one FCALL record per callable name.
//
// Every callable name of KEL (a built-in written in C++, a special form
// compiled by a generator, a KEL function defined with DEF-KEL-FUN, a
// function declared with DEF-USER-FUN) is described by one FCALL record kept
// in FUNCTION_HASH_TABLE under its name symbol. A function value in KEL
// (what #'NAME reads as) is the record itself: an FCALL begins with the
// common cell prefix of every value, with type code KT_FCALL.
//
// Calling convention of host functions
// ------------------------------------
// Every host function that KEL can call has the one signature HostFunction:
//
//     HostCell fn(const HostCell* args, int32_t count);
//
// `args` points at the argument cells in the order of the parameters and
// `count` is the number of argument cells. A cell is one machine word (the
// width of a value-stack cell). By parameter type:
//   :KEL-OBJECT        the value (kel_object)              one cell
//   :INTEGER           the 32-bit integer, sign-extended    one cell
//   :BOOLEAN           0 or 1                               one cell
//   :STRING, :SYMBOL   the text (const char*)               one cell
//   :EXTERNAL-POINTER  the address (void*)                  one cell
//   :FLOAT             the double, in the first of TWO cells; the second
//                      cell is padding and is not read
// A double thus counts as two cells everywhere the engine counts cells (the
// value stack, call_argument_count, the 40-cell limit of a call), exactly as
// a double took two 32-bit cells before. Rest arguments follow the fixed
// ones, one cell per value; `count` tells how many cells there are.
//
// The result is one cell, read by the function's result type the same way
// (a :FLOAT function returns the double's bits in the cell, a :VOID
// function's result is ignored, 0 is fine).
//
// A :DUAL built-in is also called from engine code with engine values. Such
// a function has its natural C++ entry for engine callers; the HostFunction
// in its registration is the adapter the interpreter calls, after setting
// dual_call_flag to 1 (it is 0 for every other call). The adapter reads and
// clears the flag before anything else, as every :DUAL built-in does.
//
// Use the cell_* and *_of_cell helpers below to build and read cells.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/evalglob.h"
#include "core/kelobj.h"

struct STREAM;
struct CODE_BUFFER;
struct EXPR_NODE;
struct KEL_CODE;

// ---------------------------------------------------------------- cells

// The same machine word as a value-stack cell.
using HostCell = VALUE_CELL;
using HostFunction = HostCell (*)(const HostCell* args, int32_t count);

inline HostCell cell_of_value(kel_object v) { return static_cast<HostCell>(reinterpret_cast<uintptr_t>(v)); }
inline HostCell cell_of_int(int32_t i) { return static_cast<HostCell>(static_cast<int64_t>(i)); }
inline HostCell cell_of_bool(bool b) { return b ? 1 : 0; }
inline HostCell cell_of_text(const char* t) { return static_cast<HostCell>(reinterpret_cast<uintptr_t>(t)); }
inline HostCell cell_of_pointer(const void* p) { return static_cast<HostCell>(reinterpret_cast<uintptr_t>(p)); }
inline HostCell cell_of_double(double d) { return std::bit_cast<HostCell>(d); }

inline kel_object value_of_cell(HostCell c) { return reinterpret_cast<kel_object>(static_cast<uintptr_t>(c)); }
inline int32_t int_of_cell(HostCell c) { return static_cast<int32_t>(static_cast<uint32_t>(c)); }
inline bool bool_of_cell(HostCell c) { return c != 0; }
inline const char* text_of_cell(HostCell c) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(c)); }
inline void* pointer_of_cell(HostCell c) { return reinterpret_cast<void*>(static_cast<uintptr_t>(c)); }
inline double double_of_cell(HostCell c) { return std::bit_cast<double>(c); }

// The host entry of an engine function whose parameters are all values:
// host_call<f> passes the first cells as values (a missing one as null)
// and gives back a value, a boolean (bool or int result) or nothing.
namespace host_detail {
inline kel_object value_arg(const HostCell* args, int32_t count, size_t i) {
  return static_cast<int32_t>(i) < count ? value_of_cell(args[i]) : nullptr;
}
template <class>
struct arity;
template <class R, class... A>
struct arity<R (*)(A...)> : std::integral_constant<size_t, sizeof...(A)> {};
template <auto F, class R, class... A, size_t... I>
HostCell call(const HostCell* args, int32_t count, R (*)(A...), std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    F(value_arg(args, count, I)...);
    return 0;
  } else if constexpr (std::is_same_v<R, kel_object>) {
    return cell_of_value(F(value_arg(args, count, I)...));
  } else {
    return cell_of_bool(F(value_arg(args, count, I)...) != 0);
  }
}
}  // namespace host_detail

template <auto F>
HostCell host_call(const HostCell* args, int32_t count) {
  return host_detail::call<F>(args, count, F, std::make_index_sequence<host_detail::arity<decltype(F)>::value>{});
}

// The most cells one call hands over (a :FLOAT argument takes two).
constexpr int kMaxCallCells = 40;

// The argument cells of a built-in whose parameters are all values, as
// values: in a buffer on the stack for any count a call can hand over,
// on the heap beyond it.
class HostValues {
 public:
  HostValues(const HostCell* args, int32_t count) {
    size_t n = static_cast<size_t>(count > 0 ? count : 0);
    if (n > std::size(local_)) {
      heap_.resize(n);
      data_ = heap_.data();
    }
    // A few cells, the usual case, are copied one by one: the caller has
    // just stored them so, and wider loads of them would stall.
    switch (n) {
      case 4: data_[3] = value_of_cell(args[3]); [[fallthrough]];
      case 3: data_[2] = value_of_cell(args[2]); [[fallthrough]];
      case 2: data_[1] = value_of_cell(args[1]); [[fallthrough]];
      case 1: data_[0] = value_of_cell(args[0]); [[fallthrough]];
      case 0: break;
      default:
        for (size_t i = 0; i < n; ++i) data_[i] = value_of_cell(args[i]);
        break;
    }
  }
  HostValues(const HostValues&) = delete;
  HostValues& operator=(const HostValues&) = delete;
  const kel_object* data() const { return data_; }

 private:
  kel_object local_[kMaxCallCells + 1];
  std::vector<kel_object> heap_;
  kel_object* data_ = local_;
};

// Cells a parameter of this type takes (2 for :FLOAT, else 1).
int32_t cells_of_type(kel_object type_keyword);

// The generator of a special form: (code buffer, cell index, call node,
// wanted type) -> the next cell index.
using SpecialFormGenerator = int32_t (*)(CODE_BUFFER* code, int32_t index, EXPR_NODE* call, kel_object wanted_type);

// ---------------------------------------------------------------- records

// Flag bits of FCALL.
constexpr uint16_t kFnHost = 1u << 0;             // :C-FUN: the code is a host function
constexpr uint16_t kFnAda = 1u << 1;              // :ADA-FUN: compiler :ALSYS, :DEC-ADA or :VERDIX
constexpr uint16_t kFnKel = 1u << 2;              // :KEL-FUN: defined by DEF-KEL-FUN
constexpr uint16_t kFnSpecialForm = 1u << 3;      // the code is a generator
constexpr uint16_t kFnSystem = 1u << 4;           // :SYSTEM: made while system_loading was set
constexpr uint16_t kFnUserInterface = 1u << 5;    // :USER-INTERFACE
constexpr uint16_t kFnSchemaSystem = 1u << 6;     // :SCHEMA-SYSTEM
constexpr uint16_t kFnParser = 1u << 7;           // :PARSER
constexpr uint16_t kFnNonAdaDeployable = 1u << 8; // :NON-ADA-DEPLOYABLE
constexpr uint16_t kFnBrowse = 1u << 9;           // :BROWSE: callable at the break level
constexpr uint16_t kFnDual = 1u << 10;            // :DUAL (see the calling convention)
constexpr uint16_t kFnInternal = 1u << 11;        // :INTERNAL: not callable by the user
// The seven keyword flags, in registration order.
constexpr uint16_t kFnKeywordFlags = kFnUserInterface | kFnSchemaSystem | kFnParser | kFnNonAdaDeployable |
                                     kFnBrowse | kFnDual | kFnInternal;

// Header bit 7 of an FCALL: the function's debug mark.
constexpr uint16_t kFnDebugMark = kOwnerBit;

// Flag bits of ARG_SPEC.
constexpr uint16_t kArgRequired = 1u << 0;
constexpr uint16_t kArgRest = 1u << 1;
constexpr uint16_t kArgEvaluated = 1u << 2;
constexpr uint16_t kArgValue = 1u << 3;         // :VALUE
constexpr uint16_t kArgValuePointer = 1u << 4;  // :VALUE-POINTER
constexpr uint16_t kArgSixth = 1u << 5;         // printed as :OBJECT-POINTER by ARGLIST

// One parameter.
struct ARG_SPEC {
  uint16_t flags;
  kel_object name;           // a SYMBOL, or null when the declaration gave none
  kel_object type;           // :KEL-OBJECT, :BOOLEAN, :EXTERNAL-POINTER, :FLOAT, :INTEGER, :STRING or :SYMBOL
  kel_object default_value;  // NIL for required and rest parameters; the default token otherwise
                             // (a BVAR token stands for the value of a global ?*NAME* at call time)
  ARG_SPEC* next;
};

union FunctionCode {
  HostFunction host;                  // built-ins and DEF-USER-FUN functions
  SpecialFormGenerator generator;     // special forms
  KEL_CODE* kel_code;                 // DEF-KEL-FUN functions (null until compiled)
  void* raw;
};

// The function record. The first fields are the cell prefix, so an FCALL
// is itself the KEL value of its function.
struct FCALL {
  KelObject cell;  // header: KT_FCALL | permanent (bit 7 the debug mark);
                   // hash 0; aux 0; next: the bucket chain; payload: the record itself
  uint16_t flags;
  int16_t required_count;
  int16_t declared_count;  // -1 when the list holds a rest parameter
  FunctionCode code;
  kel_object name;           // SYMBOL
  kel_object entry_point;    // STRING: the C++ entry-point name (the generator's name for a special form)
  kel_object result_type;    // result-type keyword SYMBOL
  kel_object compiler;       // keyword SYMBOL (:MSC for built-ins; NIL for special forms)
  kel_object module;         // SYMBOL (NIL for special forms)
  kel_object documentation;  // STRING
  char* print_representation;  // null at creation; DEF-KEL-FUN's source text
  ARG_SPEC* parameters;        // null for no parameters
  kel_object function_cell;    // a permanent KT_FCALL cell whose payload is this record
};

inline kel_object fcall_value(FCALL* f) { return f ? &f->cell : nullptr; }
static_assert(offsetof(FCALL, cell) == 0, "a function record's value is its address (is_call_of)");
inline bool is_fcall(kel_object v) { return v != nullptr && kel_type(v) == KT_FCALL; }
// The record of a function value: the record itself, or the record a
// function cell points at. Null for anything else.
inline FCALL* as_fcall(kel_object v) { return is_fcall(v) ? static_cast<FCALL*>(v->u.p) : nullptr; }
inline FCALL* next_in_bucket(const FCALL* f) { return reinterpret_cast<FCALL*>(f->cell.next); }
inline const char* fcall_name_text(const FCALL* f) { return f->name ? f->name->u.text : ""; }

// An iterator of FOR and the listing commands.
struct ITERATOR_DEF {
  kel_object name;
  kel_object init_function;
  kel_object increment_function;
  kel_object end_function;
  ITERATOR_DEF* next;
};

// One row of the result-type table.
struct TYPE_ENTRY {
  const char* keyword;    // ":SYMBOL", ...
  const char* c_type;     // "char *", ...
  const void* reserved1;  // null
  const void* reserved2;  // null
};
// Eight rows, ended by an all-null row.
extern const TYPE_ENTRY result_type_table[];

// ---------------------------------------------------------------- state

constexpr int kFunctionBuckets = 401;
extern FCALL** FUNCTION_HASH_TABLE;
extern ITERATOR_DEF* iterator_list;
// 1 while the system's built-ins are registered (start-up, CLEAR and the
// user-init hook): functions made meanwhile are system functions.
extern int32_t system_loading;

// Start-up and CLEAR: makes FUNCTION_HASH_TABLE anew (all buckets empty)
// and empties iterator_list; gives the printer fcall_function_name and the
// error module function_counts.
void init_function_registry();
// false when no function has the name; else its required and declared
// counts (the exception-handler check).
bool function_counts(kel_object name, int* required, int* declared);
// The name text of a function value, or null for anything else.
const char* fcall_function_name(kel_object value);

// ---------------------------------------------------------------- registry

// The registration call of every built-in. The seven flags are 0 or 1, in
// the order user-interface, schema-system, parser, non-Ada-deployable,
// browse, dual, internal. Raises "Attempt to redefine the function %s." when
// the name already has a record.
FCALL* def_user_fun(const char* name, const char* entry_point, const char* result_type, const char* compiler,
                    const char* module, const char* documentation, HostFunction function, const char* spec,
                    int32_t user_interface, int32_t schema_system, int32_t parser, int32_t non_ada_deployable,
                    int32_t browse, int32_t dual, int32_t internal);

FCALL* def_special_form(const char* name, const char* generator_name, const char* result_type,
                        SpecialFormGenerator generator, const char* spec, int32_t schema_system, int32_t browse,
                        int32_t internal);

// Makes (or, with `reuse`, rewrites in place) a function record. Only bit 0
// of each flag counts. A new record goes to the front of its bucket when
// `link` is 1; a reused one is never linked again.
FCALL* make_function_record(FCALL* reuse, int32_t host, int32_t kel_function, int32_t special_form, void* code,
                            kel_object name, kel_object entry_point, kel_object result_type, kel_object compiler,
                            kel_object module, kel_object documentation, ARG_SPEC* parameters,
                            int32_t user_interface, int32_t schema_system, int32_t parser,
                            int32_t non_ada_deployable, int32_t browse, int32_t dual, int32_t internal,
                            int32_t link);

// The symbol's record, or null.
FCALL* find_function(kel_object symbol);
// The record of a function name for #', FOR and external data: NIL (with a
// WARNING) for a non-symbol, an undefined name or a function without code.
kel_object symbol_function(kel_object value);

// ---------------------------------------------------------------- argument specifications

// Parses an argument-specification string ("NAME 101100a ..."); null for an
// empty text.
ARG_SPEC* parse_arg_specs(const char* spec);
ARG_SPEC* make_arg_spec(int32_t required, int32_t rest, int32_t evaluated, int32_t value, int32_t value_pointer,
                        int32_t sixth, kel_object name, kel_object type, kel_object default_value);
void free_arg_specs(ARG_SPEC* first);
// The argument-specification string of a list, in a new engine allocation of
// text_units(length) units (free it with free_text_buffer). The output
// String stream is left rewound.
char* arg_specs_to_string(const ARG_SPEC* first, STREAM* output);

// The type keyword of a type letter, and back (v only for results).
kel_object char_type(int letter);
int type_char(kel_object keyword);

const TYPE_ENTRY* find_type_entry(const char* keyword, const TYPE_ENTRY* table);
const char* c_type_name(const char* keyword);

// ---------------------------------------------------------------- iterators

ITERATOR_DEF* defiterator(const char* name, const char* init_function, const char* increment_function,
                          const char* end_function);
ITERATOR_DEF* find_iterator(kel_object value);

// ---------------------------------------------------------------- registration tables

// One built-in. `flags` holds the keyword flags as FCALL bits
// (kFnUserInterface ... kFnInternal); other bits are ignored.
struct BUILTIN_DEF {
  const char* name;
  const char* entry_point;
  const char* result_type;
  const char* compiler;  // ":MSC" for the built-ins
  const char* module;
  const char* documentation;
  HostFunction function;
  const char* spec;
  uint16_t flags;
};

// Registers each row with def_user_fun, in order.
void register_builtins(const BUILTIN_DEF* rows, size_t count);
template <size_t N>
void register_builtins(const BUILTIN_DEF (&rows)[N]) {
  register_builtins(rows, N);
}

// The registry's own built-in, DEFITERATOR (registered by the user-command
// table).
HostCell host_defiterator(const HostCell* args, int32_t count);
extern const BUILTIN_DEF defiterator_builtin;
