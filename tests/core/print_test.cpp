// Tests of the printer and PRINTF.
#include <cstring>
#include <string>
#include <vector>

#include "io_fixture.h"

namespace {

// Drives the printer and the formatted output routines and compares the exact text they produce.
// Two families are covered: the PRINTF and SPRINTF of KEL, which take arrays of objects and raise
// errors on a wrong type or count, and the engine's own a_printf and print_to_string, which take C
// values and are more lenient. The fixture turns an object into text through a temporary string
// stream, and catches errors by unwinding to a default frame and reading the error text. Output
// gathers in shared streams, so it must be cleared between checks that read it.
kel_object I(int32_t v) { return intern_integer(v); }
kel_object F(double v) { return intern_float(v); }
kel_object S(const char* t) { return a_kel_string(t); }
kel_object Y(const char* t) { return a_string_to_symbol(t); }

class PrintTest : public IoEngineTest {
 protected:
  // The text is copied into a std::string, so the result does not depend on the life of the KEL
  // object.
  std::string sprintf_kel(const char* format, std::vector<kel_object> args) {
    kel_object r = sprintf_from_kel(format, args.data(), static_cast<int>(args.size()));
    return r->u.s;
  }
  // The text is taken before the stream is closed, as the stream owns the buffer it is read from.
  std::string form(kel_object v, int escape, int double_escape = 0) {
    STREAM* s = open_string_stream(nullptr, "w");
    print_object(v, s, escape, double_escape);
    std::string r = text_of(s);
    close_stream(s);
    return r;
  }
  // The text of an ERROR raised by work, unwound to a DEFAULT-ERROR frame.
  template <class W>
  std::string error_of(W work) {
    // Earlier output is dropped so that the returned text belongs to this error alone. A code of 1
    // shows that the work was really unwound and did not return normally.
    clear_output();
    int code = under_default(work);
    EXPECT_EQ(code, 1);
    return err_text();
  }
};

// The arguments come from a function, so each call builds a fresh vector and the SPRINTF and
// PRINTF runs share no array.
struct PrintfCase {
  const char* format;
  std::vector<kel_object> (*args)();
  const char* expected;
};

TEST_F(PrintTest, PrintfDirectivesFromKel) {
  // Without l an integer is cut to its low 16 bits, as for a 16-bit int: 70000 - 65536 gives 4464,
  // 40000 - 65536 gives -25536, and -1 under %u gives 65535. With l the full 32 bits are used. A
  // negative width taken from an argument means left alignment, so -4 with 42 gives two trailing
  // blanks. The width of %A counts the added quotes: "ab" takes four places, leaving two blanks
  // out of six.
  const PrintfCase cases[] = {
      {"%d", [] { return std::vector<kel_object>{I(70000)}; }, "4464"},
      {"%ld", [] { return std::vector<kel_object>{I(70000)}; }, "70000"},
      {"%d", [] { return std::vector<kel_object>{I(-1)}; }, "-1"},
      {"%d", [] { return std::vector<kel_object>{I(40000)}; }, "-25536"},
      {"%ld", [] { return std::vector<kel_object>{I(-2147483647 - 1)}; }, "-2147483648"},
      {"%u", [] { return std::vector<kel_object>{I(-1)}; }, "65535"},
      {"%lu", [] { return std::vector<kel_object>{I(-1)}; }, "4294967295"},
      {"%x", [] { return std::vector<kel_object>{I(0x1ABCD)}; }, "abcd"},
      {"%lX", [] { return std::vector<kel_object>{I(0x1ABCD)}; }, "1ABCD"},
      {"%o", [] { return std::vector<kel_object>{I(8)}; }, "10"},
      {"%#x", [] { return std::vector<kel_object>{I(255)}; }, "0xff"},
      {"[%5d]", [] { return std::vector<kel_object>{I(42)}; }, "[   42]"},
      {"[%-5d]", [] { return std::vector<kel_object>{I(42)}; }, "[42   ]"},
      {"[%05d]", [] { return std::vector<kel_object>{I(42)}; }, "[00042]"},
      {"[%+d|% d]", [] { return std::vector<kel_object>{I(5), I(5)}; }, "[+5| 5]"},
      {"[%-+05d]", [] { return std::vector<kel_object>{I(7)}; }, "[+7   ]"},
      {"[%*d]", [] { return std::vector<kel_object>{I(6), I(42)}; }, "[    42]"},
      {"[%*d]", [] { return std::vector<kel_object>{I(-4), I(42)}; }, "[42  ]"},
      {"%.*f", [] { return std::vector<kel_object>{I(2), F(3.14159)}; }, "3.14"},
      {"[%5.2f]", [] { return std::vector<kel_object>{F(3.14159)}; }, "[ 3.14]"},
      {"%.f", [] { return std::vector<kel_object>{F(2.25)}; }, "2"},
      {"%e", [] { return std::vector<kel_object>{F(12345.678)}; }, "1.234568e+04"},
      {"%E", [] { return std::vector<kel_object>{F(0.5)}; }, "5.000000E-01"},
      {"%g|%G", [] { return std::vector<kel_object>{F(0.0001), F(1e-10)}; }, "0.0001|1E-10"},
      {"%s-%S", [] { return std::vector<kel_object>{S("a"), Y("B")}; }, "a-B"},
      {"[%*s]", [] { return std::vector<kel_object>{I(10), S("abc")}; }, "[       abc]"},
      {"[%.2s]", [] { return std::vector<kel_object>{S("abcdef")}; }, "[ab]"},
      {"[%-6A|]", [] { return std::vector<kel_object>{S("ab")}; }, "[\"ab\"  |]"},
      {"[%-6a|]", [] { return std::vector<kel_object>{S("ab")}; }, "[ab    |]"},
      {"%A %a", [] { return std::vector<kel_object>{Y("X"), F(2.0)}; }, "X 2.0"},
      {"%c%c", [] { return std::vector<kel_object>{S("xyz"), S("q")}; }, "xq"},
      {"100%%", [] { return std::vector<kel_object>{}; }, "100%"},
      {"%d", [] { return std::vector<kel_object>{I(1), I(2)}; }, "1"},  // arguments beyond the format are ignored
      {"%", [] { return std::vector<kel_object>{}; }, "%"},             // a format ending in a directive
  };
  // Every case goes through both entry points, which must agree on the text.
  for (const PrintfCase& c : cases) {
    EXPECT_EQ(sprintf_kel(c.format, c.args()), c.expected) << c.format;
    clear_output();
    std::vector<kel_object> a = c.args();
    printf_from_kel(T_SYMBOL, c.format, a.data(), static_cast<int>(a.size()));
    EXPECT_EQ(out_text(), c.expected) << "PRINTF " << c.format;
  }
}

TEST_F(PrintTest, PrintfOfSequenceAndIoBuffer) {
  kel_object elements[] = {I(1), S("x"), Y("Y")};
  kel_object seq = intern_sequence(elements, 3);
  // Strings inside a sequence are quoted even under %a, which leaves a string of its own unquoted.
  EXPECT_EQ(sprintf_kel("%A|%a", {seq, seq}), "(1 \"x\" Y)|(1 \"x\" Y)");

  // The layout is the one the printer reads from an io-buffer: length, size, then the bytes. The
  // length is 3 while four bytes are present, so 0x99 must not appear. Each printed byte is two
  // hex digits and a blank, the last one included.
  struct {
    int32_t length;
    int32_t size;
    unsigned char bytes[4];
  } data{3, 4, {0x01, 0xff, 0x10, 0x99}};
  kel_object buffer = make_pointer_cell(&data, KT_IO_BUFFER);
  EXPECT_EQ(sprintf_kel("[%20b]", {buffer}), "[01 ff 10 ]");  // flags and width ignored, stops at the length
}

TEST_F(PrintTest, PrintfTypeAndCountErrors) {
  // %s wants a string and %S a symbol, and neither accepts the other's type. The offending object
  // is quoted in its escaped form, so a string appears with its quotes.
  struct {
    const char* format;
    std::vector<kel_object> args;
    const char* message;
  } cases[] = {
      {"%5.2f", {I(3)}, "PRINTF %f passed a non-floating argument: 3"},
      {"%d", {}, "Insufficient arguments for PRINTF."},
      {"%d", {F(1.5)}, "PRINTF %d passed a non-integer argument: 1.5"},
      {"%s", {I(1)}, "PRINTF %s passed a non-string argument: 1"},
      {"%S", {S("a")}, "PRINTF %S passed a non-symbol argument: \"a\""},
      {"%c", {Y("A")}, "PRINTF %c passed a non-string argument: A"},
      {"%b", {I(1)}, "PRINTF %b not passed an io-buffer as argument: 1"},
      {"%*d", {S("x"), I(1)}, "PRINTF was passed a non-integer width argument: \"x\""},
      {"%.*d", {S("x"), I(1)}, "PRINTF was passed a non-integer precision argument: \"x\""},
  };
  for (auto& c : cases) {
    std::string e = error_of([&] { printf_from_kel(T_SYMBOL, c.format, c.args.data(), (int)c.args.size()); });
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // more text may follow the message line.
    EXPECT_EQ(e.rfind(std::string(";;; ERROR: ") + c.message + "\n", 0), 0u) << c.format << " -> " << e;
    EXPECT_EQ(out_text(), "") << "nothing of the partial output reaches the target";
  }
  std::string e = error_of([&] { sprintf_from_kel("%d", nullptr, 0); });
  // The message names the routine that was called, SPRINTF here and PRINTF in the cases above.
  EXPECT_NE(e.find("Insufficient arguments for SPRINTF."), std::string::npos);
  std::vector<kel_object> x = {S("x"), I(1)};
  e = error_of([&] { sprintf_from_kel("%*d", x.data(), 2); });
  EXPECT_NE(e.find("SPRINTF was passed a non-integer width argument: \"x\""), std::string::npos);
  e = error_of([&] { printf_from_kel(I(5), "x", nullptr, 0); });
  EXPECT_NE(e.find("PRINTF not passed a valid stream: 5"), std::string::npos);
}

TEST_F(PrintTest, UnknownConversionsWarn) {
  // The unknown letter is written without its percent sign. The four entry points word the warning
  // differently: in the name they give and in whether a period ends it, and each wording is
  // checked exactly.
  EXPECT_EQ(sprintf_kel("a%qb", {I(1)}), "aqb");  // SPRINTF uses up an argument
  EXPECT_EQ(err_text(), ";;; WARNING: Unknown format character q passed to printf\n");
  clear_output();
  // NIL as the target means the standard output, just as T does.
  printf_from_kel(NIL_SYMBOL, "%q", nullptr, 0);
  EXPECT_EQ(out_text(), "q");
  EXPECT_EQ(err_text(), ";;; WARNING: Unknown format character q passed to PRINTF.\n");
  clear_output();
  a_printf(out, "%q");
  EXPECT_EQ(err_text(), ";;; WARNING: Unknown format character q passed to printf\n");
  char buf[16];
  clear_output();
  print_to_string(buf, sizeof buf, "%q");
  EXPECT_STREQ(buf, "q");
  EXPECT_EQ(err_text(), ";;; WARNING: Unknown format character q passed to SPRINTF.\n");
}

TEST_F(PrintTest, WidthAndPrecisionAreBounded) {
  // The digit 1, the point and 200 decimals make 202 characters.
  EXPECT_EQ(sprintf_kel("%.200f", {F(1.0)}).size(), 202u);
  EXPECT_EQ(sprintf_kel("%.100ld", {I(1)}), std::string(99, '0') + "1");
  EXPECT_EQ(sprintf_kel("%30000d", {I(7)}).size(), 30000u);
  // 32767 is the largest signed 16-bit number and still works as a width.
  std::string wide = sprintf_kel("%*s", {I(32767), S("x")});
  EXPECT_EQ(wide.size(), 32767u);
  // A field beyond 16 bits and a directive beyond 19 characters are
  // written as they stand, and use no argument.
  EXPECT_EQ(sprintf_kel("%99999999999d|%d", {I(5)}), "%99999999999d|5");
  // With the percent sign, one zero, these sixteen, the 5 and the d, the directive has 20
  // characters and is copied as it stands; its argument then goes to the %d that follows. Without
  // the single zero there are 19, and it is obeyed.
  const std::string flags16(16, '0');
  EXPECT_EQ(sprintf_kel(("%0" + flags16 + "5d|%d").c_str(), {I(5)}), "%0" + flags16 + "5d|5");  // 20 characters
  EXPECT_EQ(sprintf_kel(("%" + flags16 + "5d").c_str(), {I(5)}), "00005");                        // 19 fit
}

TEST_F(PrintTest, EnginePrintf) {
  // The 16-bit rule holds for C arguments too: 0x12345 prints as 2345 and -1 as 65535. 2.25 lies
  // exactly halfway and rounds to the even digit, giving 2.2.
  a_printf(out, "%d|%ld|%u|%s|%A|%a|%S|%5.1f|%c|%x", {70000, 70000L, -1, "txt", S("q"), S("q"), Y("SYM"), 2.25, 'z', 0x12345});
  EXPECT_EQ(out_text(), "4464|70000|65535|txt|\"q\"|q|SYM|  2.2|z|2345");
  clear_output();
  // A directive without an argument stands as written.
  a_printf(out, "%d %s", {3});
  EXPECT_EQ(out_text(), "3 %s");
  clear_output();
  // A null stream stands for the standard output.
  a_printf(nullptr, "to the standard output");
  EXPECT_EQ(out_text(), "to the standard output");
  // Six bytes hold five characters and the terminating NUL, so the text is cut after e.
  char small[6];
  print_to_string(small, sizeof small, "%s", {"abcdefgh"});
  EXPECT_STREQ(small, "abcde");
}

TEST_F(PrintTest, OneWritePerPrintf) {
  // The callbacks are lambdas without captures, which can still reach a static variable. It is set
  // to 0 separately because a static keeps its value if the test is repeated in one process.
  static int writes;
  writes = 0;
  STREAM* counting = make_function_stream(
      nullptr, nullptr, [](int, void*) { return 0; },
      [](void*, const char*) {
        ++writes;
        return 0;
      },
      nullptr, nullptr, nullptr);
  std::vector<kel_object> a = {I(1), S("two"), Y("THREE")};
  // Several directives and literal pieces must reach the stream as one text, so the whole result
  // is put together before it is written.
  printf_from_kel(stream_value(counting), "%d %s %S and more\n", a.data(), 3);
  EXPECT_EQ(writes, 1);
}

TEST_F(PrintTest, PrintedForms) {
  EXPECT_EQ(form(S("a\"b\n"), 1), "\"a\\\"b\\n\"");
  EXPECT_EQ(form(S("a\"b\n"), 0), "a\"b\n");
  // Escaping is applied twice: the newline first becomes \n and then \\n, and the outer quotes get
  // a backslash too. The result can stand inside another string literal.
  EXPECT_EQ(form(S("a\"\n\\"), 1, 1), "\\\"a\\\\\\\"\\\\n\\\\\\\\\\\"");
  // The vertical tab has no escape of its own and is written raw.
  EXPECT_EQ(form(S("\b\t\f\r\v"), 1), "\"\\b\\t\\f\\r\v\"");
  EXPECT_EQ(form(F(2.0), 1), "2.0");
  EXPECT_EQ(form(F(0.5), 1), "0.5");
  // A float whose text has no decimal point gets .0 at the end, and an exponent does not prevent
  // it: 1e+20 becomes 1e+20.0.
  EXPECT_EQ(form(F(1e20), 1), "1e+20.0");
  EXPECT_EQ(form(F(-3.0), 0), "-3.0");
  EXPECT_EQ(form(F(0.1), 0), "0.1");
  EXPECT_EQ(form(I(-17), 1), "-17");
  EXPECT_EQ(form(Y("FOO"), 1), "FOO");
  EXPECT_EQ(form(nullptr, 1), "<NULL>");
  EXPECT_EQ(form(EMPTY_SEQUENCE, 1), "()");
  kel_object inner[] = {S("x")};
  kel_object elements[] = {intern_sequence(inner, 1), I(2)};
  EXPECT_EQ(form(intern_sequence(elements, 2), 0), "((\"x\") 2)");  // sequences always escape
  EXPECT_EQ(form(stream_value(out), 1), "<Stream: String>");
  EXPECT_EQ(form(stream_value(standard_input_stream), 1), "<Stream: Simple>");
  EXPECT_EQ(form(INTERNAL_T_NAME, 1), "T");
  EXPECT_EQ(form(global_var_value_cell(make_global_variable(Y("*X*"))), 1), "?*X*");
  kel_object template_cell = make_cell(0, KT_TEMPLATE);
  // A type without a printed form of its own falls back to a text naming the type.
  EXPECT_EQ(form(template_cell, 1), "<Unknown kel object, type=TEMPLATE>");
  char expected[40];
  int x = 0;
  // The address of a local variable serves as a distinct pointer value; the expected form is
  // lower-case hex without padding.
  std::snprintf(expected, sizeof expected, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&x)));
  EXPECT_EQ(form(intern_external_pointer(&x), 1), expected);
}

