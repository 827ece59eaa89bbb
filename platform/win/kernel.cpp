// Global memory of the in-process Windows stand-in: handles, blocks and
// their registry.
#include "platform/win/kernel.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Hands out small numeric handles for zeroed heap blocks. A handle indexes a table of slots, and a
// null data pointer marks a slot as free. The calls that take a handle look it up through find,
// which turns down 0, a number past the table and a freed slot. Freed slots go onto a list that
// GlobalAlloc draws on before it grows the table. Locked blocks are also entered by address, so
// GlobalHandle can get from a pointer back to its handle.
struct GlobalObject {
  void* data = nullptr;
  DWORD size = 0;   // rounded size, as GlobalSize reports it
  UINT flags = 0;
  int locks = 0;
};

struct GlobalTable {
  std::vector<GlobalObject> objects{1};  // slot 0 is never used
  std::vector<HGLOBAL> free_slots;
  std::unordered_map<const void*, HGLOBAL> by_address;
  int fail_next = 0;
  size_t live = 0;
};

GlobalTable& table() {
  static GlobalTable* t = new GlobalTable;  // lives as long as the process
  return *t;
}

// The result points into the objects vector, so it does not outlive a GlobalAlloc that grows the
// table.
GlobalObject* find(HGLOBAL h) {
  GlobalTable& t = table();
  if (h == 0 || h >= t.objects.size() || t.objects[h].data == nullptr) return nullptr;
  return &t.objects[h];
}

DWORD round_size(DWORD bytes) {
  DWORD n = bytes == 0 ? 1 : bytes;
  // Rounds up to whole granules: 16 stays 16 and 17 becomes 32. Zero counts as one byte, so an
  // empty request still owns 16.
  return (n + win::kGlobalGranule - 1) / win::kGlobalGranule * win::kGlobalGranule;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  GlobalTable& t = table();
  if (t.fail_next > 0) {
    --t.fail_next;
    return 0;
  }
  // Keeps the rounding inside a DWORD: 0x7FFFFFF0 is itself a multiple of 16.
  if (bytes > 0x7FFFFFF0u) return 0;
  HGLOBAL h;
  if (!t.free_slots.empty()) {
    h = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    if (t.objects.size() > 0xFFFF) return 0;  // every handle in use
    h = static_cast<HGLOBAL>(t.objects.size());
    t.objects.emplace_back();
  }
  DWORD size = round_size(bytes);
  void* data = std::calloc(1, size);  // always zeroed: no stale contents leak
  if (data == nullptr) {
    t.free_slots.push_back(h);
    return 0;
  }
  t.objects[h] = GlobalObject{data, size, flags, 0};
  ++t.live;
  return h;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD bytes, UINT flags) {
  GlobalObject* o = find(h);
  if (o == nullptr || bytes > 0x7FFFFFF0u) return 0;
  GlobalTable& t = table();
  if (t.fail_next > 0) {
    --t.fail_next;
    return 0;
  }
  DWORD size = round_size(bytes);
  void* data = std::realloc(o->data, size);
  if (data == nullptr) return 0;
  // realloc leaves the grown part undefined. Clearing starts at the old rounded size: going from
  // 20 to 40 bytes clears bytes 32 to 47.
  if (size > o->size && (flags & GMEM_ZEROINIT)) std::memset(static_cast<char*>(data) + o->size, 0, size - o->size);
  // A locked block that moved must be findable at its new address.
  if (data != o->data && o->locks > 0) {
    t.by_address.erase(o->data);
    t.by_address[data] = h;
  }
  o->data = data;
  o->size = size;
  return h;
}

void* GlobalLock(HGLOBAL h) {
  GlobalObject* o = find(h);
  if (o == nullptr) return nullptr;
  if (o->locks++ == 0) table().by_address[o->data] = h;
  return o->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
  GlobalObject* o = find(h);
  if (o == nullptr || o->locks == 0) return 0;
  if (--o->locks == 0) table().by_address.erase(o->data);
  return o->locks > 0;
}

DWORD GlobalSize(HGLOBAL h) {
  GlobalObject* o = find(h);
  return o == nullptr ? 0 : o->size;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  GlobalObject* o = find(h);
  if (o == nullptr) return h;
  GlobalTable& t = table();
  t.by_address.erase(o->data);
  std::free(o->data);
  *o = GlobalObject{};
  t.free_slots.push_back(h);
  --t.live;
  return 0;
}

HGLOBAL GlobalHandle(const void* p) {
  auto& m = table().by_address;
  auto it = m.find(p);
  return it == m.end() ? 0 : it->second;
}

UINT GlobalFlags(HGLOBAL h) {
  GlobalObject* o = find(h);
  return o == nullptr ? 0 : static_cast<UINT>((o->flags & GMEM_DDESHARE) | (o->locks & 0xFF));
}

namespace win {
void fail_next_global_allocs(int n) { table().fail_next = n; }
size_t live_global_objects() { return table().live; }
}  // namespace win
