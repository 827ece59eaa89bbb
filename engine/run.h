// The recognise-act loop, rule sets and the run switches.
//
// RUN fires the first activation of the agenda (engine/pm.h) whose rule's
// rule set is enabled, again and again, applying the network changes each
// firing queued, until the run limit, a HALT or the lack of a fireable
// activation at or above the salience threshold stops it. Before its first
// cycle and after every cycle it calls the asynchronous function and the
// run hooks. A disabled rule set keeps its activations on the agenda, in
// their places; they are passed over until the set is enabled again.
//
// RUN may be entered again from a right-hand side. Every way out of RUN,
// an ERROR unwinding through it included, puts the firing state back as
// RUN found it (current_rule, current_match, current_logical_support,
// current_justification, the error-context kind and engine_running): null
// and 0 between top-level forms, the outer firing's state after a nested
// RUN, so that the outer right-hand side keeps its logical support.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"
#include "engine/pm.h"

struct JUST;

// A run hook: a host function called with no arguments.
using RunHookFunction = void (*)();
struct RUN_HOOK {
  RunHookFunction function;
  RUN_HOOK* next;
};

// The rule sets, in ascending byte order of their names' texts; every
// re-initialisation makes the one enabled set :DEFAULT, also the current.
extern RULESET* rulesets;
extern RULESET* current_ruleset;
// NIL, or the function record (as a value) of the asynchronous function.
extern kel_object asynch_function;
extern RUN_HOOK* run_hooks;

// Run switches, set at the first start only (CLEAR keeps them).
extern int32_t limit_default;             // -1: no limit
extern int32_t halt_when_no_activations;  // 1
extern int32_t salience_threshold;        // -10000

// 1 while RUN (or RESET) runs.
extern int32_t engine_running;
// Rules fired since the last RESET (32-bit, wraps).
extern int32_t rules_fired_total;
// The running firing's match and justification; null between firings.
extern LEFT_PART_MATCH* current_match;
extern JUST* current_justification;

// Services of later parts that the loop calls when they are installed.
struct RunServices {
  // The logical join's match that supports the current firing.
  LEFT_PART_MATCH* (*compute_logical_part_match)(JOIN_NODE* logical_join) = nullptr;
  // The collector, run between firings when the atom counts call for it.
  void (*collect_garbage)() = nullptr;
  // The window layer's event pump, run before the first cycle and after
  // every cycle, beside the asynchronous function.
  void (*pump_events)() = nullptr;
};
extern RunServices run_services;

// ---------------------------------------------------------------- the loop

// RUN: the number of rules fired. A limit of exactly -1 means
// limit_default; any other negative limit means none.
int32_t a_run(int32_t limit);
// The first activation of the agenda whose rule's rule set is enabled.
ACTIVATION* first_fireable_activation();
// Fires the activation now: it is moved to the front of the agenda and
// RUN runs with a limit of 1, firing it alone. An activation that RUN would
// not take (its rule set disabled, its salience below the threshold, a
// HALT, another activation put before it meanwhile) is not fired: it goes
// back to its salience's place (first among its equals) and the WARNING
// "Activation was not fired." says so.
void fire_activation(ACTIVATION* activation);

// Makes every right-hand side in progress independent of its match and
// instantiations (it reads copies from now on). RUN calls it before it
// applies network changes from inside a right-hand side; anything else
// that applies them there (RESET, rule removal) calls it first too.
void detach_running_firings();
// The collector's marks on what the detached right-hand sides read.
void mark_running_firings();

// True while a right-hand side runs (at any depth of nested RUNs); true
// for a rule while a right-hand side of that rule runs.
bool firing_in_progress();
bool rule_firing_p(const RULEINFO* rule);

// The disjunct of the named rule (rule sets in order); null, with the
// WARNING "Unable to find rule %s" when warn is 1, when there is none.
RULEINFO* find_rule(kel_object name, int32_t disjunct, int32_t warn);

// The rule lists of the rule sets, in name order, each with an index by
// name: every rule record enters its rule set's list through link_rule (in
// front of the records of its name there) and leaves it through
// unlink_rule. first_rule_named gives the first record of the name (the
// others follow it on the list), or null.
void link_rule(RULEINFO* rule);
void unlink_rule(RULEINFO* rule);
RULEINFO* first_rule_named(kel_object name);

RunHookFunction add_run_hook(RunHookFunction function);
int32_t remove_run_hook(RunHookFunction function);
void call_run_hooks();

// ---------------------------------------------------------------- built-ins

kel_object a_set_current_ruleset(kel_object name);
kel_object a_get_current_ruleset();
bool a_enable_ruleset(kel_object name);
bool a_disable_ruleset(kel_object name);
kel_object a_set_asynch_fun(kel_object name);
kel_object a_get_asynch_fun();
int32_t a_set_limit_default(int32_t limit);
int32_t a_get_limit_default();
bool a_set_print_messages(bool flag);
bool a_get_print_messages();
int32_t a_set_salience_threshold(int32_t threshold);
int32_t a_get_salience_threshold();
bool a_set_halt_when_no_activations(bool flag);
bool a_get_halt_when_no_activations();

// Fills the run loop's slots of the system built-ins and its entries of
// the engine services (the run switches' first-start defaults, the rule
// set :DEFAULT at every re-initialisation, the asynchronous function
// kept over CLEAR). Every re-initialisation calls it.
void install_run_loop();
