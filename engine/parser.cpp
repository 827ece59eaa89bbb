// The rule parser: DEFRULE and QUERY forms into running rules, one RULEINFO
// per disjunct.
#include "engine/parser.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/analysis.h"
#include "engine/db.h"
#include "engine/expr.h"
#include "engine/fpat.h"
#include "engine/global.h"
#include "engine/lhs.h"
#include "engine/patadd.h"
#include "engine/pm.h"
#include "engine/reset.h"
#include "engine/ruledel.h"
#include "engine/run.h"
#include "engine/vartable.h"

// Salience given to each disjunct that make_ruleinfo builds. parse_lhs resets it to 0, a SALIENCE
// declaration replaces it, and for a query 10001 overrides both.
int32_t rule_salience = 0;
// Compiled form of a computed salience, null for a plain number. It is owned here for the length
// of one parse; each rule record takes its own copy.
KEL_CODE* salience_code = nullptr;
// Breakpoint bit of the definition being replaced, carried from parse_rule_name to make_ruleinfo
// so that redefining a rule keeps its breakpoint.
uint16_t kept_break_bit = 0;

namespace {

// One above kMaxSalience, so no declared salience can reach the threshold that parse_query sets
// for its run.
constexpr int32_t kQuerySalience = 10001;
constexpr int32_t kMaxSalience = 10000;

// These two limit a rule to one SALIENCE and one RULESET, even when they are spread over several
// DECLARE forms. parse_lhs clears them for each rule.
bool salience_seen = false;
bool ruleset_seen = false;

// A variable token carries its name as a symbol, so the text is one step further away than in a
// symbol token.
const char* token_name(kel_object t) { return static_cast<kel_object>(t->u.p)->u.text; }

void warn(const char* format, MsgArgs args = {}) {
  a_warning(format, args);
  parse_error_flag = 1;
}
// The flag is set again after the message, so callers can rely on it whatever the error printer
// leaves in it.
void cerror(const char* format, MsgArgs args = {}) {
  parse_error_flag = 1;
  a_cerror(NIL_SYMBOL, format, args);
  parse_error_flag = 1;
}

bool is_constant_token(kel_object t) {
  uint16_t k = kel_type(t);
  return k == KT_INTEGER || k == KT_FLOAT || k == KT_SYMBOL || k == KT_STRING;
}

void free_salience_code() {
  free_and_clear(salience_code, free_code_object);
}

// Both lists gather what one construct adds to the networks. They are emptied before a parse and
// after the priming that reads them, so one rule's entries do not reach the next.
void empty_construct_lists() {
  free_and_clear(new_pattern_nodes, free_new_node_list);
  free_and_clear(new_joins, free_new_node_list);
}

}  // namespace

// ---------------------------------------------------------------- name

kel_object parse_rule_name(int32_t query, kel_object* documentation, STREAM* reader) {
  *documentation = nullptr;
  kel_object name;
  // A query has no written name; its temporary rule goes under one fixed symbol, by which
  // parse_query finds and removes it.
  if (query) {
    name = CURRENT_QUERY_SYMBOL;
  } else {
    kel_object token = next_token(reader);
    // The arrow has to be excluded by itself, since it would otherwise be taken for the name of a
    // rule whose name was left out.
    if (kel_type(token) != KT_SYMBOL || token == RIGHT_ARROW_SYMBOL) {
      drop_token(token);
      cerror("Missing rule name.");
      return nullptr;
    }
    name = token;
  }
  // Cleared before the lookup, or a new rule would inherit the breakpoint of the rule parsed
  // before it.
  kept_break_bit = 0;
  if (RULEINFO* old = find_rule(name, 1, 0)) {
    kept_break_bit = old->flags & kRuleBreakpoint;
    a_undefrule(name);
    // Still there: it is firing and stays; the new definition is refused.
    if (find_rule(name, 1, 0) != nullptr) {
      parse_error_flag = 1;
      return nullptr;
    }
    if (!query) a_warning("Redefining rule %s.", {name->u.text});
  }
  if (!query) {
    // The documentation string is optional, so another token goes back to the reader as the start
    // of the LHS. STOP_TOKEN is the exception and is not put back.
    kel_object token = next_token(reader);
    if (kel_type(token) == KT_STRING)
      *documentation = token;
    else if (token != STOP_TOKEN)
      unread_token(reader);
  }
  return name;
}

// ---------------------------------------------------------------- pattern elements

LHS_NODE* parse_pattern_element(STREAM* reader, int32_t single) {
  // A null result has two meanings: the closing parenthesis was read, or an error occurred.
  // Callers must test parse_error_flag before they take null for the end of the sequence.
  kel_object token = next_token(reader);
  if (token == RPAREN_TOKEN) return nullptr;
  // The mark is 'o' for a plain element and 'n' for one preceded by ~.
  char negation = 'o';
  if (token == TILDE_TOKEN) {
    negation = 'n';
    token = next_token(reader);
    // A wildcard accepts whatever stands there, so its negation could match nothing.
    if (token == QUESTION_TOKEN || token == SEGMENT_TOKEN) {
      cerror("Wildcard cannot be preceded by ~.");
      return nullptr;
    }
  }
  LHS_NODE* element = nullptr;
  if (token == LPAREN_TOKEN) {
    if (single) {
      cerror("Cannot have a nested sequence in this position.");
      return nullptr;
    }
    element = make_lhs_node(SUBSEQ_NAME);
    element->negation = negation;
    // The inner elements hang on next, not on first: parse_nested_sequence uses first to link this
    // element to the following position of the outer sequence.
    element->next = parse_nested_sequence(reader, 0);
    if (parse_error_flag) {
      free_binding_tree(element);
      return nullptr;
    }
    return element;
  }
  bool known = is_constant_token(token) || is_variable_token(token) || token == QUESTION_TOKEN ||
               token == SEGMENT_TOKEN;
  if (!known) {
    drop_token(token);
    cerror("Expected a pattern element such as a variable, symbol, or number in the pattern.");
    return nullptr;
  }
  // A single position must hold exactly one value of a symbolic kind, which rules out segments as
  // well as numbers and strings. Symbols, single variables and ? remain.
  if (single && (token == SEGMENT_TOKEN || kel_type(token) == KT_INTEGER || kel_type(token) == KT_FLOAT ||
                 kel_type(token) == KT_STRING || kel_type(token) == KT_BVARS)) {
    drop_token(token);
    cerror("No segment variables, strings, floats or integers are allowed in this position.");
    return nullptr;
  }
  if (token == COLON_SYMBOL || token == EQUAL_SIGN_SYMBOL) {
    // A predicate keeps ":" as its head, while "=" is turned into FUNCTION_CALL_NAME. In both
    // cases the expression goes into constraint and not into the list of elements.
    element = make_lhs_node(token == COLON_SYMBOL ? COLON_SYMBOL : FUNCTION_CALL_NAME);
    element->negation = negation;
    element->constraint = parse_expression(reader);
    if (parse_error_flag) {
      free_binding_tree(element);
      return nullptr;
    }
    if (element->constraint == nullptr) {
      // ":" or "=" directly before the closing ")": no expression follows.
      free_binding_tree(element);
      cerror("Expected a pattern element such as a variable, symbol, or number in the pattern.");
      return nullptr;
    }
    return element;
  }
  element = make_lhs_node(token);
  element->negation = negation;
  return element;
}

