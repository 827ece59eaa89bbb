// The schema system's part of truth maintenance: taking a logical support
// away from a schema, a slot or a slot value, deciding whether such an item
// (or a schema instantiation that a partial match relies on) is still
// supported, retracting the relation values that name a schema that goes,
// and the schema side of the justification records.
#include "schema/schtms.h"

#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "engine/fpat.h"
#include "engine/just.h"
#include "engine/justusr.h"
#include "engine/log.h"
#include "schema/schapi.h"
#include "schema/schema.h"

namespace {

// ---------------------------------------------------------------- finding the items

// The items under test are kept on the guard list by the address of their
// record (the schema record, the slot entry, the slot value), which stays
// put while a validation runs: validation changes nothing.
kel_object guard_key(const void* record) { return reinterpret_cast<kel_object>(const_cast<void*>(record)); }

SCHEMA* schema_or_error(kel_object name, const char* text) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, text);
  return s;
}

SLOT_ENTRY* slot_entry(SCHEMA* s, int32_t index) { return index < 0 ? nullptr : &schema_entries(s)[index]; }

SLOT_VALUE* value_in(SLOT_VALUE* list, kel_object value) {
  for (; list != nullptr; list = list->next)
    if (list->value == value) return list;
  return nullptr;
}

// The value record through which an IS-A or INSTANCE-OF slot holds an
// ancestor: the schema's own parent value when the ancestor is a parent,
// else the parent value of the nearest ancestor that names it. The
// hierarchy is walked a generation at a time, each schema once; the shared
// list of extended parents is not used, since a validation nested in this
// one may rebuild it.
SLOT_VALUE* ancestor_value(SCHEMA* s, kel_object ancestor) {
  std::vector<SCHEMA*> generation{s};
  std::unordered_set<kel_object> seen{s->name};
  while (!generation.empty()) {
    std::vector<SCHEMA*> next;
    for (SCHEMA* p : generation) {
      if (is_slot_schema(p)) continue;
      for (SLOT_VALUE* v = schema_entries(p)[0].values; v != nullptr; v = v->next) {
        if (v->value == ancestor) return v;
        if (!seen.insert(v->value).second) continue;
        if (SCHEMA* q = get_symbol_schema(v->value)) next.push_back(q);
      }
    }
    generation.swap(next);
  }
  return nullptr;
}

// A value of the slot at the index (for the relation slot of a schema that
// is not a slot schema, any of its ancestors), or null.
SLOT_VALUE* slot_value_of(SCHEMA* s, int32_t index, kel_object value) {
  if (index < 0) return nullptr;
  if (index == 0 && !is_slot_schema(s)) return ancestor_value(s, value);
  return value_in(schema_entries(s)[index].values, value);
}

// The rule the three validations share.
int32_t item_supported(bool logical, const void* record, LOG_SUPPORT* list, LIST_CELL* guard) {
  if (!logical) return 1;
  kel_object key = guard_key(record);
  if (list_member(guard, key)) return 0;
  return log_support_holds_p(key, list, guard);
}

int32_t schema_supported(SCHEMA* s, LIST_CELL* guard) {
  return item_supported((s->flags & kSchemaLogicalSupport) != 0, s, s->log_support, guard);
}
int32_t entry_supported(SLOT_ENTRY* e, LIST_CELL* guard) {
  return item_supported((e->flags & kEntryLogical) != 0, e, e->log_support, guard);
}
int32_t value_supported(SLOT_VALUE* v, LIST_CELL* guard) {
  return item_supported((v->flags & kEntryLogical) != 0, v, v->log_support, guard);
}

// ---------------------------------------------------------------- schema instantiations

// Walks the binding of a schema instantiation after its schema name: slot
// is called for each slot group (bare when no value follows the slot name:
// it is the last element or another group follows), value for each value
// taken (the elements of a segment one by one). What stands between
// #IGNORE# and #END_IGNORE# (the elements of a nested sequence, which is
// itself a value) is passed over. A callback answering false ends the walk
// with false.
template <class Slot, class Value>
bool walk_binding(const RHS_BIND* bind, const char* bad_segment, Slot slot, Value value) {
  const kel_object* v = rhs_values(bind);
  const uint16_t n = bind->count;
  kel_object current = nullptr;
  for (uint16_t i = 1; i < n;) {
    kel_object x = v[i];
    if (x == SLOT_NAME && i + 1 < n) {
      current = v[i + 1];
      bool bare = i + 2 >= n || v[i + 2] == SLOT_NAME;
      if (!slot(current, bare)) return false;
      i = static_cast<uint16_t>(i + 2);
    } else if (x == INTERNED_SEQ_NAME) {
      if (i + 1 >= n || kel_type(v[i + 1]) != KT_SEQUENCE) a_error(DEFAULT_ERROR_SYMBOL, bad_segment);
      kel_object run = v[i + 1];
      for (uint32_t k = 0; k < seq_count(run); ++k)
        if (!value(current, seq_elements(run)[k])) return false;
      i = static_cast<uint16_t>(i + 2);
    } else if (x == IGNORE_NAME) {
      while (i < n && v[i] != END_IGNORE_NAME) ++i;
      ++i;
    } else {
      if (!value(current, x)) return false;
      ++i;
    }
  }
  return true;
}

