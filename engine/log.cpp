// Logical support (truth maintenance): the support records of items asserted
// under a LOGICAL part, and their withdrawal.
#include "engine/log.h"

#include <cstring>

#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/run.h"

SchemaSupportServices schema_support_services;

namespace {

enum class DepKind { Fact, Schema, Slot, SlotValue };

DepKind record_kind(const DEP_RECORD* r) {
  if (is_fact(r->item)) return DepKind::Fact;
  uint8_t flags = static_cast<const SCHDEP*>(r)->flags;
  if (flags & kSlotValueDep) return DepKind::SlotValue;
  if (flags & kSlotDep) return DepKind::Slot;
  return DepKind::Schema;
}

size_t record_units(DepKind kind) {
  switch (kind) {
    case DepKind::Fact: return units_of<FACTDEP>();
    case DepKind::Schema: return units_of<SCHDEP>();
    case DepKind::Slot: return units_of<SLOTDEP>();
    case DepKind::SlotValue: return units_of<SLOTVALDEP>();
  }
  return units_of<SLOTVALDEP>();
}

void free_record(DEP_RECORD* r) { mem_free(r, record_units(record_kind(r))); }

bool record_is(const DEP_RECORD* r, DepKind kind, kel_object item, kel_object slot, kel_object value) {
  if (r->item != item || record_kind(r) != kind) return false;
  if (kind == DepKind::Slot || kind == DepKind::SlotValue) {
    if (static_cast<const SLOTDEP*>(r)->slot != slot) return false;
  }
  if (kind == DepKind::SlotValue && static_cast<const SLOTVALDEP*>(r)->value != value) return false;
  return true;
}

DEP_RECORD* dependents_of(const LEFT_PART_MATCH* m) { return static_cast<DEP_RECORD*>(lpm_dependents(m)); }

// The left memory of the logical join where a match with these bindings
// is kept.
LEFT_PART_MATCH* logical_join_matches(JOIN_NODE* join, RHS_BIND** bindings) {
  return join_memory_slot(join) ? slot_left(join->slot) : LEFT_PART_MATCH_HASH_TABLE[left_match_bucket(join, bindings)];
}

// The current support, or null once it is gone. A right-hand side that
// applies network changes itself (a nested RUN) can remove the very match
// that supports its firing; what it asserts afterwards then has no
// support to depend on, and the record would otherwise go to freed memory.
// The match is looked up by address only: its bucket comes from the values
// of current_match, which stay readable (as copies) after such changes.
LEFT_PART_MATCH* live_support() {
  LEFT_PART_MATCH* s = current_logical_support;
  if (s == nullptr || current_rule == nullptr || current_rule->logical_join == nullptr || current_match == nullptr)
    return s;
  JOIN_NODE* join = current_rule->logical_join;
  if (join_depth(current_match->join) < join_depth(join)) return s;
  for (LEFT_PART_MATCH* m = logical_join_matches(join, lpm_bindings(current_match)); m != nullptr; m = m->next)
    if (m == s) return s;
  return nullptr;
}

// Records the item as a dependent of the current support unless a record
// of that kind for it is there, then adds the support to the item's list.
void add_dependent(DepKind kind, kel_object item, kel_object slot, kel_object value, LOG_SUPPORT** list) {
  LEFT_PART_MATCH* s = live_support();
  if (s == nullptr) return;
  bool found = false;
  for (DEP_RECORD* r = dependents_of(s); r != nullptr; r = r->next) {
    if (record_is(r, kind, item, slot, value)) {
      found = true;
      break;
    }
  }
  if (!found) {
    DEP_RECORD* r = nullptr;
    switch (kind) {
      case DepKind::Fact:
        r = mem_new<FACTDEP>();
        break;
      case DepKind::Schema: {
        auto* d = mem_new<SCHDEP>();
        d->flags = kSchemaDep;
        r = d;
        break;
      }
      case DepKind::Slot: {
        auto* d = mem_new<SLOTDEP>();
        d->flags = kSlotDep;
        d->slot = slot;
        r = d;
        break;
      }
      case DepKind::SlotValue: {
        auto* d = mem_new<SLOTVALDEP>();
        d->flags = kSlotValueDep;
        d->slot = slot;
        d->value = value;
        r = d;
        break;
      }
    }
    r->item = item;
    r->next = dependents_of(s);
    set_lpm_dependents(s, r);
  }
  add_log_support(list);
}

// The fact base's entry points.
void add_fact_service(FACT* fact, LOG_SUPPORT** list) { add_fact_log_sup(fact, list); }
void free_fact_service(FACT* fact, void*, void*, LOG_SUPPORT** list) {
  free_log_support(fact_object(fact), nullptr, nullptr, list);
}

// Frees the records of a detached dependents list from r on (also when an
// ERROR leaves remove_log_dependents).
struct RecordsOwner {
  DEP_RECORD* rest;
  ~RecordsOwner() {
    while (rest != nullptr) {
      DEP_RECORD* next = rest->next;
      free_record(rest);
      rest = next;
    }
  }
};

}  // namespace

