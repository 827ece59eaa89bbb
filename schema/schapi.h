// The schema operations that the subsystems above the schema system call
// directly, with the same arguments as the KEL built-ins of the same names:
// SCHEMAC, SCHEMAD, SLOTC, PUT-SCHEMA-VALUE, RETRACT-SCHEMA-VALUE,
// MODIFY-SCHEMA-VALUE and GET-SCHEMA-VALUE, the printers PPSCHEMA and
// PPDEFSCHEMA, SLOT-LEGAL-VALUE-P, and the slot names of a schema in the
// order of its slot walk. Case-based reasoning, the buffer maps and the
// development environment use them.
//
// Each editing function checks its arguments as its built-in does (a
// WARNING and false, nothing changed) and then calls the assertion or
// retraction run time; a RESET-FLAG that is true makes the change reset
// data, false changes the current state only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/kelobj.h"

struct LIST_CELL;

// SCHEMAC: creates the schema as an empty class when it does not exist;
// true when it exists afterwards.
bool a_schemac(kel_object schema, bool reset);
// SLOTC: adds the slot (empty) to an existing schema.
bool a_slotc(kel_object schema, kel_object slot, bool reset);
// PUT-SCHEMA-VALUE: adds the value to an existing slot of an existing
// schema.
bool a_put_schema_value(kel_object schema, kel_object slot, kel_object value, bool reset);
// MODIFY-SCHEMA-VALUE: replaces the values of an existing slot of an
// existing schema by the one value. A refused value leaves the slot as it
// was.
bool a_modify_schema_value(kel_object schema, kel_object slot, kel_object value, bool reset);
// SCHEMAD: removes the schema.
bool a_schemad(kel_object schema, bool reset);
// RETRACT-SCHEMA-VALUE: takes the value out of the slot.
bool a_retract_schema_value(kel_object schema, kel_object slot, kel_object value, bool reset);
// GET-SCHEMA-VALUE: the first value of a single-valued slot (NIL when it
// has none), else a SEQUENCE of the values; NIL after a warning.
kel_object a_get_schema_value(kel_object schema, kel_object slot);

// The printers, with the arguments of their built-ins; a null stream is the
// standard output. Each checks its arguments as its built-in does (a
// WARNING, nothing printed, false).
struct STREAM;
// PPSCHEMA: the complete current state with inherited data (every ancestor
// in the relation line).
bool a_ppschema(kel_object schema, STREAM* stream);
// PPDEFSCHEMA: the DEFSCHEMA text of the schema without inherited data
// (current_state true) or of its reset definition (false): the data marked
// as reset data and the reset data kept for it since it was removed. The
// text reads back as the same data.
bool a_ppdefschema(kel_object schema, bool current_state, STREAM* stream);
// SCHEMATA: the names of the schemata (option :ALL, :SLOTS or :NONSLOTS)
// and their count; a null stream is ?*DEBUG-IO*.
void kel_internal_schemata(kel_object option, kel_object stream);
// DUMP-SCHEMATA: the DEFSCHEMA texts of every schema (reset_only: of their
// reset definitions) under the headings of slot schemata and other
// schemata, on a stream or into a new file of the name; false after a
// warning.
bool a_dump_schemata(kel_object output, bool reset_only);
// DESCRIBE-SCHEMA and DESCRIBE-SLOT (schema null or NIL: the slot schema
// only).
void a_describe_schema(kel_object schema, STREAM* stream);
void a_describe_slot(kel_object slot, kel_object schema, STREAM* stream);
// SLOT-LEGAL-VALUE-P: whether the value may go into the slot of the schema
// (false without any warning for a schema or slot that does not exist).
bool a_slot_legal_value_p(kel_object schema, kel_object slot, kel_object value);
// GET-CONSTRAINT-CHECKING and SET-CONSTRAINT-CHECKING (type :CARDINALITY;
// anything else warns and answers NIL); the setter answers the previous
// setting.
kel_object a_get_constraint_checking(kel_object type);
bool a_set_constraint_checking(kel_object type, bool check);

// The slot names of the schema in the order of its slot walk: the user
// slots in ascending slot id, then the relation slot (IS-A of a class that
// has parents, INSTANCE-OF of an instance); CARDINALITY, INHERITS and
// INSTANCE-OF for a slot schema. A fresh list that the caller frees; null
// for a name that is no schema.
LIST_CELL* schema_slot_names(kel_object schema);
// The same names in a vector; false when the name is no schema.
bool schema_slot_name_vector(kel_object schema, std::vector<kel_object>* out);

// The callback walks: each value of the walk goes to the callback (when one
// is given) with the data, until the callback answers 0 or the walk ends;
// the answer is the number of values handed out. The slot schemata (without
// INHERITS and CARDINALITY), the schemata that are not slot schemata, and
// the slot names of one schema (none for a name that is no schema, after
// its warning).
using SchemaWalkCallback = int32_t (*)(kel_object value, int32_t data);
int32_t for_slot_schemata(SchemaWalkCallback callback, int32_t data);
int32_t for_nonslot_schemata(SchemaWalkCallback callback, int32_t data);
int32_t for_slots_of_schema(kel_object schema, SchemaWalkCallback callback, int32_t data);

// SLOTD: takes the slot out of the schema.
bool a_slotd(kel_object schema, kel_object slot, bool reset);
// RETRACT-ALL-SCHEMA-VALUES: empties the slot of the schema's own values.
bool a_retract_all_schema_values(kel_object schema, kel_object slot, bool reset);
// COPY-SCHEMA: makes a new schema with the data of an existing one (its
// reset data as reset data when RESET-FLAG is true, its other own data as
// current data); false when a check or a step of the creation failed.
bool a_copy_schema(kel_object source, kel_object target, bool reset);
// SEND: calls each handler of the receiver's message slot with the
// receiver's name and the arguments (count values, or up to the first null
// with count -1); the last handler's result, NIL after a warning.
kel_object a_send(kel_object message, kel_object receiver, const kel_object* arguments, int32_t count);
