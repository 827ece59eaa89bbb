// The reset table of the schema system: finding, saving and freeing the
// reset records and their saved slots, the reset-state test of a schema,
// slot or value, and the collector's marking of the table; RESET of the
// schema system (the schemata that exist only in the table made again, the
// slot schemata and then the hierarchy from its roots: data of the current
// state only removed, saved data restored, schemata of the current state
// only dropped), the incremental reset, UNDEFSCHEMA and EXPUNGE-SCHEMA.
#include "schema/schreset.h"

#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/gc.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "schema/schapi.h"
#include "schema/schcollect.h"
#include "schema/schema.h"
#include "schema/schhost.h"
#include "schema/schpat.h"

RESET_INFORMATION** RESET_INFORMATION_TABLE = nullptr;

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

RESET_INFORMATION** bucket_of(kel_object name) { return &RESET_INFORMATION_TABLE[name->hash % kResetBuckets]; }

uint16_t reset_kind_of(const SCHEMA* s) {
  if (is_slot_schema(s)) return kResetSlotSchema;
  return is_instance(s) ? kResetInstance : kResetClass;
}

void free_value_cells(LIST_CELL* values) {
  for (LIST_CELL* c = values; c != nullptr; c = c->next) drop_sequence_reference(c->value);
  free_list_cells(values);
}

}  // namespace

RESET_INFORMATION* find_reset_information(kel_object name) {
  if (RESET_INFORMATION_TABLE == nullptr || !is_symbol(name)) return nullptr;
  for (RESET_INFORMATION* r = *bucket_of(name); r != nullptr; r = r->next)
    if (r->name == name) return r;
  return nullptr;
}

RESET_SLOT* find_reset_slot_named(RESET_INFORMATION* info, kel_object slot_name) {
  if (info == nullptr) return nullptr;
  for (RESET_SLOT* r = info->slots; r != nullptr; r = r->next)
    if (r->slot_name == slot_name) return r;
  return nullptr;
}

