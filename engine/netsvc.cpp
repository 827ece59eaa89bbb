// The fact base and the network as services of the core: the interpreter's
// ASSERT and instantiation values, the printer's and the sequences' view of
// facts, the error printer's locations, the fact built-ins, the tables made
// at every re-initialisation and the command loop's flush.
#include "core/ex.h"
#include "core/gc.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/loop.h"
#include "core/nsys.h"
#include "core/print.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/install.h"
#include "engine/pm.h"
#include "engine/run.h"

namespace {

int print_join_rule_names(JOIN_NODE* j, int count, STREAM* s) {
  if (j->first_child != nullptr) {
    for (JOIN_NODE* k = j->first_child; k != nullptr; k = k->next_sibling) count = print_join_rule_names(k, count, s);
    return count;
  }
  RULEINFO* r = join_rule(j);
  if (count > 0) a_printf(s, ", ");
  a_printf(s, "%s", {r != nullptr ? name_text(r->name) : ""});
  return count + 1;
}

void print_join_location(JOIN_NODE* j, STREAM* s) {
  a_printf(s, " in level %d join,\n", {static_cast<int>((j->flags >> kJoinDepthShift) & kJoinDepthMask)});
  a_printf(s, " in rule(s): ");
  print_join_rule_names(j, 0, s);
  a_printf(s, ",\n");
}

void print_restriction_location(PATTERN_NODE* node, kel_object fact, kel_object schema, STREAM* s) {
  if (node == nullptr) return;
  if (fact != nullptr) {
    int n = 1;
    PATTERN_NODE* top = node;
    while (!(top->flags & PN_TOP) && top->parent != nullptr) {
      top = node_parent(top);
      ++n;
    }
    auto* relation = static_cast<RELATION*>(top->parent);
    if (relation != nullptr)
      a_printf(s, " in restriction %d of relation %A\n", {n, relation->key});
    else
      a_printf(s, " in restriction %d of a variable relation\n", {n});
  } else if (schema != nullptr) {
    PATTERN_NODE* up = node;
    while (!(up->flags & (PN_TOP | PN_SCHEMA_CONSTANT | PN_SCHEMA_VALUE)) && up->parent != nullptr)
      up = node_parent(up);
    if (up->flags & PN_TOP)
      a_printf(s, " in schema name restriction\n");
    else if (up->flags & PN_SCHEMA_CONSTANT)
      a_printf(s, " in restriction %d of slot %A\n", {1, node_constant(up)});
    else if (up->flags & PN_SCHEMA_VALUE)
      a_printf(s, " in restriction %d of a variable slot\n", {1});
  } else {
    return;
  }
  PATTERN_NODE* end = node;
  while (end != nullptr && !(end->flags & PN_END)) end = end->first_child;
  a_printf(s, " of rule(s): ");
  int count = 0;
  if (end != nullptr)
    for (JOIN_NODE* j = end->first_join; j != nullptr; j = j->next_join_of_node) count = print_join_rule_names(j, count, s);
  a_printf(s, ",\n");
}

kel_object assert_service(kel_object proposition) {
  FACT* f = assert_fact(proposition);
  return f != nullptr ? fact_object(f) : NIL_SYMBOL;
}

kel_object proposition_service(kel_object fact) {
  return is_fact(fact) ? object_fact(fact)->proposition : nullptr;
}

int32_t fact_number_service(kel_object fact) { return a_fact_number(fact); }

void (*previous_make_tables)(int32_t) = nullptr;

void make_network_tables(int32_t first) {
  if (previous_make_tables != nullptr) previous_make_tables(first);
  // The records registered with the collector went with the engine's memory.
  gc_forget_holders();
  init_fact_base(first);
  init_pattern_network(first);
  init_join_network(first);
}

void flush_service(int32_t all) { flush_network_changes(all); }

// The error fact of SET-ASSERT-ERRORS: (ERROR time exception context).
void assert_error_fact_service(int32_t time, kel_object exception, kel_object context) {
  assert_formatted_fact("ERROR %d %a %a", {time, exception, context});
}

}  // namespace

namespace {
// The collector's first two steps: the values of every fact's
// instantiations, then the count of retractions since the last collection
// starts again. Those values are the fact itself, the markers of the drive
// and the elements and runs of the fact's proposition at every depth: each
// atom among them is an element of an interned sequence that the fact or
// the instantiation holds, and the collector's walk of the interned
// sequences marks it. The instantiations are therefore not walked again
// (a walk that touched every instantiation of every fact).
void mark_fact_base() { facts_retracted_count = 0; }
int32_t retracted_since_collection() { return static_cast<int32_t>(facts_retracted_count); }

// What the run loop holds outside the tables: the detached firings'
// copies, the instantiations of queued changes (a removal's instantiation
// is on no fact's list any more), and the enumerations of the base.
void mark_run_data() {
  mark_running_firings();
  for (NETWORK_CHANGE* c = network_changes_head; c != nullptr; c = c->next)
    if (c->bind != nullptr) mark_bind(c->bind);
  mark_fact_enumerations();
}
}  // namespace

void install_network_services() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  eval_services.assert_fact = assert_service;
  eval_services.rhs_bind_value = rhs_bind_value;
  sequence_fact_hooks.fact_proposition = proposition_service;
  sequence_fact_hooks.assert_fact = assert_service;
  printer_hooks.fact_number = fact_number_service;
  printer_hooks.fact_proposition = proposition_service;
  error_hooks.fact_number = fact_number_service;
  error_hooks.print_join_location = print_join_location;
  error_hooks.print_restriction_location = print_restriction_location;
  error_hooks.assert_error_fact = assert_error_fact_service;
  system_function_hooks[SF_RETRACT] = host_a_retract;
  system_function_hooks[SF_FIND_FACT] = host_int_find_fact;
  system_function_hooks[SF_FACT_NUMBER] = host_a_fact_number;
  system_function_hooks[SF_INIT_FACT_IT] = host_init_fact_it;
  system_function_hooks[SF_INC_FACT_IT] = host_inc_fact_it;
  system_function_hooks[SF_STOP_FACT_IT] = host_stop_fact_it;
  previous_make_tables = engine_services.make_tables;
  engine_services.make_tables = make_network_tables;
  top_level_services.flush_network_changes = flush_service;
  gc_hooks.mark_facts = mark_fact_base;
  gc_hooks.facts_retracted = retracted_since_collection;
  gc_hooks.mark_run_data = mark_run_data;
  gc_hooks.mark_fact = mark_fact_record;
  gc_hooks.sweep_facts = sweep_retracted_facts;
  gc_hooks.records_waiting = retracted_records_since_collection;
  gc_hooks.live_facts = live_fact_count;
  run_services.collect_garbage = collect_garbage;
}
