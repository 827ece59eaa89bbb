// IO buffers, PEEK and POKE, and the conversion functions.
#include "foreign/iobuffer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/io.h"
#include "core/nsys.h"
#include "core/sysdata.h"
#include "foreign/extdata.h"
#include "foreign/pointers.h"
#include "foreign/regions.h"

namespace {

// Every buffer cell ever made, so that a freed buffer's cell (kept with a
// null payload) is still owned. The registry is never destroyed: buffers
// may be used until the process ends.
std::vector<KelObject*>& buffer_cells() {
  static auto* cells = new std::vector<KelObject*>;
  return *cells;
}

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }
// The low half of a length word is the byte count. The high half can carry a second number:
// FLOAT-TO-CHAR reads its decimals there, so 0x00020008 means 8 bytes with 2 decimals.
int32_t low16(int32_t length) { return length & 0xFFFF; }

// Turns a null from io_buffer_data into an error, so callers use the result without a test of
// their own. A freed buffer takes the same path as a value of another type. `text` must hold one
// %a for the value.
IO_BUFFER_DATA* buffer_or_error(kel_object v, const char* text) {
  IO_BUFFER_DATA* d = io_buffer_data(v);
  if (d == nullptr) a_error(DEFAULT_ERROR_SYMBOL, text, {v});
  return d;
}

// The region is forgotten before the block is freed, since the allocator may hand the same address
// to a later block. This undoes the note_region call in make_io_buffer.
void free_data(IO_BUFFER_DATA* d) {
  foreign::forget_region(d->bytes, foreign::RegionKind::kBufferBytes);
  std::free(d);
}

// ---------------------------------------------------------------- conversions

// The families of conversion functions, each reported under its first
// name.
enum Family {
  // is_peek_family splits the list after kCharToSymbol, and family_names is indexed by these
  // values. A new family must go on the proper side of that split, with its name at the same
  // position in family_names.
  kFixedToInt, kUfixedToInt, kFixedToFloat, kUfixedToFloat, kFixedToBool, kUfixedToBool, kFltptToFloat,
  kCharToInt, kCharToFloat, kCharToString, kCharToSymbol, kIntToFixed, kIntToUfixed, kBoolToFixed,
  kFloatToFixed, kFloatToUfixed, kIntToChar, kFloatToChar, kStringToChar, kSymbolToChar, kFloatToFltpt,
};
const char* const family_names[] = {
    "FIXED-TO-INT",  "UFIXED-TO-INT",  "FIXED-TO-FLOAT", "UFIXED-TO-FLOAT", "FIXED-TO-BOOL",  "UFIXED-TO-BOOL",
    "FLTPT-TO-FLOAT", "CHAR-TO-INT",   "CHAR-TO-FLOAT",  "CHAR-TO-STRING",  "CHAR-TO-SYMBOL", "INT-TO-FIXED",
    "INT-TO-UFIXED", "BOOL-TO-FIXED",  "FLOAT-TO-FIXED", "FLOAT-TO-UFIXED", "INT-TO-CHAR",    "FLOAT-TO-CHAR",
    "STRING-TO-CHAR", "SYMBOL-TO-CHAR", "FLOAT-TO-FLTPT",
};

bool is_peek_family(Family f) { return f <= kCharToSymbol; }

// Sets io_error_code before reporting, 1 for a peek and 2 for a poke, so the code is in place when
// a_cerror runs. When a_cerror comes back, NIL becomes the result of the conversion.
kel_object invalid(Family f) {
  io_error_code = is_peek_family(f) ? 1 : 2;
  a_cerror(BUFFER_ERROR_SYMBOL, "Invalid arguments to conversion function %s.", {family_names[f]});
  return NIL_SYMBOL;
}

// The integer of 1, 2 or 4 bytes (3 bytes read as the low bytes of 4).
int32_t read_integer(const unsigned char* p, int32_t n, bool is_signed) {
  // Starting from zero leaves the bytes not copied at 0. The copied bytes land at the low end of
  // the word on a little-endian machine, which this code depends on: one byte FF gives 0xFF, then
  // -1 when signed or 255 when unsigned. n must be 1 to 4, which convert checks.
  uint32_t work = 0;
  std::memcpy(&work, p, static_cast<size_t>(n));
  if (n == 1) return is_signed ? static_cast<int8_t>(work) : static_cast<uint8_t>(work);
  if (n == 2) return is_signed ? static_cast<int16_t>(work) : static_cast<uint16_t>(work);
  return static_cast<int32_t>(work);
}

// Keeps the low n bytes of v and drops the rest without an error: 300 is 0x12C, so with n = 1 the
// byte stored is 0x2C, or 44. The caller must hold n to 4, the size of `work`.
void write_integer(unsigned char* p, int32_t n, int32_t v) {
  uint32_t work = static_cast<uint32_t>(v);
  std::memcpy(p, &work, static_cast<size_t>(n));
}

