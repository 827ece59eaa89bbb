// Counted global memory (blocks that carry their own handle, with a running
// total) and the warning box.
#include "core/globmem.h"

#include <cstring>

#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"

namespace {
uint32_t running_total = 0;
constexpr UINT kFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Reads the handle that lock_counted_block stored; p must be an address that function returned.
HGLOBAL handle_of(const void* p) {
  uint16_t h;
  std::memcpy(&h, static_cast<const char*>(p) - 2, sizeof h);
  return h;
}
}  // namespace

void* lock_counted_block(HGLOBAL h) {
  if (h == 0) {
    MessageBox(0, "Insufficient memory for the desired operation. Exit TELVOR as soon as possible.", "TELVOR",
               MB_ICONEXCLAMATION);
    return nullptr;
  }
  // The platform's size includes the header, so a request for 100 bytes adds at least 116.
  running_total += GlobalSize(h);
  char* base = static_cast<char*>(GlobalLock(h));
  std::memcpy(base + kCountedBlockHeader - 2, &h, sizeof h);
  return base + kCountedBlockHeader;
}

HGLOBAL unlock_counted_block(void* p) {
  HGLOBAL h = handle_of(p);
  // Subtracted while the block still has the size that was added; after a resize or free the total
  // would drift.
  running_total -= GlobalSize(h);
  GlobalUnlock(h);
  return h;
}

void* ui_alloc(uint32_t bytes) {
  // Keeps the addition of the header from overflowing; a larger request is reported like a failed
  // allocation.
  if (bytes > 0x7FFFFFF0u - kCountedBlockHeader) return lock_counted_block(0);
  return lock_counted_block(GlobalAlloc(kFlags, bytes + kCountedBlockHeader));
}

int ui_free(void* p) {
  if (p != nullptr) GlobalFree(unlock_counted_block(p));
  return 0;
}

void* ui_realloc(void* p, uint32_t /*old_size*/, uint32_t new_size) {
  if (p == nullptr) return ui_alloc(new_size);
  // Refused before the block is unlocked, so the old one stays held and counted.
  if (new_size > 0x7FFFFFF0u - kCountedBlockHeader) return nullptr;
  HGLOBAL h = unlock_counted_block(p);
  // The block is unlocked by now, which lets the platform move it to grow.
  HGLOBAL n = GlobalReAlloc(h, new_size + kCountedBlockHeader, kFlags);
  if (n == 0) {
    // The old block stays as it was, still the caller's.
    lock_counted_block(h);
    return nullptr;
  }
  // Stores the handle again and counts the new size; the address may have changed.
  return lock_counted_block(n);
}

uint32_t global_memory_in_use() { return running_total; }

int warning_box(HWND owner, const char* text) { return MessageBox(owner, text, "TELVOR Warning", MB_ICONSTOP); }
