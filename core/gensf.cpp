// The special-form generators: control structure, assignment, identity
// and negation, the forms the parsers produce for facts, sequences and
// schema data, and the two internal forms that stand for variables.
//
// Each generator receives (work buffer, cell index, call node, wanted
// type), emits the form's instructions, sets last_expression_type to the
// type of the value it leaves and returns the next cell index.
#include <utility>

#include "core/ex.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/mem.h"
#include "core/sysdata.h"

namespace {

// Callers must carry the returned index into the next call; dropping it would make the next cell
// overwrite this one.
int32_t emit_op(int32_t index, CODE_BUFFER* buffer, int32_t opcode) {
  return emit_cell(index, buffer, static_cast<CODE_CELL>(opcode));
}
int32_t emit_int(int32_t index, CODE_BUFFER* buffer, int64_t n) {
  return emit_cell(index, buffer, static_cast<CODE_CELL>(n));
}

// [4, value] as a language value.
int32_t gen_literal(CODE_BUFFER* buffer, int32_t index, kel_object value) {
  index = emit_op(index, buffer, OP_PUSH_CONST);
  // The object itself goes through the node parameter by a cast; no EXPR_NODE is built for it.
  return gen_constant_as(buffer, index, reinterpret_cast<EXPR_NODE*>(value), LITERAL_SYMBOL);
}

int count_args(const EXPR_NODE* call) {
  int n = 0;
  for (const EXPR_NODE* a = call->first_arg; a != nullptr; a = a->next) ++n;
  return n;
}

// The types whose values take two stack cells. gen_drop relies on this test to keep the stack
// level: a two-cell type missing here would leave one stale cell behind each dropped value.
bool is_double_type(kel_object type) { return type == KW_FLOAT || type == KW_ADA_FLOAT; }

// Drops the value a form of this type left: a double takes two cells.
int32_t gen_drop(CODE_BUFFER* buffer, int32_t index, kel_object type) {
  index = emit_op(index, buffer, OP_POP);
  if (is_double_type(type)) index = emit_op(index, buffer, OP_POP);
  return index;
}

// Overwrites a cell that was emitted as 0 because its jump target was not yet known. Targets are
// cell indexes in the same buffer, the same kind of number as `index`.
void patch(CODE_BUFFER* buffer, int32_t cell, int32_t target) { buffer->code[cell] = static_cast<CODE_CELL>(target); }

// The pending jumps of OR and AND; the records go back to the allocator
// on both paths.
class PatchChain {
 public:
  PatchChain() = default;
  // A copy would share the records, and the two destructors would delete them twice.
  PatchChain(const PatchChain&) = delete;
  PatchChain& operator=(const PatchChain&) = delete;
  ~PatchChain() {
    while (head_ != nullptr) {
      // The link is read first, since the record may not be touched once it is deleted.
      JUMP_PATCH* next = head_->next;
      mem_delete(head_);
      head_ = next;
    }
  }
  void add(int32_t cell) {
    // Records go in front, so the chain runs newest first; the order does not matter because fill
    // gives them all one target.
    auto* p = mem_new<JUMP_PATCH>();
    p->cell = cell;
    p->next = head_;
    head_ = p;
  }
  void fill(CODE_BUFFER* buffer, int32_t target) {
    for (JUMP_PATCH* p = head_; p != nullptr; p = p->next) patch(buffer, p->cell, target);
  }

