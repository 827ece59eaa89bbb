// The expression parser: expression texts to EXPR_NODE trees, its warnings,
// and the resolution of variables into references.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "tests/engine/tree_print.h"
#include "core/mem.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "engine/expr.h"
#include "engine/vartable.h"
#include "tests/core/engine_fixture.h"

namespace {

using tree_print::Parsed;
using tree_print::show;
using tree_print::show_value;

// A compact print of a tree: a call is "(NAME args...)", a leaf its value;
// ?X and $?X are variable tokens, <T> the internal newline marker, [..] a
// sequence, <global NAME> a GLOBAL-VAR record, #JOIN# and #RHS# the kinds.
HostCell host_nothing(const HostCell*, int32_t) { return 0; }

// Fixture for tests that turn source text into trees. reader() opens the text and parse() does a
// whole round of parsing, printing and freeing, reporting the tree, the messages, the error flag
// and the memory not given back. Streams stay open until TearDown, so a test can go on reading
// tokens after a parse.
class ExprTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_tests::start_language();
    init_global_vars();
    free_variable_tables(1);
    // A test that calls parse_expression directly does not clear the flag after an error, so each
    // test has to start by clearing it.
    parse_error_flag = 0;
    print_messages = 1;
    // The special forms and built-ins the trees below name, flagged as the
    // engine registers them (IF, BIND, SEGMENT and the references internal).
    for (const char* name : {"PROGN", "IF", "BIND", "SEGMENT", "# variable #", "# global var #"})
      def_special_form(name, "gen", ":UNKNOWN", nullptr, "", 0, 0, std::string("PROGN") != name);
    // The host function does nothing because these tests build and print trees without running
    // them; the parser needs only the registration.
    def_user_fun("PRINTOUT", "printout", ":VOID", ":MSC", "", "", host_nothing, "STREAM 101100a ARGS 011100a ", 0, 0,
                 0, 0, 0, 0, 0);
    for (const char* name : {"F", "G", "RETRACT"})
      def_user_fun(name, "f", ":KEL-OBJECT", ":MSC", "", "", host_nothing, "X 011100a ", 0, 0, 0, 0, 0, 0, 0);
    // The final argument is 1 here and 0 for the functions above. It is what makes the parser
    // refuse a call of HIDDEN written by the user.
    def_user_fun("HIDDEN", "hidden", ":VOID", ":MSC", "", "", host_nothing, "", 0, 0, 0, 0, 0, 0, 1);
  }
  void TearDown() override {
    free_variable_tables(1);
    // With two readers the list is rs2, rs1, in1, in2, so one pass from the front closes both
    // readers and then both sources.
    for (STREAM* s : streams_) close_stream(s);
    streams_.clear();
    print_messages = 1;
    EngineTest::TearDown();
  }

  // A reader stream standing at the first token of the text's first form.
  STREAM* reader(const std::string& text) {
    texts_.push_back(text);
    STREAM* in = open_string_stream(texts_.back().c_str(), "r");
    STREAM* rs = make_reader_stream(in);
    streams_.insert(streams_.begin(), rs);  // closed before its source
    streams_.push_back(in);
    read_expression(rs);
    return rs;
  }

  // Runs the body with the error stream captured; returns what it printed.
  std::string capture(const std::function<void()>& body) { return engine_tests::printed_by(body); }

  static int64_t units_in_use() {
    // The count also covers whatever the engine already holds, so it is useful only as a
    // difference between two calls around the work being measured.
    int64_t blocks, total, used;
    mem_statistics(&blocks, &total, &used);
    return used;
  }


  // Parses the text's first form with parse_expression (and, with resolve,
  // resolve_variables), prints the tree, frees it.
  Parsed parse(const std::string& text, bool resolve = false) {
    // The reader is opened before the first memory count, so the units its streams take are not
    // reported as a leak of the parse.
    STREAM* rs = reader(text);
    Parsed p{};
    p.output = capture([&] {
      int64_t before = units_in_use();
      // Remembers whether the test had filled the table itself. If it had, the table is left
      // alone, so the test can still inspect it after the parse;
      // LhsBindingsComeBeforeLocalsAndGlobals relies on this.
      VARIABLE_ENTRY* table_before = variable_table;
      EXPR_NODE* tree = parse_expression(rs);
      if (resolve && tree != nullptr && !parse_error_flag) resolve_variables(tree);
      p.tree = show(tree);
      free_binding_list(tree);
      // Locals the form declared stay in the table until the construct ends.
      if (table_before == nullptr) free_variable_tables(1);
      // Measured after the tree, and a table that was empty at the start, have been freed. A parse
      // that gives everything back therefore reports exactly 0.
      p.leaked = units_in_use() - before;
    });
    // The flag is copied into the result and then cleared, because the table-driven tests call
    // parse() many times with no SetUp in between. A flag left by one case would show up in the
    // next.
    p.flag = parse_error_flag;
    parse_error_flag = 0;
    return p;
  }

  // No newline is added. Tests that compare the whole output append "\n" themselves, while those
  // that only look for the message at the start of the output use this as it is.
  static std::string warning(const std::string& text) { return ";;; WARNING: " + text; }

 private:
  std::vector<std::string> texts_;
  std::vector<STREAM*> streams_;
};

