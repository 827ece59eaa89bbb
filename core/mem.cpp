// The engine allocator: records carved from large blocks in units, free
// lists by size, the temporary area, and the memory reserve.
#include "core/mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/ex.h"
#include "core/globmem.h"
#include "core/kelobj.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "platform/win/kernel.h"

// Hands out pieces by trying the free list for the size, then the uncarved part of the current
// block between bump_pointer and block_limit, then a further block, reused from the chain or
// obtained from the system. The temporary area grows down from the top of the current block and
// lowers block_limit. mem_init must run before the first allocation, since the slow path follows
// current_block unchecked. When the system refuses memory, block sizes are halved or the reserve
// is given up before the process ends.
MEMORY_BLOCK* first_block = nullptr;
MEMORY_BLOCK* current_block = nullptr;
char* bump_pointer = nullptr;
char* block_limit = nullptr;
void* free_lists[kFreeLists];
void** free_list_2 = nullptr;
void** free_list_3 = nullptr;
void** free_list_6 = nullptr;
void** free_list_9 = nullptr;
int64_t init_block_size = kDefaultBlockUnits;
int64_t addl_block_size = kDefaultBlockUnits;
void* memory_reserve = nullptr;

namespace {

bool initialized = false;

// Every block ever taken, by start address, so that an address is placed
// in its block without walking the chain.
std::map<uintptr_t, MEMORY_BLOCK*>& block_index() {
  static auto* m = new std::map<uintptr_t, MEMORY_BLOCK*>;
  return *m;
}

char* block_start(MEMORY_BLOCK* b) { return reinterpret_cast<char*>(b); }
char* block_end(MEMORY_BLOCK* b) { return block_start(b) + kUnitBytes * b->size; }

void* bump(size_t n) {
  void* p = bump_pointer;
  bump_pointer += kUnitBytes * n;
  return p;
}

size_t available_units() { return static_cast<size_t>(block_limit - bump_pointer) / kUnitBytes; }

MEMORY_BLOCK* new_block_header(void* mem, int64_t units) {
  auto* b = static_cast<MEMORY_BLOCK*>(mem);
  b->next = nullptr;
  b->size = units;
  b->allocated_size = units;
  block_index()[reinterpret_cast<uintptr_t>(b)] = b;
  return b;
}

// Adds a block after the current one and makes it current.
void link_successor(MEMORY_BLOCK* b) {
  b->next = current_block->next;
  current_block->next = b;
}

}  // namespace

bool mem_initialized() { return initialized; }

void* mem_alloc(size_t n) {
  // A free piece keeps its link in its first word, so even an empty request needs one unit.
  if (n == 0) n = 1;
  if (n < kFreeLists) {
    void* head = free_lists[n];
    if (head != nullptr) {
      free_lists[n] = *static_cast<void**>(head);
      return head;
    }
  } else {
    BIG_PIECE** link = reinterpret_cast<BIG_PIECE**>(&free_lists[0]);
    for (BIG_PIECE* p = *link; p != nullptr; link = &p->next, p = p->next) {
      // Only an exact size matches, and pieces are not split: a free piece of 300 units does not
      // serve a request for 299.
      if (p->size == static_cast<int64_t>(n)) {
        *link = p->next;
        return p;
      }
    }
  }
  // Strictly greater, so carving leaves at least one unit: with 10 units left, a request for 9
  // fits and one for 10 moves on.
  if (available_units() > n) return bump(n);
  return mem_alloc_new_block(n);
}

// The size must be the one allocated with, because it alone picks the list. The link overwrites
// the start of the piece, so read nothing from it afterwards.
void mem_free(void* p, size_t n) {
  if (p == nullptr) return;
  if (n == 0) n = 1;
  if (n < kFreeLists) {
    *static_cast<void**>(p) = free_lists[n];
    free_lists[n] = p;
  } else {
    auto* piece = static_cast<BIG_PIECE*>(p);
    piece->next = static_cast<BIG_PIECE*>(free_lists[0]);
    piece->size = static_cast<int64_t>(n);
    free_lists[0] = piece;
  }
}

