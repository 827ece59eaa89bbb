// Case-base records: find or create, fields by mask, flush with the
// time-stamp check, delete and the reference tests.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/pelm/pelm_fixture.h"

namespace {

using pelm_test::CaseBaseTest;
// Exercises the record calls against real files: a find or create loads a record into the handle,
// field writes change that copy by mask bit, and a flush stores it. What was stored is then
// checked after a fresh find, through a second handle that has not seen the writes, or through a
// Peek, which reads the files in a task of its own. A Peek keeps its transaction open until its
// scope ends, so inner blocks close it before the library next writes. Mask bits of the upper half
// are written with hi, so hi(2) is 131072.
constexpr uint32_t hi(uint32_t b) { return b << 16; }

// Joins numbered items with CR LF and puts none after the last: lines(1, 3, "Q") gives Q1, Q2 and
// Q3 with two breaks. The missing final break matters, since a list of names that ends in one
// holds a further, empty item and its flush is refused. A FROM above TO gives an empty string.
std::string lines(int from, int to, const char* prefix) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    if (i > from) s += "\r\n";
    s += prefix + std::to_string(i);
  }
  return s;
}

class Records : public CaseBaseTest {};

// The case names its questions and actions by key, so those records are made first. In a fresh
// base they take the keys 1 to 16 and 1 to 11, which the generated name lists count on.
TEST_F(Records, CaseFilledThenReadBackFieldByFieldThroughASecondHandle) {
  // 16 questions (one goes to an extension record) and 11 actions.
  for (int i = 1; i <= 16; ++i) new_question(h_, ("Question title " + std::to_string(i)).c_str());
  for (int i = 1; i <= 11; ++i) new_action(h_, ("Action title " + std::to_string(i)).c_str());
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  // The number is given at creation, so it can be read before the flush.
  EXPECT_EQ(value<uint32_t>(h_, 10006, 1), 1u);
  std::string qnames = lines(1, 16, "Question"), anames = lines(1, 11, "Action");
  // The first line of the answers is the case description and line i + 1 belongs to question i: 17
  // lines for 16 questions.
  std::string match, mismatch, answers = "The description";
  for (int i = 1; i <= 16; ++i) {
    // Gives 1, 2, 123, 4, 5, 123 and so on, so a value put in the wrong slot or cut to fewer
    // digits shows up in the comparison.
    match += (i > 1 ? "\r\n" : "") + std::to_string(i % 3 == 0 ? 123 : i);
    mismatch += (i > 1 ? "\r\n" : "") + std::to_string(-i);
    answers += "\r\nanswer " + std::to_string(i);
  }
  // Long enough to be split: the 166 characters must come back whole here and make two members of
  // set 20001 below.
  std::string comment(166, 'c');
  put(h_, 10006, 2, "A case title");
  put(h_, 10006, 4, "BOOK1");
  put(h_, 10006, 8, "Page one");
  put_value<uint16_t>(h_, 10006, 64, 7);
  put_value<uint32_t>(h_, 10006, 128, 42);
  put_value<uint16_t>(h_, 10006, 2048, 8);
  put(h_, 10006, 16384, answers.c_str());
  put(h_, 10006, 32768, match.c_str());
  put(h_, 10006, hi(1), mismatch.c_str());
  put(h_, 10006, hi(2), comment.c_str());
  put(h_, 10006, hi(4), anames.c_str());
  put(h_, 10006, hi(8), qnames.c_str());
  put_value<int8_t>(h_, 10006, hi(16), 1);
  put_value<int32_t>(h_, 10006, hi(64), -5);
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);

  open_second();
  // This handle took no part in the writing, so what it returns can only come from the stored
  // record.
  ASSERT_EQ(CBFINDRECORD(1, 10006, h2_), 0);
  EXPECT_EQ(text(h2_, 10006, 2), "A case title");
  EXPECT_EQ(text(h2_, 10006, 4), "BOOK1");
  EXPECT_EQ(text(h2_, 10006, 8), "Page one");
  EXPECT_EQ(value<uint16_t>(h2_, 10006, 64), 7);
  EXPECT_EQ(value<uint32_t>(h2_, 10006, 128), 42u);
  EXPECT_EQ(value<uint16_t>(h2_, 10006, 2048), 8);
  EXPECT_EQ(text(h2_, 10006, 16384), answers);
  EXPECT_EQ(text(h2_, 10006, 32768), match);
  EXPECT_EQ(text(h2_, 10006, hi(1)), mismatch);
  EXPECT_EQ(text(h2_, 10006, hi(2)), comment);
  EXPECT_EQ(text(h2_, 10006, hi(4)), anames);
  EXPECT_EQ(text(h2_, 10006, hi(8)), qnames);
  EXPECT_EQ(value<int8_t>(h2_, 10006, hi(16)), 1);
  EXPECT_EQ(value<int32_t>(h2_, 10006, hi(64)), -5);
  // This field was not written above and reads as zero.
  EXPECT_EQ(value<int32_t>(h2_, 10006, hi(32)), 0);
  // The titles were not written to the case either: they are looked up from the questions and
  // actions it names, and come back in the order of the names.
  EXPECT_EQ(text(h2_, 10006, 4096), lines(1, 11, "Action title "));
  EXPECT_EQ(text(h2_, 10006, 8192), lines(1, 16, "Question title "));

  // Stored form: two comment chunks, one question and one action extension.
  Peek p(dir_, path_);
  ASSERT_TRUE(p.find(6000, 1));
  NDB_ADDR cas = p.address();
  // The comment chunks hang on the case record itself, but the extension records hang on the
  // record whose address is in field 6010, so the two kinds need different owners.
  uint32_t feature = p.u32(6010);
  EXPECT_EQ(p.members(20001, cas), 2);
  EXPECT_EQ(p.members(20002, feature), 1);
  EXPECT_EQ(p.members(20004, feature), 1);
}

