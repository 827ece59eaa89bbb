// MODIFY of schema data: the values of each named slot are replaced by the
// values given (none empties the slot), an IS-A or INSTANCE-OF group
// replaces the parents, and a slot the schema lacks is added when the
// caller allows it. Every group is checked before anything changes; each
// replacement is a retraction of the slot's own values followed by an
// assertion of the new ones, and should the assertion still be refused the
// old values are put back. Also the collectors that read a schema's data
// back as a form.
#include <vector>

#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "schema/schcollect.h"
#include "schema/schema.h"
#include "schema/schpat.h"

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// One SLOT_NAME group of the call. The values are distinct and keep the order of their first
// mention; an empty list means the slot is to end up without own values.
struct ModifiedSlot {
  kel_object slot;
  std::vector<kel_object> values;
};

// Compares object pointers, not contents, so two separate objects that merely look alike count as
// different values.
bool contains(const std::vector<kel_object>& list, kel_object v) {
  for (kel_object x : list)
    if (x == v) return true;
  return false;
}

// The schema's own (not inherited) values of the slot at the index. For the
// relation slot these are the parents in entry 0 (get_slot_values would
// give every ancestor).
std::vector<kel_object> own_values(SCHEMA* s, int32_t index) {
  // The index must not be negative; modify_schema_data tests for that before calling. Values
  // flagged kEntryInherited are left out, so a modification never tries to retract what an
  // ancestor supplies.
  std::vector<kel_object> out;
  for (SLOT_VALUE* v = index == 0 ? schema_entries(s)[0].values : get_slot_values(s, index); v != nullptr;
       v = v->next)
    if (!(v->flags & kEntryInherited)) out.push_back(v->value);
  return out;
}

// Builds the flat form name, SLOT_NAME, slot, values. With no values the form still names the
// slot, which is how a missing slot is added empty. The failure flag is cleared after it is read,
// so one refused group does not make the next look refused; the caller must remember the result.
bool assert_values(kel_object name, kel_object slot, const std::vector<kel_object>& values, int32_t reset) {
  std::vector<kel_object> form = {name, SLOT_NAME, slot};
  form.insert(form.end(), values.begin(), values.end());
  kel_object result = assert_schema_data(form.data(), static_cast<int32_t>(form.size()), 0, reset, 0, 1);
  bool ok = result != NIL_SYMBOL && schema_change_failed == 0;
  schema_change_failed = 0;
  return ok;
}

bool retract_values(kel_object name, kel_object slot, const std::vector<kel_object>& values, int32_t current_only) {
  // Nothing to take away counts as success, and the retraction is never handed a form that names a
  // slot without values.
  if (values.empty()) return true;
  std::vector<kel_object> form = {name, SLOT_NAME, slot};
  form.insert(form.end(), values.begin(), values.end());
  retract_schema_data(form.data(), static_cast<int32_t>(form.size()), current_only);
  // Success is judged by the flag alone, which is then cleared for the next step as in
  // assert_values.
  bool ok = schema_change_failed == 0;
  schema_change_failed = 0;
  return ok;
}

}  // namespace

