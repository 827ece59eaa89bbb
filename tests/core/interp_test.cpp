// The interpreter: compiled code run on the value stack, every special
// form, the type conversions, the error exits and the stack limits.
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"

namespace {

// Test built-ins.
HostCell add_fn(const HostCell* a, int32_t) {
  // The sum is made in uint32_t because signed overflow is undefined in C++. Unsigned addition
  // wraps, so 2147483647 + 1 comes back as INT32_MIN, which the arithmetic test below relies on.
  return cell_of_int(static_cast<int32_t>(static_cast<uint32_t>(int_of_cell(a[0])) + static_cast<uint32_t>(int_of_cell(a[1]))));
}
// A double fills two argument cells, so the first parameter starts at a[0] and the second at a[2].
// Reading a[1] would pick up the middle of the first number.
HostCell fadd_fn(const HostCell* a, int32_t) { return cell_of_double(double_of_cell(a[0]) + double_of_cell(a[2])); }
HostCell half_fn(const HostCell* a, int32_t) { return cell_of_double(double_of_cell(a[0]) / 2); }
// Returns n itself, which makes the argument count handed over by the interpreter visible to a
// test.
HostCell count_fn(const HostCell*, int32_t n) { return cell_of_value(intern_integer(n)); }
HostCell len_fn(const HostCell* a, int32_t) { return cell_of_int(static_cast<int32_t>(std::strlen(text_of_cell(a[0])))); }
// Only NIL counts as false here, so the integer 0 gives true.
HostCell boolp_fn(const HostCell* a, int32_t) { return cell_of_bool(value_of_cell(a[0]) != NIL_SYMBOL); }
// Passes its cell through unchanged. Since ID is registered with a :KEL-OBJECT result, wrapping a
// constant in it leaves the value's real type to be found at run time, and the tests use it to
// reach those conversions.
HostCell identity_fn(const HostCell* a, int32_t) { return a[0]; }
int void_calls = 0;
HostCell void_fn(const HostCell*, int32_t) {
  ++void_calls;
  return 0;
}
kel_object seen_function = nullptr;
// Records current_function as it stands during the call. SetUp registers it both as SEE and as
// ERROR, so the two names can be compared.
HostCell see_function_fn(const HostCell*, int32_t) {
  seen_function = current_function;
  return cell_of_value(T_SYMBOL);
}
// There is no return statement, so this relies on a_error not coming back to its caller.
HostCell fail_fn(const HostCell*, int32_t) { a_error(DEFAULT_ERROR_SYMBOL, "failing on purpose"); }
VALUE_CELL* top_seen = nullptr;
// Captures the published stack top while the call is running, as it has moved back by the time the
// test can look.
HostCell top_fn(const HostCell*, int32_t) {
  top_seen = value_stack_top;
  return cell_of_value(T_SYMBOL);
}

class EvalTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The counter is a namespace variable and outlives a test, so it starts again from 0 here.
    void_calls = 0;
    host("ADD", ":INTEGER", add_fn, "A 101100i B 101100i ");
    host("FADD", ":FLOAT", fadd_fn, "A 101100f B 101100f ");
    host("HALF", ":FLOAT", half_fn, "A 101100f ");
    host("COUNT", ":KEL-OBJECT", count_fn, "ITEMS 011100a ");
    host("LEN", ":INTEGER", len_fn, "S 101100s ");
    host("BOOLP", ":BOOLEAN", boolp_fn, "X 101100a ");
    host("ID", ":KEL-OBJECT", identity_fn, "X 101100a ");
    host("VOID", ":VOID", void_fn, "");
    host("SEE", ":KEL-OBJECT", see_function_fn, "");
    // ERROR gets the recording function, not one that raises, so a test can call it and then read
    // which name was current.
    host("ERROR", ":KEL-OBJECT", see_function_fn, "");
    host("FAIL", ":KEL-OBJECT", fail_fn, "");
    host("TOP", ":KEL-OBJECT", top_fn, "");
  }
  // Checks that an evaluation gave back what it took: value stack, frame base, restart frames and
  // nesting depth. It must hold after errors as well as after normal ends, or the next evaluation
  // would start from a shifted stack.
  void expect_clean_stack() {
    EXPECT_EQ(value_stack_top, value_stack);
    EXPECT_EQ(frame_base, value_stack);
    EXPECT_EQ(restart_depth, 0);
    EXPECT_EQ(eval_depth(), 0);
  }
  // (IF (EQ ?n 0) 1 (F (ADD ?n -1))) style recursion: (NAME n) counts n
  // down to 0 and gives 0.
  FCALL* countdown_function(const char* name) {
    // The record is made before the body because the body's tree calls f itself; compile_kel_fun
    // then attaches the code to the existing record.
    FCALL* f = make_function_record(nullptr, 0, 1, 0, nullptr, Y(name), S(name), KW_KEL_OBJECT, KW_MSC, NIL_SYMBOL,
                                    S(""), parse_arg_specs("N 101100a "), 0, 0, 0, 0, 0, 0, 0, 1);
    EXPR_NODE* plist = call("# arg_list #", {rhs("N")});
    // With N = 2 the calls go 2, 1, 0 and the last one returns the constant 0 through the others.
    // Recursion depth is therefore the argument plus one, which lets the tests choose how deep to
    // go.
    EXPR_NODE* body = call("IF", {call("EQ", {rhs("N"), leaf(I(0))}), leaf(I(0)),
                                  call(f, {call("ADD", {rhs("N"), leaf(I(-1))})})});
    compile_kel_fun(f, plist, body);
    return f;
  }
};

