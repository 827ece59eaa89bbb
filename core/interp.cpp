// The interpreter.
#include "core/interp.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/adaint.h"
#include "core/check.h"
#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/io.h"
#include "core/math.h"
#include "core/mem.h"
#include "core/nsys.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "core/uihooks.h"

// One stack serves every nested evaluation. An evaluation starts at value_stack_top, lays its
// locals directly above that cell and its working values above the locals. A double takes two
// cells with the same bits in both, and every other value takes one. Whoever starts a nested
// evaluation must first set value_stack_top above the cells it still needs, since the new locals
// are written from there up.
VALUE_CELL value_stack[kValueStackCells];
int32_t defschema_flag = 0;
// Hooks into the subsystems above the core. The interpreter tests a hook for null before each use
// and raises an internal error if it is unset, so the core also runs without those subsystems.
EvalServices eval_services;

namespace {

// Counted by EvalState's constructor and destructor, so the number stays right when an error
// unwinds through several evaluations at once.
int active_evaluations = 0;
// Set while the error of a full restart stack is being raised.
bool reporting_restart_overflow = false;

// The highest cell that may be written. Pushes compare sp with it before they move sp, so a
// refused push leaves the stack as it was.
VALUE_CELL* const kStackLast = value_stack + kValueStackCells - 1;

// Goes through int64_t so that the sign fills the whole cell: -1 becomes a cell with all 64 bits
// set. Equal integers converted here therefore give equal cells, which the comparisons of whole
// cells rely on.
inline VALUE_CELL cell_of_int32(int32_t i) { return static_cast<VALUE_CELL>(static_cast<int64_t>(i)); }
// Drops the upper half of the cell, so a cell holding 0x100000000 reads as 0, and host_true takes
// it as false.
inline int32_t int32_of(VALUE_CELL c) { return static_cast<int32_t>(static_cast<uint32_t>(c)); }
// Keeps the bit pattern and does not convert the number: 1.0 does not become the integer cell 1.
// The cell must be read back with real_of.
inline VALUE_CELL cell_of_real(double d) { return std::bit_cast<VALUE_CELL>(d); }
inline double real_of(VALUE_CELL c) { return std::bit_cast<double>(c); }
inline VALUE_CELL cell_of_ptr(const void* p) { return static_cast<VALUE_CELL>(reinterpret_cast<uintptr_t>(p)); }
inline void* ptr_of(VALUE_CELL c) { return reinterpret_cast<void*>(static_cast<uintptr_t>(c)); }
// Host booleans are 32-bit values: 0 is false.
inline bool host_true(VALUE_CELL c) { return int32_of(c) != 0; }

// The logical conversions of the top value (both evaluators run them).
inline VALUE_CELL not_bool(VALUE_CELL c) { return host_true(c) ? 0 : 1; }
// Negates while it changes the representation: the language value NIL gives the host value 1, and
// anything else gives 0. to_boolean makes the same change without the negation.
inline VALUE_CELL nil_to_bool(VALUE_CELL c) { return object_of_cell(c) == NIL_SYMBOL ? 1 : 0; }
inline VALUE_CELL bool_to_not(VALUE_CELL c) { return cell_of_object(host_true(c) ? NIL_SYMBOL : T_SYMBOL); }
inline VALUE_CELL not_value(VALUE_CELL c) { return cell_of_object(object_of_cell(c) == NIL_SYMBOL ? T_SYMBOL : NIL_SYMBOL); }
inline VALUE_CELL to_boolean(VALUE_CELL c) { return object_of_cell(c) == NIL_SYMBOL ? 0 : 1; }
inline VALUE_CELL from_boolean(VALUE_CELL c) { return cell_of_object(host_true(c) ? T_SYMBOL : NIL_SYMBOL); }

// Called before the mark is written, so the array of marks in run is not overrun. The limit holds
// for one evaluation, since each has marks of its own.
[[noreturn]] void mark_stack_overflow() {
  a_error(STACK_OVERFLOW_SYMBOL, "Mark stack overflow: more than %d nested data forms in one evaluation.",
          {kMarkStackEntries});
}

[[noreturn]] void missing_service(const char* what) {
  a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: EVAL has no %s.", {what});
}

// The text in needed must have one %A, which is filled with the type of v. As this does not
// return, the functions that end with a call of it need no result for a wrong type.
[[noreturn]] void argument_type_error(kel_object v, const char* needed) {
  a_error(TYPE_ERROR_SYMBOL, needed, {a_type_of(v)});
}

constexpr const char* kNeedNumber = "Argument has type %A, not integer or float as needed.";
constexpr const char* kNeedSymbol = "Argument has type %A, not symbol as needed.";
constexpr const char* kNeedString = "Argument has type %A, not string as needed.";
constexpr const char* kNeedPointer = "Argument has type %A, not external pointer as needed.";

// Null gets code 0, so the type tests below can take a null value without reading through it.
inline uint16_t type_code(kel_object v) { return v != nullptr ? kel_type(v) : 0; }

// Accepts an integer as well as a float, so compiled code need not know which of the two an
// argument will be.
double number_as_double(kel_object v) {
  uint16_t t = type_code(v);
  if (t == KT_FLOAT) return *v->u.f;
  if (t == KT_INTEGER) return static_cast<double>(v->u.i);
  argument_type_error(v, kNeedNumber);
}

int32_t number_as_int(kel_object v) {
  uint16_t t = type_code(v);
  if (t == KT_INTEGER) return v->u.i;
  if (t == KT_FLOAT) return truncate_to_int32(*v->u.f);
  argument_type_error(v, kNeedNumber);
}

// Hands v back unchanged, so that a caller can read the matching union member in the same
// expression, after the type is known to be right.
kel_object checked(kel_object v, uint16_t type, const char* needed) {
  if (type_code(v) != type) argument_type_error(v, needed);
  return v;
}

// A variable whose record exists but has no value raises the same error as an unknown name, so the
// result is not null.
kel_object global_lookup(kel_object name) {
  GLOBAL_VAR* g = find_global_var(name);
  if (g == nullptr || g->value == nullptr)
    a_error(TYPE_ERROR_SYMBOL, "The global variable %A is not properly defined.", {name});
  return g->value;
}

// Replaces the value of a global that already has one; it does not create a global. Sequences are
// counted by reference in aux, and the global holds one reference to its value.
void set_global(kel_object name, kel_object value) {
  GLOBAL_VAR* g = find_global_var(name);
  if (g == nullptr || g->value == nullptr)
    a_error(TYPE_ERROR_SYMBOL, "The global variable %A is not properly defined.", {name});
  // The new value is counted before the old one is released. When a global is set to the sequence
  // it already holds, the count goes from 1 to 2 before the release, so the sequence is not given
  // up while still in use. A count of UINT32_MAX is left alone, as one more would wrap to 0.
  if (type_code(value) == KT_SEQUENCE && value->aux != UINT32_MAX) ++value->aux;
  kel_object old = g->value;
  // A sequence for which mem_find_block finds no block is not handed to a_free_sequence.
  if (type_code(old) == KT_SEQUENCE && mem_find_block(old) != nullptr) a_free_sequence(old);
  g->value = value;
}

// The one way from both evaluators to the elements of a bound pattern, so the test for the missing
// hook stands here once.
kel_object rhs_value(const void* bind, int32_t index) {
  if (eval_services.rhs_bind_value == nullptr) missing_service("instantiations");
  return eval_services.rhs_bind_value(static_cast<const RHS_BIND*>(bind), index);
}

// What an evaluation found and gives back however it leaves: on an error
// that unwinds past it to an outer frame as well.
class EvalState {
 public:
  // Takes the stack top, frame base and location as they were on entry. It must be built before
  // the evaluation changes any of them, or the cleanup would bring back the wrong ones.
  EvalState(VALUE_CELL* top, VALUE_CELL* base, int16_t location)
      : top_(top), base_(base), location_(location) {
    ++active_evaluations;
  }
  // A copy would run the cleanup and lower the count of evaluations a second time.
  EvalState(const EvalState&) = delete;
  EvalState& operator=(const EvalState&) = delete;
  ~EvalState() {
    --active_evaluations;
    // Runs when neither leave call was reached, that is, when an exception passes through on its
    // way to an outer frame. After leave it is skipped, so the state is restored once.
    if (!left_) eval_cleanup(top_, base_, location_, has_name_ ? saved_name_ : nullptr);
  }
  // A call instruction saved the function name it replaced.
  void save_name(kel_object name) {
    // Each call instruction overwrites the name saved by the one before. That is enough, because a
    // call that finished has already put its name back, so just the call in progress has something
    // to restore.
    saved_name_ = name;
    has_name_ = true;
  }
  kel_object saved_name() const { return has_name_ ? saved_name_ : nullptr; }
  // Leaves with RETURN (the name stays) or after a caught error.
  void leave(bool restore_name) {
    eval_cleanup(top_, base_, location_, restore_name ? saved_name() : nullptr);
    left_ = true;
  }

