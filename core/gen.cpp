// The code generator core: work buffers, conversions, calls, constants,
// local slots and code objects.
#include "core/gen.h"

#include <cmath>
#include <cstring>

#include "core/ex.h"
#include "core/mem.h"
#include "core/nsys.h"
#include "core/sysdata.h"

// Compiles resolved expression trees into flat arrays of opcode and operand cells, with a side map
// recording which cells hold objects or texts. compile_expression and compile_kel_fun reset the
// globals below, open a CompileScope, let alloc_local_slots write the prologue, run gen_expression
// and copy the work buffer into an exactly sized object. gen_expression hands a node to
// gen_constant, a special form's generator or gen_call, which comes back to it for the arguments;
// gen_coerce then closes the type gap. The next free index is passed in and returned by the
// emitters, so each result must be carried on. Since the state is global, one compilation must end
// before another starts.
int32_t type_map_count = 1;
// gen_coerce and the constant generators set this, and gen_coerce reads it back when its source
// type is :UNKNOWN. Generating another expression overwrites it, so use it at once.
kel_object last_expression_type = nullptr;
int32_t compile_context = 0;
// Variables stand in order of first appearance, which is also the order in which slots are handed
// out. The keys point into the expression tree, so the tree must outlive the list.
FRAME_VARIABLE* frame_variables = nullptr;

namespace {

size_t map_units(size_t entries) { return units_for(sizeof(TYPE_MAP_ENTRY) * entries); }

FCALL* node_function(const EXPR_NODE* node) { return expr_is_call(node) ? as_fcall(node->op) : nullptr; }

bool is_ada_function(const FCALL* f) { return (f->flags & kFnAda) != 0; }

// The Ada form of a type keyword, for parameters and results of Ada
// functions.
kel_object ada_type_of(kel_object type) {
  if (type == KW_INTEGER) return KW_ADA_INTEGER;
  if (type == KW_FLOAT) return KW_ADA_FLOAT;
  if (type == KW_SYMBOL) return KW_ADA_SYMBOL;
  if (type == KW_STRING) return KW_ADA_STRING;
  if (type == KW_BOOLEAN) return KW_ADA_BOOLEAN;
  if (type == KW_EXTERNAL_POINTER) return KW_ADA_EXTERNAL_POINTER;
  if (type == KW_KEL_OBJECT) return KW_ADA_KEL_OBJECT;
  // Whatever is not listed ends as :VOID, including :VOID itself.
  return KW_VOID;
}

bool is_ada_type(kel_object type) {
  return type == KW_ADA_INTEGER || type == KW_ADA_FLOAT || type == KW_ADA_SYMBOL || type == KW_ADA_STRING ||
         type == KW_ADA_BOOLEAN || type == KW_ADA_EXTERNAL_POINTER || type == KW_ADA_KEL_OBJECT;
}

// An empty text stands in for a null or non-symbol type, so the %s in gen_coerce's error messages
// has a text to print.
const char* type_text(kel_object type) { return type != nullptr && kel_type(type) == KT_SYMBOL ? type->u.text : ""; }

// Doubles on the value stack take two cells (converted by the bridge,
// an Ada double too).
bool is_double_type(kel_object type) { return type == KW_FLOAT || type == KW_ADA_FLOAT; }

// Two keys denote the same variable when their lists hold identical values
// in the same order and have the same length.
bool same_key(const EXPR_NODE* a, const EXPR_NODE* b) {
  // Values are compared by address, so equal names or numbers match only when they are the same
  // object.
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (a->op != b->op) return false;
  return a == nullptr && b == nullptr;
}

// A missing node, a null value or a non-integer reads as 0, which lets gen_bindings pass on keys
// with fewer parts.
int32_t key_integer(const EXPR_NODE* n) {
  return n != nullptr && n->op != nullptr && kel_type(n->op) == KT_INTEGER ? n->op->u.i : 0;
}

int32_t parameter_count(const FCALL* f) {
  int32_t n = 0;
  for (const ARG_SPEC* a = f->parameters; a != nullptr; a = a->next) ++n;
  return n;
}

// Gives a compilation's buffers and frame variables back on both paths.
class CompileScope {
 public:
  CompileScope() {
    // One cell more than the capacity is allocated: capacity 999 means 1000 cells. release adds
    // the same 1 when it frees them.
    buffer_.code = static_cast<CODE_CELL*>(mem_alloc(kInitialCodeCapacity + 1));
    std::memset(buffer_.code, 0, sizeof(CODE_CELL) * (kInitialCodeCapacity + 1));
    buffer_.code[kCodeLengthCell] = kInitialCodeCapacity;
    buffer_.type_map = static_cast<TYPE_MAP_ENTRY*>(mem_alloc(map_units(kInitialTypeMapCapacity + 1)));
    buffer_.type_map[0].cell = kInitialTypeMapCapacity;
    buffer_.type_map[0].kind = 0;
  }
  // After a successful compilation the list is empty and the buffers are already released, so both
  // calls do nothing. When an error unwinds the compilation, this is where they are given back.
  ~CompileScope() {
    free_frame_variables();
    release();
  }
  CompileScope(const CompileScope&) = delete;
  CompileScope& operator=(const CompileScope&) = delete;
  CODE_BUFFER* buffer() { return &buffer_; }
  // Frees the arrays with their capacities (read from the buffer unless
  // the length has already replaced the capacity in cell 2).
  void release() {
    if (buffer_.code == nullptr) return;
    // On the error path nobody has noted the capacities, but cell 2 and map entry 0 still hold
    // them, including any growth since the start.
    if (!noted_) note_capacities();
    free_code_buffers(&buffer_, static_cast<int32_t>(capacity_ + 1), static_cast<int32_t>(map_capacity_ + 1));
    buffer_.code = nullptr;
    buffer_.type_map = nullptr;
  }
  // Reads the capacities before the length overwrites cell 2.
  void note_capacities() {
    // Must run before the final length and entry count are stored in these same two places;
    // otherwise release would free the arrays with the wrong sizes.
    capacity_ = buffer_.code[kCodeLengthCell];
    map_capacity_ = buffer_.type_map[0].cell;
    noted_ = true;
  }

