// Justification records: the fixed kinds, the schema-data records and their
// grouped print form, deletion, and the refusal of pointers that are not
// iteration states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/just.h"
#include "engine/justusr.h"
#include "engine/reset.h"
#include "engine/run.h"
#include "run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

// Turns recording on for each test through the command itself, so facts asserted in a test get
// records without further setup.
class JustTest : public RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    run("(set-record-justifications t)");
  }
  static kel_object sym(const char* text) {
    kel_object s = a_kel_symbol(text);
    // Marked permanent so that the symbol outlives the moment when only a C++ variable or a
    // hand-built record refers to it.
    s->header |= kPermanentBit;
    return s;
  }
  // A rule's justification over the records, justifying the fact number.
  static JUST* justify_number(int32_t number, const std::vector<JUST_DATA*>& supports) {
    JUST* j = make_just(static_cast<uint16_t>(supports.size()), sym("PAIR"));
    for (size_t i = 0; i < supports.size(); ++i) {
      // Each support is linked in both directions: the justification holds the record, and the
      // record lists the justification among those it supports. A record given twice gets two
      // references to the same justification.
      just_supports(j)[i] = supports[i];
      supports[i]->supports = add_just_ref(supports[i]->supports, j);
    }
    // The last argument 1 creates the record when there is none; the tests pass 0 to look one up
    // and get null if it is absent.
    JUST_DATA* d = find_just_data(intern_integer(number), nullptr, nullptr, 1);
    // The justified side is linked both ways as well. With only one of the two links, queries or
    // deletion starting from the other end would miss the justification.
    d->justifications = add_just_ref(d->justifications, j);
    j->justified = add_just_item_ref(j->justified, d);
    return j;
  }
  static JUST_DATA* data(const char* schema, const char* slot = nullptr, const char* value = nullptr) {
    // A leading digit means a fact number, and slot and value are then ignored: "1" is Fact 1.
    // Anything else names a schema, and the optional slot and value select the finer record.
    if (schema[0] >= '0' && schema[0] <= '9') return find_just_data(intern_integer(std::stoi(schema)), nullptr, nullptr, 1);
    return find_just_data(sym(schema), slot ? sym(slot) : nullptr, value ? sym(value) : nullptr, 1);
  }
};

// With knowledge_base_reset set, the deffacts statement asserts its facts as it is defined, so (p
// 1) is Fact 0 and (q 2) is Fact 1 without a RESET. The flag is cleared before (r 3), which
// becomes Fact 2 and counts as a top-level assertion.
TEST_F(JustTest, DeffactsAssertionsAreJustifiedByTheDeffactsStatement) {
  knowledge_base_reset = 1;
  run("(deffacts start (p 1) (q 2))");
  knowledge_base_reset = 0;
  EXPECT_EQ(run("(justifications 1)"), "Fact 1 is justified by:\n\nDEFFACTS statement\n\nT\n");
  EXPECT_EQ(run("(justified-by-deffacts-p 0)"), "T\n");
  EXPECT_EQ(run("(justified-by-top-assert-p 0)"), "NIL\n");
  run("(assert (r 3))");
  EXPECT_EQ(run("(justified-by-deffacts-p 2)"), "NIL\n");
  EXPECT_EQ(run("(justified-by-top-assert-p 2)"), "T\n");
}

