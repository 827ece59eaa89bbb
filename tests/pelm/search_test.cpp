// Search texts and text search: the search call built as KEL text (with
// names and answers that try to leave their strings), the engine's answer
// parsed into the display lists, a case as a schema text, and the record
// search by criteria.
#include <string>

#include "pelm_fixture.h"

namespace {

using pelm_test::CaseBaseTest;

constexpr uint32_t hi(uint32_t b) { return b << 16; }

class Search : public CaseBaseTest {
 protected:
  // Questions 1 yes/no "Paper jam?", 2 number "Sheets", 3 text "Model";
  // case 1 asks 1 and 2 and has action 1; case 2 asks 2 and 3.
  void SetUp() override {
    CaseBaseTest::SetUp();
    const struct {
      const char* title;
      int8_t type;
    } qs[] = {{"Paper jam?", 1}, {"Sheets", 2 + 1}, {"Model", 2}};
    for (const auto& q : qs) {
      ASSERT_EQ(CBFINDORCREATERECORD(0, 10012, h_), 0);
      put(h_, 10012, 2, q.title);
      put_value<int8_t>(h_, 10012, 256, q.type);
      ASSERT_EQ(CBFLUSHRECORD(10012, 0, 1, h_), 0);
    }
    new_action(h_, "Open the tray");
    add_case("Tray jammed", "Paper stuck\r\nYes\r\n12", "Question1\r\nQuestion2", "Action1", 1);
    add_case("Wrong model", "Old printer\r\n5\r\nLX", "Question2\r\nQuestion3", "", 8);
  }
  void add_case(const char* title, const char* answers, const char* qnames, const char* anames, uint16_t type) {
    ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
    put(h_, 10006, 2, title);
    put(h_, 10006, 16384, answers);
    put(h_, 10006, hi(8), qnames);
    put(h_, 10006, hi(4), anames);
    put_value<uint16_t>(h_, 10006, 2048, type);
    ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  }
  char expr_[4000], names_[1000], answers_[1000];
};

TEST_F(Search, BuildsTheSearchCallWithItsTextsKeptInsideTheirStrings) {
  struct Case {
    const char *description, *names, *answers, *expression, *names_out;
  } const cases[] = {
      {"paper jam", "Question1\r\nQuestion2", "Yes\r\n12",
       "(pelm-search case-bases \"(description \\\"paper jam\\\") (Question1 \\\"Y\\\")(Question2 12)\")",
       "Question1\r\nQuestion2"},
      {"all \"quoted\" \\", "Question1\r\nQuestion3", "Not Answered\r\nnot answered",
       "(pelm-search case-bases \"(description \\\"all  quoted   \\\") \")", ""},
      // A yes/no answer other than Yes is N; a question that does not exist is left out.
      {"d", "Question1\r\nQuestion9", "yes\r\nx", "(pelm-search case-bases \"(description \\\"d\\\") (Question1 \\\"N\\\")\")",
       "Question1"},
      // A name carrying KEL after its number, a number answer that is not a
      // number, and a text answer with quotes: none leaves its string.
      {"d", "Question3\") (evil\r\nQuestion2\r\nQuestion3", "x\r\n1) (evil 2\r\nsay \"hi\"",
       "(pelm-search case-bases \"(description \\\"d\\\") (Question3 \\\"x\\\")(Question3 \\\"say  hi \\\")\")",
       "Question3\") (evil\r\nQuestion3"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(CBBUILDSEARCH(expr_, names_, answers_, c.description, c.names, c.answers, h_), 0);
    EXPECT_STREQ(expr_, c.expression) << c.names;
    EXPECT_STREQ(names_, c.names_out) << c.names;
  }
  EXPECT_EQ(CBBUILDSEARCH(expr_, names_, answers_, "", "", "", nullptr), -7);
}

TEST_F(Search, ParsesTheEnginesAnswerIntoTheDisplayLists) {
  char answers[1000] = "Yes";
  char qt[1000], qn[1000], cl[1000], cn[1000], al[1000], an[1000];
  // Case 9 does not exist; question 2 is shared by both cases and listed once.
  EXPECT_EQ(CBPARSEMATCH(0, "CASE1,87,CASE9,100,CASE2,5", "Question1", answers, qt, qn, cl, cn, al, an, h_), 87);
  EXPECT_STREQ(cl, "87    Tray jammed\r\n5      Wrong model");
  EXPECT_STREQ(cn, "CASE1\r\nCASE2");
  EXPECT_STREQ(qn, "Question2\r\nQuestion3\r\nQuestion1");
  EXPECT_STREQ(qt, "Sheets\r\nModel\r\nPaper jam?");
  EXPECT_STREQ(answers, "Not Answered\r\nNot Answered\r\nYes");
  EXPECT_STREQ(al, "87    Open the tray");
  EXPECT_STREQ(an, "Action1");
  std::strcpy(answers, "Yes");
  EXPECT_EQ(CBPARSEMATCH(1, "CASE9,100", "Question1", answers, qt, qn, cl, cn, al, an, h_), -1);
  EXPECT_STREQ(qn, "Question1");
  EXPECT_STREQ(cl, "");
}

TEST_F(Search, WritesACaseAsASchemaText) {
  char names[] = "Question1\r\nQuestion2\r\nQuestion3\r\nQuestion2";
  char answers[] = "yes\r\n12\r\nsay \"x\"\r\n3) (evil";
  char marks[] = "+\r\n\r\n\r\n";
  char out[2000], marked[200];
  BUILDCASESCHEMA(out, "CASE70000", "a \"b\"", 4, names, answers, marks, marked, h_);
  EXPECT_STREQ(out,
               "(schema CASE70000\n\t(description \"a  b \")\n"
               "\t(Question1 \"N\" (:match-weight :select))\n"
               "\t(Question2 12)\n"
               "\t(Question3 \"say  x \")\n"
               "\t(number-key 70000)\n\t)\n");
  EXPECT_STREQ(marked, "Question1");
}

TEST_F(Search, FindsRecordsByTextAndCaseType) {
  char title[100];
  EXPECT_EQ(CBGETKEY("Question42"), 42);
  EXPECT_EQ(CBGETKEY("CASE -7x"), -7);
  ASSERT_EQ(CBCLEARSEARCHFIELDS(h_), 0);
  ASSERT_EQ(CBWRITESEARCHFIELD("JAM", 0, 1, 10052, h_), 0);
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  ASSERT_EQ(CBSEARCHRECORD(10006, 1, h_), 0);
  ASSERT_EQ(CBREADFIELD(title, 2, 10006, h_), 0);
  EXPECT_STREQ(title, "Tray jammed");
  EXPECT_EQ(CBSEARCHRECORD(10006, 0, h_), 3);
  // The description counts too; the case type must share a bit.
  uint16_t draft = 8;
  ASSERT_EQ(CBWRITESEARCHFIELD("old PRINTER", 0, 1, 10052, h_), 0);
  ASSERT_EQ(CBWRITESEARCHFIELD(&draft, 6012, 0, 10006, h_), 0);
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  ASSERT_EQ(CBSEARCHRECORD(10006, 1, h_), 0);
  ASSERT_EQ(CBREADFIELD(title, 2, 10006, h_), 0);
  EXPECT_STREQ(title, "Wrong model");
  // Mode 3 never matches.
  ASSERT_EQ(CBWRITESEARCHFIELD("Model", 0, 3, 10052, h_), 0);
  ASSERT_EQ(CBFINDRECORD(1, 10012, h_), 0);
  EXPECT_EQ(CBSEARCHRECORD(10012, 1, h_), 3);
  EXPECT_EQ(CBWRITESEARCHFIELD(&draft, 6000, 0, 10006, h_), -10);
  EXPECT_EQ(CBWRITESEARCHFIELD(&draft, 0, 0, 10012, h_), -23);
  EXPECT_EQ(CBINCLUDERECORDS(10050, 0), 1);
  EXPECT_EQ(CBINCLUDERECORDS(10050, 1), 0);
  EXPECT_EQ(CBINCLUDERECORDS(1, 1), 0);
}

}  // namespace