 private:
  CODE_BUFFER buffer_{};
  uint64_t capacity_ = kInitialCodeCapacity;
  uint64_t map_capacity_ = kInitialTypeMapCapacity;
  bool noted_ = false;
};

}  // namespace

bool is_variable_reference(const EXPR_NODE* node) {
  const FCALL* f = node_function(node);
  // The flag is tested before the generator is read, because the code field of a KEL function
  // holds its kel_code instead.
  return f != nullptr && (f->flags & kFnSpecialForm) != 0 && f->code.generator == gen_variable;
}

bool is_global_reference(const EXPR_NODE* node) {
  const FCALL* f = node_function(node);
  return f != nullptr && (f->flags & kFnSpecialForm) != 0 && f->code.generator == gen_glob_variable;
}

// ---------------------------------------------------------------- emitting

void grow_code_vector(int32_t index, CODE_BUFFER* buffer) {
  uint64_t c = buffer->code[kCodeLengthCell];
  // Capacity c becomes 2c + 1, with one cell more allocated: 999 gives 2000 cells and a capacity
  // of 1999.
  uint64_t cells = 2 * c + 2;
  auto* grown = static_cast<CODE_CELL*>(mem_alloc(cells));
  std::memset(grown, 0, sizeof(CODE_CELL) * cells);
  // Only the cells below index are kept; the rest stay zero. The copy brings the old capacity
  // along, so the new one is stored after it.
  std::memcpy(grown, buffer->code, sizeof(CODE_CELL) * static_cast<size_t>(index));
  grown[kCodeLengthCell] = 2 * c + 1;
  // The old array is freed by its old size, c + 1. Pointers into it are dead from here on, so
  // callers should remember cell indexes, not addresses.
  mem_free(buffer->code, c + 1);
  buffer->code = grown;
}

void grow_type_map(int32_t entry_count, CODE_BUFFER* buffer) {
  uint32_t k = buffer->type_map[0].cell;
  // With k = 499 this allocates 1000 entries and the new capacity is 999. Entries past entry_count
  // are left unset, which is harmless as long as only those below type_map_count are read.
  size_t entries = 2 * static_cast<size_t>(k) + 2;
  auto* grown = static_cast<TYPE_MAP_ENTRY*>(mem_alloc(map_units(entries)));
  std::memcpy(grown, buffer->type_map, sizeof(TYPE_MAP_ENTRY) * static_cast<size_t>(entry_count));
  grown[0].cell = 2 * k + 1;
  mem_free(buffer->type_map, map_units(static_cast<size_t>(k) + 1));
  buffer->type_map = grown;
}

