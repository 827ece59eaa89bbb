// DEFGLOBAL, UNDEFGLOBAL and the reset values of global variables.
#include "engine/global.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/ex.h"
#include "core/exprnode.h"
#include "core/gen.h"
#include "core/interp.h"
#include "core/kelobjut.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/nsys.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/expr.h"
#include "engine/vartable.h"

__attribute__((weak)) int32_t conserve_memory = 0;

__attribute__((weak)) void reevaluate_saliences(GLOBAL_VAR*) {}

namespace {

bool is_sequence(kel_object v) { return v != nullptr && kel_type(v) == KT_SEQUENCE; }

struct TreeGuard {
  EXPR_NODE* tree = nullptr;
  ~TreeGuard() { free_binding_list(tree); }
};

// An error that leaves the construct through the restart stack must not
// leave the locals of its expressions declared for the forms that follow.
struct VariableTableGuard {
  ~VariableTableGuard() {
    if (std::uncaught_exceptions() > 0) free_variable_tables(1);
  }
};

struct CodeGuard {
  KEL_CODE* code = nullptr;
  ~CodeGuard() { free_code_object(code); }
};

// Reset code that RESET is evaluating (a definition or UNDEFGLOBAL reached
// it through LOAD) is not freed under it: reset_global_variable frees it
// when it ends.
void release_reset_code(GLOBAL_VAR* g) {
  KEL_CODE* code = g->reset_code;
  g->reset_code = nullptr;
  if (!code_running(code)) free_code_object(code);
}

void release_print_representation(GLOBAL_VAR* g) {
  if (g->print_representation != nullptr) free_text_buffer(g->print_representation);
  g->print_representation = nullptr;
}

bool proper_name(const char* text) {
  size_t n = std::strlen(text);
  return n > 0 && text[0] == '*' && text[n - 1] == '*';
}

// Stores a new value: the new value is counted before the old one is given
// back, so a value stored again over itself stays alive.
void store_value(GLOBAL_VAR* g, kel_object value) {
  if (find_global_var(g->name) == g) {
    set_global_var_value(g->name, value);
    return;
  }
  kel_object old = g->value;
  if (is_sequence(value) && value->aux != UINT32_MAX) ++value->aux;
  g->value = value;
  if (is_sequence(old)) a_free_sequence(old);
}

// The text of one definition of a DEFGLOBAL form: tokens [first, end) of
// the form, the variable up to its value expression (and :RESET), written
// as a form of its own, so that each variable of a form that defines
// several keeps its own balanced (DEFGLOBAL ?*X* = expression [:RESET]).
char* definition_text(STREAM* reader, int32_t first, int32_t end) {
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  if (tb == nullptr || first < 2 || end <= first || end > tb->count) return print_token_buffer(reader, 0, 1);
  // The form defines this variable alone: its text as it stands.
  if (first == 2 && (end == tb->count || tb->tokens[end] == RPAREN_TOKEN) &&
      (end + 1 >= tb->count || tb->tokens[end + 1] == STOP_TOKEN))
    return print_token_buffer(reader, 0, 1);
  std::vector<kel_object> tokens;
  tokens.push_back(tb->tokens[0]);
  tokens.push_back(tb->tokens[1]);
  tokens.insert(tokens.end(), tb->tokens + first, tb->tokens + end);
  tokens.push_back(RPAREN_TOKEN);
  tokens.push_back(STOP_TOKEN);
  struct Restore {
    TOKEN_BUFFER* tb;
    kel_object* tokens;
    int32_t count;
    ~Restore() {
      tb->tokens = tokens;
      tb->count = count;
    }
  } restore{tb, tb->tokens, tb->count};
  tb->tokens = tokens.data();
  tb->count = static_cast<int32_t>(tokens.size()) - 1;
  return print_token_buffer(reader, 0, 1);
}

// One definition, from the token after the variable. False (after the
// WARNING, with parse_error_flag set) when the form must be abandoned.
bool define_global(STREAM* reader, kel_object name, int32_t first) {
  const char* text = name->u.text;
  kel_object token = next_token(reader);
  if (token != EQUAL_SIGN_SYMBOL) {
    drop_token(token);
    a_warning("DEFGLOBAL ?%s expected a '='.", {text});
    parse_error_flag = 1;
    return false;
  }

  auto no_value = [&] {
    a_warning("DEFGLOBAL ?%s has no proper value expression.", {text});
    parse_error_flag = 1;
    return false;
  };
  TreeGuard expression;
  expression.tree = parse_expression(reader);
  if (parse_error_flag || expression.tree == nullptr) return no_value();

  token = next_token(reader);
  kel_object reset_keyword = find_symbol(":RESET");
  bool keep_reset = reset_keyword != nullptr && token == reset_keyword;
  if (!keep_reset && token != STOP_TOKEN) unread_token(reader);

  resolve_variables(expression.tree);
  if (parse_error_flag) return no_value();
  CodeGuard code;
  code.code = compile_expression(expression.tree, KW_KEL_OBJECT, 0);
  if (code.code == nullptr) return no_value();
  free_binding_list(expression.tree);
  expression.tree = nullptr;

  GLOBAL_VAR* g = make_global_variable(name);
  bool completes_declaration = false;
  if (g->value != nullptr) {
    kel_object unbound = find_symbol("*UNBOUND*");
    if (unbound != nullptr && g->value == unbound) {
      completes_declaration = true;
    } else {
      ui_global_removed(name);
      a_warning("Redefining the global variable ?%s.", {text});
      g->cell.u.i = ++global_var_serial;
      // The old value is given back only when the new one is stored, after
      // the expression (which may read it) has been evaluated.
    }
  }
  // (A record whose first definition failed has a text but no value.)
  release_reset_code(g);
  release_print_representation(g);
  if (!completes_declaration && !proper_name(text))
    a_warning("DEFGLOBAL ?%s has improper name: all global variable names should start and end with '*'.", {text});
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  g->print_representation =
      conserve_memory ? nullptr : definition_text(reader, first, tb != nullptr ? tb->cursor : 0);

  // A value that fails leaves the old one in place: the variable is still
  // defined for the user interface too.
  struct StillDefined {
    kel_object name;
    bool redefining;
    ~StillDefined() {
      if (redefining && std::uncaught_exceptions() > 0) ui_global_defined(name);
    }
  } still_defined{name, g->value != nullptr && !completes_declaration};
  store_value(g, object_of_cell(eval(code.code, nullptr, nullptr)));
  reevaluate_saliences(g);
  if (keep_reset) {
    g->reset_code = code.code;
    code.code = nullptr;
  }
  if (!completes_declaration) ui_global_defined(name);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- DEFGLOBAL

void parse_defglobal(STREAM* reader) {
  VariableTableGuard variables;
  kel_object last = nullptr;
  kel_object token;
  for (token = next_token(reader); token != nullptr && kel_type(token) == KT_BVAR; token = next_token(reader)) {
    kel_object name = static_cast<kel_object>(token->u.p);
    drop_token(token);
    last = name;
    TOKEN_BUFFER* tb = reader_token_buffer(reader);
    bool ok = define_global(reader, name, tb != nullptr ? tb->cursor - 1 : 0);
    free_variable_tables(1);
    if (!ok) return;
  }
  drop_token(token);
  if (last == nullptr) {
    a_warning("A DEFGLOBAL construct must contain a variable.");
    parse_error_flag = 1;
  } else if (token != RPAREN_TOKEN) {
    a_warning("DEFGLOBAL ?%s must end with a closing ')'.", {last->u.text});
    parse_error_flag = 1;
  }
}

// ---------------------------------------------------------------- UNDEFGLOBAL

bool a_undefglobal(kel_object name) {
  if (name == nullptr || kel_type(name) != KT_SYMBOL)
    a_error(TYPE_ERROR_SYMBOL, "Non-symbol name given to UNDEFGLOBAL.");
  if (find_stream_variable(name) != nullptr) {
    a_warning("It is impossible to use UNDEFGLOBAL to remove the system stream variable %A.", {name});
    return false;
  }
  GLOBAL_VAR* g = find_table_global(name);
  if (g == nullptr) {
    a_warning("There is no global variable %A defined for use in UNDEFGLOBAL.", {name});
    return false;
  }
  for (LIST_CELL* c = g->referrers; c != nullptr; c = c->next)
    a_warning("The rule %A refers to the global variable %A and should be removed as well.", {c->value, name});
  free_list_cells(g->referrers);
  g->referrers = nullptr;
  kel_object value = g->value;
  g->value = nullptr;
  if (is_sequence(value)) a_free_sequence(value);
  release_reset_code(g);
  release_print_representation(g);
  // Compiled code, saliences and DEFFACTS facts may still hold the record:
  // it leaves the table but is never freed.
  unlink_global_variable(g);
  ui_global_removed(name);
  return true;
}

HostCell host_a_undefglobal(const HostCell* args, int32_t count) {
  return cell_of_bool(a_undefglobal(count > 0 ? value_of_cell(args[0]) : nullptr));
}

const BUILTIN_DEF undefglobal_builtin = {
    "UNDEFGLOBAL", "a_undefglobal", ":BOOLEAN", ":MSC", "", "", host_a_undefglobal, "GLOBAL-VAR-NAME 101100a ",
    kFnParser};

// ---------------------------------------------------------------- RESET

void reset_global_variable(GLOBAL_VAR* g) {
  if (g == nullptr || g->reset_code == nullptr) return;
  KEL_CODE* code = g->reset_code;
  struct Finished {
    GLOBAL_VAR* g;
    KEL_CODE* code;
    ~Finished() {
      // Replaced or removed while it ran: nothing holds it any more.
      if (g->reset_code != code && !code_running(code)) free_code_object(code);
    }
  } finished{g, code};
  kel_object value = object_of_cell(eval(code, nullptr, nullptr));
  // A variable that its own reset code redefined or removed keeps what
  // that did.
  if (g->reset_code != code) return;
  store_value(g, value);
  reevaluate_saliences(g);
}

void reset_global_variables() {
  std::vector<GLOBAL_VAR*> kept;
  for (GLOBAL_VAR* g = stream_variable_list; g != nullptr; g = next_global_in_bucket(g))
    if (g->reset_code != nullptr) kept.push_back(g);
  for (int i = 0; GLOBAL_HASH_TABLE != nullptr && i < kGlobalBuckets; ++i)
    for (GLOBAL_VAR* g = GLOBAL_HASH_TABLE[i]; g != nullptr; g = next_global_in_bucket(g))
      if (g->reset_code != nullptr) kept.push_back(g);
  // Serial numbers are unique and follow the order of (re)definition.
  std::sort(kept.begin(), kept.end(), [](const GLOBAL_VAR* a, const GLOBAL_VAR* b) {
    return static_cast<uint32_t>(a->cell.u.i) < static_cast<uint32_t>(b->cell.u.i);
  });
  for (GLOBAL_VAR* g : kept) reset_global_variable(g);
}

LIST_CELL* collect_global_variables(int32_t include_stream_variables) {
  LIST_CELL* list = nullptr;
  if (include_stream_variables)
    for (GLOBAL_VAR* g = stream_variable_list; g != nullptr; g = next_global_in_bucket(g))
      list = make_list_cell(global_var_value_cell(g), list);
  for (int i = 0; GLOBAL_HASH_TABLE != nullptr && i < kGlobalBuckets; ++i)
    for (GLOBAL_VAR* g = GLOBAL_HASH_TABLE[i]; g != nullptr; g = next_global_in_bucket(g))
      list = make_list_cell(global_var_value_cell(g), list);
  return sort_list(list, kel_object_less_than);
}

// ---------------------------------------------------------------- installation

void install_global_variables() {
  top_level_services.parse_defglobal = parse_defglobal;
  if (find_function(find_symbol(undefglobal_builtin.name)) == nullptr) register_builtins(&undefglobal_builtin, 1);
}