 private:
  JUMP_PATCH* head_ = nullptr;
};

// Each argument is followed by a conditional jump to the common end, with a POP before the next
// argument. With two arguments of two cells each from cell 0, A takes 0-1, its jump 2-3, the POP
// 4, B 5-6 and its jump 7-8; cells 3 and 8 both receive 9. The value of the form is the argument
// that decided it, or the last one when none did.
int32_t gen_or_and(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object empty_value, int32_t jump) {
  // With nothing to test, OR yields NIL and AND yields T, the values their generators pass in.
  if (call->first_arg == nullptr) return gen_literal(buffer, index, empty_value);
  PatchChain chain;
  for (EXPR_NODE* arg = call->first_arg; arg != nullptr; arg = arg->next) {
    // Values from different arguments meet at one exit, so all are asked for in one type.
    index = gen_expression(buffer, index, arg, KW_KEL_OBJECT);
    index = emit_op(index, buffer, jump);
    chain.add(index);
    index = emit_int(index, buffer, 0);
    // The POP lies on the path that did not jump. The last argument gets none, because its value
    // is the result.
    if (arg->next != nullptr) index = emit_op(index, buffer, OP_POP);
  }
  chain.fill(buffer, index);
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

// The forms of PROGN and TIME.
int32_t gen_body(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* first) {
  if (first == nullptr) return gen_literal(buffer, index, NIL_SYMBOL);
  for (EXPR_NODE* form = first; form != nullptr; form = form->next) {
    // Each form may leave the type that suits it; the type of the last one stays in
    // last_expression_type as the type of the whole body.
    index = gen_expression(buffer, index, form, KW_UNKNOWN);
    // This must follow at once, while last_expression_type still describes this form. Three forms
    // give two drops, after the first and the second.
    if (form->next != nullptr) index = gen_drop(buffer, index, last_expression_type);
  }
  return index;
}

// The local slot of a variable reference, or -1.
int32_t slot_of(const EXPR_NODE* node) {
  if (!is_variable_reference(node)) return -1;
  FRAME_VARIABLE* v = find_frame_variable(node->first_arg);
  // A record can itself carry a negative slot, so callers test the sign instead of comparing with
  // -1.
  return v != nullptr ? v->slot : -1;
}

// The name SYMBOL of the GLOBAL-VAR a "# global var #" node holds (the
// code looks the variable up by name each time it runs).
kel_object global_name_of(const EXPR_NODE* call) {
  kel_object held = call->first_arg != nullptr ? call->first_arg->op : nullptr;
  // as_global_var answers null for a null object, so a node without an argument falls through to
  // the error.
  if (GLOBAL_VAR* g = as_global_var(held)) return g->name;
  // A bare symbol is taken as the name itself, so a node that holds no GLOBAL_VAR record can still
  // be compiled.
  if (held != nullptr && kel_type(held) == KT_SYMBOL) return held;
  a_error(DEFAULT_ERROR_SYMBOL, "Unknown type of variable.");
}

// [116], every argument as a language value, then the closing opcode.
int32_t gen_marked(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, int32_t closing) {
  // No argument count is emitted, unlike in gen_f_assert, so the closing opcode depends on this
  // mark to tell where the arguments begin. With no arguments the two opcodes stand side by side.
  index = emit_op(index, buffer, OP_MARK);
  for (EXPR_NODE* arg = call->first_arg; arg != nullptr; arg = arg->next)
    index = gen_expression(buffer, index, arg, KW_KEL_OBJECT);
  index = emit_op(index, buffer, closing);
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

}  // namespace

// Leaves at the first argument that is not NIL; the arguments after it are not evaluated.
int32_t gen_or(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_or_and(buffer, index, call, NIL_SYMBOL, OP_JUMP_IF_TRUE);
}

// Leaves at the first NIL argument, which is then the result; otherwise the last argument is.
int32_t gen_and(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_or_and(buffer, index, call, T_SYMBOL, OP_JUMP_IF_NIL);
}

int32_t gen_progn(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_body(buffer, index, call->first_arg);
}

// The test stands at the top and the body ends in a jump back to it. With a condition of two cells
// from cell 10 and one form of two cells: condition 10-11, exit jump 12-13, POP 14, form 15-16,
// POP 17, OP_LOOP 18 with target 10 in cell 19. The exit cell 13 receives 20, the first cell after
// the loop.
int32_t gen_while(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  EXPR_NODE* condition = call->first_arg;
  if (condition == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Too few arguments to WHILE.");
  int32_t top = index;
  index = gen_expression(buffer, index, condition, KW_UNKNOWN);
  EXPR_NODE* do_leaf = condition->next;
  // expr_is_call is asked first, so op is compared with DO_SYMBOL only in a leaf. DO is a plain
  // argument between condition and body and emits no code.
  if (do_leaf == nullptr || expr_is_call(do_leaf) || do_leaf->op != DO_SYMBOL)
    a_error(DEFAULT_ERROR_SYMBOL, "Error parsing WHILE: DO expected after condition.");
  int32_t exit_cell;
  kel_object condition_type;
  // A raw boolean is tested against zero as it stands; any other type is first made a language
  // value and tested against NIL.
  if (last_expression_type == KW_BOOLEAN) {
    condition_type = KW_BOOLEAN;
    index = emit_op(index, buffer, OP_JUMP_IF_ZERO);
  } else {
    index = gen_coerce(buffer, index, KW_UNKNOWN, KW_KEL_OBJECT);
    condition_type = KW_KEL_OBJECT;
    index = emit_op(index, buffer, OP_JUMP_IF_NIL);
  }
  exit_cell = index;
  index = emit_int(index, buffer, 0);
  for (EXPR_NODE* form = do_leaf->next; form != nullptr; form = form->next) {
    // Discards what the step before left: the condition's value ahead of the first form, the
    // previous form's value after that. The POP behind this loop does the same for the last form,
    // or for the condition when the body is empty, so every round reaches the top at the same
    // stack depth.
    index = emit_op(index, buffer, OP_POP);
    index = gen_expression(buffer, index, form, KW_VOID);
  }
  index = emit_op(index, buffer, OP_POP);
  index = emit_op(index, buffer, OP_LOOP);
  index = emit_int(index, buffer, top);
  patch(buffer, exit_cell, index);
  // The exit jump leaves the condition in place, so the value of the loop is that false condition,
  // in whichever of the two types was tested.
  last_expression_type = condition_type;
  return index;
}

// Both arms begin by dropping the condition, which the jump leaves on the stack. With two cells
// for each part from cell 0: condition 0-1, false jump 2-3, POP 4, THEN 5-6, jump 7-8, POP 9, ELSE
// 10-11. Cell 3 receives 9 and cell 8 receives 12. When the arms leave different types, conversion
// code is added at the join.
int32_t gen_if(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted) {
  EXPR_NODE* condition = call->first_arg;
  EXPR_NODE* then_form = condition != nullptr ? condition->next : nullptr;
  EXPR_NODE* else_form = then_form != nullptr ? then_form->next : nullptr;
  // then_form is null for zero or one argument; a fourth argument shows up as else_form->next.
  if (then_form == nullptr || (else_form != nullptr && else_form->next != nullptr))
    a_error(DEFAULT_ERROR_SYMBOL, "The special form IF expects 2 or 3 arguments.");
  bool has_else = else_form != nullptr;
  // Without an ELSE a false condition is itself the result, so it is asked for as a language value
  // unless no result is wanted.
  index = gen_expression(buffer, index, condition, has_else || wanted == KW_VOID ? KW_UNKNOWN : KW_KEL_OBJECT);
  kel_object k;
  if (last_expression_type == KW_BOOLEAN) {
    k = KW_BOOLEAN;
    index = emit_op(index, buffer, OP_JUMP_IF_ZERO);
  } else {
    index = gen_coerce(buffer, index, KW_UNKNOWN, KW_KEL_OBJECT);
    k = KW_KEL_OBJECT;
    index = emit_op(index, buffer, OP_JUMP_IF_NIL);
  }
  int32_t false_cell = index;
  index = emit_int(index, buffer, 0);
  index = emit_op(index, buffer, OP_POP);
  index = gen_expression(buffer, index, then_form, wanted);
  kel_object a = last_expression_type;
  int32_t pending;
  kel_object earlier;
  kel_object b;
  if (has_else) {
    index = emit_op(index, buffer, OP_JUMP);
    int32_t end_cell = index;
    index = emit_int(index, buffer, 0);
    patch(buffer, false_cell, index);
    earlier = a;
    index = emit_op(index, buffer, OP_POP);
    index = gen_expression(buffer, index, else_form, wanted);
    b = last_expression_type;
    pending = end_cell;
  } else {
    pending = false_cell;
    // With no ELSE the false jump goes straight to the join and carries the condition's own value,
    // so its type is k.
    earlier = k;
    b = a;
  }
  // `earlier` is the type that arrives by the pending jump, b the type that falls through. Equal
  // types share one exit as they are, and under KW_VOID the difference does not matter.
  if (b == earlier || wanted == KW_VOID) {
    patch(buffer, pending, index);
    return index;
  }
  // Each path needs its own conversion. The fall-through path converts b and jumps over the
  // conversion of `earlier`, which is where the pending jump lands. If THEN leaves KW_FLOAT and
  // ELSE leaves KW_KEL_OBJECT, only the THEN path runs the float conversion.
  index = gen_coerce(buffer, index, b, KW_KEL_OBJECT);
  index = emit_op(index, buffer, OP_JUMP);
  int32_t final_cell = index;
  index = emit_int(index, buffer, 0);
  patch(buffer, pending, index);
  index = gen_coerce(buffer, index, earlier, KW_KEL_OBJECT);
  patch(buffer, final_cell, index);
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

int32_t gen_bind(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  if (count_args(call) != 2) a_error(DEFAULT_ERROR_SYMBOL, "The special form BIND expects 2 arguments.");
  EXPR_NODE* target = call->first_arg;
  EXPR_NODE* form = target->next;
  if (is_variable_reference(target)) {
    int32_t slot = slot_of(target);
    if (slot < 0) a_error(DEFAULT_ERROR_SYMBOL, "Unknown type of variable.");
    // The form's code comes before the store, so a form that reads the variable being bound still
    // sees the old value.
    index = gen_expression(buffer, index, form, KW_KEL_OBJECT);
    index = emit_op(index, buffer, OP_STORE_LOCAL);
    index = emit_int(index, buffer, slot);
  } else if (is_global_reference(target)) {
    kel_object name = global_name_of(target);
    index = gen_expression(buffer, index, form, KW_KEL_OBJECT);
    index = emit_op(index, buffer, OP_SET_GLOBAL);
    // The name is an object and goes in through emit_object_cell; slots and jump targets are plain
    // numbers and use emit_int.
    index = emit_object_cell(index, buffer, name);
  } else {
    a_error(DEFAULT_ERROR_SYMBOL, "First argument to BIND is not a variable.");
  }
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

int32_t gen_f_assert(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  int32_t n = 0;
  for (EXPR_NODE* arg = call->first_arg; arg != nullptr; arg = arg->next, ++n)
    index = gen_expression(buffer, index, arg, KW_KEL_OBJECT);
  index = emit_op(index, buffer, OP_ASSERT);
  // The arguments are pushed without a mark, so their number follows the opcode: three arguments
  // end in OP_ASSERT, 3.
  index = emit_int(index, buffer, n);
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

int32_t gen_s_assert(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_ASSERT_MARKED);
}

int32_t gen_defschema(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_DEFSCHEMA);
}

int32_t gen_schema_assert(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_SCHEMA_ASSERT);
}

int32_t gen_schema_modify(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_MODIFY);
}

int32_t gen_schema_retract(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_SCHEMA_RETRACT);
}

int32_t gen_build_subseq(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_BUILD_SUBSEQ);
}