// ---------------------------------------------------------------- shapes

using tree_print::expect_shapes;
using tree_print::ShapeCase;

TEST_F(ExprTest, ParsesTheShapesOfTheTable) {
  // Each branch of IF becomes one PROGN, even an empty one, and only the first ELSE separates
  // branches; a second is an ordinary symbol. In PRINTOUT the first argument stays as written and
  // each later T directly in the call becomes the newline marker, but the T inside (f T) is
  // untouched.
  const ShapeCase cases[] = {
      {"42", "42"},
      {"2.5", "2.5f"},
      {"\"a b\"", "\"a b\""},
      {"red", "RED"},
      {"?x", "?X"},
      {"(f)", "(F)"},
      {"(f 1 ?x \"s\" sym)", "(F 1 ?X \"s\" SYM)"},
      {"(f (g 1) (g (f)))", "(F (G 1) (G (F)))"},
      {"(f ())", "(F [])"},
      {"(f = 3)", "(F = 3)"},
      {"(IF (f) THEN (g) 2 ELSE 1 (f 2))", "(IF (F) (PROGN (G) 2) (PROGN 1 (F 2)))"},
      {"(IF (f) THEN (g))", "(IF (F) (PROGN (G)))"},
      {"(IF (f) THEN)", "(IF (F) (PROGN))"},
      {"(IF ?c THEN ELSE)", "(IF ?C (PROGN) (PROGN))"},
      {"(IF (f) THEN 1 ELSE 2 ELSE)", "(IF (F) (PROGN 1) (PROGN 2 ELSE))"},
      {"(BIND ?x (f 1))", "(BIND ?X (F 1))"},
      {"(BIND ?x =)", "(BIND ?X =)"},
      {"(PRINTOUT T \"a\" T)", "(PRINTOUT T \"a\" <T>)"},
      {"(PRINTOUT ?s T 1 T T)", "(PRINTOUT ?S <T> 1 <T> <T>)"},
      {"(PRINTOUT T (f T) T)", "(PRINTOUT T (F T) <T>)"},
      {"(PRINTOUT T ?x \"b\" ?y)", "(PRINTOUT T ?X \"b\" ?Y)"},
      {"(PRINTOUT)", "(PRINTOUT)"},
      {"(f (IF (g) THEN (BIND ?y 2)))", "(F (IF (G) (PROGN (BIND ?Y 2))))"},
  };
  expect_shapes(cases, [&](const char* s) { return parse(s); });
}

TEST_F(ExprTest, ClosingParenthesisEndsAnArgumentList) {
  STREAM* rs = reader("(f 1 2)");
  // The opening parenthesis and the function name are taken by hand, which leaves the reader where
  // a call's arguments begin.
  ASSERT_EQ(next_token(rs), LPAREN_TOKEN);
  ASSERT_EQ(next_token(rs), find_symbol("F"));
  EXPECT_EQ(show(parse_expression(rs)), "1");
  EXPECT_EQ(show(parse_expression(rs)), "2");
  // Null has two meanings for a caller: the end of the argument list, with the flag still 0, or a
  // refused form, with the flag set to 1. The flag has to be checked to tell them apart.
  EXPECT_EQ(parse_expression(rs), nullptr);
  EXPECT_EQ(parse_error_flag, 0);
}

