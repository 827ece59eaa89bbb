// Start-up of the foreign interfaces.
#include "foreign/install.h"

#include "foreign/extdata.h"
#include "foreign/winapi.h"

void init_foreign_interfaces(bool external_data) {
  init_windows_interface();
  if (external_data) init_external_data();
}
