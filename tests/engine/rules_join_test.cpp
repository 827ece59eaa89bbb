// The rule parser's left-hand side on its way into the network: the
// disjuncts it makes, the variable table, the pattern and join tests, the
// joins it builds or shares, and what a failed or removed rule leaves.
#include <string>
#include <vector>

#include "core/uihooks.h"
#include "engine/analysis.h"
#include "engine/expr.h"
#include "engine/fpat.h"
#include "engine/lhs.h"
#include "engine/parser.h"
#include "engine/pm.h"
#include "engine/reset.h"
#include "engine/ruledel.h"
#include "engine/run.h"
#include "engine/vartable.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

// Give names in upper case: the reader folds symbols, so a rule written (defrule r ...) is looked
// up here as R.
kel_object sym(const char* text) { return a_kel_symbol(text); }

// Values nested in a sequence go through the same function again, and square brackets keep a
// constant sequence apart from a test call, which show writes in parentheses. A type with no case
// of its own prints its type number only, so two different values of such a type look alike in an
// expectation.
std::string show_value(kel_object v) {
  if (v == nullptr) return "<null>";
  switch (kel_type(v)) {
    case KT_INTEGER: return std::to_string(v->u.i);
    case KT_SYMBOL:
    case KT_INTERNAL: return v->u.text;
    case KT_BVAR:
    // A bound variable's value holds a pointer to its symbol, so the name is read one step further
    // away than for a plain symbol.
    case KT_BVAR_DEF_INST: return std::string("?") + static_cast<kel_object>(v->u.p)->u.text;
    case KT_SEQUENCE: {
      std::string out = "[";
      for (uint32_t i = 0; i < seq_count(v); ++i) out += (i ? " " : "") + show_value(seq_elements(v)[i]);
      return out + "]";
    }
    default: return "<type " + std::to_string(kel_type(v)) + ">";
  }
}

// A test tree as text; a variable reference as {KIND NAME pattern index}.
std::string show(const EXPR_NODE* n) {
  // A node is one of three things: a plain value, which may still have arguments, a variable
  // reference, or a call. The order matters, since as_fcall is used only once expr_is_call has
  // said yes.
  if (n == nullptr) return "<null>";
  if (!expr_is_call(n)) {
    std::string out = show_value(n->op);
    // An operator that is no function can still carry arguments. They follow it directly in
    // parentheses, as in #TEST#((> {#PATTERN# X 1 1} 1)), where the inner pair belongs to the call
    // of >.
    if (n->first_arg != nullptr) {
      out += "(";
      for (const EXPR_NODE* a = n->first_arg; a != nullptr; a = a->next) out += (a == n->first_arg ? "" : " ") + show(a);
      out += ")";
    }
    return out;
  }
  FCALL* f = as_fcall(n->op);
  // A variable reference is itself a call, told apart by its function. Its arguments are
  // descriptive values and not subtrees, so their operators are printed without recursion.
  if (f == variable_function) {
    std::string out = "{";
    for (const EXPR_NODE* a = n->first_arg; a != nullptr; a = a->next) out += (a == n->first_arg ? "" : " ") + show_value(a->op);
    return out + "}";
  }
  std::string out = std::string("(") + fcall_name_text(f);
  for (const EXPR_NODE* a = n->first_arg; a != nullptr; a = a->next) out += " " + show(a);
  return out + ")";
}

class RulesTest : public RunEngineTest {
 protected:
  // These are globals that outlive a test. Clearing them here also covers a test that an ASSERT
  // ends early, which would otherwise hand its trace output, variable tables or error flag to the
  // next one.
  void TearDown() override {
    trace_rules = 0;
    free_variable_tables(1);
    parse_error_flag = 0;
  }

  // A join as text: kind, storage (slot or key entries), tests.
  static std::string show_join(const JOIN_NODE* j) {
    std::string out = join_positive(j) ? "pos" : "not";
    if (j->flags & JN_TOP) out += " top";
    // The key entries are read only for a join that does not use the slot memory.
    if (join_memory_slot(j)) {
      out += " slot";
    } else {
      out += " key";
      // Each entry prints as (left binding, left value, right value). Bindings count the earlier
      // patterns from 0; values count from 1, with 0 for the fact itself. For (a ?x) (b ?y) (c ?x
      // ?y) the last join shows (0,1,1) (1,1,2): ?y is value 1 of the second pattern and value 2
      // of the new fact.
      const VAR_MATCH_ENTRY* e = var_match_entries(j->var_match);
      for (int i = 0; i < j->var_match->count; ++i)
        out += " (" + std::to_string(e[i].left_binding) + "," + std::to_string(e[i].left_value) + "," +
               std::to_string(e[i].right_value) + ")";
    }
    if (j->test != nullptr) out += " test";
    if (j->second_test != nullptr) out += " second";
    return out;
  }

