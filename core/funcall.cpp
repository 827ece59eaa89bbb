// The general call and FUNCALL.
#include "core/funcall.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/adaint.h"
#include "core/ex.h"
#include "core/interp.h"
#include "core/nsys.h"
#include "core/sysdata.h"

namespace {

// A null value yields 0 instead of being dereferenced, so callers can test a value that may be
// missing. a_funcall depends on this when host_a_funcall hands it a null function.
inline uint16_t type_code(kel_object v) { return v != nullptr ? kel_type(v) : 0; }

kel_object funcall_symbol() { return a_string_to_symbol("FUNCALL"); }

// The message must take two %s and one %A, in the order of this argument list. Because the
// function does not return, the branches in bind_arguments may end in it without giving c or d a
// value.
[[noreturn]] void type_error(kel_object caller, FCALL* f, kel_object v, const char* message) {
  a_error(TYPE_ERROR_SYMBOL, message, {name_text(caller), fcall_name_text(f), a_type_of(v)});
}

// The host result of a function as a KEL value, by its result type.
kel_object result_value(FCALL* f, HostCell raw) {
  // Type keywords are compared by address, which works because they are symbols. The raw cell is
  // not looked at for :VOID, whose result is T whatever the function left behind.
  kel_object type = f->result_type;
  bool ada = (f->flags & kFnAda) != 0;
  if (type == KW_VOID) return T_SYMBOL;
  if (type == KW_INTEGER) return intern_integer(int_of_cell(raw));
  if (type == KW_FLOAT) return intern_float(double_of_cell(raw));
  if (type == KW_BOOLEAN) return int_of_cell(raw) != 0 ? T_SYMBOL : NIL_SYMBOL;
  if (type == KW_EXTERNAL_POINTER) return intern_external_pointer(pointer_of_cell(raw));
  if (type == KW_SYMBOL || type == KW_STRING) {
    // The hook runs before the null test below, so it can be handed a null text.
    if (ada) ada_string_result(text_of_cell(raw));
    // A function that returns no text (or was not called) gives NIL.
    const char* text = text_of_cell(raw);
    if (text == nullptr) return NIL_SYMBOL;
    return type == KW_SYMBOL ? a_kel_symbol(text) : a_kel_string(text);
  }
  // Reached for :KEL-OBJECT and for a result type not listed above. A null value becomes NIL, so
  // result_value does not return null on this path.
  kel_object v = value_of_cell(raw);
  return v != nullptr ? v : NIL_SYMBOL;
}

// Gives back current_function and value_stack_top however a call ends.
class CallState {
 public:
  // The destructor also runs when an exception leaves call_function, so a failed call leaves the
  // stack top where it was. call_argument_count and dual_call_flag are not saved here: after a
  // call they keep what the latest call stored.
  CallState() : function_(current_function), top_(value_stack_top) {}
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;
  ~CallState() {
    current_function = function_;
    value_stack_top = top_;
  }

 private:
  kel_object function_;
  VALUE_CELL* top_;
};

}  // namespace

// ---------------------------------------------------------------- bind_arguments