// Each pair of rows sits on the two sides of a limit. 15 questions and 10 actions need no
// extension, and one more of either needs the first. That one lasts up to 36 questions and 52
// actions, so it takes 21 questions or 42 actions, and number 37 or 53 starts a second.
TEST_F(Records, ExtensionRecordCountsFollowTheNumberOfQuestionsAndActions) {
  // The largest row needs 53 actions and 37 questions to exist, or its flush would be refused for
  // naming a missing record.
  for (int i = 1; i <= 53; ++i) new_action(h_, "a");
  for (int i = 1; i <= 37; ++i) new_question(h_, "q");
  struct Row {
    int questions, actions, question_recs, action_recs;
  } rows[] = {{15, 10, 0, 0}, {16, 11, 1, 1}, {36, 52, 1, 1}, {37, 53, 2, 2}};
  for (const Row& r : rows) {
    ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
    uint32_t id = value<uint32_t>(h_, 10006, 1);
    put(h_, 10006, hi(8), lines(1, r.questions, "Question").c_str());
    put(h_, 10006, hi(4), lines(1, r.actions, "Action").c_str());
    ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
    Peek p(dir_, path_);
    ASSERT_TRUE(p.find(6000, id));
    uint32_t feature = p.u32(6010);
    EXPECT_EQ(p.members(20002, feature), r.question_recs) << r.questions;
    EXPECT_EQ(p.members(20004, feature), r.action_recs) << r.actions;
    // Finding the case again replaces the handle's copy, so the lists are put together from the
    // main record and its extensions.
    ASSERT_EQ(CBFINDRECORD(static_cast<int32_t>(id), 10006, h_), 0);
    EXPECT_EQ(text(h_, 10006, hi(8)), lines(1, r.questions, "Question"));
    EXPECT_EQ(text(h_, 10006, hi(4)), lines(1, r.actions, "Action"));
  }
}

TEST_F(Records, NewRecordsTakeTheNextNumberWhateverTheKey) {
  // No flush follows, yet the three numbers are used up: creation alone moves the counter.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  ASSERT_EQ(CBFINDRECORD(0, 10000, h_), 0);
  // The counter holds the last number given, not the next one to give; the case made after this
  // gets 4.
  EXPECT_EQ(value<uint32_t>(h_, 10000, 2), 3u);  // NEXT_CASE
  // The key asked for is searched for but not adopted: there is no case 5, so a new one is made as
  // number 4.
  ASSERT_EQ(CBFINDORCREATERECORD(5, 10006, h_), 0);
  EXPECT_EQ(value<uint32_t>(h_, 10006, 1), 4u);
  EXPECT_EQ(value<uint16_t>(h_, 10006, 2048), 1);  // active
  EXPECT_NE(value<uint32_t>(h_, 10006, 16), 0u);   // created now
  EXPECT_EQ(CBFINDRECORD(5, 10006, h_), 3);
  EXPECT_EQ(CBFINDRECORD(0, 10006, h_), 3);
  EXPECT_EQ(value<uint32_t>(h_, 10006, 1), 4u);  // a failed find leaves the handle as it was
}

