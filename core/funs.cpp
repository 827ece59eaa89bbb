// The function registry.
#include "core/funs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ex.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/nameindex.h"
#include "core/print.h"
#include "core/sysdata.h"

// Null until init_function_registry has run; find_function tests for that and finds nothing. Each
// linked record is both in a bucket chain here and in the name index, and the two must be changed
// together.
FCALL** FUNCTION_HASH_TABLE = nullptr;
// Linked through next, with the newest definition first.
ITERATOR_DEF* iterator_list = nullptr;
// While its lowest bit is set, each record that make_function_record fills is marked kFnSystem.
int32_t system_loading = 0;

// The row of nulls ends the walk in find_type_entry and must stay last.
const TYPE_ENTRY result_type_table[] = {
    {":SYMBOL", "char *", nullptr, nullptr},
    {":STRING", "char *", nullptr, nullptr},
    {":INTEGER", "long", nullptr, nullptr},
    {":FLOAT", "double", nullptr, nullptr},
    {":BOOLEAN", "boolean", nullptr, nullptr},
    {":KEL-OBJECT", "kel_object", nullptr, nullptr},
    {":EXTERNAL-POINTER", "void *", nullptr, nullptr},
    {":VOID", "void", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

// A symbol with exactly this name, permanent. The name is copied when the
// symbol is new, so callers may pass texts of any lifetime.
kel_object exact_symbol(const char* text) {
  // A symbol that already existed is made permanent as well, because the record or iterator being
  // defined will keep pointing to it.
  kel_object s = find_symbol(text);
  if (s == nullptr) s = a_string_to_symbol(text);
  s->header |= kPermanentBit;
  return s;
}

// A null text becomes an empty string, so the text fields of a record filled from here hold a
// string in either case.
kel_object permanent_string(const char* text) {
  kel_object s = a_kel_string(text != nullptr ? text : "");
  s->header |= kPermanentBit;
  return s;
}

// Returns a reference, so that assigning to it replaces the head of the chain in the table. The
// table must exist and the name must not be null.
FCALL*& bucket_of(kel_object name) { return FUNCTION_HASH_TABLE[name->hash % kFunctionBuckets]; }

// The records of FUNCTION_HASH_TABLE by name: the buckets keep the order
// the listings show, the index finds a name without walking its chain.
NameIndex<FCALL>& functions_by_name() {
  // Built on first use, so it does not depend on the order in which static objects of different
  // files are initialised.
  static NameIndex<FCALL> index;
  return index;
}

// Only the lowest bit decides: 1 and 3 count as set, 2 counts as clear. Callers holding a flag
// mask must therefore turn it into 0 or 1 first, as register_builtins does.
int32_t bit0(int32_t flag) { return flag & 1; }

// Steps 1-2 of a registration: the exact name symbol, refused when taken.
kel_object new_function_name(const char* name) {
  // Definitions call this first, before they parse a specification or make strings, so a refused
  // name leaves none of those behind.
  if (name == nullptr) name = "";
  kel_object symbol = exact_symbol(name);
  if (find_function(symbol) != nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Attempt to redefine the function %s.", {name});
  return symbol;
}

}  // namespace

// Must agree with bind_arguments, which writes a double into two cells.
int32_t cells_of_type(kel_object type_keyword) { return type_keyword == KW_FLOAT ? 2 : 1; }

void init_function_registry() {
  FUNCTION_HASH_TABLE = static_cast<FCALL**>(mem_alloc(kFunctionBuckets));
  for (int i = 0; i < kFunctionBuckets; ++i) FUNCTION_HASH_TABLE[i] = nullptr;
  // The index is cleared along with the buckets; otherwise it would still find records that are in
  // no chain.
  functions_by_name().clear();
  iterator_list = nullptr;
  // These hooks let the printer and the error module ask the registry for names and argument
  // counts.
  printer_hooks.function_name = fcall_function_name;
  error_hooks.find_function = function_counts;
}

// Either output pointer may be null, and neither target is written when the function is unknown. A
// declared count of -1 means that there is a rest parameter.
bool function_counts(kel_object name, int* required, int* declared) {
  FCALL* f = find_function(name);
  if (f == nullptr) return false;
  if (required != nullptr) *required = f->required_count;
  if (declared != nullptr) *declared = f->declared_count;
  return true;
}

const char* fcall_function_name(kel_object value) {
  FCALL* f = as_fcall(value);
  return f != nullptr ? fcall_name_text(f) : nullptr;
}

FCALL* make_function_record(FCALL* reuse, int32_t host, int32_t kel_function, int32_t special_form, void* code,
                            kel_object name, kel_object entry_point, kel_object result_type, kel_object compiler,
                            kel_object module, kel_object documentation, ARG_SPEC* parameters,
                            int32_t user_interface, int32_t schema_system, int32_t parser,
                            int32_t non_ada_deployable, int32_t browse, int32_t dual, int32_t internal,
                            int32_t link) {
  // A rewritten record keeps its address, so expression nodes that use that address as their
  // operator still refer to it.
  FCALL* f = reuse != nullptr ? reuse : mem_new<FCALL>();
  // Only a new record gets an empty link. Clearing it in a reused record would cut off the rest of
  // its bucket chain.
  if (reuse == nullptr) f->cell.next = nullptr;
  f->cell.header = KT_FCALL | kPermanentBit;
  f->cell.hash = 0;
  f->cell.aux = 0;
  // The payload points back to the record itself. expr_is_call uses this to tell a call from the
  // function cell, which has the same type code but lies at another address.
  f->cell.u.p = f;

  uint16_t flags = 0;
  if (bit0(host)) flags |= kFnHost;
  // No parameter asks for the Ada flag; it follows from the compiler symbol, compared by address.
  if (compiler != nullptr && (compiler == KW_ALSYS || compiler == KW_DEC_ADA || compiler == KW_VERDIX))
    flags |= kFnAda;
  if (bit0(kel_function)) flags |= kFnKel;
  if (bit0(special_form)) flags |= kFnSpecialForm;
  // Taken from the global loading state, not from a parameter, so it depends on when the record is
  // made.
  if (bit0(system_loading)) flags |= kFnSystem;
  if (bit0(user_interface)) flags |= kFnUserInterface;
  if (bit0(schema_system)) flags |= kFnSchemaSystem;
  if (bit0(parser)) flags |= kFnParser;
  if (bit0(non_ada_deployable)) flags |= kFnNonAdaDeployable;
  if (bit0(browse)) flags |= kFnBrowse;
  if (bit0(dual)) flags |= kFnDual;
  if (bit0(internal)) flags |= kFnInternal;
  // The mask is built from zero and stored whole, so a rewritten record keeps none of its old
  // flags.
  f->flags = flags;

  // The flags tell how this pointer is to be read: as a host function, as KEL code or as the
  // generator of a special form.
  f->code.raw = code;
  f->name = name;
  f->entry_point = entry_point;
  f->result_type = result_type;
  f->compiler = compiler;
  f->module = module;
  f->documentation = documentation;
  f->print_representation = nullptr;
  f->parameters = parameters;

  int16_t required = 0, declared = 0;
  bool rest = false;
  for (const ARG_SPEC* a = parameters; a != nullptr; a = a->next) {
    if (a->flags & kArgRequired) ++required;
    if (a->flags & kArgRest) rest = true;
    ++declared;
  }
  f->required_count = required;
  // With two required parameters and one optional, the counts are 2 and 3. Adding a rest parameter
  // turns the declared count into -1, meaning no upper limit, and leaves the required count at 2.
  f->declared_count = rest ? -1 : declared;

  // A rewritten record keeps its function cell.
  if (reuse == nullptr || f->function_cell == nullptr || kel_type(f->function_cell) != KT_FCALL ||
      f->function_cell->u.p != f)
    f->function_cell = make_pointer_cell(f, KT_FCALL);

  // A record made without link is complete, but find_function does not find it. A reused record is
  // not entered again and stays under the name it was first linked with.
  if (reuse == nullptr && bit0(link)) {
    // The chain's head is the record a name finds.
    functions_by_name().insert(name, f);
    FCALL*& head = bucket_of(name);
    f->cell.next = head != nullptr ? &head->cell : nullptr;
    head = f;
  }
  return f;
}

FCALL* find_function(kel_object symbol) {
  // Both tests let callers ask before the registry exists or with no symbol at all; the answer is
  // then the same as for an unknown name.
  if (symbol == nullptr || FUNCTION_HASH_TABLE == nullptr) return nullptr;
  return functions_by_name().find(symbol);
}

kel_object symbol_function(kel_object value) {
  // Each failure in this function gives a warning and NIL instead of an error, so the caller
  // carries on with NIL as the value.
  if (value == nullptr || kel_type(value) != KT_SYMBOL) {
    a_warning("Improper argument passed to SYMBOL-FUNCTION.");
    return NIL_SYMBOL;
  }
  FCALL* f = find_function(value);
  if (f == nullptr) {
    a_warning("No function named %s has been defined.", {value->u.text});
    return NIL_SYMBOL;
  }
  // A record can exist without code, and such a function is reported separately from an unknown
  // name.
  if (f->code.raw == nullptr) {
    a_warning("The function %s is not defined by an external function.", {value->u.text});
    return NIL_SYMBOL;
  }
  return fcall_value(f);
}

FCALL* def_user_fun(const char* name, const char* entry_point, const char* result_type, const char* compiler,
                    const char* module, const char* documentation, HostFunction function, const char* spec,
                    int32_t user_interface, int32_t schema_system, int32_t parser, int32_t non_ada_deployable,
                    int32_t browse, int32_t dual, int32_t internal) {
  // The name is checked first, and the record is linked only in the last step. If the name is
  // taken or the specification is malformed, the error leaves before anything has been entered in
  // the registry.
  kel_object symbol = new_function_name(name);
  ARG_SPEC* params = parse_arg_specs(spec);
  kel_object ep = permanent_string(entry_point);
  kel_object doc = permanent_string(documentation);
  // Types, compilers and modules are stored as symbols, so that later code can compare them with
  // keyword symbols by address. The compiler symbol also decides whether the Ada hooks surround
  // each call.
  kel_object rt = exact_symbol(result_type != nullptr ? result_type : "");
  kel_object comp = exact_symbol(compiler != nullptr ? compiler : "");
  kel_object mod = exact_symbol(module != nullptr ? module : "");
  return make_function_record(nullptr, 1, 0, 0, reinterpret_cast<void*>(function), symbol, ep, rt, comp, mod, doc,
                              params, user_interface, schema_system, parser, non_ada_deployable, browse, dual,
                              internal, 1);
}

FCALL* def_special_form(const char* name, const char* generator_name, const char* result_type,
                        SpecialFormGenerator generator, const char* spec, int32_t schema_system, int32_t browse,
                        int32_t internal) {
  // The record carries neither the host nor the KEL flag, so call_function refuses it. Its parser
  // and non-Ada-deployable flags are fixed at 1, and NIL stands for both compiler and module.
  kel_object symbol = new_function_name(name);
  ARG_SPEC* params = parse_arg_specs(spec);
  kel_object ep = permanent_string(generator_name);
  kel_object rt = exact_symbol(result_type != nullptr ? result_type : "");
  return make_function_record(nullptr, 0, 0, 1, reinterpret_cast<void*>(generator), symbol, ep, rt, NIL_SYMBOL,
                              NIL_SYMBOL, permanent_string(""), params, 0, schema_system, 1, 1, browse, 0, internal,
                              1);
}

// ---------------------------------------------------------------- argument specifications

ARG_SPEC* make_arg_spec(int32_t required, int32_t rest, int32_t evaluated, int32_t value, int32_t value_pointer,
                        int32_t sixth, kel_object name, kel_object type, kel_object default_value) {
  ARG_SPEC* a = mem_new<ARG_SPEC>();
  // Each switch is reduced to its lowest bit. parse_arg_specs passes zeros here and stores the
  // mask it has read afterwards.
  a->flags = static_cast<uint16_t>((bit0(required) ? kArgRequired : 0) | (bit0(rest) ? kArgRest : 0) |
                                   (bit0(evaluated) ? kArgEvaluated : 0) | (bit0(value) ? kArgValue : 0) |
                                   (bit0(value_pointer) ? kArgValuePointer : 0) | (bit0(sixth) ? kArgSixth : 0));
  a->name = name;
  a->type = type;
  a->default_value = default_value;
  a->next = nullptr;
  return a;
}

void free_arg_specs(ARG_SPEC* first) {
  // The link is read before its node is released. Only the nodes go; names, types and default
  // values are left alone.
  while (first != nullptr) {
    ARG_SPEC* next = first->next;
    mem_delete(first);
    first = next;
  }
}

namespace {
// Closes the String stream of the argument specification on every way out.
struct SpecStream {
  STREAM* s;
  // A stream that could not be opened leaves s null. The destructor allows for that, and
  // parse_arg_specs tests it before reading.
  explicit SpecStream(const char* text) : s(open_string_stream(text, "r")) {
    if (s != nullptr) mark_stream_private(s);
  }
  ~SpecStream() {
    if (s != nullptr) close_stream(s);
  }
  SpecStream(const SpecStream&) = delete;
  SpecStream& operator=(const SpecStream&) = delete;
};
}  // namespace

ARG_SPEC* parse_arg_specs(const char* spec) {
  // No text means no parameters, which is an empty list and not an error.
  if (spec == nullptr || *spec == '\0') return nullptr;
  SpecStream in(spec);
  if (in.s == nullptr) return nullptr;
  ARG_SPEC* first = nullptr;
  // tail is the address of the link to fill next, so the first node needs no special case and the
  // list keeps the order of the text.
  ARG_SPEC** tail = &first;
  // Reading a token or an unknown type letter can raise an error halfway through. The nodes made
  // so far are then freed here, while the destructor of SpecStream closes the stream.
  try {
    for (;;) {
      kel_object token = read_token(in.s, 1);
      if (token == nullptr || token == STOP_TOKEN) break;
      // The node joins the list before its flags and type are read, so the handler below frees it
      // too if one of those steps fails.
      ARG_SPEC* a = make_arg_spec(0, 0, 0, 0, 0, 0, token, nullptr, NIL_SYMBOL);
      *tail = a;
      tail = &a->next;
      read_stream_char(in.s);  // the blank
      uint16_t flags = 0;
      // The first digit is the lowest bit. For ITERATOR-NAME 101100y the digits set bits 0, 2 and
      // 3, giving 1 + 4 + 8 = 13, and the letter y then selects :SYMBOL.
      for (int bit = 0; bit < 6; ++bit)
        if (read_stream_char(in.s) == '1') flags |= static_cast<uint16_t>(1u << bit);
      a->flags = flags;
      a->type = char_type(read_stream_char(in.s));
      // A default follows only when the parameter is neither required nor rest. Reading one in the
      // other cases would swallow the next parameter's name. arg_specs_to_string uses the same
      // test and must stay in step.
      if (!(flags & (kArgRequired | kArgRest))) {
        // A text that ends before the default declares none.
        kel_object d = read_token(in.s, 1);
        a->default_value = (d != nullptr && d != STOP_TOKEN) ? d : NIL_SYMBOL;
      }
    }
  } catch (...) {
    free_arg_specs(first);
    throw;
  }
  return first;
}

namespace {

void write_text(STREAM* s, const char* text) { write_stream_string(s, text, 0, 0); }

// A default value as PRIN1 prints it; a variable token as ? and its name.
void print_default(STREAM* s, kel_object v) {
  // The null test must come first, because the switch below reads the type of the value.
  if (v == nullptr) {
    write_text(s, "NIL");
    return;
  }
  switch (kel_type(v)) {
    case KT_BVAR:
      write_text(s, "?");
      write_stream_string(s, static_cast<kel_object>(v->u.p)->u.text, 1, 0);
      return;
    case KT_BVARS:
      write_text(s, "$?");
      write_stream_string(s, static_cast<kel_object>(v->u.p)->u.text, 1, 0);
      return;
    default: print_token_value(s, v, 1); return;
  }
}

}  // namespace

char* arg_specs_to_string(const ARG_SPEC* first, STREAM* output) {
  // Writes the layout that parse_arg_specs reads: name, blank, six digits from the lowest bit up,
  // type letter, a default where one applies, and a closing blank that separates it from the next
  // name.
  for (const ARG_SPEC* a = first; a != nullptr; a = a->next) {
    if (a->name == nullptr)
      write_text(output, "NIL");
    else
      print_token_value(output, a->name, 1);
    write_text(output, " ");
    for (int bit = 0; bit < 6; ++bit) write_text(output, (a->flags & (1u << bit)) ? "1" : "0");
    char letter[2] = {static_cast<char>(type_char(a->type)), '\0'};
    write_text(output, letter);
    if (!(a->flags & (kArgRequired | kArgRest))) {
      write_text(output, " ");
      print_default(output, a->default_value);
    }
    write_text(output, " ");
  }
  long length = string_stream_length(output);
  // A negative length is treated as an empty text, since the cast below would turn it into a huge
  // size.
  if (length < 0) length = 0;
  // The block comes from the allocator and passes to the caller. If the stream yields no text, it
  // holds an empty string, so the result can still be printed.
  char* text = static_cast<char*>(mem_alloc(text_units(static_cast<size_t>(length))));
  if (get_stream_string(text, output) == nullptr) text[0] = '\0';
  return text;
}

kel_object char_type(int letter) {
  switch (letter) {
    case 'a': return KW_KEL_OBJECT;
    case 'b': return KW_BOOLEAN;
    case 'c': return KW_EXTERNAL_POINTER;
    case 'f': return KW_FLOAT;
    case 'i': return KW_INTEGER;
    case 's': return KW_STRING;
    case 'y': return KW_SYMBOL;
    default:
      // A negative letter, which is not a character, is shown as code 0.
      a_error(DEFAULT_ERROR_SYMBOL, "Internal error: CHAR_TYPE detected an invalid type code %c.",
              {letter < 0 ? 0 : letter});
  }
}

int type_char(kel_object keyword) {
  if (keyword == KW_KEL_OBJECT) return 'a';
  if (keyword == KW_BOOLEAN) return 'b';
  if (keyword == KW_EXTERNAL_POINTER) return 'c';
  if (keyword == KW_FLOAT) return 'f';
  if (keyword == KW_INTEGER) return 'i';
  if (keyword == KW_STRING) return 's';
  if (keyword == KW_SYMBOL) return 'y';
  // char_type has no case for v, so a specification written with this letter cannot be read back.
  // The other letters convert in both directions.
  if (keyword == KW_VOID) return 'v';
  a_error(DEFAULT_ERROR_SYMBOL, "Internal error: TYPE_CHAR detected the invalid type code %A.", {keyword});
}

const TYPE_ENTRY* find_type_entry(const char* keyword, const TYPE_ENTRY* table) {
  // A missing keyword or table finds nothing. The comparison is by text and exact, including case
  // and the leading colon.
  if (keyword == nullptr || table == nullptr) return nullptr;
  for (const TYPE_ENTRY* e = table; e->keyword != nullptr; ++e)
    if (std::strcmp(e->keyword, keyword) == 0) return e;
  return nullptr;
}

const char* c_type_name(const char* keyword) {
  // With :FLOAT this gives double; a keyword that is not in the table gives null.
  const TYPE_ENTRY* e = find_type_entry(keyword, result_type_table);
  return e != nullptr ? e->c_type : nullptr;
}

// ---------------------------------------------------------------- iterators

ITERATOR_DEF* find_iterator(kel_object value) {
  // Names are compared by address, which works because defiterator takes its symbols from
  // exact_symbol, where an existing symbol is found again.
  if (value == nullptr || kel_type(value) != KT_SYMBOL) return nullptr;
  for (ITERATOR_DEF* it = iterator_list; it != nullptr; it = it->next)
    if (it->name == value) return it;
  return nullptr;
}

ITERATOR_DEF* defiterator(const char* name, const char* init_function, const char* increment_function,
                          const char* end_function) {
  // Only the names of the three functions are recorded. Whether functions with those names exist
  // is not checked here.
  if (name == nullptr) name = "";
  kel_object symbol = exact_symbol(name);
  if (find_iterator(symbol) != nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Attempt to redefine the iterator %s.", {name});
  ITERATOR_DEF* it = mem_new<ITERATOR_DEF>();
  it->name = symbol;
  it->init_function = exact_symbol(init_function != nullptr ? init_function : "");
  it->increment_function = exact_symbol(increment_function != nullptr ? increment_function : "");
  it->end_function = exact_symbol(end_function != nullptr ? end_function : "");
  // The new iterator goes to the front and is complete by then, so the list does not show a
  // half-filled entry.
  it->next = iterator_list;
  iterator_list = it;
  return it;
}

HostCell host_defiterator(const HostCell* args, int32_t count) {
  // With fewer than four cells nothing is defined and no error is raised. The returned 0 carries
  // no meaning, because the result type is :VOID.
  if (count < 4) return 0;
  defiterator(text_of_cell(args[0]), text_of_cell(args[1]), text_of_cell(args[2]), text_of_cell(args[3]));
  return 0;
}

// The four parameters are symbols of one cell each, which gives the four cells that
// host_defiterator requires. The final 0 sets no registration flags.
const BUILTIN_DEF defiterator_builtin = {
    "DEFITERATOR", "defiterator", ":VOID", ":MSC", "", "", host_defiterator,
    "ITERATOR-NAME 101100y INIT-FUNCTION-NAME 101100y INCREMENT-FUNCTION-NAME 101100y END-FUNCTION-NAME 101100y ",
    0};

// ---------------------------------------------------------------- registration tables

void register_builtins(const BUILTIN_DEF* rows, size_t count) {
  // Rows are registered in order. A name already taken raises an error at its row, and the rows
  // before it stay registered.
  for (size_t i = 0; i < count; ++i) {
    const BUILTIN_DEF& r = rows[i];
    // Each mask test is turned into 0 or 1 because make_function_record looks only at the lowest
    // bit: a flag of value 8 passed as it is would count as clear. Host, Ada and system flags in a
    // row are not passed on; they are worked out when the record is made.
    def_user_fun(r.name, r.entry_point, r.result_type, r.compiler, r.module, r.documentation, r.function, r.spec,
                 (r.flags & kFnUserInterface) ? 1 : 0, (r.flags & kFnSchemaSystem) ? 1 : 0,
                 (r.flags & kFnParser) ? 1 : 0, (r.flags & kFnNonAdaDeployable) ? 1 : 0,
                 (r.flags & kFnBrowse) ? 1 : 0, (r.flags & kFnDual) ? 1 : 0, (r.flags & kFnInternal) ? 1 : 0);
  }
}
