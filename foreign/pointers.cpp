// Raw memory, bit and number built-ins.
#include "foreign/pointers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ex.h"
#include "core/nsys.h"
#include "core/sysdata.h"
#include "foreign/regions.h"

namespace {

// Each built-in takes its arguments as HostCells, computes on plain 32-bit numbers or raw bytes
// and wraps the result as a KEL value. The GET and SET functions get their address from
// checked_address, which combines pointer_at_offset with the region check, so a refused access
// raises an error before memory is touched. Blocks come from and go back to the registry in
// foreign/regions, which is what lets that check recognise them later.
kel_object arg(const HostCell* args, int32_t count, int32_t i) { return host_detail::value_arg(args, count, i); }
HostCell value(kel_object v) { return cell_of_value(v); }
HostCell integer(int32_t i) { return cell_of_value(intern_integer(i)); }

// Reads or writes `width` bytes at BUFFER + OFFSET after the checks.
unsigned char* checked_address(const char* who, const HostCell* args, int32_t count, size_t width) {
  kel_object pointer = arg(args, count, 0);
  unsigned char* p = pointer_at_offset(pointer, arg(args, count, 1));
  // The base goes along with the final address, so an offset that jumps out of a known block is
  // caught even when it lands in unknown memory. In a block of 16 bytes, 4 bytes at offset 12 pass
  // (12 + 4 = 16) and at offset 14 fail (18 > 16).
  foreign::check_access(who, pointer->u.p, p, width);
  return p;
}

// Copying through memcpy lets the address have any alignment, which matters since OFFSET counts
// single bytes.
template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

unsigned char* pointer_at_offset(kel_object pointer, kel_object offset) {
  auto* base = static_cast<unsigned char*>(a_external_pointer_value(pointer));
  int32_t delta = a_integer_value(offset);
  // The offset is sign-extended and added as an integer, so -4 names the address 4 bytes before
  // the base without pointer arithmetic outside an object.
  return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(base) + static_cast<intptr_t>(delta));
}

HostCell host_a_alloc_gmem(const HostCell* args, int32_t count) {
  int32_t size = a_integer_value(arg(args, count, 0));
  // A size the block cannot have fails as memory that cannot be had.
  void* p = foreign::alloc_checked_block(static_cast<uint32_t>(size));
  return value(intern_external_pointer(p));
}

HostCell host_a_free_gmem(const HostCell* args, int32_t count) {
  void* p = a_external_pointer_value(arg(args, count, 0));
  // Only a block that ALLOC-GMEM gave and that is still held is freed.
  return value(foreign::free_checked_block(p) ? T_SYMBOL : NIL_SYMBOL);
}

HostCell host_a_get_pointer_byte(const HostCell* args, int32_t count) {
  return integer(*checked_address("GET-POINTER-BYTE", args, count, 1));
}
HostCell host_a_get_pointer_word(const HostCell* args, int32_t count) {
  // Unsigned, so the bytes FF FF give 65535; GET-POINTER-DWORD reads signed, and four FF bytes
  // give -1.
  return integer(load<uint16_t>(checked_address("GET-POINTER-WORD", args, count, 2)));
}
HostCell host_a_get_pointer_dword(const HostCell* args, int32_t count) {
  return integer(load<int32_t>(checked_address("GET-POINTER-DWORD", args, count, 4)));
}

HostCell host_a_get_pointer_string(const HostCell* args, int32_t count) {
  const char* who = "GET-POINTER-STRING";
  // Only the first byte is checked here, because the length is not known yet; an empty text needs
  // no more than its terminator.
  auto* p = reinterpret_cast<const char*>(checked_address(who, args, count, 1));
  // Inside an engine block the text ends at the block's end at the latest.
  size_t room = foreign::bytes_to_region_end(p);
  // SIZE_MAX means that no live region holds the address, so only the terminator ends the text. At
  // offset 4 of a 10-byte block the room is 6.
  size_t length = room == SIZE_MAX ? std::strlen(p) : strnlen(p, room);
  // The copy supplies the terminator when the text was cut at the end of the block.
  return value(a_kel_string(std::string(p, length).c_str()));
}