// Advances to the block after the current one and carves n units there. The system is asked only
// at the end of the chain; after a CLEAR the blocks already chained are walked again. With n of 0
// it only finds fresh room and returns null, as mem_extend_stack needs.
void* mem_alloc_new_block(size_t n) {
  if (current_block->next == nullptr) {
    if (static_cast<int64_t>(n + kBlockHeaderUnits) > addl_block_size) {
      // One request larger than a block: serve it from a block of its own
      // size. Only a refusal by the system counts as running out.
      int64_t units = static_cast<int64_t>(n + kBlockHeaderUnits + 1);
      // The header takes 3 units, and one more satisfies the strict test below: for n = 20000 the
      // block has 20004 units, 20001 of them available.
      void* mem = nullptr;
      while ((mem = ui_alloc(static_cast<uint32_t>(units * kUnitBytes))) == nullptr) {
        if (!mem_release_reserve()) kill_process(0);
      }
      link_successor(new_block_header(mem, units));
    } else {
      while (current_block->next == nullptr) {
        if (static_cast<int64_t>(n + kBlockHeaderUnits) > addl_block_size) {
          // The block size was halved below the request after refusals.
          if (!mem_release_reserve()) kill_process(0);
          continue;
        }
        void* mem = allocate_block(addl_block_size, 0);
        if (mem == nullptr) {
          // The smaller size stays in force for later blocks. A size allocate_block refuses as too
          // large also ends up here: 20000 becomes 10000.
          addl_block_size /= 2;
          continue;
        }
        // Growing needs block_limit to be the block's true end. A temporary area at the top makes
        // size less than allocated_size and rules it out.
        if (static_cast<char*>(mem) == block_limit &&
            current_block->size == current_block->allocated_size) {
          // Adjacent in memory: the current block grows instead.
          current_block->size += addl_block_size;
          current_block->allocated_size += addl_block_size;
          block_limit = block_end(current_block);
          if (n == 0) return nullptr;
          if (available_units() > n) return bump(n);
          continue;
        }
        link_successor(new_block_header(mem, addl_block_size));
      }
    }
  }
  // The tail must reach a free list before bump_pointer leaves the block, or it would stay unused:
  // 10 units left over go to list 10.
  if (bump_pointer < block_limit) mem_free(bump_pointer, static_cast<size_t>(block_limit - bump_pointer) / kUnitBytes);
  current_block = current_block->next;
  bump_pointer = block_start(current_block) + kUnitBytes * kBlockHeaderUnits;
  block_limit = block_end(current_block);
  if (n == 0) return nullptr;
  if (available_units() > n) return bump(n);
  return mem_alloc_new_block(n);
}

// The double has a piece of its own, so releasing the cell takes two frees.
void* alloc_float_cell(size_t units) {
  auto* cell = static_cast<KelObject*>(mem_alloc(units));
  cell->u.f = static_cast<double*>(mem_alloc(kFloatUnits));
  return cell;
}

void* mem_alloc_big(int64_t units, uint16_t* handle) {
  if (units < kBigObjectUnits) return mem_alloc(static_cast<size_t>(units));
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<DWORD>(units * kUnitBytes + kUnitBytes));
  void* p = h ? GlobalLock(h) : nullptr;
  if (p == nullptr) {
    if (h) GlobalFree(h);
    a_error(DEFAULT_ERROR_SYMBOL, "KEL Ran out of memory.");
  }
  *handle = h;
  return p;
}

// units must match the allocation, since it decides which of the two ways the object was obtained.
void mem_free_big(void* p, int64_t units, uint16_t handle) {
  if (units < kBigObjectUnits) {
    mem_free(p, static_cast<size_t>(units));
    return;
  }
  GlobalUnlock(handle);
  GlobalFree(handle);
}

void* mem_alloc_critical(uint32_t bytes) {
  void* p = ui_alloc(bytes);
  if (p != nullptr) return p;
  if (memory_reserve != nullptr) {
    ui_free(memory_reserve);
    memory_reserve = nullptr;
    p = ui_alloc(bytes);
    if (p != nullptr) return p;
  }
  kill_process(0);
}

void* allocate_block(int64_t units, int must_succeed) {
  if (units >= kMaxBlockUnits) {
    if (must_succeed)
      a_error(DEFAULT_ERROR_SYMBOL, "Cannot allococate %ld bytes in one block.",
              {static_cast<long>(units * kUnitBytes)});
    return nullptr;
  }
  uint32_t bytes = static_cast<uint32_t>(units * kUnitBytes);
  return must_succeed ? mem_alloc_critical(bytes) : ui_alloc(bytes);
}

void free_block(void* p) { ui_free(p); }

void mem_init() {
  free_list_2 = &free_lists[2];
  free_list_3 = &free_lists[3];
  free_list_6 = &free_lists[6];
  free_list_9 = &free_lists[9];
  void* mem = nullptr;
  while ((mem = allocate_block(init_block_size, 0)) == nullptr) {
    // init_block_size ends as the size actually obtained, for example 8187 after one refusal of
    // 16374.
    init_block_size /= 2;
    if (init_block_size <= static_cast<int64_t>(kBlockHeaderUnits)) kill_process(0);
  }
  first_block = new_block_header(mem, init_block_size);
  initialized = true;
  mem_clear_free_lists();
  mem_set_limits();
  mem_alloc_reserve();
}

// Rewinds carving to the first block and leaves the others chained. The free lists must be cleared
// along with it, or their pieces would overlap memory carved again.
void mem_set_limits() {
  current_block = first_block;
  bump_pointer = block_start(first_block) + kUnitBytes * kBlockHeaderUnits;
  block_limit = block_end(first_block);
}

void mem_clear_free_lists() {
  for (void*& head : free_lists) head = nullptr;
}

int mem_alloc_reserve() {
  if (memory_reserve == nullptr) memory_reserve = ui_alloc(kReserveBytes);
  return memory_reserve != nullptr;
}