// ---------------------------------------------------------------- relation registrations

// Whether the referrer holds the name as a local value of the slot.
bool local_relation_value_p(kel_object referrer, kel_object slot, kel_object name) {
  SCHEMA* r = get_symbol_schema(referrer);
  int32_t index = r != nullptr ? schema_slot_index(r, slot) : -1;
  if (index < 0) return false;
  SLOT_VALUE* v = value_in(schema_entries(r)[index].values, name);
  return v != nullptr && (v->flags & kEntryInherited) == 0;
}

// ---------------------------------------------------------------- the seam's queries and removals

int32_t seam_schemap(kel_object schema) { return get_symbol_schema(schema) != nullptr ? 1 : 0; }

int32_t seam_slotp(kel_object schema, kel_object slot) {
  SCHEMA* s = get_symbol_schema(schema);
  return s != nullptr && schema_slot_index(s, slot) >= 0 ? 1 : 0;
}

int32_t seam_schema_value_p(kel_object schema, kel_object slot, kel_object value) {
  SCHEMA* s = get_symbol_schema(schema);
  return s != nullptr && slot_value_of(s, schema_slot_index(s, slot), value) != nullptr ? 1 : 0;
}

void seam_schemad(kel_object schema, int32_t reset) { a_schemad(schema, reset != 0); }
void seam_slotd(kel_object schema, kel_object slot, int32_t reset) { a_slotd(schema, slot, reset != 0); }
void seam_retract_schema_value(kel_object schema, kel_object slot, kel_object value, int32_t reset) {
  a_retract_schema_value(schema, slot, value, reset != 0);
}

// ---------------------------------------------------------------- justification iterators

// The first step of a slot iterator: from a state of the kind `from` that
// stands on slot data (or, with values_only, on slot-value data), a state
// of the kind `kind` that starts at the same position of the same JUST.
kel_object slot_iteration(kel_object data, uint8_t from, bool values_only, uint8_t kind, const char* warning) {
  JUST_DATA_STATE* st = just_data_state_of(data);
  if (st == nullptr) {
    a_warning(warning);
    return NIL_SYMBOL;
  }
  JUST_DATA* d = just_data_state_record(st);
  if ((st->flags & from) == 0 || d == nullptr) return NIL_SYMBOL;
  if (d->kind != SLOT_VALUE_JUST && (values_only || d->kind != SLOT_JUST)) return NIL_SYMBOL;
  uint8_t flags = static_cast<uint8_t>((st->flags & kJustDataSupports) | kind);
  return wrap_just_data_state(flags, -1, nullptr, st->current_index, st->current, st->just);
}

}  // namespace

// ---------------------------------------------------------------- logical support

void subtract_schema_log_sup(kel_object schema, LEFT_PART_MATCH* match) {
  SCHEMA* s = get_symbol_schema(schema);
  if (s == nullptr || (s->flags & kSchemaLogicalSupport) == 0)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SCHEMA_LOG_SUP did not receive proper schema.");
  if (!take_log_support(&s->log_support, match))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SCHEMA_LOG_SUP did not find proper support.");
}

