// DLL-LOCATE, DLL-CALL and DLL-FREE: calls into shared libraries.
//
// DLL-LOCATE loads a library with LoadLibrary (the window layer's built-in
// modules first, then dlopen with the name mapped), finds a procedure and
// keeps its type codes: one result code, then one code per argument, at
// most 17 codes. A located procedure is an INTEGER handle from a registry
// of live records, so a freed or made-up handle is recognised. DLL-CALL
// checks every argument against its code and refuses a call with too few or
// too many arguments before anything is called, then calls through libffi:
//
//   code              argument                         as result
//   A                 NIL 0, else 1 (uint16)           T or NIL
//   B                 address of a copy of a FLOAT     NIL
//   C                 a STRING's own text              a new STRING (NIL for null)
//   H, I              INTEGER, low 16 bits (uint16)    INTEGER, zero-extended
//   J                 INTEGER (int32)                  INTEGER
//   K                 the value itself (pointer)       a value passed with K, else NIL
//   L                 low 16 bits of the value (uint16) NIL
//   M                 EXTERNAL-POINTER or IO-BUFFER data (pointer)   EXTERNAL-POINTER
//   N                 by type (pointer-wide integer)   NIL
//   D-G, any other    0 (uint16)                       NIL
#pragma once
#include <cstdint>
#include <exception>

#include "core/funs.h"
#include "core/kelobj.h"

constexpr int kMaxTypeCodes = 17;
constexpr int kMaxDllArguments = 16;

kel_object a_dll_locate(kel_object dll_name, kel_object proc_name, kel_object parameters);
kel_object a_dll_call(kel_object handle, const kel_object* args, int32_t count);
kel_object a_dll_free(kel_object handle);

HostCell host_a_dll_locate(const HostCell* args, int32_t count);
HostCell host_a_dll_call(const HostCell* args, int32_t count);
HostCell host_a_dll_free(const HostCell* args, int32_t count);

// Values that KEL code handed to a procedure with code K: only these are
// taken back as values (a K result, a window's creation parameter). They
// are kept from the collector; CLEAR forgets them.
bool passed_by_reference(kel_object v);
void forget_reference_values();

// Engine code called back from inside a foreign procedure (a window
// procedure reached through SendMessage, say) must not let an exception
// leave through the procedure's frames. Such a callback runs its body
// through `call_back`: an exception is kept and the callback returns
// `failed`; DLL-CALL raises the kept exception again once the procedure
// has returned. Outside a foreign call the body runs as it is.
bool inside_foreign_call();
void keep_foreign_exception(std::exception_ptr e);
bool foreign_exception_pending();
template <class R, class F>
R call_back(R failed, F&& body) {
  if (!inside_foreign_call()) return body();
  if (foreign_exception_pending()) return failed;
  try {
    return body();
  } catch (...) {
    keep_foreign_exception(std::current_exception());
    return failed;
  }
}
