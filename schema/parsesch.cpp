// The schema syntax of data forms: DEFSCHEMA, the (SCHEMA ...) groups of
// ASSERT, RETRACT and MODIFY, and the slot options SLOT-WHAT and
// SLOT-HOW-MANY, which declare a slot's slot schema while the text is read.
// Data forms become a call of their special form over the name item, the
// documentation (DEFSCHEMA only) and, per slot group, a #SLOT# marker, the
// slot name item and the value items. Schema patterns of a rule's
// left-hand side become the holders of the #SCHEMA# node: an AND holder of
// the name term followed by the slot patterns (#SLOT# with the slot term and
// the value terms, #TEST#, and AND, OR, NOT and LOGICAL groups of them).
#include "core/ex.h"
#include "core/exprnode.h"
#include "core/funs.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/sysdata.h"
#include "engine/expr.h"
#include "engine/lhs.h"
#include "engine/parser.h"
#include "engine/vartable.h"
#include "schema/schema.h"

namespace {

bool is_literal(kel_object t) {
  if (t == nullptr) return false;
  switch (kel_type(t)) {
    case KT_INTEGER:
    case KT_FLOAT:
    case KT_SYMBOL:
    case KT_STRING:
      return true;
    default:
      return false;
  }
}

// A name item: "=" and one expression, a literal, or a ?x variable.
EXPR_NODE* parse_schema_item(STREAM* reader) {
  kel_object t = next_token(reader);
  if (t == EQUAL_SIGN_SYMBOL) {
    EXPR_NODE* e = parse_expression(reader);
    if (e == nullptr || parse_error_flag) {
      free_binding_list(e);
      parse_error_flag = 1;
      return nullptr;
    }
    return e;
  }
  if (is_literal(t) || (t != nullptr && kel_type(t) == KT_BVAR)) return make_expr_node(t);
  if (is_variable_token(t)) drop_token(t);
  parse_error_flag = 1;
  return nullptr;
}

void append_node(EXPR_NODE*& last, EXPR_NODE* node) {
  last->next = node;
  while (node->next != nullptr) node = node->next;
  last = node;
}

enum class Failure { None, Slot, Parenthesis };

// One slot group after its "(": the slot name and the values up to ")".
bool parse_slot_group(EXPR_NODE*& last, STREAM* reader) {
  EXPR_NODE* slot = parse_schema_item(reader);
  if (slot == nullptr) {
    a_warning("Error parsing slot name.");
    return false;
  }
  append_node(last, slot);
  kel_object slot_name = slot->first_arg == nullptr && slot->op != nullptr && kel_type(slot->op) == KT_SYMBOL
                             ? slot->op
                             : nullptr;
  for (;;) {
    EXPR_NODE* value = parse_build_subseq(reader, SCHEMA_SYMBOL, slot_name);
    if (parse_error_flag) {
      free_binding_list(value);
      a_warning("Error in parsing slot.");
      return false;
    }
    if (value == nullptr) return true;
    append_node(last, value);
  }
}

}  // namespace

EXPR_NODE* parse_schema_form(STREAM* reader, FCALL* form, kel_object context) {
  parse_error_flag = 0;
  const char* where = schema_text(context);
  EXPR_NODE* name = parse_schema_item(reader);
  if (name == nullptr) {
    a_warning("Error parsing schema name in %s", {where});
    parse_error_flag = 1;
    return nullptr;
  }
  EXPR_NODE* root = make_expr_node(fcall_value(form), name);
  EXPR_NODE* last = name;
  kel_object t = next_token(reader);
  if (t != nullptr && kel_type(t) == KT_STRING) {
    if (context != DEFSCHEMA_SYMBOL) {
      a_warning("Comment %A is not allowed inside of %s.", {t, where});
      parse_error_flag = 1;
      free_binding_list(root);
      return nullptr;
    }
    append_node(last, make_expr_node(t));
  } else {
    unread_token(reader);
  }
  Failure failure = Failure::None;
  for (;;) {
    t = next_token(reader);
    if (t == RPAREN_TOKEN) return root;
    if (t != LPAREN_TOKEN) {
      if (is_variable_token(t)) drop_token(t);
      failure = Failure::Parenthesis;
      break;
    }
    append_node(last, make_expr_node(SLOT_NAME));
    if (!parse_slot_group(last, reader)) {
      failure = Failure::Slot;
      break;
    }
  }
  parse_error_flag = 1;
  kel_object schema_name = name->first_arg == nullptr && name->op != nullptr && kel_type(name->op) == KT_SYMBOL
                               ? name->op
                               : nullptr;
  if (failure == Failure::Slot) {
    if (schema_name != nullptr)
      a_warning("Error in parsing slot in %s of %s.", {where, schema_text(schema_name)});
    else
      a_warning("Error in parsing slot in %s.", {where});
  } else if (schema_name != nullptr) {
    a_warning("Error in parsing %s of %s: A '(' or ')' was expected.", {where, schema_text(schema_name)});
  } else {
    a_warning("Error in parsing %s: A '(' or ')' was expected.", {where});
  }
  free_binding_list(root);
  return nullptr;
}