TEST_F(EvalTest, ArithmeticAndConversionsOfCompiledCode) {
  EXPECT_EQ(value(call("ADD", {leaf(I(2)), leaf(I(3))})), I(5));
  // A FLOAT to an :INTEGER parameter is truncated toward zero.
  EXPECT_EQ(value(call("ADD", {leaf(F(2.9)), call("ID", {leaf(F(-1.9))})})), I(1));
  // The wrapped sum must survive the trip back into an INTEGER value with its sign.
  EXPECT_EQ(value(call("ADD", {leaf(I(2147483647)), leaf(I(1))})), I(INT32_MIN));
  // An INTEGER to a :FLOAT parameter, and a double result, two cells each.
  EXPECT_EQ(value(call("FADD", {leaf(I(1)), call("ID", {leaf(I(2))})})), F(3.0));
  // The integer 3 becomes 3.0 for HALF, which gives 1.5, and adding 0.25 gives 1.75. The two-cell
  // result has to land exactly where the first parameter of FADD is read.
  EXPECT_EQ(value(call("FADD", {call("HALF", {leaf(I(3))}), leaf(F(0.25))})), F(1.75));
  // A :FLOAT result to an :INTEGER parameter (86): 2.9 gives 2, -2.9 gives -2.
  EXPECT_EQ(value(call("ADD", {call("HALF", {leaf(F(5.8))}), leaf(I(0))})), I(2));
  EXPECT_EQ(value(call("ADD", {call("HALF", {leaf(F(-5.8))}), leaf(I(0))})), I(-2));
  // Texts and booleans.
  EXPECT_EQ(value(call("LEN", {call("ID", {leaf(S("abcd"))})})), I(4));
  EXPECT_EQ(value(call("BOOLP", {leaf(NIL_SYMBOL)})), NIL_SYMBOL);
  // The integer 0 is not NIL, so it is true.
  EXPECT_EQ(value(call("BOOLP", {leaf(I(0))})), T_SYMBOL);
  // Rest arguments are counted in cells.
  EXPECT_EQ(value(call("COUNT", {leaf(I(1)), leaf(I(2)), leaf(I(3))})), I(3));
  // A :VOID expression wanted as a value is T.
  EXPECT_EQ(value(call("VOID")), T_SYMBOL);
  // Shows that the call really ran once, as T alone could also come from code that skipped it.
  EXPECT_EQ(void_calls, 1);
  // Results by the code's own type.
  EXPECT_EQ(run(call("ADD", {leaf(I(40)), leaf(I(2))}), KW_INTEGER), 42u);
  // Asked for as :BOOLEAN the result is the raw host 1, whereas the same kind of call through
  // value() gives the symbol T.
  EXPECT_EQ(run(call("BOOLP", {leaf(T_SYMBOL)}), KW_BOOLEAN), 1u);
  expect_clean_stack();
}

TEST_F(EvalTest, RunTimeTypeErrors) {
  struct Case {
    EXPR_NODE* tree;
    const char* message;
  };
  // The wrong values come through ID or BOOLP, so the mismatch appears when the code runs. The
  // trees are built when the array is initialized, before the loop starts.
  const Case cases[] = {
      {call("ADD", {call("ID", {leaf(S("a"))}), leaf(I(1))}), "Argument has type STRING, not integer or float as needed."},
      // A boolean-valued call to an :INTEGER parameter: T is no number.
      {call("ADD", {call("BOOLP", {leaf(I(1))}), leaf(I(1))}), "Argument has type SYMBOL, not integer or float as needed."},
      {call("FADD", {call("ID", {leaf(Y("X"))}), leaf(I(1))}), "Argument has type SYMBOL, not integer or float as needed."},
      {call("LEN", {call("ID", {leaf(I(1))})}), "Argument has type INTEGER, not string as needed."},
  };
  for (const Case& c : cases) {
    // Old output is dropped first, so a message from the case before cannot satisfy this one's
    // check.
    clear_output();
    run(c.tree);
    EXPECT_TRUE(thrown) << c.message;
    EXPECT_TRUE(error_says(c.message)) << err_text();
    EXPECT_EQ(error_info->exception, TYPE_ERROR_SYMBOL);
    // The error strikes while arguments are being prepared, so the stack must be cleared by the
    // unwinding and not by a normal return.
    expect_clean_stack();
  }
}

