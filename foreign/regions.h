// Memory that the engine hands to KEL programs, and the checks of every
// access to it that the engine can tell apart.
//
// KEL programs read and write raw addresses (GET-POINTER-BYTE ...), and
// DLL procedures return addresses the engine knows nothing of: those are
// used as given, since that is what the interface is for. Addresses inside
// memory the engine itself gave out (blocks of ALLOC-GMEM, the bytes of IO
// buffers) are checked: an access must lie wholly inside one live region,
// and a region that has been freed cannot be used any more. The null page
// is never read or written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace foreign {

// Who gave a region out.
enum class RegionKind : uint8_t { kGlobalBlock, kBufferBytes };

// A region of `size` bytes at `start` is live from now on (a new block or
// buffer). Regions never overlap.
void note_region(const void* start, size_t size, RegionKind kind);
// The region of that kind that starts exactly at `start` is freed: false
// (and nothing changes) when no such live region starts there.
bool forget_region(const void* start, RegionKind kind);

// Checks an access of `width` bytes at `address`, reached from the address
// `base` (an address plus an offset), for the built-in `who`. Raises an
// ERROR (DEFAULT-ERROR) when the address is in the null page, when base or
// address lies in a freed region, or when base or address lies in a live
// region that the access does not stay inside.
void check_access(const char* who, const void* base, const void* address, size_t width);
// How many bytes from `address` to the end of the live region it lies in;
// SIZE_MAX when it lies in no region the engine knows.
size_t bytes_to_region_end(const void* address);

// Registered counted blocks (ALLOC-GMEM), so that FREE-GMEM frees only
// what ALLOC-GMEM gave and has not been freed.
void* alloc_checked_block(uint32_t size);
bool free_checked_block(void* p);

}  // namespace foreign
