// The drive of a schema through the rules' schema patterns: each strand's
// path tests the name, picks slots, takes slot values one at a time or as a
// segment, matches nested sequences through the fact pattern drive, and at
// its end makes one instantiation of the schema (kept on the schema's
// list) that is queued for the joins below. Also the withdrawal of
// instantiations that no longer hold, and the schemata waiting to be
// matched again after a change.
//
// The drive holds schema names, never record pointers: a record is looked
// up again whenever it is needed, since records are replaced as they grow.
#include <exception>
#include <unordered_set>
#include <vector>

#include "core/check.h"
#include "core/ex.h"
#include "core/interp.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schpat.h"

void schema_pat_drive(int16_t level, PATTERN_NODE* node, uint16_t value_count, void* schema, void* remaining_values,
                      int32_t priming, intptr_t segment_flag, intptr_t slot_variable_flag);

namespace {

using Values = std::vector<kel_object>;

// Schemata waiting to be matched again, in the order they were noted.
std::vector<kel_object> waiting;
std::unordered_set<kel_object> waiting_set;
int change_depth = 0;
// While priming, an end node queues every instantiation for every join
// that lacks it; otherwise only new instantiations are queued.
bool complete_drive = false;
// Set when a schema pattern was stored since the last priming.
bool patterns_stored = false;

// The largest number of remaining values whose subsets a segment followed
// by another value term tries.
constexpr size_t kMostSubsetValues = 14;

kel_object* slots() { return reinterpret_cast<kel_object*>(vector_slots(bound_values)); }

void put_value(uint16_t at, kel_object v) {
  while (at >= bound_values->capacity) grow_vector(bound_values);
  slots()[at] = v;
}

SCHEMA* record_of(void* name) { return get_symbol_schema(static_cast<kel_object>(name)); }

bool node_test_holds(const PATTERN_NODE* n, kel_object item) {
  if (n->flags & PN_CONSTANT_TEST) return item == node_constant(n);
  if (n->flags & PN_PREDICATE_TEST)
    return test_holds(node_code(n), (n->flags & PN_PLAIN_TEST) != 0, item, slots());
  return true;
}

// Whether the bindings before `count` hold the pair #SLOT# slot.
bool slot_bound_p(uint16_t count, kel_object slot) {
  const kel_object* v = slots();
  for (uint16_t i = 1; i + 1 < count; ++i)
    if (v[i] == SLOT_NAME && v[i + 1] == slot) return true;
  return false;
}

Values values_of(SCHEMA* s, int32_t index) {
  Values out;
  for (SLOT_VALUE* v = get_slot_values(s, index); v != nullptr; v = v->next) out.push_back(v->value);
  return out;
}

void drive_children(PATTERN_NODE* n, uint16_t count, void* name, Values* rest, intptr_t segment, intptr_t slotvar) {
  for (PATTERN_NODE* c = n->first_child; c != nullptr; c = c->next)
    schema_pat_drive(-1, c, count, name, rest, 0, segment, slotvar);
}

void queue_for_joins(PATTERN_NODE* n, RHS_BIND* b, bool is_new) {
  for (JOIN_NODE* j = n->first_join; j != nullptr; j = j->next_join_of_node) {
    if (complete_drive) {
      if (!join_holds_bind(j, b) && !addition_queued_p(b, j)) queue_network_change(1, b, j);
    } else if (is_new) {
      queue_network_change(1, b, j);
    }
  }
}

void reach_end(PATTERN_NODE* n, uint16_t count, void* name) {
  SCHEMA* s = record_of(name);
  if (s == nullptr) return;
  const kel_object* v = slots();
  for (RHS_BIND* b = s->instantiations; b != nullptr; b = b->next) {
    if (b->node != n || b->count != count) continue;
    bool same = true;
    for (uint16_t i = 1; i < count && same; ++i) same = rhs_values(b)[i] == v[i];
    if (same) {
      queue_for_joins(n, b, false);
      return;
    }
  }
  RHS_BIND* b = make_rhs_bind(n, count);
  for (uint16_t i = 0; i < count; ++i) {
    rhs_values(b)[i] = v[i];
    if (i > 0 && kel_type(v[i]) == KT_SEQUENCE) hold_sequence(v[i]);
  }
  b->next = s->instantiations;
  s->instantiations = b;
  queue_for_joins(n, b, true);
}

// A SEQUENCE of the values, holding one reference while it is driven.
kel_object take_run(const Values& values) {
  kel_object run = intern_sequence(values.data(), static_cast<uint32_t>(values.size()));
  if (!temporary_objects) hold_sequence(run);
  return run;
}

void segment_node(PATTERN_NODE* n, uint16_t count, void* name, Values* rest, intptr_t slotvar) {
  Values none;
  const Values& remaining = rest != nullptr ? *rest : none;
  bool last_term = true;
  for (PATTERN_NODE* c = n->first_child; c != nullptr; c = c->next)
    if ((c->flags & PN_TAKES_ELEMENT) || (c->flags & PN_OPEN)) last_term = false;
  put_value(count, INTERNED_SEQ_NAME);
  auto drive_with = [&](const Values& taken, Values* left) {
    kel_object run = take_run(taken);
    try {
      put_value(static_cast<uint16_t>(count + 1), run);
      if (node_test_holds(n, run)) drive_children(n, static_cast<uint16_t>(count + 2), name, left, 1, slotvar);
    } catch (...) {
      release_sequence(run);
      throw;
    }
    release_sequence(run);
  };
  if (last_term) {
    Values left;
    drive_with(remaining, &left);
    return;
  }
  size_t k = remaining.size();
  if (k > kMostSubsetValues) return;
  for (uint32_t mask = (1u << k); mask-- > 0;) {
    Values taken, left;
    for (size_t i = 0; i < k; ++i) ((mask >> i) & 1u ? taken : left).push_back(remaining[i]);
    drive_with(taken, &left);
  }
}

void nested_node(PATTERN_NODE* n, uint16_t count, void* name, Values* rest, intptr_t segment, intptr_t slotvar) {
  if (rest == nullptr) return;
  for (size_t i = 0; i < rest->size(); ++i) {
    kel_object v = (*rest)[i];
    if (kel_type(v) != KT_SEQUENCE) continue;
    Values left(*rest);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
    put_value(count, v);
    put_value(static_cast<uint16_t>(count + 1), IGNORE_NAME);
    reinterpret_cast<kel_object*>(vector_slots(sequence_stack))[0] = v;
    reinterpret_cast<uintptr_t*>(vector_slots(position_stack))[0] = 0;
    DRIVE_STATE st{nullptr, name, &left, 0, static_cast<uint16_t>(count + 2), 0, segment, slotvar};
    for (PATTERN_NODE* c = n->first_child; c != nullptr; c = c->next) {
      st.node = c;
      st.level = 0;
      st.value_count = static_cast<uint16_t>(count + 2);
      reinterpret_cast<kel_object*>(vector_slots(sequence_stack))[0] = v;
      reinterpret_cast<uintptr_t*>(vector_slots(position_stack))[0] = 0;
      fact_pat_drive(&st);
    }
  }
}

// Saves the drive vectors of a drive that a schema drive interrupts (a
// test of a fact pattern that changes a schema) and gives them back.
struct SavedDriveVectors {
  Values values, sequences;
  std::vector<uintptr_t> positions;
  kel_object schema;
  int16_t location;
  PATTERN_NODE* node;
  SavedDriveVectors() : schema(current_schema), location(current_location), node(current_pattern_node) {
    kel_object* v = slots();
    values.assign(v, v + bound_values->capacity);
    kel_object* s = reinterpret_cast<kel_object*>(vector_slots(sequence_stack));
    sequences.assign(s, s + sequence_stack->capacity);
    uintptr_t* p = reinterpret_cast<uintptr_t*>(vector_slots(position_stack));
    positions.assign(p, p + position_stack->capacity);
  }
  ~SavedDriveVectors() {
    std::copy(values.begin(), values.end(), slots());
    std::copy(sequences.begin(), sequences.end(), reinterpret_cast<kel_object*>(vector_slots(sequence_stack)));
    std::copy(positions.begin(), positions.end(), reinterpret_cast<uintptr_t*>(vector_slots(position_stack)));
    current_schema = schema;
    current_location = location;
    current_pattern_node = node;
  }
};

// The schema through one strand: the top node tests the name.
void drive_through_strand(kel_object name, PATTERN_NODE* top) {
  if (top == nullptr) return;
  current_location = 1;
  current_schema = name;
  current_pattern_node = top;
  put_value(0, name);
  if (!node_test_holds(top, name)) return;
  drive_children(top, 1, name, nullptr, 0, 0);
}

// The schema through the strands its pattern index lists (only those of
// the set given, when one is), each once. The strands' top nodes are taken
// first: a pattern test may change schemata, and with them the indexes.
void drive_schema(kel_object name, const std::unordered_set<SCHEMA_STRAND*>* only = nullptr) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || schema_strands == nullptr) return;
  SavedDriveVectors saved;
  std::vector<SCHEMA_STRAND*> strands;
  collect_schema_strands(s, &strands);
  std::vector<PATTERN_NODE*> tops;
  for (SCHEMA_STRAND* t : strands)
    if (t->top_node != nullptr && (only == nullptr || only->count(t) != 0)) tops.push_back(t->top_node);
  for (PATTERN_NODE* top : tops) drive_through_strand(name, top);
}

