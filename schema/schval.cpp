// Slot values: making, finding, inserting and deleting the values of a
// slot, with the precedence of local over inherited values, the rule of
// single-valued slots, value order, the notifications of every change, and
// the slot value groups in which changes travel. Also the registrations of
// user RELATION values with the schemata they name.
#include "core/ex.h"
#include "core/mem.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/just.h"
#include "engine/log.h"
#include "schema/schema.h"

// The reference count of a sequence is kept in aux. Permanent sequences are not counted, and a
// count that has reached UINT32_MAX stays there, since one more increment would wrap it to 0.
void add_sequence_reference(kel_object v) {
  if (v != nullptr && kel_type(v) == KT_SEQUENCE && !kel_permanent(v) && v->aux != UINT32_MAX) ++v->aux;
}

// The counterpart of add_sequence_reference with the same test for permanent sequences. The value
// may not be used after this call, so callers make it the last use of the value.
void drop_sequence_reference(kel_object v) {
  if (v != nullptr && kel_type(v) == KT_SEQUENCE && !kel_permanent(v)) a_free_sequence(v);
}

namespace {

// System relations are left out, so only the relation slots that users define take part in the
// registrations at the end of this file.
bool user_relation(const SLOT_SCHEMATA* slot) { return slot_is_relation(slot) && !is_system_slot_schema(slot); }

// The notifications of a value that has just entered a slot.
void value_added(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, SLOT_VALUE* v, int32_t inherited,
                 int32_t reset) {
  if (schema_traced(s, entry)) ui_schema_slot_asserted(s->name, slot->name, v->value);
  if (record_justifications) record_justification(s->name, slot->name, v->value);
  // Only a local value asserted by a logical right-hand side, outside a reset, depends on the
  // match. Inherited and reset values get no support of their own.
  if (inside_logical_rhs() && !inherited && !reset) {
    add_slot_value_log_sup(s->name, slot->name, v->value, &v->log_support);
    v->flags |= kEntryLogical;
  }
  if (user_relation(slot) && !inherited) insert_schema_relation_value(s->name, slot->name, v->value);
  add_sequence_reference(v->value);
}

// Takes a value out of a slot for good: the notification, its logical
// support, its relation registration, its sequence reference and its cell.
// (The slot's list is relinked by the caller.)
void value_removed(SCHEMA* s, SLOT_SCHEMATA* slot, const SLOT_ENTRY* entry, SLOT_VALUE* v) {
  // A value can carry its own trace mark, so its retraction is reported even when neither the
  // schema nor the entry is traced.
  if (schema_traced(s, entry) || (v->flags & kEntryTraced)) ui_schema_slot_retracted(s->name, slot->name, v->value);
  // Inherited values never got a support or a registration in value_added, so there is none to
  // take back for them. The mark is read here because the cell is gone at the end.
  bool local = (v->flags & kEntryInherited) == 0;
  if (local && (v->flags & kEntryLogical)) free_log_support(s->name, slot->name, v->value, &v->log_support);
  if (local && user_relation(slot)) delete_schema_relation_value(s->name, slot->name, v->value);
  // The steps above still pass the value on, so its reference is dropped only after them, and the
  // cell that holds it is freed last.
  drop_sequence_reference(v->value);
  mem_delete(v);
}

// The entry's own support before local values enter it.
void entry_support_on_insert(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, int32_t reset) {
  // An entry without the logical mark already stands unconditionally and is left so. A marked one
  // gains a further support from a logical right-hand side, while any other assertion makes it
  // unconditional: its supports are freed and the mark goes.
  if (entry->flags & kEntryLogical) {
    if (inside_logical_rhs() && !reset) {
      add_slot_log_sup(s->name, slot->name, &entry->log_support);
    } else {
      free_log_support(s->name, slot->name, nullptr, &entry->log_support);
      entry->flags &= static_cast<uint16_t>(~kEntryLogical);
    }
  }
  if (reset) {
    s->flags |= kSchemaHasResetData;
    entry->flags |= kEntryReset;
  }
  // A slot that receives values of its own no longer exists only because a
  // parent passes it down.
  entry->flags &= static_cast<uint16_t>(~kEntryInherited);
}

// A value asserted again as a local value. An inherited value that becomes
// local is registered with the schema it names, as every local value of a
// user RELATION slot is.
void refresh_local_value(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_VALUE* v, int32_t reset) {
  // The old mark is read before it is cleared, because only the change from inherited to local
  // calls for a registration. Registering a value that was local already would leave two records
  // for one value, and value_removed takes away just one.
  bool was_inherited = (v->flags & kEntryInherited) != 0;
  v->flags &= static_cast<uint16_t>(~kEntryInherited);
  if (was_inherited && user_relation(slot)) insert_schema_relation_value(s->name, slot->name, v->value);
  if (reset) v->flags |= kEntryReset;
  if (record_justifications) record_justification(s->name, slot->name, v->value);
  if (inside_logical_rhs() && !reset) {
    // A value without the logical mark is unconditional, and a support added to it would make it
    // depend on a match, so nothing is done in that case.
    if (v->flags & kEntryLogical) add_slot_value_log_sup(s->name, slot->name, v->value, &v->log_support);
  } else if (v->flags & kEntryLogical) {
    free_log_support(s->name, slot->name, v->value, &v->log_support);
    v->flags &= static_cast<uint16_t>(~kEntryLogical);
  }
}

// The group takes over the list of values: free_slot_group_list frees the cells together with the
// group.
SLOT_GROUP* make_group(SLOT_SCHEMATA* slot, LIST_CELL* values) {
  SLOT_GROUP* g = mem_new<SLOT_GROUP>();
  g->slot = slot;
  g->values = values;
  g->next = nullptr;
  return g;
}

// Appends a value at the end of a group's list (values arrive in order).
void append_value(SLOT_GROUP** group, SLOT_SCHEMATA* slot, kel_object value) {
  // The group is made with its first value, so a caller that changed nothing hands back null and
  // not an empty group.
  if (*group == nullptr) *group = make_group(slot, nullptr);
  LIST_CELL** tail = &(*group)->values;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = make_list_cell(value, nullptr);
}

// The parents whose values a record inherits: its class, or its relation
// entry's values.
LIST_CELL* inheriting_parents(SCHEMA* s) { return schema_parent_names(s); }

}  // namespace