// The counter is 16 bits wide and holds the last number given, so one more after 0xFFFF would wrap
// to 0, the key that stands for "new" in this call. The create has to fail, store nothing and
// leave no question loaded.
TEST_F(Records, ExhaustedCounterMakesNoRecordNumberedZero) {
  {
    Peek p(dir_, path_);
    // A Peek starts with the read packet; writing a field needs the write packet.
    ASSERT_TRUE(pelm::take_write_packet(&p.t));
    ASSERT_EQ(ndb_record_first(&p.t, 0, 10000), 0);
    uint16_t last = 0xFFFF;
    ASSERT_EQ(ndb_field_write(&p.t, 0, 1, &last), 0);  // NEXT_QUESTION
  }
  EXPECT_EQ(CBFINDORCREATERECORD(0, 10012, h_), -1);
  uint16_t key = 0;
  EXPECT_EQ(CBENUMRECORDS(10012, 1, &key, h_), 3);
  EXPECT_FALSE(h_->question.loaded);
}

TEST_F(Records, QuestionTitlesMoveBetweenTheRecordAndATitleRecord) {
  // A title of 31 characters still fits in the question record, so its title address stays 0; with
  // 32 the title gets a record of its own.
  uint16_t q = new_question(h_, std::string(31, 'a').c_str());
  {
    Peek p(dir_, path_);
    ASSERT_TRUE(p.find(12000, q));
    EXPECT_EQ(p.u32(12009), 0u);
  }
  put(h_, 10012, 2, std::string(32, 'b').c_str());
  ASSERT_EQ(CBFLUSHRECORD(10012, 0, 1, h_), 0);
  NDB_ADDR title;
  {
    Peek p(dir_, path_);
    ASSERT_TRUE(p.find(12000, q));
    // The address is kept because the question will drop it; it is then the one way left to ask
    // whether the title record is gone.
    title = p.u32(12009);
    EXPECT_NE(title, 0u);
  }
  // Loads the question afresh, so the title has to be fetched from its separate record.
  ASSERT_EQ(CBFINDRECORD(q, 10012, h_), 0);
  EXPECT_EQ(text(h_, 10012, 2), std::string(32, 'b'));
  put(h_, 10012, 2, "short");
  ASSERT_EQ(CBFLUSHRECORD(10012, 0, 1, h_), 0);
  Peek p(dir_, path_);
  ASSERT_TRUE(p.find(12000, q));
  EXPECT_EQ(p.u32(12009), 0u);
  EXPECT_FALSE(p.exists(title));
}

TEST_F(Records, OnlyRealChangesMarkAField) {
  new_question(h_, "Title");
  put_value<float>(h_, 10012, 512, 1.0f);
  // The flush clears the marks, so whatever is in dirty afterwards comes from the writes below.
  ASSERT_EQ(CBFLUSHRECORD(10012, 0, 1, h_), 0);
  put(h_, 10012, 2, "Title");
  put_value<float>(h_, 10012, 512, 1.0f);
  EXPECT_EQ(h_->question.dirty, 0u);
  // A difference of 0.0005 counts as no change: the field is not marked and the old value stays,
  // so the read gives 1.0 and not 1.0005.
  put_value<float>(h_, 10012, 512, 1.0005f);
  EXPECT_EQ(h_->question.dirty, 0u);
  EXPECT_FLOAT_EQ(value<float>(h_, 10012, 512), 1.0f);
  put_value<float>(h_, 10012, 512, 1.5f);
  EXPECT_EQ(h_->question.dirty, 512u);
  // Settings fields are marked on every write.
  ASSERT_EQ(CBFINDRECORD(0, 10000, h_), 0);
  // The threshold of a fresh base is already 1, so this write changes nothing and still sets bit
  // 16.
  put_value<int16_t>(h_, 10000, 16, 1);
  EXPECT_EQ(h_->settings_dirty, 16u);
}

