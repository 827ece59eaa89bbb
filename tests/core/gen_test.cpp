// The code generator: conversions, constants, calls, slots, code objects
// and the choices of the special-form generators.
#include <vector>

#include "interp_fixture.h"

namespace {

// One stub stands behind every host function registered below. The tests here only compile and
// never evaluate the code, so its return value doesn't matter.
HostCell zero_fn(const HostCell*, int32_t) { return 0; }

// Registers host functions that differ only in result type and parameter spec, the two things the
// generator looks at when it chooses opcodes and conversions. The letter that closes a spec entry
// picks the wanted type: i for :INTEGER, f for :FLOAT, y for :SYMBOL, b for :BOOLEAN, a for an
// object taken as it is.
class GenTest : public InterpTest {
 protected:
  void SetUp() override {
    // Has to run first, because the base class sets up the function registry that host() adds to.
    InterpTest::SetUp();
    host("INT-FN", ":INTEGER", zero_fn, "A 101100i ");
    host("FLOAT-FN", ":FLOAT", zero_fn, "");
    host("FLOAT-ARG", ":KEL-OBJECT", zero_fn, "X 101100f ");
    host("FLOAT-REST", ":KEL-OBJECT", zero_fn, "X 011100f ");
    host("SYM-ARG", ":KEL-OBJECT", zero_fn, "X 101100y ");
    host("BOOL-FN", ":BOOLEAN", zero_fn, "");
    host("VOID-FN", ":VOID", zero_fn, "");
    host("OBJ-FN", ":KEL-OBJECT", zero_fn, "");
    host("BOOL-ARG", ":KEL-OBJECT", zero_fn, "B 101100b ");
    host("TWO", ":KEL-OBJECT", zero_fn, "A 101100a B 101100a ");
    // B may be left out; the 7 after its entry is the default the generator then pushes.
    host("OPT", ":KEL-OBJECT", zero_fn, "A 101100a B 001100i 7 ");
  }
  // The cells gen_coerce emits.
  std::vector<CODE_CELL> coerce(kel_object from, kel_object to) {
    CODE_BUFFER buffer{};
    buffer.code = static_cast<CODE_CELL*>(mem_alloc(100));
    buffer.code[kCodeLengthCell] = 99;
    buffer.type_map = static_cast<TYPE_MAP_ENTRY*>(mem_alloc(100));
    buffer.type_map[0].cell = 99;
    // Entry 0 of the type map is a header, so the first free entry is 1.
    type_map_count = 1;
    // If gen_coerce throws, the assignment in the lambda never happens. Starting at the first
    // instruction then yields an empty vector instead of a range with no valid end.
    int32_t end = kCodeFirstInstruction;
    thrown = under_default([&] { end = gen_coerce(&buffer, kCodeFirstInstruction, from, to); }) != 0;
    // Copied out before the buffers are freed, since the result must outlive them.
    std::vector<CODE_CELL> cells(buffer.code + kCodeFirstInstruction, buffer.code + end);
    free_code_buffers(&buffer, 100, 100);
    return cells;
  }
};

TEST_F(GenTest, CoercionTable) {
  struct Case {
    kel_object from, to;
    std::vector<CODE_CELL> cells;
  };
  // An empty list means the value already fits and no code may be emitted. Pairs without a direct
  // opcode go through an object: :BOOLEAN to :INTEGER is OP_FROM_BOOLEAN, then OP_TO_LONG.
  // :INTEGER and :FLOAT convert into each other in one step.
  const Case cases[] = {
      {KW_INTEGER, KW_KEL_OBJECT, {OP_FROM_LONG}},
      {KW_FLOAT, KW_KEL_OBJECT, {OP_FROM_DOUBLE}},
      {KW_STRING, KW_KEL_OBJECT, {OP_FROM_STRING_TEXT}},
      {KW_VOID, KW_KEL_OBJECT, {OP_POP, OP_PUSH_CONST, obj(T_SYMBOL)}},
      {KW_KEL_OBJECT, KW_SYMBOL, {OP_SYMBOL_TEXT}},
      {KW_KEL_OBJECT, KW_FLOAT, {OP_TO_DOUBLE}},
      {KW_KEL_OBJECT, KW_ADA_FLOAT, {OP_TO_ADA_DOUBLE}},
      {KW_INTEGER, KW_FLOAT, {OP_LONG_TO_DOUBLE}},
      {KW_FLOAT, KW_INTEGER, {OP_DOUBLE_TO_LONG}},
      {KW_BOOLEAN, KW_INTEGER, {OP_FROM_BOOLEAN, OP_TO_LONG}},
      {KW_VOID, KW_INTEGER, {OP_POP, OP_PUSH_CONST, obj(T_SYMBOL), OP_TO_LONG}},
      {SEGMENT_SYMBOL, KW_KEL_OBJECT, {}},
      {KW_INTEGER, KW_INTEGER, {}},
      {KW_INTEGER, KW_VOID, {}},
      {KW_INTEGER, KW_UNKNOWN, {}},
      // A :VOID value is one cell: a double gives up its second cell.
      {KW_FLOAT, KW_VOID, {OP_POP}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coerce(c.from, c.to), c.cells) << c.from->u.text << " -> " << c.to->u.text;
    EXPECT_FALSE(thrown);
    // Later generators rely on this type to know what is on the stack. A target of :UNKNOWN
    // accepts the value unchanged, so :INTEGER to :UNKNOWN must leave :INTEGER here.
    EXPECT_EQ(last_expression_type, c.to == KW_UNKNOWN ? c.from : c.to);
  }
  coerce(Y(":BOGUS"), KW_KEL_OBJECT);
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("Illegal coercion from :BOGUS to :KEL-OBJECT."));
  coerce(KW_KEL_OBJECT, Y(":BOGUS"));
  EXPECT_TRUE(error_says("Illegal coercion from :KEL-OBJECT to :BOGUS."));
}