// The low 32 bits of a double truncated toward zero (0 for what is no
// number).
int32_t truncate_float(double x) {
  if (!std::isfinite(x)) return 0;
  // Reduces modulo 2^32 in floating point first, because casting a double outside the target's
  // range is undefined. 4294967298.0 gives 2.
  double m = std::fmod(std::trunc(x), 4294967296.0);
  // fmod keeps the sign of its first operand, so a negative remainder is moved up into 0 to 2^32 -
  // 1: -1.0 becomes 4294967295, whose bits read as int32_t are -1 again.
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

std::string text_of(const unsigned char* p, int32_t n) { return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)); }

template <class... A>
std::string format(const char* fmt, A... args) {
  // The first call only measures; the second writes into a string of that size. The arguments are
  // therefore passed twice and must be plain values.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Stores the first n characters of the text, padded with `pad` when it is
// shorter (formatted numbers are never shorter).
void store_text(unsigned char* p, int32_t n, const std::string& text, char pad) {
  // No terminator is written: all n bytes are text or padding. With n = 5, "AB" becomes AB and
  // three pads, and "ABCDEFG" becomes ABCDE.
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<size_t>(i) < text.size() ? static_cast<unsigned char>(text[i]) : pad;
}

// Does the work of all 21 families on the n bytes at p, which the caller must have checked, as
// nothing here can. Peeks ignore `value`. Pokes return `value` itself, except the two
// float-to-integer families, which return the integer made from it.
kel_object convert(Family f, unsigned char* p, int32_t length, kel_object value) {
  int32_t n = low16(length);
  if (p == nullptr || length <= 0 || n == 0) return invalid(f);
  switch (f) {
    case kFixedToInt:
    case kUfixedToInt:
    case kFixedToBool:
    case kUfixedToBool:
    case kFixedToFloat:
    case kUfixedToFloat: {
      // Tests the whole word, not only n, so a length with something in its high half is refused
      // here too. It also keeps n within the 4 bytes that read_integer copies.
      if (length > 4) return invalid(f);
      bool is_signed = f == kFixedToInt || f == kFixedToBool || f == kFixedToFloat;
      int32_t v = read_integer(p, n, is_signed);
      if (f == kFixedToBool || f == kUfixedToBool) return v != 0 ? T_SYMBOL : NIL_SYMBOL;
      if (f == kFixedToFloat || f == kUfixedToFloat) return intern_float(static_cast<double>(v));
      return intern_integer(v);
    }
    case kFltptToFloat: {
      if (length > 8) return invalid(f);
      unsigned char work[8] = {};
      std::memcpy(work, p, static_cast<size_t>(n));
      if (n == 4) {
        float x;
        std::memcpy(&x, work, sizeof x);
        return intern_float(x);
      }
      double x;
      std::memcpy(&x, work, sizeof x);
      return intern_float(x);
    }
    case kCharToInt: return intern_integer(string_to_int32(text_of(p, n).c_str()));
    case kCharToFloat: return intern_float(std::strtod(text_of(p, n).c_str(), nullptr));
    case kCharToString: return a_kel_string(text_of(p, n).c_str());
    case kCharToSymbol: {
      // Going through c_str() cuts the text at a zero byte; the next line cuts it at the first
      // space, or keeps all of it when find returns npos. "ABC  " gives ABC, and "AB CD" gives AB.
      std::string t = text_of(p, n).c_str();
      return a_string_to_symbol(t.substr(0, t.find(' ')).c_str());
    }
    case kIntToFixed:
    case kIntToUfixed:
      if (length > 4 || value == nullptr || kel_type(value) != KT_INTEGER) return invalid(f);
      write_integer(p, n, value->u.i);
      return value;
    case kFloatToFixed:
    case kFloatToUfixed: {
      if (length > 4 || value == nullptr || kel_type(value) != KT_FLOAT) return invalid(f);
      // The value is narrowed twice: truncate_float brings it to 32 bits, then write_integer to n
      // bytes. The result returned is the 32-bit one, so 300.7 into 1 byte stores 44 and returns
      // 300.
      int32_t v = truncate_float(*value->u.f);
      write_integer(p, n, v);
      return intern_integer(v);
    }
    case kBoolToFixed:
      if (length != 1 && length != 2 && length != 4) return invalid(f);
      write_integer(p, n, is_nil(value) ? 0 : 1);
      return value;
    case kIntToChar:
      if (value == nullptr || kel_type(value) != KT_INTEGER) return invalid(f);
      // Width and precision are both n, which fills with leading zeros: 42 with n = 5 gives 00042.
      store_text(p, n, format("%0*.*ld", static_cast<int>(n), static_cast<int>(n), static_cast<long>(value->u.i)), ' ');
      return value;
    case kFloatToChar: {
      if (value == nullptr || kel_type(value) != KT_FLOAT) return invalid(f);
      // The high half of the length word is the number of decimals. With 0x00020008 and 3.14159, n
      // is 8 and decimals is 2, giving 00003.14.
      int decimals = (length >> 16) & 0xFFFF;
      store_text(p, n, format("%0*.*lf", static_cast<int>(n), decimals, *value->u.f), ' ');
      return value;
    }
    case kStringToChar:
    case kSymbolToChar:
      if (value == nullptr || (kel_type(value) != KT_STRING && kel_type(value) != KT_SYMBOL)) return invalid(f);
      store_text(p, n, value->u.text, ' ');
      return value;
    case kFloatToFltpt:
      if (length > 8 || value == nullptr || kel_type(value) != KT_FLOAT) return invalid(f);
      if (n == 4) {
        float x = static_cast<float>(*value->u.f);
        std::memcpy(p, &x, sizeof x);
      } else if (n == 8) {
        std::memcpy(p, value->u.f, sizeof(double));
      }
      return value;
  }
  return NIL_SYMBOL;
}

// 1 while the engine calls a conversion on bytes it has checked (PEEK,
// POKE and their byte forms). A call from the language (FUNCALL of the
// function value) has only the text of a STRING as its bytes: a peek may
// not reach past that text, and a poke is refused, since the text is an
// interned value that must not change.
int32_t engine_conversion_call = 0;

template <Family F>
HostCell host_convert(const HostCell* args, int32_t count) {
  auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(text_of_cell(count > 0 ? args[0] : 0)));
  int32_t length = count > 1 ? int_of_cell(args[1]) : 0;
  kel_object value = count > 2 ? value_of_cell(args[2]) : nullptr;
  // strlen bounds the bytes a language call can reach: with the text "123", a length of 3 passes
  // and 4 is refused. Pokes are refused before the length matters. Engine calls skip the test, as
  // their bytes may hold zeros anywhere.
  if (!engine_conversion_call && p != nullptr &&
      (!is_peek_family(F) || static_cast<size_t>(low16(length)) > std::strlen(reinterpret_cast<char*>(p))))
    return cell_of_value(invalid(F));
  return cell_of_value(convert(F, p, length, value));
}