// This only fills the cell. The notifications, the registration and the sequence reference come
// from value_added once the cell is linked into an entry.
SLOT_VALUE* make_slot_value(kel_object value, int32_t inherited, int32_t reset) {
  SLOT_VALUE* v = mem_new<SLOT_VALUE>();
  v->value = value;
  v->next = nullptr;
  v->flags = static_cast<uint16_t>((inherited ? kEntryInherited : 0) | (reset ? kEntryReset : 0));
  v->log_support = nullptr;
  return v;
}

SLOT_VALUE* get_slot_values(SCHEMA* s, int32_t index) {
  if (s == nullptr || index < 0) return nullptr;
  // Index 0 stands for the parents, whose list comes from build_extended_parents. For the other
  // indexes the result is the entry's own list and not a copy, so it changes with the slot.
  if (index == 0) return build_extended_parents(s);
  return schema_entries(s)[index].values;
}

int32_t slot_value_present_p(SCHEMA* s, int32_t index, kel_object value) {
  if (s == nullptr || index < 0) return 0;
  if (is_slot_schema(s)) a_error(DEFAULT_ERROR_SYMBOL, "Internal error: SLOT_VALUE_PRESENT_P not used properly.");
  SLOT_VALUE* values = schema_entries(s)[index].values;
  // A null value asks whether the slot has any value at all.
  if (value == nullptr) return values != nullptr ? 1 : 0;
  return slot_value_member_p(values, value);
}

int32_t slot_value_member_p(const SLOT_VALUE* list, kel_object value) {
  for (; list != nullptr; list = list->next)
    if (list->value == value) return 1;
  return 0;
}