TEST_F(EvalTest, OrAndProgn) {
  EXPECT_EQ(value(call("OR")), NIL_SYMBOL);
  EXPECT_EQ(value(call("AND")), T_SYMBOL);
  EXPECT_EQ(value(call("PROGN")), NIL_SYMBOL);
  // OR stops at 3, the first value that is not NIL. If FAIL were still evaluated it would raise an
  // error, so the check on thrown proves the jump.
  EXPECT_EQ(value(call("OR", {leaf(NIL_SYMBOL), leaf(I(3)), call("FAIL")})), I(3));
  EXPECT_FALSE(thrown);  // the jump skips the rest
  EXPECT_EQ(value(call("OR", {leaf(NIL_SYMBOL), leaf(NIL_SYMBOL)})), NIL_SYMBOL);
  // The mirror case: AND stops at the first NIL and gives it back without reaching FAIL.
  EXPECT_EQ(value(call("AND", {leaf(I(1)), leaf(NIL_SYMBOL), call("FAIL")})), NIL_SYMBOL);
  EXPECT_FALSE(thrown);
  EXPECT_EQ(value(call("AND", {leaf(I(1)), leaf(I(2))})), I(2));
  // The dropped results have different sizes: VOID leaves no value of its own and HALF leaves a
  // double of two cells. Dropping the wrong number of cells would spoil the 7 or the stack check
  // at the end.
  EXPECT_EQ(value(call("PROGN", {call("VOID"), call("HALF", {leaf(I(1))}), leaf(I(7))})), I(7));
  // Here the double comes last and is the value, so it must be turned into a FLOAT object and not
  // dropped.
  EXPECT_EQ(value(call("PROGN", {leaf(I(7)), call("HALF", {leaf(I(1))})})), F(0.5));
  expect_clean_stack();
}

TEST_F(EvalTest, IfWithAndWithoutElse) {
  EXPECT_EQ(value(call("IF", {leaf(T_SYMBOL), leaf(I(1)), leaf(I(2))})), I(1));
  EXPECT_EQ(value(call("IF", {leaf(NIL_SYMBOL), leaf(I(1)), leaf(I(2))})), I(2));
  // The condition's own value is the false result: NIL, not host 0.
  EXPECT_EQ(value(call("IF", {call("EQ", {leaf(I(1)), call("ID", {leaf(I(2))})}), leaf(I(1))})), NIL_SYMBOL);
  EXPECT_EQ(value(call("IF", {call("EQ", {leaf(I(2)), call("ID", {leaf(I(2))})}), leaf(I(1))})), I(1));
  // Branches of different types both become values.
  EXPR_NODE* mixed = call("IF", {call("ID", {leaf(T_SYMBOL)}), call("LEN", {leaf(S("abc"))}), leaf(NIL_SYMBOL)});
  // The branch taken yields a host integer and the other a constant object. Both paths must end
  // with the same kind of cell, so the length 3 arrives as an INTEGER object.
  EXPECT_EQ(value(mixed), I(3));
  EXPR_NODE* mixed_false =
      call("IF", {call("ID", {leaf(NIL_SYMBOL)}), call("LEN", {leaf(S("abc"))}), leaf(S("no"))});
  EXPECT_EQ(value(mixed_false), S("no"));
  // The branch not taken would leave a two-cell double, the one taken a single integer. The stack
  // height after the IF must not depend on the branch.
  EXPECT_EQ(value(call("IF", {call("ID", {leaf(NIL_SYMBOL)}), call("HALF", {leaf(I(1))}), leaf(I(5))})), I(5));
  // A host boolean condition as an :INTEGER result.
  EXPECT_EQ(run(call("IF", {call("BOOLP", {leaf(T_SYMBOL)}), leaf(I(8)), leaf(I(9))}), KW_INTEGER), 8u);
  expect_clean_stack();
}

TEST_F(EvalTest, WhileAndBindRunLoopsWithoutGrowingTheStack) {
  // (PROGN (BIND ?i 0) (WHILE (NOT (EQ ?i 1000)) DO (HALF 1) (VOID) (BIND ?i (ADD ?i 1))) ?i)
  EXPR_NODE* loop = call("WHILE", {call("NOT", {call("EQ", {rhs("I"), leaf(I(1000))})}), leaf(DO_SYMBOL),
                                   call("HALF", {leaf(I(1))}), call("VOID"),
                                   bind(rhs("I"), call("ADD", {rhs("I"), leaf(I(1))}))});
  EXPR_NODE* program = call("PROGN", {bind(rhs("I"), leaf(I(0))), loop, rhs("I")});
  EXPECT_EQ(value(program), I(1000));
  EXPECT_FALSE(thrown);
  EXPECT_EQ(void_calls, 1000);
  // WHILE wanted as a value is T.
  EXPECT_EQ(value(call("WHILE", {leaf(NIL_SYMBOL), leaf(DO_SYMBOL), call("VOID")})), T_SYMBOL);
  // A KEL-object condition.
  EXPR_NODE* loop2 = call("PROGN", {bind(rhs("J"), leaf(I(3))),
                                    call("WHILE", {call("NOT", {call("EQ", {rhs("J"), leaf(I(0))})}),
                                                   leaf(DO_SYMBOL),
                                                   bind(rhs("J"), call("ADD", {rhs("J"), leaf(I(-1))}))}),
                                    rhs("J")});
  EXPECT_EQ(value(loop2), I(0));
  expect_clean_stack();
}