RESET_SLOT* find_reset_slot(RESET_INFORMATION* info, SLOT_SCHEMATA* slot) {
  if (info == nullptr || slot == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: FIND_RESET_SLOT given bad arguments.");
  return find_reset_slot_named(info, slot->name);
}

RESET_INFORMATION* save_reset_schema(SCHEMA* s) {
  TELVOR_CHECK(s != nullptr && is_symbol(s->name), "a saved schema has a name");
  RESET_INFORMATION* r = find_reset_information(s->name);
  if (r != nullptr) {
    r->flags = reset_kind_of(s);
    return r;
  }
  r = mem_new<RESET_INFORMATION>();
  r->flags = reset_kind_of(s);
  r->name = s->name;
  r->documentation = s->documentation;
  r->slots = nullptr;
  RESET_INFORMATION** head = bucket_of(s->name);
  r->next = *head;
  *head = r;
  return r;
}

RESET_SLOT* save_reset_slot(SCHEMA* s, SLOT_SCHEMATA* slot) {
  RESET_INFORMATION* r = find_reset_information(s->name);
  if (r == nullptr) r = save_reset_schema(s);
  RESET_SLOT* saved = find_reset_slot(r, slot);
  if (saved != nullptr) return saved;
  saved = mem_new<RESET_SLOT>();
  saved->slot_name = slot->name;
  saved->values = nullptr;
  saved->next = r->slots;
  r->slots = saved;
  return saved;
}

void save_reset_slot_value(SCHEMA* s, SLOT_SCHEMATA* slot, kel_object value) {
  RESET_SLOT* saved = save_reset_slot(s, slot);
  if (list_member(saved->values, value)) return;
  saved->values = insert_sorted(saved->values, value);
  add_sequence_reference(value);
}

void free_reset_slots(RESET_INFORMATION* info) {
  while (info->slots != nullptr) {
    RESET_SLOT* next = info->slots->next;
    free_value_cells(info->slots->values);
    mem_delete(info->slots);
    info->slots = next;
  }
}

void remove_reset_information(kel_object name) {
  if (!is_symbol(name))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: REMOVE_RESET_INFORMATION received an invalid schema name.");
  if (RESET_INFORMATION_TABLE == nullptr) return;
  for (RESET_INFORMATION** link = bucket_of(name); *link != nullptr; link = &(*link)->next) {
    RESET_INFORMATION* r = *link;
    if (r->name != name) continue;
    *link = r->next;
    free_reset_slots(r);
    mem_delete(r);
    return;
  }
}

void copy_reset_information(kel_object source, SCHEMA* copy) {
  RESET_INFORMATION* from = find_reset_information(source);
  if (from == nullptr || from == find_reset_information(copy->name)) return;
  RESET_INFORMATION* to = save_reset_schema(copy);
  // Oldest first, so that the copy's slot list runs as the source's.
  std::vector<RESET_SLOT*> slots;
  for (RESET_SLOT* r = from->slots; r != nullptr; r = r->next) slots.insert(slots.begin(), r);
  for (RESET_SLOT* r : slots) {
    RESET_SLOT* saved = find_reset_slot_named(to, r->slot_name);
    if (saved == nullptr) {
      saved = mem_new<RESET_SLOT>();
      saved->slot_name = r->slot_name;
      saved->values = nullptr;
      saved->next = to->slots;
      to->slots = saved;
    }
    for (LIST_CELL* c = r->values; c != nullptr; c = c->next) {
      if (list_member(saved->values, c->value)) continue;
      saved->values = insert_sorted(saved->values, c->value);
      add_sequence_reference(c->value);
    }
  }
}

void forget_reset_data(kel_object name, kel_object slot_name, kel_object value, bool values_only) {
  RESET_INFORMATION* info = find_reset_information(name);
  if (info == nullptr) return;
  for (RESET_SLOT** link = &info->slots; *link != nullptr; link = &(*link)->next) {
    RESET_SLOT* r = *link;
    if (r->slot_name != slot_name) continue;
    if (value != nullptr) {
      if (!list_member(r->values, value)) return;
      r->values = remove_list_value(r->values, value);
      drop_sequence_reference(value);
    } else if (values_only) {
      free_value_cells(r->values);
      r->values = nullptr;
    } else {
      *link = r->next;
      free_value_cells(r->values);
      mem_delete(r);
    }
    return;
  }
}

int32_t schema_reset_data_p(kel_object name, kel_object slot, kel_object value) {
  SCHEMA* s = get_symbol_schema(name);
  RESET_INFORMATION* info = find_reset_information(name);
  if (s == nullptr && info == nullptr) return 0;
  if (slot == nullptr || slot == NIL_SYMBOL) return info != nullptr || (s->flags & kSchemaHasResetData) != 0 ? 1 : 0;
  SLOT_ENTRY* entry = nullptr;
  if (s != nullptr) {
    int32_t i = schema_slot_index(s, slot);
    if (i >= 0) entry = &schema_entries(s)[i];
  }
  RESET_SLOT* saved = find_reset_slot_named(info, slot);
  if (entry == nullptr && saved == nullptr) return 0;
  if (value == nullptr || value == NIL_SYMBOL)
    return saved != nullptr || (entry->flags & kEntryReset) != 0 ? 1 : 0;
  if (saved != nullptr && list_member(saved->values, value)) return 1;
  if (entry != nullptr)
    for (SLOT_VALUE* v = entry->values; v != nullptr; v = v->next)
      if (v->value == value) return (v->flags & kEntryReset) != 0 ? 1 : 0;
  return 0;
}

void mark_reset_table() {
  for_each_reset_information([](RESET_INFORMATION* r) {
    mark_value(r->name);
    mark_value(r->documentation);
    for (RESET_SLOT* slot = r->slots; slot != nullptr; slot = slot->next) {
      mark_value(slot->slot_name);
      for (LIST_CELL* c = slot->values; c != nullptr; c = c->next) mark_value(c->value);
    }
  });
}

// ---------------------------------------------------------------- the restore of saved data

namespace {

const char* text(kel_object symbol) { return schema_text(symbol); }

bool relation_slot_name(kel_object slot_name) { return slot_name == IS_A_SYMBOL || slot_name == INSTANCE_OF_SYMBOL; }

// What a reset record gives back: the assertion form (the name, then
// #SLOT# and a slot name and its values for each saved slot) and the saved
// documentation.
struct RestoreForm {
  std::vector<kel_object> form;
  kel_object documentation = nullptr;
  std::vector<kel_object> slots;  // the ordinary slots restored
};

// Checks every saved slot of a regular schema's record and builds the form
// that restores them. Each slot that cannot be restored gets its warning;
// then nothing is restored and the record stays whole in the table for
// the next RESET, so that no part of the definition goes unnoticed. A
// record of the slot-schema kind cannot become a regular schema: it is
// reported and removed. The record is not consumed here: the caller
// removes it once the form has been asserted.
bool build_restored_regular_info(kel_object name, RESET_INFORMATION* info, RestoreForm* out) {
  if (info->flags & kResetSlotSchema) {
    a_warning("It is illegal to convert the regular schema %s into a slot schema.", {text(name)});
    remove_reset_information(name);
    return false;
  }
  SCHEMA* present = get_symbol_schema(name);
  bool ok = true;
  kel_object relation = nullptr;
  out->form = {name};
  out->documentation = info->documentation;
  // The slot list runs newest first; the form takes the slots oldest first.
  std::vector<RESET_SLOT*> slots;
  for (RESET_SLOT* r = info->slots; r != nullptr; r = r->next) slots.insert(slots.begin(), r);
  for (RESET_SLOT* r : slots) {
    kel_object slot_name = r->slot_name;
    if (relation_slot_name(slot_name)) {
      if (relation != nullptr && relation != slot_name) {
        a_warning("The schema %s may not be simultaneously an instance and a class.", {text(name)});
        ok = false;
        continue;
      }
      relation = slot_name;
      bool slot_ok = true;
      for (LIST_CELL* c = r->values; c != nullptr; c = c->next) {
        kel_object parent = c->value;
        if (!is_symbol(parent) || parent == name) {
          a_warning("Internal Error: BUILD_RESTORED_REGULAR_INFO found incorrect parent.");
          slot_ok = false;
          continue;
        }
        SCHEMA* p = get_symbol_schema(parent);
        if (p == nullptr) p = make_schema(parent);
        if (p == nullptr || !is_class(p)) {
          a_warning("The schema %s is not a proper parent for the schema %s.", {text(parent), text(name)});
          slot_ok = false;
        }
      }
      if (!slot_ok) {
        ok = false;
        continue;
      }
    } else {
      SCHEMA* slot_record = get_symbol_schema(slot_name);
      if (slot_record != nullptr && !is_slot_schema(slot_record)) {
        a_warning("The schema %s is used as a slot but is not a slot schema.", {text(slot_name)});
        ok = false;
        continue;
      }
      if (slot_record == nullptr) declare_slot_schema(slot_name, nullptr, nullptr, nullptr);
      SLOT_SCHEMATA* slot = find_slot_schema(slot_name);
      if (slot == nullptr) {
        ok = false;
        continue;
      }
      bool slot_ok = true;
      if (single_value_rules(slot) && r->values != nullptr) {
        SLOT_VALUE* first = nullptr;
        if (present != nullptr) {
          int32_t i = schema_slot_index(present, slot_name);
          if (i > 0) first = schema_entries(present)[i].values;
        }
        bool differs = first != nullptr && (first->flags & kEntryInherited) == 0 && first->value != r->values->value;
        if (r->values->next != nullptr || differs) {
          a_warning("Cardinality overflow in slot %s in schema %s.", {text(slot_name), text(name)});
          slot_ok = false;
        }
      }
      for (LIST_CELL* c = r->values; c != nullptr && slot_ok; c = c->next) {
        kel_object v = c->value;
        if (v == nullptr || (slot_is_relation(slot) && !is_symbol(v))) {
          a_warning("Illegal value %A in slot %s in schema %s.", {v != nullptr ? v : NIL_SYMBOL, text(slot_name),
                                                                   text(name)});
          slot_ok = false;
        } else if (slot_is_relation(slot) && get_symbol_schema(v) == nullptr) {
          make_schema(v);
        }
      }
      if (!slot_ok) {
        ok = false;
        continue;
      }
    }
    out->form.insert(out->form.end(), {SLOT_NAME, slot_name});
    for (LIST_CELL* c = r->values; c != nullptr; c = c->next) out->form.push_back(c->value);
    if (!relation_slot_name(slot_name)) out->slots.push_back(slot_name);
  }
  return ok;
}

// Restores a regular schema's saved data as reset data: the form is
// asserted and, when the assertion took it, the record leaves the table.
// A refused assertion has printed its warning and leaves the record for
// the next RESET.
void restore_regular_schema(kel_object name) {
  RESET_INFORMATION* info = find_reset_information(name);
  if (info == nullptr) return;
  RestoreForm restore;
  if (!build_restored_regular_info(name, info, &restore)) return;
  bool exists = get_symbol_schema(name) != nullptr;
  bool ok = true;
  if (!exists || restore.form.size() > 1)
    ok = assert_schema_data(restore.form.data(), static_cast<int32_t>(restore.form.size()), 0, 1, 1, 1) != NIL_SYMBOL;
  schema_change_failed = 0;
  SCHEMA* s = get_symbol_schema(name);
  if (!ok || s == nullptr) return;
  if (restore.documentation != nullptr) s->documentation = restore.documentation;
  s->flags |= kSchemaHasResetData;
  // Each restored slot is a slot of the reset state again, also one that
  // the schema holds through inheritance as well (the assertion finds it
  // there and leaves it as it is).
  for (kel_object slot : restore.slots) {
    int32_t i = schema_slot_index(s, slot);
    if (i > 0) schema_entries(s)[i].flags |= kEntryReset;
  }
  remove_reset_information(name);
}

// A slot schema's saved properties. Each slot that is not one of the three
// properties, or holds more than one value, gets its warning; then nothing
// is taken and the record stays whole in the table. A record of a regular
// schema cannot become a slot schema: it is reported and removed. On
// success the record leaves the table and 1 is the answer.
int32_t take_reset_slot_schema_info(kel_object name, kel_object* documentation, kel_object* instance_of,
                                    kel_object* inherits, kel_object* cardinality) {
  *documentation = *instance_of = *inherits = *cardinality = nullptr;
  RESET_INFORMATION* info = find_reset_information(name);
  if (info == nullptr) return 0;
  if ((info->flags & kResetSlotSchema) == 0) {
    a_warning("It is illegal to convert the slot schema %s into a normal schema.", {text(name)});
    remove_reset_information(name);
    return 0;
  }
  bool ok = true;
  kel_object io = nullptr, inh = nullptr, card = nullptr;
  for (RESET_SLOT* r = info->slots; r != nullptr; r = r->next) {
    kel_object* target = r->slot_name == INSTANCE_OF_SYMBOL ? &io
                         : r->slot_name == INHERITS_SYMBOL  ? &inh
                         : r->slot_name == CARDINALITY_SYMBOL ? &card
                                                              : nullptr;
    if (target == nullptr) {
      a_warning("Slot schema %s may not contain the slot %s.", {text(name), text(r->slot_name)});
      ok = false;
      continue;
    }
    if (r->values != nullptr && r->values->next != nullptr) {
      a_warning("Contradictory reset values for slot schema %s slot %s.", {text(name), text(r->slot_name)});
      ok = false;
      continue;
    }
    if (r->values != nullptr) *target = r->values->value;
  }
  if (!ok) return 0;
  *documentation = info->documentation;
  *instance_of = io;
  *inherits = inh;
  *cardinality = card;
  remove_reset_information(name);
  return 1;
}

void restore_slot_schema(kel_object name, SLOT_SCHEMATA* existing) {
  kel_object documentation, instance_of, inherits, cardinality;
  if (!take_reset_slot_schema_info(name, &documentation, &instance_of, &inherits, &cardinality)) return;
  define_slot_schema(name, documentation, existing, instance_of, inherits, cardinality, 1, 1);
  schema_change_failed = 0;
  SCHEMA* s = get_symbol_schema(name);
  if (s != nullptr && is_slot_schema(s)) {
    s->flags |= kSchemaHasResetData;
    if (documentation != nullptr) s->documentation = documentation;
  }
}

// Every record whose schema does not exist makes its schema again. The
// records are taken from a list made first, since restoring changes the
// table.
void restore_missing_schemata() {
  std::vector<kel_object> names;
  for_each_reset_information([&](RESET_INFORMATION* r) { names.push_back(r->name); });
  for (kel_object name : names) {
    RESET_INFORMATION* info = find_reset_information(name);
    if (info == nullptr || get_symbol_schema(name) != nullptr) continue;
    if (info->flags & kResetSlotSchema)
      restore_slot_schema(name, nullptr);
    else
      restore_regular_schema(name);
  }
}

// ---------------------------------------------------------------- RESET of the hierarchy

// The retraction form of a schema's data that is not of the reset state:
// the relation values, the slots (whole) and the values without the mark.
std::vector<kel_object> current_data_form(SCHEMA* s) {
  int32_t has_reset = 0;
  SLOT_GROUP* relation = nullptr;
  SLOT_REF* slots = nullptr;
  SLOT_GROUP* groups = collect_current_schema_data(s, &has_reset, &relation, &slots);
  std::vector<kel_object> form = {s->name};
  if (relation != nullptr) {
    form.insert(form.end(), {SLOT_NAME, relation->slot->name});
    for (LIST_CELL* c = relation->values; c != nullptr; c = c->next) form.push_back(c->value);
  }
  for (const SLOT_REF* r = slots; r != nullptr; r = r->next) form.insert(form.end(), {SLOT_NAME, r->slot->name});
  for (const SLOT_GROUP* g = groups; g != nullptr; g = g->next) {
    if (slot_ref_member_p(slots, g->slot->slot_id)) continue;
    form.insert(form.end(), {SLOT_NAME, g->slot->name});
    for (LIST_CELL* c = g->values; c != nullptr; c = c->next) form.push_back(c->value);
  }
  free_slot_group_list(relation);
  free_slot_group_list(groups);
  free_slot_ref_list(slots);
  return form;
}

LIST_CELL* children_copy(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || !is_class(s)) return nullptr;
  return merge_sorted_lists(as_normal(s)->children, nullptr);
}

// Whether the child lacks something it should inherit from the parent: a
// slot of the parent's that inherits, or (where the parent has values
// there) a value of a multiple slot, or the first value of a single one
// (unless the child holds a local value, or cannot take the parent's
// because another parent gives a different one).
int32_t lacks_inherits_reset_data_p(SCHEMA* parent, SCHEMA* child) {
  if (!is_class(parent) || is_slot_schema(child))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: LACKS_INHERITS_RESET_DATA_P received instance argument.");
  SLOT_COMBINATION_NODE* c = as_normal(parent)->sco;
  if (c == nullptr) return 0;
  for (uint16_t i = 0; i < c->count; ++i) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[i]);
    if (slot == nullptr || !slot_inherits(slot)) continue;
    int32_t ci = schema_slot_index(child, slot->name);
    if (ci <= 0) return 1;
    SLOT_VALUE* pv = get_slot_values(parent, schema_slot_index(parent, slot->name));
    if (pv == nullptr) continue;
    SLOT_VALUE* cv = get_slot_values(child, ci);
    if (single_value_rules(slot)) {
      if (cv == nullptr) {
        if (!parent_value_conflict_p(child, slot, pv->value)) return 1;
      } else if ((cv->flags & kEntryInherited) != 0 && cv->value != pv->value) {
        return 1;
      }
    } else {
      for (; pv != nullptr; pv = pv->next)
        if (!slot_value_member_p(cv, pv->value)) return 1;
    }
  }
  return 0;
}

