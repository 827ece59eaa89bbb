// The invariant walks of the join network and the agenda (engine/netcheck.h),
// built only where invariant checks are on. agenda_disagreement, which needs
// the agenda's index, is with the agenda in engine/pm.cpp.
#include "engine/netcheck.h"

#if TELVOR_CHECKS_ON
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/reset.h"
#include "engine/run.h"

namespace {

std::string at_join(const char* what, const JOIN_NODE* j) {
  return std::string(what) + " (join " + std::to_string(j->number) + ")";
}

// Whether the instantiation belongs to a fact that is still there.
bool live_instantiation(RHS_BIND* b) {
  kel_object v = rhs_values(b)[0];
  if (b->count > 0 && kel_type(v) == KT_SYMBOL)
    return schema_pattern_services.instantiation_held != nullptr && schema_pattern_services.instantiation_held(b);
  if (!is_fact(v)) return false;
  FACT* f = object_fact(v);
  if (fact_retracted(f)) return false;
  for (RHS_BIND* x = f->instantiations; x != nullptr; x = x->next)
    if (x == b) return true;
  return false;
}

bool on_chain(const RHS_BIND* b, const RIGHT_PART_MATCH* r) {
  for (const RIGHT_PART_MATCH* x = b->newest_right; x != nullptr; x = x->bind_next)
    if (x == r) return true;
  return false;
}

bool feeds(const PATTERN_NODE* node, const JOIN_NODE* j) {
  for (const JOIN_NODE* k = node->first_join; k != nullptr; k = k->next_join_of_node)
    if (k == j) return true;
  return false;
}

// Every join of every rule, each once.
std::vector<JOIN_NODE*> all_joins() {
  std::vector<JOIN_NODE*> joins;
  std::unordered_set<const JOIN_NODE*> seen;
  for (RULESET* s = rulesets; s != nullptr; s = s->next)
    for (RULEINFO* r = s->first_rule; r != nullptr; r = r->next)
      for (JOIN_NODE* j = r->end_join; j != nullptr && seen.insert(j).second; j = j->parent) joins.push_back(j);
  return joins;
}

std::string memory_disagreement(const RIGHT_MEMORY* memory) {
  int32_t held = 0;
  auto walk = [&](const RIGHT_PART_MATCH* r) -> bool {
    for (const RIGHT_PART_MATCH* previous = nullptr; r != nullptr; previous = r, r = r->next) {
      ++held;
      if (r->previous != previous || r->memory != memory) return false;
      if (r->joins == 0 || (r->joins & ~memory->users) != 0) return false;
    }
    return true;
  };
  bool sound = true;
  if (memory->keys == 0) {
    sound = walk(memory->list);
  } else {
    for (uint32_t b = 0; sound && b <= memory->mask; ++b) sound = walk(memory->heads[b]);
  }
  if (!sound) return "a right memory's list holds a match of another memory or of no join of it";
  if (held != memory->count) return "a right memory's count differs from the matches on its lists";
  return "";
}

std::string join_disagreement(JOIN_NODE* j, bool settled) {
  // The joins above it, by depth: the left bindings are what they passed on.
  std::vector<const JOIN_NODE*> above(static_cast<size_t>(join_depth(j)), nullptr);
  for (const JOIN_NODE* a = j->parent; a != nullptr; a = a->parent) {
    if (join_depth(a) >= join_depth(j)) return at_join("a join is not deeper than its parent", j);
    above[static_cast<size_t>(join_depth(a))] = a;
  }
  if (j->right_input != nullptr) {
    if (!(j->right_input->flags & PN_END)) return at_join("a join is fed by a pattern node that is no end node", j);
    if (!feeds(j->right_input, j)) return at_join("a join is missing from its end node's list", j);
    if (j->right_memory != nullptr && (j->right_memory->users & j->right_bit) == 0)
      return at_join("a join's right memory does not count it among its users", j);
  }
  for (RIGHT_PART_MATCH* r : join_right_matches(j)) {
    if (r->bind->node != j->right_input) return at_join("a right match comes from another end node", j);
    if (!on_chain(r->bind, r)) return at_join("a right match is missing from its instantiation's chain", j);
    if (settled && !live_instantiation(r->bind)) return at_join("a right match outlives its fact", j);
  }
  std::string found;
  each_left_match(j, [&](LEFT_PART_MATCH* m) {
    if (!found.empty()) return;
    if (m->join != j) {
      found = at_join("a left match in a join's memory names another join", j);
      return;
    }
    RHS_BIND** bindings = lpm_bindings(m);
    for (size_t i = 0; i < above.size(); ++i) {
      const JOIN_NODE* a = above[i];
      if (a == nullptr || a->right_input == nullptr) continue;
      RHS_BIND* b = bindings[i];
      if (!join_positive(a)) {
        if (b != nullptr) found = at_join("a left match has a binding at a NOT level", j);
      } else if (b == nullptr || b->node != a->right_input) {
        found = at_join("a left match's binding is not an instantiation of its level's pattern", j);
      } else if (settled && !live_instantiation(b)) {
        found = at_join("a left match outlives a fact it binds", j);
      }
      if (!found.empty()) return;
    }
    if (j->first_child == nullptr && !(j->flags & JN_TOP)) {
      ACTIVATION* a = lpm_activation(m);
      if (a != nullptr && a->match != m) found = at_join("an end join's match names an activation of another", j);
    }
  });
  return found;
}

}  // namespace

