// Justification records: why each fact, schema, slot and slot value exists.
#include "engine/just.h"

#include <cstring>
#include <unordered_set>

#include "core/ex.h"
#include "core/gc.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/fpat.h"
#include "engine/install.h"
#include "engine/pm.h"
#include "engine/run.h"

// Maintains a graph that links recorded items to the JUSTs that justify them and to the JUSTs they
// support. record_justification finds or makes the item's data record through find_just_data,
// takes current_justification or has make_current_justification build one, and links the two; for
// a rule firing the JUST also lists the item. Fact records are hashed by number and schema records
// by name symbol into one shared bucket array, with slot and value records nested beneath their
// schema. install_justifications must run at start-up, since it connects the recorder to the fact
// base, the collector and re-initialisation.
JUST_DATA** JUSTIFICATION_HASH_TABLE = nullptr;
JUST* deffacts_justification = nullptr;
JUST* defschema_justification = nullptr;
JUST* top_assert_justification = nullptr;
JustSchemaServices just_schema_services;

namespace {

// The rule JUSTs that exist. A firing's JUST kept by a RUN that was
// entered again (and put back when the inner RUN returns) may have been
// freed meanwhile, when recording was switched off and on again; it is
// then not used.
std::unordered_set<JUST*> live_justs;

bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }

size_t just_units(uint16_t count) { return units_for(sizeof(JUST) + count * sizeof(JUST_DATA*)); }

size_t data_units(uint8_t kind) {
  switch (kind) {
    case FACT_JUST: return units_of<FACT_JUST_DATA>();
    case SCHEMA_JUST: return units_of<SCHEMA_JUST_DATA>();
    case SLOT_JUST: return units_of<SLOT_JUST_DATA>();
    default: return units_of<SLOT_VALUE_JUST_DATA>();
  }
}

// The complement of a negative number is never negative, even for the smallest int32_t, where
// negation would overflow. For example -1 becomes 0 and lands in bucket 0, and -1011 becomes 1010
// and lands in bucket 1.
int bucket_of_number(int32_t n) {
  if (n < 0) n = ~n;
  return n % kJustBuckets;
}
int bucket_of_symbol(kel_object s) { return s->hash % kJustBuckets; }

// Only fact and schema records are chained in buckets, so any kind other than FACT_JUST is read as
// a schema record here.
JUST_DATA* bucket_next(JUST_DATA* d) {
  return d->kind == FACT_JUST ? as_fact_just(d)->next : as_schema_just(d)->next;
}
void set_bucket_next(JUST_DATA* d, JUST_DATA* next) {
  if (d->kind == FACT_JUST)
    as_fact_just(d)->next = next;
  else
    as_schema_just(d)->next = next;
}
// Adds at the tail, so a bucket keeps creation order. The new record must arrive with a null next,
// which the zero fill in make_just_data provides.
void append_to_bucket(int bucket, JUST_DATA* d) {
  JUST_DATA* last = JUSTIFICATION_HASH_TABLE[bucket];
  if (last == nullptr) {
    JUSTIFICATION_HASH_TABLE[bucket] = d;
    return;
  }
  while (bucket_next(last) != nullptr) last = bucket_next(last);
  set_bucket_next(last, d);
}

bool has_just(JUST_REF* list, JUST* j) {
  for (; list != nullptr; list = list->next)
    if (list->just == j) return true;
  return false;
}

// mark_refs reaches a kind only through a record that lists its JUST, so the symbol of a fixed
// JUST that no item uses yet would go unmarked; the permanent bit covers that case.
kel_object fixed_kind(const char* text) {
  kel_object s = a_string_to_symbol(text);
  s->header |= kPermanentBit;
  return s;
}

void make_fixed_justifications() {
  // A re-initialisation has abandoned every record: start from no table,
  // then re-apply the switch that CLEAR keeps.
  int32_t was_on = record_justifications;
  JUSTIFICATION_HASH_TABLE = nullptr;
  // Clearing the flag makes the call at the end see a change from off to on and allocate a new
  // table. With the flag still set that call would do nothing and the table would stay null.
  record_justifications = 0;
  current_justification = nullptr;
  // Must come before the make_just calls below, which enter the new fixed JUSTs in the set.
  live_justs.clear();
  forget_just_states();
  deffacts_justification = make_just(0, fixed_kind("DEFFACTS statement"));
  defschema_justification = make_just(0, fixed_kind("DEFSCHEMA statement"));
  top_assert_justification = make_just(0, fixed_kind("Top Assert"));
  if (was_on) a_set_record_justifications(true);
}

