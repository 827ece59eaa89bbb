// DEFFACTS: the groups kept in name order, what a group holds, redefinition,
// the parser's refusals, the assertion of the groups (global variables
// taking their values then), and the internal INITIAL-FACT group.
#include <string>
#include <vector>

#include "core/io.h"
#include "core/print.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/global.h"
#include "engine/pm.h"
#include "engine/reset.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

// What the justification recorder sees while the facts are asserted.
std::vector<int32_t> flag_at_record;
void probe_justification(FACT*, void*, void*) { flag_at_record.push_back(asserting_deffacts); }

class DeffactsTest : public RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    knowledge_base_reset = 0;
    conserve_memory = 0;
  }
  void TearDown() override {
    knowledge_base_reset = 0;
    conserve_memory = 0;
  }

  static std::string text_of(kel_object v) {
    STREAM* out = open_string_stream(nullptr, "w");
    a_printf(out, "%A", {v});
    std::string s = string_stream_text(out);
    close_stream(out);
    return s;
  }
  static std::string name_of(const DEFFACTS_BLOCK* b) {
    return is_initial_deffacts(b) ? std::string("<initial>") : std::string(b->name->u.text);
  }
  static std::vector<std::string> group_names() {
    std::vector<std::string> names;
    for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next) names.push_back(name_of(b));
    return names;
  }
  static DEFFACTS_BLOCK* group(const char* name) { return deffacts_block_named(find_symbol(name)); }
  static std::vector<std::string> facts_of(const DEFFACTS_BLOCK* b) {
    std::vector<std::string> facts;
    for (LIST_CELL* c = b->facts; c != nullptr; c = c->next) facts.push_back(text_of(c->value));
    return facts;
  }
  // The fact base, in fact-number order.
  static std::vector<std::string> fact_base() {
    std::vector<std::string> facts;
    for (int32_t n = 0; n < 100; ++n)
      if (FACT* f = find_fact_by_number(n)) facts.push_back(text_of(f->proposition));
    return facts;
  }
  static std::string warning(const std::string& text) { return ";;; WARNING: " + text + "\n"; }
};

using Names = std::vector<std::string>;

TEST_F(DeffactsTest, StartUpAndClearLeaveOnlyTheInitialGroup) {
  ASSERT_NE(deffacts_list, nullptr);
  EXPECT_EQ(group_names(), Names{"<initial>"});
  EXPECT_EQ(std::string(deffacts_list->name->u.text), "\x08");
  EXPECT_EQ(deffacts_list->documentation, nullptr);
  EXPECT_EQ(facts_of(deffacts_list), Names{"(INITIAL-FACT)"});
  run({"(deffacts a (x))", "(deffacts b (y))"});
  top_level([] { clear_engine(); });
  EXPECT_EQ(group_names(), Names{"<initial>"});
}

TEST_F(DeffactsTest, GroupsStandInByteOrderOfTheirNames) {
  // Defined in any order; "A-2" < "A10" < "A2" by bytes; the internal
  // group's name (code 8) sorts before every name that can be typed.
  EXPECT_EQ(run({"(deffacts zeta (z))", "(deffacts a2 (p))", "(deffacts a10 (q))", "(deffacts a-2 (r))",
                 "(deffacts mid (m))"}),
            "T\nT\nT\nT\nT\n");
  EXPECT_EQ(group_names(), (Names{"<initial>", "A-2", "A10", "A2", "MID", "ZETA"}));
  // A redefinition takes the same place again.
  EXPECT_EQ(run("(deffacts a10 (q2))"), warning("Redefining DEFFACTS block A10.") + "T\n");
  EXPECT_EQ(group_names(), (Names{"<initial>", "A-2", "A10", "A2", "MID", "ZETA"}));
  EXPECT_EQ(facts_of(group("A10")), Names{"(Q2)"});
}