  // The joins of the disjunct from the top join down to the last join
  // before the end join.
  static std::vector<std::string> chain(const RULEINFO* rule) {
    std::vector<std::string> out;
    // The walk goes upward from the end join, so each join is inserted at the front to give
    // pattern order. The end join itself is left out, because it has no pattern of its own.
    for (const JOIN_NODE* j = rule->end_join->parent; j != nullptr; j = j->parent) out.insert(out.begin(), show_join(j));
    return out;
  }

  // The relation keys of a disjunct's patterns, in pattern order.
  static std::string relations(const RULEINFO* rule) {
    std::string out;
    for (const JOIN_NODE* j = rule->end_join->parent; j != nullptr; j = j->parent) {
      // The join's right input is the last node of its pattern. Climbing to the PN_TOP node finds
      // the start of the pattern, and only that node has a RELATION as its parent, which is what
      // makes the cast below valid. A join without such a node shows as *.
      const PATTERN_NODE* n = j->right_input;
      while (n != nullptr && !(n->flags & PN_TOP)) n = node_parent(n);
      const RELATION* r = n != nullptr ? static_cast<const RELATION*>(n->parent) : nullptr;
      out = (r != nullptr ? show_value(r->key) : std::string("*")) + (out.empty() ? "" : " ") + out;
    }
    return out;
  }

  // The left-hand side of "(x LHS)" through the parser and the
  // normalisation; the first disjunct's pattern and join tests.
  struct Tests {
    std::string patterns;
    std::string joins;
    std::string output;
    int32_t flag;
  };
  // The steps depend on each other: parsing gives the tree, preparing and marking work on it
  // before the alternatives are multiplied out, and the tests are built from a single disjunct.
  // Everything that can raise an error runs inside top_level, and the results are collected in t,
  // which outlives the lambda.
  Tests lhs_tests(const std::string& lhs) {
    Tests t{};
    std::string text = "(x " + lhs + ")";
    STREAM* in = open_string_stream(text.c_str(), "r");
    STREAM* rs = make_reader_stream(in);
    read_expression(rs);
    run_test::PrintedText printed;
    parse_error_flag = 0;
    top_level([&] {
      // The reader has to stand just behind the rule's name when parse_lhs starts, so the opening
      // parenthesis and the x are taken off first.
      next_token(rs);  // (
      next_token(rs);  // x
      RULESET* set = nullptr;
      LHS_NODE* tree = parse_lhs(sym("X"), 0, &set, rs);
      if (parse_error_flag) return;
      tree = prepare_lhs(tree);
      mark_logical_patterns(tree);
      tree = lhs_to_disjunctive_form(tree);
      // Without alternatives the tree is not headed by OR and is itself the only disjunct. In the
      // same way a disjunct not headed by AND is its own first pattern.
      LHS_NODE* disjunct = tree->head == OR_SYMBOL ? tree->first : tree;
      LHS_NODE* first = disjunct->head == AND_SYMBOL ? disjunct->first : disjunct;
      check_logical_prefix(first);
      // Both stay null when the logical prefix check fails, so the text step below is skipped and
      // the pattern and join texts stay empty.
      EXPR_NODE* p = nullptr;
      EXPR_NODE* j = nullptr;
      if (!parse_error_flag) build_disjunct_tests(first, &p, &j);
      if (p != nullptr) {
        // The arguments of the root are the trees of the single patterns, so a " | " in an
        // expected text marks the step from one pattern to the next.
        for (EXPR_NODE* a = p->first_arg; a != nullptr; a = a->next) t.patterns += (t.patterns.empty() ? "" : " | ") + show(a);
        for (EXPR_NODE* a = j->first_arg; a != nullptr; a = a->next) t.joins += (t.joins.empty() ? "" : " | ") + show(a);
      }
      free_test_tree(p);
      free_test_tree(j);
      free_binding_tree(tree);
    });
    // The flag is copied before it is cleared; the callers look at the copy to tell a refused
    // left-hand side from an accepted one.
    t.flag = parse_error_flag;
    parse_error_flag = 0;
    free_variable_tables(1);
    t.output = printed.text();
    // The reader stream was made on top of the string stream, so it is closed first.
    close_stream(rs);
    close_stream(in);
    return t;
  }
};

// ---------------------------------------------------------------- pattern and join tests

