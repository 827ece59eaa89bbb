// IO buffers: the IO-BUFFER value over a block of bytes laid out as a
// record of foreign code, the buffer built-ins, PEEK and POKE, PEEK-BYTES
// and POKE-BYTES, and the 21 conversion functions registered under 55
// names.
//
// A buffer's cell and bytes live outside the engine allocator, so that
// CLEAR leaves them alone, until FREE-BUFFER. A freed buffer keeps its cell
// with a null payload: every use of it afterwards is refused as an invalid
// buffer.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

// The data block of an IO-BUFFER: the bytes counted as initialised, the
// bytes allocated, then the bytes.
struct IO_BUFFER_DATA {
  int32_t length;
  int32_t size;
  unsigned char bytes[1];
};

// The most bytes a buffer holds (the engine's limit for one block, less the
// block's header).
constexpr int32_t kMaxBufferSize = 65536 - 8 - 1;

// The data of a live IO-BUFFER; null for anything else (a freed buffer
// included).
IO_BUFFER_DATA* io_buffer_data(kel_object v);
// A new IO-BUFFER of `size` zero bytes with data length `size`.
kel_object make_io_buffer(int32_t size, const char* who);
// The address of the first data byte of an IO-BUFFER; any other value
// raises "Non buffer passed to A_GET_BUFFER_DATA: %a".
unsigned char* a_get_buffer_data(kel_object buffer);

// The C-level peek and poke of a byte range (PEEK-BYTES, POKE-BYTES, PEEK,
// POKE and the maps go through them). `function` is an explicit conversion
// function (an FCALL value) or null.
kel_object peek_bytes(kel_object buffer, int32_t offset, int32_t length, kel_object buffer_type, kel_object value_type,
                      kel_object function);
kel_object poke_bytes(kel_object buffer, int32_t offset, int32_t length, kel_object buffer_type, kel_object value_type,
                      kel_object value, kel_object function);

// True when the function value is a host function shaped as a
// conversion: (bytes :STRING, length :INTEGER) for a peek, with a third
// parameter (value :KEL-OBJECT) for a poke. Only such functions serve as
// explicit conversion functions, since they are called with raw bytes.
bool is_conversion_function(kel_object function, bool poke);

// PEEK and POKE of a field of an external data specification.
kel_object a_peek(kel_object buffer, kel_object spec_name, kel_object field_name);
kel_object a_poke(kel_object buffer, kel_object spec_name, kel_object field_name, kel_object value);

// The rows of the 55 conversion built-ins and of the 13 buffer built-ins,
// in their order of registration.
const BUILTIN_DEF* conversion_builtins(size_t* count);
const BUILTIN_DEF* buffer_builtins(size_t* count);
