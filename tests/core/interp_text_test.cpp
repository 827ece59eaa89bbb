// KEL text through the expression parser, the code generator and the
// interpreter: the trees here have the parser's own shapes.
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/vartable.h"
#include "text_fixture.h"

namespace {

HostCell add_fn(const HostCell* a, int32_t) {
  // Adds as unsigned numbers so that an overflow wraps instead of being undefined.
  return cell_of_int(static_cast<int32_t>(static_cast<uint32_t>(int_of_cell(a[0])) + static_cast<uint32_t>(int_of_cell(a[1]))));
}
HostCell fail_fn(const HostCell*, int32_t) { a_error(DEFAULT_ERROR_SYMBOL, "failing on purpose"); }

class TextTest : public TextEvalTest {
 protected:
  // The base set-up comes first, since the built-ins are registered in the engine it prepares.
  void SetUp() override {
    TextEvalTest::SetUp();
    host("ADD", ":INTEGER", add_fn, "A 101100i B 101100i ");
    host("FAIL", ":KEL-OBJECT", fail_fn, "");
  }
};

TEST_F(TextTest, EverySpecialFormFromText) {
  struct Case {
    const char* text;
    kel_object expected;
  };
  // Conditions cover a host boolean from EQ, constants and a number: (ADD 1 1) is 2, which is not
  // NIL, so its THEN part runs and gives 4.
  const Case cases[] = {
      {"(OR)", NIL_SYMBOL},
      {"(AND)", T_SYMBOL},
      {"(PROGN)", NIL_SYMBOL},
      {"(OR NIL 3 4)", I(3)},
      {"(AND 1 NIL 2)", NIL_SYMBOL},
      {"(AND 1 2)", I(2)},
      {"(PROGN 1 2 3)", I(3)},
      {"(IF (EQ 1 1) THEN 7 ELSE 8)", I(7)},
      {"(IF (EQ 1 2) THEN 7 ELSE 8)", I(8)},
      {"(IF (EQ 1 2) THEN 7)", NIL_SYMBOL},
      {"(IF (ADD 1 1) THEN (ADD 2 2))", I(4)},
      {"(PROGN (BIND ?i 0) (WHILE (NOT (EQ ?i 5)) DO (BIND ?i (ADD ?i 1))) ?i)", I(5)},
      {"(WHILE NIL DO 1)", T_SYMBOL},
      {"(PROGN (BIND ?x 4) (BIND ?y ?x) (EQUAL ?x ?y))", T_SYMBOL},
      {"(NOT (EQ \"a\" \"b\"))", T_SYMBOL},
      {"(TIME 1 2)", I(2)},
  };
  for (const Case& c : cases) {
    clear_output();
    EXPECT_EQ(eval_text(c.text), c.expected) << c.text << "\n" << err_text();
    EXPECT_FALSE(thrown) << c.text;
    // Checked after each text, so a leftover value or restart frame is noticed at the form that
    // caused it.
    EXPECT_EQ(value_stack_top, value_stack);
    EXPECT_EQ(restart_depth, 0);
  }
}

TEST_F(TextTest, GlobalVariablesFromText) {
  GLOBAL_VAR* g = make_global_variable(Y("*COUNT*"));
  g->value = I(10);
  // ADD reads 10, BIND stores 11, and the last reference reads the new value within the same
  // evaluation.
  EXPECT_EQ(eval_text("(PROGN (BIND ?*COUNT* (ADD ?*COUNT* 1)) ?*COUNT*)"), I(11));
  EXPECT_EQ(g->value, I(11));
}

TEST_F(TextTest, ErrorsInsideTextLeaveTheEngineUsable) {
  // The error comes after X is bound and before it is read, so the text yields nullptr and not 1.
  EXPECT_EQ(eval_text("(PROGN (BIND ?x 1) (FAIL) ?x)"), nullptr);
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(error_says("failing on purpose"));
  EXPECT_EQ(value_stack_top, value_stack);
  // A new text must parse, compile and run normally after the failure.
  EXPECT_EQ(eval_text("(ADD 20 22)"), I(42));
  EXPECT_FALSE(thrown);
}

}  // namespace
