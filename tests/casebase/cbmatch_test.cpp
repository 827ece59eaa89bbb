// Slot definitions, features and matching: the score a case gets for one
// slot of each match type, the score arithmetic itself, ranking with its
// threshold, limit and ties, and the retrieval and display built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/genui.h"
#include "tests/casebase/cb_fixture.h"

using namespace cbtest;

namespace {

// Checks slot definitions, features and matching on a case base named CB. A test opens CB, defines
// slots, files cases with file_case(), builds the schema Q with query(), then runs cb-match and
// the retrieval built-ins through run() and compares the printed results and warnings. Slot
// definitions go to the current case base, so CB has to be current before them. Scores lie between
// -1 and 1, and open_case_base() sets the threshold to -1.0, so even the worst match stays in the
// results until a test raises it.
class Matching : public CaseBaseTest {
 protected:
  // A case base CB with a new index, current.
  void open_case_base() {
    cb_ = case_base_schema("CB", path("cb.idx"));
    ASSERT_EQ(run("(cb-read 'cb)"), "T") << output();
    run("(cb-set 'cb :threshold -1.0)");
  }
  // The case schema NAME with the key and the slot values, filed as
  // CB-ADD files a case.
  void file_case(const char* name, int key, const Slots& slots) {
    kel_object c = sym(name);
    // Names such as C1 are used again and again, so the slots of an earlier schema have to go
    // first.
    schemas().erase(c);
    set_slot(c, sym("KEY"), {num(key)});
    for (auto& [slot, values] : slots) set_slot(c, slot, values);
    ASSERT_TRUE(cb_init(cb_));
    CB_FEATURES* f = cb_case_features(cb_, c);
    ASSERT_NE(f, nullptr) << output();
    // The key is entered in the index before its features are added. This helper owns f and frees
    // it once the features are filed.
    ASSERT_EQ(cb_index_add_case(current_case_base->index, key), key);
    cb_add_case_features(key, f);
    cb_free_query_features(f);
  }
  void query(const Slots& slots) {
    kel_object q = sym("Q");
    schemas().erase(q);
    // Makes the schema even when there are no slots: without this, query({}) would leave a name
    // that cb-match refuses as no schema.
    schemas()[q];
    for (auto& [slot, values] : slots) set_slot(q, slot, values);
  }
  kel_object cb_ = nullptr;
};

TEST_F(Matching, ScoreArithmetic) {
  // Totals this large settle the score by themselves: the formula for ordinary totals would give R
  // over weight 50 about -9970, not -10000.
  const int32_t S = 327000000, R = -327000000;
  // Scores are in ten-thousandths, capped at 10000. Ordinary rows fit a / (20000 - a), rounded
  // down, where a = t / w and t has had 500 added and been cut toward zero to whole thousands. So
  // 1499 becomes 1000, and 1000 / 19000 gives 526; -1500 becomes -1000, and -1000 / 21000 gives
  // -477. With weight 0 the sign of t decides.
  const struct {
    int32_t t, w, score;
  } plain[] = {
      {S, 0, 10000},        {R, 50, -10000},      {-1, 0, -10000},    {0, 0, 0},
      {100000, 10, 10000},  {200000, 10, 10000},  {6667000, 1000, 5000}, {6666000, 1000, 4999},
      {-100000, 10, -3312}, {1499, 1, 526},       {-1499, 1, 0},      {-1500, 1, -477},
  };
  for (const auto& c : plain) EXPECT_EQ(cb_plain_score(c.t, c.w), c.score) << c.t << " " << c.w;
  // v is the percentage given to p over w2; the rest goes to t over w1. For t = 50000, w1 = 10 and
  // v = 50, a is 5000 * 50 / 100 = 2500, and 2500 / 17500 gives 1428. A part with weight 0 adds
  // nothing, as p = 999999 shows.
  const struct {
    int32_t t, p, w1, w2, v, score;
  } fixed[] = {
      {0, S, 10, 10, 50, 10000}, {R, 0, 10, 10, 50, -10000}, {5000, 5000, 0, 0, 50, 0},
      {0, 100000, 10, 10, 100, 10000}, {50000, 0, 10, 10, 50, 1428}, {0, 50000, 0, 10, 50, 1428},
      {50000, 999999, 10, 0, 50, 1428},
  };
  for (const auto& c : fixed)
    EXPECT_EQ(cb_fixed_percent_score(c.t, c.p, c.w1, c.w2, c.v), c.score) << c.t << " " << c.p;
}

// One case and one query over one slot: the score of the case.
TEST_F(Matching, OneSlotOfEachMatchType) {
  kel_object k_s = sym(":STRING"), k_w = sym(":WORD"), k_c = sym(":CHARACTER"), k_n = sym(":NUMBER");
  // Word scores are measured against the query: LEAK in the case costs nothing, but GAS in the
  // query halves a to 5000, and 5000 / 15000 is 1/3. A mismatch of -5 against a match weight of 10
  // gives T = -50000, rounded to -49000, so a = -4900, and -4900 / 24900 goes down to -0.1968.
  const struct {
    const char* what;
    kel_object type;
    kel_object match, mismatch;
    std::vector<kel_object> case_values, query_values;
    double score;
  } cases[] = {
      {"string, equal", k_s, num(10), num(0), {str("X")}, {str("X")}, 1.0},
      {"string, other", k_s, num(10), num(0), {str("X")}, {str("Y")}, 0.0},
      {"string, other with a mismatch weight", k_s, num(10), num(-5), {str("X")}, {str("Y")}, -0.1968},
      {"string, :SELECT", k_s, sym(":SELECT"), num(0), {str("X")}, {str("X")}, 1.0},
      {"string, :REJECT", k_s, sym(":REJECT"), num(0), {str("X")}, {str("X")}, -1.0},
      {"string, an integer as text", k_s, num(10), num(0), {num(42)}, {str("42")}, 1.0},
      {"word, one of two", k_w, num(10), num(0), {str("OIL LEAK")}, {str("OIL")}, 1.0},
      {"word, half the query", k_w, num(10), num(0), {str("OIL LEAK")}, {str("OIL GAS")}, 1.0 / 3},
      {"character, equal", k_c, num(10), num(0), {str("AB")}, {str("AB")}, 1.0},
      {"character, one piece of four", k_c, num(10), num(0), {str("AB")}, {str("AC")}, 0.1428},
      {"number, equal, weight 100 over a wide radius", k_n, num(100), num(0), {num(50)}, {num(50)}, 1.0},
      {"number, half the radius", k_n, num(100), num(0), {num(50)}, {num(55)}, 1.0 / 3},
      {"number, beyond the radius", k_n, num(100), num(-20), {num(50)}, {num(80)}, -0.0905},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows give slot S different types and weights, so the old case base and its index file go
    // before a new one is opened.
    cb_free_all_case_bases();
    std::filesystem::remove(path("cb.idx"));
    open_case_base();
    kel_object slot = sym("S");
    // After the weights come minimum, maximum, radius and delta. A delta of 100 / 6554 puts about
    // 655 deltas inside the radius of 10. The value 55 is half a radius from 50 and earns half the
    // weight, hence 1/3.
    if (c.type == k_n)
      ASSERT_EQ(cb_define_number_slot(slot, c.type, c.match, c.mismatch, num(0), num(100), num(10),
                                      real(100.0 / 6554), false),
                1)
          << output();
    else
      ASSERT_EQ(cb_define_text_slot(slot, c.type, c.match, c.mismatch, false), 1) << output();
    file_case("C1", 1, {{slot, c.case_values}});
    query({{slot, c.query_values}});
    ASSERT_EQ(run("(cb-match 'cb 'q)"), "1") << output();
    double score = std::stod(run("(cb-retrieve-match-score 'cb)"));
    EXPECT_NEAR(score, c.score, 0.0001);
    // With a single slot, the slot's score is the score of the case.
    EXPECT_NEAR(std::stod(run("(cb-retrieve-slot-score 'cb 's)")), c.score, 0.0001);
  }
}

TEST_F(Matching, AbsenceWeightAndMarksAcrossSlots) {
  open_case_base();
  run("(cb-set 'cb :absence-weight -10)");
  cb_define_text_slot(sym("A"), sym(":STRING"), sym(":SELECT"), num(0), false);
  cb_define_text_slot(sym("B"), sym(":STRING"), sym(":REJECT"), num(0), false);
  cb_define_text_slot(sym("C"), sym(":STRING"), num(10), num(0), false);
  file_case("C1", 1, {{sym("A"), {str("X")}}, {sym("B"), {str("Y")}}});
  file_case("C2", 2, {{sym("C"), {str("Z")}}});
  file_case("C3", 3, {{sym("C"), {str("W")}}});
  // C1: :SELECT wins over :REJECT. C2: matches C, loses the absence of A
  // and B. C3: nothing reaches it.
  query({{sym("A"), {str("X")}}, {sym("B"), {str("Y")}}, {sym("C"), {str("Z")}}});
  ASSERT_EQ(run("(cb-match 'cb 'q)"), "3");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 1)"), "1");
  // C1 lacks slot C too, but the :SELECT match fixes its score at 1.0 whatever the absence takes
  // away.
  EXPECT_EQ(run("(cb-retrieve-match-score 'cb 1)"), "1.0");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 2)"), "2");
  // C2: T = 2 * -100000 + 100000 = -100000, rounded to -99000, W = 10.
  EXPECT_EQ(run("(cb-retrieve-match-score 'cb 2)"), "-0.3312000036239624");
  // C3: T = 3 * -100000, rounded to -299000, W = 10: a = -29900.
  EXPECT_EQ(run("(cb-retrieve-match 'cb 3)"), "3");
  EXPECT_NEAR(std::stod(run("(cb-retrieve-match-score 'cb 3)")), -0.5992, 1e-6);
}

