// Deleting justifications and justification data.
//
// A JUST dies when an item it relies on is deleted, or when it no longer
// justifies anything. The lists these functions change are the very lists
// being walked, so every walk re-reads the list through its link field.
#include "engine/justdel.h"

#include <vector>

#include "core/mem.h"
#include "engine/db.h"
#include "engine/just.h"
#include "engine/run.h"

namespace {

// Without an installed schema service no schema data counts as being in its reset state, so
// delete_justification_data(0) then drops the schema records along with the facts.
int32_t default_schema_reset_data_p(kel_object, kel_object, kel_object) { return 0; }

int32_t in_reset_state(kel_object schema, kel_object slot, kel_object value) {
  auto f = just_schema_services.schema_reset_data_p ? just_schema_services.schema_reset_data_p
                                                    : default_schema_reset_data_p;
  return f(schema, slot, value);
}

// The size of a JUST together with the array of count record pointers behind it: for count 3 that
// is sizeof(JUST) plus three pointers. free_just computes the size again from j->count, so count
// must still be the number the block was allocated with.
size_t just_units(uint16_t count) { return units_for(sizeof(JUST) + count * sizeof(JUST_DATA*)); }

void free_data_record(JUST_DATA* d) {
  switch (d->kind) {
    case FACT_JUST: mem_delete(as_fact_just(d)); break;
    case SCHEMA_JUST: mem_delete(as_schema_just(d)); break;
    case SLOT_JUST: mem_delete(as_slot_just(d)); break;
    default: mem_delete(as_slot_value_just(d)); break;
  }
}

// The two lists of a record go, then the record's own parts.
void release_record_lists(JUST_DATA* d) {
  // A null owner frees the JUSTs that rely on this record. Only entries for fixed JUSTs can be
  // left in the list, and the next call frees those.
  release_justs(&d->supports, nullptr);
  free_just_ref_list(d->supports);
  d->supports = nullptr;
  // With the record as owner, a JUST merely loses this item and lives on while it still justifies
  // another one.
  release_justs(&d->justifications, d);
  free_just_ref_list(d->justifications);
  d->justifications = nullptr;
}

// Buckets chain fact and schema records only. Slots and values hang under their schema and must
// not be passed here.
JUST_DATA* bucket_next(JUST_DATA* d) {
  return d->kind == FACT_JUST ? as_fact_just(d)->next : as_schema_just(d)->next;
}

}  // namespace

void free_just(JUST* j) {
  if (j == nullptr || fixed_just_p(j)) return;
  // Iterator states keep raw pointers to JUSTs and records, so they are cut off before anything is
  // freed.
  invalidate_just_states();
  if (current_justification == j) current_justification = nullptr;
  // A record that stands twice among the supports (two patterns matched
  // the same fact) holds one entry for the JUST.
  JUST_DATA** supports = just_supports(j);
  for (uint16_t i = 0; i < j->count; ++i) {
    JUST_DATA* d = supports[i];
    if (d == nullptr) continue;
    bool repeated = false;
    // With supports A, B, A the third entry is found equal to the first and skipped, so A's list
    // is searched for j once.
    for (uint16_t k = 0; k < i; ++k) repeated = repeated || supports[k] == d;
    if (repeated) continue;
    d->supports = delete_from_just_ref_list(d->supports, j, 1);
  }
  while (j->justified != nullptr) {
    JUST_ITEM_REF* r = j->justified;
    // The item is taken off the list before its record is changed, and r is deleted last because
    // r->record is still needed.
    j->justified = r->next;
    r->record->justifications = delete_from_just_ref_list(r->record->justifications, j, 1);
    mem_delete(r);
  }
  forget_just(j);
  mem_free(j, just_units(j->count));
}

