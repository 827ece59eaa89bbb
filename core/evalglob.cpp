// The interpreter's state that the rest of the core reads or restores.
#include "core/evalglob.h"

VALUE_CELL* value_stack_top = nullptr;
VALUE_CELL* frame_base = nullptr;
kel_object current_function = nullptr;
int32_t dual_call_flag = 0;
int32_t call_argument_count = 0;
