// Logical support where a transcript cannot reach: the schema system's
// items on a match's dependents list, and the internal consistency errors.
#include <string>
#include <vector>

#include "core/seq.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/log.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "tests/engine/run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

kel_object sym(const char* text) { return a_kel_symbol(text); }
// Anything that is not a symbol, null included, reads "?", so a wrong argument shows up in the
// recorded calls and does not crash the fake.
std::string name(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL ? v->u.text : "?"; }

// What the fake schema system was asked, in order.
std::vector<std::string> calls;
// The support lists the fake schema system keeps for its three items.
LOG_SUPPORT* schema_list = nullptr;
LOG_SUPPORT* slot_list = nullptr;
LOG_SUPPORT* value_list = nullptr;

// Walks with a pointer to the link, so removing the first entry and a later one work alike and the
// caller's head is updated. It frees only the first entry for the match.
void unlink_support(LOG_SUPPORT** list, LEFT_PART_MATCH* m) {
  for (; *list != nullptr; list = &(*list)->next) {
    if ((*list)->support != m) continue;
    LOG_SUPPORT* l = *list;
    *list = l->next;
    mem_delete(l);
    return;
  }
  // Left in the call record, where the comparison of calls turns it into a test failure.
  calls.push_back("support not found");
}

// The lambdas capture nothing and work on the file's own lists and call record, so both must be
// reset before each test. Each subtract function notes its call before unlinking, so the order
// survives even when the entry is missing.
void fake_services() {
  SchemaSupportServices& s = schema_support_services;
  s.subtract_schema_log_sup = [](kel_object schema, LEFT_PART_MATCH* m) {
    calls.push_back("subtract " + name(schema));
    unlink_support(&schema_list, m);
  };
  s.subtract_slot_log_sup = [](kel_object schema, kel_object slot, LEFT_PART_MATCH* m) {
    calls.push_back("subtract " + name(schema) + " " + name(slot));
    unlink_support(&slot_list, m);
  };
  s.subtract_slot_value_log_sup = [](kel_object schema, kel_object slot, kel_object value, LEFT_PART_MATCH* m) {
    calls.push_back("subtract " + name(schema) + " " + name(slot) + " " + name(value));
    unlink_support(&value_list, m);
  };
  // Nothing the fake holds is well founded any more.
  s.validate_schema = [](kel_object, LIST_CELL*) -> int32_t { return 0; };
  s.validate_slot = [](kel_object, kel_object, LIST_CELL*) -> int32_t { return 0; };
  s.validate_slot_value = [](kel_object, kel_object, kel_object, LIST_CELL*) -> int32_t { return 0; };
  // Schema S2 has been deleted meanwhile.
  s.schemap = [](kel_object schema) -> int32_t { return name(schema) != "S2"; };
  // Slots and values always exist here, so a removal that is skipped can only be put down to the
  // missing schema.
  s.slotp = [](kel_object, kel_object) -> int32_t { return 1; };
  s.schema_value_p = [](kel_object, kel_object, kel_object) -> int32_t { return 1; };
  // The flags are written into the text too, so comparing the calls checks which value the engine
  // passes.
  s.schemad = [](kel_object schema, int32_t reset) {
    calls.push_back("schemad " + name(schema) + " " + std::to_string(reset));
  };
  s.slotd = [](kel_object schema, kel_object slot, int32_t reset) {
    calls.push_back("slotd " + name(schema) + " " + name(slot) + " " + std::to_string(reset));
  };
  s.retract_schema_value = [](kel_object schema, kel_object slot, kel_object value, int32_t flag) {
    calls.push_back("retract " + name(schema) + " " + name(slot) + " " + name(value) + " " + std::to_string(flag));
  };
}

int count_dependents(LEFT_PART_MATCH* m) {
  int n = 0;
  for (auto* r = static_cast<DEP_RECORD*>(lpm_dependents(m)); r != nullptr; r = r->next) ++n;
  return n;
}
int count_supports(LOG_SUPPORT* l) {
  int n = 0;
  for (; l != nullptr; l = l->next) ++n;
  return n;
}

