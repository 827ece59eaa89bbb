// Variable analysis of a disjunct: where each variable is bound, the checks
// on variables, and the rewriting of pattern tests.
#include "engine/analysis.h"

#include <cstdlib>

#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/expr.h"
#include "engine/lhs.h"
#include "engine/vartable.h"

// Infos stand in the order in which their patterns were analysed, since
// analyse_schema_pattern_node appends at the end. An info is linked in before its analysis can
// fail, so after an error it is still here and goes with the rest in free_schema_pattern_infos.
SCHEMA_PATTERN_INFO* schema_pattern_infos = nullptr;

// Does not unlink the info from schema_pattern_infos, so a caller that frees a listed info must
// take its next field first, as free_schema_pattern_infos does. Null is accepted.
void free_schema_pattern_info(SCHEMA_PATTERN_INFO* info) {
  if (info == nullptr) return;
  free_list_cells(info->slot_names);
  free_list_cells(info->is_a);
  free_list_cells(info->instance_of);
  free_list_cells(info->ancestor_slot);
  mem_delete(info);
}

void free_schema_pattern_infos() {
  while (schema_pattern_infos != nullptr) {
    SCHEMA_PATTERN_INFO* next = schema_pattern_infos->next;
    free_schema_pattern_info(schema_pattern_infos);
    schema_pattern_infos = next;
  }
}

namespace {

// The args are a chain linked through next, so several arguments are joined by the caller before
// the call.
EXPR_NODE* call(FCALL* f, EXPR_NODE* args = nullptr) { return make_expr_node(fcall_value(f), args); }
// The entries of a NOT pattern carry a negative number. Table lookups use the signed number, while
// variable references in the tests hold the positive one.
int16_t unsigned_pattern(int16_t n) { return static_cast<int16_t>(n < 0 ? -n : n); }


// The entry of this name in the list of the given pattern, if any.
VARIABLE_ENTRY* entry_in_pattern(kel_object name, int16_t pattern) {
  // The pattern number is compared with its sign. The search starts at the head entry p itself, so
  // a variable bound to the whole fact, whose name register_patterns puts there, is found too.
  for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern) {
    if (p->pattern != pattern) continue;
    for (VARIABLE_ENTRY* e = p; e != nullptr; e = e->next_entry)
      if (e->name == name) return e;
    return nullptr;
  }
  return nullptr;
}

// Returns 0, the failure answer of the analysis functions, so that a caller can report and leave
// in one statement.
int fail_cerror(const char* format, MsgArgs args) {
  a_cerror(NIL_SYMBOL, format, args);
  parse_error_flag = 1;
  return 0;
}

// Replaces the node's content in place by the given node's, keeping the
// node's place (its next field); the given node is freed.
void take_place(EXPR_NODE* node, EXPR_NODE* replacement) {
  // The node's own variable cell is freed here, so a caller must have read the name out of it
  // before. The move is shallow: the arguments pass to the node and just the empty shell of the
  // replacement is freed. Its next field is lost, so it must be a single node.
  if (is_variable_cell(node->op)) mem_free(node->op, kAtomUnits);
  node->op = replacement->op;
  node->first_arg = replacement->first_arg;
  mem_free(replacement, kExprNodeUnits);
}

// Makes sure that a test can refer to this position by a value index. A position that already
// binds a value keeps its index and name; another takes the next count and the name PSEUDO_SYMBOL,
// which stands for no variable of the rule.
void give_value(VARIABLE_ENTRY* entry, int32_t* counter) {
  if (entry->flags & kVarBindsValue) return;
  ++*counter;
  entry->value_index = static_cast<int16_t>(*counter);
  entry->name = PSEUDO_SYMBOL;
  entry->flags |= kVarDefined | kVarBindsValue | kVarSingle;
}

