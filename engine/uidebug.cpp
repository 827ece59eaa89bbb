// TRACE, UNTRACE, BREAK, UNBREAK, STATUS and the match report.
#include "engine/uidebug.h"

#include <cstring>
#include <vector>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/io.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/global.h"
#include "engine/parser.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "engine/schemaseam.h"
#include "engine/usrint.h"


namespace {

// An argument can be absent in two ways: as null or as the symbol NIL. The argument checks below
// treat both alike.
bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_integer(kel_object v) { return v != nullptr && kel_type(v) == KT_INTEGER; }
// Lets a null go where a symbol is expected, such as a type comparison or a %A argument of a
// warning.
kel_object nil_if_null(kel_object v) { return v != nullptr ? v : NIL_SYMBOL; }

// SCHEMATA and SCHEMAS are not system symbols: compared by their text.
bool names(kel_object v, const char* text) { return is_symbol(v) && std::strcmp(v->u.text, text) == 0; }

// ---------------------------------------------------------------- schema tests

// The schema system's predicates SCHEMAP, SLOTP and SCHEMA-VALUE-P, called
// through the function registry when the schema system has registered
// them (they print their own warnings); until then no value names a schema.
bool call_schema_predicate(const char* name, std::initializer_list<kel_object> args, bool* answered) {
  *answered = false;
  // A name may be unknown, may have no function, or may have one that is not a host function. Each
  // of these leaves *answered false, so that the caller can tell "no predicate to ask" from "the
  // predicate said no"; the result is false for both.
  kel_object symbol = find_symbol(name);
  FCALL* f = symbol != nullptr ? find_function(symbol) : nullptr;
  if (f == nullptr || !(f->flags & kFnHost) || f->code.host == nullptr) return false;
  // Three cells are enough for the longest call here (schema, slot, value). A predicate with a
  // fourth argument needs a larger array.
  HostCell cells[3] = {0, 0, 0};
  int32_t n = 0;
  for (kel_object a : args) cells[n++] = cell_of_value(a);
  // The host function is entered directly through its pointer, so the globals that go with a call
  // are set here first. call_argument_count becomes 1 for SCHEMAP, 2 for SLOTP and 3 for
  // SCHEMA-VALUE-P.
  dual_call_flag = 0;
  call_argument_count = n;
  *answered = true;
  return f->code.host(cells, n) != 0;
}

// Asks the registered predicate first. When there is none, the schema_p service decides, and
// without that service no symbol passes either. The warning about a non-symbol belongs to this
// fallback path alone, because the registered predicate prints its own.
bool schemap(kel_object object) {
  bool answered;
  bool result = call_schema_predicate("SCHEMAP", {object}, &answered);
  if (answered) return result;
  if (!is_symbol(object)) {
    a_warning("SCHEMAP expects a symbol as a schema name.");
    return false;
  }
  return schema_services.schema_p != nullptr && schema_services.schema_p(object) != 0;
}

// Has no fallback: until SLOTP is registered, each slot counts as unknown. A request that names a
// slot is then refused, while one for the whole schema can still pass schemap.
bool slotp(kel_object schema, kel_object slot) {
  bool answered;
  bool result = call_schema_predicate("SLOTP", {schema, slot}, &answered);
  return answered && result;
}

// No registered predicate means false, as in slotp. The commands test the slot first, so they ask
// about a value only for a slot that exists.
bool schema_value_p(kel_object schema, kel_object slot, kel_object value) {
  bool answered;
  bool result = call_schema_predicate("SCHEMA-VALUE-P", {schema, slot, value}, &answered);
  return answered && result;
}

// The FACT a FACT argument names: a FACT itself, or a fact number. Null
// after the command's warning.
kel_object fact_argument(kel_object object, const char* command) {
  // A number has to lead to a fact: (TRACE FACT 12) is refused when find_fact_by_number knows no
  // fact 12. A FACT object is handed back as it is, with no lookup.
  if (is_integer(object)) {
    FACT* f = find_fact_by_number(object->u.i);
    if (f == nullptr) {
      a_warning("Fact-number %ld, passed to %s, specified a non-existent fact.",
                {static_cast<long>(object->u.i), command});
      return nullptr;
    }
    return fact_object(f);
  }
  if (is_fact(object)) return object;
  a_warning("Non-fact argument %A passed with FACT type to %s.", {nil_if_null(object), command});
  return nullptr;
}

// Asks for disjunct 1, which stands for the whole rule, since disjuncts are numbered from 1 up.
bool names_rule(kel_object object) { return !is_nil(object) && find_rule(object, 1, 0) != nullptr; }

// The callers print this after the request has been carried out, and still return true.
void extra_arguments(const char* command) { a_warning("Extra argument(s) to %s ignored.", {command}); }

// The result points either into the symbol or into the caller's buffer, so the buffer must live as
// long as the returned text is used.
const char* printed_name(kel_object name, char* buffer, size_t size) {
  if (is_symbol(name)) return name->u.text;
  print_form(nil_if_null(name), 0, buffer, size);
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------- TRACE and UNTRACE

bool trace_item(kel_object type, kel_object object, kel_object slot, kel_object value, int32_t flag) {
  // One body serves both commands: flag picks the name for the warnings and goes on to the hooks.
  // Each branch finishes its checks before it calls a hook, and a new type should keep that order.
  const char* command = flag ? "TRACE" : "UNTRACE";
  type = nil_if_null(type);
  // Set by the types that take no object, so that the check at the end can tell a surplus object
  // from a needed one.
  bool global_switch = false;  // RULES, FACTS, ACTIVATIONS, SCHEMATA, SCHEMAS, ALL
  if (type == RULES_SYMBOL) {
    ui_set_trace_rules(flag);
    global_switch = true;
  } else if (type == FACTS_SYMBOL) {
    ui_set_trace_facts(flag);
    global_switch = true;
  } else if (type == ACTIVATIONS_SYMBOL) {
    ui_set_trace_activations(flag);
    global_switch = true;
  } else if (names(type, "SCHEMATA") || names(type, "SCHEMAS")) {
    ui_set_trace_schemata(flag);
    global_switch = true;
  } else if (type == ALL_SYMBOL) {
    // Switching on sets the four global switches one by one; switching off is a single request to
    // ui_untrace_all.
    if (flag) {
      ui_set_trace_rules(flag);
      ui_set_trace_facts(flag);
      ui_set_trace_activations(flag);
      ui_set_trace_schemata(flag);
    } else {
      ui_untrace_all();
    }
    global_switch = true;
  } else if (type == FACT_SYMBOL) {
    kel_object fact = fact_argument(object, command);
    if (fact == nullptr) return false;
    ui_trace_fact(fact, flag);
  } else if (type == RELATION_SYMBOL) {
    // Any symbol but NIL passes as a relation name. Whether such a relation exists is not looked
    // up here.
    if (!is_symbol(object) || object == NIL_SYMBOL) {
      a_warning("Non-relation %A passed with RELATION type to %s.", {nil_if_null(object), command});
      return false;
    }
    ui_trace_relation(object, flag);
  } else if (type == RULE_SYMBOL) {
    if (!names_rule(object)) {
      a_warning("Non-existent rule %A passed with RULE type to %s.", {nil_if_null(object), command});
      return false;
    }
    ui_trace_rule(object, flag);
  } else if (type == SCHEMA_SYMBOL) {
    if (!schemap(nil_if_null(object))) {
      a_warning("Non-schema %A passed with SCHEMA type to %s.", {nil_if_null(object), command});
      return false;
    }
    // The checks go from the outside in, schema, slot, value, as each one needs the one before it.
    if (!is_nil(slot) && !slotp(object, slot)) {
      a_warning("Non-existent slot (schema %A (%A)) passed with SCHEMA type to %s.", {object, slot, command});
      return false;
    }
    if (!is_nil(slot) && !is_nil(value) && !schema_value_p(object, slot, value)) {
      a_warning("Non-existent value (schema %A (%A %A)) passed with SCHEMA type to %s.",
                {object, slot, value, command});
      return false;
    }
    // The hook gets null, not NIL, for a part left open: (TRACE SCHEMA PUMP STATE) passes PUMP,
    // STATE and null. A value without a slot is passed as null too. The branch returns at once,
    // because slot and value belong to this type and must not reach the check for extra arguments.
    ui_trace_schema(object, is_nil(slot) ? nullptr : slot, is_nil(slot) || is_nil(value) ? nullptr : value, flag);
    return true;
  } else if (type == STATUS_SYMBOL && flag) {
    // Only TRACE accepts this type. With UNTRACE the flag test fails and STATUS is refused as an
    // illegal type.
    check_status(TRACE_SYMBOL);
  } else {
    a_warning("Illegal type %A passed to %s.", {type, command});
    return false;
  }
  // By now the request has taken effect. (TRACE RULES PUMP) turns on the rules switch, reports
  // PUMP as ignored and returns true; (TRACE RULE PUMP) uses its object and reports nothing.
  if (!is_nil(slot) || !is_nil(value) || (global_switch && !is_nil(object))) extra_arguments(command);
  return true;
}

bool a_trace(kel_object type, kel_object object, kel_object slot, kel_object value) {
  return trace_item(type, object, slot, value, 1);
}

bool a_untrace(kel_object type, kel_object object, kel_object slot, kel_object value) {
  return trace_item(type, object, slot, value, 0);
}

// ---------------------------------------------------------------- BREAK and UNBREAK

bool break_item(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction,
                int32_t flag) {
  const char* command = flag ? "BREAK" : "UNBREAK";
  type = nil_if_null(type);
  // The direction is expected in its own parameter whatever the type. For the commands,
  // break_command has already moved it there.
  direction = nil_if_null(direction);
  if (type == FACT_SYMBOL) {
    kel_object fact = fact_argument(object, command);
    if (fact == nullptr) return false;
    ui_break_fact(fact, flag);
  } else if (type == RELATION_SYMBOL) {
    if (!is_symbol(object) || object == NIL_SYMBOL) {
      a_warning("Non-existent relation %A passed with RELATION type to %s.", {nil_if_null(object), command});
      return false;
    }
    // No direction means both, so each test accepts NIL. ASSERT gives true and false, RETRACT
    // false and true, NIL true and true. Two falses can only come from some other value, which is
    // refused before a hook is called.
    bool on_assert = direction == ASSERT_SYMBOL || direction == NIL_SYMBOL;
    bool on_retract = direction == RETRACT_SYMBOL || direction == NIL_SYMBOL;
    if (!on_assert && !on_retract) {
      a_warning("Illegal direction %A passed with RELATION type to %s.", {direction, command});
      return false;
    }
    if (on_assert) ui_break_relation_assert(object, flag);
    if (on_retract) ui_break_relation_retract(object, flag);
  } else if (type == RULE_SYMBOL) {
    if (!names_rule(object)) {
      a_warning("Non-existent rule %A passed with RULE type to %s.", {nil_if_null(object), command});
      return false;
    }
    // The default depends on the command: (BREAK RULE PUMP) sets the entry breakpoint alone, while
    // (UNBREAK RULE PUMP) clears both entry and exit. This test must come first, as the next one
    // accepts NIL too.
    if (!flag && direction == NIL_SYMBOL) {
      ui_break_rule_entry(object, 0);
      ui_break_rule_exit(object, 0);
    } else if (direction == ENTRY_SYMBOL || direction == NIL_SYMBOL) {
      ui_break_rule_entry(object, flag);
    } else if (direction == EXIT_SYMBOL) {
      ui_break_rule_exit(object, flag);
    } else {
      a_warning("Illegal direction %A passed with RULE type to %s.", {direction, command});
      return false;
    }
  } else if (type == SCHEMA_SYMBOL) {
    if (is_nil(object) || !schemap(object)) {
      a_warning("Non-schema %A passed with SCHEMA type to %s.", {nil_if_null(object), command});
      return false;
    }
    if (!is_nil(slot) && !slotp(object, slot)) {
      a_warning("Non-existent schema slot %A passed with SCHEMA type to %s.", {slot, command});
      return false;
    }
    if (!is_nil(slot) && !is_nil(value) && !schema_value_p(object, slot, value)) {
      a_warning("Non-existent schema slot value %A passed with SCHEMA type to %s.", {value, command});
      return false;
    }
    bool on_assert = direction == ASSERT_SYMBOL || direction == NIL_SYMBOL;
    bool on_retract = direction == RETRACT_SYMBOL || direction == NIL_SYMBOL;
    if (!on_assert && !on_retract) {
      a_warning("Illegal direction %A passed with SCHEMA type to %s.", {direction, command});
      return false;
    }
    // v is derived from s, so a value counts only together with a slot. The hooks see null for
    // whatever was left open.
    kel_object s = is_nil(slot) ? nullptr : slot;
    kel_object v = s == nullptr || is_nil(value) ? nullptr : value;
    if (on_assert) ui_break_schema_assert(object, s, v, flag);
    if (on_retract) ui_break_schema_retract(object, s, v, flag);
    // Slot and value are part of this request, so the check for extra arguments at the end is
    // skipped.
    return true;
  } else if (type == ALL_SYMBOL && !flag) {
    ui_unbreak_all();
    if (!is_nil(object) || !is_nil(slot)) extra_arguments(command);
  } else {
    // BREAK ALL ends here as well, since only UNBREAK accepts ALL.
    a_warning("Illegal type %A passed to %s.", {type, command});
    return false;
  }
  if (!is_nil(slot) || !is_nil(value)) extra_arguments(command);
  return true;
}

namespace {
// For every type but SCHEMA the third argument is the direction. A fifth
// argument given as well is ignored, and said to be.
bool break_command(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction,
                   int32_t flag) {
  // SCHEMA is the one type whose five arguments already stand where break_item wants them.
  if (nil_if_null(type) == SCHEMA_SYMBOL) return break_item(type, object, slot, value, direction, flag);
  // (BREAK RELATION PUMP ASSERT) arrives with ASSERT in slot; the call below passes it as the
  // direction and NIL as the slot. A surplus fifth argument moves into an empty value first,
  // because value is what break_item still checks and reports for these types.
  if (is_nil(value) && !is_nil(direction)) value = direction;
  return break_item(type, object, NIL_SYMBOL, value, slot, flag);
}
}  // namespace

bool internal_break(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction) {
  return break_command(type, object, slot, value, direction, 1);
}

bool internal_unbreak(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction) {
  return break_command(type, object, slot, value, direction, 0);
}

// ---------------------------------------------------------------- STATUS

bool check_status(kel_object item) {
  // Null and NIL both become ALL. The item is checked before the first line is printed, so a bad
  // option leaves no partial report.
  item = nil_if_null(item);
  if (item == NIL_SYMBOL) item = ALL_SYMBOL;
  bool all = item == ALL_SYMBOL;
  if (!all && item != BREAK_SYMBOL && item != TRACE_SYMBOL && item != JUSTIFICATIONS_SYMBOL &&
      item != MEMORY_SYMBOL) {
    a_warning("Improper option for STATUS.");
    return false;
  }
  STREAM* s = debug_io();
  a_printf(s, "Present status:\n");
  if (all || item == MEMORY_SYMBOL) {
    a_printf(s, "  Memory is: ");
    a_printf(s, conserve_memory ? "conserved\n" : "not conserved\n");
  }
  if (all || item == JUSTIFICATIONS_SYMBOL) {
    a_printf(s, "  Justifications are: ");
    a_printf(s, record_justifications ? "On\n" : "Off\n");
  }
  if (all || item == TRACE_SYMBOL) {
    a_printf(s, "  The following items are currently being traced:\n");
    if (trace_facts) a_printf(s, "    Facts\n");
    if (trace_schemata_switch) a_printf(s, "    Schemata\n");
    if (trace_rules) a_printf(s, "    Rules\n");
    if (trace_activations) a_printf(s, "    Activations\n");
    // Judged by the same four global switches that the lines above print.
    if (!trace_facts && !trace_schemata_switch && !trace_rules && !trace_activations) a_printf(s, "    None\n");
  }
  if (all || item == BREAK_SYMBOL) {
    a_printf(s, "  The following rules have breakpoints set:\n");
    bool any = false;
    // A rule has one RULEINFO for each disjunct, but the breakpoint is asked for by name. Taking
    // disjunct 1 alone lists the rule once.
    for (RULESET* set = rulesets; set != nullptr; set = set->next)
      for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next) {
        if (rule_disjunct(r) != 1 || !ui_rule_break_p(r->name)) continue;
        a_printf(s, "    %s\n", {is_symbol(r->name) ? r->name->u.text : ""});
        any = true;
      }
    if (!any) a_printf(s, "    None\n");
  }
  return true;
}

// ---------------------------------------------------------------- MATCHES

int32_t for_left_matches(JOIN_NODE* join, LeftMatchCallback callback, void* argument) {
  // take counts before it calls back, so a callback that returns 0 at the third match makes the
  // result -3. A stopped walk has counted at least one match; 0 therefore means that there was
  // nothing to walk.
  int32_t count = 0;
  auto take = [&](LEFT_PART_MATCH* m) {
    ++count;
    return callback == nullptr || callback(m, argument) != 0;
  };
  if (join == nullptr) return 0;
  // A join with a memory slot has a list of its own. Otherwise its matches lie in the shared hash
  // table among those of other joins, so the buckets are scanned in turn and m->join picks out the
  // right ones.
  if (join_memory_slot(join)) {
    // m->next is read after the callback returns, so a callback must leave the current match in
    // place.
    for (LEFT_PART_MATCH* m = slot_left(join->slot); m != nullptr; m = m->next)
      if (!take(m)) return -count;
    return count;
  }
  for (int b = 0; LEFT_PART_MATCH_HASH_TABLE != nullptr && b < kMatchBuckets; ++b)
    for (LEFT_PART_MATCH* m = LEFT_PART_MATCH_HASH_TABLE[b]; m != nullptr; m = m->next)
      if (m->join == join && !take(m)) return -count;
  return count;
}

int32_t for_right_matches(JOIN_NODE* join, RightMatchCallback callback, void* argument) {
  int32_t count = 0;
  auto take = [&](RIGHT_PART_MATCH* r) {
    ++count;
    return callback == nullptr || callback(r->bind, argument) != 0;
  };
  if (join == nullptr) return 0;
  // join_right_matches settles where the matches are kept, so one loop is enough here. The
  // callback gets the match's bind, not the match itself.
  for (RIGHT_PART_MATCH* r : join_right_matches(join))
    if (!take(r)) return -count;
  return count;
}

namespace {

// The stream travels in the void pointer. The result 1 keeps the walk going, so report_disjunct
// gets a plain count and can test it for 0.
int32_t print_left_match(LEFT_PART_MATCH* match, void* stream) {
  auto* s = static_cast<STREAM*>(stream);
  a_printf(s, "      ");
  print_part_match(match, s);
  return 1;
}

// Shows the first value of the bind, the item that matched the pattern. Any further values are
// left out.
int32_t print_instantiation(RHS_BIND* bind, void* stream) {
  auto* s = static_cast<STREAM*>(stream);
  a_printf(s, "      ");
  print_fact(bind != nullptr && bind->count > 0 ? rhs_values(bind)[0] : NIL_SYMBOL, s);
  a_printf(s, "\n");
  return 1;
}

void report_disjunct(RULEINFO* rule, bool several, bool pattern_tracing, STREAM* s) {
  if (several) a_printf(s, "  Disjunct #%d:\n", {rule_disjunct(rule)});
  a_printf(s, "    Current activations:\n");
  bool any = false;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    // An activation of a disabled rule set can be on the agenda but is not shown; AGENDA uses the
    // same filter. The rule is compared by RULEINFO pointer, so each disjunct reports only its own
    // activations.
    if (a->rule != rule || a->rule->ruleset == nullptr || !(a->rule->ruleset->flags & kRulesetEnabled)) continue;
    a_printf(s, "      ");
    print_part_match(a->match, s);
    any = true;
  }
  if (!any) a_printf(s, "      None\n");