// Positions are linked through first, and the alternatives within one position through next. For
// (a ?x&~b c), a->first is ?x, ?x->next is the negated b with connective 'z', and ?x->first is c.
// With single set, one position is read and the closing parenthesis is left to the caller.
LHS_NODE* parse_nested_sequence(STREAM* reader, int32_t single) {
  LHS_NODE* result = nullptr;
  LHS_NODE* last_position = nullptr;
  LHS_NODE* previous = nullptr;
  // Frees what is already linked from result. An element not yet linked has to be freed
  // separately, as the nested sequence check below does.
  auto fail = [&]() -> LHS_NODE* {
    free_binding_tree(result);
    return nullptr;
  };
  for (;;) {
    LHS_NODE* element = parse_pattern_element(reader, single);
    if (parse_error_flag) return fail();
    // The connective stored on the previous element tells whether the new one continues its
    // position or opens another.
    bool chained = previous != nullptr && (previous->connective == '|' || previous->connective == '&');
    if (element == nullptr) {
      if (chained) {
        // "&" or "|" directly before ")": the connective has nothing to join.
        cerror("Expected a pattern element such as a variable, symbol, or number in the pattern.");
        return fail();
      }
      return result;
    }
    if (chained) {
      if (previous->head == SUBSEQ_NAME || element->head == SUBSEQ_NAME) {
        free_binding_tree(element);
        cerror("Nested sequences cannot use logical connectives such as '&' or '|'.");
        return fail();
      }
      // last_position stays on the first element of the group, because the next position is linked
      // from there and not from the last alternative.
      previous->next = element;
    } else {
      if (result == nullptr)
        result = element;
      else
        last_position->first = element;
      last_position = element;
    }
    previous = element;
    // The token after an element decides its connective: '|' or '&' when another alternative
    // follows, 'z' when the position is complete.
    kel_object token = next_token(reader);
    if (token == BAR_TOKEN) {
      element->connective = '|';
      continue;
    }
    if (token == AMPERSAND_TOKEN) {
      element->connective = '&';
      continue;
    }
    element->connective = 'z';
    if (single) {
      // The token goes back even when it is the closing parenthesis, which the caller of a single
      // position still has to see.
      if (token != STOP_TOKEN) unread_token(reader);
      return result;
    }
    if (token == RPAREN_TOKEN) return result;
    if (token != STOP_TOKEN) unread_token(reader);
  }
}

// ---------------------------------------------------------------- DECLARE

void parse_declare(kel_object rule_name, RULESET** ruleset, STREAM* reader) {
  // Reads attribute forms until the parenthesis that closes the DECLARE. Nothing is returned on
  // failure; warn sets parse_error_flag and the caller tests it.
  for (;;) {
    kel_object token = next_token(reader);
    if (token == RPAREN_TOKEN) return;
    if (token != LPAREN_TOKEN) {
      drop_token(token);
      return warn("Missing '(' after DECLARE.");
    }
    token = next_token(reader);
    if (token == RULESET_SYMBOL) {
      if (ruleset_seen) return warn("There can only be one RULESET declaration per rule.");
      ruleset_seen = true;
      kel_object name = next_token(reader);
      if (kel_type(name) != KT_SYMBOL) {
        warn("The rule set attribute of a rule must be a symbol, not %A.", {name});
        drop_token(name);
        return;
      }
      // Making the named ruleset current is how its record is obtained. The former one is then put
      // back, so the declaration places this rule without changing where later rules go.
      RULESET* previous = current_ruleset;
      a_set_current_ruleset(name);
      *ruleset = current_ruleset;
      if (previous != nullptr) a_set_current_ruleset(previous->name);
    } else if (token == SALIENCE_SYMBOL) {
      if (salience_seen) return warn("There can only be one SALIENCE declaration per rule.");
      salience_seen = true;
      EXPR_NODE* expression = parse_expression(reader);
      if (parse_error_flag) {
        free_binding_list(expression);
        return;
      }
      kel_object op = expression != nullptr ? expression->op : nullptr;
      bool usable = op != nullptr && (kel_type(op) == KT_INTEGER || kel_type(op) == KT_FLOAT ||
                                      kel_type(op) == KT_BVAR || expr_is_call(expression));
      if (!usable) {
        free_binding_list(expression);
        return warn("Rule salience must be a number or an expression.");
      }
      // Enters the rule's name with each global the expression uses, which is how
      // reevaluate_saliences finds it later. The rule does not exist yet and may still fail, so a
      // name in such a list need not have a rule.
      record_global_references(rule_name, expression);
      resolve_variables(expression);
      if (parse_error_flag) {
        free_binding_list(expression);
        return;
      }
      free_salience_code();
      // Held as a double until the range test, so a large float is compared before it is narrowed.
      // The test is written as a negated conjunction and therefore refuses a NaN too.
      double value;
      if (kel_type(op) == KT_INTEGER || kel_type(op) == KT_FLOAT) {
        // A float is cut towards zero before the test: 12.9 becomes 12, -12.9 becomes -12, and
        // 10000.5 still passes as 10000.
        value = kel_type(op) == KT_INTEGER ? op->u.i : std::trunc(*op->u.f);
        free_binding_list(expression);
      } else {
        // The expression is evaluated once now for the starting value, and its code is kept for
        // later evaluations. An error in it unwinds to parse_rule, which clears up.
        salience_code = compile_expression(expression, KW_INTEGER, 0);
        free_binding_list(expression);
        value = static_cast<int32_t>(eval(salience_code, nullptr, nullptr));
      }
      // A computed salience is held to the same range as a written one:
      // outside it the agenda order and the query threshold break.
      if (!(value >= -kMaxSalience && value <= kMaxSalience)) {
        free_salience_code();
        return warn("Salience value out of range -10000 to 10000.");
      }
      // The value is whole and within plus or minus 10000 here, so the conversion loses nothing.
      rule_salience = static_cast<int32_t>(value);
    } else {
      drop_token(token);
      return warn("Either the keyword SALIENCE or the keyword RULESET must follow (.");
    }
    token = next_token(reader);
    if (token != RPAREN_TOKEN) {
      drop_token(token);
      return warn("Missing ')' in rule declaration.");
    }
  }
}