// Binds a variable at its first occurrence. The binding lives in the variable table, so the node
// itself is left as a plain wildcard token.
void define_variable(EXPR_NODE* node, VARIABLE_ENTRY* entry, int32_t* counter, int schema, int32_t depth) {
  kel_object name = variable_cell_name(node->op);
  bool segment = kel_type(node->op) == KT_BVARS_DEF_INST || kel_type(node->op) == KT_NOTBVARS_DEF_INST;
  // The position already has a value, as with ?y in ?x&?y. A second entry with the same position
  // and value index is added, so both names read one value and the counter stays as it is.
  if ((entry->flags & kVarDefined) && (entry->flags & kVarBindsValue)) {
    VARIABLE_ENTRY* second = make_variable_entry(name, entry->pattern, entry->position, entry->value_index);
    second->flags |= kVarDefined | kVarBindsValue | (segment ? kVarSegment : kVarSingle);
    add_variable_entry(second);
  } else {
    ++*counter;
    entry->name = name;
    entry->flags |= kVarDefined | kVarBindsValue;
    if (segment) {
      entry->flags |= kVarSegment;
      // A segment outside brackets in a schema pattern takes two counts and its index is the
      // second: with the counter at 3 it gets 5, where a single variable gets 4.
      if (schema && depth == 0) ++*counter;
    } else {
      entry->flags |= kVarSingle;
    }
    entry->value_index = static_cast<int16_t>(*counter);
  }
  // The name was read from this cell at the top, so the cell can go now.
  mem_free(node->op, kAtomUnits);
  node->op = segment ? SEGMENT_TOKEN : QUESTION_TOKEN;
}

// Counts a position that binds no named variable. It has an effect just in schema patterns outside
// brackets, where such positions take value numbers too; elsewhere the counter and the entry stay
// unchanged.
void schema_count(VARIABLE_ENTRY* entry, int32_t* counter, int schema, int32_t depth, int amount) {
  if (!(schema && depth == 0)) return;
  *counter += amount;
  entry->value_index = static_cast<int16_t>(*counter);
  entry->flags |= kVarBindsValue;
}

}  // namespace

EXPR_NODE* make_variable_node(kel_object name, kel_object kind, int32_t pattern, int32_t index) {
  return call(variable_function, make_variable_reference(name, kind, pattern, index));
}

// Compares value index_a of pattern a with value index_b of pattern b. The right side is a
// PATTERN_NAME reference within one pattern and a JOIN_NAME reference across two: a=2, index_a=1,
// b=1, index_b=3 gives EQ(pattern 2 value 1, join 1 value 3).
EXPR_NODE* make_binding_equality(kel_object name, int32_t a, int32_t index_a, int32_t b, int32_t index_b) {
  EXPR_NODE* left = make_variable_node(name, PATTERN_NAME, a, index_a);
  left->next = make_variable_node(name, a == b ? PATTERN_NAME : JOIN_NAME, b, index_b);
  return call(eq_function, left);
}

// For a variable met again in its own pattern: the element being matched is compared directly with
// the value bound earlier, so the new position needs no index for this test.
EXPR_NODE* make_current_element_equality(kel_object name, int32_t pattern, int32_t index) {
  EXPR_NODE* left = make_variable_node(name, PATTERN_NAME, pattern, index);
  left->next = make_variable_node(nullptr, CURRENT_ELEMENT_NAME, 0, 0);
  return call(eq_function, left);
}

