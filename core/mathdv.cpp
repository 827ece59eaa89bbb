// The registration table of the numeric built-ins and their host adapters.
#include "core/funs.h"
#include "core/interp.h"
#include "core/math.h"
#include "core/sysdata.h"

namespace {

// Connects the interpreter's host calling convention to the numeric functions declared in math.h.
// An adapter decodes its argument cells, puts a fallback in place of an absent argument, calls one
// engine function and packs the result into a single cell. Templates serve the functions that
// share a shape, and separate adapters serve the others. The table pairs the adapters with names
// and argument specs and is registered as a whole. Adapter addresses also act as identities,
// because the comparison lookups at the end recognise a built-in by its function pointer.
kel_object value_arg(const HostCell* args, int32_t count, int32_t i) {
  return i < count ? value_of_cell(args[i]) : nullptr;
}
// A double takes two cells; its bits are in the first.
double double_arg(const HostCell* args, int32_t count, int32_t first_cell, double missing) {
  // The index counts cells, not arguments: after one double, the next argument starts at cell 2.
  return first_cell < count ? double_of_cell(args[first_cell]) : missing;
}

// F is a template argument, so each instantiation is a plain function that fits the table's
// function column. An engine value takes one cell, so count serves both as the number of cells and
// as the number of values.
template <kel_object (*F)(const kel_object*, int32_t)>
HostCell rest_value(const HostCell* args, int32_t count) {
  HostValues v(args, count);
  return cell_of_value(F(v.data(), count));
}

// The instantiations for the comparisons are looked up by address below, so their rows must keep
// using this template.
template <bool (*F)(const kel_object*, int32_t)>
HostCell rest_boolean(const HostCell* args, int32_t count) {
  HostValues v(args, count);
  return cell_of_bool(F(v.data(), count));
}

template <double (*F)(double)>
HostCell unary_float(const HostCell* args, int32_t count) {
  return cell_of_double(F(double_arg(args, count, 0, 0.0)));
}

template <int32_t (*F)(double)>
HostCell float_to_integer(const HostCell* args, int32_t count) {
  return cell_of_int(F(double_arg(args, count, 0, 0.0)));
}

HostCell host_kel_abs(const HostCell* args, int32_t count) { return cell_of_value(kel_abs(value_arg(args, count, 0))); }

HostCell host_kel_atan(const HostCell* args, int32_t count) {
  // Y fills cells 0 and 1, so X is read from cell 2. The fallback 1.0 repeats the default in the
  // ATAN row; change the two together.
  return cell_of_double(kel_atan(double_arg(args, count, 0, 0.0), double_arg(args, count, 2, 1.0)));
}

HostCell host_a_evenp(const HostCell* args, int32_t count) { return cell_of_bool(a_evenp(value_arg(args, count, 0))); }
HostCell host_a_oddp(const HostCell* args, int32_t count) { return cell_of_bool(a_oddp(value_arg(args, count, 0))); }

HostCell host_kel_expt(const HostCell* args, int32_t count) {
  return cell_of_double(kel_expt(double_arg(args, count, 0, 0.0), double_arg(args, count, 2, 0.0)));
}

HostCell host_kel_log(const HostCell* args, int32_t count) {
  // BASE is a one-cell value but sits at index 2, behind the two cells of the double; hence the
  // test for more than 2 cells.
  return cell_of_double(kel_log(double_arg(args, count, 0, 0.0), count > 2 ? value_of_cell(args[2]) : NIL_SYMBOL));
}

HostCell host_kel_mod(const HostCell* args, int32_t count) {
  // Both operands are engine values of one cell, so the divisor is at index 1, unlike the power of
  // EXPT at index 2.
  return cell_of_value(kel_mod(value_arg(args, count, 0), value_arg(args, count, 1)));
}

HostCell host_kel_rem(const HostCell* args, int32_t count) {
  return cell_of_value(kel_rem(value_arg(args, count, 0), value_arg(args, count, 1)));
}

HostCell host_kel_random(const HostCell* args, int32_t count) {
  // A missing range becomes 0, which kel_random answers with an error, not a draw.
  return cell_of_int(kel_random(count > 0 ? int_of_cell(args[0]) : 0));
}

HostCell host_kel_set_random(const HostCell* args, int32_t count) {
  kel_set_random(count > 0 ? int_of_cell(args[0]) : 0);
  // The row declares :VOID, so this cell only fills the return slot.
  return 0;
}

#define ROW(name, entry, result, fn, spec) {name, entry, result, ":MSC", "", "", fn, spec, 0}

}  // namespace