 private:
  VALUE_CELL* top_;
  VALUE_CELL* base_;
  int16_t location_;
  kel_object saved_name_ = nullptr;
  bool has_name_ = false;
  bool left_ = false;
};

// defschema_flag is 1 exactly while DEFSCHEMA data is handed over.
struct DefschemaFlag {
  // Set and cleared through an object, so the flag does not stay at 1 when the schema hook raises
  // an error.
  DefschemaFlag() { defschema_flag = 1; }
  ~DefschemaFlag() { defschema_flag = 0; }
};

// Interning a sequence runs no KEL code, so one buffer serves every
// evaluation.
kel_object build_sequence(const VALUE_CELL* first, int64_t count) {
  // The values come from a range of value_stack, so a buffer of the same number of cells holds any
  // count. It is static because an array of this size would weigh on the host stack in nested
  // evaluations.
  static kel_object values[kValueStackCells];
  for (int64_t i = 0; i < count; ++i) values[i] = object_of_cell(first[i]);
  return intern_sequence(values, static_cast<uint32_t>(count));
}

void poll_point() {
  ui_poll_events(0, 0);
  poll_interrupts();
}

// The body of one evaluation (after its frame is pushed).
VALUE_CELL run(const CODE_CELL* cv, void* match, void* item, VALUE_CELL* T, EvalState& state) {
  // Executes instructions until RETURN or an exception. Locals start at T + 1, which is where a
  // calling evaluation left the arguments, so parameters need no copying. The locals are not
  // cleared here: cells beyond the arguments hold whatever was there before.
  const int64_t n_locals = static_cast<int64_t>(cv[kCodeSlotsCell]);
  // Leaves room for the locals and one more cell. With T at cell 100 and 3 locals, the locals are
  // cells 101 to 103, sp starts at 104, and the first push goes to 105.
  if (n_locals < 0 || n_locals >= kStackLast - T) value_stack_overflow();
  VALUE_CELL* const locals = T + 1;
  VALUE_CELL* sp = T + 1 + n_locals;
  VALUE_CELL* marks[kMarkStackEntries];
  int mark_index = -1;
  // Counts the backward jumps of this evaluation, so that a long loop still handles events and
  // interrupts without paying for a poll on every turn.
  int countdown = kLoopPollCountdown;
  uint32_t time_start = 0;
  int64_t pc = kCodeFirstInstruction;

  // Each call moves pc on by one cell. An instruction must take exactly as many operands as it was
  // compiled with, or the next operand would be run as an instruction.
  auto operand = [&]() -> CODE_CELL { return cv[pc++]; };
  auto push = [&](VALUE_CELL v) {
    if (sp >= kStackLast) value_stack_overflow();
    *++sp = v;
  };
  auto top_object = [&]() { return object_of_cell(*sp); };
  // Has to run before a hook or function that may start another evaluation. That evaluation puts
  // its locals above top, so values above top may be overwritten and values up to top are kept.
  auto publish = [&](VALUE_CELL* top) {
    frame_base = locals;
    value_stack_top = top;
  };
  // The values above the latest mark (the mark is popped): the first of
  // them, and their count.
  auto pop_mark = [&](VALUE_CELL** first) -> int64_t {
    // A mark is the value of sp when it was set. With a mark at cell 10 and three pushes, sp is
    // 13, the first value is cell 11 and the count is 13 - 11 + 1 = 3. With no pushes the count is
    // 0 and first points one cell above sp.
    if (mark_index < 0) a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: EVAL found no mark.");
    *first = marks[mark_index--] + 1;
    return sp - *first + 1;
  };
  auto objects = [&](VALUE_CELL* first, int64_t count, kel_object* out) {
    for (int64_t i = 0; i < count; ++i) out[i] = object_of_cell(first[i]);
  };
  // Stores a result in the first of the values (a new cell when there are
  // none).
  auto replace_from = [&](VALUE_CELL* first, VALUE_CELL v) {
    // This can be reached only with an empty list at the very top of the stack, where first lies
    // above sp.
    if (first > kStackLast) value_stack_overflow();
    sp = first;
    *sp = v;
  };

  for (;;) {
    int32_t op = static_cast<int32_t>(cv[pc++]);
    switch (op) {
      case OP_JUMP: pc = static_cast<int64_t>(operand()); break;
      case OP_PUSH_CONST: push(operand()); break;
      // Pushes the bits twice to give the two-cell form of a double. Instructions that consume a
      // double drop the upper cell and read the lower one.
      case OP_PUSH_DOUBLE: {
        double d = *object_of_cell(operand())->u.f;
        push(cell_of_real(d));
        push(cell_of_real(d));
        break;
      }
      case OP_PUSH_LOCAL: push(locals[operand()]); break;
      case OP_POP: --sp; break;
      case OP_STORE_LOCAL: locals[operand()] = *sp; break;
      case OP_RETURN: {
        // Read before leave, which gives the stack back to the evaluation that was running before.
        VALUE_CELL result = *sp;
        state.leave(false);
        return result;
      }
      // The conditional jumps test the top value and leave it on the stack whether they jump or
      // not; a separate POP removes it. This one and JUMP_IF_NIL compare a language value with
      // NIL, while the NONZERO and ZERO forms test a host boolean, so the compiler has to pick the
      // form that fits the value.
      case OP_JUMP_IF_TRUE: {
        int64_t target = static_cast<int64_t>(operand());
        if (top_object() != NIL_SYMBOL) pc = target;
        break;
      }
      case OP_JUMP_IF_NONZERO: {
        int64_t target = static_cast<int64_t>(operand());
        if (host_true(*sp)) pc = target;
        break;
      }
      case OP_JUMP_IF_NIL: {
        int64_t target = static_cast<int64_t>(operand());
        if (top_object() == NIL_SYMBOL) pc = target;
        break;
      }
      case OP_JUMP_IF_ZERO: {
        int64_t target = static_cast<int64_t>(operand());
        if (!host_true(*sp)) pc = target;
        break;
      }
      case OP_LOOP:
        pc = static_cast<int64_t>(operand());
        // The test comes before the decrement: with a start value of 3, three jumps count down to
        // 0 and the fourth one polls.
        if (countdown == 0) {
          countdown = kLoopPollCountdown;
          poll_point();
        } else {
          --countdown;
        }
        break;
      case OP_MARK:
        if (mark_index + 1 >= kMarkStackEntries) mark_stack_overflow();
        marks[++mark_index] = sp;
        break;

      // Calls a host function. The cell of the first argument becomes the result cell: with n = 3
      // and sp at cell 20, args is 18 and the result replaces cell 18. With n = 0, args is the
      // cell above sp, a new one, which is why it is checked against the end of the stack.
      case OP_CALL:
      case OP_CALL_DOUBLE: {
        int32_t n = static_cast<int32_t>(operand());
        FCALL* f = as_fcall(object_of_cell(operand()));
        call_argument_count = n;
        kel_object saved = current_function;
        state.save_name(saved);
        // For these two functions the caller's name stays current while they run.
        if (f->name != ERROR_SYMBOL && f->name != CERROR_SYMBOL) current_function = f->name;
        dual_call_flag = (f->flags & kFnDual) != 0 ? 1 : 0;
        VALUE_CELL* args = sp - n + 1;
        if (args > kStackLast || (op == OP_CALL_DOUBLE && args + 1 > kStackLast)) value_stack_overflow();
        sp = args;
        publish(sp);
        // argv has a fixed size, so a longer argument list must not reach the copy below. If the
        // error is continued, the whole evaluation ends with its default result, not just this
        // call.
        if (n > kMaxCallCells) {
          const char* name = current_function != nullptr ? current_function->u.text : "";
          a_cerror(NIL_SYMBOL, "Function %s has %d arguments. Only 40 are supported.", {name, n});
          VALUE_CELL result = eval_error_result(cv);
          state.leave(true);
          return result;
        }
        if (f->code.host == nullptr)
          a_error(DEFAULT_ERROR_SYMBOL, "The undefined function %a has been called. It needs a valid definition.",
                  {f->name});
        // The arguments go to the host function in a copy of their own, so
        // that evaluations it starts may use the stack above the result cell.
        // Most calls hand over a few cells: those are copied in line, which
        // costs less than a call of the library's memcpy.
        HostCell argv[kMaxCallCells + 1];
        switch (n) {
          case 4: argv[3] = args[3]; [[fallthrough]];
          case 3: argv[2] = args[2]; [[fallthrough]];
          case 2: argv[1] = args[1]; [[fallthrough]];
          case 1: argv[0] = args[0]; [[fallthrough]];
          case 0: break;
          default: std::memcpy(argv, args, sizeof(HostCell) * static_cast<size_t>(n)); break;
        }
        bool ada = (f->flags & kFnAda) != 0;
        if (ada) ada_enter();
        HostCell result = f->code.host(argv, n);
        if (ada) ada_leave();
        *sp = result;
        if (op == OP_CALL_DOUBLE) *++sp = result;
        // Reached on a normal return only. If the host function throws, EvalState puts the name
        // back from what save_name kept.
        current_function = saved;
        break;
      }
      // Calls a function with compiled KEL code. Lowering sp by n and publishing it makes the
      // arguments the callee's first locals: with sp at cell 20 and n = 2, the callee starts from
      // 18 and finds its parameters in 19 and 20. The result is then pushed into cell 19.
      case OP_CALL_KEL_FUN: {
        int32_t n = static_cast<int32_t>(operand());
        FCALL* f = as_fcall(object_of_cell(operand()));
        sp -= n;
        publish(sp);
        kel_object saved = current_function;
        state.save_name(saved);
        current_function = f->name;
        if (f->code.kel_code == nullptr)
          a_error(DEFAULT_ERROR_SYMBOL, "The undefined function %a has been called. It needs a valid definition.",
                  {f->name});
        // Code compiled before the function was redefined with other
        // parameters must not hand over a different number of locals.
        if (n < f->required_count)
          a_error(DEFAULT_ERROR_SYMBOL, "The function %A expected at least %d arguments, not %ld.",
                  {f->name, static_cast<int>(f->required_count), static_cast<long>(n)});
        // A negative declared_count means that there is no upper limit.
        if (f->declared_count >= 0 && n > f->declared_count)
          a_error(DEFAULT_ERROR_SYMBOL, "The function %s expected at most %d arguments.",
                  {fcall_name_text(f), static_cast<int>(f->declared_count)});
        // If the callee's own restart frame catches an error, eval returns the default for the
        // callee's result type, and this code goes on with it as with any other result.
        VALUE_CELL result = eval(f->code.kel_code, nullptr, nullptr);
        push(result);
        current_function = saved;
        break;
      }

      case OP_LOAD_ITEM_VALUE: {
        // Operands are read into named variables in separate statements, because each read moves
        // pc and their order in the code must be kept.
        CODE_CELL slot = operand();
        CODE_CELL i = operand();
        locals[slot] = cell_of_object(static_cast<kel_object*>(item)[i]);
        break;
      }
      case OP_LOAD_ITEM_ELEMENT: {
        CODE_CELL slot = operand();
        int32_t i = static_cast<int32_t>(operand());
        locals[slot] = cell_of_object(rhs_value(item, i));
        break;
      }
      case OP_LOAD_MATCH_ELEMENT: {
        CODE_CELL slot = operand();
        CODE_CELL p = operand();
        int32_t i = static_cast<int32_t>(operand());
        locals[slot] = cell_of_object(rhs_value(static_cast<void**>(match)[p], i));
        break;
      }
      case OP_LOAD_MATCH: locals[operand()] = cell_of_ptr(match); break;
      case OP_CLEAR_LOCAL: locals[operand()] = cell_of_object(NIL_SYMBOL); break;
      case OP_PUSH_ITEM_VALUE: push(cell_of_object(static_cast<kel_object*>(item)[operand()])); break;
      case OP_PUSH_ITEM_ELEMENT: push(cell_of_object(rhs_value(item, static_cast<int32_t>(operand())))); break;
      case OP_PUSH_MATCH_ELEMENT: {
        CODE_CELL p = operand();
        int32_t i = static_cast<int32_t>(operand());
        push(cell_of_object(rhs_value(static_cast<void**>(match)[p], i)));
        break;
      }
      case OP_PUSH_MATCH: push(cell_of_ptr(match)); break;

      // Language values to host values
      case OP_TO_LONG: *sp = cell_of_int32(number_as_int(top_object())); break;
      case OP_TO_DOUBLE: {
        double d = number_as_double(top_object());
        *sp = cell_of_real(d);
        push(cell_of_real(d));
        break;
      }
      case OP_SYMBOL_TEXT: *sp = cell_of_ptr(checked(top_object(), KT_SYMBOL, kNeedSymbol)->u.text); break;
      case OP_STRING_TEXT: *sp = cell_of_ptr(checked(top_object(), KT_STRING, kNeedString)->u.text); break;
      case OP_TO_POINTER:
        *sp = cell_of_ptr(checked(top_object(), KT_EXTERNAL_POINTER, kNeedPointer)->u.p);
        break;
      case OP_TO_BOOLEAN: *sp = to_boolean(*sp); break;

      // Host values to language values
      case OP_FROM_LONG: *sp = cell_of_object(intern_integer(int32_of(*sp))); break;
      case OP_FROM_BOOLEAN: *sp = from_boolean(*sp); break;
      case OP_FROM_POINTER: *sp = cell_of_object(intern_external_pointer(ptr_of(*sp))); break;
      // Turns the two cells of a double into one object cell: the upper copy is dropped and the
      // lower one is read and replaced.
      case OP_FROM_DOUBLE:
        --sp;
        *sp = cell_of_object(intern_float(real_of(*sp)));
        break;
      case OP_FROM_SYMBOL_TEXT:
        *sp = cell_of_object(a_string_to_symbol(static_cast<const char*>(ptr_of(*sp))));
        break;
      case OP_FROM_STRING_TEXT: *sp = cell_of_object(a_kel_string(static_cast<const char*>(ptr_of(*sp)))); break;

      // Host-to-host
      case OP_LONG_TO_DOUBLE: {
        double d = static_cast<double>(int32_of(*sp));
        *sp = cell_of_real(d);
        push(cell_of_real(d));
        break;
      }
      case OP_DOUBLE_TO_LONG:
        --sp;
        *sp = cell_of_int32(truncate_to_int32(real_of(*sp)));
        break;

      // The Ada bridge: numbers, booleans, pointers and values pass through
      // unchanged; texts are refused both ways.
      case OP_TO_ADA_INTEGER: *sp = cell_of_int32(number_as_int(top_object())); break;
      case OP_TO_ADA_FLOAT: {
        kel_object v = top_object();
        // The cell receives the address of the float inside the object, so an integer must first
        // become a float object to have such an address.
        if (type_code(v) != KT_FLOAT) v = intern_float(number_as_double(v));
        *sp = cell_of_ptr(v->u.f);
        break;
      }
      case OP_TO_ADA_DOUBLE: {
        double d = number_as_double(top_object());
        *sp = cell_of_real(d);
        push(cell_of_real(d));
        break;
      }
      case OP_TO_ADA_SYMBOL:
        ada_string_argument(checked(top_object(), KT_SYMBOL, kNeedSymbol));
      case OP_TO_ADA_STRING: ada_string_argument(checked(top_object(), KT_STRING, kNeedString));
      case OP_TO_ADA_BOOLEAN: *sp = top_object() == NIL_SYMBOL ? 0 : 1; break;
      case OP_TO_ADA_POINTER: checked(top_object(), KT_EXTERNAL_POINTER, kNeedPointer); break;
      case OP_TO_ADA_OBJECT: break;
      case OP_FROM_ADA_INTEGER: *sp = cell_of_object(intern_integer(int32_of(*sp))); break;
      case OP_FROM_ADA_FLOAT:
        --sp;
        *sp = cell_of_object(intern_float(real_of(*sp)));
        break;
      case OP_FROM_ADA_SYMBOL:
      case OP_FROM_ADA_STRING: ada_string_result(static_cast<const char*>(ptr_of(*sp)));
      case OP_FROM_ADA_BOOLEAN: *sp = cell_of_object(host_true(*sp) ? T_SYMBOL : NIL_SYMBOL); break;
      case OP_FROM_ADA_POINTER: *sp = cell_of_object(intern_external_pointer(ptr_of(*sp))); break;
      case OP_FROM_ADA_OBJECT: break;

      // Comparisons
      case OP_EQ_LOCAL_CONST: {
        CODE_CELL constant = operand();
        CODE_CELL slot = operand();
        push(locals[slot] == constant ? 1 : 0);
        break;
      }
      case OP_EQ_CONST: *sp = *sp == operand() ? 1 : 0; break;
      case OP_EQ_DOUBLE_CONST: {
        double c = *object_of_cell(operand())->u.f;
        --sp;
        *sp = real_of(*sp) == c ? 1 : 0;
        break;
      }
      case OP_EQ_LOCALS: {
        CODE_CELL a = operand();
        CODE_CELL b = operand();
        push(locals[a] == locals[b] ? 1 : 0);
        break;
      }
      case OP_EQ_LOCAL: *sp = *sp == locals[operand()] ? 1 : 0; break;
      case OP_EQ: {
        VALUE_CELL a = *sp--;
        *sp = *sp == a ? 1 : 0;
        break;
      }
      case OP_NOT_BOOL: *sp = not_bool(*sp); break;
      case OP_NIL_TO_BOOL: *sp = nil_to_bool(*sp); break;
      case OP_BOOL_TO_NOT: *sp = bool_to_not(*sp); break;
      case OP_NOT: *sp = not_value(*sp); break;

      // Globals, sequences, timing
      case OP_SET_GLOBAL: set_global(object_of_cell(operand()), top_object()); break;
      case OP_PUSH_GLOBAL: push(cell_of_object(global_lookup(object_of_cell(operand())))); break;
      // Replaces a sequence by its elements. Between a mark and a build they count as separate
      // values: one value and a spliced sequence of 3 make a sequence of 4. An empty sequence
      // leaves nothing behind.
      case OP_SPLICE: {
        kel_object v = object_of_cell(*sp--);
        if (type_code(v) != KT_SEQUENCE)
          a_error(VALUE_ERROR_SYMBOL, "The value %A is not a sequence and thus cannot be expanded.", {v});
        uint32_t count = seq_count(v);
        kel_object* elements = seq_elements(v);
        for (uint32_t i = 0; i < count; ++i) push(cell_of_object(elements[i]));
        break;
      }
      case OP_BUILD_SUBSEQ:
      case OP_BUILD_SEQ: {
        VALUE_CELL* first;
        int64_t count = pop_mark(&first);
        kel_object seq = build_sequence(first, count);
        TELVOR_CHECK(op != OP_BUILD_SUBSEQ || kel_permanent(seq) || seq->aux > 0,
                     "a sequence just interned holds a reference");
        // Gives back one reference without freeing anything, so a count of 1 becomes 0 while the
        // sequence is still on the stack. A count of UINT32_MAX stays as it is.
        if (op == OP_BUILD_SUBSEQ && seq->aux > 0 && seq->aux != UINT32_MAX) --seq->aux;
        replace_from(first, cell_of_object(seq));
        break;
      }
      case OP_TIME_START: time_start = clock_ms(); break;
      case OP_TIME_END: {
        // Unsigned subtraction stays right when the clock wraps: a start of 4294967000 and an end
        // of 200 give 496 ms, printed as 0.496. There is one start time for each evaluation, so a
        // second TIME_START replaces the first.
        uint32_t elapsed = clock_ms() - time_start;
        if (debug_io() != nullptr)
          a_printf(debug_io(), "Timing:  %ld.%03ld Sec.\n",
                 {static_cast<long>(elapsed / 1000), static_cast<long>(elapsed % 1000)});
        break;
      }

      // The fact base and the schema system
      case OP_ASSERT_OLD:
      case OP_ASSERT: {
        int64_t n = static_cast<int64_t>(operand());
        // Published before the values are dropped, so that they stay out of reach of evaluations
        // started by the hook.
        publish(sp);
        if (eval_services.assert_fact == nullptr) missing_service("fact base");
        if (n <= 0) {
          push(cell_of_object(NIL_SYMBOL));
          break;
        }
        // Goes down to the first of the n values, which alone is asserted and then replaced by the
        // result: with n = 3 and sp at cell 12, that is cell 10. With n = 0 there is no such cell,
        // so NIL was pushed above.
        sp -= n - 1;
        *sp = cell_of_object(eval_services.assert_fact(object_of_cell(*sp)));
        break;
      }
      case OP_ASSERT_MARKED: {
        VALUE_CELL* first;
        int64_t count = pop_mark(&first);
        publish(sp);
        if (eval_services.assert_fact == nullptr) missing_service("fact base");
        kel_object fact = count > 0 ? eval_services.assert_fact(object_of_cell(*first)) : NIL_SYMBOL;
        replace_from(first, cell_of_object(fact));
        break;
      }
      case OP_DEFSCHEMA:
      case OP_SCHEMA_ASSERT:
      case OP_MODIFY:
      case OP_SCHEMA_RETRACT: {
        VALUE_CELL* first;
        int64_t count = pop_mark(&first);
        publish(sp);
        // The hook gets a copy of the values as objects. The extra element keeps the array from
        // being empty when there are no values, and the vector frees itself if the hook throws.
        std::vector<kel_object> held(static_cast<size_t>(count) + 1);
        kel_object* values = held.data();
        objects(first, count, values);
        int32_t c = static_cast<int32_t>(count);
        kel_object result;
        if (op == OP_SCHEMA_RETRACT) {
          if (eval_services.retract_schema_data == nullptr) missing_service("schema system");
          eval_services.retract_schema_data(values, c, 1);
          // The hook's call yields no result here, so the first value handed in, or NIL for an
          // empty list, stands for it.
          result = count > 0 ? values[0] : NIL_SYMBOL;
        } else if (op == OP_MODIFY) {
          if (eval_services.modify_schema_data == nullptr) missing_service("schema system");
          result = eval_services.modify_schema_data(values, c, 0, 1, 1);
        } else {
          if (eval_services.assert_schema_data == nullptr) missing_service("schema system");
          if (op == OP_DEFSCHEMA) {
            DefschemaFlag flag;
            result = eval_services.assert_schema_data(values, c, 1, 1, 1, 1);
          } else {
            result = eval_services.assert_schema_data(values, c, 0, 0, 1, 1);
          }
        }
        replace_from(first, cell_of_object(result));
        break;
      }

      default:
        a_cerror(NIL_SYMBOL, "Illegal interpreter code: %d.", {op});
        break;
    }
  }
}

}  // namespace