int32_t gen_build_seq(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  return gen_marked(buffer, index, call, OP_BUILD_SEQ);
}

int32_t gen_segment(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted) {
  // An empty segment becomes a plain NIL with no OP_SPLICE after it.
  if (call->first_arg == nullptr) return gen_literal(buffer, index, NIL_SYMBOL);
  index = gen_expression(buffer, index, call->first_arg, wanted);
  return emit_op(index, buffer, OP_SPLICE);
}

// Picks the shortest instruction for the shapes of the two arguments: two locals, a local and an
// expression, two expressions, or a constant with something else. Arguments may be swapped to
// reach one of these shapes, as the order does not affect identity.
int32_t gen_eq(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  int n = count_args(call);
  if (n == 0) a_error(DEFAULT_ERROR_SYMBOL, "The function EQ expected 2 arguments, not 0.");
  if (n == 1) a_error(DEFAULT_ERROR_SYMBOL, "The function EQ expected 2 arguments, not 1.");
  if (n > 2) a_error(DEFAULT_ERROR_SYMBOL, "The function EQ expected only 2 arguments.");
  EXPR_NODE* a = call->first_arg;
  EXPR_NODE* b = a->next;
  if (expr_is_call(a) && expr_is_call(b)) {
    // Brings a local variable, if there is one, into a. For a call (f) compared with ?x, a becomes
    // ?x and b becomes (f), so only (f) is pushed and the slot is an operand.
    if (slot_of(b) >= 0) std::swap(a, b);
    int32_t slot_a = slot_of(a);
    if (slot_a >= 0) {
      int32_t slot_b = slot_of(b);
      if (slot_b >= 0) {
        index = emit_op(index, buffer, OP_EQ_LOCALS);
        index = emit_int(index, buffer, slot_a);
        index = emit_int(index, buffer, slot_b);
      } else {
        index = gen_expression(buffer, index, b, KW_KEL_OBJECT);
        index = emit_op(index, buffer, OP_EQ_LOCAL);
        index = emit_int(index, buffer, slot_a);
      }
    } else {
      index = gen_expression(buffer, index, a, KW_KEL_OBJECT);
      index = gen_expression(buffer, index, b, KW_KEL_OBJECT);
      index = emit_op(index, buffer, OP_EQ);
    }
  } else {
    // At least one argument is a leaf here; after the swap it is a, whose op is the constant. b
    // may be a call or a second constant.
    if (expr_is_call(a)) std::swap(a, b);
    int32_t slot_b = slot_of(b);
    if (slot_b >= 0) {
      index = emit_op(index, buffer, OP_EQ_LOCAL_CONST);
      // The constant comes first and the slot second: ?x in slot 2 compared with 5 gives
      // OP_EQ_LOCAL_CONST, 5, 2.
      index = emit_object_cell(index, buffer, a->op);
      index = emit_int(index, buffer, slot_b);
    } else {
      index = gen_expression(buffer, index, b, KW_UNKNOWN);
      // A KW_FLOAT value is compared as a raw double, without being made into an object.
      // KW_ADA_FLOAT does not take this way and is converted below.
      if (last_expression_type == KW_FLOAT) {
        index = emit_op(index, buffer, OP_EQ_DOUBLE_CONST);
        index = gen_float_constant(buffer, index, a);
      } else {
        if (last_expression_type != KW_KEL_OBJECT) index = gen_coerce(buffer, index, KW_UNKNOWN, KW_KEL_OBJECT);
        index = emit_op(index, buffer, OP_EQ_CONST);
        index = emit_object_cell(index, buffer, a->op);
      }
    }
  }
  // All shapes leave a raw boolean; the wanted type is not consulted.
  last_expression_type = KW_BOOLEAN;
  return index;
}

