// RESET, and the priming of a new rule's joins with what the knowledge base
// already holds.
#include "engine/reset.h"

#include <unordered_set>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/gc.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/fpat.h"
#include "engine/global.h"
#include "engine/install.h"
#include "engine/just.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "engine/schemaseam.h"
#include "engine/usrint.h"

int32_t knowledge_base_reset = 0;

void init_drive(JOIN_NODE* top) {
  if (top == nullptr || !(top->flags & JN_TOP) || !join_memory_slot(top))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal error: INIT_DRIVE received improper join.");
  // The network's top match is activated as it is made: a NOT top join
  // has already passed it on (or been blocked), so reset_drive is not run
  // on it a second time.
  make_top_match(top);
}

void reset_drive(LEFT_PART_MATCH* match) {
  if (match == nullptr || match->join == nullptr || join_positive(match->join))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RESET_DRIVE found improper data.");
  JOIN_NODE* join = match->join;
  match->count = 0;
  if (join->second_test == nullptr || eval(join->second_test, lpm_bindings(match), nullptr) != 0) {
    match->count = -1;
    for (JOIN_NODE* k = join->first_child; k != nullptr; k = k->next_sibling)
      join_left_activate(lpm_bindings(match), nullptr, k);
  }
}

void prime_from_sibling_join(JOIN_NODE* existing, JOIN_NODE* fresh) {
  if (existing == nullptr || fresh == nullptr) return;
  each_left_match(existing, [fresh](LEFT_PART_MATCH* m) { join_left_activate_like(m, fresh); });
}

// Priming from the schemas' instantiations belongs to the schema system;
// until it supplies them there are no schema instantiations to feed.
void prime_joins_from_schemas(LIST_CELL*) {}

namespace {

int32_t drive_again(FACT* fact, void*) {
  drive_fact(fact, 1);
  return 1;
}

}  // namespace

void prime_new_joins_with_facts() {
  if (schema_services.incremental_reset != nullptr) schema_services.incremental_reset();
  for_all_facts(drive_again, nullptr);
}

// ---------------------------------------------------------------- reset functions

namespace {

struct RESET_FUNCTION {
  ResetFunction function;
  RESET_FUNCTION* next;
};
RESET_FUNCTION* reset_functions = nullptr;

}  // namespace

void add_reset_function(ResetFunction function) {
  auto* cell = mem_new<RESET_FUNCTION>();
  cell->function = function;
  cell->next = nullptr;
  RESET_FUNCTION** tail = &reset_functions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = cell;
}

int32_t remove_reset_function(ResetFunction function) {
  for (RESET_FUNCTION** link = &reset_functions; *link != nullptr; link = &(*link)->next) {
    if ((*link)->function != function) continue;
    RESET_FUNCTION* cell = *link;
    *link = cell->next;
    mem_delete(cell);
    return 1;
  }
  return 0;
}

void clear_reset_functions() {
  while (reset_functions != nullptr) {
    RESET_FUNCTION* next = reset_functions->next;
    mem_delete(reset_functions);
    reset_functions = next;
  }
}

void run_reset_functions() {
  for (RESET_FUNCTION* f = reset_functions; f != nullptr; f = f->next)
    if (f->function != nullptr) f->function();
}

// ---------------------------------------------------------------- the network

namespace {

bool fact_instantiation(const RHS_BIND* b) {
  return b != nullptr && b->count > 0 && kel_type(rhs_values(const_cast<RHS_BIND*>(b))[0]) != KT_SYMBOL;
}

bool match_has_fact_binding(LEFT_PART_MATCH* m) {
  RHS_BIND** bindings = lpm_bindings(m);
  for (int i = 0; i < join_depth(m->join); ++i)
    if (fact_instantiation(bindings[i])) return true;
  return false;
}

bool end_join(const JOIN_NODE* j) { return j->first_child == nullptr; }

// Every join of every rule, each once.
std::vector<JOIN_NODE*> all_joins() {
  std::vector<JOIN_NODE*> joins;
  std::unordered_set<JOIN_NODE*> seen;
  for (RULESET* set = rulesets; set != nullptr; set = set->next)
    for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next)
      for (JOIN_NODE* j = r->end_join; j != nullptr && seen.insert(j).second; j = j->parent) joins.push_back(j);
  return joins;
}

struct Remembered {
  LEFT_PART_MATCH* match;
};