  // The join chain from the top: patterns 1 to n, then the end join.
  std::vector<JOIN_NODE*> chain;
  // The links run from the end join up through the parents, so inserting at the front turns the
  // chain into pattern order.
  for (JOIN_NODE* j = rule->end_join; j != nullptr; j = j->parent) chain.insert(chain.begin(), j);
  // The last entry is the end join, which is not counted as a pattern. The test for an empty chain
  // keeps the unsigned subtraction from wrapping round.
  size_t patterns = chain.empty() ? 0 : chain.size() - 1;

  // A join's left matches cover the patterns before its own, so the first ones that combine two
  // patterns are at the third join. With four patterns the chain holds five joins, patterns is 4
  // and k takes the values 2 and 3.
  for (size_t k = 2; k < patterns; ++k) {
    a_printf(s, "    Matching patterns 1 to %d:\n", {join_depth(chain[k])});
    if (for_left_matches(chain[k], print_left_match, s) == 0) a_printf(s, "      None\n");
  }
  a_printf(s, " \n");
  if (pattern_tracing) {
    // Right matches belong to a single pattern, so this loop starts at the first join. The depth
    // counts the patterns before the join, hence the + 1 for the pattern's own number.
    for (size_t k = 0; k < patterns; ++k) {
      a_printf(s, "    Pattern %d is instantiated by:\n", {join_depth(chain[k]) + 1});
      if (for_right_matches(chain[k], print_instantiation, s) == 0) a_printf(s, "      None\n");
    }
  }
  a_printf(s, " \n");
}

kel_object report_matches(kel_object rule_name, bool pattern_tracing, STREAM* s) {
  rule_name = nil_if_null(rule_name);
  char buffer[256];
  const char* name = printed_name(rule_name, buffer, sizeof buffer);
  if (rule_name == CURRENT_QUERY_SYMBOL)
    a_printf(s, "The query has the following matches:\n");
  else
    a_printf(s, "The rule %s has the following matches:\n", {name});
  // The heading is already out at this point, so an unknown rule gives the heading and then the
  // warning.
  RULEINFO* first = find_rule(rule_name, 1, 0);
  if (first == nullptr) {
    a_warning("Unable to find rule %s", {name});
    return NIL_SYMBOL;
  }
  // Looked up ahead of the loop, because the first disjunct must already know whether to print its
  // number.
  bool several = find_rule(rule_name, 2, 0) != nullptr;
  for (int32_t i = 1;; ++i) {
    // Disjuncts are taken to be numbered without gaps: the first number that finds nothing ends
    // the loop.
    RULEINFO* r = i == 1 ? first : find_rule(rule_name, i, 0);
    if (r == nullptr) break;
    report_disjunct(r, several, pattern_tracing, s);
  }
  return rule_name;
}

// Fits report_matches to the query hook, which passes no choice about tracing; the single patterns
// are shown as well.
void report_query_matches(kel_object rule_name, STREAM* s) { report_matches(rule_name, true, s); }

}  // namespace