void release_justs(JUST_REF** list, JUST_DATA* owner) {
  if (owner == nullptr) {
    // Each free_just unlinks its entry from this list.
    JUST_REF** p = list;
    while (*p != nullptr) {
      // p moves on only past fixed entries. After free_just the same link already holds the
      // following entry.
      if (fixed_just_p((*p)->just))
        p = &(*p)->next;
      else
        free_just((*p)->just);
    }
    return;
  }
  for (JUST_REF* r = *list; r != nullptr; r = r->next) {
    JUST* j = r->just;
    if (fixed_just_p(j)) continue;
    j->justified = delete_from_just_item_ref_list(j->justified, owner, 1);
    // justified is empty by now, so free_just leaves the owner's list alone and r->next stays
    // valid. The caller frees the list itself.
    if (j->justified == nullptr) free_just(j);
  }
}

// The record is not unlinked here. The caller must already have moved the link that led to it, as
// the walks in this file do.
void delete_fact_just_data(JUST_DATA* d) {
  invalidate_just_states();
  release_record_lists(d);
  free_data_record(d);
}

void delete_slot_value_just_data(JUST_DATA* d) {
  invalidate_just_states();
  release_record_lists(d);
  // The value is read and released while the record still exists. Only sequences need a release of
  // their own.
  kel_object v = as_slot_value_just(d)->value;
  if (v != nullptr && kel_type(v) == KT_SEQUENCE) release_sequence(v);
  free_data_record(d);
}

void delete_slot_just_data(JUST_DATA* d) {
  invalidate_just_states();
  SLOT_JUST_DATA* s = as_slot_just(d);
  while (s->values != nullptr) {
    SLOT_VALUE_JUST_DATA* v = s->values;
    s->values = v->next;
    delete_slot_value_just_data(&v->head);
  }
  release_record_lists(d);
  free_data_record(d);
}

void delete_schema_just_data(JUST_DATA* d) {
  invalidate_just_states();
  SCHEMA_JUST_DATA* s = as_schema_just(d);
  while (s->slots != nullptr) {
    SLOT_JUST_DATA* slot = s->slots;
    s->slots = slot->next;
    delete_slot_just_data(&slot->head);
  }
  release_record_lists(d);
  free_data_record(d);
}

void delete_justification_data(int32_t all) {
  if (JUSTIFICATION_HASH_TABLE == nullptr) return;
  invalidate_just_states();
  for (int b = 0; b < kJustBuckets; ++b) {
    JUST_DATA** p = &JUSTIFICATION_HASH_TABLE[b];
    while (*p != nullptr) {
      JUST_DATA* d = *p;
      // The link is moved past d first, since d's own next field goes away with it.
      if (d->kind == FACT_JUST || all) {
        *p = bucket_next(d);
        if (d->kind == FACT_JUST)
          delete_fact_just_data(d);
        else
          delete_schema_just_data(d);
        continue;
      }
      SCHEMA_JUST_DATA* schema = as_schema_just(d);
      // Null slot and value ask about the schema as a whole. If it is not in its reset state, its
      // slots and values go with it unasked.
      if (!in_reset_state(schema->name, nullptr, nullptr)) {
        *p = bucket_next(d);
        delete_schema_just_data(d);
        continue;
      }
      // sp is the link that leads to the slot. For slots a, b, c with b to be dropped, a's link is
      // set to c and sp stays put, so c is examined next.
      for (SLOT_JUST_DATA** sp = &schema->slots; *sp != nullptr;) {
        SLOT_JUST_DATA* slot = *sp;
        if (!in_reset_state(schema->name, slot->slot, nullptr)) {
          *sp = slot->next;
          delete_slot_just_data(&slot->head);
          continue;
        }
        for (SLOT_VALUE_JUST_DATA** vp = &slot->values; *vp != nullptr;) {
          SLOT_VALUE_JUST_DATA* v = *vp;
          if (!in_reset_state(schema->name, slot->slot, v->value)) {
            *vp = v->next;
            delete_slot_value_just_data(&v->head);
            continue;
          }
          vp = &v->next;
        }
        sp = &slot->next;
      }
      p = &as_schema_just(d)->next;
    }
  }
  // Cleared even if the JUST it names outlived the walk.
  current_justification = nullptr;
}