// Constants are converted while compiling, so no conversion opcode follows the push. A value that
// can't be converted is a compile error and yields no code object.
TEST_F(GenTest, ConstantsFollowTheParameterType) {
  KEL_CODE* code = compile(call("INT-FN", {leaf(F(2.7))}));
  ASSERT_NE(code, nullptr);
  std::vector<CODE_CELL> b = body(code);
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[0], static_cast<CODE_CELL>(OP_PUSH_CONST));
  // A raw host integer, not an object cell: 2.7 is truncated to 2.
  EXPECT_EQ(b[1], 2u);
  free_code_object(code);

  EXPR_NODE* three = leaf(I(3));
  code = compile(call("FLOAT-ARG", {three}));
  ASSERT_NE(code, nullptr);
  b = body(code);
  EXPECT_EQ(b[0], static_cast<CODE_CELL>(OP_PUSH_DOUBLE));
  // The instruction has a single operand, the FLOAT object, although the double it pushes fills
  // two stack cells.
  EXPECT_EQ(b[1], obj(F(3.0)));
  EXPECT_EQ(three->op, F(3.0));  // the tree now holds the FLOAT
  // A :FLOAT parameter counts two cells.
  EXPECT_EQ(b[2], static_cast<CODE_CELL>(OP_CALL));
  EXPECT_EQ(b[3], 2u);
  free_code_object(code);

  EXPECT_EQ(compile(call("SYM-ARG", {leaf(S("x"))})), nullptr);
  EXPECT_TRUE(error_says("Illegal coercion of the STRING value \"x\" to :SYMBOL."));
  EXPECT_EQ(compile(call("INT-FN", {leaf(Y("A"))})), nullptr);
  EXPECT_TRUE(error_says("Illegal coercion of the SYMBOL value A to :INTEGER."));
}

