// The case-base text format and its tools: tokens and their values, the
// grammar's refusals with the line of the bad token, what a refused load
// leaves stored, the round trip through CB-DUMP and CB-LOAD, and a load
// killed half-way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "casebase/cbformat.h"
#include "casebase/cbload.h"
#include "pelm/pelm11.h"
#include "platform/win/msgbox.h"
#include "tests/core/session_fixture.h"

namespace {

// Checks the case-base text format, from single tokens up to loads of real files. The first tests
// feed strings to LoadScanner and parse_load_text(): tokens() drains a scanner, codes() turns the
// tokens into one comparable line, and CountingSink takes the parsed blocks in place of a case
// base. The LoadTools tests write files into a temporary directory, load them, and judge the
// result by a dump, the stored case records or the recorded message boxes. Cases are stored while
// the text is still being read, so a refused or killed load leaves the earlier ones behind.
std::vector<LoadToken> tokens(const std::string& text, std::string* notes = nullptr) {
  std::string ignored;
  LoadScanner s(text, false, notes != nullptr ? notes : &ignored);
  std::vector<LoadToken> out;
  for (LoadToken t = s.next(); t.code != kTokEnd; t = s.next()) out.push_back(t);
  return out;
}

// Codes below 256 stand for the character itself, such as - or :, and a keyword appears as its
// number, so the rows pin the keyword codes too.
std::string codes(const std::vector<LoadToken>& ts) {
  std::string s;
  for (const LoadToken& t : ts) {
    if (!s.empty()) s += " ";
    if (t.code == kTokName) s += "name:" + t.text;
    else if (t.code == kTokString) s += "string:" + t.text;
    else if (t.code == kTokInteger) s += "int:" + std::to_string(t.integer);
    else if (t.code == kTokReal) { std::ostringstream o; o << "real:" << t.real; s += o.str(); }
    else if (t.code < 256) s += std::string(1, static_cast<char>(t.code));
    else s += "kw:" + std::to_string(t.code);
  }
  return s;
}

TEST(LoadScanner, TokensAndTheirValues) {
  // The second point in 1.5.3 starts a new number, a sign is a token of its own, and there are no
  // exponents: 1e5 is the integer 1 and the name E5. Integers wrap at 32 bits, so 4294967297,
  // which is 2^32 + 1, comes out as 1.
  struct Row {
    const char* text;
    const char* expected;
  } rows[] = {
      {"begin Case Case12", "kw:261 kw:281 name:CASE12"},
      {"BEGIN CASE CASE12", "kw:261 kw:281 name:CASE12"},
      {"1.5.3", "real:1.5 real:0.3"},
      {"-12", "- int:12"},
      {"CASE-1", "kw:281 - int:1"},
      {"1. .5", "real:1 real:0.5"},
      {"MIN : 1e5", "kw:271 : int:1 name:E5"},
      {"\"say \\\"hi\\\"\"", "string:say \"hi\""},
      {"4294967297", "int:1"},
      {"VERSION INDEX", "kw:301 kw:305"},
      {"-- a comment\nTITLE -- to the end", "kw:264"},
  };
  for (const Row& r : rows) EXPECT_EQ(codes(tokens(r.text)), r.expected) << r.text;
}

TEST(LoadScanner, StringsLinesAndInvalidInput) {
  // A string may run over lines; its LFs are not counted.
  std::vector<LoadToken> ts = tokens("\"a\nb\"\nTITLE");
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0].text, "a\nb");
  // TITLE stands on the third physical line, but the LF inside the string is left out of the
  // count.
  EXPECT_EQ(ts[1].line, 2u);
  // A byte from 128 on keeps a string from forming: its quote is invalid
  // input and the rest is read as tokens.
  std::string notes;
  EXPECT_EQ(codes(tokens("\"caf\xe9\" x", &notes)), "name:CAF name:X");
  // Two notes for two quotes: the byte 0xE9 keeps the first from forming a string, and the second
  // opens one that never ends. The byte itself leaves no note.
  EXPECT_EQ(notes, "Ignoring invalid input: \"...\nIgnoring invalid input: \"...\n");
  // A token longer than the buffer stops the scan with code 1.
  notes.clear();
  std::vector<LoadToken> big = tokens("\"" + std::string(20001, 'x') + "\"", &notes);
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(big[0].code, kTokOverflow);
  EXPECT_EQ(notes, "LOADER: Token buffer overflow\n");
}