// The values are added to whatever the holder already has, and its head may change, which is why
// it is passed by address.
void collect_slot_values(const SLOT_VALUE* list, LIST_CELL** holder) {
  for (; list != nullptr; list = list->next) *holder = insert_sorted(*holder, list->value);
}

SLOT_VALUE* copy_slot_value_list(const SLOT_VALUE* list, int32_t with_support) {
  SLOT_VALUE* result = nullptr;
  SLOT_VALUE** tail = &result;
  for (; list != nullptr; list = list->next) {
    SLOT_VALUE* v = make_slot_value(list->value, 0, 0);
    // The flags are copied by name and the logical mark is left out here, because a cell with that
    // mark but no support list would mislead value_removed.
    v->flags = static_cast<uint16_t>(list->flags & (kEntryInherited | kEntryReset | kEntryTraced));
    if (with_support) {
      v->flags |= static_cast<uint16_t>(list->flags & kEntryLogical);
      // The support list is shared and not copied, so original and copy point to the same records
      // and only one of them may free it. The copies take no sequence reference either, which fits
      // free_slot_value_list, as it frees bare cells.
      v->log_support = list->log_support;
    }
    *tail = v;
    tail = &v->next;
  }
  return result;
}

namespace {

// Whether any inheriting parent of the schema that has the slot passes the
// test, which is given that parent's values of the slot.
template <typename Test>
int32_t any_inheriting_parent_p(SCHEMA* s, SLOT_SCHEMATA* slot, Test test) {
  if (!slot_inherits(slot)) return 0;
  LIST_CELL* parents = inheriting_parents(s);
  int32_t result = 0;
  for (LIST_CELL* p = parents; p != nullptr && !result; p = p->next) {
    SCHEMA* ps = get_symbol_schema(p->value);
    if (ps == nullptr) continue;
    // A negative index means that the parent lacks the slot, and index 0 is the parents' own
    // position, so only positive indexes are looked up in the entries.
    int32_t i = schema_slot_index(ps, slot->name);
    if (i > 0 && test(schema_entries(ps)[i].values)) result = 1;
  }
  // The list of parent names belongs to this function, so the loop ends through its condition and
  // not by a return that would leak the cells.
  free_list_cells(parents);
  return result;
}

}  // namespace

// Only the first value of each parent is compared, which is enough for single-valued slots. With
// candidate 5, a parent holding 5 or nothing is no conflict, while one holding 7 is.
int32_t parent_value_conflict_p(SCHEMA* s, SLOT_SCHEMATA* slot, kel_object value) {
  return any_inheriting_parent_p(s, slot, [&](SLOT_VALUE* first) { return first != nullptr && first->value != value; });
}

// The parents' present values are read, so a caller that is withdrawing an inherited value must
// have changed the parents first, or the value still counts as given.
int32_t value_inherited_from_parents_p(SCHEMA* s, SLOT_SCHEMATA* slot, kel_object value) {
  return any_inheriting_parent_p(s, slot, [&](SLOT_VALUE* values) { return slot_value_member_p(values, value) != 0; });
}