struct TestCase {
  const char* lhs;
  // One tree for each pattern, in order and separated by " | "; the join tests below are written
  // the same way.
  const char* patterns;
  const char* joins;
};

// In a reference such as {#PATTERN# X 2 1} the numbers are the pattern and the value's index in
// it. #PATTERN# stands for a value of the pattern being tested and #JOIN# for one of an earlier
// pattern. (# nop #) fills a place where there is nothing to compare, including the whole join
// test of a pattern that shares no variable.
TEST_F(RulesTest, VariableAnalysisRewritesEachOccurrence) {
  const TestCase cases[] = {
      // A constant pattern is tested as one proposition.
      {"(colour red)", "(AND (EQ {#CURRENT_ELEMENT# NIL} [COLOUR RED]))", "(# nop #)"},
      // The binding place becomes a wildcard; a second occurrence in the same
      // pattern compares with the stored value.
      {"(colour ?x)", "(AND (EQ {#CURRENT_ELEMENT# NIL} COLOUR) (# nop #))", "(# nop #)"},
      {"(a ?x ?x)",
       "(AND (EQ {#CURRENT_ELEMENT# NIL} A) (# nop #) (EQ {#PATTERN# X 1 1} {#CURRENT_ELEMENT# NIL}))", "(# nop #)"},
      // Across patterns: an equality of the new value with the match.
      {"(a ?x) (b ?x)", "(AND (EQ {#CURRENT_ELEMENT# NIL} A) (# nop #)) | (AND (EQ {#CURRENT_ELEMENT# NIL} B) (# nop #))",
       "(# nop #) | (EQ {#PATTERN# X 2 1} {#JOIN# X 1 1})"},
      // '|' binds more tightly than '&'.
      {"(a ?x&red|blue&~green)",
       "(AND (EQ {#CURRENT_ELEMENT# NIL} A) (AND (OR (EQ {#PATTERN# X 1 1} RED) (EQ {#PATTERN# X 1 1} BLUE)) "
       "(NOT (EQ {#CURRENT_ELEMENT# NIL} GREEN))))",
       "(# nop #)"},
      // A predicate and a return-value constraint on a value of an earlier pattern.
      {"(a ?x) (b =(+ ?x 1))",
       "(AND (EQ {#CURRENT_ELEMENT# NIL} A) (# nop #)) | (AND (EQ {#CURRENT_ELEMENT# NIL} B) (# nop #))",
       "(# nop #) | (EQ {#PATTERN# # pseudo # 2 1} (+ {#JOIN# X 1 1} 1))"},
      // Tests after a pattern join its join test.
      {"(a ?x) (test (> ?x 1))", "(AND (EQ {#CURRENT_ELEMENT# NIL} A) (# nop #))", "#TEST#((> {#PATTERN# X 1 1} 1))"},
      // A nested sequence with a variable is matched inline between brackets;
      // a constant one is folded.
      {"(a (1 ?y) b)",
       "(AND (EQ {#CURRENT_ELEMENT# NIL} A) (# nop #) (EQ {#CURRENT_ELEMENT# NIL} 1) (# nop #) (# nop #) "
       "(EQ {#CURRENT_ELEMENT# NIL} B))",
       "(# nop #)"},
      {"(a (1 2) b)", "(AND (EQ {#CURRENT_ELEMENT# NIL} [A [1 2] B]))", "(# nop #)"},
      // The fact variable is value 0 of its pattern.
      {"?f <- (a) (b ?f)", "(AND (EQ {#CURRENT_ELEMENT# NIL} [A])) | (AND (EQ {#CURRENT_ELEMENT# NIL} B) (# nop #))",
       "(# nop #) | (EQ {#PATTERN# F 2 1} {#JOIN# F 1 0})"},
  };
  for (const TestCase& c : cases) {
    Tests t = lhs_tests(c.lhs);
    EXPECT_EQ(t.flag, 0) << c.lhs << "\n" << t.output;
    EXPECT_EQ(t.patterns, c.patterns) << c.lhs;
    EXPECT_EQ(t.joins, c.joins) << c.lhs;
  }
}