TEST_F(EvalTest, EqEqualAndNot) {
  EXPECT_EQ(value(call("EQ", {leaf(I(1)), call("ID", {leaf(I(1))})})), T_SYMBOL);
  EXPECT_EQ(value(call("EQUAL", {leaf(S("a")), call("ID", {leaf(S("b"))})})), NIL_SYMBOL);
  // The two sequences come from separate Seq calls with equal contents, and EQ still answers T.
  EXPECT_EQ(value(call("EQ", {call("ID", {leaf(Seq({I(1)}))}), call("ID", {leaf(Seq({I(1)}))})})), T_SYMBOL);
  EXPECT_EQ(value(call("EQ", {call("HALF", {leaf(I(5))}), leaf(F(2.5))})), T_SYMBOL);
  // EQ compares across number types: HALF of 4 is the double 2.0, which equals the integer 2.
  EXPECT_EQ(value(call("EQ", {call("HALF", {leaf(I(4))}), leaf(I(2))})), T_SYMBOL);
  EXPECT_EQ(value(call("NOT", {leaf(NIL_SYMBOL)})), T_SYMBOL);
  EXPECT_EQ(value(call("NOT", {call("ID", {leaf(I(0))})})), NIL_SYMBOL);
  EXPECT_EQ(value(call("NOT", {call("EQ", {leaf(I(1)), call("ID", {leaf(I(2))})})})), T_SYMBOL);
  EXPECT_EQ(run(call("NOT", {call("ID", {leaf(NIL_SYMBOL)})}), KW_BOOLEAN), 1u);
  // EQ gives true and NOT turns it into the raw host 0, not the symbol NIL.
  EXPECT_EQ(run(call("NOT", {call("EQ", {leaf(I(2)), call("ID", {leaf(I(2))})})}), KW_BOOLEAN), 0u);
  // Two slotted variables compare in place.
  EXPR_NODE* both = call("PROGN", {bind(rhs("A"), leaf(I(4))), bind(rhs("B"), call("ID", {leaf(I(4))})),
                                   call("EQ", {rhs("A"), rhs("B")})});
  EXPECT_EQ(value(both), T_SYMBOL);
  expect_clean_stack();
}

TEST_F(EvalTest, GlobalVariablesAndSequenceReferences) {
  GLOBAL_VAR* g = make_global_variable(Y("*G*"));
  g->value = I(1);
  EXPECT_EQ(value(global(g)), I(1));
  // BIND both stores the value and returns it.
  EXPECT_EQ(value(bind(global(g), leaf(I(5)))), I(5));
  EXPECT_EQ(g->value, I(5));

  temporary_objects = 1;
  kel_object s1 = Seq({I(1), I(2)});
  kel_object s2 = Seq({I(3)});
  temporary_objects = 0;
  // The counts are read before the first bind, so the checks below measure changes only: one more
  // when the global takes s1, none when it takes s1 again, and back to r1 once s2 replaces it.
  uint32_t r1 = s1->aux, r2 = s2->aux;
  value(bind(global(g), leaf(s1)));
  EXPECT_EQ(s1->aux, r1 + 1);
  value(bind(global(g), leaf(s1)));  // the same sequence again: unchanged
  EXPECT_EQ(s1->aux, r1 + 1);
  value(bind(global(g), leaf(s2)));  // the old one is released once
  EXPECT_EQ(s1->aux, r1);
  EXPECT_EQ(s2->aux, r2 + 1);

  GLOBAL_VAR* unset = make_global_variable(Y("*UNSET*"));
  value(global(unset));
  // Reading a global that was never given a value is an error, not NIL.
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("The global variable *UNSET* is not properly defined."));
  EXPECT_EQ(error_info->exception, TYPE_ERROR_SYMBOL);
  expect_clean_stack();
}

TEST_F(EvalTest, OmittedOptionalReadsItsGlobalAtRunTime) {
  // The argument may be left out, and the specification then names the global that supplies it.
  host("OPTG", ":KEL-OBJECT", identity_fn, "X 001100a ?*OPT-DEFAULT* ");
  GLOBAL_VAR* g = make_global_variable(Y("*OPT-DEFAULT*"));
  g->value = I(1);
  EXPR_NODE* tree = call("OPTG");
  KEL_CODE* code = compile(tree);
  ASSERT_NE(code, nullptr);
  // The code was compiled while the global held 1. Getting 2 below shows that it reads the
  // variable at each evaluation; a default fixed at compile time would still give 1.
  g->value = I(2);
  EXPECT_EQ(object_of_cell(eval(code, nullptr, nullptr)), I(2));
  free_code_object(code);
}

