// Schema records and the symbol-to-schema table: record access and sizes,
// binding names, headers and slot entries, the root list, slot reference
// lists, and the operations that create, copy and re-lay records.
#include <cstring>
#include <vector>

#include "core/ex.h"
#include "core/mem.h"
#include "core/nameindex.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/just.h"
#include "engine/log.h"
#include "schema/schema.h"

// Normal and clean instance records are single blocks: a header followed by slot entries, where
// entry 0 holds the parent relation and the rest lie where a slot combination places them.
// Creation allocates a block, fills entry 0, links the record to its parents, lays the own and
// inherited slots and binds the name last. A block cannot grow in place, so a change of layout
// builds a new one, moves the entries over by pointer, rebinds the name and frees the old block. A
// record pointer held across such a change is stale; the name stays good. Sorted slot reference
// lists say which slots come or go.
int32_t schema_change_failed = 0;
LIST_CELL* schema_root_list = nullptr;

// ---------------------------------------------------------------- access and sizes

SLOT_ENTRY* schema_entries(SCHEMA* s) {
  // A slot schema has its entries as a member, while the other two kinds have them directly behind
  // their struct. The kind must therefore be settled in the header before this is called.
  if (is_slot_schema(s)) return as_slot_schema(s)->entries;
  if (is_clean_instance(s)) return reinterpret_cast<SLOT_ENTRY*>(static_cast<CLEAN_INSTANCE_SCHEMATA*>(s) + 1);
  return reinterpret_cast<SLOT_ENTRY*>(as_normal(s) + 1);
}

// Finds the class by name through the first value of entry 0. The answer is null when that entry
// is empty, when the name has no schema, or when the schema is not of normal layout.
NORMAL_SCHEMATA* instance_class(SCHEMA* clean) {
  SLOT_VALUE* v = schema_entries(clean)[0].values;
  SCHEMA* c = v != nullptr ? get_symbol_schema(v->value) : nullptr;
  return c != nullptr && is_normal_layout(c) ? as_normal(c) : nullptr;
}

// A clean instance stores no combination and borrows the one of its class, so its entries match
// only while the class keeps the layout the instance was allocated with. A slot schema gives null,
// which combination_count turns into 0.
SLOT_COMBINATION_NODE* layout_combination(SCHEMA* s) {
  if (is_slot_schema(s)) return nullptr;
  if (is_clean_instance(s)) {
    NORMAL_SCHEMATA* c = instance_class(s);
    return c != nullptr ? c->sco : nullptr;
  }
  return as_normal(s)->sco;
}

uint16_t combination_count(const SLOT_COMBINATION_NODE* c) { return c != nullptr ? c->count : 0; }

// The extra entry is entry 0, which the combination does not count: a layout of 3 slots takes 4
// entries, and one of 0 slots still takes 1.
size_t normal_record_units(uint16_t slots) {
  return units_for(sizeof(NORMAL_SCHEMATA) + (static_cast<size_t>(slots) + 1) * sizeof(SLOT_ENTRY));
}
size_t clean_record_units(uint16_t slots) {
  return units_for(sizeof(CLEAN_INSTANCE_SCHEMATA) + (static_cast<size_t>(slots) + 1) * sizeof(SLOT_ENTRY));
}

// Sized blocks are returned by their size, so layout must be the combination the record was
// allocated with, not one chosen since. For these, values and support reached from the entries are
// not released, which lets a re-lay hand them to the new record first. A slot schema ignores
// layout.
void free_schema_record(SCHEMA* s, const SLOT_COMBINATION_NODE* layout) {
  if (is_slot_schema(s))
    mem_delete(as_slot_schema(s));
  else if (is_clean_instance(s))
    mem_free(s, clean_record_units(combination_count(layout)));
  else
    mem_free(s, normal_record_units(combination_count(layout)));
}

// ---------------------------------------------------------------- the symbol table

// The 401 buckets keep the order in which walks meet the schemata; lookups
// go through an index from the name to its bucket cell, so that finding a
// schema costs the same among a hundred thousand as among ten. A cell is
// indexed before it is chained, so a refused index entry changes nothing.
namespace {
NameIndex<SYMBOL_SCHEMA_VALUE> name_index;
}  // namespace