// Whether the tests on the path's nodes that stand for no element (the
// IS-A and INSTANCE-OF tests put in place of those slots) still hold for
// the schema: its ancestry may have changed since the path was matched.
bool ancestry_tests_hold(const RHS_BIND* b) {
  constexpr uint16_t kElementKinds = PN_SINGLE | PN_SEGMENT | PN_STRUCTURAL | PN_TAKES_ELEMENT | PN_OPEN |
                                     PN_SCHEMA_CONSTANT | PN_SCHEMA_VALUE | PN_END | PN_TOP;
  bool any = false;
  for (const PATTERN_NODE* n = node_parent(b->node); n != nullptr && (n->flags & PN_TOP) == 0; n = node_parent(n))
    if ((n->flags & kElementKinds) == 0 && (n->flags & (PN_CONSTANT_TEST | PN_PREDICATE_TEST)) != 0) any = true;
  if (!any) return true;
  SavedDriveVectors saved;
  for (uint16_t i = 0; i < b->count; ++i) put_value(i, rhs_values(b)[i]);
  for (const PATTERN_NODE* n = node_parent(b->node); n != nullptr && (n->flags & PN_TOP) == 0; n = node_parent(n))
    if ((n->flags & kElementKinds) == 0 && !node_test_holds(n, rhs_values(b)[0])) return false;
  return true;
}

