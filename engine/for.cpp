// FOR and COLLECT$, rewritten into forms the code generator already compiles.
#include "engine/for.h"

#include "core/ex.h"
#include "core/funs.h"
#include "core/lexer.h"
#include "core/nsys.h"
#include "core/sysdata.h"
#include "engine/expr.h"

namespace {

// Appends a statement or an argument at the end of the call's arguments.
void append(EXPR_NODE* call, EXPR_NODE* arg) {
  // Starting from the address of first_arg makes an empty argument list and a filled one the same
  // case. Siblings already linked to arg come along with it, since only the link at the end is
  // written.
  EXPR_NODE** tail = &call->first_arg;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = arg;
}

// The functions the expansion calls, looked up once per FOR.
struct LoopFunctions {
  FCALL* progn;
  FCALL* bind;
  FCALL* while_form;
  FCALL* not_form;
  FCALL* eq;
  FCALL* plus;
  FCALL* minus;
  FCALL* le;
  FCALL* ge;
  FCALL* init_collect;
  FCALL* incr_collect;
  FCALL* stop_collect;
};

// False (after the WARNING) when one of them is not registered.
bool find_loop_functions(LoopFunctions& f) {
  // Pairs each field of f with the symbol its function is registered under, so one loop can do the
  // lookups and name the first one that fails.
  struct Entry {
    FCALL** slot;
    kel_object name;
  } entries[] = {
      {&f.progn, PROGN_SYMBOL},
      {&f.bind, BIND_SYMBOL},
      {&f.while_form, WHILE_SYMBOL},
      {&f.not_form, NOT_SYMBOL},
      {&f.eq, EQ_SYMBOL},
      {&f.plus, PLUS_SYMBOL},
      {&f.minus, MINUS_SYMBOL},
      {&f.le, LE_SYMBOL},
      {&f.ge, GE_SYMBOL},
      {&f.init_collect, find_symbol("INIT_COLLECT")},
      {&f.incr_collect, find_symbol("INCR_COLLECT")},
      {&f.stop_collect, find_symbol("STOP_COLLECT")},
  };
  for (Entry& e : entries) {
    *e.slot = e.name != nullptr ? find_function(e.name) : nullptr;
    // The name itself is null when find_symbol knows no such symbol; the warning then prints NIL
    // in its place. The fields after the failed one keep what the caller put there, so f must not
    // be used after false.
    if (*e.slot == nullptr) {
      a_warning("The function %a has not been defined.", {e.name != nullptr ? e.name : NIL_SYMBOL});
      return false;
    }
  }
  return true;
}

// first may be a whole chain of siblings; it becomes the complete argument list of the call.
EXPR_NODE* call_of(FCALL* f, EXPR_NODE* first = nullptr) { return make_expr_node(fcall_value(f), first); }

// Overwrites a->next, so a must be a single node with no sibling yet; b may already have siblings
// of its own.
EXPR_NODE* chain(EXPR_NODE* a, EXPR_NODE* b) {
  a->next = b;
  return a;
}

// A new variable token of the name (each leaf owns its own).
kel_object variable_token(kel_object name) { return make_pointer_cell(name, KT_BVAR); }
EXPR_NODE* variable_leaf(kel_object name) { return make_expr_node(variable_token(name)); }

// A fresh hidden variable's name. It is made permanent like every name a
// construct's text brings: the variable table and the expansion name it
// for as long as the enclosing form is compiled, whoever calls the parser.
kel_object hidden_variable(const char* prefix) {
  kel_object name = a_gentemp(prefix);
  name->header |= kPermanentBit;
  return name;
}

// An expression of the counting form: present, and a number, a variable
// or a call.
bool valid_bound(const EXPR_NODE* e) {
  if (e == nullptr) return false;
  if (expr_is_call(e)) return true;
  // A leaf must carry a value and no arguments. TO 10 and TO ?n pass here, while a string or a
  // plain symbol, as in TO abc, is refused by the type test below.
  if (e->first_arg != nullptr || e->op == nullptr) return false;
  uint16_t t = kel_type(e->op);
  return t == KT_INTEGER || t == KT_FLOAT || t == KT_BVAR;
}

// One bound of the counting form, or null after the WARNING.
EXPR_NODE* parse_bound(STREAM* reader, const char* message) {
  EXPR_NODE* e = parse_expression(reader);
  // A closing parenthesis in place of the bound gives null without parse_error_flag, which
  // valid_bound catches. The flag is set below so that this case counts as an error too.
  if (parse_error_flag || !valid_bound(e)) {
    free_binding_list(e);
    a_warning(message);
    parse_error_flag = 1;
    return nullptr;
  }
  return e;
}

// The actions up to the closing ")", appended to the WHILE after its DO
// leaf; with COLLECT$ the last one is wrapped. False on error.
bool parse_loop_actions(EXPR_NODE* while_node, STREAM* reader, const LoopFunctions& f, kel_object collector) {
  EXPR_NODE* last = nullptr;
  // tail is the link the next action goes into, and last_link the link that holds the latest
  // action, so that action can be replaced by its wrapper. After actions A and B, last_link is
  // &A->next; with a collector the list ends A, (INCR_COLLECT ?c B).
  EXPR_NODE** tail = &while_node->first_arg;
  while (*tail != nullptr) tail = &(*tail)->next;
  EXPR_NODE** last_link = nullptr;
  for (;;) {
    EXPR_NODE* action = parse_expression(reader);
    // The actions linked so far already hang from while_node, which both callers have put into the
    // FOR tree, so their parse_fail disposes of them.
    if (parse_error_flag) {
      free_binding_list(action);
      return false;
    }
    if (action == nullptr) break;
    last_link = tail;
    *tail = action;
    tail = &action->next;
    last = action;
  }
  if (collector != nullptr) {
    if (last == nullptr) {
      *tail = call_of(f.incr_collect, chain(variable_leaf(collector), make_expr_node(NIL_SYMBOL)));
    } else {
      *last_link = call_of(f.incr_collect, chain(variable_leaf(collector), last));
    }
  }
  return true;
}

// (BIND ?c (INIT_COLLECT)) and the collector's name.
EXPR_NODE* collector_bind(const LoopFunctions& f, kel_object* collector) {
  *collector = hidden_variable("#collection variable#");
  return make_bind_node(variable_token(*collector), call_of(f.init_collect));
}

}  // namespace

