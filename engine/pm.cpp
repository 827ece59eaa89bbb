#include "engine/pm.h"

#include <cstring>

#include "core/ex.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"

LEFT_PART_MATCH** LEFT_PART_MATCH_HASH_TABLE = nullptr;
RIGHT_PART_MATCH** RIGHT_PART_MATCH_HASH_TABLE = nullptr;
intptr_t* memory_slots = nullptr;
int32_t memory_slot_capacity = 0;
int32_t memory_slot_free = -1;
NETWORK_CHANGE* network_changes_head = nullptr;
NETWORK_CHANGE* network_changes_tail = nullptr;
ACTIVATION* agenda = nullptr;
ACTIVATION* last_break_activation = nullptr;
uint32_t join_serial_counter = 0;
void (*remove_log_dependents_hook)(LEFT_PART_MATCH* match) = nullptr;

namespace {

// Chains the cells [from, to) of the slot array as free slots, the last
// one pointing at `then` (-1: none).
void chain_free_slots(int32_t from, int32_t to, int32_t then) {
  for (int32_t i = from; i < to; i += 2) {
    int32_t next = i + 2 < to ? i + 2 : then;
    memory_slots[i] = next >= 0 ? -(static_cast<intptr_t>(next) + 1) : 0;
    memory_slots[i + 1] = 0;
  }
}

// Switches current_join for the extent of one activation.
struct JoinScope {
  JOIN_NODE* saved;
  explicit JoinScope(JOIN_NODE* j) : saved(current_join) { current_join = j; }
  ~JoinScope() { current_join = saved; }
};

inline uint32_t mix(uint32_t h, kel_object v) {
  h = ((h << 3) | (h >> 29)) & 0x3FFFFFFFu;
  return h + (v != nullptr ? v->hash : 0u);
}

uint32_t right_bucket(const JOIN_NODE* j, const RHS_BIND* b) {
  uint32_t h = j->serial;
  if (const VAR_MATCH* vm = j->var_match) {
    const VAR_MATCH_ENTRY* e = var_match_entries(vm);
    for (uint16_t i = 0; i < vm->count; ++i) h = mix(h, rhs_values(b)[e[i].right_value]);
  }
  return h % kMatchBuckets;
}

// The value of a key entry in a left match given as a prefix of d - 1
// bindings and a last binding.
inline kel_object left_value(RHS_BIND* const* prefix, RHS_BIND* last, int depth, const VAR_MATCH_ENTRY& e) {
  RHS_BIND* b = e.left_binding + 1 < depth ? prefix[e.left_binding] : last;
  return b != nullptr ? rhs_values(b)[e.left_value] : nullptr;
}

uint32_t left_bucket(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last) {
  uint32_t h = j->serial;
  if (const VAR_MATCH* vm = j->var_match) {
    const VAR_MATCH_ENTRY* e = var_match_entries(vm);
    for (uint16_t i = 0; i < vm->count; ++i) h = mix(h, left_value(prefix, last, j->depth, e[i]));
  }
  return h % kMatchBuckets;
}

// Whether the left bindings and the instantiation agree on every key.
bool keys_equal(const JOIN_NODE* j, RHS_BIND* const* bindings, const RHS_BIND* b) {
  const VAR_MATCH* vm = j->var_match;
  if (vm == nullptr) return true;
  const VAR_MATCH_ENTRY* e = var_match_entries(vm);
  for (uint16_t i = 0; i < vm->count; ++i) {
    RHS_BIND* l = bindings[e[i].left_binding];
    if (l == nullptr || rhs_values(l)[e[i].left_value] != rhs_values(b)[e[i].right_value]) return false;
  }
  return true;
}

inline bool passes(const KEL_CODE* test, RHS_BIND** bindings, RHS_BIND* b) {
  return test == nullptr || eval(test, bindings, b) != 0;
}

bool rule_set_enabled(const RULEINFO* r) {
  return r != nullptr && r->ruleset != nullptr && (r->ruleset->flags & kRulesetEnabled) != 0;
}

void pass_on(RHS_BIND** bindings, RHS_BIND* b, JOIN_NODE* j) {
  for (JOIN_NODE* k = j->first_child; k != nullptr; k = k->next_sibling) join_left_activate(bindings, b, k);
}

void retract_passed(RHS_BIND** bindings, RHS_BIND* b, JOIN_NODE* j) {
  for (JOIN_NODE* k = j->first_child; k != nullptr; k = k->next_sibling) remove_left_part_match(bindings, b, k);
}

// Whether a left match of a NOT join is to be passed on once its count is 0.
bool not_satisfied(const JOIN_NODE* j, RHS_BIND** bindings) {
  return j->second_test == nullptr || eval(j->second_test, bindings, nullptr) != 0;
}

LEFT_PART_MATCH* new_left_match(JOIN_NODE* j, RHS_BIND** prefix, RHS_BIND* last) {
  int d = j->depth;
  bool end = j->first_child == nullptr;
  auto* m = static_cast<LEFT_PART_MATCH*>(mem_alloc(lpm_units(d, end)));
  m->count = 0;
  m->dependents = nullptr;
  m->join = j;
  m->next = nullptr;
  RHS_BIND** b = lpm_bindings(m);
  if (d > 1) std::memcpy(b, prefix, static_cast<size_t>(d - 1) * sizeof(RHS_BIND*));
  if (d >= 1) b[d - 1] = last;
  if (end) b[d] = nullptr;
  return m;
}

}  // namespace