// One left match: true when it goes (the caller unlinks it, then frees it).
bool reset_left_match(LEFT_PART_MATCH* m, std::vector<Remembered>& remembered) {
  JOIN_NODE* j = m->join;
  release_lpm_dependents(m);
  bool top = (j->flags & JN_TOP) != 0;
  if (!top && match_has_fact_binding(m)) {
    if (end_join(j) && lpm_activation(m) != nullptr) remove_activation(lpm_activation(m));
    return true;
  }
  if (!join_positive(j) && j->right_input != nullptr && (j->right_input->flags & PN_FACT) && m->count > 0)
    remembered.push_back({m});
  else if (end_join(j) && !top && lpm_activation(m) == nullptr)
    lpm_activation(m) = add_activation(j, m);
  return false;
}

void reset_left_list(LEFT_PART_MATCH** head, bool only_hashed, std::vector<Remembered>& remembered) {
  for (LEFT_PART_MATCH* m = *head; m != nullptr;) {
    LEFT_PART_MATCH* next = m->next;
    if (!(only_hashed && join_memory_slot(m->join)) && reset_left_match(m, remembered)) {
      unlink_left_part_match(m);
      free_left_part_match(m);
    }
    m = next;
  }
}

bool holds_bind(LEFT_PART_MATCH* m, RHS_BIND* b) {
  RHS_BIND** bindings = lpm_bindings(m);
  for (int i = 0; i < join_depth(m->join); ++i)
    if (bindings[i] == b) return true;
  return false;
}

}  // namespace

void reset_join_network() {
  std::vector<Remembered> remembered;
  const std::vector<JOIN_NODE*> joins = all_joins();
  // 1. The joins with memory slots.
  for (JOIN_NODE* j : joins) {
    if (!join_memory_slot(j)) continue;
    drop_right_matches(j, fact_instantiation);
    reset_left_list(&slot_left(j->slot), false, remembered);
  }
  // 2. The hashed joins' matches: the right ones of facts, then the left ones.
  if (LEFT_PART_MATCH_HASH_TABLE != nullptr) {
    for (JOIN_NODE* j : joins)
      if (!join_memory_slot(j)) drop_right_matches(j, fact_instantiation);
    for (int b = 0; b < kMatchBuckets; ++b) reset_left_list(&LEFT_PART_MATCH_HASH_TABLE[b], true, remembered);
  }
  // 3. Remembered matches that a waiting removal names go now.
  for (NETWORK_CHANGE* c = network_changes_head; c != nullptr; c = c->next) {
    if (c->flags & 1) continue;
    for (auto it = remembered.begin(); it != remembered.end();) {
      if (!holds_bind(it->match, c->bind)) {
        ++it;
        continue;
      }
      unlink_left_part_match(it->match);
      free_left_part_match(it->match);
      it = remembered.erase(it);
    }
  }
  // 4. Only the schema changes are applied.
  flush_network_changes(0);
  // 5. What facts alone blocked passes on again.
  for (const Remembered& r : remembered) reset_drive(r.match);
}

// ---------------------------------------------------------------- RESET

namespace {

// What RESET switches off for its duration, and engine_running, given back
// on every way out of it.
class ResetScope {
 public:
  ResetScope()
      : facts_(trace_facts),
        activations_(trace_activations),
        schemata_(trace_schemata_switch),
        running_(engine_running) {}
  ~ResetScope() {
    trace_facts = facts_;
    trace_activations = activations_;
    trace_schemata_switch = schemata_;
    engine_running = running_;
  }
  ResetScope(const ResetScope&) = delete;
  ResetScope& operator=(const ResetScope&) = delete;

 private:
  int32_t facts_;
  int32_t activations_;
  int32_t schemata_;
  int32_t running_;
};

}  // namespace

void a_reset() {
  if (firing_in_progress()) {
    a_warning("RESET is not allowed while a rule is firing. It is ignored.");
    return;
  }
  bool messages = print_messages && !console_attached;
  ResetScope scope;
  reset_platform_state(0);
  if (messages) a_printf(debug_io(), "Resetting %s...\n", {"TELVOR"});
  engine_running = 1;
  current_match = nullptr;
  current_justification = nullptr;
  last_break_activation = nullptr;
  if (messages) {
    trace_facts = 0;
    trace_activations = 0;
    trace_schemata_switch = 0;
  }
  reset_join_network();
  clear_fact_base();
  if (schema_services.reset != nullptr) schema_services.reset();
  if (record_justifications) delete_justification_data(0);
  reset_global_variables();
  assert_all_deffacts();
  if (network_changes_head != nullptr) flush_network_changes(1);
  engine_running = 0;
  collect_garbage();
  knowledge_base_reset = 1;
  run_reset_functions();
  if (messages) a_printf(debug_io(), "Knowledge base has been reset.\n");
  rules_fired_total = 0;
}

