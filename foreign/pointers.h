// Raw memory, bit and number built-ins: ALLOC-GMEM and FREE-GMEM, the
// GET- and SET-POINTER family, the shifts and bitwise operations on 32-bit
// integers, HEX, STRING-TO-FLOAT and STRING-TO-INTEGER.
//
// Addresses are EXTERNAL-POINTER values holding real addresses; an offset
// is added as a signed 32-bit number. Accesses inside memory the engine
// gave out are checked (foreign/regions.h); other addresses are used as
// given.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

// The address an EXTERNAL-POINTER and an INTEGER offset name (the
// pointer's accessor runs first).
unsigned char* pointer_at_offset(kel_object pointer, kel_object offset);

HostCell host_a_alloc_gmem(const HostCell* args, int32_t count);
HostCell host_a_free_gmem(const HostCell* args, int32_t count);
HostCell host_a_get_pointer_byte(const HostCell* args, int32_t count);
HostCell host_a_get_pointer_word(const HostCell* args, int32_t count);
HostCell host_a_get_pointer_dword(const HostCell* args, int32_t count);
HostCell host_a_get_pointer_string(const HostCell* args, int32_t count);
HostCell host_a_set_pointer_byte(const HostCell* args, int32_t count);
HostCell host_a_set_pointer_word(const HostCell* args, int32_t count);
HostCell host_a_set_pointer_dword(const HostCell* args, int32_t count);
HostCell host_a_set_pointer_string(const HostCell* args, int32_t count);
HostCell host_a_shift_left(const HostCell* args, int32_t count);
HostCell host_a_shift_right(const HostCell* args, int32_t count);
HostCell host_a_bitwise_and(const HostCell* args, int32_t count);
HostCell host_a_bitwise_or(const HostCell* args, int32_t count);
HostCell host_a_bitwise_xor(const HostCell* args, int32_t count);
HostCell host_a_hex(const HostCell* args, int32_t count);
// How HEX reads its text: null (the program) scans the leading hexadecimal
// digits; the engine library, which refuses to scan texts, installs its
// own. A scanner that reads nothing returns false, and HEX gives 0.
using HexScanner = bool (*)(const char* text, uint32_t* word);
extern HexScanner hex_scanner;
HostCell host_a_string_to_float(const HostCell* args, int32_t count);
HostCell host_a_string_to_integer(const HostCell* args, int32_t count);

// The 32-bit strtol of STRING-TO-INTEGER: saturates at the 32-bit limits.
int32_t string_to_int32(const char* text);