// Whether an instantiation still holds for the schema's present data: each
// slot it names is there, each value it took is still among the slot's
// values, a slot group with a segment took all of them, and the ancestry
// tests of its path hold.
bool still_holds(SCHEMA* s, const RHS_BIND* b) {
  const kel_object* v = rhs_values(b);
  uint16_t n = b->count;
  if (n > 1 && v[1] != SLOT_NAME) return false;
  if (!ancestry_tests_hold(b)) return false;
  Values reference;
  bool segment = false;
  size_t taken = 0;
  auto group_ok = [&]() { return !segment || taken == reference.size(); };
  auto present = [&](kel_object x) {
    for (kel_object r : reference)
      if (r == x) return true;
    return false;
  };
  for (uint16_t i = 1; i < n;) {
    kel_object x = v[i];
    if (x == SLOT_NAME) {
      if (!group_ok()) return false;
      if (i + 1 >= n)
        a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SCHEMA_RHS_BIND_RETRACT found no slot name.");
      int32_t index = schema_slot_index(s, v[i + 1]);
      if (index < 0) return false;
      reference = values_of(s, index);
      segment = false;
      taken = 0;
      i = static_cast<uint16_t>(i + 2);
    } else if (x == INTERNED_SEQ_NAME) {
      if (i + 1 >= n || kel_type(v[i + 1]) != KT_SEQUENCE)
        a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SCHEMA_RHS_BIND_RETRACT found bad segment variable.");
      kel_object run = v[i + 1];
      for (uint32_t k = 0; k < seq_count(run); ++k)
        if (!present(seq_elements(run)[k])) return false;
      taken += seq_count(run);
      segment = true;
      i = static_cast<uint16_t>(i + 2);
    } else if (x == IGNORE_NAME) {
      while (i < n && v[i] != END_IGNORE_NAME) ++i;
      ++i;
    } else {
      if (!present(x)) return false;
      ++taken;
      ++i;
    }
  }
  return group_ok();
}