void value_stack_overflow() {
  a_error(STACK_OVERFLOW_SYMBOL, "Value stack overflow: an evaluation needs more than %d cells.",
          {kValueStackCells});
}

namespace {
// The code objects of the evaluations in progress, innermost last.
std::vector<const KEL_CODE*> running_code;
// Evaluations nest strictly, so the last entry is the one this object added, and it is removed on
// an exception too.
struct RunningCode {
  explicit RunningCode(const KEL_CODE* code) { running_code.push_back(code); }
  ~RunningCode() { running_code.pop_back(); }
};
}  // namespace

// Finds the code at any depth of nesting, not only the innermost. Code that run_plain_test is
// running is not entered in the list and so is not found.
bool code_running(const KEL_CODE* code) {
  for (const KEL_CODE* c : running_code)
    if (c == code) return true;
  return false;
}

// Runs one code object on the shared stack and returns its result cell. EvalState is built before
// anything is changed and before the restart frame, so it is destroyed after that frame and
// restores the globals on every way out. An error meant for this frame gives the default result;
// one meant for an outer frame passes through.
VALUE_CELL eval(const KEL_CODE* code, void* match, void* item) {
  const CODE_CELL* cv = code->code;
  RunningCode running(code);
  if (value_stack_top == nullptr) init_eval_stack();
  VALUE_CELL* T = value_stack_top;
  VALUE_CELL* F = frame_base;
  int16_t location = current_location;
  EvalState state(T, F, location);
  frame_base = T + 1;
  // Polled after EvalState exists, so an error raised by an interrupt also finds the entry state
  // restored.
  poll_point();
  // Every evaluation takes one restart frame; when none is left the
  // evaluation is refused with an error instead of ending the program. An
  // evaluation that a handler of that very error starts (with the stack
  // still full) fails at once, so the report cannot recurse.
  if (restart_depth >= kRestartStackSize) {
    if (reporting_restart_overflow) return eval_error_result(cv);
    reporting_restart_overflow = true;
    // Clears the flag as the error unwinds, so that a later overflow is reported again.
    struct Reported {
      ~Reported() { reporting_restart_overflow = false; }
    } reported;
    a_error(STACK_OVERFLOW_SYMBOL, "Evaluation nested too deeply: the restart stack is full.");
  }
  RestartFrame frame(CONTINUE_ERROR_SYMBOL, "eval", 0);
  try {
    return run(cv, match, item, T, state);
  } catch (const RestartThrow& t) {
    // The restart chosen belongs to an outer evaluation or handler, so the exception travels on,
    // and the destructors clean up this level.
    if (!frame.owns(t)) throw;
    state.leave(true);
    return eval_error_result(cv);
  }
}