// ---------------------------------------------------------------- set-up

void init_join_network(int32_t) {
  LEFT_PART_MATCH_HASH_TABLE = static_cast<LEFT_PART_MATCH**>(mem_alloc(kMatchBuckets));
  RIGHT_PART_MATCH_HASH_TABLE = static_cast<RIGHT_PART_MATCH**>(mem_alloc(kMatchBuckets));
  for (int i = 0; i < kMatchBuckets; ++i) {
    LEFT_PART_MATCH_HASH_TABLE[i] = nullptr;
    RIGHT_PART_MATCH_HASH_TABLE[i] = nullptr;
  }
  memory_slot_capacity = kMemorySlotCells;
  memory_slots = static_cast<intptr_t*>(mem_alloc(static_cast<size_t>(memory_slot_capacity)));
  chain_free_slots(0, memory_slot_capacity, -1);
  memory_slot_free = 0;
  network_changes_head = network_changes_tail = nullptr;
  agenda = nullptr;
  last_break_activation = nullptr;
  join_serial_counter = 0;
  current_join = nullptr;
}

VAR_MATCH* make_var_match(uint16_t count) {
  size_t bytes = sizeof(uint16_t) + count * sizeof(VAR_MATCH_ENTRY);
  auto* v = static_cast<VAR_MATCH*>(mem_alloc(units_for(bytes)));
  v->count = count;
  return v;
}

void free_var_match(VAR_MATCH* table) {
  if (table == nullptr) return;
  mem_free(table, units_for(sizeof(uint16_t) + table->count * sizeof(VAR_MATCH_ENTRY)));
}

int32_t alloc_memory_slot() {
  if (memory_slot_free < 0) {
    int32_t old = memory_slot_capacity;
    int32_t grown = old + kMemorySlotCells;
    auto* cells = static_cast<intptr_t*>(mem_alloc(static_cast<size_t>(grown)));
    std::memcpy(cells, memory_slots, static_cast<size_t>(old) * sizeof(intptr_t));
    mem_free(memory_slots, static_cast<size_t>(old));
    memory_slots = cells;
    memory_slot_capacity = grown;
    chain_free_slots(old, grown, -1);
    memory_slot_free = old;
  }
  int32_t slot = memory_slot_free;
  intptr_t link = memory_slots[slot];
  memory_slot_free = link == 0 ? -1 : static_cast<int32_t>(-link - 1);
  memory_slots[slot] = 0;
  memory_slots[slot + 1] = 0;
  return slot;
}