// Looks BIND up again without a check of its own, so BIND must be registered; the FOR parsers make
// sure of it through find_loop_functions. Through parse_local_variable the call can also declare
// the variable.
EXPR_NODE* make_bind_node(kel_object variable, EXPR_NODE* value) {
  EXPR_NODE* leaf = parse_local_variable(variable, 0);
  leaf->next = value;
  return make_expr_node(fcall_value(find_function(BIND_SYMBOL)), leaf);
}

// ---------------------------------------------------------------- FOR

EXPR_NODE* parse_for(EXPR_NODE* node, STREAM* reader) {
  LoopFunctions f{};
  if (!find_loop_functions(f)) return parse_fail(node);
  node->op = fcall_value(f.progn);

  kel_object variable = next_token(reader);
  if (variable == nullptr || kel_type(variable) != KT_BVAR) {
    drop_token(variable);
    return parse_warn_fail(node, "Expected an iteration variable in FOR construct.");
  }
  kel_object descriptor = next_token(reader);
  if (descriptor == nullptr || kel_type(descriptor) != KT_SYMBOL) {
    drop_token(descriptor);
    drop_token(variable);
    return parse_warn_fail(node, "Expected an iteration descriptor in FOR construct.");
  }
  // From here parse_for_from owns the variable token and looks the loop functions up for itself.
  if (descriptor == FROM_SYMBOL) return parse_for_from(node, variable, reader);

  // The iterating form: the descriptor names an iterator whose three
  // functions exist.
  kel_object loop_name = static_cast<kel_object>(variable->u.p);
  // The name had to be read out of the token first. From here on each leaf gets a new token made
  // from loop_name.
  drop_token(variable);
  const char* iterator_name = descriptor->u.text;
  ITERATOR_DEF* iterator = find_iterator(descriptor);
  FCALL* init = nullptr;
  FCALL* inc = nullptr;
  FCALL* stop = nullptr;
  // Each lookup depends on the one before it, so stop is non-null only when the iterator and its
  // three functions were found. A missing increment function, for example, leaves inc and with it
  // stop null, and the one test below covers it.
  if (iterator != nullptr) {
    init = as_fcall(symbol_function(iterator->init_function));
    if (init != nullptr) inc = as_fcall(symbol_function(iterator->increment_function));
    if (inc != nullptr) stop = as_fcall(symbol_function(iterator->end_function));
  }
  if (stop == nullptr) return parse_warn_fail(node, "The iterator %s is not properly defined.", {iterator_name});

  EXPR_NODE* init_call = call_of(init);
  kel_object mode = nullptr;
  long given = 0;
  for (;;) {
    EXPR_NODE* arg = parse_expression(reader);
    if (parse_error_flag) {
      free_binding_list(arg);
      free_binding_list(init_call);
      return parse_fail(node);
    }
    // The closing parenthesis was read before DO or COLLECT$: mode stays null and the form is
    // refused below.
    if (arg == nullptr) break;
    // The arguments of the iterator have no closing mark of their own; a bare DO or COLLECT$ ends
    // them. Inside a nested call these symbols do not count, because parse_expression has consumed
    // that call whole.
    if (!expr_is_call(arg) && arg->first_arg == nullptr && (arg->op == DO_SYMBOL || arg->op == COLLECT_SYMBOL)) {
      mode = arg->op;
      free_binding_list(arg);
      break;
    }
    append(init_call, arg);
    ++given;
  }
  if (mode == nullptr) {
    free_binding_list(init_call);
    return parse_warn_fail(node, "No iteration action (DO or COLLECT$) found for the iterator %s in the FOR construct.",
                         {iterator_name});
  }
  if (given < init->required_count) {
    free_binding_list(init_call);
    return parse_warn_fail(node, "The iterator %s expected at least %d arguments, not %ld.",
                         {iterator_name, static_cast<int>(init->required_count), given});
  }
  // A declared_count of -1 means no upper limit. With required_count 1 and declared_count 2, one
  // or two arguments pass and three are refused.
  if (init->declared_count != -1 && given > init->declared_count) {
    free_binding_list(init_call);
    return parse_warn_fail(node, "The iterator %s expected at most %d arguments, not %ld.",
                         {iterator_name, static_cast<int>(init->declared_count), given});
  }

  kel_object state = hidden_variable("#iteration variable#");
  // The tree now owns init_call, so a later failure has only node to free.
  append(node, make_bind_node(variable_token(state), init_call));
  kel_object collector = nullptr;
  if (mode == COLLECT_SYMBOL) append(node, collector_bind(f, &collector));
  // The first element is fetched before the WHILE, so the condition already has a value to test;
  // an iterator that is at its end at once runs the body zero times.
  append(node, make_bind_node(variable_token(loop_name), call_of(inc, variable_leaf(state))));
  EXPR_NODE* condition =
      call_of(f.not_form, call_of(f.eq, chain(variable_leaf(loop_name), make_expr_node(END_ITERATION_SYMBOL))));
  EXPR_NODE* while_node = call_of(f.while_form, chain(condition, make_expr_node(DO_SYMBOL)));
  append(node, while_node);
  if (!parse_loop_actions(while_node, reader, f, collector)) return parse_fail(node);
  // Added after parse_loop_actions, so that COLLECT$ wraps the last action of the text and not
  // this fetch of the next element.
  append(while_node, make_bind_node(variable_token(loop_name), call_of(inc, variable_leaf(state))));
  append(node, call_of(stop, variable_leaf(state)));
  if (collector != nullptr) append(node, call_of(f.stop_collect, variable_leaf(collector)));
  return node;
}

