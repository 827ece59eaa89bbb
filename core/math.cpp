// The numeric built-ins.
#include "core/math.h"

#include <climits>
#include <cmath>
#include <csignal>

#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/restart.h"
#include "core/sysdata.h"

// State of the generator behind kel_random, which advances it at each draw; kel_set_random
// replaces it. A fixed start means an unseeded run repeats the same draws.
uint32_t random_seed = 1;

namespace {

// The kind tests accept null and answer false for it, so an argument can be tested before anything
// reads its value.
bool is_integer(kel_object v) { return v != nullptr && kel_type(v) == KT_INTEGER; }
bool is_float(kel_object v) { return v != nullptr && kel_type(v) == KT_FLOAT; }
bool is_number(kel_object v) { return is_integer(v) || is_float(v); }
// Needs a number: whatever is not an INTEGER is read through the float pointer. A 32-bit integer
// converts to double exactly, so mixed comparisons lose nothing.
double as_double(kel_object v) { return is_integer(v) ? static_cast<double>(v->u.i) : *v->u.f; }
bool is_zero(kel_object v) { return is_integer(v) ? v->u.i == 0 : *v->u.f == 0.0; }

// 32-bit arithmetic that wraps (through unsigned, where wrapping is defined).
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
// 2147483647 + 1 comes out as -2147483648. Signed overflow would be undefined behaviour, hence the
// detour through unsigned.
int32_t wrap_add(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t wrap_mul(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// The smallest integer has no positive counterpart, so -2147483648 negates to itself.
int32_t wrap_neg(int32_t a) { return wrap(0u - static_cast<uint32_t>(a)); }

// The quotient of two integers, truncated toward zero. The one quotient
// that does not fit in 32 bits is the arithmetic fault it would be on the
// hardware.
int32_t checked_quotient(int32_t a, int32_t b) {
  // The divisor must already be known to be non-zero; kel_divide tests for that first. Example: -7
  // by 2 gives -3.
  if (a == INT32_MIN && b == -1) signal_interrupt(SIGFPE, FPE_INTOVF);
  return a / b;
}

// Does not return, so callers can go on to treat the argument as a number.
[[noreturn]] void non_numeric(const char* op, kel_object v) {
  a_error(DEFAULT_ERROR_SYMBOL, "Non-numeric argument passed to %s: %A", {op, v});
}

// The accumulator of +, -, * and /: integer mode until the first argument
// that is not an INTEGER, float mode from then on.
struct Accumulator {
  // Says which of the two totals is live: i while false, f once true. It never goes back to false.
  bool floating = false;
  int32_t i = 0;
  double f = 0.0;

  // Takes the first operand of - and / as the starting total. The caller must have checked that it
  // is a number, since anything but an INTEGER is dereferenced as a float.
  explicit Accumulator(kel_object first) {
    if (is_integer(first)) {
      i = first->u.i;
    } else {
      floating = true;
      f = *first->u.f;
    }
  }
  // Starts from the identity of the operation, 0 for + and 1 for *, so an empty argument list
  // yields that integer.
  explicit Accumulator(int32_t start) : i(start) {}
  // Switches to float mode for an argument that is not an INTEGER.
  void follow(kel_object v) {
    // Must run before the argument is combined, because the caller then picks the total by the
    // floating flag. Integer steps already taken keep their wrapped result: 2147483647, 1, 0.5
    // sums to -2147483647.5, while 0.5 placed first gives 2147483648.5.
    if (!floating && !is_integer(v)) {
      floating = true;
      f = static_cast<double>(i);
    }
  }
  kel_object value() const { return floating ? intern_float(f) : intern_integer(i); }
};

// Numeric order of two numbers: -1, 0 or 1 (0 also for unordered NaNs).
int numeric_compare(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The comparison of an adjacent pair by the relation: numerically when
// both are numbers, else by the value order.
enum class Relation { GREATER, LESS, GREATER_EQUAL, LESS_EQUAL };
// A NaN on either side makes all four numeric relations false. If just one side is a number, the
// pair falls through to the value order.
bool pair_holds(kel_object prev, kel_object next, Relation r) {
  if (is_number(prev) && is_number(next)) {
    double a = as_double(prev), b = as_double(next);
    switch (r) {
      case Relation::GREATER: return a > b;
      case Relation::LESS: return a < b;
      case Relation::GREATER_EQUAL: return a >= b;
      case Relation::LESS_EQUAL: return a <= b;
    }
  }
  // The result is read as -1 for prev before next, 1 for prev after next, and anything else as
  // equal, so the two inclusive relations only rule out the opposite order.
  int order = kel_object_less_than(&prev, &next);
  switch (r) {
    case Relation::GREATER: return order == 1;
    case Relation::LESS: return order == -1;
    case Relation::GREATER_EQUAL: return order != -1;
    case Relation::LESS_EQUAL: return order != 1;
  }
  return false;
}

// Stops at the first adjacent pair that fails; with no arguments or one there is no pair and the
// answer is true. For example 3, 2, 2 fails GREATER at the second pair but satisfies
// GREATER_EQUAL.
bool chain_holds(const kel_object* args, int32_t count, Relation r) {
  for (int32_t k = 1; k < count; ++k)
    if (!pair_holds(args[k - 1], args[k], r)) return false;
  return true;
}

// Whether candidate should replace best: strictly larger (want 1) or
// strictly smaller (want -1).
bool beats(kel_object candidate, kel_object best, int want) {
  // Ties and NaNs compare as 0, which matches neither 1 nor -1, so the current best stays.
  if (is_number(candidate) && is_number(best))
    return numeric_compare(as_double(candidate), as_double(best)) == want;
  return kel_object_less_than(&candidate, &best) == want;
}

// REM and MOD: number - t x divisor, with t the quotient truncated (REM)
// or floored (MOD).
kel_object remainder_of(kel_object number, kel_object divisor, bool floored, const char* message) {
  // Both checks must precede the division: as_double and is_zero rely on numeric operands, and
  // a_error does not return.
  if (!is_number(number) || !is_number(divisor)) a_error(DEFAULT_ERROR_SYMBOL, message);
  if (is_zero(divisor)) a_error(DEFAULT_ERROR_SYMBOL, "Attempt to divide by zero.");
  double q = as_double(number) / as_double(divisor);
  // For -7 and 2 the quotient is -3.5. REM takes -3 and leaves -7 - (-6) = -1; MOD takes -4 and
  // leaves -7 - (-8) = 1, so a non-zero MOD result has the divisor's sign.
  double t = floored ? std::floor(q) : (q < 0 ? std::ceil(q) : std::floor(q));
  kel_object tv;
  // Casting a double outside this range to int32_t is undefined, so the range is tested first. A
  // NaN fails both tests and ends up in the float branch.
  if (t >= -2147483648.0 && t <= 2147483647.0) {
    tv = intern_integer(static_cast<int32_t>(t));
  } else if (is_integer(number) && is_integer(divisor)) {
    // Only the smallest integer divided by -1 gets here: its quotient
    // wraps, and the remainder comes out 0 as it should.
    tv = intern_integer(low_32_bits_of_integral(t));
  } else {
    // A float quotient beyond 32 bits stays a float; the result is a
    // FLOAT either way.
    tv = intern_float(t);
  }
  // Going through kel_times and kel_minus gives the usual type rules: two INTEGER operands yield
  // an INTEGER, and one FLOAT makes the result a FLOAT, as with 7.5 and 2, which give 1.5.
  kel_object product_args[2] = {tv, divisor};
  kel_object product = kel_times(product_args, 2);
  kel_object difference_args[2] = {number, product};
  return kel_minus(difference_args, 2);
}

// Floats lose their fraction before the parity test, so 2.5 counts as 2. Infinities and NaN become
// 0 and therefore count as even.
int32_t parity_operand(kel_object number, const char* message) {
  if (is_integer(number)) return number->u.i;
  if (is_float(number)) return low_32_bits_of_integral(*number->u.f);
  a_error(DEFAULT_ERROR_SYMBOL, message, {number});
}

}  // namespace

// ---------------------------------------------------------------- arithmetic

kel_object kel_plus(const kel_object* args, int32_t count) {
  Accumulator acc(0);
  for (int32_t k = 0; k < count; ++k) {
    kel_object v = args[k];
    // Each argument is checked as it is reached, so the error names the first one that is not a
    // number.
    if (!is_number(v)) non_numeric("+", v);
    acc.follow(v);
    if (acc.floating)
      acc.f += as_double(v);
    else
      acc.i = wrap_add(acc.i, v->u.i);
  }
  return acc.value();
}

kel_object kel_times(const kel_object* args, int32_t count) {
  Accumulator acc(1);
  for (int32_t k = 0; k < count; ++k) {
    kel_object v = args[k];
    if (!is_number(v)) non_numeric("*", v);
    acc.follow(v);
    if (acc.floating)
      acc.f *= as_double(v);
    else
      acc.i = wrap_mul(acc.i, v->u.i);
  }
  return acc.value();
}

kel_object kel_minus(const kel_object* args, int32_t count) {
  // An empty argument list leaves first null, which fails the number test and raises the same
  // error as a bad operand.
  kel_object first = count > 0 ? args[0] : nullptr;
  if (!is_number(first)) a_error(DEFAULT_ERROR_SYMBOL, "Non-numeric argument passed to -: %A", {first});
  Accumulator acc(first);
  // A single argument is negated instead of being returned as it is.
  if (count == 1) return acc.floating ? intern_float(-acc.f) : intern_integer(wrap_neg(acc.i));
  for (int32_t k = 1; k < count; ++k) {
    kel_object v = args[k];
    if (!is_number(v)) non_numeric("-", v);
    acc.follow(v);
    if (acc.floating)
      acc.f -= as_double(v);
    else
      acc.i = wrap_sub(acc.i, v->u.i);
  }
  return acc.value();
}

kel_object kel_divide(const kel_object* args, int32_t count) {
  kel_object first = count > 0 ? args[0] : nullptr;
  if (!is_number(first)) a_error(DEFAULT_ERROR_SYMBOL, "Non-numeric argument passed to /: %A", {first});
  Accumulator acc(first);
  // A single argument gives its reciprocal, in integer arithmetic for an INTEGER: 2 gives 0, 2.0
  // gives 0.5.
  if (count == 1) {
    if (is_zero(first)) a_error(DEFAULT_ERROR_SYMBOL, "Attempt to divide by zero");
    return acc.floating ? intern_float(1.0 / acc.f) : intern_integer(checked_quotient(1, acc.i));
  }
  for (int32_t k = 1; k < count; ++k) {
    kel_object v = args[k];
    if (!is_number(v)) non_numeric("/", v);
    acc.follow(v);
    // Tested for floats too, so dividing by 0.0 raises the error instead of producing an infinity.
    // Division runs left to right and truncates while still in integer mode: 7, 2, 2.0 goes to 3
    // and then 1.5.
    if (is_zero(v)) a_error(DEFAULT_ERROR_SYMBOL, "Attempt to divide by zero.");
    if (acc.floating)
      acc.f /= as_double(v);
    else
      acc.i = checked_quotient(acc.i, v->u.i);
  }
  return acc.value();
}

// ---------------------------------------------------------------- comparisons

bool kel_numeric_equal(const kel_object* args, int32_t count) {
  if (count < 1) return true;
  kel_object first = args[0];
  for (int32_t k = 1; k < count; ++k) {
    kel_object v = args[k];
    // Comparing with the first argument alone is enough. Numbers match by value across types, so 1
    // equals 1.0; anything else must be the very same object.
    if (is_number(first)) {
      if (!is_number(v) || as_double(v) != as_double(first)) return false;
    } else if (v != first) {
      return false;
    }
  }
  return true;
}

// Inequality does not carry over from neighbours, so every pair is compared: 1, 2, 1 is false
// because of its outer two. This is not the negation of kel_numeric_equal, as 1, 1, 2 fails both.
bool kel_numeric_not_equal(const kel_object* args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      kel_object a = args[i], b = args[j];
      bool equal = (is_number(a) && is_number(b)) ? as_double(a) == as_double(b) : a == b;
      if (equal) return false;
    }
  }
  return true;
}

bool kel_greater(const kel_object* args, int32_t count) { return chain_holds(args, count, Relation::GREATER); }
bool kel_less(const kel_object* args, int32_t count) { return chain_holds(args, count, Relation::LESS); }
bool kel_greater_equal(const kel_object* args, int32_t count) {
  return chain_holds(args, count, Relation::GREATER_EQUAL);
}
bool kel_less_equal(const kel_object* args, int32_t count) { return chain_holds(args, count, Relation::LESS_EQUAL); }

// Returns one of the arguments itself, with its type unchanged. The earliest of equal values wins:
// 1 and 1.0 give the INTEGER 1, and 1.0 and 1 give the FLOAT.
kel_object kel_max(const kel_object* args, int32_t count) {
  if (count < 1) return NIL_SYMBOL;
  kel_object best = args[0];
  for (int32_t k = 1; k < count; ++k)
    if (beats(args[k], best, 1)) best = args[k];
  return best;
}

kel_object kel_min(const kel_object* args, int32_t count) {
  if (count < 1) return NIL_SYMBOL;
  kel_object best = args[0];
  for (int32_t k = 1; k < count; ++k)
    if (beats(args[k], best, -1)) best = args[k];
  return best;
}

// ---------------------------------------------------------------- single numbers

kel_object kel_rem(kel_object number, kel_object divisor) {
  return remainder_of(number, divisor, false, "Incorrect arguments passed to REM.");
}

kel_object kel_mod(kel_object number, kel_object divisor) {
  return remainder_of(number, divisor, true, "Incorrect arguments passed to MOD.");
}

kel_object kel_abs(kel_object number) {
  // A value that is not negative is returned as the same object; a new one is interned only when
  // the sign changes.
  if (is_integer(number)) return number->u.i < 0 ? intern_integer(wrap_neg(number->u.i)) : number;
  if (is_float(number)) return *number->u.f < 0.0 ? intern_float(-*number->u.f) : number;
  a_error(DEFAULT_ERROR_SYMBOL, "ABS called with incorrect argument type %A", {number});
}

bool a_evenp(kel_object number) {
  return (parity_operand(number, "Non-numeric operand passed to EVENP: %A") & 1) == 0;
}

// Masking the low bit works for negatives in two's complement: -3 & 1 is 1, whereas -3 % 2 would
// be -1.
bool a_oddp(kel_object number) { return (parity_operand(number, "Non-numeric operand passed to ODDP: %A") & 1) == 1; }

// Drops the fraction and reduces modulo 2^32, so values too large for 32 bits wrap as the integer
// arithmetic does: 4294967297.0 gives 1 and 3000000000.0 gives -1294967296.
int32_t low_32_bits_of_integral(double value) {
  if (!std::isfinite(value)) return 0;
  double m = std::fmod(std::trunc(value), 4294967296.0);  // exact
  // fmod keeps the sign of its operand. Adding 2^32 makes the value fit uint32_t before the cast:
  // -1.0 becomes 4294967295, which wraps back to -1.
  if (m < 0) m += 4294967296.0;
  return wrap(static_cast<uint32_t>(m));
}

int32_t kel_ceiling(double number) { return low_32_bits_of_integral(std::ceil(number)); }

// Rounds toward zero by choosing the direction from the sign: 2.7 gives 2 and -2.7 gives -2.
int32_t kel_truncate(double number) {
  return low_32_bits_of_integral(number >= 0 ? std::floor(number) : std::ceil(number));
}

double kel_make_float(double number) { return number; }

// ---------------------------------------------------------------- transcendental functions

double kel_atan(double y, double x) { return x == 1.0 ? std::atan(y) : std::atan2(y, x); }
double kel_expt(double number, double power) { return std::pow(number, power); }

double kel_log(double number, kel_object base) {
  // A null or NIL base selects the natural logarithm. A numeric base goes through the change of
  // base, so 8 with base 2 gives 3, up to rounding.
  if (base == nullptr || base == NIL_SYMBOL) return std::log(number);
  if (is_number(base)) {
    if (as_double(base) > 0.0) return std::log(number) / std::log(as_double(base));
    a_error(DEFAULT_ERROR_SYMBOL, "Non-positive base passed to LOG: %A", {base});
  }
  a_error(TYPE_ERROR_SYMBOL, "Nonnumeric %s passed to %s: %A.", {"base", "LOG", base});
}

double kel_sqrt(double number) {
  // A NaN is not less than zero, so it passes this test and comes back as NaN.
  if (number < 0.0) a_error(TYPE_ERROR_SYMBOL, "Negative argument passed to SQRT: %f.", {number});
  return std::sqrt(number);
}

// An argument outside -1 to 1 raises no KEL error here; asin and acos return NaN for it.
double kel_asin(double number) { return std::asin(number); }
double kel_acos(double number) { return std::acos(number); }
double kel_cos(double radians) { return std::cos(radians); }
double kel_cosh(double number) { return std::cosh(number); }
double kel_exp(double number) { return std::exp(number); }
double kel_sin(double radians) { return std::sin(radians); }
double kel_sinh(double number) { return std::sinh(number); }
double kel_tan(double radians) { return std::tan(radians); }
double kel_tanh(double number) { return std::tanh(number); }

// ---------------------------------------------------------------- RANDOM

int32_t kel_random(int32_t range) {
  // Rejecting zero and negatives also protects the modulo below from a zero divisor.
  if (range <= 0) a_error(DEFAULT_ERROR_SYMBOL, "RANDOM called with inappropriate argument: %ld", {static_cast<long>(range)});
  // The unsigned state wraps modulo 2^32. Bits 16 to 30 form the draw, 0 to 32767 whatever the
  // range. From a state of 1 the next state is 2745024, the draw is 41, and a range of 10 returns
  // 1.
  random_seed = random_seed * 214013u + 2531011u;
  int32_t draw = static_cast<int32_t>((random_seed >> 16) & 0x7FFFu);
  return draw % range;
}

// Keeps the low 16 bits, so seeds that differ by a multiple of 65536 start the same sequence; -1
// becomes 65535.
void kel_set_random(int32_t seed) { random_seed = static_cast<uint32_t>(seed) & 0xFFFFu; }