void free_memory_slot(int32_t slot) {
  memory_slots[slot] = memory_slot_free >= 0 ? -(static_cast<intptr_t>(memory_slot_free) + 1) : 0;
  memory_slots[slot + 1] = 0;
  memory_slot_free = slot;
}

JOIN_NODE* make_join_node(JOIN_NODE* parent, PATTERN_NODE* right_input, void* test, KEL_CODE* second_test,
                          VAR_MATCH* key, int32_t memory_slot, int32_t top, int32_t positive) {
  int depth = parent != nullptr ? parent->depth + 1 : 0;
  if (depth > kMaxJoinDepth)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: MAKE_JOIN_NODE found a rule with more than %d levels.",
            {kMaxJoinDepth});
  auto* j = mem_new<JOIN_NODE>();
  j->flags = static_cast<uint16_t>((memory_slot ? JN_MEMORY_SLOT : 0) | (top ? JN_TOP : 0) |
                                   (positive ? JN_POSITIVE : 0) | ((depth & kJoinDepthMask) << kJoinDepthShift));
  ++join_serial_counter;
  j->serial = static_cast<uint16_t>(join_serial_counter);
  j->depth = static_cast<uint16_t>(depth);
  j->test = test;
  j->second_test = second_test;
  if (memory_slot)
    j->slot = alloc_memory_slot();
  else
    j->var_match = key;
  j->parent = parent;
  j->first_child = nullptr;
  j->right_input = right_input;
  if (parent != nullptr) {
    j->next_sibling = parent->first_child;
    parent->first_child = j;
  } else {
    j->next_sibling = nullptr;
  }
  if (right_input != nullptr) {
    j->next_join_of_node = right_input->first_join;
    right_input->first_join = j;
  } else {
    j->next_join_of_node = nullptr;
  }
  return j;
}

// ---------------------------------------------------------------- the change queue

void queue_network_change(int32_t add, RHS_BIND* bind, JOIN_NODE* join) {
  auto* c = mem_new<NETWORK_CHANGE>();
  c->flags = add ? 1 : 0;
  c->bind = bind;
  c->join = join;
  c->next = nullptr;
  if (network_changes_tail != nullptr)
    network_changes_tail->next = c;
  else
    network_changes_head = c;
  network_changes_tail = c;
}

void flush_network_changes(int32_t all) {
  while (network_changes_head != nullptr) {
    NETWORK_CHANGE* c = network_changes_head;
    network_changes_head = c->next;
    if (network_changes_head == nullptr) network_changes_tail = nullptr;
    bool add = (c->flags & 1) != 0;
    RHS_BIND* bind = c->bind;
    JOIN_NODE* join = c->join;
    mem_delete(c);
    if (!all && (bind->count == 0 || kel_type(rhs_values(bind)[0]) != KT_SYMBOL)) continue;
    if (add)
      join_right_activate(join, bind);
    else
      remove_rhs_bind_matches(bind);
  }
  network_changes_tail = nullptr;
  release_retracted_propositions();
}

// ---------------------------------------------------------------- activations from the right and the left

void join_right_activate(JOIN_NODE* j, RHS_BIND* b) {
  JoinScope scope(j);
  auto* r = mem_new<RIGHT_PART_MATCH>();
  r->count = 0;
  r->dependents = nullptr;
  r->join = j;
  r->bind = b;
  const KEL_CODE* test = join_test(j);
  bool positive = join_positive(j);
  LEFT_PART_MATCH* m;
  bool hashed = !join_memory_slot(j);
  if (!hashed) {
    r->next = slot_right(j->slot);
    slot_right(j->slot) = r;
    m = slot_left(j->slot);
  } else {
    uint32_t bucket = right_bucket(j, b);
    r->next = RIGHT_PART_MATCH_HASH_TABLE[bucket];
    RIGHT_PART_MATCH_HASH_TABLE[bucket] = r;
    m = LEFT_PART_MATCH_HASH_TABLE[bucket];
  }
  for (; m != nullptr; m = m->next) {
    if (hashed && (m->join != j || !keys_equal(j, lpm_bindings(m), b))) continue;
    RHS_BIND** bindings = lpm_bindings(m);
    if (!passes(test, bindings, b)) continue;
    if (positive) {
      pass_on(bindings, b, j);
    } else if (m->count == 0 || m->count == -1) {
      retract_passed(bindings, nullptr, j);
      m->count = 1;
    } else {
      ++m->count;
    }
  }
}