// The variable token belongs to this function until make_bind_node takes it; the two failures
// before that drop it, and those after it must not.
EXPR_NODE* parse_for_from(EXPR_NODE* node, kel_object variable, STREAM* reader) {
  LoopFunctions f{};
  if (!find_loop_functions(f)) {
    drop_token(variable);
    return parse_fail(node);
  }
  kel_object loop_name = static_cast<kel_object>(variable->u.p);
  EXPR_NODE* init = parse_bound(reader, "Expected valid initialization condition in FOR construct.");
  if (init == nullptr) {
    drop_token(variable);
    return parse_fail(node);
  }
  append(node, make_bind_node(variable, init));
  // The WHILE joins the tree while still empty, so parse_fail(node) also frees whatever is added
  // to it later.
  EXPR_NODE* while_node = call_of(f.while_form);
  append(node, while_node);

  kel_object direction = next_token(reader);
  if (direction != TO_SYMBOL && direction != DOWNTO_SYMBOL) {
    drop_token(direction);
    return parse_warn_fail(node, "Only TO and DOWNTO are supported options in FOR construct.");
  }
  bool up = direction == TO_SYMBOL;
  EXPR_NODE* end = parse_bound(reader, "Expected valid end condition in FOR construct.");
  if (end == nullptr) return parse_fail(node);
  // The end expression becomes part of the condition and is not stored in a variable before the
  // loop. FROM 1 TO 3 tests ?v <= 3 and runs for 1, 2 and 3; DOWNTO tests with >= instead.
  append(while_node, call_of(up ? f.le : f.ge, chain(variable_leaf(loop_name), end)));

  EXPR_NODE* step = nullptr;
  kel_object token = next_token(reader);
  // Without BY, token is already the candidate for DO or COLLECT$; with BY, that candidate has to
  // be read after the step. The step is subtracted for DOWNTO, so FROM 10 DOWNTO 4 BY 3 gives 10,
  // 7 and 4.
  if (token == BY_SYMBOL) {
    step = parse_bound(reader, "Expected valid step form in FOR construct.");
    if (step == nullptr) return parse_fail(node);
    token = next_token(reader);
  } else {
    step = make_expr_node(intern_integer(1));
  }
  // The increment stays outside the tree until the actions are in place, which is why the failures
  // below free it separately from node.
  EXPR_NODE* increment =
      make_bind_node(variable_token(loop_name), call_of(up ? f.plus : f.minus, chain(variable_leaf(loop_name), step)));
  if (token != DO_SYMBOL && token != COLLECT_SYMBOL) {
    drop_token(token);
    free_binding_list(increment);
    return parse_warn_fail(node, "Expected iteration action (DO or COLLECT$) in FOR construct.");
  }

  kel_object collector = nullptr;
  if (token == COLLECT_SYMBOL) {
    // Between the loop variable's BIND and the WHILE.
    EXPR_NODE* bind_collector = collector_bind(f, &collector);
    // At this point node holds the loop variable's BIND followed by the WHILE. The link to the
    // WHILE is copied before it is overwritten, giving BIND ?v, BIND ?c, WHILE.
    bind_collector->next = node->first_arg->next;
    node->first_arg->next = bind_collector;
  }
  // The DO leaf must follow the condition before the actions are parsed, since parse_loop_actions
  // continues from the current end of the argument list.
  append(while_node, make_expr_node(DO_SYMBOL));
  if (!parse_loop_actions(while_node, reader, f, collector)) {
    free_binding_list(increment);
    return parse_fail(node);
  }
  append(while_node, increment);
  if (collector != nullptr) append(node, call_of(f.stop_collect, variable_leaf(collector)));
  return node;
}
