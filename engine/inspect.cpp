// The inspection interface (see engine/inspect.h).
#include "engine/inspect.h"

#include <cstddef>

#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/kelobjut.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/extdataseam.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/run.h"

namespace {

// The null test comes first because kel_type reads the object, so callers can pass a lookup key
// that may be null and go on to read u.text once this holds.
bool is_symbol_object(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// The text a message shows for a name: a symbol's own text, else its
// printed form.
struct NameText {
  // The text lives inside the object, so the pointer from text() is good only as long as the
  // NameText is. The warnings below build a temporary in the argument list, which lasts until the
  // whole call expression ends.
  char buffer[256];
  explicit NameText(kel_object v) {
    // A null name matches neither branch below and shows as empty text in the message.
    buffer[0] = '\0';
    if (is_symbol_object(v))
      print_to_string(buffer, sizeof buffer, "%s", {v->u.text});
    else if (v != nullptr)
      print_form(v, 0, buffer, sizeof buffer);
  }
  const char* text() const { return buffer; }
};

// A required callback that is missing: nothing is walked.
bool callback_missing(bool missing, const char* operation) {
  // True means the warning is out and the caller must return 0 at once. Walks that accept a null
  // callback as a plain count do not come through here.
  if (!missing) return false;
  a_warning("%s received no callback.", {operation});
  return true;
}

// A missing rule set counts as disabled, so an activation whose rule belongs to no set is passed
// over by the agenda walks.
bool ruleset_enabled(const RULESET* set) { return set != nullptr && (set->flags & kRulesetEnabled) != 0; }

// The first disjunct record of the rule: rule sets in order, each list in
// order.
RULEINFO* first_rule_record(kel_object name) { return first_rule_named(name); }

// The function record of a name, or of the init function of the iterator
// of that name (iterator set then).
FCALL* function_or_iterator_record(kel_object name, bool* iterator) {
  *iterator = false;
  // A function takes precedence over an iterator of the same name; the iterator list is consulted
  // only when no function is found.
  FCALL* f = find_function(name);
  if (f != nullptr) return f;
  ITERATOR_DEF* it = find_iterator(name);
  if (it == nullptr) return nullptr;
  f = find_function(it->init_function);
  // The flag is set only along with a record. An iterator whose init function is not defined gives
  // null and leaves the flag false, so callers need to test just the pointer.
  if (f != nullptr) *iterator = true;
  return f;
}

// Only the lowest bit of flag decides: 1 and 3 set the bit, 0 and 2 clear it. The other bits of
// the header keep their values.
void set_header_bit(uint16_t& header, uint16_t bit, int32_t flag) {
  if (flag & 1)
    header = static_cast<uint16_t>(header | bit);
  else
    header = static_cast<uint16_t>(header & ~bit);
}

}  // namespace

// ---------------------------------------------------------------- functions

int32_t for_functions(FunctionCallback callback, InspectArgument argument) {
  // The count goes up before the callback runs, so the entry that stops the walk is included: a
  // callback that returns 0 on its third call gives 3. A null callback makes this a plain count.
  int32_t count = 0;
  if (FUNCTION_HASH_TABLE != nullptr) {
    for (int i = 0; i < kFunctionBuckets; ++i)
      for (FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f)) {
        // Internal functions are neither counted nor passed on, so the result can be smaller than
        // the number of records in the table.
        if (f->flags & kFnInternal) continue;
        ++count;
        if (callback != nullptr && callback(f->name, argument) == 0) return count;
      }
  }
  // Iterators follow the functions and are reported under their own names. An init function that
  // is not internal has already been reported separately as a function.
  for (ITERATOR_DEF* it = iterator_list; it != nullptr; it = it->next) {
    ++count;
    if (callback != nullptr && callback(it->name, argument) == 0) return count;
  }
  return count;
}

