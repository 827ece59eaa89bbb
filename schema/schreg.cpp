// The registration of every schema built-in and iterator, made when the
// system starts and again at every CLEAR (after the function table has been
// emptied): the schema functions (queries, editing built-ins, SEND,
// constraint checking and the iterator functions), the twenty iterators,
// then the listing and description commands. Every row carries
// :SCHEMA-SYSTEM; the table gives each row its further flags.
#include "core/funs.h"
#include "schema/schema.h"
#include "schema/schhost.h"

namespace {

// The tables here are constant rows that tie a language-level name to a host function, a result
// type, a parameter spec and flags, and one function at the end hands them to the registry.
// Iterators have no code of their own: each row names three functions from the first table, which
// start, advance and stop a walk. Several names may share one host function or one set of three,
// so a change there shows under each of them. Shared specs and flag sets are named constants,
// while specs used by a single row are mostly written in the row.
constexpr uint16_t kPlain = kFnSchemaSystem;
// Carried by the rows that only ask, such as SCHEMAP and GET-SCHEMA-VALUE. Functions that edit
// schemata take kPlain, and so does SET-CONSTRAINT-CHECKING, although GET-CONSTRAINT-CHECKING is a
// browse row.
constexpr uint16_t kBrowse = kFnSchemaSystem | kFnBrowse;
// Used for the iterator functions and for the two INTERNAL- predicates, whose counterparts IS-A-P
// and INSTANCE-OF-P are browse rows.
constexpr uint16_t kInternal = kFnSchemaSystem | kFnInternal;
// SEND is the one row with this set.
constexpr uint16_t kDual = kFnSchemaSystem | kFnDual;
constexpr uint16_t kListing = kFnSchemaSystem | kFnUserInterface | kFnBrowse;
// The dump commands differ from the listing commands by lacking the browse flag, so a new command
// that writes a dump belongs here and not under kListing.
constexpr uint16_t kDump = kFnSchemaSystem | kFnUserInterface;
// Shared by EXPUNGE-SCHEMA and UNDEFSCHEMA, which remove schemata and carry neither the browse nor
// the user interface flag.
constexpr uint16_t kParser = kFnSchemaSystem | kFnParser;

// The three reset specs grow by one parameter each, from schema to slot to value, and RESET-FLAG
// stays last. COPY-SCHEMA takes two schema names, so it has a spec of its own.
constexpr const char* kSchemaResetSpec = "SCHEMA-NAME 101100a RESET-FLAG 001100b NIL ";
// Serves SLOTC, SLOTD and RETRACT-ALL-SCHEMA-VALUES, the last of which needs no value because it
// clears the whole slot.
constexpr const char* kSlotResetSpec = "SCHEMA-NAME 101100a SLOT-NAME 101100a RESET-FLAG 001100b NIL ";
// Put, retract and modify share this one text, so a parameter added for one of them would be added
// to all three.
constexpr const char* kValueResetSpec =
    "SCHEMA-NAME 101100a SLOT-NAME 101100a VALUE 101100a RESET-FLAG 001100b NIL ";
// The one argument of the increment and stop functions, with NIL where other specs have a
// parameter name. Init functions do not use it, since they make the state instead of receiving it.
constexpr const char* kState = "NIL 101100a ";
// Taken by most init functions and by the two removal commands. SCHEMAP spells out the same text
// in its own row, so a change here does not reach it.
constexpr const char* kSchemaArg = "SCHEMA-NAME 101100a ";
// SCHEMATA and SCHEMAS are two names for one host function, and this constant keeps their
// parameters alike.
constexpr const char* kSchemataSpec = "OPTION 001100a :NONSLOTS OUTPUT-STREAM 001100a ?*DEBUG-IO* ";
// Shared by DUMP-SCHEMATA and DUMP-SCHEMAS for the same reason.
constexpr const char* kDumpSpec = "OUTPUT 101100a RESET-ONLY-FLAG 001100b T ";
// Fits PPSCHEMA and DESCRIBE-SCHEMA. PPDEFSCHEMA has a further flag between the schema and the
// stream, so it writes its spec in full.
constexpr const char* kSchemaStreamSpec = "SCHEMA-NAME 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ";

// Fills in the three fields that are alike in each row, so SCHEMAP becomes "SCHEMAP", "a_schemap",
// ":BOOLEAN", ":MSC", two empty strings, then host, spec and flags. The braces initialise
// BUILTIN_DEF by position, so the order here must follow the order of its fields.
#define SCHEMA_ROW(name, entry, result, host, spec, flags) {name, entry, result, ":MSC", "", "", host, spec, flags}

// The schema functions, in registration order.
const BUILTIN_DEF schema_functions[] = {
    SCHEMA_ROW("SCHEMAP", "a_schemap", ":BOOLEAN", host_schemap, "SCHEMA-NAME 101100a ", kBrowse),
    SCHEMA_ROW("SLOTP", "a_slotp", ":BOOLEAN", host_slotp, "SCHEMA-NAME 101100a SLOT-NAME 101100a ", kBrowse),
    SCHEMA_ROW("SLOT-GET-TYPE", "a_slot_get_type", ":KEL-OBJECT", host_slot_get_type,
               "SLOT-NAME 101100a SLOT-PROPERTY 101100a ", kBrowse),
    SCHEMA_ROW("SLOT-NULL", "a_slot_null", ":BOOLEAN", host_slot_null, "SCHEMA-NAME 101100a SLOT-NAME 101100a ",
               kBrowse),
    SCHEMA_ROW("SCHEMA-VALUE-P", "a_schema_value_p", ":BOOLEAN", host_schema_value_p,
               "SCHEMA-NAME 101100a SLOT-NAME 101100a VALUE 101100a ", kBrowse),
    SCHEMA_ROW("INTERNAL-IS-A-P", "internal_is_a_p", ":BOOLEAN", host_internal_is_a_p, "NIL 101100a NIL 101100a ",
               kInternal),
    SCHEMA_ROW("INTERNAL-INSTANCE-OF-P", "internal_instance_of_p", ":BOOLEAN", host_internal_instance_of_p,
               "NIL 101100a NIL 101100a ", kInternal),
    SCHEMA_ROW("IS-A-P", "a_is_a_p", ":BOOLEAN", host_is_a_p, "SCHEMA-NAME-1 101100a SCHEMA-NAME-2 101100a ",
               kBrowse),
    SCHEMA_ROW("INSTANCE-OF-P", "a_instance_of_p", ":BOOLEAN", host_instance_of_p,
               "SCHEMA-NAME-1 101100a SCHEMA-NAME-2 101100a ", kBrowse),
    SCHEMA_ROW("GET-SCHEMA-VALUE", "a_get_schema_value", ":KEL-OBJECT", host_get_schema_value,
               "SCHEMA-NAME 101100a SLOT-NAME 101100a ", kBrowse),
    SCHEMA_ROW("SCHEMAC", "a_schemac", ":BOOLEAN", host_schemac, kSchemaResetSpec, kPlain),
    SCHEMA_ROW("SCHEMAD", "a_schemad", ":BOOLEAN", host_schemad, kSchemaResetSpec, kPlain),
    SCHEMA_ROW("COPY-SCHEMA", "a_copy_schema", ":BOOLEAN", host_copy_schema,
               "SCHEMA-NAME-1 101100a SCHEMA-NAME-2 101100a RESET-FLAG 001100b NIL ", kPlain),
    SCHEMA_ROW("SLOTC", "a_slotc", ":BOOLEAN", host_slotc, kSlotResetSpec, kPlain),
    SCHEMA_ROW("SLOTD", "a_slotd", ":BOOLEAN", host_slotd, kSlotResetSpec, kPlain),
    SCHEMA_ROW("PUT-SCHEMA-VALUE", "a_put_schema_value", ":BOOLEAN", host_put_schema_value, kValueResetSpec, kPlain),
    SCHEMA_ROW("RETRACT-SCHEMA-VALUE", "a_retract_schema_value", ":BOOLEAN", host_retract_schema_value,
               kValueResetSpec, kPlain),
    SCHEMA_ROW("RETRACT-ALL-SCHEMA-VALUES", "a_retract_all_schema_values", ":BOOLEAN",
               host_retract_all_schema_values, kSlotResetSpec, kPlain),
    SCHEMA_ROW("MODIFY-SCHEMA-VALUE", "a_modify_schema_value", ":BOOLEAN", host_modify_schema_value,
               kValueResetSpec, kPlain),
    SCHEMA_ROW("SEND", "a_send", ":KEL-OBJECT", host_send,
               "MESSAGE-NAME 101100a SCHEMA-NAME 101100a ARGUMENTS 011100a ", kDual),
    SCHEMA_ROW("GET-CONSTRAINT-CHECKING", "a_get_constraint_checking", ":KEL-OBJECT", host_get_constraint_checking,
               "TYPE 101100a ", kBrowse),
    SCHEMA_ROW("SET-CONSTRAINT-CHECKING", "a_set_constraint_checking", ":BOOLEAN", host_set_constraint_checking,
               "TYPE 101100a CHECK-FLAG 001100b T ", kPlain),
    SCHEMA_ROW("SLOT-LEGAL-VALUE-P", "a_slot_legal_value_p", ":BOOLEAN", host_slot_legal_value_p,
               "SCHEMA-NAME 101100a SLOT-NAME 101100a VALUE 101100a ", kBrowse),
    // The iterator functions.
    SCHEMA_ROW("INIT_SCHEMA_IT", "init_schema_it", ":KEL-OBJECT", host_init_schema_it, "", kInternal),
    SCHEMA_ROW("INC_ALL_SCHEMA_IT", "inc_all_schema_it", ":KEL-OBJECT", host_inc_all_schema_it, kState, kInternal),
    SCHEMA_ROW("INC_SLOT_SCHEMA_IT", "inc_slot_schema_it", ":KEL-OBJECT", host_inc_slot_schema_it, kState,
               kInternal),
    SCHEMA_ROW("INC_NONSLOT_SCHEMA_IT", "inc_nonslot_schema_it", ":KEL-OBJECT", host_inc_nonslot_schema_it, kState,
               kInternal),
    SCHEMA_ROW("STOP_SCHEMA_IT", "stop_schema_it", ":VOID", host_stop_schema_it, kState, kInternal),
    SCHEMA_ROW("INIT_SCHEMA_PARENTS_IT", "init_schema_parents_it", ":KEL-OBJECT", host_init_schema_parents_it,
               kSchemaArg, kInternal),
    SCHEMA_ROW("INC_SLOT_VALUE_IT", "inc_slot_value_it", ":KEL-OBJECT", host_inc_slot_value_it, kState, kInternal),
    SCHEMA_ROW("STOP_SLOT_VALUE_IT", "stop_slot_value_it", ":VOID", host_stop_slot_value_it, kState, kInternal),
    SCHEMA_ROW("INIT_SCHEMA_CHILDREN_IT", "init_schema_children_it", ":KEL-OBJECT", host_init_schema_children_it,
               kSchemaArg, kInternal),
    SCHEMA_ROW("INC_REF_DATA_IT", "inc_ref_data_it", ":KEL-OBJECT", host_inc_ref_data_it, kState, kInternal),
    SCHEMA_ROW("STOP_REF_DATA_IT", "stop_ref_data_it", ":VOID", host_stop_ref_data_it, kState, kInternal),
    SCHEMA_ROW("INIT_SCHEMA_ANCESTORS_IT", "init_schema_ancestors_it", ":KEL-OBJECT", host_init_schema_ancestors_it,
               kSchemaArg, kInternal),
    SCHEMA_ROW("INIT_SCHEMA_DESCENDENTS_IT", "init_schema_descendents_it", ":KEL-OBJECT",
               host_init_schema_descendents_it, kSchemaArg, kInternal),
    SCHEMA_ROW("INIT_SCHEMA_HAS_INSTANCES_IT", "init_schema_has_instances_it", ":KEL-OBJECT",
               host_init_schema_has_instances_it, kSchemaArg, kInternal),
    SCHEMA_ROW("INIT_SCHEMA_KINDS_IT", "init_schema_kinds_it", ":KEL-OBJECT", host_init_schema_kinds_it, kSchemaArg,
               kInternal),
    SCHEMA_ROW("INIT_SLOT_IT", "init_slot_it", ":KEL-OBJECT", host_init_slot_it, kSchemaArg, kInternal),
    SCHEMA_ROW("INIT_SLOT_VALUE_IT", "init_slot_value_it", ":KEL-OBJECT", host_init_slot_value_it,
               "SCHEMA-NAME 101100a SLOT-NAME 101100a ", kInternal),
};

// The iterators: name, init, increment and stop function.
struct IteratorRow {
  const char* name;
  // Receives the arguments the user gave, so its spec differs from row to row: none for
  // INIT_SCHEMA_IT, a schema and a slot for INIT_SLOT_VALUE_IT.
  const char* init;
  // Must understand the state its init function returns, so the two are chosen as a pair. One init
  // may serve several: INIT_SCHEMA_IT goes with the increments for all, slot and nonslot schemata.
  const char* increment;
  // Goes with the kind of state and not with the filter, which is why the three schema increments
  // share STOP_SCHEMA_IT.
  const char* stop;
};

// Parents are walked as slot values, because a schema keeps them as the values of its relation
// slot; children, ancestors, descendents, instances, kinds and slots go through INC_REF_DATA_IT. A
// name ending in SCHEMAS repeats the row of its SCHEMATA twin, so the two must be changed
// together.
const IteratorRow iterators[] = {
    {"INSLOTVALUES", "INIT_SLOT_VALUE_IT", "INC_SLOT_VALUE_IT", "STOP_SLOT_VALUE_IT"},
    {"IN-SLOT-VALUES-OF", "INIT_SLOT_VALUE_IT", "INC_SLOT_VALUE_IT", "STOP_SLOT_VALUE_IT"},
    {"INSLOTSOF", "INIT_SLOT_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SLOTS-OF", "INIT_SLOT_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SCHEMA-KINDS-OF", "INIT_SCHEMA_KINDS_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SCHEMA-HAS-INSTANCES-OF", "INIT_SCHEMA_HAS_INSTANCES_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SCHEMA-DESCENDENTS-OF", "INIT_SCHEMA_DESCENDENTS_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SCHEMA-ANCESTORS-OF", "INIT_SCHEMA_ANCESTORS_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SCHEMA-CHILDREN-OF", "INIT_SCHEMA_CHILDREN_IT", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"},
    {"IN-SCHEMA-PARENTS-OF", "INIT_SCHEMA_PARENTS_IT", "INC_SLOT_VALUE_IT", "STOP_SLOT_VALUE_IT"},
    {"IN-NONSLOT-SCHEMATA", "INIT_SCHEMA_IT", "INC_NONSLOT_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"IN-SLOT-SCHEMATA", "INIT_SCHEMA_IT", "INC_SLOT_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"IN-SCHEMATA", "INIT_SCHEMA_IT", "INC_ALL_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"INUSERSCHEMATA", "INIT_SCHEMA_IT", "INC_ALL_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"INSCHEMATA", "INIT_SCHEMA_IT", "INC_ALL_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"IN-NONSLOT-SCHEMAS", "INIT_SCHEMA_IT", "INC_NONSLOT_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"IN-SLOT-SCHEMAS", "INIT_SCHEMA_IT", "INC_SLOT_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"IN-SCHEMAS", "INIT_SCHEMA_IT", "INC_ALL_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"INUSERSCHEMAS", "INIT_SCHEMA_IT", "INC_ALL_SCHEMA_IT", "STOP_SCHEMA_IT"},
    {"INSCHEMAS", "INIT_SCHEMA_IT", "INC_ALL_SCHEMA_IT", "STOP_SCHEMA_IT"},
};

// The listing and description commands.
const BUILTIN_DEF description_functions[] = {
    SCHEMA_ROW("SCHEMATA", "kel_internal_schemata", ":VOID", host_schemata, kSchemataSpec, kListing),
    SCHEMA_ROW("SCHEMAS", "kel_internal_schemata", ":VOID", host_schemata, kSchemataSpec, kListing),
    SCHEMA_ROW("PPSCHEMA", "a_ppschema", ":VOID", host_ppschema, kSchemaStreamSpec, kListing),
    SCHEMA_ROW("PPDEFSCHEMA", "a_ppdefschema", ":VOID", host_ppdefschema,
               "SCHEMA-NAME 101100a CURRENT-STATE-FLAG 001100b T OUTPUT-STREAM 001100a ?*DEBUG-IO* ", kListing),
    SCHEMA_ROW("DUMP-SCHEMATA", "a_dump_schemata", ":BOOLEAN", host_dump_schemata, kDumpSpec, kDump),
    SCHEMA_ROW("DUMP-SCHEMAS", "a_dump_schemata", ":BOOLEAN", host_dump_schemata, kDumpSpec, kDump),
    SCHEMA_ROW("DESCRIBE-SCHEMA", "a_describe_schema", ":VOID", host_describe_schema, kSchemaStreamSpec, kListing),
    SCHEMA_ROW("DESCRIBE-SLOT", "a_describe_slot", ":VOID", host_describe_slot,
               "SLOT-NAME 101100a SCHEMA-NAME 001100a NIL OUTPUT-STREAM 001100a ?*DEBUG-IO* ", kListing),
    SCHEMA_ROW("EXPUNGE-SCHEMA", "a_expunge_schema", ":BOOLEAN", host_expunge_schema, kSchemaArg, kParser),
    SCHEMA_ROW("UNDEFSCHEMA", "a_undefschema", ":BOOLEAN", host_undefschema, kSchemaArg, kParser),
};

#undef SCHEMA_ROW

}  // namespace

void register_schema_builtins() {
  // The table is passed without a count, so a row can be added without changing anything here. It
  // goes first because it holds each function the iterator rows name.
  register_builtins(schema_functions);
  // The functions are passed as strings, so the compiler does not notice a misspelt one; each must
  // match a name in schema_functions letter for letter.
  for (const IteratorRow& row : iterators) defiterator(row.name, row.init, row.increment, row.stop);
  register_builtins(description_functions);
}
