// The code generator: expression trees into KEL_CODE objects.
//
// One pass over an EXPR_NODE tree whose variables are resolved: each node
// emits its instructions into a growable work buffer and reports the type
// keyword of the value it leaves (last_expression_type); the caller of each
// node says which type it wants, and gen_coerce inserts the conversions.
// Special forms compile themselves through their generators; every other
// call compiles its arguments by its parameter types and ends in a call
// opcode. Variables read more than once, assigned with BIND, or used in a
// KEL function get local slots, filled by a prologue; variables read once
// are read in place.
//
// Wanted types are the result-type keywords, the Ada types, :UNKNOWN (take
// whatever the expression gives), the symbol SEGMENT (a value a splice
// expands) and "# literal #" (the constant generator pushes the node
// argument itself).
//
// Every compile-time error is an ERROR on DEFAULT-ERROR that abandons the
// compilation; the work buffer and the frame variables are given back on
// that path too.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/funs.h"
#include "core/interp.h"
#include "core/kelobj.h"

// The work buffer: the same two fields as KEL_CODE. While it is filled,
// cell 2 holds the capacity c of the vector (which has c + 1 cells) and
// entry 0 the capacity k of the map (k + 1 entries).
struct CODE_BUFFER {
  CODE_CELL* code;
  TYPE_MAP_ENTRY* type_map;
};

constexpr int32_t kInitialCodeCapacity = 999;
constexpr int32_t kInitialTypeMapCapacity = 499;

// One distinct variable of the code being compiled.
struct FRAME_VARIABLE {
  EXPR_NODE* key;  // the argument list of a "# variable #" node
  FRAME_VARIABLE* next;
  int16_t use_count;
  int16_t bound_by_bind;
  int16_t slot;  // -1 while it has none
};

// A jump operand still to be filled in.
struct JUMP_PATCH {
  int32_t cell;
  JUMP_PATCH* next;
};

extern int32_t type_map_count;
extern kel_object last_expression_type;
extern int32_t compile_context;
extern FRAME_VARIABLE* frame_variables;

// Compiles an expression for the result type (:KEL-OBJECT, :VOID,
// :INTEGER, :BOOLEAN ...); context is nonzero for pattern-network tests.
// The code is permanent and belongs to the caller (free_code_object).
KEL_CODE* compile_expression(EXPR_NODE* expression, kel_object result_type, int32_t context);
// Compiles the body of a DEF-KEL-FUN function into its record's code field
// (null for an empty PROGN body). The parameter node's arguments are its
// parameters' variable references (#RHS#), in order.
void compile_kel_fun(FCALL* function, EXPR_NODE* parameters, EXPR_NODE* body);

int32_t gen_expression(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted);
int32_t gen_call(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted);
int32_t gen_coerce(CODE_BUFFER* buffer, int32_t index, kel_object from, kel_object to);
int32_t gen_constant(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted);
int32_t gen_constant_as(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted);
int32_t gen_float_constant(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node);

// Stores one cell (growing the vector when needed) and returns the next
// index; the object and text forms also record the cell in the type map.
int32_t emit_cell(int32_t index, CODE_BUFFER* buffer, CODE_CELL value);
int32_t emit_object_cell(int32_t index, CODE_BUFFER* buffer, kel_object value);
int32_t emit_text_cell(int32_t index, CODE_BUFFER* buffer, const char* text);
void grow_code_vector(int32_t index, CODE_BUFFER* buffer);
void grow_type_map(int32_t entry_count, CODE_BUFFER* buffer);

int32_t alloc_local_slots(CODE_BUFFER* buffer, EXPR_NODE* expression, kel_object result_type, FCALL* kel_function);
int32_t gen_bindings(CODE_BUFFER* buffer, int32_t index, int32_t* slot_counter, FRAME_VARIABLE* variable,
                     FCALL* kel_function);
void collect_frame_variables(EXPR_NODE* expression, int32_t bound_by_bind, FRAME_VARIABLE*** tail);
FRAME_VARIABLE* find_frame_variable(EXPR_NODE* key);
void free_frame_variables();

// Copies a finished buffer or code object: permanent with mode 1 and flag
// 0, else into the temporary area at the top of the current memory block.
KEL_CODE* copy_code_object(const KEL_CODE* source, int32_t mode, int32_t flag);
inline KEL_CODE* copy_code_object(const CODE_BUFFER* source, int32_t mode, int32_t flag) {
  return copy_code_object(reinterpret_cast<const KEL_CODE*>(source), mode, flag);
}
// Frees a permanent code object.
void free_code_object(KEL_CODE* code);
void free_code_buffers(CODE_BUFFER* buffer, int32_t vector_units, int32_t map_entries);
// 1 when both are the same object or their code vectors agree cell for
// cell; 0 when either is null.
int32_t code_equal(const KEL_CODE* a, const KEL_CODE* b);

// Whether a node is a reference to a variable ("# variable #") or to a
// global variable ("# global var #").
bool is_variable_reference(const EXPR_NODE* node);
bool is_global_reference(const EXPR_NODE* node);

// ---------------------------------------------------------------- special forms

int32_t gen_or(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_and(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_progn(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_while(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_if(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_bind(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_f_assert(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_s_assert(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_defschema(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_schema_assert(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_schema_modify(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_schema_retract(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_build_subseq(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_build_seq(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_segment(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_eq(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_not(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_time(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_variable(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);
int32_t gen_glob_variable(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted);

// The first part of the core registrations: the 21 special forms in their
// order, then the internal functions "# nop #", "# constant #" and
// "# arg_list #". Start-up and CLEAR call it before the built-in tables.
void register_special_forms();
