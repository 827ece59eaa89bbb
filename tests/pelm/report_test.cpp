// The case-base report: what is selected, the blocks and their wrapping,
// the file-exists prompt (Append appends), the results shown, and the
// caller's unsaved edits kept through the walk.
#include <fstream>
#include <sstream>
#include <string>

#include "pelm_fixture.h"
#include "platform/win/testdriver.h"

namespace {

using pelm_test::CaseBaseTest;

// Fills a case base through one handle, runs the report with the choices its dialog would pass,
// and compares the file written, the result code and the message boxes. The TestDriver stands in
// for the user: it collects the boxes and answers the prompt, so it is set up before the report
// runs. The last test needs no case base and calls the formatting helpers directly. Files are read
// back whole, and one that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Report : public CaseBaseTest {
 protected:
  // TYPE is the stored status: 1 is active and 8 is printed as DRAFT. The ASSERT checks leave this
  // helper alone, so the calling test goes on after a failure here.
  void add_case(const char* title, uint16_t type = 1) {
    ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
    put(h_, 10006, 2, title);
    put(h_, 10006, 16384, "A description");
    put_value<uint16_t>(h_, 10006, 2048, type);
    ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  }
  // Runs the report with the dialog's choices; NAME is in the test's folder.
  int report(const char* name, const char* search, const char* kinds, const char* statuses) {
    std::strcpy(file_, (dir_ + "/" + name).c_str());
    return CBIREPORTGENERATION(0, file_, search, kinds, statuses, h_);
  }
  // A writable member, because the report puts the completed name back into it: "all" comes back
  // as "all.RPT".
  char file_[400];
};

TEST_F(Report, WritesTheSelectedBlocksAndTheStatistics) {
  win::TestDriver d;
  add_case("Printer jams");
  add_case(std::string(70, 'X').c_str(), 8);
  new_question(h_, "Is the tray empty?");
  new_action(h_, "Refill the tray");
  ASSERT_EQ(report("all", "", "", ""), 0);
  EXPECT_STREQ(file_, (dir_ + "/all.RPT").c_str());
  std::string text = read_file(file_);
  EXPECT_NE(text.find("BEGIN CASE CASE1\n      TITLE\n            Printer jams\n      DESCRIPTION\n"
                      "            A description\n"), std::string::npos) << text;
  // A title of 70 characters without blanks stays on one line.
  EXPECT_NE(text.find("\n            " + std::string(70, 'X') + "\n"), std::string::npos);
  EXPECT_NE(text.find("      STATUS DRAFT\nEND CASE\n\n"), std::string::npos);
  EXPECT_NE(text.find("BEGIN QUESTION QUESTION1\n"), std::string::npos);
  EXPECT_NE(text.find("BEGIN ACTION ACTION1\n      TITLE\n            Refill the tray\n"), std::string::npos);
  EXPECT_NE(text.find("There are 2 Cases, 1 Questions, and 1 Actions in the case base.\n"), std::string::npos);
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].text, "There are 2 Cases, 1 Questions, and 1 Actions in the case base.");

  // Statistics alone: the header and the statistics line.
  ASSERT_EQ(report("stats.txt", "", "3", ""), 0);
  text = read_file(dir_ + "/stats.txt");
  // The report begins with a line break, so the search starts at position 1 to find the end of the
  // header line. What is left is that break, a blank line and the statistics.
  EXPECT_EQ(text.substr(text.find('\n', 1)), "\n\nThere are 2 Cases, 1 Questions, and 1 Actions in the case base.\n");
  // Only drafts, by their search text.
  ASSERT_EQ(report("drafts", "xx", "0", "1"), 0);
  text = read_file(dir_ + "/drafts.RPT");
  EXPECT_EQ(text.find("CASE1\n"), std::string::npos);
  EXPECT_NE(text.find("BEGIN CASE CASE2\n"), std::string::npos);
  // Nothing matches.
  d.clear_boxes();
  EXPECT_EQ(report("none", "no such words", "", ""), 3);
  EXPECT_EQ(d.boxes().back().text, "No Record found that satisfy your selection criteria.");
  EXPECT_TRUE(d.ok());
}

TEST_F(Report, AnEmptyCaseBase) {
  win::TestDriver d;
  // An empty base gives 4, apart from the 3 for a base in which nothing matches.
  EXPECT_EQ(report("empty", "", "012", ""), 4);
  EXPECT_EQ(d.boxes().back().text, "The Case Base is empty.");
}