// The codes tell the causes apart: -10 for a mask that is not one writable field, -31 for a kind
// with nothing loaded, -23 for a kind the call does not handle, -7 for a null handle. The order of
// the steps matters, as the -31 checks must run before a question or the settings are loaded.
TEST_F(Records, FieldErrors) {
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  uint32_t v = 9;
  char buf[100];
  EXPECT_EQ(CBWRITEFIELD(&v, 1, 10006, h_), -10);                // CASE_ID
  EXPECT_EQ(CBWRITEFIELD("x", 4096, 10006, h_), -10);            // action titles
  EXPECT_EQ(CBWRITEFIELD(&v, hi(256), 10006, h_), -10);          // no such bit
  EXPECT_EQ(CBWRITEFIELD(&v, 3, 10006, h_), -10);                // two bits
  EXPECT_EQ(CBWRITEFIELD(&v, 2, 10012, h_), -31);                // no question loaded
  EXPECT_EQ(CBREADFIELD(buf, 1, 10002, h_), -23);
  EXPECT_EQ(CBFINDRECORD(1, 10003, h_), -23);
  EXPECT_EQ(CBREADFIELD(buf, 16, 10000, h_), -31);               // settings not loaded
  ASSERT_EQ(CBFINDRECORD(0, 10000, h_), 0);
  EXPECT_EQ(CBWRITEFIELD(&v, 4, 10000, h_), -10);                // NEXT_QUESTION
  EXPECT_EQ(CBREADFIELD(buf, 1, 10006, nullptr), -7);
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 1, nullptr), -7);
  // Questions look at the low 16 bits only.
  new_question(h_, "Low bits");
  // The mask is 65538; without its upper half it is 2, the title.
  EXPECT_EQ(text(h_, 10012, hi(1) | 2), "Low bits");
  // A null text writes an empty one.
  EXPECT_EQ(CBWRITEFIELD(nullptr, 2, 10012, h_), 0);
  EXPECT_EQ(text(h_, 10012, 2), "");
}

TEST_F(Records, SettingsAndSchemaTextAreStored) {
  ASSERT_EQ(CBFINDRECORD(0, 10000, h_), 0);
  // These are the values a newly created base starts with, read before anything is written.
  EXPECT_EQ(value<uint16_t>(h_, 10000, 1), 11);
  EXPECT_EQ(value<int16_t>(h_, 10000, 16), 1);       // THRESHOLD
  EXPECT_EQ(value<int16_t>(h_, 10000, 32768), 90);   // SEARCH_THRESHOLD
  EXPECT_EQ(value<uint16_t>(h_, 10000, 64), 5);      // MATCHES
  EXPECT_EQ(value<int8_t>(h_, 10000, 2048), 20);
  EXPECT_EQ(value<int8_t>(h_, 10000, 8192), 10);
  EXPECT_EQ(value<int8_t>(h_, 10000, 16384), 2);
  // A password keeps every character its entry takes (32).
  std::string pw(32, 'p');
  put(h_, 10000, hi(1), pw.c_str());
  // Cut to its first 32 characters before the digest is made, so it matches the same text as the
  // first password. The text given for comparison is not cut: all 40 characters fail below, and so
  // do 31.
  put(h_, 10000, hi(2), (pw + "overflow").c_str());
  // This field keeps 47 characters, so 13 of the 60 are dropped.
  put(h_, 10000, hi(16), std::string(60, 'f').c_str());
  put_value<int16_t>(h_, 10000, 16, 3);
  ASSERT_EQ(CBFLUSHRECORD(10000, 0, 1, h_), 0);
  std::string schema = "(schema big\n" + std::string(300, 's') + ")";
  // The schema is one text without separate fields, so the mask is ignored: it is written with
  // 12345 and read with 0. It needs no find before the write.
  ASSERT_EQ(CBWRITEFIELD(schema.c_str(), 12345, 10001, h_), 0);
  ASSERT_EQ(CBFLUSHRECORD(10001, 0, 1, h_), 0);

  open_second();
  ASSERT_EQ(CBFINDRECORD(0, 10000, h2_), 0);
  // Kept as salted digests of every character the entry takes (32): the
  // two forms differ, neither is the text, and each matches it.
  std::string search = text(h2_, 10000, hi(1)), maint = text(h2_, 10000, hi(2));
  EXPECT_NE(search, pw);
  EXPECT_NE(search, maint);
  EXPECT_TRUE(pelm::password_matches(pw.c_str(), search.c_str()));
  EXPECT_TRUE(pelm::password_matches(pw.c_str(), maint.c_str()));
  EXPECT_FALSE(pelm::password_matches((pw + "overflow").c_str(), maint.c_str()));
  EXPECT_FALSE(pelm::password_matches(std::string(31, 'p').c_str(), search.c_str()));
  // A kept form written back stays as it is; an empty password stays empty.
  put(h2_, 10000, hi(1), search.c_str());
  put(h2_, 10000, hi(2), "");
  EXPECT_EQ(text(h2_, 10000, hi(1)), search);
  EXPECT_EQ(text(h2_, 10000, hi(2)), "");
  // Searches the raw bytes of both the data and the key file, so a copy of the plain password left
  // anywhere in them would be found.
  for (const char* file : {".cbd", ".cbk"}) {
    std::ifstream in(path_ + file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(pw), std::string::npos) << file;
  }
  EXPECT_EQ(text(h2_, 10000, hi(16)), std::string(47, 'f'));
  EXPECT_EQ(value<int16_t>(h2_, 10000, 16), 3);
  ASSERT_EQ(CBFINDRECORD(0, 10001, h2_), 0);
  EXPECT_EQ(text(h2_, 10001, 0), schema);
}