void subtract_slot_log_sup(kel_object schema, kel_object slot, LEFT_PART_MATCH* match) {
  SCHEMA* s = schema_or_error(schema, "Internal Error: SUBTRACT_SLOT_LOG_SUP did not receive proper schema.");
  SLOT_ENTRY* e = slot_entry(s, schema_slot_index(s, slot));
  if (e == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SLOT_LOG_SUP received bad data.");
  if ((e->flags & kEntryLogical) == 0)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SLOT_LOG_SUP does not have proper slot.");
  if (!take_log_support(&e->log_support, match))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SLOT_LOG_SUP did not find proper support.");
}

void subtract_slot_value_log_sup(kel_object schema, kel_object slot, kel_object value, LEFT_PART_MATCH* match) {
  SCHEMA* s = schema_or_error(schema, "Internal Error: SUBTRACT_SLOT_VALUE_LOG_SUP did not receive proper schema.");
  int32_t index = schema_slot_index(s, slot);
  if (index < 0) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SLOT_VALUE_LOG_SUP received bad data.");
  SLOT_VALUE* v = slot_value_of(s, index, value);
  if (v == nullptr || (v->flags & kEntryLogical) == 0)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SLOT_VALUE_LOG_SUP did not find proper value.");
  if (!take_log_support(&v->log_support, match))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SUBTRACT_SLOT_VALUE_LOG_SUP did not find proper support.");
}

int32_t validate_schema(kel_object schema, LIST_CELL* guard) {
  return schema_supported(schema_or_error(schema, "Internal Error: VALIDATE_SCHEMA received bad schema."), guard);
}

int32_t validate_slot(kel_object schema, kel_object slot, LIST_CELL* guard) {
  SCHEMA* s = schema_or_error(schema, "Internal Error: VALIDATE_SLOT received bad schema.");
  SLOT_ENTRY* e = slot_entry(s, schema_slot_index(s, slot));
  if (e == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: VALIDATE_SLOT received bad slot.");
  return entry_supported(e, guard);
}

int32_t validate_slot_value(kel_object schema, kel_object slot, kel_object value, LIST_CELL* guard) {
  SCHEMA* s = schema_or_error(schema, "Internal Error: VALIDATE_SLOT_VALUE received bad schema.");
  int32_t index = schema_slot_index(s, slot);
  if (index < 0) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: VALIDATE_SLOT_VALUE received bad slot.");
  SLOT_VALUE* v = slot_value_of(s, index, value);
  if (v == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: VALIDATE_SLOT_VALUE received bad slot value.");
  return value_supported(v, guard);
}

int32_t validate_schema_bind(RHS_BIND* bind, LIST_CELL* guard) {
  if (bind == nullptr || bind->count == 0) return 0;
  SCHEMA* s = get_symbol_schema(rhs_values(bind)[0]);
  if (s == nullptr) return 0;
  if (bind->count == 1) return schema_supported(s, guard);
  int32_t index = -1;
  auto slot = [&](kel_object name, bool bare) {
    index = schema_slot_index(s, name);
    if (index < 0) return false;
    return !bare || entry_supported(slot_entry(s, index), guard) != 0;
  };
  auto value = [&](kel_object, kel_object v) {
    SLOT_VALUE* found = slot_value_of(s, index, v);
    return found != nullptr && value_supported(found, guard) != 0;
  };
  return walk_binding(bind, "Internal Error: VALIDATE_SCHEMA_BIND found bad segment variable.", slot, value) ? 1 : 0;
}

// ---------------------------------------------------------------- relation values

void remove_relation_values(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) return;
  // The list is taken first: each retraction frees the cell it uses.
  std::vector<std::pair<kel_object, kel_object>> referrers;
  for (RELATION_SUPPORT* r = s->relation_support; r != nullptr; r = r->next) referrers.emplace_back(r->referrer, r->slot);
  for (auto& [referrer, slot] : referrers) {
    if (!local_relation_value_p(referrer, slot, name)) {
      // The value went without taking its registration along (a schema
      // that names itself loses its values after it has left the symbol
      // table): the registration is dropped, there is nothing to retract.
      delete_schema_relation_value(referrer, slot, name);
      continue;
    }
    kel_object form[4] = {referrer, SLOT_NAME, slot, name};
    retract_schema_data(form, 4, 1);
    if (schema_change_failed)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: REMOVE_RELATION_VALUES discovered a missing relation link.");
  }
}

const char* check_relation_registrations() {
  static std::string problem;
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return nullptr;
  // (named schema, referrer, slot) -> local values less registrations.
  std::map<std::tuple<kel_object, kel_object, kel_object>, int> balance;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
      SCHEMA* s = c->schema;
      if (s == nullptr) continue;
      for (RELATION_SUPPORT* r = s->relation_support; r != nullptr; r = r->next) --balance[{s->name, r->referrer, r->slot}];
      if (is_slot_schema(s)) continue;
      const SLOT_COMBINATION_NODE* sco = layout_combination(s);
      for (uint16_t k = 0; k < combination_count(sco); ++k) {
        SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(sco)[k]);
        if (slot == nullptr || !slot_is_relation(slot) || is_system_slot_schema(slot)) continue;
        for (SLOT_VALUE* v = schema_entries(s)[sco_slot_position(sco, slot->slot_id)].values; v != nullptr; v = v->next)
          if ((v->flags & kEntryInherited) == 0) ++balance[{v->value, s->name, slot->name}];
      }
    }
  for (const auto& [key, count] : balance) {
    if (count == 0) continue;
    auto text = [](kel_object v) { return kel_type(v) == KT_SYMBOL ? std::string(v->u.text) : std::string("?"); };
    problem = text(std::get<1>(key)) + " " + text(std::get<2>(key)) + " " + text(std::get<0>(key)) +
              (count > 0 ? ": a local value without its registration" : ": a registration without its value");
    return problem.c_str();
  }
  return nullptr;
}

