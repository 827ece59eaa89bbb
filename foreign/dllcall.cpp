// DLL calls through the window layer's module loader and libffi.
#include "foreign/dllcall.h"

#include <ffi.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/ex.h"
#include "core/sysdata.h"
#include "foreign/iobuffer.h"
#include "platform/win/module.h"

namespace {

// Keeps located library procedures in a table under integer handles and calls them through libffi,
// with one letter code choosing how each argument and the result is converted. Locating comes
// first: it stores the module, address and codes that a call later looks up by handle, and freeing
// drops the record. Values passed with code K go into a shared set, which later decides whether a
// returned K pointer may be taken as a value. An exception kept during a callback waits in shared
// state until the foreign procedure has returned and is then raised again.
struct DllProcedure {
  HINSTANCE module;
  FARPROC procedure;
  char codes[kMaxTypeCodes + 1];
};

// Live records by handle. Handles count up and are not given again, so a
// freed handle stays unknown.
std::map<int32_t, DllProcedure>& procedures() {
  static std::map<int32_t, DllProcedure> table;
  return table;
}
// The last handle given out; it is raised before use, so the first handle is 1.
int32_t last_handle = 0;

std::set<kel_object>& reference_values() {
  static std::set<kel_object> values;
  return values;
}

// A count, not a flag, because a callback may make a DLL call of its own, and the end of the inner
// call must not hide that the outer one still runs.
int foreign_depth = 0;
std::exception_ptr pending_exception;

kel_object nil_or_t(bool b) { return b ? T_SYMBOL : NIL_SYMBOL; }
bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }

// The pointer is good only until the record is erased, which a callback can bring about, so
// a_dll_call copies what it finds.
DllProcedure* find_procedure(kel_object handle) {
  int32_t h = a_integer_value(handle);
  auto it = procedures().find(h);
  return it == procedures().end() ? nullptr : &it->second;
}

// One argument, converted by its code.
union Slot {
  uint16_t u16;
  int32_t i32;
  void* pointer;
  // Covers the whole pointer width; a_dll_call zeroes the slot through it before a narrower member
  // is written.
  intptr_t wide;
};

void* buffer_or_pointer(kel_object v) {
  if (v != nullptr && kel_type(v) == KT_IO_BUFFER) return a_get_buffer_data(v);
  return a_external_pointer_value(v);
}

// The ffi type of an argument code, and the conversion into its slot.
ffi_type* convert(char code, kel_object v, Slot& slot, double*& next_float) {
  // The ffi type returned must fit the union member just written, since libffi reads the slot at
  // that type's width.
  switch (code) {
    case 'A': slot.u16 = is_nil(v) ? 0 : 1; return &ffi_type_uint16;
    case 'B':
      *next_float = a_float_value(v);
      // The procedure gets the address of the copy, so the double lives in the caller's array
      // until the call is over. One argument uses at most one double.
      slot.pointer = next_float++;
      return &ffi_type_pointer;
    case 'C': slot.pointer = const_cast<char*>(a_string_value(v)); return &ffi_type_pointer;
    case 'H':
    // Keeps the low 16 bits: 65537 is passed as 1, and -1 as 65535.
    case 'I': slot.u16 = static_cast<uint16_t>(a_integer_value(v)); return &ffi_type_uint16;
    case 'J': slot.i32 = a_integer_value(v); return &ffi_type_sint32;
    case 'K':
      if (v == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "DLL-CALL: no value to pass by reference.");
      // The insert reports true only for a value not yet in the set, so passing it again does not
      // register it twice.
      if (reference_values().insert(v).second) register_value(v);
      slot.pointer = v;
      return &ffi_type_pointer;
    case 'L':
      slot.u16 = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(v));
      return &ffi_type_uint16;
    case 'M': slot.pointer = buffer_or_pointer(v); return &ffi_type_pointer;
    case 'N':
      // Null is switched on as 0, so its type is not read through a null pointer.
      switch (v == nullptr ? 0 : kel_type(v)) {
        case KT_INTEGER: slot.wide = a_integer_value(v); break;
        case KT_EXTERNAL_POINTER: slot.wide = reinterpret_cast<intptr_t>(v->u.p); break;
        case KT_STRING: slot.wide = reinterpret_cast<intptr_t>(a_string_value(v)); break;
        case KT_IO_BUFFER: slot.wide = reinterpret_cast<intptr_t>(a_get_buffer_data(v)); break;
        case KT_FLOAT:
          *next_float = a_float_value(v);
          slot.wide = reinterpret_cast<intptr_t>(next_float++);
          break;
        default: slot.wide = v == T_SYMBOL ? 1 : 0; break;
      }
      return &ffi_type_sint64;
    default: slot.u16 = 0; return &ffi_type_uint16;
  }
}

ffi_type* result_type(char code) {
  switch (code) {
    case 'A':
    case 'H':
    case 'I': return &ffi_type_uint16;
    case 'C':
    case 'K':
    case 'M': return &ffi_type_pointer;
    // J needs the 32 bits; the other codes that land here have results convert_result turns into
    // NIL.
    default: return &ffi_type_sint32;
  }
}

// libffi widens small integer results to a full ffi_arg, so the word is read whole and then
// narrowed by code. A low half of 0xFFFF gives 65535 for H, and a low word of 0xFFFFFFFF gives -1
// for J.
kel_object convert_result(char code, const unsigned char* raw) {
  ffi_arg word;
  void* pointer;
  std::memcpy(&word, raw, sizeof word);
  std::memcpy(&pointer, raw, sizeof pointer);
  switch (code) {
    case 'A': return nil_or_t(static_cast<uint16_t>(word) != 0);
    case 'C': return pointer == nullptr ? NIL_SYMBOL : a_kel_string(static_cast<const char*>(pointer));
    case 'H':
    case 'I': return intern_integer(static_cast<uint16_t>(word));
    case 'J': return intern_integer(static_cast<int32_t>(static_cast<uint32_t>(word)));
    case 'K': {
      auto* v = static_cast<kel_object>(pointer);
      // The lookup compares addresses without reading through the pointer, so an arbitrary address
      // from the procedure just yields NIL.
      return v != nullptr && passed_by_reference(v) ? v : NIL_SYMBOL;
    }
    case 'M': return intern_external_pointer(pointer);
    default: return NIL_SYMBOL;
  }
}