void join_left_activate(RHS_BIND** parent_bindings, RHS_BIND* b, JOIN_NODE* j) {
  JoinScope scope(j);
  LEFT_PART_MATCH* m = new_left_match(j, parent_bindings, b);
  RHS_BIND** bindings = lpm_bindings(m);
  bool hashed = !join_memory_slot(j);
  RIGHT_PART_MATCH* r;
  if (!hashed) {
    m->next = slot_left(j->slot);
    slot_left(j->slot) = m;
    r = slot_right(j->slot);
  } else {
    uint32_t bucket = left_bucket(j, parent_bindings, b);
    m->next = LEFT_PART_MATCH_HASH_TABLE[bucket];
    LEFT_PART_MATCH_HASH_TABLE[bucket] = m;
    r = RIGHT_PART_MATCH_HASH_TABLE[bucket];
  }
  if (j->first_child == nullptr) {
    lpm_activation(m) = add_activation(j, m);
    return;
  }
  const KEL_CODE* test = join_test(j);
  if (join_positive(j)) {
    for (; r != nullptr; r = r->next) {
      if (hashed && (r->join != j || !keys_equal(j, bindings, r->bind))) continue;
      if (passes(test, bindings, r->bind)) pass_on(bindings, r->bind, j);
    }
    return;
  }
  int32_t count = 0;
  for (; r != nullptr; r = r->next) {
    if (hashed && (r->join != j || !keys_equal(j, bindings, r->bind))) continue;
    if (passes(test, bindings, r->bind)) ++count;
  }
  m->count = count;
  if (count == 0 && not_satisfied(j, bindings)) {
    m->count = -1;
    pass_on(bindings, nullptr, j);
  }
}

LEFT_PART_MATCH* make_top_match(JOIN_NODE* top) {
  join_left_activate(nullptr, nullptr, top);
  return join_memory_slot(top) ? slot_left(top->slot) : nullptr;
}

// ---------------------------------------------------------------- removal

void remove_rhs_bind_matches(RHS_BIND* b) {
  for (JOIN_NODE* j = b->node != nullptr ? b->node->first_join : nullptr; j != nullptr; j = j->next_join_of_node) {
    JoinScope scope(j);
    bool hashed = !join_memory_slot(j);
    RIGHT_PART_MATCH** link;
    LEFT_PART_MATCH* m;
    if (!hashed) {
      link = &slot_right(j->slot);
      m = slot_left(j->slot);
    } else {
      uint32_t bucket = right_bucket(j, b);
      link = &RIGHT_PART_MATCH_HASH_TABLE[bucket];
      m = LEFT_PART_MATCH_HASH_TABLE[bucket];
    }
    while (*link != nullptr && !((*link)->bind == b && (*link)->join == j)) link = &(*link)->next;
    if (*link == nullptr)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: REMOVE_RHS_BIND_MATCHES couldn't find proper match.");
    RIGHT_PART_MATCH* r = *link;
    *link = r->next;
    const KEL_CODE* test = join_test(j);
    bool positive = join_positive(j);
    for (; m != nullptr; m = m->next) {
      if (hashed && (m->join != j || !keys_equal(j, lpm_bindings(m), b))) continue;
      RHS_BIND** bindings = lpm_bindings(m);
      if (positive) {
        retract_passed(bindings, b, j);
        continue;
      }
      if (passes(test, bindings, b) && m->count > 0) --m->count;
      if (m->count == 0 && not_satisfied(j, bindings)) {
        m->count = -1;
        pass_on(bindings, nullptr, j);
      }
    }
    free_right_part_match(r);
  }
  free_rhs_bind(b);
}

