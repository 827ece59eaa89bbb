// Slot schemata: the slot-schema table, the four system slot schemata, the
// declaration of a slot on first use or by a slot option, DEFSCHEMA of a
// slot schema, and the re-fitting of every schema that has a slot whose
// properties changed.
#include <cstring>
#include <vector>

#include "core/ex.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/just.h"
#include "engine/log.h"
#include "schema/schema.h"
#include "schema/schtms.h"
#include "schema/schpat.h"

// A slot schema is kept in two places that must agree: the table by slot id and the symbol table
// by name. Creation fills both and gives a user slot its own root combination. A changed property
// is worked into a copy of the record; the slot is then taken out of the schemata that have it and
// put back under the copy, which finally replaces the old record. Removal uses the same walk
// without putting the slot back, then prunes the combinations containing the id, and makes the
// slot again when some of them are still used.
SLOT_SCHEMATA* slot_schema_by_id(uint16_t id) {
  if (id < 1 || id > SLOT_SCHEMA_TABLE.capacity || SLOT_SCHEMA_TABLE.entries == nullptr) return nullptr;
  return SLOT_SCHEMA_TABLE.entries[id - 1];
}

SLOT_SCHEMATA* find_slot_schema(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  return s != nullptr && is_slot_schema(s) ? as_slot_schema(s) : nullptr;
}

namespace {

// The largest value of a 16-bit id. One more would wrap to 0, so the callers pass 0 on purpose
// once this id is taken, and create_slot_schema reports it as an error.
constexpr uint16_t kLastSlotId = 0xFFFF;

// Ids start at 1 and index the table at id - 1. The table grows in steps of 500 until the id fits:
// id 201 with a capacity of 200 gives 700.
void enter_in_table(SLOT_SCHEMATA* s) {
  uint16_t id = s->slot_id;
  if (id > SLOT_SCHEMA_TABLE.capacity) {
    uint32_t capacity = SLOT_SCHEMA_TABLE.capacity;
    while (capacity < id) capacity += kSlotSchemaTableGrowth;
    SLOT_SCHEMATA** entries = static_cast<SLOT_SCHEMATA**>(mem_alloc(units_for(capacity * sizeof(SLOT_SCHEMATA*))));
    // Old entries are copied before their array is freed, and the added places become null, which
    // slot_schema_by_id returns as no slot.
    for (uint32_t i = 0; i < capacity; ++i) entries[i] = i < SLOT_SCHEMA_TABLE.capacity ? SLOT_SCHEMA_TABLE.entries[i] : nullptr;
    mem_free(SLOT_SCHEMA_TABLE.entries, units_for(SLOT_SCHEMA_TABLE.capacity * sizeof(SLOT_SCHEMATA*)));
    SLOT_SCHEMA_TABLE.entries = entries;
    SLOT_SCHEMA_TABLE.capacity = capacity;
  }
  SLOT_SCHEMA_TABLE.entries[id - 1] = s;
  // The last id only rises here. A slot made again under its former id leaves it as it is, and
  // removal does not lower it, so new slots do not take over the ids of removed ones.
  if (id > SLOT_SCHEMA_TABLE.last_id) SLOT_SCHEMA_TABLE.last_id = id;
}

// The index 0, 1, 2 means INSTANCE-OF, INHERITS, CARDINALITY throughout: in the entries of a
// record, in property_value, in property_bit and in the wanted and changed arrays.
SLOT_SCHEMATA* property_slot(int i) {
  SCHEMA* s = i == 0 ? instance_of_slot_schema : i == 1 ? inherits_slot_schema : cardinality_slot_schema;
  return as_slot_schema(s);
}

kel_object property_value(const SLOT_SCHEMATA* s, int i) {
  if (i == 0) return slot_is_relation(s) ? RELATION_SYMBOL : SLOT_SYMBOL;
  if (i == 1) return slot_inherits(s) ? YES_SYMBOL : NO_SYMBOL;
  return slot_single(s) ? SINGLE_SYMBOL : MULTIPLE_SYMBOL;
}

uint16_t property_bit(int i) { return i == 0 ? kSlotRelation : i == 1 ? kSlotInheritsYes : kSlotCardinalitySingle; }

// The properties of a declaration or definition: INSTANCE-OF RELATION only
// when given as RELATION (declarations: any value but SLOT); INHERITS and
// CARDINALITY as given, else by the kind.
struct Properties {
  bool relation, inherits, single;
};
// Null means not given, and the kind then decides: a plain slot gets INHERITS YES and CARDINALITY
// SINGLE, a relation gets NO and MULTIPLE. A relation given with only INHERITS YES becomes YES and
// MULTIPLE.
Properties fill_properties(bool relation, kel_object inherits, kel_object cardinality) {
  Properties p;
  p.relation = relation;
  p.inherits = inherits != nullptr ? inherits == YES_SYMBOL : !relation;
  p.single = cardinality != nullptr ? cardinality == SINGLE_SYMBOL : !relation;
  return p;
}

// Wraps one value in the list form that the insert and delete functions take. The cell belongs to
// the caller, who frees it with free_list_cells.
kel_object one_value_list(kel_object v, LIST_CELL** holder) {
  *holder = make_list_cell(v, nullptr);
  return v;
}

}  // namespace

