// The storage of the rules' schema patterns and the per-schema pattern
// index. One strand per top node of a schema pattern path holds every
// pattern that starts there; each pattern is filed under the combination of
// the user slots it mentions (or on the featureless list). Every class,
// instance in full layout and user slot schema carries an index (SPC) of
// the strands it has to be driven through, made by classifying candidates:
// a pattern applies when its constant name (if any) is the schema's and the
// schema inherits from every ancestor the pattern requires; a combination is
// followed when its newest slot is one of the schema's. What does not apply
// is handed on to the children, whose indexes are chained to their first
// parent's and repeat none of its strands. Patterns and strands of removed
// rules are freed with the rule's nodes.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/check.h"
#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/analysis.h"
#include "engine/fpat.h"
#include "engine/lhs.h"
#include "schema/schema.h"
#include "schema/schpat.h"

namespace {

// The patterns without user slots, newest first.
LIST_CELL* featureless_patterns = nullptr;
// Every pattern stored since the last priming, newest first.
LIST_CELL* new_schema_patterns = nullptr;

// The names whose records were made or replaced since the indexes were
// last brought up to date, and whether every index is to be made again.
std::vector<kel_object> stale_names;
std::unordered_set<kel_object> stale_set;
bool all_stale = false;

kel_object as_value(const void* p) { return reinterpret_cast<kel_object>(const_cast<void*>(p)); }
SCHEMA_STRAND* as_strand(kel_object v) { return reinterpret_cast<SCHEMA_STRAND*>(v); }
SCHEMA_PATTERN* as_pattern(kel_object v) { return reinterpret_cast<SCHEMA_PATTERN*>(v); }
bool is_pattern_candidate(const void* c) { return (*static_cast<const uint16_t*>(c) & 1u) != 0; }

// ---------------------------------------------------------------- strand lists

void append_strand(LIST_CELL** list, SCHEMA_STRAND* t) {
  LIST_CELL** tail = list;
  for (; *tail != nullptr; tail = &(*tail)->next)
    if (as_strand((*tail)->value) == t) return;
  *tail = make_list_cell(as_value(t), nullptr);
}

// Takes every cell of the strand out of the list; true when there was one.
bool remove_strand(LIST_CELL** list, const SCHEMA_STRAND* t) {
  bool found = false;
  while (*list != nullptr) {
    if (as_strand((*list)->value) == t) {
      LIST_CELL* cell = *list;
      *list = cell->next;
      cell->next = nullptr;
      free_list_cells(cell);
      found = true;
    } else {
      list = &(*list)->next;
    }
  }
  return found;
}

void move_strand(LIST_CELL** from, LIST_CELL** to, SCHEMA_STRAND* t) {
  if (remove_strand(from, t)) append_strand(to, t);
}

// ---------------------------------------------------------------- storage

void* create_schema_strand(PATTERN_NODE* top) {
  auto* t = mem_new<SCHEMA_STRAND>();
  t->top_node = top;
  t->patterns = nullptr;
  t->next = schema_strands;
  schema_strands = t;
  return t;
}

void* schema_end_value(int16_t) { return nullptr; }

LIST_CELL* copy_list(const LIST_CELL* list) {
  LIST_CELL* head = nullptr;
  LIST_CELL** tail = &head;
  for (; list != nullptr; list = list->next) {
    *tail = make_list_cell(list->value, nullptr);
    tail = &(*tail)->next;
  }
  return head;
}

void unlink_value(LIST_CELL** list, kel_object v) {
  while (*list != nullptr) {
    if ((*list)->value == v) {
      LIST_CELL* cell = *list;
      *list = cell->next;
      cell->next = nullptr;
      free_list_cells(cell);
    } else {
      list = &(*list)->next;
    }
  }
}

// The pattern leaves the list it is filed on and the new-pattern list.
void free_schema_pattern(SCHEMA_PATTERN* p) {
  unlink_value(p->sco != nullptr ? &p->sco->patterns : &featureless_patterns, as_value(p));
  unlink_value(&new_schema_patterns, as_value(p));
  free_list_cells(p->ancestors);
  free_list_cells(p->classes);
  mem_delete(p);
}

// Takes the front description of the left-hand-side analysis (one per
// schema pattern, in pattern order) and stores the pattern on the strand
// and under the combination of its user slots. A slot name that names no
// schema is declared a slot schema; one naming a schema that is not a slot
// schema stops the rule.
void add_schema_pattern(void* strand, int16_t, PATTERN_NODE* end) {
  SCHEMA_PATTERN_INFO* info = schema_pattern_infos;
  TELVOR_CHECK(strand != nullptr, "a schema pattern is stored on its strand");
  // The slot names are checked before anything is stored: an error here
  // unwinds the rule, whose nodes go with it.
  for (LIST_CELL* c = info != nullptr ? info->slot_names : nullptr; c != nullptr; c = c->next) {
    SCHEMA* s = get_symbol_schema(c->value);
    if (s == nullptr) {
      declare_slot_schema(c->value, nullptr, nullptr, nullptr);
      s = get_symbol_schema(c->value);
    }
    if (s == nullptr || !is_slot_schema(s))
      a_error(DEFAULT_ERROR_SYMBOL, "The non-slot schema %s was used in a slot pattern.", {schema_text(c->value)});
  }
  auto* p = mem_new<SCHEMA_PATTERN>();
  p->flags = 1;
  p->strand = static_cast<SCHEMA_STRAND*>(strand);
  p->name = nullptr;
  p->ancestors = p->classes = nullptr;
  p->sco = nullptr;
  p->end = end;
  SLOT_REF* slots = nullptr;
  if (info != nullptr) {
    schema_pattern_infos = info->next;
    p->name = info->schema_name;
    p->ancestors = copy_list(info->is_a);
    p->classes = copy_list(info->instance_of);
    for (LIST_CELL* c = info->slot_names; c != nullptr; c = c->next) {
      SLOT_SCHEMATA* slot = find_slot_schema(c->value);
      if (slot != nullptr && slot->slot_id >= 5) slots = insert_slot_ref(slots, slot);
    }
    free_schema_pattern_info(info);
  }
  if (slots != nullptr) {
    p->sco = find_slot_combination(slots);
    free_slot_ref_list(slots);
  }
  if (p->sco != nullptr)
    p->sco->patterns = make_list_cell(as_value(p), p->sco->patterns);
  else
    featureless_patterns = make_list_cell(as_value(p), featureless_patterns);
  new_schema_patterns = make_list_cell(as_value(p), new_schema_patterns);
  // Indexes that followed the pattern's combination have not seen it.
  mark_all_spcs_stale();
  note_schema_pattern_stored();
  auto* ref = mem_new<SCHEMA_PATTERN_REF>();
  ref->pattern = p;
  ref->next = p->strand->patterns;
  p->strand->patterns = ref;
}

void* first_strand() { return schema_strands; }
PATTERN_NODE* strand_top(void* strand) { return static_cast<SCHEMA_STRAND*>(strand)->top_node; }
void* strand_next(void* strand) { return static_cast<SCHEMA_STRAND*>(strand)->next; }

// The patterns that end at the node go with it.
void drop_patterns_ending_at(PATTERN_NODE* end) {
  invalidate_all_spcs();
  for (SCHEMA_STRAND* t = schema_strands; t != nullptr; t = t->next)
    for (SCHEMA_PATTERN_REF** link = &t->patterns; *link != nullptr;) {
      SCHEMA_PATTERN_REF* ref = *link;
      if (ref->pattern->end != end) {
        link = &ref->next;
        continue;
      }
      *link = ref->next;
      free_schema_pattern(ref->pattern);
      mem_delete(ref);
    }
}

void strand_removed(void* strand) {
  invalidate_all_spcs();
  for (SCHEMA_STRAND** link = &schema_strands; *link != nullptr; link = &(*link)->next) {
    if (*link != strand) continue;
    SCHEMA_STRAND* t = *link;
    *link = t->next;
    while (t->patterns != nullptr) {
      SCHEMA_PATTERN_REF* next = t->patterns->next;
      free_schema_pattern(t->patterns->pattern);
      mem_delete(t->patterns);
      t->patterns = next;
    }
    mem_delete(t);
    return;
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: a removed schema strand was not stored.");
}

// ---------------------------------------------------------------- classification

bool instance_side(SCHEMA* s) { return is_slot_schema(s) || is_instance(s); }

bool ancestors_ok(SCHEMA* s, const SCHEMA_PATTERN* p) {
  for (const LIST_CELL* c = p->ancestors; c != nullptr; c = c->next)
    if (!inherits_from_p(s, c->value)) return false;
  return true;
}

bool classes_ok(SCHEMA* s, const SCHEMA_PATTERN* p) {
  for (const LIST_CELL* c = p->classes; c != nullptr; c = c->next) {
    if ((s->flags & kSchemaFullLayout) && s->name == c->value) return false;
    if (!inherits_from_p(s, c->value)) return false;
  }
  return true;
}

void push_pending(SPC_DELTA* d, void* candidate) {
  d->pending = make_list_cell(as_value(candidate), d->pending);
  ++d->pending_count;
}

void classify_into(void* candidate, SPC_DELTA* d) {
  if (classify_spc_candidate(candidate, d)) push_pending(d, candidate);
}

size_t spc_units(uint16_t pending) { return units_for(sizeof(SPC_NODE) + pending * sizeof(void*)); }

SCHEMA* first_parent_record(SCHEMA* s, bool* single) {
  SLOT_VALUE* v = schema_entries(s)[0].values;
  *single = v != nullptr && v->next == nullptr;
  return v != nullptr ? get_symbol_schema(v->value) : nullptr;
}

// ---------------------------------------------------------------- upkeep

std::vector<SCHEMA*> every_record() {
  std::vector<SCHEMA*> out;
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE == nullptr) return out;
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next)
      if (c->schema != nullptr) out.push_back(c->schema);
  return out;
}