// Adds one head entry, at position 0, for each pattern. TEST elements take no number and a NOT is
// entered as negative: a pattern, a TEST, a NOT and a pattern give 1, -2 and 3. Returns 0 after an
// error, with the entries added so far still in the table.
int register_patterns(LHS_NODE* elements) {
  int16_t n = 1;
  for (LHS_NODE* e = elements; e != nullptr; e = e->next) {
    if (e->head == TEST_NAME) continue;
    VARIABLE_ENTRY* entry = make_variable_entry(nullptr, n, 0, 0);
    if (e->head == PATTERN_NAME) {
      entry->flags |= kVarFactPattern;
      if (e->constraint != nullptr && e->constraint->op != nullptr && is_variable_cell(e->constraint->op)) {
        kel_object name = variable_cell_name(e->constraint->op);
        entry->name = name;
        // The entry is not in the table yet, so this search cannot find it and sees the earlier
        // patterns alone. For the same reason the error path has to delete it itself.
        if (find_variable_entry(name, n) != nullptr) {
          mem_delete(entry);
          return fail_cerror("Cannot bind variable %s to two different fact patterns.", {name_text(name)});
        }
      }
    } else if (e->head == SCHEMA_NAME) {
      entry->flags |= kVarSchemaPattern;
    } else if (e->head == NOT_SYMBOL) {
      // The sign marks the negated pattern, while n goes on counting upwards.
      entry->pattern = static_cast<int16_t>(-n);
      LHS_NODE* child = e->first;
      if (child != nullptr && child->head == PATTERN_NAME) {
        entry->flags |= kVarFactPattern;
      } else if (child != nullptr && child->head == SCHEMA_NAME) {
        entry->flags |= kVarSchemaPattern;
      } else {
        mem_delete(entry);
        kel_object h = child != nullptr ? child->head : NIL_SYMBOL;
        return fail_cerror("Illegal function %s inside NOT.",
                           {kel_type(h) == KT_SYMBOL || kel_type(h) == KT_INTERNAL ? h->u.text : "?"});
      }
    }
    add_variable_entry(entry);
    ++n;
  }
  return 1;
}

// Expects a test whose first argument is a call holding the constant. That node is rewritten in
// place to EQ(current element, constant). The position is marked as defined but binds no value, as
// the test reads the element directly.
void analyse_constant_pattern(EXPR_NODE* test, int16_t pattern) {
  VARIABLE_ENTRY* entry = make_variable_entry(nullptr, pattern, 1, 0);
  entry->flags |= kVarDefined | kVarSingle;
  add_variable_entry(entry);
  EXPR_NODE* constant = test->first_arg;
  EXPR_NODE* value = constant->first_arg;
  constant->op = fcall_value(eq_function);
  EXPR_NODE* current = make_variable_node(nullptr, CURRENT_ELEMENT_NAME, 0, 0);
  current->next = value;
  constant->first_arg = current;
}