// Both tables must exist already, and the id must fit the present capacity, so the table does not
// grow here. The record gets no combination, which is why the walks over root combinations begin
// at id 5.
SCHEMA* make_system_slot_schema(kel_object name, int16_t slot_id, kel_object kind, kel_object inheritable,
                                kel_object cardinality) {
  if (SLOT_SCHEMA_TABLE.entries == nullptr || SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr || name == nullptr ||
      kel_type(name) != KT_SYMBOL || slot_id < 1 || slot_id > static_cast<int32_t>(SLOT_SCHEMA_TABLE.capacity))
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: MAKE_SYSTEM_SLOT_SCHEMA received bad data.");
  SLOT_SCHEMATA* s = mem_new<SLOT_SCHEMATA>();
  s->flags = 0;
  init_schema_header(s, name, kind == RELATION_SYMBOL ? 4 : 3, 1);
  s->flags |= kSchemaSystemSlot;
  s->slot_id = static_cast<uint16_t>(slot_id);
  s->sco = nullptr;
  s->spc = nullptr;
  if (inheritable == YES_SYMBOL) s->flags |= kSlotInheritsYes;
  if (cardinality == SINGLE_SYMBOL) s->flags |= kSlotCardinalitySingle;
  kel_object values[3] = {kind, inheritable, cardinality};
  for (int i = 0; i < 3; ++i) {
    // The entries are filled directly, without the insert function that create_slot_schema uses,
    // because that one is handed the property slot schemata, and these are only now being made.
    init_slot_entry(&s->entries[i], 0, 1);
    s->entries[i].values = make_slot_value(values[i], 0, 1);
  }
  enter_in_table(s);
  set_symbol_schema(s);
  return s;
}

// Has to run after reinit_schema_tables and before the first user slot, since property_slot reads
// three of these globals.
void make_system_slot_schemata() {
  is_a_slot_schema = make_system_slot_schema(IS_A_SYMBOL, 1, RELATION_SYMBOL, YES_SYMBOL, MULTIPLE_SYMBOL);
  instance_of_slot_schema =
      make_system_slot_schema(INSTANCE_OF_SYMBOL, 2, RELATION_SYMBOL, NO_SYMBOL, MULTIPLE_SYMBOL);
  inherits_slot_schema = make_system_slot_schema(INHERITS_SYMBOL, 3, SLOT_SYMBOL, NO_SYMBOL, SINGLE_SYMBOL);
  cardinality_slot_schema = make_system_slot_schema(CARDINALITY_SYMBOL, 4, SLOT_SYMBOL, NO_SYMBOL, SINGLE_SYMBOL);
}

