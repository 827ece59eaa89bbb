// The expression parser: the tokens of one KEL expression into an EXPR_NODE
// tree, and the resolution of its variables.
#include "engine/expr.h"

#include <cstring>

#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/vartable.h"

// Builds an expression tree by recursive descent and later rewrites its variable leaves into
// calls. parse_expression reads one expression and passes special forms to their own routines;
// arguments hang from first_arg and are chained through next. Failure is signalled by
// parse_error_flag: a null from parse_expression with the flag clear means that a closing
// parenthesis was read, so callers test the flag first. The form parsers free the node they were
// given when they fail. resolve_variables works on a parsed tree, looks names up in the variable
// entries and then the globals, and changes nodes in place.
ModifyParser modify_parser = nullptr;

namespace {

kel_object variable_name(kel_object token) { return static_cast<kel_object>(token->u.p); }

bool is_leaf_of(const EXPR_NODE* n, kel_object value) {
  return n != nullptr && n->op == value && n->first_arg == nullptr;
}

// Reads arguments with parse_expression up to the closing ")". False (the
// flag set) when an argument failed.
bool parse_arguments(EXPR_NODE* call, STREAM* reader) {
  EXPR_NODE* last = call->first_arg;
  while (last != nullptr && last->next != nullptr) last = last->next;
  for (;;) {
    EXPR_NODE* arg = parse_expression(reader);
    if (parse_error_flag) {
      free_binding_list(arg);
      return false;
    }
    if (arg == nullptr) return true;
    append_argument(call, last, arg);
  }
}

FCALL* function_named(const char* text) { return find_function(find_symbol(text)); }

}  // namespace

// ---------------------------------------------------------------- parse_expression

EXPR_NODE* parse_expression(STREAM* reader) {
  kel_object token = next_token(reader);
  if (token == RPAREN_TOKEN) return nullptr;

  // Made before the token is judged, so each failing path below has to free it.
  EXPR_NODE* node = make_expr_node(nullptr);
  switch (kel_type(token)) {
    case KT_INTEGER:
    case KT_FLOAT:
    case KT_SYMBOL:
    case KT_STRING:
    case KT_BVAR:
      // The tree takes over the token here, so it is not dropped; resolve_variables frees a
      // variable's token when it replaces it.
      node->op = token;
      return node;
    case KT_FCALL:
      // #'NAME: a constant leaf holding the function's value cell (the
      // record itself as operator would make the node a call).
      node->op = as_fcall(token)->function_cell;
      return node;
    case KT_BVARS: {
      kel_object name = variable_name(token);
      drop_token(token);
      return parse_warn_fail(node, "Segment variable $?%s not supported in this context.", {name->u.text});
    }
    default:
      break;
  }
  if (token != LPAREN_TOKEN) {
    drop_token(token);
    return parse_warn_fail(node, "Expected a '(', variable, number, symbol, or string in the function call.");
  }

  token = next_token(reader);
  if (token == RPAREN_TOKEN) {
    node->op = EMPTY_SEQUENCE;
    return node;
  }
  if (kel_type(token) != KT_SYMBOL) {
    drop_token(token);
    return parse_warn_fail(node, "Invalid function call: Expected function name.");
  }

  // Forms parsed by routines of their own, before the function is looked up.
  if (token == FOR_SYMBOL) return parse_for(node, reader);
  if (token == ASSERT_SYMBOL) return parse_assert(node, reader);
  if (token == MODIFY_SYMBOL) return parse_modify_form(node, reader);
  if (token == BUILD_SYMBOL) {
    free_binding_list(node);
    return parse_build_subseq(reader, BUILD_SYMBOL, nullptr);
  }

  FCALL* f = find_function(token);
  if (f == nullptr) return parse_warn_fail(node, "The function %a has not been defined.", {token});
  // Set before the special parsers below: parse_bind and parse_if add arguments only and rely on
  // the operator being there.
  node->op = fcall_value(f);

  // BIND and IF are internal special forms: only their own syntax reaches them.
  if (token == BIND_SYMBOL) return parse_bind(node, reader);
  if (token == IF_SYMBOL) return parse_if(node, reader);
  if (token == RETRACT_SYMBOL) return parse_retract(node, reader);
  if (token == PRINTOUT_SYMBOL) return parse_call_arguments(node, reader);

  if (f->flags & kFnInternal)
    return parse_warn_fail(node, "The function %a cannot be called directly by the user.", {token});

  if (!parse_arguments(node, reader)) return parse_fail(node);
  return node;
}

// ---------------------------------------------------------------- PRINTOUT

