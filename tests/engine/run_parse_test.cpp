// The parsers of ASSERT, RETRACT, BUILD$ and FOR: the trees they hand to
// the code generator, their warnings, and what the compiled forms yield.
#include <string>
#include <vector>

#include "core/nsys.h"
#include "engine/assert.h"
#include "engine/expr.h"
#include "engine/for.h"
#include "engine/vartable.h"
#include "tests/engine/run_fixture_test.h"
#include "tests/engine/tree_print.h"

namespace {

using run_test::RunEngineTest;

using tree_print::Parsed;
using tree_print::show;

// Checks the parsers by turning their trees into text and comparing that text, the captured
// warnings, the error flag and the change in memory units with expected values. Source text goes
// through a string stream and a reader stream to parse_expression, and the resulting tree is
// printed and freed before the counts are compared. The parser tests share the global error flag
// and the variable tables, which are reset around a parse and again after a test. The last test
// runs forms instead and compares their printed values.
class RunParseTest : public RunEngineTest {
 protected:
  // The flag and the tables are global, so a test that ends in the middle of a parse would
  // otherwise hand them on to the next one.
  void TearDown() override {
    free_variable_tables(1);
    parse_error_flag = 0;
  }


  // The text's first form through parse_expression; the tree printed and
  // freed, the variable table emptied. The text is parsed twice and the
  // second parse measured, so that values interned by the first one (the
  // folded sequences) do not count as taken.
  Parsed parse(const std::string& text) {
    parse_once(text);
    return parse_once(text);
  }
  // One pass over the text. A form that fails to parse comes back with "<null>" as its tree, and
  // its warnings are in output.
  Parsed parse_once(const std::string& text) {
    Parsed p{};
    STREAM* in = open_string_stream(text.c_str(), "r");
    STREAM* rs = make_reader_stream(in);
    read_expression(rs);
    run_test::PrintedText printed;
    // Cleared after the reading step, so the flag reported at the end comes from the parse alone.
    parse_error_flag = 0;
    // Taken with both streams open and the expression already read, so neither the streams nor the
    // read text count as units taken by the parse.
    int64_t before = units_in_use();
    top_level([&] {
      EXPR_NODE* tree = parse_expression(rs);
      // The tree must be printed before free_binding_list releases it; p.tree is what the tests
      // compare.
      p.tree = show(tree);
      free_binding_list(tree);
      free_variable_tables(1);
    });
    // Measured before the streams are closed. Closing them first would lower the count and could
    // hide units the parse had kept.
    p.leaked = units_in_use() - before;
    p.flag = parse_error_flag;
    parse_error_flag = 0;
    p.output = printed.text();
    close_stream(rs);
    close_stream(in);
    return p;
  }