// The first handle keeps its copy while the second deletes the record. A flush then returns 1 and
// stores nothing unless its third argument is 1, in which case the copy is stored as a new case.
TEST_F(Records, FlushOfARecordDeletedByAnotherUser) {
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  put(h_, 10006, 2, "Mine");
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  open_second();
  ASSERT_EQ(CBFINDRECORD(1, 10006, h2_), 0);
  ASSERT_EQ(CBDELETERECORD(10006, 1, 0, h2_), 0);
  put(h_, 10006, 2, "Changed");
  EXPECT_EQ(CBFLUSHRECORD(10006, 1, 0, h_), 1);
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 0, h_), 1);  // nothing stored: said so
  uint32_t key = 0;
  EXPECT_EQ(CBENUMRECORDS(10006, 1, &key, h2_), 3);
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  EXPECT_EQ(value<uint32_t>(h_, 10006, 1), 2u);  // made again under a new number
  ASSERT_EQ(CBFINDRECORD(2, 10006, h2_), 0);
  EXPECT_EQ(text(h2_, 10006, 2), "Changed");
}

// Result 2 means that the stored record has changed since this handle loaded it. With a third
// argument of 0 neither flush nor delete goes ahead; with 1 both do, and the delete still returns
// 2 when its second argument is 1.
TEST_F(Records, FlushAndDeleteOfARecordChangedByAnotherUser) {
  uint16_t a = new_action(h_, "Original");
  open_second();
  ASSERT_EQ(CBFINDRECORD(a, 10017, h2_), 0);
  put(h2_, 10017, 4, "their text");
  ASSERT_EQ(CBFLUSHRECORD(10017, 0, 1, h2_), 0);
  put(h_, 10017, 2, "Mine");
  EXPECT_EQ(CBFLUSHRECORD(10017, 1, 0, h_), 2);
  EXPECT_EQ(CBFLUSHRECORD(10017, 0, 0, h_), 2);  // nothing stored: said so
  EXPECT_EQ(CBDELETERECORD(10017, 0, 0, h_), 2);  // nothing deleted: said so
  ASSERT_EQ(CBFINDRECORD(a, 10017, h2_), 0);
  EXPECT_EQ(text(h2_, 10017, 2), "Original");
  EXPECT_EQ(CBFLUSHRECORD(10017, 0, 1, h_), 0);   // stored over their change
  ASSERT_EQ(CBFINDRECORD(a, 10017, h2_), 0);
  EXPECT_EQ(text(h2_, 10017, 2), "Mine");
  // The forced flush writes the marked fields alone. The first handle had marked the title, so the
  // other user's text survives.
  EXPECT_EQ(text(h2_, 10017, 4), "their text");
  // Changes the record once more, so the first handle's copy is out of date again for the delete.
  put(h2_, 10017, 4, "again");
  ASSERT_EQ(CBFLUSHRECORD(10017, 0, 1, h2_), 0);
  EXPECT_EQ(CBDELETERECORD(10017, 1, 1, h_), 2);  // deleted, and told of the change
  EXPECT_EQ(CBFINDRECORD(a, 10017, h2_), 3);
  // The delete also unloaded the record from the handle, so there is nothing left to flush.
  EXPECT_EQ(CBFLUSHRECORD(10017, 0, 1, h_), -31);
}