TEST_F(DeffactsTest, GroupHoldsItsFactsInSourceOrderAndItsDocumentation) {
  EXPECT_EQ(run("(deffacts start \"The start.\" (color red) (size 10 \"x\" 1.5) (a (b c) ()))"), "T\n");
  DEFFACTS_BLOCK* b = group("START");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(facts_of(b), (Names{"(COLOR RED)", "(SIZE 10 \"x\" 1.5)", "(A (B C) ())"}));
  ASSERT_NE(b->documentation, nullptr);
  EXPECT_EQ(text_of(b->documentation), "\"The start.\"");
  // The facts are the interned sequences themselves.
  kel_object red[] = {a_kel_symbol("COLOR"), a_kel_symbol("RED")};
  EXPECT_EQ(b->facts->value, intern_sequence(red, 2));

  // A group without facts; documentation dropped while CONSERVE-MEM is on.
  conserve_memory = 1;
  EXPECT_EQ(run("(deffacts empty \"Nothing.\")"), "T\n");
  ASSERT_NE(group("EMPTY"), nullptr);
  EXPECT_EQ(group("EMPTY")->facts, nullptr);
  EXPECT_EQ(group("EMPTY")->documentation, nullptr);
}

TEST_F(DeffactsTest, ParserRefusalsMakeNoGroup) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"(deffacts)", "Missing DEFFACTS name."},
      {"(deffacts \"g\" (a))", "Missing DEFFACTS name."},
      {"(deffacts 12 (a))", "Missing DEFFACTS name."},
      {"(deffacts g (a) ())", "DEFFACTS G cannot have an empty fact."},
      {"(deffacts g (schema x))", "DEFFACTS G cannot have a fact with the beginning symbol SCHEMA."},
      {"(deffacts g (a) b)", "Expected a '(' to begin a new fact or ')' to close DEFFACTS G."},
      {"(deffacts g \"d\" \"e\" (a))", "Expected a '(' to begin a new fact or ')' to close DEFFACTS G."},
      {"(deffacts g (a ?*nowhere*))", "The global variable *NOWHERE* used was not known."},
      {"(deffacts g (a (b ?x)))", "The global variable X used was not known."},
      {"(deffacts g (a $?x))", "Expected a ')' to close sequence definition."},
      {"(deffacts g (a & b))", "Expected a ')' to close sequence definition."},
      {"(deffacts g (a #'+))", "Expected a ')' to close sequence definition."},
      {"(deffacts g (a ?))", "Expected a ')' to close sequence definition."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text), warning(c.warning) + "T\n");
    EXPECT_EQ(group_names(), Names{"<initial>"});
    // Once its symbols exist, reading the text again takes nothing more.
    int64_t before = units_in_use();
    run(c.text);
    EXPECT_EQ(units_in_use(), before);
  }
  // A SCHEMA that is not the first element is an ordinary symbol.
  EXPECT_EQ(run("(deffacts g (a schema))"), "T\n");
  EXPECT_EQ(facts_of(group("G")), Names{"(A SCHEMA)"});
}

TEST_F(DeffactsTest, FailedRedefinitionLeavesNoGroupOfThatName) {
  run({"(deffacts g (a))", "(deffacts h (b))"});
  EXPECT_EQ(run("(deffacts g ())"),
            warning("Redefining DEFFACTS block G.") + warning("DEFFACTS G cannot have an empty fact.") + "T\n");
  EXPECT_EQ(group_names(), (Names{"<initial>", "H"}));
  // Defining it again is no redefinition now.
  EXPECT_EQ(run("(deffacts g (c))"), "T\n");
  EXPECT_EQ(group_names(), (Names{"<initial>", "G", "H"}));
}

TEST_F(DeffactsTest, RedefiningAndRemovingGiveTheMemoryBack) {
  run("(deffacts g (warm up 1) (n (m 2)))");
  int64_t before = units_in_use();
  for (int i = 0; i < 20; ++i) run("(deffacts g (warm up 1) (n (m 2)))");
  EXPECT_EQ(units_in_use(), before);
  EXPECT_TRUE(undefine_deffacts(find_symbol("G")));
  EXPECT_FALSE(undefine_deffacts(find_symbol("G")));
  EXPECT_EQ(group_names(), Names{"<initial>"});
}

