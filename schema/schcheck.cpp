// The consistency checker of the schema store, its reset table, its
// relation registrations (schtms.cpp) and its pattern indexes (checked against a recomputation, schpat.cpp), run by the
// tests after every step of a random walk and usable from a debugger.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "schema/schema.h"
#include "schema/schpat.h"
#include "schema/schtms.h"

namespace {

// Text of the latest failure. check_schema_store hands out its c_str(), so a returned message
// stays valid only until a later check fails and overwrites it; copy it to keep it longer.
std::string problem;

// Flattens the hash chains into one list, skipping cells whose schema is null, so the checks can
// pair each record with the others without walking the buckets again.
std::vector<SCHEMA*> all_records() {
  std::vector<SCHEMA*> out;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next)
      if (c->schema != nullptr) out.push_back(c->schema);
  return out;
}

// Always returns false, so a check can record its message and leave in one return statement. A
// null name is printed as "?".
bool fail(const std::string& what, kel_object name) {
  problem = what + " (" + (name != nullptr ? schema_text(name) : "?") + ")";
  return false;
}

// The names reachable upwards through the relation entries.
std::set<kel_object> ancestors_of(SCHEMA* s) {
  // Doubles as result and visited mark: a name reached by two paths is expanded once, and a cycle
  // among parents cannot loop forever. The start schema's own name enters only if such a cycle
  // leads back to it.
  std::set<kel_object> seen;
  std::vector<kel_object> todo;
  for (SLOT_VALUE* v = schema_entries(s)[0].values; v != nullptr; v = v->next) todo.push_back(v->value);
  while (!todo.empty()) {
    kel_object n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    SCHEMA* p = get_symbol_schema(n);
    // A name without a record stays in the result but cannot be followed further.
    if (p == nullptr) continue;
    for (SLOT_VALUE* v = schema_entries(p)[0].values; v != nullptr; v = v->next) todo.push_back(v->value);
  }
  return seen;
}

// Stops at the first broken rule. The order matters: slot schemas leave early, before the layout
// and parent checks, and a parent is known to be a class before its children list is read.
bool check_record(SCHEMA* s, const std::vector<SCHEMA*>& records) {
  if (get_symbol_schema(s->name) != s) return fail("a record is not found under its name", s->name);
  SLOT_ENTRY* entries = schema_entries(s);
  if (is_slot_schema(s)) {
    SLOT_SCHEMATA* ss = as_slot_schema(s);
    if (slot_schema_by_id(ss->slot_id) != ss) return fail("a slot schema is not in the table under its id", s->name);
    return true;
  }
  const SLOT_COMBINATION_NODE* layout = layout_combination(s);
  if (is_clean_instance(s) && instance_class(s) == nullptr) return fail("a clean instance has no class", s->name);
  for (SLOT_VALUE* p = entries[0].values; p != nullptr; p = p->next) {
    SCHEMA* ps = get_symbol_schema(p->value);
    if (ps == nullptr || !is_class(ps)) return fail("a parent is not a class", s->name);
    if (!list_member(as_normal(ps)->children, s->name)) return fail("a parent does not list its child", s->name);
  }
  if (entries[0].values == nullptr && !list_member(schema_root_list, s->name))
    return fail("a parentless schema is not on the root list", s->name);
  // The reverse of the parent loop above: together they require each parent and child link to be
  // present on both sides.
  if (is_class(s))
    for (LIST_CELL* c = as_normal(s)->children; c != nullptr; c = c->next) {
      SCHEMA* cs = get_symbol_schema(c->value);
      if (cs == nullptr || !slot_value_member_p(schema_entries(cs)[0].values, s->name))
        return fail("a child does not name its parent", s->name);
    }
  for (uint16_t i = 0; i < combination_count(layout); ++i) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(layout)[i]);
    if (slot == nullptr) return fail("a combination names a missing slot", s->name);
    // Entry 0 holds the parents, so the slot at combination position i keeps its values in entry i
    // + 1; position 0 reads entries[1].
    SLOT_VALUE* v = entries[i + 1].values;
    if (single_value_rules(slot) && v != nullptr && v->next != nullptr)
      return fail("a single-valued slot holds several values", s->name);
    for (; v != nullptr && v->next != nullptr; v = v->next)
      if (!single_value_rules(slot) && !ordered_set_before(v->value, v->next->value))
        return fail("slot values are out of order", s->name);
  }
  // The inheritance vectors against the closure of the parents.
  std::set<kel_object> ancestors = ancestors_of(s);
  for (SCHEMA* c : records) {
    if (!is_class(c)) continue;
    // A class counts as inheriting from itself. If C has parent B and B has parent A, the expected
    // answer for C is true for A, B and C and false for an unrelated class D. Comparing for
    // equality catches both a missing ancestor and a surplus one.
    bool expected = c == s || ancestors.count(c->name) != 0;
    if ((inherits_from_p(s, c->name) != 0) != expected)
      return fail(std::string("the inheritance vectors disagree about ") + schema_text(c->name), s->name);
  }
  return true;
}