EXPR_NODE* parse_call_arguments(EXPR_NODE* node, STREAM* reader) {
  EXPR_NODE* stream = parse_expression(reader);
  if (parse_error_flag) {
    free_binding_list(stream);
    return parse_fail(node);
  }
  if (stream == nullptr) return node;  // (PRINTOUT): the call reports the missing stream
  EXPR_NODE* last = nullptr;
  append_argument(node, last, stream);
  for (;;) {
    kel_object token = next_token(reader);
    EXPR_NODE* arg;
    // A bare T after the stream argument becomes INTERNAL_T_NAME. In (PRINTOUT T "a" T (F T)) the
    // first T is read by parse_expression and stays a symbol, the second is replaced, and the one
    // inside (F T) stays a symbol too.
    if (token == T_SYMBOL) {
      arg = make_expr_node(INTERNAL_T_NAME);
    } else {
      // At the end of the input the cursor stays put: parse_expression reads
      // the end again and reports it.
      if (token != STOP_TOKEN) unread_token(reader);
      arg = parse_expression(reader);
      if (parse_error_flag) {
        free_binding_list(arg);
        return parse_fail(node);
      }
      if (arg == nullptr) return node;
    }
    append_argument(node, last, arg);
  }
}

// ---------------------------------------------------------------- action lists, IF, BIND

EXPR_NODE* parse_action_list(STREAM* reader, int32_t else_stop, int32_t* else_seen) {
  if (else_seen != nullptr) *else_seen = 0;
  FCALL* progn = find_function(PROGN_SYMBOL);
  if (progn == nullptr) return parse_warn_fail(nullptr, "The function %a has not been defined.", {PROGN_SYMBOL});
  EXPR_NODE* list = make_expr_node(fcall_value(progn));
  EXPR_NODE* last = nullptr;
  for (;;) {
    EXPR_NODE* action = parse_expression(reader);
    if (parse_error_flag) {
      free_binding_list(action);
      return parse_fail(list);
    }
    if (action == nullptr) return list;
    // ELSE is recognised only after it was parsed as a symbol leaf, which is freed and not
    // appended. A nested IF reads its own ELSE inside parse_expression, so the word belongs to the
    // innermost open IF; with else_stop 0 it is an ordinary symbol.
    if (else_stop && is_leaf_of(action, ELSE_SYMBOL)) {
      free_binding_list(action);
      if (else_seen != nullptr) *else_seen = 1;
      return list;
    }
    append_argument(list, last, action);
  }
}

// Gives IF two or three arguments: (IF ?c THEN ?a ?b ELSE ?d) becomes IF with ?c, (PROGN ?a ?b)
// and (PROGN ?d). THEN and ELSE leave no node behind.
EXPR_NODE* parse_if(EXPR_NODE* node, STREAM* reader) {
  EXPR_NODE* condition = parse_expression(reader);
  if (parse_error_flag) {
    free_binding_list(condition);
    return parse_fail(node);
  }
  // (IF) has neither a condition nor THEN; the closing ")" is already read.
  if (condition == nullptr) return parse_warn_fail(node, "Keyword then expected in IF construct.");
  // Attached at once, so that later failures free it together with node.
  node->first_arg = condition;

  kel_object token = next_token(reader);
  if (token != THEN_SYMBOL) {
    drop_token(token);
    return parse_warn_fail(node, "Keyword then expected in IF construct.");
  }
  int32_t else_seen = 0;
  EXPR_NODE* then_list = parse_action_list(reader, 1, &else_seen);
  // No flag test is needed: parse_action_list returns null only on failure.
  if (then_list == nullptr) return parse_fail(node);
  condition->next = then_list;
  // Without ELSE, the then list has already consumed the closing parenthesis of the IF.
  if (else_seen) {
    EXPR_NODE* else_list = parse_action_list(reader, 0, nullptr);
    if (else_list == nullptr) return parse_fail(node);
    then_list->next = else_list;
  }
  return node;
}

EXPR_NODE* parse_bind(EXPR_NODE* node, STREAM* reader) {
  kel_object token = next_token(reader);
  if (kel_type(token) != KT_BVAR) {
    drop_token(token);
    return parse_warn_fail(node, "BIND expects a variable as the first argument.");
  }
  EXPR_NODE* variable = parse_local_variable(token, 0);
  node->first_arg = variable;

  EXPR_NODE* value = parse_expression(reader);
  if (parse_error_flag) {
    free_binding_list(value);
    return parse_fail(node);
  }
  if (value == nullptr) return parse_warn_fail(node, "BIND expects exactly two arguments.");
  variable->next = value;

  token = next_token(reader);
  if (token != RPAREN_TOKEN) {
    drop_token(token);
    // (BIND ?x = 3) reads = as the value and then meets 3 instead of the closing parenthesis,
    // which earns the more precise message. The value is looked at before parse_warn_fail frees
    // it.
    if (is_leaf_of(value, EQUAL_SIGN_SYMBOL))
      return parse_warn_fail(node, "= is not needed in BIND. Proper syntax for BIND is: (BIND <variable> <value>).");
    return parse_warn_fail(node, "BIND expects exactly two arguments.");
  }
  return node;
}