int32_t gen_not(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object wanted) {
  int n = count_args(call);
  if (n == 0) a_error(DEFAULT_ERROR_SYMBOL, "The function NOT expects 1 argument, not 0.");
  if (n > 1) a_error(DEFAULT_ERROR_SYMBOL, "The function NOT expects only 1 argument.");
  index = gen_expression(buffer, index, call->first_arg, KW_UNKNOWN);
  // Reduces the argument to one of two types, so the choice of opcode below has only a language
  // value or a raw boolean to deal with.
  if (last_expression_type != KW_KEL_OBJECT && last_expression_type != KW_BOOLEAN)
    index = gen_coerce(buffer, index, KW_UNKNOWN, KW_KEL_OBJECT);
  kel_object argument = last_expression_type;
  int32_t op;
  // The opcode negates and converts in one step, chosen by argument type and wanted type. A
  // language value wanted as KW_BOOLEAN takes OP_NIL_TO_BOOL, since being NIL is already the
  // negated answer. A wanted type other than KW_KEL_OBJECT, KW_BOOLEAN or KW_UNKNOWN ends in the
  // error.
  if (argument == KW_KEL_OBJECT && (wanted == KW_KEL_OBJECT || wanted == KW_UNKNOWN)) op = OP_NOT;
  else if (argument == KW_BOOLEAN && (wanted == KW_BOOLEAN || wanted == KW_UNKNOWN)) op = OP_NOT_BOOL;
  else if (argument == KW_BOOLEAN && wanted == KW_KEL_OBJECT) op = OP_BOOL_TO_NOT;
  else if (argument == KW_KEL_OBJECT && wanted == KW_BOOLEAN) op = OP_NIL_TO_BOOL;
  else a_error(DEFAULT_ERROR_SYMBOL, "This case not covered for not.");
  index = emit_op(index, buffer, op);
  // Under KW_UNKNOWN the result keeps the type of the argument, which last_expression_type already
  // holds.
  if (wanted != KW_UNKNOWN) last_expression_type = wanted;
  return index;
}