void rebuild_one(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || is_clean_instance(s)) return;
  if (is_slot_schema(s))
    update_slot_schema_spc(s);
  else
    update_spc(s);
}

// Makes the indexes of the names again, each after its first parent's when
// that is among them.
void rebuild_in_order(const std::vector<kel_object>& names) {
  std::unordered_set<kel_object> wanted(names.begin(), names.end());
  std::unordered_set<kel_object> done;
  std::vector<kel_object> path;
  for (kel_object start : names) {
    // Up the first parents while they are wanted and not yet done, then
    // down again.
    path.clear();
    for (kel_object n = start; n != nullptr && wanted.count(n) != 0 && done.count(n) == 0;) {
      path.push_back(n);
      done.insert(n);
      SCHEMA* s = get_symbol_schema(n);
      SLOT_VALUE* v = s != nullptr && !is_slot_schema(s) ? schema_entries(s)[0].values : nullptr;
      n = v != nullptr ? v->value : nullptr;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) rebuild_one(*it);
  }
}

void add_with_descendants(kel_object name, std::vector<kel_object>& out, std::unordered_set<kel_object>& seen) {
  if (!seen.insert(name).second) return;
  out.push_back(name);
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || !is_class(s)) return;
  for (LIST_CELL* c = as_normal(s)->children; c != nullptr; c = c->next) add_with_descendants(c->value, out, seen);
}

