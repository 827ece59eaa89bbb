// Justification records: why each fact, schema, slot and slot value exists.
//
// While SET-RECORD-JUSTIFICATIONS is on, every assertion is recorded. The
// records form a bipartite graph: a JUST is one justification (a rule
// firing, or one of the three fixed kinds "DEFFACTS statement",
// "DEFSCHEMA statement" and "Top Assert"); it points at the data records of
// the items its firing's partial match was built on (its supports) and
// lists the items it justifies. Each item has one data record, which lists
// the item's justifications and the justifications it helps to support.
//
// Fact records are kept by fact number, so a record outlives its FACT:
// retracting a fact keeps its record until RESET or until recording is
// switched off. Schema records hold their slot records, slot records their
// value records. All records live in the engine allocator; CLEAR abandons
// them with the rest of the engine's memory and re-applies the switch.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct JUST;
struct JUST_DATA;
struct RHS_BIND;
struct GROWABLE_VECTOR;

// ---------------------------------------------------------------- records

struct JUST_REF {
  JUST* just;
  JUST_REF* next;
};
struct JUST_ITEM_REF {
  JUST_DATA* record;
  JUST_ITEM_REF* next;
};

// Kind flags of a data record (exactly one is set).
constexpr uint8_t FACT_JUST = 0x01;
constexpr uint8_t SCHEMA_JUST = 0x02;
constexpr uint8_t SLOT_JUST = 0x04;
constexpr uint8_t SLOT_VALUE_JUST = 0x08;

// The part every data record begins with.
struct JUST_DATA {
  uint8_t kind;
  JUST_REF* justifications;  // the justifications of this item
  JUST_REF* supports;        // the justifications that count it among their supports
};
struct FACT_JUST_DATA {
  JUST_DATA head;
  JUST_DATA* next;  // next record of the bucket
  int32_t number;
};
struct SLOT_JUST_DATA;
struct SLOT_VALUE_JUST_DATA;
struct SCHEMA_JUST_DATA {
  JUST_DATA head;
  JUST_DATA* next;  // next record of the bucket
  kel_object name;  // the schema's name symbol
  SLOT_JUST_DATA* slots;
};
struct SLOT_JUST_DATA {
  JUST_DATA head;
  kel_object slot;  // the slot name symbol
  SCHEMA_JUST_DATA* owner;
  SLOT_VALUE_JUST_DATA* values;
  SLOT_JUST_DATA* next;
};
struct SLOT_VALUE_JUST_DATA {
  JUST_DATA head;
  kel_object value;  // a SEQUENCE holds one reference
  SLOT_JUST_DATA* owner;
  SLOT_VALUE_JUST_DATA* next;
};

// A justification; count supporting records follow the record.
struct JUST {
  kel_object kind;  // the rule's name, or the fixed kind's symbol
  uint16_t count;
  JUST_ITEM_REF* justified;  // newest first
};
inline JUST_DATA** just_supports(JUST* j) { return reinterpret_cast<JUST_DATA**>(j + 1); }

inline FACT_JUST_DATA* as_fact_just(JUST_DATA* d) { return reinterpret_cast<FACT_JUST_DATA*>(d); }
inline SCHEMA_JUST_DATA* as_schema_just(JUST_DATA* d) { return reinterpret_cast<SCHEMA_JUST_DATA*>(d); }
inline SLOT_JUST_DATA* as_slot_just(JUST_DATA* d) { return reinterpret_cast<SLOT_JUST_DATA*>(d); }
inline SLOT_VALUE_JUST_DATA* as_slot_value_just(JUST_DATA* d) { return reinterpret_cast<SLOT_VALUE_JUST_DATA*>(d); }

constexpr int kJustBuckets = 1009;

// ---------------------------------------------------------------- state

// Allocated while recording is on, else null.
extern JUST_DATA** JUSTIFICATION_HASH_TABLE;
extern JUST* deffacts_justification;
extern JUST* defschema_justification;
extern JUST* top_assert_justification;
// record_justifications (engine/db.h) is the switch; current_justification
// (engine/run.h) the JUST of the running firing.

bool fixed_just_p(const JUST* j);

// ---------------------------------------------------------------- the schema system's side