// ---------------------------------------------------------------- justifications

GROWABLE_VECTOR* construct_schema_just(GROWABLE_VECTOR* records, uint16_t* count, RHS_BIND* bind) {
  if (bind == nullptr || bind->count == 0) return records;
  kel_object name = rhs_values(bind)[0];
  auto append = [&](JUST_DATA* d) {
    if (d == nullptr || *count == UINT16_MAX) return;
    if (*count >= records->capacity && !grow_vector(records)) return;
    vector_slots(records)[(*count)++] = d;
  };
  JUST_DATA* schema = find_just_data(name, nullptr, nullptr, 1);
  if (bind->count == 1) {
    append(schema);
    return records;
  }
  auto slot = [&](kel_object slot_name, bool bare) {
    if (bare) append(find_just_data(name, slot_name, nullptr, 1));
    return true;
  };
  auto value = [&](kel_object slot_name, kel_object v) {
    if (slot_name != nullptr) append(find_just_data(name, slot_name, v, 1));
    return true;
  };
  walk_binding(bind, "Internal Error: CONSTRUCT_SCHEMA_JUST found bad segment variable.", slot, value);
  return records;
}

kel_object schema_init_slot_just_data_of_it(kel_object data) {
  return slot_iteration(data, kJustDataOf, false, kJustDataSlot,
                        "Not proper justification item for IN-SLOT-JUSTIFICATION-DATA-OF.");
}

kel_object schema_init_slot_value_just_data_of_it(kel_object data) {
  return slot_iteration(data, kJustDataSlot, true, kJustDataSlotValue,
                        "Not proper justification item for IN-SLOT-VALUE-JUSTIFICATION-DATA-OF.");
}

int32_t for_slot_just_data(kel_object data, JustCallback callback, void* argument) {
  return run_just_iteration(schema_init_slot_just_data_of_it(data), inc_just_data_state_it, stop_just_data_state_it,
                            callback, argument);
}

int32_t for_slot_value_just_data(kel_object data, JustCallback callback, void* argument) {
  return run_just_iteration(schema_init_slot_value_just_data_of_it(data), inc_just_data_state_it,
                            stop_just_data_state_it, callback, argument);
}

int32_t just_data_is_item_p(kel_object data, kel_object object, kel_object slot, kel_object value) {
  JUST_DATA* wanted = find_just_data(object, slot, value, 0);
  if (wanted == nullptr) return 0;
  JUST_DATA* current = just_data_state_record(just_data_state_of(data));
  if (current == nullptr) return 0;
  if (wanted->kind == FACT_JUST) return current == wanted ? 1 : 0;
  if (current->kind == FACT_JUST) return 0;
  kel_object schema = nullptr, slot_name = nullptr;
  get_schema_just_data_names(current, &schema, &slot_name);
  if (schema != object) return 0;
  switch (wanted->kind) {
    case SCHEMA_JUST: return 1;
    case SLOT_JUST: return slot_name == slot ? 1 : 0;
    default: return current == wanted ? 1 : 0;
  }
}

// ---------------------------------------------------------------- installation

void install_schema_tms() {
  SchemaSupportServices& s = schema_support_services;
  s.subtract_schema_log_sup = subtract_schema_log_sup;
  s.subtract_slot_log_sup = subtract_slot_log_sup;
  s.subtract_slot_value_log_sup = subtract_slot_value_log_sup;
  s.validate_schema = validate_schema;
  s.validate_slot = validate_slot;
  s.validate_slot_value = validate_slot_value;
  s.validate_schema_bind = validate_schema_bind;
  s.schemap = seam_schemap;
  s.slotp = seam_slotp;
  s.schema_value_p = seam_schema_value_p;
  s.schemad = seam_schemad;
  s.slotd = seam_slotd;
  s.retract_schema_value = seam_retract_schema_value;
  JustSchemaServices& j = just_schema_services;
  j.construct_schema_just = construct_schema_just;
  j.init_slot_just_data_of_it = host_call<schema_init_slot_just_data_of_it>;
  j.init_slot_value_just_data_of_it = host_call<schema_init_slot_value_just_data_of_it>;
}