  // The whole printed line, prefix and newline included, so that warnings can be joined with +
  // where a form prints two.
  static std::string warning(const std::string& text) { return ";;; WARNING: " + text + "\n"; }
};

using tree_print::expect_shapes;
using tree_print::ShapeCase;

// ASSERT and RETRACT give a PROGN with one call per argument, so (RETRACT) gives an empty PROGN. A
// sequence of constants becomes one literal, shown in square brackets; a variable or call inside
// keeps it a BUILD-SUBSEQ call. The choice is made per level: in (BUILD$ a (b ?x) (c)) the part
// (c) folds to [C] while (b ?x) does not. After = a call is kept as it is, so (+ 1 2) is not
// computed here.
TEST_F(RunParseTest, SequenceFormsFoldConstantsAndKeepTheRest) {
  const ShapeCase cases[] = {
      {"(ASSERT (color red) (size ?x))", "(PROGN (ASSERT [COLOR RED]) (ASSERT (BUILD-SUBSEQ SIZE ?X)))"},
      {"(ASSERT (list $?x))", "(PROGN (ASSERT (BUILD-SUBSEQ LIST $?X)))"},
      {"(ASSERT (box (red green)))", "(PROGN (ASSERT [BOX [RED GREEN]]))"},
      {"(ASSERT (box ()) (n = (+ 1 2)))", "(PROGN (ASSERT [BOX []]) (ASSERT (BUILD-SUBSEQ N (+ 1 2))))"},
      {"(ASSERT (a (b ?x) \"s\" 3))", "(PROGN (ASSERT (BUILD-SUBSEQ A (BUILD-SUBSEQ B ?X) \"s\" 3)))"},
      {"(ASSERT ())", "(PROGN (ASSERT []))"},
      {"(BUILD$)", "[]"},
      {"(BUILD$ 1 2)", "[1 2]"},
      {"(BUILD$ 1 = (+ 1 1))", "(BUILD$ 1 (+ 1 1))"},
      {"(BUILD$ a (b ?x) (c))", "(BUILD$ A (BUILD-SUBSEQ B ?X) [C])"},
      {"(RETRACT ?f ?g)", "(PROGN (RETRACT ?F) (RETRACT ?G))"},
      {"(RETRACT)", "(PROGN)"},
      {"(RETRACT (+ 1 2) ?f)", "(PROGN (RETRACT (+ 1 2)) (RETRACT ?F))"},
  };
  expect_shapes(cases, [&](const char* s) { return parse(s); });
}

// The end expression stands inside the WHILE test and the step is the last BIND of the body.
// DOWNTO swaps <= for >= and + for -. COLLECT$ without a body collects NIL.
TEST_F(RunParseTest, ForRewritesIntoWhileLoops) {
  const ShapeCase cases[] = {
      {"(FOR ?i FROM 1 TO 3 DO (+ ?i 0))", "(PROGN (BIND ?I 1) (WHILE (<= ?I 3) DO (+ ?I 0) (BIND ?I (+ ?I 1))))"},
      {"(FOR ?i FROM ?a DOWNTO (+ ?a 1) BY 2 DO)",
       "(PROGN (BIND ?I ?A) (WHILE (>= ?I (+ ?A 1)) DO (BIND ?I (- ?I 2))))"},
      {"(FOR ?i FROM 1 TO 2 COLLECT$ ?i)",
       "(PROGN (BIND ?I 1) (BIND ?#collection variable#1 (INIT_COLLECT)) (WHILE (<= ?I 2) DO "
       "(INCR_COLLECT ?#collection variable#1 ?I) (BIND ?I (+ ?I 1))) (STOP_COLLECT ?#collection variable#1))"},
      {"(FOR ?x IN$ ?s DO 1 2)",
       "(PROGN (BIND ?#iteration variable#2 (INIT_SEQ_IT ?S)) (BIND ?X (INC_SEQ_IT ?#iteration variable#2)) "
       "(WHILE (NOT (EQ ?X # standard end of the iteration #)) DO 1 2 (BIND ?X (INC_SEQ_IT ?#iteration variable#2))) "
       "(STOP_SEQ_IT ?#iteration variable#2))"},
      {"(FOR ?x IN$ ?s COLLECT$)",
       "(PROGN (BIND ?#iteration variable#3 (INIT_SEQ_IT ?S)) (BIND ?#collection variable#4 (INIT_COLLECT)) "
       "(BIND ?X (INC_SEQ_IT ?#iteration variable#3)) (WHILE (NOT (EQ ?X # standard end of the iteration #)) DO "
       "(INCR_COLLECT ?#collection variable#4 NIL) (BIND ?X (INC_SEQ_IT ?#iteration variable#3))) "
       "(STOP_SEQ_IT ?#iteration variable#3) (STOP_COLLECT ?#collection variable#4))"},
  };
  // Hidden variables carry a running number, so the counter must start afresh for the expected
  // names to hold. The numbers run on across the cases: the third takes 1, the fourth 2, the fifth
  // 3 and 4. For the same reason each text is parsed once here; a second parse would use up
  // further numbers.
  reset_gentemp_counter();
  expect_shapes(cases, [&](const char* s) { return parse_once(s); }, false);
}

struct ErrorCase {
  const char* source;
  std::string output;
};

// The output is compared whole, so a surplus warning fails too. Some inner errors are reported
// alone, as for (ASSERT) inside FOR, while an undefined function inside BUILD$ gives its own
// warning and then that of BUILD$.
TEST_F(RunParseTest, SyntaxErrorsWarnOnceAndFreeWhatWasBuilt) {
  auto w = [](const char* t) { return warning(t); };
  const ErrorCase cases[] = {
      {"(ASSERT)", w("Expected a '(' after (ASSERT.")},
      {"(ASSERT red)", w("Expected a '(' after (ASSERT.")},
      {"(ASSERT (box) red)", w("Error in parsing ASSERT: A '(' or ')' was expected.")},
      {"(ASSERT (a (b (c &))))", w("Error in parsing ASSERT.")},
      {"(ASSERT (a ?x) (b =))", w("Error in parsing ASSERT.")},
      {"(BUILD$ a (b & c))", w("Error in parsing BUILD$.")},
      {"(BUILD$ a = (no-such-function))",
       w("The function NO-SUCH-FUNCTION has not been defined.") + w("Error in parsing BUILD$.")},
      {"(RETRACT ?f &)",
       w("Expected a '(', variable, number, symbol, or string in the function call.") + w("Error in parsing RETRACT.")},
      {"(FOR i FROM 1 TO 2 DO)", w("Expected an iteration variable in FOR construct.")},
      {"(FOR ?i 12 DO)", w("Expected an iteration descriptor in FOR construct.")},
      {"(FOR ?i NOPE 1 DO)", w("The iterator NOPE is not properly defined.")},
      {"(FOR ?i IN$ ?s)", w("No iteration action (DO or COLLECT$) found for the iterator IN$ in the FOR construct.")},
      {"(FOR ?i IN$ DO 1)", w("The iterator IN$ expected at least 1 arguments, not 0.")},
      {"(FOR ?i IN$ ?a ?b DO 1)", w("The iterator IN$ expected at most 1 arguments, not 2.")},
      {"(FOR ?i FROM \"a\" TO 3 DO 1)", w("Expected valid initialization condition in FOR construct.")},
      {"(FOR ?i FROM red TO 3 DO 1)", w("Expected valid initialization condition in FOR construct.")},
      {"(FOR ?i FROM 1 TO \"b\" DO 1)", w("Expected valid end condition in FOR construct.")},
      {"(FOR ?i FROM 1 TO 3 BY \"c\" DO 1)", w("Expected valid step form in FOR construct.")},
      {"(FOR ?i FROM 1 UPTO 3 DO 1)", w("Only TO and DOWNTO are supported options in FOR construct.")},
      {"(FOR ?i FROM 1 TO 3 ?i)", w("Expected iteration action (DO or COLLECT$) in FOR construct.")},
      {"(FOR ?i FROM 1 TO 3 DO (ASSERT))", w("Expected a '(' after (ASSERT.")},
      {"(FOR ?i FROM 1 TO 3 COLLECT$ (BUILD$ &))", w("Error in parsing BUILD$.")},
  };
  for (const ErrorCase& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(p.tree, "<null>") << c.source;
    EXPECT_EQ(p.output, c.output) << c.source;
    EXPECT_EQ(p.flag, 1) << c.source;
    // A hidden variable's name is a new symbol at every parse.
    if (std::string(c.source).find("COLLECT$") == std::string::npos) {
      EXPECT_EQ(p.leaked, 0) << c.source;
    }
  }
}

TEST_F(RunParseTest, AnIteratorWhoseFunctionIsGoneIsNotProperlyDefined) {
  // The step and stop names are those the IN$ loops use; the init name is the one without a
  // function.
  defiterator("BROKEN-IT", "NO-SUCH-INIT", "INC_SEQ_IT", "STOP_SEQ_IT");
  Parsed p = parse("(FOR ?x BROKEN-IT ?s DO 1)");
  EXPECT_EQ(p.tree, "<null>");
  EXPECT_NE(p.output.find(warning("The iterator BROKEN-IT is not properly defined.")), std::string::npos) << p.output;
  EXPECT_EQ(p.leaked, 0);
}

TEST_F(RunParseTest, CompiledFormsYieldTheirValues) {
  // The end value is included. BY 2 gives 1, 3, 5 and stops as 7 exceeds 6; BY 2.5 gives 1, 3.5
  // and 6.0, which still passes the test against 6.
  EXPECT_EQ(run({"(FOR ?i FROM 1 TO 3 COLLECT$ ?i)", "(FOR ?i FROM 3 DOWNTO 1 COLLECT$ ?i)",
                 "(FOR ?i FROM 1 TO 6 BY 2 COLLECT$ ?i)", "(FOR ?i FROM 1 TO 6 BY 2.5 COLLECT$ ?i)"}),
            "(1 2 3)\n(3 2 1)\n(1 3 5)\n(1 3.5 6.0)\n");
  // No pass: the loop variable keeps its first value.
  EXPECT_EQ(run("(PROGN (FOR ?i FROM 5 TO 1 DO (PRINTOUT T \"pass\")) ?i)"), "5\n");
  // The end is evaluated anew in every pass.
  EXPECT_EQ(run("(PROGN (BIND ?n 3) (FOR ?i FROM 1 TO ?n COLLECT$ (BIND ?n 2) ?i))"), "(1 2)\n");
  // The second loop has no body and so yields one NIL per element; the empty sequence yields an
  // empty result.
  EXPECT_EQ(run({"(FOR ?x IN$ (BUILD$ a b c) COLLECT$ (BUILD$ ?x ?x))", "(FOR ?x IN$ (BUILD$ a b) COLLECT$)",
                 "(FOR ?x IN$ () COLLECT$ ?x)"}),
            "((A A) (B B) (C C))\n(NIL NIL)\n()\n");
  // Two loops in one form keep their hidden variables apart.
  EXPECT_EQ(run("(FOR ?i FROM 1 TO 3 COLLECT$ (FOR ?j IN$ (FOR ?k FROM 1 TO ?i COLLECT$ ?k) COLLECT$ (* ?i ?j)))"),
            "((1) (2 4) (3 6 9))\n");
  // $?y is spliced into the sequence around it, at the outer level and again inside (b $?y).
  EXPECT_EQ(run("(PROGN (BIND ?y (BUILD$ 1 2)) (BUILD$ a $?y (b $?y) = (+ 1 2)))"), "(A 1 2 (B 1 2) 3)\n");
  // ?s is bound outside the loop and keeps what the body gave it: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(run("(PROGN (BIND ?s 0) (FOR ?i FROM 1 TO 4 DO (BIND ?s (+ ?s ?i))) ?s)"), "10\n");
}

}  // namespace
