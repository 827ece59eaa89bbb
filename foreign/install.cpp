// Start-up of the foreign interfaces.
#include "foreign/install.h"

#include "foreign/dde.h"
#include "foreign/extdata.h"
#include "foreign/winapi.h"

// Installs the DDE procedures, then the Windows interface, and external data only for
// main_program.
void init_foreign_interfaces(bool main_program) {
  install_dde_procedures();
  init_windows_interface(main_program);
  if (main_program) init_external_data();
}
