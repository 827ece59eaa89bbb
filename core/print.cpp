// The printer (escaped and plain forms of every value) and PRINTF.
#include "core/print.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/evalglob.h"
#include "core/globvar.h"
#include "core/restart.h"
#include "core/sysdata.h"

// Turns language values into text and interprets printf-style formats. The printf entries wrap
// their arguments in an ArgSource, whose Caller decides how they are read and how a bad directive
// is handled. run_format walks the format into a private string stream, and the collected text
// then goes to the target in one write or into a buffer or string. Values reach print_object
// through %A and %a or straight from functions such as a_prin1, and printer_hooks supplies names
// that belong to other parts of the program. Nested sequences and facts go through print_open,
// which keeps its own stack.
PrinterHooks printer_hooks;
// While this is null, floats are written by snprintf. Once set, it takes over in float directives
// and, unless readable_floats is on, in write_float; a directive's flags, width and precision are
// then ignored.
FixedRealFormatter fixed_real_formatter = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Type names of the cells that have no printed form of their own.

const char* core_type_name(int code) {
  static const char* const names[] = {
      "NONEXISTENT TYPE", "INTEGER",       "FLOAT",          "SYMBOL",           "STRING",
      "STREAM",           "EXTERNAL-POINTER", "SEQUENCE",    "FACT",             "NONEXISTENT TYPE",
      "FCALL",            "BVAR",          "BVARS",          "NOTBVAR",          "NOTBVARS",
      "TEMPLATE",         "BVAR-DEF-INST", "BVARS-DEF-INST", "NOTBVAR-DEF-INST", "NOTBVARS-DEF-INST",
      "GLOBAL-VAR",       "VARIABLE",      "IO-BUFFER",      "INTERNAL",         "KEL_CODE",
  };
  // An installed hook answers for every code, so the table and its range check serve only without
  // one. The table is indexed by the type code: 10 gives FCALL, and 25 is already past the end.
  if (printer_hooks.type_name != nullptr) return printer_hooks.type_name(code);
  if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0])) return "NONEXISTENT TYPE";
  return names[code];
}

// The data block of an IO-BUFFER: the bytes initialised, the bytes
// allocated, then the bytes.
struct IoBufferData {
  int32_t length;
  int32_t size;
  unsigned char bytes[1];
};

// An engine-private output String stream for the length of a scope.
class TempStream {
 public:
  TempStream() : s_(open_string_stream(nullptr, "w")) { mark_stream_private(s_); }
  ~TempStream() { close_stream(s_); }
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;
  STREAM* get() const { return s_; }
  const char* text() const { return string_stream_text(s_); }
  // Passed along with the text instead of relying on the terminator, since the collected text may
  // hold a NUL character.
  size_t length() const { return static_cast<size_t>(string_stream_length(s_)); }

 private:
  STREAM* s_;
};

void put(STREAM* s, const char* text) { write_stream_string(s, text, 0, 0); }

// ---------------------------------------------------------------------------
// Directives

constexpr uint8_t kMinus = 0x01;
constexpr uint8_t kZero = 0x02;
constexpr uint8_t kPlus = 0x04;
constexpr uint8_t kBlank = 0x08;
constexpr uint8_t kHash = 0x10;
constexpr uint8_t kLong = 0x20;
constexpr uint8_t kStarWidth = 0x40;
constexpr uint8_t kStarPrecision = 0x80;
// The flags that change how text is laid out. kLong and the star bits stay out, because
// format_text uses this mask to see whether the host formatter is needed.
constexpr uint8_t kSpecFlags = kMinus | kZero | kPlus | kBlank | kHash;

// Widths and precisions written as digits above this are refused.
constexpr int kMaxFieldDigits = 32767;

struct DIRECTIVE_SPEC {
  uint8_t flags = 0;
  int width = -1;      // -1 none
  int precision = -1;  // -1 none; a "." without digits is 0 for the formatter
  bool dot = false;
};

// Host values are MsgArg items, language values are kel_object cells. The kind also sets what
// follows a wrong argument: MESSAGE leaves the directive standing, LANGUAGE and SPRINTF raise an
// error, and ENGINE and TO_STRING convert what they can.
enum class Caller {
  ENGINE,     // host values
  TO_STRING,  // host values, print_to_string
  LANGUAGE,   // PRINTF from KEL
  SPRINTF,    // SPRINTF
  MESSAGE,    // a KEL caller's ERROR, CERROR or WARNING message
};

bool language_caller(Caller c) { return c == Caller::LANGUAGE || c == Caller::SPRINTF || c == Caller::MESSAGE; }