void reset_schema_recurse(kel_object name);

void reset_children(LIST_CELL* children) {
  // A child with several parents may already have been removed through an
  // earlier one; it is skipped then.
  for (LIST_CELL* c = children; c != nullptr; c = c->next)
    if (get_symbol_schema(c->value) != nullptr) reset_schema_recurse(c->value);
  free_list_cells(children);
}

void reset_schema_recurse(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RESET_SCHEMA_RECURSE discovered nonexistent schema.");
  LIST_CELL* children = children_copy(name);
  bool had_reset = (s->flags & kSchemaHasResetData) != 0;
  if (!had_reset && find_reset_information(name) == nullptr) {
    // The schema exists only at run time. When the reset state names it in
    // a relation slot, it stays as an empty schema made by reference.
    bool named = false;
    for (RELATION_SUPPORT* r = s->relation_support; r != nullptr && !named; r = r->next)
      named = schema_reset_data_p(r->referrer, r->slot, name) != 0;
    RELATION_SUPPORT* supports = nullptr;
    if (named) {
      supports = s->relation_support;
      s->relation_support = nullptr;
    }
    remove_schema(name, 0);
    if (named) {
      // The schema's own values went with its record: what it said of
      // itself is no registration any more.
      for (RELATION_SUPPORT** link = &supports; *link != nullptr;) {
        RELATION_SUPPORT* r = *link;
        if (r->referrer != name) {
          link = &r->next;
          continue;
        }
        *link = r->next;
        mem_delete(r);
      }
      SCHEMA* again = make_schema(name);
      again->relation_support = supports;
    }
    reset_children(children);
    return;
  }
  std::vector<kel_object> form = current_data_form(s);
  if (form.size() > 1) retract_schema_data(form.data(), static_cast<int32_t>(form.size()), 1);
  schema_change_failed = 0;
  if (get_symbol_schema(name) == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RESET_SCHEMA_RECURSE discovered nonexistent schema.");
  restore_regular_schema(name);
  reset_children(children);
  s = get_symbol_schema(name);
  if (!had_reset || s == nullptr || !is_class(s)) return;
  // A child whose own reset left it without what it inherits from this
  // schema takes the parent again, so that it inherits afresh.
  LIST_CELL* present = children_copy(name);
  for (LIST_CELL* c = present; c != nullptr; c = c->next) {
    SCHEMA* parent = get_symbol_schema(name);
    SCHEMA* child = get_symbol_schema(c->value);
    if (parent == nullptr || child == nullptr || !lacks_inherits_reset_data_p(parent, child)) continue;
    kel_object relation = is_instance(child) ? INSTANCE_OF_SYMBOL : IS_A_SYMBOL;
    if (a_retract_schema_value(c->value, relation, name, true)) a_put_schema_value(c->value, relation, name, true);
  }
  free_list_cells(present);
}

void reset_slot_schemata() {
  for (uint32_t id = 5; id <= SLOT_SCHEMA_TABLE.last_id; ++id) {
    SLOT_SCHEMATA* s = slot_schema_by_id(static_cast<uint16_t>(id));
    if (s == nullptr) continue;
    kel_object name = s->name;
    int32_t has_reset = 0;
    kel_object instance_of, inherits, cardinality;
    current_slot_schema_properties(s, &has_reset, &instance_of, &inherits, &cardinality);
    if (has_reset && (instance_of != nullptr || inherits != nullptr || cardinality != nullptr)) {
      retract_slot_schema_values(s, instance_of, inherits, cardinality, 0, 1);
      schema_change_failed = 0;
    }
    if (find_reset_information(name) != nullptr) restore_slot_schema(name, find_slot_schema(name));
  }
}

void reset_schema_hierarchy() {
  reset_slot_schemata();
  // The roots, each list made by pushing at its head: the schemata made by
  // reference that belong to no reset definition (the implicit roots), and
  // the others.
  LIST_CELL* implicit = nullptr;
  LIST_CELL* others = nullptr;
  for (LIST_CELL* r = schema_root_list; r != nullptr; r = r->next) {
    SCHEMA* s = get_symbol_schema(r->value);
    if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RESET_SCHEMA_HIERARCHY found a missing schema.");
    bool by_reference = (s->flags & (kSchemaByReference | kSchemaHasResetData)) == kSchemaByReference &&
                        find_reset_information(r->value) == nullptr;
    if (by_reference)
      implicit = make_list_cell(r->value, implicit);
    else
      others = make_list_cell(r->value, others);
  }
  for (LIST_CELL* r = others; r != nullptr; r = r->next)
    if (get_symbol_schema(r->value) != nullptr) reset_schema_recurse(r->value);
  free_list_cells(others);
  for (LIST_CELL* r = implicit; r != nullptr; r = r->next) {
    SCHEMA* s = get_symbol_schema(r->value);
    if (s == nullptr || (s->flags & kSchemaByReference) == 0)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RESET_SCHEMA_HIERARCHY discovered an odd schema.");
    bool kept = (is_class(s) && as_normal(s)->children != nullptr) || s->relation_support != nullptr;
    if (!kept) {
      remove_schema(r->value, 0);
      continue;
    }
    // A kept implicit root loses what was put into it at run time, as every
    // other schema does.
    std::vector<kel_object> form = current_data_form(s);
    if (form.size() > 1) retract_schema_data(form.data(), static_cast<int32_t>(form.size()), 1);
    schema_change_failed = 0;
    reset_children(children_copy(r->value));
  }
  free_list_cells(implicit);
}

}  // namespace

