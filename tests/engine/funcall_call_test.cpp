// The general call: argument binding by parameter type, defaults, the
// 40-cell limit of a host call, result conversion, and FUNCALL from KEL and
// from host code.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ex.h"
#include "core/init.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "tests/core/session_fixture.h"

#include "core/evalglob.h"
#include "core/funcall.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/nsys.h"
#include "core/seq.h"
#include "engine/global.h"

namespace {

// Each of these is written by a host function below and read by a test after the call. They keep
// their values from one test to the next, so a test that relies on a starting value sets it first.
int32_t floats_called = 0;
int32_t last_count = 0;
int32_t dual_seen = -1;
double first_double = 0;

// (FT-PAIR a [b 2]): the sequence of both.
HostCell ft_pair(const HostCell* args, int32_t count) {
  // Two cells are read without a look at count: B has a default, so a call with one argument still
  // hands over two.
  kel_object v[2] = {value_of_cell(args[0]), value_of_cell(args[1])};
  last_count = count;
  return cell_of_value(a_create_sequence(v, 2));
}
// The cell goes back untouched, so what the caller sees depends on the declared types: FT-INT
// shows the argument's conversion to an integer, FT-STREAM and FT-MISSING the default that was
// bound.
HostCell ft_identity(const HostCell* args, int32_t) { return args[0]; }
HostCell ft_one(const HostCell*, int32_t) { return cell_of_int(1); }
// Lower case and trailing blanks on purpose: the :SYMBOL result is expected as ABC.
HostCell ft_symbol_text(const HostCell*, int32_t) { return cell_of_text("abc  "); }
HostCell ft_no_text(const HostCell*, int32_t) { return cell_of_text(nullptr); }
HostCell ft_floats(const HostCell*, int32_t count) {
  ++floats_called;
  return cell_of_int(count);
}
// (FT-MIX x:FLOAT y z:INTEGER): the value y; x and the cell count are kept.
HostCell ft_mix(const HostCell* args, int32_t count) {
  first_double = double_of_cell(args[0]);
  last_count = count;
  // X is a double and fills cells 0 and 1, Y is cell 2, so Z is read from cell 3. With Z 41 the
  // result is 1041; a wrong cell would not give that number.
  return cell_of_int(int_of_cell(args[3]) + 1000);
}
HostCell ft_dual(const HostCell*, int32_t count) {
  // The flag is copied before it is cleared. The called function clears it itself, so that it does
  // not still stand when the next function is called.
  dual_seen = dual_call_flag;
  dual_call_flag = 0;
  return cell_of_int(count);
}
HostCell ft_bool(const HostCell* args, int32_t) { return cell_of_bool(int_of_cell(args[0]) > 0); }
// The number must not show: FT-VOID is declared :VOID, and its call is expected to give T.
HostCell ft_void(const HostCell*, int32_t) { return 12345; }
HostCell ft_internal(const HostCell*, int32_t) { return cell_of_int(7); }

FCALL* define(const char* name, const char* result, HostFunction f, const char* spec, int dual = 0,
              int internal = 0) {
  return def_user_fun(name, name, result, ":MSC", "", "", f, spec, 0, 0, 0, 0, 0, dual, internal);
}

class FuncallTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    SessionTest::SetUpTestSuite();
    // The definitions belong to the whole process, while the suite's set-up can run again in it,
    // as when tests are repeated. The guard keeps the second pass from defining the same names
    // twice.
    static bool defined = false;
    if (defined) return;
    defined = true;
    define("FT-PAIR", ":KEL-OBJECT", ft_pair, "A 101100a B 001100a 2 ");
    define("FT-STREAM", ":KEL-OBJECT", ft_identity, "OUTPUT-STREAM 001100a ?*DEBUG-IO* ");
    define("FT-MISSING", ":KEL-OBJECT", ft_identity, "X 001100a ?*FT-NOT-DEFINED* ");
    define("FT-INT", ":INTEGER", ft_identity, "N 101100i ");
    define("FT-SYM", ":SYMBOL", ft_symbol_text, "");
    define("FT-NO-TEXT", ":STRING", ft_no_text, "");
    define("FT-FLOATS", ":INTEGER", ft_floats, "X 011100f ");
    define("FT-MIX", ":INTEGER", ft_mix, "X 101100f Y 101100a Z 101100i ");
    define("FT-DUAL", ":INTEGER", ft_dual, "ARGS 011100a ", 1);
    define("FT-BOOL", ":BOOLEAN", ft_bool, "N 101100i ");
    define("FT-VOID", ":VOID", ft_void, "");
    define("FT-PTR", ":INTEGER", ft_one, "P 101100c ");
    define("FT-STR", ":INTEGER", ft_one, "S 101100s ");
    define("FT-INTERNAL", ":INTEGER", ft_internal, "", 0, 1);
  }

  static kel_object Y(const char* t) { return a_string_to_symbol(t); }
  static kel_object I(int32_t i) { return intern_integer(i); }

  // Host code calling FUNCALL under a frame of its own: the value, or null
  // when an error left the call (its message is in output()).
  kel_object host_funcall(kel_object function, std::initializer_list<kel_object> args) {
    std::vector<kel_object> v(args);
    // a_funcall takes no count; the null marks the end, so an empty list becomes a lone null.
    v.push_back(nullptr);
    // The frame stands outside the try block because the handler still needs it, to ask whether
    // the throw is its own and to restore the state.
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "funcall test", 0);
    try {
      return a_funcall(function, v.data());
    } catch (const RestartThrow& t) {
      // A throw aimed at another frame goes on outwards; swallowing it here would stop a restart
      // short of its target.
      if (!frame.owns(t)) throw;
      frame.restore();
      return nullptr;
    }
  }
};