kel_object a_matches(kel_object rule_name, bool pattern_tracing, kel_object stream) {
  // NIL and T mean the standard output, as everywhere in PRINTF.
  STREAM* s = stream == nullptr ? debug_io()
              : stream == NIL_SYMBOL || stream == T_SYMBOL ? standard_output()
                                                           : resolve_stream(stream, nullptr);
  // NIL and T are sorted out beforehand so that a null s can be read as a bad stream. In the
  // listings of usrint.cpp a null stream has another meaning, the standard output.
  if (s == nullptr) {
    a_warning("MATCHES not passed a valid stream: %A", {stream});
    return NIL_SYMBOL;
  }
  return report_matches(rule_name, pattern_tracing, s);
}

void install_trace_commands() {
  // A second call returns at once, so it does not overwrite a hook that has been changed since the
  // first.
  static bool installed = false;
  if (installed) return;
  installed = true;
  query_matches_hook = report_query_matches;
}

// ---------------------------------------------------------------- trace lines

void print_fact_trace(STREAM* s, const char* arrow, kel_object fact) {
  // print_fact ends without a newline, unlike print_part_match, so this function adds its own.
  a_printf(s, "%s", {arrow});
  print_fact(fact, s);
  a_printf(s, "\n");
}

void print_activation_trace(STREAM* s, const char* arrow, const ACTIVATION* a) {
  // A missing rule, or a name that is not a symbol, prints as an empty name and the line still
  // comes out.
  const char* name = a->rule != nullptr && is_symbol(a->rule->name) ? a->rule->name->u.text : "";
  a_printf(s, "%s Activation %4ld %s: ", {arrow, static_cast<long>(a->salience), name});
  print_part_match(a->match, s);
}

