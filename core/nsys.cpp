// Texts, GENTEMP, types, FACT-PROPOSITION, HALT and the global variables.
#include "core/nsys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/globvar.h"
#include "core/mem.h"
#include "core/seq.h"
#include "core/sysdata.h"

// Implements the built-ins that make symbols, test and name types, build and change texts, and
// read or store global variables. A call from the language enters through a host_ adapter, which
// unpacks the argument cells, calls the engine entry of the same name and packs the result into a
// cell. value_arg and int_arg stand in null or 0 for an argument that was not given. Two globals
// outlive a call: gentemp_counter, which a_gentemp advances, and halt_requested, which a_halt
// sets.
uint32_t gentemp_counter = 0;
int32_t halt_requested = 0;

// Numbering starts again at 1 after this. Symbols that are still known are not handed out a second
// time, since a_gentemp skips every name that find_symbol finds.
void reset_gentemp_counter() { gentemp_counter = 0; }

namespace {

// The null test comes first, so the type predicates answer false for null instead of reading its
// type.
bool has_type(kel_object v, uint16_t type) { return v != nullptr && kel_type(v) == type; }
// Both kinds keep their characters in u.s, which convert_case and str_cat read without asking for
// the kind again.
bool is_text(kel_object v) { return has_type(v, KT_STRING) || has_type(v, KT_SYMBOL); }

kel_object value_arg(const HostCell* args, int32_t count, int32_t i) {
  return i < count ? value_of_cell(args[i]) : nullptr;
}
int32_t int_arg(const HostCell* args, int32_t count, int32_t i) { return i < count ? int_of_cell(args[i]) : 0; }

// The text copied into an engine buffer with each letter converted; the
// interned STRING of the copy.
kel_object convert_case(kel_object object, char from_first, char from_last, int shift) {
  // Callers check the object with is_text first; nothing here does. A SYMBOL is accepted as well,
  // but the result is a STRING either way.
  const char* text = object->u.s;
  size_t n = std::strlen(text);
  // The size must cover n + 1 bytes, because the terminator goes to buf[n]. mem_free below has to
  // be given the same size.
  char* buf = static_cast<char*>(mem_alloc(text_units(n)));
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    // Only bytes within the given range are shifted. For upper case the shift is 'A' - 'a', which
    // is -32 in ASCII: 'h' (104) becomes 'H' (72), while digits, hyphens and accented letters stay
    // as they are.
    buf[i] = (c >= from_first && c <= from_last) ? static_cast<char>(c + shift) : c;
  }
  buf[n] = '\0';
  kel_object s = a_kel_string(buf);
  mem_free(buf, text_units(n));
  return s;
}

