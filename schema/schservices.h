// The schema system's services to the core and the rule engine, in the
// form they take until the schema system itself is built: the system slot
// schemata and the tables the collector, RESET and the listings walk (all
// empty but for the four system slot schemata), the registration of the
// functions the compiler relies on, the schema-trace switch, and parsers
// of DEFSCHEMA and MODIFY that refuse the construct with a WARNING.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"

struct STREAM;
struct RHS_BIND;
struct PATTERN_NODE;
struct LIST_CELL;

// Flags of a schema record.
constexpr uint16_t kSchemaKindMask = 0x0007;
constexpr uint16_t kSchemaClass = 0x0001;
constexpr uint16_t kSchemaCleanInstance = 0x0002;
constexpr uint16_t kSchemaSlotSchema = 0x0004;
constexpr uint16_t kSchemaHasResetData = 0x0010;
constexpr uint16_t kSchemaSystemSlot = 0x0080;
constexpr uint16_t kSchemaFullLayout = 0x0400;
// Slot schemata: the three properties.
constexpr uint16_t kSlotRelation = 0x1000;
constexpr uint16_t kSlotInheritsYes = 0x2000;
constexpr uint16_t kSlotCardinalitySingle = 0x4000;

// One slot of a schema record.
struct SLOT_ENTRY {
  uint16_t flags;
  void* log_support;
  SLOT_VALUE* values;
};

// The header common to every schema record, followed (for slot schemata)
// by the INSTANCE-OF, INHERITS and CARDINALITY entries.
struct SCHEMA {
  uint16_t flags;
  int16_t slot_id;              // slot schemata: the slot id (1-4 for the system slot schemata)
  kel_object name;              // SYMBOL
  kel_object second_value;      // the second identifying value (marked by the collector), or null
  kel_object documentation;     // STRING or null
  int32_t logically_supported;
  void* log_support;
  RHS_BIND* instantiations;     // the first of the schema's pattern instantiations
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
  SCHEMA** entries;
  uint16_t capacity;  // 200
  uint16_t last_id;   // the last slot id in use: 4 after re-initialisation
};
constexpr uint16_t kSlotSchemaTableCapacity = 200;
extern SLOT_SCHEMA_TABLE_DEF SLOT_SCHEMA_TABLE;

// The reset-definition table: 401 bucket heads.
struct RESET_SLOT {
  kel_object slot_name;
  LIST_CELL* values;
  RESET_SLOT* next;
};
struct RESET_INFORMATION {
  uint16_t flags;  // bit 2: a slot schema
  kel_object name;
  kel_object documentation;
  RESET_SLOT* slots;
  RESET_INFORMATION* next;
};
extern RESET_INFORMATION** RESET_INFORMATION_TABLE;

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
// schemata), the strand list empty; constraint checking on. With
// first_start, schema tracing off as well.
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
// and installs the MODIFY parser.
void define_schema_system();
void set_trace_schemata(int32_t flag);
// RESET: the schema data back to its reset state; before a new rule is
// primed, the same for the schemata the new patterns need.
void reset_schema_system();
void incremental_reset_schema_system();

// The schema named by the value; null until the schema system exists (and
// for a value that is not a SYMBOL).
SCHEMA* get_symbol_schema(kel_object value);

// DEFSCHEMA and MODIFY: refused with a WARNING, parse_error_flag set.
void parse_defschema(STREAM* reader);
EXPR_NODE* parse_modify(EXPR_NODE* node, STREAM* reader);

// INTERNAL-IS-A-P and INTERNAL-INSTANCE-OF-P: no schema has ancestors yet.
int32_t internal_is_a_p(kel_object schema, kel_object ancestor);
int32_t internal_instance_of_p(kel_object schema, kel_object ancestor);