// Rewrites a chain of sibling tests in place and records in the entry of their position what they
// bind. Counter and depth run on from position to position of a pattern, so positions must be
// analysed in order. Returns 0 at the first error, with the tests before it already rewritten.
int analyse_test(EXPR_NODE* first, EXPR_NODE* parent, int16_t pattern, int16_t position, int32_t* counter,
                 VARIABLE_ENTRY* entry, int32_t* depth, int schema) {
  int32_t spare_counter = 0;
  int32_t spare_depth = 0;
  if (counter == nullptr) counter = &spare_counter;
  if (depth == nullptr) depth = &spare_depth;
  auto position_entry = [&]() -> VARIABLE_ENTRY* {
    if (entry == nullptr) {
      entry = make_variable_entry(nullptr, pattern, position, 0);
      add_variable_entry(entry);
    }
    return entry;
  };
  // A real position gets its entry even if no test below needs one. For position 0 an entry is
  // made on demand.
  if (position > 0) position_entry();
  // Looks at the direct parent alone: a test inside an AND within the OR does not count as being
  // in it.
  const bool in_or = is_call_of(parent, or_function);
  const int16_t this_pattern = unsigned_pattern(pattern);

  for (EXPR_NODE* node = first; node != nullptr; node = node->next) {
    kel_object op = node->op;
    if (op == nullptr) continue;
    uint16_t type = kel_type(op);

    // Outside brackets in a schema pattern the opening bracket takes two counts and the closing
    // one a third: from 3, an empty pair leads to 5 and then 6. The opening test looks at the
    // depth before raising it, the closing one after lowering it, so nested brackets add nothing.
    if (op == LPAREN_TOKEN || op == RPAREN_TOKEN) {
      VARIABLE_ENTRY* e = position_entry();
      if (op == LPAREN_TOKEN) {
        if (schema && *depth == 0) *counter += 2;
        ++*depth;
        e->flags |= kVarOpenBracket;
      } else {
        --*depth;
        if (schema && *depth == 0) *counter += 1;
        e->flags |= kVarCloseBracket;
      }
      e->flags &= static_cast<uint16_t>(~kVarPlainElement);
      // The bracket now lives in the entry's flags; the node stays in the chain as a NOP.
      node->op = fcall_value(nop_function);
      node->first_arg = nullptr;
      continue;
    }

    // The range test relies on the four defining variable types lying next to each other in the
    // type numbering.
    if (type >= KT_BVAR_DEF_INST && type <= KT_NOTBVARS_DEF_INST) {
      VARIABLE_ENTRY* e = position_entry();
      kel_object name = variable_cell_name(op);
      bool negated = type == KT_NOTBVAR_DEF_INST || type == KT_NOTBVARS_DEF_INST;
      bool segment = type == KT_BVARS_DEF_INST || type == KT_NOTBVARS_DEF_INST;
      // A variable found here is bound already, so this occurrence becomes an equality test
      // instead of a binding.
      VARIABLE_ENTRY* v = find_variable_entry(name, pattern);
      if (v != nullptr) {
        // Looks at the head entries, which carry the fact variables: a name cannot be used here
        // and also stand for a whole later pattern.
        for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern)
          if (unsigned_pattern(p->pattern) > this_pattern && p->name == name)
            return fail_cerror("The variable %s used inconsistently in pattern %d.",
                               {name_text(name), static_cast<int32_t>(p->pattern)});
        VARIABLE_ENTRY* u = entry_in_pattern(name, pattern);
        // Bound in this same pattern: the test reads the current element, so the position is just
        // marked and, in a schema pattern, counted.
        if (u != nullptr && !(e->flags & kVarDefined)) {
          if (segment) {
            e->flags |= kVarSegment;
            schema_count(e, counter, schema, *depth, 2);
          } else {
            e->flags |= kVarSingle;
            schema_count(e, counter, schema, *depth, 1);
          }
          e->flags |= kVarDefined;
        } else if (u == nullptr && !(e->flags & kVarBindsValue)) {
          ++*counter;
          if (segment) {
            e->flags |= kVarSegment;
            if (schema && *depth == 0) ++*counter;
          } else {
            e->flags |= kVarSingle;
          }
          e->value_index = static_cast<int16_t>(*counter);
          // Under an OR the position may match through another alternative, so it must not count
          // as holding ?x. With the pseudo name, later uses of ?x still go to the earlier pattern.
          e->name = in_or ? PSEUDO_SYMBOL : name;
          e->flags |= kVarDefined | kVarBindsValue;
        }
        EXPR_NODE* eq = u != nullptr ? make_current_element_equality(name, this_pattern, u->value_index)
                                     : make_binding_equality(name, this_pattern, e->value_index,
                                                             unsigned_pattern(v->pattern), v->value_index);
        if (negated) eq = call(not_function, eq);
        take_place(node, eq);
        continue;
      }
      // Just a warning: the local binding goes ahead and hides the global, since uses are looked
      // up in the variable table first.
      if (find_global_var(name) != nullptr)
        a_warning("The local variable %s has a name conflict with a global variable", {name_text(name)});
      // A first occurrence has to bind for certain, which one alternative of an OR cannot do, and
      // a negated one has no value to compare with.
      if (in_or) return fail_cerror("You may not bind the variable %s in an | expression", {name_text(name)});
      if (negated) return fail_cerror("The variable %s must be bound before it is negated", {name_text(name)});
      define_variable(node, e, counter, schema, *depth);
      continue;
    }

    // The wildcard token stays in the tree unchanged; the flags and the schema count are all it
    // needs.
    if (op == SEGMENT_TOKEN || op == QUESTION_TOKEN) {
      VARIABLE_ENTRY* e = position_entry();
      e->flags |= kVarDefined | (op == SEGMENT_TOKEN ? kVarSegment : kVarSingle);
      schema_count(e, counter, schema, *depth, op == SEGMENT_TOKEN ? 2 : 1);
      continue;
    }

    if (op == CURRENT_ELEMENT_NAME) {
      VARIABLE_ENTRY* e = position_entry();
      // The index must exist before the reference is built, as both the entry's name and its index
      // go into it.
      give_value(e, counter);
      node->op = fcall_value(variable_function);
      node->first_arg = make_variable_reference(e->name, PATTERN_NAME, this_pattern, e->value_index);
      continue;
    }

    if (is_call_of(node, constant_function)) {
      VARIABLE_ENTRY* e = position_entry();
      EXPR_NODE* value = node->first_arg;
      // A lone constant is compared with the current element. Beside other tests, as in red|blue,
      // it goes through the position's stored value: the first constant takes an index, the second
      // reuses it.
      bool several = parent != nullptr && parent->first_arg != nullptr && parent->first_arg->next != nullptr;
      EXPR_NODE* reference;
      if (several) {
        give_value(e, counter);
        reference = make_variable_node(e->name, PATTERN_NAME, this_pattern, e->value_index);
      } else {
        if (!(e->flags & kVarDefined)) {
          e->flags |= kVarDefined | kVarSingle;
          schema_count(e, counter, schema, *depth, 1);
        }
        reference = make_variable_node(nullptr, CURRENT_ELEMENT_NAME, 0, 0);
      }
      reference->next = value;
      node->op = fcall_value(eq_function);
      node->first_arg = reference;
      continue;
    }

    // A use of a variable, not a binding. The order of lookup is this pattern, other patterns in
    // the table, then globals; a name found nowhere is an error.
    if (type == KT_BVAR || type == KT_BVARS) {
      kel_object name = variable_cell_name(op);
      VARIABLE_ENTRY* v = find_variable_entry(name, pattern);
      if (v != nullptr) {
        VARIABLE_ENTRY* u = entry_in_pattern(name, pattern);
        EXPR_NODE* ref = u != nullptr ? make_variable_reference(name, PATTERN_NAME, this_pattern, u->value_index)
                                      : make_variable_reference(name, JOIN_NAME, unsigned_pattern(v->pattern),
                                                                v->value_index);
        mem_free(op, kAtomUnits);
        node->op = fcall_value(variable_function);
        node->first_arg = ref;
        continue;
      }
      if (GLOBAL_VAR* g = find_global_var(name)) {
        mem_free(op, kAtomUnits);
        node->op = fcall_value(global_var_function);
        node->first_arg = make_expr_node(global_var_value_cell(g));
        continue;
      }
      return fail_cerror("Unable to find variable %s in rule", {name_text(name)});
    }

    // Nested tests share this position's entry and the counters. References to variables and
    // globals are finished, and their arguments must not be analysed as tests.
    if (expr_is_call(node) && !is_call_of(node, variable_function) && !is_call_of(node, global_var_function)) {
      if (!analyse_test(node->first_arg, node, pattern, position, counter, entry, depth, schema)) return 0;
    }
  }
  return 1;
}