// The grouped form of slot data among a justification's supports.
TEST_F(JustTest, SlotDataPrintsGroupedBySchema) {
  // A support is given by one to three strings, for schema, slot and value, or by a fact number
  // alone. The expected lines keep the order of the supports; in the last case the WIDGET after
  // Fact 2 starts a group of its own.
  struct Case {
    std::vector<std::vector<const char*>> supports;
    const char* lines;
  } cases[] = {
      {{{"WIDGET", "COLOUR", "RED"}, {"WIDGET", "COLOUR", "GREEN"}, {"WIDGET", "COLOUR", "BLUE"}},
       "     (SCHEMA WIDGET (COLOUR RED GREEN BLUE)) \n"},
      {{{"WIDGET", "COLOUR", "RED"}, {"WIDGET", "SIZE", "BIG"}}, "     (SCHEMA WIDGET (COLOUR RED) (SIZE BIG)) \n"},
      {{{"WIDGET", "SHAPE"}, {"WIDGET", "COLOUR", "RED"}}, "     (SCHEMA WIDGET (SHAPE) (COLOUR RED)) \n"},
      {{{"WIDGET", "COLOUR", "RED"}, {"WIDGET", "SHAPE"}}, "     (SCHEMA WIDGET (COLOUR RED) (SHAPE)) \n"},
      {{{"WIDGET", "COLOUR", "RED"}, {"GADGET", "SIZE", "BIG"}},
       "     (SCHEMA WIDGET (COLOUR RED)) \n     (SCHEMA GADGET (SIZE BIG)) \n"},
      {{{"1"}, {"WIDGET", "COLOUR", "RED"}, {"2"}, {"WIDGET"}},
       "     Fact 1 \n     (SCHEMA WIDGET (COLOUR RED)) \n     Fact 2 \n     (SCHEMA WIDGET) \n"},
  };
  // Each case justifies its own number, 100 to 105, so the justifications do not pile up on one
  // record.
  int32_t number = 100;
  for (const Case& c : cases) {
    std::vector<JUST_DATA*> supports;
    for (const auto& s : c.supports)
      supports.push_back(data(s[0], s.size() > 1 ? s[1] : nullptr, s.size() > 2 ? s[2] : nullptr));
    justify_number(number, supports);
    std::string expected = "Fact " + std::to_string(number) + " is justified by:\n\nIn rule PAIR: \n" + c.lines + "\nT\n";
    EXPECT_EQ(run(("(justifications " + std::to_string(number) + ")").c_str()), expected);
    ++number;
  }
  // WIDGET COLOUR RED occurs in all six cases and is one shared record, so it lists six
  // justifications, in the order they were made.
  EXPECT_EQ(run("(justifies widget colour red)"),
            "(SCHEMA WIDGET (COLOUR RED)) justifies:\n\n"
            "In rule PAIR: \n     Fact 100 \n\nIn rule PAIR: \n     Fact 101 \n\nIn rule PAIR: \n     Fact 102 \n\n"
            "In rule PAIR: \n     Fact 103 \n\nIn rule PAIR: \n     Fact 104 \n\nIn rule PAIR: \n     Fact 105 \n\nT\n");
  // The record supports others but nothing justifies it, which is reported as unknown data.
  EXPECT_EQ(run("(justifications widget colour red)"),
            "(SCHEMA WIDGET (COLOUR RED)) is justified by:\n\nUnknown Data\nT\n");
  EXPECT_EQ(run("(justified-by-unknown-p widget)"), "T\n");
}

// One firing that records a schema and then a slot value of it keeps its
// justification on the value record only.
TEST_F(JustTest, FinerLevelReplacesTheCoarserOne) {
  JUST* j = make_just(0, sym("PAIR"));
  // record_justification attaches whatever this variable holds to the record it finds or creates,
  // so the test plays the part of a firing rule.
  current_justification = j;
  record_justification(sym("WIDGET"), nullptr, nullptr);
  JUST_DATA* schema = find_just_data(sym("WIDGET"), nullptr, nullptr, 0);
  ASSERT_NE(schema, nullptr);
  EXPECT_NE(schema->justifications, nullptr);
  record_justification(sym("WIDGET"), sym("COLOUR"), sym("RED"));
  // The value record already carries the justification, so neither this slot nor the schema on the
  // next line may take it back to a coarser level.
  record_justification(sym("WIDGET"), sym("COLOUR"), nullptr);
  record_justification(sym("WIDGET"), nullptr, nullptr);
  // Cleared so that the commands below are not attributed to the hand-made justification.
  current_justification = nullptr;
  JUST_DATA* slot = find_just_data(sym("WIDGET"), sym("COLOUR"), nullptr, 0);
  JUST_DATA* value = find_just_data(sym("WIDGET"), sym("COLOUR"), sym("RED"), 0);
  // The schema record itself still exists; only its justification has moved to the value.
  EXPECT_EQ(schema->justifications, nullptr);
  EXPECT_EQ(slot->justifications, nullptr);
  ASSERT_NE(value->justifications, nullptr);
  EXPECT_EQ(value->justifications->just, j);
  ASSERT_NE(j->justified, nullptr);
  EXPECT_EQ(j->justified->record, value);
  // The link from the justification moved too: it has one item, not one for each level recorded.
  EXPECT_EQ(j->justified->next, nullptr);
  // A query at schema level still finds the justification, because it looks at the finer records
  // below the schema; the schema's own list is empty here.
  EXPECT_EQ(run("(justifications widget)"), "(SCHEMA WIDGET) is justified by:\n\nIn rule PAIR: \n\nT\n");
  EXPECT_EQ(run("(justified-by-unknown-p widget colour)"), "NIL\n");
  EXPECT_EQ(run("(justified-by-top-assert-p widget)"), "NIL\n");
}