namespace {
// Limits for code that run_plain_test may run. They let it keep locals and stack in small arrays
// of its own and leave value_stack untouched.
constexpr int kPlainStackCells = 16;
constexpr int kPlainLocals = 4;
constexpr int kPlainCallCells = 4;
// Shared by all plain tests: they have no backward jumps, so a count kept inside one run would not
// reach zero.
int plain_poll_countdown = kLoopPollCountdown;

// A comparison of two integers (as the comparison's host function makes it).
bool integers_compare(Comparison c, int32_t a, int32_t b) {
  switch (c) {
    case Comparison::EQUAL: return a == b;
    case Comparison::NOT_EQUAL: return a != b;
    case Comparison::GREATER: return a > b;
    case Comparison::LESS: return a < b;
    case Comparison::GREATER_EQUAL: return a >= b;
    case Comparison::LESS_EQUAL: return a <= b;
    case Comparison::NONE: break;
  }
  // Reached for NONE, which run_plain_test rules out before it calls this.
  return false;
}
}  // namespace

// Decides whether run_plain_test may run this code without any checks. It accepts a fixed set of
// instructions, forward jumps, slots below kPlainLocals and a known stack depth everywhere. For
// PUSH_LOCAL 0, EQ_CONST, RETURN the depths before the instructions are 0, 1 and 1, and the code
// is accepted. A false answer only means that eval has to be used. An instruction added here must
// be added to run_plain_test as well.
bool plain_test_code(const KEL_CODE* code) {
  if (code == nullptr || code->code == nullptr) return false;
  const CODE_CELL* cv = code->code;
  CODE_CELL length = cv[kCodeLengthCell];
  if (length <= static_cast<CODE_CELL>(kCodeFirstInstruction) || cv[kCodeSlotsCell] > static_cast<CODE_CELL>(kPlainLocals))
    return false;
  auto local = [](CODE_CELL slot) { return slot < static_cast<CODE_CELL>(kPlainLocals); };
  // The stack's depth before each instruction, found in one pass (jumps go
  // forward only), so that running the code needs no checks; -1: not
  // reached yet.
  std::vector<int> depth_at(static_cast<size_t>(length) + 1, -1);
  depth_at[kCodeFirstInstruction] = 0;
  std::vector<CODE_CELL> targets;
  for (CODE_CELL pc = kCodeFirstInstruction; pc < length;) {
    int32_t op = static_cast<int32_t>(cv[pc]);
    const CODE_CELL* o = cv + pc + 1;
    int operands = 0, needed = 0, pushed = 0;  // pushed: the change of depth
    bool goes_on = true;                       // to the next instruction
    CODE_CELL target = 0;                      // a jump's
    switch (op) {
      case OP_PUSH_MATCH: pushed = 1; break;
      case OP_PUSH_CONST:
      case OP_PUSH_ITEM_ELEMENT: operands = 1, pushed = 1; break;
      case OP_PUSH_MATCH_ELEMENT: operands = 2, pushed = 1; break;
      case OP_PUSH_LOCAL: operands = 1, pushed = 1; break;
      case OP_EQ_LOCAL_CONST: operands = 2, pushed = 1; break;
      case OP_EQ_LOCALS: operands = 2, pushed = 1; break;
      case OP_EQ_CONST:
      case OP_EQ_LOCAL:
      case OP_STORE_LOCAL: operands = 1, needed = 1; break;
      case OP_NOT_BOOL:
      case OP_NIL_TO_BOOL:
      case OP_BOOL_TO_NOT:
      case OP_NOT:
      case OP_TO_BOOLEAN:
      case OP_FROM_BOOLEAN: needed = 1; break;
      case OP_EQ: needed = 2, pushed = -1; break;
      case OP_POP: needed = 1, pushed = -1; break;
      case OP_CLEAR_LOCAL:
      case OP_LOAD_MATCH: operands = 1; break;
      case OP_LOAD_ITEM_ELEMENT: operands = 2; break;
      case OP_LOAD_MATCH_ELEMENT: operands = 3; break;
      case OP_JUMP: operands = 1, goes_on = false; break;
      case OP_JUMP_IF_TRUE:
      case OP_JUMP_IF_NONZERO:
      case OP_JUMP_IF_NIL:
      case OP_JUMP_IF_ZERO: operands = 1, needed = 1; break;
      case OP_RETURN: needed = 1, goes_on = false; break;
      case OP_CALL:
        operands = 2;
        // The bound is tested first, since reading the operands of a cut-off instruction would go
        // past the end of the code. Only calls of known comparisons pass, which keeps other
        // functions out of the plain evaluator.
        if (pc + 2 >= length || o[0] > static_cast<CODE_CELL>(kPlainCallCells) ||
            comparison_of_call(as_fcall(object_of_cell(o[1]))) == Comparison::NONE)
          return false;
        needed = static_cast<int>(o[0]);
        // A call takes its arguments away and leaves one result: two arguments change the depth by
        // -1, none by +1.
        pushed = 1 - needed;
        break;
      default: return false;
    }
    if (pc + operands >= length) return false;
    // No jump lands inside this instruction.
    for (CODE_CELL t : targets)
      if (t > pc && t <= pc + static_cast<CODE_CELL>(operands)) return false;
    switch (op) {
      case OP_PUSH_LOCAL:
      case OP_EQ_LOCAL:
      case OP_STORE_LOCAL:
      case OP_CLEAR_LOCAL:
      case OP_LOAD_MATCH:
      case OP_LOAD_ITEM_ELEMENT:
      case OP_LOAD_MATCH_ELEMENT:
        if (!local(o[0])) return false;
        break;
      case OP_EQ_LOCAL_CONST:
        if (!local(o[1])) return false;
        break;
      case OP_EQ_LOCALS:
        if (!local(o[0]) || !local(o[1])) return false;
        break;
      case OP_JUMP:
      case OP_JUMP_IF_TRUE:
      case OP_JUMP_IF_NONZERO:
      case OP_JUMP_IF_NIL:
      case OP_JUMP_IF_ZERO:
        target = o[0];
        // Requires a target beyond the jump's own operand. This makes one pass enough to find the
        // depths and means the code must come to an end, as it has no loops. It also leaves 0 free
        // to mean that there is no target.
        if (target <= pc + 1 || target >= length) return false;
        targets.push_back(target);
        break;
      default: break;
    }
    CODE_CELL next = pc + 1 + static_cast<CODE_CELL>(operands);
    int depth = depth_at[pc];
    // An instruction with depth -1 is not reached by any path seen so far. Its operands are still
    // checked, but it has no depth to pass on.
    if (depth >= 0) {
      if (depth < needed || depth + pushed > kPlainStackCells) return false;
      int after = depth + pushed;
      auto reach = [&](CODE_CELL at) {
        // Paths that meet must agree on the depth. A JUMP_IF_NIL at depth 1 gives its target depth
        // 1; if the other path does POP and then PUSH_CONST, it arrives with 1 as well. Without
        // the POP it would arrive with 2, and the code would be refused.
        if (depth_at[at] >= 0 && depth_at[at] != after) return false;
        depth_at[at] = after;
        return true;
      };
      if (target != 0 && !reach(target)) return false;
      if (goes_on && !reach(next)) return false;
    }
    // The one RETURN is the last instruction, and it is reached.
    if (op == OP_RETURN) return next == length && depth >= 1;
    pc = next;
  }
  return false;
}

