// Atoms: case-insensitive, reference-counted strings named by 16-bit
// numbers. String atoms are 0xC000..0xFFFF; "#123" names the integer atom 123.
#pragma once
#include <cstddef>

#include "platform/win/wintypes.h"

ATOM GlobalAddAtom(const char* name);
ATOM GlobalDeleteAtom(ATOM a);  // 0 on success
ATOM GlobalFindAtom(const char* name);
UINT GlobalGetAtomName(ATOM a, char* buf, int max);
ATOM AddAtom(const char* name);
ATOM DeleteAtom(ATOM a);
ATOM FindAtom(const char* name);
UINT GetAtomName(ATOM a, char* buf, int max);
inline const char* MAKEINTATOM(WORD n) { return MAKEINTRESOURCE(n); }

namespace win {
size_t live_global_atoms();
}