void print_firing_trace(STREAM* s, const ACTIVATION* a) {
  const char* name = a->rule != nullptr && is_symbol(a->rule->name) ? a->rule->name->u.text : "";
  // Shows the number of the firing that is about to be counted: with 41 rules fired the line
  // begins "FIRE   42:". It must therefore be printed before rules_fired_total is raised. The
  // unsigned addition avoids signed overflow at the largest total.
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(rules_fired_total) + 1u);
  a_printf(s, "FIRE %4ld: %ld %s", {static_cast<long>(next), static_cast<long>(a->salience), name});
  // The name needs no separator after it, as print_part_match begins with a space. It also ends
  // the line.
  print_part_match(a->match, s);
}

// ---------------------------------------------------------------- breakpoint bits

int32_t set_rule_breakpoint(kel_object rule_name, int32_t flag) {
  // ALL is special only when clearing; with the flag set it is looked up as the name of a rule.
  // This branch returns 1 even when there are no rules.
  if (!flag && rule_name == ALL_SYMBOL) {
    for (RULESET* set = rulesets; set != nullptr; set = set->next)
      for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next) r->flags &= static_cast<uint16_t>(~kRuleBreakpoint);
    return 1;
  }
  int32_t found = 0;
  // The bit is held per disjunct and all of them are changed. If clearing left one out,
  // rule_breakpoint_p would still answer 1.
  for (int32_t i = 1;; ++i) {
    RULEINFO* r = find_rule(rule_name, i, 0);
    if (r == nullptr) break;
    if (flag)
      r->flags |= kRuleBreakpoint;
    else
      r->flags &= static_cast<uint16_t>(~kRuleBreakpoint);
    found = 1;
  }
  if (!found) a_warning("Rule not found.");
  return found;
}