// What the schema system provides over these records. Every entry has a
// default here that works on the records alone (the schema system may
// replace them); schema_reset_data_p's default says no schema data is part
// of the reset state, and construct_schema_just's adds nothing.
struct JustSchemaServices {
  // Appends the records of the schema data a schema instantiation matched;
  // returns the vector (grown as needed), *count raised per record.
  GROWABLE_VECTOR* (*construct_schema_just)(GROWABLE_VECTOR* records, uint16_t* count, RHS_BIND* bind) = nullptr;
  int32_t (*schema_just_recorded_p)(JUST_DATA* record, JUST* just) = nullptr;
  void (*get_schema_just_data_names)(JUST_DATA* record, kel_object* schema, kel_object* slot) = nullptr;
  int32_t (*schema_reset_data_p)(kel_object schema, kel_object slot, kel_object value) = nullptr;
  // The schema system's six justification built-ins (null: the defaults).
  HostFunction justified_by_defschema_p = nullptr;
  HostFunction schema_just_data_p = nullptr;
  HostFunction schema_name_of_just_data = nullptr;
  HostFunction slot_name_of_just_data = nullptr;
  HostFunction init_slot_just_data_of_it = nullptr;
  HostFunction init_slot_value_just_data_of_it = nullptr;
};
extern JustSchemaServices just_schema_services;

// The defaults (also what the services above fall back on).
int32_t default_schema_just_recorded_p(JUST_DATA* record, JUST* just);
void default_get_schema_just_data_names(JUST_DATA* record, kel_object* schema, kel_object* slot);
// Through the services.
int32_t schema_just_recorded_p(JUST_DATA* record, JUST* just);
void get_schema_just_data_names(JUST_DATA* record, kel_object* schema, kel_object* slot);

// ---------------------------------------------------------------- operations

// item: a FACT or a schema name symbol; slot and value null (or NIL) when
// absent. Called on every assertion while recording is on.
void record_justification(kel_object item, kel_object slot, kel_object value);
// item may also be an INTEGER fact number. NIL as slot or value counts as
// absent. With create, missing records are made. The most specific record
// found, or null.
JUST_DATA* find_just_data(kel_object item, kel_object slot, kel_object value, int32_t create);
JUST* make_just(uint16_t count, kel_object kind);
// kind 1 fact, 2 schema, 3 slot, 4 slot value.
JUST_DATA* make_just_data(int kind);
JUST* make_current_justification();

JUST_REF* add_just_ref(JUST_REF* list, JUST* just);
JUST_ITEM_REF* add_just_item_ref(JUST_ITEM_REF* list, JUST_DATA* record);
JUST_REF* delete_from_just_ref_list(JUST_REF* list, JUST* just, int32_t error);
JUST_ITEM_REF* delete_from_just_item_ref_list(JUST_ITEM_REF* list, JUST_DATA* record, int32_t error);
JUST_REF* union_just_refs(JUST_REF* list, JUST_REF* accumulated, int32_t include_fixed);
// which 1: justifications lists; 0: supports lists.
JUST_REF* collect_item_justs(JUST_DATA* record, int32_t which, int32_t include_fixed);
void free_just_ref_list(JUST_REF* list);

// Deletion (engine/justdel.cpp). free_just tells the recorder with
// forget_just.
void free_just(JUST* just);
void forget_just(JUST* just);
void release_justs(JUST_REF** list, JUST_DATA* owner);
void delete_fact_just_data(JUST_DATA* record);
void delete_schema_just_data(JUST_DATA* record);
void delete_slot_just_data(JUST_DATA* record);
void delete_slot_value_just_data(JUST_DATA* record);
// all 1: every record; 0 (RESET): every fact record and the schema data
// outside the reset state.
void delete_justification_data(int32_t all);

// The iteration states of the query built-ins are told when records or
// JUSTs go away (engine/justusr.cpp).
void invalidate_just_states();
void forget_just_states();

// SET-RECORD-JUSTIFICATIONS and GET-RECORD-JUSTIFICATIONS.
bool a_set_record_justifications(bool on);
bool a_get_record_justifications();

// Installs the recorder in the fact base, the collector's hook, the fixed
// justifications of every re-initialisation and the registration of the
// justification built-ins. Called once at start-up.
void install_justifications();