TEST_F(ExprTest, ActionListStopsAtElseOnlyWhenAsked) {
  STREAM* rs = reader("(1 ELSE 2)");
  ASSERT_EQ(next_token(rs), LPAREN_TOKEN);
  // Starts at 7, a value the parser does not report, so the checks for 1 and 0 cannot pass on a
  // variable that was never written.
  int32_t else_seen = 7;
  EXPR_NODE* list = parse_action_list(rs, 1, &else_seen);
  EXPECT_EQ(show(list), "(PROGN 1)");
  EXPECT_EQ(else_seen, 1);
  free_binding_list(list);
  // The first call has consumed ELSE, so a second call on the same reader collects the other
  // branch. It ends at the closing parenthesis and reports 0. IF depends on this to tell whether
  // an ELSE part follows.
  list = parse_action_list(rs, 1, &else_seen);
  EXPECT_EQ(show(list), "(PROGN 2)");
  EXPECT_EQ(else_seen, 0);
  free_binding_list(list);

  STREAM* rs2 = reader("(1 ELSE 2)");
  ASSERT_EQ(next_token(rs2), LPAREN_TOKEN);
  // With 0 as the second argument ELSE is no keyword, so it stays in the list as a plain symbol
  // between 1 and 2.
  list = parse_action_list(rs2, 0, &else_seen);
  EXPECT_EQ(show(list), "(PROGN 1 ELSE 2)");
  EXPECT_EQ(else_seen, 0);
  free_binding_list(list);
}

// ---------------------------------------------------------------- warnings

struct ErrorCase {
  const char* source;
  // Held without the ";;; WARNING: " prefix, which warning() adds when the output is compared.
  const char* message;
};

TEST_F(ExprTest, RefusesBadFormsWithTheirWarning) {
  // Near neighbours mark the limits of a rule: (BIND ?x = 3) is refused here, while (BIND ?x =) in
  // the shapes table is accepted, since there the = is itself the value.
  const ErrorCase cases[] = {
      {"(f $?x)", "Segment variable $?X not supported in this context."},
      {"$?rest", "Segment variable $?REST not supported in this context."},
      {"(f & 1)", "Expected a '(', variable, number, symbol, or string in the function call."},
      {"(f (()))", "Invalid function call: Expected function name."},
      {"(())", "Invalid function call: Expected function name."},
      {"(1 2)", "Invalid function call: Expected function name."},
      {"(?x 2)", "Invalid function call: Expected function name."},
      {"(nosuch 1 2)", "The function NOSUCH has not been defined."},
      {"(f (g (nosuch)))", "The function NOSUCH has not been defined."},
      {"(HIDDEN)", "The function HIDDEN cannot be called directly by the user."},
      {"(f (SEGMENT ?x))", "The function SEGMENT cannot be called directly by the user."},
      {"(IF (f) (g))", "Keyword then expected in IF construct."},
      {"(IF (f))", "Keyword then expected in IF construct."},
      {"(IF ?x ?y)", "Keyword then expected in IF construct."},
      {"(IF)", "Keyword then expected in IF construct."},
      {"(IF (f) THEN (nosuch))", "The function NOSUCH has not been defined."},
      {"(IF (f) THEN 1 ELSE (nosuch))", "The function NOSUCH has not been defined."},
      {"(BIND 1 2)", "BIND expects a variable as the first argument."},
      {"(BIND $?x 2)", "BIND expects a variable as the first argument."},
      {"(BIND)", "BIND expects a variable as the first argument."},
      {"(BIND ?x = 3)", "= is not needed in BIND. Proper syntax for BIND is: (BIND <variable> <value>)."},
      {"(BIND ?x 1 2)", "BIND expects exactly two arguments."},
      {"(BIND ?x 1 ?y)", "BIND expects exactly two arguments."},
      {"(BIND ?x)", "BIND expects exactly two arguments."},
      {"(BIND ?x (nosuch))", "The function NOSUCH has not been defined."},
      {"(PRINTOUT T (nosuch))", "The function NOSUCH has not been defined."},
      {"(PRINTOUT (nosuch) T)", "The function NOSUCH has not been defined."},
      {"(PRINTOUT T 1 $?x)", "Segment variable $?X not supported in this context."},
      // Forms whose parsers are not part of this build (FOR, ASSERT, RETRACT
      // and BUILD$ have theirs, tested in run_parse_test.cpp).
      {"(MODIFY (SCHEMA x))", "MODIFY is not available yet."},
  };
  for (const ErrorCase& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(p.tree, "<null>") << c.source;
    EXPECT_EQ(p.flag, 1) << c.source;
    // The parser returns null on an error, so the caller has nothing to free and the parser must
    // release the parts it has built. In (IF (f) THEN 1 ELSE (nosuch)) the error comes only after
    // the condition and the THEN branch.
    EXPECT_EQ(p.leaked, 0) << c.source;
    // One message, however deep the error.
    EXPECT_EQ(p.output.find(warning(c.message)), 0u) << c.source << "\n" << p.output;
    // The search starts at index 1 to skip the prefix of the first message, so a hit would mean a
    // second message, such as one added by an outer form while the error passes through it.
    EXPECT_EQ(p.output.find(";;; ", 1), std::string::npos) << c.source << "\n" << p.output;
  }
}

