// The user-command table and the listings that transcripts show poorly:
// the registered rows, FUNCTIONS over the whole function table, the fact
// order and the host-level operations other modules call.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/funs.h"
#include "core/kelobj.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/global.h"
#include "engine/usrint.h"
#include "run_fixture_test.h"

namespace {

// Each test feeds source text to the engine through run() and compares the whole printed
// transcript, or calls the engine's C++ functions directly where a transcript would show too
// little.
class UsrintTest : public run_test::RunEngineTest {
 protected:
  // conserve_memory survives clear_engine(), as the last test checks, so a test that sets it would
  // hand it on to the next one if it were not put back to 0 here.
  void TearDown() override { conserve_memory = 0; }

  // getline drops each newline and gives no empty element after the last one: "SQ\nT\n" becomes
  // {"SQ", "T"}. The last two elements of a FUNCTIONS listing are therefore the total line and the
  // printed T.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Compares whole lines, so looking for "IF" is not satisfied by a longer name that merely
  // contains those letters.
  static bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
      if (x == s) return true;
    return false;
  }
};

TEST_F(UsrintTest, TableRegistersEveryRowWithItsResultAndFlags) {
  constexpr uint16_t U = kFnUserInterface, P = kFnParser, B = kFnBrowse, I = kFnInternal;
  struct Row {
    const char* name;
    const char* result;
    uint16_t flags;
  };
  const Row rows[] = {
      {"LOAD", ":VOID", P},          {"SET-DUMP-FILE", ":VOID", P},     {"FEATUREP", ":BOOLEAN", P | B},
      {"ADD-FEATURE", ":VOID", P},   {"REMOVE-FEATURE", ":BOOLEAN", P}, {"FEATURES", ":VOID", P | B},
      {"FACTS", ":VOID", U | B},     {"LIST-DEFFACTS", ":VOID", U | B}, {"PPDEFFACTS", ":BOOLEAN", U | B},
      {"RULES", ":VOID", U | B},     {"RULESETS", ":VOID", U | B},      {"FUNCTIONS", ":VOID", U | B},
      {"PPRULE", ":BOOLEAN", U | B}, {"PPDEFGLOBAL", ":BOOLEAN", U | B}, {"PPFUN", ":BOOLEAN", U | B},
      {"SET-GENERATE-OPTIONS", ":BOOLEAN", P}, {"GENERATE", ":BOOLEAN", P}, {"DEFITERATOR", ":VOID", P | I},
      {"DOCUMENTATION", ":KEL-OBJECT", U | B}, {"HELP", ":VOID", U | B},  {"ARGLIST", ":BOOLEAN", U | B},
      {"AGENDA", ":VOID", U | B},    {"TRACE", ":BOOLEAN", U | B},      {"UNTRACE", ":BOOLEAN", U | B},
      {"STATUS", ":BOOLEAN", U | B}, {"BREAK", ":BOOLEAN", U | B},      {"UNBREAK", ":BOOLEAN", U | B},
      {"UNDEFRULE", ":BOOLEAN", P},  {"UNDEFFACTS", ":BOOLEAN", P},     {"UNDEFGLOBAL", ":BOOLEAN", P},
      {"EDIT", ":BOOLEAN", U},       {"EMACS", ":BOOLEAN", U},          {"MATCHES", ":KEL-OBJECT", U | B},
      {"SET-CONSERVE-MEM", ":BOOLEAN", P}, {"GET-CONSERVE-MEM", ":BOOLEAN", P},
  };
  // Only the rows above are looked up; a function registered without a row here goes unnoticed.
  // The ASSERT stops the test before a missing entry is dereferenced.
  for (const Row& row : rows) {
    FCALL* f = find_function(find_symbol(row.name));
    ASSERT_NE(f, nullptr) << row.name;
    EXPECT_STREQ(f->result_type->u.text, row.result) << row.name;
    // Equality under the mask catches an extra keyword flag as well as a missing one. kFnSystem
    // lies outside the mask, since no row names it, and so has its own check.
    EXPECT_EQ(f->flags & kFnKeywordFlags, row.flags) << row.name;
    EXPECT_NE(f->flags & kFnSystem, 0) << row.name;
    EXPECT_STREQ(f->compiler->u.text, ":MSC") << row.name;
  }
}