// The object-type table: codes with a kind and their names.
struct TypeRow {
  uint16_t code;
  const char* name;
};
// The codes have gaps, such as 9 and 108, so type_name searches by code and does not index.
// a_type_of turns these names into symbols that programs can compare, so a changed spelling, even
// a hyphen for an underscore, changes what TYPE-OF returns.
constexpr TypeRow kTypeRows[] = {
    {1, "INTEGER"},
    {2, "FLOAT"},
    {3, "SYMBOL"},
    {4, "STRING"},
    {5, "STREAM"},
    {6, "EXTERNAL-POINTER"},
    {7, "SEQUENCE"},
    {8, "FACT"},
    {10, "FCALL"},
    {11, "BVAR"},
    {12, "BVARS"},
    {13, "NOTBVAR"},
    {14, "NOTBVARS"},
    {15, "TEMPLATE"},
    {16, "BVAR-DEF-INST"},
    {17, "BVARS-DEF-INST"},
    {18, "NOTBVAR-DEF-INST"},
    {19, "NOTBVARS-DEF-INST"},
    {20, "GLOBAL-VAR"},
    {21, "VARIABLE"},
    {22, "IO-BUFFER"},
    {23, "INTERNAL"},
    {24, "KEL_CODE"},
    {31, "SCHDEP"},
    {32, "SLOTDEP"},
    {33, "SLOTVALDEP"},
    {34, "FACTDEP"},
    {35, "LOG_SUPPORT"},
    {41, "KEL_OBJECT_REF"},
    {42, "RELATION"},
    {43, "PATTERN_NODE"},
    {44, "VAR_MATCH"},
    {45, "JOIN_NODE"},
    {46, "RHS_BIND"},
    {47, "LEFT_PART_MATCH"},
    {48, "RIGHT_PART_MATCH"},
    {49, "RULEINFO"},
    {50, "ACTIVATION"},
    {60, "FACT_JUST"},
    {61, "SCHEMA_JUST"},
    {62, "SLOT_JUST"},
    {63, "SLOT_VALUE_JUST"},
    {64, "JUST"},
    {65, "JUST_ITEM_REF"},
    {66, "JUST_REF"},
    {70, "SYMBOL_SCHEMA_VALUE"},
    {71, "SLOT_SCHEMATA"},
    {72, "NORMAL_SCHEMATA"},
    {73, "CLEAN_INSTANCE_SCHEMATA"},
    {74, "SLOT_VALUE"},
    {75, "INHERITANCE_VECTOR"},
    {76, "RELATION_SUPPORT"},
    {77, "SCHEMA_PATTERN"},
    {78, "SCHEMA_PATTERN_REF"},
    {79, "SCHEMA_STRAND"},
    {80, "SCHEMA_STRAND_REF"},
    {81, "SLOT_COMBINATION_NODE"},
    {82, "SPC_NODE"},
    {90, "UNKNOWN"},
    {91, "KEL_OBJECT"},
    {100, "SYMBOL_HASH_TABLE"},
    {101, "STRING_HASH_TABLE"},
    {102, "INT_HASH_TABLE"},
    {103, "FLOAT_HASH_TABLE"},
    {104, "EXTERNAL_POINTER_HASH_TABLE"},
    {105, "PERM_OBJECT_HASH_TABLE"},
    {106, "INTERNAL_HASH_TABLE"},
    {107, "RELATION_HASH_TABLE"},
    {109, "GLOBAL_HASH_TABLE"},
    {110, "FACT_HASH_TABLE"},
    {111, "SEQ_HASH_TABLE"},
    {112, "LEFT_PART_MATCH_HASH_TABLE"},
    {113, "RIGHT_PART_MATCH_HASH_TABLE"},
    {114, "SLOT_SCHEMA_TABLE"},
    {115, "SYMBOL_SCHEMA_VALUE_HASH_TABLE"},
    {116, "JUSTIFICATION_HASH_TABLE"},
    {120, "USER_STRUCT"},
    {121, "APPL_STRUCT"},
};

}  // namespace

// ---------------------------------------------------------------- host operations

kel_object a_gentemp(const char* prefix) {
  if (prefix == nullptr) prefix = "T";
  std::string name;
  // Sixteen bytes are enough for the ten digits of the largest 32-bit counter value and the
  // terminator.
  char digits[16];
  // The counter advances before each try and is shared by all prefixes. With the counter at 4 and
  // T5 and T6 already known, the loop tries 5, 6 and 7 and yields T7; a following call with prefix
  // G starts at G8.
  do {
    ++gentemp_counter;
    std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(gentemp_counter));
    name = prefix;
    name += digits;
  } while (find_symbol(name.c_str()) != nullptr);
  return a_string_to_symbol(name.c_str());
}

const char* type_name(uint16_t type_code) {
  for (const TypeRow& r : kTypeRows)
    if (r.code == type_code) return r.name;
  return "NONEXISTENT TYPE";
}

kel_object global_var_value(kel_object name) {
  GLOBAL_VAR* g = find_global_var(name);
  return g != nullptr ? g->value : nullptr;
}