TEST_F(Matching, RankingThresholdLimitAndTies) {
  open_case_base();
  cb_define_text_slot(sym("W"), sym(":WORD"), num(10), num(0), false);
  // Keys 4, 2 and 7 with one word of two in common each; key 1 with both.
  file_case("C4", 4, {{sym("W"), {str("A B")}}});
  file_case("C2", 2, {{sym("W"), {str("A C")}}});
  file_case("C7", 7, {{sym("W"), {str("A D")}}});
  file_case("C1", 1, {{sym("W"), {str("A E")}}});
  file_case("C9", 9, {{sym("W"), {str("F")}}});
  query({{sym("W"), {str("A E")}}});
  // Case 1 leads with a full match. Cases 2, 4 and 7 tie at 1/3 and rank by ascending key, not by
  // order of filing, so the limit of 3 cuts off 7.
  run("(cb-set 'cb :max-matches 3)");
  ASSERT_EQ(run("(cb-match 'cb 'q)"), "3");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 1)"), "1");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 2)"), "2");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 3)"), "4");
  // The threshold keeps out the half matches (1/3).
  run("(cb-set 'cb :threshold 0.5)");
  EXPECT_EQ(run("(cb-match 'cb 'q)"), "1");
  // -1 lifts the limit. A score equal to the threshold passes, so case 9, with 0.0, comes in last.
  run("(cb-set 'cb :max-matches -1)");
  run("(cb-set 'cb :threshold 0.0)");
  EXPECT_EQ(run("(cb-match 'cb 'q)"), "5");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 5)"), "9");
}