// The variable table is looked at directly, because the test trees alone would not show that both
// names lead to the same stored value. A failed ASSERT inside the lambda returns from the lambda
// only, not from the test.
TEST_F(RulesTest, AliasesShareOneValue) {
  STREAM* in = open_string_stream("(x (a ?x&?y))", "r");
  STREAM* rs = make_reader_stream(in);
  read_expression(rs);
  ASSERT_TRUE(top_level([&] {
    next_token(rs);
    next_token(rs);
    RULESET* set = nullptr;
    LHS_NODE* tree = lhs_to_disjunctive_form(prepare_lhs(parse_lhs(sym("X"), 0, &set, rs)));
    EXPR_NODE* p = nullptr;
    EXPR_NODE* j = nullptr;
    // Building the tests is what fills in the positions and value indexes read below. With one
    // pattern and no alternatives, tree->first is the first pattern of the only disjunct.
    build_disjunct_tests(tree->first, &p, &j);
    VARIABLE_ENTRY* x = find_variable_entry(sym("X"), 1);
    VARIABLE_ENTRY* y = find_variable_entry(sym("Y"), 1);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // The position counts the elements of the pattern, so the relation name a is 1 and ?x&?y is 2.
    // The value index counts stored values, and this is the first one.
    EXPECT_EQ(x->position, 2);
    EXPECT_EQ(y->position, 2);
    EXPECT_EQ(x->value_index, 1);
    EXPECT_EQ(y->value_index, 1);
    free_test_tree(p);
    free_test_tree(j);
    free_binding_tree(tree);
    // The entries x and y belong to these tables, so the tables go only after the checks.
    free_variable_tables(1);
  }));
  close_stream(rs);
  close_stream(in);
}

// ---------------------------------------------------------------- disjuncts

TEST_F(RulesTest, OrMakesOneNumberedDisjunctEach) {
  // Disjuncts are numbered from 1, and the pattern outside the or is repeated in both of them.
  run("(defrule r \"doc\" (x) (or (a) (b)) => (printout t \"fired\"))");
  RULEINFO* d1 = find_rule(sym("R"), 1, 0);
  RULEINFO* d2 = find_rule(sym("R"), 2, 0);
  ASSERT_NE(d1, nullptr);
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(find_rule(sym("R"), 3, 0), nullptr);
  EXPECT_EQ(relations(d1), "[X] [A]");
  EXPECT_EQ(relations(d2), "[X] [B]");
  // The documentation and the printed form are kept once, on the first disjunct, while each
  // disjunct has compiled actions of its own.
  EXPECT_NE(d1->documentation, nullptr);
  EXPECT_NE(d1->print_representation, nullptr);
  EXPECT_EQ(d2->documentation, nullptr);
  EXPECT_EQ(d2->print_representation, nullptr);
  ASSERT_NE(d1->rhs_code, nullptr);
  ASSERT_NE(d2->rhs_code, nullptr);
  EXPECT_NE(d1->rhs_code, d2->rhs_code);
  // The rule set's list holds the disjuncts in descending order.
  EXPECT_EQ(d2->next, d1);
}

TEST_F(RulesTest, DistributionKeepsTheOrderOfTheAlternatives) {
  // Two alternatives times two make four disjuncts, and the last or varies fastest: number 2 is
  // still (b) but already (e), and (c) begins with number 3.
  run("(defrule r (and (a) (or (b) (c)) (or (d) (e))) =>)");
  const char* expected[] = {"[A] [B] [D]", "[A] [B] [E]", "[A] [C] [D]", "[A] [C] [E]"};
  for (int k = 1; k <= 4; ++k) {
    RULEINFO* d = find_rule(sym("R"), k, 0);
    ASSERT_NE(d, nullptr) << k;
    EXPECT_EQ(relations(d), expected[k - 1]) << k;
  }
  // An or directly inside an or adds its alternatives to the outer one, which gives three
  // disjuncts.
  run("(defrule n (or (or (a) (b)) (c)) =>)");
  EXPECT_NE(find_rule(sym("N"), 3, 0), nullptr);
  EXPECT_EQ(find_rule(sym("N"), 4, 0), nullptr);
}

TEST_F(RulesTest, ATestFirstGetsTheInitialFact) {
  run("(defrule r (test (> 1 0)) =>)");
  run("(defrule e =>)");
  // The pattern is added for each disjunct separately: only the first alternative begins with a
  // test, so the second keeps (a) alone.
  run("(defrule o (or (test (> 1 0)) (a)) =>)");
  EXPECT_EQ(relations(find_rule(sym("R"), 1, 0)), "[INITIAL-FACT]");
  EXPECT_EQ(relations(find_rule(sym("E"), 1, 0)), "[INITIAL-FACT]");
  EXPECT_EQ(relations(find_rule(sym("O"), 1, 0)), "[INITIAL-FACT]");
  EXPECT_EQ(relations(find_rule(sym("O"), 2, 0)), "[A]");
}

// ---------------------------------------------------------------- joins

struct JoinCase {
  const char* lhs;
  // The expected joins from the top join downward, in the notation of show_join.
  std::vector<std::string> joins;
};

