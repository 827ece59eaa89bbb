// Logical support (truth maintenance).
//
// An item asserted by the right-hand side of a rule with a LOGICAL part (a
// fact, or a schema, slot or slot value of the schema system) is supported
// by the partial match of the rule's LOGICAL patterns: the left match of
// the rule's logical join. Support is kept in both directions. The item
// keeps a list of LOG_SUPPORT records naming its supporting matches (an
// empty list: unconditionally supported); each supporting match keeps, on
// its dependents list, one dependency record per item it supports. When a
// match goes, remove_log_dependents takes it off its items' lists and
// retracts every item that is left without support, or whose remaining
// support is not well founded (support that only runs through the item
// itself does not count).
#pragma once
#include <cstdint>

#include "core/kelobj.h"
#include "core/kelobjut.h"

struct FACT;
struct JOIN_NODE;
struct LEFT_PART_MATCH;
struct RHS_BIND;

struct LOG_SUPPORT {
  LEFT_PART_MATCH* support;
  LOG_SUPPORT* next;
};

// Dependency records, on a match's dependents list (newest first). A
// record whose item is a FACT is a FACTDEP; the others say their kind in
// their flags.
struct DEP_RECORD {
  DEP_RECORD* next;
  kel_object item;  // the FACT, or the schema's name symbol
};
struct FACTDEP : DEP_RECORD {};
struct SCHDEP : DEP_RECORD {
  uint8_t flags;
};
struct SLOTDEP : SCHDEP {
  kel_object slot;
};
struct SLOTVALDEP : SLOTDEP {
  kel_object value;
};
constexpr uint8_t kSchemaDep = 0x01;
constexpr uint8_t kSlotDep = 0x02;
constexpr uint8_t kSlotValueDep = 0x04;

// The schema system's side, installed by it; an unset entry is skipped
// (an unset validation counts as supported).
struct SchemaSupportServices {
  void (*subtract_schema_log_sup)(kel_object schema, LEFT_PART_MATCH* match) = nullptr;
  void (*subtract_slot_log_sup)(kel_object schema, kel_object slot, LEFT_PART_MATCH* match) = nullptr;
  void (*subtract_slot_value_log_sup)(kel_object schema, kel_object slot, kel_object value,
                                      LEFT_PART_MATCH* match) = nullptr;
  int32_t (*validate_schema)(kel_object schema, LIST_CELL* guard) = nullptr;
  int32_t (*validate_slot)(kel_object schema, kel_object slot, LIST_CELL* guard) = nullptr;
  int32_t (*validate_slot_value)(kel_object schema, kel_object slot, kel_object value, LIST_CELL* guard) = nullptr;
  int32_t (*validate_schema_bind)(RHS_BIND* bind, LIST_CELL* guard) = nullptr;
  int32_t (*schemap)(kel_object schema) = nullptr;
  int32_t (*slotp)(kel_object schema, kel_object slot) = nullptr;
  int32_t (*schema_value_p)(kel_object schema, kel_object slot, kel_object value) = nullptr;
  void (*schemad)(kel_object schema, int32_t reset) = nullptr;
  void (*slotd)(kel_object schema, kel_object slot, int32_t reset) = nullptr;
  void (*retract_schema_value)(kel_object schema, kel_object slot, kel_object value, int32_t flag) = nullptr;
};
extern SchemaSupportServices schema_support_services;

// The match of the logical join whose bindings are the first bindings of
// current_match (as many as the join's depth). ERROR when there is none.
LEFT_PART_MATCH* compute_logical_part_match(JOIN_NODE* logical_join);

// Puts current_logical_support at the front of the list unless it is
// there already.
void add_log_support(LOG_SUPPORT** list);
// Record the item as a dependent of current_logical_support (once), then
// add_log_support. Nothing happens without a current support.
void add_fact_log_sup(FACT* fact, LOG_SUPPORT** list);
void add_schema_log_sup(kel_object schema, LOG_SUPPORT** list);
void add_slot_log_sup(kel_object schema, kel_object slot, LOG_SUPPORT** list);
void add_slot_value_log_sup(kel_object schema, kel_object slot, kel_object value, LOG_SUPPORT** list);

// Drops all support of an item (a FACT; or a schema name with the slot
// and value null, a slot with the value null, a slot value).
void free_log_support(kel_object item, kel_object slot, kel_object value, LOG_SUPPORT** list);
// Unlinks and frees the list's support by that match: 1, or 0 when the
// match is not on the list.
int32_t take_log_support(LOG_SUPPORT** list, LEFT_PART_MATCH* match);
// Removes the fact's support by that match.
void subtract_fact_log_sup(FACT* fact, LEFT_PART_MATCH* match);

// Well-founded support, with a guard list of the items being tested.
int32_t fact_supported_p(FACT* fact, LIST_CELL* guard);
int32_t part_match_supported_p(LEFT_PART_MATCH* match, LIST_CELL* guard);
int32_t log_support_holds_p(kel_object item, LOG_SUPPORT* list, LIST_CELL* guard);

// The match is going: its dependents lose that support, and those left
// unsupported are retracted (queued like any retraction).
void remove_log_dependents(LEFT_PART_MATCH* match);

// Installs the operations into the fact base's, the network's and RUN's
// hook tables.
void install_logical_support();