int32_t rule_breakpoint_p(kel_object rule_name) {
  bool any = false;
  for (int32_t i = 1;; ++i) {
    RULEINFO* r = find_rule(rule_name, i, 0);
    if (r == nullptr) break;
    // One marked disjunct is enough. any only records that the rule exists, so a rule without a
    // breakpoint gives 0 and no warning.
    if (r->flags & kRuleBreakpoint) return 1;
    any = true;
  }
  if (!any) a_warning("Rule not found.");
  return 0;
}

// ---------------------------------------------------------------- host functions

namespace {
// Missing cells and null values both turn into NIL, so a host function can be called with fewer
// cells than it has parameters.
kel_object arg(const HostCell* args, int32_t count, int i) {
  return i < count ? nil_if_null(value_of_cell(args[i])) : NIL_SYMBOL;
}
}  // namespace

HostCell host_a_trace(const HostCell* args, int32_t count) {
  return cell_of_bool(a_trace(arg(args, count, 0), arg(args, count, 1), arg(args, count, 2), arg(args, count, 3)));
}

HostCell host_a_untrace(const HostCell* args, int32_t count) {
  return cell_of_bool(a_untrace(arg(args, count, 0), arg(args, count, 1), arg(args, count, 2), arg(args, count, 3)));
}

HostCell host_check_status(const HostCell* args, int32_t count) {
  return cell_of_bool(check_status(count > 0 ? arg(args, count, 0) : ALL_SYMBOL));
}

