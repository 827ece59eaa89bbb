#include "schema/schservices.h"

#include "core/ex.h"
#include "core/funs.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/expr.h"
#include "engine/fpat.h"
#include "engine/schemaseam.h"
#include "engine/synopsis.h"

SYMBOL_SCHEMA_VALUE** SYMBOL_SCHEMA_VALUE_HASH_TABLE = nullptr;
SLOT_SCHEMA_TABLE_DEF SLOT_SCHEMA_TABLE = {nullptr, 0, 0};
RESET_INFORMATION** RESET_INFORMATION_TABLE = nullptr;
SCHEMA_STRAND* schema_strands = nullptr;

SCHEMA* is_a_slot_schema = nullptr;
SCHEMA* instance_of_slot_schema = nullptr;
SCHEMA* inherits_slot_schema = nullptr;
SCHEMA* cardinality_slot_schema = nullptr;

int32_t cardinality_checking = 1;

namespace {

constexpr uint16_t kSlotResetMark = 0x0002;

template <class T>
T** empty_buckets(size_t count) {
  T** table = static_cast<T**>(mem_alloc(count));
  for (size_t i = 0; i < count; ++i) table[i] = nullptr;
  return table;
}

void init_slot_entry(SLOT_ENTRY& entry, kel_object value) {
  SLOT_VALUE* v = mem_new<SLOT_VALUE>();
  v->value = value;
  v->next = nullptr;
  entry.flags = kSlotResetMark;
  entry.log_support = nullptr;
  entry.values = v;
}

HostCell host_internal_is_a_p(const HostCell* args, int32_t) {
  return cell_of_bool(internal_is_a_p(value_of_cell(args[0]), value_of_cell(args[1])) != 0);
}
HostCell host_internal_instance_of_p(const HostCell* args, int32_t) {
  return cell_of_bool(internal_instance_of_p(value_of_cell(args[0]), value_of_cell(args[1])) != 0);
}
HostCell host_inc_ref_data_it(const HostCell* args, int32_t) {
  return cell_of_value(inc_ref_data_it(value_of_cell(args[0])));
}
HostCell host_stop_ref_data_it(const HostCell* args, int32_t) {
  stop_ref_data_it(value_of_cell(args[0]));
  return 0;
}

constexpr uint16_t kInternalSchemaFunction = kFnSchemaSystem | kFnInternal;

const BUILTIN_DEF schema_functions[] = {
    {"INTERNAL-IS-A-P", "internal_is_a_p", ":BOOLEAN", ":MSC", "", "", host_internal_is_a_p,
     "NIL 101100a NIL 101100a ", kInternalSchemaFunction},
    {"INTERNAL-INSTANCE-OF-P", "internal_instance_of_p", ":BOOLEAN", ":MSC", "", "", host_internal_instance_of_p,
     "NIL 101100a NIL 101100a ", kInternalSchemaFunction},
    {"INC_REF_DATA_IT", "inc_ref_data_it", ":KEL-OBJECT", ":MSC", "", "", host_inc_ref_data_it, "NIL 101100a ",
     kInternalSchemaFunction},
    {"STOP_REF_DATA_IT", "stop_ref_data_it", ":VOID", ":MSC", "", "", host_stop_ref_data_it, "NIL 101100a ",
     kInternalSchemaFunction},
};

}  // namespace

void reinit_schema_tables(int32_t first_start) {
  SYMBOL_SCHEMA_VALUE_HASH_TABLE = empty_buckets<SYMBOL_SCHEMA_VALUE>(kSchemaBuckets);
  RESET_INFORMATION_TABLE = empty_buckets<RESET_INFORMATION>(kSchemaBuckets);
  SLOT_SCHEMA_TABLE.entries = empty_buckets<SCHEMA>(kSlotSchemaTableCapacity);
  SLOT_SCHEMA_TABLE.capacity = kSlotSchemaTableCapacity;
  SLOT_SCHEMA_TABLE.last_id = 4;  // the ids of the system slot schemata are taken
  schema_strands = nullptr;
  is_a_slot_schema = instance_of_slot_schema = inherits_slot_schema = cardinality_slot_schema = nullptr;
  if (first_start) trace_schemata_switch = 0;
  cardinality_checking = 1;
}

SCHEMA* make_system_slot_schema(kel_object name, int16_t slot_id, kel_object kind, kel_object inheritable,
                                kel_object cardinality) {
  if (SLOT_SCHEMA_TABLE.entries == nullptr || SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr || name == nullptr ||
      kel_type(name) != KT_SYMBOL || slot_id < 1 || slot_id > SLOT_SCHEMA_TABLE.capacity)
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: MAKE_SYSTEM_SLOT_SCHEMA received bad data.");
  SCHEMA* s = mem_new<SCHEMA>();
  s->flags = kSchemaSlotSchema | kSchemaHasResetData | kSchemaSystemSlot;
  if (kind == RELATION_SYMBOL) s->flags |= kSlotRelation;
  if (inheritable == YES_SYMBOL) s->flags |= kSlotInheritsYes;
  if (cardinality == SINGLE_SYMBOL) s->flags |= kSlotCardinalitySingle;
  s->slot_id = slot_id;
  s->name = name;
  s->second_value = nullptr;
  s->documentation = nullptr;
  s->logically_supported = 0;
  s->log_support = nullptr;
  s->instantiations = nullptr;
  init_slot_entry(s->entries[0], kind);
  init_slot_entry(s->entries[1], inheritable);
  init_slot_entry(s->entries[2], cardinality);

  SLOT_SCHEMA_TABLE.entries[slot_id - 1] = s;
  if (slot_id > SLOT_SCHEMA_TABLE.last_id) SLOT_SCHEMA_TABLE.last_id = static_cast<uint16_t>(slot_id);
  SYMBOL_SCHEMA_VALUE*& head = SYMBOL_SCHEMA_VALUE_HASH_TABLE[name->hash % kSchemaBuckets];
  SYMBOL_SCHEMA_VALUE* cell = mem_new<SYMBOL_SCHEMA_VALUE>();
  cell->schema = s;
  cell->next = head;
  head = cell;
  return s;
}