// Calls a conversion function (built-in or explicit) on the bytes.
kel_object call_conversion(kel_object function, unsigned char* p, int32_t length, kel_object value, bool poke) {
  // The function must already have the shape is_conversion_function tests, because code.host is
  // called with no check here.
  FCALL* f = as_fcall(function);
  HostCell cells[3] = {cell_of_pointer(p), cell_of_int(length), cell_of_value(value)};
  // Marks the call as one on checked bytes for as long as this scope lasts. The destructor puts
  // back the saved value, not 0, so a conversion started within another leaves the outer one still
  // marked, and leaving by a C++ exception restores the mark as well.
  struct Checked {
    int32_t saved = engine_conversion_call;
    Checked() { engine_conversion_call = 1; }
    ~Checked() { engine_conversion_call = saved; }
  } checked;
  return value_of_cell(f->code.host(cells, poke ? 3 : 2));
}

// The explicit function named by a symbol (PEEK-BYTES, POKE-BYTES).
kel_object named_function(kel_object name, bool poke, const char* missing) {
  // An undefined name and a function of the wrong shape raise the same error, worded by the
  // caller. The shape test has to precede call_conversion, which passes raw bytes.
  FCALL* f = find_function(name);
  if (f == nullptr || !is_conversion_function(fcall_value(f), poke)) a_error(DEFAULT_ERROR_SYMBOL, missing, {name});
  return fcall_value(f);
}

// ---------------------------------------------------------------- built-ins

kel_object arg(const HostCell* args, int32_t count, int32_t i) { return host_detail::value_arg(args, count, i); }

HostCell host_a_alloc_sized_buffer(const HostCell* args, int32_t count) {
  return cell_of_value(make_io_buffer(count > 0 ? int_of_cell(args[0]) : 0, "ALLOC-SIZED-BUFFER"));
}

HostCell host_a_alloc_buffer(const HostCell* args, int32_t count) {
  kel_object name = arg(args, count, 0);
  EXTERNAL_DATA_SPEC* spec = find_external_data(name);
  if (spec == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "No external data specification named %a.", {name});
  return cell_of_value(make_io_buffer(spec->size, "ALLOC-SIZED-BUFFER"));
}

HostCell host_a_get_buffer_size(const HostCell* args, int32_t count) {
  return cell_of_int(buffer_or_error(arg(args, count, 0), "Non buffer passed to GET-BUFFER-SIZE: %a")->size);
}
HostCell host_a_get_buffer_data_length(const HostCell* args, int32_t count) {
  return cell_of_int(buffer_or_error(arg(args, count, 0), "Non buffer passed to GET-BUFFER-DATA-LENGTH: %a")->length);
}
HostCell host_a_set_buffer_data_length(const HostCell* args, int32_t count) {
  IO_BUFFER_DATA* d = buffer_or_error(arg(args, count, 0), "Non buffer passed to SET-BUFFER-DATA-LENGTH: %a");
  int32_t length = count > 1 ? int_of_cell(args[1]) : 0;
  // Only negative lengths are refused. A length above the buffer's size is accepted, and
  // peek_bytes copes by taking the smaller of the two.
  if (length < 0) a_error(DEFAULT_ERROR_SYMBOL, "Negative length passed to SET-BUFFER-DATA-LENGTH: %ld", {static_cast<long>(length)});
  int32_t old = d->length;
  d->length = length;
  return cell_of_int(old);
}