TEST_F(GenTest, CallCellCountsDefaultsAndArity) {
  KEL_CODE* code = compile(call("FLOAT-REST", {leaf(I(1)), leaf(I(2)), leaf(I(3))}));
  ASSERT_NE(code, nullptr);
  std::vector<CODE_CELL> b = body(code);
  // Three doubles: 6 cells.
  ASSERT_GE(b.size(), 9u);
  // Each constant takes an opcode and an operand, so three of them fill b[0] to b[5] and the call
  // starts at b[6].
  EXPECT_EQ(b[6], static_cast<CODE_CELL>(OP_CALL));
  EXPECT_EQ(b[7], 6u);
  free_code_object(code);

  code = compile(call("OPT", {leaf(I(1))}));
  ASSERT_NE(code, nullptr);
  b = body(code);
  // The 1 is pushed as an object because A takes any value, while the default 7 is a raw integer
  // because B is :INTEGER. The call counts both cells, given or defaulted.
  std::vector<CODE_CELL> expected = {OP_PUSH_CONST, obj(I(1)), OP_PUSH_CONST, 7, OP_CALL, 2, obj(fcall_value(fn("OPT"))),
                                     OP_RETURN};
  EXPECT_EQ(b, expected);
  free_code_object(code);

  EXPECT_EQ(compile(call("TWO", {leaf(I(1)), leaf(I(2)), leaf(I(3))})), nullptr);
  EXPECT_TRUE(error_says("The function TWO expected at most 2 arguments."));
  EXPECT_EQ(compile(call("TWO", {leaf(I(1))})), nullptr);
  EXPECT_TRUE(error_says("The function TWO expected at least 2 arguments, not 1."));
  // The errors above left compile_expression by unwinding; no restart frame may stay behind.
  EXPECT_EQ(restart_depth, 0);
}

// The result type selects the call opcode. A call takes three cells (opcode, argument cells,
// function), so the conversion of its result starts at b[3]. For :VOID the symbol T is pushed
// right after the call, without the OP_POP that the coercion table shows.
TEST_F(GenTest, CallOpcodeByKindAndVoidBecomesT) {
  KEL_CODE* code = compile(call("FLOAT-FN"));
  std::vector<CODE_CELL> b = body(code);
  EXPECT_EQ(b[0], static_cast<CODE_CELL>(OP_CALL_DOUBLE));
  EXPECT_EQ(b[3], static_cast<CODE_CELL>(OP_FROM_DOUBLE));
  free_code_object(code);
  code = compile(call("VOID-FN"));
  b = body(code);
  std::vector<CODE_CELL> expected = {OP_CALL, 0, obj(fcall_value(fn("VOID-FN"))), OP_PUSH_CONST, obj(T_SYMBOL),
                                     OP_RETURN};
  EXPECT_EQ(b, expected);
  free_code_object(code);
}

TEST_F(GenTest, SlotsOnlyForVariablesReadTwiceOrBound) {
  // (TWO ?x ?x) in a right-hand side: one slot loaded by the prologue.
  KEL_CODE* code = compile(call("TWO", {join_var("X", 2, 1), join_var("X", 2, 1)}), KW_VOID);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code[kCodeSlotsCell], 1u);
  std::vector<CODE_CELL> b = body(code);
  // The operands of the load are slot, pattern and index. The pattern is stored counting from
  // zero, so pattern 2 becomes 1, while index 1 stays 1. Both reads then push slot 0.
  std::vector<CODE_CELL> prologue = {OP_LOAD_MATCH_ELEMENT, 0, 1, 1, OP_PUSH_LOCAL, 0, OP_PUSH_LOCAL, 0};
  EXPECT_EQ(std::vector<CODE_CELL>(b.begin(), b.begin() + 8), prologue);
  free_code_object(code);

  // Read once: read in place, no slot.
  code = compile(call("TWO", {pattern_var("X", 1, 3), leaf(I(1))}), KW_BOOLEAN, 1);
  EXPECT_EQ(code->code[kCodeSlotsCell], 0u);
  b = body(code);
  EXPECT_EQ(b[0], static_cast<CODE_CELL>(OP_PUSH_ITEM_VALUE));
  EXPECT_EQ(b[1], 3u);
  free_code_object(code);

  // A BIND target always has a slot, cleared to NIL by the prologue.
  code = compile(bind(rhs("Y"), leaf(I(4))));
  b = body(code);
  // RETURN follows the store directly: OP_STORE_LOCAL leaves the value on the stack, where it
  // serves as the result of BIND.
  std::vector<CODE_CELL> expected = {OP_CLEAR_LOCAL, 0, OP_PUSH_CONST, obj(I(4)), OP_STORE_LOCAL, 0, OP_RETURN};
  EXPECT_EQ(b, expected);
  free_code_object(code);
}

