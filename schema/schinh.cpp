// Parents and the extended hierarchy (children lists, the root list, all
// ancestors, all descendants, detaching a removed class) and the
// inheritance vectors: the hierarchical codes that answer whether one
// schema inherits from another with one prefix test.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/ex.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "schema/schema.h"
#include "schema/schpat.h"

// ---------------------------------------------------------------- the root list

namespace {
// The names on the root list, for the membership test.
std::unordered_set<kel_object> root_names;
}  // namespace

// The set and the list must change together. A name already in the set is ignored, so the list
// holds it once. New names go to the front, which construct_inh_vec relies on to find the newest
// root first.
void add_root(kel_object name) {
  if (!root_names.insert(name).second) return;
  schema_root_list = make_list_cell(name, schema_root_list);
}

void remove_root(kel_object name) {
  // A name that is not a root costs one set lookup and leaves the list unwalked.
  if (root_names.erase(name) == 0) return;
  schema_root_list = remove_list_value(schema_root_list, name);
}

// Both halves are emptied together, or add_root would refuse names that the list no longer holds.
// The cells are dropped here, not freed.
void forget_roots() {
  root_names.clear();
  schema_root_list = nullptr;
}

// ---------------------------------------------------------------- parents

void insert_parent_references(SCHEMA* s) {
  // The schema's ancestry is new: its pattern index (and those below it)
  // is made again before the next drive.
  note_spc_stale(s->name);
  // The first entry holds the parents, for classes and instances alike.
  SLOT_VALUE* parents = schema_entries(s)[0].values;
  if (parents == nullptr) {
    add_root(s->name);
    return;
  }
  // The name goes to the front of each parent's children list, so the newest child is met first
  // when construct_inh_vec looks for a sibling code.
  for (SLOT_VALUE* p = parents; p != nullptr; p = p->next) {
    SCHEMA* ps = get_symbol_schema(p->value);
    if (ps == nullptr || !is_class(ps))
      a_error(DEFAULT_ERROR_SYMBOL, "Internal error: Bad parents in INSERT_PARENT_REFERENCES.");
    as_normal(ps)->children = make_list_cell(s->name, as_normal(ps)->children);
  }
}

// Undoes insert_parent_references. It reads the parents from the schema itself, so it must run
// while the first entry still holds the parents that were entered.
void remove_parent_references(SCHEMA* s) {
  SLOT_VALUE* parents = schema_entries(s)[0].values;
  if (parents == nullptr) {
    remove_root(s->name);
    return;
  }
  for (SLOT_VALUE* p = parents; p != nullptr; p = p->next) {
    SCHEMA* ps = get_symbol_schema(p->value);
    if (ps == nullptr || !is_class(ps) || !list_member(as_normal(ps)->children, s->name))
      a_error(DEFAULT_ERROR_SYMBOL, "Internal error: Bad parents in REMOVE_PARENT_REFERENCES.");
    as_normal(ps)->children = remove_list_value(as_normal(ps)->children, s->name);
  }
}

// ---------------------------------------------------------------- the extended hierarchy

namespace {

// The cache of the last ancestor list; while holds are taken, replaced
// lists wait in the retired list instead of being freed.
SLOT_VALUE* extended_parents_cache = nullptr;
// A count and not a flag, so that holds can nest.
int ancestor_cache_holds = 0;
std::vector<SLOT_VALUE*> retired_ancestor_lists;

bool value_in(const SLOT_VALUE* list, kel_object v) { return slot_value_member_p(list, v) != 0; }

}  // namespace

AncestorCacheHold::AncestorCacheHold() { ++ancestor_cache_holds; }
// Only the end of the outermost hold frees the retired lists; an inner one ending leaves them
// valid for the code around it.
AncestorCacheHold::~AncestorCacheHold() {
  if (--ancestor_cache_holds == 0) {
    for (SLOT_VALUE* l : retired_ancestor_lists) free_slot_value_list(l);
    retired_ancestor_lists.clear();
  }
}

// Under a hold the list is set aside, because a caller may still be walking it. Either way the
// cache pointer is cleared, so the same list is not released twice.
void free_extended_parents_cache() {
  if (extended_parents_cache != nullptr) {
    if (ancestor_cache_holds > 0)
      retired_ancestor_lists.push_back(extended_parents_cache);
    else
      free_slot_value_list(extended_parents_cache);
  }
  extended_parents_cache = nullptr;
}

// After CLEAR the engine's memory is new: nothing is freed.
void forget_extended_parents_cache() {
  extended_parents_cache = nullptr;
  retired_ancestor_lists.clear();
}