unsigned char fill_character(kel_object v, const char* text) {
  // An integer gives its low byte, so 321 fills with 65, as does the text "A".
  if (v != nullptr && kel_type(v) == KT_INTEGER) return static_cast<unsigned char>(v->u.i);
  if (v != nullptr && (kel_type(v) == KT_STRING || kel_type(v) == KT_SYMBOL)) return static_cast<unsigned char>(v->u.text[0]);
  a_error(DEFAULT_ERROR_SYMBOL, text, {a_type_of(v)});
}

HostCell host_a_init_buffer(const HostCell* args, int32_t count) {
  IO_BUFFER_DATA* d = buffer_or_error(arg(args, count, 0), "Non-buffer passed to INIT-BUFFER: %a");
  unsigned char c = fill_character(arg(args, count, 1), "Illegal initialization type passed to INIT-BUFFER: %a");
  std::memset(d->bytes, c, static_cast<size_t>(d->size));
  d->length = d->size;
  return 0;
}

HostCell host_a_init_field(const HostCell* args, int32_t count) {
  IO_BUFFER_DATA* d = buffer_or_error(arg(args, count, 0), "Non-buffer passed to INIT-FIELD: %a");
  kel_object spec = arg(args, count, 1);
  kel_object name = arg(args, count, 2);
  if (!is_symbol(spec)) a_error(DEFAULT_ERROR_SYMBOL, "Non-symbol passed as external name: %a", {spec});
  if (!is_symbol(name)) a_error(DEFAULT_ERROR_SYMBOL, "Non-symbol passed as field name: %a", {name});
  EXTERNAL_FIELD* f = find_external_field(spec, name);
  if (f == nullptr) {
    a_warning("Field %a does not exist in def-external %a in INIT-FIELD.", {name, spec});
    return 0;
  }
  unsigned char c = fill_character(arg(args, count, 3), "Illegal initialization type passed to INIT-FIELD: %a");
  int64_t end = static_cast<int64_t>(f->offset) + field_bytes(f);
  if (end > d->size) a_error(DEFAULT_ERROR_SYMBOL, "Invalid field length: %ld.", {static_cast<long>(field_bytes(f))});
  std::memset(d->bytes + f->offset, c, static_cast<size_t>(field_bytes(f)));
  // The data length only grows. With data length 8, a 4-byte field at offset 10 raises it to 14; a
  // field that ends at 6 leaves it at 8. In the first case bytes 8 and 9 then count as data too,
  // with whatever they already held.
  if (d->length < end) d->length = static_cast<int32_t>(end);
  return 0;
}

HostCell host_a_copy_buffer(const HostCell* args, int32_t count) {
  IO_BUFFER_DATA* d = buffer_or_error(arg(args, count, 0), "Invalid buffer passed to COPY-BUFFER: %a");
  kel_object copy = make_io_buffer(d->size, "COPY-BUFFER");
  IO_BUFFER_DATA* c = io_buffer_data(copy);
  // Copies the whole block, not just the bytes within the data length, so what lies past that
  // length survives in the copy; the length is copied separately.
  std::memcpy(c->bytes, d->bytes, static_cast<size_t>(d->size));
  c->length = d->length;
  return cell_of_value(copy);
}

HostCell host_a_free_buffer(const HostCell* args, int32_t count) {
  kel_object v = arg(args, count, 0);
  IO_BUFFER_DATA* d = buffer_or_error(v, "Attempt to free non-buffer in FREE-BUFFER: %a");
  // The cell is cleared before the block goes, so that io_buffer_data cannot hand out freed bytes.
  // A second FREE-BUFFER finds null and is refused by buffer_or_error. The cell itself stays in
  // buffer_cells.
  v->u.p = nullptr;
  free_data(d);
  return cell_of_value(T_SYMBOL);
}

HostCell host_peek_f_kel(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  int32_t offset = count > 1 ? int_of_cell(args[1]) : 0;
  int32_t length = count > 2 ? int_of_cell(args[2]) : 0;
  kel_object buffer_type = arg(args, count, 3);
  kel_object kel_type_arg = arg(args, count, 4);
  kel_object value_type = nullptr;
  kel_object function = nullptr;
  // KELTYPE serves two purposes. A value type, or NIL for the default, leads to the conversion
  // table; another symbol is the name of an explicit function. Types are tested first, so a symbol
  // that is both counts as a type.
  if (is_nil(kel_type_arg) || is_value_type(kel_type_arg)) {
    value_type = is_nil(kel_type_arg) ? nullptr : kel_type_arg;
  } else if (is_symbol(kel_type_arg)) {
    function = named_function(kel_type_arg, false, "%a is not a valid function name.");
  } else {
    a_error(DEFAULT_ERROR_SYMBOL, "Symbol %a is not a valid kel type and is not a function name.", {kel_type_arg});
  }
  return cell_of_value(peek_bytes(buffer, offset, length, buffer_type, value_type, function));
}

