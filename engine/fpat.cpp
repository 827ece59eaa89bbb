// The pattern network: its nodes and relations, the paths of fact patterns,
// and the drive of a fact through them.
#include "engine/fpat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/nameindex.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/pm.h"
#include "engine/vartable.h"

// Chains of relation records, one per bucket. find_relation does not search them but uses the
// index in relations_by_key, so an insertion or removal must change both.
RELATION** RELATION_HASH_TABLE = nullptr;
// The values bound along the current path. Slot 0 holds the fact itself, and value_count in the
// DRIVE_STATE tells how many slots are in use; anything above that is left over from paths already
// abandoned.
GROWABLE_VECTOR* bound_values = nullptr;
// For each nesting level, the sequence being matched: level 0 is the proposition, level 1 a
// sequence inside it, and so on. position_stack holds the index of the next element for the same
// level.
GROWABLE_VECTOR* sequence_stack = nullptr;
GROWABLE_VECTOR* position_stack = nullptr;
// Top nodes of the fact patterns that have no relation key, because their first element is not a
// constant SYMBOL or SEQUENCE. drive_fact tries them on each fact it drives.
PATTERN_NODE* variable_relation_nodes = nullptr;
// A priming drive enters only the nodes on this list and queues only the joins on new_joins, so
// the parts of the network that existed before are not fed the same fact twice.
LIST_CELL* new_pattern_nodes = nullptr;
LIST_CELL* new_joins = nullptr;
SchemaPatDrive schema_pat_drive_hook = nullptr;
SchemaPatternServices schema_pattern_services;

constexpr uint32_t kDriveVectorEntries = 50;

