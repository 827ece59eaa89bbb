// The recognise-act loop (RUN, HALT, firing), rule sets and the run switches.
#include "engine/run.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/gc.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/nameindex.h"
#include "core/nsys.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/install.h"
#include "engine/ruledel.h"

namespace {

// The index of each rule set's list.
std::unordered_map<const RULESET*, SortedNameList<RULEINFO>>& rule_lists() {
  // Built on first use and keyed by the rule set's address. The entries say nothing about the
  // record behind the key, so they must be dropped whenever the rule set records themselves go;
  // init_run_switches does that.
  static std::unordered_map<const RULESET*, SortedNameList<RULEINFO>> lists;
  return lists;
}

}  // namespace

RULESET* rulesets = nullptr;
RULESET* current_ruleset = nullptr;
kel_object asynch_function = nullptr;
RUN_HOOK* run_hooks = nullptr;
int32_t limit_default = -1;
int32_t halt_when_no_activations = 1;
int32_t salience_threshold = -10000;
int32_t engine_running = 0;
int32_t rules_fired_total = 0;
LEFT_PART_MATCH* current_match = nullptr;
JUST* current_justification = nullptr;
RunServices run_services;

namespace {

// The threshold setter clamps to this range. The lower bound is also the starting threshold and
// the value used when the built-in is called without an argument.
constexpr int32_t kMinSalience = -10000;
constexpr int32_t kMaxSalience = 10000;

// A rule without a rule set counts as disabled here, so its activations are passed over by
// first_fireable_activation.
bool ruleset_enabled(const RULESET* s) { return s != nullptr && (s->flags & kRulesetEnabled) != 0; }
bool rule_has_breakpoint(const RULEINFO* r) { return (r->flags & kRuleBreakpoint) != 0; }
bool activation_traced(const ACTIVATION* a) { return trace_activations || (a->flags & kActivationTraced) != 0; }
// A breakpoint makes a rule traced even when rule tracing is off, so the loop still calls
// ui_rule_firing for it.
bool rule_traced(const RULEINFO* r) { return trace_rules || rule_has_breakpoint(r); }
bool is_symbol_value(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// The firing state RUN finds, put back on every way out of it.
class FiringState {
 public:
  // Members are initialised from the globals as they stand at construction, so anything that
  // should survive into the restored state must be done before this object is made. halt_requested
  // is not among them and keeps its value when RUN leaves.
  FiringState()
      : rule_(current_rule),
        match_(current_match),
        support_(current_logical_support),
        justification_(current_justification),
        location_(current_location),
        running_(engine_running) {}
  ~FiringState() {
    current_rule = rule_;
    current_match = match_;
    current_logical_support = support_;
    current_justification = justification_;
    current_location = location_;
    engine_running = running_;
  }
  FiringState(const FiringState&) = delete;
  FiringState& operator=(const FiringState&) = delete;

 private:
  RULEINFO* rule_;
  LEFT_PART_MATCH* match_;
  LEFT_PART_MATCH* support_;
  JUST* justification_;
  int16_t location_;
  int32_t running_;
};

// Sets the current function for the duration of a host call.
class CurrentFunction {
 public:
  // The previous name comes back in the destructor, so it is restored when the host function
  // throws as well as when it returns.
  explicit CurrentFunction(kel_object name) : saved_(current_function) { current_function = name; }
  ~CurrentFunction() { current_function = saved_; }
  CurrentFunction(const CurrentFunction&) = delete;
  CurrentFunction& operator=(const CurrentFunction&) = delete;

 private:
  kel_object saved_;
};

// Runs the asynchronous function, if one is set, with no arguments and no bindings. NIL yields no
// function record, which makes this a plain return. a_set_asynch_fun and restore_clear_switches
// accept only functions that take no arguments, which is what makes the empty argument list below
// valid.
void call_asynch_function() {
  FCALL* f = as_fcall(asynch_function);
  if (f == nullptr) return;
  current_location = 3;
  if (f->flags & kFnHost) {
    CurrentFunction during(f->name);
    if (f->code.host != nullptr) f->code.host(nullptr, 0);
  } else if ((f->flags & kFnKel) && f->code.kel_code != nullptr) {
    eval(f->code.kel_code, nullptr, nullptr);
  }
}

// Before a firing: every right-hand side still in progress below this RUN
// has been detached, so the collector finds what they read in their copies.
void maybe_collect_garbage() {
  if (run_services.collect_garbage != nullptr && gc_wanted()) run_services.collect_garbage();
}

// Takes the activation off the agenda.
void unlink_activation(ACTIVATION* a) {
  // An activation with no predecessor is either the head of the agenda or not linked at all.
  // Comparing with agenda tells the two apart, so an unlinked activation leaves the agenda's head
  // alone.
  if (a->previous != nullptr)
    a->previous->next = a->next;
  else if (agenda == a)
    agenda = a->next;
  // The neighbours are joined before the activation's own links are cleared, since both steps read
  // those links.
  if (a->next != nullptr) a->next->previous = a->previous;
  a->next = nullptr;
  a->previous = nullptr;
}

// A right-hand side in progress. Its code reads the match's bindings
// through a vector of its own. A RUN inside the right-hand side applies
// network changes, which may free the match and its instantiations (a
// retraction of the matched fact does); before that RUN starts, the
// firing is detached: the instantiations it reads are copied, and the
// match it stands for (current_match) becomes a copy too, so the rest of
// the right-hand side reads what it matched.
class Firing {
 public:
  // Copies the match's join_depth binding pointers into the vector and pushes this firing onto the
  // chain that starts at innermost. The instantiations themselves stay shared with the network
  // until detach copies them.
  explicit Firing(LEFT_PART_MATCH* match)
      : outer_(innermost), match_(match), bindings_(lpm_bindings(match), lpm_bindings(match) + join_depth(match->join)) {
    rule_ = join_rule(match->join);
    innermost = this;
  }
  // Firings end in the reverse order of their start, so popping the chain is one assignment. Each
  // sequence held by detach is released once here, before the raw memory of its copy is given
  // back.
  ~Firing() {
    innermost = outer_;
    for (RHS_BIND* copy : copies_) {
      kel_object* v = rhs_values(copy);
      for (uint16_t i = 0; i < copy->count; ++i)
        if (v[i] != nullptr && kel_type(v[i]) == KT_SEQUENCE) release_sequence(v[i]);
      ::operator delete(copy);
    }
    ::operator delete(shadow_);
  }
  Firing(const Firing&) = delete;
  Firing& operator=(const Firing&) = delete;

  // Gives eval the address of the vector's storage. The vector is never resized afterwards, so
  // detach can replace entries in place and the running code sees the copies at its next read. A
  // match of depth 0 gives null.
  RHS_BIND** bindings() { return bindings_.empty() ? nullptr : bindings_.data(); }

  // Detaches every firing in progress (before a nested RUN).
  static void detach_all() {
    // The walk stops at the first firing that already has a shadow: a nested firing can only start
    // after run_loop has detached those around it, so everything further out is detached too. This
    // also makes repeated calls harmless.
    for (Firing* f = innermost; f != nullptr && f->shadow_ == nullptr; f = f->outer_) f->detach();
  }

  // The collector's marks on what the detached firings read: their copied
  // instantiations (the fact in each is checked, as it may be retracted).
  static void mark_all() {
    // A firing that has not been detached has no copies and adds no marks.
    for (const Firing* f = innermost; f != nullptr; f = f->outer_)
      for (const RHS_BIND* copy : f->copies_) mark_bind(copy);
  }

  static bool any() { return innermost != nullptr; }
  // Looks through the whole chain, so a rule counts as running while it waits for a nested RUN,
  // not only when it is the innermost firing.
  static bool running(const RULEINFO* rule) {
    for (Firing* f = innermost; f != nullptr; f = f->outer_)
      if (f->rule_ == rule) return true;
    return false;
  }

 private:
  void detach() {
    // The loop variable is a reference because the vector's own entry must be redirected to the
    // copy. Null entries stay null and keep their position, so the indexes used by the right-hand
    // side do not shift.
    for (RHS_BIND*& b : bindings_) {
      if (b == nullptr) continue;
      // The values lie directly behind the record, so the size depends on count: an instantiation
      // with 3 values needs the header plus 3 kel_object slots, and one memcpy takes both.
      size_t bytes = sizeof(RHS_BIND) + b->count * sizeof(kel_object);
      auto* copy = static_cast<RHS_BIND*>(::operator new(bytes));
      std::memcpy(static_cast<void*>(copy), b, bytes);
      // The copy belongs to no list of the network, so the links that memcpy brought along are
      // cleared.
      copy->next = nullptr;
      copy->newest_right = nullptr;
      kel_object* v = rhs_values(copy);
      // The copied value refers to the same sequence as the original. Holding it keeps it
      // available after the original instantiation lets go; the destructor makes the matching
      // release.
      for (uint16_t i = 0; i < copy->count; ++i)
        if (v[i] != nullptr && kel_type(v[i]) == KT_SEQUENCE) hold_sequence(v[i]);
      copies_.push_back(copy);
      b = copy;
    }
    // The match's copy: the same join, the copied bindings, no activation.
    size_t depth = bindings_.size();
    // The shadow gets one slot more than the bindings. With depth 2, slots 0 and 1 take the copied
    // instantiations and slot 2 is set to null.
    shadow_ = static_cast<LEFT_PART_MATCH*>(::operator new(sizeof(LEFT_PART_MATCH) + (depth + 1) * sizeof(RHS_BIND*)));
    shadow_->count = match_->count;
    shadow_->chain = match_->chain;
    shadow_->join = match_->join;
    shadow_->next = nullptr;
    for (size_t i = 0; i < depth; ++i) lpm_bindings(shadow_)[i] = bindings_[i];
    lpm_bindings(shadow_)[depth] = nullptr;
    // current_match is redirected only if it stands for this firing. Other values, such as null or
    // another match, are left as they are.
    if (current_match == match_) current_match = shadow_;
    match_ = shadow_;
  }

  static Firing* innermost;
  Firing* outer_;
  LEFT_PART_MATCH* match_;
  std::vector<RHS_BIND*> bindings_;
  std::vector<RHS_BIND*> copies_;
  LEFT_PART_MATCH* shadow_ = nullptr;
  RULEINFO* rule_ = nullptr;
};
Firing* Firing::innermost = nullptr;

// Fires the activation: it leaves the agenda and the rule's right-hand
// side runs over its match.
void fire(ACTIVATION* a) {
  // Rule and match are read first because the activation is not to be touched after
  // remove_activation below.
  RULEINFO* rule = a->rule;
  LEFT_PART_MATCH* match = a->match;
  last_break_activation = nullptr;
  // Collection happens before this firing's own Firing object exists, so the new match is not yet
  // on the chain; any outer firings were detached when this RUN began.
  maybe_collect_garbage();
  current_location = 2;
  current_rule = rule;
  current_match = match;
  remove_activation(a);
  // The supporting match exists only for a rule with a logical join, and only when the service is
  // installed; otherwise the firing runs without logical support.
  current_logical_support = rule->logical_join != nullptr && run_services.compute_logical_part_match != nullptr
                                ? run_services.compute_logical_part_match(rule->logical_join)
                                : nullptr;
  if (rule->rhs_code != nullptr) {
    try {
      // The object lives inside the try block, so its destructor has already taken the firing off
      // the chain when the handler or the code below finishes pending removals. By then
      // rule_firing_p no longer reports this firing.
      Firing firing(match);
      eval(rule->rhs_code, firing.bindings(), nullptr);
    } catch (...) {
      // The rule may have been removed while it ran.
      if (rule->removal_pending) finish_pending_rule_removals();
      // The error goes on to the caller, and run_loop's FiringState puts the globals back as it
      // passes.
      throw;
    }
  }
  // The trace reads the rule's flags and name, so it comes before a pending removal of that rule
  // is finished.
  if (rule_traced(rule)) ui_traced_rule_fired(rule->name);
  if (rule->removal_pending) finish_pending_rule_removals();
}

// The loop. With `only`, nothing but that activation may fire: the loop
// stops when another one comes first.
int32_t run_loop(int32_t limit, ACTIVATION* only) {
  // This must come before FiringState is built. Detaching may replace current_match with the
  // shadow copy, and it is the shadow that has to be restored at the end; saving first would bring
  // back a pointer to a match that network changes may have freed.
  Firing::detach_all();
  FiringState outside;
  engine_running = 1;
  // A halt left from before does not stop this run. As the flag is not restored on exit, a HALT
  // inside a nested RUN is still set when control returns to the outer loop, and stops that one as
  // well unless another RUN clears it first.
  halt_requested = 0;
  if (run_services.pump_events != nullptr) run_services.pump_events();
  call_asynch_function();
  if (run_hooks != nullptr) call_run_hooks();
  int32_t cycles = 0;
  int32_t fired = 0;
  // Only -1 is replaced by the default. If limit_default is itself negative, the test in the loop
  // never applies and the run is unlimited. A limit of 0 runs the opening calls and fires nothing.
  if (limit == -1) limit = limit_default;
  // Changes queued before the run or by the opening calls must reach the agenda before the first
  // activation is chosen.
  if (network_changes_head != nullptr) flush_network_changes(1);
  ACTIVATION* a = first_fireable_activation();
  for (;;) {
    // The limit counts cycles, idle ones included, while the result counts firings. With the halt
    // switch off, a limit of 5, two firings and three idle cycles end the run with a result of 2.
    if (limit >= 0 && cycles >= limit) break;
    bool fireable = a != nullptr && a->salience >= salience_threshold;
    // Only the first activation of an enabled set is compared with the threshold. If it lies
    // below, the loop does not search further down the agenda.
    if (halt_when_no_activations && !fireable) break;
    // The first argument is 1 while the number of firings is a multiple of 10, so at 0, 10, 20 and
    // so on, and 0 otherwise.
    ui_poll_events(fired % 10 == 0 ? 1 : 0, 1);
    current_justification = nullptr;
    if (!fireable) {
      // An idle cycle: only an asynchronous function or a run hook can
      // bring new work.
      if (halt_requested) break;
      // Without a hook or an asynchronous function an idle cycle could repeat forever, so the loop
      // ends even though halt_when_no_activations is off.
      if (run_hooks == nullptr && as_fcall(asynch_function) == nullptr) break;
    } else {
      // The flag is tested twice. The first test keeps the trace from announcing a rule that will
      // not fire; the second catches a halt requested while the trace calls ran, before the
      // activation leaves the agenda.
      if (!halt_requested) {
        if (activation_traced(a)) ui_traced_activation_firing(a);
        if (rule_traced(a->rule)) ui_rule_firing(a);
      }
      if (halt_requested) break;
      // fire_activation asks for one particular activation. If the opening calls or network
      // changes put another one first, the loop ends with nothing fired.
      if (only != nullptr && a != only) break;
      fire(a);
      only = nullptr;
      ++fired;
      // Adding as unsigned makes the counter wrap: after 2147483647 comes -2147483648. The same
      // addition on signed values would be undefined.
      rules_fired_total = static_cast<int32_t>(static_cast<uint32_t>(rules_fired_total) + 1u);
    }
    ++cycles;
    // The changes queued by the firing are applied while current_rule and the logical support
    // still describe it; they are cleared only afterwards, so the hooks and the asynchronous
    // function run with no current rule.
    flush_network_changes(1);
    current_match = nullptr;
    current_logical_support = nullptr;
    current_rule = nullptr;
    current_justification = nullptr;
    if (run_services.pump_events != nullptr) run_services.pump_events();
    call_asynch_function();
    if (run_hooks != nullptr) call_run_hooks();
    // The pump, the asynchronous function and the hooks may have queued changes of their own. They
    // are applied before the agenda is read again, so the next choice takes them into account.
    if (network_changes_head != nullptr) flush_network_changes(1);
    // The search starts again from the head, because the old pointer belongs to a fired activation
    // or may have been overtaken by new ones.
    a = first_fireable_activation();
  }
  // The rule named is the one that would have been next, not the one that asked for the halt. With
  // nothing left to fire, nothing is reported.
  if (halt_requested && a != nullptr) ui_run_halted(a->rule->name);
  return fired;
}

// Builds an enabled, empty set whose next is already filled in; the caller must store the result
// in the link before it. The name is marked permanent because the record refers to it.
RULESET* make_ruleset(kel_object name, RULESET* next) {
  RULESET* s = mem_new<RULESET>();
  s->flags = kRulesetEnabled;
  s->name = name;
  s->first_rule = nullptr;
  s->next = next;
  name->header |= kPermanentBit;
  return s;
}

// Names are compared as symbols, by identity, unlike a_set_current_ruleset, which compares their
// texts.
RULESET* find_ruleset(kel_object name) {
  for (RULESET* s = rulesets; s != nullptr; s = s->next)
    if (s->name == name) return s;
  return nullptr;
}

// ENABLE-RULESET and DISABLE-RULESET.
bool change_ruleset(kel_object name, bool enable) {
  // Returns true only if at least one set changed state. ALL addresses every set and NIL the
  // current one. An unknown name gives a warning and false, and a single set already in the wanted
  // state gives false before anything is traced.
  const char* who = enable ? "ENABLE-RULESET" : "DISABLE-RULESET";
  if (!is_symbol_value(name)) a_error(TYPE_ERROR_SYMBOL, "%s expects a symbol for the rule set name.", {who});
  bool all = name == KW_ALL;
  RULESET* target = nullptr;
  if (!all) {
    target = name == NIL_SYMBOL ? current_ruleset : find_ruleset(name);
    if (target == nullptr) {
      a_warning("%s couldn't find a rule set called %a.", {who, name});
      return false;
    }
    if (ruleset_enabled(target) == enable) return false;
  }
  // The activations that change visibility, in agenda order.
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    RULESET* s = a->rule->ruleset;
    // This pass depends on the flags as they were, so it has to run before the loop that changes
    // them. With ALL, only activations of sets that will really switch are reported; a single
    // target is already known to differ.
    bool changes = all ? s != nullptr && ruleset_enabled(s) != enable : s == target;
    if (!changes) continue;
    if (enable) {
      if (activation_traced(a)) ui_activation_added(a);
      if (rule_traced(a->rule)) ui_traced_rule_activated(a->rule->name);
    } else if (activation_traced(a)) {
      ui_activation_removed(a);
    }
  }
  bool changed = false;
  // One loop serves both cases: with ALL it follows the list, and for a single target its step
  // yields null after the first round.
  for (RULESET* s = all ? rulesets : target; s != nullptr; s = all ? s->next : nullptr) {
    if (ruleset_enabled(s) == enable) continue;
    if (enable)
      s->flags |= kRulesetEnabled;
    else
      s->flags &= static_cast<uint16_t>(~kRulesetEnabled);
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------- host adapters

kel_object value_arg(const HostCell* args, int32_t count, int i) {
  return i < count ? value_of_cell(args[i]) : nullptr;
}
int32_t int_arg(const HostCell* args, int32_t count, int i, int32_t fallback) {
  return i < count ? int_of_cell(args[i]) : fallback;
}

// RUN without an argument passes -1, which run_loop turns into limit_default.
HostCell host_a_run(const HostCell* args, int32_t count) { return cell_of_int(a_run(int_arg(args, count, 0, -1))); }
HostCell host_a_set_current_ruleset(const HostCell* args, int32_t count) {
  kel_object name = count > 0 ? value_of_cell(args[0]) : DEFAULT_RULESET_SYMBOL;
  return cell_of_value(a_set_current_ruleset(name));
}
HostCell host_a_get_current_ruleset(const HostCell*, int32_t) { return cell_of_value(a_get_current_ruleset()); }
HostCell host_a_enable_ruleset(const HostCell* args, int32_t count) {
  // Without an argument the name is NIL, which change_ruleset takes as the current rule set; the
  // same holds for DISABLE-RULESET.
  return cell_of_bool(a_enable_ruleset(count > 0 ? value_of_cell(args[0]) : NIL_SYMBOL));
}
HostCell host_a_disable_ruleset(const HostCell* args, int32_t count) {
  return cell_of_bool(a_disable_ruleset(count > 0 ? value_of_cell(args[0]) : NIL_SYMBOL));
}
HostCell host_a_set_asynch_fun(const HostCell* args, int32_t count) {
  // A missing argument arrives as null, and that removes the asynchronous function.
  return cell_of_value(a_set_asynch_fun(value_arg(args, count, 0)));
}
HostCell host_a_get_asynch_fun(const HostCell*, int32_t) { return cell_of_value(a_get_asynch_fun()); }
HostCell host_a_set_limit_default(const HostCell* args, int32_t count) {
  return cell_of_int(a_set_limit_default(int_arg(args, count, 0, -1)));
}
HostCell host_a_get_limit_default(const HostCell*, int32_t) { return cell_of_int(a_get_limit_default()); }
HostCell host_a_set_print_messages(const HostCell* args, int32_t count) {
  return cell_of_bool(a_set_print_messages(int_arg(args, count, 0, 0) != 0));
}
HostCell host_a_get_print_messages(const HostCell*, int32_t) { return cell_of_bool(a_get_print_messages()); }
HostCell host_a_set_salience_threshold(const HostCell* args, int32_t count) {
  return cell_of_int(a_set_salience_threshold(int_arg(args, count, 0, kMinSalience)));
}
HostCell host_a_get_salience_threshold(const HostCell*, int32_t) { return cell_of_int(a_get_salience_threshold()); }
HostCell host_a_set_halt_when_no_activations(const HostCell* args, int32_t count) {
  return cell_of_bool(a_set_halt_when_no_activations(int_arg(args, count, 0, 0) != 0));
}
HostCell host_a_get_halt_when_no_activations(const HostCell*, int32_t) {
  return cell_of_bool(a_get_halt_when_no_activations());
}

// ---------------------------------------------------------------- start-up and CLEAR

// The asynchronous function's name, kept over CLEAR as text (the symbol
// goes with the engine's memory).
std::string kept_asynch_name;

void init_run_switches(int32_t first_start) {
  // These three switches are set only at the first start, so a later re-initialisation leaves the
  // user's settings alone. Everything below is reset each time.
  if (first_start) {
    limit_default = -1;
    halt_when_no_activations = 1;
    salience_threshold = kMinSalience;
  }
  asynch_function = NIL_SYMBOL;
  run_hooks = nullptr;
  engine_running = 0;
  halt_requested = 0;
  rules_fired_total = 0;
  current_match = nullptr;
  current_logical_support = nullptr;
  current_justification = nullptr;
  current_rule = nullptr;
  // The rule sets' records went with the engine's memory.
  rule_lists().clear();
  rulesets = make_ruleset(DEFAULT_RULESET_SYMBOL, nullptr);
  current_ruleset = rulesets;
}

// Has to run while the function record and its name still exist. An empty text stands for no
// function.
void save_clear_switches() {
  FCALL* f = as_fcall(asynch_function);
  kept_asynch_name = f != nullptr ? fcall_name_text(f) : "";
}

// The asynchronous function is bound again by its name, when a proper one
// of that name exists after CLEAR.
void restore_clear_switches() {
  if (kept_asynch_name.empty()) return;
  // The text is turned into a symbol anew, and the kept text is cleared at once, so each save is
  // used for one restore at most. A function that fails the tests below leaves asynch_function as
  // it was, without a warning.
  FCALL* f = find_function(a_string_to_symbol(kept_asynch_name.c_str()));
  kept_asynch_name.clear();
  if (f != nullptr && f->code.raw != nullptr && !(f->flags & kFnSpecialForm) && f->required_count == 0 &&
      f->declared_count == 0)
    asynch_function = fcall_value(f);
}

kel_object rule_name_of(RULEINFO* rule) { return rule != nullptr ? rule->name : NIL_SYMBOL; }

// Falls back to the default name when no set exists yet, where a_get_current_ruleset raises an
// error.
kel_object current_ruleset_name() {
  return current_ruleset != nullptr ? current_ruleset->name : DEFAULT_RULESET_SYMBOL;
}

}  // namespace

// ---------------------------------------------------------------- the loop

int32_t a_run(int32_t limit) { return run_loop(limit, nullptr); }

// Walks from the head, so the first hit is also the first in agenda order among the enabled sets.
// The salience threshold is left to run_loop.
ACTIVATION* first_fireable_activation() {
  ACTIVATION* a = agenda;
  while (a != nullptr && !ruleset_enabled(a->rule->ruleset)) a = a->next;
  return a;
}

void fire_activation(ACTIVATION* activation) {
  if (activation == nullptr) return;
  // Unlinking and relinking puts the activation at the head whatever its salience. The agenda's
  // order is broken from here until it has either fired or been placed again.
  unlink_activation(activation);
  activation->next = agenda;
  if (agenda != nullptr) agenda->previous = activation;
  agenda = activation;
  agenda_order_changed();
  // RUN takes the first activation of an enabled rule set at or above the
  // threshold; this one fires only when it is that one: no other fires in
  // its place.
  if (run_loop(1, activation) == 1) return;
  // One that stays goes back to its salience's place, so that it does not
  // stand before higher saliences (nor stop RUN, below the threshold).
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    if (a == activation) {
      // The activation is found again by comparing addresses, since hooks or network changes
      // during the run may have taken it off the agenda; it is only dereferenced once found there.
      place_activation(a, a->salience);
      // Placing it changes its links, so the walk must not continue from it.
      break;
    }
  a_warning("Activation was not fired.");
}

void detach_running_firings() { Firing::detach_all(); }

void mark_running_firings() { Firing::mark_all(); }

bool firing_in_progress() { return Firing::any(); }
bool rule_firing_p(const RULEINFO* rule) { return Firing::running(rule); }

// The subscript creates the index when the set receives its first rule. The rule's ruleset must
// already be set, as it selects both the index and the list head that link may change.
void link_rule(RULEINFO* rule) { rule_lists()[rule->ruleset].link(rule->ruleset->first_rule, rule); }

// Uses find rather than the subscript, so removing a rule never creates an empty index.
void unlink_rule(RULEINFO* rule) {
  auto it = rule_lists().find(rule->ruleset);
  if (it != rule_lists().end()) it->second.unlink(rule->ruleset->first_rule, rule);
}

// Sets are searched in list order, so when two sets hold a rule of the same name, the set earlier
// on the list wins.
RULEINFO* first_rule_named(kel_object name) {
  for (RULESET* s = rulesets; s != nullptr; s = s->next) {
    auto it = rule_lists().find(s);
    if (it == rule_lists().end()) continue;
    if (RULEINFO* r = it->second.first(name)) return r;
  }
  return nullptr;
}

RULEINFO* find_rule(kel_object name, int32_t disjunct, int32_t warn) {
  // A record's flags, leaving the breakpoint bit aside, are compared with the disjunct number
  // shifted by one: disjunct 3 is looked for as 6. A breakpoint therefore does not hide a rule.
  uint16_t wanted = static_cast<uint16_t>(disjunct << 1);
  // Records of one name stand together on the list, so the walk ends at the first different name.
  // It stays within the set where first_rule_named found the name.
  for (RULEINFO* r = first_rule_named(name); r != nullptr && r->name == name; r = r->next)
    if ((r->flags & ~kRuleBreakpoint) == wanted) return r;
  if (warn == 1) a_warning("Unable to find rule %s", {is_symbol_value(name) ? name->u.text : ""});
  return nullptr;
}

RunHookFunction add_run_hook(RunHookFunction function) {
  RUN_HOOK* hook = mem_new<RUN_HOOK>();
  hook->function = function;
  hook->next = nullptr;
  // Walking the links rather than the records makes the empty list an ordinary case. Hooks are
  // added at the end and so run in the order they were added; adding the same function twice makes
  // it run twice.
  RUN_HOOK** tail = &run_hooks;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = hook;
  return function;
}

int32_t remove_run_hook(RunHookFunction function) {
  // Removes the first entry for the function only, and returns 1 if there was one and 0 if not.
  for (RUN_HOOK** link = &run_hooks; *link != nullptr; link = &(*link)->next) {
    if ((*link)->function != function) continue;
    RUN_HOOK* hook = *link;
    *link = hook->next;
    mem_delete(hook);
    return 1;
  }
  return 0;
}

void call_run_hooks() {
  for (RUN_HOOK* hook = run_hooks; hook != nullptr;) {
    RUN_HOOK* next = hook->next;  // a hook may remove itself
    hook->function();
    hook = next;
  }
}

// ---------------------------------------------------------------- rule sets

kel_object a_set_current_ruleset(kel_object name) {
  if (current_ruleset == nullptr || !is_symbol_value(current_ruleset->name))
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: A_SET_CURRENT_RULESET found bad rule set.");
  kel_object previous = current_ruleset->name;
  // The type is checked before anything changes, so a wrong argument leaves the current set in
  // place.
  if (!is_symbol_value(name))
    a_error(TYPE_ERROR_SYMBOL, "SET-CURRENT-RULESET expects a symbol for the rule set name.");
  RULESET** link = &rulesets;
  // Finds the set or the place to insert it. With sets A and C and the name B, the walk stops at C
  // with link on A's next, and B goes between them. With no greater name, link ends on the final
  // null and the set is appended.
  for (; *link != nullptr; link = &(*link)->next) {
    int order = std::strcmp((*link)->name->u.text, name->u.text);
    if (order == 0) {
      current_ruleset = *link;
      name->header |= kPermanentBit;
      return previous;
    }
    if (order > 0) break;
  }
  *link = make_ruleset(name, *link);
  current_ruleset = *link;
  return previous;
}

kel_object a_get_current_ruleset() {
  if (current_ruleset == nullptr || !is_symbol_value(current_ruleset->name))
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: A_GET_CURRENT_RULESET found bad rule set.");
  return current_ruleset->name;
}

bool a_enable_ruleset(kel_object name) { return change_ruleset(name, true); }
bool a_disable_ruleset(kel_object name) { return change_ruleset(name, false); }

// ---------------------------------------------------------------- the asynchronous function

kel_object a_set_asynch_fun(kel_object name) {
  // The result is the earlier function's name, or NIL. It is also returned when the new name is
  // refused with a warning, and in that case the earlier function stays set.
  kel_object previous = NIL_SYMBOL;
  if (asynch_function != nullptr && asynch_function != NIL_SYMBOL) {
    FCALL* old = as_fcall(asynch_function);
    if (old == nullptr)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SET-ASYNCH-FUN found an invalid asynchronous function.");
    previous = old->name;
  }
  if (name == nullptr || name == NIL_SYMBOL) {
    asynch_function = NIL_SYMBOL;
    return previous;
  }
  if (!is_symbol_value(name))
    a_error(TYPE_ERROR_SYMBOL, "SET-ASYNCH-FUN expects a symbol as argument, not %A.", {name});
  FCALL* f = find_function(name);
  if (f == nullptr) {
    a_warning("%s is not a properly defined function.", {name->u.text});
    return previous;
  }
  // A special form's code is a generator, which cannot be called.
  if (f->code.raw == nullptr || (f->flags & kFnSpecialForm)) {
    a_warning("%s is not a proper asynchronous function.", {name->u.text});
    return previous;
  }
  // The loop calls the function with nothing, so a required argument or any nonzero declared
  // count, negative ones included, rules it out.
  if (f->required_count > 0 || f->declared_count != 0) {
    a_warning("%s is not a proper asynchronous function. An asynchronous function may take no arguments.",
              {name->u.text});
    return previous;
  }
  asynch_function = fcall_value(f);
  return previous;
}

kel_object a_get_asynch_fun() {
  if (asynch_function == nullptr || asynch_function == NIL_SYMBOL) return NIL_SYMBOL;
  FCALL* f = as_fcall(asynch_function);
  if (f == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: GET-ASYNCH-FUN found an invalid asynchronous function.");
  return f->name;
}

// ---------------------------------------------------------------- run switches

int32_t a_set_limit_default(int32_t limit) {
  // No range check is made: a negative value is stored as it is and means no limit.
  int32_t previous = limit_default;
  limit_default = limit;
  return previous;
}
int32_t a_get_limit_default() { return limit_default; }

bool a_set_print_messages(bool flag) {
  bool previous = print_messages != 0;
  print_messages = flag ? 1 : 0;
  return previous;
}
bool a_get_print_messages() { return print_messages != 0; }

int32_t a_set_salience_threshold(int32_t threshold) {
  int32_t previous = salience_threshold;
  // Values outside the range are moved to its nearest end: 20000 becomes 10000 and -50000 becomes
  // -10000. The previous threshold is returned, so a caller can put it back.
  salience_threshold = threshold < kMinSalience ? kMinSalience : threshold > kMaxSalience ? kMaxSalience : threshold;
  return previous;
}
int32_t a_get_salience_threshold() { return salience_threshold; }

// Turning this off keeps RUN cycling with nothing to fire, provided a hook or an asynchronous
// function is there to bring work.
bool a_set_halt_when_no_activations(bool flag) {
  bool previous = halt_when_no_activations != 0;
  halt_when_no_activations = flag ? 1 : 0;
  return previous;
}
bool a_get_halt_when_no_activations() { return halt_when_no_activations != 0; }

// ---------------------------------------------------------------- installation

void install_run_loop() {
  system_function_hooks[SF_RUN] = host_a_run;
  system_function_hooks[SF_SET_CURRENT_RULESET] = host_a_set_current_ruleset;
  system_function_hooks[SF_GET_CURRENT_RULESET] = host_a_get_current_ruleset;
  system_function_hooks[SF_ENABLE_RULESET] = host_a_enable_ruleset;
  system_function_hooks[SF_DISABLE_RULESET] = host_a_disable_ruleset;
  system_function_hooks[SF_SET_ASYNCH_FUN] = host_a_set_asynch_fun;
  system_function_hooks[SF_GET_ASYNCH_FUN] = host_a_get_asynch_fun;
  system_function_hooks[SF_SET_LIMIT_DEFAULT] = host_a_set_limit_default;
  system_function_hooks[SF_GET_LIMIT_DEFAULT] = host_a_get_limit_default;
  system_function_hooks[SF_SET_PRINT_MESSAGES] = host_a_set_print_messages;
  system_function_hooks[SF_GET_PRINT_MESSAGES] = host_a_get_print_messages;
  system_function_hooks[SF_SET_SALIENCE_THRESHOLD] = host_a_set_salience_threshold;
  system_function_hooks[SF_GET_SALIENCE_THRESHOLD] = host_a_get_salience_threshold;
  system_function_hooks[SF_SET_HALT_WHEN_NO_ACTIVATIONS] = host_a_set_halt_when_no_activations;
  system_function_hooks[SF_GET_HALT_WHEN_NO_ACTIVATIONS] = host_a_get_halt_when_no_activations;
  // The three entries work together over CLEAR: the save keeps the asynchronous function's name,
  // the initialisation resets it to NIL, and the restore looks the name up again.
  engine_services.init_run_switches = init_run_switches;
  engine_services.save_clear_switches = save_clear_switches;
  engine_services.restore_clear_switches = restore_clear_switches;
  current_ruleset_name_hook = current_ruleset_name;
  error_hooks.rule_name = rule_name_of;
}