// Four supports give only two steps of the data iterator: one for all WIDGET records together and
// one for Fact 1. The slot and value iterators then open up the WIDGET group, and SIZE, recorded
// without a value, yields no value line.
TEST_F(JustTest, SlotIteratorsWalkOneSchemaAtATime) {
  justify_number(50, {data("WIDGET", "COLOUR", "RED"), data("WIDGET", "COLOUR", "GREEN"), data("WIDGET", "SIZE"),
                      data("1")});
  // The hand-made justification names only the symbol PAIR; the query by rule further down needs a
  // rule of that name.
  run("(defrule pair (x) =>)");
  std::string out = run(
      "(for ?j in-justifications-of 50 do"
      " (for ?d in-justification-data-of ?j do"
      "  (printout t (schema-name-of-justification-data ?d) \" \" (slot-name-of-justification-data ?d) \" \""
      "   (fact-of-justification-data ?d) \" \" (schema-justification-data-p ?d) t)"
      "  (for ?s in-slot-justification-data-of ?d do"
      "   (printout t \"  slot \" (slot-name-of-justification-data ?s) t)"
      "   (for ?v in-slot-value-justification-data-of ?s do (printout t \"    value \" ?v t)))))");
  EXPECT_EQ(out,
            "WIDGET COLOUR NIL T\n"
            "  slot COLOUR\n    value RED\n    value GREEN\n"
            "  slot SIZE\n"
            "NIL NIL 1 NIL\n"
            "T\n");
  EXPECT_EQ(run("(for ?j in-items-justified-by-rule pair collect$ (justification-rule-name ?j))"), "(PAIR)\n");
  EXPECT_EQ(run("(justified-by-defschema-p widget)"), "NIL\n");
  // A fact number is refused with a warning, since only a schema can come from a DEFSCHEMA.
  EXPECT_EQ(run("(justified-by-defschema-p 50)"),
            ";;; WARNING: JUSTIFIED-BY-DEFSCHEMA-P must have a schema name as an argument.\nNIL\n");
}

// Each function gets a pointer to a plain int, and the data functions also get a justification
// state, which is a real state of the wrong kind. Both must be recognised before anything behind
// the pointer is read as a state.
TEST_F(JustTest, ForeignPointersAreRefused) {
  int foreign = 0;
  kel_object p = intern_external_pointer(&foreign);
  kel_object ref = init_justifications_of_it(intern_integer(0), nullptr, nullptr);  // no record: NIL
  EXPECT_EQ(ref, NIL_SYMBOL);
  run("(assert (a 1))");
  ref = init_justifications_of_it(intern_integer(0), nullptr, nullptr);
  ASSERT_EQ(kel_type(ref), KT_EXTERNAL_POINTER);
  EXPECT_EQ(inc_just_ref_state_it(p), END_ITERATION_SYMBOL);
  EXPECT_EQ(inc_just_data_state_it(p), END_ITERATION_SYMBOL);
  EXPECT_EQ(inc_just_data_state_it(ref), END_ITERATION_SYMBOL);
  EXPECT_EQ(a_just_rule_name(p), NIL_SYMBOL);
  EXPECT_EQ(init_just_data_of_it(p), NIL_SYMBOL);
  EXPECT_FALSE(a_fact_just_data_p(p));
  EXPECT_FALSE(a_fact_just_data_p(ref));
  EXPECT_EQ(a_fact_of_just_data(p), NIL_SYMBOL);
  // Stopping must ignore them as well. The int lives on the stack, so releasing it as a state
  // would corrupt memory, and releasing ref here would break the last line of the test.
  stop_just_ref_state_it(p);
  stop_just_data_state_it(p);
  stop_just_data_state_it(ref);
  EXPECT_EQ(lookup_external_pointer(&foreign), p);
  EXPECT_EQ(foreign, 0);
  // The real state is released by the stop function of its own kind.
  stop_just_ref_state_it(ref);
}

