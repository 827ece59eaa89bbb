// The host entries of the schema built-ins and iterator functions: each
// adapts the interpreter's argument cells to the built-in's function and its
// answer back to a cell. They are defined beside the functions they call
// and registered together by the table of schema/schreg.cpp.
#pragma once
#include "core/funs.h"

// The queries (schinfo.cpp).
HostCell host_schemap(const HostCell* args, int32_t count);
HostCell host_slotp(const HostCell* args, int32_t count);
HostCell host_slot_get_type(const HostCell* args, int32_t count);
HostCell host_slot_null(const HostCell* args, int32_t count);
HostCell host_schema_value_p(const HostCell* args, int32_t count);
HostCell host_internal_is_a_p(const HostCell* args, int32_t count);
HostCell host_internal_instance_of_p(const HostCell* args, int32_t count);
HostCell host_is_a_p(const HostCell* args, int32_t count);
HostCell host_instance_of_p(const HostCell* args, int32_t count);
HostCell host_get_schema_value(const HostCell* args, int32_t count);
HostCell host_inc_ref_data_it(const HostCell* args, int32_t count);
HostCell host_stop_ref_data_it(const HostCell* args, int32_t count);

// The editing built-ins and SEND (schedit.cpp).
HostCell host_schemac(const HostCell* args, int32_t count);
HostCell host_schemad(const HostCell* args, int32_t count);
HostCell host_copy_schema(const HostCell* args, int32_t count);
HostCell host_slotc(const HostCell* args, int32_t count);
HostCell host_slotd(const HostCell* args, int32_t count);
HostCell host_put_schema_value(const HostCell* args, int32_t count);
HostCell host_retract_schema_value(const HostCell* args, int32_t count);
HostCell host_retract_all_schema_values(const HostCell* args, int32_t count);
HostCell host_modify_schema_value(const HostCell* args, int32_t count);
HostCell host_send(const HostCell* args, int32_t count);

// Constraint checking (schinfo.cpp).
HostCell host_get_constraint_checking(const HostCell* args, int32_t count);
HostCell host_set_constraint_checking(const HostCell* args, int32_t count);
HostCell host_slot_legal_value_p(const HostCell* args, int32_t count);

// The iterator functions (schiter.cpp).
HostCell host_init_schema_it(const HostCell* args, int32_t count);
HostCell host_inc_all_schema_it(const HostCell* args, int32_t count);
HostCell host_inc_slot_schema_it(const HostCell* args, int32_t count);
HostCell host_inc_nonslot_schema_it(const HostCell* args, int32_t count);
HostCell host_stop_schema_it(const HostCell* args, int32_t count);
HostCell host_init_schema_parents_it(const HostCell* args, int32_t count);
HostCell host_inc_slot_value_it(const HostCell* args, int32_t count);
HostCell host_stop_slot_value_it(const HostCell* args, int32_t count);
HostCell host_init_schema_children_it(const HostCell* args, int32_t count);
HostCell host_init_schema_ancestors_it(const HostCell* args, int32_t count);
HostCell host_init_schema_descendents_it(const HostCell* args, int32_t count);
HostCell host_init_schema_has_instances_it(const HostCell* args, int32_t count);
HostCell host_init_schema_kinds_it(const HostCell* args, int32_t count);
HostCell host_init_slot_it(const HostCell* args, int32_t count);
HostCell host_init_slot_value_it(const HostCell* args, int32_t count);

// Listing, printing and description (schdesc.cpp).
HostCell host_schemata(const HostCell* args, int32_t count);
HostCell host_ppschema(const HostCell* args, int32_t count);
HostCell host_ppdefschema(const HostCell* args, int32_t count);
HostCell host_dump_schemata(const HostCell* args, int32_t count);
HostCell host_describe_schema(const HostCell* args, int32_t count);
HostCell host_describe_slot(const HostCell* args, int32_t count);

// UNDEFSCHEMA and EXPUNGE-SCHEMA (schreset.cpp).
HostCell host_undefschema(const HostCell* args, int32_t count);
HostCell host_expunge_schema(const HostCell* args, int32_t count);