// The name is looked up before the value is checked, so a null value for an unknown variable
// returns null without an error. For a SEQUENCE, aux is the reference count; at UINT32_MAX it is
// not raised, since one more would wrap it to 0. Storing the sequence a variable already holds
// takes a count of 1 to 2 and back to 1.
kel_object set_global_var_value(kel_object name, kel_object value) {
  GLOBAL_VAR* g = find_global_var(name);
  if (g == nullptr) return nullptr;
  if (value == nullptr)
    a_error(VALUE_ERROR_SYMBOL, "Setting the global variable %A to NULL is not allowed.", {name});
  kel_object old = g->value;
  // The new value is counted before the old one is given back, so that
  // storing the value a variable already holds never frees it.
  if (has_type(value, KT_SEQUENCE) && value->aux != UINT32_MAX) ++value->aux;
  g->value = value;
  if (has_type(old, KT_SEQUENCE)) a_free_sequence(old);
  return old;
}

bool a_templatep(kel_object object) { return has_type(object, KT_TEMPLATE); }
// Compares addresses only: two separate objects with equal contents are not identical.
bool a_identical_p(kel_object a, kel_object b) { return a == b; }

// ---------------------------------------------------------------- built-ins

bool a_symbolp(kel_object object) { return has_type(object, KT_SYMBOL); }
bool a_stringp(kel_object object) { return has_type(object, KT_STRING); }
bool a_numberp(kel_object object) { return has_type(object, KT_INTEGER) || has_type(object, KT_FLOAT); }
bool a_integerp(kel_object object) { return has_type(object, KT_INTEGER); }
bool a_floatp(kel_object object) { return has_type(object, KT_FLOAT); }
bool a_external_pointer_p(kel_object object) { return has_type(object, KT_EXTERNAL_POINTER); }
bool a_io_buffer_p(kel_object object) { return has_type(object, KT_IO_BUFFER); }
bool a_factp(kel_object object) { return has_type(object, KT_FACT); }
bool a_sequencep(kel_object object) { return has_type(object, KT_SEQUENCE); }
bool a_streamp(kel_object object) { return has_type(object, KT_STREAM); }

kel_object a_type_of(kel_object object) {
  // Null is given code 0, which no table row has, so its type is the symbol NONEXISTENT TYPE.
  return a_string_to_symbol(type_name(object != nullptr ? kel_type(object) : 0));
}

kel_object a_fact_proposition(kel_object fact) {
  if (!has_type(fact, KT_FACT)) a_error(DEFAULT_ERROR_SYMBOL, "Attempt to get the proposition of a non-fact.");
  return fact_proposition_of(fact);
}

void a_halt() { halt_requested = 1; }

// Works in two passes: the first checks every value and adds up the lengths, the second copies.
// The errors are therefore raised before the buffer is allocated. Numbers are refused, not
// converted, and a count of 0 gives the empty text.
kel_object str_cat(const kel_object* values, int32_t count) {
  size_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    kel_object v = values[i];
    if (!is_text(v)) a_error(DEFAULT_ERROR_SYMBOL, "Non-string passed to STRING-APPEND: %A", {v});
    total += std::strlen(v->u.s);
    // Tested after each value, so the sum stops growing as soon as it passes the limit.
    if (total > kMaxAppendedText) a_error(DEFAULT_ERROR_SYMBOL, "STRING-APPEND: the text would be too long.");
  }
  char* buf = static_cast<char*>(mem_alloc(text_units(total)));
  char* p = buf;
  for (int32_t i = 0; i < count; ++i) {
    size_t n = std::strlen(values[i]->u.s);
    // Copied without terminators, each text starting where the last one ended: "ab" and "c" go to
    // offsets 0 and 2, and the single terminator to offset 3.
    std::memcpy(p, values[i]->u.s, n);
    p += n;
  }
  *p = '\0';
  kel_object s = a_kel_string(buf);
  mem_free(buf, text_units(total));
  return s;
}

kel_object string_upper_case(kel_object object) {
  if (!is_text(object))
    a_error(TYPE_ERROR_SYMBOL, "STRING-UPPER-CASE takes only strings or symbols, not %A.", {object});
  return convert_case(object, 'a', 'z', 'A' - 'a');
}