namespace {

// The records of RELATION_HASH_TABLE by key: the buckets keep the order the
// listings show, the index finds a key (at every assertion) without walking
// its chain.
NameIndex<RELATION>& relations_by_key() {
  static NameIndex<RELATION> index;
  return index;
}

// Drives in progress: a drive started from a test of another (a predicate
// that asserts) keeps the outer drive's vectors intact.
int drive_depth = 0;

// A priming drive of one fact: the instantiations the fact had before it
// (the end of its list from old_head on) are reused, each once, by the end
// node that made them, for the split that gives the same values; any other
// end reached makes a new one.
struct PrimingReuse {
  RHS_BIND* old_head = nullptr;
  std::vector<RHS_BIND*> reused;
};
// Null unless a priming drive is running; it then points to a local of drive_fact, whose scope
// object puts the former value back.
PrimingReuse* priming_reuse = nullptr;

bool same_values(const RHS_BIND* b, const kel_object* values, uint16_t count) {
  if (b->count != count) return false;
  // Compares the pointers and not the contents, so two values agree only when they are the same
  // object.
  return std::memcmp(rhs_values(b), values, count * sizeof(kel_object)) == 0;
}

// The instantiation that node n made for these values before the priming
// drive and that the drive has not reused yet, or null.
RHS_BIND* reusable_instantiation(const PATTERN_NODE* n, const kel_object* values, uint16_t count) {
  if (priming_reuse == nullptr) return nullptr;
  for (RHS_BIND* b = priming_reuse->old_head; b != nullptr; b = b->next) {
    if (b->node != n || !same_values(b, values, count)) continue;
    auto& reused = priming_reuse->reused;
    // Two splits can reach one end node with equal values. A pattern (a $? 1 $?) with unbound
    // segments matches (a 1 1) twice, each time with just the fact as value; the second match must
    // take the second instantiation and not the first again.
    if (std::find(reused.begin(), reused.end(), b) != reused.end()) continue;
    reused.push_back(b);
    return b;
  }
  return nullptr;
}

inline kel_object* values_slots() { return reinterpret_cast<kel_object*>(vector_slots(bound_values)); }
inline kel_object* sequence_slots() { return reinterpret_cast<kel_object*>(vector_slots(sequence_stack)); }
inline uintptr_t* position_slots() { return reinterpret_cast<uintptr_t*>(vector_slots(position_stack)); }

// Whether the node's predicate holds for the element (or run) under test.
bool predicate_holds(const PATTERN_NODE* n, kel_object element, kel_object* values) {
  return test_holds(node_code(n), (n->flags & PN_PLAIN_TEST) != 0, element, values);
}

void push_bound_value(DRIVE_STATE* st, kel_object v) {
  // The slots are fetched after the growth, so the write goes into the grown vector. Nothing pops
  // a value: fact_pat_drive drops it by setting value_count back.
  if (st->value_count >= bound_values->capacity) grow_vector(bound_values);
  values_slots()[st->value_count++] = v;
}

// Both stacks are indexed by the same level and have to be large enough before fact_pat_drive
// writes the slots of a deeper one.
void ensure_level(int level) {
  while (static_cast<uint32_t>(level) >= sequence_stack->capacity) grow_vector(sequence_stack);
  while (static_cast<uint32_t>(level) >= position_stack->capacity) grow_vector(position_stack);
}

void free_one_expression(EXPR_NODE* e) {
  if (e == nullptr) return;
  // Cut off first, because free_binding_list goes on to the siblings. Callers that still need the
  // rest of the list save e->next beforehand.
  e->next = nullptr;
  free_binding_list(e);
}

bool is_variable_ref(const EXPR_NODE* e) { return is_call_of(e, variable_function); }

// Recognizes the references that mark_current_element_refs has already rewritten; an unmarked
// reference to the same value does not count.
bool is_current_element_ref(const EXPR_NODE* e) {
  return is_variable_ref(e) && e->first_arg != nullptr && e->first_arg->op == CURRENT_ELEMENT_NAME;
}

bool is_nop(const EXPR_NODE* e) { return e == nullptr || is_call_of(e, nop_function); }

// The descriptor's kind of element.
struct ElementKind {
  uint16_t flags = 0;
  bool fact_element() const { return flags & kVarPlainElement; }
  bool schema_value() const { return flags & kVarVariableSlotName; }
  bool schema_constant() const { return flags & kVarConstantSlotName; }
  bool opening() const { return flags & kVarOpenBracket; }
  bool closing() const { return flags & kVarCloseBracket; }
  bool bound() const { return flags & kVarBindsValue; }
  bool segment() const { return flags & kVarSegment; }
  bool measured() const { return fact_element() || schema_value() || schema_constant(); }
};

ElementKind kind_of(const VARIABLE_ENTRY* d) {
  // Without a descriptor the flags stay 0. Such an element fits no role in compatible, so it never
  // shares an existing node.
  ElementKind k;
  if (d != nullptr) k.flags = d->flags;
  return k;
}

// Marks the references to the element under test, then compiles the test.
KEL_CODE* compile_element_test(EXPR_NODE* expression, const VARIABLE_ENTRY* d, int16_t pattern_number) {
  // For a single element, fact_pat_drive pushes the value only after the test has passed, so a
  // reference to the element's own value must first be turned into one to the element under test.
  // Marking the same expression again changes nothing.
  if (d != nullptr && (d->flags & kVarBindsValue)) mark_current_element_refs(expression, pattern_number, d->value_index);
  return compile_expression(expression, KW_BOOLEAN, 1);
}

// Whether the node can stand for the element (kind, role, binding).
bool compatible(const PATTERN_NODE* n, ElementKind k) {
  bool kind_fits = (k.measured() && !k.segment() && (n->flags & PN_SINGLE)) ||
                   (k.measured() && k.segment() && (n->flags & PN_SEGMENT)) ||
                   (!k.measured() && (n->flags & PN_STRUCTURAL));
  if (!kind_fits) return false;
  // An end node of a fact pattern carries PN_CLOSE as well, so PN_END is what tells it from the
  // closing bracket of a nested sequence.
  bool role_fits = (k.fact_element() && (n->flags & PN_TAKES_ELEMENT)) || (k.opening() && (n->flags & PN_OPEN)) ||
                   (k.closing() && (n->flags & PN_CLOSE) && !(n->flags & PN_END)) ||
                   (k.schema_value() && (n->flags & PN_SCHEMA_VALUE)) ||
                   (k.schema_constant() && (n->flags & PN_SCHEMA_CONSTANT));
  if (!role_fits) return false;
  // A binding node adds a value. Sharing it with an element that binds nothing would shift the
  // index of each later value by one.
  return ((n->flags & PN_BINDS) != 0) == k.bound();
}

// Whether the node tests what the element's expression tests. *fresh is the
// element's compiled test, made on first need and kept for a new node.
bool same_test(const PATTERN_NODE* n, EXPR_NODE* e, const VARIABLE_ENTRY* d, int16_t pattern_number,
               KEL_CODE** fresh) {
  // A schema constant node keeps the bare constant in test, so it is compared by identity and
  // needs no compiled code.
  if (n->flags & PN_SCHEMA_CONSTANT) return n->test == static_cast<void*>(element_test_constant(e));
  if (n->flags & PN_NO_TEST) return is_nop(e);
  if (is_nop(e)) return false;
  if (n->flags & PN_CONSTANT_TEST)
    return constant_element_test_p(e) && element_test_constant(e) == node_constant(n);
  if (n->flags & PN_PREDICATE_TEST) {
    // A constant test can never equal a predicate node, and leaving here saves compiling it.
    if (constant_element_test_p(e)) return false;
    // Compiled at most once for as long as the caller keeps the same fresh pointer; the code then
    // serves for comparison with the remaining siblings too.
    if (*fresh == nullptr) *fresh = compile_element_test(e, d, pattern_number);
    return code_equal(node_code(n), *fresh) != 0;
  }
  return false;
}

// Takes over fresh: it is either stored in the node or freed before the return, so the caller must
// forget the pointer. The expression stays the caller's.
void set_node_test(PATTERN_NODE* node, const VARIABLE_ENTRY* d, EXPR_NODE* expression, int16_t pattern_number,
                   KEL_CODE* fresh) {
  ElementKind k = kind_of(d);
  // A descriptor without any of these roles, or none at all, leaves the node's flags and test
  // untouched.
  if (d == nullptr || (d->flags & (kVarPlainElement | kVarVariableSlotName | kVarConstantSlotName |
                                    kVarOpenBracket | kVarCloseBracket)) == 0) {
    if (fresh != nullptr) free_code_object(fresh);
    return;
  }
  if (k.bound()) node->flags |= PN_BINDS;
  if (k.measured()) node->flags |= k.segment() ? PN_SEGMENT : PN_SINGLE;
  if (k.fact_element() || k.schema_value()) {
    node->flags |= k.fact_element() ? PN_TAKES_ELEMENT : PN_SCHEMA_VALUE;
    if (is_nop(expression)) {
      node->flags |= PN_NO_TEST;
    } else if (constant_element_test_p(expression)) {
      node->flags |= PN_CONSTANT_TEST;
      node->test = element_test_constant(expression);
    } else {
      node->flags |= PN_PREDICATE_TEST;
      node->test = fresh != nullptr ? fresh : compile_element_test(expression, d, pattern_number);
      // The node owns the code now; clearing the pointer keeps the final lines from freeing it.
      fresh = nullptr;
      // Depends on the compiled code, so it can be decided only after test has been set.
      if (plain_test_code(node_code(node))) node->flags |= PN_PLAIN_TEST;
    }
  } else if (k.opening()) {
    node->flags |= PN_OPEN | PN_NO_TEST | PN_STRUCTURAL;
  } else if (k.closing()) {
    node->flags |= PN_CLOSE | PN_NO_TEST | PN_STRUCTURAL;
  } else if (k.schema_constant()) {
    node->flags |= PN_SCHEMA_CONSTANT;
    // The constant may sit inside an AND with other tests: element_test_constant returns the first
    // constant it finds there.
    node->test = element_test_constant(expression);
  }
  if (fresh != nullptr) free_code_object(fresh);
}

// A new record starts with no nodes; place_node fills first_node later. The record goes to the
// front of its bucket and into the index, which must stay in step.
RELATION* find_or_make_relation(kel_object key) {
  RELATION* r = find_relation(key);
  if (r != nullptr) return r;
  r = static_cast<RELATION*>(mem_alloc(units_of<RELATION>()));
  r->key = key;
  r->first_node = nullptr;
  relations_by_key().insert(key, r);
  uint32_t bucket = key->hash % kRelationBuckets;
  r->next = RELATION_HASH_TABLE[bucket];
  RELATION_HASH_TABLE[bucket] = r;
  return r;
}

// Where a new node goes: at the front of the top list of a relation (or of
// the variable-relation list), or after the last sibling examined, or as
// the parent's first child.
struct Placement {
  RELATION* relation = nullptr;   // top level of a keyed pattern
  bool top = false;               // top level
  PATTERN_NODE* parent = nullptr; // below the top
  PATTERN_NODE* last = nullptr;   // last sibling examined, or null
};

PATTERN_NODE** level_head(const Placement& p) {
  // At the top, a missing relation means that the pattern has no key and belongs to the shared
  // list of variable relations.
  if (p.top) return p.relation != nullptr ? &p.relation->first_node : &variable_relation_nodes;
  return &p.parent->first_child;
}

// Top nodes go to the front of their list, so there last is not used. Their parent field holds the
// RELATION record, or null on the variable-relation list, and not a node; PN_TOP marks this.
void place_node(PATTERN_NODE* n, const Placement& p) {
  if (p.top) {
    n->flags |= PN_TOP;
    n->parent = p.relation;
    PATTERN_NODE** head = level_head(p);
    n->next = *head;
    if (*head != nullptr) (*head)->previous = n;
    *head = n;
  } else {
    n->parent = p.parent;
    // last must be the final sibling, since its next link is overwritten. The scans in
    // add_fact_pattern ensure this by running to the end of the level when they find nothing to
    // share.
    if (p.last != nullptr) {
      p.last->next = n;
      n->previous = p.last;
    } else {
      p.parent->first_child = n;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- set-up

void init_pattern_network(int32_t) {
  RELATION_HASH_TABLE = static_cast<RELATION**>(mem_alloc(kRelationBuckets));
  for (int i = 0; i < kRelationBuckets; ++i) RELATION_HASH_TABLE[i] = nullptr;
  // The index is a static object that outlives the table, so old entries would otherwise still
  // lead to records absent from the new buckets.
  relations_by_key().clear();
  bound_values = make_vector(kDriveVectorEntries);
  sequence_stack = make_vector(kDriveVectorEntries);
  position_stack = make_vector(kDriveVectorEntries);
  variable_relation_nodes = nullptr;
  new_pattern_nodes = nullptr;
  new_joins = nullptr;
  drive_depth = 0;
}

RELATION* find_relation(kel_object key) {
  // Before init_pattern_network has run there is no table, and each key counts as unknown.
  if (key == nullptr || RELATION_HASH_TABLE == nullptr) return nullptr;
  return relations_by_key().find(key);
}

// Takes the record out of both the bucket chain and the index but does not free it or its nodes;
// that is left to the caller. False means it was not in the table.
bool unlink_relation(RELATION* relation) {
  uint32_t bucket = relation->key->hash % kRelationBuckets;
  for (RELATION** link = &RELATION_HASH_TABLE[bucket]; *link != nullptr; link = &(*link)->next) {
    if (*link == relation) {
      *link = relation->next;
      relations_by_key().erase(relation->key);
      return true;
    }
  }
  return false;
}

PATTERN_NODE* make_pattern_node() {
  auto* n = static_cast<PATTERN_NODE*>(mem_alloc(units_of<PATTERN_NODE>()));
  n->flags = 0;
  n->test = nullptr;
  n->parent = nullptr;
  n->previous = nullptr;
  n->next = nullptr;
  n->first_child = nullptr;
  return n;
}

// The values lie behind the header in the same block and are not set here. The caller must fill
// all count slots before free_rhs_bind or rhs_bind_value reads them.
RHS_BIND* make_rhs_bind(PATTERN_NODE* node, uint16_t count) {
  auto* b = static_cast<RHS_BIND*>(mem_alloc(rhs_bind_units(count)));
  b->node = node;
  b->next = nullptr;
  b->newest_right = nullptr;
  b->count = count;
  return b;
}

void free_rhs_bind(RHS_BIND* bind) {
  if (bind == nullptr) return;
  kel_object* v = rhs_values(bind);
  // Gives back the holds that fact_pat_drive took on bound sequences when it filled the record.
  // The block's size is computed from count again, so count must not change after creation.
  for (uint16_t i = 0; i < bind->count; ++i)
    if (v[i] != nullptr && kel_type(v[i]) == KT_SEQUENCE) release_sequence(v[i]);
  mem_free(bind, rhs_bind_units(bind->count));
}

kel_object rhs_bind_value(const RHS_BIND* bind, int32_t index) {
  // An index out of range reads as NIL: with count 3, indexes 0 to 2 give values, while -1 and 3
  // give NIL.
  if (bind == nullptr || index < 0 || index >= bind->count) return NIL_SYMBOL;
  return rhs_values(bind)[index];
}

// ---------------------------------------------------------------- lists of the rule being compiled

namespace {
// The cells carry node and join pointers cast to KEL objects. They are compared as addresses only
// and must not be treated as KEL values.
bool on_list(const LIST_CELL* list, const void* p) {
  for (; list != nullptr; list = list->next)
    if (list->value == static_cast<const KelObject*>(p)) return true;
  return false;
}
}  // namespace

int new_pattern_node_p(const PATTERN_NODE* node) { return on_list(new_pattern_nodes, node) ? 1 : 0; }
int new_join_p(const JOIN_NODE* join) { return on_list(new_joins, join) ? 1 : 0; }

void note_new_pattern_node(PATTERN_NODE* node) {
  // A node shared by several patterns of the rule is noted more than once, so the check keeps the
  // list free of duplicates.
  if (!on_list(new_pattern_nodes, node))
    new_pattern_nodes = make_list_cell(reinterpret_cast<kel_object>(node), new_pattern_nodes);
}

void note_new_join(JOIN_NODE* join) {
  if (!on_list(new_joins, join)) new_joins = make_list_cell(reinterpret_cast<kel_object>(join), new_joins);
}

void free_new_node_list(LIST_CELL* list) { free_list_cells(list); }

// ---------------------------------------------------------------- element expressions

int constant_element_test_p(const EXPR_NODE* e) {
  if (!is_call_of(e, eq_function)) return 0;
  const EXPR_NODE* a = e->first_arg;
  // Only EQ with the marked element first and one constant second qualifies. The reversed order, a
  // third argument or a call as second argument makes it an ordinary predicate test.
  if (!is_current_element_ref(a) || a->next == nullptr) return 0;
  const EXPR_NODE* c = a->next;
  return !expr_is_call(c) && c->op != nullptr && c->next == nullptr ? 1 : 0;
}

int variable_equality_test_p(const EXPR_NODE* e) {
  if (!is_call_of(e, eq_function)) return 0;
  const EXPR_NODE* a = e->first_arg;
  return a != nullptr && is_variable_ref(a) && a->next != nullptr && is_variable_ref(a->next) &&
                 a->next->next == nullptr
             ? 1
             : 0;
}

// In AND(EQ(element, a), other) this gives a, although constant_element_test_p refuses the AND. A
// non-null result therefore does not mean that the constant is the whole test.
kel_object element_test_constant(const EXPR_NODE* e) {
  if (constant_element_test_p(e)) return e->first_arg->next->op;
  if (is_call_of(e, and_function))
    for (const EXPR_NODE* a = e->first_arg; a != nullptr; a = a->next)
      if (constant_element_test_p(a)) return a->first_arg->next->op;
  return nullptr;
}

namespace {

// Marks the references in one expression node and, recursively, in its
// arguments; the node's siblings (the tests of the later elements, which
// read the value bound here) are left alone.
void mark_refs_in(EXPR_NODE* e, int32_t number, int16_t value_index) {
  if (is_variable_ref(e)) {
    // The arguments of a variable reference are read in the order kind, name, pattern number,
    // value index; a reference with fewer is left as it is.
    EXPR_NODE* kind = e->first_arg;
    EXPR_NODE* name = kind != nullptr ? kind->next : nullptr;
    EXPR_NODE* pattern = name != nullptr ? name->next : nullptr;
    EXPR_NODE* index = pattern != nullptr ? pattern->next : nullptr;
    if (kind != nullptr && kind->op == PATTERN_NAME && pattern != nullptr && index != nullptr) {
      // PSEUDO_SYMBOL in place of a number counts as the pattern at hand, whatever its number.
      bool same_pattern = pattern->op == PSEUDO_SYMBOL ||
                          (pattern->op != nullptr && kel_type(pattern->op) == KT_INTEGER && pattern->op->u.i == number);
      bool same_index = index->op != nullptr && kel_type(index->op) == KT_INTEGER && index->op->u.i == value_index;
      if (same_pattern && same_index) {
        // With number 2 and value index 3, the reference (PATTERN_NAME, x, 2, 3) becomes
        // (CURRENT_ELEMENT_NAME, x). The name is unlinked before the two dropped leaves are freed
        // together.
        kind->op = CURRENT_ELEMENT_NAME;
        name->next = nullptr;
        free_binding_list(pattern);
      }
    }
    return;
  }
  if (expr_is_call(e))
    for (EXPR_NODE* a = e->first_arg; a != nullptr; a = a->next) mark_refs_in(a, number, value_index);
}

}  // namespace

void mark_current_element_refs(EXPR_NODE* e, int16_t pattern_number, int16_t value_index) {
  // References carry the pattern's number unsigned; a negated pattern's own
  // number is negative.
  int32_t number = pattern_number < 0 ? -static_cast<int32_t>(pattern_number) : pattern_number;
  if (e != nullptr) mark_refs_in(e, number, value_index);
}

void set_pattern_node_test(PATTERN_NODE* node, const VARIABLE_ENTRY* descriptor, EXPR_NODE* expression) {
  // Without a descriptor the pattern number passed is 0, and set_node_test then leaves the node
  // unchanged.
  set_node_test(node, descriptor, expression, descriptor != nullptr ? descriptor->pattern : 0, nullptr);
}

// ---------------------------------------------------------------- adding patterns

PATTERN_NODE* add_fact_pattern(EXPR_NODE* elements, int16_t pattern_number, int32_t priming) {
  // Takes over the element list: each expression is freed once its node is found or made. The
  // result is the end node, which an equal pattern added later shares. After (a ?x b), the pattern
  // (a ?x c) reuses the relation a and the ?x node and gets new nodes for c and the end.
  Placement place;
  place.top = true;
  int16_t element_number = 1;
  EXPR_NODE* e = elements;
  kel_object key = e != nullptr && constant_element_test_p(e) ? element_test_constant(e) : nullptr;
  // A constant of another type, such as an integer, makes no relation; its pattern goes to the
  // variable-relation list and tests the first element in a node.
  if (key != nullptr && (kel_type(key) == KT_SYMBOL || kel_type(key) == KT_SEQUENCE)) {
    place.relation = find_or_make_relation(key);
    // The relation stands for the first element, so the nodes start with the second. This matches
    // drive_fact, which enters a relation's nodes at position 1.
    element_number = 2;
    EXPR_NODE* rest = e->next;
    free_one_expression(e);
    e = rest;
  }
  PATTERN_NODE* level = *level_head(place);

  // Share what can be shared.
  while (e != nullptr) {
    const VARIABLE_ENTRY* d = find_position_entry(pattern_number, element_number);
    ElementKind k = kind_of(d);
    KEL_CODE* fresh = nullptr;
    PATTERN_NODE* found = nullptr;
    place.last = nullptr;
    for (PATTERN_NODE* n = level; n != nullptr; n = n->next) {
      // Kept up to date on each step: when nothing matches, it names the final sibling, after
      // which place_node links the new node.
      place.last = n;
      if (compatible(n, k) && same_test(n, e, d, pattern_number, &fresh)) {
        found = n;
        break;
      }
    }
    if (found == nullptr) {
      // New nodes for this element and every one after it.
      while (e != nullptr) {
        d = find_position_entry(pattern_number, element_number);
        PATTERN_NODE* n = make_pattern_node();
        n->flags = PN_FACT;
        place_node(n, place);
        set_node_test(n, d, e, pattern_number, fresh);
        // The code compiled during the scan belongs to the first unmatched element only;
        // set_node_test has taken it, and the next elements compile their own.
        fresh = nullptr;
        if (priming) note_new_pattern_node(n);
        EXPR_NODE* rest = e->next;
        free_one_expression(e);
        e = rest;
        ++element_number;
        place = Placement{};
        place.parent = n;
      }
      PATTERN_NODE* end = make_pattern_node();
      end->flags = PN_FACT | PN_END | PN_CLOSE;
      place_node(end, place);
      if (priming) note_new_pattern_node(end);
      return end;
    }
    // Compiled for a sibling that did not match, or for the one that did; the shared node has its
    // own code.
    if (fresh != nullptr) free_code_object(fresh);
    // Shared nodes are noted too, because a priming drive stops at a node that is not on the list
    // and would never reach the new ones below it.
    if (priming) note_new_pattern_node(found);
    EXPR_NODE* rest = e->next;
    free_one_expression(e);
    e = rest;
    ++element_number;
    place = Placement{};
    place.parent = found;
    level = found->first_child;
  }

  // No element left: an end node at this level, or a new one.
  place.last = nullptr;
  // Reached when each element was shared, or when the relation key was the entire pattern, as in
  // (a); in that case level is the relation's own top list.
  for (PATTERN_NODE* n = level; n != nullptr; n = n->next) {
    place.last = n;
    if (n->flags & PN_END) {
      if (priming) note_new_pattern_node(n);
      return n;
    }
  }
  PATTERN_NODE* end = make_pattern_node();
  end->flags = PN_FACT | PN_END | PN_CLOSE;
  place_node(end, place);
  if (priming) note_new_pattern_node(end);
  return end;
}

// A new schema pattern node goes last among its parent's children, or, with
// no parent, tops a new strand of its own.
static void attach_schema_node(PATTERN_NODE* n, PATTERN_NODE* parent, void** strand, const SchemaPatternServices& s) {
  // A strand's top node has the strand itself as parent, not a pattern node. The caller's strand
  // variable is set as well, so the nodes that follow and the final registration use the new
  // strand.
  if (parent == nullptr) {
    n->flags |= PN_TOP;
    *strand = s.create_schema_strand(n);
    n->parent = *strand;
    return;
  }
  n->parent = parent;
  PATTERN_NODE** link = &parent->first_child;
  while (*link != nullptr) {
    n->previous = *link;
    link = &(*link)->next;
  }
  *link = n;
}

// Takes over the element list like add_fact_pattern, but works in two passes: a scan that only
// compares, then a walk that consumes the elements. The services used for the end value and for
// registering the pattern are optional; the four checked here are required.
PATTERN_NODE* add_schema_pattern_nodes(EXPR_NODE* elements, int16_t pattern_number, int32_t priming) {
  const SchemaPatternServices& s = schema_pattern_services;
  if (s.first_strand == nullptr || s.strand_top == nullptr || s.strand_next == nullptr ||
      s.create_schema_strand == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: ADD_SCHEMA_PATTERN_NODES found no schema system.");
  // A strand is reused only when more than one leading element is shared
  // along it.
  void* strand = nullptr;
  PATTERN_NODE* shared = nullptr;
  int shared_count = 0;
  for (void* t = s.first_strand(); t != nullptr; t = s.strand_next(t)) {
    PATTERN_NODE* level = s.strand_top(t);
    PATTERN_NODE* last_shared = nullptr;
    int count = 0;
    int16_t element_number = 1;
    // Stops at the first element without a matching node or where the strand has no further nodes,
    // so count is the length of the shared prefix.
    for (EXPR_NODE* e = elements; e != nullptr && level != nullptr; e = e->next, ++element_number) {
      const VARIABLE_ENTRY* d = find_position_entry(pattern_number, element_number);
      ElementKind k = kind_of(d);
      PATTERN_NODE* found = nullptr;
      for (PATTERN_NODE* n = level; n != nullptr; n = n->next) {
        // The code lives for one comparison only, since the scan may give this strand up and must
        // leave nothing behind.
        KEL_CODE* fresh = nullptr;
        bool same = compatible(n, k) && same_test(n, e, d, pattern_number, &fresh);
        if (fresh != nullptr) free_code_object(fresh);
        if (same) {
          found = n;
          break;
        }
      }
      if (found == nullptr) break;
      ++count;
      last_shared = found;
      level = found->first_child;
    }
    // The first strand that shares two or more elements is taken, even when a later one would
    // share more.
    if (count > 1) {
      strand = t;
      shared = last_shared;
      shared_count = count;
      break;
    }
  }
  // The shared prefix is taken over; the rest gets new nodes.
  EXPR_NODE* e = elements;
  int16_t element_number = 1;
  PATTERN_NODE* parent = nullptr;
  if (strand != nullptr) {
    PATTERN_NODE* n = s.strand_top(strand);
    for (int i = 0; i < shared_count; ++i) {
      const VARIABLE_ENTRY* d = find_position_entry(pattern_number, element_number);
      ElementKind k = kind_of(d);
      // Repeats the comparisons of the scan, because only now that the strand is settled may the
      // elements be freed and the nodes noted.
      for (; n != nullptr; n = n->next) {
        KEL_CODE* fresh = nullptr;
        bool same = compatible(n, k) && same_test(n, e, d, pattern_number, &fresh);
        if (fresh != nullptr) free_code_object(fresh);
        if (same) break;
      }
      if (priming) note_new_pattern_node(n);
      parent = n;
      EXPR_NODE* rest = e->next;
      free_one_expression(e);
      e = rest;
      ++element_number;
      n = n->first_child;
    }
    (void)shared;
  }
  // When no strand was chosen, parent is still null and the first node made here starts a new one;
  // each later node becomes a child of the one before.
  while (e != nullptr) {
    const VARIABLE_ENTRY* d = find_position_entry(pattern_number, element_number);
    PATTERN_NODE* n = make_pattern_node();
    attach_schema_node(n, parent, &strand, s);
    set_node_test(n, d, e, pattern_number, nullptr);
    if (d == nullptr && !is_nop(e)) {
      // A test on the pattern as a whole (an ancestor test in place of an
      // IS-A or INSTANCE-OF slot) stands for no element: the node only
      // runs it.
      n->flags |= PN_PREDICATE_TEST;
      n->test = compile_element_test(e, nullptr, pattern_number);
      if (plain_test_code(node_code(n))) n->flags |= PN_PLAIN_TEST;
    }
    if (priming) note_new_pattern_node(n);
    EXPR_NODE* rest = e->next;
    free_one_expression(e);
    e = rest;
    ++element_number;
    parent = n;
  }
  // An end node is shared only if its test equals the end value for this pattern; several end
  // nodes with different values can therefore stand under one parent.
  PATTERN_NODE* end = nullptr;
  if (parent != nullptr)
    for (PATTERN_NODE* n = parent->first_child; n != nullptr && end == nullptr; n = n->next)
      if ((n->flags & PN_END) && n->test == (s.schema_end_value ? s.schema_end_value(pattern_number) : nullptr))
        end = n;
  if (end == nullptr) {
    end = make_pattern_node();
    end->flags = PN_END;
    end->test = s.schema_end_value != nullptr ? s.schema_end_value(pattern_number) : nullptr;
    attach_schema_node(end, parent, &strand, s);
  }
  if (priming) note_new_pattern_node(end);
  if (s.add_schema_pattern != nullptr) s.add_schema_pattern(strand, pattern_number, end);
  return end;
}

// ---------------------------------------------------------------- drives

namespace {

// Gives the error context back however a drive leaves.
struct DriveContext {
  int16_t location;
  kel_object fact;
  PATTERN_NODE* node;
  std::vector<kel_object> saved_values, saved_sequences;
  std::vector<uintptr_t> saved_positions;
  DriveContext(kel_object f) : location(current_location), fact(current_fact), node(current_pattern_node) {
    // Only a nested drive has something to keep. The vectors are copied at full capacity, because
    // the outer drive's use of them is not known here.
    if (drive_depth > 0) {
      kel_object* v = values_slots();
      saved_values.assign(v, v + bound_values->capacity);
      kel_object* s = sequence_slots();
      saved_sequences.assign(s, s + sequence_stack->capacity);
      uintptr_t* p = position_slots();
      saved_positions.assign(p, p + position_stack->capacity);
    }
    // Counted up after the copy, so that the test above sees the outer drives alone.
    ++drive_depth;
    current_location = 1;
    current_fact = f;
  }
  ~DriveContext() {
    --drive_depth;
    if (!saved_values.empty()) {
      // The vectors may have grown during the inner drive; the saved size still fits, and the
      // slots are fetched again to write into the current storage.
      std::memcpy(values_slots(), saved_values.data(), saved_values.size() * sizeof(kel_object));
      std::memcpy(sequence_slots(), saved_sequences.data(), saved_sequences.size() * sizeof(kel_object));
      std::memcpy(position_slots(), saved_positions.data(), saved_positions.size() * sizeof(uintptr_t));
    }
    current_location = location;
    current_fact = fact;
    current_pattern_node = node;
  }
};

void drive_node(DRIVE_STATE* st, PATTERN_NODE* n, int16_t level, uint32_t position) {
  position_slots()[level] = position;
  st->node = n;
  st->level = level;
  fact_pat_drive(st);
}

}  // namespace

// Tries three sets of top nodes: those keyed by the first element, those keyed by the whole
// proposition, and those without a key. The proposition must have at least one element, since the
// first is read without a check.
void drive_fact(FACT* fact, int32_t priming) {
  DriveContext context(fact_object(fact));
  kel_object proposition = fact->proposition;
  DRIVE_STATE st{nullptr, nullptr, nullptr, 0, 1, priming, 0, 0};
  PrimingReuse reuse;
  // New instantiations are put in front of the list, so from this head on it still holds exactly
  // those that existed before the drive.
  reuse.old_head = fact->instantiations;
  struct ReuseScope {
    PrimingReuse* saved;
    ReuseScope(PrimingReuse* r) : saved(priming_reuse) { priming_reuse = r; }
    ~ReuseScope() { priming_reuse = saved; }
  } reuse_scope(priming ? &reuse : nullptr);
  values_slots()[0] = fact_object(fact);
  sequence_slots()[0] = proposition;
  uint32_t length = seq_count(proposition);

  // The patterns keyed by the first element. Under a SEQUENCE key an end
  // node at the top is a wholly constant pattern equal to that sequence: it
  // matches the proposition (below), never a fact that merely begins with it.
  kel_object first = seq_elements(proposition)[0];
  if (RELATION* r = find_relation(first))
    for (PATTERN_NODE* n = r->first_node; n != nullptr; n = n->next) {
      if ((n->flags & PN_END) && kel_type(first) == KT_SEQUENCE) continue;
      sequence_slots()[0] = proposition;
      st.value_count = 1;
      // Position 1, because the key has already matched element 0. For the pattern (a) the top
      // node is an end node: it matches the fact (a), of length 1, but not (a b).
      drive_node(&st, n, 0, 1);
    }
  // Wholly constant patterns: the entry keyed by the whole proposition.
  // Every end node of its list is driven (the list also holds the paths
  // of longer patterns that begin with this sequence as an element, which
  // an exhausted proposition cannot match).
  if (RELATION* r = find_relation(proposition))
    for (PATTERN_NODE* n = r->first_node; n != nullptr; n = n->next) {
      if (!(n->flags & PN_END)) continue;
      sequence_slots()[0] = proposition;
      st.value_count = 1;
      // Starts past the last element, which is the condition under which an end node accepts.
      drive_node(&st, n, 0, length);
    }
  for (PATTERN_NODE* n = variable_relation_nodes; n != nullptr; n = n->next) {
    sequence_slots()[0] = proposition;
    st.value_count = 1;
    drive_node(&st, n, 0, 0);
  }
}

// Matches one node against the current position and recurses into its children, so each complete
// path to an end node is one match. A node that does not fit simply returns. On a normal return
// the state is as it was on entry, which lets the caller go on to the next sibling.
void fact_pat_drive(DRIVE_STATE* st) {
  PATTERN_NODE* n = st->node;
  if (st->priming && !new_pattern_node_p(n)) return;
  const int16_t level = st->level;
  const uint16_t value_count = st->value_count;
  kel_object s = sequence_slots()[level];
  const uint32_t len = seq_count(s);
  const uint32_t pos = static_cast<uint32_t>(position_slots()[level]);
  const uint16_t flags = n->flags;
  // With nothing left in the sequence, only a closing or end node, or a segment taking an empty
  // run, can still match. With elements left, a closing node cannot, so (a ?x) does not match (a 1
  // 2).
  if (pos >= len) {
    if (!(flags & PN_CLOSE) && !((flags & PN_SEGMENT) && (flags & PN_TAKES_ELEMENT))) return;
  } else if (flags & PN_CLOSE) {
    return;
  }
  PATTERN_NODE* saved_node = current_pattern_node;
  current_pattern_node = n;

  // Setting value_count back drops the values bound below this node. Slots of deeper levels need
  // no repair, since an opening bracket writes them before they are read.
  auto restore = [&] {
    st->node = n;
    st->level = level;
    st->value_count = value_count;
    if (level >= 0) {
      position_slots()[level] = pos;
      sequence_slots()[level] = s;
    }
    current_pattern_node = saved_node;
  };
  auto drive_children = [&](int16_t at_level) {
    for (PATTERN_NODE* c = n->first_child; c != nullptr; c = c->next) {
      st->node = c;
      st->level = at_level;
      fact_pat_drive(st);
    }
  };

  // A complete match. The values gathered so far become one instantiation of the fact, and each
  // join concerned gets a queued change; no join is run here.
  if ((flags & PN_END) && pos >= len) {
    FACT* fact = object_fact(values_slots()[0]);
    // A test that ran during the drive may have retracted the fact; it then gets no further
    // instantiations.
    if (!fact_retracted(fact)) {
      RHS_BIND* b = st->priming ? reusable_instantiation(n, values_slots(), st->value_count) : nullptr;
      if (b == nullptr) {
        b = make_rhs_bind(n, st->value_count);
        kel_object* dst = rhs_values(b);
        const kel_object* src = values_slots();
        for (uint16_t i = 0; i < st->value_count; ++i) {
          dst[i] = src[i];
          // The segment branch releases its run after driving the children, so the instantiation
          // needs a hold of its own. Slot 0 is the fact and is left out.
          if (i > 0 && kel_type(src[i]) == KT_SEQUENCE) hold_sequence(src[i]);
        }
        b->next = fact->instantiations;
        fact->instantiations = b;
      }
      for (JOIN_NODE* j = n->first_join; j != nullptr; j = j->next_join_of_node)
        if (!st->priming || new_join_p(j)) queue_network_change(1, b, j);
    }
    restore();
    return;
  }

  if (flags & PN_SINGLE) {
    kel_object element = nullptr;
    if (flags & PN_TAKES_ELEMENT) {
      // pos is below the length here: the check at the top has already turned away this kind of
      // node on an exhausted sequence.
      element = seq_elements(s)[pos];
      position_slots()[level] = pos + 1;
    }
    bool match = false;
    if (flags & PN_CONSTANT_TEST)
      match = element == node_constant(n);
    else if (flags & PN_PREDICATE_TEST)
      match = predicate_holds(n, element, values_slots());
    else if (flags & PN_NO_TEST)
      match = true;
    if (match) {
      // Bound only after the test has passed, so a failed match adds no value; the children then
      // see the element at the next value index.
      if (flags & PN_BINDS) push_bound_value(st, element);
      drive_children(level);
    }
    restore();
    return;
  }

  if (flags & PN_SEGMENT) {
    const kel_object* rest = seq_elements(s) + pos;
    PATTERN_NODE* first = n->first_child;
    // For a run, a constant is compared by identity too, which works because take interns the
    // sequence.
    auto test = [&](kel_object run) {
      if (flags & PN_CONSTANT_TEST) return run == node_constant(n);
      if (flags & PN_PREDICATE_TEST) return predicate_holds(n, run, values_slots());
      return true;
    };
    // The run is released once its children have been driven. An instantiation that keeps it has
    // taken its own hold by then.
    auto take = [&](uint32_t k) {
      kel_object run = intern_sequence(rest, k);
      if (!temporary_objects) hold_sequence(run);
      return run;
    };
    // When an end node is the sole child, only the run that takes the whole rest can match. For (a
    // $?x) on (a 1 2 3) this tries (1 2 3) alone instead of four runs.
    if (first != nullptr && (first->flags & PN_END) && first->next == nullptr) {
      kel_object run = take(len - pos);
      if (flags & PN_BINDS) push_bound_value(st, run);
      position_slots()[level] = len;
      try {
        if (test(run)) drive_children(level);
      } catch (...) {
        // An error in the test or further down must not leave the run held, so it is released
        // before the exception goes on.
        release_sequence(run);
        throw;
      }
      release_sequence(run);
    } else {
      // Tries each length including zero: at position 1 of (a 1 2) the runs are (), (1) and (1 2).
      // The children decide which splits fit, and more than one may.
      for (uint32_t k = 0; pos + k <= len; ++k) {
        kel_object run = take(k);
        // Drops the run bound for the previous split, so the new one takes the same value index.
        st->value_count = value_count;
        if (flags & PN_BINDS) push_bound_value(st, run);
        position_slots()[level] = pos + k;
        try {
          if (test(run)) drive_children(level);
        } catch (...) {
          release_sequence(run);
          throw;
        }
        release_sequence(run);
        rest = seq_elements(s) + pos;
      }
    }
    restore();
    return;
  }

  if (flags & PN_OPEN) {
    kel_object element = seq_elements(s)[pos];
    if (kel_type(element) != KT_SEQUENCE) {
      restore();
      return;
    }
    // The outer position moves past the nested sequence before the descent, so matching continues
    // behind it once the bracket closes. In (a (b c) d), level 0 goes to position 2 while level 1
    // runs over (b c); the closing node then returns to level 0 at d.
    position_slots()[level] = pos + 1;
    ensure_level(level + 1);
    sequence_slots()[level + 1] = element;
    position_slots()[level + 1] = 0;
    drive_children(static_cast<int16_t>(level + 1));
    restore();
    return;
  }

  if (flags & PN_CLOSE) {
    int16_t outer = static_cast<int16_t>(level - 1);
    // No outer level is left but the state carries a schema, so the match goes on in the schema
    // system. The children are given to the hook with END_IGNORE_NAME pushed as a value, and
    // without a hook nothing is driven.
    if (outer < 0 && st->schema != nullptr) {
      push_bound_value(st, END_IGNORE_NAME);
      if (schema_pat_drive_hook != nullptr)
        for (PATTERN_NODE* c = n->first_child; c != nullptr; c = c->next)
          schema_pat_drive_hook(outer, c, st->value_count, st->schema, st->remaining_values, st->priming,
                                st->segment_flag, st->slot_variable_flag);
      restore();
      return;
    }
    // Level 0 without a schema has nothing to return to, and the path ends here without a match.
    if (outer >= 0) drive_children(outer);
    restore();
    return;
  }

  // A structural node that neither opens nor closes consumes nothing and passes the position on to
  // its children.
  if (flags & PN_STRUCTURAL) {
    drive_children(level);
    restore();
    return;
  }

  // The state is put back first, so the error is raised with the drive as it was before this node.
  restore();
  a_error(DEFAULT_ERROR_SYMBOL, "Internal error: FACT_PAT_DRIVE found improper pattern node.");
}