TEST_F(UsrintTest, FunctionsListsBySourceSortedAndCounted) {
  // Without an option only user-defined functions are counted, hence 0 here although the built-ins
  // are loaded.
  EXPECT_EQ(run("(functions)"), "For a total of 0 functions.\nT\n");
  run("(def-kel-fun sq (?x) (* ?x ?x))");
  EXPECT_EQ(run("(functions)"), "SQ\nFor a total of 1 function.\nT\n");
  run("(def-kel-fun cube (?x) (* ?x ?x ?x))");
  // CUBE was defined after SQ but comes first, so the order is by name and not by definition.
  EXPECT_EQ(run("(functions :user-defined)"), "CUBE\nSQ\nFor a total of 2 functions.\nT\n");

  // System functions: built-ins and iterators, no special forms, no hidden rows.
  auto system = lines(run("(functions :system-defined)"));
  // Two closing lines and at least one name; the index arithmetic below relies on this.
  ASSERT_GE(system.size(), 3u);
  EXPECT_TRUE(contains(system, "FACTS"));
  EXPECT_TRUE(contains(system, "PRINTF"));
  EXPECT_FALSE(contains(system, "IF"));
  EXPECT_FALSE(contains(system, "DEFITERATOR"));
  EXPECT_FALSE(contains(system, "SQ"));
  // The head of the iterator list serves as a sample that iterators are listed beside the
  // built-ins.
  ASSERT_NE(iterator_list, nullptr);
  EXPECT_TRUE(contains(system, iterator_list->name->u.text));
  // Sorted alphabetically (the names are symbols).
  for (size_t i = 1; i + 2 < system.size(); ++i) EXPECT_LT(system[i - 1], system[i]) << i;

  // An unknown option warns and lists everything.
  auto all = lines(run("(functions :all)"));
  auto bogus = lines(run("(functions :bogus)"));
  ASSERT_FALSE(bogus.empty());
  EXPECT_EQ(bogus.front(), ";;; WARNING: FUNCTIONS doesn't support the option :BOGUS.");
  // With the warning line gone, the rest must match the :all listing line for line.
  bogus.erase(bogus.begin());
  EXPECT_EQ(bogus, all);
  // SQ and CUBE are the only names :all adds, and both listings end in the same two closing lines.
  // With 100 system names, system has 102 lines and all has 104.
  EXPECT_EQ(all.size(), system.size() + 2);
  // The same two cancel out here: 100 system names plus SQ and CUBE make 102 functions, which
  // equals system.size() with its two closing lines.
  EXPECT_EQ(all[all.size() - 2], "For a total of " + std::to_string(system.size()) + " functions.");
}

TEST_F(UsrintTest, FactsNewestFirstAndTheComparatorRefusesNonFacts) {
  // The retracted f-1 leaves a gap: its number is not used again, and (d 4) becomes f-3.
  run({"(assert (a 1))", "(assert (b 2))", "(assert (c 3))", "(retract (find-fact 1))", "(assert (d 4))"});
  EXPECT_EQ(run("(facts)"), "f-3     (D 4)\nf-2     (C 3)\nf-0     (A 1)\nFor a total of 3 facts.\nT\n");

  kel_object f0 = int_find_fact(0), f2 = int_find_fact(2);
  // The comparator takes the addresses of two elements, as a sort callback does. A positive result
  // places the first one later, so the older f-0 goes after f-2.
  EXPECT_EQ(fact_greater_than_p(&f0, &f2), 1);
  EXPECT_EQ(fact_greater_than_p(&f2, &f0), -1);
  EXPECT_EQ(fact_greater_than_p(&f0, &f0), 0);
  kel_object symbol = NIL_SYMBOL;
  EXPECT_FALSE(top_level([&] { fact_greater_than_p(&f0, &symbol); }));
  EXPECT_FALSE(top_level([&] { fact_greater_than_p(nullptr, &f0); }));
}