TEST_F(FuncallTest, DefaultsOfOptionalParameters) {
  EXPECT_EQ(eval("(funcall 'ft-pair 1)"), "(1 2)");
  EXPECT_EQ(eval("(funcall 'ft-pair 1 3)"), "(1 3)");
  // The count is that of cells after binding, here from the call with both arguments given.
  EXPECT_EQ(last_count, 2);
  // A ?*NAME* default is the variable's value at call time.
  EXPECT_EQ(host_funcall(Y("FT-STREAM"), {}), global_var_value(Y("*DEBUG-IO*")));
  // A given argument takes the place of the default.
  EXPECT_EQ(host_funcall(Y("FT-STREAM"), {I(5)}), I(5));
  clear_output();
  EXPECT_EQ(host_funcall(Y("FT-MISSING"), {}), nullptr);
  EXPECT_NE(output().find(";;; ERROR: FUNCALL with function FT-MISSING discovered a missing global variable for an "
                          "optional argument."),
            std::string::npos)
      << output();
}

// Floats become integers by dropping the fraction, towards zero: 2.7 gives 2 and -2.7 gives -2.
// Text is not converted: the string "9" is no integer, and the symbol ABC is no string.
TEST_F(FuncallTest, ArgumentsAreConvertedByParameterType) {
  struct Case {
    const char* text;
    const char* value;
    const char* message;  // null: no error
  } cases[] = {
      {"(funcall 'ft-int 2.7)", "2", nullptr},
      {"(funcall 'ft-int -2.7)", "-2", nullptr},
      {"(funcall 'ft-int 9)", "9", nullptr},
      {"(funcall 'ft-int \"9\")", "<error>",
       ";;; ERROR: FUNCALL with function FT-INT needs integer or float argument, not type STRING."},
      {"(funcall 'ft-ptr 1)", "<error>",
       ";;; ERROR: FUNCALL with function FT-PTR needs external pointer argument, not type INTEGER."},
      {"(funcall 'ft-str 'abc)", "<error>", ";;; ERROR: FUNCALL with function FT-STR needs string argument, not type SYMBOL."},
      {"(funcall 'string-to-symbol 'abc)", "<error>",
       ";;; ERROR: FUNCALL with function STRING-TO-SYMBOL needs string argument, not type SYMBOL."},
      {"(funcall 'ft-str \"abc\")", "1", nullptr},
      {"(funcall 'ft-bool 3)", "T", nullptr},
      {"(funcall 'ft-bool 0)", "NIL", nullptr},
      {"(funcall 'ft-void)", "T", nullptr},
      {"(funcall 'ft-sym)", "ABC", nullptr},
      {"(funcall 'ft-no-text)", "NIL", nullptr},
  };
  for (const Case& c : cases) {
    // Without this, a message left by an earlier row could satisfy the search.
    clear_output();
    EXPECT_EQ(eval(c.text), c.value) << c.text;
    if (c.message != nullptr) {
      EXPECT_NE(output().find(c.message), std::string::npos) << c.text << "\n" << output();
    }
  }
}

TEST_F(FuncallTest, ADoubleTakesTwoCellsAndTheOthersFollowIt) {
  EXPECT_EQ(eval("(funcall 'ft-mix 1.5 'y 41)"), "1041");
  EXPECT_EQ(first_double, 1.5);
  // Four cells for three arguments: two for the double and one each for Y and Z.
  EXPECT_EQ(last_count, 4);
}

