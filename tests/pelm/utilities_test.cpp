// Text and file utilities, the message pump and the single-instance check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pelm/internal.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"
#include "tests/pelm/pelm_fixture.h"

namespace {

namespace fs = std::filesystem;

// The calls share one output buffer, so each check has to follow its call. REMOVECRLF returns the
// length of what it wrote, without the NUL.
TEST(PelmText, LineConversions) {
  char out[64];
  EXPECT_EQ(REMOVECRLF(out, "AB\r\n"), 2);
  EXPECT_STREQ(out, "AB");
  // Just one trailing pair is cut: six characters become four, and the CR LF left in the middle
  // survives.
  EXPECT_EQ(REMOVECRLF(out, "AB\r\n\r\n"), 4);
  EXPECT_STREQ(out, "AB\r\n");
  EXPECT_EQ(REMOVECRLF(out, "AB"), 2);
  // An inner CR LF becomes a single space, so four characters shrink to three.
  EXPECT_EQ(REMOVECRLFS(out, "A\r\nB"), 3);
  EXPECT_STREQ(out, "A B");
  CONVERTLFTOCRLF(out, "a\nb\n");
  EXPECT_STREQ(out, "a\r\nb\r\n");
  // The lone CR at the end has no LF after it, and it is dropped too.
  CONVERTCRLFTOLF(out, "a\r\nb\r");
  EXPECT_STREQ(out, "a\nb");
  // The third argument is a set of characters, here the quote and the backslash, and each
  // occurrence becomes a space.
  CLEANSTRING(out, "a\"b\\c", "\"\\");
  EXPECT_STREQ(out, "a b c");
  // Arguments are a zero-based start and a maximum length. From index 3 of HELLO two characters
  // are left, so asking for 10 yields 2.
  EXPECT_EQ(BREAKSTRING("HELLO", out, 3, 10), 2);
  EXPECT_STREQ(out, "LO");
  EXPECT_EQ(BREAKSTRING("HELLO", out, 1, 3), 3);
  EXPECT_STREQ(out, "ELL");
  // A start beyond the end gives 0 and still writes an empty string over the earlier "ELL".
  EXPECT_EQ(BREAKSTRING("HELLO", out, 9, 3), 0);
  EXPECT_STREQ(out, "");
  char mem[8] = "abcdefg";
  EXPECT_EQ(CLEARMEMORY(mem, 4), 4);
  EXPECT_EQ(mem[3], 0);
  EXPECT_EQ(mem[4], 'e');
}

TEST(PelmText, LineListItems) {
  // A trailing separator opens one more, empty item: "a", "b" and "" make 3. Empty text counts as
  // no items at all.
  EXPECT_EQ(pelm::count_items("a\r\nb\r\n", '\r'), 3);
  EXPECT_EQ(pelm::count_items("", '\r'), 0);
  // Indexes start at 0. With CR as separator, the LF that follows it is not part of the item.
  EXPECT_EQ(pelm::item_at("a\r\nbc\r\nd", 1, '\r'), "bc");
  EXPECT_EQ(pelm::item_at("a\r\nbc\r\nd", 2, '\r'), "d");
  EXPECT_EQ(pelm::item_at("a\r\nbc", 5, '\r'), "");
  EXPECT_EQ(pelm::item_at("x,y", 1, ','), "y");
  char buf[32] = "1";
  // A null piece is skipped and the later ones are still appended.
  pelm::append3(buf, "2", nullptr, "3");
  EXPECT_STREQ(buf, "123");
  // The key is the number embedded in the name, sign included. Reading stops at the first
  // character that is not a digit, and a name without digits gives 0.
  EXPECT_EQ(pelm::name_key("Question12"), 12);
  EXPECT_EQ(pelm::name_key("CASE -7x"), -7);
  EXPECT_EQ(pelm::name_key("Action"), 0);
}

TEST(PelmText, AbbreviateAnswersFitsEachLine) {
  HWND w = CreateWindow("static", "", WS_POPUP, 0, 0, 100, 100, 0, 0, 0, nullptr);
  char out[256];
  EXPECT_EQ(ABBREVIATEANSWERS(w, out, "one\r\ntwo words", 10000), 0);
  EXPECT_STREQ(out, "one\r\ntwo words");
  // A narrow width cuts lines to a prefix and "..." that just passes it.
  ABBREVIATEANSWERS(w, out, "a rather long answer\r\nok", 60);
  std::string first = pelm::item_at(out, 0, '\r');
  // The full line has 20 characters, so a result under 23 with its three dots keeps at most 19 of
  // them: something was really cut.
  EXPECT_LT(first.size(), std::string("a rather long answer").size() + 3);
  EXPECT_EQ(first.substr(first.size() - 3), "...");
  DestroyWindow(w);
}

// Gives each test a fresh directory and removes it with its contents afterwards, so file names can
// repeat between tests.
class PelmFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = pelm_test::make_temp_dir(); }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call looks at it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string p(const std::string& name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(PelmFiles, CopyFile) {
  std::string big(10000, 'q');
  write("src.txt", big);
  write("dst.txt", "old");
  // The 10000 bytes replace the three old ones completely.
  EXPECT_EQ(COPYFILE(p("src.txt").c_str(), p("dst.txt").c_str()), 1);
  EXPECT_EQ(read("dst.txt"), big);
  // A missing source, or a copy onto itself, leaves the destination as it was.
  write("dst.txt", "keep me");
  EXPECT_EQ(COPYFILE(p("none.txt").c_str(), p("dst.txt").c_str()), 0);
  EXPECT_EQ(read("dst.txt"), "keep me");
  // The two paths differ only in case, which counts as the same file.
  EXPECT_EQ(COPYFILE(p("dst.txt").c_str(), p("DST.TXT").c_str()), 0);
  EXPECT_EQ(read("dst.txt"), "keep me");
  // A destination that cannot be written.
  fs::create_directory(p("adir"));
  EXPECT_EQ(COPYFILE(p("src.txt").c_str(), p("adir").c_str()), 0);
}

TEST_F(PelmFiles, ExistsRenameDelete) {
  write("file.txt", "x");
  EXPECT_NE(FILEEXISTS(p("file.txt").c_str()), 0);
  EXPECT_NE(FILEEXISTS(p("FILE.TXT").c_str()), 0);
  EXPECT_EQ(FILEEXISTS(p("other.txt").c_str()), 0);
  write("taken.txt", "y");
  EXPECT_EQ(RENAMEFILE(p("file.txt").c_str(), p("taken.txt").c_str()), 0);  // the new name exists
  EXPECT_EQ(read("taken.txt"), "y");
  EXPECT_EQ(RENAMEFILE(p("file.txt").c_str(), p("new.txt").c_str()), 1);
  EXPECT_EQ(read("new.txt"), "x");
  EXPECT_EQ(DELETEFILE(p("new.txt").c_str()), 1);
  // The second delete finds nothing and reports 0, which confirms that the first one removed the
  // file.
  EXPECT_EQ(DELETEFILE(p("new.txt").c_str()), 0);
}

TEST_F(PelmFiles, CurrentDirectoryInTheDosForm) {
  // The working directory belongs to the whole process, so it is put back before the comparison.
  // The check in between is non-fatal, which means the restore is reached even when it fails.
  std::string old = fs::current_path();
  fs::current_path(dir_);
  char buf[128];
  EXPECT_EQ(GETCURRDIRECTORY(buf, 4), 0);
  fs::current_path(old);
  // Expected form: a directory /tmp/x comes back as D:\tmp\x.
  std::string want = "D:" + dir_;
  for (char& c : want)
    if (c == '/') c = '\\';
  EXPECT_EQ(std::string(buf), want);
}

// The window's extra bytes at offset 0 hold a pointer to the test's counter. It is read for this
// one message alone, so messages that arrive before the pointer is stored do no harm.
LRESULT counting_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) ++*reinterpret_cast<int*>(GetWindowLong(h, 0));
  return DefWindowProc(h, m, w, l);
}