TEST_F(Matching, RetrievalDisplayAndTheirWarnings) {
  // The schema exists but cb-read has not been run on it, so the match has no index to work on and
  // returns -100.
  case_base_schema("CB", path("cb.idx"));
  query({});
  EXPECT_EQ(run("(cb-match 'cb 'q)"), "-100");
  EXPECT_EQ(output(), ";;; WARNING: MATCH on case base CB failed\n\t because a valid COMPRESSED-HASH file had not been read.\n");
  open_case_base();
  cb_define_text_slot(sym("W"), sym(":WORD"), num(10), num(0), false);
  file_case("C1", 1, {{sym("W"), {str("A")}}});
  file_case("C2", 2, {{sym("W"), {str("A B")}}});
  EXPECT_EQ(run("(cb-match 'cb 'nothing)"), "-100");
  EXPECT_EQ(output(), ";;; WARNING: MATCH on case base CB failed\n\t because the argument NOTHING is not a schema.\n");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 1)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: RETRIEVE-MATCH on case base CB failed\n\t because no MATCH operation has been performed.\n");
  query({{sym("W"), {str("A")}}});
  EXPECT_EQ(run("(cb-match 'cb 'q)"), "2");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 0)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: RETRIEVE-MATCH on case base CB failed\n\t because of the invalid position argument 0.\n");
  // -100.0 marks a bad position and cannot be mistaken for a score. A slot that was never defined
  // is no error and scores 0.0.
  EXPECT_EQ(run("(cb-retrieve-match-score 'cb 3)"), "-100.0");
  EXPECT_EQ(run("(cb-retrieve-slot-score 'cb 'w 3)"), "-100.0");
  EXPECT_EQ(output(), ";;; WARNING: RETRIEVE-SLOT-SCORE W on case base CB failed\n\t because of the invalid position argument 3.\n");
  EXPECT_EQ(run("(cb-retrieve-slot-score 'cb 'other 1)"), "0.0");
  EXPECT_EQ(run("(cb-finish-match 'cb)"), "T");
  EXPECT_EQ(run("(cb-finish-match 'cb)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: FINISH-MATCH on case base CB failed\n\t because no MATCH operation has been performed.\n");

  run("(cb-set 'cb :threshold 0.0)");
  // The display does its own match of Q, so it works although cb-finish-match has dropped the
  // earlier result. A case base without a limit shows its maximum as infinity.
  run("(cb-display-matches 'cb 'q t)");
  EXPECT_EQ(output(),
            "DISPLAY-MATCHES: Matching schema Q against the case base CB:\n"
            "  There were 2 cases (max: infinity) matching against a threshold of 0.0000:\n"
            "     1:  <1.0000> 1 \n"
            "     2:  <1.0000> 2 \n");
  run("(cb-set 'cb :max-matches 1)");
  run("(cb-display-matches 'cb 'q t)");
  EXPECT_EQ(output(),
            "DISPLAY-MATCHES: Matching schema Q against the case base CB:\n"
            "  There was 1 case (max: 1) matching against a threshold of 0.0000:\n"
            "     1:  <1.0000> 1 \n");
  // The display leaves no result to retrieve, but the query stays.
  EXPECT_EQ(run("(cb-retrieve-match 'cb 1)"), "NIL");
  run("(cb-display-matches 'cb 'q 12)");
  EXPECT_EQ(output(), ";;; WARNING: DISPLAY-MATCHES on case base CB failed\n\t because of non-stream argument 12.\n");
}