// An equality between patterns turns into a key entry, and other comparisons between patterns are
// left as a test. For (a ?x ?y) (b ?y ?x) the entry (0,2,1) pairs ?y, value 2 on the left and 1 on
// the right, and (0,1,2) pairs ?x. A test after a positive pattern lands in that join's test, but
// after a not it becomes the second test. The repeated ?x of (a ?x ?x) is settled inside the
// pattern, so its join has neither key nor test.
TEST_F(RulesTest, JoinsHashSharedVariablesAndCompileTheRest) {
  const JoinCase cases[] = {
      {"(a ?x) (b ?x)", {"pos top slot", "pos key (0,1,1)"}},
      {"(a ?x ?y) (b ?y ?x)", {"pos top slot", "pos key (0,2,1) (0,1,2)"}},
      {"(a ?x) (b ?y) (c ?x ?y)", {"pos top slot", "pos slot", "pos key (0,1,1) (1,1,2)"}},
      {"(a $?s) (b $?s)", {"pos top slot", "pos key (0,1,1)"}},
      {"?f <- (a) (b ?f)", {"pos top slot", "pos key (0,0,1)"}},
      {"(a ?x) (b ?y&:(> ?y ?x))", {"pos top slot", "pos slot test"}},
      {"(a ?x) (b ?x) (test (> ?x 1))", {"pos top slot", "pos key (0,1,1) test"}},
      {"(a ?x) (not (b ?x))", {"pos top slot", "not key (0,1,1)"}},
      {"(a ?x) (not (b ?y)) (test (> ?x 1))", {"pos top slot", "not slot second"}},
      {"(a ?x ?x)", {"pos top slot"}},
  };
  int n = 0;
  for (const JoinCase& c : cases) {
    // Each case needs a new name, since defining the same rule again would print a warning in
    // front of the T expected below.
    std::string name = "J" + std::to_string(++n);
    std::string out = run(("(defrule " + name + " " + c.lhs + " =>)").c_str());
    EXPECT_EQ(out, "T\n") << c.lhs;
    RULEINFO* r = find_rule(sym(name.c_str()), 1, 0);
    ASSERT_NE(r, nullptr) << c.lhs;
    EXPECT_EQ(chain(r), c.joins) << c.lhs;
  }
}

TEST_F(RulesTest, LogicalPatternsNameTheirJoin) {
  run({"(defrule two (logical (a) (test (> 1 0)) (b)) (c) =>)", "(defrule all (logical (a)) =>)",
       "(defrule none (a) =>)"});
  RULEINFO* two = find_rule(sym("TWO"), 1, 0);
  ASSERT_NE(two->logical_join, nullptr);
  // The logical join is the one whose left side covers exactly the logical patterns. For TWO that
  // is the join of (c): (a) and (b) lie to its left, which gives depth 2, and the test between
  // them adds no join.
  EXPECT_EQ(join_depth(two->logical_join), 2);
  EXPECT_EQ(two->logical_join, two->end_join->parent);
  RULEINFO* all = find_rule(sym("ALL"), 1, 0);
  // Nothing follows the logical pattern here, so the matches that cover it arrive at the end join
  // itself.
  EXPECT_EQ(all->logical_join, all->end_join);
  EXPECT_EQ(find_rule(sym("NONE"), 1, 0)->logical_join, nullptr);
}

// The trace writes +j for a join that is built and =j for one that is shared. R2 shares the joins
// of (a ?x) and (b ?x) and builds one for (d). R3 shares only the first, because its ?y is not
// compared with ?x and so needs a join without a key.
TEST_F(RulesTest, CommonPrefixesShareJoins) {
  trace_rules = 1;
  std::string first = run("(defrule r1 (a ?x) (b ?x) (c) =>)");
  std::string second = run("(defrule r2 (a ?x) (b ?x) (d) =>)");
  std::string third = run("(defrule r3 (a ?x) (b ?y) =>)");
  EXPECT_EQ(first, "+j+j+j\nT\n");
  EXPECT_EQ(second, "=j=j+j\nT\n");
  EXPECT_EQ(third, "=j+j\nT\n");
  RULEINFO* r1 = find_rule(sym("R1"), 1, 0);
  RULEINFO* r2 = find_rule(sym("R2"), 1, 0);
  // Two steps up from the end join is the join of (b ?x), which both rules use; one step up are
  // the joins of (c) and (d), where they part.
  EXPECT_EQ(r1->end_join->parent->parent, r2->end_join->parent->parent);
  EXPECT_NE(r1->end_join->parent, r2->end_join->parent);
  // Removing one rule leaves the shared part working for the others.
  run("(undefrule r1)");
  // R2 and R3 fire once each, so RUN returns 2. The fact (c) is asserted as well, so that an R1
  // still in the network would raise the count to 3.
  std::string fired = run({"(assert (a 1))", "(assert (b 1))", "(assert (c))", "(assert (d))", "(run)"});
  EXPECT_NE(fired.find("\n2\n"), std::string::npos) << fired;
  EXPECT_EQ(find_rule(sym("R1"), 1, 0), nullptr);
}