TEST_F(EvalTest, SequencesAndSegments) {
  kel_object s = Seq({I(2), I(3)});
  // SEGMENT splices the elements of its sequence into the one being built, so 1, (2 3), 4 becomes
  // four elements and not three.
  EXPECT_EQ(value(call("BUILD$", {leaf(I(1)), call("SEGMENT", {leaf(s)}), leaf(I(4))})), Seq({I(1), I(2), I(3), I(4)}));
  EXPECT_EQ(value(call("BUILD$")), Seq({}));
  EXPR_NODE* nested = call("BUILD$", {call("BUILD$", {leaf(I(1))}), leaf(I(2))});
  // Without SEGMENT the inner sequence stays a single element.
  EXPECT_EQ(value(nested), Seq({Seq({I(1)}), I(2)}));

  temporary_objects = 1;
  kel_object fresh = value(call("BUILD-SUBSEQ", {leaf(I(77)), leaf(I(78))}));
  temporary_objects = 0;
  EXPECT_EQ(fresh->aux, 0u);  // its one reference given back

  // The integer 5 has no elements to splice, so the error is raised while the outer sequence is
  // half built.
  value(call("BUILD$", {call("SEGMENT", {leaf(I(5))})}));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("The value 5 is not a sequence and thus cannot be expanded."));
  EXPECT_EQ(error_info->exception, VALUE_ERROR_SYMBOL);
  expect_clean_stack();
}

// The fact base and the schema system as the tests see them.
std::vector<kel_object> asserted;
std::vector<std::vector<kel_object>> schema_calls;
// Starts at -1, which is neither value the flag is checked for, so a service that was never called
// cannot pass.
int defschema_seen = -1;

TEST_F(EvalTest, FactAndSchemaForms) {
  // These vectors are shared by the lambdas and the test and are not part of the fixture, so they
  // are emptied by hand.
  asserted.clear();
  schema_calls.clear();
  eval_services.assert_fact = [](kel_object p) {
    asserted.push_back(p);
    return a_string_to_symbol("FACT-1");
  };
  eval_services.assert_schema_data = [](const kel_object* v, int32_t n, int32_t f1, int32_t f2, int32_t, int32_t) {
    // The values are copied out, as the service gets only a pointer and a length and the test
    // compares them after the call has ended.
    std::vector<kel_object> c(v, v + n);
    // Packs the two flags into one extra element: 1 and 1 give 11, as for DEFSCHEMA, and 0 and 0
    // give 0, as for SCHEMA_ASSERT.
    c.push_back(intern_integer(f1 * 10 + f2));
    schema_calls.push_back(c);
    defschema_seen = defschema_flag;
    return a_string_to_symbol("SCHEMA-DONE");
  };
  eval_services.modify_schema_data = [](const kel_object* v, int32_t n, int32_t, int32_t, int32_t) {
    schema_calls.push_back(std::vector<kel_object>(v, v + n));
    return a_string_to_symbol("MODIFIED");
  };
  eval_services.retract_schema_data = [](const kel_object* v, int32_t n, int32_t) {
    schema_calls.push_back(std::vector<kel_object>(v, v + n));
  };
  kel_object p = Seq({Y("A"), I(1)});
  EXPECT_EQ(value(call("ASSERT", {call("BUILD$", {leaf(Y("A")), leaf(I(1))})})), Y("FACT-1"));
  // The extra argument 9 does not reach assert_fact; only the sequence is recorded.
  EXPECT_EQ(value(call("SLOW_ASSERT", {leaf(p), leaf(I(9))})), Y("FACT-1"));
  ASSERT_EQ(asserted.size(), 2u);
  EXPECT_EQ(asserted[0], p);
  EXPECT_EQ(asserted[1], p);

  EXPECT_EQ(value(call("DEFSCHEMA", {leaf(Y("S")), leaf(SLOT_NAME), call("SEGMENT", {leaf(Seq({I(1), I(2)}))})})),
            Y("SCHEMA-DONE"));
  // The flag is up while the service runs and down again afterwards. If it stayed up, the
  // SCHEMA_ASSERT that follows would be seen as a DEFSCHEMA.
  EXPECT_EQ(defschema_seen, 1);
  EXPECT_EQ(defschema_flag, 0);
  EXPECT_EQ(value(call("SCHEMA_ASSERT", {leaf(Y("S"))})), Y("SCHEMA-DONE"));
  EXPECT_EQ(defschema_seen, 0);
  EXPECT_EQ(value(call("MODIFY", {leaf(Y("S")), leaf(I(3))})), Y("MODIFIED"));
  // SCHEMA_RETRACT is :VOID: as a value it is T; the schema name stays as
  // its own result.
  EXPECT_EQ(value(call("SCHEMA_RETRACT", {leaf(Y("S")), leaf(I(4))})), T_SYMBOL);
  EXPECT_EQ(run(call("SCHEMA_RETRACT", {leaf(Y("S"))}), KW_VOID), obj(Y("S")));
  // The order is DEFSCHEMA, SCHEMA_ASSERT, MODIFY and two retractions, so index 3 is the
  // retraction with the argument 4.
  ASSERT_EQ(schema_calls.size(), 5u);
  std::vector<kel_object> first = {Y("S"), SLOT_NAME, I(1), I(2), I(11)};
  EXPECT_EQ(schema_calls[0], first);
  std::vector<kel_object> second = {Y("S"), I(0)};
  EXPECT_EQ(schema_calls[1], second);
  std::vector<kel_object> retract = {Y("S"), I(4)};
  EXPECT_EQ(schema_calls[3], retract);
  expect_clean_stack();
}