TEST_F(Matching, SlotDefinitionsAndImproperCases) {
  open_case_base();
  // call is a label that picks one of the definitions in the loop, not KEL text to run.
  const struct {
    const char* call;
    const char* warning;
  } refusals[] = {
      {"W :SELECT", "ADD :SLOT W on case base CB failed\n\t because :WORD slots cannot have weights of :SELECT or :REJECT."},
      {"KEY", "ADD :SLOT KEY on case base CB failed\n\t because KEY is already defined as the :KEY parameter."},
      {"W 130", "ADD :SLOT W on case base CB failed\n\t because integer 130 is not between -120 and 120."},
      {"N MINMAX", "ADD :SLOT N on case base CB failed\n\t because maximum 5 must be greater than minimum 10."},
      {"N DELTA0", "ADD :SLOT N on case base CB failed\n\t because 0 is not a valid significant delta."},
      {"N RADIUS", "ADD :SLOT N on case base CB failed\n\t because -1 is not a valid radius."},
  };
  for (const auto& r : refusals) {
    clear_output();
    std::string c = r.call;
    int32_t ok;
    if (c == "W :SELECT")
      ok = cb_define_text_slot(sym("W"), sym(":WORD"), sym(":SELECT"), num(0), false);
    else if (c == "KEY")
      ok = cb_define_text_slot(sym("KEY"), sym(":WORD"), num(1), num(0), false);
    else if (c == "W 130")
      ok = cb_define_text_slot(sym("W"), sym(":WORD"), num(130), num(0), false);
    else if (c == "N MINMAX")
      ok = cb_define_number_slot(sym("N"), sym(":NUMBER"), num(1), num(0), num(10), num(5), num(1), num(1), false);
    else if (c == "N DELTA0")
      ok = cb_define_number_slot(sym("N"), sym(":NUMBER"), num(1), num(0), num(0), num(5), num(1), num(0), false);
    else
      ok = cb_define_number_slot(sym("N"), sym(":NUMBER"), num(1), num(0), num(0), num(5), num(-1), num(1), false);
    EXPECT_EQ(ok, 0) << c;
    EXPECT_EQ(output(), std::string(";;; WARNING: ") + r.warning + "\n") << c;
  }
  // The refused calls left no definition of W, so it can be defined as :STRING next.
  EXPECT_EQ(cb_slot_type(current_case_base->index, "W"), 0);
  ASSERT_EQ(cb_define_text_slot(sym("W"), sym(":STRING"), num(10), num(0), false), 1);
  // Special weights: (:MATCH-WEIGHT 50) files X with 50; a lone keyword
  // refuses the case.
  kel_object c1 = sym("C1");
  set_slot(c1, sym("KEY"), {num(1)});
  set_slot(c1, sym("W"), {seq({sym(":MATCH-WEIGHT"), num(50)}), str("X")});
  CB_FEATURES* f = cb_case_features(cb_, c1);
  ASSERT_NE(f, nullptr);
  // KEY is not a feature, and the weight list is not a value: it sets the weights of X, which
  // follows it.
  ASSERT_EQ(f->slots.size(), 1u);
  ASSERT_EQ(f->slots[0].values.size(), 1u);
  EXPECT_EQ(f->slots[0].values[0].match, 50);
  cb_free_query_features(f);
  clear_output();
  set_slot(c1, sym("W"), {seq({sym(":MATCH-WEIGHT")}), str("X")});
  EXPECT_EQ(cb_case_features(cb_, c1), nullptr);
  EXPECT_EQ(output(), ";;; WARNING: Ignoring improper special weights on slot W in schema C1 in case base CB.\n");
  // Words are distinct features; an undefined slot takes the default type.
  set_slot(c1, sym("W"), {str("X")});
  set_slot(c1, sym("OTHER"), {str("OIL OIL LEAK")});
  f = cb_case_features(cb_, c1);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->slots.size(), 2u);
  EXPECT_EQ(f->slots[0].slot, sym("OTHER"));  // the reverse of the schema's order
  // OIL OIL LEAK has three words but two distinct ones.
  EXPECT_EQ(f->slots[0].values.size(), 2u);
  cb_free_query_features(f);
}