HostCell host_poke_f_kel(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  int32_t offset = count > 1 ? int_of_cell(args[1]) : 0;
  int32_t length = count > 2 ? int_of_cell(args[2]) : 0;
  kel_object buffer_type = arg(args, count, 3);
  kel_object value_type = arg(args, count, 4);
  kel_object value = arg(args, count, 5);
  kel_object confun = arg(args, count, 6);
  kel_object function = nullptr;
  if (!is_nil(confun)) {
    if (!is_symbol(confun)) a_error(DEFAULT_ERROR_SYMBOL, "Function name %a is not a symbol.", {confun});
    function = named_function(confun, true, "No function named %a has been defined.");
  }
  return cell_of_value(poke_bytes(buffer, offset, length, buffer_type, value_type, value, function));
}

HostCell host_a_peek(const HostCell* args, int32_t count) {
  return cell_of_value(a_peek(arg(args, count, 0), arg(args, count, 1), arg(args, count, 2)));
}
HostCell host_a_poke(const HostCell* args, int32_t count) {
  return cell_of_value(a_poke(arg(args, count, 0), arg(args, count, 1), arg(args, count, 2), arg(args, count, 3)));
}

// The field of PEEK and POKE, after the checks of both.
EXTERNAL_FIELD* field_for(kel_object buffer, kel_object spec, kel_object name, const char* invalid_buffer) {
  if (io_buffer_data(buffer) == nullptr) a_error(DEFAULT_ERROR_SYMBOL, invalid_buffer);
  if (!is_symbol(spec)) a_error(DEFAULT_ERROR_SYMBOL, "Invalid name %a for external data specification.", {spec});
  if (!is_symbol(name)) a_error(DEFAULT_ERROR_SYMBOL, "Invalid name %a for field specification.", {name});
  EXTERNAL_FIELD* f = find_external_field(spec, name);
  if (f == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "No field named %a in external data specification %a.", {name, spec});
  return f;
}

// The bytes of a field with explicit functions, which must lie inside the
// buffer.
unsigned char* explicit_field_bytes(kel_object buffer, const EXTERNAL_FIELD* f) {
  IO_BUFFER_DATA* d = io_buffer_data(buffer);
  // The range is held to the buffer's size alone; the data length is neither tested nor raised on
  // this path, unlike in peek_bytes and poke_bytes.
  if (static_cast<int64_t>(f->offset) + field_bytes(f) > d->size)
    a_error(DEFAULT_ERROR_SYMBOL, "Invalid field length: %ld.", {static_cast<long>(field_bytes(f))});
  return d->bytes + f->offset;
}