TEST_F(ExprTest, UndefinedFunctionIsRefusedBeforeItsArgumentsAreRead) {
  STREAM* rs = reader("(nosuch (g) 5)");
  std::string out = capture([&] { EXPECT_EQ(parse_expression(rs), nullptr); });
  EXPECT_EQ(out.find(warning("The function NOSUCH has not been defined.")), 0u);
  // The stream stands at the first argument.
  EXPECT_EQ(next_token(rs), LPAREN_TOKEN);
  EXPECT_EQ(next_token(rs), find_symbol("G"));
}

TEST_F(ExprTest, WarningsOffStillSetTheFlag) {
  // With messages off, the flag and the null tree are the only signs of failure, so setting the
  // flag must not depend on whether anything is printed.
  print_messages = 0;
  Parsed p = parse("(IF (f) (g))");
  EXPECT_EQ(p.tree, "<null>");
  EXPECT_EQ(p.output, "");
  EXPECT_EQ(p.flag, 1);
}

// ---------------------------------------------------------------- variables

TEST_F(ExprTest, BindDeclaresLocalsThatResolveAsRhsReferences) {
  // The BIND in the condition declares X, and the uses in both branches resolve to the same kind
  // of reference. The BIND in the ELSE branch refers to X again without a warning.
  Parsed p = parse("(IF (BIND ?x (f 1)) THEN (f ?x) ELSE (BIND ?x 2))", true);
  EXPECT_EQ(p.tree,
            "(IF (BIND (# variable # #RHS# X) (F 1)) (PROGN (F (# variable # #RHS# X))) "
            "(PROGN (BIND (# variable # #RHS# X) 2)))");
  EXPECT_EQ(p.output, "");
  EXPECT_EQ(p.flag, 0);
  EXPECT_EQ(p.leaked, 0);
}

TEST_F(ExprTest, BindDeclaresEachLocalOnce) {
  STREAM* rs = reader("(PROGN (BIND ?x 1) (BIND ?x 2) (BIND ?y 3))");
  // Called directly because parse() would free the variable table before its entries could be
  // looked at.
  EXPR_NODE* tree = parse_expression(rs);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(variable_table, nullptr);
  // Locals are kept under pattern 0. Entries of one pattern are chained through next_entry and the
  // patterns through next_pattern, so three BINDs of two names give one group holding X and then
  // Y.
  EXPECT_EQ(variable_table->pattern, 0);
  EXPECT_EQ(variable_table->name, find_symbol("X"));
  ASSERT_NE(variable_table->next_entry, nullptr);
  EXPECT_EQ(variable_table->next_entry->name, find_symbol("Y"));
  EXPECT_EQ(variable_table->next_entry->next_entry, nullptr);
  EXPECT_EQ(variable_table->next_pattern, nullptr);
  free_binding_list(tree);
}

TEST_F(ExprTest, GlobalsResolveToTheirRecord) {
  // The record has to exist before the text is parsed. Without it BIND would declare a local of
  // the same name, as the next test shows.
  GLOBAL_VAR* count = make_global_variable(a_kel_symbol("*COUNT*"));
  EXPECT_EQ(find_global_var(find_symbol("*COUNT*")), count);
  Parsed p = parse("(f ?*count* (BIND ?*count* 0))", true);
  EXPECT_EQ(p.tree, "(F (# global var # <global *COUNT*>) (BIND (# global var # <global *COUNT*>) 0))");
  EXPECT_EQ(p.output, "");  // a known global stays global: no local is made
  EXPECT_EQ(p.flag, 0);
  EXPECT_EQ(p.leaked, 0);
}