TEST_F(PrintTest, LibraryBuildFloats) {
  // While this hook is set, it formats every float printed here, in the printer as well as in %e
  // and %g.
  fixed_real_formatter = [](double v, char* buf, size_t size) {
    std::snprintf(buf, size, "<%.1f>", v);
    return buf;
  };
  EXPECT_EQ(form(F(2.0), 1), "<2.0>");
  EXPECT_EQ(sprintf_kel("[%9.3e]", {F(1.5)}), "[<1.5>]");  // flags, width and precision ignored
  a_printf(out, "%g", {0.25});
  EXPECT_EQ(out_text(), "<0.2>");
  // The hook is global, so it is cleared to give later tests the ordinary float format.
  fixed_real_formatter = nullptr;
}

TEST_F(PrintTest, FactForms) {
  kel_object elements[] = {Y("A"), Y("B")};
  // A lambda without captures can read a static. It is assigned on each run, because an
  // initializer would run once and could keep an object from an earlier run.
  static kel_object proposition;
  proposition = intern_sequence(elements, 2);
  printer_hooks.fact_proposition = [](kel_object) { return proposition; };
  // The cell's number, 2, appears as the fact number; escaping adds the angle brackets.
  kel_object fact = make_cell(2, KT_FACT);
  EXPECT_EQ(form(fact, 1), "<f-2 (A B)>");
  EXPECT_EQ(form(fact, 0), "f-2 (A B)");
}

