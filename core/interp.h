// The interpreter: one stack machine for every piece of compiled KEL.
//
// Typed expressions, rule right-hand sides, pattern and join tests,
// saliences, global values, DEFSCHEMA data and KEL function bodies are all
// compiled into KEL_CODE objects (core/gen.h) and run by eval. All
// evaluations, nested to any depth, share one value stack of 1000 cells;
// each evaluation keeps its local slots and its operand stack there, and
// a call of a KEL function hands its arguments over in place as the
// callee's first locals.
//
// Cells
// -----
// A code-vector cell and a value-stack cell are one machine word. In a
// value-stack cell a language value, a 32-bit integer (sign-extended), a
// boolean 0 or 1 and a text or external pointer take one cell; a double
// takes two: its bits are in both cells, and the stack pointer addresses
// the upper one (so a host function, which reads the first cell of a pair,
// and RETURN, which reads the top cell, both see the double). Doubles thus
// count two cells wherever cells are counted (the 40-cell limit of a host
// call, the cell counts of the generator).
//
// Errors
// ------
// Every eval pushes a restart frame tagged CONTINUE-ERROR ("eval"): in
// continuous mode an error abandons only the innermost evaluation, which
// returns eval_error_result. An error that unwinds past an evaluation to
// an outer frame still gives back the stack state the evaluation found
// (value_stack_top, frame_base, current_location, current_function), so
// later evaluations start where they should. The value stack and the mark
// stack are bounded: reaching either end raises ERROR on STACK-OVERFLOW,
// and so does an evaluation that finds the restart stack full.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/evalglob.h"
#include "core/funs.h"
#include "core/kelobj.h"

// One cell of a code vector: an opcode, an operand, a language value or a
// text pointer.
using CODE_CELL = uint64_t;

// A type-map entry: the index of a cell that holds a language value (kind
// 'a') or the text of a SYMBOL or STRING constant (kind 'b'). Entry 0 holds
// the number of entries, itself included, in its index field.
struct TYPE_MAP_ENTRY {
  uint32_t cell;
  char kind;
};

// A compiled code object. Code vector: cell 0 the number of local slots,
// cell 1 zero, cell 2 the length in cells, cell 3 the result-type keyword,
// the instructions from cell 4 (the last is RETURN).
struct KEL_CODE {
  CODE_CELL* code;
  TYPE_MAP_ENTRY* type_map;
};

constexpr int kCodeSlotsCell = 0;
constexpr int kCodeLengthCell = 2;
constexpr int kCodeResultTypeCell = 3;
constexpr int kCodeFirstInstruction = 4;

inline kel_object code_result_type(const CODE_CELL* code) {
  return reinterpret_cast<kel_object>(static_cast<uintptr_t>(code[kCodeResultTypeCell]));
}

// The opcodes.
enum Opcode : int32_t {
  OP_JUMP = 1,
  OP_PUSH_CONST = 4,
  OP_PUSH_LOCAL = 5,
  OP_POP = 6,
  OP_STORE_LOCAL = 7,
  OP_CALL = 8,
  OP_TO_LONG = 21,
  OP_TO_DOUBLE = 22,
  OP_SYMBOL_TEXT = 23,
  OP_STRING_TEXT = 24,
  OP_TO_POINTER = 25,
  OP_TO_BOOLEAN = 26,
  OP_TO_ADA_INTEGER = 30,
  OP_TO_ADA_FLOAT = 31,
  OP_TO_ADA_DOUBLE = 32,
  OP_TO_ADA_SYMBOL = 33,
  OP_TO_ADA_STRING = 34,
  OP_TO_ADA_BOOLEAN = 35,
  OP_TO_ADA_POINTER = 36,
  OP_TO_ADA_OBJECT = 37,
  OP_FROM_LONG = 40,
  OP_FROM_BOOLEAN = 41,
  OP_FROM_POINTER = 42,
  OP_FROM_DOUBLE = 43,
  OP_FROM_SYMBOL_TEXT = 44,
  OP_FROM_STRING_TEXT = 45,
  OP_FROM_ADA_INTEGER = 50,
  OP_FROM_ADA_FLOAT = 51,
  OP_FROM_ADA_SYMBOL = 52,
  OP_FROM_ADA_STRING = 53,
  OP_FROM_ADA_BOOLEAN = 54,
  OP_FROM_ADA_POINTER = 55,
  OP_FROM_ADA_OBJECT = 56,
  OP_ASSERT_OLD = 60,
  OP_RETURN = 61,
  OP_LOAD_ITEM_VALUE = 62,
  OP_LOAD_ITEM_ELEMENT = 63,
  OP_LOAD_MATCH_ELEMENT = 64,
  OP_LOAD_MATCH = 65,
  OP_CLEAR_LOCAL = 66,
  OP_ASSERT = 67,
  OP_PUSH_ITEM_VALUE = 70,
  OP_PUSH_ITEM_ELEMENT = 71,
  OP_PUSH_MATCH_ELEMENT = 72,
  OP_PUSH_MATCH = 73,
  OP_CALL_DOUBLE = 74,
  OP_PUSH_DOUBLE = 75,
  OP_JUMP_IF_TRUE = 76,
  OP_JUMP_IF_NONZERO = 77,
  OP_JUMP_IF_NIL = 78,
  OP_JUMP_IF_ZERO = 79,
  OP_ASSERT_MARKED = 80,
  OP_LONG_TO_DOUBLE = 85,
  OP_DOUBLE_TO_LONG = 86,
  OP_EQ_LOCAL_CONST = 90,
  OP_EQ_CONST = 91,
  OP_EQ_DOUBLE_CONST = 92,
  OP_EQ_LOCALS = 94,
  OP_EQ_LOCAL = 95,
  OP_EQ = 96,
  OP_NOT_BOOL = 97,
  OP_NIL_TO_BOOL = 98,
  OP_BOOL_TO_NOT = 99,
  OP_NOT = 100,
  OP_SET_GLOBAL = 110,
  OP_TIME_START = 111,
  OP_TIME_END = 112,
  OP_CALL_KEL_FUN = 113,
  OP_PUSH_GLOBAL = 114,
  OP_SPLICE = 115,
  OP_MARK = 116,
  OP_LOOP = 117,
  OP_DEFSCHEMA = 121,
  OP_SCHEMA_ASSERT = 122,
  OP_SCHEMA_RETRACT = 123,
  OP_MODIFY = 124,
  OP_BUILD_SUBSEQ = 125,
  OP_BUILD_SEQ = 126,
};
constexpr int32_t kLastOpcode = 126;