TEST_F(DeffactsTest, GroupsAssertInListOrderWithTheCurrentValuesOfGlobals) {
  run({"(defglobal ?*limit* = 3)", "(deffacts zz (level ?*limit*) (deep (?*limit* (x ?*limit*))))",
       "(deffacts aa (first) (level ?*limit*))"});
  // The stored fact holds the variable itself.
  kel_object stored = group("ZZ")->facts->value;
  ASSERT_EQ(seq_count(stored), 2u);
  EXPECT_TRUE(is_global_var(seq_elements(stored)[1]));
  EXPECT_EQ(text_of(stored), "(LEVEL ?*LIMIT*)");

  run("(defglobal ?*limit* = 4)");
  ASSERT_TRUE(top_level([] { assert_all_deffacts(); }));
  EXPECT_EQ(asserting_deffacts, 0);
  EXPECT_EQ(fact_base(), (Names{"(INITIAL-FACT)", "(FIRST)", "(LEVEL 4)", "(DEEP (4 (X 4)))"}));

  // Without a global the fact itself is asserted; with one a new sequence.
  int32_t changed = -1;
  kel_object same = substitute_globals(group("AA")->facts->value, &changed);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(same, group("AA")->facts->value);
  release_sequence(same);
  kel_object fresh = substitute_globals(stored, &changed);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(text_of(fresh), "(LEVEL 4)");
  release_sequence(fresh);

  // A global whose value is a sequence goes in as that sequence.
  run("(defglobal ?*limit* = (create$ 1 2))");
  fresh = substitute_globals(stored, &changed);
  EXPECT_EQ(text_of(fresh), "(LEVEL (1 2))");
  release_sequence(fresh);
}

TEST_F(DeffactsTest, NewGroupIsAssertedAtOnceOnlyAfterReset) {
  run({"(defrule r (a ?x) =>)", "(deffacts before (b 1))"});
  EXPECT_EQ(fact_base(), Names{});
  knowledge_base_reset = 1;
  EXPECT_EQ(run("(deffacts after (a 1) (a 2))"), "T\n");
  EXPECT_EQ(fact_base(), (Names{"(A 1)", "(A 2)"}));
  // They reach the rules as any assertion does.
  int activations = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) ++activations;
  EXPECT_EQ(activations, 2);
  // A redefinition asserts its facts again; facts already asserted stay.
  EXPECT_EQ(run("(deffacts after (a 3))"), warning("Redefining DEFFACTS block AFTER.") + "T\n");
  EXPECT_EQ(fact_base(), (Names{"(A 1)", "(A 2)", "(A 3)"}));
}

TEST_F(DeffactsTest, GlobalWithoutValueStopsTheAssertionWithAnError) {
  // UNDEFGLOBAL leaves the variable's record in the group's fact: asserting
  // the fact then is an error, not a fact holding nothing.
  run({"(defglobal ?*gone* = 1)", "(deffacts g (ok) (v ?*gone*))", "(undefglobal '*gone*)"});
  EXPECT_FALSE(top_level([] { assert_deffacts(deffacts_block_named(find_symbol("G"))); }));
  EXPECT_EQ(asserting_deffacts, 0);
  EXPECT_EQ(fact_base(), Names{"(OK)"});
  // Defined again, the same record gives its new value.
  run("(defglobal ?*gone* = 7)");
  ASSERT_TRUE(top_level([] { assert_deffacts(deffacts_block_named(find_symbol("G"))); }));
  EXPECT_EQ(fact_base(), (Names{"(OK)", "(V 7)"}));
}

TEST_F(DeffactsTest, JustificationRecorderSeesTheDeffactsSource) {
  run({"(deffacts g (j 1) (j 2))", "(assert (top))"});
  flag_at_record.clear();
  FactSupportServices saved = fact_support_services;
  int32_t saved_record = record_justifications;
  fact_support_services.record_justification = probe_justification;
  record_justifications = 1;
  bool ok = top_level([] { assert_all_deffacts(); });
  run("(assert (top 2))");
  fact_support_services = saved;
  record_justifications = saved_record;
  ASSERT_TRUE(ok);
  // (INITIAL-FACT), (J 1), (J 2) from the groups; then an ordinary ASSERT.
  EXPECT_EQ(flag_at_record, (std::vector<int32_t>{1, 1, 1, 0}));
}

}  // namespace