int mem_release_reserve() {
  if (memory_reserve == nullptr) return 0;
  // Freed before the error is raised, so that handling it has memory to draw on. A second call
  // finds no reserve and returns 0, on which the callers here end the process.
  ui_free(memory_reserve);
  memory_reserve = nullptr;
  addl_block_size = 512;
  return a_cerror(MEMORY_ERROR_SYMBOL, "") ? 1 : 0;
}

void host_memory_exhausted() {
  if (!mem_release_reserve()) kill_process(0);
}

MEMORY_BLOCK* mem_find_block(const void* address) {
  auto& index = block_index();
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = index.upper_bound(a);
  if (it == index.begin()) return nullptr;
  --it;
  MEMORY_BLOCK* b = it->second;
  // The whole length obtained counts, a temporary area at its top included.
  uintptr_t end = reinterpret_cast<uintptr_t>(block_start(b) + kUnitBytes * b->allocated_size);
  // The end address counts as inside, because block_limit can stand there and come back as a mark.
  return a <= end ? b : nullptr;
}

// Takes n units off the top of the current block, trying one further block if needed, and returns
// the start of the area. size and block_limit drop together, while allocated_size keeps the full
// length: taking 100 from 512 units leaves a size of 412.
void* mem_extend_stack(size_t n) {
  if (available_units() <= n) mem_alloc_new_block(0);
  if (available_units() <= n) a_error(DEFAULT_ERROR_SYMBOL, "KEL ran out of memory trying to extend stack.");
  current_block->size -= static_cast<int64_t>(n);
  block_limit -= kUnitBytes * n;
  return block_limit;
}

void* mem_reset_top(void* mark) {
  if (mark == nullptr) return block_limit;
  MEMORY_BLOCK* b = mem_find_block(mark);
  if (b == nullptr) return block_limit;
  char* m = static_cast<char*>(mark);
  if (b == current_block) {
    block_limit = m;
  } else if (block_end(b) < m) {
    // Carving has left this block, so raising a limit would not make the area usable again; it is
    // freed as a piece instead. This precedes the change of size, on which block_end depends.
    mem_free(block_end(b), static_cast<size_t>(m - block_end(b)) / kUnitBytes);
  }
  b->size = (m - block_start(b)) / static_cast<int64_t>(kUnitBytes);
  return block_limit;
}

// Blocks before the current one count as used in full, the current one up to bump_pointer, later
// ones not at all; free pieces are then subtracted. Temporary areas, the reserve and objects in
// global memory are left out.
void mem_statistics(int64_t* blocks, int64_t* total_units, int64_t* units_in_use) {
  int64_t count = 0, total = 0, used = 0;
  bool before_current = true;
  for (MEMORY_BLOCK* b = first_block; b != nullptr; b = b->next) {
    ++count;
    total += b->size;
    if (b == current_block) {
      used += (bump_pointer - block_start(b)) / static_cast<int64_t>(kUnitBytes);
      before_current = false;
    } else if (before_current) {
      used += b->size;
    }
  }
  for (int k = 1; k < kFreeLists; ++k)
    for (void* p = free_lists[k]; p != nullptr; p = *static_cast<void**>(p)) used -= k;
  for (auto* p = static_cast<BIG_PIECE*>(free_lists[0]); p != nullptr; p = p->next) used -= p->size;
  *blocks = count;
  *total_units = total;
  *units_in_use = used;
}

int32_t a_set_init_block_size(int32_t units) {
  int32_t old = static_cast<int32_t>(init_block_size);
  init_block_size = units;
  return old;
}
int32_t a_get_init_block_size() { return static_cast<int32_t>(init_block_size); }
int32_t a_set_addl_block_size(int32_t units) {
  int32_t old = static_cast<int32_t>(addl_block_size);
  addl_block_size = units;
  return old;
}
int32_t a_get_addl_block_size() { return static_cast<int32_t>(addl_block_size); }

void mem_usage_text(char* buf, size_t size) {
  int64_t blocks, total, used;
  mem_statistics(&blocks, &total, &used);
  std::snprintf(buf, size, "Total memory allocated: %ld bytes in %ld %s. %ld bytes in use.\n",
                static_cast<long>(total * kUnitBytes), static_cast<long>(blocks), blocks == 1 ? "block" : "blocks",
                static_cast<long>(used * kUnitBytes));
}

void mem_print() {
  // On the host's standard output: PRINT-MEMORY-USAGE prints the same text
  // on ?*DEBUG-IO* when it holds a stream.
  char buf[160];
  mem_usage_text(buf, sizeof buf);
  std::fputs(buf, stdout);
}

#include "core/exprnode.h"

// Follows next in a loop and recurses only into first_arg, so recursion depth depends on nesting,
// not on list length.
void free_binding_list(EXPR_NODE* tree) {
  while (tree != nullptr) {
    // Read before the node is freed, because mem_free overwrites its first word.
    EXPR_NODE* next = tree->next;
    if (tree->op != nullptr && (kel_type(tree->op) == KT_BVAR || kel_type(tree->op) == KT_BVARS))
      mem_free(tree->op, kAtomUnits);
    free_binding_list(tree->first_arg);
    mem_free(tree, kExprNodeUnits);
    tree = next;
  }
}
