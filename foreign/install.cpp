// Start-up of the foreign interfaces.
#include "foreign/install.h"

#include "foreign/extdata.h"
#include "foreign/winapi.h"

void init_foreign_interfaces(bool main_program) {
  init_windows_interface(main_program);
  if (main_program) init_external_data();
}