// With a null combination the slot gets a new root; otherwise the given one is kept, as when
// remove_slot_schema makes a slot again whose extensions are still in use. The property flags are
// set before the combination is made, because make_slot_combination reads whether the slot
// inherits.
SLOT_SCHEMATA* create_slot_schema(kel_object name, kel_object instance_of, kel_object inherits,
                                  kel_object cardinality, uint16_t slot_id, SLOT_COMBINATION_NODE* combination,
                                  int32_t by_reference, int32_t reset) {
  if (slot_id == 0) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: CREATE_SLOT_SCHEMA has no slot id left.");
  SLOT_SCHEMATA* s = mem_new<SLOT_SCHEMATA>();
  s->flags = 0;
  if (trace_schemata_switch) ui_schema_slot_asserted(name, nullptr, nullptr);
  init_schema_header(s, name, instance_of == RELATION_SYMBOL ? 4 : 3, reset);
  set_symbol_schema(s);
  if (record_justifications) record_justification(name, nullptr, nullptr);
  // Logical support is recorded only for current data made inside a logical right-hand side; reset
  // data does not depend on a rule's match. The entries below follow the same rule.
  if (inside_logical_rhs() && !reset) {
    add_schema_log_sup(name, &s->log_support);
    s->flags |= kSchemaLogicalSupport;
  }
  if (by_reference) s->flags |= kSchemaByReference;
  if (inherits == YES_SYMBOL) s->flags |= kSlotInheritsYes;
  if (cardinality == SINGLE_SYMBOL) s->flags |= kSlotCardinalitySingle;
  s->slot_id = slot_id;
  s->sco = nullptr;
  s->spc = nullptr;
  enter_in_table(s);
  kel_object values[3] = {instance_of, inherits, cardinality};
  for (int i = 0; i < 3; ++i) {
    SLOT_ENTRY* e = &s->entries[i];
    init_slot_entry(e, 0, reset);
    SLOT_SCHEMATA* property = property_slot(i);
    if (trace_schemata_switch) ui_schema_slot_asserted(name, property->name, nullptr);
    if (record_justifications) record_justification(name, property->name, nullptr);
    if (inside_logical_rhs() && !reset) {
      add_slot_log_sup(name, property->name, &e->log_support);
      e->flags |= kEntryLogical;
    }
    LIST_CELL* candidates;
    one_value_list(values[i], &candidates);
    // The insert function returns a list that is not needed here and has to be freed, apart from
    // the candidate list.
    free_slot_group_list(insert_slot_values_single(s, property, e, candidates, 0, reset));
    free_list_cells(candidates);
  }
  if (combination != nullptr) {
    s->sco = combination;
  } else {
    s->sco = make_slot_combination(1, s, nullptr);
    // Id 5 is the first user slot, and id 4 before it is a system slot without a combination. For
    // later ids the new root is linked behind that of the preceding id, so
    // mark_noninheriting_combinations can go from root to root as it does between siblings.
    SLOT_SCHEMATA* previous = slot_id > 5 ? slot_schema_by_id(static_cast<uint16_t>(slot_id - 1)) : nullptr;
    if (previous != nullptr && previous->sco != nullptr) previous->sco->next_sibling = s->sco;
  }
  return s;
}