// Returns a group only for an inherited value that really entered the slot, so that the caller can
// pass it further down. A null result covers local values, unchanged slots and conflicts alike;
// conflicts are told apart by schema_change_failed.
SLOT_GROUP* insert_slot_values_single(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, const LIST_CELL* candidates,
                                      int32_t inherited, int32_t reset) {
  if (candidates == nullptr || candidates->value == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: INSERT_SLOT_VALUES_SINGLE received bad value argument.");
  kel_object candidate = candidates->value;
  SLOT_VALUE* old = entry->values;
  // Several candidates cannot share a single-valued slot. A local value already there overrides
  // them without a warning; otherwise none of them is taken.
  if (candidates->next != nullptr) {
    if (old != nullptr && (old->flags & kEntryInherited) == 0) return nullptr;
    schema_change_failed = 1;
    a_warning("Inheritance conflict in slot %s in schema %s.", {schema_text(slot->name), schema_text(s->name)});
    return nullptr;
  }
  if (old != nullptr) {
    bool old_inherited = (old->flags & kEntryInherited) != 0;
    // The same value again changes nothing for an inherited assertion, while a local one turns the
    // present cell into a local value in place.
    if (old->value == candidate) {
      if (!inherited) refresh_local_value(s, slot, old, reset);
      return nullptr;
    }
    // A local value takes precedence over whatever a parent passes down, and this is no conflict.
    if (inherited && !old_inherited) return nullptr;
    // An inherited value that no parent gives any more makes way for the
    // one a parent gives now (a class's local value replaced its inherited
    // one); only a value still given is a conflict.
    bool stale = inherited && old_inherited && !value_inherited_from_parents_p(s, slot, old->value);
    // Say the slot holds 5 and 7 arrives. A local 7 replaces an inherited 5. A local 7 against a
    // local 5 is an overflow. An inherited 7 against an inherited 5 is a conflict while some
    // parent still gives 5, and a replacement once none does.
    if (!stale && (inherited || !old_inherited)) {
      schema_change_failed = 1;
      if (inherited)
        a_warning("Inheritance conflict in slot %s in schema %s.", {schema_text(slot->name), schema_text(s->name)});
      else
        a_warning("Cardinality overflow in slot %s in schema %s.", {schema_text(slot->name), schema_text(s->name)});
      // After a conflict or an overflow neither value stays: the old one is removed and the
      // candidate is not entered, so the slot ends up empty.
      entry->values = old->next;
      value_removed(s, slot, entry, old);
      return nullptr;
    }
    entry->values = old->next;
    // Nothing is left in the slot at this point, so the candidate goes in as its only value.
    value_removed(s, slot, entry, old);
  } else if (inherited && parent_value_conflict_p(s, slot, candidate)) {
    schema_change_failed = 1;
    a_warning("Inheritance conflict in slot %s in schema %s.", {schema_text(slot->name), schema_text(s->name)});
    return nullptr;
  }
  // The entry's support is settled before the value enters, since the assertion of a local value
  // also asserts the slot itself.
  if (!inherited) entry_support_on_insert(s, slot, entry, reset);
  SLOT_VALUE* v = make_slot_value(candidate, inherited, reset);
  v->next = entry->values;
  entry->values = v;
  value_added(s, slot, entry, v, inherited, reset);
  return inherited ? make_group(slot, make_list_cell(candidate, nullptr)) : nullptr;
}

// Merges the candidates into the slot's ordered list in one pass. The link never moves back, so
// the candidates must come in the same order and without duplicates. With a before b before c
// before d, a slot holding a and c that receives b and d ends as a, b, c, d.
SLOT_GROUP* insert_slot_values_multiple(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry,
                                        const LIST_CELL* candidates, int32_t inherited, int32_t reset) {
  if (!inherited) entry_support_on_insert(s, slot, entry, reset);
  SLOT_GROUP* group = nullptr;
  SLOT_VALUE** link = &entry->values;
  for (const LIST_CELL* c = candidates; c != nullptr; c = c->next) {
    while (*link != nullptr && (*link)->value != c->value && ordered_set_before((*link)->value, c->value))
      link = &(*link)->next;
    if (*link != nullptr && (*link)->value == c->value) {
      // A value already present is never entered twice. Only a local assertion touches it, and the
      // link stays on it for the next candidate.
      if (!inherited) refresh_local_value(s, slot, *link, reset);
      continue;
    }
    SLOT_VALUE* v = make_slot_value(c->value, inherited, reset);
    v->next = *link;
    *link = v;
    value_added(s, slot, entry, v, inherited, reset);
    // Only values that are new here are collected, because descendants need to hear of nothing
    // else.
    if (inherited && slot_inherits(slot)) append_value(&group, slot, c->value);
    link = &v->next;
  }
  return group;
}

SLOT_GROUP* insert_slot_values(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, const LIST_CELL* candidates,
                               int32_t inherited, int32_t reset) {
  if (single_value_rules(slot)) return insert_slot_values_single(s, slot, entry, candidates, inherited, reset);
  return insert_slot_values_multiple(s, slot, entry, candidates, inherited, reset);
}

void insert_slot_value_groups(SCHEMA* s, const SLOT_COMBINATION_NODE* combination, const SLOT_GROUP* groups,
                              int32_t reset) {
  for (const SLOT_GROUP* g = groups; g != nullptr; g = g->next) {
    int32_t p = sco_slot_position(combination, g->slot->slot_id);
    TELVOR_CHECK(p > 0, "every group's slot is in the combination");
    // Position 0 is not a slot of the combination, and a negative one is no index at all, so such
    // a group is passed over.
    if (p <= 0) continue;
    free_slot_group_list(insert_slot_values(s, g->slot, &schema_entries(s)[p], g->values, 0, reset));
  }
}

// Works in three ways: with all set, every value goes; with inherited_only, those inherited values
// go that no parent gives any more, limited to the listed ones if there is a list; otherwise
// exactly the listed values go. With propagate, the removed values of an inheriting slot come back
// as a group owned by the caller.
SLOT_GROUP* delete_slot_values(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, const LIST_CELL* values,
                               int32_t inherited_only, int32_t all, int32_t propagate, int32_t current_only) {
  if (values == nullptr && !all && !inherited_only) return nullptr;
  bool plain = values != nullptr && !all && !inherited_only;
  if (plain && entry->values == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal error: DELETE_SLOT_VALUES was given bad slot values.");
  SLOT_GROUP* group = nullptr;
  auto remove_at = [&](SLOT_VALUE** link) {
    SLOT_VALUE* v = *link;
    *link = v->next;
    // A local value of the reset state that leaves the current state only
    // is kept in the reset table for RESET.
    if (current_only && (v->flags & (kEntryReset | kEntryInherited)) == kEntryReset)
      save_reset_slot_value(s, slot, v->value);
    // The value is read for the group before value_removed frees its cell.
    if (propagate && slot_inherits(slot)) append_value(&group, slot, v->value);
    value_removed(s, slot, entry, v);
  };
  auto removable_inherited = [&](SLOT_VALUE* v) {
    // A value that two parents pass down stays when one of them gives it up, because the other
    // still supplies it.
    return all || ((v->flags & kEntryInherited) != 0 && !value_inherited_from_parents_p(s, slot, v->value));
  };
  if (values != nullptr && !all) {
    for (const LIST_CELL* c = values; c != nullptr; c = c->next) {
      // Each search starts at the head, so the listed values need not be in the order of the slot.
      SLOT_VALUE** link = &entry->values;
      while (*link != nullptr && (*link)->value != c->value) link = &(*link)->next;
      if (*link == nullptr) {
        // Under inherited_only a listed value that is not in the slot is normal, for instance
        // where a local value had taken precedence. In a plain deletion it is an internal error.
        if (inherited_only) continue;
        schema_change_failed = 1;
        a_error(DEFAULT_ERROR_SYMBOL, "Internal error: DELETE_SLOT_VALUES was given bad data.");
      }
      if (inherited_only && !removable_inherited(*link)) continue;
      remove_at(link);
    }
    return group;
  }
  SLOT_VALUE** link = &entry->values;
  while (*link != nullptr) {
    // After a removal the link already leads to the next value, so it is advanced only past values
    // that are kept. Advancing in both cases would skip one.
    if (all || removable_inherited(*link))
      remove_at(link);
    else
      link = &(*link)->next;
  }
  return group;
}

void delete_slot_value_groups(SCHEMA* s, SCHEMA* layout, const SLOT_GROUP* groups, int32_t current_only) {
  const SLOT_COMBINATION_NODE* c = layout_combination(layout);
  for (const SLOT_GROUP* g = groups; g != nullptr; g = g->next) {
    int32_t p = sco_slot_position(c, g->slot->slot_id);
    if (p <= 0) continue;
    // Propagation is off here, so the deletion returns null and passes nothing to descendants.
    free_slot_group_list(delete_slot_values(s, g->slot, &schema_entries(s)[p], g->values, 0, 0, 0, current_only));
  }
}

SLOT_GROUP* retract_inherited_values(SCHEMA* s, const SLOT_COMBINATION_NODE* combination) {
  SLOT_GROUP* result = nullptr;
  for (uint16_t i = 0; i < combination_count(combination); ++i) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(combination)[i]);
    if (slot == nullptr) continue;
    // The ids in a combination are counted from 0 but the entries of a schema from 1, since entry
    // 0 belongs to the parents; id number 0 therefore has its values in entry 1.
    SLOT_GROUP* g = delete_slot_values(s, slot, &schema_entries(s)[i + 1], nullptr, 1, 0, 1, 0);
    result = chain_slot_groups(result, g);
  }
  return result;
}