// ---------------------------------------------------------------- LHS

LHS_NODE* parse_lhs_elements(int32_t declare_allowed, kel_object rule_name, RULESET** ruleset, STREAM* reader) {
  // Builds one level of the LHS, linked through next. It stops at => or a closing parenthesis and
  // puts that token back, so the same code serves the top level and the inside of AND, OR, NOT and
  // LOGICAL.
  LHS_NODE* list = nullptr;
  LHS_NODE** tail = &list;
  // The node under construction is not on the list until the end of a round, so both have to be
  // freed. Callers pass null when they have no node yet.
  auto fail = [&](LHS_NODE* node) -> LHS_NODE* {
    parse_error_flag = 1;
    free_binding_tree(node);
    free_binding_tree(list);
    return nullptr;
  };
  for (;;) {
    kel_object token = next_token(reader);
    if (token == RIGHT_ARROW_SYMBOL || token == RPAREN_TOKEN) {
      unread_token(reader);
      return list;
    }
    LHS_NODE* node = nullptr;
    if (kel_type(token) == KT_BVAR) {
      node = make_lhs_node(PATTERN_NAME);
      // The variable that will name the fact is kept in constraint, while the pattern itself goes
      // on first as in an unnamed pattern.
      node->constraint = make_expr_node(token);
      const char* name = token_name(token);
      kel_object t = next_token(reader);
      if (t != LEFT_ARROW_SYMBOL) {
        drop_token(t);
        warn("Missing <- after ?%s in the LHS", {name});
        return fail(node);
      }
      t = next_token(reader);
      if (t != LPAREN_TOKEN) {
        drop_token(t);
        warn("Missing '(' after ?%s <- in the LHS", {name});
        return fail(node);
      }
      // The word after the parenthesis has to be looked at before parsing, or (and ...) after <-
      // would be read as a fact pattern starting with the symbol AND.
      t = next_token(reader);
      if (t == AND_SYMBOL || t == OR_SYMBOL || t == NOT_SYMBOL || t == SCHEMA_SYMBOL || t == TEST_SYMBOL ||
          t == DECLARE_SYMBOL || t == LOGICAL_SYMBOL) {
        warn("A variable can be bound only to one fact pattern, not to a %s pattern.", {t->u.text});
        return fail(node);
      }
      if (t != STOP_TOKEN) unread_token(reader);
      node->first = parse_nested_sequence(reader, 0);
      if (parse_error_flag) return fail(node);
      if (node->first == nullptr) {
        cerror("Empty patterns are not allowed.");
        return fail(node);
      }
    } else if (token == LPAREN_TOKEN) {
      kel_object t = next_token(reader);
      if (t == TEST_SYMBOL) {
        node = make_lhs_node(TEST_NAME);
        node->expression = parse_expression(reader);
        if (parse_error_flag) return fail(node);
        kel_object close = next_token(reader);
        if (close != RPAREN_TOKEN) {
          drop_token(close);
          warn("Missing closing ')' for test construct.");
          return fail(node);
        }
      } else if (t == DECLARE_SYMBOL) {
        // A declaration must precede the patterns and stand at the top level. Handling one adds
        // nothing to the list, so several DECLARE forms in a row are accepted.
        if (!declare_allowed || list != nullptr) {
          warn("Declarations illegal at this point.");
          return fail(nullptr);
        }
        parse_declare(rule_name, ruleset, reader);
        if (parse_error_flag) return fail(nullptr);
        continue;
      } else if (t == AND_SYMBOL || t == OR_SYMBOL || t == LOGICAL_SYMBOL || t == NOT_SYMBOL) {
        node = make_lhs_node(t);
        kel_object next = next_token(reader);
        // An empty group is refused here, before the recursion, which would return an empty list
        // without an error.
        if (next == RPAREN_TOKEN) {
          warn("AND, OR, NOT and LOGICAL in the LHS must include at least one pattern.");
          return fail(node);
        }
        if (next != STOP_TOKEN) unread_token(reader);
        // Passing 0 refuses declarations inside a group.
        node->first = parse_lhs_elements(0, rule_name, ruleset, reader);
        if (parse_error_flag) return fail(node);
        // The recursion also stops at =>, so its return does not show that the group was closed.
        kel_object close = next_token(reader);
        if (close != RPAREN_TOKEN) {
          drop_token(close);
          return fail(node);
        }
      } else if (t == SCHEMA_SYMBOL) {
        // The parser for schema patterns is reached through a pointer, and without it the form is
        // refused as unavailable.
        if (schema_pattern_parser == nullptr) {
          warn("%s is not available yet.", {"SCHEMA"});
          return fail(nullptr);
        }
        node = make_lhs_node(SCHEMA_NAME);
        node->first = schema_pattern_parser(reader);
        if (parse_error_flag) return fail(node);
      } else {
        if (t != STOP_TOKEN) unread_token(reader);
        node = make_lhs_node(PATTERN_NAME);
        node->first = parse_nested_sequence(reader, 0);
        if (parse_error_flag) return fail(node);
        if (node->first == nullptr) {
          cerror("Empty patterns are not allowed.");
          return fail(node);
        }
      }
    } else {
      warn("The token %A found on the LHS is not (, ), ?, or =>.", {token});
      drop_token(token);
      return fail(nullptr);
    }
    *tail = node;
    // Advanced once the node is complete; a node that fails earlier is therefore not reachable
    // from the list and is freed once.
    tail = &node->next;
  }
}