class LogSupportTest : public RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    // Saved before any test installs the fake, so TearDown can put the real table back even after
    // a failed assertion.
    saved_ = schema_support_services;
    calls.clear();
    schema_list = slot_list = value_list = nullptr;
  }
  void TearDown() override {
    schema_support_services = saved_;
    // A test that stops early may leave its match here, and later assertions would then be tied to
    // it.
    current_logical_support = nullptr;
  }

  // The one left match of the rule's logical join after (p 1) is asserted.
  LEFT_PART_MATCH* logical_match() {
    run({"(DEFRULE HOLD (LOGICAL (p ?x)) => (+ 1 1))", "(ASSERT (p 1))", "(+ 1 1)"});
    RULEINFO* rule = find_rule(sym("HOLD"), 1, 0);
    // Null is left for the caller's ASSERT_NE, which can end the test where this helper cannot.
    if (rule == nullptr || rule->logical_join == nullptr) return nullptr;
    JOIN_NODE* j = rule->logical_join;
    // A join with a memory slot keeps its match there and it is not in the hash table. The other
    // joins share the table, so all buckets are searched for a match that names this join.
    if (join_memory_slot(j)) return slot_left(j->slot);
    for (int b = 0; b < kMatchBuckets; ++b)
      for (LEFT_PART_MATCH* m = LEFT_PART_MATCH_HASH_TABLE[b]; m != nullptr; m = m->next)
        if (m->join == j) return m;
    return nullptr;
  }

  // Runs the step as the top level would, returning what it printed.
  template <class F>
  std::string capture(F&& step) {
    run_test::PrintedText printed;
    top_level(step);
    return printed.text();
  }

  SchemaSupportServices saved_;
};

// The support functions attach items to whatever match is current, so the test sets the match by
// hand and clears it before the retraction.
TEST_F(LogSupportTest, SchemaItemsLoseTheirSupportAndAreRemovedWhenTheMatchGoes) {
  fake_services();
  LEFT_PART_MATCH* m = logical_match();
  ASSERT_NE(m, nullptr);
  current_logical_support = m;
  add_schema_log_sup(sym("S1"), &schema_list);
  add_schema_log_sup(sym("S1"), &schema_list);  // again: no second record or support
  add_slot_log_sup(sym("S2"), sym("A"), &slot_list);
  add_slot_value_log_sup(sym("S3"), sym("A"), sym("V"), &value_list);
  current_logical_support = nullptr;
  // One record each for S1, slot A of S2 and value V of S3; the repeated S1 adds nothing on either
  // side.
  EXPECT_EQ(count_dependents(m), 3);
  EXPECT_EQ(count_supports(schema_list), 1);

  // Fact 0 is (p 1), on which the match rests, so the match is gone after this and m must not be
  // used again.
  run({"(RETRACT (FIND-FACT 0))", "(+ 1 1)"});
  // Newest record first in both passes; the deleted schema S2 is skipped.
  EXPECT_EQ(calls, (std::vector<std::string>{"subtract S3 A V", "subtract S2 A", "subtract S1",
                                             "retract S3 A V 1", "schemad S1 0"}));
  // All supports are unlinked before any item is removed, and S2's is unlinked although the schema
  // no longer exists.
  EXPECT_EQ(schema_list, nullptr);
  EXPECT_EQ(slot_list, nullptr);
  EXPECT_EQ(value_list, nullptr);
}

TEST_F(LogSupportTest, FreeingAnItemsSupportTakesOnlyItsRecord) {
  LEFT_PART_MATCH* m = logical_match();
  ASSERT_NE(m, nullptr);
  current_logical_support = m;
  add_slot_value_log_sup(sym("S3"), sym("A"), sym("V"), &value_list);
  // slot_list serves only as a second list here, so that the values V and W of the same slot can
  // be freed separately.
  add_slot_value_log_sup(sym("S3"), sym("A"), sym("W"), &slot_list);
  current_logical_support = nullptr;
  ASSERT_EQ(count_dependents(m), 2);
  free_log_support(sym("S3"), sym("A"), sym("V"), &value_list);
  EXPECT_EQ(value_list, nullptr);
  // The record of W stays, which shows that the value takes part in finding the record.
  EXPECT_EQ(count_dependents(m), 1);
  // A second free finds nothing of that item on the match: bad data.
  LOG_SUPPORT* stale = mem_new<LOG_SUPPORT>();
  stale->support = m;
  stale->next = nullptr;
  // The match still has a record, but for W, so the search for V fails although the match itself
  // is valid.
  std::string text = capture([&] { free_log_support(sym("S3"), sym("A"), sym("V"), &stale); });
  EXPECT_NE(text.find("Internal Error: FREE_LOG_SUPPORT has bad data."), std::string::npos) << text;
  EXPECT_EQ(stale->support, m);  // the list still names what was not freed
  // The error left before the entry was released, so the test has to free it.
  mem_delete(stale);
  free_log_support(sym("S3"), sym("A"), sym("W"), &slot_list);
  // Once the last record is gone the list is null again.
  EXPECT_EQ(lpm_dependents(m), nullptr);
}