TEST_F(GenTest, BuffersGrowAndCodeObjectsCompare) {
  EXPR_NODE* args = nullptr;
  // Points at the link to fill next, so the list grows at its end and keeps the order 0 to 599.
  EXPR_NODE** tail = &args;
  for (int i = 0; i < 600; ++i) {
    *tail = leaf(I(i));
    tail = &(*tail)->next;
  }
  EXPR_NODE* big = make_expr_node(fcall_value(fn("PROGN")), args);
  KEL_CODE* code = compile(big);
  ASSERT_NE(code, nullptr);
  // 600 constants, each with its POP but the last: about 1800 cells.
  EXPECT_EQ(code->code[kCodeLengthCell], static_cast<CODE_CELL>(kCodeFirstInstruction + 600 * 3 - 1 + 1));
  EXPECT_EQ(code->type_map[0].cell, 602u);  // entry 0, the result type, 600 constants
  // The last constant begins 3 * 599 = 1797 cells after the first instruction, with its operand in
  // the next cell. It was written after the buffers had grown.
  EXPECT_EQ(code->code[kCodeFirstInstruction + 3 * 599 + 1], obj(I(599)));

  // Compiling the same tree again gives a separate object with equal contents, so code_equal has
  // to compare cells, not addresses.
  KEL_CODE* again = compile(big);
  KEL_CODE* other = compile(call("PROGN", {leaf(I(1))}));
  EXPECT_EQ(code_equal(code, again), 1);
  EXPECT_EQ(code_equal(code, code), 1);
  EXPECT_EQ(code_equal(code, other), 0);
  EXPECT_EQ(code_equal(code, nullptr), 0);
  free_code_object(code);
  free_code_object(again);
  free_code_object(other);
}

TEST_F(GenTest, EqPicksTheCheapestTest) {
  // ?x read twice has a slot.
  EXPR_NODE* x1 = join_var("X", 1, 1);
  EXPR_NODE* x2 = join_var("X", 1, 1);
  KEL_CODE* code = compile(call("PROGN", {call("EQ", {x1, leaf(I(3))}), x2}), KW_VOID);
  std::vector<CODE_CELL> b = body(code);
  // The comparison reads the slot itself, so neither side is pushed: its operands are the constant
  // and then slot 0.
  std::vector<CODE_CELL> start = {OP_LOAD_MATCH_ELEMENT, 0, 0, 1, OP_EQ_LOCAL_CONST, obj(I(3)), 0};
  EXPECT_EQ(std::vector<CODE_CELL>(b.begin(), b.begin() + 7), start);
  free_code_object(code);

  code = compile(call("EQ", {call("FLOAT-FN"), leaf(F(2.5))}), KW_BOOLEAN);
  b = body(code);
  EXPECT_EQ(b[3], static_cast<CODE_CELL>(OP_EQ_DOUBLE_CONST));
  EXPECT_EQ(b[4], obj(F(2.5)));
  free_code_object(code);
  // The constant may stand on either side, and EQUAL shares the generator of EQ. The integer 2 is
  // converted to 2.0 to match the double from the call, which begins at b[0] because the constant
  // isn't pushed.
  code = compile(call("EQUAL", {leaf(I(2)), call("FLOAT-FN")}), KW_BOOLEAN);
  b = body(code);
  EXPECT_EQ(b[3], static_cast<CODE_CELL>(OP_EQ_DOUBLE_CONST));
  EXPECT_EQ(b[4], obj(F(2.0)));
  free_code_object(code);

  code = compile(call("EQ", {call("OBJ-FN"), call("INT-FN", {leaf(I(1))})}), KW_BOOLEAN);
  b = body(code);
  // The last cell is RETURN, so size - 2 is the comparison. OP_EQ already leaves a host boolean,
  // and :BOOLEAN needs nothing after it.
  EXPECT_EQ(b[b.size() - 2], static_cast<CODE_CELL>(OP_EQ));
  free_code_object(code);

  code = compile(call("NOT", {call("EQ", {leaf(I(1)), call("OBJ-FN")})}), KW_BOOLEAN);
  b = body(code);
  // The inner EQ gives a host boolean, which is negated directly without becoming T or NIL first.
  EXPECT_EQ(b[b.size() - 2], static_cast<CODE_CELL>(OP_NOT_BOOL));
  free_code_object(code);
  // Wanted as a host boolean by a parameter.
  code = compile(call("BOOL-ARG", {call("NOT", {call("OBJ-FN")})}));
  b = body(code);
  EXPECT_EQ(b[3], static_cast<CODE_CELL>(OP_NIL_TO_BOOL));
  free_code_object(code);
  // The same form compiled on its own as :BOOLEAN takes two instructions where the parameter above
  // needed one: NOT yields an object that is then converted.
  code = compile(call("NOT", {call("OBJ-FN")}), KW_BOOLEAN);
  b = body(code);
  EXPECT_EQ(b[3], static_cast<CODE_CELL>(OP_NOT));
  EXPECT_EQ(b[4], static_cast<CODE_CELL>(OP_TO_BOOLEAN));
  free_code_object(code);
}