namespace {

// Declared ahead because the two functions call each other, one for a list and one for a single
// node.
bool not_fault_in(LHS_NODE* list, int32_t strict);

// With strict set, a NOT must have one child, and that must be a fact, slot or schema pattern.
// With strict 0 the NOT itself is the fault.
bool not_fault_at(LHS_NODE* node, int32_t strict) {
  if (node->head == NOT_SYMBOL) {
    LHS_NODE* child = node->first;
    if (child == nullptr) {
      parse_error_flag = 1;
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: FOUND_ILLEGAL_NOT_P did not find a proper subhierarchy.");
    }
    bool fault = !strict || child->next != nullptr ||
                 (child->head != PATTERN_NAME && child->head != SLOT_NAME && child->head != SCHEMA_NAME);
    // Below a negated schema the check turns to strict 0, so a further NOT among that schema's
    // slots is a fault even though it would be accepted in a schema that is not negated.
    if (child->head == SCHEMA_NAME && not_fault_in(child->first, 0)) fault = true;
    if (not_fault_in(child, strict)) fault = true;
    return fault;
  }
  // Fact and slot patterns end the descent: a ~ inside them is a mark on an element, not a NOT
  // node.
  if (node->head == PATTERN_NAME || node->head == SLOT_NAME) return false;
  return not_fault_in(node->first, strict);
}

bool not_fault_in(LHS_NODE* list, int32_t strict) {
  bool fault = false;
  for (LHS_NODE* n = list; n != nullptr; n = n->next)
    if (n->head != PATTERN_NAME && n->head != SLOT_NAME && not_fault_at(n, strict)) fault = true;
  return fault;
}

}  // namespace

// Returns 1 when the list holds a NOT that the rules of not_fault_at refuse. An empty list gives
// 0.
int32_t found_illegal_not_p(LHS_NODE* list, int32_t strict) { return not_fault_in(list, strict) ? 1 : 0; }

LHS_NODE* parse_lhs(kel_object rule_name, int32_t query, RULESET** ruleset, STREAM* reader) {
  // Everything a declaration can set is reset before the first token is read, because these
  // globals still hold the values of the rule parsed last.
  rule_salience = 0;
  free_salience_code();
  salience_seen = false;
  ruleset_seen = false;
  LHS_NODE* list = parse_lhs_elements(1, rule_name, ruleset, reader);
  if (parse_error_flag) {
    free_binding_tree(list);
    free_salience_code();
    return nullptr;
  }
  if (found_illegal_not_p(list, 1)) {
    warn("Only a single fact, schema, or slot pattern may appear after a NOT.");
    free_binding_tree(list);
    free_salience_code();
    return nullptr;
  }
  // Set after the elements are read, so a SALIENCE declared inside a query does not take effect.
  if (query) rule_salience = kQuerySalience;
  // Even a single pattern gets an AND above it, which gives the later passes over the LHS one root
  // to start from.
  return make_lhs_node(AND_SYMBOL, list);
}

// ---------------------------------------------------------------- RHS

EXPR_NODE* parse_rhs(STREAM* reader) {
  // Null stands for a rule without actions as well as for an error, so the caller has to look at
  // parse_error_flag.
  kel_object token = next_token(reader);
  if (token == RPAREN_TOKEN) return nullptr;
  if (token != RIGHT_ARROW_SYMBOL) {
    warn("Found %A when expecting => or )", {token});
    drop_token(token);
    return nullptr;
  }
  EXPR_NODE* actions = parse_action_list(reader, 0, nullptr);
  if (parse_error_flag) return nullptr;
  // An arrow with nothing after it is reduced to null, the same result as no arrow. parse_query
  // relies on this: a null rhs_code makes it show the matches.
  if (actions != nullptr && actions->first_arg == nullptr) {
    free_binding_list(actions);
    return nullptr;
  }
  return actions;
}

// ---------------------------------------------------------------- RULEINFO

RULEINFO* make_ruleinfo(kel_object name, kel_object documentation, RULESET* ruleset, int32_t disjunct,
                        EXPR_NODE* rhs, char* print_representation) {
  // The actions are compiled first: an error there leaves no record behind.
  KEL_CODE* rhs_code = rhs != nullptr ? compile_expression(rhs, KW_VOID, 0) : nullptr;
  RULEINFO* rule = mem_new<RULEINFO>();
  rule->name = name;
  rule->documentation = documentation;
  // The disjunct number occupies bits 1 to 15 and leaves bit 0 clear: disjunct 3 is stored as 6.
  // The mask keeps the shifted number within 16 bits.
  rule->flags = static_cast<uint16_t>(((disjunct & 0x7FFF) << 1) | (kept_break_bit & kRuleBreakpoint));
  rule->salience = rule_salience;
  rule->ruleset = ruleset;
  // Each disjunct gets its own copy, because a rule record releases its code when it goes, and
  // salience_code is freed at the end of the parse.
  rule->salience_code = salience_code != nullptr ? copy_code_object(salience_code, 1, 0) : nullptr;
  rule->rhs_code = rhs_code;
  rule->print_representation = print_representation;
  // A null end join marks the record as incomplete. RuleParse::fail tests it to decide whether to
  // release the record itself.
  rule->end_join = nullptr;
  rule->logical_join = nullptr;
  rule->removal_pending = false;
  link_rule(rule);
  return rule;
}