// Pending patterns of the index that name the schema and apply to it: the
// strands of a schema that uses an index it does not own (a clean instance,
// or a schema sharing its parent's) that its own index would have held.
void add_named_pending(SCHEMA* s, SPC_NODE* spc, std::vector<SCHEMA_STRAND*>* out) {
  void** pending = spc_pending(spc);
  for (uint16_t i = 0; i < spc->pending_count; ++i) {
    if (!is_pattern_candidate(pending[i])) continue;
    auto* p = static_cast<SCHEMA_PATTERN*>(pending[i]);
    if (p->name != s->name || p->strand->top_node == nullptr) continue;
    if (!ancestors_ok(s, p) || !classes_ok(s, p)) continue;
    bool listed = false;
    for (SCHEMA_STRAND* t : *out) listed = listed || t == p->strand;
    if (!listed) out->push_back(p->strand);
  }
}

}  // namespace

// ---------------------------------------------------------------- the index

int32_t classify_spc_candidate(void* candidate, SPC_DELTA* d) {
  SCHEMA* s = d->schema;
  if (is_pattern_candidate(candidate)) {
    auto* p = static_cast<SCHEMA_PATTERN*>(candidate);
    bool ok = ancestors_ok(s, p) && classes_ok(s, p);
    if (p->name != nullptr) {
      if (p->name != s->name) return 1;
      if (ok) append_strand(&d->own, p->strand);
      return 0;
    }
    if (!ok) return 1;
    append_strand(p->classes != nullptr ? &d->instance : &d->general, p->strand);
    return 0;
  }
  auto* k = static_cast<SLOT_COMBINATION_NODE*>(candidate);
  if (sco_slot_position(is_slot_schema(s) ? nullptr : layout_combination(s), sco_ids(k)[0]) == -1) return 1;
  for (LIST_CELL* c = k->patterns; c != nullptr; c = c->next) classify_into(c->value, d);
  for (SLOT_COMBINATION_NODE* child = k->first_extension; child != nullptr; child = child->next_sibling)
    classify_into(child, d);
  return 0;
}