// Collects the ancestors level by level. The caller must not free the answer: it belongs to the
// cache, or for a slot schema it is the schema's own value list. The next call releases the cached
// list, so a caller that needs it longer must take an AncestorCacheHold.
SLOT_VALUE* build_extended_parents(SCHEMA* s) {
  free_extended_parents_cache();
  if (is_slot_schema(s)) return as_slot_schema(s)->entries[0].values;
  SLOT_VALUE* current = copy_slot_value_list(schema_entries(s)[0].values, 1);
  SLOT_VALUE* result = nullptr;
  while (current != nullptr) {
    SLOT_VALUE* next = nullptr;
    while (current != nullptr) {
      SLOT_VALUE* cell = current;
      current = cell->next;
      SCHEMA* p = get_symbol_schema(cell->value);
      if (p == nullptr) {
        free_slot_value_list(cell);
        free_slot_value_list(current);
        free_slot_value_list(next);
        free_slot_value_list(result);
        schema_change_failed = 1;
        a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: BUILD_EXTENDED_PARENTS found false parentage.");
      }
      if (!is_slot_schema(p))
        for (SLOT_VALUE* g = schema_entries(p)[0].values; g != nullptr; g = g->next) {
          // Each ancestor is taken once, however many paths lead to it. If s has parents b and c,
          // both below d, then b puts d in next and c finds it there, giving d, c, b. The cell in
          // hand is in none of the three lists at this point, so it is compared separately.
          if (value_in(result, g->value) || value_in(current, g->value) || value_in(next, g->value) ||
              g->value == cell->value)
            continue;
          SLOT_VALUE* n = make_slot_value(g->value, 0, 0);
          // Logical support goes along with the value, so an ancestor reached through this parent
          // keeps the support of that link.
          if (g->flags & kEntryLogical) {
            n->flags |= kEntryLogical;
            n->log_support = g->log_support;
          }
          n->next = next;
          next = n;
        }
      cell->next = result;
      result = cell;
    }
    current = next;
  }
  extended_parents_cache = result;
  return result;
}

// The same level by level walk, downwards. Unlike the ancestors, the result is not cached, so it
// is left to the caller. Later levels end up in front: with children b and c of s, and d below b,
// the walk ends as d before b.
LIST_CELL* build_extended_children(SCHEMA* s) {
  if (!is_class(s)) return nullptr;
  LIST_CELL* current = merge_sorted_lists(as_normal(s)->children, nullptr);
  LIST_CELL* result = nullptr;
  while (current != nullptr) {
    LIST_CELL* next = nullptr;
    while (current != nullptr) {
      LIST_CELL* cell = current;
      current = cell->next;
      SCHEMA* c = get_symbol_schema(cell->value);
      if (c == nullptr) {
        // The cell still links to the rest of current, so it is cut off first; otherwise the rest
        // would be freed twice.
        cell->next = nullptr;
        free_list_cells(cell);
        free_list_cells(current);
        free_list_cells(next);
        free_list_cells(result);
        schema_change_failed = 1;
        a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: BUILD_EXTENDED_CHILDREN found false children.");
      }
      // Only classes are opened further; other children are taken as leaves.
      if (is_class(c))
        for (LIST_CELL* g = as_normal(c)->children; g != nullptr; g = g->next)
          if (!list_member(result, g->value) && !list_member(current, g->value) && !list_member(next, g->value) &&
              g->value != cell->value)
            next = make_list_cell(g->value, next);
      cell->next = result;
      result = cell;
    }
    current = next;
  }
  return result;
}

void replace_spc_in_subtree(SCHEMA* s, void* old_spc, void* new_spc, int32_t free_vectors) {
  if (!is_normal_layout(s)) return;
  NORMAL_SCHEMATA* n = as_normal(s);
  // Worked out before spc is overwritten, because it also decides below whether the walk goes
  // deeper.
  bool own = n->spc == old_spc;
  if (own)
    n->spc = new_spc;
  else if (n->spc != nullptr && static_cast<SPC_NODE*>(n->spc)->link == old_spc)
    static_cast<SPC_NODE*>(n->spc)->link = static_cast<SPC_NODE*>(new_spc);
  if (free_vectors) free_inh_vecs(n);
  // A schema with an spc of its own shields those below it, so the walk stops there once its link
  // is mended. Freeing vectors lifts that limit, since codes all the way down are built from the
  // codes above. In a lattice a schema may be visited twice; free_inh_vecs does nothing the second
  // time.
  if (free_vectors || own)
    for (LIST_CELL* c = n->children; c != nullptr; c = c->next) {
      SCHEMA* child = get_symbol_schema(c->value);
      if (child != nullptr && is_normal_layout(child)) replace_spc_in_subtree(child, old_spc, new_spc, free_vectors);
    }
}

