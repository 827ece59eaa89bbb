// The value built-ins called from KEL text: the registered rows through the
// parser, the code generator and the interpreter, so that argument cells,
// defaults, doubles in two cells and the :DUAL flag meet as they do in a
// program.
#include <cmath>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/nsys.h"
#include "core/seq.h"
#include "engine/expr.h"
#include "engine/vartable.h"
#include "text_fixture.h"

namespace {

// Evaluates KEL source text and checks either the cell that comes back or the message left on the
// error stream. SetUp adds the system iterators and the math functions to what TextEvalTest
// provides, so the test bodies can call them by name. Two of the tests walk tables of calls, while
// the third keeps its calls in a fixed order because they share counters and a random seed.
class BuiltinTextTest : public TextEvalTest {
 protected:
  void SetUp() override {
    TextEvalTest::SetUp();
    init_global_vars();
    // The flag is up just for the registrations and down again before a test body evaluates its
    // text.
    system_loading = 1;
    register_system_iterators();
    register_math_functions();
    system_loading = 0;
  }
};

TEST_F(BuiltinTextTest, ValuesFromText) {
  struct Case {
    const char* text;
    kel_object expected;
  };
  // Arguments choose the arithmetic: 7 / 2 on integers gives 3, one float makes 1 + 2.0 the float
  // 3.0, and 2147483647 + 1 wraps to INT32_MIN. REM takes the dividend's sign (-7 gives -1), MOD
  // the divisor's (-7 = 2 * -4 + 1). Positions count from 1.
  const Case cases[] = {
      {"(+)", I(0)},
      {"(+ 1 2.0)", F(3.0)},
      {"(+ 2147483647 1)", I(INT32_MIN)},
      {"(- 10 1 2)", I(7)},
      {"(/ 7 2)", I(3)},
      {"(* 2 3 4)", I(24)},
      {"(= 2 2.0 2)", T_SYMBOL},
      {"(< 1 3 2)", NIL_SYMBOL},
      {"(max 1 3.5 2)", F(3.5)},
      {"(rem -7 2)", I(-1)},
      {"(mod -7 2)", I(1)},
      {"(abs -4)", I(4)},
      {"(evenp 2.5)", T_SYMBOL},
      {"(ceiling 2.1)", I(3)},
      {"(truncate -2.9)", I(-2)},
      {"(float 3)", F(3.0)},
      {"(sqrt 16)", F(4.0)},
      {"(expt 2 10)", F(1024.0)},
      {"(log 8 2)", F(3.0)},
      {"(atan 0 -1)", F(std::atan2(0.0, -1.0))},
      {"(length$ \"hello\")", I(5)},
      {"(nth$ (create$ a b c) 2)", Y("B")},
      {"(nth$ \"abc\" 3)", S("c")},
      {"(create$)", EMPTY_SEQUENCE},
      {"(position$ b (create$ a b b))", I(2)},
      {"(member$ \"c\" \"abc\")", T_SYMBOL},
      {"(insert$ x (create$ a b))", Seq({Y("X"), Y("A"), Y("B")})},
      {"(insert$ x (create$ a b) :end)", Seq({Y("A"), Y("B"), Y("X")})},
      {"(remove$ b (create$ a b c))", Seq({Y("A"), Y("C")})},
      {"(subseq$ \"hello\" :end 3)", S("llo")},
      {"(subseq$ (create$ a b c) 2)", Seq({Y("B")})},
      {"(equivalent-set-p (create$ a a b) (create$ b a))", T_SYMBOL},
      {"(string-append \"ab\" cd)", S("abCD")},
      {"(string-upper-case abc)", S("ABC")},
      {"(string-prefix \"hello\" 2)", S("he")},
      {"(string-index \"hello\" \"ll\")", I(3)},
      {"(type-of (create$ 1))", Y("SEQUENCE")},
      {"(integerp 1.0)", NIL_SYMBOL},
      {"(numberp 1.0)", T_SYMBOL},
  };
  for (const Case& c : cases) {
    kel_object v = eval_text(c.text);
    // Compares cell addresses, not contents, so the result must be the very cell the expected
    // value was interned as.
    EXPECT_EQ(v, c.expected) << c.text << "\n" << err_text();
  }
}

TEST_F(BuiltinTextTest, ErrorsFromText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The quotient of -2147483648 and -1 would be 2147483648, one more than an int32_t holds.
  const Case cases[] = {
      {"(/ 5 0)", "Attempt to divide by zero."},
      {"(/ 0)", "Attempt to divide by zero"},
      {"(/ -2147483648 -1)", "Interrupt: arithmetic exception."},
      {"(+ 1 a)", "Non-numeric argument passed to +: A"},
      {"(nth$ (create$ a b c) 4)", "Improper index 4 passed to NTH$."},
      {"(subseq$ \"abc\" 2 2147483647)", "SUBSEQ$ received the length 2147483647 which is larger than object \"abc\"."},
      {"(sqrt -1)", "Negative argument passed to SQRT: -1.000000."},
      {"(random 0)", "RANDOM called with inappropriate argument: 0"},
      {"(string-append \"ab\" 5)", "Non-string passed to STRING-APPEND: 5"},
  };
  for (const Case& c : cases) {
    // Without this, a message left by an earlier row could satisfy the search below.
    clear_output();
    EXPECT_EQ(eval_text(c.text), nullptr) << c.text;
    EXPECT_NE(err_text().find(c.message), std::string::npos) << c.text << "\n" << err_text();
  }
}

TEST_F(BuiltinTextTest, GentempAndRandomFromText) {
  reset_gentemp_counter();
  kel_object t = eval_text("(gentemp)");
  ASSERT_NE(t, nullptr) << err_text();
  EXPECT_STREQ(t->u.s, "T1");
  // One counter serves both prefixes, hence g2 after T1; the string prefix keeps its lower case.
  kel_object g = eval_text("(gentemp \"g\")");
  ASSERT_NE(g, nullptr) << err_text();
  EXPECT_STREQ(g->u.s, "g2");
  eval_text("(set-random 1)");
  // These are the first values of the Microsoft C runtime's rand after srand(1), whose results
  // stay below 32768.
  EXPECT_EQ(eval_text("(random 32768)"), I(41));
  EXPECT_EQ(eval_text("(random 32768)"), I(18467));
  EXPECT_EQ(eval_text("(random 32768)"), I(6334));
  halt_requested = 0;
  eval_text("(halt)");
  EXPECT_EQ(halt_requested, 1);
  halt_requested = 0;
}

}  // namespace