// Only one of the two arrays is filled, according to the caller. next is shared by directives and
// their stars, so %*d takes first the width and then the number.
struct ArgSource {
  Caller caller;
  const MsgArg* host = nullptr;
  size_t host_count = 0;
  const kel_object* values = nullptr;
  size_t value_count = 0;
  size_t next = 0;

  size_t count() const { return language_caller(caller) ? value_count : host_count; }
  bool left() const { return next < count(); }
};

// A failure of a KEL caller's directive: the directive is left as it stands
// in a message, and raises the error otherwise.
class DirectiveRefused {};

[[noreturn]] void refuse(Caller caller, const char* format, MsgArgs args) {
  // Caught in run_format, which writes the directive out unchanged. Raising an error here would
  // put a new error in the way of the message being printed.
  if (caller == Caller::MESSAGE) throw DirectiveRefused{};
  a_error(DEFAULT_ERROR_SYMBOL, format, args);
}

const char* insufficient_text(Caller c) {
  return c == Caller::SPRINTF ? "Insufficient arguments for SPRINTF." : "Insufficient arguments for PRINTF.";
}

// A float directive in the engine library build: the fixed-point text alone.
bool fixed_real(STREAM* out, double value) {
  if (fixed_real_formatter == nullptr) return false;
  char buf[64];
  put(out, fixed_real_formatter(value, buf, sizeof buf));
  return true;
}

// The host formatter for one directive; the output goes to out.
template <class T>
void host_format(STREAM* out, const DIRECTIVE_SPEC& spec, char conversion, T arg) {
  // The directive is rebuilt from its parsed parts, which bounds it to 11 characters with the
  // terminator, as each flag appears at most once. T has to be the type the conversion reads,
  // since snprintf takes it on trust: int for d and c, unsigned for o, u, x and X, double for the
  // float conversions, a pointer for s and p.
  char fmt[16];
  int n = 0;
  fmt[n++] = '%';
  if (spec.flags & kMinus) fmt[n++] = '-';
  if (spec.flags & kZero) fmt[n++] = '0';
  if (spec.flags & kPlus) fmt[n++] = '+';
  if (spec.flags & kBlank) fmt[n++] = ' ';
  if (spec.flags & kHash) fmt[n++] = '#';
  // Width and precision go in as star arguments, so %-5.2f becomes %-*.*f with 5 and 2. The star
  // bit is tested beside the -1 because a star argument may itself be -1, which C takes as
  // left-justified with width 1.
  bool w = spec.width != -1 || (spec.flags & kStarWidth);
  bool p = spec.dot;
  if (w) fmt[n++] = '*';
  if (p) {
    fmt[n++] = '.';
    fmt[n++] = '*';
  }
  fmt[n++] = conversion;
  fmt[n] = '\0';
  // A dot without digits means precision 0, so %.f of 2.7 gives 3. A star argument of -1 is passed
  // on as it is, and C treats a negative precision as if none were given.
  int precision = spec.precision == -1 && !(spec.flags & kStarPrecision) ? 0 : spec.precision;
  auto run = [&](char* buf, size_t size) {
    if (w && p) return std::snprintf(buf, size, fmt, spec.width, precision, arg);
    if (w) return std::snprintf(buf, size, fmt, spec.width, arg);
    if (p) return std::snprintf(buf, size, fmt, precision, arg);
    return std::snprintf(buf, size, fmt, arg);
  };
  // The whole output is measured first: a wide field or a long precision
  // gets a buffer of its own size.
  char scratch[64];
  int length = run(scratch, sizeof scratch);
  if (length < 0) return;
  // The length leaves out the terminator, so 63 characters fit in the scratch buffer while 64
  // would lose the last one.
  if (static_cast<size_t>(length) < sizeof scratch) {
    write_stream_text(out, scratch, static_cast<size_t>(length));
    return;
  }
  std::string big(static_cast<size_t>(length) + 1, '\0');
  run(big.data(), big.size());
  write_stream_text(out, big.data(), static_cast<size_t>(length));
}

void format_text(STREAM* out, const DIRECTIVE_SPEC& spec, const char* text) {
  if (text == nullptr) text = "(null)";
  if ((spec.flags & kSpecFlags) == 0 && spec.width == -1 && !spec.dot && !(spec.flags & kStarWidth)) {
    put(out, text);
    return;
  }
  host_format(out, spec, 's', text);
}