SPC_NODE* make_spc(SCHEMA* s, SPC_NODE* parent, const SLOT_REF* slots, SPC_DELTA* d) {
  *d = SPC_DELTA{nullptr, nullptr, nullptr, nullptr, 0, s};
  if (parent != nullptr) {
    void** pending = spc_pending(parent);
    for (uint16_t i = 0; i < parent->pending_count; ++i) classify_into(pending[i], d);
  } else {
    for (LIST_CELL* c = featureless_patterns; c != nullptr; c = c->next) classify_into(c->value, d);
  }
  for (const SLOT_REF* r = slots; r != nullptr; r = r->next)
    if (r->slot->slot_id >= 5 && r->slot->sco != nullptr) classify_into(r->slot->sco, d);
  auto* a = static_cast<SPC_NODE*>(mem_alloc(spc_units(d->pending_count)));
  *a = SPC_NODE{nullptr, nullptr, nullptr, nullptr, nullptr, d->pending_count};
  uint16_t i = 0;
  for (LIST_CELL* c = d->pending; c != nullptr; c = c->next) spc_pending(a)[i++] = c->value;
  free_list_cells(d->pending);
  d->pending = nullptr;
  return a;
}

void install_spc(SCHEMA* s, SPC_NODE* spc, SPC_DELTA* d) {
  LIST_CELL* l0 = d->general;
  LIST_CELL* l8 = nullptr;
  LIST_CELL* l12 = d->own;
  LIST_CELL* l16 = d->instance;
  d->general = d->own = d->instance = nullptr;
  const bool instance = instance_side(s);
  for (SPC_NODE* p = spc->link; p != nullptr; p = p->link) {
    for (LIST_CELL* c = p->general; c != nullptr; c = c->next) {
      SCHEMA_STRAND* x = as_strand(c->value);
      remove_strand(&l0, x);
      remove_strand(&l8, x);
      remove_strand(&l16, x);
      remove_strand(&l12, x);
    }
    for (LIST_CELL* c = p->class_strands; c != nullptr; c = c->next) {
      SCHEMA_STRAND* x = as_strand(c->value);
      remove_strand(&l0, x);
      remove_strand(&l8, x);
      if (!instance) remove_strand(&l12, x);
    }
    for (LIST_CELL* c = p->instance; c != nullptr; c = c->next) {
      SCHEMA_STRAND* x = as_strand(c->value);
      move_strand(&l0, &l8, x);
      remove_strand(&l16, x);
      if (instance) remove_strand(&l12, x);
    }
  }
  for (LIST_CELL* c = l0; c != nullptr; c = c->next) {
    SCHEMA_STRAND* x = as_strand(c->value);
    remove_strand(&l8, x);
    remove_strand(&l16, x);
    remove_strand(&l12, x);
  }
  for (LIST_CELL* c = instance ? l16 : l8; c != nullptr; c = c->next) remove_strand(&l12, as_strand(c->value));
  spc->general = l0;
  spc->class_strands = l8;
  spc->instance = l16;
  spc->own = l12;
}

