// The fact base: assertion, numbering, lookup, retraction, enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

// Checks the fact base through its C++ entry points and, in one test, through KEL commands. Facts
// are asserted from interned sequences, then looked up by number, retracted or enumerated, and
// tests keep FACT pointers across a retraction to see what a stale one still does. The fact
// counter, the retraction count and the list of traced numbers are shared globals, so the order of
// the assertions decides the numbers expected. A test that goes on to assert or clear after a
// retraction calls flush_network_changes first.
kel_object sym(const char* t) { return a_kel_symbol(t); }
kel_object seq(std::initializer_list<kel_object> e) { return intern_sequence(e.begin(), static_cast<uint32_t>(e.size())); }

class FactBaseTest : public RunEngineTest {};

TEST_F(FactBaseTest, NumbersRiseFromZeroAndAnEqualPropositionGivesTheSameFact) {
  FACT* a = assert_fact(seq({sym("A"), intern_integer(1)}));
  FACT* b = assert_fact(seq({sym("B")}));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(fact_number(a), 0);
  EXPECT_EQ(fact_number(b), 1);
  EXPECT_EQ(assert_fact(seq({sym("A"), intern_integer(1)})), a);
  EXPECT_EQ(fact_number(a), 0);
  // The counter holds the last number given out, not the number of facts: two facts took 0 and 1,
  // and the repeated (A 1) used up none.
  EXPECT_EQ(fact_counter, 1);
  EXPECT_EQ(find_fact_by_number(1), b);
  EXPECT_EQ(find_fact_by_number(7), nullptr);
  // Numbers go on across retractions and start again after RESET's emptying.
  retract_fact_hook(fact_object(a));
  flush_network_changes(1);
  EXPECT_EQ(fact_number(assert_fact(seq({sym("C")}))), 2);
  clear_fact_base();
  EXPECT_EQ(fact_number(assert_fact(seq({sym("D")}))), 0);
}

TEST_F(FactBaseTest, RefusedPropositionsMakeNoFact) {
  std::vector<std::pair<kel_object, std::string>> refused = {
      {intern_integer(5), "No fact may have a non-sequence proposition."},
      {EMPTY_SEQUENCE, "No fact may have the empty sequence as the proposition."},
      {seq({SCHEMA_SYMBOL, sym("X")}), "No fact may begin with the symbol SCHEMA."},
  };
  for (auto& entry : refused) {
    kel_object value = entry.first;
    const std::string& text = entry.second;
    int32_t before = fact_counter;
    // top_level gives false when its body raises an error; the counter check below shows that the
    // refusal came before a number was taken.
    EXPECT_FALSE(top_level([&] { assert_fact(value); })) << text;
    EXPECT_EQ(fact_counter, before);
  }
  // A null proposition is not an error: the call stands outside top_level and simply gives no
  // fact.
  EXPECT_EQ(assert_fact(nullptr), nullptr);
}

TEST_F(FactBaseTest, RetractIsCountedOnceAndTheStaleValueStaysHarmless) {
  FACT* a = assert_fact(seq({sym("A")}));
  uint16_t count = facts_retracted_count;
  retract_fact_hook(fact_object(a));
  // Only the first retraction counts. The repeat, NIL and null are accepted silently, so the count
  // rises by one over four calls.
  retract_fact_hook(fact_object(a));
  retract_fact_hook(NIL_SYMBOL);
  retract_fact_hook(nullptr);
  EXPECT_EQ(facts_retracted_count, count + 1);
  // The number stops resolving at once, before the queued changes are flushed.
  EXPECT_EQ(find_fact_by_number(0), nullptr);
  flush_network_changes(1);
  // A new fact never takes the record of one a value may still name.
  FACT* b = assert_fact(seq({sym("B")}));
  EXPECT_NE(b, a);
  // Had B taken over A's record, this stale value would now retract B, and the lookup of number 1
  // would fail.
  retract_fact_hook(fact_object(a));
  EXPECT_EQ(find_fact_by_number(1), b);
  // The retracted record keeps its number and type, although a lookup by 0 no longer finds it.
  EXPECT_EQ(fact_number(a), 0);
  EXPECT_TRUE(is_fact(fact_object(a)));
  // Unlike NIL or null, a value of another type raises an error.
  EXPECT_FALSE(top_level([] { retract_fact_hook(intern_integer(5)); }));
}

TEST_F(FactBaseTest, KelBuiltinsOfTheFactBase) {
  std::string out = run({"(FIND-FACT 0)", "(FACT-NUMBER (FIND-FACT 0))", "(RETRACT NIL)", "(RETRACT 5)"});
  // Only the first command's output is compared exactly; the retraction error is searched for in
  // the rest.
  EXPECT_EQ(out.substr(0, 4), "NIL\n");
  EXPECT_NE(out.find("Attempt to retract improper object. Expected a fact as argument."), std::string::npos) << out;
  assert_fact(seq({sym("COLOR"), sym("RED")}));
  out = run({"(FIND-FACT 0)", "(FACT-NUMBER (FIND-FACT 0))", "(FACT-PROPOSITION (FIND-FACT 0))"});
  EXPECT_EQ(out, "<f-0 (COLOR RED)>\n0\n(COLOR RED)\n");
}