void format_integer(STREAM* out, const DIRECTIVE_SPEC& spec, char conversion, int64_t v) {
  if (conversion == 'd') {
    // Without l only the low 16 bits count, so %d of 70000 prints 4464 and %d of 40000 prints
    // -25536. With l the low 32 bits are used.
    int x = (spec.flags & kLong) ? static_cast<int>(static_cast<int32_t>(v)) : static_cast<int>(static_cast<int16_t>(v));
    host_format(out, spec, 'd', x);
  } else {
    unsigned x = (spec.flags & kLong) ? static_cast<unsigned>(static_cast<uint32_t>(v))
                                      : static_cast<unsigned>(static_cast<uint16_t>(v));
    host_format(out, spec, conversion, x);
  }
}

bool is_integer_conversion(char c) { return c == 'd' || c == 'o' || c == 'u' || c == 'x' || c == 'X'; }
bool is_float_conversion(char c) { return c == 'e' || c == 'E' || c == 'f' || c == 'g' || c == 'G'; }

void dump_io_buffer(STREAM* out, kel_object v) {
  auto* data = static_cast<const IoBufferData*>(v->u.p);
  if (data == nullptr) return;
  // The smaller of the two counts is used, so a length beyond the allocated size does not lead
  // past the block. A negative count prints nothing.
  int32_t n = data->length < data->size ? data->length : data->size;
  char hex[4];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", data->bytes[i]);
    put(out, hex);
  }
}

// One directive with a language value.
void printf_directive(STREAM* out, kel_object value, char conversion, const DIRECTIVE_SPEC& spec, Caller caller) {
  // A null value gets type 0 and so fails the type tests below, while %A and %a print it as
  // <NULL>.
  uint16_t type = value != nullptr ? kel_type(value) : 0;
  switch (conversion) {
    case 'c': {
      if (type != KT_STRING) refuse(caller, "PRINTF %%c passed a non-string argument: %A", {value});
      int first = static_cast<unsigned char>(value->u.s[0]);
      if (first != 0) {
        host_format(out, spec, 'c', first);
        return;
      }
      // The empty string's "first character" is its end: the field keeps
      // its padding, and the NUL, which would end the text it went into
      // and lose all after it, is left out.
      TempStream field;
      host_format(field.get(), spec, 'c', 0);
      const char* text = field.text();
      for (size_t i = 0; i < field.length(); ++i)
        if (text[i] != '\0') write_stream_char(static_cast<unsigned char>(text[i]), out);
      return;
    }
    case 's':
      if (type != KT_STRING) refuse(caller, "PRINTF %%s passed a non-string argument: %A", {value});
      format_text(out, spec, value->u.s);
      return;
    case 'S':
      if (type != KT_SYMBOL) refuse(caller, "PRINTF %%S passed a non-symbol argument: %A", {value});
      format_text(out, spec, value->u.s);
      return;
    case 'b':
      if (type != KT_IO_BUFFER) refuse(caller, "PRINTF %%b not passed an io-buffer as argument: %A", {value});
      dump_io_buffer(out, value);
      return;
    case 'A':
    case 'a': {
      TempStream form;
      // The form is collected first, so that width and precision apply to it as a whole: %5a of 42
      // gives three spaces and then 42. The capital letter asks for the escaped form, with quotes
      // round a string.
      print_object(value, form.get(), conversion == 'A', 0);
      format_text(out, spec, form.text());
      return;
    }
    default: break;
  }
  if (is_integer_conversion(conversion)) {
    if (type != KT_INTEGER)
      refuse(caller, "PRINTF %%%c passed a non-integer argument: %A", {static_cast<int>(conversion), value});
    format_integer(out, spec, conversion, value->u.i);
    return;
  }
  if (is_float_conversion(conversion)) {
    if (type != KT_FLOAT)
      refuse(caller, "PRINTF %%%c passed a non-floating argument: %A", {static_cast<int>(conversion), value});
    if (!fixed_real(out, *value->u.f)) host_format(out, spec, conversion, *value->u.f);
    return;
  }
  // Reached from SPRINTF alone, since run_format stops the unknown characters of other callers
  // earlier. The value has already been taken from the arguments by then.
  a_warning("Unknown format character %c passed to printf", {static_cast<int>(conversion)});
  write_stream_char(static_cast<unsigned char>(conversion), out);
}