void detach_children(NORMAL_SCHEMATA* s, void* spc) {
  if (!is_class(s) || s->children == nullptr) return;
  // One list with the class's name serves as the values to delete for all children, and is freed
  // after the loop.
  LIST_CELL* name = make_list_cell(s->name, nullptr);
  for (LIST_CELL* c = s->children; c != nullptr; c = c->next) {
    SCHEMA* child = get_symbol_schema(c->value);
    if (child == nullptr) continue;
    // The codes below are built on this class's code, so they are dropped throughout the child's
    // subtree, together with its use of the old spc.
    if (is_normal_layout(child)) replace_spc_in_subtree(child, spc, nullptr, 1);
    // An instance names the class in INSTANCE-OF, a class in IS-A; both keep it in their first
    // entry.
    SLOT_SCHEMATA* relation = as_slot_schema(is_instance(child) ? instance_of_slot_schema : is_a_slot_schema);
    free_slot_group_list(delete_slot_values(child, relation, &schema_entries(child)[0], name, 0, 0, 0, 1));
  }
  free_list_cells(name);
}

// ---------------------------------------------------------------- inheritance vectors

namespace {

// Two nibbles share a byte and an odd one takes a whole byte, so length 3 needs 2 bytes.
// Allocation and freeing both use this, so a vector's length must not change after it is made.
size_t inh_vec_units(uint16_t length) { return units_for(sizeof(INHERITANCE_VECTOR) + (length + 1u) / 2u); }

// Even positions are the high half of a byte and odd ones the low half: nibble 2 is the high half
// of byte 1. code_prefix_of needs this order to compare whole bytes.
void set_nibble(INHERITANCE_VECTOR* v, uint16_t i, uint8_t value) {
  uint8_t& byte = inh_nibbles(v)[i / 2];
  if (i % 2 == 0)
    byte = static_cast<uint8_t>((byte & 0x0F) | (value << 4));
  else
    byte = static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F));
}

// Nibbles past the old length stay zero and extra ones are cut off. The link and the flags are not
// copied, so the result stands alone.
INHERITANCE_VECTOR* copy_with_length(const INHERITANCE_VECTOR* v, uint16_t length) {
  INHERITANCE_VECTOR* c = alloc_inh_vec(length);
  uint16_t n = v->length < length ? v->length : length;
  for (uint16_t i = 0; i < n; ++i) set_nibble(c, i, inh_nibble(v, i));
  return c;
}

// Copies of every vector of a chain, in order, with the given tail.
INHERITANCE_VECTOR* copy_chain(const INHERITANCE_VECTOR* chain, INHERITANCE_VECTOR* tail) {
  INHERITANCE_VECTOR* head = nullptr;
  // link points at the field that the next copy goes into, so an empty chain simply gives the
  // tail.
  INHERITANCE_VECTOR** link = &head;
  for (; chain != nullptr; chain = chain->next) {
    *link = copy_inh_vec(chain);
    link = &(*link)->next;
  }
  *link = tail;
  return head;
}

bool code_prefix_of(const INHERITANCE_VECTOR* prefix, const INHERITANCE_VECTOR* v) {
  if (v->length < prefix->length) return false;
  uint16_t bytes = static_cast<uint16_t>((prefix->length + 1) / 2);
  // An empty code is a prefix of any other; leaving here also keeps bytes - 1 from going below
  // zero.
  if (bytes == 0) return true;
  const uint8_t* a = inh_nibbles(prefix);
  const uint8_t* b = inh_nibbles(v);
  if (std::memcmp(a, b, bytes - 1) != 0) return false;
  if (prefix->length % 2 == 0) return a[bytes - 1] == b[bytes - 1];
  // With an odd length only the high half of the last byte belongs to the prefix. For length 3,
  // byte 0 is compared whole and byte 1 by its high nibble, whatever v holds in the low one.
  return (a[bytes - 1] & 0xF0) == (b[bytes - 1] & 0xF0);
}

}  // namespace

uint8_t inh_nibble(const INHERITANCE_VECTOR* v, uint16_t i) {
  uint8_t byte = inh_nibbles(v)[i / 2];
  return i % 2 == 0 ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
}

INHERITANCE_VECTOR* alloc_inh_vec(uint16_t length) {
  INHERITANCE_VECTOR* v = static_cast<INHERITANCE_VECTOR*>(mem_alloc(inh_vec_units(length)));
  v->next = nullptr;
  v->length = length;
  v->flags = 0;
  std::memset(inh_nibbles(v), 0, (length + 1u) / 2u);
  return v;
}