std::string join_network_disagreement() {
  const bool settled = network_changes_head == nullptr;
  std::vector<JOIN_NODE*> joins = all_joins();
  std::unordered_set<const RIGHT_MEMORY*> memories;
  for (JOIN_NODE* j : joins) {
    std::string d = join_disagreement(j, settled);
    if (!d.empty()) return d;
    if (j->right_memory != nullptr && memories.insert(j->right_memory).second) {
      d = memory_disagreement(j->right_memory);
      if (!d.empty()) return at_join(d.c_str(), j);
    }
  }
  // Without waiting changes every join fed by an end node has every
  // instantiation that node made of a live fact. Before the first RESET a
  // new rule is not primed with the facts there are: a join made after a
  // fact need not have its instantiation.
  if (settled && knowledge_base_reset == 1 && FACT_HASH_TABLE != nullptr) {
    for (int i = 0; i < kFactBuckets; ++i)
      for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f)) {
        if (fact_retracted(f)) continue;
        for (RHS_BIND* b = f->instantiations; b != nullptr; b = b->next)
          for (JOIN_NODE* j = b->node->first_join; j != nullptr; j = j->next_join_of_node) {
            bool had = false;
            for (RIGHT_PART_MATCH* r = b->newest_right; r != nullptr && !had; r = r->bind_next)
              had = r->memory == j->right_memory && join_has_right(j, r);
            if (!had) return at_join("a join lacks an instantiation of a live fact from its end node", j);
          }
      }
  }
  // A schema's instantiations reach every join of their end node, also
  // those of rules added later (these are primed from the schemata at once).
  if (settled && schema_pattern_services.walk_instantiations != nullptr) {
    struct Lacking {
      JOIN_NODE* join = nullptr;
    } lacking;
    schema_pattern_services.walk_instantiations(
        [](RHS_BIND* b, void* context) {
          auto* l = static_cast<Lacking*>(context);
          if (l->join != nullptr) return;
          for (JOIN_NODE* j = b->node->first_join; j != nullptr && l->join == nullptr; j = j->next_join_of_node)
            if (!join_holds_bind(j, b)) l->join = j;
        },
        &lacking);
    if (lacking.join != nullptr) return at_join("a join lacks an instantiation of a schema from its end node", lacking.join);
  }
  return agenda_disagreement();
}
#endif