// The value of an engine caller's argument for %A, %a, %S and %b.
void engine_value_directive(STREAM* out, const MsgArg& a, char conversion, const DIRECTIVE_SPEC& spec) {
  switch (a.kind) {
    // With MESSAGE as the caller, a value of the wrong type makes run_format write the directive
    // as it stands, so an engine message raises no new error over its own arguments.
    case MsgArg::VALUE: printf_directive(out, a.value, conversion, spec, Caller::MESSAGE); return;
    case MsgArg::TEXT: format_text(out, spec, a.text); return;
    case MsgArg::INT:
    case MsgArg::LONG: {
      char buf[24];
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.integer));
      format_text(out, spec, buf);
      return;
    }
    case MsgArg::DOUBLE: {
      TempStream form;
      write_float(form.get(), a.real);
      format_text(out, spec, form.text());
      return;
    }
    case MsgArg::POINTER: host_format(out, spec, 'p', a.pointer); return;
  }
}

// An engine caller's host directive. An argument of another kind is
// converted where that is meaningful, never reinterpreted.
void engine_host_directive(STREAM* out, const MsgArg& a, char conversion, const DIRECTIVE_SPEC& spec) {
  kel_object v = a.kind == MsgArg::VALUE ? a.value : nullptr;
  // %s is not limited to text: strings and symbols go out as they are, while other values and
  // numbers are first printed to a temporary stream, so that width and precision work on the
  // finished text.
  if (conversion == 's') {
    if (a.kind == MsgArg::TEXT) {
      format_text(out, spec, a.text);
    } else if (v != nullptr && (kel_type(v) == KT_STRING || kel_type(v) == KT_SYMBOL)) {
      format_text(out, spec, v->u.s);
    } else {
      TempStream form;
      if (a.kind == MsgArg::VALUE)
        print_object(v, form.get(), 0, 0);
      else if (a.kind == MsgArg::DOUBLE)
        write_float(form.get(), a.real);
      else if (a.kind == MsgArg::INT || a.kind == MsgArg::LONG)
        a_printf(form.get(), "%ld", {a.integer});
      format_text(out, spec, form.text());
    }
    return;
  }
  // Both forms are filled for a number, so the code below can pick by conversion: a double of 3.9
  // prints as 3 under %ld, and an integer 3 works under %f. A value of another type leaves both at
  // 0, except a string under %c, which gives its first character.
  int64_t integer = 0;
  double real = 0.0;
  switch (a.kind) {
    case MsgArg::INT:
    case MsgArg::LONG: integer = a.integer; real = static_cast<double>(a.integer); break;
    case MsgArg::DOUBLE: real = a.real; integer = static_cast<int64_t>(a.real); break;
    case MsgArg::VALUE:
      if (v != nullptr && kel_type(v) == KT_INTEGER) {
        integer = v->u.i;
        real = v->u.i;
      } else if (v != nullptr && kel_type(v) == KT_FLOAT) {
        real = *v->u.f;
        integer = static_cast<int64_t>(real);
      } else if (conversion == 'c' && v != nullptr && kel_type(v) == KT_STRING) {
        integer = static_cast<unsigned char>(v->u.s[0]);
      }
      break;
    case MsgArg::TEXT: integer = a.text != nullptr ? static_cast<unsigned char>(a.text[0]) : 0; break;
    case MsgArg::POINTER: integer = static_cast<int64_t>(reinterpret_cast<intptr_t>(a.pointer)); break;
  }
  if (conversion == 'c') {
    host_format(out, spec, 'c', static_cast<int>(static_cast<unsigned char>(integer)));
  } else if (is_integer_conversion(conversion)) {
    format_integer(out, spec, conversion, integer);
  } else {
    bool is_real = a.kind == MsgArg::DOUBLE || (v && kel_type(v) == KT_FLOAT);
    double x = is_real ? real : static_cast<double>(integer);
    if (!fixed_real(out, x)) host_format(out, spec, conversion, x);
  }
}

// The argument of a "*": an INTEGER's low 16 bits, signed.
int star_value(ArgSource& src, bool width) {
  // For an engine caller a missing argument counts as -1, and one that is not an integer counts as
  // 0. The language callers have the directive refused in both cases.
  if (!src.left()) {
    if (language_caller(src.caller)) refuse(src.caller, insufficient_text(src.caller), {});
    return -1;
  }
  if (!language_caller(src.caller)) {
    const MsgArg& a = src.host[src.next++];
    int64_t v = (a.kind == MsgArg::INT || a.kind == MsgArg::LONG) ? a.integer : 0;
    if (a.kind == MsgArg::VALUE && a.value != nullptr && kel_type(a.value) == KT_INTEGER) v = a.value->u.i;
    // The cast keeps the sign of the 16-bit value: 65541 gives 5, and 65535 gives -1.
    return static_cast<int16_t>(v);
  }
  kel_object v = src.values[src.next++];
  if (v == nullptr || kel_type(v) != KT_INTEGER) {
    const char* text;
    if (src.caller == Caller::SPRINTF)
      text = width ? "SPRINTF was passed a non-integer width argument: %A"
                   : "SPRINTF was passed a non-integer precision argument: %A";
    else
      text = width ? "PRINTF was passed a non-integer width argument: %A"
                   : "PRINTF was passed a non-integer precision argument: %A";
    refuse(src.caller, text, {v});
  }
  return static_cast<int16_t>(v->u.i);
}

