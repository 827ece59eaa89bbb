// Rule removal: UNDEFRULE detaches a rule's joins and pattern nodes, leaving
// what other rules share.
#include "engine/ruledel.h"

#include <vector>

#include "core/ex.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/run.h"

namespace {

void clear_join_memory(JOIN_NODE* join, bool end) {
  auto drop_left = [&](LEFT_PART_MATCH* m) {
    unlink_left_part_match(m);
    release_lpm_dependents(m);
    if (end && lpm_activation(m) != nullptr) {
      remove_activation(lpm_activation(m));
      lpm_activation(m) = nullptr;
    }
    // Sized by what the join is, not by its children: a join whose children
    // are already gone is not an end join.
    set_lpm_dependents(m, nullptr);
    mem_free(m, lpm_units(join, end));
  };
  if (join_memory_slot(join)) {
    while (slot_left(join->slot) != nullptr) drop_left(slot_left(join->slot));
  } else {
    for (int b = 0; b < kMatchBuckets; ++b) {
      for (LEFT_PART_MATCH* m = LEFT_PART_MATCH_HASH_TABLE[b]; m != nullptr;) {
        LEFT_PART_MATCH* next = m->next;
        if (m->join == join) drop_left(m);
        m = next;
      }
    }
  }
  flush_network_changes(1);
}

void detach_join_from_pattern(JOIN_NODE* join) {
  PATTERN_NODE* node = join->right_input;
  for (JOIN_NODE** link = &node->first_join; *link != nullptr; link = &(*link)->next_join_of_node) {
    if (*link == join) {
      *link = join->next_join_of_node;
      break;
    }
  }
  join->next_join_of_node = nullptr;
  join->right_input = nullptr;
  if (node->first_join == nullptr) detach_pattern(node);
}

// Steps 1-3 of a join's removal: inputs, memories, tests and storage.
void strip_join(JOIN_NODE* join, bool end) {
  // Its right matches go while their instantiations are still there (the
  // pattern's last join takes them with it).
  release_right_memory(join);
  forget_passed_matches(join);
  if (join->right_input != nullptr) detach_join_from_pattern(join);
  clear_join_memory(join, end);
  if (!end && join_test(join) != nullptr) free_code_object(join_test(join));
  join->test = nullptr;
  if (join->second_test != nullptr) free_code_object(join->second_test);
  join->second_test = nullptr;
  if (join_memory_slot(join))
    free_memory_slot(join->slot);
  else if (join->var_match != nullptr)
    free_var_match(join->var_match);
}

void unlink_from_parent(JOIN_NODE* join) {
  JOIN_NODE* parent = join->parent;
  if (parent == nullptr) return;
  for (JOIN_NODE** link = &parent->first_child; *link != nullptr; link = &(*link)->next_sibling) {
    if (*link == join) {
      *link = join->next_sibling;
      break;
    }
  }
}

void free_join(JOIN_NODE* join) { mem_free(join, units_of<JOIN_NODE>()); }

struct NodeInstantiations {
  PATTERN_NODE* node;
};

int32_t drop_node_instantiations(FACT* fact, void* argument) {
  PATTERN_NODE* node = static_cast<NodeInstantiations*>(argument)->node;
  for (RHS_BIND** link = &fact->instantiations; *link != nullptr;) {
    RHS_BIND* b = *link;
    if (b->node != node) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    free_rhs_bind(b);
  }
  return 1;
}

void free_pattern_node(PATTERN_NODE* node) {
  if ((node->flags & PN_PREDICATE_TEST) && node->test != nullptr) free_code_object(node_code(node));
  mem_free(node, units_of<PATTERN_NODE>());
}

// The head of the list that holds a top node.
PATTERN_NODE** top_list_head(PATTERN_NODE* node) {
  if (!(node->flags & PN_FACT)) return nullptr;  // a schema strand's: the schema system's
  if (node->parent == nullptr) return &variable_relation_nodes;
  return &static_cast<RELATION*>(node->parent)->first_node;
}

void remove_relation(RELATION* relation) {
  if (!unlink_relation(relation)) a_error(DEFAULT_ERROR_SYMBOL, "Internal error in the function detach_pattern");
  mem_free(relation, units_of<RELATION>());
}

}  // namespace