// The unnamed second parameter has no effect on the result. For an iterator name the parameters
// come from its init function, while the callback still receives the name the caller gave.
int32_t for_function_arguments(kel_object name, int32_t, FunctionArgumentCallback callback,
                               InspectArgument argument) {
  if (!is_symbol_object(name))
    a_error(TYPE_ERROR_SYMBOL, "FOR_FUNCTION_ARGUMENTS expected a symbol for the function name.");
  bool iterator = false;
  FCALL* f = function_or_iterator_record(name, &iterator);
  // The loop below reads f without another test, so this relies on a_error not returning.
  if (f == nullptr) a_error(VALUE_ERROR_SYMBOL, "FOR_FUNCTION_ARGUMENTS received an unknown function.");
  int32_t count = 0;
  for (ARG_SPEC* p = f->parameters; p != nullptr; p = p->next) {
    ++count;
    if (callback == nullptr) continue;
    // A rest parameter is not reported as optional. No flag gives optional 1 and rest 0,
    // kArgRequired alone gives 0 and 0, and kArgRest gives 0 and 1 whether or not kArgRequired is
    // set too.
    int32_t optional = (p->flags & (kArgRequired | kArgRest)) == 0 ? 1 : 0;
    int32_t rest = (p->flags & kArgRest) != 0 ? 1 : 0;
    if (callback(name, p->name, p->type, 0, optional, rest, argument) == 0) return count;
  }
  return count;
}

// ---------------------------------------------------------------- global variables

int32_t for_global_variables(GlobalVariableCallback callback, InspectArgument argument) {
  // Callbacks must accept null for the text and the value: DEFGLOBAL keeps no text while
  // conserve_memory is on, and a variable whose first definition failed during evaluation has a
  // text but no value.
  int32_t count = 0;
  for (GLOBAL_VAR* g = stream_variable_list; g != nullptr; g = next_global_in_bucket(g)) {
    ++count;
    // The two zeros mark a stream variable and say that it has no reset code; the table variables
    // below pass 1 and their real reset state. The next link is read after the callback returns,
    // so the callback must leave this record linked.
    if (callback != nullptr && callback(g->name, g->print_representation, g->value, 0, 0, argument) == 0)
      return count;
  }
  // Without a table the stream variables just counted are the whole answer.
  if (GLOBAL_HASH_TABLE == nullptr) return count;
  for (int i = 0; i < kGlobalBuckets; ++i)
    for (GLOBAL_VAR* g = GLOBAL_HASH_TABLE[i]; g != nullptr; g = next_global_in_bucket(g)) {
      ++count;
      int32_t reset = g->reset_code != nullptr ? 1 : 0;
      if (callback != nullptr && callback(g->name, g->print_representation, g->value, 1, reset, argument) == 0)
        return count;
    }
  return count;
}

// ---------------------------------------------------------------- facts groups

int32_t for_deffacts(DeffactsCallback callback, InspectArgument argument) {
  int32_t count = 0;
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next) {
    // The initial block is left out of both the count and the callbacks, but
    // for_sequences_of_deffacts does not filter it and finds it by name.
    if (is_initial_deffacts(b)) continue;
    ++count;
    if (callback != nullptr && callback(b->name, b->documentation, argument) == 0) return count;
  }
  return count;
}

int32_t for_sequences_of_deffacts(kel_object name, DeffactsSequenceCallback callback, InspectArgument argument) {
  DEFFACTS_BLOCK* block = nullptr;
  // Names are compared as pointers, so the caller must pass the symbol itself, not another object
  // with the same text. The search ends at the first match.
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr && block == nullptr; b = b->next)
    if (b->name == name) block = b;
  // An unknown group is an error here, not an empty walk. The message needs an object to print,
  // hence NIL_SYMBOL in place of a null name.
  if (block == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "FOR_SEQUENCES_OF_DEFFACTS couldn't find the DEFFACTS %a.",
            {name != nullptr ? name : NIL_SYMBOL});
  int32_t count = 0;
  for (LIST_CELL* c = block->facts; c != nullptr; c = c->next) {
    ++count;
    if (callback != nullptr && callback(c->value, argument) == 0) return count;
  }
  return count;
}

// ---------------------------------------------------------------- relations and facts