int32_t emit_cell(int32_t index, CODE_BUFFER* buffer, CODE_CELL value) {
  // Growth starts when index reaches the capacity, so the last allocated cell is never written
  // here. The header cells must already be set up, since the capacity is read from one of them.
  if (static_cast<uint64_t>(index) >= buffer->code[kCodeLengthCell]) grow_code_vector(index, buffer);
  buffer->code[index] = value;
  return index + 1;
}

namespace {
void add_map_entry(int32_t index, CODE_BUFFER* buffer, char kind) {
  // Entry 0 is the header, so entries 1 to k are usable and the map grows only when the count
  // passes k. With k = 499, entry 499 still fits and the next one triggers growth.
  if (static_cast<uint32_t>(type_map_count) > buffer->type_map[0].cell) grow_type_map(type_map_count, buffer);
  buffer->type_map[type_map_count].cell = static_cast<uint32_t>(index);
  buffer->type_map[type_map_count].kind = kind;
  ++type_map_count;
}

int32_t emit_op(int32_t index, CODE_BUFFER* buffer, int32_t opcode) {
  return emit_cell(index, buffer, static_cast<CODE_CELL>(opcode));
}

int32_t emit_int(int32_t index, CODE_BUFFER* buffer, int64_t n) {
  return emit_cell(index, buffer, static_cast<CODE_CELL>(n));
}
}  // namespace

// The cell is stored before it is recorded, and the map keeps its index rather than its address,
// so the entry stays right when the vector moves.
int32_t emit_object_cell(int32_t index, CODE_BUFFER* buffer, kel_object value) {
  int32_t next = emit_cell(index, buffer, cell_of_object(value));
  add_map_entry(index, buffer, 'a');
  return next;
}

int32_t emit_text_cell(int32_t index, CODE_BUFFER* buffer, const char* text) {
  int32_t next = emit_cell(index, buffer, static_cast<CODE_CELL>(reinterpret_cast<uintptr_t>(text)));
  add_map_entry(index, buffer, 'b');
  return next;
}

// ---------------------------------------------------------------- code objects

KEL_CODE* copy_code_object(const KEL_CODE* source, int32_t mode, int32_t flag) {
  // Cell 2 and map entry 0 must hold the final length and entry count by now, not the capacities.
  // Both counts include their headers, so the copies come out exactly sized.
  size_t length = static_cast<size_t>(source->code[kCodeLengthCell]);
  size_t entries = source->type_map[0].cell;
  bool permanent = mode == 1 && flag == 0;
  KEL_CODE* copy;
  if (permanent) {
    copy = static_cast<KEL_CODE*>(mem_alloc(units_of<KEL_CODE>()));
    copy->code = static_cast<CODE_CELL*>(mem_alloc(length));
    copy->type_map = static_cast<TYPE_MAP_ENTRY*>(mem_alloc(map_units(entries)));
  } else {
    // Copies made here live in the temporary area and must not go to free_code_object, which gives
    // its memory back through mem_free.
    copy = static_cast<KEL_CODE*>(mem_extend_stack(units_of<KEL_CODE>()));
    copy->code = static_cast<CODE_CELL*>(mem_extend_stack(length));
    copy->type_map = static_cast<TYPE_MAP_ENTRY*>(mem_extend_stack(map_units(entries)));
  }
  std::memcpy(copy->code, source->code, sizeof(CODE_CELL) * length);
  std::memcpy(copy->type_map, source->type_map, sizeof(TYPE_MAP_ENTRY) * entries);
  return copy;
}

void free_code_object(KEL_CODE* code) {
  if (code == nullptr) return;
  // The sizes come from the object's own headers, so each array's header must be intact until that
  // array is freed, and the record holding both pointers goes last.
  mem_free(code->code, static_cast<size_t>(code->code[kCodeLengthCell]));
  mem_free(code->type_map, map_units(code->type_map[0].cell));
  mem_free(code, units_of<KEL_CODE>());
}

void free_code_buffers(CODE_BUFFER* buffer, int32_t vector_units, int32_t map_entries) {
  mem_free(buffer->code, static_cast<size_t>(vector_units));
  mem_free(buffer->type_map, map_units(static_cast<size_t>(map_entries)));
}

int32_t code_equal(const KEL_CODE* a, const KEL_CODE* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  uint64_t length = a->code[kCodeLengthCell];
  // The length cell lies inside the compared range, so vectors of different length already differ
  // at cell 2, before the shorter one could be overrun. Type maps are not compared.
  for (uint64_t i = 0; i < length; ++i)
    if (a->code[i] != b->code[i]) return 0;
  return 1;
}