bool value_conversion(char c) { return c == 'S' || c == 'b' || c == 'a' || c == 'A'; }
bool host_conversion(char c) {
  return c == 'c' || c == 's' || is_integer_conversion(c) || is_float_conversion(c);
}

// Parses a decimal field; false when it is too large.
bool parse_field(const char*& p, int& value) {
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Once the value is above the limit, further digits are skipped and not added, so it cannot
    // overflow and p still ends behind the field. It grows to 327679 at most, and 99999 is
    // refused.
    if (v <= kMaxFieldDigits) v = v * 10 + (*p - '0');
    ++p;
  }
  value = static_cast<int>(v);
  return v <= kMaxFieldDigits;
}

// The walk of a format: all output goes to out.
void run_format(STREAM* out, const char* format, ArgSource& src) {
  if (format == nullptr) return;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      const char* run = p;
      while (*p != '\0' && *p != '%') ++p;
      write_stream_text(out, run, static_cast<size_t>(p - run));
      continue;
    }
    const char* start = p++;
    DIRECTIVE_SPEC spec;
    bool fits = true;
    // Flags may come in any order and may repeat. A zero is a flag only here: in %05d the 0 is the
    // flag and the 5 begins the width, while in %10d the zero is a digit of the width.
    for (;; ++p) {
      if (*p == '-') spec.flags |= kMinus;
      else if (*p == '0') spec.flags |= kZero;
      else if (*p == '+') spec.flags |= kPlus;
      else if (*p == ' ') spec.flags |= kBlank;
      else if (*p == '#') spec.flags |= kHash;
      else break;
    }
    bool star_width = false, star_precision = false;
    if (*p == '*') {
      star_width = true;
      ++p;
    } else {
      if (*p >= '0' && *p <= '9') fits = parse_field(p, spec.width) && fits;
    }
    if (*p == '.') {
      spec.dot = true;
      ++p;
      if (*p == '*') {
        star_precision = true;
        ++p;
      } else if (*p >= '0' && *p <= '9') {
        // parse_field stands first in the condition, so p moves past the digits even when the
        // width was already refused.
        fits = parse_field(p, spec.precision) && fits;
      }
    }
    if (*p == 'l') {
      spec.flags |= kLong;
      ++p;
    }
    if (*p == '\0') {  // the format ends inside a directive: it stands as written
      put(out, start);
      return;
    }
    char conversion = *p++;
    size_t length = static_cast<size_t>(p - start);
    // This test comes before any star argument is read, so a directive refused here uses up no
    // arguments.
    if (length > static_cast<size_t>(kMaxDirectiveChars) || !fits) {
      write_stream_text(out, start, length);  // refused: too long for the directive buffer
      continue;
    }
    size_t mark = src.next;
    try {
      if (star_width) {
        spec.flags |= kStarWidth;
        spec.width = star_value(src, true);
      }
      if (star_precision) {
        spec.flags |= kStarPrecision;
        spec.precision = star_value(src, false);
      }
      // Tested after the stars, so a percent directive takes no value of its own but does use up
      // the arguments of its stars.
      if (conversion == '%') {
        write_stream_char('%', out);
        continue;
      }
      switch (src.caller) {
        case Caller::LANGUAGE:
        case Caller::MESSAGE:
          // Checked before the value is taken, so an unknown character leaves that argument for
          // the next directive.
          if (!value_conversion(conversion) && !host_conversion(conversion)) {
            if (src.caller == Caller::LANGUAGE)
              a_warning("Unknown format character %c passed to PRINTF.", {static_cast<int>(conversion)});
            else
              a_warning("Unknown format character %c passed to printf", {static_cast<int>(conversion)});
            write_stream_char(static_cast<unsigned char>(conversion), out);
            break;
          }
          if (!src.left()) refuse(src.caller, insufficient_text(src.caller), {});
          printf_directive(out, src.values[src.next++], conversion, spec, src.caller);
          break;
        case Caller::SPRINTF:
          if (!src.left()) refuse(src.caller, insufficient_text(src.caller), {});
          printf_directive(out, src.values[src.next++], conversion, spec, src.caller);
          break;
        case Caller::ENGINE:
        case Caller::TO_STRING:
          if (!value_conversion(conversion) && !host_conversion(conversion)) {
            a_warning(src.caller == Caller::ENGINE ? "Unknown format character %c passed to printf"
                                                   : "Unknown format character %c passed to SPRINTF.",
                      {static_cast<int>(conversion)});
            write_stream_char(static_cast<unsigned char>(conversion), out);
            break;
          }
          if (!src.left()) {  // no argument was passed for it: it stands as written
            write_stream_text(out, start, length);
            break;
          }
          if (value_conversion(conversion))
            engine_value_directive(out, src.host[src.next++], conversion, spec);
          else
            engine_host_directive(out, src.host[src.next++], conversion, spec);
          break;
      }
    } catch (const DirectiveRefused&) {
      // A refused directive counts as one argument, whatever its stars took. In a message with %*d
      // %d and the arguments "x" and 5, the first directive stays as written and the second prints
      // 5. At the end of the list the position stops at the count.
      src.next = mark + 1 <= src.count() ? mark + 1 : src.count();
      write_stream_text(out, start, length);
    }
  }
}