// A sink that counts the blocks.
struct CountingSink : LoadSink {
  int settings = 0, questions = 0, actions = 0, cases = 0;
  LoadCase last_case;
  bool setting(const LoadSetting&) override { return ++settings, true; }
  bool question(const LoadQuestion&) override { return ++questions, true; }
  bool action(const LoadAction&) override { return ++actions, true; }
  bool case_block(const LoadCase& c) override {
    last_case = c;
    return ++cases, true;
  }
  // A fixed clock, so that a creation time filled in by the parser can be told from one read out
  // of the text.
  uint32_t now() override { return 7; }
};

TEST(LoadParser, RefusalsNameTheLineOfTheBadToken) {
  struct Row {
    const char* text;
    int result;
    uint32_t line;
  } rows[] = {
      {"THRESHOLD 3\nVERSION 3", 1, 2},
      {"BEGIN QUESTION Q TITLE \"t\"\nEND QUESTION", 1, 2},              // no ANSWERS
      {"BEGIN CASE C TITLE \"t\"\n\nEND CASE", 1, 3},                      // no DESCRIPTION
      {"BEGIN QUESTION Q TITLE \"t\" ANSWERS TYPE : NUMBER MIN : -2 MAX : +3.5 END QUESTION", 0, 0},
      {"BEGIN ACTION A TITLE \"t\" BROWSE GRAPHIC END ACTION\nBEGIN ACTION", 1, 2},
      {"-- only a comment without a final LF", 0, 0},
  };
  for (const Row& r : rows) {
    CountingSink sink;
    uint32_t line = 0;
    int32_t column = 0;
    EXPECT_EQ(parse_load_text(r.text, sink, false, nullptr, &line, &column), r.result) << r.text;
    if (r.result == 1) {
      EXPECT_EQ(line, r.line) << r.text;
    }
  }
}