void bind_arguments(kel_object caller, FCALL* f, kel_object v, const ARG_SPEC* spec, VALUE_CELL** cell,
                    int32_t* count) {
  // A missing argument is settled in this order: a required one is an error, a rest one stores
  // nothing, and an optional one takes its default and then passes the same type checks as a given
  // value.
  if (v == nullptr) {
    if (spec->flags & kArgRequired)
      a_error(VALUE_ERROR_SYMBOL, "%s with function %s expected at least %d arguments, not %ld.",
              {name_text(caller), fcall_name_text(f), static_cast<int>(f->required_count), static_cast<long>(*count)});
    if (spec->flags & kArgRest) return;
    kel_object d = spec->default_value;
    // A default that is a variable token is looked up at each call, so it follows the present
    // value of the global variable instead of the value it had at definition.
    if (d != nullptr && kel_type(d) == KT_BVAR) {
      v = global_var_value(static_cast<kel_object>(d->u.p));
      if (v == nullptr)
        a_error(VALUE_ERROR_SYMBOL, "%s with function %s discovered a missing global variable for an optional argument.",
                {name_text(caller), fcall_name_text(f)});
    } else {
      v = d != nullptr ? d : NIL_SYMBOL;
    }
  }

  kel_object type = spec->type;
  bool ada = (f->flags & kFnAda) != 0;
  // The room for the whole argument is checked before anything is written. With *cell at end - 1,
  // a one-cell argument still fits (end is not above end), while a double would reach end + 1 and
  // overflows.
  int32_t cells = type == KW_FLOAT ? 2 : 1;
  VALUE_CELL* end = value_stack + kValueStackCells;
  if (*cell < value_stack || *cell + cells > end) value_stack_overflow();

  VALUE_CELL c;
  if (type == KW_KEL_OBJECT) {
    c = cell_of_value(v);
  } else if (type == KW_INTEGER) {
    // Integer and float parameters accept either kind of number. What is converted is the cell
    // alone; the KEL value keeps its type.
    if (type_code(v) == KT_INTEGER)
      c = cell_of_int(v->u.i);
    else if (type_code(v) == KT_FLOAT)
      c = cell_of_int(truncate_to_int32(*v->u.f));
    else
      type_error(caller, f, v, "%s with function %s needs integer or float argument, not type %A.");
  } else if (type == KW_FLOAT) {
    double d;
    if (type_code(v) == KT_INTEGER)
      d = static_cast<double>(v->u.i);
    else if (type_code(v) == KT_FLOAT)
      d = *v->u.f;
    else
      type_error(caller, f, v, "%s with function %s needs integer or float argument, not type %A.");
    c = cell_of_double(d);
  } else if (type == KW_BOOLEAN) {
    // Everything except NIL counts as true, so the integer 0 and an empty string bind as true.
    c = cell_of_bool(v != NIL_SYMBOL);
  } else if (type == KW_EXTERNAL_POINTER) {
    if (type_code(v) != KT_EXTERNAL_POINTER)
      type_error(caller, f, v, "%s with function %s needs external pointer argument, not type %A.");
    c = cell_of_pointer(v->u.p);
  } else if (type == KW_SYMBOL) {
    if (type_code(v) != KT_SYMBOL) type_error(caller, f, v, "%s with function %s needs symbol argument, not type %A.");
    // The hook gets the whole value and must run before the cell takes its text on the next line.
    if (ada) ada_string_argument(v);
    c = cell_of_text(v->u.text);
  } else if (type == KW_STRING) {
    if (type_code(v) != KT_STRING) type_error(caller, f, v, "%s with function %s needs string argument, not type %A.");
    if (ada) ada_string_argument(v);
    c = cell_of_text(v->u.text);
  } else {
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: %s found an illicit function parameter.", {name_text(caller)});
  }

  // A double fills both of its cells: a host function reads the first,
  // RETURN the top one.
  *(*cell)++ = c;
  if (cells == 2) *(*cell)++ = c;
  // This counts arguments, not cells: a double moves *cell by two but adds 1 here. That is why
  // a_funcall works out the cell count from the pointers and not from this counter.
  ++*count;
}

// ---------------------------------------------------------------- call_function

kel_object call_function(kel_object caller, FCALL* f, int32_t n, VALUE_CELL* cells) {
  // Must come before the assignments below, since it saves the values they replace.
  CallState state;
  call_argument_count = n;
  current_function = f->name;
  dual_call_flag = (f->flags & kFnDual) != 0 ? 1 : 0;

  // The Ada bridge passes numbers, booleans, pointers and values through
  // unchanged; its hooks frame the call.
  bool ada = (f->flags & kFnAda) != 0;
  if (ada) ada_enter();
  HostCell raw = 0;
  if (f->flags & kFnHost) {
    // The limit applies to cells: 21 doubles take 42 cells and are refused, although they are only
    // 21 arguments. If a_cerror returns, the function is skipped and a zero stands in for its
    // result, which becomes 0, 0.0 or NIL according to the result type.
    if (n > kMaxCallCells) {
      a_cerror(NIL_SYMBOL, "%s with function %s has %ld arguments. Only 40 are supported.",
               {name_text(caller), fcall_name_text(f), static_cast<long>(n)});
      raw = f->result_type == KW_FLOAT ? cell_of_double(0.0) : 0;
    } else {
      if (f->code.host == nullptr)
        a_error(DEFAULT_ERROR_SYMBOL, "The undefined function %a has been called. It needs a valid definition.",
                {f->name});
      // The host function gets a copy of the cells; the cells stay below
      // value_stack_top while it runs, so that the collector sees the
      // arguments and evaluations it starts use the stack above them.
      HostCell argv[kMaxCallCells + 1] = {};
      // Without arguments the stack top stays as it is. argv has one element more than the limit
      // and starts zeroed, so argv[n] is 0 even for a full set of cells.
      if (n > 0) {
        std::memcpy(argv, cells, sizeof(HostCell) * static_cast<size_t>(n));
        // The top moves onto the last argument. With the old top at t and three cells from t + 1,
        // it becomes t + 3.
        value_stack_top = cells + n - 1;
      }
      raw = f->code.host(argv, n);
    }
  } else if (f->flags & kFnKel) {
    if (f->code.kel_code == nullptr)
      a_error(VALUE_ERROR_SYMBOL, "%a has called the function %a, which has not yet been properly defined.",
              {caller, f->name});
    // The argument cells become the body's first locals; a parameter
    // without its cell would read whatever the stack held there.
    if (n < f->required_count)
      a_error(VALUE_ERROR_SYMBOL, "%s with function %s expected at least %d arguments, not %ld.",
              {name_text(caller), fcall_name_text(f), static_cast<int>(f->required_count), static_cast<long>(n)});
    // Unlike the host branch, this leaves the top below the arguments, so that the body finds them
    // as its locals.
    value_stack_top = cells - 1;
    raw = eval(f->code.kel_code, nullptr, nullptr);
  } else {
    // A record with neither flag ends here, such as one made by def_special_form: its code is a
    // generator, not something that can be called with values.
    a_error(VALUE_ERROR_SYMBOL, "%s cannot be used with the macro %s.", {name_text(caller), fcall_name_text(f)});
  }
  // Runs before result_value, so the conversion of a text result, with its own hook, happens after
  // the frame is closed.
  if (ada) ada_leave();
  return result_value(f, raw);
}