TEST_F(Records, CaseNamingAMissingQuestionOrActionIsNotStored) {
  uint16_t q = new_question(h_, "Q");
  uint16_t a = new_action(h_, "A");
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  std::string qn = "Question" + std::to_string(q), an = "Action" + std::to_string(a);
  put(h_, 10006, hi(8), (qn + "\r\n").c_str());  // an empty last item: key 0
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), -36);
  // A refused flush leaves the case loaded with its marks, so the caller can correct the list and
  // flush again, as the next lines do.
  EXPECT_TRUE(h_->cas.loaded);
  EXPECT_NE(h_->cas.dirty, 0u);
  put(h_, 10006, hi(8), qn.c_str());
  // The question list is right by now, so the check gets as far as the actions, where 99 does not
  // exist.
  put(h_, 10006, hi(4), (an + "\r\nAction99").c_str());
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), -37);
  put(h_, 10006, hi(4), an.c_str());
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);

  // References keep the question and the action from being deleted.
  EXPECT_EQ(CBISQUESTIONFREE(q, h_), 5);
  EXPECT_EQ(CBISACTIONFREE(a, h_), 5);
  // No action has this key; a key that no case names counts as free whether or not the record
  // exists.
  EXPECT_EQ(CBISACTIONFREE(static_cast<uint16_t>(a + 1), h_), 0);
  ASSERT_EQ(CBFINDRECORD(q, 10012, h_), 0);
  // The third argument forces a delete past another user's change, but not past a reference from a
  // case.
  EXPECT_EQ(CBDELETERECORD(10012, 0, 1, h_), -34);
  EXPECT_EQ(CBFINDRECORD(q, 10012, h_), 0);

  // A second action removed behind the library's back: its title is left
  // out of the titles, its name stays.
  uint16_t a2 = new_action(h_, "Gone");
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  put(h_, 10006, hi(4), (an + "\r\nAction" + std::to_string(a2)).c_str());
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  // The action loaded is still the one titled "Gone", now named by the case, so the library
  // refuses and the Peek has to remove it.
  EXPECT_EQ(CBDELETERECORD(10017, 0, 1, h_), -34);
  {
    Peek p(dir_, path_);
    ASSERT_TRUE(p.remove(17000, a2));
  }
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  // Titles and names can therefore differ in number: one title against two names, so line n of one
  // need not match line n of the other.
  EXPECT_EQ(text(h_, 10006, 4096), "A");
  EXPECT_EQ(text(h_, 10006, hi(4)), an + "\r\nAction" + std::to_string(a2));
}

// The case is given a title, a book, a comment, a question and an answer, so that the records it
// owns exist before the delete.
TEST_F(Records, DeletingACaseRemovesWhatItOwns) {
  uint16_t q = new_question(h_, "Q");
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  put(h_, 10006, 2, "Title");
  put(h_, 10006, 4, "TB");
  put(h_, 10006, hi(2), std::string(200, 'x').c_str());
  put(h_, 10006, hi(8), ("Question" + std::to_string(q)).c_str());
  put(h_, 10006, 16384, "desc\r\nyes");
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  NDB_ADDR title, browse, feature;
  {
    Peek p(dir_, path_);
    ASSERT_TRUE(p.find(6000, 1));
    // Read before the delete, since these addresses can no longer be reached through the case
    // afterwards.
    title = p.u32(6008);
    browse = p.u32(6009);
    feature = p.u32(6010);
  }
  ASSERT_EQ(CBDELETERECORD(10006, 0, 1, h_), 0);
  EXPECT_FALSE(h_->cas.loaded);
  Peek p(dir_, path_);
  EXPECT_FALSE(p.find(6000, 1));
  EXPECT_FALSE(p.exists(title));
  EXPECT_FALSE(p.exists(browse));
  EXPECT_FALSE(p.exists(feature));
  // The reference went with the case, so the question may be deleted again.
  EXPECT_EQ(CBISQUESTIONFREE(q, h_), 0);
}

TEST_F(Records, BrowseRecordExistsOnlyWithABook) {
  uint16_t a = new_action(h_, "A");
  put(h_, 10017, 8, "BOOK");
  put(h_, 10017, 16, "page");
  ASSERT_EQ(CBFLUSHRECORD(10017, 0, 1, h_), 0);
  NDB_ADDR browse;
  {
    Peek p(dir_, path_);
    ASSERT_TRUE(p.find(17000, a));
    browse = p.u32(17005);
    EXPECT_NE(browse, 0u);
  }
  // The book alone is cleared. The page text is left as it was, and the browse record still goes.
  put(h_, 10017, 8, "");
  ASSERT_EQ(CBFLUSHRECORD(10017, 0, 1, h_), 0);
  Peek p(dir_, path_);
  ASSERT_TRUE(p.find(17000, a));
  EXPECT_EQ(p.u32(17005), 0u);
  EXPECT_FALSE(p.exists(browse));
}

}  // namespace