TEST_F(FuncallTest, AHostCallTakesAtMostFortyCells) {
  floats_called = 0;
  // The closing parenthesis is left off, so that the same text can be ended at 20 arguments or
  // carried on to 21.
  std::string twenty = "(funcall 'ft-floats";
  for (int i = 0; i < 20; ++i) twenty += " 1.0";
  // 20 doubles of two cells each make 40, exactly the limit, which is still accepted.
  EXPECT_EQ(eval(twenty + ")"), "40");
  EXPECT_EQ(floats_called, 1);
  // 21 doubles are 42 cells: a continuable error, and the function is not called.
  clear_output();
  EXPECT_EQ(eval(twenty + " 2.0)"), "0");
  // Still 1 from the call before: the refused call gave 0 without entering the function.
  EXPECT_EQ(floats_called, 1);
  EXPECT_NE(output().find(";;; ERROR: FUNCALL with function FT-FLOATS has 42 arguments. Only 40 are supported."),
            std::string::npos)
      << output();
}

TEST_F(FuncallTest, ADualFunctionIsToldItsArgumentsAreValues) {
  // The value -1 means not called, which neither state of the flag can be mistaken for.
  dual_seen = -1;
  EXPECT_EQ(eval("(funcall 'ft-dual 1 2 3)"), "3");
  EXPECT_EQ(dual_seen, 1);
  EXPECT_EQ(dual_call_flag, 0);
  dual_seen = -1;
  EXPECT_EQ(eval("(funcall 'ft-int 1)"), "1");
  // FT-INT never touches the flag, so a 0 here means that calling an ordinary function does not
  // leave it raised.
  EXPECT_EQ(dual_call_flag, 0);
}

TEST_F(FuncallTest, HostCodeCallsWithANullEndedList) {
  EXPECT_EQ(host_funcall(Y("+"), {I(1), I(2), I(3)}), I(6));
  // Objects are compared by pointer, so this also needs two sequences with the same elements to be
  // one object.
  EXPECT_EQ(host_funcall(Y("FT-PAIR"), {I(1)}), a_create_sequence(std::vector<kel_object>{I(1), I(2)}.data(), 2));
  FCALL* f = find_function(Y("FT-INTERNAL"));
  // By name an internal function is refused; its record is called.
  clear_output();
  EXPECT_EQ(host_funcall(Y("FT-INTERNAL"), {}), nullptr);
  EXPECT_NE(output().find("The function FT-INTERNAL cannot be called directly by the user."), std::string::npos);
  EXPECT_EQ(host_funcall(fcall_value(f), {}), I(7));
  // The record's function cell is accepted as well as the value made by fcall_value.
  EXPECT_EQ(host_funcall(f->function_cell, {}), I(7));
  EXPECT_EQ(host_funcall(nullptr, {}), nullptr);
  EXPECT_NE(output().find("FUNCALL expected a function name symbol or function object, not <NULL>."),
            std::string::npos)
      << output();
}

TEST_F(FuncallTest, KelFunctionsRunOverTheArgumentCells) {
  ASSERT_EQ(eval("(def-kel-fun ft-add3 (?a ?b ?c) (bind ?t (+ ?a ?b)) (+ ?t ?c))"), "T");
  // Taken before the calls, to show that arguments, the local ?t and nested calls leave the stack
  // as high as they found it.
  VALUE_CELL* top = value_stack_top;
  EXPECT_EQ(host_funcall(Y("FT-ADD3"), {I(1), I(2), I(3)}), I(6));
  EXPECT_EQ(value_stack_top, top);
  EXPECT_EQ(eval("(funcall #'ft-add3 10 20 30)"), "60");
  ASSERT_EQ(eval("(def-kel-fun ft-rec (?n) (if (<= ?n 0) then 0 else (+ 1 (funcall 'ft-rec (- ?n 1)))))"), "T");
  // Each level adds 1 and calls itself through FUNCALL until ?n is 0, so 25 calls are open at the
  // deepest point, each needing its own argument cells intact.
  EXPECT_EQ(eval("(ft-rec 25)"), "25");
  EXPECT_EQ(value_stack_top, top);

  // Host code that hands over too few cells is refused.
  FCALL* add3 = find_function(Y("FT-ADD3"));
  // The arguments are laid just above the current top, and the top itself is not moved by hand.
  VALUE_CELL* cells = value_stack_top + 1;
  cells[0] = cell_of_value(I(1));
  clear_output();
  bool failed = false;
  {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "funcall test", 0);
    try {
      // The first argument is the name the error message blames, so it speaks of SEND although no
      // SEND is running.
      call_function(Y("SEND"), add3, 1, cells);
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(output().find("SEND with function FT-ADD3 expected at least 3 arguments, not 1."), std::string::npos)
      << output();
  // The call was left by a throw, and the top must be back in place after that too.
  EXPECT_EQ(value_stack_top, top);
}

TEST_F(FuncallTest, ArgumentCellsNeverRunPastTheValueStack) {
  std::vector<kel_object> many(60, I(1));
  many.push_back(nullptr);
  VALUE_CELL* saved = value_stack_top;
  // Leaves about 20 cells of room for 60 arguments, so the overflow comes while they are being
  // laid down, without having to fill the stack first.
  value_stack_top = value_stack + kValueStackCells - 20;
  bool failed = false;
  clear_output();
  {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "funcall test", 0);
    try {
      a_funcall(Y("+"), many.data());
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      failed = true;
    }
  }
  // This test moved the top itself, so it puts the saved one back itself; later evaluations would
  // otherwise start on a nearly full stack.
  value_stack_top = saved;
  EXPECT_TRUE(failed);
  EXPECT_NE(output().find("Value stack overflow"), std::string::npos) << output();
}