// PRINTF's frame: collect, then one write to the target.
void printf_to(STREAM* target, const char* format, ArgSource& src) {
  // Collecting first means that an error raised halfway through the format leaves the target
  // untouched.
  TempStream collect;
  run_format(collect.get(), format, src);
  write_stream_text(target, collect.text(), collect.length());
}

namespace {

// A sequence or a fact being printed: the elements still to print and what
// closes it.
struct OpenValue {
  const kel_object* elements;
  uint32_t count;
  uint32_t next;
  int escape;  // for the elements that are neither strings nor sequences
  const char* close;
};

bool nests(kel_object v) { return v != nullptr && (kel_type(v) == KT_SEQUENCE || kel_type(v) == KT_FACT); }

// Writes the opening of a sequence or of a fact (its number, then its
// proposition's parenthesis) and gives what is left to print of it.
OpenValue open_nested(STREAM* s, kel_object v, int escape) {
  if (kel_type(v) == KT_SEQUENCE) {
    // The caller's escape has no effect on a sequence opened here: its elements are printed in
    // escaped form either way.
    put(s, "(");
    return {seq_elements(v), seq_count(v), 0, 1, ")"};
  }
  char buf[32];
  int32_t number = printer_hooks.fact_number != nullptr ? printer_hooks.fact_number(v) : v->u.i;
  // Fact 3 with the proposition (a b) prints as <f-3 (a b)> when escaped and as f-3 (a b) when
  // not.
  if (escape) put(s, "<");
  std::snprintf(buf, sizeof buf, "f-%d ", static_cast<int>(number));
  put(s, buf);
  kel_object proposition = printer_hooks.fact_proposition != nullptr ? printer_hooks.fact_proposition(v) : nullptr;
  if (proposition != nullptr && kel_type(proposition) == KT_SEQUENCE) {
    put(s, "(");
    return {seq_elements(proposition), seq_count(proposition), 0, 1, escape ? ")>" : ")"};
  }
  // Without a sequence to show, the fact gets empty parentheses, and the count of 0 makes
  // print_open go straight to the closing text.
  put(s, "()");
  return {nullptr, 0, 0, 1, escape ? ">" : ""};
}

// Prints an opened value to its end. Values nest as deep as a program
// makes them: the open ones are kept on a stack of our own, not on the
// host's, and long prints give an interrupt its turn.
void print_open(STREAM* s, OpenValue first) {
  std::vector<OpenValue> open{first};
  HostWork work;
  while (!open.empty()) {
    // top refers into the vector, so it must not be used after push_back, which may move the
    // elements. Its index is advanced before that, so the loop goes on behind the nested value
    // once that is closed.
    OpenValue& top = open.back();
    if (top.next == top.count) {
      put(s, top.close);
      open.pop_back();
      continue;
    }
    if (top.next > 0) write_stream_char(' ', s);
    kel_object e = top.elements[top.next++];
    // A string inside a sequence is quoted even when the elements around it are printed plain,
    // which keeps its own blanks apart from the separators.
    int escape = (e != nullptr && kel_type(e) == KT_STRING) ? 1 : top.escape;
    // Nested values are pushed here and not passed to print_object, whose sequence and fact cases
    // would start another print_open and so use up host stack at every level.
    if (nests(e)) {
      OpenValue inner = open_nested(s, e, escape);
      open.push_back(inner);
    } else {
      print_object(e, s, escape, 0);
    }
    work.add(1);
  }
}

}  // namespace

