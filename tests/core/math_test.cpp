// The numeric built-ins: contagion, 32-bit wrap, truncating division and
// its faults, the comparisons, REM and MOD, the conversions, the wrappers
// and the generator of RANDOM; and their registration.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/restart.h"
#include "tests/core/builtins_fixture.h"

namespace {

using builtin_tests::BuiltinTest;
using builtin_tests::capture;
using builtin_tests::error_of;

using Values = std::vector<kel_object>;
using RestFn = kel_object (*)(const kel_object*, int32_t);
using RestTest = bool (*)(const kel_object*, int32_t);

// Lets a table row hold its arguments as a list: the vector is passed on as the pointer and count
// that the built-ins with a rest parameter take.
class MathTest : public BuiltinTest {
 protected:
  static kel_object call(RestFn f, Values v) { return f(v.data(), static_cast<int32_t>(v.size())); }
  static bool test(RestTest f, Values v) { return f(v.data(), static_cast<int32_t>(v.size())); }
};

TEST_F(MathTest, ContagionWrapAndTruncation) {
  struct Case {
    RestFn f;
    Values args;
    kel_object expected;
  };
  // Arguments are taken from left to right and stay integers until a float arrives, so the place
  // of the float matters: 7 / 2 / 2.0 is 3 / 2.0 = 1.5. Integer results keep their low 32 bits:
  // 65536 * 65536 is 2^32 and leaves 0. A single argument is negated by minus and inverted by
  // divide, where 1/4 as an integer is 0.
  const Case cases[] = {
      {kel_plus, {}, I(0)},
      {kel_times, {}, I(1)},
      {kel_plus, {I(1), F(2.0)}, F(3.0)},
      {kel_plus, {I(INT_MAX), I(1)}, I(INT_MIN)},
      {kel_plus, {I(INT_MAX), I(1), F(0.5)}, F(-2147483647.5)},  // wrapped before the float arrived
      {kel_times, {I(65536), I(65536)}, I(0)},
      {kel_times, {I(INT_MIN), I(-1)}, I(INT_MIN)},
      {kel_minus, {I(5)}, I(-5)},
      {kel_minus, {I(INT_MIN)}, I(INT_MIN)},
      {kel_minus, {F(2.5)}, F(-2.5)},
      {kel_minus, {I(10), I(1), I(2)}, I(7)},
      {kel_minus, {I(INT_MIN), I(1)}, I(INT_MAX)},
      {kel_divide, {I(8), I(2), I(2)}, I(2)},
      {kel_divide, {I(7), I(2)}, I(3)},
      {kel_divide, {I(-7), I(2)}, I(-3)},
      {kel_divide, {I(7), F(2.0)}, F(3.5)},
      {kel_divide, {I(7), I(2), F(2.0)}, F(1.5)},  // integer division before the float
      {kel_divide, {I(4)}, I(0)},
      {kel_divide, {I(1)}, I(1)},
      {kel_divide, {I(-1)}, I(-1)},
      {kel_divide, {I(INT_MIN)}, I(0)},
      {kel_divide, {F(4.0)}, F(0.25)},
      {kel_divide, {I(INT_MIN), I(1)}, I(INT_MIN)},
  };
  for (const Case& c : cases) {
    // kel_object is a pointer, so this compares cells. It holds because equal numbers of one type
    // share a cell, and it also tells I(3) from F(3.0).
    kel_object r = call(c.f, c.args);
    EXPECT_EQ(r, c.expected) << "case " << (&c - cases);
  }
}

TEST_F(MathTest, DivisionFaultsArePreventedWithTheirMessages) {
  // The one-argument form has a message of its own, without the full stop that ends the one for
  // two or more arguments.
  EXPECT_EQ(error_of([] { call(kel_divide, {I(0)}); }), "Attempt to divide by zero");
  EXPECT_EQ(error_of([] { call(kel_divide, {F(0.0)}); }), "Attempt to divide by zero");
  EXPECT_EQ(error_of([] { call(kel_divide, {I(5), I(0)}); }), "Attempt to divide by zero.");
  // Negative zero counts as zero as well, so no infinity comes out of a float division.
  EXPECT_EQ(error_of([] { call(kel_divide, {F(5.0), F(-0.0)}); }), "Attempt to divide by zero.");
  EXPECT_EQ(error_of([] { call(kel_divide, {I(5), I(1), I(0)}); }), "Attempt to divide by zero.");
  // The quotient that does not fit is the arithmetic signal's error.
  EXPECT_EQ(error_of([] { call(kel_divide, {I(INT_MIN), I(-1)}); }), "Interrupt: arithmetic exception.");
  EXPECT_EQ(error_of([] { kel_rem(Y("A"), I(1)); }), "Incorrect arguments passed to REM.");
  EXPECT_EQ(error_of([] { kel_rem(I(5), I(0)); }), "Attempt to divide by zero.");
  EXPECT_EQ(error_of([] { kel_mod(F(5.0), F(0.0)); }), "Attempt to divide by zero.");
}

TEST_F(MathTest, NonNumericArguments) {
  kel_object a = Y("A");
  EXPECT_EQ(error_of([&] { call(kel_plus, {I(1), a}); }), "Non-numeric argument passed to +: A");
  // A lone argument is checked too, although there is nothing to multiply it with. The message
  // shows the value in its printed form, so a string appears in quotes.
  EXPECT_EQ(error_of([&] { call(kel_times, {S("x")}); }), "Non-numeric argument passed to *: \"x\"");
  EXPECT_EQ(error_of([&] { call(kel_minus, {a}); }), "Non-numeric argument passed to -: A");
  EXPECT_EQ(error_of([&] { call(kel_minus, {I(1), a}); }), "Non-numeric argument passed to -: A");
  EXPECT_EQ(error_of([&] { call(kel_divide, {a, I(1)}); }), "Non-numeric argument passed to /: A");
  EXPECT_EQ(error_of([&] { call(kel_divide, {I(1), a}); }), "Non-numeric argument passed to /: A");
  EXPECT_EQ(error_of([&] { kel_abs(a); }), "ABS called with incorrect argument type A");
  EXPECT_EQ(error_of([&] { a_evenp(S("2")); }), "Non-numeric operand passed to EVENP: \"2\"");
  // A null argument is reported like any other wrong one and printed as <NULL>.
  EXPECT_EQ(error_of([&] { a_oddp(nullptr); }), "Non-numeric operand passed to ODDP: <NULL>");
  EXPECT_EQ(error_of([&] { kel_mod(a, I(2)); }), "Incorrect arguments passed to MOD.");
}

TEST_F(MathTest, Comparisons) {
  kel_object a = Y("A"), b = Y("B");
  struct Case {
    RestTest f;
    Values args;
    bool expected;
  };
  // The ordering tests compare neighbours, so 1 3 2 fails at its second step. Not-equal has to
  // look at every pair: in 1 2 1.0 the neighbours differ, but the first and the last are equal.
  // Values that are not numbers are allowed here, and a single argument gives true.
  const Case cases[] = {
      {kel_numeric_equal, {I(2), F(2.0), I(2)}, true},
      {kel_numeric_equal, {a, a}, true},
      {kel_numeric_equal, {I(2), a}, false},
      {kel_numeric_equal, {a, I(2)}, false},
      {kel_numeric_equal, {I(7)}, true},
      {kel_numeric_not_equal, {I(1), I(2), F(1.0)}, false},
      {kel_numeric_not_equal, {I(1), I(2), I(3)}, true},
      {kel_numeric_not_equal, {a, b, a}, false},
      {kel_less, {I(1), I(2), I(3)}, true},
      {kel_less, {I(1), I(3), I(2)}, false},
      {kel_less_equal, {I(2), F(2.0)}, true},
      {kel_greater_equal, {F(2.0), I(2), I(1)}, true},
      {kel_greater, {b, a}, true},
      {kel_greater, {a, b}, false},
      {kel_less, {a, b}, true},
      {kel_less, {I(1), a}, true},  // integers order before symbols
      {kel_less_equal, {a, a}, true},
      {kel_greater, {a}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(test(c.f, c.args), c.expected) << "case " << (&c - cases);

  // The result is one of the arguments with its own type, not a converted number: an integer among
  // floats stays an integer if it wins.
  EXPECT_EQ(call(kel_max, {I(1), F(3.5), I(2)}), F(3.5));
  EXPECT_EQ(call(kel_max, {I(2), F(2.0)}), I(2));  // the earliest of equal values
  EXPECT_EQ(call(kel_min, {F(2.0), I(2)}), F(2.0));
  EXPECT_EQ(call(kel_min, {Y("X")}), Y("X"));
  EXPECT_EQ(call(kel_max, {a, b}), b);
}

TEST_F(MathTest, RemModAbsAndParity) {
  // REM takes the sign of the dividend and MOD that of the divisor. For -7 and 2, truncating gives
  // -3 with -1 left over, while rounding down gives -4 with 1 left over.
  EXPECT_EQ(kel_rem(I(-7), I(2)), I(-1));
  EXPECT_EQ(kel_mod(I(-7), I(2)), I(1));
  EXPECT_EQ(kel_rem(I(7), I(-2)), I(1));
  EXPECT_EQ(kel_mod(I(7), I(-2)), I(-1));
  EXPECT_EQ(kel_rem(F(7.5), I(2)), F(1.5));
  // The quotient would overflow, as it does in divide, yet the remainder is plainly 0 and must
  // come back without an error.
  EXPECT_EQ(kel_rem(I(INT_MIN), I(-1)), I(0));
  EXPECT_EQ(kel_mod(I(INT_MIN), I(-1)), I(0));
  EXPECT_EQ(kel_rem(F(1e12), F(7.0)), F(std::fmod(1e12, 7.0)));  // a quotient beyond 32 bits

  EXPECT_EQ(kel_abs(I(-3)), I(3));
  // 2147483648 does not fit into 32 bits, so the smallest integer is its own absolute value and
  // the result can be negative.
  EXPECT_EQ(kel_abs(I(INT_MIN)), I(INT_MIN));
  EXPECT_EQ(kel_abs(F(-2.5)), F(2.5));
  kel_object five = I(5);
  EXPECT_EQ(kel_abs(five), five);

  EXPECT_TRUE(a_oddp(I(-3)));
  // A float is cut to an integer before its parity is taken: 2.5 counts as 2.
  EXPECT_TRUE(a_evenp(F(2.5)));
  EXPECT_TRUE(a_evenp(I(INT_MIN)));
  // 4294967297 is 2^32 + 1, so its low 32 bits hold 1, which is odd.
  EXPECT_TRUE(a_oddp(F(4294967297.0)));  // the low 32 bits of a large double
  // NaN converts to 0 and is therefore not odd.
  EXPECT_FALSE(a_oddp(F(NAN)));
}

TEST_F(MathTest, ConversionsAndWrappers) {
  EXPECT_EQ(kel_ceiling(2.1), 3);
  EXPECT_EQ(kel_ceiling(-2.9), -2);
  EXPECT_EQ(kel_truncate(-2.9), -2);
  EXPECT_EQ(kel_truncate(2.9), 2);
  // Values beyond 32 bits keep their low 32 bits: 2^32 + 5 gives 5, and 2^31 in the next check
  // becomes INT_MIN.
  EXPECT_EQ(kel_truncate(4294967296.0 + 5), 5);
  EXPECT_EQ(kel_truncate(2147483648.0), INT_MIN);
  // Infinity and NaN have no integer value; both conversions give 0 for them instead of an error.
  EXPECT_EQ(kel_ceiling(INFINITY), 0);
  EXPECT_EQ(kel_truncate(NAN), 0);
  EXPECT_EQ(kel_make_float(3.0), 3.0);

  EXPECT_DOUBLE_EQ(kel_atan(0.5, 1.0), std::atan(0.5));
  EXPECT_DOUBLE_EQ(kel_atan(1.0, -1.0), std::atan2(1.0, -1.0));
  // NIL as the base means the natural logarithm. Otherwise the base is a number cell, integer or
  // float.
  EXPECT_DOUBLE_EQ(kel_log(std::exp(2.0), NIL_SYMBOL), 2.0);
  EXPECT_DOUBLE_EQ(kel_log(8.0, I(2)), 3.0);
  EXPECT_DOUBLE_EQ(kel_log(100.0, F(10.0)), 2.0);
  EXPECT_EQ(error_of([] { kel_log(8.0, I(0)); }), "Non-positive base passed to LOG: 0");
  EXPECT_EQ(error_of([] { kel_log(8.0, F(-2.0)); }), "Non-positive base passed to LOG: -2.0");
  // A base of the wrong type has a message different from that for a base of zero or less.
  EXPECT_EQ(error_of([] { kel_log(8.0, Y("E")); }), "Nonnumeric base passed to LOG: E.");
  EXPECT_DOUBLE_EQ(kel_sqrt(9.0), 3.0);
  // The argument is a plain double here and is printed with six decimals, unlike the base above,
  // which prints as the value -2.0.
  EXPECT_EQ(error_of([] { kel_sqrt(-1.0); }), "Negative argument passed to SQRT: -1.000000.");
  EXPECT_DOUBLE_EQ(kel_expt(2.0, 10.0), 1024.0);
  EXPECT_DOUBLE_EQ(kel_cosh(0.0), 1.0);
}

TEST_F(MathTest, RandomDrawsAndSeeds) {
  kel_set_random(1);
  // Draws lie between 0 and 32767, so a limit of 32768 lets them through unreduced and the
  // generator's own sequence can be checked.
  EXPECT_EQ(kel_random(32768), 41);
  EXPECT_EQ(kel_random(32768), 18467);
  EXPECT_EQ(kel_random(32768), 6334);
  // 65537 is 65536 + 1, so the low 16 bits are 1.
  kel_set_random(65537);  // the low 16 bits: seed 1 again
  EXPECT_EQ(kel_random(32768), 41);
  kel_set_random(7);
  std::vector<int32_t> first;
  for (int i = 0; i < 5; ++i) first.push_back(kel_random(100));
  kel_set_random(7);
  // The same seed has to replay the same draws, also when they are reduced to a smaller limit.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kel_random(100), first[i]);
  // The limit itself is never drawn, so a limit of 1 leaves 0 as the only result.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(kel_random(1), 0);
  // A large limit does not widen the range: one draw yields no more than 15 bits.
  for (int i = 0; i < 200; ++i) EXPECT_LE(kel_random(INT_MAX), 32767);
  EXPECT_EQ(error_of([] { kel_random(0); }), "RANDOM called with inappropriate argument: 0");
  EXPECT_EQ(error_of([] { kel_random(INT_MIN); }), "RANDOM called with inappropriate argument: -2147483648");
}

TEST_F(MathTest, RegisteredRowsAndTheirHostCalls) {
  // Set just for the registration and cleared right after it; the rows are expected to carry
  // kFnSystem below.
  system_loading = 1;
  register_math_functions();
  system_loading = 0;
  // An assertion that stops the test, because the loop below indexes 35 rows and must not run past
  // a shorter table.
  ASSERT_EQ(math_function_row_count, 35u);
  const char* order[] = {"ABS",  "ATAN", "CEILING", "EVENP", "EXPT", "LOG",  "MAX", "MIN", "MOD",
                         "ODDP", "RANDOM", "REM", "SET-RANDOM", "TRUNCATE", "FLOAT", "+",  "-", "*",
                         "/",    "ASIN", "ACOS", "COS", "COSH", "EXP", "SIN", "SINH", "SQRT", "TAN",
                         "TANH", "=",    "/=",   ">",   "<",    ">=",  "<="};
  for (size_t i = 0; i < 35; ++i) {
    // The order of the table is checked along with the names, so a new row needs its place in this
    // list as well as a new count.
    EXPECT_STREQ(math_function_rows[i].name, order[i]);
    FCALL* f = find_function(a_string_to_symbol(order[i]));
    ASSERT_NE(f, nullptr) << order[i];
    EXPECT_TRUE(f->flags & kFnSystem);
    EXPECT_EQ(f->flags & kFnKeywordFlags, 0) << order[i];
    EXPECT_EQ(f->compiler, KW_MSC);
  }
  FCALL* plus = find_function(a_string_to_symbol("+"));
  EXPECT_EQ(plus->result_type, KW_KEL_OBJECT);
  EXPECT_EQ(plus->declared_count, -1);  // a rest parameter
  HostCell three[] = {cell_of_value(I(1)), cell_of_value(I(2)), cell_of_value(F(0.5))};
  // Calls the host entry directly with cells, as a caller in the engine would: 1 + 2 + 0.5 = 3.5.
  EXPECT_EQ(value_of_cell(plus->code.host(three, 3)), F(3.5));

  // A double takes two cells: ATAN's x is in the third.
  FCALL* atan = find_function(a_string_to_symbol("ATAN"));
  // The second parameter is optional. With its default of 1.0, ATAN of one argument is the plain
  // arc tangent.
  EXPECT_EQ(atan->parameters->next->default_value, F(1.0));
  EXPECT_EQ(atan->parameters->next->type, KW_FLOAT);
  EXPECT_EQ(find_function(a_string_to_symbol("LOG"))->parameters->next->default_value, NIL_SYMBOL);
  // y fills cells 0 and 1, x fills cells 2 and 3. The count given to the host call is that of
  // cells, 4, not that of arguments.
  HostCell yx[] = {cell_of_double(1.0), 0, cell_of_double(-1.0), 0};
  EXPECT_DOUBLE_EQ(double_of_cell(atan->code.host(yx, 4)), std::atan2(1.0, -1.0));
  FCALL* ceiling = find_function(a_string_to_symbol("CEILING"));
  HostCell x[] = {cell_of_double(-0.5), 0};
  EXPECT_EQ(int_of_cell(ceiling->code.host(x, 2)), 0);
  FCALL* less = find_function(a_string_to_symbol("<"));
  HostCell ordered[] = {cell_of_value(I(1)), cell_of_value(F(1.5)), cell_of_value(I(2))};
  // A test returns its truth as a plain cell of 1, not as a symbol.
  EXPECT_EQ(less->code.host(ordered, 3), 1u);
}

}  // namespace