TEST(PelmEvents, EmptyEventQueueDispatchesAndKeepsTheQuitMessage) {
  WNDCLASS wc;
  wc.lpfnWndProc = counting_proc;
  // Room for one 64-bit pointer to the counter.
  wc.cbWndExtra = 8;
  wc.lpszClassName = "PelmCounting";
  RegisterClass(&wc);
  HWND w = CreateWindow("PelmCounting", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  int count = 0;
  SetWindowLong(w, 0, reinterpret_cast<LONG_PTR>(&count));
  EXPECT_EQ(EMPTYEVENTQUEUE(), 0);
  PostMessage(w, WM_USER + 5, 0, 0);
  PostMessage(w, WM_USER + 5, 0, 0);
  // Posted after the two counted messages, which must still be dispatched before the pump stops.
  PostQuitMessage(3);
  EXPECT_EQ(EMPTYEVENTQUEUE(), 1);
  EXPECT_EQ(count, 2);
  MSG m;
  // Taking the quit message out proves that the pump left it for an outer loop, with its exit
  // code, and keeps it from reaching later tests.
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3);
  DestroyWindow(w);
}

TEST(PelmEvents, AnotherInstanceIsFoundByItsTitle) {
  win::RecordingResponder boxes;
  HWND w = CreateWindow("static", "Pelmora - cases", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  HWND help = CreateWindow("static", "Pelmora Help", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // Windows of the calling task are skipped.
  EXPECT_EQ(PELMRUNNING(w, GetWindowTask(w)), 1);
  // Adding 1 makes the window look like another task's. The help window's title still does not
  // count as an instance.
  EXPECT_EQ(PELMRUNNING(help, GetWindowTask(help) + 1), 1);
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_EQ(PELMRUNNING(w, GetWindowTask(w) + 1), 0);
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].text, "There's another instance of Pelmora running already.");
  // The 0 here means that no other instance was found, unlike the 0 of PELMRUNNING.
  EXPECT_EQ(CHECKPELMRUNNING(), 0);  // every window here is this task's
  DestroyWindow(w);
  DestroyWindow(help);
}

}  // namespace
