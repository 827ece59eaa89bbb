// The schema system's records and the entry points that the core and the
// rule engine call: the schema records and the symbol-to-schema table, the
// slot-schema table with the four system slot schemata, the reset table,
// the switches, start-up and CLEAR, the parsers of DEFSCHEMA and MODIFY and
// the two silent ancestry tests the compiler relies on. The operations on
// the records are declared in schema/schema.h.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"
#include "schema/schreset.h"

struct STREAM;
struct RHS_BIND;
struct PATTERN_NODE;
struct LIST_CELL;
struct LOG_SUPPORT;

// Flags of a schema record's header.
constexpr uint16_t kSchemaKindMask = 0x0007;
constexpr uint16_t kSchemaClass = 0x0001;          // normal layout: a class or a full-layout instance
constexpr uint16_t kSchemaCleanInstance = 0x0002;  // an instance laid out as its class
constexpr uint16_t kSchemaSlotSchema = 0x0004;
constexpr uint16_t kSchemaInitialised = 0x0008;
constexpr uint16_t kSchemaHasResetData = 0x0010;
constexpr uint16_t kSchemaByReference = 0x0020;    // made because something named it first
constexpr uint16_t kSchemaCleared = 0x0040;
constexpr uint16_t kSchemaSystemSlot = 0x0080;
constexpr uint16_t kSchemaLogicalSupport = 0x0100;
constexpr uint16_t kSchemaTraced = 0x0200;
constexpr uint16_t kSchemaFullLayout = 0x0400;     // a normal-layout instance (relation slot INSTANCE-OF)
constexpr uint16_t kSchemaOwnsSpc = 0x0800;
// Slot schemata: the three properties.
constexpr uint16_t kSlotRelation = 0x1000;
constexpr uint16_t kSlotInheritsYes = 0x2000;
constexpr uint16_t kSlotCardinalitySingle = 0x4000;

// Flags of a slot entry and of a slot value.
constexpr uint16_t kEntryInherited = 0x0001;
constexpr uint16_t kEntryReset = 0x0002;
constexpr uint16_t kEntryLogical = 0x0004;
constexpr uint16_t kEntryTraced = 0x0008;

// One slot of a schema record: its marks, its logical support and its
// values (SLOT_VALUEs in value order).
struct SLOT_ENTRY {
  uint16_t flags;
  LOG_SUPPORT* log_support;
  SLOT_VALUE* values;
};

// A schema that names this one in a user RELATION slot.
struct RELATION_SUPPORT {
  kel_object referrer;
  kel_object slot;
  RELATION_SUPPORT* next;
};

struct SLOT_COMBINATION_NODE;
struct INHERITANCE_VECTOR;

// The header common to every schema record. The three layouts follow.
struct SCHEMA {
  uint16_t flags;
  kel_object name;                      // SYMBOL; the key of the symbol-to-schema table
  kel_object documentation;             // STRING or null
  RELATION_SUPPORT* relation_support;   // who names this schema in a relation slot
  LOG_SUPPORT* log_support;             // the schema's own logical support
  RHS_BIND* instantiations;             // the rules' schema-pattern instantiations bound to it
};

// A class, or an instance in full layout. Entry 0 (the relation slot: IS-A
// on a class, INSTANCE-OF on an instance) and one entry per slot of the
// combination follow the record (schema_entries).
struct NORMAL_SCHEMATA : SCHEMA {
  LIST_CELL* children;                  // names, newest first
  INHERITANCE_VECTOR* inh_vecs;
  SLOT_COMBINATION_NODE* sco;           // null without slots
  void* spc;                            // the schema patterns that can match it
};
// An instance whose slots are exactly its class's: entry 0 (INSTANCE-OF,
// the class name) and the class's entries follow the record.
struct CLEAN_INSTANCE_SCHEMATA : SCHEMA {};
// A slot schema: its id, its single-slot combination and its three
// properties as slot entries (INSTANCE-OF, INHERITS, CARDINALITY).
struct SLOT_SCHEMATA : SCHEMA {
  uint16_t slot_id;
  SLOT_COMBINATION_NODE* sco;
  void* spc;
  SLOT_ENTRY entries[3];
};

