// The numeric built-ins: arithmetic with integer-to-float contagion, the
// comparisons, MAX and MIN, REM and MOD, ABS, EVENP and ODDP, the
// conversions, the transcendental wrappers and the pseudo-random generator.
//
// KEL integers are signed 32-bit and wrap without an overflow error;
// integer division truncates toward zero. A FLOAT among the arguments of
// +, -, * and / makes the result a FLOAT from that argument on. Faults the
// hardware would trap on are checked first: a zero divisor raises "Attempt
// to divide by zero." and the one integer quotient that does not fit, the
// smallest integer divided by -1, raises the arithmetic signal's error.
//
// Engine entries take engine values (the rest arguments as an array and a
// count); the host_ adapters follow the registry's calling convention
// (core/funs.h), and register_math_functions (core/mathdv.cpp) registers
// them.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

// The generator state of RANDOM: 1 when the program starts, kept by CLEAR.
extern uint32_t random_seed;

kel_object kel_plus(const kel_object* args, int32_t count);
kel_object kel_minus(const kel_object* args, int32_t count);
kel_object kel_times(const kel_object* args, int32_t count);
kel_object kel_divide(const kel_object* args, int32_t count);

// Which of the comparisons =, /=, >, <, >= and <= (which can neither fail
// nor act) f is the registered host function of, if any.
enum class Comparison { NONE, EQUAL, NOT_EQUAL, GREATER, LESS, GREATER_EQUAL, LESS_EQUAL };
Comparison comparison_of_host_function(HostFunction f);
// The same of a function record: NONE unless it is a plain host function.
Comparison comparison_of_call(const FCALL* f);
bool kel_numeric_equal(const kel_object* args, int32_t count);
bool kel_numeric_not_equal(const kel_object* args, int32_t count);
bool kel_greater(const kel_object* args, int32_t count);
bool kel_less(const kel_object* args, int32_t count);
bool kel_greater_equal(const kel_object* args, int32_t count);
bool kel_less_equal(const kel_object* args, int32_t count);
kel_object kel_max(const kel_object* args, int32_t count);
kel_object kel_min(const kel_object* args, int32_t count);

kel_object kel_rem(kel_object number, kel_object divisor);
kel_object kel_mod(kel_object number, kel_object divisor);
kel_object kel_abs(kel_object number);
bool a_evenp(kel_object number);
bool a_oddp(kel_object number);

// The low 32 bits of the integral part of a double (0 for NaN and the
// infinities): what CEILING, TRUNCATE, EVENP and ODDP keep of a double
// outside the 32-bit range.
int32_t low_32_bits_of_integral(double value);
int32_t kel_ceiling(double number);
int32_t kel_truncate(double number);
double kel_make_float(double number);

double kel_atan(double y, double x);
double kel_expt(double number, double power);
// base: NIL (the natural logarithm) or a number above 0.
double kel_log(double number, kel_object base);
double kel_sqrt(double number);
double kel_asin(double number);
double kel_acos(double number);
double kel_cos(double radians);
double kel_cosh(double number);
double kel_exp(double number);
double kel_sin(double radians);
double kel_sinh(double number);
double kel_tan(double radians);
double kel_tanh(double number);

// The next draw (0 to 32767) modulo the range; a range of 0 or less raises
// an error.
int32_t kel_random(int32_t range);
// The low 16 bits of the seed, unsigned, become the generator's state.
void kel_set_random(int32_t seed);

// Registers the 35 numeric built-ins, in their order.
void register_math_functions();
extern const BUILTIN_DEF math_function_rows[];
extern const size_t math_function_row_count;