int32_t for_relations(SymbolCallback callback) {
  if (callback_missing(callback == nullptr, "FOR_RELATIONS")) return 0;
  // When the symbol does not exist this is null, and the comparison below then excludes nothing,
  // since the heads it tests are non-null symbols.
  kel_object initial_fact = find_symbol("INITIAL-FACT");
  LIST_CELL* list = nullptr;
  auto add = [&list](kel_object symbol) {
    // The mark outlasts the walk: nothing here clears it once the list is given back.
    symbol->header = static_cast<uint16_t>(symbol->header | kPermanentBit);
    list = insert_sorted(list, symbol);
  };
  // Names are gathered into a sorted list before the first callback, so callbacks see them in list
  // order rather than bucket order and no hash chain is being followed while they run.
  for (int i = 0; i < kFactBuckets; ++i) {
    if (RELATION_HASH_TABLE != nullptr)
      for (RELATION* r = RELATION_HASH_TABLE[i]; r != nullptr; r = r->next)
        if (is_symbol_object(r->key)) add(r->key);
    if (FACT_HASH_TABLE != nullptr)
      for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f)) {
        kel_object p = f->proposition;
        // An empty proposition has no first element to read, so it has to be skipped before the
        // next line.
        if (p == nullptr || seq_count(p) == 0) continue;
        kel_object first = seq_elements(p)[0];
        // A head with a relation record is reported by the relation loop. Asking find_relation
        // instead of searching the list makes this independent of bucket order, as the record may
        // sit in a bucket not yet reached.
        if (!is_symbol_object(first) || first == initial_fact || find_relation(first) != nullptr) continue;
        add(first);
      }
  }
  int32_t count = 0;
  try {
    for (LIST_CELL* c = list; c != nullptr; c = c->next) {
      ++count;
      // Leaves the loop rather than the function, so that the list cells are still given back
      // below.
      if (callback(c->value) == 0) break;
    }
  } catch (...) {
    // A callback may leave through an exception; the cells are released first and the exception
    // then goes on to the caller unchanged.
    free_list_cells(list);
    throw;
  }
  free_list_cells(list);
  return count;
}

int32_t for_facts_with_relation(FactRecordCallback callback, kel_object relation) {
  // The relation is tested before the callback, so a call that is wrong in both gives just this
  // warning.
  if (!is_symbol_object(relation)) {
    a_warning("Non-symbolic relation passed to for_facts_with_relation");
    return 0;
  }
  if (callback_missing(callback == nullptr, "FOR_FACTS_WITH_RELATION")) return 0;
  int32_t count = 0;
  if (FACT_HASH_TABLE == nullptr) return 0;
  for (int i = 0; i < kFactBuckets; ++i)
    for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f)) {
      kel_object p = f->proposition;
      // The count is tested before element 0 is read. Heads are compared by pointer, and every
      // bucket is searched, so the cost follows the number of all facts, not of the matching ones.
      if (p == nullptr || seq_count(p) == 0 || seq_elements(p)[0] != relation) continue;
      ++count;
      if (callback(f) == 0) return count;
    }
  return count;
}

// ---------------------------------------------------------------- rule sets and rules

int32_t for_rulesets(RulesetCallback callback, InspectArgument argument) {
  int32_t count = 0;
  for (RULESET* s = rulesets; s != nullptr; s = s->next) {
    // Disabled rule sets are counted and reported too; the enabled test applies to the activation
    // walks.
    ++count;
    if (callback != nullptr && callback(s->name, argument) == 0) return count;
  }
  return count;
}