// Empties the listed slots and returns what was removed from the inheriting ones. With
// slot_retract the slot itself goes too, so its support is freed and its retraction is reported
// before that of its values.
SLOT_GROUP* delete_modified_slots(SCHEMA* s, const SLOT_COMBINATION_NODE* combination, const SLOT_REF* slots,
                                  int32_t slot_retract, int32_t current_only) {
  SLOT_GROUP* result = nullptr;
  for (; slots != nullptr; slots = slots->next) {
    int32_t p = sco_slot_position(combination, slots->slot->slot_id);
    if (p <= 0) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: DELETE_MODIFIED_SLOTS not able to function.");
    SLOT_ENTRY* entry = &schema_entries(s)[p];
    if (slot_retract) {
      if (entry->flags & kEntryLogical) {
        free_log_support(s->name, slots->slot->name, nullptr, &entry->log_support);
        entry->flags &= static_cast<uint16_t>(~kEntryLogical);
      }
      // A null value in the notification stands for the slot as a whole.
      if (schema_traced(s, entry)) ui_schema_slot_retracted(s->name, slots->slot->name, nullptr);
      // The slot itself belongs to the reset state (also a local slot over an
      // inherited one, whose entry carries both marks): the reset table keeps it.
      if (current_only && (entry->flags & kEntryReset) != 0) save_reset_slot(s, slots->slot);
    }
    SLOT_GROUP* g = delete_slot_values(s, slots->slot, entry, nullptr, 0, 1, 1, current_only);
    result = chain_slot_groups(result, g);
  }
  return result;
}

