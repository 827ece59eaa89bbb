// The left-hand side of a rule: the LHS_NODE tree, its normal form and, per
// disjunct, the pattern list.
#include "engine/lhs.h"

#include <cstdlib>

#include "core/ex.h"
#include "core/funs.h"
#include "core/init.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/nsys.h"
#include "core/sysdata.h"
#include "engine/analysis.h"
#include "engine/expr.h"
#include "engine/vartable.h"

// Turns the parsed condition of a rule into the test expressions of its patterns. The tree is
// first normalised: schema nodes are split around negated slots, LOGICAL groups become marks on
// their members, and AND over OR is multiplied out. LOGICAL must be gone before
// lhs_to_disjunctive_form, which looks into AND and OR alone, and check_logical_prefix must
// restore the plain names before build_disjunct_tests, which does not know the logical ones.
// Inside a pattern, first leads to the next position and next to a further test at the same
// position. The pattern builders leave the tests that follow a pattern in collected_tests, and
// build_disjunct_tests must use them before it builds the next pattern.
EXPR_NODE* collected_tests = nullptr;
SchemaPatternParser schema_pattern_parser = nullptr;

// ---------------------------------------------------------------- nodes

LHS_NODE* make_lhs_node(kel_object head, LHS_NODE* first, LHS_NODE* next) {
  LHS_NODE* n = mem_new<LHS_NODE>();
  n->head = head;
  n->first = first;
  n->next = next;
  n->negation = 0;
  n->connective = 0;
  n->expression = nullptr;
  n->constraint = nullptr;
  return n;
}

// A variable cell belongs to the one node that holds it, while other heads are shared values.
// Freeing and copying both ask this question to decide whether the head needs handling of its own.
bool is_variable_cell(kel_object v) {
  if (v == nullptr) return false;
  uint16_t t = kel_type(v);
  return t == KT_BVAR || t == KT_BVARS || (t >= KT_BVAR_DEF_INST && t <= KT_NOTBVARS_DEF_INST);
}

// Frees the later siblings and the subtrees along with the node. A caller that wants to keep
// children or siblings must detach first_arg or next beforehand, as the functions below do.
void free_test_tree(EXPR_NODE* tree) {
  while (tree != nullptr) {
    EXPR_NODE* next = tree->next;
    if (is_variable_cell(tree->op)) mem_free(tree->op, kAtomUnits);
    free_test_tree(tree->first_arg);
    mem_free(tree, kExprNodeUnits);
    tree = next;
  }
}

// Leaves first and next alone, so a wrapper can be dropped after its children have moved
// elsewhere. free_binding_tree is the one that takes the children and siblings too.
void free_lhs_node(LHS_NODE* node) {
  if (node == nullptr) return;
  if (is_variable_cell(node->head)) mem_free(node->head, kAtomUnits);
  free_test_tree(node->expression);
  free_test_tree(node->constraint);
  mem_delete(node);
}

void free_binding_tree(LHS_NODE* node) {
  while (node != nullptr) {
    LHS_NODE* next = node->next;
    free_binding_tree(node->first);
    free_lhs_node(node);
    node = next;
  }
}

namespace {

// A copied tree gets its own variable cells, because a cell shared by two trees would be freed
// once with each of them.
kel_object fresh_variable(kel_object v) {
  if (!is_variable_cell(v)) return v;
  return make_pointer_cell(v->u.p, kel_type(v));
}

}  // namespace

EXPR_NODE* copy_expression_tree(const EXPR_NODE* node) {
  EXPR_NODE* head = nullptr;
  EXPR_NODE** link = &head;
  for (; node != nullptr; node = node->next) {
    EXPR_NODE* c = make_expr_node(fresh_variable(node->op), copy_expression_tree(node->first_arg));
    *link = c;
    link = &c->next;
  }
  return head;
}

// Copies the node with its following siblings, in order, so a call on a first child duplicates a
// whole child list. Expressions and constraints are copied too, since free_lhs_node releases them
// with their node.
LHS_NODE* copy_lhs_tree(const LHS_NODE* node) {
  LHS_NODE* head = nullptr;
  LHS_NODE** link = &head;
  for (; node != nullptr; node = node->next) {
    LHS_NODE* c = make_lhs_node(fresh_variable(node->head), copy_lhs_tree(node->first));
    c->negation = node->negation;
    c->connective = node->connective;
    c->expression = copy_expression_tree(node->expression);
    c->constraint = copy_expression_tree(node->constraint);
    *link = c;
    link = &c->next;
  }
  return head;
}

// ---------------------------------------------------------------- NOT, schema patterns