int32_t for_rules_of_ruleset(kel_object ruleset_name, RuleOfRulesetCallback callback, InspectArgument argument) {
  if (!is_symbol_object(ruleset_name))
    a_error(INTERNAL_ERROR_SYMBOL, "FOR_RULES_OF_RULESET received an invalid rule set name.");
  RULESET* set = nullptr;
  for (RULESET* s = rulesets; s != nullptr && set == nullptr; s = s->next)
    if (s->name == ruleset_name) set = s;
  // An unknown set is a warning with result 0, unlike a name that is not a symbol, which is an
  // error. A result of 0 can also mean a set without rules.
  if (set == nullptr) {
    a_warning("FOR_RULES_OF_RULESET couldn't find the ruleset %s.", {ruleset_name->u.text});
    return 0;
  }
  int32_t count = 0;
  for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next) {
    // Each disjunct record counts here. A rule with three disjuncts in the set adds 3 and its name
    // is passed three times, where for_rules adds 1.
    ++count;
    if (callback != nullptr && callback(r->name, argument) == 0) return count;
  }
  return count;
}

int32_t for_rules(SymbolCallback callback) {
  if (callback_missing(callback == nullptr, "FOR_RULES")) return 0;
  int32_t count = 0;
  for (RULESET* s = rulesets; s != nullptr; s = s->next)
    for (RULEINFO* r = s->first_rule; r != nullptr; r = r->next) {
      // Taking just the record of disjunct 1 reports a rule once however many disjuncts it has.
      if (rule_disjunct(r) != 1) continue;
      ++count;
      if (callback(r->name) == 0) return count;
    }
  return count;
}

// ---------------------------------------------------------------- matches and activations

int32_t for_instantiations(InstantiationCallback callback, LEFT_PART_MATCH* match) {
  if (callback_missing(callback == nullptr, "FOR_INSTANTIATIONS")) return 0;
  if (match == nullptr || match->join == nullptr) return 0;
  int32_t count = 0;
  RHS_BIND** bindings = lpm_bindings(match);
  // There is one binding slot for each level of join depth, and empty slots are not counted. At
  // depth 3 with an empty middle slot the callback runs twice and the result is 2.
  for (int i = 0; i < join_depth(match->join); ++i) {
    if (bindings[i] == nullptr) continue;
    ++count;
    if (callback(bindings[i]) == 0) return count;
  }
  return count;
}

int32_t for_activations(ActivationCallback callback) {
  if (callback_missing(callback == nullptr, "FOR_ACTIVATIONS")) return 0;
  int32_t count = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    // Activations of disabled rule sets stay on the agenda but are not shown. The rule is tested
    // first because its set is read through it.
    if (a->rule == nullptr || !ruleset_enabled(a->rule->ruleset)) continue;
    ++count;
    if (callback(a) == 0) return count;
  }
  return count;
}

int32_t for_activations_of_rule(ActivationCallback callback, kel_object rule_name) {
  if (callback_missing(callback == nullptr, "FOR_ACTIVATIONS_OF_RULE")) return 0;
  int32_t count = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    // The name is compared by pointer and is not checked beforehand, so an unknown or null name
    // gives no warning.
    if (a->rule == nullptr || !ruleset_enabled(a->rule->ruleset) || a->rule->name != rule_name) continue;
    ++count;
    if (callback(a) == 0) return count;
  }
  return count;
}

namespace {

// The walk of for_rules_of_relation: counts the nonzero callback results,
// stops at the first 0.
struct RelationRuleWalk {
  SymbolCallback callback;
  int32_t count = 0;
  bool stopped = false;

  // Every end join below the join, depth first, children in sibling order.
  void end_joins(JOIN_NODE* join) {
    // A join without children ends a rule's chain. No record is kept of names already passed on,
    // so a rule reached through several end joins is reported for each of them.
    if (join->first_child == nullptr) {
      RULEINFO* rule = join_rule(join);
      // The call that stops the walk is not counted, unlike in the other walks: a 0 from the third
      // callback gives 2 here and 3 in for_rules.
      if (callback(rule != nullptr ? rule->name : nullptr) == 0)
        stopped = true;
      else
        ++count;
      return;
    }
    // Testing stopped before each sibling lets a 0 from deep in the tree unwind every level
    // without another callback.
    for (JOIN_NODE* c = join->first_child; c != nullptr && !stopped; c = c->next_sibling) end_joins(c);
  }

