// Join construction: the tests of a disjunct into pattern nodes and a chain
// of joins, sharing what existing rules have.
#include "engine/patadd.h"

#include <cstdlib>

#include "core/ex.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/init.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/expr.h"
#include "engine/fpat.h"
#include "engine/lhs.h"
#include "engine/pm.h"
#include "engine/ruledel.h"
#include "engine/vartable.h"

namespace {


// Kind is the first argument of a variable call: PATTERN_NAME for a value of the pattern being
// joined, JOIN_NAME for one from an earlier pattern. The first_arg check keeps a call without
// arguments from being read.
bool is_reference_of_kind(const EXPR_NODE* n, kel_object kind) {
  return is_call_of(n, variable_function) && n->first_arg != nullptr && n->first_arg->op == kind;
}

// The arguments are read by position: kind, name, pattern number, value index. Each step tolerates
// a list that ends early, so a missing or non-integer argument gives 0, which the caller can't
// tell from a real 0.
int32_t reference_integer(const EXPR_NODE* ref, int which) {
  // which 0: pattern number, 1: value index.
  const EXPR_NODE* a = ref->first_arg;  // kind
  a = a != nullptr ? a->next : nullptr;  // name
  a = a != nullptr ? a->next : nullptr;  // pattern
  if (which == 1 && a != nullptr) a = a->next;
  return a != nullptr && a->op != nullptr && kel_type(a->op) == KT_INTEGER ? a->op->u.i : 0;
}

// A key test is an eq of exactly two references, one on the pattern side and one on the join side,
// in either order. Two references of the same kind, or an eq with a third argument, stay ordinary
// tests.
bool is_key_test(const EXPR_NODE* n) {
  if (!is_call_of(n, eq_function) || n->first_arg == nullptr || n->first_arg->next == nullptr) return false;
  const EXPR_NODE* a = n->first_arg;
  const EXPR_NODE* b = a->next;
  if (b->next != nullptr) return false;
  bool a_pattern = is_reference_of_kind(a, PATTERN_NAME);
  bool a_join = is_reference_of_kind(a, JOIN_NAME);
  bool b_pattern = is_reference_of_kind(b, PATTERN_NAME);
  bool b_join = is_reference_of_kind(b, JOIN_NAME);
  return (a_pattern && b_join) || (a_join && b_pattern);
}

// Splits a test in two: key tests are moved to the list ending at keys_tail, and what remains is
// returned, null if nothing does. Only nested and calls are searched, because a key test below
// another operator need not hold for the whole test to be true. With keys K1 and K2, (and K1 T K2)
// yields the list K1, K2 and an and with T alone, count 1.
EXPR_NODE* extract_key_tests(EXPR_NODE* node, EXPR_NODE**& keys_tail) {
  if (node == nullptr) return nullptr;
  if (is_key_test(node)) {
    node->next = nullptr;
    *keys_tail = node;
    keys_tail = &node->next;
    return nullptr;
  }
  if (!is_call_of(node, and_function)) return node;
  EXPR_NODE* args = node->first_arg;
  node->first_arg = nullptr;
  EXPR_NODE** link = &node->first_arg;
  int count = 0;
  // Each argument is unhooked from its siblings before the recursive call, since that call may
  // relink it into the key list.
  while (args != nullptr) {
    EXPR_NODE* a = args;
    args = args->next;
    a->next = nullptr;
    EXPR_NODE* rest = extract_key_tests(a, keys_tail);
    if (rest == nullptr) continue;
    *link = rest;
    link = &rest->next;
    ++count;
  }
  // The count of kept arguments lets the and be simplified when few or none remain.
  return collapse_test_node(node, count);
}

// A join without a test matches only another without one; code_equal sees only non-null code.
bool same_code(const KEL_CODE* a, const KEL_CODE* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return code_equal(a, b) != 0;
}

// Compares the entries regardless of their order, so the same equalities written in a different
// sequence can still share a join. The counts must agree, and a null table matches only null.
bool table_covers(const VAR_MATCH* existing, const VAR_MATCH* fresh) {
  if (existing == nullptr || fresh == nullptr) return existing == fresh;
  if (existing->count != fresh->count) return false;
  const VAR_MATCH_ENTRY* e = var_match_entries(existing);
  const VAR_MATCH_ENTRY* f = var_match_entries(fresh);
  for (int i = 0; i < fresh->count; ++i) {
    bool found = false;
    for (int k = 0; k < existing->count && !found; ++k)
      found = e[k].left_binding == f[i].left_binding && e[k].left_value == f[i].left_value &&
              e[k].right_value == f[i].right_value;
    if (!found) return false;
  }
  return true;
}

bool feeds(const PATTERN_NODE* node, const JOIN_NODE* join) {
  for (const JOIN_NODE* j = node->first_join; j != nullptr; j = j->next_join_of_node)
    if (j == join) return true;
  return false;
}

bool show_join_trace() { return print_messages && trace_rules && quiet_mode; }

// A negated pattern carries its number with a minus sign, so both n and -n are accepted; position
// 0 picks the entry for the pattern itself.
VARIABLE_ENTRY* pattern_entry(int16_t n) {
  for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern)
    if (p->position == 0 && (p->pattern == n || p->pattern == -n)) return p;
  return nullptr;
}