void delete_spc(SPC_NODE* a) {
  if (a == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: DELETE_SPC called erroneously.");
  free_list_cells(a->general);
  free_list_cells(a->class_strands);
  free_list_cells(a->own);
  free_list_cells(a->instance);
  mem_free(a, spc_units(a->pending_count));
}

int32_t needs_owns_spc_p(SPC_NODE* a, kel_object name) {
  if (a == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: NEEDS_OWNS_SPC_P received improper parent.");
  void** pending = spc_pending(a);
  for (uint16_t i = 0; i < a->pending_count; ++i) {
    if (!is_pattern_candidate(pending[i])) continue;
    auto* p = static_cast<SCHEMA_PATTERN*>(pending[i]);
    if (p->name == name || list_member(p->ancestors, name) || list_member(p->classes, name)) return 1;
  }
  return 0;
}

void update_spc(SCHEMA* s) {
  if (!is_normal_layout(s)) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: UPDATE_SPC received bad argument.");
  NORMAL_SCHEMATA* n = as_normal(s);
  SPC_NODE* old = (s->flags & kSchemaOwnsSpc) ? static_cast<SPC_NODE*>(n->spc) : nullptr;
  void* before = n->spc;
  if (old != nullptr) delete_spc(old);
  n->spc = nullptr;
  bool single = false;
  SCHEMA* parent = first_parent_record(s, &single);
  NORMAL_SCHEMATA* p = parent != nullptr && is_normal_layout(parent) ? as_normal(parent) : nullptr;
  SPC_NODE* parent_spc = p != nullptr ? static_cast<SPC_NODE*>(p->spc) : nullptr;
  if (single && parent_spc != nullptr && n->sco == p->sco && !needs_owns_spc_p(parent_spc, s->name)) {
    s->flags &= static_cast<uint16_t>(~kSchemaOwnsSpc);
    n->spc = parent_spc;
  } else {
    SPC_DELTA d;
    SPC_NODE* a;
    SLOT_REF* slots = create_slot_ref_list(n->sco);
    if (single && parent_spc != nullptr) {
      // The parent's slots that inherit were classified for the parent.
      SLOT_REF* inherited = keep_inheriting_slot_refs(create_slot_ref_list(p->sco));
      slots = remove_slot_refs(slots, inherited);
      free_slot_ref_list(inherited);
      a = make_spc(s, parent_spc, slots, &d);
    } else {
      a = make_spc(s, nullptr, slots, &d);
    }
    free_slot_ref_list(slots);
    a->link = parent_spc;
    install_spc(s, a, &d);
    s->flags |= kSchemaOwnsSpc;
    n->spc = a;
  }
  // The indexes below that pointed to the old one (which is gone) point to
  // the new. A shared index stays: those below that point to it may have it
  // from another parent.
  if (old != nullptr && before != n->spc && is_class(s))
    for (LIST_CELL* c = n->children; c != nullptr; c = c->next) {
      SCHEMA* child = get_symbol_schema(c->value);
      if (child != nullptr && is_normal_layout(child)) replace_spc_in_subtree(child, before, n->spc, 0);
    }
}

void update_slot_schema_spc(SCHEMA* s) {
  SLOT_SCHEMATA* slot = as_slot_schema(s);
  if (slot->spc != nullptr) delete_spc(static_cast<SPC_NODE*>(slot->spc));
  slot->spc = nullptr;
  if (is_system_slot_schema(s)) return;
  SPC_DELTA d;
  SPC_NODE* a = make_spc(s, nullptr, nullptr, &d);
  install_spc(s, a, &d);
  slot->spc = a;
}

void collect_schema_strands(SCHEMA* s, std::vector<SCHEMA_STRAND*>* out) {
  out->clear();
  SPC_NODE* spc = nullptr;
  bool owner = false;
  if (is_slot_schema(s)) {
    spc = static_cast<SPC_NODE*>(as_slot_schema(s)->spc);
    owner = true;
  } else if (is_clean_instance(s)) {
    NORMAL_SCHEMATA* c = instance_class(s);
    spc = c != nullptr ? static_cast<SPC_NODE*>(c->spc) : nullptr;
  } else {
    spc = static_cast<SPC_NODE*>(as_normal(s)->spc);
    owner = (s->flags & kSchemaOwnsSpc) != 0;
  }
  if (spc == nullptr) return;
  const bool instance = instance_side(s);
  auto add = [out](const LIST_CELL* list) {
    for (; list != nullptr; list = list->next) out->push_back(as_strand(list->value));
  };
  if (owner) add(spc->own);
  for (SPC_NODE* a = spc; a != nullptr; a = a->link) {
    add(a->general);
    add(instance ? a->instance : a->class_strands);
  }
  if (!owner) add_named_pending(s, spc, out);
}

int32_t instance_needs_own_spc_p(NORMAL_SCHEMATA* class_record, kel_object instance_name) {
  // A class made within the change under way has no index yet: one is
  // made for it now (it is made again, with what is below it, once the
  // change ends).
  if (class_record->spc == nullptr && !all_stale) update_spc(class_record);
  if (class_record->spc == nullptr) return 1;
  return needs_owns_spc_p(static_cast<SPC_NODE*>(class_record->spc), instance_name);
}

void release_schema_spc(SCHEMA* s) {
  if (is_slot_schema(s)) {
    SLOT_SCHEMATA* slot = as_slot_schema(s);
    if (slot->spc != nullptr) delete_spc(static_cast<SPC_NODE*>(slot->spc));
    slot->spc = nullptr;
  } else if (is_normal_layout(s)) {
    NORMAL_SCHEMATA* n = as_normal(s);
    if ((s->flags & kSchemaOwnsSpc) && n->spc != nullptr) delete_spc(static_cast<SPC_NODE*>(n->spc));
    n->spc = nullptr;
    s->flags &= static_cast<uint16_t>(~kSchemaOwnsSpc);
  }
}

void note_spc_stale(kel_object name) {
  if (all_stale || name == nullptr) return;
  if (stale_set.insert(name).second) stale_names.push_back(name);
}

void mark_all_spcs_stale() {
  all_stale = true;
  stale_names.clear();
  stale_set.clear();
}

void invalidate_all_spcs() {
  for (SCHEMA* s : every_record()) release_schema_spc(s);
  mark_all_spcs_stale();
}

void refresh_stale_spcs() {
  while (all_stale || !stale_names.empty()) {
    std::vector<kel_object> names;
    if (all_stale) {
      all_stale = false;
      stale_names.clear();
      stale_set.clear();
      for (SCHEMA* s : every_record()) names.push_back(s->name);
    } else {
      std::vector<kel_object> changed;
      changed.swap(stale_names);
      stale_set.clear();
      std::unordered_set<kel_object> seen;
      for (kel_object n : changed) add_with_descendants(n, names, seen);
    }
    rebuild_in_order(names);
  }
}

bool new_schema_patterns_waiting() { return new_schema_patterns != nullptr; }

// The strands of the patterns stored since the last priming; the list is
// emptied.
std::vector<SCHEMA_STRAND*> take_new_pattern_strands() {
  std::vector<SCHEMA_STRAND*> out;
  for (LIST_CELL* c = new_schema_patterns; c != nullptr; c = c->next) {
    SCHEMA_STRAND* t = as_pattern(c->value)->strand;
    bool listed = false;
    for (SCHEMA_STRAND* u : out) listed = listed || u == t;
    if (!listed) out.push_back(t);
  }
  free_list_cells(new_schema_patterns);
  new_schema_patterns = nullptr;
  return out;
}

// Defined with the drive.
void drop_schema_instantiations_of(PATTERN_NODE* end);
void prime_schema_patterns();
int32_t schema_instantiation_held(const RHS_BIND* bind);
void walk_schema_instantiations(void (*visit)(RHS_BIND* bind, void* context), void* context);
void schema_pat_drive(int16_t level, PATTERN_NODE* node, uint16_t value_count, void* schema, void* remaining_values,
                      int32_t priming, intptr_t segment_flag, intptr_t slot_variable_flag);

namespace {
void end_node_removed(PATTERN_NODE* end) {
  drop_schema_instantiations_of(end);
  drop_patterns_ending_at(end);
}
}  // namespace

// Every index against a recomputation from the strands: each strand one of
// whose patterns can match a schema (its name, required ancestors and
// classes, and user slots fit) is among the strands the schema is driven
// through, and none of those comes twice. Nothing is checked while a
// rebuild is due.
const char* check_spc_lists() {
  static std::string problem;
  if (all_stale || !stale_names.empty()) return nullptr;
  std::vector<SCHEMA_STRAND*> driven;
  for (SCHEMA* s : every_record()) {
    if (is_system_slot_schema(s)) continue;
    collect_schema_strands(s, &driven);
    std::unordered_set<SCHEMA_STRAND*> once;
    for (SCHEMA_STRAND* t : driven)
      if (!once.insert(t).second) {
        problem = std::string("a strand is driven twice for ") + schema_text(s->name);
        return problem.c_str();
      }
    const bool instance = instance_side(s);
    const SLOT_COMBINATION_NODE* layout = is_slot_schema(s) ? nullptr : layout_combination(s);
    for (SCHEMA_STRAND* t = schema_strands; t != nullptr; t = t->next) {
      if (t->top_node == nullptr || once.count(t) != 0) continue;
      for (SCHEMA_PATTERN_REF* r = t->patterns; r != nullptr; r = r->next) {
        const SCHEMA_PATTERN* p = r->pattern;
        if (p->name != nullptr && p->name != s->name) continue;
        if (p->classes != nullptr && !instance) continue;
        if (!ancestors_ok(s, p) || !classes_ok(s, p)) continue;
        bool slots = true;
        for (uint16_t i = 0; p->sco != nullptr && i < p->sco->count && slots; ++i)
          slots = sco_slot_position(layout, sco_ids(p->sco)[i]) > 0;
        if (!slots) continue;
        problem = std::string("a strand that can match is missing from the index of ") + schema_text(s->name);
        return problem.c_str();
      }
    }
  }
  return nullptr;
}

void forget_schema_index() {
  featureless_patterns = nullptr;
  new_schema_patterns = nullptr;
  stale_names.clear();
  stale_set.clear();
  all_stale = false;
}

void install_schema_pattern_services() {
  SchemaPatternServices& s = schema_pattern_services;
  s.create_schema_strand = create_schema_strand;
  s.schema_end_value = schema_end_value;
  s.add_schema_pattern = add_schema_pattern;
  s.first_strand = first_strand;
  s.strand_top = strand_top;
  s.strand_next = strand_next;
  s.end_node_removed = end_node_removed;
  s.strand_removed = strand_removed;
  s.prime_new_patterns = prime_schema_patterns;
  s.instantiation_held = schema_instantiation_held;
  s.walk_instantiations = walk_schema_instantiations;
  schema_pat_drive_hook = schema_pat_drive;
  schema_pattern_parser = parse_schema_pattern;
}