// The family's enumerator serves twice, as the template argument that fixes F at compile time and,
// through #family, as the entry name text. Each family thus gets its own plain function pointer.
#define CONV(name, family, spec) \
  {name, #family, ":KEL-OBJECT", ":MSC", "", "", host_convert<family>, spec, kFnNonAdaDeployable | kFnInternal}
#define PEEK_ANY "NIL 101100s NIL 101100i "
#define PEEK_W(n) "NIL 101100s LENGTH 001100i " #n " "
#define POKE_ANY "NIL 101100s NIL 101100i NIL 101100a "
#define POKE_W(n) "NIL 101100s LENGTH 001100i " #n " NIL 101100a "

const BUILTIN_DEF conversion_rows[] = {
    CONV("FIXED-TO-INT", kFixedToInt, PEEK_ANY),         CONV("8BIT-TO-INT", kFixedToInt, PEEK_W(1)),
    CONV("16BIT-TO-INT", kFixedToInt, PEEK_W(2)),        CONV("32BIT-TO-INT", kFixedToInt, PEEK_W(4)),
    CONV("UFIXED-TO-INT", kUfixedToInt, PEEK_ANY),       CONV("U8BIT-TO-INT", kUfixedToInt, PEEK_W(1)),
    CONV("U16BIT-TO-INT", kUfixedToInt, PEEK_W(2)),      CONV("U32BIT-TO-INT", kUfixedToInt, PEEK_W(4)),
    CONV("FIXED-TO-FLOAT", kFixedToFloat, PEEK_ANY),     CONV("8BIT-TO-FLOAT", kFixedToFloat, PEEK_W(1)),
    CONV("16BIT-TO-FLOAT", kFixedToFloat, PEEK_W(2)),    CONV("32BIT-TO-FLOAT", kFixedToFloat, PEEK_W(4)),
    CONV("UFIXED-TO-FLOAT", kUfixedToFloat, PEEK_ANY),   CONV("U8BIT-TO-FLOAT", kUfixedToFloat, PEEK_W(1)),
    CONV("U16BIT-TO-FLOAT", kUfixedToFloat, PEEK_W(2)),  CONV("U32BIT-TO-FLOAT", kUfixedToFloat, PEEK_W(4)),
    CONV("FIXED-TO-BOOL", kFixedToBool, PEEK_ANY),       CONV("8BIT-TO-BOOL", kFixedToBool, PEEK_W(1)),
    CONV("16BIT-TO-BOOL", kFixedToBool, PEEK_W(2)),      CONV("32BIT-TO-BOOL", kFixedToBool, PEEK_W(4)),
    CONV("UFIXED-TO-BOOL", kUfixedToBool, PEEK_ANY),     CONV("U8BIT-TO-BOOL", kUfixedToBool, PEEK_W(1)),
    CONV("U16BIT-TO-BOOL", kUfixedToBool, PEEK_W(2)),    CONV("U32BIT-TO-BOOL", kUfixedToBool, PEEK_W(4)),
    CONV("FLTPT-TO-FLOAT", kFltptToFloat, PEEK_ANY),     CONV("SINGLE-TO-FLOAT", kFltptToFloat, PEEK_W(4)),
    CONV("DOUBLE-TO-FLOAT", kFltptToFloat, PEEK_W(8)),   CONV("CHAR-TO-INT", kCharToInt, PEEK_ANY),
    CONV("CHAR-TO-FLOAT", kCharToFloat, PEEK_ANY),       CONV("CHAR-TO-STRING", kCharToString, PEEK_ANY),
    CONV("CHAR-TO-SYMBOL", kCharToSymbol, PEEK_ANY),     CONV("INT-TO-FIXED", kIntToFixed, POKE_ANY),
    CONV("INT-TO-8BIT", kIntToFixed, POKE_W(1)),         CONV("INT-TO-16BIT", kIntToFixed, POKE_W(2)),
    CONV("INT-TO-32BIT", kIntToFixed, POKE_W(4)),        CONV("INT-TO-UFIXED", kIntToUfixed, POKE_ANY),
    CONV("INT-TO-U8BIT", kIntToUfixed, POKE_W(1)),       CONV("INT-TO-U16BIT", kIntToUfixed, POKE_W(2)),
    CONV("INT-TO-U32BIT", kIntToUfixed, POKE_W(4)),      CONV("BOOL-TO-FIXED", kBoolToFixed, POKE_ANY),
    CONV("FLOAT-TO-FIXED", kFloatToFixed, POKE_ANY),     CONV("FLOAT-TO-8BIT", kFloatToFixed, POKE_W(1)),
    CONV("FLOAT-TO-16BIT", kFloatToFixed, POKE_W(2)),    CONV("FLOAT-TO-32BIT", kFloatToFixed, POKE_W(4)),
    CONV("FLOAT-TO-UFIXED", kFloatToUfixed, POKE_ANY),   CONV("FLOAT-TO-U8BIT", kFloatToUfixed, POKE_W(1)),
    CONV("FLOAT-TO-U16BIT", kFloatToUfixed, POKE_W(2)),  CONV("FLOAT-TO-U32BIT", kFloatToUfixed, POKE_W(4)),
    CONV("INT-TO-CHAR", kIntToChar, POKE_ANY),           CONV("FLOAT-TO-CHAR", kFloatToChar, POKE_ANY),
    CONV("STRING-TO-CHAR", kStringToChar, POKE_ANY),     CONV("SYMBOL-TO-CHAR", kSymbolToChar, POKE_ANY),
    CONV("FLOAT-TO-FLTPT", kFloatToFltpt, POKE_ANY),     CONV("FLOAT-TO-SINGLE", kFloatToFltpt, POKE_W(4)),
    CONV("FLOAT-TO-DOUBLE", kFloatToFltpt, POKE_W(8)),
};
// Stops the build when a row is added or lost without this count being changed.
static_assert(std::size(conversion_rows) == 55);

#define BUF(name, entry, result, fn, spec) {name, entry, result, ":MSC", "", "", fn, spec, kFnNonAdaDeployable}

const BUILTIN_DEF buffer_rows[] = {
    BUF("ALLOC-SIZED-BUFFER", "a_alloc_sized_buffer", ":KEL-OBJECT", host_a_alloc_sized_buffer, "BUFFER-SIZE 101100i "),
    BUF("ALLOC-BUFFER", "a_alloc_buffer", ":KEL-OBJECT", host_a_alloc_buffer, "EXT-NAME 101100a "),
    BUF("PEEK-BYTES", "peek_f_kel", ":KEL-OBJECT", host_peek_f_kel,
        "BUF 101100a OFFSET 101100i LEN 101100i BUFTYPE 101100a KELTYPE 001100a NIL "),
    BUF("POKE-BYTES", "poke_f_kel", ":KEL-OBJECT", host_poke_f_kel,
        "BUF 101100a OFFSET 101100i LEN 101100i BUFTYPE 101100a KELTYPE 101100a VAL 101100a CONFUN 001100a NIL "),
    BUF("PEEK", "a_peek", ":KEL-OBJECT", host_a_peek, "BUFFER 101100a EXT-NAME 101100a FIELD-NAME 101100a "),
    BUF("POKE", "a_poke", ":KEL-OBJECT", host_a_poke,
        "BUFFER 101100a EXT-NAME 101100a FIELD-NAME 101100a VALUE 101100a "),
    BUF("COPY-BUFFER", "a_copy_buffer", ":KEL-OBJECT", host_a_copy_buffer, "BUF-TO-COPY 101100a "),
    BUF("FREE-BUFFER", "a_free_buffer", ":KEL-OBJECT", host_a_free_buffer, "BUFFER 101100a "),
    BUF("INIT-BUFFER", "a_init_buffer", ":VOID", host_a_init_buffer, "BUFFER 101100a INIT-CHAR 101100a "),
    BUF("INIT-FIELD", "a_init_field", ":VOID", host_a_init_field,
        "BUFFER 101100a EXT-NAME 101100a FIELD-NAME 101100a INIT-CHAR 101100a "),
    BUF("GET-BUFFER-SIZE", "a_get_buffer_size", ":INTEGER", host_a_get_buffer_size, "BUFFER 101100a "),
    BUF("GET-BUFFER-DATA-LENGTH", "a_get_buffer_data_length", ":INTEGER", host_a_get_buffer_data_length,
        "BUFFER 101100a "),
    BUF("SET-BUFFER-DATA-LENGTH", "a_set_buffer_data_length", ":INTEGER", host_a_set_buffer_data_length,
        "BUFFER 101100a DATA-LENGTH 101100i "),
};

}  // namespace