TEST_F(FuncallTest, HandlersAreCalledByName) {
  ASSERT_EQ(eval("(def-kel-fun ft-handler (?e ?l ?f ?r ?s ?fa ?c ?sg) (printout t \"got \" ?e t) t)"), "T");
  // Eight values for the handler's eight parameters, in order; VALUE-ERROR lands in ?e, which is
  // the one printed.
  kel_object args[8] = {Y("VALUE-ERROR"), Y("TOP-LEVEL"), NIL_SYMBOL, NIL_SYMBOL, NIL_SYMBOL, I(-1), I(0), I(0)};
  clear_output();
  EXPECT_EQ(error_hooks.call_function(Y("FT-HANDLER"), args, 8), T_SYMBOL);
  EXPECT_NE(output().find("got VALUE-ERROR"), std::string::npos) << output();
}

TEST_F(FuncallTest, DefKelFunWritesTheRecord) {
  ASSERT_EQ(eval("(def-kel-fun ft-two (?a ?b) (create$ ?b ?a))"), "T");
  FCALL* f = find_function(Y("FT-TWO"));
  ASSERT_NE(f, nullptr);
  // The mask picks out three kind bits, and the comparison demands that KEL is set and the other
  // two are clear.
  EXPECT_EQ(f->flags & (kFnKel | kFnHost | kFnSpecialForm), kFnKel);
  EXPECT_EQ(f->result_type, KW_KEL_OBJECT);
  EXPECT_EQ(f->required_count, 2);
  EXPECT_EQ(f->declared_count, 2);
  const char* names[] = {"A", "B"};
  int i = 0;
  for (const ARG_SPEC* p = f->parameters; p != nullptr; p = p->next, ++i) {
    // Stops a list that is too long before names[i] reads past its two entries; the count after
    // the loop catches one that is too short.
    ASSERT_LT(i, 2);
    // The record keeps parameter names without the question mark: ?a is stored as A.
    EXPECT_EQ(p->name, Y(names[i]));
    EXPECT_EQ(p->flags, kArgRequired | kArgValue);
    EXPECT_EQ(p->type, KW_KEL_OBJECT);
    EXPECT_EQ(p->default_value, NIL_SYMBOL);
  }
  EXPECT_EQ(i, 2);
  ASSERT_NE(f->print_representation, nullptr);
  EXPECT_NE(std::string(f->print_representation).find("(DEF-KEL-FUN FT-TWO"), std::string::npos);
  EXPECT_NE(f->code.kel_code, nullptr);

  // A redefinition rewrites the same record; under CONSERVE-MEM without text.
  conserve_memory = 1;
  clear_output();
  EXPECT_EQ(eval("(def-kel-fun ft-two () 2)"), "T");
  conserve_memory = 0;
  // The whole output is compared, so the redefinition may print this warning and nothing else.
  EXPECT_EQ(output(), ";;; WARNING: Redefining DEF-KEL-FUN FT-TWO.\n");
  // The record stays at the same address, so a pointer taken before the redefinition, like f, sees
  // the new definition.
  EXPECT_EQ(find_function(Y("FT-TWO")), f);
  EXPECT_EQ(f->required_count, 0);
  EXPECT_EQ(f->declared_count, 0);
  EXPECT_EQ(f->parameters, nullptr);
  EXPECT_EQ(f->print_representation, nullptr);
  EXPECT_EQ(eval("(ft-two)"), "2");

  // A body that fails leaves the record without code, and calls are refused.
  EXPECT_EQ(eval("(def-kel-fun ft-two (?x) (+ ?x ?nowhere))"), "T");
  // The definition itself still returned T, so the missing code is what tells a failed body from a
  // usable one.
  EXPECT_EQ(f->code.kel_code, nullptr);
  clear_output();
  EXPECT_EQ(eval("(funcall 'ft-two 1)"), "<error>");
  EXPECT_NE(output().find("FUNCALL has called the function FT-TWO, which has not yet been properly defined."),
            std::string::npos)
      << output();
}

}  // namespace
