// The language-level view of the justification graph: predicates that ask
// how an item came to exist, iterators from an item to its justifications
// and from a justification to its supporting or justified items, and the
// commands JUSTIFICATIONS and JUSTIFIES.
//
// Items are named (object, slot, value): object a FACT, an INTEGER fact
// number or a schema name symbol; slot and value NIL when absent.
//
// The iteration states are wrapped in permanent EXTERNAL-POINTERs. Every
// accessor and iterator function checks that a pointer it is given is one
// of the live states made here (any other EXTERNAL-POINTER is refused with
// the function's warning or failure result), and a state whose records
// were deleted meanwhile (RESET, recording switched off) ends at its next
// step.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct JUST;
struct JUST_DATA;
struct JUST_REF;
struct JUST_ITEM_REF;
struct STREAM;

// State of IN-JUSTIFICATIONS-OF, IN-ITEMS-JUSTIFIED-BY and the -RULE forms.
constexpr uint8_t kJustRefFollowJustifications = 0x01;  // clear: supports lists
struct JUST_REF_STATE {
  uint8_t flags;
  JUST_REF* collected;
  JUST* current;
  JUST_REF* cursor;
};

// State of IN-JUSTIFICATION-DATA-OF and the schema system's slot iterators.
constexpr uint8_t kJustDataSupports = 0x01;  // walk the JUST's supports; clear: its justified items
constexpr uint8_t kJustDataOf = 0x02;
constexpr uint8_t kJustDataSlot = 0x04;
constexpr uint8_t kJustDataSlotValue = 0x08;
struct JUST_DATA_STATE {
  uint8_t flags;
  int16_t current_index;  // -1 at the start
  JUST_ITEM_REF* current;
  int16_t next_index;
  JUST_ITEM_REF* next;
  JUST* just;
};

// The live states behind a value, or null for anything else (a foreign
// EXTERNAL-POINTER included).
JUST_REF_STATE* just_ref_state_of(kel_object value);
JUST_DATA_STATE* just_data_state_of(kel_object value);
// The current record of a data state, or null.
JUST_DATA* just_data_state_record(JUST_DATA_STATE* state);
// A new data state wrapped in its pointer cell.
kel_object wrap_just_data_state(uint8_t flags, int16_t current_index, JUST_ITEM_REF* current, int16_t next_index,
                                JUST_ITEM_REF* next, JUST* just);

// Print forms.
void print_just_item(JUST_DATA* record, STREAM* s);
void print_justifications(JUST_REF* list, STREAM* s);
void print_justified_items(JUST_REF* list, STREAM* s);

// The built-ins' entries.
bool a_justified_by_deffacts_p(kel_object object);
bool a_justified_by_top_assert_p(kel_object object, kel_object slot, kel_object value);
bool a_justified_by_unknown_p(kel_object object, kel_object slot, kel_object value);
bool a_justified_by_defschema_p(kel_object object, kel_object slot, kel_object value);
kel_object a_just_rule_name(kel_object data);
bool a_fact_just_data_p(kel_object data);
kel_object a_fact_of_just_data(kel_object data);
bool a_schema_just_data_p(kel_object data);
kel_object a_schema_name_of_just_data(kel_object data);
kel_object a_slot_name_of_just_data(kel_object data);
kel_object init_justifications_of_it(kel_object object, kel_object slot, kel_object value);
kel_object init_items_justified_by_it(kel_object object, kel_object slot, kel_object value);
kel_object init_justifications_of_rule_it(kel_object rule_name);
kel_object init_items_justified_by_rule_it(kel_object rule_name);
kel_object inc_just_ref_state_it(kel_object iterator);
void stop_just_ref_state_it(kel_object iterator);
kel_object init_just_data_of_it(kel_object data);
kel_object init_slot_just_data_of_it(kel_object data);
kel_object init_slot_value_just_data_of_it(kel_object data);
kel_object inc_just_data_state_it(kel_object state);
void stop_just_data_state_it(kel_object state);
void a_justifications(kel_object object, kel_object slot, kel_object value, kel_object stream);
void a_justifies(kel_object object, kel_object slot, kel_object value, kel_object stream);

// For embedding programs: each runs the iteration, calls callback(value,
// argument) per step until it returns 0 (that step counted; without a
// callback every step is counted), ends the iteration and returns the
// count.
using JustCallback = int32_t (*)(kel_object value, void* argument);
// The walk they share: steps the state with inc until the end marker,
// counting each value and handing it to the callback (when one is given);
// a zero answer ends the walk after that value. The state is stopped at
// the end (a NIL state walks nothing).
int32_t run_just_iteration(kel_object state, kel_object (*inc)(kel_object), void (*stop)(kel_object),
                           JustCallback callback, void* argument);
int32_t for_justifications_of(kel_object object, kel_object slot, kel_object value, JustCallback callback,
                              void* argument);
int32_t for_items_justified_by(kel_object object, kel_object slot, kel_object value, JustCallback callback,
                               void* argument);
int32_t for_justifications_of_rule(kel_object rule_name, JustCallback callback, void* argument);
int32_t for_items_justified_by_rule(kel_object rule_name, JustCallback callback, void* argument);
int32_t for_just_data_of(kel_object data, JustCallback callback, void* argument);

// The justification built-ins, then the iterators, then JUSTIFICATIONS and
// JUSTIFIES (engine_services.register_just_iterators).
void register_just_functions();