void record_fact_justification(FACT* fact, void*, void*) { record_justification(fact_object(fact), nullptr, nullptr); }

void mark_refs(JUST_REF* list) {
  for (; list != nullptr; list = list->next) mark_value(list->just->kind);
}

void mark_records() {
  if (!record_justifications || JUSTIFICATION_HASH_TABLE == nullptr) return;
  for (int b = 0; b < kJustBuckets; ++b) {
    for (JUST_DATA* d = JUSTIFICATION_HASH_TABLE[b]; d != nullptr; d = bucket_next(d)) {
      mark_refs(d->justifications);
      // A fact record holds a number and no further objects, so marking the kinds of its
      // justifications is enough.
      if (d->kind != SCHEMA_JUST) continue;
      SCHEMA_JUST_DATA* s = as_schema_just(d);
      mark_value(s->name);
      for (SLOT_JUST_DATA* slot = s->slots; slot != nullptr; slot = slot->next) {
        mark_value(slot->slot);
        mark_refs(slot->head.justifications);
        for (SLOT_VALUE_JUST_DATA* v = slot->values; v != nullptr; v = v->next) {
          mark_atom(v->value);
          mark_refs(v->head.justifications);
        }
      }
    }
  }
}

void (*previous_make_fixed_justifications)() = nullptr;
void chained_make_fixed_justifications() {
  if (previous_make_fixed_justifications != nullptr) previous_make_fixed_justifications();
  make_fixed_justifications();
}

}  // namespace

void register_just_functions();

// Once the address is gone from the set, record_justification rejects a saved pointer to this JUST
// without reading through it.
void forget_just(JUST* j) { live_justs.erase(j); }

// Compares identity, not kind, so a rule whose name happens to equal one of the fixed texts is
// still treated as an ordinary firing.
bool fixed_just_p(const JUST* j) {
  return j != nullptr && (j == deffacts_justification || j == defschema_justification || j == top_assert_justification);
}

// ---------------------------------------------------------------- the schema system's side

int32_t default_schema_just_recorded_p(JUST_DATA* record, JUST* just) {
  // Looks only below the given record: a slot's own list is not examined when the slot is passed
  // in, nor a schema's own list. A result of 1 therefore means that the JUST is already recorded
  // at a finer level. Fact and value records have nothing below them and give 0.
  if (record == nullptr) return 0;
  if (record->kind == SLOT_JUST) {
    for (SLOT_VALUE_JUST_DATA* v = as_slot_just(record)->values; v != nullptr; v = v->next)
      if (has_just(v->head.justifications, just)) return 1;
    return 0;
  }
  if (record->kind == SCHEMA_JUST) {
    for (SLOT_JUST_DATA* s = as_schema_just(record)->slots; s != nullptr; s = s->next) {
      if (has_just(s->head.justifications, just)) return 1;
      if (default_schema_just_recorded_p(&s->head, just)) return 1;
    }
  }
  return 0;
}

// Climbs the owner pointers from the record to its schema. A schema record leaves the slot null,
// and a fact record or a null record leaves both results null.
void default_get_schema_just_data_names(JUST_DATA* record, kel_object* schema, kel_object* slot) {
  *schema = nullptr;
  *slot = nullptr;
  if (record == nullptr) return;
  switch (record->kind) {
    case SCHEMA_JUST: *schema = as_schema_just(record)->name; break;
    case SLOT_JUST:
      *slot = as_slot_just(record)->slot;
      *schema = as_slot_just(record)->owner->name;
      break;
    case SLOT_VALUE_JUST: {
      SLOT_JUST_DATA* s = as_slot_value_just(record)->owner;
      *slot = s->slot;
      *schema = s->owner->name;
      break;
    }
    default: break;
  }
}

int32_t schema_just_recorded_p(JUST_DATA* record, JUST* just) {
  return just_schema_services.schema_just_recorded_p ? just_schema_services.schema_just_recorded_p(record, just)
                                                     : default_schema_just_recorded_p(record, just);
}

void get_schema_just_data_names(JUST_DATA* record, kel_object* schema, kel_object* slot) {
  if (just_schema_services.get_schema_just_data_names)
    just_schema_services.get_schema_just_data_names(record, schema, slot);
  else
    default_get_schema_just_data_names(record, schema, slot);
}

// ---------------------------------------------------------------- records

JUST* make_just(uint16_t count, kel_object kind) {
  // The supporting pointers sit directly behind the record in the same block, so count cannot grow
  // after this allocation.
  auto* j = static_cast<JUST*>(mem_alloc(just_units(count)));
  j->kind = kind;
  j->count = count;
  j->justified = nullptr;
  for (uint16_t i = 0; i < count; ++i) just_supports(j)[i] = nullptr;
  live_justs.insert(j);
  return j;
}

