// The core's part of start-up and re-initialisation: its globals, the
// function records the compiler uses directly, and the value layer made new.
#include "core/init.h"

#include <cstring>

#include "core/ex.h"
#include "core/funcall.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/adaint.h"
#include "core/iodv.h"
#include "core/math.h"
#include "core/nsys.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/nodep.h"
#include "core/parsefun.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"

int32_t first_start = 1;
int16_t engine_major_version = 2;
int16_t engine_minor_version = 5;
// These references are null until init_internal_function_refs fills them.
FCALL* nop_function = nullptr;
FCALL* constant_function = nullptr;
FCALL* variable_function = nullptr;
FCALL* global_var_function = nullptr;
FCALL* arg_list_function = nullptr;
FCALL* and_function = nullptr;
FCALL* or_function = nullptr;
FCALL* not_function = nullptr;
FCALL* eq_function = nullptr;
FCALL* internal_is_a_p_function = nullptr;
FCALL* internal_instance_of_p_function = nullptr;

void start_memory() {
  // Memory is set up once; later calls, such as those from reinit_core_data, leave it as it is.
  if (!mem_initialized()) mem_init();
}

void reinit_core_data() {
  // The steps run from the bottom up: the allocator first, then the intern tables, then the data
  // and symbols built on them. Moving a step ahead of what it builds on would leave it working
  // with old tables.
  start_memory();
  mem_set_limits();
  mem_clear_free_lists();
  temporary_objects = 0;
  init_intern_tables();
  init_system_data();
  init_system_symbols();
  init_features();
}

// Repeats the static starting values as well, so a second initialisation in the same process
// begins from the same state.
void set_initial_globals() {
  first_start = 1;
  last_char_unescaped = 1;
  call_argument_count = 0;
  init_block_size = kDefaultBlockUnits;
  addl_block_size = kDefaultBlockUnits;
  console_attached = 0;
  compiling_string = 0;
  engine_major_version = 2;
  engine_minor_version = 5;
}

void init_toplevel_globals() {
  // prompt_text needs room for four bytes, the three characters and the terminator.
  std::strcpy(prompt_text, "=> ");
  quiet_mode = 0;
  system_loading = 0;
}

void init_engine_globals() {
  set_initial_globals();
  init_toplevel_globals();
}

void init_internal_function_refs() {
  // Looks a record up by its printed name, so the functions must already be registered.
  auto find = [](const char* name) { return find_function(a_string_to_symbol(name)); };
  nop_function = find("# nop #");
  constant_function = find("# constant #");
  variable_function = find("# variable #");
  global_var_function = find("# global var #");
  arg_list_function = find("# arg_list #");
  and_function = find("AND");
  or_function = find("OR");
  not_function = find("NOT");
  eq_function = find("EQ");
  internal_is_a_p_function = find("INTERNAL-IS-A-P");
  internal_instance_of_p_function = find("INTERNAL-INSTANCE-OF-P");
  // One missing record is enough to raise the error, so after a normal return all eleven pointers
  // can be used without a null test.
  if (!nop_function || !constant_function || !variable_function || !global_var_function || !arg_list_function ||
      !and_function || !or_function || !not_function || !eq_function || !internal_is_a_p_function ||
      !internal_instance_of_p_function)
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: INIT_INTERNAL_FUNCTION_REFS did not find expected functions.");
}