// Completes a rule by giving it an end join below the last pattern's join. The logical join is the
// one at depth logical_count, whose left matches carry that many bindings; a count of 0 leaves it
// null.
void add_rule_data(RULEINFO* rule, JOIN_NODE* join, int16_t logical_count) {
  JOIN_NODE* end = make_join_node(join, nullptr, rule, nullptr, nullptr, 1, 0, 1);
  rule->end_join = end;
  rule->logical_join = nullptr;
  if (logical_count <= 0) return;
  // The walk starts at the end join itself, which is the right one when the logical patterns make
  // up the whole LHS.
  for (JOIN_NODE* j = end; j != nullptr; j = j->parent) {
    if (join_depth(j) == logical_count) {
      rule->logical_join = j;
      return;
    }
  }
  parse_error_flag = 1;
  a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: ADD_RULE_DATA didn't find proper logical join.");
}

// Starts at the parent, so the join passed in is not tested itself. Negated ancestors and those
// without a right input are passed over, and a null join gives 0.
int32_t ancestor_input_marked_p(JOIN_NODE* join) {
  for (JOIN_NODE* j = join != nullptr ? join->parent : nullptr; j != nullptr; j = j->parent)
    if (join_positive(j) && j->right_input != nullptr && (j->right_input->flags & 0x0001)) return 1;
  return 0;
}

// ---------------------------------------------------------------- dynamic saliences

void record_global_references(kel_object rule_name, EXPR_NODE* expression) {
  // Goes along the arguments and down into nested calls, so a global deep inside an expression is
  // found too. The membership test keeps a name used twice from being listed twice.
  for (EXPR_NODE* n = expression; n != nullptr; n = n->next) {
    if (n->op != nullptr && kel_type(n->op) == KT_BVAR) {
      if (GLOBAL_VAR* g = find_global_var(static_cast<kel_object>(n->op->u.p))) {
        if (!list_member(g->referrers, rule_name)) g->referrers = make_list_cell(rule_name, g->referrers);
      }
    } else if (expr_is_call(n)) {
      record_global_references(rule_name, n->first_arg);
    }
  }
}

// Computes the saliences of the rules that refer to this global, copies them to activations
// already waiting, and then puts the agenda back in order. The rules are found by name, so ones
// deleted since are passed over.
void reevaluate_saliences(GLOBAL_VAR* global) {
  if (global == nullptr || global->referrers == nullptr) return;
  for (LIST_CELL* c = global->referrers; c != nullptr; c = c->next) {
    kel_object name = c->value;
    // The disjuncts of a rule hold copies of one salience expression, so a single value serves for
    // the waiting activations of them all.
    int32_t last = 0;
    bool computed = false;
    // The loop ends at the first rule of another name and so depends on the disjuncts of a rule
    // standing next to each other.
    for (RULEINFO* r = first_rule_named(name); r != nullptr && r->name == name; r = r->next) {
      if (r->salience_code == nullptr) continue;
      int32_t value = static_cast<int32_t>(eval(r->salience_code, nullptr, nullptr));
      if (value < -kMaxSalience || value > kMaxSalience) {
        // Out of range: the rule keeps the salience it had.
        a_warning("Salience value out of range -10000 to 10000.");
        value = r->salience;
      }
      r->salience = value;
      last = value;
      computed = true;
    }
    // With no salience code under this name, the saliences on the agenda stay as they are.
    if (!computed) continue;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
      if (a->rule != nullptr && a->rule->name == name) a->salience = last;
  }
  // Stable re-sort: move an activation before its predecessor while its
  // salience is greater.
  bool moved = true;
  while (moved) {
    moved = false;
    for (ACTIVATION* a = agenda; a != nullptr && a->next != nullptr;) {
      ACTIVATION* b = a->next;
      // Strictly greater, so equals keep their order. Saliences 0, 5, 5 become 5, 0, 5 and then 5,
      // 5, 0 in one pass, because a stays on the moved activation and meets its new successor; a
      // second pass finds nothing to move.
      if (b->salience > a->salience) {
        // Both outer neighbours are taken before relinking. The links run both ways, so the pair,
        // its neighbours and possibly the head of the agenda have to be changed together.
        ACTIVATION* before = a->previous;
        ACTIVATION* after = b->next;
        if (before != nullptr)
          before->next = b;
        else
          agenda = b;
        b->previous = before;
        b->next = a;
        a->previous = b;
        a->next = after;
        if (after != nullptr) after->previous = a;
        moved = true;
      } else {
        a = b;
      }
    }
  }
  // The saliences and links were changed directly, so the agenda is told that what it has recorded
  // about its order may no longer hold.
  agenda_order_changed();
}

// ---------------------------------------------------------------- parse_rule

namespace {

// The work of one parse, freed on every way out.
struct RuleParse {
  // Holds the whole LHS at first and later the disjuncts still waiting. The one being built moves
  // to disjunct, so the two do not own the same nodes.
  LHS_NODE* tree = nullptr;
  EXPR_NODE* rhs = nullptr;
  char* print_representation = nullptr;
  // The disjunct being built.
  LHS_NODE* disjunct = nullptr;
  // Variables are resolved separately in each disjunct, so each works on a copy and rhs stays as
  // it was parsed.
  EXPR_NODE* rhs_copy = nullptr;
  EXPR_NODE* pattern_tests = nullptr;
  EXPR_NODE* join_tests = nullptr;
  LIST_CELL* schema_joins = nullptr;
  RULEINFO* rule = nullptr;  // made but not yet complete
  // Set once the syntax is accepted. While it is null, fail deletes no rule by name, which also
  // spares a firing rule whose redefinition was refused.
  kel_object name = nullptr;

