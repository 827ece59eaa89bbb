// Parsed expressions through the code generator and the interpreter: the
// trees the expression parser makes, with their variables resolved, are
// the ones the generator compiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lexer.h"
#include "engine/expr.h"
#include "engine/vartable.h"
#include "tests/core/text_fixture.h"

namespace {

using ExprEvalTest = TextEvalTest;

TEST_F(ExprEvalTest, LocalsBoundByBindAreReadBack) {
  EXPECT_EQ(eval_text("(PROGN (BIND ?x 5) (IF (EQ ?x 5) THEN 1 ELSE 2))"), I(1));
  // The test fails because ?x is 4, so the ELSE branch runs both of its actions and yields the
  // last one, 3.
  EXPECT_EQ(eval_text("(PROGN (BIND ?x 4) (IF (EQ ?x 5) THEN 1 ELSE 2 3))"), I(3));
  EXPECT_EQ(eval_text("(PROGN (BIND ?x red) (BIND ?y ?x) ?y)"), Y("RED"));
  EXPECT_FALSE(thrown) << err_text();
}

TEST_F(ExprEvalTest, ConstantsAndTheEmptySequence) {
  EXPECT_EQ(eval_text("\"text\""), S("text"));
  EXPECT_EQ(eval_text("2.5"), F(2.5));
  EXPECT_EQ(eval_text("()"), Seq({}));
  EXPECT_EQ(eval_text("(IF (EQ 1 2) THEN 1)"), NIL_SYMBOL);
  EXPECT_FALSE(thrown) << err_text();
}

TEST_F(ExprEvalTest, BindOfAGlobalAssignsTheRecord) {
  GLOBAL_VAR* g = make_global_variable(a_kel_symbol("*G*"));
  // The value is put straight into the record, so the first evaluation proves that compiled code
  // reads the record itself. The check of g->value after BIND proves that the assignment goes to
  // the same place.
  g->value = I(10);
  EXPECT_EQ(eval_text("?*g*"), I(10));
  EXPECT_EQ(eval_text("(PROGN (BIND ?*g* 7) ?*g*)"), I(7));
  EXPECT_EQ(g->value, I(7));
  EXPECT_FALSE(thrown) << err_text();
}

TEST_F(ExprEvalTest, AParseErrorReachesNoCode) {
  // eval_text sees the parse error flag, clears it and returns null before value() is reached, so
  // nothing is compiled or run.
  EXPECT_EQ(eval_text("(PROGN (BIND ?x 1 2))"), nullptr);
  EXPECT_NE(err_text().find("BIND expects exactly two arguments."), std::string::npos) << err_text();
}

}  // namespace