// ---------------------------------------------------------------- frame variables

FRAME_VARIABLE* find_frame_variable(EXPR_NODE* key) {
  for (FRAME_VARIABLE* v = frame_variables; v != nullptr; v = v->next)
    if (v->key == key || same_key(v->key, key)) return v;
  return nullptr;
}

// Walks a node and its successors depth first, adding each distinct variable once and counting its
// uses. The tail pointer is shared by the recursive calls, so new entries are appended to one list
// in order of appearance.
void collect_frame_variables(EXPR_NODE* expression, int32_t bound_by_bind, FRAME_VARIABLE*** tail) {
  // The bind mark is cleared after the first node, even when that node is skipped, so only the
  // first argument of a BIND counts as assigned.
  for (EXPR_NODE* node = expression; node != nullptr; node = node->next, bound_by_bind = 0) {
    FCALL* f = node_function(node);
    if (f == nullptr) continue;
    if (f->name == BIND_SYMBOL) {
      collect_frame_variables(node->first_arg, 1, tail);
    } else if (is_variable_reference(node)) {
      FRAME_VARIABLE* v = find_frame_variable(node->first_arg);
      if (v == nullptr) {
        v = mem_new<FRAME_VARIABLE>();
        v->key = node->first_arg;
        v->next = nullptr;
        v->use_count = 0;
        v->bound_by_bind = 0;
        **tail = v;
        *tail = &v->next;
      }
      if (bound_by_bind) v->bound_by_bind = 1;
      ++v->use_count;
      // Marks the variable as having no slot yet; gen_bindings replaces this only for variables
      // that get one.
      v->slot = -1;
    } else {
      collect_frame_variables(node->first_arg, 0, tail);
    }
  }
}

void free_frame_variables() {
  while (frame_variables != nullptr) {
    FRAME_VARIABLE* next = frame_variables->next;
    mem_delete(frame_variables);
    frame_variables = next;
  }
}

// Decides whether a variable needs a slot and, if so, emits the prologue instruction that fills
// it. Inside a KEL function every variable gets one, however often it is read.
int32_t gen_bindings(CODE_BUFFER* buffer, int32_t index, int32_t* slot_counter, FRAME_VARIABLE* variable,
                     FCALL* kel_function) {
  EXPR_NODE* key = variable->key;
  kel_object kind = key != nullptr ? key->op : nullptr;
  // A variable read once in place needs no slot. A #RHS# variable always
  // gets one: it has no place to be read from but its slot, which starts
  // as NIL.
  if (variable->use_count == 1 && !variable->bound_by_bind && kel_function == nullptr && kind != RHS_NAME)
    return index;
  // The third key value is the number and the fourth the value index; a shorter key leaves these
  // pointers null and key_integer turns that into 0.
  const EXPR_NODE* number = key != nullptr && key->next != nullptr ? key->next->next : nullptr;
  const EXPR_NODE* value_index = number != nullptr ? number->next : nullptr;
  if (kind == PATTERN_NAME) {
    index = emit_op(index, buffer, compile_context != 0 ? OP_LOAD_ITEM_VALUE : OP_LOAD_ITEM_ELEMENT);
    index = emit_int(index, buffer, *slot_counter);
    index = emit_int(index, buffer, key_integer(value_index));
  } else if (kind == CURRENT_ELEMENT_NAME) {
    index = emit_op(index, buffer, OP_LOAD_MATCH);
    index = emit_int(index, buffer, *slot_counter);
  } else if (kind == JOIN_NAME) {
    index = emit_op(index, buffer, OP_LOAD_MATCH_ELEMENT);
    index = emit_int(index, buffer, *slot_counter);
    // The number in the key counts from 1 and the operand from 0: a key with number 2 and value
    // index 3 emits the operands 1 and 3.
    index = emit_int(index, buffer, key_integer(number) - 1);
    index = emit_int(index, buffer, key_integer(value_index));
  } else if (kind == RHS_NAME) {
    // The first slots of a KEL function belong to its parameters and must not be cleared. With two
    // parameters, slots 0 and 1 are left alone and a further variable in slot 2 is cleared.
    if (kel_function == nullptr || *slot_counter >= parameter_count(kel_function)) {
      index = emit_op(index, buffer, OP_CLEAR_LOCAL);
      index = emit_int(index, buffer, *slot_counter);
    }
  } else {
    a_error(DEFAULT_ERROR_SYMBOL, "Unknown type of variable.");
  }
  variable->slot = static_cast<int16_t>(*slot_counter);
  ++*slot_counter;
  return index;
}

