// DEF-EXTERNAL-DATA, its printer and its removal; the buffer type tables.
#include "foreign/extdata.h"

#include <algorithm>
#include <cstring>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/save.h"
#include "foreign/iobuffer.h"
#include "foreign/maps.h"

namespace {

// Parses external data definitions into specifications with fields, prints them back as text,
// deletes them, and maps pairs of buffer type and value type to conversion functions. Each field
// hangs in two chains at once, its specification's list in offset order and a bucket of this
// shared hash table for lookup by name, so adding or deleting a field must update both. Start-up
// has to run before the rest: it empties the tables, registers the conversion functions and only
// then resolves their names into the type table. The parser and printer are reached through
// service hooks set there.
EXTERNAL_FIELD* field_table[kExternalFieldBuckets];

// One row of the type tables: the buffer type, its default value type, and
// the names of the peek and the poke conversions for the value types
// :INTEGER, :FLOAT, :STRING, :SYMBOL and :BOOLEAN (null: none).
struct TypeRowDef {
  const char* buffer_type;
  const char* default_type;
  // The column order here and in poke must match value_types, since one index selects from all
  // three.
  const char* peek[5];
  const char* poke[5];
};

// A pair is resolved by row and column: :8BIT with :FLOAT is column 1, so it peeks with
// 8BIT-TO-FLOAT and pokes with FLOAT-TO-8BIT. :SINGLE with :INTEGER finds null, meaning no
// conversion.
const TypeRowDef type_rows[] = {
    {":FIXED", ":INTEGER", {"FIXED-TO-INT", "FIXED-TO-FLOAT", nullptr, nullptr, "FIXED-TO-BOOL"},
     {"INT-TO-FIXED", "FLOAT-TO-FIXED", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":8BIT", ":INTEGER", {"8BIT-TO-INT", "8BIT-TO-FLOAT", nullptr, nullptr, "8BIT-TO-BOOL"},
     {"INT-TO-8BIT", "FLOAT-TO-8BIT", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":16BIT", ":INTEGER", {"16BIT-TO-INT", "16BIT-TO-FLOAT", nullptr, nullptr, "16BIT-TO-BOOL"},
     {"INT-TO-16BIT", "FLOAT-TO-16BIT", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":32BIT", ":INTEGER", {"32BIT-TO-INT", "32BIT-TO-FLOAT", nullptr, nullptr, "32BIT-TO-BOOL"},
     {"INT-TO-32BIT", "FLOAT-TO-32BIT", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":UNSIGNED-FIXED", ":INTEGER", {"UFIXED-TO-INT", "UFIXED-TO-FLOAT", nullptr, nullptr, "UFIXED-TO-BOOL"},
     {"INT-TO-UFIXED", "FLOAT-TO-UFIXED", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":UNSIGNED-8BIT", ":INTEGER", {"U8BIT-TO-INT", "U8BIT-TO-FLOAT", nullptr, nullptr, "U8BIT-TO-BOOL"},
     {"INT-TO-U8BIT", "FLOAT-TO-U8BIT", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":UNSIGNED-16BIT", ":INTEGER", {"U16BIT-TO-INT", "U16BIT-TO-FLOAT", nullptr, nullptr, "U16BIT-TO-BOOL"},
     {"INT-TO-U16BIT", "FLOAT-TO-U16BIT", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":UNSIGNED-32BIT", ":INTEGER", {"U32BIT-TO-INT", "U32BIT-TO-FLOAT", nullptr, nullptr, "U32BIT-TO-BOOL"},
     {"INT-TO-U32BIT", "FLOAT-TO-U32BIT", nullptr, nullptr, "BOOL-TO-FIXED"}},
    {":FLTPT", ":FLOAT", {nullptr, "FLTPT-TO-FLOAT", nullptr, nullptr, nullptr},
     {nullptr, "FLOAT-TO-FLTPT", nullptr, nullptr, nullptr}},
    {":SINGLE", ":FLOAT", {nullptr, "SINGLE-TO-FLOAT", nullptr, nullptr, nullptr},
     {nullptr, "FLOAT-TO-SINGLE", nullptr, nullptr, nullptr}},
    {":DOUBLE", ":FLOAT", {nullptr, "DOUBLE-TO-FLOAT", nullptr, nullptr, nullptr},
     {nullptr, "FLOAT-TO-DOUBLE", nullptr, nullptr, nullptr}},
    {":CHAR", ":STRING", {"CHAR-TO-INT", "CHAR-TO-FLOAT", "CHAR-TO-STRING", "CHAR-TO-SYMBOL", nullptr},
     {"INT-TO-CHAR", "FLOAT-TO-CHAR", "STRING-TO-CHAR", "SYMBOL-TO-CHAR", nullptr}},
};
constexpr size_t kTypeRows = std::size(type_rows);

// The rows as values, made at every start-up and CLEAR.
struct TypeRow {
  kel_object buffer_type;
  kel_object default_type;
  kel_object peek[5];
  kel_object poke[5];
};
// Row i is built from type_rows[i]; the entries are null until init_buffer_data_types has run.
TypeRow type_table[kTypeRows];

kel_object value_types[5];

// Null passes through, so optional parts such as the documentation can be given without a test.
// The value is returned to let callers mark and store in one step.
kel_object make_permanent(kel_object v) {
  if (v != nullptr) v->header |= kPermanentBit;
  return v;
}

// Looks the function up by name, so it must already be registered; a null name stays null.
kel_object function_of(const char* name) {
  if (name == nullptr) return nullptr;
  return fcall_value(find_function(a_string_to_symbol(name)));
}

void init_buffer_data_types() {
  value_types[0] = KW_INTEGER;
  value_types[1] = KW_FLOAT;
  value_types[2] = KW_STRING;
  value_types[3] = KW_SYMBOL;
  value_types[4] = KW_BOOLEAN;
  for (size_t i = 0; i < kTypeRows; ++i) {
    TypeRow& row = type_table[i];
    // Later lookups compare keywords by pointer, which works because a name always gives the same
    // symbol.
    row.buffer_type = make_permanent(a_string_to_symbol(type_rows[i].buffer_type));
    row.default_type = make_permanent(a_string_to_symbol(type_rows[i].default_type));
    for (int j = 0; j < 5; ++j) {
      row.peek[j] = function_of(type_rows[i].peek[j]);
      row.poke[j] = function_of(type_rows[i].poke[j]);
    }
  }
}

const TypeRow* type_row(kel_object buffer_type) {
  // The null test keeps a null argument from matching rows that are not filled yet.
  for (const TypeRow& row : type_table)
    if (row.buffer_type != nullptr && row.buffer_type == buffer_type) return &row;
  return nullptr;
}

// Gives the column for the peek and poke arrays, or -1 for a keyword that is not a value type.
int value_type_index(kel_object keyword) {
  for (int j = 0; j < 5; ++j)
    if (value_types[j] == keyword) return j;
  return -1;
}

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_integer(kel_object v) { return v != nullptr && kel_type(v) == KT_INTEGER; }
bool is_string(kel_object v) { return v != nullptr && kel_type(v) == KT_STRING; }

uint32_t bucket_of(kel_object spec_name, kel_object field_name) {
  // Both names enter the sum, so equal field names in different specifications need not share a
  // chain. Insertion, lookup and unlinking must all use this same formula.
  return (static_cast<uint32_t>(spec_name->hash) + field_name->hash) % kExternalFieldBuckets;
}

// Limits only the upper end: 2147483600 + 100, summed in 64 bits, becomes 2147483647 instead of
// wrapping to a negative number.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

// Being noreturn, it lets callers go on after a failed check without an else; parse_field relies
// on this for its offset to be set on every path.
[[noreturn]] void parse_error(const char* text, MsgArgs args = {}) { a_error(DEFAULT_ERROR_SYMBOL, text, args); }

void unlink_from_bucket(EXTERNAL_FIELD* f) {
  // The bucket is worked out again from the two names, so the field must still be intact. Walking
  // the links themselves needs no special case for the head of the chain.
  EXTERNAL_FIELD** link = &field_table[bucket_of(f->specification, f->name)];
  while (*link != nullptr && *link != f) link = &(*link)->bucket_next;
  if (*link == f) *link = f->bucket_next;
}

// One explicit conversion function of a field.
kel_object explicit_function(STREAM* reader, kel_object field, kel_object spec, bool poke) {
  kel_object token = next_token(reader);
  // A token that is not a symbol skips the lookup and falls into the same error as a symbol
  // without a suitable function.
  kel_object function = is_symbol(token) ? symbol_function(token) : nullptr;
  if (function == nullptr || function == NIL_SYMBOL || !is_conversion_function(function, poke))
    parse_error("Expected a function name in field %a of defext %a.", {field, spec});
  return make_permanent(function);
}

void expect_close(STREAM* reader, const char* text, MsgArgs args) {
  if (next_token(reader) != RPAREN_TOKEN) parse_error(text, args);
}

// One field, from the token after its "(".
void parse_field(STREAM* reader, EXTERNAL_DATA_SPEC* spec, bool size_given, int32_t& previous_end) {
  // After the name, offset and length comes either a parenthesized pair of functions or a buffer
  // type, optionally with a value type and a decimal point indicator. With the previous end at 4,
  // (X * 2 :16BIT) gets offset 4 and moves the end to 6.
  kel_object name = next_token(reader);
  if (!is_symbol(name)) parse_error("Missing the field name.");
  kel_object token = next_token(reader);
  int32_t offset;
  if (is_integer(token)) {
    offset = token->u.i;
    if (offset < 0) parse_error("Field offset must be greater than or equal to zero.");
  } else if (is_symbol(token) && std::strcmp(token->u.text, "*") == 0) {
    // Continues from the field written just before, not from the highest offset: after a field at
    // 10 and then one at 0 with 4 bytes, '*' means 4.
    offset = previous_end;
  } else {
    parse_error("Second argument of field specification (offset) must be an integer or '*'.");
  }
  token = next_token(reader);
  if (!is_integer(token)) parse_error("Third argument of field specification (length) must be an integer.");
  int32_t length = token->u.i;
  if (length <= 0) parse_error("Field length must be greater than zero.");
  // Only the low 16 bits count as length, because the upper half of the stored field length
  // carries the indicator.
  int32_t bytes = length & 0xFFFF;
  previous_end = clamp32(static_cast<int64_t>(offset) + bytes);
  // Must run before the field is linked, or it would be compared with itself. An overlap brings a
  // warning and the field is still defined.
  check_field_overlap(spec, name, offset, bytes);
  // Sizes only grow: a field that is refused later cannot shrink the
  // buffer below the fields already there.
  if (!size_given) spec->size = std::max(spec->size, previous_end);

  token = next_token(reader);
  kel_object spec_name = spec->name;
  if (token == LPAREN_TOKEN) {
    kel_object peek = explicit_function(reader, name, spec_name, false);
    kel_object poke = explicit_function(reader, name, spec_name, true);
    // Two closes are due: this one ends the function pair, the next one the field.
    expect_close(reader, "Expected a ')' after the function name in field %a of defext %a.", {name, spec_name});
    expect_close(reader, "Expected a ')' in field %a of defext %a.", {name, spec_name});
    define_external_field(spec, name, offset, bytes, true, peek, poke);
    return;
  }
  kel_object buffer_type = token;
  // Doubles as the check of the buffer type: null means the token is in no table row. Past this
  // point it is a known keyword, so its text can be compared below.
  kel_object value_type = default_value_type(buffer_type);
  if (value_type == nullptr) parse_error("%a is not a valid buffer data type.", {buffer_type});
  int32_t indicator = 0;
  token = next_token(reader);
  // A close right after the buffer type keeps the default, so (N 0 2 :16BIT) has value type
  // :INTEGER and indicator 0.
  if (token != RPAREN_TOKEN) {
    if (!is_value_type(token)) parse_error("%a is not a valid kel type.", {token});
    value_type = token;
    // Only a :CHAR field read as :FLOAT may carry an indicator, and it gets 2 when none is
    // written.
    if (value_type == KW_FLOAT && std::strcmp(buffer_type->u.text, ":CHAR") == 0) {
      token = next_token(reader);
      if (token == RPAREN_TOKEN) {
        indicator = 2;
      } else {
        // An indicator from 0 to 31 is accepted; another token costs a warning, not the
        // definition, and 2 is used.
        if (is_integer(token) && token->u.i >= 0 && token->u.i <= 31) {
          indicator = token->u.i;
        } else {
          a_warning("Decimal point indicator %a is invalid using the default 2.", {token});
          indicator = 2;
        }
        expect_close(reader, "Expected ')' after the decimal point indicator.", {});
      }
    } else {
      expect_close(reader, "Expected ')' after %a.", {value_type});
    }
  }
  // Packs both numbers into one: 8 bytes with indicator 2 is stored as 8 + 2 * 65536 = 131080,
  // from which field_bytes takes 8 again.
  define_external_field(spec, name, offset, bytes | (indicator << 16), false, buffer_type, value_type);
}

HostCell host_ppexternal_data(const HostCell* args, int32_t count) {
  kel_object name = host_detail::value_arg(args, count, 0);
  STREAM* s = resolve_stream(host_detail::value_arg(args, count, 1), debug_io());
  // The printer itself only returns false for an unknown name, so the warning has to be given
  // here.
  if (find_external_data(name) == nullptr) {
    a_warning("Unable to find external-data specification %a.", {name});
    return cell_of_bool(false);
  }
  if (s == nullptr) return cell_of_bool(false);
  return cell_of_bool(print_external_data(name, s));
}

HostCell host_a_delete_defext(const HostCell* args, int32_t count) {
  return cell_of_bool(a_delete_defext(host_detail::value_arg(args, count, 0)));
}

const BUILTIN_DEF external_data_commands[] = {
    {"PPEXTERNAL-DATA", "ppexternal_data", ":BOOLEAN", ":MSC", "", "", host_ppexternal_data,
     "DEF-EXTERNAL-DATA-NAME 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ",
     kFnUserInterface | kFnNonAdaDeployable | kFnBrowse},
    {"UNDEF-EXTERNAL-DATA", "a_delete_defext", ":BOOLEAN", ":MSC", "", "", host_a_delete_defext,
     "DEF-EXTERNAL-DATA-NAME 101100a ", kFnUserInterface | kFnNonAdaDeployable},
};

// Drops the printer's result to fit the state saver's hook.
void save_external_data(kel_object name, STREAM* stream) { print_external_data(name, stream); }

}  // namespace

EXTERNAL_DATA_SPEC* define_external_data(kel_object name, kel_object documentation, int32_t size) {
  // Returns null and changes nothing when the name is taken; the parser therefore deletes the old
  // specification first.
  if (find_external_data(name) != nullptr) return nullptr;
  auto* spec = mem_new<EXTERNAL_DATA_SPEC>();
  spec->name = make_permanent(name);
  spec->documentation = make_permanent(documentation);
  spec->size = size;
  spec->fields = nullptr;
  // New specifications go to the front, so the list runs from newest to oldest.
  spec->next = external_data_specs;
  external_data_specs = spec;
  ui_extdata_defined(name->u.text);
  return spec;
}

EXTERNAL_FIELD* define_external_field(EXTERNAL_DATA_SPEC* spec, kel_object name, int32_t offset, int32_t length,
                                      bool explicit_functions, kel_object peek, kel_object poke) {
  // The lookup raises an error if the specification is not in the global list, so
  // define_external_data must have come first. A duplicate field name gives a warning and null.
  if (find_external_field(spec->name, name) != nullptr) {
    a_warning("Attempt to multiply define field %a in external data specification %a.", {name, spec->name});
    return nullptr;
  }
  // An offset of -1 asks for the place after the last field: with that field at 4 and 2 bytes
  // long, the new one starts at 6.
  if (offset == -1) offset = find_next_offset(spec);
  // Without explicit functions, peek holds the buffer type and poke the value type, so a missing
  // poke is filled with the type's default.
  if (!explicit_functions && poke == nullptr) poke = default_value_type(peek);
  auto* f = mem_new<EXTERNAL_FIELD>();
  f->name = make_permanent(name);
  f->specification = spec->name;
  f->offset = offset;
  f->length = length;
  // Bit 0 tells readers whether peek and poke hold functions or type keywords.
  f->flags = explicit_functions ? 1 : 0;
  f->peek = make_permanent(peek);
  f->poke = make_permanent(poke);
  // Inserts in offset order. Passing over equal offsets too keeps fields at the same offset in the
  // order they were defined.
  EXTERNAL_FIELD** link = &spec->fields;
  while (*link != nullptr && (*link)->offset <= offset) link = &(*link)->next;
  f->next = *link;
  *link = f;
  uint32_t b = bucket_of(spec->name, name);
  f->bucket_next = field_table[b];
  field_table[b] = f;
  // A declared size is only a minimum: with size 10, a field of 4 bytes at offset 8 raises it to
  // 12.
  spec->size = std::max(spec->size, find_next_offset(spec));
  return f;
}

int32_t find_next_offset(EXTERNAL_DATA_SPEC* spec) {
  if (spec == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Null external data specification passed to find_next_offset.");
  // The list is sorted, so its last entry has the highest offset; an empty list gives 0.
  EXTERNAL_FIELD* last = spec->fields;
  if (last == nullptr) return 0;
  while (last->next != nullptr) last = last->next;
  return clamp32(static_cast<int64_t>(last->offset) + field_bytes(last));
}

void check_field_overlap(EXTERNAL_DATA_SPEC* spec, kel_object name, int32_t offset, int32_t length) {
  int64_t end = static_cast<int64_t>(offset) + length;
  for (EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next) {
    int64_t f_end = static_cast<int64_t>(f->offset) + field_bytes(f);
    // Compares half-open ranges, first for fields starting at or before the new one, then for
    // those after it. Bytes 0 to 4 and 4 to 8 only touch, while a new field at 2 overlaps the
    // first.
    bool overlaps = (f->offset <= offset && f_end > offset) || (f->offset > offset && end > f->offset);
    if (overlaps) a_warning("Field %a overlaps field %a in def-external-data %a.", {name, f->name, spec->name});
  }
}

EXTERNAL_DATA_SPEC* find_external_data(kel_object name) {
  for (EXTERNAL_DATA_SPEC* s = external_data_specs; s != nullptr; s = s->next)
    if (s->name == name) return s;
  return nullptr;
}

EXTERNAL_FIELD* find_external_field(kel_object spec_name, kel_object field_name) {
  if (find_external_data(spec_name) == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "No external-data specification with name %a has been defined.", {spec_name});
  // Leaves before bucket_of would read the hash of something that is not a symbol.
  if (!is_symbol(field_name)) return nullptr;
  // A chain can mix fields of several specifications, so both names have to match.
  for (EXTERNAL_FIELD* f = field_table[bucket_of(spec_name, field_name)]; f != nullptr; f = f->bucket_next)
    if (f->name == field_name && f->specification == spec_name) return f;
  return nullptr;
}

kel_object default_value_type(kel_object buffer_type) {
  const TypeRow* row = type_row(buffer_type);
  return row != nullptr ? row->default_type : nullptr;
}

// Null covers an unknown buffer type, an unknown value type and a known pair without a conversion
// alike.
kel_object find_peek_conversion(kel_object buffer_type, kel_object value_type) {
  const TypeRow* row = type_row(buffer_type);
  int j = value_type_index(value_type);
  return row != nullptr && j >= 0 ? row->peek[j] : nullptr;
}

// Takes the value type first, the reverse of the peek lookup, following the direction of the
// conversion.
kel_object find_poke_conversion(kel_object value_type, kel_object buffer_type) {
  const TypeRow* row = type_row(buffer_type);
  int j = value_type_index(value_type);
  return row != nullptr && j >= 0 ? row->poke[j] : nullptr;
}

// The null test matters before start-up, when the entries of value_types are still null and would
// match.
bool is_value_type(kel_object keyword) { return keyword != nullptr && value_type_index(keyword) >= 0; }

void parse_def_external_data(STREAM* reader) {
  kel_object name = next_token(reader);
  if (!is_symbol(name)) parse_error("Missing the external data specification name.");
  kel_object documentation = nullptr;
  int32_t size = 0;
  kel_object token = next_token(reader);
  // Documentation and size are both optional and may come in either order; the first parenthesis
  // ends this part.
  while (token != LPAREN_TOKEN && token != RPAREN_TOKEN) {
    if (is_string(token)) {
      documentation = token;
    } else if (is_integer(token)) {
      if (token->u.i < 0) parse_error("External data specification size cannot be negative.");
      size = token->u.i;
    } else {
      parse_error("Parse error in def-external-data following data specification name.");
    }
    token = next_token(reader);
    // With both found, the token just read is left for the field loop, which rejects it unless it
    // is a parenthesis.
    if (documentation != nullptr && size != 0) break;
  }
  // An existing specification is replaced only here, so an error in the name, documentation or
  // size leaves it as it was.
  if (find_external_data(name) != nullptr) {
    a_warning("Redefining external data specification %a.", {name});
    a_delete_defext(name);
  }
  EXTERNAL_DATA_SPEC* spec = define_external_data(name, documentation, size);
  // A written size of 0 counts as no size, and the fields then determine it.
  bool size_given = size != 0;
  int32_t previous_end = 0;
  // The first round uses the token already read above; later rounds fetch the next one after each
  // field.
  for (;; token = next_token(reader)) {
    if (token == RPAREN_TOKEN) return;
    if (token != LPAREN_TOKEN) parse_error("Expected '(' to begin def-external-data field definition.");
    parse_field(reader, spec, size_given, previous_end);
  }
}

bool print_external_data(kel_object name, STREAM* s) {
  EXTERNAL_DATA_SPEC* spec = find_external_data(name);
  if (spec == nullptr) return false;
  a_printf(s, "\n(DEF-EXTERNAL-DATA %a\n\t", {spec->name});
  if (spec->documentation != nullptr) a_printf(s, "\"%a\" ", {spec->documentation});
  // The size is printed even if the definition gave none, so reading the text back treats a
  // nonzero size as given.
  a_printf(s, "%ld", {static_cast<long>(spec->size)});
  for (EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next) {
    a_printf(s, "\n\t(%a %ld %ld ", {f->name, static_cast<long>(f->offset), static_cast<long>(field_bytes(f))});
    // Explicit functions are printed by name in the parenthesized pair that parse_field reads;
    // otherwise the type keywords follow bare.
    if (f->flags & 1) {
      a_printf(s, "(%a %a))", {as_fcall(f->peek)->name, as_fcall(f->poke)->name});
    } else {
      a_printf(s, "%a", {f->peek});
      // Takes the upper half of the packed length: 131080 gives 2, while field_bytes printed the 8
      // before it.
      int32_t indicator = (f->length >> 16) & 0xFFFF;
      if (f->poke == nullptr)
        a_printf(s, ")");
      else if (indicator == 0)
        a_printf(s, " %a)", {f->poke});
      else
        a_printf(s, " %a %ld)", {f->poke, static_cast<long>(indicator)});
    }
  }
  a_printf(s, ")\n\n");
  return true;
}

bool a_delete_defext(kel_object name) {
  EXTERNAL_DATA_SPEC** link = &external_data_specs;
  while (*link != nullptr && (*link)->name != name) link = &(*link)->next;
  EXTERNAL_DATA_SPEC* spec = *link;
  if (spec == nullptr) return false;
  *link = spec->next;
  for (EXTERNAL_FIELD* f = spec->fields; f != nullptr;) {
    // The successor is read first, because the field's memory is gone after mem_delete.
    EXTERNAL_FIELD* next = f->next;
    // Must come before mem_delete, since it reads the names in the field and would otherwise leave
    // a dangling pointer in the bucket.
    unlink_from_bucket(f);
    mem_delete(f);
    f = next;
  }
  ui_extdata_removed(name->u.text);
  mem_delete(spec);
  return true;
}

void init_external_data() {
  // CLEAR has ended the engine memory the old records lived in.
  external_data_specs = nullptr;
  // The chains pointed into that same memory, so they are dropped without walking or freeing them.
  std::fill(std::begin(field_table), std::end(field_table), nullptr);
  EXTERNAL_FIELD_TABLE = field_table;
  install_external_data();
  size_t n = 0;
  const BUILTIN_DEF* rows = conversion_builtins(&n);
  register_builtins(rows, n);
  rows = buffer_builtins(&n);
  register_builtins(rows, n);
  rows = map_builtins(&n);
  register_builtins(rows, n);
  register_builtins(external_data_commands);
  // Must follow the registrations above, because it finds the conversion functions by name.
  init_buffer_data_types();
  a_add_exception(BUFFER_ERROR_SYMBOL, NIL_SYMBOL, 1);
  // From here on, definitions read at the top level and the saving of state reach this code
  // through these hooks.
  top_level_services.parse_def_external_data = parse_def_external_data;
  save_services.print_external_data = save_external_data;
}
