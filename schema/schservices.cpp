// The schema system's entry points for the core and the rule engine: its
// tables at every re-initialisation, the system slot schemata, the
// registration of its functions and the installation of its parsers, run
// times, collector marking and counts in the service tables of the layers
// below.
#include "schema/schservices.h"

#include "core/ex.h"
#include "core/funs.h"
#include "core/gc.h"
#include "core/interp.h"
#include "core/kelobjut.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/assert.h"
#include "engine/expr.h"
#include "engine/fpat.h"
#include "engine/just.h"
#include "engine/schemaseam.h"
#include "engine/synopsis.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schpat.h"
#include "schema/schtms.h"

// Holds the global tables of the schema system and connects the functions that work on them to the
// layers below. reinit_schema_tables gives each table fresh null heads, and the system slot
// schemata must then be made before a user slot is created. The two installing functions store
// function pointers, so the work is done later, when another layer calls through them. Questions
// about one schema find its record by name and answer 1 or 0, while marking and counting walk all
// the buckets.
SYMBOL_SCHEMA_VALUE** SYMBOL_SCHEMA_VALUE_HASH_TABLE = nullptr;
SLOT_SCHEMA_TABLE_DEF SLOT_SCHEMA_TABLE = {nullptr, 0, 0};
SCHEMA_STRAND* schema_strands = nullptr;

SCHEMA* is_a_slot_schema = nullptr;
SCHEMA* instance_of_slot_schema = nullptr;
SCHEMA* inherits_slot_schema = nullptr;
SCHEMA* cardinality_slot_schema = nullptr;

int32_t cardinality_checking = 1;

void forget_extended_parents_cache();

namespace {

// The heads are set to null one by one because the walks take a null head for an empty chain.
template <class T>
T** empty_buckets(size_t count) {
  T** table = static_cast<T**>(mem_alloc(units_for(count * sizeof(T*))));
  for (size_t i = 0; i < count; ++i) table[i] = nullptr;
  return table;
}

// The slots and values of a schema that is not a slot schema.
void count_schema_slots(SCHEMA* s, int32_t* slots, int32_t* values) {
  *slots = 0;
  *values = 0;
  // Both totals are already zero here, so a slot schema reports 0 slots and 0 values.
  if (is_slot_schema(s)) return;
  uint16_t n = combination_count(layout_combination(s));
  SLOT_ENTRY* entries = schema_entries(s);
  *slots = n;
  // Entry 0, the relation slot, is left out: an instance whose two slots hold one and three values
  // gives 2 slots and 4 values.
  for (uint16_t i = 1; i <= n; ++i)
    for (SLOT_VALUE* v = entries[i].values; v != nullptr; v = v->next) ++*values;
}

}  // namespace

// Marks the objects that schema records refer to. A new kel_object field in a record needs its own
// mark here, or the collector could reclaim an object that the record still uses.
void mark_schema_store() {
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
      SCHEMA* s = c->schema;
      if (s == nullptr) continue;
      mark_value(s->name);
      mark_value(s->documentation);
      for (RELATION_SUPPORT* r = s->relation_support; r != nullptr; r = r->next) {
        mark_value(r->referrer);
        mark_value(r->slot);
      }
      // A slot schema has its three property entries. The other layouts have the relation slot and
      // then the slots of the combination, so a combination of 2 gives 3 entries to mark.
      uint16_t n = is_slot_schema(s) ? 3 : static_cast<uint16_t>(combination_count(layout_combination(s)) + 1);
      SLOT_ENTRY* entries = schema_entries(s);
      for (uint16_t i = 0; i < n; ++i)
        for (SLOT_VALUE* v = entries[i].values; v != nullptr; v = v->next) mark_value(v->value);
      // A clean instance has no children field, its slot entries follow the header directly, so
      // the cast has to wait for this test.
      if (is_class(s))
        for (LIST_CELL* k = as_normal(s)->children; k != nullptr; k = k->next) mark_value(k->value);
    }
  for (LIST_CELL* r = schema_root_list; r != nullptr; r = r->next) mark_value(r->value);
  mark_reset_table();
}

void reinit_schema_tables(int32_t first_start) {
  SYMBOL_SCHEMA_VALUE_HASH_TABLE = empty_buckets<SYMBOL_SCHEMA_VALUE>(kSchemaBuckets);
  RESET_INFORMATION_TABLE = empty_buckets<RESET_INFORMATION>(kResetBuckets);
  SLOT_SCHEMA_TABLE.entries = empty_buckets<SLOT_SCHEMATA>(kSlotSchemaTableCapacity);
  // The capacity goes back together with the new array, since slot_schema_by_id uses it as the
  // bound for reading entries.
  SLOT_SCHEMA_TABLE.capacity = kSlotSchemaTableCapacity;
  SLOT_SCHEMA_TABLE.last_id = 4;  // the ids of the system slot schemata are taken
  schema_strands = nullptr;
  forget_schema_patterns();
  forget_roots();
  schema_change_failed = 0;
  forget_extended_parents_cache();
  reset_schema_name_index();
  // The four records belonged to the old tables. make_system_slot_schemata sets these again and
  // needs the empty tables above.
  is_a_slot_schema = instance_of_slot_schema = inherits_slot_schema = cardinality_slot_schema = nullptr;
  if (first_start) trace_schemata_switch = 0;
  cardinality_checking = 1;
}

void define_schema_system() {
  register_schema_builtins();
  modify_parser = parse_modify;
  schema_form_parser = parse_schema_form;
  slot_options_parser = parse_slot_options;
  top_level_services.parse_defschema = parse_defschema;
  eval_services.assert_schema_data = assert_schema_data;
  eval_services.modify_schema_data = modify_schema_data;
  eval_services.retract_schema_data = retract_schema_data;
  gc_hooks.mark_schema_data = mark_schema_store;
  // count_schemata calls through this same pointer and leaves out the slot totals while it is
  // null.
  synopsis_services.count_schema_slots = count_schema_slots;
  install_schema_pattern_services();
}