// Answers the schema's name, or NIL_SYMBOL when refused. Only differences are applied: if a slot
// holds red and blue and the group gives blue and green, red is retracted and green asserted,
// while blue stays in place. With reset set, blue is asserted again too.
kel_object modify_schema_data(const kel_object* values, int32_t count, int32_t reset, int32_t current_only,
                              int32_t may_add_slots) {
  // A flag left over from an earlier change would otherwise be taken for a failure of this one.
  schema_change_failed = 0;
  if (count <= 0) return NIL_SYMBOL;
  kel_object name = values[0];
  if (!is_symbol(name)) {
    a_warning("%A is not a proper schema name. A schema must have a symbol as its name.", {name});
    return NIL_SYMBOL;
  }
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) {
    a_warning("The schema %s is not present in the schema system.", {schema_text(name)});
    return NIL_SYMBOL;
  }
  if (is_system_slot_schema(s)) {
    a_warning("It is impossible to change the system slot schema %s.", {schema_text(name)});
    return NIL_SYMBOL;
  }
  SchemaChangeScope change(name);

  // The groups, each checked.
  std::vector<ModifiedSlot> groups;
  kel_object relation = nullptr;
  // The inner loop advances i to the next SLOT_NAME or the end. For name, SLOT_NAME, a, x, x,
  // SLOT_NAME, b (count 7), the first group is a with x and leaves i at 5; the second is b without
  // values and ends at 7.
  for (int32_t i = 1; i < count;) {
    // A marker in the last position has no slot name after it and is refused before values[i + 1]
    // is read.
    if (values[i] != SLOT_NAME || i + 1 >= count) {
      a_warning("Internal Error: MODIFY received bad data.");
      return NIL_SYMBOL;
    }
    ModifiedSlot g{values[i + 1], {}};
    // Dropping repeats here matters for the cardinality check below: the same value given twice to
    // a single-valued slot counts as one.
    for (i += 2; i < count && values[i] != SLOT_NAME; ++i)
      if (!contains(g.values, values[i])) g.values.push_back(values[i]);
    groups.push_back(g);
  }
  for (const ModifiedSlot& g : groups) {
    s = get_symbol_schema(name);
    // A class accepts only IS-A and a schema that is not a class only INSTANCE-OF. Relation groups
    // skip the slot checks below, so their parents are judged only when they are asserted.
    if (g.slot == IS_A_SYMBOL || g.slot == INSTANCE_OF_SYMBOL) {
      bool refused = g.slot == IS_A_SYMBOL ? (relation == INSTANCE_OF_SYMBOL || !is_class(s))
                                           : (relation == IS_A_SYMBOL || is_class(s));
      if (refused) {
        a_warning("It is forbidden to combine IS-A and INSTANCE-OF slots in the schema %s.", {schema_text(name)});
        return NIL_SYMBOL;
      }
      relation = g.slot;
      continue;
    }
    if (!is_symbol(g.slot)) {
      a_warning("%A is not the proper name of a slot. A slot must have a symbol as its name.", {g.slot});
      return NIL_SYMBOL;
    }
    SCHEMA* slot_record = get_symbol_schema(g.slot);
    // An unknown slot name is declared a slot schema on the spot, and the record is then looked up
    // by name for the checks that follow.
    if (slot_record == nullptr) {
      declare_slot_schema(g.slot, nullptr, nullptr, nullptr);
      if (schema_change_failed) return NIL_SYMBOL;
      slot_record = get_symbol_schema(g.slot);
    }
    if (slot_record == nullptr || !is_slot_schema(slot_record)) {
      a_warning("The non-slot schema %s cannot be used as a slot name in schema %s.",
                {schema_text(g.slot), schema_text(name)});
      return NIL_SYMBOL;
    }
    // Fetched by name again because records are replaced when they change, so a pointer kept
    // across a declaration could be stale.
    s = get_symbol_schema(name);
    if (!may_add_slots && schema_slot_index(s, g.slot) < 0) {
      a_warning("The schema %s does not contain the slot %s.", {schema_text(name), schema_text(g.slot)});
      return NIL_SYMBOL;
    }
    if (g.values.size() > 1 && single_value_rules(as_slot_schema(slot_record))) {
      a_warning("Cardinality overflow in slot %s in schema %s.", {schema_text(g.slot), schema_text(name)});
      return NIL_SYMBOL;
    }
  }

  // The replacements, one slot after another.
  bool failed = false;
  // A refused group does not end the loop: later groups are still tried and earlier ones keep
  // their new values, though the call as a whole answers NIL_SYMBOL. The old values are read
  // afresh for each group, so a slot named twice works on what its first group left.
  for (const ModifiedSlot& g : groups) {
    s = get_symbol_schema(name);
    if (s == nullptr) break;
    int32_t index = schema_slot_index(s, g.slot);
    std::vector<kel_object> old = index >= 0 ? own_values(s, index) : std::vector<kel_object>{};
    std::vector<kel_object> going, coming;
    for (kel_object v : old)
      if (!contains(g.values, v)) going.push_back(v);
    for (kel_object v : g.values)
      if (!contains(old, v) || reset) coming.push_back(v);
    if (!retract_values(name, g.slot, going, current_only)) {
      failed = true;
      continue;
    }
    // When the slot exists and nothing new is coming, the retraction was all there was to do. When
    // the slot is missing, the assertion runs even with no values, since it is what adds the slot.
    bool added = index >= 0 && coming.empty() ? true : assert_values(name, g.slot, coming, reset);
    if (!added) {
      failed = true;
      // Only the retracted values need to return; those common to both lists were never taken out.
      assert_values(name, g.slot, going, reset);
    }
  }
  if (failed || schema_change_failed) {
    // The helpers cleared the flag after each step, so it is raised again for the caller to see.
    schema_change_failed = 1;
    return NIL_SYMBOL;
  }
  return name;
}

// ---------------------------------------------------------------- the collectors