// Enters the name as a local variable unless it is known already. A non-zero no_global ignores
// globals: with a global *x* and no local entry, ?*x* makes no entry when no_global is 0, and a
// local one, with a warning, when it is 1.
EXPR_NODE* parse_local_variable(kel_object token, int32_t no_global) {
  kel_object name = variable_name(token);
  if (find_variable_entry(name, 0) == nullptr && (no_global || find_global_var(name) == nullptr)) {
    const char* text = name->u.text;
    size_t length = std::strlen(text);
    if (length > 0 && text[0] == '*' && text[length - 1] == '*')
      a_warning("Creating the local variable ?%s that looks like a global variable.", {text});
    add_variable_entry(make_variable_entry(name, 0, 0, 0));
  }
  return make_expr_node(token);
}

// ---------------------------------------------------------------- resolve_variables

void resolve_variables(EXPR_NODE* list) {
  for (EXPR_NODE* node = list; node != nullptr; node = node->next) {
    kel_object op = node->op;
    if (is_variable_token(op)) {
      kel_object name = variable_name(op);
      VARIABLE_ENTRY* entry = find_variable_entry(name, 0);
      GLOBAL_VAR* global = entry == nullptr ? find_global_var(name) : nullptr;
      if (entry == nullptr && global == nullptr) {
        a_cerror(NIL_SYMBOL, "Unable to find variable %s", {name->u.text});
        parse_error_flag = 1;
        return;
      }
      const char* form = global != nullptr ? "# global var #" : "# variable #";
      FCALL* reference_function = function_named(form);
      FCALL* segment = kel_type(op) == KT_BVARS ? find_function(SEGMENT_SYMBOL) : nullptr;
      // Both functions are checked before anything is freed or rewritten, so a failure leaves this
      // node intact.
      if (reference_function == nullptr || (kel_type(op) == KT_BVARS && segment == nullptr)) {
        a_warning("The function %a has not been defined.",
                  {reference_function == nullptr ? find_symbol(form) : SEGMENT_SYMBOL});
        parse_error_flag = 1;
        return;
      }
      EXPR_NODE* arguments;
      // A global is referred to by its value cell. A local entry with a pattern number is referred
      // to by that number and its value index under JOIN_NAME; pattern 0 means RHS_NAME with two
      // zeros.
      if (global != nullptr)
        arguments = make_expr_node(global_var_value_cell(global));
      else if (entry->pattern != 0)
        arguments = make_variable_reference(name, JOIN_NAME, entry->pattern, entry->value_index);
      else
        arguments = make_variable_reference(name, RHS_NAME, 0, 0);
      // The node owned this token, so a token must not be shared by two nodes. The name is a
      // separate value and stays usable.
      mem_free(op, kAtomUnits);
      // $?x becomes two nested calls, the segment function around the reference; ?x becomes the
      // reference alone. The node itself keeps its place, so the links from its parent and
      // siblings stay valid.
      if (segment != nullptr) {
        node->op = fcall_value(segment);
        node->first_arg = make_expr_node(fcall_value(reference_function), arguments);
      } else {
        node->op = fcall_value(reference_function);
        node->first_arg = arguments;
      }
    } else if (expr_is_call(node) && node->first_arg != nullptr) {
      resolve_variables(node->first_arg);
      if (parse_error_flag) return;
    }
  }
}

// ---------------------------------------------------------------- MODIFY and forms not built in

EXPR_NODE* parse_modify_form(EXPR_NODE* node, STREAM* reader) {
  if (modify_parser == nullptr) return refuse_unavailable_form("MODIFY", node);
  return modify_parser(node, reader);
}

EXPR_NODE* refuse_unavailable_form(const char* keyword, EXPR_NODE* node) {
  return parse_warn_fail(node, "%s is not available yet.", {keyword});
}

// Consumes node and does not touch the reader, so the rest of a bad form is still unread. The null
// result lets callers return the call directly.
EXPR_NODE* parse_fail(EXPR_NODE* node) {
  parse_error_flag = 1;
  free_binding_list(node);
  return nullptr;
}

EXPR_NODE* parse_warn_fail(EXPR_NODE* node, const char* format, MsgArgs args) {
  a_warning(format, args);
  return parse_fail(node);
}

// last must be null for a call without arguments, or else its true final argument; null on a call
// that has some would drop them. The reference parameter keeps the caller's tail current, so
// appending needs no walk.
void append_argument(EXPR_NODE* call, EXPR_NODE*& last, EXPR_NODE* arg) {
  if (last == nullptr)
    call->first_arg = arg;
  else
    last->next = arg;
  last = arg;
}

void install_expression_parser() {
  ExpressionParserServices& p = expression_parser;
  p.parse_expression = parse_expression;
  p.parse_call_arguments = parse_call_arguments;
  p.parse_bind = parse_bind;
  p.parse_if = parse_if;
  p.parse_for = parse_for;
  p.parse_assert = parse_assert;
  p.parse_retract = parse_retract;
  // The wrapper is entered rather than modify_parser, so MODIFY gives a warning instead of a call
  // through null while no hook is set.
  p.parse_modify_form = parse_modify_form;
  p.parse_build_subseq = parse_build_subseq;
  p.resolve_variables = resolve_variables;
  p.free_variable_tables = free_variable_tables;
}