// The letter that ends an argument's code agrees with how its adapter reads the cell: a for an
// engine value, f for a double, i for an integer. Changing a letter means changing the adapter
// too, since a double shifts the index of what follows it.
const BUILTIN_DEF math_function_rows[] = {
    ROW("ABS", "kel_abs", ":KEL-OBJECT", host_kel_abs, "NUMBER 101100a "),
    ROW("ATAN", "kel_atan", ":FLOAT", host_kel_atan, "Y 101100f X 001100f 1.0 "),
    ROW("CEILING", "kel_ceiling", ":INTEGER", float_to_integer<kel_ceiling>, "NUMBER 101100f "),
    ROW("EVENP", "a_evenp", ":BOOLEAN", host_a_evenp, "NUMBER 101100a "),
    ROW("EXPT", "kel_expt", ":FLOAT", host_kel_expt, "NUMBER 101100f POWER 101100f "),
    ROW("LOG", "kel_log", ":FLOAT", host_kel_log, "NUMBER 101100f BASE 001100a NIL "),
    ROW("MAX", "kel_max", ":KEL-OBJECT", rest_value<kel_max>, "VALUE 101100a MORE-VALUES 011100a "),
    ROW("MIN", "kel_min", ":KEL-OBJECT", rest_value<kel_min>, "VALUE 101100a MORE-VALUES 011100a "),
    ROW("MOD", "kel_mod", ":KEL-OBJECT", host_kel_mod, "NUMBER 101100a DIVISOR 101100a "),
    ROW("ODDP", "a_oddp", ":BOOLEAN", host_a_oddp, "NUMBER 101100a "),
    ROW("RANDOM", "kel_random", ":INTEGER", host_kel_random, "RANGE 101100i "),
    ROW("REM", "kel_rem", ":KEL-OBJECT", host_kel_rem, "NUMBER 101100a DIVISOR 101100a "),
    ROW("SET-RANDOM", "kel_set_random", ":VOID", host_kel_set_random, "SEED 101100i "),
    ROW("TRUNCATE", "kel_truncate", ":INTEGER", float_to_integer<kel_truncate>, "NUMBER 101100f "),
    ROW("FLOAT", "kel_make_float", ":FLOAT", unary_float<kel_make_float>, "NUMBER 101100f "),
    ROW("+", "kel_plus", ":KEL-OBJECT", rest_value<kel_plus>, "NUMBERS 011100a "),
    ROW("-", "kel_minus", ":KEL-OBJECT", rest_value<kel_minus>, "NUMBER 101100a MORE-NUMBERS 011100a "),
    ROW("*", "kel_times", ":KEL-OBJECT", rest_value<kel_times>, "NUMBERS 011100a "),
    ROW("/", "kel_divide", ":KEL-OBJECT", rest_value<kel_divide>, "NUMBER 101100a MORE-NUMBERS 011100a "),
    ROW("ASIN", "kel_asin", ":FLOAT", unary_float<kel_asin>, "NUMBER 101100f "),
    ROW("ACOS", "kel_acos", ":FLOAT", unary_float<kel_acos>, "NUMBER 101100f "),
    ROW("COS", "kel_cos", ":FLOAT", unary_float<kel_cos>, "RADIANS 101100f "),
    ROW("COSH", "kel_cosh", ":FLOAT", unary_float<kel_cosh>, "NUMBER 101100f "),
    ROW("EXP", "kel_exp", ":FLOAT", unary_float<kel_exp>, "NUMBER 101100f "),
    ROW("SIN", "kel_sin", ":FLOAT", unary_float<kel_sin>, "RADIANS 101100f "),
    ROW("SINH", "kel_sinh", ":FLOAT", unary_float<kel_sinh>, "NUMBER 101100f "),
    ROW("SQRT", "kel_sqrt", ":FLOAT", unary_float<kel_sqrt>, "POSITIVE-NUMBER 101100f "),
    ROW("TAN", "kel_tan", ":FLOAT", unary_float<kel_tan>, "RADIANS 101100f "),
    ROW("TANH", "kel_tanh", ":FLOAT", unary_float<kel_tanh>, "NUMBER 101100f "),
    ROW("=", "kel_numeric_equal", ":BOOLEAN", rest_boolean<kel_numeric_equal>, "VALUE 101100a MORE-VALUES 011100a "),
    ROW("/=", "kel_numeric_not_equal", ":BOOLEAN", rest_boolean<kel_numeric_not_equal>,
        "VALUE 101100a MORE-VALUES 011100a "),
    ROW(">", "kel_greater", ":BOOLEAN", rest_boolean<kel_greater>, "VALUE 101100a MORE-VALUES 011100a "),
    ROW("<", "kel_less", ":BOOLEAN", rest_boolean<kel_less>, "VALUE 101100a MORE-VALUES 011100a "),
    ROW(">=", "kel_greater_equal", ":BOOLEAN", rest_boolean<kel_greater_equal>, "VALUE 101100a MORE-VALUES 011100a "),
    ROW("<=", "kel_less_equal", ":BOOLEAN", rest_boolean<kel_less_equal>, "VALUE 101100a MORE-VALUES 011100a "),
};
const size_t math_function_row_count = sizeof math_function_rows / sizeof math_function_rows[0];

#undef ROW

// Works by address: the < row and this function name the same instantiation of rest_boolean, so
// the pointers compare equal. A comparison registered through a different adapter would give NONE.
Comparison comparison_of_host_function(HostFunction f) {
  if (f == rest_boolean<kel_numeric_equal>) return Comparison::EQUAL;
  if (f == rest_boolean<kel_numeric_not_equal>) return Comparison::NOT_EQUAL;
  if (f == rest_boolean<kel_greater>) return Comparison::GREATER;
  if (f == rest_boolean<kel_less>) return Comparison::LESS;
  if (f == rest_boolean<kel_greater_equal>) return Comparison::GREATER_EQUAL;
  if (f == rest_boolean<kel_less_equal>) return Comparison::LESS_EQUAL;
  return Comparison::NONE;
}

Comparison comparison_of_call(const FCALL* f) {
  // The masked flags must equal kFnHost exactly, with the other four bits clear: a record with
  // both kFnHost and kFnDual gives NONE. The test comes first so that code.host is read only from
  // a plain host record.
  if (f == nullptr || (f->flags & (kFnHost | kFnAda | kFnKel | kFnSpecialForm | kFnDual)) != kFnHost)
    return Comparison::NONE;
  return comparison_of_host_function(f->code.host);
}

void register_math_functions() { register_builtins(math_function_rows, math_function_row_count); }