TEST_F(Report, AnExistingFileIsOverwrittenAppendedToOrLeftAlone) {
  win::TestDriver d;
  add_case("Only case");
  std::string path = dir_ + "/out.RPT";
  { std::ofstream(path) << "OLD\n"; }
  // Button 0 leaves the file alone and the report returns 7; 2 appends and 1 overwrites. The name
  // is passed as "out", so the prompt shows that the test for an existing file is made on the
  // completed name.
  d.on_dialog("OVERWRITE", [](win::Dialog& dlg) { dlg.click(0); });
  EXPECT_EQ(report("out", "", "0", ""), 7);
  EXPECT_EQ(read_file(path), "OLD\n");
  d.on_dialog("OVERWRITE", [](win::Dialog& dlg) { dlg.click(2); });
  EXPECT_EQ(report("out", "", "0", ""), 0);
  std::string appended = read_file(path);
  // With a start of 0, rfind can match at the very beginning only, which makes this a "starts
  // with" test.
  EXPECT_EQ(appended.rfind("OLD\n\n", 0), 0u);
  EXPECT_NE(appended.find("BEGIN CASE CASE1\n"), std::string::npos);
  d.on_dialog("OVERWRITE", [](win::Dialog& dlg) { dlg.click(1); });
  EXPECT_EQ(report("out", "", "0", ""), 0);
  // Taking off the four characters of "OLD" and its line break leaves the appended report, which
  // has to equal the overwritten file.
  EXPECT_EQ(read_file(path), appended.substr(4));
  EXPECT_TRUE(d.ok());
}

// The report walks the cases through the caller's own handle, so it has to put back the loaded
// case together with its unsaved title.
TEST_F(Report, TheCallersUnsavedEditsOutliveTheWalk) {
  win::TestDriver d;
  add_case("First");
  add_case("Second");
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  put(h_, 10006, 2, "First, edited");
  ASSERT_EQ(report("r", "", "0", ""), 0);
  EXPECT_EQ(text(h_, 10006, 2), "First, edited");
  // The flush and the new find show that the edit was still marked as changed, and not merely
  // still readable.
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  ASSERT_EQ(CBFINDRECORD(1, 10006, h2_ ? h2_ : h_), 0);
  EXPECT_EQ(text(h_, 10006, 2), "First, edited");
}

TEST(ReportWriting, WrappingNumbersAndExtensions) {
  char path[] = "/tmp/pelm_wrap_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::string words;
  for (int i = 0; i < 12; ++i) words += "word" + std::to_string(i) + " ";
  // The indent of 12 and eight words of five letters with their blanks reach column 60; word8
  // would end at 65. The blank at the break is dropped, while the one after word11 stays.
  pelm::report_wrapped(f, words.c_str(), 12, true, 0);
  // Leading blanks go, and a CR LF in the text starts a new line with the same indent.
  pelm::report_wrapped(f, "  one\r\ntwo", 4, true, 0);
  std::fclose(f);
  // word8 would cross column 64: it starts the next line.
  EXPECT_EQ(read_file(path), "            word0 word1 word2 word3 word4 word5 word6 word7\n"
                             "            word8 word9 word10 word11 \n    one\n    two\n");
  std::remove(path);
  // Whole numbers get ".0", and neither small nor large values turn to exponent form.
  for (auto [v, s] : std::initializer_list<std::pair<double, const char*>>{
           {1.5, "1.5"}, {12, "12.0"}, {0.00125, "0.00125"}, {-3, "-3.0"}, {123456, "123456.0"}})
    EXPECT_EQ(pelm::number_text(v), s) << v;
  // A dot counts only in the last part of the path, so "a.b/CASES" still gets the extension and
  // "X.R" keeps its own.
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"CASES", "CASES.RPT"}, {"CASES.TXT", "CASES.TXT"}, {"a.b/CASES", "a.b/CASES.RPT"}, {"X.R", "X.R"}}) {
    // The extension is added in place, so the buffer needs room for four more characters.
    char buf[64];
    std::strcpy(buf, in);
    pelm::add_report_extension(buf);
    EXPECT_STREQ(buf, out);
  }
}

}  // namespace