// Handles a slot name met in use or in a slot option. An unknown name becomes a new slot schema
// marked as made by reference and outside the reset state; a known user slot goes on to
// define_slot_schema with the properties given.
void declare_slot_schema(kel_object name, kel_object instance_of, kel_object inherits, kel_object cardinality) {
  if (name == nullptr || kel_type(name) != KT_SYMBOL) {
    a_warning("%A is not the proper name of a slot. A slot must have a symbol as its name.", {name});
    schema_change_failed = 1;
    return;
  }
  if (SCHEMA* s = get_symbol_schema(name)) {
    if (!is_slot_schema(s)) {
      a_warning("The name %s is already being used for a non-slot schema.", {schema_text(name)});
      schema_change_failed = 1;
    } else if (is_system_slot_schema(s)) {
      a_warning("It is impossible to change the system slot schema %s.", {schema_text(name)});
    } else {
      define_slot_schema(name, nullptr, as_slot_schema(s), instance_of, inherits, cardinality, 0, 0);
    }
    return;
  }
  bool relation = instance_of != nullptr && instance_of != SLOT_SYMBOL;
  // Any value other than YES counts as NO, and any other than SINGLE as MULTIPLE, but null stays
  // null so that the kind still chooses the default.
  Properties p = fill_properties(relation, inherits != nullptr ? (inherits == YES_SYMBOL ? YES_SYMBOL : NO_SYMBOL) : nullptr,
                                 cardinality != nullptr ? (cardinality == SINGLE_SYMBOL ? SINGLE_SYMBOL : MULTIPLE_SYMBOL)
                                                        : nullptr);
  uint16_t id = SLOT_SCHEMA_TABLE.last_id == kLastSlotId ? 0 : static_cast<uint16_t>(SLOT_SCHEMA_TABLE.last_id + 1);
  create_slot_schema(name, p.relation ? RELATION_SYMBOL : SLOT_SYMBOL, p.inherits ? YES_SYMBOL : NO_SYMBOL,
                     p.single ? SINGLE_SYMBOL : MULTIPLE_SYMBOL, id, nullptr, 1, 0);
}

namespace {

// Re-fits every schema that has the slot, from every root.
void refit_all(SLOT_SCHEMATA* new_record, SLOT_SCHEMATA* old_record, int32_t keep_reset_only, int32_t current_only) {
  // The roots in root-list order; the list is copied first, since re-fitting
  // can change it.
  LIST_CELL* order = nullptr;
  // The tail pointer lets each cell be appended at the end, which keeps the order of the root
  // list.
  LIST_CELL** tail = &order;
  for (LIST_CELL* r = schema_root_list; r != nullptr; r = r->next) {
    *tail = make_list_cell(r->value, nullptr);
    tail = &(*tail)->next;
  }
  // Re-fitting an earlier root can remove a later one, so each name is looked up again.
  for (LIST_CELL* r = order; r != nullptr; r = r->next)
    if (get_symbol_schema(r->value) != nullptr)
      apply_slot_schema_change(r->value, new_record, old_record, keep_reset_only, current_only);
  free_list_cells(order);
}

// Steps common to a definition and a retraction of slot-schema properties:
// a copy of the record takes the wanted properties (the changed ones put
// with the reset flag, the old values deleted with delete_current_only),
// every schema with the slot is re-fitted to the copy, and the copy
// replaces the record.
void refit_slot_schema(SLOT_SCHEMATA* existing, const bool wanted[3], const bool changed[3], int32_t reset,
                       int32_t delete_current_only, int32_t keep_reset_only, int32_t apply_current_only) {
  kel_object name = existing->name;
  // When nothing has changed no schema is re-fitted, but the copy still replaces the record, since
  // a reset definition may have added reset marks to it.
  bool any = changed[0] || changed[1] || changed[2];
  SLOT_SCHEMATA* s = mem_new<SLOT_SCHEMATA>();
  s->flags = 0;
  copy_schema_header(existing, s);
  if (reset) s->flags |= kSchemaHasResetData;
  s->slot_id = existing->slot_id;
  s->sco = existing->sco;
  s->spc = existing->spc;
  // The copy stands in the table while its properties are edited, so a lookup by id finds the new
  // record. The symbol table keeps the old one until the end.
  SLOT_SCHEMA_TABLE.entries[s->slot_id - 1] = s;
  for (int i = 0; i < 3; ++i) {
    SLOT_ENTRY* e = &s->entries[i];
    init_slot_entry(e, 0, 0);
    copy_slot_entry(&existing->entries[i], e);
    // The copy needs its own value cells, because those of the old record are freed below.
    e->values = copy_slot_value_list(existing->entries[i].values, 1);
    SLOT_SCHEMATA* property = property_slot(i);
    if (changed[i]) {
      // property_value reads the flags, so the old value must be taken before the bit is changed
      // and the new value after it. For INHERITS going from YES to NO this gives YES here and NO
      // below.
      kel_object old_value = property_value(s, i);
      if (wanted[i])
        s->flags |= property_bit(i);
      else
        s->flags &= static_cast<uint16_t>(~property_bit(i));
      kel_object new_value = property_value(s, i);
      if (record_justifications) record_justification(name, property->name, nullptr);
      if (inside_logical_rhs() && !reset) {
        add_slot_log_sup(name, property->name, &e->log_support);
        e->flags |= kEntryLogical;
      }
      LIST_CELL* old_list;
      one_value_list(old_value, &old_list);
      // The old value goes out before the new one is put in, so the property does not hold YES and
      // NO side by side.
      if (slot_value_member_p(e->values, old_value))
        free_slot_group_list(delete_slot_values(s, property, e, old_list, 0, 0, 0, delete_current_only));
      free_list_cells(old_list);
      LIST_CELL* new_list;
      one_value_list(new_value, &new_list);
      free_slot_group_list(insert_slot_values_single(s, property, e, new_list, 0, reset));
      free_list_cells(new_list);
    } else if (reset) {
      // An unchanged property of a reset definition still joins the reset state, so its entry and
      // its value are marked without being put again.
      e->flags |= kEntryReset;
      if (e->values != nullptr) e->values->flags |= kEntryReset;
    }
  }
  if (any) {
    // The marks of the combinations depend on INHERITS alone. They are worked out while the copy
    // is in the table, because the walk reads the property through slot_schema_by_id and would
    // otherwise see the old setting.
    if (changed[1]) mark_noninheriting_combinations(first_root_combination(), nullptr);
    // The re-fitting starts each schema with the old record in place and brings in the copy only
    // while it puts the slot back, so the table is turned back for the walk.
    SLOT_SCHEMA_TABLE.entries[s->slot_id - 1] = existing;
    refit_all(s, existing, keep_reset_only, apply_current_only);
    SLOT_SCHEMA_TABLE.entries[s->slot_id - 1] = s;
  }
  for (int i = 0; i < 3; ++i) free_slot_value_list(existing->entries[i].values);
  // From here the name leads to the copy too. The old record is then freed, so a caller must look
  // the slot up again and not use the pointer it passed in.
  set_symbol_schema(s);
  mem_delete(existing);
}

}  // namespace