TEST_F(UsrintTest, PrintFormsOfFactsSchemasAndMissingData) {
  run("(assert (a \"text\" 1.5))");
  STREAM* out = open_string_stream(nullptr, "w");
  print_fact(int_find_fact(0), out);
  a_printf(out, "|");
  print_fact(a_kel_symbol("CAR-1"), out);
  a_printf(out, "|");
  print_fact(nullptr, out);
  // No separator stands between the last two calls, so the " \n" at the end of the expected text
  // is what both print together for null.
  print_part_match(nullptr, out);
  EXPECT_STREQ(string_stream_text(out), "f-0     (A \"text\" 1.5)|Schema CAR-1| \n");
  close_stream(out);
}

TEST_F(UsrintTest, LogicalDependenceAndOriginatingGroups) {
  run({"(deffacts start (color red) (size 10))", "(assert (color red))", "(assert (other 1))"});
  kel_object red = int_find_fact(0);
  EXPECT_EQ(logically_dependent_p(red, NIL_SYMBOL, NIL_SYMBOL), 0);
  EXPECT_EQ(logically_dependent_p(a_kel_symbol("NO-SCHEMA"), nullptr, nullptr), 0);
  EXPECT_FALSE(top_level([] { logically_dependent_p(a_kel_string("x"), nullptr, nullptr); }));

  // The group is found by the fact's content, not by who asserted it: f-0 came from the assert,
  // and defining START asserted nothing, as the listing below without a SIZE fact shows.
  EXPECT_EQ(originating_deffacts(red), find_symbol("START"));
  EXPECT_EQ(originating_deffacts(int_find_fact(1)), NIL_SYMBOL);
  EXPECT_EQ(run("(undeffacts start)"), "T\n");
  // Removing the group leaves the fact in place but takes away its origin.
  EXPECT_EQ(originating_deffacts(red), NIL_SYMBOL);
  EXPECT_EQ(run("(facts)"), "f-1     (OTHER 1)\nf-0     (COLOR RED)\nFor a total of 2 facts.\nT\n");
  STREAM* out = open_string_stream(nullptr, "w");
  // All three output cells are pointed at one string stream, so the check does not depend on which
  // of them the warning goes to.
  kel_object* cells[] = {standard_output_cell, standard_error_cell, debug_io_cell};
  kel_object saved[] = {*cells[0], *cells[1], *cells[2]};
  for (kel_object* c : cells) *c = stream_value(out);
  EXPECT_EQ(originating_deffacts(a_kel_string("x")), NIL_SYMBOL);
  // The cells are restored before the stream is closed, so that none is left referring to a closed
  // stream.
  for (int i = 0; i < 3; ++i) *cells[i] = saved[i];
  EXPECT_STREQ(string_stream_text(out),
               ";;; WARNING: Improper argument for ORIGINATING-DEFFACTS. Must be a sequence or a fact.\n");
  close_stream(out);
}

TEST_F(UsrintTest, ConserveMemKeepsItsValueAcrossClear) {
  // Setting returns the previous value: NIL at first, then T from the get, T again as the old
  // value of the second set, and NIL at last.
  EXPECT_EQ(run({"(set-conserve-mem t)", "(get-conserve-mem)", "(set-conserve-mem nil)", "(get-conserve-mem)"}),
            "NIL\nT\nT\nNIL\n");
  run("(set-conserve-mem t)");
  top_level([] { clear_engine(); });
  EXPECT_EQ(run("(get-conserve-mem)"), "T\n");
}

}  // namespace