// SYMBOL_SCHEMA_VALUE_HASH_TABLE: 401 bucket heads (bucket: the name's hash word).
struct SYMBOL_SCHEMA_VALUE {
  SCHEMA* schema;
  SYMBOL_SCHEMA_VALUE* next;
};
constexpr int kSchemaBuckets = 401;
extern SYMBOL_SCHEMA_VALUE** SYMBOL_SCHEMA_VALUE_HASH_TABLE;

// SLOT_SCHEMA_TABLE: the slot schemata by slot id - 1.
struct SLOT_SCHEMA_TABLE_DEF {
  SLOT_SCHEMATA** entries;
  uint32_t capacity;  // 200, grown by 500
  uint16_t last_id;   // the last slot id in use: 4 after re-initialisation
};
constexpr uint16_t kSlotSchemaTableCapacity = 200;
constexpr uint16_t kSlotSchemaTableGrowth = 500;
extern SLOT_SCHEMA_TABLE_DEF SLOT_SCHEMA_TABLE;

// The schema strands of the rules' schema patterns.
struct SCHEMA_PATTERN_REF;
struct SCHEMA_STRAND {
  PATTERN_NODE* top_node;
  SCHEMA_PATTERN_REF* patterns;
  SCHEMA_STRAND* next;
};
extern SCHEMA_STRAND* schema_strands;

// The four system slot schemata of the current engine.
extern SCHEMA* is_a_slot_schema;
extern SCHEMA* instance_of_slot_schema;
extern SCHEMA* inherits_slot_schema;
extern SCHEMA* cardinality_slot_schema;

// Switches: schema tracing (off at the first start only; the switch is kept
// with the other trace switches, core/uihooks.h) and :CARDINALITY
// constraint checking (on at every start).
extern int32_t trace_schemata_switch;
extern int32_t cardinality_checking;

// Every re-initialisation: the tables made empty (the slot-schema table with
// 200 null entries and the last slot id 4, the ids of the system slot
// schemata), the root list and the strand list empty; constraint checking
// on. With first_start, schema tracing off as well.
void reinit_schema_tables(int32_t first_start);
// A system slot schema: kind RELATION or SLOT, inheritable YES or NO,
// cardinality SINGLE or MULTIPLE. Entered in SLOT_SCHEMA_TABLE under the id
// and in SYMBOL_SCHEMA_VALUE_HASH_TABLE under the name.
SCHEMA* make_system_slot_schema(kel_object name, int16_t slot_id, kel_object kind, kel_object inheritable,
                                kel_object cardinality);
// IS-A 1, INSTANCE-OF 2, INHERITS 3 and CARDINALITY 4, kept in the four
// globals above.
void make_system_slot_schemata();

// Fills the rule engine's seam to the schema system (engine/schemaseam.h)
// with the functions below; the system calls it once when it starts.
void install_schema_services();

// Registers the schema system's functions (while the system is loading)
// and installs its parsers and run times in the core's and the engine's
// service tables.
void define_schema_system();
// The schema trace switch (TRACE and UNTRACE of SCHEMATA, through the UI
// hooks).
void set_trace_schemata(int32_t flag);
// The trace mark (bit 0 of the flag) of a schema (slot null), of its entry
// for a slot (value null) or of the slot's value: changes of a marked item
// call the trace hooks while the switch is off. 1 when a mark was written;
// 0 when the name has no schema, the schema no such slot or the slot no such
// value.
int32_t set_schema_trace_mark(kel_object schema, kel_object slot, kel_object value, uint16_t flag);
// RESET: the schema data back to its reset state; before a new rule is
// primed, the same for the schemata the new patterns need.
void reset_schema_system();
void incremental_reset_schema_system();

// The schema named by the value; null for anything that is not a bound
// SYMBOL.
SCHEMA* get_symbol_schema(kel_object value);

// DEFSCHEMA (the stream standing after the keyword) and MODIFY (the node to
// fill, the stream standing after the keyword).
void parse_defschema(STREAM* reader);
EXPR_NODE* parse_modify(EXPR_NODE* node, STREAM* reader);

// INTERNAL-IS-A-P and INTERNAL-INSTANCE-OF-P: IS-A-P and INSTANCE-OF-P
// without any warning.
int32_t internal_is_a_p(kel_object schema, kel_object ancestor);
int32_t internal_instance_of_p(kel_object schema, kel_object ancestor);