JUST_DATA* make_just_data(int kind) {
  static const uint8_t kinds[] = {FACT_JUST, SCHEMA_JUST, SLOT_JUST, SLOT_VALUE_JUST};
  // A kind outside 1 to 4 falls back to 1, a fact record; 3 picks index 2, SLOT_JUST.
  uint8_t k = kinds[(kind < 1 || kind > 4 ? 1 : kind) - 1];
  size_t units = data_units(k);
  auto* d = static_cast<JUST_DATA*>(mem_alloc(units));
  // find_just_data fills in only names, numbers and owners, and relies on this clearing for null
  // lists and null next links.
  std::memset(static_cast<void*>(d), 0, units * kUnitBytes);
  d->kind = k;
  return d;
}

JUST_DATA* find_just_data(kel_object item, kel_object slot, kel_object value, int32_t create) {
  if (JUSTIFICATION_HASH_TABLE == nullptr || item == nullptr) return nullptr;
  uint16_t type = kel_type(item);
  // A FACT and its INTEGER number lead to the same record, so a record can still be looked up by
  // number after its FACT is gone.
  if (type == KT_INTEGER || type == KT_FACT) {
    int32_t number = type == KT_INTEGER ? item->u.i : fact_number(object_fact(item));
    int b = bucket_of_number(number);
    for (JUST_DATA* d = JUSTIFICATION_HASH_TABLE[b]; d != nullptr; d = bucket_next(d))
      if (d->kind == FACT_JUST && as_fact_just(d)->number == number) return d;
    if (!create) return nullptr;
    JUST_DATA* d = make_just_data(1);
    as_fact_just(d)->number = number;
    append_to_bucket(b, d);
    return d;
  }
  if (type != KT_SYMBOL) return nullptr;
  int b = bucket_of_symbol(item);
  JUST_DATA* found = nullptr;
  for (JUST_DATA* d = JUSTIFICATION_HASH_TABLE[b]; d != nullptr; d = bucket_next(d))
    if (d->kind == SCHEMA_JUST && as_schema_just(d)->name == item) {
      found = d;
      break;
    }
  if (found == nullptr) {
    if (!create) return nullptr;
    found = make_just_data(2);
    as_schema_just(found)->name = item;
    append_to_bucket(b, found);
  }
  // Without a slot the schema record is the answer, even if a value was passed.
  if (is_nil(slot)) return found;
  SCHEMA_JUST_DATA* schema = as_schema_just(found);
  // sp points at the link itself, so when the search fails it rests on the null link at the end
  // and the new slot record is stored there, keeping creation order.
  SLOT_JUST_DATA** sp = &schema->slots;
  while (*sp != nullptr && (*sp)->slot != slot) sp = &(*sp)->next;
  if (*sp == nullptr) {
    if (!create) return nullptr;
    SLOT_JUST_DATA* s = as_slot_just(make_just_data(3));
    s->slot = slot;
    s->owner = schema;
    *sp = s;
  }
  SLOT_JUST_DATA* s = *sp;
  if (is_nil(value)) return &s->head;
  // Values match by object identity: equal contents held in two different objects get two records.
  SLOT_VALUE_JUST_DATA** vp = &s->values;
  while (*vp != nullptr && (*vp)->value != value) vp = &(*vp)->next;
  if (*vp == nullptr) {
    if (!create) return nullptr;
    SLOT_VALUE_JUST_DATA* v = as_slot_value_just(make_just_data(4));
    v->value = value;
    v->owner = s;
    // The record keeps the SEQUENCE beyond this call, so it takes a reference of its own.
    if (kel_type(value) == KT_SEQUENCE) hold_sequence(value);
    *vp = v;
  }
  return &(*vp)->head;
}

// Keeps the list free of duplicates. A new entry goes to the front, and a JUST already present
// leaves the list unchanged. The caller must store the result back as the new head.
JUST_REF* add_just_ref(JUST_REF* list, JUST* just) {
  if (has_just(list, just)) return list;
  auto* r = mem_new<JUST_REF>();
  r->just = just;
  r->next = list;
  return r;
}

JUST_ITEM_REF* add_just_item_ref(JUST_ITEM_REF* list, JUST_DATA* record) {
  for (JUST_ITEM_REF* r = list; r != nullptr; r = r->next)
    if (r->record == record) return list;
  auto* r = mem_new<JUST_ITEM_REF>();
  r->record = record;
  r->next = list;
  return r;
}

