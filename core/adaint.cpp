// The Ada bridge: the converters and hooks for functions declared with an Ada
// compiler keyword, which this system answers without an Ada run time.
#include "core/adaint.h"

#include "core/ex.h"
#include "core/sysdata.h"

void ada_init() {}
void ada_enter() {}
void ada_leave() {}
int32_t ada_float_by_reference() { return 0; }

int32_t ada_integer_argument(kel_object integer) { return integer->u.i; }
double ada_float_argument(kel_object real) { return *real->u.f; }
const double* ada_float_reference_argument(kel_object real) { return real->u.f; }
int32_t ada_boolean_argument(kel_object value) { return value == NIL_SYMBOL ? 0 : 1; }
kel_object ada_pointer_argument(kel_object pointer) { return pointer; }
kel_object ada_object_argument(kel_object value) { return value; }

void ada_string_argument(kel_object) {
  a_error(DEFAULT_ERROR_SYMBOL, "Strings cannot be passed from TELVOR to Ada.  Use :kel-object.");
}

int32_t ada_integer_result(int32_t value) { return value; }
double ada_float_result(double value) { return value; }
int32_t ada_boolean_result(int32_t value) { return value; }
void* ada_pointer_result(void* address) { return address; }
kel_object ada_object_result(kel_object value) { return value; }

void ada_string_result(const char*) {
  a_error(DEFAULT_ERROR_SYMBOL, "Strings cannot be returned from Ada to TELVOR.  Use :kel-object.");
}