TEST_F(EvalTest, TimePrintsOneLineAndGivesTheValue) {
  STREAM* debug = open_string_stream(nullptr, "w");
  kel_object saved = *debug_io_cell;
  *debug_io_cell = stream_value(debug);
  EXPECT_EQ(value(call("TIME", {call("VOID"), leaf(I(6))})), I(6));
  std::string text = text_of(debug);
  *debug_io_cell = saved;
  // The measured time varies, so only the length and the fixed ends are compared. ASSERT_EQ leaves
  // the test on failure, which is why the debug cell is put back before it.
  ASSERT_EQ(text.size(), std::string("Timing:  0.000 Sec.\n").size()) << text;
  EXPECT_EQ(text.substr(0, 9), "Timing:  ");
  EXPECT_EQ(text.substr(text.size() - 6), " Sec.\n");
}

TEST_F(EvalTest, VariablesOfPatternAndJoinTests) {
  // A pattern test: the values bound so far along the drive, by index.
  kel_object bound[] = {I(10), I(20), I(30)};
  EXPR_NODE* test = call("EQ", {pattern_var("X", 1, 2), current_element()});
  EXPECT_EQ(run(test, KW_BOOLEAN, I(30), bound, 1), 1u);
  EXPECT_EQ(run(call("EQ", {pattern_var("X", 1, 2), current_element()}), KW_BOOLEAN, I(31), bound, 1), 0u);

  // A join test: the binding vector of the partial match and the
  // right-hand instantiation, read through the fact base.
  eval_services.rhs_bind_value = [](const RHS_BIND* bind, int32_t i) {
    return reinterpret_cast<kel_object const*>(bind)[i];
  };
  // The join compares left[2] with right[1], both B. Element 0 of either array is not used by
  // these trees.
  kel_object left[] = {I(0), Y("A"), Y("B")};
  kel_object right[] = {I(0), Y("B")};
  void* vector[] = {left};
  EXPR_NODE* join = call("EQ", {join_var("Y", 1, 2), pattern_var("Y", 2, 1)});
  EXPECT_EQ(run(join, KW_BOOLEAN, vector, right), 1u);
  // Read twice: loaded once into slots by the prologue.
  EXPR_NODE* twice = call("BUILD$", {join_var("Y", 1, 1), join_var("Y", 1, 1), pattern_var("Z", 2, 1),
                                     pattern_var("Z", 2, 1)});
  EXPECT_EQ(object_of_cell(run(twice, KW_KEL_OBJECT, vector, right)), Seq({Y("A"), Y("A"), Y("B"), Y("B")}));
  expect_clean_stack();
}

TEST_F(EvalTest, KelFunctionsCallInPlaceAndRecurse) {
  FCALL* add3 = kel_function("ADD3", "A 101100a B 101100a ", {"A", "B"},
                             call("ADD", {rhs("A"), call("ADD", {rhs("B"), leaf(I(3))})}));
  // Works out as 1 + (2 + 3) = 6, with a call inside the argument of another call.
  EXPECT_EQ(value(call(add3, {leaf(I(1)), leaf(I(2))})), I(6));
  FCALL* down = countdown_function("DOWN");
  EXPECT_EQ(value(call(down, {leaf(I(30))})), I(0));
  EXPECT_FALSE(thrown);
  // The callee's arguments sit above the caller's published stack top.
  top_seen = nullptr;
  FCALL* probe = kel_function("PROBE", "A 101100a ", {"A"}, call("TOP"));
  value(call("BUILD$", {leaf(I(1)), call(probe, {leaf(I(2))})}));
  EXPECT_GE(top_seen, value_stack + 3);

  // A body that is an empty PROGN leaves the function without a usable definition, so calling it
  // is reported as an undefined function.
  FCALL* empty = kel_function("HOLLOW", "", {}, call("PROGN"));
  value(call(empty));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("The undefined function HOLLOW has been called. It needs a valid definition."));
  expect_clean_stack();
}

TEST_F(EvalTest, CurrentFunctionDuringCalls) {
  current_function = Y("OUTER");
  value(call("SEE"));
  EXPECT_EQ(seen_function, Y("SEE"));
  // ERROR and CERROR keep the caller's name for the error context.
  value(call("ERROR"));
  EXPECT_EQ(seen_function, Y("OUTER"));
  FCALL* f = kel_function("INNER", "", {}, call("ERROR"));
  value(call(f));
  // ERROR leaves the name alone, so it sees the KEL function that called it. Once that function
  // returns, OUTER is current again.
  EXPECT_EQ(seen_function, Y("INNER"));
  EXPECT_EQ(current_function, Y("OUTER"));
}

