// Text preprocessing on a case base with blank and comma as separators,
// THE as an ignored word, AUTO -> CAR and WAGON -> AUTOMOBILE as global
// synonyms and, in slot PART, CAR -> VEHICLE and tire -> TYRE.
#include <gtest/gtest.h>

#include <string>

#include "tests/casebase/cb_fixture.h"

using namespace cbtest;

namespace {

class TextPreprocessing : public CaseBaseTest {
 protected:
  void SetUp() override {
    CaseBaseTest::SetUp();
    kel_object cb = case_base_schema("CB", path("cb.idx"));
    set_slot(cb, sym("CB-IGNORED-WORDS"), {str("THE")});
    set_slot(cb, sym("CB-SYNONYMS"), {seq({str("CAR"), str("AUTO")}), seq({str("AUTOMOBILE"), str("WAGON")})});
    set_slot(cb, sym("CB-SLOT-SYNONYMS"), {seq({sym("PART"), str("VEHICLE"), str("CAR")})});
    ASSERT_EQ(run("(cb-init 'cb)"), "T") << output();
  }
};

TEST_F(TextPreprocessing, TheSixBuiltIns) {
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"(remove-suffixes 'cb \"CLASSES CLASS BUS TS\")", "\"CLASSE CLASS BU TS\""},
      {"(remove-suffixes 'cb \"RELATIONAL PAINTERS HOPING\")", "\"REL PAINT HOP\""},
      {"(remove-suffixes 'cb \"PROBABLY POSSIBLY HAPPILY\")", "\"PROB POSS HAPP\""},
      {"(remove-suffixes 'cb \"ACTIVITY GRAVITIES DIGNIFIED\")", "\"ACT GRAVITI DIGNIFI\""},
      {"(remove-suffixes 'cb \"classes\")", "\"classes\""},
      {"(remove-suffixes 'cb \"AB-\")", "\"AB\""},
      {"(remove-ignored-strings 'cb \"THE CAR,THE the\")", "\"CAR the\""},
      {"(replace-global-synonyms 'cb \"AUTO auto\")", "\"CAR auto\""},
      {"(replace-slot-synonyms 'cb \"CAR,,, AUTO\" 'part)", "\"VEHICLE AUTO\""},
      {"(replace-slot-synonyms 'cb \"CAR\" 'other)", "\"CAR\""},
      {"(phonetic-string 'cb \"KNIGHT PHONE\")", "\"NNHT PHN\""},
      {"(phonetic-string 'cb \"XRAY WHITE AERO WRIT\")", "\"SRY WHT ER RRT\""},
      {"(phonetic-string 'cb \"THUMB SCIENCE CHURCH\")", "\"THM SNS CHRXH\""},
      {"(phonetic-string 'cb \"BADGE NATION GNAT\")", "\"BJJ NXN NNT\""},
      {"(phonetic-string 'cb \"SMITH MOTH\")", "\"SM0H M0H\""},
      {"(phonetic-string 'cb \"box a-b\")", "\"box a-b\""},
      {"(default-preprocessor 'cb \"the auto, Painters\" 'part)", "\"VEHICLE PAINT\""},
      {"(default-preprocessor 'cb \"wagon\" 'other)", "\"AUTOMOBILE\""},
      {"(default-preprocessor 'cb \"\" 'other)", "\"\""},
      {"(remove-suffixes 'cb \" , \")", "\"\""},
      {"(phonetic-string 'cb \"\")", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.call), c.result) << c.call;
    EXPECT_EQ(output(), "") << c.call;
  }
}

TEST_F(TextPreprocessing, ResultsAreCutAtTheirLimitWithOneWarning) {
  // AUTO AUTO AUTO (14 characters): limit 16; CAR CAR CAR CAR would be
  // longer only with a longer replacement: WAGON -> AUTOMOBILE.
  EXPECT_EQ(run("(replace-global-synonyms 'cb \"WAGON WAGON WAGON\")"), "\"AUTOMOBILE\"");
  EXPECT_EQ(output(), ";;; WARNING: The string WAGON WAGON WAGON is too long,\n\t and will truncated.\n");
  std::string word(150, 'B');
  EXPECT_EQ(run("(phonetic-string 'cb \"" + word + "\")"), "\"B\"");
  // B and 49 times NM give 99 characters of code; X then adds KS.
  std::string mixed = "B";
  for (int i = 0; i < 49; ++i) mixed += "NM";
  std::string code = run("(phonetic-string 'cb \"" + mixed + "XNMNM\")");
  EXPECT_EQ(code, "\"" + mixed + "KS\"");
  // A slot synonym longer than its word: VEHICLE for CAR, limit 8 + 2.
  EXPECT_EQ(run("(replace-slot-synonyms 'cb \"CAR AUTO\" 'part)"), "\"VEHICLE\"");
  EXPECT_EQ(output(), ";;; WARNING: The string CAR AUTO is too long,\n\t and will truncated.\n");
}

TEST_F(TextPreprocessing, WordFramingForCharacterFeatures) {
  const struct {
    const char* text;
    const char* framed;
  } cases[] = {{"", "  "}, {"AB CD", "  AB  CD  "}, {"AB ", "  AB    "}, {",AB", "  AB  "}};
  for (const auto& c : cases) EXPECT_EQ(pad_words(str(c.text))->u.text, std::string(c.framed)) << c.text;
}

TEST_F(TextPreprocessing, NotAStringOrNotACaseBase) {
  EXPECT_EQ(run("(remove-suffixes 'cb 12)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: REMOVE-SUFFIXES on case base CB failed\n\t because 12 is not a string.\n");
  EXPECT_EQ(run("(remove-suffixes 'nothing \"A\")"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: INIT on case base NOTHING failed\n\t because no proper schema NOTHING exists.\n");
}

}  // namespace
