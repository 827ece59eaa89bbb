// The parsers of ASSERT, RETRACT, BUILD$ and the sequences nested in them.
#include "engine/assert.h"

#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/lexer.h"
#include "core/sysdata.h"
#include "engine/expr.h"

// Turns the tokens after ASSERT, RETRACT and BUILD$ into expression trees. parse_assert and
// parse_retract make the node they are given a PROGN and append one tree per item, while
// parse_build_subseq and parse_element call each other to descend through nested parentheses. Each
// finished parenthesis level goes through fold_constant_sequence, so constant data becomes a leaf
// from the inside out. Failure travels upward as parse_error_flag, and each level frees the part
// of the tree it holds. The two pointers here let the schema system supply its own parsers.
SchemaFormParser schema_form_parser = nullptr;
SlotOptionsParser slot_options_parser = nullptr;

namespace {

// The function record of a form the trees name; null (after the WARNING
// and with the flag set) when it is not registered.
FCALL* form_function(kel_object symbol) {
  FCALL* f = find_function(symbol);
  if (f == nullptr) {
    a_warning("The function %a has not been defined.", {symbol});
    parse_error_flag = 1;
  }
  return f;
}

// SEQUENCE counts as constant, which lets an inner level that has already been folded take part in
// folding the level around it. Variable leaves do not count.
bool is_constant_leaf(const EXPR_NODE* n) {
  if (n->first_arg != nullptr || n->op == nullptr) return false;
  switch (kel_type(n->op)) {
    case KT_INTEGER:
    case KT_FLOAT:
    case KT_SYMBOL:
    case KT_STRING:
    case KT_SEQUENCE:
      return true;
    default:
      return false;
  }
}

// A (SCHEMA ...) form inside ASSERT or RETRACT; the stream stands after
// SCHEMA.
EXPR_NODE* parse_schema_item(STREAM* reader, kel_object form, kel_object context) {
  if (schema_form_parser == nullptr) return refuse_unavailable_form("SCHEMA", nullptr);
  FCALL* f = form_function(form);
  if (f == nullptr) return nullptr;
  EXPR_NODE* tree = schema_form_parser(reader, f, context);
  if (parse_error_flag) {
    free_binding_list(tree);
    return nullptr;
  }
  // A null tree without the flag would look like a closing parenthesis to code that tests only the
  // flag, so it is turned into an error.
  if (tree == nullptr) parse_error_flag = 1;
  return tree;
}

// One element, without the context's message.
EXPR_NODE* parse_element(STREAM* reader, kel_object context, kel_object first, bool* end) {
  *end = false;
  kel_object token = first;
  if (token == RPAREN_TOKEN) {
    *end = true;
    return nullptr;
  }
  if (token == STOP_TOKEN) {  // the form ends before its closing parenthesis
    parse_error_flag = 1;
    return nullptr;
  }
  if (token == EQUAL_SIGN_SYMBOL) {
    EXPR_NODE* value = parse_expression(reader);
    if (parse_error_flag || value == nullptr) {  // "=" right before ")" has no value
      free_binding_list(value);
      parse_error_flag = 1;
      return nullptr;
    }
    return value;
  }
  if (token == LPAREN_TOKEN) {
    // Only the outermost level of a BUILD$ form gets the BUILD$ record. The elements below are
    // read with the context NIL, so their parentheses become BUILD-SUBSEQ.
    FCALL* f = form_function(context == BUILD_SYMBOL ? BUILD_SYMBOL : a_kel_symbol("BUILD-SUBSEQ"));
    if (f == nullptr) return nullptr;
    EXPR_NODE* node = make_expr_node(fcall_value(f));
    EXPR_NODE* last = nullptr;
    for (;;) {
      // The context NIL keeps nested levels silent, so a deep error is reported once, by the
      // outermost call that has a real context.
      EXPR_NODE* element = parse_build_subseq(reader, NIL_SYMBOL, nullptr);
      if (parse_error_flag) {
        free_binding_list(element);
        return parse_fail(node);
      }
      if (element == nullptr) break;
      append_argument(node, last, element);
    }
    return fold_constant_sequence(node);
  }
  switch (kel_type(token)) {
    case KT_INTEGER:
    case KT_FLOAT:
    case KT_SYMBOL:
    case KT_STRING:
    case KT_BVAR:
    case KT_BVARS:
      return make_expr_node(token);
    default:
      drop_token(token);
      parse_error_flag = 1;
      return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------- sequences

EXPR_NODE* fold_constant_sequence(EXPR_NODE* node) {
  if (node->first_arg == nullptr) {
    // The replacement leaf takes over the sibling link, so a node already in an argument list can
    // be folded without losing what follows it.
    EXPR_NODE* next = node->next;
    mem_free(node, kExprNodeUnits);
    return make_expr_node(EMPTY_SEQUENCE, nullptr, next);
  }
  // One non-constant argument keeps the whole node. For (a (b 1)) the inner level is already a
  // SEQUENCE leaf, so the outer one folds too; (a ?x) stays a call evaluated at run time.
  for (EXPR_NODE* arg = node->first_arg; arg != nullptr; arg = arg->next)
    if (!is_constant_leaf(arg)) return node;
  LIST_CELL* list = nullptr;
  LIST_CELL** tail = &list;
  for (EXPR_NODE* arg = node->first_arg; arg != nullptr; arg = arg->next) {
    *tail = make_list_cell(arg->op, nullptr);
    tail = &(*tail)->next;
  }
  kel_object sequence = intern_sequence_from_list(list);
  free_list_cells(list);
  EXPR_NODE* next = node->next;
  // Detached first, so that freeing the old node and its arguments cannot reach the siblings the
  // new leaf inherits.
  node->next = nullptr;
  free_binding_list(node);
  return make_expr_node(sequence, nullptr, next);
}

// Null has two meanings: with parse_error_flag clear the closing parenthesis was read, with it set
// the element failed. Callers must test the flag before taking null as the end.
EXPR_NODE* parse_build_subseq(STREAM* reader, kel_object context, kel_object slot) {
  if (context == SCHEMA_SYMBOL && slot != nullptr && slot_options_parser != nullptr) {
    slot_options_parser(reader, slot);
    if (parse_error_flag) return nullptr;
  }
  // For BUILD$ the opening parenthesis is supplied rather than read, since the stream already
  // stands at the first element; the elements up to the closing parenthesis then form one level.
  kel_object first = context == BUILD_SYMBOL ? LPAREN_TOKEN : next_token(reader);
  bool end = false;
  EXPR_NODE* element = parse_element(reader, context, first, &end);
  if (end) return nullptr;
  if (element == nullptr || parse_error_flag) {
    free_binding_list(element);
    parse_error_flag = 1;
    if (context != NIL_SYMBOL && context != nullptr) a_warning("Error in parsing %s.", {context->u.text});
    return nullptr;
  }
  if (context == ASSERT_SYMBOL) {
    // The wrapping comes after folding, so (ASSERT (a b)) gives an ASSERT call over a single
    // SEQUENCE leaf.
    FCALL* assert_form = form_function(ASSERT_SYMBOL);
    if (assert_form == nullptr) return parse_fail(element);
    element = make_expr_node(fcall_value(assert_form), element);
  }
  return element;
}

// ---------------------------------------------------------------- ASSERT and RETRACT

EXPR_NODE* parse_assert(EXPR_NODE* node, STREAM* reader) {
  FCALL* progn = form_function(PROGN_SYMBOL);
  if (progn == nullptr) return parse_fail(node);
  node->op = fcall_value(progn);
  kel_object token = next_token(reader);
  if (token != LPAREN_TOKEN) {
    drop_token(token);
    return parse_warn_fail(node, "Expected a '(' after (ASSERT.");
  }
  EXPR_NODE* last = nullptr;
  for (;;) {
    kel_object head = next_token(reader);
    EXPR_NODE* fact;
    if (head == SCHEMA_SYMBOL) {
      fact = parse_schema_item(reader, SCHEMA_ASSERT_SYMBOL, ASSERT_SYMBOL);
    } else {
      // Both tokens go back: the sequence builder reads the fact from its "(".
      if (head != STOP_TOKEN) unread_token(reader);
      unread_token(reader);
      fact = parse_build_subseq(reader, ASSERT_SYMBOL, nullptr);
    }
    if (fact == nullptr || parse_error_flag) {
      free_binding_list(fact);
      return parse_fail(node);
    }
    append_argument(node, last, fact);
    // The opening parenthesis of the next fact is consumed here, which is why each turn of the
    // loop starts at the fact's head. An ASSERT without facts was refused before the loop.
    token = next_token(reader);
    if (token == RPAREN_TOKEN) return node;
    if (token != LPAREN_TOKEN) {
      drop_token(token);
      return parse_warn_fail(node, "Error in parsing ASSERT: A '(' or ')' was expected.");
    }
  }
}

EXPR_NODE* parse_retract(EXPR_NODE* node, STREAM* reader) {
  // Saved before the node becomes PROGN, because every ordinary item is wrapped in a call with
  // this same operator.
  kel_object retract = node->op;
  FCALL* progn = form_function(PROGN_SYMBOL);
  if (progn == nullptr || !is_fcall(retract)) return parse_fail(node);
  node->op = fcall_value(progn);
  EXPR_NODE* last = nullptr;
  for (;;) {
    kel_object token = next_token(reader);
    // Tested before any item is required, so (RETRACT) yields a PROGN without arguments.
    if (token == RPAREN_TOKEN) return node;
    EXPR_NODE* item = nullptr;
    bool schema = false;
    if (token == LPAREN_TOKEN) {
      kel_object head = next_token(reader);
      if (head == SCHEMA_SYMBOL) {
        schema = true;
        item = parse_schema_item(reader, SCHEMA_RETRACT_SYMBOL, RETRACT_SYMBOL);
      } else {
        if (head != STOP_TOKEN) unread_token(reader);
        unread_token(reader);
      }
    } else if (token != STOP_TOKEN) {
      // At the end of the input the cursor stays put: parse_expression
      // reads the end again and reports it.
      unread_token(reader);
    }
    if (!schema) {
      EXPR_NODE* expression = parse_expression(reader);
      // An expression that comes back null leaves item null even with the flag clear, and the test
      // below then reports the failure.
      if (expression != nullptr && !parse_error_flag) item = make_expr_node(retract, expression);
      else free_binding_list(expression);
    }
    if (item == nullptr || parse_error_flag) {
      free_binding_list(item);
      return parse_warn_fail(node, "Error in parsing RETRACT.");
    }
    append_argument(node, last, item);
  }
}
