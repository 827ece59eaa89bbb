// The collectors that read a schema's data back as a form: its current
// local data or its reset data (relation group, local slots, value
// groups), and the current or reset properties of a slot schema. COPY-SCHEMA
// and RESET build their forms from them.
#pragma once
#include <cstdint>

#include "core/kelobj.h"
#include "schema/schema.h"

// The data that carries neither the reset mark nor the inherited mark
// (collect_current_schema_data), or the data that carries the reset mark and
// not the inherited one (collect_reset_schema_data): the relation values
// under IS-A (class) or INSTANCE-OF (instance) in *relation, the local
// slots in *slots, whether the record has reset data in *has_reset; the
// value groups are the result. The caller frees all three.
SLOT_GROUP* collect_current_schema_data(SCHEMA* s, int32_t* has_reset, SLOT_GROUP** relation, SLOT_REF** slots);
SLOT_GROUP* collect_reset_schema_data(SCHEMA* s, int32_t* has_reset, SLOT_GROUP** relation, SLOT_REF** slots);

// A slot schema's properties: with reset data, the INSTANCE-OF, INHERITS and
// CARDINALITY values without the reset mark (current) or with it (reset);
// null for a value not collected. The current collector gives only
// *has_reset (0) for a slot schema without reset data.
void current_slot_schema_properties(SLOT_SCHEMATA* s, int32_t* has_reset, kel_object* instance_of,
                                    kel_object* inherits, kel_object* cardinality);
void reset_slot_schema_properties(SLOT_SCHEMATA* s, int32_t* has_reset, kel_object* instance_of,
                                  kel_object* inherits, kel_object* cardinality);