  // Releases what belongs to the current disjunct, including the collected tests and schema
  // pattern data kept outside this struct.
  void free_disjunct() {
    free_and_clear(rhs_copy, free_test_tree);
    free_and_clear(pattern_tests, free_test_tree);
    free_and_clear(join_tests, free_test_tree);
    free_and_clear(schema_joins, free_new_join_list);
    free_and_clear(collected_tests, free_test_tree);
    free_schema_pattern_infos();
  }

  // Everything of a failed rule goes: its disjuncts so far included.
  void fail() {
    parse_error_flag = 1;
    if (rule != nullptr) {
      // Unlinked and released; its joins, if any, go with UNDEFRULE below
      // only when the end join was made.
      if (rule->end_join == nullptr) {
        // Taken off the rule list before its parts are freed, so the lists do not lead to a half
        // released record.
        unlink_rule(rule);
        if (rule->rhs_code != nullptr) free_code_object(rule->rhs_code);
        if (rule->salience_code != nullptr) free_code_object(rule->salience_code);
        if (rule->print_representation != nullptr) free_text_buffer(rule->print_representation);
        mem_delete(rule);
      }
      // A rule that already has its end join is left to the deletion by name at the end of this
      // function.
      rule = nullptr;
    }
    free_disjunct();
    free_and_clear(disjunct, free_binding_tree);
    free_and_clear(tree, free_binding_tree);
    free_and_clear(rhs, free_binding_list);
    // Still here only while no disjunct has taken it over.
    free_and_clear(print_representation, free_text_buffer);
    empty_construct_lists();
    free_variable_tables(1);
    free_salience_code();
    // Removes the disjuncts finished before the failure, so a rule is not left with some of its
    // alternatives.
    if (name != nullptr) a_undefrule(name);
  }
};

// Puts (INITIAL-FACT) before a disjunct that starts with a test or has no
// pattern; returns the disjunct's first element.
LHS_NODE* first_element(LHS_NODE*& disjunct) {
  LHS_NODE* first = disjunct->head == PATTERN_NAME ? disjunct : disjunct->first;
  if (first == nullptr || first->head == TEST_NAME || first->head == LOGICAL_TEST_NAME) {
    // The added pattern takes the logical kind when a logical test follows it, so that the test
    // does not come after an ordinary pattern.
    LHS_NODE* pattern = make_lhs_node(first != nullptr && first->head == LOGICAL_TEST_NAME ? LOGICAL_PATTERN_NAME
                                                                                           : PATTERN_NAME);
    int32_t saved = temporary_objects;
    temporary_objects = 0;
    LHS_NODE* element = make_lhs_node(a_kel_symbol("INITIAL-FACT"));
    temporary_objects = saved;
    element->negation = 'o';
    element->connective = 'z';
    pattern->first = element;
    // The tests stay in place behind the new pattern, which gives them a fact to be attached to. A
    // disjunct with no elements ends up with this pattern alone.
    pattern->next = first;
    disjunct->first = pattern;
    first = pattern;
  }
  return first;
}

void prime_disjunct(RULEINFO* rule, JOIN_NODE* j1, JOIN_NODE* j2, JOIN_NODE* j3, LIST_CELL* j4) {
  JOIN_NODE* end = rule->end_join;
  // A sibling hangs below the same parent and receives the same left matches, so it can supply
  // them to a new end join.
  JOIN_NODE* end_sibling = end != nullptr ? end->next_sibling : nullptr;
  if (j1 != nullptr && j2 == nullptr) init_drive(j1);
  // Before the first RESET the schema joins are primed here. Afterwards this function copies from
  // siblings, and parse_rule_body primes the new joins from the facts once all disjuncts are
  // built.
  if (knowledge_base_reset == 0) {
    if (j2 != nullptr) {
      if (j3 != nullptr)
        prime_from_sibling_join(j2, j3);
      else if (j1 != nullptr && ancestor_input_marked_p(j1) == 0)
        prime_from_sibling_join(j2, j1);
    } else if (end_sibling != nullptr) {
      prime_from_sibling_join(end_sibling, end);
    }
    if (j4 != nullptr) prime_joins_from_schemas(j4);
  } else {
    if (j1 != nullptr && j2 != nullptr)
      prime_from_sibling_join(j2, j1);
    else if (j1 == nullptr && end_sibling != nullptr)
      prime_from_sibling_join(end_sibling, end);
  }
}

// Syntax comes first: name, LHS, its rewriting into disjuncts, then the actions. After that each
// disjunct becomes a rule with its own joins, and priming from the fact base follows the last one.
// An error on the way ends in RuleParse::fail.
void parse_rule_body(RuleParse& p, STREAM* reader, int32_t query) {
  empty_construct_lists();
  kel_object documentation = nullptr;
  p.name = nullptr;
  kel_object name = parse_rule_name(query, &documentation, reader);
  if (parse_error_flag || name == nullptr) return p.fail();

  RULESET* ruleset = nullptr;
  LHS_NODE* lhs = parse_lhs(name, query, &ruleset, reader);
  if (parse_error_flag || lhs == nullptr) return p.fail();
  p.tree = lhs;
  // Determined before the default is filled in on the next lines, after which a declared ruleset
  // and an implied one look the same.
  bool implied_ruleset = ruleset == nullptr && current_ruleset != nullptr &&
                         current_ruleset->name != DEFAULT_RULESET_SYMBOL;
  if (ruleset == nullptr) ruleset = current_ruleset;

  // Each pass may return a different root, so the result is stored back at once; fail frees
  // whatever p.tree holds.
  p.tree = prepare_lhs(p.tree);
  if (parse_error_flag) return p.fail();
  mark_logical_patterns(p.tree);
  if (parse_error_flag) return p.fail();
  p.tree = lhs_to_disjunctive_form(p.tree);
  if (parse_error_flag) return p.fail();

  p.rhs = parse_rhs(reader);
  if (parse_error_flag) return p.fail();

  if (!conserve_memory && !query)
    p.print_representation = print_token_buffer(reader, implied_ruleset ? 1 : 0, 0);
  else if (conserve_memory)
    documentation = nullptr;

  LHS_NODE* disjuncts = p.tree;
  if (p.tree->head == OR_SYMBOL) {
    disjuncts = p.tree->first;
    // The disjuncts are detached first, or freeing the OR node would take them along.
    p.tree->first = nullptr;
    free_binding_tree(p.tree);
  }
  p.tree = disjuncts;
  // Rules under this name are made from here on, so from here a failure has to delete by name.
  p.name = name;

  int32_t number = 1;
  while (p.tree != nullptr) {
    p.disjunct = p.tree;
    // The rest of the list is saved before next is cleared. The disjunct then stands alone, and
    // freeing it leaves the others untouched.
    p.tree = p.tree->next;
    p.disjunct->next = nullptr;
    if (p.disjunct->head != AND_SYMBOL && p.disjunct->head != PATTERN_NAME) {
      parse_error_flag = 1;
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: PARSE_RULE found illegal pattern nexus.");
    }
    if (p.disjunct->head == PATTERN_NAME) {
      // A lone pattern stands as the one element of its disjunct.
      p.disjunct = make_lhs_node(AND_SYMBOL, p.disjunct);
    }
    LHS_NODE* first = first_element(p.disjunct);
    p.rhs_copy = copy_expression_tree(p.rhs);
    int16_t logical = check_logical_prefix(first);
    if (parse_error_flag) return p.fail();
    build_disjunct_tests(first, &p.pattern_tests, &p.join_tests);
    if (parse_error_flag) return p.fail();
    if (p.rhs_copy != nullptr) {
      resolve_variables(p.rhs_copy);
      if (parse_error_flag) return p.fail();
    }
    // Documentation and printed text go to disjunct 1, since they describe the rule as a whole.
    p.rule = make_ruleinfo(name, number == 1 ? documentation : nullptr, ruleset, number, p.rhs_copy,
                           number == 1 ? p.print_representation : nullptr);
    // The first disjunct owns the print representation from here on.
    if (number == 1) p.print_representation = nullptr;
    JOIN_NODE *j1 = nullptr, *j2 = nullptr, *j3 = nullptr;
    // The tests are handed over to construct_joins. The fields are cleared before the call, so an
    // error that unwinds from it does not free them a second time.
    EXPR_NODE* pattern_tests = p.pattern_tests;
    EXPR_NODE* join_tests = p.join_tests;
    p.pattern_tests = p.join_tests = nullptr;
    JOIN_NODE* last = construct_joins(knowledge_base_reset, pattern_tests, join_tests, &j1, &j2, &j3, &p.schema_joins);
    if (parse_error_flag || last == nullptr) return p.fail();
    add_rule_data(p.rule, last, logical);
    if (parse_error_flag) return p.fail();
    // The rule is complete and no longer counts as half made; if a later disjunct fails, this one
    // is removed by its name.
    RULEINFO* rule = p.rule;
    p.rule = nullptr;
    prime_disjunct(rule, j1, j2, j3, p.schema_joins);
    free_new_join_list(p.schema_joins);
    p.schema_joins = nullptr;
    // Variables belong to one disjunct, so the tables are cleared before the next one binds the
    // same names.
    free_variable_tables(0);
    free_test_tree(p.rhs_copy);
    p.rhs_copy = nullptr;
    free_binding_tree(p.disjunct);
    p.disjunct = nullptr;
    ++number;
  }
  p.print_representation = nullptr;
  free_binding_list(p.rhs);
  p.rhs = nullptr;
  free_variable_tables(1);
  free_salience_code();
  // Done once for the whole rule: new_joins has collected the joins of all its disjuncts by now.
  if (knowledge_base_reset == 1 && new_joins != nullptr) prime_new_joins_with_facts();
  if (schema_pattern_services.prime_new_patterns != nullptr) schema_pattern_services.prime_new_patterns();
  // Emptied after the priming, which still needs the two lists.
  empty_construct_lists();
  if (!query) ui_rule_defined(name->u.text);
}

}  // namespace