// ---------------------------------------------------------------- FUNCALL

kel_object a_funcall(kel_object function, const kel_object* arguments, int32_t count) {
  // f stays null unless one of the two accepted kinds of value resolves to a record, and the
  // single test further down reports everything else.
  FCALL* f = nullptr;
  if (type_code(function) == KT_SYMBOL) {
    f = find_function(function);
    if (f == nullptr) a_error(VALUE_ERROR_SYMBOL, "There does not exist a function %s.", {function->u.text});
    if (f->flags & kFnInternal)
      a_error(VALUE_ERROR_SYMBOL, "The function %s cannot be called directly by the user.", {function->u.text});
  } else if (type_code(function) == KT_FCALL) {
    f = as_fcall(function);
  }
  if (f == nullptr)
    a_error(TYPE_ERROR_SYMBOL, "FUNCALL expected a function name symbol or function object, not %A.", {function});

  // A negative count means a list ended by null; a null list then counts as empty. With an
  // explicit count, a null element does not end the list but is bound as a missing argument.
  if (count < 0) {
    count = 0;
    while (arguments != nullptr && arguments[count] != nullptr) ++count;
  }

  // A call may come before any evaluation has set up the stack, and the cells below are placed
  // relative to its top.
  if (value_stack_top == nullptr) init_eval_stack();
  kel_object caller = funcall_symbol();
  // Arguments are laid out above the top without moving it. For an integer and a double, three
  // cells are filled while bound becomes 2, and call_function receives 3.
  VALUE_CELL* first = value_stack_top + 1;
  VALUE_CELL* cell = first;
  int32_t bound = 0;
  int32_t given = 0;
  // Parameters drive the loop, so those beyond the given arguments still reach bind_arguments, as
  // null, and get their default or their error. A rest parameter takes everything left, checking
  // each value against the same specification.
  for (const ARG_SPEC* p = f->parameters; p != nullptr; p = p->next) {
    if (p->flags & kArgRest) {
      while (given < count) bind_arguments(caller, f, arguments[given++], p, &cell, &bound);
    } else {
      bind_arguments(caller, f, given < count ? arguments[given++] : nullptr, p, &cell, &bound);
    }
  }
  // Arguments can only be left over when there is no rest parameter, so declared_count is not -1
  // in this message.
  if (given < count)
    a_error(VALUE_ERROR_SYMBOL, "FUNCALL with function %s expected at most %d arguments.",
            {fcall_name_text(f), static_cast<int>(f->declared_count)});
  return call_function(caller, f, static_cast<int32_t>(cell - first), first);
}

HostCell host_a_funcall(const HostCell* args, int32_t count) {
  // Drops the flag that belonged to the call of FUNCALL itself; call_function sets it again from
  // the record of the function being called.
  dual_call_flag = 0;
  // A FUNCALL without even a function goes on with a null one, which leaves the error message to
  // a_funcall.
  if (count < 1) return cell_of_value(a_funcall(nullptr, nullptr, 0));
  // args[0] is the function, so the values start one cell later and are one fewer. Their count is
  // passed explicitly, so a null among them does not cut the list short.
  HostValues values(args + 1, count - 1);
  return cell_of_value(a_funcall(value_of_cell(args[0]), values.data(), count - 1));
}

kel_object call_handler_by_name(kel_object name, const kel_object* args, int count) {
  return a_funcall(name, args, count);
}

void install_general_call() {
  // Both entries end in a_funcall: the first arrives with host cells, the second with KEL values
  // from the error module.
  system_function_hooks[SF_FUNCALL] = host_a_funcall;
  error_hooks.call_function = call_handler_by_name;
}