IO_BUFFER_DATA* io_buffer_data(kel_object v) {
  // The type test must come first, as u.p is meaningful here only in an IO-BUFFER cell. A freed
  // cell passes it and yields its null payload.
  if (v == nullptr || kel_type(v) != KT_IO_BUFFER) return nullptr;
  return static_cast<IO_BUFFER_DATA*>(v->u.p);
}

kel_object make_io_buffer(int32_t size, const char* who) {
  if (size <= 0) a_error(DEFAULT_ERROR_SYMBOL, "Invalid size %ld passed to %s.", {static_cast<long>(size), who});
  // kMaxBufferSize is 65527: with the 8 bytes of length and size and the extra zero byte, the
  // largest block is 65536 bytes.
  if (size > kMaxBufferSize)
    a_error(DEFAULT_ERROR_SYMBOL, "Cannot allococate %ld bytes in one block.", {static_cast<long>(size)});
  // One zero byte past the end, so that a function reading the bytes as a
  // text stops inside the block.
  auto* d = static_cast<IO_BUFFER_DATA*>(std::calloc(1, offsetof(IO_BUFFER_DATA, bytes) + static_cast<size_t>(size) + 1));
  // Both allocations are made before either is tested, so one branch cleans up whichever failed;
  // free and delete accept null.
  auto* cell = new (std::nothrow) KelObject{};
  if (d == nullptr || cell == nullptr) {
    std::free(d);
    delete cell;
    if (std::strcmp(who, "COPY-BUFFER") == 0) a_error(DEFAULT_ERROR_SYMBOL, "Could not allocate memory in COPY-BUFFER.");
    a_error(DEFAULT_ERROR_SYMBOL, "Memory allocation error in %s.", {who});
  }
  // calloc has zeroed the bytes, so all of them count as initialised from the start and a peek
  // before any poke reads zeros.
  d->length = size;
  d->size = size;
  cell->header = KT_IO_BUFFER | kPermanentBit;
  cell->u.p = d;
  buffer_cells().push_back(cell);
  // Only the `size` data bytes are noted, not the extra zero byte. free_data must forget the same
  // address and kind.
  foreign::note_region(d->bytes, static_cast<size_t>(size), foreign::RegionKind::kBufferBytes);
  return cell;
}

unsigned char* a_get_buffer_data(kel_object buffer) {
  return buffer_or_error(buffer, "Non buffer passed to A_GET_BUFFER_DATA: %a")->bytes;
}

bool is_conversion_function(kel_object function, bool poke) {
  FCALL* f = as_fcall(function);
  if (f == nullptr || !(f->flags & kFnHost) || f->code.host == nullptr) return false;
  const ARG_SPEC* a = f->parameters;
  kel_object wanted[3] = {KW_STRING, KW_INTEGER, KW_KEL_OBJECT};
  int n = poke ? 3 : 2;
  for (int i = 0; i < n; ++i, a = a->next)
    if (a == nullptr || a->type != wanted[i] || (a->flags & kArgRest)) return false;
  // The list must end here, so a function with a further parameter is refused, even if that one is
  // optional.
  return a == nullptr;
}