HostCell host_internal_break(const HostCell* args, int32_t count) {
  return cell_of_bool(internal_break(arg(args, count, 0), arg(args, count, 1), arg(args, count, 2),
                                     arg(args, count, 3), arg(args, count, 4)));
}

HostCell host_internal_unbreak(const HostCell* args, int32_t count) {
  return cell_of_bool(internal_unbreak(arg(args, count, 0), arg(args, count, 1), arg(args, count, 2),
                                       arg(args, count, 3), arg(args, count, 4)));
}

HostCell host_a_matches(const HostCell* args, int32_t count) {
  // Tracing is on unless the second argument says otherwise. The stream bypasses arg(), which
  // would turn a missing one into NIL: a_matches takes null as ?*DEBUG-IO* but NIL as the standard
  // output.
  bool tracing = count > 1 ? bool_of_cell(args[1]) : true;
  return cell_of_value(a_matches(arg(args, count, 0), tracing, count > 2 ? value_of_cell(args[2]) : nullptr));
}

const BUILTIN_DEF trace_builtin = {"TRACE", "a_trace", ":BOOLEAN", ":MSC", "", "", host_a_trace,
                                   "TYPE 101100a OBJECT 001100a NIL SLOT 001100a NIL VALUE 001100a NIL ",
                                   kFnUserInterface | kFnBrowse};