TEST_F(EvalTest, ErrorUnwindingPastEvaluationsRestoresTheirState) {
  current_function = Y("OUTER");
  current_location = 2;
  FCALL* inner = kel_function("BREAKS", "A 101100a ", {"A"}, call("FAIL"));
  // The sequence is half built and holds A when the inner call fails, so the unwinding has to drop
  // live values from two nested functions.
  FCALL* outer = kel_function("CALLS", "A 101100a ", {"A"}, call("BUILD$", {rhs("A"), call(inner, {rhs("A")})}));
  value(call(outer, {leaf(I(1))}));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("failing on purpose"));
  expect_clean_stack();
  EXPECT_EQ(current_function, Y("OUTER"));
  // The location was set to 2 beforehand so that a plain reset to a default could not pass for a
  // restore.
  EXPECT_EQ(current_location, 2);
  // The engine goes on.
  EXPECT_EQ(value(call("ADD", {leaf(I(1)), leaf(I(1))})), I(2));
}

TEST_F(EvalTest, ContinuousModeAbandonsOnlyTheInnermostEvaluation) {
  continuous_mode = 1;
  FCALL* inner = kel_function("BREAKS2", "", {}, call("FAIL"));
  // Only the evaluation of BREAKS2 is given up. Its NIL becomes the middle element and the outer
  // code carries on to 3.
  EXPECT_EQ(value(call("BUILD$", {leaf(I(1)), call(inner), leaf(I(3))})), Seq({I(1), NIL_SYMBOL, I(3)}));
  EXPECT_FALSE(thrown);
  // Failed code of type :INTEGER or :BOOLEAN gives host 0; :KEL-OBJECT NIL.
  continuous_mode = 1;
  // The failing argument ends the whole evaluation, so the result is 0 and not 0 + 1.
  EXPECT_EQ(run(call("ADD", {call("FAIL"), leaf(I(1))}), KW_INTEGER), 0u);
  EXPECT_EQ(run(call("BOOLP", {call("FAIL")}), KW_BOOLEAN), 0u);
  EXPECT_EQ(value(call("FAIL")), NIL_SYMBOL);
  EXPECT_FALSE(thrown);
  expect_clean_stack();
}

TEST_F(EvalTest, FortyArgumentCellsWorkAndFortyOneAreRefused) {
  auto args = [](int n, EXPR_NODE* extra) {
    EXPR_NODE* first = nullptr;
    EXPR_NODE** tail = &first;
    for (int i = 0; i < n; ++i) {
      *tail = leaf(I(i));
      // tail points at the link to fill next, first the list head and then the next field of the
      // last node, so the list keeps argument order without a special case for the first one.
      tail = &(*tail)->next;
    }
    *tail = extra;
    return make_expr_node(fcall_value(fn("COUNT")), first);
  };
  EXPECT_EQ(value(args(40, nullptr)), I(40));
  clear_output();
  EXPECT_EQ(value(args(41, nullptr)), NIL_SYMBOL);
  // Too many arguments give a message and NIL but no throw, unlike the type errors above.
  EXPECT_FALSE(thrown);
  EXPECT_TRUE(error_says("Function COUNT has 41 arguments. Only 40 are supported."));
  EXPECT_EQ(run(call("ADD", {args(41, nullptr), leaf(I(1))}), KW_INTEGER), 0u);
  expect_clean_stack();
}

TEST_F(EvalTest, DeepRecursionIsAStackOverflowAndTheEngineGoesOn) {
  FCALL* down = countdown_function("DEEP");
  value(call(down, {leaf(I(100000))}));
  EXPECT_TRUE(thrown);
  EXPECT_EQ(error_info->exception, STACK_OVERFLOW_SYMBOL);
  EXPECT_TRUE(error_says("Evaluation nested too deeply: the restart stack is full."));
  expect_clean_stack();
  // The same function runs again with a small argument, which shows that the overflow left neither
  // the stacks nor the function damaged.
  EXPECT_EQ(value(call(down, {leaf(I(10))})), I(0));
  EXPECT_FALSE(thrown);

  // In continuous mode the innermost evaluation that still has a frame
  // returns NIL and the recursion unwinds normally.
  continuous_mode = 1;
  // The value is not checked here, only that the stacks are level again after the recursion has
  // unwound.
  value(call(down, {leaf(I(100000))}));
  continuous_mode = 0;
  expect_clean_stack();
}

