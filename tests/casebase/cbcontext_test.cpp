// The case-base context through the built-ins: CB-INIT from the case-base
// schema, CB-SET and CB-GET, CB-READ and CB-WRITE of the index file,
// CB-TERMINATE and CLEAR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/gc.h"
#include "tests/casebase/cb_fixture.h"

using namespace cbtest;

namespace {

// Evaluates the case-base built-ins as text and checks the value, the warnings and then the state
// behind them: current_case_base, case_base_list and the fixture's schema table. A context is
// built from the schema first, CB-READ then gives it an index, and CB-WRITE and CB-TERMINATE
// succeed only once that index is there. The fixture starts each test with no schema and no case
// base, so a test makes its schema before its first call. Since run() clears the output first,
// output() holds the warnings of the latest call alone and has to be checked before the next one.
class Context : public CaseBaseTest {};

TEST_F(Context, InitReadsTheSchemaOnceAndWarnsOnBadSettings) {
  case_base_schema("CB", path("cb.idx"));
  EXPECT_EQ(run("(cb-init 'cb)"), "T");
  EXPECT_EQ(output(), "");
  EXPECT_EQ(run("(cb-get 'cb :max-matches)"), "-1");
  // The second CB-INIT does not read the schema again.
  set_slot(sym("CB"), sym("CB-MAX-MATCHES"), {num(7)});
  EXPECT_EQ(run("(cb-init 'cb)"), "T");
  EXPECT_EQ(run("(cb-get 'cb :max-matches)"), "-1");

  // Each row spoils one slot of an otherwise sound schema, so the warning can come from that slot
  // alone. The text leaves out the ";;; WARNING: " prefix and the final newline, which is why the
  // loop searches for it instead of comparing the whole output.
  const struct {
    const char* slot;
    std::vector<kel_object> values;
    const char* warning;
  } cases[] = {
      {"CB-THRESHOLD", {real(0.1), real(0.2)}, "INIT on case base CB2 found invalid threshold data."},
      {"CB-MAX-MATCHES", {num(0)}, "INIT on case base CB2 found invalid max-matches data."},
      {"CB-FILE", {sym("X")}, "INIT on case base CB2 found invalid file data."},
      {"CB-FIXED-PERCENT-VALUE", {num(101)}, "INIT on case base CB2 found an invalid fixed percent slot value."},
      {"CB-DEFAULT-MATCH-TYPE", {sym(":NUMBER")}, "INIT on case base CB2 found invalid default match type data."},
      {"CB-ABSENCE-WEIGHT", {num(121)}, "INIT on case base CB2 found invalid absence weight data."},
      {"CB-SEPARATORS", {}, "INIT on case base CB2 found empty separators data: there must be at least one defined separator."},
      {"CB-SEPARATORS", {str("ab")}, "INIT on case base CB2 found invalid separator \"ab\"."},
      {"CB-SYNONYMS", {seq({str("CAR")})}, "INIT on case base CB2 found improper synonym data."},
      {"CB-IGNORED-WORDS", {str("the")},
       "ADD :IGNORED-WORD \"the\" on case base CB2 failed\n\t because \"the\" is uncapitalized."},
  };
  // CB2 is used again for every row. That works because case_base_schema erases the old slots and
  // a failed CB-INIT leaves no context behind; a leftover one would make the next CB-INIT answer T
  // without reading the schema, as CB did above.
  for (const auto& c : cases) {
    case_base_schema("CB2", path("cb2.idx"));
    set_slot(sym("CB2"), sym(c.slot), c.values);
    EXPECT_EQ(run("(cb-init 'cb2)"), "NIL") << c.slot;
    EXPECT_NE(output().find(std::string(";;; WARNING: ") + c.warning), std::string::npos) << output();
    // CB was initialised earlier in this test, yet a failed CB-INIT on another name leaves no case
    // base current, not the former one.
    EXPECT_EQ(current_case_base, nullptr);
  }
  case_base_schema("CB2", path("cb2.idx"));
  // A missing slot differs from an empty one: the sound schema has CB-IGNORED-WORDS with no values
  // and is accepted, but without the slot the fake slot_values returns false and CB-INIT fails.
  remove_slot(sym("CB2"), sym("CB-IGNORED-WORDS"));
  EXPECT_EQ(run("(cb-init 'cb2)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: INIT on case base CB2 found missing ignored words data.\n");
  EXPECT_EQ(run("(cb-init 'nothing)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: INIT on case base NOTHING failed\n\t because no proper schema NOTHING exists.\n");
  EXPECT_EQ(run("(cb-init 12)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: INIT on case base 12 failed because 12 is not a symbol.\n");
}

TEST_F(Context, SlotSynonymsFromTheSchemaNeedNoIndex) {
  kel_object cb = case_base_schema("CB", path("cb.idx"));
  set_slot(cb, sym("CB-SYNONYMS"), {seq({str("CAR"), str("AUTO")})});
  // The first element names the slot, the second is the replacement and the rest are the words it
  // replaces: in PART, TIRE becomes TYRE. CB-SYNONYMS has the same form without the slot name.
  set_slot(cb, sym("CB-SLOT-SYNONYMS"), {seq({sym("PART"), str("TYRE"), str("TIRE")})});
  EXPECT_EQ(run("(cb-init 'cb)"), "T") << output();
  // The two tables stay apart. The slot call changes TIRE and leaves AUTO, the global call changes
  // AUTO and leaves TIRE.
  EXPECT_EQ(run("(replace-slot-synonyms 'cb \"TIRE AUTO\" 'part)"), "\"TYRE AUTO\"");
  EXPECT_EQ(run("(replace-global-synonyms 'cb \"TIRE AUTO\")"), "\"TIRE CAR\"");
}

TEST_F(Context, SetAndGet) {
  kel_object cb = case_base_schema("CB", path("cb.idx"));
  run("(cb-init 'cb)");
  // The rows share one case base and run in order, so later ones depend on earlier ones. An
  // accepted CB-SET returns the previous value: setting 0.5 gives 0.0. Refusals mostly give NIL,
  // but threshold 2.0 returns the 0.5 still in force. Max-matches 0 warns, returns the old -1 and
  // leaves 1, and 3.7 is cut to 3.
  const struct {
    const char* call;
    const char* value;
    const char* warning;
  } cases[] = {
      {"(cb-set 'cb :threshold 0.5)", "0.0", ""},
      {"(cb-get 'cb :threshold)", "0.5", ""},
      {"(cb-set 'cb :threshold 2.0)", "0.5",
       ";;; WARNING: SET :THRESHOLD on the case base CB received the illegal threshold 2.0.\n"},
      {"(cb-set 'cb :threshold 'x)", "NIL",
       ";;; WARNING: SET :THRESHOLD on the case base CB expects a number, not X.\n"},
      {"(cb-set 'cb :max-matches 0)", "-1",
       ";;; WARNING: SET :MAX-MATCHES on the case base CB received the illegal max-matches 0.\n"},
      {"(cb-get 'cb :max-matches)", "1", ""},
      {"(cb-set 'cb :max-matches 3.7)", "1", ""},
      {"(cb-get 'cb :max-matches)", "3", ""},
      {"(cb-set 'cb :key 'id)", "NIL",
       ";;; WARNING: SET :KEY on case base CB failed\n\t because no valid compressed-hash file had been read.\n"},
      {"(cb-set 'cb :file \"\")", "NIL",
       ";;; WARNING: SET :FILE on case base CB requires a non-empty string, not \"\".\n"},
      {"(cb-set 'cb :default-match-weight 130)", "NIL",
       ";;; WARNING: SET on case base CB failed.  DEFAULT-MATCH-WEIGHT 130 was not an integer between -120 and 120.\n"},
      {"(cb-set 'cb :default-match-weight 20)", "10", ""},
      {"(cb-get 'cb :default-match-weight)", "20", ""},
      {"(cb-set 'cb :word-preprocessor :default)", "NIL", ""},
      {"(cb-get 'cb :word-preprocessor)", ":DEFAULT", ""},
      {"(cb-set 'cb :fixed-percent-value 101)", "NIL",
       ";;; WARNING: SET :FIXED-PERCENT-VALUE on case base CB found an invalid fixed percent slot value.\n"},
      {"(cb-set 'cb :colour 1)", "NIL", ";;; WARNING: SET on the case base CB received the unknown parameter :COLOUR.\n"},
      {"(cb-get 'cb :size)", "NIL",
       ";;; WARNING: GET :SIZE is currently not implemented\n"
       ";;; WARNING: GET on the case base CB received the unknown parameter :SIZE.\n"},
      {"(cb-get 'cb 3)", "NIL", ";;; WARNING: GET on the case base CB received the non-symbol parameter 3.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.call), c.value) << c.call;
    EXPECT_EQ(output(), c.warning) << c.call;
  }
  // Accepted values reach the schema; refused ones do not.
  std::vector<kel_object> v;
  cb_schema_slot_values(cb, sym("CB-THRESHOLD"), &v);
  // Compares object handles, not numbers, so it relies on intern_float giving the same object for
  // equal values. The refused 2.0 has not replaced 0.5.
  EXPECT_EQ(v, std::vector<kel_object>{real(0.5)});
  cb_schema_slot_values(cb, sym("CB-MAX-MATCHES"), &v);
  EXPECT_EQ(v, std::vector<kel_object>{num(3)});
  // A schema without the slot refuses the setting.
  remove_slot(cb, sym("CB-ABSENCE-WEIGHT"));
  EXPECT_EQ(run("(cb-set 'cb :absence-weight 5)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: SET :ABSENCE_WEIGHT found a case base CB that was missing the absence weight data.\n");
  // The refused setting has not reached the context either, which still has the 0 read at CB-INIT.
  EXPECT_EQ(run("(cb-get 'cb :absence-weight)"), "0");
}

TEST_F(Context, ReadWriteTerminateAndClear) {
  std::string file = path("cb.idx");
  case_base_schema("CB", file);
  EXPECT_EQ(run("(cb-terminate 'cb)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: TERMINATE on case base CB failed\n\t because no case base CB exists.\n");
  EXPECT_EQ(run("(cb-init 'cb)"), "T");
  // The context exists now but has no index, so the reason differs from the first call's. The
  // failure leaves the context in place.
  EXPECT_EQ(run("(cb-terminate 'cb)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: TERMINATE on case base CB failed\n\t because no valid compressed-hash file had been read.\n");
  EXPECT_EQ(run("(cb-write 'cb)"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: WRITE NIL on case base CB failed\n\t because a valid COMPRESSED_HASH file had not been read.\n");
  // A name that is free gives a new index and leaves no file.
  EXPECT_EQ(run("(cb-read 'cb)"), "T");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(run("(cb-write 'cb)"), "T");
  EXPECT_TRUE(std::filesystem::exists(file));
  // A file that is not an index is refused, and the loaded index stays.
  std::string junk = path("junk.idx");
  { std::ofstream(junk) << "not an index at all, though longer than sixty bytes ..........................."; }
  // Kept to compare by address: a refused read must leave this very store attached, not an equal
  // copy.
  CB_STORE* loaded = current_case_base->index;
  EXPECT_EQ(run("(cb-read 'cb \"" + junk + "\")"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: READ " + junk + " on case base CB failed\n\t because file " + junk +
                          " is not a proper COMPRESSED-HASH file.\n");
  EXPECT_EQ(current_case_base->index, loaded);
  // An empty name is not the same as no name: without the argument CB-READ takes the file from
  // CB-FILE, while "" is refused.
  EXPECT_EQ(run("(cb-read 'cb \"\")"), "NIL");
  EXPECT_EQ(output(), ";;; WARNING: READ  on case base CB failed\n\t because the file  is invalid.\n");
  // Written under a new name right after a read, the file is there.
  EXPECT_EQ(run("(cb-read 'cb)"), "T");
  std::string copy = path("copy.idx");
  // Nothing has changed since the read, so a write that skipped unchanged indexes would leave no
  // file under the new name.
  EXPECT_EQ(run("(cb-write 'cb \"" + copy + "\")"), "T");
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(run("(cb-terminate 'cb)"), "T");
  EXPECT_EQ(case_base_list, nullptr);
  // CLEAR releases every case base.
  run("(cb-init 'cb)");
  EXPECT_NE(case_base_list, nullptr);
  run("(clear)");
  EXPECT_EQ(case_base_list, nullptr);
  EXPECT_EQ(current_case_base, nullptr);
  // Puts the fake schema table back after CLEAR, so that it is installed when teardown runs.
  cb_install_schema_access(fake_access());
}

TEST_F(Context, FileDefaultWeightsAreAdoptedUnlessSet) {
  std::string file = path("w.idx");
  // Builds the file directly through the store functions, so its weights 30 and -4 differ from the
  // schema's 10 and 0 and show which source won.
  CB_STORE* s = cb_store_create(file.c_str());
  cb_expand_index(s);
  cb_set_default_weights(s, 30, -4);
  // With no name given, the store is written to the file it was created with, where CB-READ looks
  // for it below.
  ASSERT_EQ(cb_store_flush(s, nullptr, true), 1);
  cb_store_free(s);
  case_base_schema("CB", file);
  EXPECT_EQ(run("(cb-read 'cb)"), "T");
  EXPECT_EQ(run("(cb-get 'cb :default-match-weight)"), "30");
  EXPECT_EQ(run("(cb-get 'cb :default-mismatch-weight)"), "-4");
  run("(cb-terminate 'cb)");
  // Set before the read and without CB-INIT, as the terminated context is built anew on use. Only
  // the match weight counts as set, so the read keeps 50 but still adopts -4 from the file.
  run("(cb-set 'cb :default-match-weight 50)");
  EXPECT_EQ(run("(cb-read 'cb)"), "T");
  EXPECT_EQ(run("(cb-get 'cb :default-match-weight)"), "50");
  EXPECT_EQ(run("(cb-get 'cb :default-mismatch-weight)"), "-4");
  int8_t m, mm;
  // The loaded index must carry the merged pair too, not the 30 it had on disk.
  cb_get_default_weights(current_case_base->index, &m, &mm);
  EXPECT_EQ(m, 50);
  EXPECT_EQ(mm, -4);
}

TEST_F(Context, TheCollectorKeepsWhatACaseBaseHolds) {
  int32_t saved = temporary_objects;
  // Strings made while this is 1 can be collected once nothing refers to them. The old value comes
  // back before CB-INIT, so only the test's own objects are affected.
  temporary_objects = 1;
  kel_object cb = case_base_schema("CB", path("cb.idx"));
  set_slot(cb, sym("CB-IGNORED-WORDS"), {str("ZZIGNORED")});
  set_slot(cb, sym("CB-SYNONYMS"), {seq({str("ZZREPL"), str("ZZWORD")})});
  set_slot(cb, sym("CB-SLOT-SYNONYMS"), {seq({sym("ZZSLOT"), str("ZZSLOTREPL"), str("ZZSLOTWORD")})});
  // The control: made like the others but held by nothing. Its loss shows that the collection
  // really took such strings, without which the survivors would prove nothing.
  str("ZZLOOSE");
  temporary_objects = saved;
  ASSERT_EQ(run("(cb-init 'cb)"), "T") << output();
  // Only the case base holds them now.
  schemas().clear();
  collect_garbage();
  // Looks the strings up without making them; str() here could create a lost one again and hide
  // the loss.
  for (const char* t : {"ZZIGNORED", "ZZREPL", "ZZWORD", "ZZSLOTREPL", "ZZSLOTWORD"})
    EXPECT_NE(lookup_string(t), nullptr) << t;
  EXPECT_EQ(lookup_string("ZZLOOSE"), nullptr);
  EXPECT_EQ(run("(replace-global-synonyms 'cb \"ZZWORD\")"), "\"ZZREPL\"");
}

}  // namespace