const BUILTIN_DEF untrace_builtin = {"UNTRACE", "a_untrace", ":BOOLEAN", ":MSC", "", "", host_a_untrace,
                                     "TYPE 101100a OBJECT 001100a NIL SLOT 001100a NIL VALUE 001100a NIL ",
                                     kFnUserInterface | kFnBrowse};
const BUILTIN_DEF status_builtin = {"STATUS", "check_status", ":BOOLEAN", ":MSC", "", "", host_check_status,
                                    "ITEM 001100a ALL ", kFnUserInterface | kFnBrowse};
const BUILTIN_DEF break_builtin = {
    "BREAK", "internal_break", ":BOOLEAN", ":MSC", "", "", host_internal_break,
    "TYPE 101100a OBJECT 101100a SLOT 001100a NIL VALUE 001100a NIL DIRECTION 001100a NIL ",
    kFnUserInterface | kFnBrowse};
// OBJECT has the default NIL here, which the BREAK row does not give it: ALL, accepted for UNBREAK
// only, takes no object.
const BUILTIN_DEF unbreak_builtin = {
    "UNBREAK", "internal_unbreak", ":BOOLEAN", ":MSC", "", "", host_internal_unbreak,
    "TYPE 101100a OBJECT 001100a NIL SLOT 001100a NIL VALUE 001100a NIL DIRECTION 001100a NIL ",
    kFnUserInterface | kFnBrowse};
const BUILTIN_DEF matches_builtin = {
    "MATCHES", "a_matches", ":KEL-OBJECT", ":MSC", "", "", host_a_matches,
    "RULE-NAME 101100a PATTERN-TRACING 001100b T STREAM 001100a ?*DEBUG-IO* ", kFnUserInterface | kFnBrowse};