// ---------------------------------------------------------------- priming, saliences, redefinition

TEST_F(RulesTest, RulesSeeExistingFactsOnlyWhenPrimed) {
  // Before the knowledge base is reset a new rule is not driven with the
  // facts that exist.
  run({"(assert (a 1 2))", "(defrule unprimed (a ?x ?) =>)"});
  EXPECT_EQ(agenda, nullptr);
  // After it, the new pattern nodes and joins take every fact.
  knowledge_base_reset = 1;
  run("(defrule primed (a ?x ?y&:(> ?y ?x)) =>)");
  knowledge_base_reset = 0;
  ASSERT_NE(agenda, nullptr);
  EXPECT_EQ(agenda->rule->name, sym("PRIMED"));
  // Only one activation: (a 1 2) satisfies 2 > 1 for the new rule, and defining it does not prime
  // the older UNPRIMED afterwards.
  EXPECT_EQ(agenda->next, nullptr);
  // A rule that shares its whole chain is primed from its sibling.
  run("(assert (a 3 4))");
  knowledge_base_reset = 1;
  run("(defrule twin (a ?x ?y&:(> ?y ?x)) =>)");
  knowledge_base_reset = 0;
  int twins = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    if (a->rule->name == sym("TWIN")) ++twins;
  // One for (a 1 2) and one for (a 3 4).
  EXPECT_EQ(twins, 2);
  // A new join under a shared one takes its sibling's left matches, and the
  // facts for its new pattern.
  run({"(defrule left (b ?x) (c ?x) =>)", "(assert (b 5))", "(assert (c 5))", "(assert (d 5))"});
  knowledge_base_reset = 1;
  run("(defrule right (b ?x) (d ?x) =>)");
  knowledge_base_reset = 0;
  ASSERT_NE(agenda, nullptr);
  // LEFT has an activation of the same salience, and the newer one goes in front of its equals, so
  // RIGHT is at the head.
  EXPECT_EQ(agenda->rule->name, sym("RIGHT"));
  EXPECT_EQ(find_rule(sym("RIGHT"), 1, 0)->end_join->parent->parent, find_rule(sym("LEFT"), 1, 0)->end_join->parent->parent);
}

TEST_F(RulesTest, QueryRestoresItsStateOnEveryExit) {
  // This activation has the top salience and is waiting before the query starts. It shows that a
  // query fires its own rule alone, and the last RUN shows that the activation survived both
  // queries.
  run({"(defrule high (declare (salience 10000)) (w ?x) => (printout t \"high\"))", "(assert (w 1))"});
  std::string out = run("(query (w ?x) => (printout t \"query \" ?x))");
  EXPECT_EQ(out, "query 1NIL\n");
  // This exit is an error that unwinds out of the query's actions, so the state checked below has
  // to be restored on that path too.
  out = run("(query (w ?x) => (/ 1 0))");
  EXPECT_NE(out.find("Attempt to divide by zero."), std::string::npos) << out;
  EXPECT_EQ(salience_threshold, -10000);
  EXPECT_EQ(halt_when_no_activations, 1);
  EXPECT_EQ(knowledge_base_reset, 0);
  EXPECT_EQ(find_rule(CURRENT_QUERY_SYMBOL, 1, 0), nullptr);
  // The text high comes from the rule and the 1 is the number of rules fired.
  EXPECT_EQ(run("(run)"), "high1\n");
}