kel_object peek_bytes(kel_object buffer, int32_t offset, int32_t length, kel_object buffer_type, kel_object value_type,
                      kel_object function) {
  IO_BUFFER_DATA* d = buffer_or_error(buffer, "Invalid buffer: %a.");
  // Only the byte count is used for the bounds; the full word goes to the conversion, which may
  // use the high half.
  int32_t bytes = low16(length);
  // Reads stay inside both the data and the block.
  int32_t readable = d->length < d->size ? d->length : d->size;
  // Offsets are refused in two ways. With size 100 and data length 40, offset 120 lies outside the
  // buffer, while offset 50 exists but holds nothing yet.
  if (offset < 0 || offset >= readable) {
    if (offset < 0 || offset >= d->size)
      a_error(DEFAULT_ERROR_SYMBOL, "Invalid peek offset: %ld.  Offset greater than buffer length.", {static_cast<long>(offset)});
    a_error(DEFAULT_ERROR_SYMBOL, "Invalid peek offset: %ld.  Data not initialized at this buffer location.",
            {static_cast<long>(offset)});
  }
  // A field that starts within the data but runs past it is refused: offset 38 with 4 bytes ends
  // at 42, beyond a data length of 40.
  if (static_cast<int64_t>(offset) + bytes > readable)
    a_error(DEFAULT_ERROR_SYMBOL, "Invalid field length: %ld.", {static_cast<long>(bytes)});
  unsigned char* p = d->bytes + offset;
  if (function != nullptr) return call_conversion(function, p, length, nullptr, false);
  if (is_nil(value_type)) value_type = default_value_type(buffer_type);
  kel_object conversion = find_peek_conversion(buffer_type, value_type);
  if (conversion == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "No peek conversion defined for %a to %a.",
            {buffer_type, value_type != nullptr ? value_type : NIL_SYMBOL});
  return call_conversion(conversion, p, length, nullptr, false);
}

kel_object poke_bytes(kel_object buffer, int32_t offset, int32_t length, kel_object buffer_type, kel_object value_type,
                      kel_object value, kel_object function) {
  IO_BUFFER_DATA* d = buffer_or_error(buffer, "Invalid buffer: %a.");
  int32_t bytes = low16(length);
  // Unlike a peek, a poke is held to the size and not to the data length, since writing is what
  // makes bytes count as data.
  if (offset < 0 || offset >= d->size)
    a_error(DEFAULT_ERROR_SYMBOL, "Invalid poke offset: %ld.  Offset greater than buffer length.", {static_cast<long>(offset)});
  if (static_cast<int64_t>(offset) + bytes > d->size)
    a_error(DEFAULT_ERROR_SYMBOL, "Invalid field length: %ld.", {static_cast<long>(bytes)});
  // The sum cannot overflow, as the test above bounds it by the size. A 4-byte poke at offset 20
  // with data length 10 raises the length to 24.
  if (offset + bytes > d->length) d->length = offset + bytes;
  unsigned char* p = d->bytes + offset;
  if (function != nullptr) {
    call_conversion(function, p, length, value, true);
    // The poked value is the result whatever the conversion returned; FLOAT-TO-FIXED, for one,
    // returns an integer.
    return value;
  }
  kel_object conversion = find_poke_conversion(value_type, buffer_type);
  if (conversion == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "No poke conversion defined for %a to %a.",
            {value_type != nullptr ? value_type : NIL_SYMBOL, buffer_type});
  call_conversion(conversion, p, length, value, true);
  return value;
}

kel_object a_peek(kel_object buffer, kel_object spec_name, kel_object field_name) {
  EXTERNAL_FIELD* f = field_for(buffer, spec_name, field_name, "Invalid buffer passed to PEEK.");
  // Bit 0 of the flags changes what the field's peek and poke members mean: when set, they hold
  // conversion functions; when clear, peek holds the buffer type and poke the value type for the
  // table lookup.
  if (f->flags & 1) return call_conversion(f->peek, explicit_field_bytes(buffer, f), f->length, nullptr, false);
  return peek_bytes(buffer, f->offset, f->length, f->peek, f->poke, nullptr);
}

kel_object a_poke(kel_object buffer, kel_object spec_name, kel_object field_name, kel_object value) {
  EXTERNAL_FIELD* f = field_for(buffer, spec_name, field_name, "Invalid buffer passed to POKE.");
  if (value == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Null value passed to POKE.");
  // On this path the result is what the function returns; the other path returns `value`
  // unchanged.
  if (f->flags & 1) return call_conversion(f->poke, explicit_field_bytes(buffer, f), f->length, value, true);
  return poke_bytes(buffer, f->offset, f->length, f->peek, f->poke, value, nullptr);
}

const BUILTIN_DEF* conversion_builtins(size_t* count) {
  *count = std::size(conversion_rows);
  return conversion_rows;
}
const BUILTIN_DEF* buffer_builtins(size_t* count) {
  *count = std::size(buffer_rows);
  return buffer_rows;
}
