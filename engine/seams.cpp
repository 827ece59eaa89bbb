// The tables through which the rule engine reaches the subsystems above it:
// the schema system (engine/schemaseam.h) and the external data
// specifications (engine/extdataseam.h).
#include "engine/extdataseam.h"
#include "engine/schemaseam.h"

SchemaServices schema_services;
ExternalDataServices external_data_services;