// Either makes a slot schema or changes an existing one. In a change, only the properties named
// take part.
void define_slot_schema(kel_object name, kel_object documentation, SLOT_SCHEMATA* existing, kel_object instance_of,
                        kel_object inherits, kel_object cardinality, int32_t reset, int32_t keep_reset_only) {
  bool relation = instance_of == RELATION_SYMBOL;
  Properties p = fill_properties(relation, inherits != nullptr ? (inherits == YES_SYMBOL ? YES_SYMBOL : NO_SYMBOL) : nullptr,
                                 cardinality != nullptr ? (cardinality == SINGLE_SYMBOL ? SINGLE_SYMBOL : MULTIPLE_SYMBOL)
                                                        : nullptr);
  if (existing == nullptr) {
    uint16_t id = SLOT_SCHEMA_TABLE.last_id == kLastSlotId ? 0 : static_cast<uint16_t>(SLOT_SCHEMA_TABLE.last_id + 1);
    SLOT_SCHEMATA* s = create_slot_schema(name, p.relation ? RELATION_SYMBOL : SLOT_SYMBOL,
                                          p.inherits ? YES_SYMBOL : NO_SYMBOL, p.single ? SINGLE_SYMBOL : MULTIPLE_SYMBOL,
                                          id, nullptr, 0, reset);
    if (documentation != nullptr) s->documentation = documentation;
    return;
  }
  // The defaults by kind fill wanted even where nothing was given, so given has to mask them. For
  // a relation with NO and MULTIPLE and only INHERITS YES named, wanted is SLOT, YES, SINGLE, but
  // changed is true for INHERITS alone.
  bool given[3] = {instance_of != nullptr, inherits != nullptr, cardinality != nullptr};
  bool wanted[3] = {p.relation, p.inherits, p.single};
  bool changed[3];
  for (int i = 0; i < 3; ++i) changed[i] = given[i] && wanted[i] != ((existing->flags & property_bit(i)) != 0);
  // A definition outside the reset state deletes the old values and re-fits the schemata with the
  // current-only flag, so their reset data is not lost; a reset definition works on both states.
  refit_slot_schema(existing, wanted, changed, reset, !reset, keep_reset_only, !reset);
}