kel_object string_lower_case(kel_object object) {
  if (!is_text(object))
    a_error(TYPE_ERROR_SYMBOL, "STRING-LOWER-CASE takes only strings or symbols, not %A.", {object});
  return convert_case(object, 'A', 'Z', 'a' - 'A');
}

// The arguments change places here, because a_position takes the element sought first and the
// object searched second.
int32_t string_index(kel_object string, kel_object substring) { return a_position(substring, string); }

// The kind of the object is not checked here, unlike in the case conversions; a_subseq receives it
// as it came. The same holds for the prefix and suffix forms, which fix the position to KW_START
// or KW_END.
kel_object string_substring(kel_object string, kel_object position, int32_t length) {
  return a_subseq(string, position, length, false);
}

kel_object string_prefix(kel_object string, int32_t length) { return a_subseq(string, KW_START, length, false); }

kel_object string_suffix(kel_object string, int32_t length) { return a_subseq(string, KW_END, length, false); }

// ---------------------------------------------------------------- host adapters

HostCell host_a_gentemp(const HostCell* args, int32_t count) {
  return cell_of_value(a_gentemp(count > 0 ? text_of_cell(args[0]) : "T"));
}

// Defines host_ plus the predicate's name for each use below. A call without an argument tests
// null and so answers false. A new predicate also needs its declaration in the header and a
// registration row.
#define PREDICATE_ADAPTER(fn) \
  HostCell host_##fn(const HostCell* args, int32_t count) { return cell_of_bool(fn(value_arg(args, count, 0))); }
PREDICATE_ADAPTER(a_symbolp)
PREDICATE_ADAPTER(a_stringp)
PREDICATE_ADAPTER(a_numberp)
PREDICATE_ADAPTER(a_integerp)
PREDICATE_ADAPTER(a_floatp)
PREDICATE_ADAPTER(a_external_pointer_p)
PREDICATE_ADAPTER(a_io_buffer_p)
PREDICATE_ADAPTER(a_factp)
PREDICATE_ADAPTER(a_sequencep)
PREDICATE_ADAPTER(a_streamp)
#undef PREDICATE_ADAPTER

HostCell host_a_halt(const HostCell*, int32_t) {
  a_halt();
  return 0;
}

HostCell host_str_cat(const HostCell* args, int32_t count) {
  std::vector<kel_object> values;
  // A negative count is taken as 0, because converted to size_t it would ask for an enormous
  // reservation.
  values.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) values.push_back(value_of_cell(args[i]));
  return cell_of_value(str_cat(values.data(), count));
}

HostCell host_string_upper_case(const HostCell* args, int32_t count) {
  return cell_of_value(string_upper_case(value_arg(args, count, 0)));
}

HostCell host_string_lower_case(const HostCell* args, int32_t count) {
  return cell_of_value(string_lower_case(value_arg(args, count, 0)));
}

HostCell host_string_index(const HostCell* args, int32_t count) {
  return cell_of_int(string_index(value_arg(args, count, 0), value_arg(args, count, 1)));
}

HostCell host_string_substring(const HostCell* args, int32_t count) {
  return cell_of_value(string_substring(value_arg(args, count, 0), value_arg(args, count, 1), int_arg(args, count, 2)));
}

HostCell host_string_prefix(const HostCell* args, int32_t count) {
  return cell_of_value(string_prefix(value_arg(args, count, 0), int_arg(args, count, 1)));
}

HostCell host_string_suffix(const HostCell* args, int32_t count) {
  return cell_of_value(string_suffix(value_arg(args, count, 0), int_arg(args, count, 1)));
}

HostCell host_a_fact_proposition(const HostCell* args, int32_t count) {
  return cell_of_value(a_fact_proposition(value_arg(args, count, 0)));
}

HostCell host_a_type_of(const HostCell* args, int32_t count) {
  return cell_of_value(a_type_of(value_arg(args, count, 0)));
}