TEST_F(FactBaseTest, EnumerationByBucketNewestFirstAndRetractedFactsPassedOver) {
  // In an empty base the callback is never reached, so a null one will do.
  EXPECT_EQ(for_all_facts(nullptr, nullptr), 0);
  std::vector<FACT*> facts;
  for (int i = 0; i < 30; ++i) facts.push_back(assert_fact(seq({sym("N"), intern_integer(i)})));
  std::vector<FACT*> seen;
  for_all_facts([](FACT* f, void* a) -> int32_t {
    static_cast<std::vector<FACT*>*>(a)->push_back(f);
    return 1;
  }, &seen);
  ASSERT_EQ(seen.size(), 30u);
  for (size_t i = 1; i < seen.size(); ++i) {
    uint16_t h0 = seen[i - 1]->cell.hash, h1 = seen[i]->cell.hash;
    // Buckets come in rising hash order and, within one, higher numbers first: if f-12 and f-4
    // share a hash, f-12 is seen first.
    EXPECT_TRUE(h0 < h1 || (h0 == h1 && fact_number(seen[i - 1]) > fact_number(seen[i])));
  }
  // A callback's 0 stops the walk after that fact (counted).
  EXPECT_EQ(for_all_facts([](FACT*, void*) -> int32_t { return 0; }, nullptr), 1);
  // Retracting the fact the iterator stands on does not derail it.
  kel_object it = init_fact_it();
  kel_object first = inc_fact_it(it);
  FACT* upcoming = object_fact(first);
  // Starts at 1 because the first fact was already fetched above.
  int total = 1;
  bool retracted_next = false;
  for (kel_object v = inc_fact_it(it); v != END_ITERATION_SYMBOL; v = inc_fact_it(it)) {
    EXPECT_FALSE(fact_retracted(object_fact(v)));
    ++total;
    if (!retracted_next) {
      // Take out whatever the iterator would return next, if any.
      FACT* f = fact_next(object_fact(v));
      // There may be no successor here, in which case the loop tries again from the next fact.
      // Only one fact is ever taken out.
      if (f != nullptr) {
        retract_fact_hook(fact_object(f));
        retracted_next = true;
      }
    }
  }
  stop_fact_it(it);
  (void)upcoming;
  // 29 if a successor was retracted before its turn, 30 if none was ever found.
  EXPECT_EQ(total, retracted_next ? 29 : 30);
  // A value that is no iterator ends the iteration instead of raising an error.
  EXPECT_EQ(inc_fact_it(intern_integer(3)), END_ITERATION_SYMBOL);
}

TEST_F(FactBaseTest, DebugFactNumberTracesTheFactThatLaterGetsTheNumber) {
  static std::vector<std::string> events;
  events.clear();
  // Number 1 is put on the list before any fact has it; the first fact gets 0, so B is the one to
  // be traced.
  traced_fact_numbers = make_list_cell(number_as_list_value(1), traced_fact_numbers);
  assert_fact(seq({sym("A")}));
  FACT* b = assert_fact(seq({sym("B")}));
  EXPECT_NE(b->cell.header & kFactTracedBit, 0);
  // Marking the fact uses up the list entry.
  EXPECT_EQ(traced_fact_numbers, nullptr);
  // Retracting a traced fact puts its number back on the list, so after the clearing D, again
  // number 1, is traced too.
  retract_fact_hook(fact_object(b));
  ASSERT_NE(traced_fact_numbers, nullptr);
  EXPECT_EQ(list_value_number(traced_fact_numbers), 1);
  flush_network_changes(1);
  clear_fact_base();
  assert_fact(seq({sym("C")}));
  EXPECT_NE(assert_fact(seq({sym("D")}))->cell.header & kFactTracedBit, 0);
}

}  // namespace

namespace {

TEST_F(FactBaseTest, ErrorFactOfSetAssertErrors) {
  assert_errors = 1;
  // With the flag on, raising an error also asserts a fact, which in an empty base gets number 0.
  EXPECT_FALSE(top_level([] { a_error(DEFAULT_ERROR_SYMBOL, "Broken."); }));
  assert_errors = 0;
  FACT* f = find_fact_by_number(0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(seq_count(f->proposition), 4u);
  kel_object* e = seq_elements(f->proposition);
  EXPECT_EQ(e[0], sym("ERROR"));
  EXPECT_EQ(kel_type(e[1]), KT_INTEGER);
  EXPECT_EQ(e[2], DEFAULT_ERROR_SYMBOL);
  EXPECT_EQ(seq_count(e[3]), 7u);
}

}  // namespace