void free_inh_vec(INHERITANCE_VECTOR* v) { mem_free(v, inh_vec_units(v->length)); }

INHERITANCE_VECTOR* copy_inh_vec(const INHERITANCE_VECTOR* v) { return copy_with_length(v, v->length); }

// A child's code is its parent's code plus a 0 nibble: 0 3 gives 0 3 0. Null stands for no parent
// and gives the code 0 for a first root.
INHERITANCE_VECTOR* first_child_inh_code(const INHERITANCE_VECTOR* v) {
  if (v == nullptr) return alloc_inh_vec(1);
  INHERITANCE_VECTOR* c = copy_with_length(v, static_cast<uint16_t>(v->length + 1));
  set_nibble(c, v->length, 0);
  return c;
}

// Gives the next sibling's code and leaves v unchanged; v needs at least one nibble. Siblings must
// not be prefixes of each other, or one would seem to inherit from the other. So 0 to 7 take one
// nibble, and after 7 comes 8 8, not a bare 8.
INHERITANCE_VECTOR* next_inh_code(const INHERITANCE_VECTOR* v) {
  uint16_t n = v->length;
  uint8_t d = inh_nibble(v, static_cast<uint16_t>(n - 1));
  // Covers a one-nibble digit below 7 and the second nibble of a longer one: 0 2 becomes 0 3, and
  // 8 8 becomes 8 9.
  if (d < 7 || (d >= 8 && d <= 14)) {
    INHERITANCE_VECTOR* c = copy_inh_vec(v);
    set_nibble(c, static_cast<uint16_t>(n - 1), static_cast<uint8_t>(d + 1));
    return c;
  }
  if (d == 7) {
    INHERITANCE_VECTOR* c = copy_with_length(v, static_cast<uint16_t>(n + 1));
    set_nibble(c, static_cast<uint16_t>(n - 1), 8);
    set_nibble(c, n, 8);
    return c;
  }
  // d is 15: the digit's first nibble steps on, or F F becomes F 7 0.
  uint8_t e = n >= 2 ? inh_nibble(v, static_cast<uint16_t>(n - 2)) : 15;
  if (e == 15) {
    INHERITANCE_VECTOR* c = copy_with_length(v, static_cast<uint16_t>(n + 1));
    if (n >= 2) set_nibble(c, static_cast<uint16_t>(n - 2), 15);
    set_nibble(c, static_cast<uint16_t>(n - 1), n >= 2 ? 7 : 15);
    set_nibble(c, n, n >= 2 ? 0 : 7);
    return c;
  }
  // The second nibble is used up, so the first steps on and the second restarts at 8: 8 F becomes
  // 9 8.
  INHERITANCE_VECTOR* c = copy_inh_vec(v);
  set_nibble(c, static_cast<uint16_t>(n - 2), static_cast<uint8_t>(e + 1));
  set_nibble(c, static_cast<uint16_t>(n - 1), 8);
  return c;
}