int32_t alloc_local_slots(CODE_BUFFER* buffer, EXPR_NODE* expression, kel_object, FCALL* kel_function) {
  // The header cells stay in front, so the prologue is the first code and the slots are filled
  // before the expression reads them.
  int32_t index = kCodeFirstInstruction;
  int32_t counter = 0;
  free_frame_variables();
  FRAME_VARIABLE** tail = &frame_variables;
  collect_frame_variables(expression, 0, &tail);
  for (FRAME_VARIABLE* v = frame_variables; v != nullptr; v = v->next)
    index = gen_bindings(buffer, index, &counter, v, kel_function);
  // buffer->code is read afresh here, as the prologue may have grown and moved the vector.
  buffer->code[kCodeSlotsCell] = static_cast<CODE_CELL>(counter);
  buffer->code[1] = 0;
  return index;
}

// ---------------------------------------------------------------- conversions

int32_t gen_coerce(CODE_BUFFER* buffer, int32_t index, kel_object from, kel_object to) {
  // Resolved before the next line overwrites last_expression_type; swapping the two would lose the
  // real source type.
  if (from == KW_UNKNOWN) from = last_expression_type;
  // Recorded even when no instruction follows, so later steps see the type this call promises.
  last_expression_type = to == KW_UNKNOWN ? from : to;
  if (from == to || to == KW_UNKNOWN) return index;
  if (to == KW_VOID) {
    // A :VOID value is one cell: a double gives up its second.
    if (is_double_type(from)) index = emit_op(index, buffer, OP_POP);
    return index;
  }
  if (to == KW_KEL_OBJECT) {
    int32_t op = 0;
    // A segment passes unchanged in both directions; it is left for the splice to expand.
    if (from == SEGMENT_SYMBOL) return index;
    if (from == KW_INTEGER) op = OP_FROM_LONG;
    else if (from == KW_FLOAT) op = OP_FROM_DOUBLE;
    else if (from == KW_BOOLEAN) op = OP_FROM_BOOLEAN;
    else if (from == KW_EXTERNAL_POINTER) op = OP_FROM_POINTER;
    else if (from == KW_SYMBOL) op = OP_FROM_SYMBOL_TEXT;
    else if (from == KW_STRING) op = OP_FROM_STRING_TEXT;
    else if (from == KW_VOID) {
      // A :VOID value still occupies one cell, so it is popped and T takes its place, keeping the
      // stack depth the same.
      index = emit_op(index, buffer, OP_POP);
      index = emit_op(index, buffer, OP_PUSH_CONST);
      return emit_object_cell(index, buffer, T_SYMBOL);
    } else if (from == KW_ADA_INTEGER) op = OP_FROM_ADA_INTEGER;
    else if (from == KW_ADA_FLOAT) op = OP_FROM_ADA_FLOAT;
    else if (from == KW_ADA_SYMBOL) op = OP_FROM_ADA_SYMBOL;
    else if (from == KW_ADA_STRING) op = OP_FROM_ADA_STRING;
    else if (from == KW_ADA_BOOLEAN) op = OP_FROM_ADA_BOOLEAN;
    else if (from == KW_ADA_EXTERNAL_POINTER) op = OP_FROM_ADA_POINTER;
    else if (from == KW_ADA_KEL_OBJECT) op = OP_FROM_ADA_OBJECT;
    else
      a_error(DEFAULT_ERROR_SYMBOL, "Illegal coercion from %s to :KEL-OBJECT.", {type_text(from)});
    return emit_op(index, buffer, op);
  }
  if (from == KW_KEL_OBJECT) {
    int32_t op = 0;
    if (to == SEGMENT_SYMBOL) return index;
    if (to == KW_INTEGER) op = OP_TO_LONG;
    else if (to == KW_FLOAT) op = OP_TO_DOUBLE;
    else if (to == KW_BOOLEAN) op = OP_TO_BOOLEAN;
    else if (to == KW_EXTERNAL_POINTER) op = OP_TO_POINTER;
    else if (to == KW_SYMBOL) op = OP_SYMBOL_TEXT;
    else if (to == KW_STRING) op = OP_STRING_TEXT;
    else if (to == KW_ADA_INTEGER) op = OP_TO_ADA_INTEGER;
    else if (to == KW_ADA_FLOAT) op = OP_TO_ADA_DOUBLE;  // doubles go to Ada by value
    else if (to == KW_ADA_SYMBOL) op = OP_TO_ADA_SYMBOL;
    else if (to == KW_ADA_STRING) op = OP_TO_ADA_STRING;
    else if (to == KW_ADA_BOOLEAN) op = OP_TO_ADA_BOOLEAN;
    else if (to == KW_ADA_EXTERNAL_POINTER) op = OP_TO_ADA_POINTER;
    else if (to == KW_ADA_KEL_OBJECT) op = OP_TO_ADA_OBJECT;
    else
      a_error(DEFAULT_ERROR_SYMBOL, "Illegal coercion from :KEL-OBJECT to %s.", {type_text(to)});
    return emit_op(index, buffer, op);
  }
  if (from == KW_INTEGER && to == KW_FLOAT) return emit_op(index, buffer, OP_LONG_TO_DOUBLE);
  if (from == KW_FLOAT && to == KW_INTEGER) return emit_op(index, buffer, OP_DOUBLE_TO_LONG);
  // Other pairs go through an object: from :INTEGER to :STRING emits OP_FROM_LONG, then
  // OP_STRING_TEXT. The recursion ends there, because each half has :KEL-OBJECT on one side.
  index = gen_coerce(buffer, index, from, KW_KEL_OBJECT);
  return gen_coerce(buffer, index, KW_KEL_OBJECT, to);
}

