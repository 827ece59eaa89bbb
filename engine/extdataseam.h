// The rule engine's seam to the external data specifications that
// DEF-EXTERNAL-DATA makes. The inspection interface, the synopsis and the
// state saver walk the specifications through this table, which the
// foreign interfaces fill in a build that has external data (telvor:
// install_external_data, foreign/defext.h); the engine library leaves it
// empty. An entry left null means that there are no specifications, and a
// null walk_specifications also means that the state saver writes no
// DEF-EXTERNAL-DATA section.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct EXTERNAL_DATA_SPEC;

struct ExternalDataServices {
  // Calls visit on each specification, newest first, until visit answers
  // 0; returns how many it visited.
  int32_t (*walk_specifications)(int32_t (*visit)(EXTERNAL_DATA_SPEC* specification, void* context),
                                 void* context) = nullptr;
  // The name of a specification (a SYMBOL).
  kel_object (*specification_name)(const EXTERNAL_DATA_SPEC* specification) = nullptr;
  // How many fields all specifications have together.
  int32_t (*field_count)() = nullptr;
};
extern ExternalDataServices external_data_services;

// Whether this build has external data (the services are installed).
inline bool external_data_configured_p() { return external_data_services.walk_specifications != nullptr; }
