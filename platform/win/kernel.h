// Global memory of the in-process Windows stand-in.
//
// Handles are small numbers (1..65535) naming live objects in a registry, so
// a stale or made-up handle is refused instead of touching freed memory.
#pragma once
#include <cstddef>
#include "platform/win/wintypes.h"

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD bytes, UINT flags);
void* GlobalLock(HGLOBAL h);          // null for an unknown handle
BOOL GlobalUnlock(HGLOBAL h);         // nonzero while still locked
DWORD GlobalSize(HGLOBAL h);          // 0 for an unknown handle
HGLOBAL GlobalFree(HGLOBAL h);        // 0 on success, the handle on failure
HGLOBAL GlobalHandle(const void* p);  // handle of a locked address, or 0
UINT GlobalFlags(HGLOBAL h);          // lock count in the low byte, and GMEM_DDESHARE

namespace win {
// Size the platform rounds every request up to (as GlobalSize reports it).
constexpr DWORD kGlobalGranule = 16;
// Test hooks: refuse the next N allocations; count live objects.
void fail_next_global_allocs(int n);
size_t live_global_objects();
}  // namespace win