void retract_slot_schema_values(SLOT_SCHEMATA* record, kel_object instance_of, kel_object inherits,
                                kel_object cardinality, int32_t current_only, int32_t keep_reset_only) {
  // A retracted property takes its other value; one not named keeps its own.
  bool wanted[3] = {instance_of != nullptr ? instance_of != RELATION_SYMBOL : slot_is_relation(record),
                    inherits != nullptr ? inherits != YES_SYMBOL : slot_inherits(record),
                    cardinality != nullptr ? cardinality != SINGLE_SYMBOL : slot_single(record)};
  bool changed[3];
  // Retracting a value the property does not have changes nothing: YES taken from a slot with
  // INHERITS NO wants NO, which it already is. YES taken from a slot with YES turns it to NO.
  for (int i = 0; i < 3; ++i) changed[i] = wanted[i] != ((record->flags & property_bit(i)) != 0);
  refit_slot_schema(record, wanted, changed, 0, current_only, keep_reset_only, current_only);
}

namespace {

// Every root combination, from the lowest user slot id on.
void unlink_root_combination(SLOT_COMBINATION_NODE* root) {
  // The counter is 32 bits wide so that the loop also ends when the last id is 65535.
  for (uint32_t id = 5; id <= SLOT_SCHEMA_TABLE.last_id; ++id) {
    SLOT_SCHEMATA* s = slot_schema_by_id(static_cast<uint16_t>(id));
    // The root that points at this one takes over its successor, so the chain skips the root
    // before it is freed.
    if (s != nullptr && s->sco != nullptr && s->sco->next_sibling == root) s->sco->next_sibling = root->next_sibling;
  }
}

}  // namespace

// The size has to be the one make_slot_combination allocated, so the count of a node must not
// change during its life.
void free_slot_combination(SLOT_COMBINATION_NODE* c) {
  mem_free(c, units_for(sizeof(SLOT_COMBINATION_NODE) + static_cast<size_t>(c->count) * sizeof(uint16_t)));
}

// Frees the unused combinations below the parent that contain the slot, and answers 1 when one of
// them has to stay. A node is inside when it or a node above it adds the slot; other nodes are
// only walked through.
int32_t prune_slot_combinations(SLOT_COMBINATION_NODE* parent, int32_t inside, uint16_t slot_id) {
  int32_t used = 0;
  SLOT_COMBINATION_NODE** link = &parent->first_extension;
  while (*link != nullptr) {
    SLOT_COMBINATION_NODE* r = *link;
    int32_t inside_r = inside || sco_ids(r)[0] == slot_id;
    // Extensions are pruned before their parent is judged, so a parent whose last extension was
    // just freed can go in the same pass. With {5} at the top, slot 7 and no patterns, {9, 7, 5}
    // goes first and then {7, 5}.
    if (prune_slot_combinations(r, inside_r, slot_id)) used = 1;
    if (!inside_r) {
      // This node does not contain the slot, so it stays and does not count as a use.
      link = &r->next_sibling;
    } else if (r->first_extension != nullptr || r->patterns != nullptr) {
      used = 1;
      link = &r->next_sibling;
    } else {
      *link = r->next_sibling;
      free_slot_combination(r);
    }
  }
  return used;
}