TEST_F(ExprTest, BindOfAnUnknownStarredNameMakesALocalAfterAWarning) {
  Parsed p = parse("(PROGN (BIND ?*count* 0) (f ?*count*))", true);
  EXPECT_EQ(p.tree, "(PROGN (BIND (# variable # #RHS# *COUNT*) 0) (F (# variable # #RHS# *COUNT*)))");
  EXPECT_EQ(p.output, warning("Creating the local variable ?*COUNT* that looks like a global variable.") + "\n");
  // The message is only a warning: the flag stays 0 and the tree is usable. The asterisks alone do
  // not make a variable global; a record of that name does.
  EXPECT_EQ(p.flag, 0);
}

TEST_F(ExprTest, LocalVariableWithNoGlobalFlagShadowsAGlobal) {
  make_global_variable(a_kel_symbol("*ARG*"));
  STREAM* rs = reader("?*arg*");
  kel_object token = next_token(rs);
  std::string out = capture([&] {
    // The 1 makes the parser declare a local even though a global *ARG* exists. Resolution then
    // finds the local before the global, which is why the reference is #RHS# and not the global's
    // record.
    EXPR_NODE* leaf = parse_local_variable(token, 1);
    EXPECT_EQ(show(leaf), "?*ARG*");
    resolve_variables(leaf);
    EXPECT_EQ(show(leaf), "(# variable # #RHS# *ARG*)");
    free_binding_list(leaf);
  });
  EXPECT_EQ(out, warning("Creating the local variable ?*ARG* that looks like a global variable.") + "\n");
}

TEST_F(ExprTest, LhsBindingsComeBeforeLocalsAndGlobals) {
  kel_object x = a_kel_symbol("X");
  make_global_variable(x);
  VARIABLE_ENTRY* pattern = make_variable_entry(nullptr, 2, 0, 0);
  add_variable_entry(pattern);
  // The entry stands for pattern 2, position 3. The reference expected below carries the 2 and the
  // final 1 but not the position, and it wins over the global X made above.
  VARIABLE_ENTRY* bound = make_variable_entry(x, 2, 3, 1);
  bound->flags |= kVarDefined | kVarBindsValue | kVarSingle;
  add_variable_entry(bound);
  Parsed p = parse("(PROGN (f ?x) (BIND ?x 5))", true);
  EXPECT_EQ(p.tree, "(PROGN (F (# variable # #JOIN# X 2 1)) (BIND (# variable # #JOIN# X 2 1) 5))");
  EXPECT_EQ(p.flag, 0);
  EXPECT_EQ(p.leaked, 0);
  // BIND made no local of its own.
  EXPECT_EQ(variable_table->next_pattern, nullptr);
}

TEST_F(ExprTest, NegatedPatternBindingsAreNotReachable) {
  kel_object x = a_kel_symbol("X");
  // A negative pattern number marks a negated pattern. What it binds cannot be used outside it, so
  // the lookup fails although an entry for X exists.
  add_variable_entry(make_variable_entry(x, -1, 2, 0));
  Parsed p = parse("(f ?x)", true);
  EXPECT_EQ(p.tree, "(F ?X)");  // left unresolved
  EXPECT_EQ(p.flag, 1);
  EXPECT_NE(p.output.find(";;; ERROR: Unable to find variable X"), std::string::npos) << p.output;
}