namespace {

// The constant of a constant element test EQ(current element, c).
kel_object test_constant(const EXPR_NODE* test) {
  if (is_call_of(test, and_function)) {
    for (const EXPR_NODE* a = test->first_arg; a != nullptr; a = a->next)
      if (kel_object c = test_constant(a)) return c;
    return nullptr;
  }
  if (!is_call_of(test, eq_function) || test->first_arg == nullptr) return nullptr;
  const EXPR_NODE* ref = test->first_arg;
  const EXPR_NODE* value = ref->next;
  if (!is_call_of(ref, variable_function) || ref->first_arg == nullptr || ref->first_arg->op != CURRENT_ELEMENT_NAME)
    return nullptr;
  if (value == nullptr || expr_is_call(value)) return nullptr;
  return value->op;
}

// Holds before analyse_test alone, which turns the constant call into an EQ; callers must ask
// first.
bool is_constant_test(const EXPR_NODE* t) { return is_call_of(t, constant_function); }

// Constants first, segment wildcards last, at bracket depth 0.
void order_slot_values(EXPR_NODE* slot) {
  EXPR_NODE* name = slot->first_arg;
  if (name == nullptr) return;
  EXPR_NODE* values = name->next;
  EXPR_NODE* constants = nullptr;
  EXPR_NODE** ct = &constants;
  EXPR_NODE* middle = nullptr;
  EXPR_NODE** mt = &middle;
  EXPR_NODE* segments = nullptr;
  EXPR_NODE** st = &segments;
  int depth = 0;
  while (values != nullptr) {
    EXPR_NODE* v = values;
    values = values->next;
    // Cuts the node off, so that the last node of a group ends its chain.
    v->next = nullptr;
    EXPR_NODE* inner = is_call_of(v, and_function) && v->first_arg != nullptr && v->first_arg->next == nullptr
                           ? v->first_arg
                           : v;
    // Taken before the depth changes, so that a closing bracket counts as inside and stays with
    // its group.
    bool at_top = depth == 0;
    if (inner->op == LPAREN_TOKEN) ++depth;
    if (inner->op == RPAREN_TOKEN) --depth;
    if (at_top && is_constant_test(inner)) {
      *ct = v;
      ct = &v->next;
    } else if (at_top && inner->op == SEGMENT_TOKEN) {
      *st = v;
      st = &v->next;
    } else {
      *mt = v;
      mt = &v->next;
    }
  }
  *ct = middle;
  *(middle != nullptr ? mt : ct) = segments;
  // With no middle group, the segments were hung directly on the constants, and with no constants
  // this is the head of what follows.
  name->next = constants;
}

}  // namespace