// The reset table: every record in the bucket of its name and the only one
// of its name, of one kind, its saved slots named once each, their values
// in value order without repeats.
bool check_reset_table() {
  // A table that was never allocated counts as consistent.
  if (RESET_INFORMATION_TABLE == nullptr) return true;
  std::set<kel_object> names;
  for (int b = 0; b < kResetBuckets; ++b)
    for (RESET_INFORMATION* r = RESET_INFORMATION_TABLE[b]; r != nullptr; r = r->next) {
      if (r->name == nullptr || kel_type(r->name) != KT_SYMBOL) return fail("a reset record has no name", nullptr);
      if (r->name->hash % kResetBuckets != static_cast<unsigned>(b))
        return fail("a reset record is in another name's bucket", r->name);
      if (!names.insert(r->name).second) return fail("a name has two reset records", r->name);
      // Compared for equality rather than masked, so a record with two kinds set, or none, fails.
      if (r->flags != kResetClass && r->flags != kResetInstance && r->flags != kResetSlotSchema)
        return fail("a reset record has no single kind", r->name);
      // Fresh for each record: different records may save the same slot name.
      std::set<kel_object> slots;
      for (RESET_SLOT* slot = r->slots; slot != nullptr; slot = slot->next) {
        if (slot->slot_name == nullptr || !slots.insert(slot->slot_name).second)
          return fail("a reset record saves a slot twice", r->name);
        for (LIST_CELL* c = slot->values; c != nullptr; c = c->next) {
          if (c->value == nullptr) return fail("a reset record saves a null value", r->name);
          if (c->next != nullptr && !ordered_set_before(c->value, c->next->value))
            return fail("saved values are out of order", r->name);
        }
      }
    }
  return true;
}

}  // namespace

// Returns null when every check passes, otherwise the message of the first failure.
const char* check_schema_store() {
  // Without the schema hash table nothing is checked, not even the reset table.
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return nullptr;
  std::vector<SCHEMA*> records = all_records();
  std::set<kel_object> roots;
  for (LIST_CELL* r = schema_root_list; r != nullptr; r = r->next) {
    if (!roots.insert(r->value).second) {
      fail("a name is twice on the root list", r->value);
      return problem.c_str();
    }
    SCHEMA* s = get_symbol_schema(r->value);
    // Tested left to right, so the entries are read only for an existing schema with the normal
    // layout. check_record covers the other direction, that a parentless schema is on this list.
    if (s == nullptr || !is_normal_layout(s) || schema_entries(s)[0].values != nullptr) {
      fail("the root list holds a schema with parents", r->value);
      return problem.c_str();
    }
  }
  for (SCHEMA* s : records)
    if (!check_record(s, records)) return problem.c_str();
  if (!check_reset_table()) return problem.c_str();
  // This check and the next supply their own message pointers, so their failures do not go through
  // problem.
  if (const char* registrations = check_relation_registrations()) return registrations;
  return check_spc_lists();
}