void parse_rule(STREAM* reader, int32_t query) {
  // The struct has no destructor. parse_rule_body calls fail for errors it finds by the flag, and
  // the handler below does so for errors that unwind.
  RuleParse p;
  try {
    parse_rule_body(p, reader, query);
  } catch (...) {
    // An error that unwinds through the parse (an internal error, a failing
    // salience expression): nothing half made stays behind.
    p.fail();
    parse_error_flag = 1;
    throw;
  }
}

// ---------------------------------------------------------------- QUERY

namespace {

// What a query without actions shows: the match report of its temporary
// rule with pattern tracing, until the match report command supplies its
// own (query_matches_hook).
void print_fact_line(STREAM* s, kel_object first) {
  // A symbol as the first value marks the instantiation of a schema; one of a fact starts with the
  // fact object.
  if (first != nullptr && kel_type(first) == KT_SYMBOL) {
    a_printf(s, "Schema %s", {first->u.text});
    return;
  }
  if (first == nullptr || !is_fact(first)) return;
  FACT* f = object_fact(first);
  a_printf(s, "f-%-5ld %A", {static_cast<long>(fact_number(f)), f->proposition});
}

void print_match_line(STREAM* s, LEFT_PART_MATCH* m) {
  a_printf(s, " ");
  RHS_BIND** b = lpm_bindings(m);
  // One entry is printed for each level above the join, in order of depth. A level without a
  // binding, such as a NOT, prints N, so a line may read "f-3 N f-7".
  for (int i = 0; i < join_depth(m->join); ++i) {
    kel_object first = b[i] != nullptr && b[i]->count > 0 ? rhs_values(b[i])[0] : nullptr;
    if (b[i] == nullptr)
      a_printf(s, "N ");
    else if (first != nullptr && kel_type(first) == KT_SYMBOL)
      a_printf(s, "Schema %s ", {first->u.text});
    else if (first != nullptr && is_fact(first))
      a_printf(s, "f-%ld ", {static_cast<long>(fact_number(object_fact(first)))});
  }
  a_printf(s, "\n");
}


template <class F>
int each_right_match(JOIN_NODE* j, F f) {
  // The count lets the caller print None when nothing was visited.
  int count = 0;
  for (RIGHT_PART_MATCH* r : join_right_matches(j)) {
    f(r->bind);
    ++count;
  }
  return count;
}

void report_query_matches(kel_object name, STREAM* s) {
  if (name == CURRENT_QUERY_SYMBOL)
    a_printf(s, "The query has the following matches:\n");
  else
    a_printf(s, "The rule %s has the following matches:\n", {name->u.text});
  // The disjunct headings are printed when a second disjunct exists.
  bool several = find_rule(name, 2, 0) != nullptr;
  // Disjuncts are numbered from 1 without gaps, so the first number not found ends the report.
  for (int i = 1;; ++i) {
    RULEINFO* rule = find_rule(name, i, 0);
    if (rule == nullptr) break;
    if (several) a_printf(s, "  Disjunct #%d:\n", {i});
    a_printf(s, "    Current activations:\n");
    int shown = 0;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
      // Activations of a disabled ruleset are left out, as are those of a rule without one.
      if (a->rule != rule || rule->ruleset == nullptr || !(rule->ruleset->flags & kRulesetEnabled)) continue;
      a_printf(s, "      ");
      print_match_line(s, a->match);
      ++shown;
    }
    if (shown == 0) a_printf(s, "      None\n");
    // Collected from the bottom up but inserted at the front, so the first pattern comes first.
    // The end join is left out because it takes no pattern of its own.
    std::vector<JOIN_NODE*> chain;
    for (JOIN_NODE* j = rule->end_join != nullptr ? rule->end_join->parent : nullptr; j != nullptr; j = j->parent)
      chain.insert(chain.begin(), j);
    // The first two joins are skipped, as their left matches cover at most one pattern, which the
    // list below shows anyway. With depths 0, 1 and 2, the join at depth 2 is reported as "1 to
    // 2".
    for (size_t k = 2; k < chain.size(); ++k) {
      a_printf(s, "    Matching patterns 1 to %d:\n", {join_depth(chain[k])});
      if (each_left_match(chain[k], [&](LEFT_PART_MATCH* m) {
            a_printf(s, "      ");
            print_match_line(s, m);
          }) == 0)
        a_printf(s, "      None\n");
    }
    a_printf(s, " \n");
    for (JOIN_NODE* j : chain) {
      // Depths count from 0 and patterns from 1, so the join at depth 0 is shown as pattern 1.
      a_printf(s, "    Pattern %d is instantiated by:\n", {join_depth(j) + 1});
      if (each_right_match(j, [&](RHS_BIND* b) {
            a_printf(s, "      ");
            print_fact_line(s, b != nullptr && b->count > 0 ? rhs_values(b)[0] : nullptr);
            a_printf(s, "\n");
          }) == 0)
        a_printf(s, "      None\n");
    }
    a_printf(s, " \n");
  }
}

}  // namespace