void detach_pattern(PATTERN_NODE* node) {
  if (!(node->flags & PN_END))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal error: attempting to detach pattern from the middle in detach_pattern");
  if (node->flags & PN_FACT) {
    NodeInstantiations argument{node};
    for_all_facts(drop_node_instantiations, &argument);
  } else if (schema_pattern_services.end_node_removed != nullptr) {
    schema_pattern_services.end_node_removed(node);
  }
  PATTERN_NODE* n = node;
  while (n != nullptr) {
    bool top = (n->flags & PN_TOP) != 0;
    if (n->previous == nullptr && n->next == nullptr) {
      if (top) {
        if (n->flags & PN_FACT) {
          if (n->parent == nullptr)
            variable_relation_nodes = nullptr;
          else
            remove_relation(static_cast<RELATION*>(n->parent));
        } else if (schema_pattern_services.strand_removed != nullptr) {
          schema_pattern_services.strand_removed(n->parent);
        }
        free_pattern_node(n);
        return;
      }
      PATTERN_NODE* parent = node_parent(n);
      free_pattern_node(n);
      if (parent != nullptr) parent->first_child = nullptr;
      n = parent;
      continue;
    }
    if (n->previous != nullptr) {
      n->previous->next = n->next;
    } else if (top) {
      if (PATTERN_NODE** head = top_list_head(n)) *head = n->next;
    } else if (PATTERN_NODE* parent = node_parent(n)) {
      parent->first_child = n->next;
    }
    if (n->next != nullptr) n->next->previous = n->previous;
    free_pattern_node(n);
    return;
  }
}

void remove_single_join(JOIN_NODE* join) {
  strip_join(join, false);
  unlink_from_parent(join);
  free_join(join);
}

void remove_disjunct_joins(JOIN_NODE* end_join) {
  JOIN_NODE* j = end_join;
  while (j != nullptr) {
    strip_join(j, j == end_join);
    JOIN_NODE* parent = j->parent;
    unlink_from_parent(j);
    free_join(j);
    if (parent == nullptr || parent->first_child != nullptr) return;
    j = parent;
  }
}

void remove_rule_from_globals(kel_object name) {
  if (GLOBAL_HASH_TABLE == nullptr) return;
  for (int b = 0; b < kGlobalBuckets; ++b)
    for (GLOBAL_VAR* g = GLOBAL_HASH_TABLE[b]; g != nullptr; g = next_global_in_bucket(g))
      if (list_member(g->referrers, name)) g->referrers = remove_list_value(g->referrers, name);
}

namespace {

// Disjuncts removed while a right-hand side of theirs runs (see
// RULEINFO::removal_pending).
std::vector<RULEINFO*> pending_removals;

// Frees a disjunct that is off its rule set: its joins, texts and code.
void free_disjunct(RULEINFO* r) {
  if (r->end_join != nullptr) remove_disjunct_joins(r->end_join);
  if (r->print_representation != nullptr) free_text_buffer(r->print_representation);
  if (r->rhs_code != nullptr) free_code_object(r->rhs_code);
  if (r->salience_code != nullptr) free_code_object(r->salience_code);
  mem_delete(r);
}

// Takes the disjunct's activations off the agenda.
void remove_rule_activations(const RULEINFO* r) {
  for (ACTIVATION* a = agenda; a != nullptr;) {
    ACTIVATION* next = a->next;
    if (a->rule == r) remove_activation(a);
    a = next;
  }
}

}  // namespace

bool a_undefrule(kel_object name) {
  RULEINFO* first = first_rule_named(name);
  if (first == nullptr) return false;
  // Only the rule set that holds the name first loses it.
  RULESET* holder = first->ruleset;
  // Removal applies the network changes: a right-hand side in progress
  // reads copies from now on, and what is queued is applied before the
  // instantiations and joins it names are freed.
  if (firing_in_progress()) detach_running_firings();
  if (network_changes_head != nullptr) flush_network_changes(1);
  bool removed = false;
  while (RULEINFO* r = first_rule_named(name)) {
    if (r->ruleset != holder) break;
    if (rule_disjunct(r) == 1) remove_rule_from_globals(name);
    unlink_rule(r);
    r->next = nullptr;
    if (rule_firing_p(r)) {
      // Its right-hand side goes on with its code, its record and the
      // joins its match came from; the rest goes now.
      r->removal_pending = true;
      remove_rule_activations(r);
      pending_removals.push_back(r);
    } else {
      free_disjunct(r);
    }
    removed = true;
  }
  if (!removed || name == CURRENT_QUERY_SYMBOL) return false;
  ui_rule_removed(name->u.text);
  return true;
}

void finish_pending_rule_removals() {
  for (size_t i = 0; i < pending_removals.size();) {
    RULEINFO* r = pending_removals[i];
    if (rule_firing_p(r)) {
      ++i;
      continue;
    }
    pending_removals.erase(pending_removals.begin() + static_cast<long>(i));
    if (current_rule == r) {
      current_rule = nullptr;
      current_match = nullptr;
      current_logical_support = nullptr;
    }
    if (firing_in_progress()) detach_running_firings();
    free_disjunct(r);
  }
}

HostCell host_a_undefrule(const HostCell* args, int32_t count) {
  return cell_of_bool(count > 0 && a_undefrule(value_of_cell(args[0])));
}

const BUILTIN_DEF undefrule_builtin = {
    "UNDEFRULE", "a_undefrule", ":BOOLEAN", ":MSC", "", "", host_a_undefrule, "RULE-NAME 101100a ", kFnParser};