  // The nodes from this one through its next siblings, each with its
  // subtree.
  void nodes(PATTERN_NODE* node) {
    // Siblings are handled by the loop and children by recursion, so the recursion is as deep as
    // the pattern tree, not as long as its sibling lists.
    for (PATTERN_NODE* n = node; n != nullptr && !stopped; n = n->next) {
      // An end node leads on to joins and its children are not visited; other nodes lead only to
      // their children, and a null first_child simply ends the inner call.
      if (n->flags & PN_END) {
        for (JOIN_NODE* j = n->first_join; j != nullptr && !stopped; j = j->next_join_of_node) end_joins(j);
      } else {
        nodes(n->first_child);
      }
    }
  }
};

}  // namespace

int32_t for_rules_of_relation(SymbolCallback callback, kel_object relation) {
  // A non-symbol or an unknown relation gives 0 without a warning, and this is settled before the
  // callback is looked at.
  if (!is_symbol_object(relation)) return 0;
  RELATION* entry = find_relation(relation);
  if (entry == nullptr) return 0;
  if (callback_missing(callback == nullptr, "FOR_RULES_OF_RELATION")) return 0;
  RelationRuleWalk walk{callback};
  walk.nodes(entry->first_node);
  return walk.count;
}

int32_t for_external_data(ExternalDataCallback callback) {
  if (callback_missing(callback == nullptr, "FOR_EXTERNAL_DATA")) return 0;
  // With no walker installed there is nothing to report, and the result is 0.
  if (external_data_services.walk_specifications == nullptr) return 0;
  // The lambda captures nothing, so the callback travels through the context pointer. That pointer
  // is the address of this function's own parameter and is valid only until the function returns.
  return external_data_services.walk_specifications(
      [](EXTERNAL_DATA_SPEC* s, void* context) { return (*static_cast<ExternalDataCallback*>(context))(s); },
      &callback);
}

// ---------------------------------------------------------------- setters

int32_t debug_facts(int32_t flag) { return trace_facts = flag; }
// The flag is stored whole and returned, unlike in the setters below that look at its lowest bit:
// 2 is kept as 2 here but means off there.
int32_t debug_rules(int32_t flag) { return trace_rules = flag; }
int32_t debug_activations(int32_t flag) { return trace_activations = flag; }

// A fact that exists carries the mark in its own header and the number list is left alone. The
// list takes only numbers for which no fact is found.
void debug_fact_number(int32_t number, int32_t flag) {
  FACT* fact = find_fact_by_number(number);
  if (fact != nullptr) {
    set_header_bit(fact->cell.header, kFactTracedBit, flag);
    return;
  }
  if (flag & 1)
    traced_fact_numbers = make_list_cell(number_as_list_value(number), traced_fact_numbers);
  else
    traced_fact_numbers = delete_list_value(traced_fact_numbers, number);
}

void debug_relation(kel_object relation, int32_t flag) {
  if (!is_symbol_object(relation)) {
    a_warning("Attempt to set debug flag on non-symbolic relation");
    return;
  }
  // The mark sits on the symbol itself, so the relation needs no record or facts yet.
  set_header_bit(relation->header, kRelationTracedBit, flag);
  // This happens for either value of flag, so turning tracing off clears the traced bit but still
  // leaves the symbol permanent.
  relation->header = static_cast<uint16_t>(relation->header | kPermanentBit);
}

void debug_function(kel_object function, int32_t flag) {
  FCALL* f = nullptr;
  if (is_symbol_object(function)) {
    f = find_function(function);
    if (f == nullptr) {
      a_warning("DEBUG_FUNCTION received a nonexistent function argument.");
      return;
    }
  } else {
    // Anything but a symbol must be a function object; a null result from as_fcall is what rejects
    // the rest.
    f = as_fcall(function);
    if (f == nullptr) {
      a_warning("DEBUG_FUNCTION received an incorrect function argument.");
      return;
    }
  }
  // Special forms are refused whether the flag is on or off, and whether they came by name or as
  // an object.
  if (f->flags & kFnSpecialForm) {
    a_warning("DEBUG_FUNCTION can't debug system-defined macros.");
    return;
  }
  // The mark goes into the header of the record's cell, not into f->flags, where the kFn bits
  // tested above are.
  set_header_bit(f->cell.header, kFnDebugMark, flag);
}