// Called for a query without actions. It may be replaced, or set to null to show nothing.
void (*query_matches_hook)(kel_object rule_name, STREAM* output) = report_query_matches;


namespace {

// What QUERY changes for its run, given back on every way out.
struct QuerySaved {
  int32_t knowledge_base_reset;
  int32_t salience_threshold;
  int32_t rules_fired_total;
  int32_t halt_when_no_activations;
  ACTIVATION* last_break_activation;
  // Tells whether the run settings have been changed yet; a query that fails to parse leaves them
  // alone.
  bool running;
};

void restore_query_state(void* argument) {
  auto* s = static_cast<QuerySaved*>(argument);
  if (s->running) {
    salience_threshold = s->salience_threshold;
    rules_fired_total = s->rules_fired_total;
    halt_when_no_activations = s->halt_when_no_activations;
    // The activation may be gone after the run, so its address is compared with the head of the
    // agenda and not followed.
    if (s->last_break_activation != nullptr && agenda == s->last_break_activation)
      last_break_activation = s->last_break_activation;
  }
  // The temporary rule goes in both cases, whether the query ran or failed to parse.
  a_undefrule(CURRENT_QUERY_SYMBOL);
  knowledge_base_reset = s->knowledge_base_reset;
}

}  // namespace

void parse_query(STREAM* reader) {
  QuerySaved saved{knowledge_base_reset, salience_threshold, rules_fired_total, halt_when_no_activations,
                   last_break_activation, false};
  // An error in the query's actions unwinds through here: the threshold
  // and the switches come back and the temporary rule goes all the same.
  // (Restored as the error passes this frame, once the run it left has
  // put its own state back.)
  try {
    // parse_rule_body primes new joins from the facts when this is 1, so a query asked before the
    // first RESET also sees the facts there are.
    knowledge_base_reset = 1;
    parse_rule(reader, 1);
    if (!parse_error_flag) {
      // Waiting changes must reach the query's joins first, or the report and the run would miss
      // recent facts.
      flush_network_changes(1);
      RULEINFO* rule = find_rule(CURRENT_QUERY_SYMBOL, 1, 0);
      if (rule != nullptr && rule->rhs_code == nullptr && query_matches_hook != nullptr)
        query_matches_hook(CURRENT_QUERY_SYMBOL, debug_io());
      // Set just before the first setting changes, so an error from here on brings them back.
      saved.running = true;
      salience_threshold = kQuerySalience;
      halt_when_no_activations = 1;
      a_run(-2);
    }
  } catch (...) {
    restore_query_state(&saved);
    throw;
  }
  restore_query_state(&saved);
}

// ---------------------------------------------------------------- installation

void install_rule_parser() {
  top_level_services.parse_rule = parse_rule;
  top_level_services.parse_query = parse_query;
  // Checked first, so that a repeated installation does not register the built-in twice.
  if (find_function(find_symbol(undefrule_builtin.name)) == nullptr) register_builtins(&undefrule_builtin, 1);
}