int32_t prune_combinations_of_slot(uint16_t slot_id, SLOT_COMBINATION_NODE* own_root) {
  int32_t used = 0;
  // A child always adds a higher id, so trees rooted at a higher id cannot contain this slot. Only
  // the lower roots and the slot's own root are searched.
  for (uint16_t id = 5; id < slot_id; ++id) {
    SLOT_SCHEMATA* s = slot_schema_by_id(id);
    if (s != nullptr && s->sco != nullptr && prune_slot_combinations(s->sco, 0, slot_id)) used = 1;
  }
  if (own_root != nullptr) {
    // Everything under the slot's own root contains the slot, so the walk starts as inside. The
    // root itself is judged here and left to the caller to free.
    if (prune_slot_combinations(own_root, 1, slot_id)) used = 1;
    if (own_root->first_extension != nullptr || own_root->patterns != nullptr) used = 1;
  }
  return used;
}

// Takes the slot out of the schemata first, then out of the rules and the relation slots, and only
// then frees the record. The calls on the way can change or remove the record, so it is looked up
// again by name.
void remove_slot_schema(SLOT_SCHEMATA* record, int32_t current_only) {
  kel_object name = record->name;
  uint16_t id = record->slot_id;
  if (!current_only && (record->flags & kSchemaHasResetData)) ui_schema_removed(schema_text(name));
  // Without a new record the walk only retracts the slot and puts nothing back.
  refit_all(nullptr, record, 0, current_only);
  record = find_slot_schema(name);
  if (record == nullptr) return;
  bool traced = trace_schemata_switch != 0 || (record->flags & kSchemaTraced) != 0;
  if (traced) ui_schema_slot_retracted(name, nullptr, nullptr);
  // The rules' instantiations of the slot schema are withdrawn before its record goes.
  schema_rhs_bind_retract(name, 1);
  if (record->flags & kSchemaLogicalSupport) {
    free_log_support(name, nullptr, nullptr, &record->log_support);
    record->flags &= static_cast<uint16_t>(~kSchemaLogicalSupport);
  }
  // Values that name the slot schema in relation slots go with it.
  remove_relation_values(name);
  schema_change_failed = 0;
  record = find_slot_schema(name);
  if (record == nullptr) return;
  // A slot schema of the reset state that leaves the current state only is
  // kept in the reset table with its properties of the reset state.
  if (current_only && (record->flags & kSchemaHasResetData)) {
    // The values are saved while the record is still whole, since its entries are freed below.
    // Only values with the reset mark are copied.
    save_reset_schema(record);
    for (int i = 0; i < 3; ++i)
      for (SLOT_VALUE* v = record->entries[i].values; v != nullptr; v = v->next)
        if (v->flags & kEntryReset) save_reset_slot_value(record, property_slot(i), v->value);
  }
  delete_symbol_schema(name);
  for (int i = 0; i < 3; ++i) {
    SLOT_ENTRY* e = &record->entries[i];
    if (schema_traced(record, e)) ui_schema_slot_retracted(name, property_slot(i)->name, nullptr);
    free_entry_values(record, property_slot(i), e);
  }
  while (record->relation_support != nullptr) {
    RELATION_SUPPORT* next = record->relation_support->next;
    mem_delete(record->relation_support);
    record->relation_support = next;
  }
  // The combination outlives the record and is needed for the pruning, so it is taken out before
  // the record is freed.
  SLOT_COMBINATION_NODE* root = record->sco;
  SLOT_SCHEMA_TABLE.entries[id - 1] = nullptr;
  release_schema_spc(record);
  mem_delete(record);
  // The pattern indexes may hold combinations that the pruning frees.
  invalidate_all_spcs();
  if (prune_combinations_of_slot(id, root)) {
    // Patterns still use the slot: it is made again at once, with its id
    // and its combination and the default properties.
    create_slot_schema(name, SLOT_SYMBOL, YES_SYMBOL, SINGLE_SYMBOL, id, root, 1, !current_only);
    // The root and its extensions may still carry the non-inheriting mark of the removed slot,
    // while the slot made again inherits, so the marks are worked out anew.
    mark_noninheriting_combinations(first_root_combination(), nullptr);
  } else if (root != nullptr) {
    // No extension and no pattern is left, so the root is first taken out of the chain and then
    // freed.
    unlink_root_combination(root);
    free_slot_combination(root);
  }
}