// Walking by link address lets the head be removed like any other cell, but the caller must store
// the returned head. Stopping at the first match is enough because add_just_ref admits no
// duplicates. When nothing matches, error decides between raising DEFAULT-ERROR and returning the
// list as it was.
JUST_REF* delete_from_just_ref_list(JUST_REF* list, JUST* just, int32_t error) {
  for (JUST_REF** p = &list; *p != nullptr; p = &(*p)->next) {
    if ((*p)->just != just) continue;
    JUST_REF* gone = *p;
    *p = gone->next;
    mem_delete(gone);
    return list;
  }
  if (error)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: DELETE_FROM_JUST_REF_LIST found missing justification data.");
  return list;
}

JUST_ITEM_REF* delete_from_just_item_ref_list(JUST_ITEM_REF* list, JUST_DATA* record, int32_t error) {
  for (JUST_ITEM_REF** p = &list; *p != nullptr; p = &(*p)->next) {
    if ((*p)->record != record) continue;
    JUST_ITEM_REF* gone = *p;
    *p = gone->next;
    mem_delete(gone);
    return list;
  }
  if (error)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: DELETE_FROM_JUST_ITEM_REF_LIST found missing justification data.");
  return list;
}

// Copies references into new cells and leaves the source list alone. Adding at the front reverses
// the order: A, B joined to an empty list gives B, A.
JUST_REF* union_just_refs(JUST_REF* list, JUST_REF* accumulated, int32_t include_fixed) {
  for (; list != nullptr; list = list->next)
    if (include_fixed || !fixed_just_p(list->just)) accumulated = add_just_ref(accumulated, list->just);
  return accumulated;
}

// Gathers the lists of the record and of everything nested below it, each JUST once. The cells are
// fresh and belong to the caller, who releases them with free_just_ref_list.
JUST_REF* collect_item_justs(JUST_DATA* record, int32_t which, int32_t include_fixed) {
  auto pick = [which](JUST_DATA* d) { return which ? d->justifications : d->supports; };
  JUST_REF* out = nullptr;
  if (record == nullptr) return out;
  out = union_just_refs(pick(record), out, include_fixed);
  auto add_values = [&](SLOT_JUST_DATA* s) {
    for (SLOT_VALUE_JUST_DATA* v = s->values; v != nullptr; v = v->next)
      out = union_just_refs(pick(&v->head), out, include_fixed);
  };
  if (record->kind == SCHEMA_JUST) {
    for (SLOT_JUST_DATA* s = as_schema_just(record)->slots; s != nullptr; s = s->next) {
      out = union_just_refs(pick(&s->head), out, include_fixed);
      add_values(s);
    }
  } else if (record->kind == SLOT_JUST) {
    add_values(as_slot_just(record));
  }
  return out;
}

// Frees the cells only; the JUSTs they point to stay.
void free_just_ref_list(JUST_REF* list) {
  while (list != nullptr) {
    JUST_REF* next = list->next;
    mem_delete(list);
    list = next;
  }
}

// ---------------------------------------------------------------- recording

JUST* make_current_justification() {
  JUST* j = nullptr;
  // The fixed sources are tested first, so a deffacts or defschema assertion gets its fixed JUST
  // even while a match is current.
  if (asserting_deffacts) {
    j = deffacts_justification;
  } else if (defschema_flag) {
    j = defschema_justification;
  } else if (current_match != nullptr && current_rule != nullptr) {
    GROWABLE_VECTOR* records = make_vector(8);
    uint16_t count = 0;
    LEFT_PART_MATCH* m = current_match;
    RHS_BIND** bindings = lpm_bindings(m);
    int depth = m->join != nullptr ? join_depth(m->join) : 0;
    for (int i = 0; i < depth; ++i) {
      RHS_BIND* b = bindings[i];
      // A place that bound nothing contributes no support.
      if (b == nullptr || b->count == 0) continue;
      kel_object first = rhs_values(b)[0];
      if (first != nullptr && is_fact(first)) {
        if (count >= records->capacity) grow_vector(records);
        // With create set, a matched fact asserted while recording was off gets its record now, so
        // the support is not lost.
        vector_slots(records)[count++] = find_just_data(first, nullptr, nullptr, 1);
      } else if (just_schema_services.construct_schema_just != nullptr) {
        // The service may grow the vector into a different one, so the returned pointer must
        // replace the old one.
        records = just_schema_services.construct_schema_just(records, &count, b);
      }
    }
    // The JUST is made only now because its size depends on the final count: three places of which
    // one is empty, the others facts, give a count of 2.
    j = make_just(count, current_rule->name);
    for (uint16_t i = 0; i < count; ++i) {
      auto* d = static_cast<JUST_DATA*>(vector_slots(records)[i]);
      just_supports(j)[i] = d;
      // If one fact matched two places, the JUST holds its record twice, but add_just_ref lists
      // the JUST only once in that record's supports.
      d->supports = add_just_ref(d->supports, j);
    }
    free_vector(records);
  } else {
    j = top_assert_justification;
  }
  // Kept so that later assertions of the same firing share this JUST; record_justification clears
  // it again for the fixed kinds.
  current_justification = j;
  return j;
}