void remove_left_part_match(RHS_BIND** prefix, RHS_BIND* last, JOIN_NODE* j) {
  int d = j->depth;
  bool hashed = !join_memory_slot(j);
  LEFT_PART_MATCH** link;
  uint32_t bucket = 0;
  if (!hashed) {
    link = &slot_left(j->slot);
  } else {
    bucket = left_bucket(j, prefix, last);
    link = &LEFT_PART_MATCH_HASH_TABLE[bucket];
  }
  for (; *link != nullptr; link = &(*link)->next) {
    LEFT_PART_MATCH* m = *link;
    if (m->join != j) continue;
    RHS_BIND** b = lpm_bindings(m);
    if (d >= 1 && b[d - 1] != last) continue;
    if (d > 1 && std::memcmp(b, prefix, static_cast<size_t>(d - 1) * sizeof(RHS_BIND*)) != 0) continue;
    break;
  }
  if (*link == nullptr) return;
  LEFT_PART_MATCH* m = *link;
  *link = m->next;
  JoinScope scope(j);
  RHS_BIND** bindings = lpm_bindings(m);
  if (j->first_child != nullptr) {
    if (join_positive(j)) {
      RIGHT_PART_MATCH* r = hashed ? RIGHT_PART_MATCH_HASH_TABLE[bucket] : slot_right(j->slot);
      for (; r != nullptr; r = r->next) {
        if (hashed && (r->join != j || !keys_equal(j, bindings, r->bind))) continue;
        retract_passed(bindings, r->bind, j);
      }
    } else if (m->count == -1) {
      retract_passed(bindings, nullptr, j);
    }
  } else if (lpm_activation(m) != nullptr) {
    remove_activation(lpm_activation(m));
  }
  if (m->dependents != nullptr && remove_log_dependents_hook != nullptr) remove_log_dependents_hook(m);
  free_left_part_match(m);
}

void free_left_part_match(LEFT_PART_MATCH* m) { mem_free(m, lpm_units(m->join->depth, m->join->first_child == nullptr)); }

void free_right_part_match(RIGHT_PART_MATCH* r) { mem_delete(r); }

// ---------------------------------------------------------------- the agenda

ACTIVATION* add_activation(JOIN_NODE* end_join, LEFT_PART_MATCH* match) {
  RULEINFO* rule = join_rule(end_join);
  auto* a = mem_new<ACTIVATION>();
  a->rule = rule;
  a->match = match;
  a->salience = rule != nullptr ? rule->salience : 0;
  a->flags = 0;
  ACTIVATION* before = agenda;
  ACTIVATION* after = nullptr;
  while (before != nullptr && before->salience > a->salience) {
    after = before;
    before = before->next;
  }
  a->next = before;
  a->previous = after;
  if (before != nullptr) before->previous = a;
  if (after != nullptr) {
    after->next = a;
  } else {
    agenda = a;
    last_break_activation = nullptr;
  }
  if (rule_set_enabled(rule)) {
    if (trace_activations) ui_activation_added(a);
    if (trace_rules || (rule->flags & kRuleBreakpoint)) ui_traced_rule_activated(rule->name);
  }
  return a;
}

void remove_activation(ACTIVATION* a) {
  if (a->previous != nullptr) {
    a->previous->next = a->next;
  } else {
    agenda = a->next;
    last_break_activation = nullptr;
  }
  if (a->next != nullptr) a->next->previous = a->previous;
  // The stopped activation may sit behind others: its record is freed here,
  // and a new activation at the same address must still stop.
  if (a == last_break_activation) last_break_activation = nullptr;
  if (rule_set_enabled(a->rule) && (trace_activations || (a->flags & kActivationTraced))) ui_activation_removed(a);
  if (a->match != nullptr) lpm_activation(a->match) = nullptr;
  mem_delete(a);
}

uint32_t left_match_bucket(const JOIN_NODE* join, RHS_BIND* const* bindings) {
  int d = join_depth(join);
  return left_bucket(join, bindings, d >= 1 ? bindings[d - 1] : nullptr);
}