// Re-fits one schema (and first, for a class, all its descendants) to a
// changed slot schema: the slot is taken out and, under the new slot
// schema, put back with its own values. Every saved value is put back, each
// with its own reset mark; one that the new properties refuse gets
// PUT-SCHEMA-VALUE's own warning and the others still go back.
void apply_slot_schema_change(kel_object name, SLOT_SCHEMATA* new_record, SLOT_SCHEMATA* old_record,
                              int32_t keep_reset_only, int32_t current_only) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) return;
  if (is_class(s)) {
    // The merge with an empty list gives a list of its own to walk and free, since re-fitting a
    // child can change the children of this class.
    LIST_CELL* children = merge_sorted_lists(as_normal(s)->children, nullptr);
    for (LIST_CELL* c = children; c != nullptr; c = c->next)
      apply_slot_schema_change(c->value, new_record, old_record, keep_reset_only, current_only);
    free_list_cells(children);
    // The work on the descendants can replace or remove this record, so the earlier pointer is not
    // used again.
    s = get_symbol_schema(name);
    if (s == nullptr) return;
  }
  // The position comes from the old record's id, which the copy shares. A schema without the slot
  // is left alone.
  int32_t position = sco_slot_position(layout_combination(s), old_record->slot_id);
  if (position < 0) return;
  SLOT_ENTRY* entry = &schema_entries(s)[position];
  kel_object slot_name = old_record->name;
  kel_object retract_form[3] = {name, SLOT_NAME, slot_name};
  // Only a slot the schema holds itself is put back; an inherited one is retracted and nothing is
  // saved for it. With keep_reset_only an entry without the reset mark is likewise only retracted.
  if (new_record != nullptr && (entry->flags & kEntryInherited) == 0 &&
      (!keep_reset_only || (entry->flags & kEntryReset) != 0)) {
    struct Saved {
      kel_object value;
      bool reset;
    };
    // The values are copied out because the retraction below takes away the entry and its value
    // cells.
    std::vector<Saved> saved;
    for (SLOT_VALUE* v = entry->values; v != nullptr; v = v->next) {
      if (v->flags & kEntryInherited) continue;
      if (keep_reset_only && (v->flags & kEntryReset) == 0) continue;
      saved.push_back({v->value, (v->flags & kEntryReset) != 0});
    }
    // Read before the retraction, while the entry still exists. A change to the current state only
    // puts the slot back without the reset mark.
    int32_t entry_reset = (entry->flags & kEntryReset) != 0 && !current_only;
    retract_schema_data(retract_form, 3, current_only);
    // Both tables must lead to the new record while the slot is put back, so that the new
    // properties govern it.
    SLOT_SCHEMA_TABLE.entries[new_record->slot_id - 1] = new_record;
    set_symbol_schema(new_record);
    kel_object slotc_form[3] = {name, SLOT_NAME, slot_name};
    assert_schema_data(slotc_form, 3, 0, entry_reset, 0, 1);
    // With values A marked as reset and B not, a change to both states puts A back with the reset
    // flag and B without it; a current-only change puts both back without it.
    for (const Saved& v : saved) put_schema_value(name, slot_name, v.value, !current_only && v.reset);
    // The old record returns to both tables, because the next schema in the walk must again be
    // retracted under the old properties. refit_slot_schema makes the lasting switch after the
    // whole walk.
    SLOT_SCHEMA_TABLE.entries[old_record->slot_id - 1] = old_record;
    set_symbol_schema(old_record);
  } else {
    retract_schema_data(retract_form, 3, current_only);
  }
}
