// The rule engine's seam to the schema system. The engine never reads the
// schema system's records or tables: what it needs of them (RESET, the
// state saver's and the synopsis' walks, the schema tests of the trace and
// documentation commands) it calls through this table. The schema system
// fills it when the system starts (install_schema_services,
// schema/schservices.h). An entry left null means no schema exists: RESET
// and priming have nothing to put back, no value names a schema, and the
// walks find nothing. The schema patterns of the pattern network reach the
// schema system the same way, through SchemaPatternServices (engine/fpat.h);
// the schema trace switch is trace_schemata_switch (core/uihooks.h).
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct STREAM;

// What the synopsis counts of the schemata.
struct SchemaSynopsisCounts {
  int32_t system_slot_schemata = 0;
  int32_t user_slot_schemata = 0;
  int32_t other_schemata = 0;
  int32_t instance_schemata = 0;  // of the other schemata
  int32_t slots = 0;              // of the other schemata
  int32_t slot_values = 0;
  int32_t pattern_instantiations = 0;  // every schema's
  int32_t reset_records = 0;
};

struct SchemaServices {
  // RESET: the schema data back to its reset state; before a new rule is
  // primed, the same for the schemata the new patterns need.
  void (*reset)() = nullptr;
  void (*incremental_reset)() = nullptr;
  // Whether the SYMBOL names a schema.
  int32_t (*schema_p)(kel_object name) = nullptr;
  // The documentation of the schema with the name (null when it has none)
  // in *documentation; 0 when no schema has the name.
  int32_t (*documentation)(kel_object name, kel_object* documentation) = nullptr;
  // LOGICALLY-DEPENDENT-P of a schema (with NIL or a slot and a value).
  int32_t (*logically_dependent_p)(kel_object schema, kel_object slot, kel_object value) = nullptr;
  // The schemata the state saver writes: each schema with reset data, then
  // each reset record, with whether it is a slot schema. The system slot
  // schemata are left out.
  void (*walk_saved_schemata)(void (*visit)(kel_object name, int32_t slot_schema, void* context),
                              void* context) = nullptr;
  // The reset definition of the schema of the name, as the DEFSCHEMA text
  // that the state saver writes.
  void (*print_reset_definition)(kel_object name, STREAM* stream) = nullptr;
  // Adds the schemata's figures to the counts.
  void (*count_schemata)(SchemaSynopsisCounts* counts) = nullptr;
};
extern SchemaServices schema_services;