// Empties an entry without collecting groups or saving reset data. With a slot, each value goes
// through the full removal; with a null slot, only the sequence references and the cells are
// released.
void free_entry_values(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry) {
  while (entry->values != nullptr) {
    SLOT_VALUE* v = entry->values;
    // The cell is unlinked before it is freed, so the entry never points to a dead value.
    entry->values = v->next;
    if (slot != nullptr) {
      value_removed(s, slot, entry, v);
    } else {
      drop_sequence_reference(v->value);
      mem_delete(v);
    }
  }
  if ((entry->flags & kEntryLogical) && slot != nullptr) free_log_support(s->name, slot->name, nullptr, &entry->log_support);
  entry->log_support = nullptr;
  entry->flags &= static_cast<uint16_t>(~kEntryLogical);
}

// ---------------------------------------------------------------- groups

SLOT_GROUP* find_or_add_slot_group(SLOT_GROUP* list, SLOT_SCHEMATA* slot, SLOT_GROUP** group) {
  // The list is ordered by slot_id, which merge_slot_group_lists relies on. The new group may
  // become the head, so the caller must go on with the returned list.
  SLOT_GROUP** link = &list;
  while (*link != nullptr && (*link)->slot->slot_id < slot->slot_id) link = &(*link)->next;
  if (*link == nullptr || (*link)->slot->slot_id != slot->slot_id) {
    SLOT_GROUP* g = make_group(slot, nullptr);
    g->next = *link;
    *link = g;
  }
  *group = *link;
  return list;
}

