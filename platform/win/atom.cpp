// Atom tables: the global one (shared by every module) and the local one.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/atom.h"
#include "platform/win/internal.h"

namespace {

struct AtomEntry {
  std::string name;
  int refs = 0;
};

struct AtomTable {
  // Entries are not erased, because an atom is its position; one with refs at 0 is free for reuse.
  std::vector<AtomEntry> entries;  // index + 0xC000 is the atom

  // "#123" and small numbers are integer atoms.
  static bool integer_atom(const char* name, ATOM* out) {
    // Must come first: such a pointer is a number, and reading through it would crash.
    if (IS_INTRESOURCE(name)) {
      *out = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
      return true;
    }
    if (name[0] != '#') return false;
    const char* p = name + 1;
    if (!*p) return false;
    unsigned long v = 0;
    for (; *p; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10 + static_cast<unsigned long>(*p - '0');
      // Tested after each digit, so v cannot overflow. "#49151" gives 0xBFFF, while "#49152" is
      // refused here and add() then treats it as an ordinary string.
      if (v >= 0xC000) return false;
    }
    *out = static_cast<ATOM>(v);
    return true;
  }

  // Returns 0 on failure. A name already present, in whatever case, gains a reference and keeps
  // its number and first spelling.
  ATOM add(const char* name) {
    if (!name) return 0;
    ATOM n;
    if (integer_atom(name, &n)) return n;
    size_t len = std::strlen(name);
    if (len == 0 || len > 255) return 0;
    // The size stands for "no free slot seen yet"; the scan goes on after finding one, because the
    // name may still turn up later.
    size_t free_slot = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].refs > 0 && win::detail::iequal(entries[i].name, name)) {
        ++entries[i].refs;
        return static_cast<ATOM>(0xC000 + i);
      }
      if (entries[i].refs == 0 && free_slot == entries.size()) free_slot = i;
    }
    // 0x4000 slots fill the range exactly: 0xC000 + 0x3FFF is 0xFFFF, the highest 16-bit number.
    if (free_slot >= 0x4000) return 0;
    if (free_slot == entries.size()) entries.emplace_back();
    entries[free_slot] = AtomEntry{name, 1};
    return static_cast<ATOM>(0xC000 + free_slot);
  }

  AtomEntry* get(ATOM a) {
    if (a < 0xC000) return nullptr;
    size_t i = a - 0xC000u;
    return i < entries.size() && entries[i].refs > 0 ? &entries[i] : nullptr;
  }

  ATOM remove(ATOM a) {
    if (a > 0 && a < 0xC000) return 0;  // integer atoms are never deleted
    AtomEntry* e = get(a);
    // Returning the atom itself signals failure; 0 means success.
    if (!e) return a;
    // At 0 the atom is gone for get() and find(), though the string stays until add() reuses the
    // slot.
    --e->refs;
    return 0;
  }

  ATOM find(const char* name) {
    if (!name) return 0;
    ATOM n;
    if (integer_atom(name, &n)) return n;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].refs > 0 && win::detail::iequal(entries[i].name, name)) return static_cast<ATOM>(0xC000 + i);
    return 0;
  }

  UINT name_of(ATOM a, char* buf, int max) {
    // Cleared first, so a failed call leaves an empty string in the buffer.
    if (buf && max > 0) buf[0] = 0;
    std::string s;
    if (a == 0) return 0;
    if (a < 0xC000) s = "#" + std::to_string(a);
    else if (AtomEntry* e = get(a)) s = e->name;
    else return 0;
    int n;
    win::detail::copy_out(s, buf, max, &n);
    return static_cast<UINT>(n);
  }
};

AtomTable& global_table() {
  // Deliberately not freed, so atoms still work while other static objects are destroyed at exit.
  static auto* t = new AtomTable;
  return *t;
}
AtomTable& local_table() {
  static auto* t = new AtomTable;
  return *t;
}

}  // namespace

ATOM GlobalAddAtom(const char* name) { return global_table().add(name); }
ATOM GlobalDeleteAtom(ATOM a) { return global_table().remove(a); }
ATOM GlobalFindAtom(const char* name) { return global_table().find(name); }
UINT GlobalGetAtomName(ATOM a, char* buf, int max) { return global_table().name_of(a, buf, max); }
ATOM AddAtom(const char* name) { return local_table().add(name); }
ATOM DeleteAtom(ATOM a) { return local_table().remove(a); }
ATOM FindAtom(const char* name) { return local_table().find(name); }
UINT GetAtomName(ATOM a, char* buf, int max) { return local_table().name_of(a, buf, max); }

namespace win {
size_t live_global_atoms() {
  size_t n = 0;
  for (auto& e : global_table().entries)
    if (e.refs > 0) ++n;
  return n;
}
}  // namespace win
