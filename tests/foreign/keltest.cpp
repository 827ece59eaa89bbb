// A small shared library that the foreign-interface tests call through
// DLL-CALL: a procedure for each argument and result type code, one that
// fills a record, and one that calls back into the engine through the
// window layer.
#include <cstdint>
#include <cstring>

#include "platform/win/windows.h"

extern "C" {

// Wraps as 32-bit integers do.
int32_t kt_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// The order and the width of 16-bit arguments: the first minus the second.
int32_t kt_difference16(uint16_t a, uint16_t b) { return static_cast<int32_t>(a) - static_cast<int32_t>(b); }

uint16_t kt_echo16(uint16_t v) { return v; }

int32_t kt_minus_one() { return -1; }

uint16_t kt_not(uint16_t flag) { return flag ? 0 : 1; }

// Doubles the float behind the address and returns it truncated.
int32_t kt_double_in_place(double* x) {
  *x *= 2;
  return static_cast<int32_t>(*x);
}

const char* kt_greet(const char* name) {
  static char text[64];
  std::strcpy(text, "hello, ");
  std::strncat(text, name, sizeof text - 8);
  return text;
}

const char* kt_no_text() { return nullptr; }

int32_t kt_sum_bytes(const unsigned char* p, int32_t n) {
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

// The high half of a pointer-wide argument: -1 for a negative integer
// passed by type, 0 for a small positive one.
int32_t kt_high_half(intptr_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) >> 32); }

int32_t kt_same_address(intptr_t a, const void* b) { return a == reinterpret_cast<intptr_t>(b) ? 1 : 0; }

void* kt_identity(void* p) { return p; }

void* kt_made_up_pointer() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x12345678)); }

// The record that kt_fill_record fills, laid out natively.
struct KtRecord {
  int16_t id;       // offset 0
  int32_t count;    // offset 4
  double value;     // offset 8
  char name[8];     // offset 16, blank-padded
  float ratio;      // offset 24
};
static_assert(sizeof(KtRecord) == 32);

int32_t kt_fill_record(KtRecord* r) {
  r->id = -7;
  r->count = 123456;
  r->value = 2.5;
  std::memcpy(r->name, "ALPHA   ", 8);
  r->ratio = 0.25f;
  return static_cast<int32_t>(sizeof(KtRecord));
}

// Calls back: sends a message to a window, whose procedure may be a KEL
// function, and returns what the procedure answered.
int32_t kt_send(uint16_t hwnd, uint16_t msg, int32_t lparam) {
  return static_cast<int32_t>(SendMessage(hwnd, msg, 0, lparam));
}

}  // extern "C"