namespace {

// A value test as one element test: the position's AND of one test loses
// its AND.
const EXPR_NODE* single_test(const EXPR_NODE* value) {
  if (is_call_of(value, and_function) && value->first_arg != nullptr && value->first_arg->next == nullptr)
    return value->first_arg;
  return value;
}

// Frees the entries of the pattern at positions from `from` on.
void free_position_entries(int16_t pattern, int16_t from) {
  for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern) {
    if (p->pattern != pattern) continue;
    // Starts after the head entry, which therefore stays whatever `from` is: the pattern itself
    // remains registered.
    for (VARIABLE_ENTRY** link = &p->next_entry; *link != nullptr;) {
      VARIABLE_ENTRY* e = *link;
      if (e->position >= from) {
        *link = e->next_entry;
        mem_delete(e);
      } else {
        link = &e->next_entry;
      }
    }
  }
}

// An IS-A or INSTANCE-OF slot whose values are all constants is tested
// through INTERNAL-IS-A-P / INTERNAL-INSTANCE-OF-P on the pattern's schema
// instead of being matched as a slot. Returns 0
// after an error; *replaced tells whether the slot is to be taken out (the
// caller gives back its values and positions).
int analyse_ancestor_slot(EXPR_NODE* slot, kel_object slot_name, SCHEMA_PATTERN_INFO* info, int16_t pattern,
                          int16_t* position, int32_t* counter, int32_t* depth, EXPR_NODE** tests,
                          bool* replaced) {
  *replaced = false;
  const bool is_a = slot_name == IS_A_SYMBOL;
  FCALL* predicate = is_a ? internal_is_a_p_function : internal_instance_of_p_function;
  // The entry of the schema name at position 1, through whose value index the predicates refer to
  // the schema. The name must have been analysed before the slots.
  VARIABLE_ENTRY* schema_entry = find_position_entry(pattern, 1);
  EXPR_NODE* built = nullptr;
  EXPR_NODE** built_tail = &built;
  LIST_CELL* constants = nullptr;
  bool qualified = true;
  int values = 0;
  for (EXPR_NODE* value = slot->first_arg->next; value != nullptr; value = value->next) {
    // Raised before each value, so on return it holds the position of the last value, not the next
    // free one. Values are analysed even once the slot is disqualified, as it then stays and needs
    // their entries.
    ++*position;
    if (!analyse_test(value->first_arg, value, pattern, *position, counter, nullptr, depth, 1)) {
      free_test_tree(built);
      free_list_cells(constants);
      return 0;
    }
    const EXPR_NODE* t = single_test(value);
    kel_object c = test_constant(t);
    // The constant goes into two lists: the sorted one of the info, which keeps it even if the
    // slot stays a slot, and one in written order for ancestor_slot.
    if (c != nullptr) {
      LIST_CELL*& list = is_a ? info->is_a : info->instance_of;
      list = insert_sorted(list, c);
      LIST_CELL** tail = &constants;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = make_list_cell(c, nullptr);
    }
    ++values;
    if (!qualified || predicate == nullptr || schema_entry == nullptr) {
      qualified = false;
      continue;
    }
    // Only constants are tested on the schema's ancestry: the schema
    // system checks such tests again when the schema's parents change. A
    // variable bound elsewhere is matched as the slot's value, so that the
    // instantiation records which ancestor it took.
    EXPR_NODE* other;
    if (c != nullptr) {
      other = make_expr_node(c);
    } else {
      qualified = false;
      continue;
    }
    EXPR_NODE* schema_ref =
        make_variable_node(schema_entry->name, PATTERN_NAME, unsigned_pattern(pattern), schema_entry->value_index);
    schema_ref->next = other;
    *built_tail = call(predicate, schema_ref);
    built_tail = &(*built_tail)->next;
  }
  // One value that is not a constant, or no values at all, leaves the slot to ordinary matching.
  // The predicates built for earlier values are dropped, or those values would be tested twice.
  if (!qualified || values == 0) {
    free_test_tree(built);
    free_list_cells(constants);
    return 1;
  }
  free_list_cells(info->ancestor_slot);
  // The list reads SLOT_NAME, slot name, constants, and takes over the constants' cells. A later
  // replaced slot of the pattern overwrites that of an earlier one.
  info->ancestor_slot = make_list_cell(SLOT_NAME, make_list_cell(slot_name, constants));
  *built_tail = *tests;
  *tests = built;
  *replaced = true;
  return 1;
}

}  // namespace