void reset_schema_system() {
  free_extended_parents_cache();
  // The changed schemata are matched again once, when the whole reset is
  // done.
  SchemaChangeScope change(nullptr);
  restore_missing_schemata();
  reset_schema_hierarchy();
}

// The schema patterns of a new rule are matched against every schema when
// the rule is complete (the pattern priming of schema/schdrive.cpp), so
// the incremental reset has only the roots to check.
void incremental_reset_schema_system() {
  for (LIST_CELL* r = schema_root_list; r != nullptr; r = r->next)
    if (get_symbol_schema(r->value) == nullptr)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: Nonexistent schema found in INCREMENTAL_RESET_SCHEMA_SYSTEM.");
}

// ---------------------------------------------------------------- UNDEFSCHEMA and EXPUNGE-SCHEMA

int32_t retract_reset_information(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RETRACT_RESET_INFORMATION could not find schema.");
  // A slot schema's properties cannot be taken away (each always holds one
  // of its two values), so a slot schema keeps them and only loses the
  // marks.
  if (!is_slot_schema(s)) {
    std::vector<kel_object> form = {name};
    // A slot of the reset state goes whole when it holds no current value,
    // else only its values of the reset state go; a value of the reset state
    // in a slot of the current state goes as well.
    auto add_entry = [&form](kel_object slot_name, const SLOT_ENTRY& entry) {
      bool reset_value = false, current_value = false;
      for (SLOT_VALUE* v = entry.values; v != nullptr; v = v->next) {
        if (v->flags & kEntryInherited) continue;
        if (v->flags & kEntryReset)
          reset_value = true;
        else
          current_value = true;
      }
      bool reset_slot = (entry.flags & kEntryReset) != 0;
      if (reset_slot && !current_value) {
        form.insert(form.end(), {SLOT_NAME, slot_name});
      } else if (reset_value) {
        form.insert(form.end(), {SLOT_NAME, slot_name});
        for (SLOT_VALUE* v = entry.values; v != nullptr; v = v->next)
          if ((v->flags & (kEntryReset | kEntryInherited)) == kEntryReset) form.push_back(v->value);
      }
    };
    SLOT_ENTRY* entries = schema_entries(s);
    if (entries[0].values != nullptr) add_entry(is_class(s) ? IS_A_SYMBOL : INSTANCE_OF_SYMBOL, entries[0]);
    SLOT_COMBINATION_NODE* c = layout_combination(s);
    SLOT_REF* slots = create_slot_ref_list(c);
    for (SLOT_REF* r = slots; r != nullptr; r = r->next)
      add_entry(r->slot->name, entries[sco_slot_position(c, r->slot->slot_id)]);
    free_slot_ref_list(slots);
    if (form.size() > 1) retract_schema_data(form.data(), static_cast<int32_t>(form.size()), 0);
  }
  int32_t ok = schema_change_failed ? 0 : 1;
  s = get_symbol_schema(name);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RETRACT_RESET_INFORMATION could not find schema.");
  s->flags &= static_cast<uint16_t>(~kSchemaHasResetData);
  uint16_t n = is_slot_schema(s) ? 3 : static_cast<uint16_t>(combination_count(layout_combination(s)) + 1);
  SLOT_ENTRY* entries = schema_entries(s);
  for (uint16_t i = 0; i < n; ++i) {
    entries[i].flags &= static_cast<uint16_t>(~kEntryReset);
    for (SLOT_VALUE* v = entries[i].values; v != nullptr; v = v->next) v->flags &= static_cast<uint16_t>(~kEntryReset);
  }
  return ok;
}