namespace {

// Inherited data is never collected. Own data passes when its kEntryReset mark equals reset_data,
// so each own value belongs to exactly one of the two collections.
bool collected(uint16_t flags, bool reset_data) {
  if (flags & kEntryInherited) return false;
  return ((flags & kEntryReset) != 0) == reset_data;
}

// Walks to the end of the list so that the values keep the order they have in the slot.
void append_to(SLOT_GROUP* group, kel_object value) {
  LIST_CELL** tail = &group->values;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = make_list_cell(value, nullptr);
}

// Returns the slot groups with their values; the parents go to *relation and the slots that
// themselves qualify to *slots. These lists are left to the caller, while the working list of all
// slots is freed here.
SLOT_GROUP* collect_schema_data(SCHEMA* s, bool reset_data, int32_t* has_reset, SLOT_GROUP** relation,
                                SLOT_REF** slots) {
  *has_reset = (s->flags & kSchemaHasResetData) != 0 ? 1 : 0;
  *relation = nullptr;
  *slots = nullptr;
  // The outputs are already cleared at this point, so a slot schema yields empty results; its data
  // is read by the property functions below.
  if (is_slot_schema(s)) return nullptr;
  SLOT_ENTRY* entries = schema_entries(s);
  SLOT_SCHEMATA* relation_slot = find_slot_schema(is_class(s) ? IS_A_SYMBOL : INSTANCE_OF_SYMBOL);
  for (SLOT_VALUE* v = entries[0].values; v != nullptr; v = v->next) {
    if (!collected(v->flags, reset_data)) continue;
    SLOT_GROUP* group = nullptr;
    *relation = find_or_add_slot_group(*relation, relation_slot, &group);
    append_to(group, v->value);
  }
  SLOT_GROUP* groups = nullptr;
  SLOT_REF* all = create_slot_ref_list(layout_combination(s));
  for (SLOT_REF* r = all; r != nullptr; r = r->next) {
    int32_t index = schema_slot_index(s, r->slot->name);
    // Index 0 is the relation slot, whose parents were collected above, and a negative index means
    // the schema lacks the slot.
    if (index <= 0) continue;
    const SLOT_ENTRY& entry = entries[index];
    // The slot's own mark is tested apart from those of its values: a reset slot holding only
    // current values is listed in *slots by the reset collection, while its values are grouped by
    // the current one.
    if (collected(entry.flags, reset_data)) *slots = insert_slot_ref(*slots, r->slot);
    for (SLOT_VALUE* v = entry.values; v != nullptr; v = v->next) {
      if (!collected(v->flags, reset_data)) continue;
      SLOT_GROUP* group = nullptr;
      // A group is made only once a value qualifies, so a slot without such values gets no empty
      // group.
      groups = find_or_add_slot_group(groups, r->slot, &group);
      append_to(group, v->value);
    }
  }
  free_slot_ref_list(all);
  return groups;
}

// Relies on the first three entries of a slot schema being instance-of, inherits and cardinality,
// in that order. Each output gets the first qualifying value, or null when there is none.
void slot_schema_properties(SLOT_SCHEMATA* s, bool reset_data, kel_object* instance_of, kel_object* inherits,
                            kel_object* cardinality) {
  kel_object* out[3] = {instance_of, inherits, cardinality};
  for (int i = 0; i < 3; ++i) {
    *out[i] = nullptr;
    for (SLOT_VALUE* v = s->entries[i].values; v != nullptr && *out[i] == nullptr; v = v->next)
      if (collected(v->flags, reset_data)) *out[i] = v->value;
  }
}

}  // namespace

SLOT_GROUP* collect_current_schema_data(SCHEMA* s, int32_t* has_reset, SLOT_GROUP** relation, SLOT_REF** slots) {
  return collect_schema_data(s, false, has_reset, relation, slots);
}

SLOT_GROUP* collect_reset_schema_data(SCHEMA* s, int32_t* has_reset, SLOT_GROUP** relation, SLOT_REF** slots) {
  return collect_schema_data(s, true, has_reset, relation, slots);
}

void current_slot_schema_properties(SLOT_SCHEMATA* s, int32_t* has_reset, kel_object* instance_of,
                                    kel_object* inherits, kel_object* cardinality) {
  *has_reset = (s->flags & kSchemaHasResetData) != 0 ? 1 : 0;
  *instance_of = *inherits = *cardinality = nullptr;
  // Without the reset flag on the schema, the three outputs stay null and its entries are not
  // looked at.
  if (*has_reset) slot_schema_properties(s, false, instance_of, inherits, cardinality);
}

void reset_slot_schema_properties(SLOT_SCHEMATA* s, int32_t* has_reset, kel_object* instance_of,
                                  kel_object* inherits, kel_object* cardinality) {
  *has_reset = (s->flags & kSchemaHasResetData) != 0 ? 1 : 0;
  // Unlike the current variant, this reads the entries whatever *has_reset says.
  slot_schema_properties(s, true, instance_of, inherits, cardinality);
}
