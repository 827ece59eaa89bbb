// The assembly of the system: start_engine, reinit_engine and CLEAR, which
// call each subsystem's own install, reset and clear entries in the order
// the system has always started in, and the registration of every
// subsystem's built-in functions.
#include "system/system.h"

#include "casebase/cbservices.h"
#include "core/adaint.h"
#include "core/evalglob.h"
#include "core/ex.h"
#include "core/funcall.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/iodv.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/math.h"
#include "core/mem.h"
#include "core/nodep.h"
#include "core/nsys.h"
#include "core/parsefun.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "engine/dbg.h"
#include "engine/deffacts.h"
#include "engine/expr.h"
#include "engine/global.h"
#include "engine/install.h"
#include "engine/just.h"
#include "engine/kelfun.h"
#include "engine/log.h"
#include "engine/parser.h"
#include "engine/pm.h"
#include "engine/reset.h"
#include "engine/run.h"
#include "engine/save.h"
#include "engine/synopsis.h"
#include "engine/uidebug.h"
#include "engine/usrint.h"
#include "engine/vartable.h"
#include "schema/schservices.h"

EngineHook user_functions_hook = nullptr;
EngineHook user_init_hook = nullptr;
EngineHook signal_hook = nullptr;

namespace {
void call(EngineHook h) {
  if (h != nullptr) h();
}

// The program's initialisation (while the system is loading), then its own
// functions, after every start and CLEAR.
void run_program_hooks() {
  temporary_objects = 0;
  system_loading = 1;
  call(user_init_hook);
  system_loading = 0;
  call(user_functions_hook);
  temporary_objects = 1;
}
}  // namespace

void register_core_functions() {
  install_glue_writer();
  install_version_functions();
  register_special_forms();
  register_io_functions();
  register_system_iterators();
  if (engine_services.register_usrint_functions)
    engine_services.register_usrint_functions();
  else
    register_load_function();
  call(engine_services.register_just_iterators);
  register_math_functions();
  define_schema_system();
  register_case_base_functions();
  init_internal_function_refs();
}

// The whole system back to its state after start-up, in a fixed order that
// the subsystems rely on (each step needs the ones before it).
void reinit_engine() {
  // The function registry and the lists the construct builders keep are
  // made empty first, then the allocator's limits and free lists are reset.
  init_function_registry();
  free_variable_tables(1);
  if (engine_services.reset_construct_state) engine_services.reset_construct_state();
  mem_set_limits();
  mem_clear_free_lists();
  // No error is pending.
  reset_error_state();
  reset_error_info(error_info, nullptr);
  // The intern tables, the function registry, the global variables and
  // the engine's tables are made empty, and the run-time counters reset.
  temporary_objects = 0;
  init_intern_tables();
  init_function_registry();
  init_global_vars();
  if (engine_services.make_tables) engine_services.make_tables(first_start);
  dual_call_flag = 0;
  // The schema tables are made empty.
  reinit_schema_tables(first_start);
  // The value stack is made empty.
  init_eval_stack();
  // The reader, the system data and symbols, the standard streams and the
  // features are made again.
  temporary_objects = 0;
  init_read_table();
  init_token_text();
  init_system_data();
  init_system_symbols();
  init_standard_streams(0);
  init_features();
  // The initial fact is made.
  if (engine_services.make_initial_fact) engine_services.make_initial_fact();
  // Every built-in function and construct is registered while the system
  // is loading, and the exceptions are made.
  system_loading = 1;
  register_core_functions();
  install_general_call();
  install_kel_functions();
  install_global_variables();
  install_run_loop();
  install_rule_parser();
  system_loading = 0;
  init_exceptions();
  // From here on values are temporary; the program's signal handlers, the
  // error switches and the run switches are set.
  temporary_objects = 1;
  call(signal_hook);
  init_error_switches(first_start);
  if (engine_services.init_run_switches) engine_services.init_run_switches(first_start);
  // The Ada bridge is set up.
  ada_init();
  // The system slot schemata and the fixed justifications are made, and
  // the engine's parts finish their re-initialisation.
  make_system_slot_schemata();
  if (engine_services.make_fixed_justifications) engine_services.make_fixed_justifications();
  if (engine_services.after_reinit) engine_services.after_reinit();
}

void start_engine(EngineHook user_functions, EngineHook user_init, EngineHook signals) {
  user_functions_hook = user_functions;
  user_init_hook = user_init;
  signal_hook = signals;
  init_engine_globals();
  mem_init();
  init_restart_stack();
  top_level_services.clear_system = clear_engine;
  install_expression_parser();
  install_debugger();
  install_network_services();
  install_logical_support();
  install_deffacts();
  install_trace_commands();
  install_justifications();
  install_system_synopsis();
  install_state_saver();
  install_user_commands();
  install_reset();
  install_schema_services();
  reinit_engine();
  first_start = 0;
  run_program_hooks();
  reset_platform_state(0);
}

void clear_engine() {
  carry_standard_stream_values();
  close_language_streams();
  cb_free_all_case_bases();
  if (engine_services.save_clear_switches) engine_services.save_clear_switches();
  reinit_engine();
  run_program_hooks();
  if (engine_services.restore_clear_switches) engine_services.restore_clear_switches();
}