TEST_F(RulesTest, SaliencesFromGlobalsAreCheckedAndFollowTheGlobal) {
  std::string out = run({"(defglobal ?*s* = 20000)", "(defrule big (declare (salience ?*s*)) (a) =>)"});
  EXPECT_NE(out.find("Salience value out of range -10000 to 10000."), std::string::npos) << out;
  EXPECT_EQ(find_rule(sym("BIG"), 1, 0), nullptr);

  run({"(defglobal ?*p* = 5)", "(defrule low (declare (salience 1)) (a) =>)",
       "(defrule dyn (declare (salience ?*p*)) (a) =>)", "(assert (a))"});
  ASSERT_NE(agenda, nullptr);
  EXPECT_EQ(agenda->rule->name, sym("DYN"));
  // Defining the global again changes the rule's salience and moves the activation already on the
  // agenda: DYN drops from 5 to -5 and falls behind LOW with 1.
  run("(defglobal ?*p* = -5)");
  EXPECT_EQ(find_rule(sym("DYN"), 1, 0)->salience, -5);
  EXPECT_EQ(agenda->rule->name, sym("LOW"));
  out = run("(defglobal ?*p* = 99999)");
  EXPECT_NE(out.find("Salience value out of range -10000 to 10000."), std::string::npos) << out;
  // A value out of range is reported and the last valid salience stays in force.
  EXPECT_EQ(find_rule(sym("DYN"), 1, 0)->salience, -5);

  run("(defrule f (declare (salience -2.9)) (a) =>)");
  // A float is cut toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(find_rule(sym("F"), 1, 0)->salience, -2);
}

TEST_F(RulesTest, RedefinitionKeepsTheBreakpoint) {
  run("(defrule r (a) =>)");
  find_rule(sym("R"), 1, 0)->flags |= kRuleBreakpoint;
  // The old rule has one disjunct and the new one two, and both inherit the breakpoint.
  std::string out = run("(defrule r (or (a) (b)) =>)");
  EXPECT_EQ(out, ";;; WARNING: Redefining rule R.\nT\n");
  EXPECT_TRUE(find_rule(sym("R"), 1, 0)->flags & kRuleBreakpoint);
  EXPECT_TRUE(find_rule(sym("R"), 2, 0)->flags & kRuleBreakpoint);
  // A failing redefinition loses the old rule.
  run("(defrule r (a) foo)");
  EXPECT_EQ(find_rule(sym("R"), 1, 0), nullptr);
}

TEST_F(RulesTest, FailedAndRemovedRulesLeaveNothing) {
  const char* rules[] = {
      "(defrule r (a ?x) (not (b ?x)) (c ?x&:(> ?x 1)) => (printout t ?x))",
      "(defrule r (or (a ?x) (b ?x)) (test (> ?x 1)) =>)",
  };
  for (const char* text : rules) {
    run({text, "(undefrule r)"});  // values interned once
    // The first round may leave interned symbols and values behind for good. Measuring only the
    // second round, which finds them already there, makes every remaining unit one that the rule
    // failed to give back.
    int64_t before = units_in_use();
    run({text, "(undefrule r)"});
    EXPECT_EQ(units_in_use(), before) << text;
  }
  // The first three are refused while the rule is analysed: ?z and ?w are bound nowhere, and a
  // logical pattern follows ordinary ones.
  const char* failing[] = {
      "(defrule r (a ?x) (b ?y) => (printout t ?z))",
      "(defrule r (a ?x) (or (b ?x) (c ~?w)) =>)",
      "(defrule r (a ?x) (b ?x) (logical (c)) =>)",
      // Errors that unwind through the parse: evaluating the salience,
      // compiling the actions of a later disjunct.
      "(defrule r (declare (salience (/ 1 0))) (a) =>)",
      "(defrule r (or (a) (b)) => (error \"boom\"))",
  };
  for (const char* text : failing) {
    run(text);
    int64_t before = units_in_use();
    run(text);
    EXPECT_EQ(units_in_use(), before) << text;
    EXPECT_EQ(find_rule(sym("R"), 1, 0), nullptr) << text;
  }
}

}  // namespace