LEFT_PART_MATCH* compute_logical_part_match(JOIN_NODE* logical_join) {
  LEFT_PART_MATCH* current = current_match;
  int d = join_depth(logical_join);
  if (current != nullptr && join_depth(current->join) >= d) {
    RHS_BIND** wanted = lpm_bindings(current);
    for (LEFT_PART_MATCH* m = logical_join_matches(logical_join, wanted); m != nullptr; m = m->next) {
      if (m->join != logical_join) continue;
      if (d == 0 || std::memcmp(lpm_bindings(m), wanted, static_cast<size_t>(d) * sizeof(RHS_BIND*)) == 0) return m;
    }
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: COMPUTE_LOGICAL_PART_MATCH did not find the proper partial match.");
}

void add_log_support(LOG_SUPPORT** list) {
  LEFT_PART_MATCH* s = live_support();
  if (s == nullptr) return;
  for (LOG_SUPPORT* l = *list; l != nullptr; l = l->next)
    if (l->support == s) return;
  auto* l = mem_new<LOG_SUPPORT>();
  l->support = s;
  l->next = *list;
  *list = l;
}

void add_fact_log_sup(FACT* fact, LOG_SUPPORT** list) {
  add_dependent(DepKind::Fact, fact_object(fact), nullptr, nullptr, list);
}
void add_schema_log_sup(kel_object schema, LOG_SUPPORT** list) {
  add_dependent(DepKind::Schema, schema, nullptr, nullptr, list);
}
void add_slot_log_sup(kel_object schema, kel_object slot, LOG_SUPPORT** list) {
  add_dependent(DepKind::Slot, schema, slot, nullptr, list);
}
void add_slot_value_log_sup(kel_object schema, kel_object slot, kel_object value, LOG_SUPPORT** list) {
  add_dependent(DepKind::SlotValue, schema, slot, value, list);
}

void free_log_support(kel_object item, kel_object slot, kel_object value, LOG_SUPPORT** list) {
  DepKind kind = is_fact(item)       ? DepKind::Fact
                 : slot == nullptr && value == nullptr ? DepKind::Schema
                 : value == nullptr  ? DepKind::Slot
                                     : DepKind::SlotValue;
  // The list is shortened as each support goes, so that an ERROR leaves
  // it naming only what is still recorded.
  while (*list != nullptr) {
    LOG_SUPPORT* l = *list;
    DEP_RECORD* first = dependents_of(l->support);
    DEP_RECORD** link = &first;
    while (*link != nullptr && !record_is(*link, kind, item, slot, value)) link = &(*link)->next;
    if (*link == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: FREE_LOG_SUPPORT has bad data.");
    DEP_RECORD* r = *link;
    *link = r->next;
    set_lpm_dependents(l->support, first);
    free_record(r);
    *list = l->next;
    mem_delete(l);
  }
}

int32_t take_log_support(LOG_SUPPORT** list, LEFT_PART_MATCH* match) {
  for (LOG_SUPPORT** link = list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->support != match) continue;
    LOG_SUPPORT* l = *link;
    *link = l->next;
    mem_delete(l);
    return 1;
  }
  return 0;
}

void subtract_fact_log_sup(FACT* fact, LEFT_PART_MATCH* match) {
  if (!take_log_support(&fact->logical_support, match))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_FACT_LOG_SUP did not find proper support.");
}

int32_t fact_supported_p(FACT* fact, LIST_CELL* guard) {
  if (list_member(guard, fact_object(fact))) return 0;
  if (fact->logical_support == nullptr) return 1;
  return log_support_holds_p(fact_object(fact), fact->logical_support, guard);
}

int32_t log_support_holds_p(kel_object item, LOG_SUPPORT* list, LIST_CELL* guard) {
  // The item stands on the guard while its supports are tested; the cell
  // lives on the stack, so it goes however the test ends.
  LIST_CELL extended{item, guard};
  for (LOG_SUPPORT* l = list; l != nullptr; l = l->next)
    if (part_match_supported_p(l->support, &extended)) return 1;
  return 0;
}

int32_t part_match_supported_p(LEFT_PART_MATCH* match, LIST_CELL* guard) {
  RHS_BIND** bindings = lpm_bindings(match);
  for (int i = join_depth(match->join) - 1; i >= 0; --i) {
    RHS_BIND* b = bindings[i];
    if (b == nullptr) continue;
    kel_object first = b->count > 0 ? rhs_values(b)[0] : nullptr;
    if (is_fact(first)) {
      if (!fact_supported_p(object_fact(first), guard)) return 0;
    } else if (schema_support_services.validate_schema_bind != nullptr) {
      if (!schema_support_services.validate_schema_bind(b, guard)) return 0;
    }
  }
  return 1;
}

void remove_log_dependents(LEFT_PART_MATCH* match) {
  RecordsOwner records{dependents_of(match)};
  set_lpm_dependents(match, nullptr);
  const SchemaSupportServices& sch = schema_support_services;

  // Each item loses this support; a fact left with none goes at once.
  for (DEP_RECORD* r = records.rest; r != nullptr; r = r->next) {
    switch (record_kind(r)) {
      case DepKind::Fact: {
        FACT* f = object_fact(r->item);
        subtract_fact_log_sup(f, match);
        if (f->logical_support == nullptr) retract_hook(r->item);
        break;
      }
      case DepKind::Schema:
        if (sch.subtract_schema_log_sup) sch.subtract_schema_log_sup(r->item, match);
        break;
      case DepKind::Slot:
        if (sch.subtract_slot_log_sup) sch.subtract_slot_log_sup(r->item, static_cast<SLOTDEP*>(r)->slot, match);
        break;
      case DepKind::SlotValue: {
        auto* d = static_cast<SLOTVALDEP*>(r);
        if (sch.subtract_slot_value_log_sup) sch.subtract_slot_value_log_sup(d->item, d->slot, d->value, match);
        break;
      }
    }
  }

  // What is left must still be well founded.
  while (records.rest != nullptr) {
    DEP_RECORD* r = records.rest;
    switch (record_kind(r)) {
      case DepKind::Fact: {
        FACT* f = object_fact(r->item);
        if (!fact_supported_p(f, nullptr)) retract_hook(r->item);
        break;
      }
      case DepKind::Schema:
        if (sch.schemap && sch.schemap(r->item) && sch.validate_schema && !sch.validate_schema(r->item, nullptr) &&
            sch.schemad)
          sch.schemad(r->item, 0);
        break;
      case DepKind::Slot: {
        kel_object slot = static_cast<SLOTDEP*>(r)->slot;
        if (sch.schemap && sch.schemap(r->item) && sch.slotp && sch.slotp(r->item, slot) && sch.validate_slot &&
            !sch.validate_slot(r->item, slot, nullptr) && sch.slotd)
          sch.slotd(r->item, slot, 0);
        break;
      }
      case DepKind::SlotValue: {
        auto* d = static_cast<SLOTVALDEP*>(r);
        if (sch.schemap && sch.schemap(d->item) && sch.slotp && sch.slotp(d->item, d->slot) && sch.schema_value_p &&
            sch.schema_value_p(d->item, d->slot, d->value) && sch.validate_slot_value &&
            !sch.validate_slot_value(d->item, d->slot, d->value, nullptr) && sch.retract_schema_value)
          sch.retract_schema_value(d->item, d->slot, d->value, 1);
        break;
      }
    }
    records.rest = r->next;
    free_record(r);
  }
}

void install_logical_support() {
  fact_support_services.add_fact_log_sup = add_fact_service;
  fact_support_services.free_log_support = free_fact_service;
  remove_log_dependents_hook = remove_log_dependents;
  run_services.compute_logical_part_match = compute_logical_part_match;
}
