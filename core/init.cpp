#include "core/init.h"

#include "core/kelobj.h"
#include "core/mem.h"
#include "core/sysdata.h"

void start_memory() {
  if (!mem_initialized()) mem_init();
}

void reinit_core_data() {
  start_memory();
  mem_set_limits();
  mem_clear_free_lists();
  temporary_objects = 0;
  init_intern_tables();
  init_system_data();
  init_system_symbols();
  init_features();
}
