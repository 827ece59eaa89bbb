// Global variables: the GLOBAL-VAR records, their table and their lookup.
#include "core/globvar.h"

#include "core/mem.h"
#include "core/nameindex.h"

GLOBAL_VAR** GLOBAL_HASH_TABLE = nullptr;
GLOBAL_VAR* stream_variable_list = nullptr;
int32_t global_var_serial = 0;

namespace {

// Records taken out by UNDEFGLOBAL, chained through cell.next.
GLOBAL_VAR* removed_globals = nullptr;

GLOBAL_VAR*& bucket_of(kel_object name) { return GLOBAL_HASH_TABLE[name->hash % kGlobalBuckets]; }

// The records of GLOBAL_HASH_TABLE and of removed_globals by name: the
// chains keep their order, the indexes find a name without walking one.
NameIndex<GLOBAL_VAR>& table_globals() {
  static NameIndex<GLOBAL_VAR> index;
  return index;
}
NameIndex<GLOBAL_VAR>& removed_by_name() {
  static NameIndex<GLOBAL_VAR> index;
  return index;
}

GLOBAL_VAR* find_in_chain(GLOBAL_VAR* g, kel_object name) {
  for (; g != nullptr; g = next_global_in_bucket(g))
    if (g->name == name) return g;
  return nullptr;
}

// Unlinks the record from the chain that `head` starts (the one the index
// names for it), its link cleared.
void take_from_chain(GLOBAL_VAR*& head, GLOBAL_VAR* record) {
  GLOBAL_VAR* previous = nullptr;
  for (GLOBAL_VAR* g = head; g != nullptr; previous = g, g = next_global_in_bucket(g)) {
    if (g != record) continue;
    if (previous == nullptr)
      head = next_global_in_bucket(g);
    else
      previous->cell.next = g->cell.next;
    g->cell.next = nullptr;
    return;
  }
}

}  // namespace

void init_global_vars() {
  GLOBAL_HASH_TABLE = static_cast<GLOBAL_VAR**>(mem_alloc(kGlobalBuckets));
  for (int i = 0; i < kGlobalBuckets; ++i) GLOBAL_HASH_TABLE[i] = nullptr;
  stream_variable_list = nullptr;
  removed_globals = nullptr;
  table_globals().clear();
  removed_by_name().clear();
}

GLOBAL_VAR* new_global_var_record(kel_object name) {
  GLOBAL_VAR* g = mem_new<GLOBAL_VAR>();
  g->cell.header = KT_GLOBAL_VAR | kPermanentBit;
  g->cell.hash = 0;
  g->cell.aux = 0;
  g->cell.next = nullptr;
  g->cell.u.i = ++global_var_serial;
  g->name = name;
  g->referrers = nullptr;
  g->print_representation = nullptr;
  g->reset_code = nullptr;
  g->value = nullptr;
  return g;
}

GLOBAL_VAR* make_global_variable(kel_object name) {
  if (GLOBAL_VAR* g = find_global_var(name)) return g;
  GLOBAL_VAR* g = removed_by_name().find(name);
  bool removed = g != nullptr;
  if (!removed) g = new_global_var_record(name);
  table_globals().insert(name, g);
  if (removed) {
    take_from_chain(removed_globals, g);
    removed_by_name().erase(name);
    g->cell.u.i = ++global_var_serial;
  }
  GLOBAL_VAR*& head = bucket_of(name);
  g->cell.next = head != nullptr ? &head->cell : nullptr;
  head = g;
  return g;
}

GLOBAL_VAR* find_global_var(kel_object name) {
  GLOBAL_VAR* g = find_table_global(name);
  return g != nullptr ? g : find_stream_variable(name);
}

GLOBAL_VAR* find_stream_variable(kel_object name) {
  return name != nullptr ? find_in_chain(stream_variable_list, name) : nullptr;
}

GLOBAL_VAR* find_table_global(kel_object name) {
  if (name == nullptr || GLOBAL_HASH_TABLE == nullptr) return nullptr;
  return table_globals().find(name);
}

void unlink_global_variable(GLOBAL_VAR* g) {
  if (g == nullptr || GLOBAL_HASH_TABLE == nullptr) return;
  if (table_globals().find(g->name) != g) return;
  // The newest removed record of a name is the one a new definition takes.
  removed_by_name().insert(g->name, g);
  take_from_chain(bucket_of(g->name), g);
  table_globals().erase(g->name);
  g->value = nullptr;
  g->cell.next = removed_globals != nullptr ? &removed_globals->cell : nullptr;
  removed_globals = g;
}
