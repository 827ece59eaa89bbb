// The deployment stubs (GENERATE, SET-GENERATE-OPTIONS and the deployment
// hooks) and the version built-ins VERSION and CM. Deployment is not part
// of this system: the stubs only print how an application is deployed.
// Every text goes to the current value of ?*DEBUG-IO*.
#pragma once
#include <cstdint>

#include "core/funs.h"

// The version data.
extern const char* const product_name_text;   // TELVOR
extern const char* const platform_text;       // Windows
extern const char* const edition_text;        // " Commercial"
extern const int16_t version_major;           // 2
extern const int16_t version_minor;           // 5
extern const char* const release_text;        // empty
extern const int16_t bug_tracking_number;     // 75
extern const int16_t kernel_number;           // 54
extern const int16_t atelion_number;          // 13

// VERSION: the version line. CM: the version line with the release mark,
// then the build-component numbers.
void a_version();
void a_cm();
// GENERATE and SET-GENERATE-OPTIONS: the deployment notice; false.
int32_t a_generate(const char* output_file);
int32_t a_set_generate_options(kel_object feature, kel_object value);
// The deployment flag hook: 1. (generate_hook, called by init_features,
// is in core/sysdata.)
int32_t generate_flag_hook();

// Puts VERSION and CM into their slots of system_function_hooks (every
// re-initialisation).
void install_version_functions();

// The rows of GENERATE and SET-GENERATE-OPTIONS for the user commands'
// table.
extern const BUILTIN_DEF set_generate_options_builtin;
extern const BUILTIN_DEF generate_builtin;
