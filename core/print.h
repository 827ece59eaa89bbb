// The printer and PRINTF.
//
// print_object gives every value its printed form in two styles: escaped
// (PRIN1: the reader can read strings and symbols back) and plain (PRINC).
// PRINTF is the formatted output of the whole system: the host library's
// directives (c d o u x X s e E f g G with the flags - 0 + blank #, a width,
// a precision, "*" for either and the l modifier) and four of its own for
// language values: %A (PRIN1 form), %a (PRINC form), %S (a symbol's name)
// and %b (the bytes of an IO buffer). %d, %o, %u, %x and %X format the low
// 16 bits of an integer unless l is given. A format holds at most 10
// directives in a message and a directive at most 19 characters; a longer
// directive is written as it stands.
//
// Engine callers pass host values (MsgArgs); KEL callers pass language
// values, which are type-checked. Every PRINTF collects its output in a
// String stream and writes it to the target in one piece.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ex.h"
#include "core/io.h"
#include "core/kelobj.h"

constexpr int kMaxDirectiveChars = 19;

// Printed forms.
void print_object(kel_object value, STREAM* stream, int escape, int double_escape = 0);
void print_sequence(STREAM* stream, const kel_object* elements, uint32_t count, int escape);
void write_float(STREAM* stream, double value);
// While set, write_float writes a float as text the reader takes back as
// the same FLOAT: the fewest digits (up to 17) that give the value again,
// and a decimal point before an exponent (1.0e+20 where the printed form is
// 1e+20.0, which reads as a symbol); the fixed-point formatter is not used.
// Source texts kept for the pretty printers and the saved state use it.
extern int32_t readable_floats;
class ReadableFloats {
 public:
  ReadableFloats() : saved_(readable_floats) { readable_floats = 1; }
  ~ReadableFloats() { readable_floats = saved_; }
  ReadableFloats(const ReadableFloats&) = delete;
  ReadableFloats& operator=(const ReadableFloats&) = delete;

 private:
  int32_t saved_;
};
// The PRIN1 (escape) or PRINC form of a value as text.
std::size_t print_form(kel_object value, int escape, char* buffer, std::size_t size);

// The parts of a printed form that belong to later parts of the engine.
struct PrinterHooks {
  int32_t (*fact_number)(kel_object fact) = nullptr;        // default: the cell's payload
  kel_object (*fact_proposition)(kel_object fact) = nullptr;  // a SEQUENCE
  const char* (*function_name)(kel_object fcall) = nullptr;
  const char* (*variable_name)(kel_object bvar) = nullptr;
  const char* (*global_name)(kel_object global_var) = nullptr;
  const char* (*type_name)(int type_code) = nullptr;  // default: the core's own table
};
extern PrinterHooks printer_hooks;

// The engine library build prints floats with the fixed-point formatter
// (at most 6 decimals, no exponent): set, it renders write_float's text and
// PRINTF's e, E, f, g and G directives, whose flags, width and precision
// are then ignored. Null (the default): the host formatter.
using FixedRealFormatter = char* (*)(double value, char* buffer, std::size_t size);
extern FixedRealFormatter fixed_real_formatter;

// Engine-level PRINTF: a null stream means the standard output.
void a_printf(STREAM* stream, const char* format, MsgArgs args = {});
// The same over an argument array (the error printer's messages).
void printf_host(STREAM* stream, const char* format, const MsgArg* args, std::size_t count);
// The engine's PRINTF into the caller's buffer of size bytes (cut to fit).
void print_to_string(char* buffer, std::size_t size, const char* format, MsgArgs args = {});
// A message of a KEL caller of ERROR, CERROR or WARNING: language values,
// never an error of its own (see kel_error).
void printf_message(STREAM* stream, const char* format, const kel_object* args, std::size_t count);

// Built-ins as KEL calls them. PRINTF's stream T or NIL means the standard
// output; the rest arguments come as an array and its count.
void printf_from_kel(kel_object stream, const char* format, const kel_object* args, int count);
kel_object sprintf_from_kel(const char* format, const kel_object* args, int count);
void a_terpri(kel_object stream);
kel_object a_print(kel_object value, kel_object stream);
kel_object a_prin1(kel_object value, kel_object stream);
kel_object a_princ(kel_object value, kel_object stream);
void printout(kel_object stream, const kel_object* args, int count);