namespace {

using run_test::RunEngineTest;

TEST_F(RunEngineTest, QueryWithoutActionsReportsItsMatches) {
  run({"(assert (a 1))", "(assert (a 2 \"s\"))", "(assert (b 1))"});
  // Fact f-1 matches the first pattern, since $? takes the extra "s", but no (b 2) exists to
  // complete it, so it is listed under the pattern and not among the activations. Facts under a
  // pattern are listed newest first.
  EXPECT_EQ(run("(query (a ?x $?) (b ?x))"),
            "The query has the following matches:\n"
            "    Current activations:\n"
            "       f-0 f-2 \n"
            " \n"
            "    Pattern 1 is instantiated by:\n"
            "      f-1     (A 2 \"s\")\n"
            "      f-0     (A 1)\n"
            "    Pattern 2 is instantiated by:\n"
            "      f-2     (B 1)\n"
            " \n"
            "NIL\n");
  // With three patterns there is also a partial match over patterns 1 to 2, which the query above
  // had no room for. The not pattern shows as N in a match and as None in its own list, since
  // there is no (c). Fact f-1 has one element too many for (a ?).
  EXPECT_EQ(run("(query (or (a 1) (b 1)) (not (c)) (a ?))"),
            "The query has the following matches:\n"
            "  Disjunct #1:\n"
            "    Current activations:\n"
            "       f-0 N f-0 \n"
            "    Matching patterns 1 to 2:\n"
            "       f-0 N \n"
            " \n"
            "    Pattern 1 is instantiated by:\n"
            "      f-0     (A 1)\n"
            "    Pattern 2 is instantiated by:\n"
            "      None\n"
            "    Pattern 3 is instantiated by:\n"
            "      f-0     (A 1)\n"
            " \n"
            "  Disjunct #2:\n"
            "    Current activations:\n"
            "       f-2 N f-0 \n"
            "    Matching patterns 1 to 2:\n"
            "       f-2 N \n"
            " \n"
            "    Pattern 1 is instantiated by:\n"
            "      f-2     (B 1)\n"
            "    Pattern 2 is instantiated by:\n"
            "      None\n"
            "    Pattern 3 is instantiated by:\n"
            "      f-0     (A 1)\n"
            " \n"
            "NIL\n");
  // Nothing of the query stays.
  EXPECT_EQ(agenda, nullptr);
  EXPECT_EQ(find_rule(CURRENT_QUERY_SYMBOL, 1, 0), nullptr);
}

}  // namespace

namespace {

// The holders of a schema pattern as the schema parser makes them: the
// name holder, then one #SLOT# holder per (slot value ...).
LHS_NODE* test_schema_parser(STREAM* reader) {
  LHS_NODE* name = make_lhs_node(AND_SYMBOL, parse_pattern_element(reader, 1));
  name->first->connective = 'z';
  LHS_NODE* last = name;
  for (;;) {
    // The opening parenthesis of a slot is consumed here, so parse_nested_sequence starts at the
    // slot's name. Any other token, normally the one closing the schema pattern, ends the list and
    // is consumed too.
    kel_object t = next_token(reader);
    if (t != LPAREN_TOKEN) return name;
    last->next = make_lhs_node(SLOT_NAME, parse_nested_sequence(reader, 0));
    last = last->next;
  }
}

class SchemaPatternTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    // The parser is a global hook, so it is installed for these tests only and taken out again in
    // TearDown.
    schema_pattern_parser = test_schema_parser;
  }
  void TearDown() override {
    schema_pattern_parser = nullptr;
    // The infos recorded while parsing outlive lhs_tests, which is why the tests can read them
    // after it returns; they are released here.
    free_schema_pattern_infos();
    RulesTest::TearDown();
  }
};

TEST_F(SchemaPatternTest, AnIsASlotBecomesAnAncestorTest) {
  Tests t = lhs_tests("(schema ?s (is-a animal) (colour ?c))");
  EXPECT_EQ(t.flag, 0) << t.output;
  // No is-a slot is left among the element tests. It became a call on {#PATTERN# S 1 0}, value 0
  // of the pattern, while the colour slot is still matched in place.
  EXPECT_EQ(t.patterns,
            "(AND (# nop #) (EQ {#CURRENT_ELEMENT# NIL} COLOUR) (# nop #) (INTERNAL-IS-A-P {#PATTERN# S 1 0} ANIMAL))");
  ASSERT_NE(schema_pattern_infos, nullptr);
  ASSERT_NE(schema_pattern_infos->is_a, nullptr);
  EXPECT_EQ(schema_pattern_infos->is_a->value, sym("ANIMAL"));
  ASSERT_NE(schema_pattern_infos->ancestor_slot, nullptr);
  EXPECT_EQ(schema_pattern_infos->ancestor_slot->value, SLOT_NAME);
  EXPECT_TRUE(list_member(schema_pattern_infos->slot_names, sym("COLOUR")));
}

TEST_F(SchemaPatternTest, SlotNamesAreChecked) {
  Tests twice = lhs_tests("(schema ?s (colour red) (colour blue))");
  // The message is worded as a warning, yet the repeated slot sets the error flag and the pattern
  // is refused.
  EXPECT_EQ(twice.flag, 1);
  EXPECT_EQ(twice.output, ";;; WARNING: Slot COLOUR cannot appear more than once in a schema pattern.\n");
  Tests numeric = lhs_tests("(schema ?s (12 red))");
  // Position 0 means the message has to come first; further output may follow it.
  EXPECT_EQ(numeric.output.find(";;; ERROR: 12 is not a valid slot name.  Must be a symbol.\n"), 0u) << numeric.output;
}

}  // namespace