TEST_F(PrintTest, PrinterBuiltins) {
  EXPECT_EQ(a_prin1(S("s"), stream_value(out)), S("s"));
  a_princ(S("s"), stream_value(out));
  a_print(Y("P"), stream_value(out));
  a_terpri(stream_value(out));
  // PRIN1 quotes the string and PRINC does not; PRINT ends with a newline, and TERPRI adds the
  // second one.
  EXPECT_EQ(out_text(), "\"s\"sP\n\n");
  // Unlike PRINTF, these built-ins take neither T nor NIL as a stream.
  for (auto [name, call] : std::vector<std::pair<const char*, void (*)()>>{
           {"PRINC", [] { a_princ(S("x"), T_SYMBOL); }},
           {"PRIN1", [] { a_prin1(S("x"), NIL_SYMBOL); }},
           {"PRINT", [] { a_print(S("x"), I(3)); }},
           {"TERPRI", [] { a_terpri(T_SYMBOL); }}}) {
    std::string e = error_of(call);
    EXPECT_NE(e.find(std::string("Non-stream passed to ") + name + ": "), std::string::npos) << e;
  }
  clear_output();
  // PRINTOUT writes strings without quotes and turns the internal T name into a newline.
  std::vector<kel_object> args = {S("a"), INTERNAL_T_NAME, I(1), Y("B")};
  printout(T_SYMBOL, args.data(), 4);
  EXPECT_EQ(out_text(), "a\n1B");
  std::string e = error_of([] { printout(I(1), nullptr, 0); });
  EXPECT_NE(e.find("PRINTOUT not passed a valid stream: 1"), std::string::npos);
}

}  // namespace
