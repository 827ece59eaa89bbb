// Errors and exceptions: ERROR, CERROR and WARNING as the engine's own code
// raises them.
//
// A message argument is either a host value (for %s, %d, %ld, %f ...) or a
// language value (for %A, %a, %S, %b).
#pragma once
#include <cstdint>
#include <initializer_list>

#include "core/kelobj.h"

struct MsgArg {
  enum Kind : uint8_t { VALUE, TEXT, INT, LONG, DOUBLE, POINTER } kind;
  union {
    kel_object value;
    const char* text;
    int64_t integer;
    double real;
    const void* pointer;
  };
  MsgArg(kel_object v) : kind(VALUE), value(v) {}
  MsgArg(const char* t) : kind(TEXT), text(t) {}
  MsgArg(int v) : kind(INT), integer(v) {}
  MsgArg(unsigned v) : kind(INT), integer(v) {}
  MsgArg(long v) : kind(LONG), integer(v) {}
  MsgArg(unsigned long v) : kind(LONG), integer(static_cast<int64_t>(v)) {}
  MsgArg(long long v) : kind(LONG), integer(v) {}
  MsgArg(double v) : kind(DOUBLE), real(v) {}
  MsgArg(const void* p) : kind(POINTER), pointer(p) {}
};
using MsgArgs = std::initializer_list<MsgArg>;

// Raises a fatal error on the exception (a SYMBOL, or NIL) and leaves
// through the restart stack.
[[noreturn]] void a_error(kel_object exception, const char* format, MsgArgs args = {});
// Raises a continuable error; true when a handler ran and returned non-NIL.
bool a_cerror(kel_object exception, const char* format, MsgArgs args = {});
void a_warning(const char* format, MsgArgs args = {});