void DEBUG_RULE(kel_object rule_name, int32_t flag) {
  // One record is changed, the first disjunct's; further records of the same rule keep their own
  // flags.
  RULEINFO* r = first_rule_record(rule_name);
  if (r == nullptr) {
    a_warning("Rule %s not found in function DEBUG_RULE.", {NameText(rule_name).text()});
    return;
  }
  if (flag & 1)
    r->flags = static_cast<uint16_t>(r->flags | kRuleBreakpoint);
  else
    r->flags = static_cast<uint16_t>(r->flags & ~kRuleBreakpoint);
}

void debug_activation(ACTIVATION* activation, int32_t flag) {
  if (activation == nullptr) return;
  // The operators work in int, so the cast brings the result back to the eight-bit field.
  if (flag & 1)
    activation->flags = static_cast<uint8_t>(activation->flags | kActivationTraced);
  else
    activation->flags = static_cast<uint8_t>(activation->flags & ~kActivationTraced);
}

// ---------------------------------------------------------------- rules and activations

int32_t CHANGE_RULE_SALIENCE(kel_object rule_name, int32_t salience) {
  RULEINFO* r = first_rule_record(rule_name);
  if (r == nullptr) {
    a_warning("Rule %s not found in function CHANGE_RULE_SALIENCE.", {NameText(rule_name).text()});
    return 0;
  }
  // This writes the rule record alone. Activations carry a salience of their own, so those already
  // on the agenda keep theirs until change_activation_salience is called for them.
  r->salience = salience;
  return salience;
}

kel_object RULESET_OF_RULE(kel_object rule_name) {
  RULEINFO* r = find_rule(rule_name, 1, 0);
  // A rule that exists but belongs to no set gets the same warning and NIL_SYMBOL as an unknown
  // rule.
  if (r == nullptr || r->ruleset == nullptr) {
    a_warning("Rule %s not found in function RULESET_OF_RULE.", {NameText(rule_name).text()});
    return NIL_SYMBOL;
  }
  return r->ruleset->name;
}

kel_object INSTANTIATION_DATA(const RHS_BIND* instantiation) {
  // The count is tested before the first value is read, so a null or empty instantiation becomes a
  // null first and falls through to the error.
  kel_object first = instantiation != nullptr && instantiation->count > 0 ? rhs_values(instantiation)[0] : nullptr;
  if (first != nullptr && (kel_type(first) == KT_FACT || kel_type(first) == KT_SYMBOL)) return first;
  a_cerror(NIL_SYMBOL, "Non-instantiation passed to INSTANTIATION_DATA: %A.", {first != nullptr ? first : NIL_SYMBOL});
  // Reached if a_cerror returns; the caller then gets a null pointer, not NIL_SYMBOL.
  return nullptr;
}

void change_activation_salience(ACTIVATION* a, int32_t salience) {
  // The salience goes through place_activation instead of being assigned to the field, so the
  // agenda code handles the change.
  if (a != nullptr) place_activation(a, salience);
}

RULEINFO* activation_rule(const ACTIVATION* a) { return a != nullptr ? a->rule : nullptr; }
LEFT_PART_MATCH* activation_match(const ACTIVATION* a) { return a != nullptr ? a->match : nullptr; }
// The 0 for a null activation is also an ordinary salience, so callers that must tell them apart
// have to test the pointer.
int32_t activation_salience(const ACTIVATION* a) { return a != nullptr ? a->salience : 0; }

// ---------------------------------------------------------------- function_type