namespace {

bool is_group(const LHS_NODE* n) {
  return n != nullptr && (n->head == AND_SYMBOL || n->head == OR_SYMBOL || n->head == LOGICAL_SYMBOL);
}
bool is_not(const LHS_NODE* n) { return n != nullptr && (n->head == NOT_SYMBOL || n->head == LOGICAL_NOT_NAME); }
bool is_schema(const LHS_NODE* n) {
  return n != nullptr && (n->head == SCHEMA_NAME || n->head == LOGICAL_SCHEMA_NAME);
}
bool is_and_or(const LHS_NODE* n) { return n != nullptr && (n->head == AND_SYMBOL || n->head == OR_SYMBOL); }

// A copy of the schema node with only its name holder.
LHS_NODE* schema_copy(const LHS_NODE* schema) {
  LHS_NODE* c = make_lhs_node(schema->head);
  if (schema->first != nullptr) {
    const LHS_NODE* holder = schema->first;
    LHS_NODE* h = make_lhs_node(holder->head, copy_lhs_tree(holder->first));
    c->first = h;
  }
  return c;
}

LHS_NODE* last_sibling(LHS_NODE* n) {
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

// Deals the children of the conjunction out to copies of the schema that carry the same name
// holder. With slots a, NOT b, c the result is schema(a), NOT schema(b), schema(c). If a NOT comes
// first, the leading schema copy stays with just its name.
void split_schema_pattern(LHS_NODE* conjunction, LHS_NODE* schema) {
  // An anonymous schema name: one generated variable stands for the schema
  // in every piece.
  LHS_NODE* name_holder = schema->first;
  LHS_NODE* name_element = name_holder != nullptr ? name_holder->first : nullptr;
  if (name_element != nullptr && name_element->head == QUESTION_TOKEN) {
    int32_t saved = temporary_objects;
    temporary_objects = 0;
    kel_object name = a_gentemp("fake-schema-name");
    temporary_objects = saved;
    // The name is changed in the original schema, so later copies take the variable along. Further
    // disjuncts split from the same schema find a variable here instead of QUESTION_TOKEN and
    // therefore share it.
    name_element->head = make_pointer_cell(name, KT_BVAR);
  }
  LHS_NODE* children = conjunction->first;
  LHS_NODE* current = schema_copy(schema);
  conjunction->first = current;
  LHS_NODE* tail = current;
  while (children != nullptr) {
    LHS_NODE* child = children;
    children = children->next;
    child->next = nullptr;
    if (is_not(child)) {
      // The NOT node is kept and a schema copy slipped in below it, so that the negation covers
      // the named schema together with the slot.
      LHS_NODE* piece = schema_copy(schema);
      piece->first->next = child->first;
      child->first = piece;
      tail->next = child;
      tail = current = child;
    } else if (is_not(current)) {
      // A positive child after a NOT starts a new schema copy, because appending it to the current
      // piece would put it under the negation.
      LHS_NODE* piece = schema_copy(schema);
      piece->first->next = child;
      tail->next = piece;
      tail = current = piece;
    } else {
      last_sibling(current->first)->next = child;
    }
  }
}

}  // namespace

// Rewrites bottom up and may return a different node, so the caller must store the result. A node
// is handed over with next cleared, because the schema branch frees the old node together with its
// siblings.
LHS_NODE* normalize_not_patterns(LHS_NODE* node) {
  if (node == nullptr) return node;
  if (is_group(node)) {
    for (LHS_NODE** link = &node->first; *link != nullptr; link = &(*link)->next) {
      LHS_NODE* child = *link;
      LHS_NODE* next = child->next;
      child->next = nullptr;
      LHS_NODE* r = normalize_not_patterns(child);
      r->next = next;
      *link = r;
    }
    return node;
  }
  if (is_not(node)) {
    LHS_NODE* child = node->first;
    if (child != nullptr) {
      LHS_NODE* next = child->next;
      child->next = nullptr;
      child = normalize_not_patterns(child);
      child->next = next;
      node->first = child;
      if (child->head == AND_SYMBOL) {
        // Splitting a schema yields an AND even for a single piece. Under a NOT that wrapper is
        // removed, so NOT(AND(p)) becomes NOT(p); an AND of two or more members cannot be negated
        // and is reported as a parse error.
        if (child->first != nullptr && child->first->next == nullptr) {
          node->first = child->first;
          node->first->next = child->next;
          child->first = nullptr;
          child->next = nullptr;
          free_lhs_node(child);
        } else if (child->first != nullptr) {
          a_warning("Illegal use of NOT patterns.");
          parse_error_flag = 1;
        }
      }
    }
    return node;
  }
  if (is_schema(node) && node->first != nullptr && node->first->next != nullptr) {
    LHS_NODE* conjunction = make_lhs_node(AND_SYMBOL, node->first->next);
    // The slots now belong to the conjunction. Cutting them off here keeps free_binding_tree below
    // from releasing them with the old schema node.
    node->first->next = nullptr;
    LHS_NODE* result = lhs_to_disjunctive_form(conjunction);
    if (result->head == OR_SYMBOL) {
      // After distribution the members of the OR are ANDs, one per combination of slot
      // alternatives, and each gets its own set of schema pieces.
      for (LHS_NODE* c = result->first; c != nullptr; c = c->next) split_schema_pattern(c, node);
    } else {
      split_schema_pattern(result, node);
    }
    free_binding_tree(node);
    return result;
  }
  return node;
}

namespace {

// The last element below a holder.
LHS_NODE* last_element(LHS_NODE* holder) {
  LHS_NODE* e = holder->first;
  if (e == nullptr) return nullptr;
  for (;;) {
    bool moved = false;
    while (e->first != nullptr) {
      e = e->first;
      moved = true;
    }
    // On a SUBSEQ_NAME node next holds the nested contents rather than another test of the same
    // position, so the walk does not follow it.
    while (e->next != nullptr && e->head != SUBSEQ_NAME) {
      e = e->next;
      moved = true;
    }
    if (!moved) return e;
  }
}

// Moves a test that stands behind a schema holder into that holder's last element as an '&'
// condition. The test node itself is reused: its expression becomes the constraint of a
// COLON_SYMBOL element, the form element_test understands.
void attach_schema_tests(LHS_NODE* node) {
  for (; node != nullptr; node = node->next) {
    if (is_group(node) || is_not(node)) {
      attach_schema_tests(node->first);
    } else if (is_schema(node)) {
      for (LHS_NODE* holder = node->first; holder != nullptr; holder = holder->next) {
        while (holder->next != nullptr && holder->next->head == TEST_NAME) {
          LHS_NODE* test = holder->next;
          // Looked up again for each test, so a second test is chained behind the first: an
          // element e followed by tests t1 and t2 ends as e & t1 & t2.
          LHS_NODE* last = last_element(holder);
          holder->next = test->next;
          test->next = nullptr;
          if (last == nullptr) {
            free_binding_tree(test);
            continue;
          }
          last->connective = '&';
          last->next = test;
          test->head = COLON_SYMBOL;
          test->constraint = test->expression;
          test->expression = nullptr;
          test->negation = 0;
          test->connective = 0;
        }
      }
    }
  }
}

}  // namespace

// Normalising comes first because it decides which schema piece a slot and the tests behind it end
// up in. Attaching then works within the finished pieces.
LHS_NODE* prepare_lhs(LHS_NODE* root) {
  root = normalize_not_patterns(root);
  attach_schema_tests(root);
  return root;
}

// ---------------------------------------------------------------- LOGICAL

namespace {

// Gives the members of a LOGICAL group their logical names. A nested LOGICAL is just another AND
// here, and what stands below a NOT keeps its plain name, the NOT alone carrying the mark.
void mark_inside(LHS_NODE* first) {
  for (LHS_NODE* n = first; n != nullptr; n = n->next) {
    if (n->head == LOGICAL_SYMBOL) {
      n->head = AND_SYMBOL;
      mark_inside(n->first);
    } else if (is_and_or(n)) {
      mark_inside(n->first);
    } else if (n->head == PATTERN_NAME) {
      n->head = LOGICAL_PATTERN_NAME;
    } else if (n->head == SCHEMA_NAME) {
      n->head = LOGICAL_SCHEMA_NAME;
    } else if (n->head == NOT_SYMBOL) {
      n->head = LOGICAL_NOT_NAME;
    } else if (n->head == TEST_NAME) {
      n->head = LOGICAL_TEST_NAME;
    }
  }
}

// Searches the part outside LOGICAL groups through AND and OR, and switches to mark_inside where a
// group begins.
void mark_level(LHS_NODE* first) {
  for (LHS_NODE* n = first; n != nullptr; n = n->next) {
    if (n->head == LOGICAL_SYMBOL) {
      n->head = AND_SYMBOL;
      mark_inside(n->first);
    } else if (is_and_or(n)) {
      mark_level(n->first);
    }
  }
}

}  // namespace

void mark_logical_patterns(LHS_NODE* root) {
  if (root == nullptr) return;
  // mark_level walks siblings, so next is hidden for the call to confine the marking to this root.
  LHS_NODE* saved = root->next;
  root->next = nullptr;
  mark_level(root);
  root->next = saved;
}

// ---------------------------------------------------------------- disjunctive form

void flatten_connectives(LHS_NODE* first) {
  // Inner levels are flattened first, so a child that is merged below has no member left with its
  // own connective. AND(a, AND(b, c), d) becomes AND(a, b, c, d).
  for (LHS_NODE* n = first; n != nullptr; n = n->next)
    if (is_and_or(n)) flatten_connectives(n->first);
  for (LHS_NODE* n = first; n != nullptr; n = n->next) {
    if (!is_and_or(n)) continue;
    LHS_NODE** link = &n->first;
    while (*link != nullptr) {
      LHS_NODE* child = *link;
      if (child->head == n->head) {
        LHS_NODE* grandchildren = child->first;
        LHS_NODE* after = child->next;
        child->first = nullptr;
        child->next = nullptr;
        free_lhs_node(child);
        if (grandchildren == nullptr) {
          *link = after;
          continue;
        }
        *link = grandchildren;
        LHS_NODE* last = last_sibling(grandchildren);
        last->next = after;
        // Steps past the members just merged in; they need no second look because their level is
        // already flat.
        link = &last->next;
      } else {
        link = &child->next;
      }
    }
  }
}

namespace {

// Makes one copy of the AND per alternative, with the child at position k, counted from 1,
// replaced by that alternative. AND(a, OR(b, c), d) with k = 2 gives OR(AND(a, b, d), AND(a, c,
// d)).
LHS_NODE* distribute_and_over_or(LHS_NODE* and_node, LHS_NODE* alternatives, int k) {
  LHS_NODE* result = make_lhs_node(OR_SYMBOL);
  LHS_NODE** link = &result->first;
  for (LHS_NODE* alt = alternatives; alt != nullptr; alt = alt->next) {
    LHS_NODE* copy = make_lhs_node(and_node->head, copy_lhs_tree(and_node->first));
    LHS_NODE* target = copy->first;
    for (int i = 1; i < k && target != nullptr; ++i) target = target->next;
    if (target != nullptr) {
      // The copied OR node is emptied and refilled in place, which keeps its link to the children
      // after it.
      free_binding_tree(target->first);
      free_test_tree(target->expression);
      free_test_tree(target->constraint);
      if (is_variable_cell(target->head)) mem_free(target->head, kAtomUnits);
      target->head = fresh_variable(alt->head);
      target->connective = alt->connective;
      target->first = copy_lhs_tree(alt->first);
      target->expression = copy_expression_tree(alt->expression);
      target->constraint = copy_expression_tree(alt->constraint);
    }
    *link = copy;
    link = &copy->next;
  }
  // The alternatives are part of this tree, so the caller must not touch them, or its old node,
  // after the call.
  free_binding_tree(and_node);
  return result;
}

}  // namespace

// Returns an OR of ANDs, a single AND, or a node without connectives unchanged. The node may be
// freed and replaced, so the caller must use the result and pass a node without siblings.
LHS_NODE* lhs_to_disjunctive_form(LHS_NODE* node) {
  if (node == nullptr) return node;
  flatten_connectives(node);
  if (node->head == AND_SYMBOL) {
    int k = 1;
    for (LHS_NODE* c = node->first; c != nullptr; c = c->next, ++k) {
      if (c->head == OR_SYMBOL) {
        node = distribute_and_over_or(node, c->first, k);
        // One OR is resolved per call, and c has just been freed with the old AND. Remaining ORs
        // sit in the new copies and are met by the recursion below: AND(OR(a, b), OR(c, d)) first
        // gives two ANDs that still hold OR(c, d), and in the end four.
        break;
      }
    }
  }
  flatten_connectives(node);
  for (LHS_NODE** link = &node->first; is_and_or(node) && *link != nullptr; link = &(*link)->next) {
    LHS_NODE* child = *link;
    if (!is_and_or(child)) continue;
    LHS_NODE* next = child->next;
    child->next = nullptr;
    LHS_NODE* r = lhs_to_disjunctive_form(child);
    r->next = next;
    *link = r;
  }
  flatten_connectives(node);
  return node;
}

// ---------------------------------------------------------------- logical prefix

int16_t check_logical_prefix(LHS_NODE* elements) {
  // Counts the logical patterns at the head of a disjunct and gives them back their plain names.
  // Once a plain element has been seen, a further logical one is a parse error and the answer is
  // 0.
  bool plain_seen = false;
  int16_t count = 0;
  for (LHS_NODE* e = elements; e != nullptr; e = e->next) {
    kel_object h = e->head;
    bool logical = h == LOGICAL_PATTERN_NAME || h == LOGICAL_SCHEMA_NAME || h == LOGICAL_NOT_NAME ||
                   h == LOGICAL_TEST_NAME;
    if (!logical) {
      plain_seen = true;
      continue;
    }
    if (plain_seen) {
      a_warning("Logical patterns must form a prefix of the patterns in the rule.");
      parse_error_flag = 1;
      return 0;
    }
    if (h == LOGICAL_PATTERN_NAME) e->head = PATTERN_NAME;
    if (h == LOGICAL_SCHEMA_NAME) e->head = SCHEMA_NAME;
    if (h == LOGICAL_NOT_NAME) e->head = NOT_SYMBOL;
    if (h == LOGICAL_TEST_NAME) e->head = TEST_NAME;
    // Logical tests may stand in the prefix but are not counted: a logical pattern, a logical test
    // and a plain pattern give 1.
    if (h != LOGICAL_TEST_NAME) ++count;
  }
  return count;
}

// ---------------------------------------------------------------- pattern tests

namespace {

EXPR_NODE* call(FCALL* f, EXPR_NODE* args = nullptr) { return make_expr_node(fcall_value(f), args); }

void append_arg(EXPR_NODE* parent, EXPR_NODE* arg) {
  // Clears next, so the argument must be a single node; siblings still hanging on it would be lost
  // from the list.
  arg->next = nullptr;
  if (parent->first_arg == nullptr) {
    parent->first_arg = arg;
    return;
  }
  EXPR_NODE* last = parent->first_arg;
  while (last->next != nullptr) last = last->next;
  last->next = arg;
}

bool is_constant_value(kel_object v) {
  if (v == nullptr) return false;
  uint16_t t = kel_type(v);
  return t == KT_INTEGER || t == KT_FLOAT || t == KT_SYMBOL || t == KT_STRING || t == KT_SEQUENCE;
}

// Replaces a nested sequence made of plain constants by one interned sequence value, so (b c) in
// (a (b c) ?x) becomes a single constant. Inner sequences are folded first and stay folded even if
// the outer one cannot be. An empty one becomes the empty sequence.
void fold_constant_subsequence(LHS_NODE* element) {
  for (LHS_NODE* e = element->next; e != nullptr; e = e->first) {
    // A second test at a position means there is no single value to fold. A nested sequence is
    // exempt, since its next holds its contents.
    if (e->next != nullptr && e->head != SUBSEQ_NAME) return;
    if (e->connective != 'z' && e->connective != 0) return;
    if (e->negation == 'n') return;
    if (e->head == SUBSEQ_NAME) {
      fold_constant_subsequence(e);
      if (e->head == SUBSEQ_NAME) return;
    } else if (!is_constant_value(e->head)) {
      return;
    }
  }
  LIST_CELL* values = nullptr;
  LIST_CELL** tail = &values;
  for (LHS_NODE* e = element->next; e != nullptr; e = e->first) {
    LIST_CELL* cell = make_list_cell(e->head, nullptr);
    *tail = cell;
    tail = &cell->next;
  }
  element->head = intern_sequence_from_list(values);
  free_list_cells(values);
  free_binding_tree(element->next == nullptr ? nullptr : element->next);
  element->next = nullptr;
}

// Spreads a nested sequence that did not fold into the position chain of its parent: a, (b ?x), c
// turns into the positions a, "(", b, ?x, ")", c. The element becomes the opening parenthesis, so
// links that already point to it stay valid.
void inline_subsequence(LHS_NODE* element) {
  LHS_NODE* nested = element->next;
  LHS_NODE* following = element->first;
  element->head = LPAREN_TOKEN;
  element->negation = 'o';
  element->connective = 'z';
  element->next = nullptr;
  LHS_NODE* close = make_lhs_node(RPAREN_TOKEN, following);
  close->negation = 'z';
  close->connective = 'z';
  if (nested == nullptr) {
    element->first = close;
    return;
  }
  element->first = nested;
  LHS_NODE* last = nested;
  while (last->first != nullptr) last = last->first;
  last->first = close;
}

EXPR_NODE* negate_if(const LHS_NODE* element, EXPR_NODE* test) {
  if (element->negation == 'n') return call(not_function, test);
  return test;
}

EXPR_NODE* element_test(LHS_NODE* element) {
  kel_object h = element->head;
  if (h == FUNCTION_CALL_NAME) {
    // The constraint is moved out of the element, which must let go of it or the expression would
    // be freed with the pattern tree as well.
    EXPR_NODE* current = make_expr_node(CURRENT_ELEMENT_NAME);
    current->next = element->constraint;
    element->constraint = nullptr;
    return negate_if(element, call(eq_function, current));
  }
  if (h == COLON_SYMBOL) {
    EXPR_NODE* c = element->constraint;
    element->constraint = nullptr;
    if (c == nullptr) return nullptr;
    return negate_if(element, c);
  }
  if (h == QUESTION_TOKEN || h == SEGMENT_TOKEN || h == LPAREN_TOKEN || h == RPAREN_TOKEN) return make_expr_node(h);
  if (is_variable_cell(h)) {
    // The offsets depend on the order of the type codes: plain, segment, negated, negated segment.
    // A negated segment variable gets the base type plus 3. The test receives a new cell because
    // the element keeps and later frees its own.
    uint16_t type = KT_BVAR_DEF_INST;
    if (element->negation == 'n') type += 2;
    if (kel_type(h) == KT_BVARS) type += 1;
    return make_expr_node(make_pointer_cell(h->u.p, type));
  }
  if (is_constant_value(h)) return negate_if(element, call(constant_function, make_expr_node(h)));
  return nullptr;
}

// The tests that follow a pattern, as one #TEST# node, or null.
EXPR_NODE* collect_following_tests(LHS_NODE* element) {
  // Takes the expressions away from the test nodes, joined in source order. One test becomes the
  // argument of TEST_NAME directly, while several are put under an AND first.
  EXPR_NODE* chain = nullptr;
  EXPR_NODE** link = &chain;
  int count = 0;
  for (LHS_NODE* s = element->next; s != nullptr && s->head == TEST_NAME; s = s->next) {
    if (s->expression == nullptr) continue;
    *link = s->expression;
    s->expression = nullptr;
    while (*link != nullptr) link = &(*link)->next;
    ++count;
  }
  if (count == 0) return nullptr;
  if (count > 1) chain = call(and_function, chain);
  return make_expr_node(TEST_NAME, chain);
}

// Reduces a fact pattern without variables or alternatives to one comparison with a whole
// sequence: (a 1 2) becomes AND(constant (a 1 2)). build_disjunct_tests recognises this shape by
// the constant call directly below the AND, where other fact patterns have the AND of a position.
EXPR_NODE* fold_constant_pattern(EXPR_NODE* test) {
  if (test->first_arg == nullptr) {
    test->first_arg = call(constant_function, make_expr_node(EMPTY_SEQUENCE));
    return test;
  }
  for (EXPR_NODE* p = test->first_arg; p != nullptr; p = p->next) {
    if (!is_call_of(p, and_function)) return test;
    EXPR_NODE* only = p->first_arg;
    if (only == nullptr || only->next != nullptr || !is_call_of(only, constant_function)) return test;
  }
  LIST_CELL* values = nullptr;
  LIST_CELL** tail = &values;
  for (EXPR_NODE* p = test->first_arg; p != nullptr; p = p->next) {
    LIST_CELL* cell = make_list_cell(p->first_arg->first_arg->op, nullptr);
    *tail = cell;
    tail = &cell->next;
  }
  kel_object sequence = intern_sequence_from_list(values);
  free_list_cells(values);
  free_test_tree(test->first_arg);
  test->first_arg = call(constant_function, make_expr_node(sequence));
  return test;
}

}  // namespace

// Builds an AND of the parts separated by '&', each an OR of its alternatives: x & a | b gives
// AND(x, OR(a, b)). A part with one alternative goes in without its OR, and an empty part is left
// out.
EXPR_NODE* position_test(LHS_NODE* element) {
  EXPR_NODE* result = call(and_function);
  EXPR_NODE* group = call(or_function);
  auto close_group = [&]() {
    if (group->first_arg != nullptr && group->first_arg->next == nullptr) {
      EXPR_NODE* only = group->first_arg;
      group->first_arg = nullptr;
      free_test_tree(group);
      append_arg(result, only);
    } else if (group->first_arg == nullptr) {
      free_test_tree(group);
    } else {
      append_arg(result, group);
    }
  };
  for (LHS_NODE* e = element; e != nullptr; e = (e->head == SUBSEQ_NAME ? nullptr : e->next)) {
    if (e->head == SUBSEQ_NAME) {
      // Folding is tried first, inlining is the fallback. Both leave next null, so the nested
      // contents are not read as further tests of this position.
      fold_constant_subsequence(e);
      if (e->head == SUBSEQ_NAME) inline_subsequence(e);
    }
    if (EXPR_NODE* t = element_test(e)) append_arg(group, t);
    if (e->connective == '&') {
      close_group();
      group = call(or_function);
    }
  }
  close_group();
  return result;
}

EXPR_NODE* fact_pattern_test(LHS_NODE* element) {
  LHS_NODE* pattern = is_not(element) ? element->first : element;
  EXPR_NODE* result = call(and_function);
  // position_test may change pos->first by inlining a nested sequence before the loop steps on, so
  // the inlined positions and the closing parenthesis are visited here too.
  for (LHS_NODE* pos = pattern != nullptr ? pattern->first : nullptr; pos != nullptr; pos = pos->first)
    append_arg(result, position_test(pos));
  // The tests stand behind the whole element, so for a negated pattern they are looked for after
  // the NOT rather than inside it.
  collected_tests = collect_following_tests(element);
  return fold_constant_pattern(result);
}

namespace {

// Keeps the slot structure for the analysis: SCHEMA_PATTERN_NAME over the name test, then one
// SLOT_NAME node per slot with its position tests. flatten_schema_test removes these levels later.
EXPR_NODE* schema_pattern_test(LHS_NODE* element) {
  LHS_NODE* schema = is_not(element) ? element->first : element;
  EXPR_NODE* result = make_expr_node(SCHEMA_PATTERN_NAME);
  LHS_NODE* holder = schema != nullptr ? schema->first : nullptr;
  if (holder != nullptr) {
    if (holder->first != nullptr) append_arg(result, position_test(holder->first));
    for (holder = holder->next; holder != nullptr; holder = holder->next) {
      if (holder->head != SLOT_NAME) continue;
      EXPR_NODE* slot = make_expr_node(SLOT_NAME);
      for (LHS_NODE* pos = holder->first; pos != nullptr; pos = pos->first) append_arg(slot, position_test(pos));
      append_arg(result, slot);
    }
  }
  collected_tests = collect_following_tests(element);
  return result;
}

bool refers_to_join(const EXPR_NODE* node) {
  for (; node != nullptr; node = node->next) {
    if (is_call_of(node, variable_function) && node->first_arg != nullptr && node->first_arg->op == JOIN_NAME)
      return true;
    if (refers_to_join(node->first_arg)) return true;
  }
  return false;
}

EXPR_NODE* nop_node() { return call(nop_function); }

// A "#SCHEMA_PATTERN#" tree as one AND of the name test and every slot's tests.
EXPR_NODE* flatten_schema_test(EXPR_NODE* node) {
  if (node == nullptr || node->op != SCHEMA_PATTERN_NAME) return node;
  EXPR_NODE* result = call(and_function);
  EXPR_NODE* args = node->first_arg;
  // Detached before the free so that just the wrapper goes; the tests are moved to the new AND one
  // at a time.
  node->first_arg = nullptr;
  free_test_tree(node);
  while (args != nullptr) {
    EXPR_NODE* a = args;
    args = args->next;
    a->next = nullptr;
    if (a->op == SLOT_NAME) {
      EXPR_NODE* inner = a->first_arg;
      a->first_arg = nullptr;
      free_test_tree(a);
      while (inner != nullptr) {
        EXPR_NODE* i = inner;
        inner = inner->next;
        append_arg(result, i);
      }
    } else {
      append_arg(result, a);
    }
  }
  return result;
}

}  // namespace

// Divides a test into what the pattern can decide alone and what needs the join, taking ownership
// of the node. Either part may come back null.
void split_pattern_test(EXPR_NODE* node, bool top, EXPR_NODE** pattern_part, EXPR_NODE** join_part) {
  *pattern_part = nullptr;
  *join_part = nullptr;
  if (node == nullptr) return;
  if (node->op == QUESTION_TOKEN || node->op == SEGMENT_TOKEN) {
    free_test_tree(node);
    *pattern_part = nop_node();
    return;
  }
  if (is_call_of(node, variable_function) && node->first_arg != nullptr && node->first_arg->op == JOIN_NAME) {
    *join_part = node;
    return;
  }
  if (top && (is_call_of(node, and_function) || node->op == SCHEMA_PATTERN_NAME || node->op == SLOT_NAME)) {
    // The structure is built twice, and a child missing from one side is replaced by a nop, so a
    // position keeps its place in both. AND(p, j) with j referring to the join gives AND(p, nop)
    // and AND(nop, j).
    EXPR_NODE* p = make_expr_node(node->op);
    EXPR_NODE* j = make_expr_node(node->op);
    EXPR_NODE* children = node->first_arg;
    node->first_arg = nullptr;
    free_test_tree(node);
    while (children != nullptr) {
      EXPR_NODE* c = children;
      children = children->next;
      c->next = nullptr;
      EXPR_NODE* cp;
      EXPR_NODE* cj;
      split_pattern_test(c, true, &cp, &cj);
      append_arg(p, cp != nullptr ? cp : nop_node());
      append_arg(j, cj != nullptr ? cj : nop_node());
    }
    *pattern_part = p;
    *join_part = j;
    return;
  }
  // Other calls are not divided. An OR with a single join reference goes to the join side whole,
  // because its alternatives cannot be decided separately.
  if (expr_is_call(node) && refers_to_join(node->first_arg)) {
    *join_part = node;
    return;
  }
  *pattern_part = node;
}

// Removes nops and needless AND and OR levels. With full clear the outermost AND keeps its nops
// and its own node, so positions can still be counted; inner levels are simplified fully in both
// cases. AND(nop, AND(x)) becomes AND(nop, x), or just x with full set.
EXPR_NODE* simplify_test(EXPR_NODE* node, bool full) {
  if (node == nullptr || !expr_is_call(node)) return node;
  if (is_call_of(node, nop_function)) {
    free_test_tree(node);
    return nullptr;
  }
  bool is_or = is_call_of(node, or_function);
  bool is_and = is_call_of(node, and_function);
  if (!is_or && !is_and) return node;
  EXPR_NODE* args = node->first_arg;
  node->first_arg = nullptr;
  EXPR_NODE** link = &node->first_arg;
  int count = 0;
  while (args != nullptr) {
    EXPR_NODE* a = args;
    args = args->next;
    a->next = nullptr;
    EXPR_NODE* s = simplify_test(a, true);
    if (s == nullptr) {
      if (is_and && !full) s = nop_node();
      else continue;
    }
    *link = s;
    link = &s->next;
    ++count;
  }
  if (is_and && !full) return node;
  return collapse_test_node(node, count);
}

// The count must match the arguments left on the node: none gives null, one replaces the node, and
// more leave it as it is.
EXPR_NODE* collapse_test_node(EXPR_NODE* node, int count) {
  if (count == 0) {
    free_test_tree(node);
    return nullptr;
  }
  if (count == 1) {
    EXPR_NODE* only = node->first_arg;
    node->first_arg = nullptr;
    free_test_tree(node);
    return only;
  }
  return node;
}

// ---------------------------------------------------------------- build_disjunct_tests

void build_disjunct_tests(LHS_NODE* elements, EXPR_NODE** pattern_tests, EXPR_NODE** join_tests) {
  *pattern_tests = nullptr;
  *join_tests = nullptr;
  collected_tests = nullptr;
  if (!register_patterns(elements)) {
    parse_error_flag = 1;
    return;
  }
  // Both results are header nodes without an operator whose arguments run in parallel: the nth
  // argument of each belongs to the nth pattern, tests not counted.
  EXPR_NODE* patterns = make_expr_node(nullptr);
  EXPR_NODE* joins = make_expr_node(nullptr);
  *pattern_tests = patterns;
  *join_tests = joins;
  int16_t n = 1;
  // Releases what has been built so far, including tests collected but not yet attached, and
  // clears both results so the caller is not left with freed trees. It must run before the current
  // test is split, since t would no longer own its parts afterwards.
  auto fail = [&](EXPR_NODE* t) {
    free_test_tree(t);
    free_test_tree(collected_tests);
    collected_tests = nullptr;
    parse_error_flag = 1;
    free_test_tree(patterns);
    free_test_tree(joins);
    *pattern_tests = nullptr;
    *join_tests = nullptr;
  };
  for (LHS_NODE* e = elements; e != nullptr; e = e->next) {
    if (e->head == TEST_NAME) continue;
    LHS_NODE* inner = is_not(e) ? e->first : e;
    EXPR_NODE* t;
    if (inner != nullptr && inner->head == SCHEMA_NAME) {
      t = schema_pattern_test(e);
    } else if (inner != nullptr && inner->head == PATTERN_NAME) {
      t = fact_pattern_test(e);
    } else {
      parse_error_flag = 1;
      a_cerror(NIL_SYMBOL, "Internal Error Parsing LHS");
      fail(nullptr);
      return;
    }
    bool positive = false;
    for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern)
      if (p->pattern == n) positive = true;
    // The sign tells the analysis whether the variable table has an entry for this pattern: the
    // third pattern goes in as 3 with an entry and as -3 without.
    int16_t s = positive ? n : static_cast<int16_t>(-n);
    bool constant = false;
    int32_t counter = 0;
    int32_t depth = 0;
    int ok = 1;
    if (is_call_of(t, and_function) && is_call_of(t->first_arg, constant_function)) {
      analyse_constant_pattern(t, s);
      constant = true;
    } else if (is_call_of(t, and_function)) {
      int16_t position = 1;
      for (EXPR_NODE* p = t->first_arg; p != nullptr && ok; p = p->next, ++position)
        ok = analyse_test(p->first_arg, p, s, position, &counter, nullptr, &depth, 0);
    } else if (t->op == SCHEMA_PATTERN_NAME) {
      ok = analyse_schema_pattern_node(t, t->first_arg, s);
    }
    if (ok && collected_tests != nullptr)
      ok = analyse_test(collected_tests->first_arg, collected_tests, n, 0, nullptr, nullptr, nullptr, 0);
    if (!ok) {
      fail(t);
      return;
    }
    EXPR_NODE* pattern_part;
    EXPR_NODE* join_part;
    if (constant) {
      // A constant pattern holds no variable, so there is nothing to divide and nothing for the
      // join.
      pattern_part = t;
      join_part = nullptr;
    } else {
      split_pattern_test(t, true, &pattern_part, &join_part);
    }
    if (pattern_part != nullptr && pattern_part->op == SCHEMA_PATTERN_NAME) {
      // Must come before simplify_test, which returns nodes that are not calls unchanged and would
      // leave the nops inside the slots.
      pattern_part = flatten_schema_test(pattern_part);
      join_part = flatten_schema_test(join_part);
    }
    if (!constant) {
      // The pattern side keeps its nops as place holders for positions, while the join side has no
      // use for them and may vanish altogether.
      pattern_part = simplify_test(pattern_part, false);
      join_part = simplify_test(join_part, true);
    }
    if (pattern_part == nullptr) pattern_part = call(and_function);
    append_arg(patterns, pattern_part);
    if (collected_tests != nullptr) {
      // The tests that follow a pattern are evaluated with its join: added to an existing AND,
      // paired with a single join test under a new AND, or standing alone when the pattern left
      // nothing for the join.
      if (is_call_of(join_part, and_function)) {
        append_arg(join_part, collected_tests);
      } else if (join_part != nullptr) {
        EXPR_NODE* both = call(and_function, join_part);
        join_part->next = collected_tests;
        join_part = both;
      } else {
        join_part = collected_tests;
      }
      // The join list owns the tests now; a failure at a later pattern would otherwise free them
      // twice.
      collected_tests = nullptr;
    }
    // An empty join part still takes its place in the list, or the joins of later patterns would
    // move up by one.
    if (join_part == nullptr) join_part = nop_node();
    append_arg(joins, join_part);
    ++n;
  }
}
