// DEF-KEL-FUN.
#include "engine/kelfun.h"

#include <exception>

#include "core/ex.h"
#include "core/exprnode.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/expr.h"
#include "engine/global.h"
#include "engine/vartable.h"

namespace {

// Frees a tree however the parser leaves.
struct TreeGuard {
  EXPR_NODE* tree = nullptr;
  ~TreeGuard() { free_binding_list(tree); }
};

void append(EXPR_NODE* call, EXPR_NODE*& last, EXPR_NODE* arg) {
  if (last == nullptr)
    call->first_arg = arg;
  else
    last->next = arg;
  last = arg;
}

// An error that leaves the construct through the restart stack must not
// leave its parameters declared for the forms that follow.
struct VariableTableGuard {
  ~VariableTableGuard() {
    if (std::uncaught_exceptions() > 0) free_variable_tables(1);
  }
};

// The name SYMBOL of a resolved parameter reference ("# variable #" over
// #RHS# and the name).
kel_object parameter_name(const EXPR_NODE* reference) {
  const EXPR_NODE* key = reference->first_arg;
  return key != nullptr && key->next != nullptr ? key->next->op : NIL_SYMBOL;
}

}  // namespace

void parse_def_kel_fun(STREAM* reader) {
  kel_object name = next_token(reader);
  if (name == nullptr || kel_type(name) != KT_SYMBOL) {
    drop_token(name);
    a_warning("DEF-KEL-FUN must have a symbol as a name.");
    return;
  }
  const char* text = name->u.text;

  kel_object token = next_token(reader);
  if (token != LPAREN_TOKEN) {
    drop_token(token);
    a_cerror(NIL_SYMBOL, "DEF-KEL-FUN %s must have a variable list.", {text});
    parse_error_flag = 1;
    return;
  }

  // The parameters: local variables of the construct, in order.
  VariableTableGuard variables;
  TreeGuard parameters;
  parameters.tree = make_expr_node(fcall_value(arg_list_function != nullptr
                                                   ? arg_list_function
                                                   : find_function(find_symbol("# arg_list #"))));
  EXPR_NODE* last = nullptr;
  for (token = next_token(reader); token != nullptr && kel_type(token) == KT_BVAR; token = next_token(reader)) {
    kel_object variable = static_cast<kel_object>(token->u.p);
    if (find_variable_entry(variable, 0) != nullptr) {
      drop_token(token);
      a_error(DEFAULT_ERROR_SYMBOL, "Multiple uses of the argument %s in the argument list of DEF-KEL-FUN %s.",
              {variable->u.text, text});
    }
    append(parameters.tree, last, parse_local_variable(token, 1));
  }
  if (token != RPAREN_TOKEN) {
    drop_token(token);
    a_cerror(NIL_SYMBOL, "DEF-KEL-FUN %s must have a ')' to end the variable list.", {text});
    parse_error_flag = 1;
    return;
  }

  // The function record: a new one, or an earlier KEL function stripped of
  // its code and parameters.
  FCALL* f = find_function(name);
  if (f == nullptr) {
    f = make_function_record(nullptr, 0, 1, 0, nullptr, name, nullptr, KW_KEL_OBJECT, nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 0, 0, 0, 0, 0, 1);
  } else if ((f->flags & (kFnHost | kFnSpecialForm)) != 0 || (f->flags & kFnKel) == 0) {
    a_error(DEFAULT_ERROR_SYMBOL, "Changing DEF-USER-FUN %s to DEF-KEL-FUN is not supported.", {text});
  } else {
    a_warning("Redefining DEF-KEL-FUN %s.", {text});
    ui_function_removed(text);
    // Code still running (the definition came through LOAD from inside
    // the function) is not freed under it: CLEAR gives it back.
    if (!code_running(f->code.kel_code)) free_code_object(f->code.kel_code);
    f->code.kel_code = nullptr;
    free_arg_specs(f->parameters);
    f->parameters = nullptr;
  }

  // One required :KEL-OBJECT argument per parameter.
  resolve_variables(parameters.tree);
  f->required_count = 0;
  f->declared_count = 0;
  if (!parse_error_flag) {
    ARG_SPEC** tail = &f->parameters;
    for (EXPR_NODE* p = parameters.tree->first_arg; p != nullptr; p = p->next) {
      *tail = make_arg_spec(1, 0, 0, 1, 0, 0, parameter_name(p), KW_KEL_OBJECT, NIL_SYMBOL);
      tail = &(*tail)->next;
      ++f->required_count;
      ++f->declared_count;
    }
  }

  // The body: one PROGN over the forms up to the closing ")".
  TreeGuard body;
  if (!parse_error_flag) {
    FCALL* progn = find_function(PROGN_SYMBOL);
    body.tree = make_expr_node(fcall_value(progn));
    EXPR_NODE* last_form = nullptr;
    for (;;) {
      EXPR_NODE* form = parse_expression(reader);
      if (parse_error_flag) {
        free_binding_list(form);
        break;
      }
      if (form == nullptr) break;
      append(body.tree, last_form, form);
    }
  }

  if (!parse_error_flag) resolve_variables(body.tree);
  if (!parse_error_flag) {
    if (f->print_representation != nullptr) free_text_buffer(f->print_representation);
    f->print_representation = conserve_memory ? nullptr : print_token_buffer(reader, 0, 0);
    compile_kel_fun(f, parameters.tree, body.tree);
  }
  ui_function_defined(text);
}

void install_kel_functions() { top_level_services.parse_def_kel_fun = parse_def_kel_fun; }