HostCell host_a_set_pointer_byte(const HostCell* args, int32_t count) {
  // Only the low 8 bits are stored: 300 writes 44 and -1 writes 255.
  int32_t v = a_integer_value(arg(args, count, 2));
  *checked_address("SET-POINTER-BYTE", args, count, 1) = static_cast<unsigned char>(v);
  return value(T_SYMBOL);
}
HostCell host_a_set_pointer_word(const HostCell* args, int32_t count) {
  int32_t v = a_integer_value(arg(args, count, 2));
  // Keeps the low 16 bits, so 65537 writes 1.
  store(checked_address("SET-POINTER-WORD", args, count, 2), static_cast<uint16_t>(v));
  return value(T_SYMBOL);
}
HostCell host_a_set_pointer_dword(const HostCell* args, int32_t count) {
  kel_object v = arg(args, count, 2);
  // The integer when TYPE-OF says INTEGER, else the low 32 bits of the
  // address an EXTERNAL-POINTER holds (its accessor refuses anything else).
  uint32_t word = v != nullptr && kel_type(v) == KT_INTEGER
                      ? static_cast<uint32_t>(a_integer_value(v))
                      : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a_external_pointer_value(v)));
  store(checked_address("SET-POINTER-DWORD", args, count, 4), word);
  return value(T_SYMBOL);
}
HostCell host_a_set_pointer_string(const HostCell* args, int32_t count) {
  const char* text = a_string_value(arg(args, count, 2));
  // The terminator counts in the checked width: "abc" needs 4 bytes, and nothing is written when
  // they do not fit.
  size_t n = std::strlen(text) + 1;
  std::memcpy(checked_address("SET-POINTER-STRING", args, count, n), text, n);
  return value(T_SYMBOL);
}

HostCell host_a_shift_left(const HostCell* args, int32_t count) {
  // Only the low 8 bits of the count are used: 256 shifts by 0, while -1 becomes 255 and shifts
  // everything out.
  unsigned n = static_cast<uint8_t>(a_integer_value(arg(args, count, 1)));
  uint32_t v = static_cast<uint32_t>(a_integer_value(arg(args, count, 0)));
  // C++ leaves shifts by 32 or more undefined, hence the separate case. Shifting unsigned lets
  // bits reach the sign: 1 shifted by 31 gives -2147483648.
  return integer(n >= 32 ? 0 : static_cast<int32_t>(v << n));
}
HostCell host_a_shift_right(const HostCell* args, int32_t count) {
  unsigned n = static_cast<uint8_t>(a_integer_value(arg(args, count, 1)));
  int32_t v = a_integer_value(arg(args, count, 0));
  // The sign is kept: -8 shifted by 1 gives -4, and by 32 or more gives -1.
  return integer(n >= 32 ? (v < 0 ? -1 : 0) : (v >> n));
}

template <class Op>
HostCell bitwise(const HostCell* args, int32_t count, Op op) {
  int32_t b = a_integer_value(arg(args, count, 1));
  int32_t a = a_integer_value(arg(args, count, 0));
  return integer(op(a, b));
}
HostCell host_a_bitwise_and(const HostCell* args, int32_t count) {
  return bitwise(args, count, [](int32_t a, int32_t b) { return a & b; });
}
HostCell host_a_bitwise_or(const HostCell* args, int32_t count) {
  return bitwise(args, count, [](int32_t a, int32_t b) { return a | b; });
}
HostCell host_a_bitwise_xor(const HostCell* args, int32_t count) {
  return bitwise(args, count, [](int32_t a, int32_t b) { return a ^ b; });
}

HexScanner hex_scanner = nullptr;

HostCell host_a_hex(const HostCell* args, int32_t count) {
  const char* name = a_symbol_value(arg(args, count, 0));
  // A name that does not begin with hexadecimal digits gives 0.
  if (hex_scanner != nullptr) {
    uint32_t word = 0;
    // Whatever a failing scanner left in word is dropped.
    if (!hex_scanner(name, &word)) word = 0;
    return integer(static_cast<int32_t>(word));
  }
  unsigned long word = 0;
  if (std::sscanf(name, "%lx", &word) != 1) word = 0;
  // unsigned long may have 64 bits, so the value is cut to 32 first; FFFFFFFF gives -1.
  return integer(static_cast<int32_t>(static_cast<uint32_t>(word)));
}

HostCell host_a_string_to_float(const HostCell* args, int32_t count) {
  const char* text = a_string_value(arg(args, count, 0));
  // strtod reads the longest leading number: "3.5x" gives 3.5, and a text without a number gives
  // 0.
  return value(intern_float(std::strtod(text, nullptr)));
}

int32_t string_to_int32(const char* text) {
  // strtoll itself stops at the 64-bit limits, so longer digit strings still reach the clamps
  // below: "3000000000" gives 2147483647. Text after the digits is ignored, and no digits give 0.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

HostCell host_a_string_to_integer(const HostCell* args, int32_t count) {
  return integer(string_to_int32(a_string_value(arg(args, count, 0))));
}