// Marks the extent of a foreign call and raises, after it, what a callback
// kept.
class ForeignCall {
 public:
  // Sets aside an exception already waiting from an outer call, so that finish raises only what
  // belongs to this one.
  ForeignCall() : outer_(std::exchange(pending_exception, nullptr)) { ++foreign_depth; }
  // Also runs when finish throws, so the depth and the outer exception are restored either way.
  ~ForeignCall() {
    --foreign_depth;
    pending_exception = outer_;
  }
  ForeignCall(const ForeignCall&) = delete;
  ForeignCall& operator=(const ForeignCall&) = delete;
  void finish() {
    std::exception_ptr e = std::exchange(pending_exception, nullptr);
    if (e) std::rethrow_exception(e);
  }

 private:
  std::exception_ptr outer_;
};

}  // namespace

bool passed_by_reference(kel_object v) { return reference_values().count(v) != 0; }
void forget_reference_values() { reference_values().clear(); }
bool inside_foreign_call() { return foreign_depth > 0; }
void keep_foreign_exception(std::exception_ptr e) {
  // The first exception wins; later ones are dropped.
  if (!pending_exception) pending_exception = e;
}
bool foreign_exception_pending() { return pending_exception != nullptr; }

kel_object a_dll_locate(kel_object dll_name, kel_object proc_name, kel_object parameters) {
  const char* library = a_string_value(dll_name);
  const char* name = a_string_value(proc_name);
  const char* codes = a_string_value(parameters);
  // One result code and at most sixteen argument codes fit the record.
  size_t n = std::strlen(codes);
  if (n == 0 || n > static_cast<size_t>(kMaxTypeCodes)) return NIL_SYMBOL;
  HINSTANCE module = LoadLibrary(library);
  // LoadLibrary reports failure with a value below 32, so there is no module to free here.
  if (module < 32) return NIL_SYMBOL;
  FARPROC procedure = GetProcAddress(module, name);
  if (procedure == nullptr) {
    FreeLibrary(module);
    return NIL_SYMBOL;
  }
  DllProcedure record{module, procedure, {}};
  // Copies the terminator too, because a_dll_call measures the codes with strlen. Seventeen codes
  // and the terminator fill the array exactly.
  std::memcpy(record.codes, codes, n + 1);
  // Stops before the counter would overflow, which keeps handles from repeating.
  if (last_handle == INT32_MAX) {
    FreeLibrary(module);
    return NIL_SYMBOL;
  }
  procedures()[++last_handle] = record;
  return intern_integer(last_handle);
}

kel_object a_dll_call(kel_object handle, const kel_object* args, int32_t count) {
  DllProcedure* found = find_procedure(handle);
  if (found == nullptr) return NIL_SYMBOL;
  // A copy, so that a callback that frees the handle cannot pull the record
  // away from under the call.
  DllProcedure record = *found;
  // The first code is the result's, so "JHH" takes 2 arguments.
  int n = static_cast<int>(std::strlen(record.codes)) - 1;
  if (count != n)
    a_error(DEFAULT_ERROR_SYMBOL, "DLL-CALL: the procedure takes %d arguments, %d given.", {n, static_cast<int>(count)});
  // The value pointers lead into these arrays, so they must stay in scope until ffi_call returns.
  Slot slots[kMaxDllArguments];
  double floats[kMaxDllArguments];
  void* values[kMaxDllArguments];
  ffi_type* types[kMaxDllArguments];
  double* next_float = floats;
  for (int i = 0; i < n; ++i) {
    slots[i].wide = 0;
    types[i] = convert(record.codes[i + 1], args[i], slots[i], next_float);
    values[i] = &slots[i];
  }
  ffi_cif cif;
  char code = record.codes[0];
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(n), result_type(code), types) != FFI_OK)
    a_error(DEFAULT_ERROR_SYMBOL, "DLL-CALL: the call cannot be built.");
  alignas(16) unsigned char raw[16] = {};
  {
    // The block ends the guard before the result is converted, so an error in the conversion is no
    // longer inside the foreign call.
    ForeignCall call;
    ffi_call(&cif, reinterpret_cast<void (*)()>(record.procedure), raw, values);
    call.finish();
  }
  return convert_result(code, raw);
}

kel_object a_dll_free(kel_object handle) {
  auto it = procedures().find(a_integer_value(handle));
  if (it == procedures().end()) return NIL_SYMBOL;
  // Gives back the load made when this handle was located; another handle on the same library has
  // its own.
  FreeLibrary(it->second.module);
  procedures().erase(it);
  return T_SYMBOL;
}

HostCell host_a_dll_locate(const HostCell* args, int32_t count) {
  return host_call<a_dll_locate>(args, count);
}
HostCell host_a_dll_call(const HostCell* args, int32_t count) {
  HostValues values(args, count);
  // The handle is the first cell, so without it there is nothing to look up; the remaining cells
  // become the procedure's arguments.
  if (count < 1) return cell_of_value(NIL_SYMBOL);
  return cell_of_value(a_dll_call(values.data()[0], values.data() + 1, count - 1));
}
HostCell host_a_dll_free(const HostCell* args, int32_t count) { return host_call<a_dll_free>(args, count); }
