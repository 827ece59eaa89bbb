// The Ada bridge: the converters and hooks through which values pass to
// and from functions declared with an Ada compiler keyword (:ALSYS,
// :DEC-ADA, :VERDIX). No Ada run time is part of this system: numbers,
// booleans, pointers and values pass through unchanged, texts are refused
// in both directions (they reach Ada only as :KEL-OBJECT values), and the
// hooks do nothing.
//
// Checking the kind of a value and turning an INTEGER into a FLOAT (or a
// FLOAT into an INTEGER) before a converter is called are the caller's.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

// Every re-initialisation.
void ada_init();
// Before and after every call of an Ada function.
void ada_enter();
void ada_leave();
// Nonzero when a :FLOAT argument goes to Ada by reference; 0 here: doubles
// go by value, in two cells.
int32_t ada_float_by_reference();

// Arguments.
int32_t ada_integer_argument(kel_object integer);
double ada_float_argument(kel_object real);
const double* ada_float_reference_argument(kel_object real);
int32_t ada_boolean_argument(kel_object value);  // 0 for NIL, 1 for anything else
kel_object ada_pointer_argument(kel_object pointer);
kel_object ada_object_argument(kel_object value);
// :SYMBOL and :STRING parameters: raises "Strings cannot be passed ...".
[[noreturn]] void ada_string_argument(kel_object text);

// Results.
int32_t ada_integer_result(int32_t value);
double ada_float_result(double value);
int32_t ada_boolean_result(int32_t value);
void* ada_pointer_result(void* address);
kel_object ada_object_result(kel_object value);
// :SYMBOL and :STRING results: raises "Strings cannot be returned ...".
[[noreturn]] void ada_string_result(const char* text);