TEST_F(Matching, PreprocessorsShapeTheFeatures) {
  open_case_base();
  // The preprocessor below names OTHER, so its schema has to be there before a case is filed.
  kel_object other = case_base_schema("OTHER", path("other.idx"));
  (void)other;
  // A preprocessor written in KEL that uses another case base on the way:
  // the features still go to the case base being filed.
  run("(def-kel-fun shout (?v ?s) (remove-suffixes 'other (string-upper-case ?v)))");
  // The slot definitions name no case base and go to the current one, so CB is made current before
  // them.
  ASSERT_TRUE(cb_init(cb_));
  cb_define_text_slot(sym("W"), sym(":WORD"), num(10), num(0), false);
  cb_define_text_slot(sym("D"), sym(":WORD"), num(10), num(0), false);
  EXPECT_EQ(run("(cb-set 'cb :word-preprocessor 'shout)"), "NIL");
  // painters is put in upper case and loses its suffixes, leaving PAINT. The preprocessor works at
  // filing, so the case keeps that form after the setting changes.
  file_case("C1", 1, {{sym("W"), {str("painters")}}});
  EXPECT_EQ(run("(cb-set 'cb :word-preprocessor :default)"), "SHOUT");
  file_case("C2", 2, {{sym("D"), {str("the hoping")}}});
  query({{sym("W"), {str("PAINT")}}});
  // Both cases come back because the threshold is -1.0; the one with nothing in common scores 0.0.
  ASSERT_EQ(run("(cb-match 'cb 'q)"), "2") << output();
  EXPECT_EQ(run("(cb-retrieve-match 'cb 1)"), "1");
  EXPECT_EQ(run("(cb-retrieve-match-score 'cb 1)"), "1.0");
  query({{sym("D"), {str("HOP")}}});
  ASSERT_EQ(run("(cb-match 'cb 'q)"), "2");
  EXPECT_EQ(run("(cb-retrieve-match 'cb 1)"), "2");
  EXPECT_EQ(run("(cb-retrieve-match-score 'cb 1)"), "1.0");  // HOPING was filed as HOP
  EXPECT_EQ(run("(cb-retrieve-match-score 'cb 2)"), "0.0");
}

TEST_F(Matching, AHandlerThatEndsTheCaseBaseDuringAMatchEndsTheMatch) {
  open_case_base();
  cb_define_text_slot(sym("A"), sym(":STRING"), num(10), num(0), false);
  cb_define_text_slot(sym("B"), sym(":STRING"), num(10), num(0), false);
  file_case("C1", 1, {{sym("A"), {str("X")}}, {sym("B"), {str("Y")}}});
  query({{sym("A"), {str("X")}}, {sym("B"), {str("Y")}}});
  // Between the two query slots an event handler ends the case base.
  static int polls;
  polls = 0;
  PollHook old = set_poll_hook([] {
    CASE_BASE* cb = current_case_base;
    // Polls count while the case base holds query features, that is, during the match. The first
    // one ends the case base, and later ones do nothing.
    if (cb != nullptr && cb->query_features != nullptr && ++polls == 1) cb_terminate(cb->name);
  });
  EXPECT_EQ(run("(cb-match 'cb 'q)"), "0");
  // The old hook goes back at once, or later tests would run with this one.
  set_poll_hook(old);
  EXPECT_EQ(case_base_list, nullptr);
}

}  // namespace