void set_trace_schemata(int32_t flag) { trace_schemata_switch = flag; }

int32_t set_schema_trace_mark(kel_object schema, kel_object slot, kel_object value, uint16_t flag) {
  SCHEMA* s = get_symbol_schema(schema);
  if (s == nullptr) return 0;
  // Sets or clears one bit and keeps the others: with flags 0x0002 and bit 0x0008, an odd flag
  // gives 0x000A and an even one leaves 0x0002.
  auto mark = [flag](uint16_t& flags, uint16_t bit) {
    flags = static_cast<uint16_t>((flag & 1) != 0 ? flags | bit : flags & ~bit);
  };
  if (slot == nullptr) {
    mark(s->flags, kSchemaTraced);
    return 1;
  }
  int32_t index = schema_slot_index(s, slot);
  if (index < 0) return 0;
  SLOT_ENTRY* entry = &schema_entries(s)[index];
  if (value == nullptr) {
    mark(entry->flags, kEntryTraced);
    return 1;
  }
  for (SLOT_VALUE* v = entry->values; v != nullptr; v = v->next)
    if (v->value == value) {
      mark(v->flags, kEntryTraced);
      return 1;
    }
  return 0;
}

// ---------------------------------------------------------------- the rule engine's seam

namespace {


int32_t schema_named_p(kel_object name) { return get_symbol_schema(name) != nullptr ? 1 : 0; }

// On 0 the caller's variable is left untouched; on 1 it can still receive null, for a schema
// without documentation.
int32_t schema_documentation(kel_object name, kel_object* documentation) {
  SCHEMA* schema = get_symbol_schema(name);
  if (schema == nullptr) return 0;
  *documentation = schema->documentation;
  return 1;
}

// The schema, a slot of it or one of the slot's values.
int32_t schema_logically_dependent_p(kel_object name, kel_object slot, kel_object value) {
  SCHEMA* schema = get_symbol_schema(name);
  if (schema == nullptr) return 0;
  // Null and NIL both mean that no slot is given, and the same holds for the value below, so the
  // question narrows from the schema to the entry to the value.
  if (slot == nullptr || slot == NIL_SYMBOL) return (schema->flags & kSchemaLogicalSupport) != 0 ? 1 : 0;
  int32_t i = schema_slot_index(schema, slot);
  if (i < 0) return 0;
  SLOT_ENTRY* entry = &schema_entries(schema)[i];
  if (value == nullptr || value == NIL_SYMBOL) return (entry->flags & kEntryLogical) != 0 ? 1 : 0;
  for (SLOT_VALUE* v = entry->values; v != nullptr; v = v->next)
    if (v->value == value) return (v->flags & kEntryLogical) != 0 ? 1 : 0;
  return 0;
}

void walk_saved_schemata(void (*visit)(kel_object name, int32_t slot_schema, void* context), void* context) {
  walk_dumped_schemata(true, visit, context);
}

void print_reset_definition(kel_object name, STREAM* stream) { a_ppdefschema(name, false, stream); }

// Adds to the counters without clearing them, so the caller has to set their starting values.
void count_schemata(SchemaSynopsisCounts* counts) {
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE != nullptr)
    for (int i = 0; i < kSchemaBuckets; ++i)
      for (SYMBOL_SCHEMA_VALUE* v = SYMBOL_SCHEMA_VALUE_HASH_TABLE[i]; v != nullptr; v = v->next) {
        SCHEMA* s = v->schema;
        if (s == nullptr) continue;
        // This stands before the test of the kind, so the instantiations bound to slot schemata
        // are counted too.
        for (RHS_BIND* b = s->instantiations; b != nullptr; b = b->next) ++counts->pattern_instantiations;
        if (s->flags & kSchemaSlotSchema) {
          if (s->flags & kSchemaSystemSlot)
            ++counts->system_slot_schemata;
          else
            ++counts->user_slot_schemata;
          continue;
        }
        ++counts->other_schemata;
        // An instance in full layout shares the normal layout flag with classes, so that flag
        // cannot tell them apart and the two instance flags are tested instead. An instance counts
        // here and in other_schemata.
        if ((s->flags & kSchemaCleanInstance) || (s->flags & kSchemaFullLayout)) ++counts->instance_schemata;
        if (synopsis_services.count_schema_slots != nullptr) {
          int32_t n = 0, m = 0;
          synopsis_services.count_schema_slots(s, &n, &m);
          counts->slots += n;
          counts->slot_values += m;
        }
      }
  if (RESET_INFORMATION_TABLE != nullptr)
    for (int i = 0; i < kSchemaBuckets; ++i)
      for (RESET_INFORMATION* r = RESET_INFORMATION_TABLE[i]; r != nullptr; r = r->next) ++counts->reset_records;
}

}  // namespace

void install_schema_services() {
  SchemaServices& s = schema_services;
  s.reset = reset_schema_system;
  s.incremental_reset = incremental_reset_schema_system;
  // The justification clean-up keeps what the reset state still holds.
  just_schema_services.schema_reset_data_p = schema_reset_data_p;
  s.schema_p = schema_named_p;
  s.documentation = schema_documentation;
  s.logically_dependent_p = schema_logically_dependent_p;
  s.walk_saved_schemata = walk_saved_schemata;
  s.print_reset_definition = print_reset_definition;
  s.count_schemata = count_schemata;
  install_schema_tms();
}