// A handler written in KEL needs an evaluation of its own: with the restart
// stack full that evaluation fails at once instead of raising the overflow
// again from inside its own report.
KEL_CODE* handler_code = nullptr;
int handler_runs = 0;
TEST_F(EvalTest, HandlerOfARestartOverflowCannotRecurse) {
  // Compiled beforehand, so the handler only has to evaluate while the restart stack is full.
  handler_code = compile(call("ADD", {leaf(I(1)), leaf(I(1))}));
  ASSERT_NE(handler_code, nullptr);
  handler_runs = 0;
  // Answers that the handler exists, whatever name is asked for, so the error report goes on to
  // call_function.
  error_hooks.find_function = [](kel_object, int* required, int* declared) {
    *required = *declared = 8;
    return true;
  };
  error_hooks.call_function = [](kel_object, const kel_object*, int) {
    ++handler_runs;
    eval(handler_code, nullptr, nullptr);
    return NIL_SYMBOL;
  };
  global_handler = Y("HANDLER");
  value(call(countdown_function("DEEPER"), {leaf(I(100000))}));
  // Removed right after the run, so that later errors no longer reach this handler.
  global_handler = nullptr;
  EXPECT_TRUE(thrown);
  EXPECT_EQ(error_info->exception, STACK_OVERFLOW_SYMBOL);
  // One run is the point of the test: an overflow raised again from inside the handler would call
  // it a second time.
  EXPECT_EQ(handler_runs, 1);
  expect_clean_stack();
  free_code_object(handler_code);
}

TEST_F(EvalTest, ValueAndMarkStacksAreBounded) {
  // 1100 values at once on the value stack.
  EXPR_NODE* first = nullptr;
  EXPR_NODE** tail = &first;
  for (int i = 0; i < 1100; ++i) {
    *tail = leaf(I(i));
    tail = &(*tail)->next;
  }
  // BUILD$ needs its arguments on the stack together, so 1100 constants overflow it without deep
  // nesting.
  value(make_expr_node(fcall_value(fn("BUILD$")), first));
  EXPECT_TRUE(thrown);
  EXPECT_EQ(error_info->exception, STACK_OVERFLOW_SYMBOL);
  EXPECT_TRUE(error_says("Value stack overflow"));
  expect_clean_stack();

  // Ten nested BUILD$ forms fit the mark stack, eleven do not.
  auto nest = [](int depth) {
    EXPR_NODE* tree = leaf(I(0));
    // nest(2) gives (BUILD$ (BUILD$ 0)). The outer forms are still open while the innermost is
    // evaluated, so the depth equals the number of marks in use at once.
    for (int i = 0; i < depth; ++i) tree = call("BUILD$", {tree});
    return tree;
  };
  value(nest(10));
  EXPECT_FALSE(thrown);
  value(nest(11));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("Mark stack overflow"));
  expect_clean_stack();
}

TEST_F(EvalTest, AdaFunctionsPassNumbersAndRefuseTexts) {
  def_user_fun("ADA-ADD", "ada_add", ":INTEGER", ":ALSYS", "", "", add_fn, "A 101100i B 101100i ", 0, 0, 0, 0, 0, 0,
               0);
  def_user_fun("ADA-FADD", "ada_fadd", ":FLOAT", ":ALSYS", "", "", fadd_fn, "A 101100f B 101100f ", 0, 0, 0, 0, 0, 0,
               0);
  def_user_fun("ADA-LEN", "ada_len", ":INTEGER", ":ALSYS", "", "", len_fn, "S 101100s ", 0, 0, 0, 0, 0, 0, 0);
  def_user_fun("ADA-ID", "ada_id", ":STRING", ":ALSYS", "", "", identity_fn, "X 101100a ", 0, 0, 0, 0, 0, 0, 0);
  // Numbers are converted as for the other functions: 2.7 is truncated to 2, and 2 + 3 gives 5.
  EXPECT_EQ(value(call("ADA-ADD", {leaf(F(2.7)), call("ID", {leaf(I(3))})})), I(5));
  EXPECT_EQ(value(call("ADA-FADD", {leaf(I(1)), call("ID", {leaf(F(0.5))})})), F(1.5));
  value(call("ADA-LEN", {leaf(S("abc"))}));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("Strings cannot be passed from TELVOR to Ada.  Use :kel-object."));
  // The parameter of ADA-ID takes a KEL object, so the string gets in; it is the :STRING result
  // that is refused.
  value(call("ADA-ID", {leaf(S("abc"))}));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("Strings cannot be returned from Ada to TELVOR.  Use :kel-object."));
  expect_clean_stack();
}

TEST_F(EvalTest, IllegalOpcodeIsContinuable) {
  // The code is written by hand: the 2 after the type cell stands where an opcode is expected, and
  // the push of 5 and the return follow it. Getting 5 shows that the interpreter reports the bad
  // cell and steps over it.
  CODE_CELL cells[] = {0, 0, 8, obj(KW_KEL_OBJECT), 2, OP_PUSH_CONST, obj(I(5)), OP_RETURN};
  TYPE_MAP_ENTRY map[1] = {{1, 0}};
  // The code object borrows the two local arrays, so it is not passed to free_code_object.
  KEL_CODE code{cells, map};
  VALUE_CELL r = 0;
  thrown = under_default([&] { r = eval(&code, nullptr, nullptr); }) != 0;
  EXPECT_FALSE(thrown);
  EXPECT_EQ(object_of_cell(r), I(5));
  EXPECT_TRUE(error_says("Illegal interpreter code: 2."));
  expect_clean_stack();
}

}  // namespace