TEST(LoadParser, CaseClausesAndMarks) {
  CountingSink sink;
  // SCORING with two signs sets match, then mismatch; with one mark it sets both; MATCH_WEIGHT and
  // MISMATCH_WEIGHT set them by name. In the results + is 123, - is 124 and d is 122.
  const char* text =
      "BEGIN CASE C TITLE \"t\" DESCRIPTION \"d\"\n"
      " QUESTIONS Q1 : \"a\" (SCORING : + -) Q2 : \"b\" (FULL : \"bee\") (SCORING : d)\n"
      "   Q3 : \"c\" (MATCH_WEIGHT : - MISMATCH_WEIGHT : +)\n"
      " ACTIONS A1 \"report\" STATUS INCOMPLETE\n"
      " CREATION DATE 13/1/93 TIME 0:0:0\n"
      "END CASE";
  ASSERT_EQ(parse_load_text(text, sink, false, nullptr, nullptr, nullptr), 0);
  const LoadCase& c = sink.last_case;
  ASSERT_EQ(c.answers.size(), 3u);
  EXPECT_EQ(c.answers[0].match_mark, 123);
  EXPECT_EQ(c.answers[0].mismatch_mark, 124);
  EXPECT_EQ(c.answers[1].answer, "bee");
  EXPECT_EQ(c.answers[1].match_mark, 122);
  EXPECT_EQ(c.answers[1].mismatch_mark, 122);
  EXPECT_EQ(c.answers[2].match_mark, 124);
  EXPECT_EQ(c.answers[2].mismatch_mark, 123);
  ASSERT_EQ(c.actions.size(), 2u);
  EXPECT_TRUE(c.actions[1].is_string);
  EXPECT_EQ(c.type, 8);
  // The first number is the month, and 13 is none, so the time comes from the sink's now(), which
  // is 7.
  EXPECT_EQ(c.creation, 7u);  // the date out of range is dropped
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a test its own directory, named after the process id and the test, so that test processes
// running side by side do not share files.
class LoadTools : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("telvor-load-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    clear_cb_loader();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    SessionTest::TearDown();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name), std::ios::binary) << text; }
  // The first call starts the file and the later ones append to it. Questions go before cases
  // because a load refuses a case whose question is not defined yet.
  std::string dump_all(const std::string& cb, const std::string& file) {
    const char* types[] = {":QUESTIONS", ":ACTIONS", ":CASES", ":GLOBALS"};
    bool append = false;
    for (const char* t : types) {
      EXPECT_TRUE(cb_dump("u", dir_.c_str(), path(cb).c_str(), path(file).c_str(), t, false, append, 0)) << t;
      append = true;
    }
    return slurp(path(file));
  }
  // The cases stored, each checked to be whole. A case record that PELM11
  // has made but whose fields were never flushed is blank: `blank` counts
  // those (a load killed between the two leaves one).
  int cases_in(const std::string& cb, int* blank = nullptr) {
    CB_HANDLE h = nullptr;
    if (CBOPEN(path(cb).c_str(), "v", dir_.c_str(), &h) != 0) return -1;
    int n = 0;
    uint32_t key = 0;
    for (CB_STATUS st = CBENUMRECORDS(CB_CASE_REC, 1, &key, h); st == 0; st = CBENUMRECORDS(CB_CASE_REC, 0, &key, h)) {
      // Every stored case is whole: one answer line more than questions.
      EXPECT_EQ(CBFINDRECORD(static_cast<int32_t>(key), CB_CASE_REC, h), 0);
      // The reads take no key: they work on the record CBFINDRECORD has just made current. The
      // zero-filled buffers make an empty field an empty C string.
      std::string names(65536, '\0'), answers(65536, '\0');
      EXPECT_EQ(CBREADFIELD(names.data(), 8u << 16, CB_CASE_REC, h), 0);
      EXPECT_EQ(CBREADFIELD(answers.data(), 16384, CB_CASE_REC, h), 0);
      std::string q = names.c_str(), a = answers.c_str();
      // A text has one line more than it has LFs, but an empty one has none. A case with the
      // single question P gives 1 here and needs 2 answer lines.
      size_t lines_q = q.empty() ? 0 : 1 + std::count(q.begin(), q.end(), '\n');
      size_t lines_a = a.empty() ? 0 : 1 + std::count(a.begin(), a.end(), '\n');
      // Without a blank pointer a blank record goes to the check and fails it, since 0 answer
      // lines are not 0 + 1. Blank records still count in the returned total.
      if (blank != nullptr && q.empty() && a.empty())
        ++*blank;
      else
        EXPECT_EQ(lines_a, lines_q + 1) << key;
      ++n;
    }
    CBCLOSE(h);
    return n;
  }
  bool load(const std::string& cb, const std::string& file, bool merge = false) {
    return load_case_base("u", dir_.c_str(), path(cb).c_str(), path(file).c_str(), false, false, merge, 0);
  }
  std::filesystem::path dir_;
};

// Fixed dates keep the dumps independent of the clock; the quotes, backslashes and LF inside
// strings exercise the escaping.
const char* const kDesk =
    "THRESHOLD 40\nSEARCH_USER INDEX_STAMP 3 PASSWORD \"se\\\"cr\\\\et\"\n"
    "UNRESOLVED_CASES DESTINATION DUMP FORMAT LOADABLE FILE \"c:\\\\un\\\"res\"\n"
    "GLOBAL_WEIGHTS DESCRIPTION 10 ABSENCE 253 MATCH_DEFAULT 10 MISMATCH_DEFAULT 0\n"
    "BEGIN QUESTION P TITLE \"Which \\\"printer\\\"?\" ANSWERS TYPE : LIST LIST : \"laser\" \"ink\"\n"
    " CREATION DATE 1/2/93 TIME 10:0:0 LAST_UPDATE DATE 1/3/93 TIME 11:0:0 END QUESTION\n"
    "BEGIN ACTION A TITLE \"Tray\" TEXT \"two\nlines\" TOOLBOOK BOOK : \"b\" PAGE : \"p\"\n"
    " CREATION DATE 1/2/93 TIME 10:0:0 LAST_UPDATE DATE 1/3/93 TIME 11:0:0 END ACTION\n"
    "BEGIN CASE C1 TITLE \"Jam\" DESCRIPTION \"jams\" QUESTIONS P : \"laser\" (SCORING : +) ACTIONS A\n"
    " COMMENT \"a \\\\ b\" NUMBER_OF_CALLS 4\n"
    " CREATION DATE 1/2/93 TIME 10:0:0 LAST_UPDATE DATE 1/3/93 TIME 11:0:0 LAST_USED DATE 1/4/93 TIME 1:0:0\n"
    "END CASE\n";

TEST_F(LoadTools, ADumpLoadedIntoAFreshCaseBaseDumpsTheSame) {
  write("desk.cdf", kDesk);
  ASSERT_TRUE(load("desk", "desk.cdf"));
  std::string first = dump_all("desk", "one.cdf");
  // The password is kept, and dumped, as its salted digest: never as typed.
  EXPECT_NE(first.find("PASSWORD \"$"), std::string::npos) << first;
  EXPECT_EQ(first.find("cr\\\\et"), std::string::npos) << first;
  EXPECT_NE(first.find("MISMATCH_DEFAULT 0\n"), std::string::npos);
  // 253 is taken as a signed byte, 253 - 256 = -3, and dumped as an unsigned 32-bit number, 2^32 -
  // 3 = 4294967293.
  EXPECT_NE(first.find("ABSENCE 4294967293\n"), std::string::npos);
  clear_cb_loader();
  ASSERT_TRUE(load("again", "one.cdf"));
  // Equality also shows that the digest is loaded as it stands: digesting it again would change
  // the password line.
  EXPECT_EQ(dump_all("again", "two.cdf"), first);
}

TEST_F(LoadTools, ARefusedLoadKeepsWhatItReportedAndNothingHalfWritten) {
  win::RecordingResponder boxes;
  write("bad.cdf",
        "BEGIN QUESTION Q TITLE \"q\" ANSWERS TYPE : TEXT END QUESTION\n"
        "BEGIN CASE C1 TITLE \"one\" DESCRIPTION \"d\" QUESTIONS Q : \"a\" END CASE\n"
        "BEGIN CASE C2 TITLE \"two\" DESCRIPTION \"d\" QUESTIONS QUESTION99 : \"a\" END CASE\n");
  EXPECT_FALSE(load("desk", "bad.cdf"));
  ASSERT_FALSE(boxes.calls().empty());
  EXPECT_EQ(boxes.calls().back().text, "Question QUESTION99 not defined.  Aborting...");
  EXPECT_EQ(cases_in("desk"), 1);
  write("syntax.cdf", "BEGIN CASE C3 TITLE \"three\" DESCRIPTION \"d\" END CASE\nBEGIN CASE C4 TITLE 5\n");
  EXPECT_FALSE(load("desk", "syntax.cdf"));
  EXPECT_EQ(boxes.calls().back().text, "Syntax Error: near line 2 in " + path("syntax.cdf") + ".\n");
  // C3 joins C1 in the same case base; C4 fails on the integer after TITLE and leaves no record.
  EXPECT_EQ(cases_in("desk"), 2);
  // A weight out of range stops the load before the question is stored.
  write("weights.cdf", "BEGIN QUESTION W TITLE \"w\" ANSWERS TYPE : TEXT WEIGHT MATCH : 0 END QUESTION\n");
  EXPECT_FALSE(load("desk", "weights.cdf"));
  EXPECT_EQ(boxes.calls().back().text, "Match Weight for Question W is not between 1 and 100.  Aborting...");
}

TEST_F(LoadTools, AnExistingCaseBaseThatDoesNotOpenIsNotMadeAgain) {
  win::RecordingResponder boxes;
  write("desk.cdf", kDesk);
  ASSERT_TRUE(load("desk", "desk.cdf"));
  // The key file is there, the data file is not a database: the load is
  // refused and the file stays as it was.
  write("desk.cbd", "not a database");
  EXPECT_FALSE(load("desk", "desk.cdf"));
  EXPECT_EQ(slurp(path("desk.cbd")), "not a database");
}

TEST_F(LoadTools, ALoadKilledHalfWayLeavesWholeRecordsAndAReloadFinishes) {
  std::string text = "BEGIN QUESTION Q TITLE \"q\" ANSWERS TYPE : TEXT END QUESTION\n";
  const int n = 1000;
  for (int i = 1; i <= n; ++i)
    text += "BEGIN CASE C" + std::to_string(i) + " TITLE \"case\" DESCRIPTION \"d\" QUESTIONS Q : \"a" +
            std::to_string(i) + "\" END CASE\n";
  write("big.cdf", text);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = load_case_base("w", dir_.c_str(), path("big").c_str(), path("big.cdf").c_str(), false, false, false, 0);
    // _exit() keeps the child out of the fixture's teardown, which would remove the directory
    // under the parent, and from flushing copied stdio buffers.
    _exit(ok ? 0 : 1);
  }
  // Killed (by its pid) once its data file has grown by some cases, well
  // before the end.
  std::error_code ec;
  // Waits at most 4000 * 5 ms = 20 seconds. Passing ec keeps a file not made yet from throwing,
  // and it must be tested before the size, which means nothing after an error.
  for (int i = 0; i < 4000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto size = std::filesystem::file_size(path("big.cbd"), ec);
    if (!ec && size > 64 * 1024) break;
  }
  // This succeeds even if the child has already finished, because it stays a zombie until
  // waitpid() collects it.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  int blank = 0;
  int stored = cases_in("big", &blank);
  ASSERT_GT(stored, 0);
  EXPECT_LE(blank, 1);
  // A child that finished before the signal may have stored every case, so the bound applies to a
  // killed one.
  if (WIFSIGNALED(status)) {
    EXPECT_LT(stored, n);
  }
  // The reload goes through and stores every case of the file.
  EXPECT_TRUE(load("big", "big.cdf"));
  // The reload adds to what is there: with 120 records left over, 1120 are found. The blank
  // pointer is passed again because a blank record may still be among them.
  EXPECT_EQ(cases_in("big", &blank), stored + n);
}

}  // namespace