// The jump on NIL leaves the condition on the stack, so each path starts with its own POP. Only
// the then-path passes through the conversion; the NIL of the else-path is already an object and
// jumps past it.
TEST_F(GenTest, IfConvertsBothPathsOnlyWhenTheirTypesDiffer) {
  // (IF (OBJ-FN) (INT-FN 1) NIL) for :UNKNOWN: the then-path's integer
  // becomes an INTEGER in the block after the else-branch's jump.
  EXPR_NODE* form = call("IF", {call("OBJ-FN"), call("INT-FN", {leaf(I(1))}), leaf(NIL_SYMBOL)});
  KEL_CODE* code = compile(form);
  std::vector<CODE_CELL> b = body(code);
  CODE_CELL fn_obj = obj(fcall_value(fn("OBJ-FN")));
  CODE_CELL int_obj = obj(fcall_value(fn("INT-FN")));
  // 4: call OBJ-FN, 7: jump-if-nil, 9: pop, 10: (INT-FN 1), 15: jump end,
  // 17: pop, 18: NIL, 20: jump final, 22: FROM_LONG, 23: RETURN.
  std::vector<CODE_CELL> expected = {OP_CALL,     0,       fn_obj,  OP_JUMP_IF_NIL, 17, OP_POP,
                                     OP_PUSH_CONST, 1,     OP_CALL, 1,              int_obj, OP_JUMP,
                                     22,          OP_POP,  OP_PUSH_CONST, obj(NIL_SYMBOL), OP_JUMP, 23,
                                     OP_FROM_LONG, OP_RETURN};
  // Jump targets count from the start of the code object, including the 4 header cells: 17 is
  // b[13], 22 is b[18] and 23 is b[19].
  EXPECT_EQ(b, expected);
  free_code_object(code);

  // Wanted as :VOID (a body form of WHILE) nothing is converted.
  code = compile(call("WHILE", {leaf(NIL_SYMBOL), leaf(DO_SYMBOL), form}), KW_VOID);
  ASSERT_NE(code, nullptr);
  b = body(code);
  for (CODE_CELL c : b) EXPECT_NE(c, static_cast<CODE_CELL>(OP_FROM_LONG));
  free_code_object(code);
}