kel_object function_type(kel_object function, kel_object descriptor) {
  if (function == nullptr || (!is_symbol_object(function) && !is_fcall(function)))
    a_error(TYPE_ERROR_SYMBOL, "FUNCTION_TYPE expected a symbol or a function object.");
  if (!is_symbol_object(descriptor))
    a_error(TYPE_ERROR_SYMBOL, "FUNCTION_TYPE expected a symbol for the type descriptor.");
  // This becomes true only when the function is given by name. A function object passed directly
  // answers NIL to :ITERATOR even if it is some iterator's init function.
  bool iterator = false;
  FCALL* f = is_symbol_object(function) ? function_or_iterator_record(function, &iterator) : as_fcall(function);
  if (f == nullptr) a_error(VALUE_ERROR_SYMBOL, "FUNCTION_TYPE expected a valid function.");

  // Descriptors are compared as pointers, so each keyword text is turned into its interned symbol
  // first.
  auto keyword = [](const char* text) { return intern_system_data(text, 1); };
  auto answer = [](bool holds) { return holds ? T_SYMBOL : NIL_SYMBOL; };
  uint16_t flags = f->flags;
  // Neither a KEL function nor a special form; only these can answer :EPNAME and :COMPILER with
  // something other than NIL.
  bool external = (flags & (kFnKel | kFnSpecialForm)) == 0;

  // NIL or T asks for the general class. The system flag is tested first, so a function with both
  // kFnSystem and kFnKel answers :SYSTEM here but still T to :KEL-FUN.
  if (descriptor == NIL_SYMBOL || descriptor == T_SYMBOL) {
    if (flags & kFnSystem) return keyword(":SYSTEM");
    if (flags & kFnKel) return keyword(":KEL-FUN");
    return keyword(":USER-FUN");
  }
  if (descriptor == keyword(":ITERATOR")) return answer(iterator);
  if (descriptor == keyword(":C-FUN")) return answer(flags & kFnHost);
  if (descriptor == keyword(":ADA-FUN")) return answer(flags & kFnAda);
  if (descriptor == keyword(":KEL-FUN")) return answer(flags & kFnKel);
  // Both bits are required: a system function without kFnHost answers NIL here.
  if (descriptor == keyword(":SYSTEM-FUN")) return answer((flags & kFnSystem) && (flags & kFnHost));
  if (descriptor == keyword(":SYSTEM-MACRO")) return answer((flags & kFnSystem) && (flags & kFnSpecialForm));
  if (descriptor == KW_BROWSE) return answer(flags & kFnBrowse);
  if (descriptor == KW_DUAL) return answer(flags & kFnDual);
  if (descriptor == KW_NON_ADA_DEPLOYABLE) return answer(flags & kFnNonAdaDeployable);
  if (descriptor == KW_PARSER) return answer(flags & kFnParser);
  if (descriptor == KW_SCHEMA_SYSTEM) return answer(flags & kFnSchemaSystem);
  if (descriptor == KW_USER_INTERFACE) return answer(flags & kFnUserInterface);
  if (descriptor == KW_EPNAME)
    return external && f->entry_point != nullptr && kel_type(f->entry_point) == KT_STRING ? f->entry_point
                                                                                          : NIL_SYMBOL;
  if (descriptor == KW_RETURNS) return f->result_type != nullptr ? f->result_type : NIL_SYMBOL;
  if (descriptor == KW_COMPILER) return external && f->compiler != nullptr ? f->compiler : NIL_SYMBOL;
  // A module that is not a symbol, or whose text is null or empty, is reported as NIL. The order
  // of the tests matters, as u.text is read only from a symbol.
  if (descriptor == keyword(":MODULE"))
    return is_symbol_object(f->module) && f->module->u.text != nullptr && f->module->u.text[0] != '\0' ? f->module
                                                                                                      : NIL_SYMBOL;
  if (descriptor == keyword(":COMMENT"))
    return f->documentation != nullptr && kel_type(f->documentation) == KT_STRING ? f->documentation : NIL_SYMBOL;
  // NIL already means no or not recorded for the descriptors above, so an unknown descriptor is an
  // error instead. No return follows, which relies on a_error not coming back.
  a_error(VALUE_ERROR_SYMBOL, "FUNCTION_TYPE received an unknown type descriptor.");
}