INHERITANCE_VECTOR* construct_inh_vec(NORMAL_SCHEMATA* s) {
  if (!is_normal_layout(s)) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: CONSTRUCT_INH_VEC received bad schema.");
  SLOT_VALUE* parents = schema_entries(s)[0].values;
  if (parents == nullptr) {
    // The successor of the newest root's code; roots whose codes are being
    // rebuilt (their vectors freed) get new codes when they are entered
    // again, so they are passed over.
    for (LIST_CELL* r = schema_root_list; r != nullptr; r = r->next) {
      SCHEMA* root = get_symbol_schema(r->value);
      if (root == nullptr || is_clean_instance(root) || is_slot_schema(root))
        a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: CONSTRUCT_INH_VEC found false root.");
      // The schema may already be on the root list, so it must not count as its own predecessor.
      if (root == s || as_normal(root)->inh_vecs == nullptr) continue;
      return next_inh_code(as_normal(root)->inh_vecs);
    }
    return first_child_inh_code(nullptr);
  }
  SCHEMA* first = get_symbol_schema(parents->value);
  // Null means that a parent has no code yet, so parents have to be coded before their children.
  // The parents are all tested before anything is copied, so leaving early loses no memory.
  if (first == nullptr || !is_normal_layout(first) || as_normal(first)->inh_vecs == nullptr) return nullptr;
  NORMAL_SCHEMATA* p = as_normal(first);
  INHERITANCE_VECTOR* tail;
  if (parents->next != nullptr) {
    for (SLOT_VALUE* q = parents->next; q != nullptr; q = q->next) {
      SCHEMA* qs = get_symbol_schema(q->value);
      if (qs == nullptr || !is_normal_layout(qs) || as_normal(qs)->inh_vecs == nullptr) return nullptr;
    }
    // With several parents the tail holds their complete chains. Each one is put in front of the
    // last, so for parents p and q the order is own code, q's chain, p's chain.
    tail = copy_chain(p->inh_vecs, nullptr);
    for (SLOT_VALUE* q = parents->next; q != nullptr; q = q->next)
      tail = copy_chain(as_normal(get_symbol_schema(q->value))->inh_vecs, tail);
  } else {
    // The parent's tail is copied, not shared: in a lattice a schema can be
    // reached (and its chain copied) through one parent before the codes
    // below another parent are rebuilt, and a shared tail would then
    // already be gone.
    tail = copy_chain(p->inh_vecs->next, nullptr);
  }
  INHERITANCE_VECTOR* own = nullptr;
  bool first_cell = true;
  for (LIST_CELL* c = p->children; c != nullptr && own == nullptr; c = c->next, first_cell = false) {
    SCHEMA* child = get_symbol_schema(c->value);
    if (child == nullptr || is_slot_schema(child)) {
      if (first_cell) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: CONSTRUCT_INH_VEC found illegal child.");
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: CONSTRUCT_INH_VEC found odd child.");
    }
    // Clean instances carry no code of their own; inherits_from_p uses their class's chain
    // instead.
    if (child == s || is_clean_instance(child) || as_normal(child)->inh_vecs == nullptr) continue;
    SLOT_VALUE* cp = schema_entries(child)[0].values;
    // A child whose first parent is another class has its own code under that class, so it says
    // nothing about the digits used below p.
    if (cp == nullptr || cp->value != p->name) continue;
    own = next_inh_code(as_normal(child)->inh_vecs);
  }
  // With p at 0 and its newest coded child at 0 2, the new code is 0 3; with no coded child it is
  // 0 0.
  if (own == nullptr) own = first_child_inh_code(p->inh_vecs);
  own->next = tail;
  // The tail was copied for this schema alone, and the flag tells free_inh_vecs to free it along
  // with the head.
  own->flags |= kInhOwnsTail;
  return own;
}

int32_t inherits_from_p(SCHEMA* s, kel_object ancestor) {
  if (s == nullptr) return 0;
  if (is_slot_schema(s))
    return (ancestor == SLOT_SYMBOL && !slot_is_relation(as_slot_schema(s))) ||
                   (ancestor == RELATION_SYMBOL && slot_is_relation(as_slot_schema(s)))
               ? 1
               : 0;
  if (ancestor == nullptr || kel_type(ancestor) != KT_SYMBOL) return 0;
  // A schema inherits from itself here; callers that want a strict answer must rule that out
  // first, as is_a_p does.
  if (ancestor == s->name) return 1;
  SCHEMA* p = get_symbol_schema(ancestor);
  if (p == nullptr || is_instance(p) || is_slot_schema(p)) return 0;
  const INHERITANCE_VECTOR* chain;
  if (is_clean_instance(s)) {
    NORMAL_SCHEMATA* c = instance_class(s);
    if (c == nullptr || !is_class(c)) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: INHERITS_FROM_P discovered a bad parent.");
    chain = c->inh_vecs;
  } else {
    chain = as_normal(s)->inh_vecs;
  }
  const INHERITANCE_VECTOR* code = as_normal(p)->inh_vecs;
  if (code == nullptr) return 0;
  // Only the ancestor's own code, the head of its chain, is looked for, but in each vector of the
  // schema. Code 0 1 against the chain 0 3 2, 0 1 0 fails on the first and matches the second, so
  // a parent other than the first is found too.
  for (; chain != nullptr; chain = chain->next)
    if (code_prefix_of(code, chain)) return 1;
  return 0;
}

void free_inh_vecs(NORMAL_SCHEMATA* s) {
  INHERITANCE_VECTOR* v = s->inh_vecs;
  // The pointer is cleared first, so a repeated call finds nothing to free and construct_inh_vec
  // sees the schema as not yet coded.
  s->inh_vecs = nullptr;
  if (v == nullptr) return;
  // The flag sits in the head vector, so it is read before the head is freed.
  bool all = (v->flags & kInhOwnsTail) != 0;
  while (v != nullptr) {
    INHERITANCE_VECTOR* next = v->next;
    free_inh_vec(v);
    if (!all) break;
    v = next;
  }
}