TEST_F(GenTest, SpecialFormCompileErrors) {
  struct Case {
    EXPR_NODE* tree;
    kel_object type;
    const char* message;
  };
  // EQUAL is compiled by the generator of EQ, so its message names EQ. In the last case the
  // constant must take the type of the double beside it, and a symbol can't.
  const Case cases[] = {
      {call("WHILE"), KW_KEL_OBJECT, "Too few arguments to WHILE."},
      {call("WHILE", {call("OBJ-FN"), call("OBJ-FN")}), KW_KEL_OBJECT,
       "Error parsing WHILE: DO expected after condition."},
      {call("BIND", {rhs("X")}), KW_KEL_OBJECT, "The special form BIND expects 2 arguments."},
      {call("BIND", {rhs("X"), leaf(I(1)), leaf(I(2))}), KW_KEL_OBJECT, "The special form BIND expects 2 arguments."},
      {call("BIND", {leaf(I(3)), leaf(I(4))}), KW_KEL_OBJECT, "First argument to BIND is not a variable."},
      {call("EQ"), KW_KEL_OBJECT, "The function EQ expected 2 arguments, not 0."},
      {call("EQ", {leaf(I(1))}), KW_KEL_OBJECT, "The function EQ expected 2 arguments, not 1."},
      {call("EQUAL", {leaf(I(1)), leaf(I(2)), leaf(I(3))}), KW_KEL_OBJECT,
       "The function EQ expected only 2 arguments."},
      {call("NOT"), KW_KEL_OBJECT, "The function NOT expects 1 argument, not 0."},
      {call("NOT", {leaf(I(1)), leaf(I(2))}), KW_KEL_OBJECT, "The function NOT expects only 1 argument."},
      {call("EQ", {call("FLOAT-FN"), leaf(Y("A"))}), KW_BOOLEAN, "Illegal coercion of the SYMBOL value A to :FLOAT."},
  };
  for (const Case& c : cases) {
    // error_says searches all the output so far, so without this a message from an earlier case
    // could satisfy a later one.
    clear_output();
    EXPECT_EQ(compile(c.tree, c.type), nullptr) << c.message;
    EXPECT_TRUE(error_says(c.message)) << c.message << " / " << err_text();
    // A failed compile must drop its variable list too, or the names would still be there for the
    // next compile.
    EXPECT_EQ(frame_variables, nullptr);
  }
  // NOT as a body form of WHILE, where :VOID is wanted.
  EXPR_NODE* loop = call("WHILE", {call("OBJ-FN"), leaf(DO_SYMBOL), call("NOT", {leaf(I(1))})});
  EXPECT_EQ(compile(loop), nullptr);
  EXPECT_TRUE(error_says("This case not covered for not."));
}

TEST_F(GenTest, KelFunctionParametersTakeTheFirstSlots) {
  FCALL* f = kel_function("F2", "A 101100a B 101100a ", {"A", "B"},
                          call("TWO", {rhs("B"), bind(rhs("C"), rhs("A"))}));
  ASSERT_NE(f->code.kel_code, nullptr);
  std::vector<CODE_CELL> b = body(f->code.kel_code);
  // A and B arrive in slots 0 and 1; C is a local cleared to NIL.
  std::vector<CODE_CELL> start = {OP_CLEAR_LOCAL, 2, OP_PUSH_LOCAL, 1, OP_PUSH_LOCAL, 0, OP_STORE_LOCAL, 2};
  // For (TWO ?B (BIND ?C ?A)) only slot 2 is cleared; clearing slot 0 or 1 would wipe out the
  // arguments. B is pushed from slot 1, then A from slot 0 and stored into C.
  EXPECT_EQ(std::vector<CODE_CELL>(b.begin(), b.begin() + 8), start);
  EXPECT_EQ(f->code.kel_code->code[kCodeSlotsCell], 3u);
  EXPECT_EQ(code_result_type(f->code.kel_code->code), KW_KEL_OBJECT);

  // An empty body yields no code object at all, so users of kel_code have to expect null.
  FCALL* empty = kel_function("EMPTY", "", {}, call("PROGN"));
  EXPECT_EQ(empty->code.kel_code, nullptr);
}

}  // namespace
