// The collector between rule firings: what RUN, its right-hand sides, FOR
// loops and the fact base hold lives across collections; what nothing holds
// goes, retracted fact records included.
#include <gtest/gtest.h>

#include <string>

#include "core/funs.h"
#include "core/gc.h"
#include "core/kelobj.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

int collections = 0;
void counting_collector() {
  ++collections;
  collect_garbage();
}

// (GC-MATCH-INTACT): true when every fact the running right-hand side's
// match names is still a record of the fact base, live or waiting.
HostCell match_intact(const HostCell*, int32_t) {
  if (current_match == nullptr) return cell_of_bool(false);
  for (int i = 0; i < join_depth(current_match->join); ++i) {
    const RHS_BIND* b = lpm_bindings(current_match)[i];
    if (b == nullptr || b->count == 0) continue;
    const FACT* f = object_fact(rhs_values(b)[0]);
    bool found = false;
    for (const FACT* w = retracted_facts; w != nullptr && !found; w = w->retracted_next) found = w == f;
    if (!found) return cell_of_bool(false);
  }
  return cell_of_bool(true);
}
const BUILTIN_DEF match_intact_row = {"GC-MATCH-INTACT", "match_intact", ":BOOLEAN", ":MSC", "", "", match_intact, "", 0};

// Counts the collections RUN makes; the collector itself is the engine's.
class GcRunTest : public RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    saved_ = run_services.collect_garbage;
    ASSERT_EQ(saved_, &collect_garbage) << "RUN must collect between firings";
    run_services.collect_garbage = counting_collector;
    collections = 0;
    register_builtins(&match_intact_row, 1);
  }
  void TearDown() override { run_services.collect_garbage = saved_; }
  void (*saved_)() = nullptr;
};

// Each firing makes 1200 temporary atoms, so RUN collects before nearly
// every firing after the first.
constexpr const char* kChurnRule =
    "(defrule churn ?c <- (churn ?k&:(< ?k 4)) => (retract ?c) "
    "(for ?m from 1 to 400 do (string-append \"tmp\" (sprintf \"%d\" (+ ?m 1000)))) "
    "(assert (churn = (+ ?k 1))))";

TEST_F(GcRunTest, NestedRunsKeepTheDetachedFiringsBindingsAndTheCollectedValues) {
  // The outer right-hand side runs RUN inside a COLLECT$ loop. The first
  // inner RUN retracts the matched fact, so the outer firing reads its
  // match from copies, and ?name (a temporary string) lives only there and
  // in the right-hand side's locals; the values gathered so far live only
  // in the loop's state. The copied instantiation keeps the retracted
  // fact's record.
  run({"(defglobal ?*result* = nil)", "(defglobal ?*intact* = nil)",
       kChurnRule,
       "(defrule kill (declare (salience 10)) ?j <- (job ? ?) (churn 0) => (retract ?j))",
       "(defrule outer ?j <- (job ?name ?n) => "
       "(bind ?all (for ?i from 1 to 3 collect$ (progn (assert (churn 0)) (run) "
       "(string-append ?name (sprintf \"-%d\" (+ ?n ?i)))))) "
       "(bind ?*result* (create$ ?name ?n ?all)) (bind ?*intact* (gc-match-intact)))",
       "(assert (job = (string-append \"job-\" \"one\") = (+ 5000 1)))"});
  EXPECT_EQ(run("(run)"), "1\n");
  EXPECT_GE(collections, 6);
  EXPECT_EQ(run("(progn ?*result*)"), "(\"job-one\" 5001 (\"job-one-5002\" \"job-one-5003\" \"job-one-5004\"))\n");
  EXPECT_EQ(run("(progn ?*intact*)"), "T\n");
  // The loop's temporaries died; what the global holds lives.
  collect_garbage();
  EXPECT_EQ(lookup_string("tmp1400"), nullptr);
  EXPECT_EQ(lookup_integer(1400), nullptr);
  EXPECT_NE(lookup_string("job-one-5003"), nullptr);
  EXPECT_EQ(run("(for ?f in-facts collect$ (fact-proposition ?f))"), "((CHURN 4))\n");
}

TEST_F(GcRunTest, ValuesBoundFromAFactLiveAcrossCollectionsWhileTheFactDoes) {
  // A right-hand side makes a fact of temporary atoms alone (computed from
  // the matched number), one of them in a nested sequence and bound with a
  // segment variable; the churn collects several times before the last
  // rule reads them all through its match.
  run({kChurnRule,
       "(defrule make ?s <- (start ?k) => (retract ?s) "
       "(assert (held = (sprintf \"str-%d\" ?k) = (* ?k 0.5) "
       "(= (+ ?k 1) = (string-to-symbol (sprintf \"sym-%d\" ?k)) = (+ ?k 2)))) (assert (churn 0)))",
       "(defrule late (churn 4) (held ?s ?x (?n $?rest)) => (printout t ?s \" \" ?x \" \" ?n \" \" ?rest t))",
       "(assert (start 7000))"});
  EXPECT_EQ(run("(run)"), "str-7000 3500.0 7001 (sym-7000 7002)\n6\n");
  EXPECT_GE(collections, 3);
  collect_garbage();
  EXPECT_NE(lookup_string("str-7000"), nullptr);
  EXPECT_NE(lookup_integer(7002), nullptr);
  // Retracted, it takes them with it.
  run("(for ?f in-facts do (retract ?f))");
  for (int k = 0; k < 2; ++k) collect_garbage();
  EXPECT_EQ(lookup_string("str-7000"), nullptr);
  EXPECT_EQ(lookup_integer(7002), nullptr);
}