void print_fact(kel_object fact, STREAM* s, int escape) { print_open(s, open_nested(s, fact, escape)); }

void print_named(STREAM* s, const char* prefix, const char* name, kel_object v) {
  if (name == nullptr) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "<Unknown kel object, type=%s>", core_type_name(kel_type(v)));
    put(s, buf);
    return;
  }
  put(s, prefix);
  put(s, name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Printed forms

int32_t readable_floats = 0;

namespace {

void write_readable_float(STREAM* stream, double value) {
  char buf[48];
  // Takes the first of 15, 16 and 17 digits that reads back as the same number: 0.1 is done at 15,
  // while 0.1 + 0.2 needs 17. Infinities and NaNs stop at once, as a NaN equals nothing and the
  // comparison could not succeed.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (!std::isfinite(value) || std::strtod(buf, nullptr) == value) break;
  }
  std::string text = buf;
  // A whole number gets a decimal point, before the exponent if there is one: 5 becomes 5.0, and
  // 1e+20 becomes 1.0e+20.
  if (std::isfinite(value) && text.find('.') == std::string::npos) {
    size_t e = text.find('e');
    text.insert(e == std::string::npos ? text.size() : e, ".0");
  }
  put(stream, text.c_str());
}

}  // namespace

void write_float(STREAM* stream, double value) {
  if (readable_floats) {
    write_readable_float(stream, value);
    return;
  }
  if (fixed_real(stream, value)) return;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.16g", value);
  put(stream, buf);
  if (std::fmod(value, 1.0) == 0.0) put(stream, ".0");
}

void print_sequence(STREAM* stream, const kel_object* elements, uint32_t count, int escape) {
  put(stream, "(");
  // escape covers only the elements at this level that are neither strings nor sequences. What
  // lies further in is printed escaped, even when 0 is passed.
  print_open(stream, {elements, count, 0, escape, ")"});
}

void print_object(kel_object value, STREAM* s, int escape, int double_escape) {
  if (value == nullptr) {
    put(s, "<NULL>");
    return;
  }
  char buf[96];
  switch (kel_type(value)) {
    case KT_INTEGER:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value->u.i));
      put(s, buf);
      return;
    case KT_FLOAT: write_float(s, *value->u.f); return;
    case KT_SYMBOL: write_stream_string(s, value->u.s, escape, double_escape); return;
    case KT_STRING:
      if (escape) {
        // With double_escape the quotes themselves are written with a backslash, so the string ab
        // comes out as \"ab\" and not as "ab".
        put(s, double_escape ? "\\\"" : "\"");
        write_stream_string(s, value->u.s, 1, double_escape);
        put(s, double_escape ? "\\\"" : "\"");
      } else {
        put(s, value->u.s);
      }
      return;
    case KT_STREAM: {
      auto* stream = reinterpret_cast<STREAM*>(value);
      const char* kind = stream->kind < kStreamKinds ? stream_kind_names[stream->kind] : "";
      std::snprintf(buf, sizeof buf, "<Stream: %s>", kind);
      put(s, buf);
      return;
    }
    case KT_EXTERNAL_POINTER:
      std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value->u.p)));
      put(s, buf);
      return;
    case KT_SEQUENCE: print_sequence(s, seq_elements(value), seq_count(value), 1); return;
    case KT_FACT: print_fact(value, s, escape); return;
    case KT_FCALL:
      print_named(s, "#'", printer_hooks.function_name ? printer_hooks.function_name(value) : nullptr, value);
      return;
    case KT_BVAR:
      print_named(s, "?", printer_hooks.variable_name ? printer_hooks.variable_name(value) : nullptr, value);
      return;
    case KT_GLOBAL_VAR: {
      const char* name = printer_hooks.global_name ? printer_hooks.global_name(value) : nullptr;
      if (name == nullptr) {
        GLOBAL_VAR* g = as_global_var(value);
        if (g->name != nullptr) name = g->name->u.s;
      }
      print_named(s, "?", name, value);
      return;
    }
    case KT_IO_BUFFER:
      std::snprintf(buf, sizeof buf, "<IO buffer: 0x%lx>",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&value->u)));
      put(s, buf);
      return;
    case KT_INTERNAL: put(s, value->u.text); return;
    default:
      std::snprintf(buf, sizeof buf, "<Unknown kel object, type=%s>", core_type_name(kel_type(value)));
      put(s, buf);
      return;
  }
}

