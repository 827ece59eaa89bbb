// The engine library's external-data entry points: the library has no
// external data, so DEF-EXTERNAL-DATA is refused with a continuable error
// and no external-data built-ins exist.
#pragma once

// Installs the library's DEF-EXTERNAL-DATA parser (start-up of the engine
// library; tests of the library build).
void install_library_external_data();