// The joins made by one construction (a chain from the first new join to
// the last), taken back when it fails.
struct MadeJoins {
  JOIN_NODE* last = nullptr;
  int count = 0;
  // Walks from the last join up through the parents, for count steps only, so it stops before any
  // shared join above the new ones. A join that has children is left alone, along with those above
  // it. Resetting the fields makes a second call harmless.
  void undo() {
    JOIN_NODE* j = last;
    for (int i = 0; i < count && j != nullptr; ++i) {
      // The parent is read first because the join is gone after removal.
      JOIN_NODE* parent = j->parent;
      if (j->first_child != nullptr) break;
      remove_single_join(j);
      j = parent;
    }
    last = nullptr;
    count = 0;
  }
};

}  // namespace

// Consumes join_test and returns the part still to be compiled. Exactly one outcome holds: a table
// with memory_slot 0 when there are key tests, or no table with memory_slot 1.
EXPR_NODE* make_var_match_table(EXPR_NODE* join_test, VAR_MATCH** table, int32_t* memory_slot) {
  EXPR_NODE* keys = nullptr;
  EXPR_NODE** tail = &keys;
  EXPR_NODE* rest = extract_key_tests(join_test, tail);
  int k = 0;
  for (EXPR_NODE* t = keys; t != nullptr; t = t->next) ++k;
  if (k > 0) {
    VAR_MATCH* v = make_var_match(static_cast<uint16_t>(k));
    VAR_MATCH_ENTRY* entries = var_match_entries(v);
    int i = 0;
    for (EXPR_NODE* t = keys; t != nullptr; t = t->next, ++i) {
      const EXPR_NODE* a = t->first_arg;
      const EXPR_NODE* b = a->next;
      const EXPR_NODE* join_side = is_reference_of_kind(a, JOIN_NAME) ? a : b;
      const EXPR_NODE* pattern_side = join_side == a ? b : a;
      // Pattern numbers start at 1 and bindings at 0. A key comparing value 3 of pattern 2 with
      // value 1 of the current pattern becomes left_binding 1, left_value 3, right_value 1.
      entries[i].left_binding = static_cast<uint16_t>(reference_integer(join_side, 0) - 1);
      entries[i].left_value = static_cast<uint16_t>(reference_integer(join_side, 1));
      entries[i].right_value = static_cast<uint16_t>(reference_integer(pattern_side, 1));
    }
    free_test_tree(keys);
    *table = v;
    *memory_slot = 0;
  } else {
    *table = nullptr;
    *memory_slot = 1;
  }
  // A bare nop tests nothing, so it is dropped and the join gets no test code.
  if (is_call_of(rest, nop_function) && rest->first_arg == nullptr) {
    free_and_clear(rest, free_test_tree);
  }
  return rest;
}

// The first pattern has no parent join, so its candidates are chained through the pattern node;
// later ones are chained as children of the parent. A candidate is shared only if its flags, right
// input, table and both tests agree.
JOIN_NODE* find_shared_join(JOIN_NODE* first_candidate, int32_t first_pattern, int32_t memory_slot, int32_t top,
                            int32_t positive, KEL_CODE* test, VAR_MATCH* table, PATTERN_NODE* node,
                            KEL_CODE* second_test) {
  for (JOIN_NODE* j = first_candidate; j != nullptr; j = first_pattern ? j->next_join_of_node : j->next_sibling) {
    if (((j->flags & JN_MEMORY_SLOT) != 0) != (memory_slot != 0)) continue;
    if (((j->flags & JN_TOP) != 0) != (top != 0)) continue;
    if (((j->flags & JN_POSITIVE) != 0) != (positive != 0)) continue;
    if (j->right_input != node) continue;
    if (!memory_slot && !table_covers(j->var_match, table)) continue;
    if (!same_code(join_test(j), test) || !same_code(j->second_test, second_test)) continue;
    if (!feeds(node, j)) continue;
    return j;
  }
  return nullptr;
}