size_t print_form(kel_object value, int escape, char* buffer, size_t size) {
  TempStream form;
  print_object(value, form.get(), escape, 0);
  size_t n = form.length();
  if (buffer != nullptr && size > 0) {
    // The full length is returned even when the buffer is too small, so a caller can notice the
    // cut, or ask for the length with a null buffer. With size 4 the form (a b) leaves three
    // characters and the terminator in the buffer, and 5 is returned.
    size_t k = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, form.text(), k);
    buffer[k] = '\0';
  }
  return n;
}

// ---------------------------------------------------------------------------
// PRINTF and friends

void a_printf(STREAM* stream, const char* format, MsgArgs args) {
  printf_host(stream, format, args.begin(), args.size());
}

void printf_host(STREAM* stream, const char* format, const MsgArg* args, size_t count) {
  ArgSource src{Caller::ENGINE, args, count, nullptr, 0, 0};
  printf_to(stream != nullptr ? stream : standard_output(), format, src);
}

void print_to_string(char* buffer, size_t size, const char* format, MsgArgs args) {
  if (buffer == nullptr || size == 0) return;
  ArgSource src{Caller::TO_STRING, args.begin(), args.size(), nullptr, 0, 0};
  TempStream collect;
  run_format(collect.get(), format, src);
  size_t n = collect.length();
  size_t k = n < size - 1 ? n : size - 1;
  std::memcpy(buffer, collect.text(), k);
  buffer[k] = '\0';
}

void printf_message(STREAM* stream, const char* format, const kel_object* args, size_t count) {
  ArgSource src{Caller::MESSAGE, nullptr, 0, args, count, 0};
  printf_to(stream != nullptr ? stream : standard_output(), format, src);
}

void printf_from_kel(kel_object stream, const char* format, const kel_object* args, int count) {
  dual_call_flag = 0;
  STREAM* target = nullptr;
  if (stream == NIL_SYMBOL || stream == T_SYMBOL)
    target = standard_output();
  else
    target = as_stream(stream);
  // Checked before the format is walked, so a bad stream raises its error before any argument is
  // looked at.
  if (target == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "PRINTF not passed a valid stream: %A", {stream});
  // A negative count becomes 0, because cast as it stands it would turn into a huge size.
  ArgSource src{Caller::LANGUAGE, nullptr, 0, args, count > 0 ? static_cast<size_t>(count) : 0, 0};
  printf_to(target, format, src);
}

kel_object sprintf_from_kel(const char* format, const kel_object* args, int count) {
  ArgSource src{Caller::SPRINTF, nullptr, 0, args, count > 0 ? static_cast<size_t>(count) : 0, 0};
  TempStream collect;
  run_format(collect.get(), format, src);
  return a_kel_string(collect.text());
}

namespace {
STREAM* printer_stream(kel_object stream, const char* message) {
  // message is a format with one %A for the offending value, which lets each caller name itself in
  // the error.
  STREAM* s = resolve_stream(stream, standard_output());
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, message, {stream});
  return s;
}
}  // namespace

void a_terpri(kel_object stream) {
  write_stream_char('\n', printer_stream(stream, "Non-stream passed to TERPRI: %A"));
}

kel_object a_prin1(kel_object value, kel_object stream) {
  print_object(value, printer_stream(stream, "Non-stream passed to PRIN1: %A"), 1, 0);
  return value;
}

kel_object a_princ(kel_object value, kel_object stream) {
  print_object(value, printer_stream(stream, "Non-stream passed to PRINC: %A"), 0, 0);
  return value;
}

kel_object a_print(kel_object value, kel_object stream) {
  STREAM* s = printer_stream(stream, "Non-stream passed to PRINT: %A");
  print_object(value, s, 1, 0);
  write_stream_char('\n', s);
  return value;
}

void printout(kel_object stream, const kel_object* args, int count) {
  // Output goes to the target piece by piece, without the collecting step of PRINTF. A count of
  // zero or less writes nothing, but the stream is still checked.
  STREAM* s = (stream == NIL_SYMBOL || stream == T_SYMBOL) ? standard_output() : as_stream(stream);
  if (s == nullptr) a_error(NIL_SYMBOL, "PRINTOUT not passed a valid stream: %A", {stream});
  for (int i = 0; i < count; ++i) {
    // The comparison is by identity, so only this one object becomes a line break; a string with
    // the same letters is printed as text.
    if (args[i] == INTERNAL_T_NAME)
      write_stream_char('\n', s);
    else
      print_object(args[i], s, 0, 0);
  }
}
