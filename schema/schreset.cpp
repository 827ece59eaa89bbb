// The reset table of the schema system: finding, saving and freeing the
// reset records and their saved slots, the reset-state test of a schema,
// slot or value, and the collector's marking of the table.
#include "schema/schreset.h"

#include "core/ex.h"
#include "core/gc.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "schema/schema.h"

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
