// The engine allocator.
//
// Every engine record is carved from large memory blocks in units of
// kUnitBytes. There is one free list per size below 256 units and one list
// of larger pieces; the caller passes the size again when it frees a piece,
// so pieces carry no size header. Blocks are chained for the life of the
// process and carved again from the first one after every CLEAR.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

// One allocation unit: room for one machine word (a pointer or a value).
constexpr size_t kUnitBytes = 8;

constexpr size_t units_for(size_t bytes) { return (bytes + kUnitBytes - 1) / kUnitBytes; }
template <class T>
constexpr size_t units_of() {
  return units_for(sizeof(T));
}

struct MEMORY_BLOCK {
  MEMORY_BLOCK* next;
  int64_t size;            // usable units from the block's start, header included
  int64_t allocated_size;  // units obtained from the system
};
constexpr size_t kBlockHeaderUnits = units_of<MEMORY_BLOCK>();

// A piece of 256 units or more on list 0: link, then its size.
struct BIG_PIECE {
  BIG_PIECE* next;
  int64_t size;
};

constexpr int kFreeLists = 256;
constexpr int64_t kDefaultBlockUnits = 16374;
// Units of one block the platform hands out in one piece; larger block
// requests that must succeed are refused with an error.
constexpr int64_t kMaxBlockUnits = 16384;
// Bytes of the emergency reserve.
constexpr uint32_t kReserveBytes = 4096;
// Objects from this many units on are taken straight from global memory.
constexpr int64_t kBigObjectUnits = 100;

extern MEMORY_BLOCK* first_block;
extern MEMORY_BLOCK* current_block;
extern char* bump_pointer;
extern char* block_limit;
extern void* free_lists[kFreeLists];
extern void** free_list_2;  // direct heads for the frequent sizes
extern void** free_list_3;
extern void** free_list_6;
extern void** free_list_9;
extern int64_t init_block_size;
extern int64_t addl_block_size;
extern void* memory_reserve;

void* mem_alloc(size_t units);
void mem_free(void* p, size_t units);
void* mem_alloc_new_block(size_t units);
void* alloc_float_cell(size_t units);
void* mem_alloc_big(int64_t units, uint16_t* handle);
void mem_free_big(void* p, int64_t units, uint16_t handle);
void* mem_alloc_critical(uint32_t bytes);
void* allocate_block(int64_t units, int must_succeed);
void free_block(void* p);
void mem_init();
void mem_set_limits();
void mem_clear_free_lists();
int mem_alloc_reserve();
int mem_release_reserve();
MEMORY_BLOCK* mem_find_block(const void* address);
void* mem_extend_stack(size_t units);
void* mem_reset_top(void* mark);
void mem_statistics(int64_t* blocks, int64_t* total_units, int64_t* units_in_use);
// True once mem_init has run.
bool mem_initialized();

// The engine's tables on the host's heap (the interning indexes, the
// indexes by name, ...) take the road of the engine's own memory when that
// heap refuses them: the reserve is released (CERROR MEMORY-ERROR) and the
// request made again; with the reserve already gone, the program ends with
// code 0. with_host_memory runs f so, f having changed nothing when it
// fails for want of memory.
void host_memory_exhausted();
template <class F>
auto with_host_memory(F&& f) -> decltype(f()) {
  for (;;) {
    try {
      return f();
    } catch (const std::bad_alloc&) {
      host_memory_exhausted();
    }
  }
}

// Typed helpers over mem_alloc/mem_free for records of the engine.
template <class T>
T* mem_new() {
  return static_cast<T*>(mem_alloc(units_of<T>()));
}
template <class T>
void mem_delete(T* p) {
  mem_free(p, units_of<T>());
}

// Gives what P holds to FREE, when it holds anything, and empties P.
template <class T, class Free>
void free_and_clear(T*& p, Free free) {
  if (p != nullptr) free(p);
  p = nullptr;
}

// Built-ins
int32_t a_set_init_block_size(int32_t units);
int32_t a_get_init_block_size();
int32_t a_set_addl_block_size(int32_t units);
int32_t a_get_addl_block_size();
void mem_print();

// The text PRINT-MEMORY-USAGE prints.
void mem_usage_text(char* buf, size_t size);
