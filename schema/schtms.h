// The schema system's part of truth maintenance: the logical support of
// schemata, slots and slot values (taking a support away, deciding whether
// an item or a schema instantiation is still supported), the removal of the
// relation values that name a schema, and the schema side of the
// justification records (the records a schema instantiation stands for,
// the slot iterators over justification data and their C-level walks).
// The rule engine reaches the support operations through
// SchemaSupportServices (engine/log.h) and the justification ones through
// JustSchemaServices (engine/just.h); install_schema_tms fills both.
#pragma once
#include <cstdint>

#include "core/kelobj.h"
#include "engine/justusr.h"

struct GROWABLE_VECTOR;
struct LEFT_PART_MATCH;
struct LIST_CELL;
struct RHS_BIND;

// ---------------------------------------------------------------- logical support

// The support of that match is taken off the schema, the slot or the slot
// value (its has-support mark stays; the validation decides). ERROR when
// the item or the support is not there.
void subtract_schema_log_sup(kel_object schema, LEFT_PART_MATCH* match);
void subtract_slot_log_sup(kel_object schema, kel_object slot, LEFT_PART_MATCH* match);
void subtract_slot_value_log_sup(kel_object schema, kel_object slot, kel_object value, LEFT_PART_MATCH* match);

// Nonzero while the item is still supported: an item without logical
// support stands unconditionally; one among the items under test (the
// guard) is met again on a support cycle and counts as unsupported; any
// other holds while one of its supports is well founded. ERROR when the
// item is not there.
int32_t validate_schema(kel_object schema, LIST_CELL* guard);
int32_t validate_slot(kel_object schema, kel_object slot, LIST_CELL* guard);
int32_t validate_slot_value(kel_object schema, kel_object slot, kel_object value, LIST_CELL* guard);
// Nonzero while the schema, every slot and every value a schema
// instantiation matched are still there and supported.
int32_t validate_schema_bind(RHS_BIND* bind, LIST_CELL* guard);

// The schema with that name is going: the values of other schemata's user
// RELATION slots that name it are retracted from the current state (each
// retraction takes its registration away). ERROR when one of them cannot
// be retracted.
void remove_relation_values(kel_object name);

// The first disagreement between the relation registrations and the values
// they stand for, as a text (null when they agree): every local value of a
// user RELATION slot is registered once on the schema it names, and every
// registration stands for such a value.
const char* check_relation_registrations();

// ---------------------------------------------------------------- justifications

// Appends to the vector the justification records (made when missing) of
// the schema data the instantiation matched: the schema for a binding of
// its name alone, else each slot that the binding names without values and
// each value it took; *count is raised per record. The vector, grown as
// needed.
GROWABLE_VECTOR* construct_schema_just(GROWABLE_VECTOR* records, uint16_t* count, RHS_BIND* bind);

// The slot iterators' first steps (IN-SLOT-JUSTIFICATION-DATA-OF and
// IN-SLOT-VALUE-JUSTIFICATION-DATA-OF): a new iteration state over the
// slots of the schema (the values of the slot) at the position of the
// given state, or NIL when that state does not stand on such data. Only an
// argument that is no EXTERNAL-POINTER (or one that is no iteration state)
// is warned about.
kel_object schema_init_slot_just_data_of_it(kel_object data);
kel_object schema_init_slot_value_just_data_of_it(kel_object data);

// C-level walks of those iterators: each item goes to the callback (when
// one is given) with the argument; a zero answer ends the walk after that
// item. The number of items visited.
int32_t for_slot_just_data(kel_object data, JustCallback callback, void* argument);
int32_t for_slot_value_just_data(kel_object data, JustCallback callback, void* argument);

// 1 when the current item of the iteration state is the justification
// record of (object, slot, value): a fact by its number; a schema by any of
// its records; a slot by its own record or one of its values'; a slot value
// by its own.
int32_t just_data_is_item_p(kel_object data, kel_object object, kel_object slot, kel_object value);

// Fills the engine's SchemaSupportServices and JustSchemaServices. Called
// by install_schema_services before the system's first re-initialisation
// (the justification built-ins are registered from the table then).
void install_schema_tms();
