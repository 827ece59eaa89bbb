// The registry of the memory regions the engine has handed out and the
// access checks over it.
#include "foreign/regions.h"

#include <cstdint>
#include <map>

#include "core/ex.h"
#include "core/sysdata.h"
#include "core/globmem.h"

namespace foreign {

namespace {

struct Region {
  size_t size;
  RegionKind kind;
  bool live;
};

// Regions by start address. A freed region stays until a new region takes
// its place, so that a stale address is recognised.
std::map<uintptr_t, Region>& regions() {
  static std::map<uintptr_t, Region> table;
  return table;
}

constexpr uintptr_t kNullPage = 4096;

uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The region an address lies in, or end().
std::map<uintptr_t, Region>::iterator region_of(uintptr_t a) {
  auto& table = regions();
  auto it = table.upper_bound(a);
  if (it == table.begin()) return table.end();
  --it;
  uintptr_t end = it->first + (it->second.size > 0 ? it->second.size : 1);
  return a < end ? it : table.end();
}

}  // namespace

void note_region(const void* start, size_t size, RegionKind kind) {
  auto& table = regions();
  uintptr_t a = address_of(start);
  // Freed regions that the new one covers are forgotten.
  auto it = region_of(a);
  if (it != table.end()) table.erase(it);
  for (auto next = table.lower_bound(a); next != table.end() && next->first < a + size;) next = table.erase(next);
  table[a] = Region{size, kind, true};
}

bool forget_region(const void* start, RegionKind kind) {
  auto& table = regions();
  auto it = table.find(address_of(start));
  if (it == table.end() || !it->second.live || it->second.kind != kind) return false;
  it->second.live = false;
  return true;
}

void check_access(const char* who, const void* base, const void* address, size_t width) {
  uintptr_t a = address_of(address);
  if (a < kNullPage) a_error(DEFAULT_ERROR_SYMBOL, "%s: the address 0x%lx cannot be used.", {who, static_cast<unsigned long>(a)});
  for (uintptr_t from : {address_of(base), a}) {
    auto it = region_of(from);
    if (it == regions().end()) continue;
    if (!it->second.live) a_error(DEFAULT_ERROR_SYMBOL, "%s: the memory block has been freed.", {who});
    int64_t offset = static_cast<int64_t>(a) - static_cast<int64_t>(it->first);
    if (offset < 0 || static_cast<uint64_t>(offset) + width > it->second.size)
      a_error(DEFAULT_ERROR_SYMBOL, "%s: %ld bytes at offset %ld leave the block of %ld bytes.",
              {who, static_cast<long>(width), static_cast<long>(offset), static_cast<long>(it->second.size)});
    return;
  }
}

size_t bytes_to_region_end(const void* address) {
  uintptr_t a = address_of(address);
  auto it = region_of(a);
  if (it == regions().end() || !it->second.live) return SIZE_MAX;
  return it->second.size - (a - it->first);
}

void* alloc_checked_block(uint32_t size) {
  void* p = ui_alloc(size);
  if (p != nullptr) note_region(p, size, RegionKind::kGlobalBlock);
  return p;
}

bool free_checked_block(void* p) {
  if (p == nullptr || !forget_region(p, RegionKind::kGlobalBlock)) return false;
  ui_free(p);
  return true;
}

}  // namespace foreign