// Neither input is changed. Lists with slot ids 2, 5 and 5, 7 give 2, 5, 7, and the group for 5
// holds the values of both.
SLOT_GROUP* merge_slot_group_lists(const SLOT_GROUP* a, const SLOT_GROUP* b) {
  SLOT_GROUP* result = nullptr;
  SLOT_GROUP** tail = &result;
  while (a != nullptr || b != nullptr) {
    SLOT_GROUP* g;
    if (b == nullptr || (a != nullptr && a->slot->slot_id < b->slot->slot_id)) {
      // Even a group found in one list only goes through merge_sorted_lists and is not linked in
      // directly: chain_slot_groups frees both inputs afterwards, so the result must own its
      // cells.
      g = make_group(a->slot, merge_sorted_lists(a->values, nullptr));
      a = a->next;
    } else if (a == nullptr || b->slot->slot_id < a->slot->slot_id) {
      g = make_group(b->slot, merge_sorted_lists(b->values, nullptr));
      b = b->next;
    } else {
      g = make_group(a->slot, merge_sorted_lists(a->values, b->values));
      a = a->next;
      b = b->next;
    }
    *tail = g;
    tail = &g->next;
  }
  return result;
}

// Drops the groups whose slots do not pass values down and frees them with their values. The head
// itself may go, so the returned list replaces the one passed in.
SLOT_GROUP* keep_inheriting_groups(SLOT_GROUP* list) {
  SLOT_GROUP** link = &list;
  while (*link != nullptr) {
    if (!slot_inherits((*link)->slot)) {
      SLOT_GROUP* dead = *link;
      *link = dead->next;
      free_list_cells(dead->values);
      mem_delete(dead);
    } else {
      link = &(*link)->next;
    }
  }
  return list;
}

// Takes over both lists, so neither argument may be used afterwards. If one is null the other is
// returned as it is, without copying.
SLOT_GROUP* chain_slot_groups(SLOT_GROUP* a, SLOT_GROUP* b) {
  if (b == nullptr) return a;
  if (a == nullptr) return b;
  SLOT_GROUP* merged = merge_slot_group_lists(a, b);
  free_slot_group_list(a);
  free_slot_group_list(b);
  return merged;
}

// Frees the cells alone: no notification, support, registration or sequence reference is touched.
// Values that live in a slot must go through value_removed.
void free_slot_value_list(SLOT_VALUE* list) {
  while (list != nullptr) {
    SLOT_VALUE* next = list->next;
    mem_delete(list);
    list = next;
  }
}

void free_slot_group_list(SLOT_GROUP* list) {
  while (list != nullptr) {
    SLOT_GROUP* next = list->next;
    free_list_cells(list->values);
    mem_delete(list);
    list = next;
  }
}

// ---------------------------------------------------------------- relation registrations

void insert_schema_relation_value(kel_object schema, kel_object slot, kel_object value) {
  SCHEMA* target = get_symbol_schema(value);
  // A value that names no schema has nowhere to be registered and is passed over, and
  // delete_schema_relation_value does the same.
  if (target == nullptr) return;
  RELATION_SUPPORT* r = mem_new<RELATION_SUPPORT>();
  r->referrer = schema;
  r->slot = slot;
  // The record goes to the front without a search for an equal one, so callers must register each
  // local value only once.
  r->next = target->relation_support;
  target->relation_support = r;
}

void delete_schema_relation_value(kel_object schema, kel_object slot, kel_object value) {
  SCHEMA* target = get_symbol_schema(value);
  if (target == nullptr) return;
  // The records hang on the schema that the value names, so referrer and slot are enough to
  // identify one. The first match is removed and the search ends there, one record for one value.
  for (RELATION_SUPPORT** link = &target->relation_support; *link != nullptr; link = &(*link)->next)
    if ((*link)->referrer == schema && (*link)->slot == slot) {
      RELATION_SUPPORT* dead = *link;
      *link = dead->next;
      mem_delete(dead);
      return;
    }
}