TEST_F(GcRunTest, RetractedFactsLiveWhileAValueNamesThemAndGoAfterwards) {
  // The rules make no temporary atom: only the count of waiting records
  // calls for the collections of this RUN's 2500 retractions.
  run({"(defglobal ?*held* = nil)", "(defglobal ?*in-seq* = nil)",
       "(defrule ping ?f <- (ping) => (retract ?f) (assert (pong)))",
       "(defrule pong ?f <- (pong) => (retract ?f) (assert (ping)))",
       "(bind ?*held* (assert (kept one)))", "(bind ?*in-seq* (create$ a (assert (kept two))))",
       "(retract ?*held* (nth$ ?*in-seq* 2))"});
  // A local of the running form holds a third one across the RUN.
  EXPECT_EQ(run("(progn (bind ?f (assert (kept three))) (retract ?f) (assert (ping)) (run 2500) (fact-number ?f))"),
            "2\n");
  EXPECT_GE(collections, 2);
  EXPECT_LE(retracted_records_waiting(), 1003);
  for (int k = 0; k < 3; ++k) collect_garbage();
  EXPECT_EQ(retracted_records_waiting(), 2);
  int32_t counter = fact_counter;
  uint16_t retracted = facts_retracted_count;
  EXPECT_EQ(run({"(progn ?*held*)", "(fact-number (nth$ ?*in-seq* 2))", "(factp ?*held*)"}),
            "<f-0 ()>\n1\nT\n");
  // RETRACT of them does nothing: no error, no count, no number taken.
  EXPECT_EQ(run("(progn (retract ?*held*) (retract (nth$ ?*in-seq* 2)) 1)"), "1\n");
  EXPECT_EQ(facts_retracted_count, retracted);
  EXPECT_EQ(fact_counter, counter);
  EXPECT_EQ(run("(for ?f in-facts collect$ (fact-proposition ?f))"), "((PING))\n");

  // The sequence has a reference of its own besides the global's.
  run({"(bind ?*held* nil)", "(free$ ?*in-seq*)", "(bind ?*in-seq* nil)"});
  collect_garbage();
  EXPECT_EQ(retracted_records_waiting(), 0);
}

TEST_F(GcRunTest, AnEnumerationStandingOnRetractedFactsGoesOnAcrossCollections) {
  // The first pass retracts every fact, the ones the enumeration has still
  // to pass in its bucket included (2000 facts: several per bucket), then
  // runs long enough to collect. The enumeration must pass over those
  // records afterwards: had they been freed, it would read them as live
  // facts with no proposition.
  run({kChurnRule, "(defglobal ?*first* = t)", "(for ?i from 1 to 2000 do (assert (e ?i)))"});
  std::string seen = run(
      "(for ?f in-facts collect$ (progn (if ?*first* then (bind ?*first* nil) (for ?g in-facts do (retract ?g)) "
      "(assert (churn 0)) (run)) (fact-proposition ?f)))");
  EXPECT_GE(collections, 2);
  // The first pass's fact was retracted meanwhile: it reads (); no other
  // pass may meet a retracted record.
  EXPECT_EQ(seen.rfind("()"), 1u) << seen;
  EXPECT_EQ(seen.find("(E "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("(CHURN 1)"), std::string::npos) << seen;
  EXPECT_EQ(run("(for ?f in-facts collect$ (fact-proposition ?f))"), "((CHURN 4))\n");
}

TEST_F(GcRunTest, ResetKeepsTheRecordsValuesStillNameAndEndsEnumerationsInProgress) {
  // A fact named by a local across RESET reads as retracted: its record is
  // not handed to the facts RESET asserts.
  run({"(deffacts base (b 1) (b 2) (b 3))", "(reset)"});
  EXPECT_EQ(run("(progn (bind ?g (assert (x 1))) (reset) (retract ?g) (create$ (fact-number ?g) (find-fact 4)))"),
            "(4 NIL)\n");
  // A loop over the facts whose body resets ends after that pass.
  EXPECT_EQ(run("(for ?f in-facts collect$ (progn (reset) 1))"), "(1)\n");
  EXPECT_EQ(run("(length$ (for ?f in-facts collect$ ?f))"), "4\n");
  collect_garbage();
  EXPECT_EQ(retracted_records_waiting(), 0);
}

}  // namespace