void make_system_slot_schemata() {
  is_a_slot_schema = make_system_slot_schema(IS_A_SYMBOL, 1, RELATION_SYMBOL, YES_SYMBOL, MULTIPLE_SYMBOL);
  instance_of_slot_schema =
      make_system_slot_schema(INSTANCE_OF_SYMBOL, 2, RELATION_SYMBOL, NO_SYMBOL, MULTIPLE_SYMBOL);
  inherits_slot_schema = make_system_slot_schema(INHERITS_SYMBOL, 3, SLOT_SYMBOL, NO_SYMBOL, SINGLE_SYMBOL);
  cardinality_slot_schema = make_system_slot_schema(CARDINALITY_SYMBOL, 4, SLOT_SYMBOL, NO_SYMBOL, SINGLE_SYMBOL);
}

void define_schema_system() {
  register_builtins(schema_functions);
  modify_parser = parse_modify;
}

void set_trace_schemata(int32_t flag) { trace_schemata_switch = flag; }

// No schema data exists yet: nothing to put back at RESET or before priming.
void reset_schema_system() {}
void incremental_reset_schema_system() {}

SCHEMA* get_symbol_schema(kel_object) { return nullptr; }

void parse_defschema(STREAM*) {
  a_warning("%s is not available yet.", {"DEFSCHEMA"});
  parse_error_flag = 1;
}

EXPR_NODE* parse_modify(EXPR_NODE* node, STREAM*) { return refuse_unavailable_form("MODIFY", node); }

int32_t internal_is_a_p(kel_object, kel_object) { return 0; }
int32_t internal_instance_of_p(kel_object, kel_object) { return 0; }

// ---------------------------------------------------------------- the rule engine's seam

namespace {

bool is_system_slot_schema(const SCHEMA* s) {
  return (s->flags & kSchemaSystemSlot) != 0 || s == is_a_slot_schema || s == instance_of_slot_schema ||
         s == inherits_slot_schema || s == cardinality_slot_schema;
}

int32_t schema_named_p(kel_object name) { return get_symbol_schema(name) != nullptr ? 1 : 0; }

int32_t schema_documentation(kel_object name, kel_object* documentation) {
  SCHEMA* schema = get_symbol_schema(name);
  if (schema == nullptr) return 0;
  *documentation = schema->documentation;
  return 1;
}

// A slot's entries are not reachable yet: only the schema itself answers.
int32_t schema_logically_dependent_p(kel_object name, kel_object slot, kel_object) {
  SCHEMA* schema = get_symbol_schema(name);
  if (schema == nullptr) return 0;
  if (slot == nullptr || slot == NIL_SYMBOL) return schema->logically_supported != 0 ? 1 : 0;
  return 0;
}

void walk_saved_schemata(void (*visit)(kel_object name, int32_t slot_schema, void* context), void* context) {
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE != nullptr)
    for (int i = 0; i < kSchemaBuckets; ++i)
      for (SYMBOL_SCHEMA_VALUE* v = SYMBOL_SCHEMA_VALUE_HASH_TABLE[i]; v != nullptr; v = v->next) {
        SCHEMA* s = v->schema;
        if (s == nullptr || s->name == nullptr || (s->flags & kSchemaHasResetData) == 0) continue;
        if ((s->flags & kSchemaSlotSchema) != 0) {
          if (!is_system_slot_schema(s)) visit(s->name, 1, context);
        } else {
          visit(s->name, 0, context);
        }
      }
  if (RESET_INFORMATION_TABLE != nullptr)
    for (int i = 0; i < kSchemaBuckets; ++i)
      for (RESET_INFORMATION* r = RESET_INFORMATION_TABLE[i]; r != nullptr; r = r->next) {
        if (r->name == nullptr) continue;
        visit(r->name, (r->flags & kSchemaSlotSchema) != 0 ? 1 : 0, context);
      }
}

void count_schemata(SchemaSynopsisCounts* counts) {
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE != nullptr)
    for (int i = 0; i < kSchemaBuckets; ++i)
      for (SYMBOL_SCHEMA_VALUE* v = SYMBOL_SCHEMA_VALUE_HASH_TABLE[i]; v != nullptr; v = v->next) {
        SCHEMA* s = v->schema;
        if (s == nullptr) continue;
        for (RHS_BIND* b = s->instantiations; b != nullptr; b = b->next) ++counts->pattern_instantiations;
        if (s->flags & kSchemaSlotSchema) {
          if (s->flags & kSchemaSystemSlot)
            ++counts->system_slot_schemata;
          else
            ++counts->user_slot_schemata;
          continue;
        }
        ++counts->other_schemata;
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
  s.schema_p = schema_named_p;
  s.documentation = schema_documentation;
  s.logically_dependent_p = schema_logically_dependent_p;
  s.walk_saved_schemata = walk_saved_schemata;
  s.count_schemata = count_schemata;
}