// Limits a program can reach.
constexpr int kValueStackCells = 1000;
constexpr int kMarkStackEntries = 10;
// Loop jumps between two polls of the event hook: a poll on every 101st.
constexpr int kLoopPollCountdown = 100;

// The value stack of all evaluations. Its first cell never holds a value.
extern VALUE_CELL value_stack[kValueStackCells];
// The STACK-OVERFLOW error of an evaluation that needs more cells.
[[noreturn]] void value_stack_overflow();

// Doubles to 32-bit integers as compiled code truncates them: toward zero;
// NaN and values out of range give the integer indefinite value,
// -2147483648.
inline int32_t truncate_to_int32(double d) {
  if (std::isnan(d) || d >= 2147483648.0 || d < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}
// 1 only while the schema system runs the data of a DEFSCHEMA (opcode 121).
extern int32_t defschema_flag;

// Services of other parts of the engine that compiled code reaches. Each
// part installs its entries when it starts; until then an entry raises an
// internal error that names what is missing.
struct RHS_BIND;
struct EvalServices {
  // Value i of an instantiation.
  kel_object (*rhs_bind_value)(const RHS_BIND* bind, int32_t index) = nullptr;
  // The fact base and the schema system.
  kel_object (*assert_fact)(kel_object proposition) = nullptr;
  kel_object (*assert_schema_data)(const kel_object* values, int32_t count, int32_t f1, int32_t f2, int32_t f3,
                                   int32_t f4) = nullptr;
  kel_object (*modify_schema_data)(const kel_object* values, int32_t count, int32_t f1, int32_t f2,
                                   int32_t f3) = nullptr;
  void (*retract_schema_data)(const kel_object* values, int32_t count, int32_t f1) = nullptr;
};
extern EvalServices eval_services;

// Runs the code. match: the element under test (pattern tests) or the
// binding vector of a partial match (join tests and right-hand sides);
// item: the values bound along a fact's drive (pattern tests) or the
// right-hand instantiation (join tests and right-hand sides). Returns the
// top cell at RETURN, in the representation of the code's result type.
VALUE_CELL eval(const KEL_CODE* code, void* match, void* item);
// A plain test: a code of pushes and loads of constants, locals, the match
// and instantiations' values, comparisons by identity, the logical
// conversions, forward jumps and calls of the comparisons =, /=, >, <, >=
// and <=, ending in RETURN (the usual test of a join or a pattern). It can
// neither fail nor act, so run_plain_test can run it without an evaluation
// frame; plain_test_code tells whether a code is one. run_plain_test gives
// false (and the code must go through eval) if a called function is no
// longer a comparison. Without poll it looks at no event or interrupt (where
// nothing may break in).
bool plain_test_code(const KEL_CODE* code);
bool run_plain_test(const KEL_CODE* code, void* match, void* item, VALUE_CELL* result, bool poll = true);
// Whether a test holds: run plainly when plain (plain_test_code held for
// it), else by eval.
inline bool test_holds(const KEL_CODE* code, bool plain, void* match, void* item) {
  VALUE_CELL result;
  if (plain && run_plain_test(code, match, item, &result)) return result != 0;
  return eval(code, match, item) != 0;
}

// Gives back the stack state an evaluation found (RETURN, the
// too-many-arguments exit, after a caught error); a null name leaves
// current_function as it is. The evaluation's restart frame is popped by
// the evaluation itself as it leaves.
void eval_cleanup(VALUE_CELL* entry_top, VALUE_CELL* entry_base, int16_t entry_location, kel_object saved_name);

// What an evaluation returns after an error: host 0 for code of result
// type :INTEGER or :BOOLEAN (whose callers read a host value), the host
// double 0.0 for :FLOAT, NIL for every other type.
VALUE_CELL eval_error_result(const CODE_CELL* code);

// Start-up and CLEAR: both stack pointers at the first cell.
void init_eval_stack();

// Number of evaluations in progress (0 between top-level forms).
int eval_depth();
// Whether an evaluation in progress runs this code object (code that a
// definition replaces while it runs is not freed under it).
bool code_running(const KEL_CODE* code);

// The cells of a value stack position, for hosts and tests.
inline VALUE_CELL cell_of_object(kel_object v) { return static_cast<VALUE_CELL>(reinterpret_cast<uintptr_t>(v)); }
inline kel_object object_of_cell(VALUE_CELL c) { return reinterpret_cast<kel_object>(static_cast<uintptr_t>(c)); }