// ---------------------------------------------------------------- constants

int32_t gen_float_constant(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node) {
  kel_object v = node->op;
  if (v != nullptr && kel_type(v) == KT_INTEGER) {
    v = intern_float(static_cast<double>(v->u.i));
    // The tree itself is changed: an integer 3 becomes the interned float 3.0, and compiling the
    // node again finds the float directly.
    node->op = v;
  }
  if (v == nullptr || kel_type(v) != KT_FLOAT)
    a_error(DEFAULT_ERROR_SYMBOL, "Illegal coercion of the %A value %A to :FLOAT.", {a_type_of(v), v});
  return emit_object_cell(index, buffer, v);
}

// Emits only the operand cell, so the caller must have emitted the push opcode first. It converts
// at compile time and raises an error where the value does not fit the wanted type.
int32_t gen_constant_as(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted) {
  if (wanted == LITERAL_SYMBOL) {
    // The node argument itself is the value to push.
    last_expression_type = KW_KEL_OBJECT;
    return emit_object_cell(index, buffer, reinterpret_cast<kel_object>(node));
  }
  kel_object v = node->op;
  uint16_t t = v != nullptr ? kel_type(v) : 0;
  if (wanted == KW_INTEGER) {
    if (t == KT_INTEGER) return emit_int(index, buffer, v->u.i);
    if (t == KT_FLOAT) return emit_int(index, buffer, truncate_to_int32(*v->u.f));
    a_error(DEFAULT_ERROR_SYMBOL, "Illegal coercion of the %A value %A to :INTEGER.", {a_type_of(v), v});
  }
  if ((wanted == KW_SYMBOL && t == KT_SYMBOL) || (wanted == KW_STRING && t == KT_STRING))
    return emit_text_cell(index, buffer, v->u.text);
  // Only NIL is false; the integer 0 gives 1 like any other value.
  if (wanted == KW_BOOLEAN) return emit_int(index, buffer, v == NIL_SYMBOL ? 0 : 1);
  if (wanted == KW_KEL_OBJECT) return emit_object_cell(index, buffer, v);
  if (wanted == KW_VOID) {
    last_expression_type = KW_VOID;
    // A :VOID constant still pushes one cell, as gen_coerce and gen_call count on one cell for it.
    return emit_int(index, buffer, 0);
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Illegal coercion of the %A value %A to %A.", {a_type_of(v), v, wanted});
}

int32_t gen_constant(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted) {
  if (wanted == KW_UNKNOWN) wanted = KW_KEL_OBJECT;
  last_expression_type = wanted;
  if (wanted == KW_FLOAT) {
    index = emit_op(index, buffer, OP_PUSH_DOUBLE);
    return gen_float_constant(buffer, index, node);
  }
  // Ada forms are not built at compile time: the object is pushed and a conversion instruction
  // makes the Ada value when the code runs.
  if (is_ada_type(wanted)) {
    index = emit_op(index, buffer, OP_PUSH_CONST);
    index = emit_object_cell(index, buffer, node->op);
    return gen_coerce(buffer, index, KW_KEL_OBJECT, wanted);
  }
  index = emit_op(index, buffer, OP_PUSH_CONST);
  return gen_constant_as(buffer, index, node, wanted);
}

// ---------------------------------------------------------------- expressions and calls

int32_t gen_expression(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object wanted) {
  FCALL* f = node_function(node);
  // A constant is already generated in the wanted type, so it skips the conversion below.
  if (f == nullptr) return gen_constant(buffer, index, node, wanted);
  if ((f->flags & kFnSpecialForm) != 0)
    index = f->code.generator(buffer, index, node, wanted);
  else
    index = gen_call(buffer, index, node, wanted);
  // gen_call leaves the type of its last argument in last_expression_type, so the function's
  // declared result type is the source here. A declared :UNKNOWN makes gen_coerce fall back on the
  // last type recorded.
  kel_object from = f->result_type;
  if (is_ada_function(f)) from = ada_type_of(from);
  return gen_coerce(buffer, index, from, wanted);
}

namespace {
// The default of an omitted optional parameter. A variable default
// (?*NAME*) reads that global variable when the code runs.
int32_t gen_default(CODE_BUFFER* buffer, int32_t index, const ARG_SPEC* p, kel_object wanted) {
  kel_object d = p->default_value;
  // The operand is the variable's name, not its present value, and NIL replaces a missing name.
  if (d != nullptr && kel_type(d) == KT_BVAR) {
    index = emit_op(index, buffer, OP_PUSH_GLOBAL);
    index = emit_object_cell(index, buffer, d->u.p != nullptr ? static_cast<kel_object>(d->u.p) : NIL_SYMBOL);
    last_expression_type = KW_KEL_OBJECT;
    return gen_coerce(buffer, index, KW_KEL_OBJECT, wanted);
  }
  // A temporary node lets a fixed default compile like a written argument, with NIL for a missing
  // default. The guard frees it even when the conversion raises an error.
  EXPR_NODE* node = make_expr_node(d != nullptr ? d : NIL_SYMBOL);
  struct NodeGuard {
    EXPR_NODE* n;
    ~NodeGuard() { mem_free(n, kExprNodeUnits); }
  } guard{node};
  return gen_expression(buffer, index, node, wanted);
}
}  // namespace

int32_t gen_call(CODE_BUFFER* buffer, int32_t index, EXPR_NODE* node, kel_object) {
  FCALL* f = node_function(node);
  bool ada = is_ada_function(f);
  int32_t cells = 0;
  int32_t arguments = 0;
  const ARG_SPEC* p = f->parameters;
  for (EXPR_NODE* arg = node->first_arg; arg != nullptr; arg = arg->next) {
    if (p == nullptr)
      a_error(DEFAULT_ERROR_SYMBOL, "The function %s expected at most %d arguments.",
              {fcall_name_text(f), static_cast<int>(f->declared_count)});
    kel_object type = ada ? ada_type_of(p->type) : p->type;
    index = gen_expression(buffer, index, arg, type);
    // The call operand counts stack cells, not arguments: an :INTEGER and a :FLOAT argument give 1
    // + 2 = 3.
    cells += p->type == KW_FLOAT ? 2 : 1;
    ++arguments;
    // A rest parameter is not stepped past, so it takes all remaining arguments, each compiled
    // with its type.
    if ((p->flags & kArgRest) == 0) p = p->next;
  }
  // Fills in omitted optional parameters and stops at the first required or rest parameter.
  while (p != nullptr && (p->flags & (kArgRequired | kArgRest)) == 0) {
    kel_object type = ada ? ada_type_of(p->type) : p->type;
    index = gen_default(buffer, index, p, type);
    cells += p->type == KW_FLOAT ? 2 : 1;
    ++arguments;
    p = p->next;
  }
  // A rest parameter may receive nothing, but any other parameter left over here is a required one
  // without an argument.
  if (p != nullptr && (p->flags & kArgRest) == 0)
    a_error(DEFAULT_ERROR_SYMBOL, "The function %A expected at least %d arguments, not %ld.",
            {f->name, static_cast<int>(f->required_count), static_cast<long>(arguments)});
  // The KEL flag is tested first, so a KEL function uses its own opcode even with a :FLOAT result.
  // Ada functions keep the plain :FLOAT in their record and so take OP_CALL_DOUBLE too.
  int32_t op = OP_CALL;
  if ((f->flags & kFnKel) != 0) op = OP_CALL_KEL_FUN;
  else if (f->result_type == KW_FLOAT) op = OP_CALL_DOUBLE;
  index = emit_op(index, buffer, op);
  index = emit_int(index, buffer, cells);
  return emit_object_cell(index, buffer, fcall_value(f));
}

// ---------------------------------------------------------------- whole compilations

KEL_CODE* compile_expression(EXPR_NODE* expression, kel_object result_type, int32_t context) {
  last_expression_type = KW_VOID;
  compile_context = context;
  type_map_count = 1;
  CompileScope scope;
  CODE_BUFFER* buffer = scope.buffer();
  // Uses the first map entry, so type_map_count must be back at 1 before this point.
  emit_object_cell(kCodeResultTypeCell, buffer, result_type);
  int32_t index = alloc_local_slots(buffer, expression, result_type, nullptr);
  // Asking for :UNKNOWN lets the expression keep its natural type, and the code below converts it
  // once. The variable list must last through this call, as generators may look up slots in it.
  index = gen_expression(buffer, index, expression, KW_UNKNOWN);
  free_frame_variables();
  // An expression without a value must still return an object, so T is pushed for it.
  if (result_type == KW_KEL_OBJECT && last_expression_type == KW_VOID) {
    index = emit_op(index, buffer, OP_PUSH_CONST);
    index = emit_object_cell(index, buffer, T_SYMBOL);
  } else {
    index = gen_coerce(buffer, index, last_expression_type, result_type);
  }
  index = emit_op(index, buffer, OP_RETURN);
  // The order from here is fixed: note the capacities, store the final length and entry count over
  // them, copy by those counts, then release by the noted capacities.
  scope.note_capacities();
  buffer->code[kCodeLengthCell] = static_cast<CODE_CELL>(index);
  buffer->type_map[0].cell = static_cast<uint32_t>(type_map_count);
  KEL_CODE* code = copy_code_object(buffer, 1, 0);
  scope.release();
  return code;
}

void compile_kel_fun(FCALL* function, EXPR_NODE* parameters, EXPR_NODE* body) {
  FCALL* progn = node_function(body);
  // An empty body gets no code object, and the function returns before any buffer is allocated.
  // Callers must accept a null kel_code.
  if (body == nullptr ||
      (progn != nullptr && progn->name == PROGN_SYMBOL && body->first_arg == nullptr && body->next == nullptr)) {
    function->code.kel_code = nullptr;
    return;
  }
  type_map_count = 1;
  compile_context = 0;
  last_expression_type = KW_VOID;
  CompileScope scope;
  CODE_BUFFER* buffer = scope.buffer();
  emit_object_cell(kCodeResultTypeCell, buffer, KW_KEL_OBJECT);
  int32_t index;
  if (parameters != nullptr) {
    EXPR_NODE* saved = parameters->next;
    // Linking the body behind the parameter node lets one walk meet the parameters first, so they
    // get the lowest slots in order. With two parameters, a local of the body starts at slot 2.
    parameters->next = body;
    struct LinkGuard {
      EXPR_NODE* node;
      EXPR_NODE* saved;
      // The old link is restored as soon as the slots are allotted, before the body is generated,
      // and also when an error leaves the block.
      ~LinkGuard() { node->next = saved; }
    } link{parameters, saved};
    index = alloc_local_slots(buffer, parameters, KW_KEL_OBJECT, function);
  } else {
    index = alloc_local_slots(buffer, body, KW_KEL_OBJECT, function);
  }
  // The wanted type is :KEL-OBJECT from the start, so gen_expression converts the result itself
  // and no separate step is needed before OP_RETURN.
  index = gen_expression(buffer, index, body, KW_KEL_OBJECT);
  free_frame_variables();
  index = emit_op(index, buffer, OP_RETURN);
  scope.note_capacities();
  buffer->code[kCodeLengthCell] = static_cast<CODE_CELL>(index);
  buffer->type_map[0].cell = static_cast<uint32_t>(type_map_count);
  // The record is changed only after the body has compiled, so an error on the way leaves its
  // previous code field untouched.
  function->code.kel_code = copy_code_object(buffer, 1, 0);
  scope.release();
}