TEST_F(LogSupportTest, ConsistencyErrorsLeaveThroughTheRestartStack) {
  // Asserted at top level outside any rule, so this fact has no logical support at all.
  run({"(ASSERT (lone 1))"});
  FACT* f = find_fact_by_number(0);
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* message;
    void (*step)(FACT*);
  };
  const Case cases[] = {
      {"Internal Error: SUBTRACT_FACT_LOG_SUP did not find proper support.",
       [](FACT* fact) { subtract_fact_log_sup(fact, nullptr); }},
      {"Internal Error: COMPUTE_LOGICAL_PART_MATCH did not find the proper partial match.",
       [](FACT*) {
         // Looked up when the step runs, because the rule is defined only after this table. No (p)
         // fact exists, so its logical join has no partial match to find.
         RULEINFO* rule = find_rule(sym("HOLD2"), 1, 0);
         compute_logical_part_match(rule->logical_join);
       }},
  };
  run({"(DEFRULE HOLD2 (LOGICAL (p ?x)) => (+ 1 1))"});
  ASSERT_NE(find_rule(sym("HOLD2"), 1, 0), nullptr);
  for (const Case& c : cases) {
    bool left = false;
    std::string text = capture([&] {
      // Reached only if the step returns normally. An internal error jumps out to top_level before
      // it, so the flag stays false.
      c.step(f);
      left = true;
    });
    EXPECT_FALSE(left) << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // An unconditional fact counts as supported; one already on the guard
  // (asked about through a cycle) does not.
  EXPECT_EQ(fact_supported_p(f, nullptr), 1);
  // The guard list holds the facts already being asked about, here the fact itself.
  LIST_CELL guard{fact_object(f), nullptr};
  EXPECT_EQ(fact_supported_p(f, &guard), 0);
}

TEST_F(LogSupportTest, TheSupportIsTheLogicalJoinsMatchOfTheFiring) {
  run({"(DEFRULE J (LOGICAL (p ?x) (r ?x)) (s ?x) => (ASSERT (j ?x)))", "(ASSERT (p 1) (r 1) (s 1) (p 2) (r 2) (s 2))",
       "(RUN)"});
  RULEINFO* rule = find_rule(sym("J"), 1, 0);
  ASSERT_NE(rule, nullptr);
  ASSERT_NE(rule->logical_join, nullptr);
  // Two patterns stand inside LOGICAL; (s ?x) comes after them and is not part of the support.
  EXPECT_EQ(join_depth(rule->logical_join), 2);
  EXPECT_FALSE(join_memory_slot(rule->logical_join));  // keyed on ?x
  // Facts 0 to 5 are the asserted ones, so the two firings create 6 and 7. Which firing comes
  // first is not assumed: the value of x is read from the fact itself.
  for (int32_t n : {6, 7}) {
    FACT* f = find_fact_by_number(n);
    ASSERT_NE(f, nullptr) << n;
    ASSERT_NE(f->logical_support, nullptr) << n;
    ASSERT_EQ(f->logical_support->next, nullptr) << n;
    LEFT_PART_MATCH* m = f->logical_support->support;
    EXPECT_EQ(m->join, rule->logical_join);
    // The match binds the fact's own (p ?x) and (r ?x).
    kel_object x = seq_elements(f->proposition)[1];
    // The first two bindings are the facts matched by (p ?x) and (r ?x). Element 0 of a
    // proposition is the relation and element 1 the argument, so both must equal the fact's own x.
    for (int i = 0; i < 2; ++i) {
      RHS_BIND* b = lpm_bindings(m)[i];
      FACT* bound = object_fact(rhs_values(b)[0]);
      EXPECT_EQ(seq_elements(bound->proposition)[1], x) << n;
    }
    auto* dep = static_cast<DEP_RECORD*>(lpm_dependents(m));
    ASSERT_NE(dep, nullptr);
    // The link also runs back from the match, and names this fact alone: each firing rests on its
    // own match.
    EXPECT_EQ(dep->item, fact_object(f));
    EXPECT_EQ(dep->next, nullptr);
  }
}

}  // namespace