TEST_F(ExprTest, SegmentLeavesBecomeSegmentCalls) {
  kel_object x = a_kel_symbol("X");
  kel_object g = a_kel_symbol("*ALL*");
  make_global_variable(g);
  add_variable_entry(make_variable_entry(x, 0, 0, 0));
  // Construct parsers of sequences leave BVARS leaves among the elements.
  EXPR_NODE* tree = make_expr_node(fcall_value(find_function(find_symbol("F"))));
  // The leaves are put in by hand because parse_expression refuses $?x inside a call, so no source
  // text given to it could produce this tree.
  tree->first_arg = make_expr_node(make_pointer_cell(x, KT_BVARS));
  tree->first_arg->next = make_expr_node(make_pointer_cell(g, KT_BVARS));
  // Counted once the hand-made leaves exist, so the difference covers resolution alone. X brings
  // an inner node and a chain of two, *ALL* an inner node and one leaf: five nodes in, two token
  // atoms out.
  int64_t before = units_in_use();
  std::string out = capture([&] { resolve_variables(tree); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(parse_error_flag, 0);
  EXPECT_EQ(show(tree), "(F (SEGMENT (# variable # #RHS# X)) (SEGMENT (# global var # <global *ALL*>)))");
  // Two tokens gone, a reference chain of two and an inner node per segment
  // and one global leaf come.
  EXPECT_EQ(units_in_use() - before, static_cast<int64_t>(kExprNodeUnits * 5 - kAtomUnits * 2));
  free_binding_list(tree);
}

TEST_F(ExprTest, UnknownVariableStopsTheWalk) {
  add_variable_entry(make_variable_entry(a_kel_symbol("KNOWN"), 0, 0, 0));
  Parsed p = parse("(f ?nope ?known)", true);
  // KNOWN is in the table but stays unresolved, because the walk ends at NOPE, the first failure.
  // That also keeps the output to a single message.
  EXPECT_EQ(p.tree, "(F ?NOPE ?KNOWN)");
  EXPECT_EQ(p.flag, 1);
  EXPECT_EQ(p.leaked, 0);
  EXPECT_EQ(p.output.find(";;; ERROR: Unable to find variable NOPE"), 0u) << p.output;
  EXPECT_EQ(p.output.find(";;; ", 1), std::string::npos) << p.output;
}

TEST_F(ExprTest, VariableReferencesHaveTheirLayout) {
  kel_object x = a_kel_symbol("X");
  EXPR_NODE* join = make_variable_reference(x, JOIN_NAME, 3, 2);
  EXPR_NODE* rhs = make_variable_reference(x, RHS_NAME, 0, 0);
  EXPR_NODE* current = make_variable_reference(nullptr, CURRENT_ELEMENT_NAME, 1, 1);
  // show() prints a single node, so the helper follows next to display the whole chain.
  auto chain = [](const EXPR_NODE* n) {
    std::string out;
    for (; n != nullptr; n = n->next) out += (out.empty() ? "" : " ") + show(n);
    return out;
  };
  // The length of the chain depends on the kind: a join reference has four nodes, ending in its
  // two numbers, while the other two kinds have two and drop the numbers passed in. A null name is
  // shown as NIL.
  EXPECT_EQ(chain(join), "#JOIN# X 3 2");
  EXPECT_EQ(chain(rhs), "#RHS# X");
  EXPECT_EQ(chain(current), "#CURRENT_ELEMENT# NIL");
  free_binding_list(join);
  free_binding_list(rhs);
  free_binding_list(current);
}

TEST_F(ExprTest, VariableTableLookupAndRelease) {
  kel_object a = a_kel_symbol("A"), b = a_kel_symbol("B");
  VARIABLE_ENTRY* local_a = make_variable_entry(a, 0, 0, 0);
  add_variable_entry(local_a);
  VARIABLE_ENTRY* p1 = make_variable_entry(nullptr, 1, 0, 0);
  add_variable_entry(p1);
  VARIABLE_ENTRY* a1 = make_variable_entry(a, 1, 2, 1);
  add_variable_entry(a1);
  VARIABLE_ENTRY* neg_b = make_variable_entry(b, -2, 1, 0);
  add_variable_entry(neg_b);
  EXPECT_EQ(local_a->next_pattern, p1);
  EXPECT_EQ(p1->next_entry, a1);
  EXPECT_EQ(p1->next_pattern, neg_b);
  EXPECT_EQ(a1->flags, kVarPlainElement);

  // A is both a local and a binding of pattern 1, and the pattern's entry is the one found. Once
  // the patterns are freed below, the same call returns the local.
  EXPECT_EQ(find_variable_entry(a, 0), a1);       // a positive pattern first
  EXPECT_EQ(find_variable_entry(b, 0), nullptr);  // negated bindings only from their own pattern
  EXPECT_EQ(find_variable_entry(b, -2), neg_b);
  // This lookup goes by pattern and position instead of by name: a1 was made for pattern 1,
  // position 2, and nothing stands at position 3.
  EXPECT_EQ(find_position_entry(1, 2), a1);
  EXPECT_EQ(find_position_entry(1, 3), nullptr);

  free_variable_tables(0);  // the locals stay
  EXPECT_EQ(variable_table, local_a);
  EXPECT_EQ(variable_table->next_pattern, nullptr);
  EXPECT_EQ(find_variable_entry(a, 0), local_a);
  free_variable_tables(1);
  EXPECT_EQ(variable_table, nullptr);
}

}  // namespace