void parse_slot_options(STREAM* reader, kel_object slot) {
  for (;;) {
    // The end of the form (#STOP#) was handed out without advancing, so it
    // is not stepped back over: that would hand out the token before it
    // again, and the slot's parser would never reach the end.
    kel_object t = next_token(reader);
    if (t != LPAREN_TOKEN) {
      if (t != STOP_TOKEN) unread_token(reader);
      return;
    }
    kel_object option = next_token(reader);
    if (option != SLOT_WHAT_SYMBOL && option != SLOT_HOW_MANY_SYMBOL) {
      if (option != STOP_TOKEN) unread_token(reader);
      unread_token(reader);
      return;
    }
    kel_object value = next_token(reader);
    kel_object close = next_token(reader);
    if (is_variable_token(close)) drop_token(close);
    if (option == SLOT_WHAT_SYMBOL) {
      if (value != NOTHING_SYMBOL && value != SHARE_VALUE_SYMBOL) {
        a_warning("%s is not a supported option to SLOT-WHAT.", {value});
        if (is_variable_token(value)) drop_token(value);
        return;
      }
      declare_slot_schema(slot, SLOT_SYMBOL, value == NOTHING_SYMBOL ? NO_SYMBOL : YES_SYMBOL, nullptr);
    } else {
      if (value != SINGLE_VALUE_SYMBOL && value != MULTIPLE_VALUES_SYMBOL) {
        a_warning("%s is not a supported option to SLOT-HOW-MANY.", {value});
        if (is_variable_token(value)) drop_token(value);
        return;
      }
      declare_slot_schema(slot, SLOT_SYMBOL, nullptr, value == SINGLE_VALUE_SYMBOL ? SINGLE_SYMBOL : MULTIPLE_SYMBOL);
    }
  }
}

void parse_defschema(STREAM* reader) {
  FCALL* form = find_function(DEFSCHEMA_SYMBOL);
  EXPR_NODE* tree = form != nullptr ? parse_schema_form(reader, form, DEFSCHEMA_SYMBOL) : nullptr;
  if (tree == nullptr || parse_error_flag) {
    free_binding_list(tree);
    parse_error_flag = 1;
    return;
  }
  resolve_variables(tree);
  if (parse_error_flag) {
    free_binding_list(tree);
    free_variable_tables(1);
    return;
  }
  run_top_level_expression(tree);
}

EXPR_NODE* parse_modify(EXPR_NODE* node, STREAM* reader) {
  FCALL* progn = find_function(PROGN_SYMBOL);
  FCALL* modify = find_function(MODIFY_SYMBOL);
  node->op = fcall_value(progn);
  auto fail = [&](const char* message) {
    if (message != nullptr) a_warning(message);
    parse_error_flag = 1;
    free_binding_list(node);
    return nullptr;
  };
  kel_object t = next_token(reader);
  if (t != LPAREN_TOKEN) {
    if (is_variable_token(t)) drop_token(t);
    return fail("Expected a '(' after (modify.");
  }
  // A group that fails has printed its message; the form as a whole fails
  // even when later groups parse.
  bool failed = false;
  EXPR_NODE* last = nullptr;
  for (;;) {
    t = next_token(reader);
    if (t != SCHEMA_SYMBOL) {
      if (is_variable_token(t)) drop_token(t);
      return fail("Error in parsing MODIFY: MODIFY only accepts schema data.");
    }
    EXPR_NODE* group = parse_schema_form(reader, modify, MODIFY_SYMBOL);
    if (group == nullptr || parse_error_flag) {
      free_binding_list(group);
      failed = true;
    } else if (last == nullptr) {
      node->first_arg = group;
      last = group;
    } else {
      last->next = group;
      last = group;
    }
    t = next_token(reader);
    if (t == RPAREN_TOKEN) break;
    if (t != LPAREN_TOKEN) {
      if (is_variable_token(t)) drop_token(t);
      return fail("Error in parsing modify: A '(' or ')' was expected.");
    }
  }
  if (failed) return fail(nullptr);
  return node;
}