int32_t gen_time(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  index = emit_op(index, buffer, OP_TIME_START);
  index = gen_body(buffer, index, call->first_arg);
  // The closing opcode comes after the last form's value, and last_expression_type still names
  // that value's type.
  return emit_op(index, buffer, OP_TIME_END);
}

int32_t gen_variable(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  EXPR_NODE* key = call->first_arg;
  FRAME_VARIABLE* v = find_frame_variable(key);
  // A variable with a slot is read from the frame whatever its kind; the kinds below are reached
  // only without one.
  if (v != nullptr && v->slot >= 0) {
    index = emit_op(index, buffer, OP_PUSH_LOCAL);
    index = emit_int(index, buffer, v->slot);
    last_expression_type = KW_KEL_OBJECT;
    return index;
  }
  kel_object kind = key != nullptr ? key->op : nullptr;
  // The arguments are read by position: the kind first, the number third, the value index fourth.
  // Each step checks for null, so a short list gives null pointers here.
  const EXPR_NODE* number = key != nullptr && key->next != nullptr ? key->next->next : nullptr;
  const EXPR_NODE* value_index = number != nullptr ? number->next : nullptr;
  // A missing or non-integer argument counts as 0.
  auto integer = [](const EXPR_NODE* n) {
    return n != nullptr && n->op != nullptr && kel_type(n->op) == KT_INTEGER ? n->op->u.i : 0;
  };
  if (kind == PATTERN_NAME) {
    index = emit_op(index, buffer, compile_context != 0 ? OP_PUSH_ITEM_VALUE : OP_PUSH_ITEM_ELEMENT);
    index = emit_int(index, buffer, integer(value_index));
  } else if (kind == CURRENT_ELEMENT_NAME) {
    index = emit_op(index, buffer, OP_PUSH_MATCH);
  } else if (kind == JOIN_NAME) {
    index = emit_op(index, buffer, OP_PUSH_MATCH_ELEMENT);
    // The number in the node counts from 1 and the operand from 0: number 3 is emitted as 2. The
    // value index goes in unchanged.
    index = emit_int(index, buffer, integer(number) - 1);
    index = emit_int(index, buffer, integer(value_index));
  } else if (kind == RHS_NAME) {
    // Only a reference outside the compiled tree has no slot: it reads as
    // an unbound variable, NIL.
    index = gen_literal(buffer, index, NIL_SYMBOL);
  } else {
    a_error(DEFAULT_ERROR_SYMBOL, "Unknown type of variable.");
  }
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

int32_t gen_glob_variable(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* call, kel_object) {
  kel_object name = global_name_of(call);
  index = emit_op(index, buffer, OP_PUSH_GLOBAL);
  index = emit_object_cell(index, buffer, name);
  last_expression_type = KW_KEL_OBJECT;
  return index;
}

// ---------------------------------------------------------------- registration

namespace {
// "# nop #" and "# constant #" are only ever compiled away; a call means a
// test reached the code generator unrewritten.
HostCell dummy_function(const HostCell*, int32_t) {
  a_error(DEFAULT_ERROR_SYMBOL, "Internal error in dummy_function.");
}
}  // namespace

// Must run before init_internal_function_refs, which looks up nine of these names by their exact
// spelling and raises an error if one is missing.
void register_special_forms() {
  struct Row {
    const char* name;
    const char* generator_name;
    const char* result;
    SpecialFormGenerator generator;
    const char* spec;
    int32_t schema;
    int32_t browse;
    int32_t internal;
  };
  static const Row rows[] = {
      {"OR", "gen_or", ":UNKNOWN", gen_or, "CONDITION 010100a", 0, 1, 0},
      {"AND", "gen_and", ":UNKNOWN", gen_and, "CONDITION 010100a", 0, 1, 0},
      {"IF", "gen_if", ":UNKNOWN", gen_if, "CONDITION 010100a", 0, 1, 1},
      {"WHILE", "gen_while", ":VOID", gen_while, "CONDITION 010100a", 0, 1, 0},
      {"PROGN", "gen_progn", ":UNKNOWN", gen_progn, "FORM 010100a", 0, 1, 0},
      {"BIND", "gen_bind", ":UNKNOWN", gen_bind, "VARIABLE 100100a FORM 100100a", 0, 0, 1},
      {"ASSERT", "gen_f_assert", ":KEL-OBJECT", gen_f_assert, "DATA-FORM 010100a", 0, 0, 1},
      {"SLOW_ASSERT", "gen_s_assert", ":KEL-OBJECT", gen_s_assert, "DATA-FORM 010100a", 0, 0, 1},
      {"BUILD$", "gen_build_seq", ":KEL-OBJECT", gen_build_seq, "DATA-FORM 010100a", 0, 0, 1},
      {"BUILD-SUBSEQ", "gen_build_subseq", ":KEL-OBJECT", gen_build_subseq, "DATA-FORM 010100a", 0, 0, 1},
      {"SEGMENT", "gen_segment", ":KEL-OBJECT", gen_segment, "DATA-FORM 100100a", 0, 0, 1},
      {"TIME", "gen_time", ":UNKNOWN", gen_time, "ENCLOSED-FORM 010100a", 0, 1, 0},
      {"EQ", "gen_eq", ":BOOLEAN", gen_eq, "DATA-1 100100a DATA-2 100100a", 0, 1, 0},
      {"EQUAL", "gen_eq", ":BOOLEAN", gen_eq, "DATA-1 100100a DATA-2 100100a", 0, 1, 0},
      {"NOT", "gen_not", ":UNKNOWN", gen_not, "DATA-FORM 100100a", 0, 1, 0},
      {"# variable #", "gen_variable", ":UNKNOWN", gen_variable, "nil 100100a", 0, 0, 1},
      {"# global var #", "gen_glob_variable", ":UNKNOWN", gen_glob_variable, "nil 010100a", 0, 0, 1},
      {"DEFSCHEMA", "gen_defschema", ":KEL-OBJECT", gen_defschema, "DATA-FORM 010100a", 1, 0, 1},
      {"SCHEMA_ASSERT", "gen_schema_assert", ":KEL-OBJECT", gen_schema_assert, "DATA-FORM 010100a", 1, 0, 1},
      {"MODIFY", "gen_schema_modify", ":KEL-OBJECT", gen_schema_modify, "DATA-FORM 010100a", 1, 0, 1},
      {"SCHEMA_RETRACT", "gen_schema_retract", ":VOID", gen_schema_retract, "DATA-FORM 010100a", 1, 0, 1},
  };
  // EQ and EQUAL are two entries with the same generator, so both compile to the same identity
  // test.
  for (const Row& r : rows)
    def_special_form(r.name, r.generator_name, r.result, r.generator, r.spec, r.schema, r.browse, r.internal);
  def_user_fun("# nop #", "dummy_function", ":VOID", "", "", "", dummy_function, "", 0, 0, 1, 1, 0, 0, 1);
  def_user_fun("# constant #", "dummy_function", ":VOID", "", "", "", dummy_function, "", 0, 0, 1, 1, 0, 0, 1);
  // The parameter list of a KEL function: walked for its variables, never
  // compiled as a call.
  def_user_fun("# arg_list #", "gen_variable", ":UNKNOWN", "", "", "", dummy_function, "", 0, 0, 1, 1, 0, 0, 1);
}