void mark_with_descendants(kel_object name, std::unordered_set<kel_object>& seen) {
  if (!seen.insert(name).second) return;
  if (waiting_set.insert(name).second) waiting.push_back(name);
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || !is_class(s)) return;
  std::vector<kel_object> children;
  for (LIST_CELL* c = as_normal(s)->children; c != nullptr; c = c->next) children.push_back(c->value);
  for (kel_object c : children) mark_with_descendants(c, seen);
}

}  // namespace

void schema_pat_drive(int16_t, PATTERN_NODE* n, uint16_t count, void* name, void* remaining_values, int32_t,
                      intptr_t segment, intptr_t slotvar) {
  auto* rest = static_cast<Values*>(remaining_values);
  const uint16_t flags = n->flags;
  const bool values_left = rest != nullptr && !rest->empty();
  const bool slot_node = (flags & (PN_SCHEMA_CONSTANT | PN_SCHEMA_VALUE)) != 0;
  if (segment && values_left && ((flags & PN_END) || slot_node)) return;
  PATTERN_NODE* saved_node = current_pattern_node;
  current_pattern_node = n;
  struct Restore {
    PATTERN_NODE* node;
    ~Restore() { current_pattern_node = node; }
  } restore{saved_node};

  if (flags & PN_END) {
    reach_end(n, count, name);
  } else if (flags & PN_SCHEMA_CONSTANT) {
    kel_object slot = node_constant(n);
    SCHEMA* s = record_of(name);
    int32_t index = s != nullptr ? schema_slot_index(s, slot) : -1;
    if (index < 0 || (slotvar && slot_bound_p(count, slot))) return;
    put_value(count, SLOT_NAME);
    put_value(static_cast<uint16_t>(count + 1), slot);
    Values values = values_of(s, index);
    drive_children(n, static_cast<uint16_t>(count + 2), name, &values, 0, slotvar);
  } else if (flags & PN_SCHEMA_VALUE) {
    std::vector<kel_object> names;
    if (!schema_slot_name_vector(static_cast<kel_object>(name), &names)) return;
    for (kel_object slot : names) {
      if (slot_bound_p(count, slot)) continue;
      put_value(count, SLOT_NAME);
      if (!node_test_holds(n, slot)) continue;
      SCHEMA* s = record_of(name);
      int32_t index = s != nullptr ? schema_slot_index(s, slot) : -1;
      if (index < 0) continue;
      put_value(static_cast<uint16_t>(count + 1), slot);
      Values values = values_of(s, index);
      drive_children(n, static_cast<uint16_t>(count + 2), name, &values, 0, 1);
    }
  } else if (flags & PN_OPEN) {
    nested_node(n, count, name, rest, segment, slotvar);
  } else if ((flags & PN_TAKES_ELEMENT) && (flags & PN_SEGMENT)) {
    segment_node(n, count, name, rest, slotvar);
  } else if ((flags & PN_TAKES_ELEMENT) && (flags & PN_SINGLE)) {
    if (!values_left) return;
    Values candidates(*rest);
    for (size_t i = 0; i < candidates.size(); ++i) {
      kel_object v = candidates[i];
      if (!node_test_holds(n, v)) continue;
      Values left(candidates);
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
      put_value(count, v);
      drive_children(n, static_cast<uint16_t>(count + 1), name, &left, segment, slotvar);
    }
  } else if ((flags & (PN_SINGLE | PN_SEGMENT | PN_STRUCTURAL | PN_TAKES_ELEMENT)) == 0) {
    // A node standing for no element (the ancestor tests the analysis put
    // in place of an IS-A or INSTANCE-OF slot) runs its test and passes the
    // drive on unchanged.
    if (node_test_holds(n, static_cast<kel_object>(name))) drive_children(n, count, name, rest, segment, slotvar);
  } else {
    a_error(DEFAULT_ERROR_SYMBOL, "Internal error in schema_pat_drive");
  }
}