bool a_undefschema(kel_object name) {
  if (!is_symbol(name)) {
    a_warning("%A is not the name of a schema. A schema must have a symbol as its name.", {name});
    return false;
  }
  SCHEMA* s = get_symbol_schema(name);
  bool saved = find_reset_information(name) != nullptr;
  if (s == nullptr && !saved) {
    a_warning("The schema %s is not defined in the schema system.", {text(name)});
    return false;
  }
  if (s == nullptr) {
    remove_reset_information(name);
    ui_schema_removed(text(name));
    return true;
  }
  schema_change_failed = 0;
  int32_t has_reset = 0, has_current = 0;
  scan_schema_data_marks(s, &has_reset, &has_current);
  s->flags &= static_cast<uint16_t>(~kSchemaHasResetData);
  bool ok = true;
  if (!has_current)
    ok = a_schemad(name, true);
  else if (has_reset)
    ok = retract_reset_information(name) != 0;
  remove_reset_information(name);
  ui_schema_removed(text(name));
  if (ok && !schema_change_failed) return true;
  schema_change_failed = 0;
  return false;
}

bool a_expunge_schema(kel_object name) {
  if (!is_symbol(name)) {
    a_warning("EXPUNGE-SCHEMA expects a symbol as a schema name.");
    return false;
  }
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr && find_reset_information(name) == nullptr) {
    a_warning("The schema %s is not defined in the schema system.", {text(name)});
    return false;
  }
  if (s != nullptr) {
    kel_object form[1] = {name};
    retract_schema_data(form, 1, 0);
  }
  remove_reset_information(name);
  if (!schema_change_failed) return true;
  schema_change_failed = 0;
  return false;
}

// ---------------------------------------------------------------- host entries

HostCell host_undefschema(const HostCell* a, int32_t) { return cell_of_bool(a_undefschema(value_of_cell(a[0]))); }
HostCell host_expunge_schema(const HostCell* a, int32_t) {
  return cell_of_bool(a_expunge_schema(value_of_cell(a[0])));
}