// Runs code that plain_test_code accepted, with no restart frame, no EvalState and no bounds
// checks, so other code must not be passed in. On true, *result holds the value. On false, *result
// is not written, and the caller has to evaluate the code from its start with eval.
bool run_plain_test(const KEL_CODE* code, void* match, void* item, VALUE_CELL* result, bool poll) {
  // Events and interrupts are looked at now and then, as a loop does.
  if (poll && --plain_poll_countdown <= 0) {
    plain_poll_countdown = kLoopPollCountdown;
    poll_point();
  }
  const CODE_CELL* cv = code->code;
  VALUE_CELL locals[kPlainLocals] = {};
  // One cell more than the depth limit, as the first push goes to stack[1]; at a depth of 16 the
  // top value is stack[16].
  VALUE_CELL stack[kPlainStackCells + 1];
  VALUE_CELL* sp = stack;  // the top value (stack[0] is never one)
  auto object = [&]() { return object_of_cell(*sp); };
  auto match_value = [&](CODE_CELL p, CODE_CELL i) {
    return cell_of_object(rhs_value(static_cast<void**>(match)[p], static_cast<int32_t>(i)));
  };
  for (const CODE_CELL* pc = cv + kCodeFirstInstruction;;) {
    switch (static_cast<int32_t>(*pc++)) {
      // Targets are indexes from the start of the code, as in run, while pc is a pointer here, so
      // the start is added.
      case OP_JUMP: pc = cv + *pc; break;
      case OP_PUSH_CONST: *++sp = *pc++; break;
      case OP_PUSH_LOCAL: *++sp = locals[*pc++]; break;
      case OP_POP: --sp; break;
      case OP_STORE_LOCAL: locals[*pc++] = *sp; break;
      case OP_CLEAR_LOCAL: locals[*pc++] = cell_of_object(NIL_SYMBOL); break;
      case OP_RETURN: *result = *sp; return true;
      case OP_JUMP_IF_TRUE: {
        CODE_CELL target = *pc++;
        if (object() != NIL_SYMBOL) pc = cv + target;
        break;
      }
      case OP_JUMP_IF_NONZERO: {
        CODE_CELL target = *pc++;
        if (host_true(*sp)) pc = cv + target;
        break;
      }
      case OP_JUMP_IF_NIL: {
        CODE_CELL target = *pc++;
        if (object() == NIL_SYMBOL) pc = cv + target;
        break;
      }
      case OP_JUMP_IF_ZERO: {
        CODE_CELL target = *pc++;
        if (!host_true(*sp)) pc = cv + target;
        break;
      }
      case OP_CALL: {
        int32_t n = static_cast<int32_t>(pc[0]);
        FCALL* f = as_fcall(object_of_cell(pc[1]));
        pc += 2;
        // Redefined since: the whole code goes through eval.
        Comparison c = comparison_of_call(f);
        // The comparison is looked up again on every run because the function may have changed
        // since plain_test_code looked at it.
        if (c == Comparison::NONE) return false;
        VALUE_CELL* args = sp - n + 1;
        kel_object a = n == 2 ? object_of_cell(args[0]) : nullptr;
        kel_object b = n == 2 ? object_of_cell(args[1]) : nullptr;
        // Two integers are compared in place without calling the host function. Any other types or
        // argument counts go to the host function. The arguments need no copy as they do in run,
        // because they lie in this function's own array, which a nested evaluation does not use.
        if (a != nullptr && b != nullptr && kel_type(a) == KT_INTEGER && kel_type(b) == KT_INTEGER)
          *args = integers_compare(c, a->u.i, b->u.i) ? 1 : 0;
        else
          *args = f->code.host(args, n);
        sp = args;
        break;
      }
      case OP_LOAD_ITEM_ELEMENT:
        locals[pc[0]] = cell_of_object(rhs_value(item, static_cast<int32_t>(pc[1])));
        pc += 2;
        break;
      case OP_LOAD_MATCH_ELEMENT:
        locals[pc[0]] = match_value(pc[1], pc[2]);
        pc += 3;
        break;
      case OP_LOAD_MATCH: locals[*pc++] = cell_of_ptr(match); break;
      case OP_PUSH_MATCH: *++sp = cell_of_ptr(match); break;
      case OP_PUSH_ITEM_ELEMENT: *++sp = cell_of_object(rhs_value(item, static_cast<int32_t>(*pc++))); break;
      case OP_PUSH_MATCH_ELEMENT:
        *++sp = match_value(pc[0], pc[1]);
        pc += 2;
        break;
      case OP_EQ_LOCAL_CONST:
        *++sp = locals[pc[1]] == pc[0] ? 1 : 0;
        pc += 2;
        break;
      case OP_EQ_LOCALS:
        *++sp = locals[pc[0]] == locals[pc[1]] ? 1 : 0;
        pc += 2;
        break;
      case OP_EQ_CONST: *sp = *sp == *pc++ ? 1 : 0; break;
      case OP_EQ_LOCAL: *sp = *sp == locals[*pc++] ? 1 : 0; break;
      case OP_EQ: {
        VALUE_CELL a = *sp--;
        *sp = *sp == a ? 1 : 0;
        break;
      }
      case OP_NOT_BOOL: *sp = not_bool(*sp); break;
      case OP_NIL_TO_BOOL: *sp = nil_to_bool(*sp); break;
      case OP_BOOL_TO_NOT: *sp = bool_to_not(*sp); break;
      case OP_NOT: *sp = not_value(*sp); break;
      case OP_TO_BOOLEAN: *sp = to_boolean(*sp); break;
      case OP_FROM_BOOLEAN: *sp = from_boolean(*sp); break;
      // Not reached with code that plain_test_code accepted, since both switches cover the same
      // instructions.
      default: return false;
    }
  }
}