void schema_rhs_bind_retract(kel_object name, int32_t all) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) return;
  for (RHS_BIND** link = &s->instantiations; *link != nullptr;) {
    RHS_BIND* b = *link;
    if (!all && still_holds(s, b)) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->next = nullptr;
    queue_network_change(0, b, nullptr);
  }
}

void note_schema_changed(kel_object name) {
  if (name == nullptr || kel_type(name) != KT_SYMBOL) return;
  std::unordered_set<kel_object> seen;
  mark_with_descendants(name, seen);
}

void drive_changed_schemata() {
  refresh_stale_spcs();
  while (!waiting.empty()) {
    std::vector<kel_object> names;
    names.swap(waiting);
    waiting_set.clear();
    for (kel_object name : names) {
      if (get_symbol_schema(name) == nullptr) continue;
      schema_rhs_bind_retract(name, 0);
      refresh_stale_spcs();
      drive_schema(name);
    }
  }
}

// After a rule is added: every index is made again, and every schema and
// slot schema is driven through the strands of the new patterns that its
// index lists; each join receives what it lacks.
void note_schema_pattern_stored() { patterns_stored = true; }

void prime_schema_patterns() {
  if (!patterns_stored) return;
  patterns_stored = false;
  refresh_stale_spcs();
  std::vector<SCHEMA_STRAND*> fresh = take_new_pattern_strands();
  if (schema_strands == nullptr || SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr || fresh.empty()) return;
  const std::unordered_set<SCHEMA_STRAND*> only(fresh.begin(), fresh.end());
  std::vector<kel_object> names;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next)
      if (c->schema != nullptr) names.push_back(c->schema->name);
  struct Complete {
    bool saved = complete_drive;
    Complete() { complete_drive = true; }
    ~Complete() { complete_drive = saved; }
  } complete;
  for (kel_object name : names) {
    refresh_stale_spcs();
    drive_schema(name, &only);
  }
}

void drop_schema_instantiations_of(PATTERN_NODE* end) {
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
      if (c->schema == nullptr) continue;
      for (RHS_BIND** link = &c->schema->instantiations; *link != nullptr;) {
        RHS_BIND* bind = *link;
        if (bind->node != end) {
          link = &bind->next;
          continue;
        }
        *link = bind->next;
        free_rhs_bind(bind);
      }
    }
}

int32_t schema_instantiation_held(const RHS_BIND* bind) {
  SCHEMA* s = bind->count > 0 ? get_symbol_schema(rhs_values(bind)[0]) : nullptr;
  if (s == nullptr) return 0;
  for (RHS_BIND* b = s->instantiations; b != nullptr; b = b->next)
    if (b == bind) return 1;
  return 0;
}

void walk_schema_instantiations(void (*visit)(RHS_BIND* bind, void* context), void* context) {
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next)
      if (c->schema != nullptr)
        for (RHS_BIND* i = c->schema->instantiations; i != nullptr; i = i->next) visit(i, context);
}

void forget_schema_patterns() {
  waiting.clear();
  waiting_set.clear();
  change_depth = 0;
  complete_drive = false;
  patterns_stored = false;
  forget_schema_index();
}

SchemaChangeScope::SchemaChangeScope(kel_object name) : name_(name), uncaught_(std::uncaught_exceptions()) {
  ++change_depth;
  note_schema_changed(name);
}

SchemaChangeScope::~SchemaChangeScope() noexcept(false) {
  --change_depth;
  if (std::uncaught_exceptions() > uncaught_) return;
  note_schema_changed(name_);
  if (change_depth == 0) drive_changed_schemata();
}