void record_justification(kel_object item, kel_object slot, kel_object value) {
  if (!record_justifications || JUSTIFICATION_HASH_TABLE == nullptr) return;
  JUST_DATA* d = find_just_data(item, slot, value, 1);
  if (d == nullptr) return;
  JUST* j = current_justification;
  // Only the address is looked up, so a JUST already freed is never read. The fixed JUSTs skip the
  // test, and a stale pointer leads to a new JUST below.
  if (j != nullptr && !fixed_just_p(j) && live_justs.count(j) == 0) j = current_justification = nullptr;
  // A newly built firing JUST is not yet in any justifications list, so there is no coarser entry
  // to remove.
  if (j == nullptr) {
    j = make_current_justification();
  } else if (d->kind == SLOT_JUST) {
    // An item justified at a finer level is not also listed at the coarser one.
    if (schema_just_recorded_p(d, j)) return;
    JUST_DATA* schema = &as_slot_just(d)->owner->head;
    schema->justifications = delete_from_just_ref_list(schema->justifications, j, 0);
    j->justified = delete_from_just_item_ref_list(j->justified, schema, 0);
  } else if (d->kind == SLOT_VALUE_JUST) {
    // Moves the JUST down to the finest level. If one firing records schema S, then its slot A,
    // then a value of A, the JUST ends up on the value alone. The deletions pass error 0 because
    // the coarser entries may well be absent.
    JUST_DATA* s = &as_slot_value_just(d)->owner->head;
    JUST_DATA* schema = &as_slot_value_just(d)->owner->owner->head;
    s->justifications = delete_from_just_ref_list(s->justifications, j, 0);
    schema->justifications = delete_from_just_ref_list(schema->justifications, j, 0);
    j->justified = delete_from_just_item_ref_list(j->justified, s, 0);
    j->justified = delete_from_just_item_ref_list(j->justified, schema, 0);
  } else if (d->kind == SCHEMA_JUST) {
    if (schema_just_recorded_p(d, j)) return;
  }
  d->justifications = add_just_ref(d->justifications, j);
  // A fixed JUST is shared by many items and keeps no justified list. Clearing
  // current_justification makes the next assertion determine its source afresh.
  if (fixed_just_p(j))
    current_justification = nullptr;
  else
    j->justified = add_just_item_ref(j->justified, d);
}

// ---------------------------------------------------------------- the switch

bool a_set_record_justifications(bool on) {
  bool previous = record_justifications != 0;
  // Asking for the state already in force changes nothing, so existing records survive a repeated
  // switch-on.
  if (on && !previous) {
    JUSTIFICATION_HASH_TABLE = static_cast<JUST_DATA**>(mem_alloc(units_for(kJustBuckets * sizeof(JUST_DATA*))));
    for (int i = 0; i < kJustBuckets; ++i) JUSTIFICATION_HASH_TABLE[i] = nullptr;
    record_justifications = 1;
  } else if (!on && previous) {
    // Runs while the table is still allocated, since the fact and schema records are reached
    // through its buckets.
    delete_justification_data(1);
    mem_free(JUSTIFICATION_HASH_TABLE, units_for(kJustBuckets * sizeof(JUST_DATA*)));
    JUSTIFICATION_HASH_TABLE = nullptr;
    record_justifications = 0;
    // Otherwise the firing in progress would carry its old JUST into a later switch-on.
    current_justification = nullptr;
  }
  return previous;
}

bool a_get_record_justifications() { return record_justifications != 0; }

// ---------------------------------------------------------------- installation

void install_justifications() {
  // A second pass would save the chained function as its own predecessor, and re-initialisation
  // would then recurse without end.
  static bool installed = false;
  if (installed) return;
  installed = true;
  fact_support_services.record_justification = record_fact_justification;
  gc_hooks.mark_justification_data = mark_records;
  previous_make_fixed_justifications = engine_services.make_fixed_justifications;
  engine_services.make_fixed_justifications = chained_make_fixed_justifications;
  engine_services.register_just_iterators = register_just_functions;
}