// Empties the index alone. The bucket chains must be emptied along with it, or set_symbol_schema
// would chain a second cell for a name that already has one.
void reset_schema_name_index() { name_index.clear(); }

SCHEMA* get_symbol_schema(kel_object value) {
  // Null, a value that is not a symbol and a table not yet made all give null, so a caller may
  // pass a slot value without testing its type.
  if (value == nullptr || kel_type(value) != KT_SYMBOL || SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return nullptr;
  SYMBOL_SCHEMA_VALUE* cell = name_index.find(value);
  return cell != nullptr ? cell->schema : nullptr;
}

void set_symbol_schema(SCHEMA* record) {
  note_spc_stale(record->name);
  // A re-laid record takes over the cell of the old one and so keeps its place in walks; the old
  // record is not freed here. A new name goes to the head of its bucket.
  if (SYMBOL_SCHEMA_VALUE* cell = name_index.find(record->name)) {
    cell->schema = record;
    return;
  }
  SYMBOL_SCHEMA_VALUE*& head = SYMBOL_SCHEMA_VALUE_HASH_TABLE[record->name->hash % kSchemaBuckets];
  SYMBOL_SCHEMA_VALUE* cell = mem_new<SYMBOL_SCHEMA_VALUE>();
  cell->schema = record;
  cell->next = head;
  name_index.insert(record->name, cell);
  head = cell;
}

void delete_symbol_schema(kel_object name) {
  // The chain is searched by the name stored in each record, compared by pointer, so the record
  // must still be allocated at this point and may be freed only afterwards. The cell goes, the
  // record stays.
  SYMBOL_SCHEMA_VALUE** link = &SYMBOL_SCHEMA_VALUE_HASH_TABLE[name->hash % kSchemaBuckets];
  for (; *link != nullptr; link = &(*link)->next)
    if ((*link)->schema != nullptr && (*link)->schema->name == name) {
      SYMBOL_SCHEMA_VALUE* cell = *link;
      *link = cell->next;
      mem_delete(cell);
      name_index.erase(name);
      return;
    }
  a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: Bad Schema in DELETE_SYMBOL_SCHEMA.");
}

// ---------------------------------------------------------------- headers and entries

void init_schema_header(SCHEMA* s, kel_object name, int kind, int32_t reset) {
  // The top bit is carried over, so flags must hold a defined value before the call. Kind 1 is a
  // class, 2 a clean instance, 3 a slot schema, and 4 a slot schema that is also a relation and so
  // gets both flags.
  uint16_t f = s->flags & 0x8000;
  if (kind == 1) f |= kSchemaClass;
  if (kind == 2) f |= kSchemaCleanInstance;
  if (kind == 3 || kind == 4) f |= kSchemaSlotSchema;
  f |= kSchemaInitialised;
  if (reset) f |= kSchemaHasResetData;
  if (kind == 4) f |= kSlotRelation;
  s->flags = f;
  s->name = name;
  s->documentation = nullptr;
  s->relation_support = nullptr;
  s->log_support = nullptr;
  s->instantiations = nullptr;
}

void copy_schema_header(const SCHEMA* from, SCHEMA* to) {
  // The target keeps its own top bit, and bits 5 to 7 of the source are left behind: source flags
  // 0xFFFF over target flags 0 give 0x7F1F.
  to->flags = static_cast<uint16_t>((to->flags & 0x8000) | (from->flags & 0x7F1F));
  to->name = from->name;
  to->documentation = from->documentation;
  // Support and instantiations are passed on by pointer, so both headers share them until the old
  // record is given up.
  to->relation_support = from->relation_support;
  to->log_support = from->log_support;
  to->instantiations = from->instantiations;
}

void init_slot_entry(SLOT_ENTRY* entry, int32_t inherited, int32_t reset) {
  // The pointers set below overwrite what was there without freeing it, so an entry that still
  // owns values or support must have them moved or released first.
  entry->flags = static_cast<uint16_t>((inherited ? kEntryInherited : 0) | (reset ? kEntryReset : 0));
  entry->log_support = nullptr;
  entry->values = nullptr;
}

void copy_slot_entry(const SLOT_ENTRY* from, SLOT_ENTRY* to) {
  // The low four bits come from the source and the others stay: source 0x13 over target 0x20 gives
  // 0x23. Values and support are then shared, so one of the two entries has to be abandoned, not
  // freed.
  to->flags = static_cast<uint16_t>((to->flags & ~0x000F) | (from->flags & 0x000F));
  to->log_support = from->log_support;
  to->values = from->values;
}

bool inside_logical_rhs() { return current_logical_support != nullptr; }

bool schema_traced(const SCHEMA* s, const SLOT_ENTRY* entry) {
  // One of three switches is enough: the global one, the schema's or the entry's. A null entry
  // asks about the schema as a whole.
  return trace_schemata_switch != 0 || (s->flags & kSchemaTraced) != 0 ||
         (entry != nullptr && (entry->flags & kEntryTraced) != 0);
}

// Works on an entry that init_slot_entry has just set, since that call would wipe the support
// added here. Reset data gets no logical support even inside a logical right-hand side, but is
// still traced and justified.
void announce_own_entry(SCHEMA* s, SLOT_ENTRY* entry, SLOT_SCHEMATA* slot, int32_t reset, bool traced) {
  if (trace_schemata_switch != 0 || traced) ui_schema_slot_asserted(s->name, slot->name, nullptr);
  if (record_justifications) record_justification(s->name, slot->name, nullptr);
  if (inside_logical_rhs() && !reset) {
    add_slot_log_sup(s->name, slot->name, &entry->log_support);
    entry->flags |= kEntryLogical;
  }
}

// ---------------------------------------------------------------- slot reference lists

namespace {
SLOT_REF* make_slot_ref(SLOT_SCHEMATA* slot, SLOT_REF* next) {
  SLOT_REF* r = mem_new<SLOT_REF>();
  r->slot = slot;
  r->next = next;
  return r;
}
}  // namespace

// Keeps the list ascending by slot_id and free of duplicates: into 2, 5, 9 a slot 4 goes before 5,
// while a slot 5 changes nothing. Walking the links instead of the cells lets an empty list and a
// new head take the same path, so the caller must store the returned head.
SLOT_REF* insert_slot_ref(SLOT_REF* list, SLOT_SCHEMATA* slot) {
  SLOT_REF** link = &list;
  while (*link != nullptr && (*link)->slot->slot_id <= slot->slot_id) {
    if ((*link)->slot->slot_id == slot->slot_id) return list;
    link = &(*link)->next;
  }
  *link = make_slot_ref(slot, *link);
  return list;
}

int32_t slot_ref_member_p(const SLOT_REF* list, uint16_t slot_id) {
  for (; list != nullptr; list = list->next)
    if (list->slot->slot_id == slot_id) return 1;
  return 0;
}

// Both inputs must be ascending; they are left unchanged and the result has cells of its own. On
// equal ids the cell of a is skipped and that of b taken, so 2, 5 merged with 5, 7 gives 2, 5, 7.
SLOT_REF* merge_slot_ref_lists(const SLOT_REF* a, const SLOT_REF* b) {
  SLOT_REF* result = nullptr;
  SLOT_REF** tail = &result;
  while (a != nullptr || b != nullptr) {
    const SLOT_REF* take;
    if (b == nullptr || (a != nullptr && a->slot->slot_id < b->slot->slot_id)) {
      take = a;
      a = a->next;
    } else {
      if (a != nullptr && a->slot->slot_id == b->slot->slot_id) a = a->next;
      take = b;
      b = b->next;
    }
    *tail = make_slot_ref(take->slot, nullptr);
    tail = &(*tail)->next;
  }
  return result;
}

// Matching cells of list are freed while removed is searched afresh for each cell, so the two must
// not share cells. The first cell may go, hence the returned head.
SLOT_REF* remove_slot_refs(SLOT_REF* list, const SLOT_REF* removed) {
  SLOT_REF** link = &list;
  while (*link != nullptr) {
    if (slot_ref_member_p(removed, (*link)->slot->slot_id)) {
      SLOT_REF* dead = *link;
      *link = dead->next;
      mem_delete(dead);
    } else {
      link = &(*link)->next;
    }
  }
  return list;
}

SLOT_REF* keep_inheriting_slot_refs(SLOT_REF* list) {
  SLOT_REF** link = &list;
  while (*link != nullptr) {
    if (!slot_inherits((*link)->slot)) {
      // After a removal the link already points at the next cell to test, so it is advanced only
      // when a cell is kept.
      SLOT_REF* dead = *link;
      *link = dead->next;
      mem_delete(dead);
    } else {
      link = &(*link)->next;
    }
  }
  return list;
}

SLOT_REF* copy_slot_ref_list(const SLOT_REF* list) { return merge_slot_ref_lists(list, nullptr); }

void free_slot_ref_list(SLOT_REF* list) {
  while (list != nullptr) {
    SLOT_REF* next = list->next;
    mem_delete(list);
    list = next;
  }
}

// A slot that does not inherit is refused at once, whatever the parents have. Parent names without
// a schema are passed over.
int32_t slot_inherited_from_parents_p(const LIST_CELL* parent_names, SLOT_SCHEMATA* slot) {
  if (!slot_inherits(slot)) return 0;
  for (; parent_names != nullptr; parent_names = parent_names->next) {
    SCHEMA* p = get_symbol_schema(parent_names->value);
    if (p != nullptr && schema_slot_index(p, slot->name) != -1) return 1;
  }
  return 0;
}

SLOT_REF* collect_inherited_slots(const SLOT_COMBINATION_NODE* combination, const SLOT_REF* excluded,
                                  const LIST_CELL* parent_names, const SLOT_REF* included) {
  // Takes the inheriting slots of the parents that the combination lacks and that are not
  // excluded; a slot in included is taken regardless, if a parent has it. With 3 in the
  // combination, 4 excluded and parents offering 3, 4 and 6, the result is 6, or 3 and 6 when
  // included holds 3.
  SLOT_REF* result = nullptr;
  for (; parent_names != nullptr; parent_names = parent_names->next) {
    SCHEMA* p = get_symbol_schema(parent_names->value);
    if (p == nullptr) continue;
    const SLOT_COMBINATION_NODE* pc = layout_combination(p);
    for (uint16_t i = 0; i < combination_count(pc); ++i) {
      uint16_t id = sco_ids(pc)[i];
      SLOT_SCHEMATA* slot = slot_schema_by_id(id);
      if (slot == nullptr || !slot_inherits(slot)) continue;
      bool lacking = sco_slot_position(combination, id) == -1 && !slot_ref_member_p(excluded, id);
      if (lacking || slot_ref_member_p(included, id)) result = insert_slot_ref(result, slot);
    }
  }
  return result;
}

SLOT_REF* collect_lost_inherited_slots(SCHEMA* record, const SLOT_COMBINATION_NODE* combination,
                                       const SLOT_REF* kept, const LIST_CELL* removed_parents) {
  // A slot is lost when its entry is marked inherited, it is not in kept, and no remaining parent
  // has it. If two parents both have slot 7, removing one keeps it and removing both loses it. Own
  // slots are never reported.
  SLOT_REF* result = nullptr;
  SLOT_ENTRY* entries = schema_entries(record);
  LIST_CELL* parents = schema_parent_names(record);
  for (uint16_t i = 0; i < combination_count(combination); ++i) {
    uint16_t id = sco_ids(combination)[i];
    SLOT_SCHEMATA* slot = slot_schema_by_id(id);
    if (slot == nullptr || slot_ref_member_p(kept, id)) continue;
    int32_t position = sco_slot_position(combination, id);
    if ((entries[position].flags & kEntryInherited) == 0) continue;
    bool stays = false;
    // A clean instance skips the search among parents, so each inherited slot outside kept counts
    // as lost.
    if (!is_clean_instance(record))
      for (LIST_CELL* p = parents; p != nullptr && !stays; p = p->next) {
        if (list_member(removed_parents, p->value)) continue;
        SCHEMA* ps = get_symbol_schema(p->value);
        stays = ps != nullptr && schema_slot_index(ps, slot->name) != -1;
      }
    if (!stays) result = insert_slot_ref(result, slot);
  }
  free_list_cells(parents);
  return result;
}

// Copies the names in the order of entry 0 into new cells, which the caller must free.
LIST_CELL* schema_parent_names(SCHEMA* s) {
  LIST_CELL* result = nullptr;
  LIST_CELL** tail = &result;
  for (SLOT_VALUE* v = schema_entries(s)[0].values; v != nullptr; v = v->next) {
    *tail = make_list_cell(v->value, nullptr);
    tail = &(*tail)->next;
  }
  return result;
}

// ---------------------------------------------------------------- creation

namespace {

// Sets just the flags and the entries; children, sco, spc and inh_vecs hold no defined value until
// the caller fills them. The entries are addressed directly because the header does not yet tell
// the record's kind.
NORMAL_SCHEMATA* alloc_normal(uint16_t slots) {
  NORMAL_SCHEMATA* r = static_cast<NORMAL_SCHEMATA*>(mem_alloc(normal_record_units(slots)));
  r->flags = 0;
  SLOT_ENTRY* e = reinterpret_cast<SLOT_ENTRY*>(r + 1);
  // The bound includes slots itself, because entry 0 comes on top of the slots of the combination.
  for (uint16_t i = 0; i <= slots; ++i) init_slot_entry(&e[i], 0, 0);
  return r;
}

CLEAN_INSTANCE_SCHEMATA* alloc_clean(uint16_t slots) {
  CLEAN_INSTANCE_SCHEMATA* r = static_cast<CLEAN_INSTANCE_SCHEMATA*>(mem_alloc(clean_record_units(slots)));
  r->flags = 0;
  SLOT_ENTRY* e = reinterpret_cast<SLOT_ENTRY*>(r + 1);
  for (uint16_t i = 0; i <= slots; ++i) init_slot_entry(&e[i], 0, 0);
  return r;
}

// The own and inherited slots of a new or re-laid record, at their places
// in the layout combination.
void lay_own_and_inherited(SCHEMA* s, const SLOT_COMBINATION_NODE* layout, const SLOT_REF* own,
                           const SLOT_REF* inherited, int32_t reset, bool traced) {
  // Entries are overwritten without being freed, so this must run after old entries have been
  // moved, and with slots that have no values to keep. A slot in both lists ends up inherited, as
  // that loop runs last.
  SLOT_ENTRY* entries = schema_entries(s);
  for (const SLOT_REF* r = own; r != nullptr; r = r->next) {
    int32_t p = sco_slot_position(layout, r->slot->slot_id);
    if (p < 0) continue;
    init_slot_entry(&entries[p], 0, reset);
    announce_own_entry(s, &entries[p], r->slot, reset, traced);
  }
  if (own != nullptr && reset) s->flags |= kSchemaHasResetData;
  for (const SLOT_REF* r = inherited; r != nullptr; r = r->next) {
    int32_t p = sco_slot_position(layout, r->slot->slot_id);
    if (p < 0) continue;
    // An inherited entry is not marked as reset data, and it gets neither a justification nor
    // logical support here.
    init_slot_entry(&entries[p], 1, 0);
    if (trace_schemata_switch != 0 || traced) ui_schema_slot_asserted(s->name, r->slot->name, nullptr);
  }
}

kel_object relation_slot_name(const SCHEMA* s) {
  return (s->flags & (kSchemaFullLayout | kSchemaCleanInstance)) != 0 || is_slot_schema(s) ? INSTANCE_OF_SYMBOL
                                                                                            : IS_A_SYMBOL;
}

}  // namespace

SCHEMA* make_schema(kel_object name) {
  if (name == nullptr || kel_type(name) != KT_SYMBOL) {
    a_warning("A schema must have a symbol as its name.");
    return nullptr;
  }
  // The new schema has no slots and no parents, hence the null combination, the single entry 0 and
  // the place on the root list.
  NORMAL_SCHEMATA* r = alloc_normal(0);
  init_schema_header(r, name, 1, 0);
  r->flags |= kSchemaByReference;
  r->children = nullptr;
  r->sco = nullptr;
  r->spc = nullptr;
  r->inh_vecs = construct_inh_vec(r);
  add_root(name);
  if (trace_schemata_switch) ui_schema_slot_asserted(name, nullptr, nullptr);
  set_symbol_schema(r);
  return r;
}

NORMAL_SCHEMATA* create_normal_schema(kel_object name, SLOT_COMBINATION_NODE* combination, SLOT_GROUP* relation,
                                      const SLOT_REF* inherited, const SLOT_REF* own, kel_object documentation,
                                      int32_t reset) {
  NORMAL_SCHEMATA* r = alloc_normal(combination_count(combination));
  init_schema_header(r, name, 1, reset);
  // This flag decides what relation_slot_name answers below, so it is set before the relation gets
  // its support. Without a relation group the record counts as IS_A.
  if (relation != nullptr && relation->slot->name == INSTANCE_OF_SYMBOL) r->flags |= kSchemaFullLayout;
  if (documentation != nullptr) r->documentation = documentation;
  r->children = nullptr;
  r->inh_vecs = nullptr;
  r->sco = combination;
  r->spc = nullptr;
  SLOT_ENTRY* entry0 = &schema_entries(r)[0];
  init_slot_entry(entry0, 0, reset);
  if (inside_logical_rhs() && !reset) {
    add_slot_log_sup(name, relation_slot_name(r), &entry0->log_support);
    entry0->flags |= kEntryLogical;
  }
  if (relation != nullptr) {
    if (trace_schemata_switch) ui_schema_slot_asserted(name, relation->slot->name, nullptr);
    // The parents must be in entry 0 before construct_inh_vec and insert_parent_references, which
    // are handed nothing but the record. The returned group list is not used and is freed at once.
    free_slot_group_list(insert_slot_values_multiple(r, relation->slot, entry0, relation->values, 0, reset));
  }
  r->inh_vecs = construct_inh_vec(r);
  insert_parent_references(r);
  lay_own_and_inherited(r, combination, own, inherited, reset, false);
  // Binding comes last, so a lookup of the name does not meet a half-laid record.
  set_symbol_schema(r);
  return r;
}

CLEAN_INSTANCE_SCHEMATA* create_clean_instance(kel_object name, NORMAL_SCHEMATA* class_record,
                                               const SLOT_REF* inherited, const SLOT_REF* own,
                                               kel_object documentation, int32_t reset) {
  // The record takes its size and slot places from the class and keeps no pointer to the
  // combination, so a later change to the class layout has to re-lay its clean instances too.
  SLOT_COMBINATION_NODE* layout = class_record->sco;
  CLEAN_INSTANCE_SCHEMATA* r = alloc_clean(combination_count(layout));
  init_schema_header(r, name, 2, reset);
  SLOT_ENTRY* entry0 = &schema_entries(r)[0];
  init_slot_entry(entry0, 0, reset);
  if (record_justifications) record_justification(name, INSTANCE_OF_SYMBOL, nullptr);
  if (inside_logical_rhs() && !reset) {
    add_slot_log_sup(name, INSTANCE_OF_SYMBOL, &entry0->log_support);
    entry0->flags |= kEntryLogical;
  }
  if (trace_schemata_switch) {
    ui_schema_slot_asserted(name, INSTANCE_OF_SYMBOL, nullptr);
    ui_schema_slot_asserted(name, INSTANCE_OF_SYMBOL, class_record->name);
  }
  // The one parent value is built directly instead of through insert_slot_values_multiple, so its
  // trace, justification and support are supplied here, after those of the slot.
  SLOT_VALUE* v = make_slot_value(class_record->name, 0, reset);
  entry0->values = v;
  if (record_justifications) record_justification(name, INSTANCE_OF_SYMBOL, class_record->name);
  if (inside_logical_rhs() && !reset) {
    add_slot_value_log_sup(name, INSTANCE_OF_SYMBOL, class_record->name, &v->log_support);
    v->flags |= kEntryLogical;
  }
  if (documentation != nullptr) r->documentation = documentation;
  insert_parent_references(r);
  lay_own_and_inherited(r, layout, own, inherited, reset, false);
  set_symbol_schema(r);
  return r;
}

NORMAL_SCHEMATA* init_copied_normal(SCHEMA* old, SLOT_COMBINATION_NODE* new_combination,
                                    SLOT_COMBINATION_NODE* old_combination, LIST_CELL* add_relation,
                                    LIST_CELL* remove_relation, const SLOT_REF* inherited, const SLOT_REF* own,
                                    kel_object documentation, int32_t reset, int32_t parents_changed,
                                    int32_t current_only) {
  // Builds the replacement for old under a new combination and consumes old. A clean instance
  // becomes a full-layout record with its own combination, vectors and parent references; a normal
  // record hands over its children, and its vectors too if the parents did not change.
  bool old_clean = is_clean_instance(old);
  NORMAL_SCHEMATA* r = alloc_normal(combination_count(new_combination));
  copy_schema_header(old, r);
  if (old_clean) {
    r->flags |= kSchemaFullLayout | kSchemaClass;
    r->flags &= static_cast<uint16_t>(~kSchemaCleanInstance);
  }
  if (documentation != nullptr) r->documentation = documentation;
  r->sco = new_combination;
  r->spc = old_clean ? nullptr : as_normal(old)->spc;
  r->children = nullptr;
  r->inh_vecs = nullptr;
  SLOT_ENTRY* old_entries = schema_entries(old);
  SLOT_ENTRY* entry0 = &schema_entries(r)[0];
  // From here both records share the parent values, and the edits below go through the new entry.
  copy_slot_entry(&old_entries[0], entry0);
  kel_object relation_name = (old->flags & (kSchemaFullLayout | kSchemaCleanInstance)) ? INSTANCE_OF_SYMBOL
                                                                                      : IS_A_SYMBOL;
  SLOT_SCHEMATA* relation_slot = find_slot_schema(relation_name);
  if (record_justifications && add_relation != nullptr) record_justification(r->name, relation_name, nullptr);
  // Inside a logical right-hand side the relation gains one more support. Outside it the support
  // is dropped, so the relation no longer depends on any condition.
  if (entry0->flags & kEntryLogical) {
    if (inside_logical_rhs()) {
      add_slot_log_sup(r->name, relation_name, &entry0->log_support);
    } else {
      free_log_support(r->name, relation_name, nullptr, &entry0->log_support);
      entry0->flags &= static_cast<uint16_t>(~kEntryLogical);
    }
  }
  // Must run while entry 0 still names the former parents; once values are removed or added, they
  // could not be found from the record.
  if (parents_changed || old_clean) remove_parent_references(r);
  // Unchanged parents let the new record take the vectors over further down, so they are freed
  // only on a change. A clean instance has none to free.
  if (parents_changed && !old_clean) free_inh_vecs(as_normal(old));
  if (remove_relation != nullptr)
    free_slot_group_list(delete_slot_values(r, relation_slot, entry0, remove_relation, 0, 0, 0, current_only));
  if (add_relation != nullptr)
    free_slot_group_list(insert_slot_values_multiple(r, relation_slot, entry0, add_relation, 0, reset));
  if (old_clean) {
    r->inh_vecs = construct_inh_vec(r);
    insert_parent_references(r);
  } else {
    r->children = as_normal(old)->children;
    if (parents_changed) {
      r->inh_vecs = construct_inh_vec(r);
      insert_parent_references(r);
    } else {
      r->inh_vecs = as_normal(old)->inh_vecs;
    }
  }
  // Only the first parent is checked; a record whose parents have all been removed passes.
  if (entry0->values != nullptr && get_symbol_schema(entry0->values->value) == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: INIT_COPIED_NORMAL has bad parent.");
  SLOT_ENTRY* new_entries = schema_entries(r);
  // With old slots 3 and 5 and new slots 5 and 8, the entry of 5 is moved, the values of 3 are
  // freed, and 8 is left for lay_own_and_inherited. Position 0 is the relation, already copied, so
  // a slot's place must be above 0.
  for (uint16_t i = 0; i < combination_count(old_combination); ++i) {
    uint16_t id = sco_ids(old_combination)[i];
    int32_t from = sco_slot_position(old_combination, id);
    int32_t to = sco_slot_position(new_combination, id);
    if (to > 0)
      copy_slot_entry(&old_entries[from], &new_entries[to]);
    else
      free_entry_values(r, slot_schema_by_id(id), &old_entries[from]);
  }
  bool traced = (r->flags & kSchemaTraced) != 0;
  lay_own_and_inherited(r, new_combination, own, inherited, reset, traced);
  // The name must point to the new record before the old block is freed, or the table would keep a
  // dangling pointer.
  set_symbol_schema(r);
  // A clean instance is sized by the combination passed in, since its parent value may have been
  // changed or freed by now and no longer lead to the class it was laid out for.
  free_schema_record(old, old_clean ? old_combination : as_normal(old)->sco);
  return r;
}

CLEAN_INSTANCE_SCHEMATA* convert_to_clean_instance(SCHEMA* old, NORMAL_SCHEMATA* class_record,
                                                   SLOT_COMBINATION_NODE* old_combination, kel_object class_name,
                                                   const SLOT_REF* inherited, kel_object documentation,
                                                   int32_t reset) {
  bool old_clean = is_clean_instance(old);
  // A class_name overrides class_record and must name an existing schema of normal layout, as the
  // result is used without a test.
  NORMAL_SCHEMATA* cls = class_name != nullptr ? as_normal(get_symbol_schema(class_name)) : class_record;
  SLOT_COMBINATION_NODE* layout = cls->sco;
  CLEAN_INSTANCE_SCHEMATA* r = alloc_clean(combination_count(layout));
  copy_schema_header(old, r);
  r->flags |= kSchemaCleanInstance;
  // A clean record has no field for a combination, vectors or spc of its own, so the flags that
  // speak of them are cleared.
  r->flags &= static_cast<uint16_t>(~(kSchemaClass | kSchemaFullLayout | kSchemaOwnsSpc | kSchemaByReference));
  if (documentation != nullptr) r->documentation = documentation;
  if (!old_clean) free_inh_vecs(as_normal(old));
  SLOT_ENTRY* old_entries = schema_entries(old);
  SLOT_ENTRY* entry0 = &schema_entries(r)[0];
  copy_slot_entry(&old_entries[0], entry0);
  if (class_name != nullptr && record_justifications) record_justification(r->name, INSTANCE_OF_SYMBOL, nullptr);
  if (entry0->flags & kEntryLogical) {
    if (!inside_logical_rhs() || reset) {
      free_log_support(r->name, INSTANCE_OF_SYMBOL, nullptr, &entry0->log_support);
      entry0->flags &= static_cast<uint16_t>(~kEntryLogical);
    } else {
      add_slot_log_sup(r->name, INSTANCE_OF_SYMBOL, &entry0->log_support);
    }
  }
  if (class_name != nullptr && entry0->values != nullptr) {
    SLOT_VALUE* v = entry0->values;
    if (trace_schemata_switch) ui_schema_slot_asserted(r->name, INSTANCE_OF_SYMBOL, class_name);
    // The parent value is changed in place, and the old class is kept because its support has to
    // be released under the old name before support for the new class is added.
    kel_object old_class = v->value;
    v->value = class_name;
    if (record_justifications) record_justification(r->name, INSTANCE_OF_SYMBOL, class_name);
    if (v->flags & kEntryLogical) free_log_support(r->name, INSTANCE_OF_SYMBOL, old_class, &v->log_support);
    if (inside_logical_rhs() && !reset) {
      add_slot_value_log_sup(r->name, INSTANCE_OF_SYMBOL, class_name, &v->log_support);
      v->flags |= kEntryLogical;
    } else {
      v->flags &= static_cast<uint16_t>(~kEntryLogical);
    }
  }
  SLOT_ENTRY* new_entries = schema_entries(r);
  for (uint16_t i = 0; i < combination_count(old_combination); ++i) {
    uint16_t id = sco_ids(old_combination)[i];
    int32_t from = sco_slot_position(old_combination, id);
    int32_t to = sco_slot_position(layout, id);
    if (to > 0)
      copy_slot_entry(&old_entries[from], &new_entries[to]);
    else
      free_entry_values(r, slot_schema_by_id(id), &old_entries[from]);
  }
  bool traced = (r->flags & kSchemaTraced) != 0;
  for (const SLOT_REF* s = inherited; s != nullptr; s = s->next) {
    int32_t p = sco_slot_position(layout, s->slot->slot_id);
    if (p < 0) continue;
    if (trace_schemata_switch || traced) ui_schema_slot_asserted(r->name, s->slot->name, nullptr);
    // Initialising clears log_support, so it comes before support is added. Unlike
    // lay_own_and_inherited, this loop gives inherited slots a justification and logical support.
    init_slot_entry(&new_entries[p], 1, 0);
    if (record_justifications) record_justification(r->name, s->slot->name, nullptr);
    if (inside_logical_rhs() && !reset) {
      add_slot_log_sup(r->name, s->slot->name, &new_entries[p].log_support);
      new_entries[p].flags |= kEntryLogical;
    }
  }
  if (inherited != nullptr && reset) r->flags |= kSchemaHasResetData;
  set_symbol_schema(r);
  // Needs the old record intact, so it runs between the rebinding and the freeing.
  if (!old_clean) release_schema_spc(old);
  free_schema_record(old, old_clean ? old_combination : as_normal(old)->sco);
  return r;
}