HostCell host_a_reset(const HostCell*, int32_t) {
  a_reset();
  return cell_of_value(NIL_SYMBOL);
}

const BUILTIN_DEF reset_builtin = {"RESET", "a_reset", ":VOID", ":MSC", "", "", host_a_reset, "", kFnParser};

// ---------------------------------------------------------------- the collector's roots

namespace {

// The language values a code object holds as constants.
void mark_code(const KEL_CODE* code) {
  if (code == nullptr || code->code == nullptr || code->type_map == nullptr) return;
  uint32_t entries = code->type_map[0].cell;
  for (uint32_t i = 1; i < entries; ++i) {
    const TYPE_MAP_ENTRY& e = code->type_map[i];
    if (e.kind != 'a') continue;
    mark_atom(reinterpret_cast<const void*>(static_cast<uintptr_t>(code->code[e.cell])));
  }
}

void mark_pattern_path(PATTERN_NODE* node, std::unordered_set<PATTERN_NODE*>& seen) {
  for (PATTERN_NODE* n = node; n != nullptr && seen.insert(n).second;) {
    if (n->flags & PN_CONSTANT_TEST) mark_atom(n->test);
    if (n->flags & PN_PREDICATE_TEST) mark_code(node_code(n));
    if ((n->flags & PN_TOP) || !(n->flags & PN_FACT)) {
      if ((n->flags & PN_FACT) && n->parent != nullptr) mark_atom(static_cast<RELATION*>(n->parent)->key);
      break;
    }
    n = node_parent(n);
  }
}

void (*previous_mark_engine_data)() = nullptr;

// What the rules keep: names, documentation, rule sets, the code of their
// tests, saliences and right-hand sides, the constants of their patterns;
// and the reset code of the global variables. (Values read by the
// construct parsers are permanent; these marks keep what a caller made
// while temporary values were on.)
void mark_rule_data() {
  if (previous_mark_engine_data != nullptr) previous_mark_engine_data();
  std::unordered_set<PATTERN_NODE*> nodes;
  for (RULESET* set = rulesets; set != nullptr; set = set->next) {
    mark_value(set->name);
    for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next) {
      mark_value(r->name);
      mark_value(r->documentation);
      mark_code(r->salience_code);
      mark_code(r->rhs_code);
    }
  }
  for (JOIN_NODE* j : all_joins()) {
    if (!end_join(j)) mark_code(join_test(j));
    mark_code(j->second_test);
    if (j->right_input != nullptr) mark_pattern_path(j->right_input, nodes);
  }
  if (GLOBAL_HASH_TABLE != nullptr)
    for (int b = 0; b < kGlobalBuckets; ++b)
      for (GLOBAL_VAR* g = GLOBAL_HASH_TABLE[b]; g != nullptr; g = next_global_in_bucket(g)) mark_code(g->reset_code);
}

}  // namespace

// ---------------------------------------------------------------- installation

namespace {

void (*previous_make_tables)(int32_t) = nullptr;
void (*previous_after_reinit)() = nullptr;

void make_reset_tables(int32_t first) {
  if (previous_make_tables != nullptr) previous_make_tables(first);
  // The engine's memory has been carved again: the old cells are gone.
  reset_functions = nullptr;
  knowledge_base_reset = 0;
}

// RESET stands in the user-command table; without that table it is
// registered here, as a system function all the same.
void register_reset_if_missing() {
  if (previous_after_reinit != nullptr) previous_after_reinit();
  if (find_function(find_symbol(reset_builtin.name)) != nullptr) return;
  int32_t saved_loading = system_loading;
  int32_t saved_temporary = temporary_objects;
  system_loading = 1;
  temporary_objects = 0;
  register_builtins(&reset_builtin, 1);
  system_loading = saved_loading;
  temporary_objects = saved_temporary;
}

}  // namespace

void install_reset() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  user_command_rows.reset = &reset_builtin;
  previous_make_tables = engine_services.make_tables;
  engine_services.make_tables = make_reset_tables;
  previous_after_reinit = engine_services.after_reinit;
  engine_services.after_reinit = register_reset_if_missing;
  previous_mark_engine_data = gc_hooks.mark_engine_data;
  gc_hooks.mark_engine_data = mark_rule_data;
}