// ---------------------------------------------------------------- schema patterns

namespace {

LHS_NODE* parse_slot_pattern(STREAM* reader);

// Slot patterns up to and including the closing ")".
LHS_NODE* parse_slot_pattern_list(STREAM* reader) {
  LHS_NODE* chain = nullptr;
  LHS_NODE** tail = &chain;
  for (;;) {
    kel_object t = next_token(reader);
    if (t == RPAREN_TOKEN) return chain;
    if (t == LPAREN_TOKEN) {
      LHS_NODE* element = parse_slot_pattern(reader);
      if (element == nullptr) return chain;  // the flag is set; the caller frees
      *tail = element;
      tail = &element->next;
      continue;
    }
    if (is_variable_token(t)) drop_token(t);
    parse_error_flag = 1;
    a_warning("Error parsing slot.");
    free_binding_tree(chain);
    return nullptr;
  }
}

// One slot pattern after its "(".
LHS_NODE* parse_slot_pattern(STREAM* reader) {
  kel_object t = next_token(reader);
  LHS_NODE* element = nullptr;
  if (t == AND_SYMBOL || t == OR_SYMBOL || t == NOT_SYMBOL || t == LOGICAL_SYMBOL) {
    element = make_lhs_node(t);
    kel_object next = next_token(reader);
    if (next == RPAREN_TOKEN) {
      a_warning("AND, OR, NOT and LOGICAL in the LHS must include at least one pattern.");
      parse_error_flag = 1;
    } else if (next == LPAREN_TOKEN) {
      unread_token(reader);
      element->first = parse_slot_pattern_list(reader);
    } else {
      if (is_variable_token(next)) drop_token(next);
      parse_error_flag = 1;
    }
  } else if (t == TEST_SYMBOL) {
    element = make_lhs_node(TEST_NAME);
    element->expression = parse_expression(reader);
    if (!parse_error_flag) {
      kel_object close = next_token(reader);
      if (close != RPAREN_TOKEN) {
        if (is_variable_token(close)) drop_token(close);
        a_warning("Missing closing ')' for test construct.");
        parse_error_flag = 1;
      }
    }
  } else {
    if (t != STOP_TOKEN) unread_token(reader);
    element = make_lhs_node(SLOT_NAME);
    LHS_NODE* slot = parse_nested_sequence(reader, 1);
    if (!parse_error_flag && slot == nullptr) {
      parse_error_flag = 1;
      a_cerror(NIL_SYMBOL, "Empty slots are not allowed.");
      parse_error_flag = 1;
    } else if (!parse_error_flag) {
      element->first = slot;
      slot->first = parse_nested_sequence(reader, 0);
    }
  }
  if (parse_error_flag) {
    a_warning("Error parsing slot pattern.");
    free_binding_tree(element);
    return nullptr;
  }
  return element;
}

}  // namespace

LHS_NODE* parse_schema_pattern(STREAM* reader) {
  LHS_NODE* holder = make_lhs_node(AND_SYMBOL, parse_nested_sequence(reader, 1));
  if (parse_error_flag || holder->first == nullptr) {
    parse_error_flag = 1;
    free_binding_tree(holder);
    return nullptr;
  }
  holder->next = parse_slot_pattern_list(reader);
  if (parse_error_flag) {
    free_binding_tree(holder);
    return nullptr;
  }
  return holder;
}