// Puts back what an evaluation found on entry. A null saved_name leaves current_function as it is,
// which is the case for RETURN and for an evaluation that made no call.
void eval_cleanup(VALUE_CELL* entry_top, VALUE_CELL* entry_base, int16_t entry_location, kel_object saved_name) {
  value_stack_top = entry_top;
  frame_base = entry_base;
  current_location = entry_location;
  if (saved_name != nullptr) current_function = saved_name;
}

// The default must have the form the caller expects from this code: a caller that takes an integer
// or boolean cell would read an object pointer as a number. So those types give 0, a float gives
// the bits of 0.0, and the rest give NIL.
VALUE_CELL eval_error_result(const CODE_CELL* code) {
  kel_object type = code_result_type(code);
  if (type == KW_INTEGER || type == KW_BOOLEAN) return 0;
  if (type == KW_FLOAT) return cell_of_real(0.0);
  return cell_of_object(NIL_SYMBOL);
}

// Empties the stack by resetting the two pointers; the cells are not cleared. It must not run
// while an evaluation is in progress, whose cells would then be handed out again.
void init_eval_stack() {
  value_stack_top = value_stack;
  frame_base = value_stack;
}

// Counts evaluations started through eval; plain tests are not included.
int eval_depth() { return active_evaluations; }
