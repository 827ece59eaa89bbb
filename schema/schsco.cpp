// Slot combinations: one shared record per distinct set of user slots, in
// one tree per slot schema (rooted at the combination of that slot alone,
// each child extending its parent by one higher id), and the positions of
// slots inside schema records.
#include "core/ex.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "schema/schema.h"

// A node's id array runs from its highest slot id down, so a child is its parent's array with one
// id put in front: 9 added to {7, 5} gives {9, 7, 5}. Lookups take slots in ascending id order and
// walk down the tree, making the nodes that are missing, and a position in the array becomes an
// entry number in a schema record. A node is non-inheriting as soon as one of its slots is, and
// this mark passes from parent to child.
SLOT_COMBINATION_NODE* make_slot_combination(uint16_t count, SLOT_SCHEMATA* slot, SLOT_COMBINATION_NODE* parent) {
  SLOT_COMBINATION_NODE* c = static_cast<SLOT_COMBINATION_NODE*>(
      mem_alloc(units_for(sizeof(SLOT_COMBINATION_NODE) + static_cast<size_t>(count) * sizeof(uint16_t))));
  c->flags = 0;
  if ((parent != nullptr && (parent->flags & kScoNonInheriting)) || !slot_inherits(slot)) c->flags |= kScoNonInheriting;
  c->count = count;
  c->patterns = nullptr;
  c->first_extension = nullptr;
  c->next_sibling = nullptr;
  uint16_t* ids = sco_ids(c);
  ids[0] = slot->slot_id;
  for (uint16_t i = 1; i < count; ++i) ids[i] = parent != nullptr ? sco_ids(parent)[i - 1] : 0;
  return c;
}

// Entry 0 of a record is the relation slot, so array index i stands for entry i + 1: in {9, 7, 5},
// slot 7 is at index 1 and gets 2.
int32_t sco_slot_position(const SLOT_COMBINATION_NODE* c, uint16_t slot_id) {
  if (c == nullptr) return -1;
  const uint16_t* ids = sco_ids(c);
  for (uint16_t i = 0; i < c->count; ++i)
    if (ids[i] == slot_id) return i + 1;
  return -1;
}

int32_t schema_slot_index(SCHEMA* s, kel_object slot_name) {
  if (slot_name == IS_A_SYMBOL) return is_class(s) ? 0 : -1;
  if (slot_name == INSTANCE_OF_SYMBOL) return is_instance(s) || is_slot_schema(s) ? 0 : -1;
  if (slot_name == INHERITS_SYMBOL) return is_slot_schema(s) ? 1 : -1;
  if (slot_name == CARDINALITY_SYMBOL) return is_slot_schema(s) ? 2 : -1;
  if (is_slot_schema(s)) return -1;
  SLOT_SCHEMATA* slot = find_slot_schema(slot_name);
  if (slot == nullptr) return -1;
  return sco_slot_position(layout_combination(s), slot->slot_id);
}

SLOT_REF* create_slot_ref_list(const SLOT_COMBINATION_NODE* c) {
  SLOT_REF* list = nullptr;
  for (uint16_t i = 0; i < combination_count(c); ++i) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[i]);
    if (slot == nullptr) {
      free_slot_ref_list(list);
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: CREATE_SLOT_REF_LIST found bad slot.");
    }
    SLOT_REF* r = mem_new<SLOT_REF>();
    r->slot = slot;
    // Putting each slot in front turns the descending ids into an ascending list, the order
    // find_extended_sco needs.
    r->next = list;
    list = r;
  }
  return list;
}

// Only the first slot is tested against the start; the rest must already ascend. From {5} with 7
// and 9 it steps to {7, 5} and then to {9, 7, 5}.
SLOT_COMBINATION_NODE* find_extended_sco(SLOT_COMBINATION_NODE* start, const SLOT_REF* slots) {
  if (slots != nullptr && slots->slot->slot_id <= sco_ids(start)[0])
    a_error(DEFAULT_ERROR_SYMBOL, "Internal error: FIND_EXTENDED_SCO called inappropriately.");
  SLOT_COMBINATION_NODE* current = start;
  for (; slots != nullptr; slots = slots->next) {
    uint16_t id = slots->slot->slot_id;
    SLOT_COMBINATION_NODE** link = &current->first_extension;
    while (*link != nullptr && sco_ids(*link)[0] < id) link = &(*link)->next_sibling;
    // Siblings ascend by their first id, so stopping at a higher id proves the node missing and
    // gives the place to insert it.
    if (*link == nullptr || sco_ids(*link)[0] != id) {
      SLOT_COMBINATION_NODE* c = make_slot_combination(static_cast<uint16_t>(current->count + 1), slots->slot, current);
      c->next_sibling = *link;
      *link = c;
    }
    current = *link;
  }
  return current;
}

SLOT_COMBINATION_NODE* find_slot_combination(const SLOT_REF* slots) {
  if (slots == nullptr || SLOT_SCHEMA_TABLE.last_id <= 4) return nullptr;
  SLOT_COMBINATION_NODE* root = slots->slot->sco;
  TELVOR_CHECK(root != nullptr, "every user slot schema has its own combination");
  return slots->next != nullptr ? find_extended_sco(root, slots->next) : root;
}

void mark_noninheriting_combinations(SLOT_COMBINATION_NODE* chain, SLOT_COMBINATION_NODE* parent) {
  for (SLOT_COMBINATION_NODE* c = chain; c != nullptr; c = c->next_sibling) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[0]);
    bool non = (slot != nullptr && !slot_inherits(slot)) || (parent != nullptr && (parent->flags & kScoNonInheriting));
    if (non)
      c->flags |= kScoNonInheriting;
    else
      c->flags &= static_cast<uint16_t>(~kScoNonInheriting);
    mark_noninheriting_combinations(c->first_extension, c);
  }
}

SLOT_COMBINATION_NODE* first_root_combination() {
  // The counter is wider than an id because last_id can be 65535, where a 16-bit counter would
  // wrap to 0 and never end.
  for (uint32_t id = 5; id <= SLOT_SCHEMA_TABLE.last_id; ++id) {
    SLOT_SCHEMATA* s = slot_schema_by_id(static_cast<uint16_t>(id));
    if (s != nullptr && s->sco != nullptr) return s->sco;
  }
  return nullptr;
}