void free_new_join_list(LIST_CELL* list) { free_list_cells(list); }

// Builds the chain for one disjunct and returns its last join, or null if there were no patterns.
// Both test trees are consumed, whether it succeeds or throws. When every join is shared,
// first_new stays null and the returned join is an existing one.
JOIN_NODE* construct_joins(int32_t priming, EXPR_NODE* pattern_tests, EXPR_NODE* join_tests, JOIN_NODE** first_new,
                           JOIN_NODE** former_sibling, JOIN_NODE** schema_join, LIST_CELL** schema_joins) {
  *first_new = nullptr;
  *former_sibling = nullptr;
  *schema_join = nullptr;
  *schema_joins = nullptr;
  // The two lists run in parallel, one element per pattern. They are detached from their heads so
  // that freeing the heads leaves them intact.
  EXPR_NODE* pts = pattern_tests != nullptr ? pattern_tests->first_arg : nullptr;
  EXPR_NODE* jts = join_tests != nullptr ? join_tests->first_arg : nullptr;
  if (pattern_tests != nullptr) {
    pattern_tests->first_arg = nullptr;
    free_test_tree(pattern_tests);
  }
  if (join_tests != nullptr) {
    join_tests->first_arg = nullptr;
    free_test_tree(join_tests);
  }
  JOIN_NODE* parent = nullptr;
  int16_t n = 1;
  bool first_pattern = true;
  // True until the first new join is made. A new join has no children to share, so everything
  // below it must be new too.
  bool sharing = true;
  bool fact_seen = false;
  MadeJoins made;
  STREAM* trace = show_join_trace() ? debug_io() : nullptr;

  // Whatever is still held when an error leaves.
  EXPR_NODE* held_pattern_test = nullptr;
  EXPR_NODE* held_join_test = nullptr;
  EXPR_NODE* held_second = nullptr;
  KEL_CODE* code = nullptr;
  KEL_CODE* second_code = nullptr;
  VAR_MATCH* table = nullptr;
  // Clears each pointer as it frees it, so it can run before a_error and again in the catch block
  // without freeing anything twice.
  auto release = [&]() {
    free_and_clear(pts, free_test_tree);
    free_and_clear(jts, free_test_tree);
    free_and_clear(held_pattern_test, free_test_tree);
    free_and_clear(held_join_test, free_test_tree);
    free_and_clear(held_second, free_test_tree);
    if (code != nullptr) free_code_object(code);
    if (second_code != nullptr) free_code_object(second_code);
    code = second_code = nullptr;
    free_and_clear(table, free_var_match);
  };

  try {
    while (jts != nullptr && pts != nullptr) {
      held_join_test = jts;
      jts = jts->next;
      held_join_test->next = nullptr;
      held_pattern_test = pts;
      pts = pts->next;
      held_pattern_test->next = nullptr;

      VARIABLE_ENTRY* entry = pattern_entry(n);
      if (entry == nullptr) {
        parse_error_flag = 1;
        release();
        made.undo();
        a_error(DEFAULT_ERROR_SYMBOL, "Internal error: CONSTRUCT_JOINS couldn't find proper bind pointer.");
      }
      bool positive = entry->pattern >= 0;
      bool top = first_pattern;
      bool fact = (entry->flags & kVarFactPattern) != 0;
      if (fact) fact_seen = true;

      // The elements are unhooked before their head is freed, then handed to the pattern node
      // builder; release no longer reaches them.
      EXPR_NODE* elements = held_pattern_test->first_arg;
      held_pattern_test->first_arg = nullptr;
      free_and_clear(held_pattern_test, free_test_tree);
      int16_t signed_number = entry->pattern;
      PATTERN_NODE* node = fact ? add_fact_pattern(elements, signed_number, priming)
                                : add_schema_pattern_nodes(elements, signed_number, priming);

      JOIN_NODE* candidates = first_pattern ? node->first_join : (parent != nullptr ? parent->first_child : nullptr);

      // The tests written after the pattern: part of the join test of a
      // positive pattern, the second test of a negated one.
      EXPR_NODE* jt = held_join_test;
      held_join_test = nullptr;
      // A pattern whose whole join test is a TEST form: only the wrapper is freed, and its
      // expression is kept.
      if (jt != nullptr && jt->op == TEST_NAME) {
        EXPR_NODE* expression = jt->first_arg;
        jt->first_arg = nullptr;
        free_test_tree(jt);
        if (positive) {
          jt = expression;
        } else {
          held_second = expression;
          jt = nullptr;
        }
      } else if (is_call_of(jt, and_function) && jt->first_arg != nullptr) {
        EXPR_NODE** link = &jt->first_arg;
        while ((*link)->next != nullptr) link = &(*link)->next;
        // A TEST form is looked for only as the last argument. With (and K (test E)), a positive
        // pattern gets (and K E), while a negated one gets (and K) as its join test and E as its
        // second test.
        EXPR_NODE* last = *link;
        if (last->op == TEST_NAME) {
          EXPR_NODE* expression = last->first_arg;
          last->first_arg = nullptr;
          if (positive) {
            expression->next = nullptr;
            *link = expression;
          } else {
            *link = nullptr;
            held_second = expression;
          }
          free_test_tree(last);
        }
      }
      held_join_test = jt;

      int32_t memory_slot = 1;
      // Key tests go into the table before compilation, so the compiled code holds only what the
      // table doesn't express.
      EXPR_NODE* rest = make_var_match_table(held_join_test, &table, &memory_slot);
      held_join_test = rest;
      if (held_join_test != nullptr) code = compile_expression(held_join_test, KW_BOOLEAN, 0);
      free_and_clear(held_join_test, free_test_tree);
      if (held_second != nullptr) second_code = compile_expression(held_second, KW_BOOLEAN, 0);
      free_and_clear(held_second, free_test_tree);

      JOIN_NODE* shared = nullptr;
      if (sharing)
        shared = find_shared_join(candidates, first_pattern ? 1 : 0, memory_slot, top ? 1 : 0, positive ? 1 : 0, code,
                                  table, node, second_code);
      // The existing join already has equal code and table, so the fresh copies are freed and the
      // chain continues from it.
      if (shared != nullptr) {
        if (trace != nullptr) a_printf(trace, "=j");
        parent = shared;
        if (table != nullptr) free_var_match(table);
        if (code != nullptr) free_code_object(code);
        if (second_code != nullptr) free_code_object(second_code);
        table = nullptr;
        code = second_code = nullptr;
      } else {
        if (trace != nullptr) a_printf(trace, "+j");
        // Must be read before the join is made, to tell whether the node already fed other joins.
        // Such joins are collected in schema_joins, newest first.
        bool prime_from_schemas = !fact && node->first_join != nullptr;
        JOIN_NODE* join = make_join_node(parent, node, code, second_code, memory_slot ? nullptr : table, memory_slot,
                                         top ? 1 : 0, positive ? 1 : 0);
        if (memory_slot && table != nullptr) free_var_match(table);
        table = nullptr;
        // The new join now holds the code and table, so they are cleared here to keep release from
        // freeing them.
        code = second_code = nullptr;
        made.last = join;
        ++made.count;
        if (prime_from_schemas)
          *schema_joins = make_list_cell(reinterpret_cast<kel_object>(join), *schema_joins);
        if (priming) note_new_join(join);
        // Runs once, for the topmost new join. schema_join is set only if no fact pattern has come
        // up so far, this one included; former_sibling only if the join hangs below a shared
        // parent.
        if (sharing) {
          *first_new = join;
          if (!fact_seen) *schema_join = join;
          if (parent != nullptr) *former_sibling = join->next_sibling;
          sharing = false;
        }
        parent = join;
      }
      ++n;
      first_pattern = false;
    }
  } catch (...) {
    // The new joins are removed and the outputs reset before rethrowing, so the caller never
    // receives a pointer to a removed join.
    parse_error_flag = 1;
    release();
    made.undo();
    free_list_cells(*schema_joins);
    *schema_joins = nullptr;
    *first_new = *former_sibling = *schema_join = nullptr;
    throw;
  }
  // Frees what is left of the longer list if the two differ in length.
  release();
  if (trace != nullptr) a_printf(trace, "\n");
  return parent;
}