// Without a pattern node there is nowhere to attach ancestor tests, so IS-A and INSTANCE-OF slots
// are matched like the others.
int analyse_schema_pattern(EXPR_NODE* name_test, int16_t pattern) { return analyse_schema_pattern_node(nullptr, name_test, pattern); }

// Numbers positions and values through the whole pattern. For a schema ?s with slot colour and
// value red, the positions are 1, 2 and 3 and the value indexes 0, 2 and 3, as each slot takes a
// count of its own before its name.
int analyse_schema_pattern_node(EXPR_NODE* pattern_node, EXPR_NODE* name_test, int16_t pattern) {
  SCHEMA_PATTERN_INFO* info = mem_new<SCHEMA_PATTERN_INFO>();
  *info = SCHEMA_PATTERN_INFO{};
  SCHEMA_PATTERN_INFO** tail = &schema_pattern_infos;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = info;
  // The counter is raised before use, so the first value gets index 0.
  int32_t counter = -1;
  int32_t depth = 0;
  int16_t position = 1;
  if (name_test == nullptr) return 1;
  if (!analyse_test(name_test->first_arg, name_test, pattern, position, &counter, nullptr, &depth, 1)) return 0;
  info->schema_name = test_constant(name_test);
  position = 2;
  EXPR_NODE* ancestor_tests = nullptr;
  auto fail = [&]() {
    // Until the end of the function the ancestor tests hang on no pattern, so a failure has to
    // free them here.
    free_test_tree(ancestor_tests);
    return 0;
  };
  // A pointer to the link, so that a replaced slot can be taken out of the chain without a special
  // case for the first.
  EXPR_NODE** link = &name_test->next;
  while (*link != nullptr) {
    EXPR_NODE* slot = *link;
    if (slot->op != SLOT_NAME) return fail();
    // Must come before the analysis: it recognises constants in their unrewritten form, and
    // positions and indexes are given in the order it sets.
    order_slot_values(slot);
    const int32_t counter_before = counter;
    const int16_t position_before = position;
    ++counter;
    EXPR_NODE* slot_name = slot->first_arg;
    if (slot_name == nullptr) {
      link = &slot->next;
      continue;
    }
    bool constant_name = false;
    // Asked before analyse_test rewrites the name's constant into an EQ.
    for (EXPR_NODE* a = slot_name->first_arg; a != nullptr; a = a->next)
      if (is_constant_test(a)) constant_name = true;
    if (!analyse_test(slot_name->first_arg, slot_name, pattern, position, &counter, nullptr, &depth, 1)) return fail();
    kel_object name = test_constant(slot_name);
    // These four names are left out of the checks, so they may appear more than once in a pattern.
    if (name != nullptr && name != IS_A_SYMBOL && name != INSTANCE_OF_SYMBOL && name != CARDINALITY_SYMBOL &&
        name != INHERITS_SYMBOL) {
      if (kel_type(name) != KT_SYMBOL) {
        free_test_tree(ancestor_tests);
        a_error(DEFAULT_ERROR_SYMBOL, "%a is not a valid slot name.  Must be a symbol.", {name});
      }
      if (list_member(info->slot_names, name)) {
        // Reported as a warning, but the parse error flag and the failure reject the pattern all
        // the same.
        a_warning("Slot %a cannot appear more than once in a schema pattern.", {name});
        parse_error_flag = 1;
        return fail();
      }
      info->slot_names = make_list_cell(name, info->slot_names);
    }
    if (VARIABLE_ENTRY* e = find_position_entry(pattern, position)) {
      e->flags |= constant_name ? kVarConstantSlotName : kVarVariableSlotName;
      e->flags &= static_cast<uint16_t>(~kVarPlainElement);
    }
    if (pattern_node != nullptr && (name == IS_A_SYMBOL || name == INSTANCE_OF_SYMBOL)) {
      // A copy, so that position still marks the slot's name until it is settled whether the slot
      // stays.
      int16_t slot_position = position;
      bool replaced = false;
      if (!analyse_ancestor_slot(slot, name, info, pattern, &slot_position, &counter, &depth, &ancestor_tests,
                                 &replaced))
        return fail();
      if (replaced) {
        // The slot is tested through the ancestor tests instead: what it
        // used of the values and the positions is given back.
        counter = counter_before;
        // The next slot reuses the numbers: a replaced slot with its name at 4 and values at 5 and
        // 6 gives back all three. The entries must go as well, or two slots would share positions.
        position = position_before;
        free_position_entries(pattern, position_before);
        *link = slot->next;
        // The following slots are already linked past this one; the cut keeps them out of the tree
        // being freed.
        slot->next = nullptr;
        free_test_tree(slot);
        continue;
      }
      // slot_position stands on the last value, so the next slot starts one further.
      position = static_cast<int16_t>(slot_position + 1);
      link = &slot->next;
      continue;
    }
    ++position;
    for (EXPR_NODE* value = slot_name->next; value != nullptr; value = value->next) {
      if (!analyse_test(value->first_arg, value, pattern, position, &counter, nullptr, &depth, 1)) return fail();
      ++position;
    }
    link = &slot->next;
  }
  // The ancestor tests become further arguments at the end of the pattern node, which owns them
  // from here on.
  if (pattern_node != nullptr && ancestor_tests != nullptr) {
    EXPR_NODE** tail = &pattern_node->first_arg;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = ancestor_tests;
  }
  return 1;
}