// States whose records were deleted end at their next step.
TEST_F(JustTest, IterationEndsWhenItsRecordsGo) {
  // The facts are (a 1) as 0, (b 1) as 1 and, once the rule fires, (c 1) as 2, whose justification
  // has the first two as supports.
  run("(defrule pair (a ?x) (b ?x) => (assert (c ?x)))");
  run("(assert (a 1))");
  run("(assert (b 1))");
  run("(run)");
  kel_object it = init_justifications_of_it(intern_integer(2), nullptr, nullptr);
  // A new state stands before its first element; one step moves it onto the rule's justification,
  // and the same pointer comes back as long as there is one.
  ASSERT_EQ(inc_just_ref_state_it(it), it);
  kel_object d = init_just_data_of_it(it);
  ASSERT_EQ(kel_type(d), KT_EXTERNAL_POINTER);
  ASSERT_EQ(inc_just_data_state_it(d), d);
  // Switching recording off deletes the records while both states still refer to them.
  a_set_record_justifications(false);
  EXPECT_EQ(inc_just_data_state_it(d), END_ITERATION_SYMBOL);
  EXPECT_EQ(inc_just_ref_state_it(it), END_ITERATION_SYMBOL);
  EXPECT_EQ(a_just_rule_name(it), NIL_SYMBOL);
  EXPECT_FALSE(a_fact_just_data_p(d));
  // The states outlive the records, so they still have to be released.
  stop_just_data_state_it(d);
  stop_just_ref_state_it(it);
}

// Deleting every record gives all of their memory back; RESET's deletion
// keeps no fact record, also when a fact stands twice among the supports.
TEST_F(JustTest, DeletionFreesEverything) {
  // The single fact (e 7) matches both patterns, so it stands twice among the supports of (f 7 7),
  // and deletion meets the same record twice.
  run("(defrule self (e ?x) (e ?y) => (assert (f ?x ?y)))");
  run("(assert (e 7))");
  run("(run)");
  delete_justification_data(0);
  EXPECT_EQ(run("(justifications 0)"), "There is no justification data stored about Fact 0.\nT\n");
  EXPECT_EQ(run("(justifications 1)"), "There is no justification data stored about Fact 1.\nT\n");

  run("(set-record-justifications nil)");
  // The values the records name exist before the count is taken.
  for (const char* name : {"PAIR", "WIDGET", "COLOUR", "RED", "GADGET", "SIZE"}) sym(name);
  for (int32_t n : {1, 60, 61}) intern_integer(n)->header |= kPermanentBit;
  kel_object empty = intern_sequence(nullptr, 0);
  // Recording is off at this point, so the count is compared with the same state at the end.
  int64_t before = units_in_use();
  a_set_record_justifications(true);
  justify_number(60, {data("WIDGET", "COLOUR", "RED"), data("1"), data("1")});
  // 60 is justified by the first justification and supports this one, so its record has links of
  // both kinds to undo. 61 then gets a second justification.
  justify_number(61, {data("60"), data("WIDGET")});
  justify_number(61, {data("GADGET", "SIZE")});
  current_justification = nullptr;
  // Without a current justification, and with an empty sequence as the value, the call must still
  // leave nothing behind after the deletion.
  record_justification(sym("WIDGET"), sym("COLOUR"), empty);
  delete_justification_data(0);
  EXPECT_EQ(find_just_data(intern_integer(60), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(find_just_data(sym("WIDGET"), nullptr, nullptr, 0), nullptr);
  a_set_record_justifications(false);
  EXPECT_EQ(units_in_use(), before);
}

}  // namespace
