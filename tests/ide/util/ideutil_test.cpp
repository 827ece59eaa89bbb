// Tests of the development environment's shared window services.
#include "ide/util/ideutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/globmem.h"
#include "platform/win/windows.h"

namespace fs = std::filesystem;

namespace {

// Gives a test an empty window layer and a directory of its own, and points TELVOR_INI at a
// win.ini in that directory. The file does not exist until a test writes a setting, so the first
// reads show the defaults. The window layer, the environment variable and the MDI client handle
// belong to the whole process, which is why both ends of a test reset them.
class IdeUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::reset_windows();
    // The process id and the test name together keep two tests, or two runs at the same time, out
    // of one another's files.
    dir_ = fs::temp_directory_path() / ("ideutil" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ini_ = (dir_ / "win.ini").string();
    setenv("TELVOR_INI", ini_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TELVOR_INI");
    win::reset_windows();
    // The context outlives the windows. A handle left here would point the next test's broadcasts
    // at a window that is gone.
    ide_util_context().mdi_client = 0;
    // With an error code, a removal that fails does not throw out of the clean-up.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string ini_text() const {
    std::ifstream in(ini_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when the next call opens it.
  static void write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  std::string ini_;
};

std::vector<std::pair<HWND, UINT>> g_seen;
// Answers the private message with the child's own handle, so a caller's return value tells which
// child replied. Other messages must reach DefMDIChildProc, which does the child's part in MDI
// activation and layout.
LRESULT child_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 60) {
    g_seen.push_back({h, msg});
    return static_cast<LRESULT>(h);
  }
  return DefMDIChildProc(h, msg, wp, lp);
}

// Registers the frame and child classes and returns the MDI client, not the frame; a test that
// needs the frame takes the client's parent. The child class has to exist before add_child names
// it.
HWND make_client() {
  WNDCLASS wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "UtilFrame";
  RegisterClass(&wc);
  wc.lpfnWndProc = child_proc;
  wc.lpszClassName = "UtilChild";
  RegisterClass(&wc);
  HWND frame = CreateWindow("UtilFrame", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, 0, 0, 0, nullptr);
  CLIENTCREATESTRUCT ccs{0, 60};
  return CreateWindow("MDIClient", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 400, 280, frame, 1, 0, &ccs);
}

// The client creates the child while SendMessage is running, so the structure may live on the
// stack.
HWND add_child(HWND client, const char* title) {
  MDICREATESTRUCT m;
  m.szClass = "UtilChild";
  m.szTitle = title;
  return static_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&m)));
}

}  // namespace

TEST_F(IdeUtilTest, StringsInCountedBlocks) {
  // Taken before the first load and compared after the failed one, so a block kept back on either
  // path shows up as a difference.
  uint32_t before = global_memory_in_use();
  char* title = load_string_block(108, 30);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "TELVOR");
  free_string_block(title);
  char* save = load_string_block(127, 200);
  EXPECT_STREQ(save, "Save changes to application \n%s?");
  free_string_block(save);
  char* imp = load_string_block(5, 200);
  EXPECT_STREQ(imp, "Import an KEL source file into application (load) ");
  free_string_block(imp);
  // The size counts characters without the terminator: 10 leaves exactly the ten of "Not enough".
  char* cut = load_string_block(102, 10);
  EXPECT_STREQ(cut, "Not enough");
  free_string_block(cut);
  EXPECT_EQ(load_string_block(19, 50), nullptr);  // no such string: the block goes back
  EXPECT_EQ(global_memory_in_use(), before);
  // One allocation is made to fail. The loader then returns null, just as for a missing string,
  // and the title can still be read.
  win::fail_next_global_allocs(1);
  win::RecordingResponder quiet;
  EXPECT_EQ(load_string_block(108, 30), nullptr);
  EXPECT_STREQ(ide_title_text(), "TELVOR");
}

TEST_F(IdeUtilTest, BoxesCarryTheTitleAndTheirIcon) {
  win::RecordingResponder rec;
  // Beeps are compared as a difference, since the count may already have moved in this process.
  int beeps = win::beep_count();
  message_box_by_id(0, 109, TRUE);
  EXPECT_EQ(win::beep_count(), beeps + 1);
  message_box_by_id(0, 19, FALSE);  // missing: nothing shown
  ide_message_box(0, "note", FALSE);
  ide_message_box(0, "warn", TRUE);
  // Four calls leave three boxes, because string 19 does not exist. The check is fatal as the
  // lines below index the list.
  ASSERT_EQ(rec.calls().size(), 3u);
  EXPECT_EQ(rec.calls()[0].text, "OK to clear the application?");
  EXPECT_EQ(rec.calls()[0].caption, "TELVOR");
  EXPECT_EQ(rec.calls()[0].style, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(rec.calls()[1].style, MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(rec.calls()[2].style, MB_OK | MB_ICONEXCLAMATION);
}

TEST_F(IdeUtilTest, WinIniSettings) {
  // Nothing is stored yet: the window state falls back to 0, the font to 26 and an integer to the
  // default its caller passes.
  EXPECT_EQ(read_window_state("Command"), 0);
  EXPECT_EQ(read_font_setting("Main"), 26);
  EXPECT_EQ(read_int_setting("status-bar", 1), 1);
  WNDCLASS wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "StateWin";
  RegisterClass(&wc);
  HWND w = CreateWindow("StateWin", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, 0, nullptr);
  ShowWindow(w, SW_SHOWMAXIMIZED);
  // A maximized window is saved as 1 and a minimized one as 2.
  EXPECT_EQ(save_window_state(w, "Command"), 1);
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_EQ(save_window_state(w, "Browser"), 2);
  write_font_setting(36, "Main");
  write_int_setting("reset-on-open", 0);
  // Compares the whole file, which fixes the key names as well: a state adds "-state" to the
  // window's name, a font adds "-font", and an integer setting uses its name unchanged.
  EXPECT_EQ(ini_text(), "[TELVOR]\nCommand-state=1\nBrowser-state=2\nMain-font=36\nreset-on-open=0\n");
  // Stored as "Command-state" and found as "command": keys are matched without regard to case.
  EXPECT_EQ(read_window_state("command"), 1);
  EXPECT_EQ(read_font_setting("Main"), 36);
  EXPECT_EQ(read_int_setting("reset-on-open", 1), 0);
  // Other font values select Courier; text that is no number gives the default.
  for (const char* v : {"35", "x", ""}) {
    WriteProfileString("TELVOR", "Main-font", v);
    EXPECT_EQ(read_font_setting("Main"), 26) << v;
  }
  // A number followed by other text does not count as a number, so the answer is the default 7 and
  // not 1. Blanks around a number and a minus sign are accepted, as the next value shows.
  WriteProfileString("TELVOR", "status-bar", "1x");
  EXPECT_EQ(read_int_setting("status-bar", 7), 7);
  WriteProfileString("TELVOR", "status-bar", " -3 ");
  EXPECT_EQ(read_int_setting("status-bar", 7), -3);
}

TEST_F(IdeUtilTest, MessagesToTheMdiChildren) {
  EXPECT_EQ(broadcast_to_mdi_children(WM_USER + 60, 0, 0), 0);  // no MDI client
  EXPECT_EQ(count_mdi_children(), 0);
  HWND client = make_client();
  ide_util_context().mdi_client = client;
  EXPECT_EQ(send_to_active_child(WM_USER + 60, 0, 0), 0);  // no child
  HWND a = add_child(client, "a");
  HWND b = add_child(client, "b");
  HWND c = add_child(client, "c");
  // Makes b the active child although c was created last, so the order checked below cannot come
  // from the order of creation.
  SendMessage(client, WM_MDIACTIVATE, b, 0);
  g_seen.clear();
  // Each child answers with its handle, which is not zero, so the result must be the handle of the
  // child reached last.
  LONG last = broadcast_to_mdi_children(WM_USER + 60, 0, 0);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(last, static_cast<LONG>(g_seen.back().first));  // the last non-zero answer
  EXPECT_EQ(g_seen[0].first, b);  // the active child first
  EXPECT_EQ(count_mdi_children(), 3);
  EXPECT_EQ(send_to_active_child(WM_USER + 60, 0, 0), static_cast<LONG>(b));
  (void)a;
  (void)c;
}

TEST_F(IdeUtilTest, FocusedEditAndListHelpers) {
  HWND client = make_client();
  HWND frame = GetParent(client);
  HWND edit = CreateWindow("edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 100, 40, frame, 30, 0, nullptr);
  SetWindowText(edit, "abc");
  SetFocus(edit);
  // The selection is passed as start and end packed into the last argument; 0 to 3 covers the
  // whole of "abc", which the cut then removes.
  SendMessage(edit, EM_SETSEL, 0, MAKELONG(0, 3));
  send_to_focused_edit(WM_CUT, 0, 0);
  EXPECT_EQ(win::window_text(edit), "");
  SetFocus(frame);
  // The cut left "abc" on the clipboard, so a paste that wrongly reached the edit would show
  // there.
  send_to_focused_edit(WM_PASTE, 0, 0);  // not an edit: nothing
  EXPECT_EQ(win::window_text(edit), "");
  // The list sorts without regard to case: default.kel is 0, Rubble 1 and RULES.KEL 2. The prefix
  // "ru" fits two entries and the first of them is selected.
  HWND list = CreateWindow("listbox", "", WS_CHILD | WS_VISIBLE | LBS_SORT, 0, 0, 100, 100, frame, 31, 0, nullptr);
  for (const char* s : {"RULES.KEL", "default.kel", "Rubble"})
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_TRUE(listbox_select_prefix(list, "ru"));
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);  // "Rubble"
  EXPECT_FALSE(listbox_select_prefix(list, "zz"));
  // The text is handed to the caller, who releases it with ui_free. An index past the end gives
  // null.
  char* t = listbox_item_text(list, 2);
  EXPECT_STREQ(t, "RULES.KEL");
  ui_free(t);
  EXPECT_EQ(listbox_item_text(list, 9), nullptr);
  HWND combo = CreateWindow("combobox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_SORT, 0, 0, 100, 100,
                            frame, 32, 0, nullptr);
  for (const char* s : {"Rules", "Facts"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Sorted, "Facts" comes before "Rules", so the match is entry 1 though it was added first.
  EXPECT_TRUE(combobox_select_prefix(combo, "R"));
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
  char* ct = combobox_item_text(combo, 0);
  EXPECT_STREQ(ct, "Facts");
  ui_free(ct);
}

TEST_F(IdeUtilTest, GeometryAndMetrics) {
  WNDCLASS wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "GeoWin";
  RegisterClass(&wc);
  HWND w = CreateWindow("GeoWin", "", WS_POPUP | WS_VSCROLL | WS_HSCROLL, 10, 10, 200, 166, 0, 0, 0, nullptr);
  RECT r;
  window_rect_without_scrollbars(w, &r);
  EXPECT_EQ(r.right - r.left, 200 - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(r.bottom - r.top, 150);
  // The horizontal bar leaves 150 of 166 pixels, and 150 / 16 gives 9 whole rows; the part row is
  // not counted. A row height of 0 yields 10 instead of a division by zero.
  EXPECT_EQ(visible_row_count(w, 16), 9);
  EXPECT_EQ(visible_row_count(w, 0), 10);
  EXPECT_EQ(font_line_height(w, 0), 16);
  EXPECT_EQ(font_char_width(w, 0), 8);
  LOGFONT lf;
  lf.lfHeight = 20;
  HFONT f = CreateFontIndirect(&lf);
  EXPECT_EQ(font_line_height(w, f), 20);
  EXPECT_EQ(font_char_width(w, f), 10);
  DeleteObject(f);
  // Centring moves the window on the 640 by 480 screen to 220, 157 and leaves its size alone.
  center_window(w);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, (640 - 200) / 2);
  EXPECT_EQ(r.top, (480 - 166) / 2);
  EXPECT_EQ(r.right - r.left, 200);
  DestroyWindow(w);
  EXPECT_EQ(font_line_height(w, 0), 0);  // no device context for a dead window
}

TEST_F(IdeUtilTest, DosFileNames) {
  struct Case {
    const char* name;
    BOOL ok;
  } cases[] = {{"RULES123.KEL", 1}, {"RULES1234.KEL", 0}, {"A:B", 0},     {"A/B", 0},  {"A\\B", 0},
               {"A+B.KEL", 0},      {"A;B", 0},          {"A\"B", 0},     {"A,B", 0},  {"[A]", 0},
               {"A|B", 0},          {"A?", 0},           {"<A>", 0},      {"A*", 0},   {"default.kel", 1}};
  // A name passes with up to eight characters, a dot and an extension, in either case. Nine before
  // the dot fail, as do the path, drive and wildcard characters in the table.
  for (const Case& c : cases) EXPECT_EQ(valid_dos_file_name(c.name), c.ok) << c.name;
  // The starting text makes an untouched buffer visible: an empty source leaves it as it was,
  // where copy_substring below writes an empty string.
  char dest[64] = "keep";
  copy_base_name(dest, "");
  EXPECT_STREQ(dest, "keep");
  copy_base_name(dest, "C:\\APPS\\RULES.APP");
  EXPECT_STREQ(dest, "RULES.APP");
  copy_base_name(dest, "../x/rules.app");
  EXPECT_STREQ(dest, "rules.app");
  copy_base_name(dest, "A:B");
  EXPECT_STREQ(dest, "B");
  copy_base_name(dest, "plain");
  EXPECT_STREQ(dest, "plain");
  // Returns the number of characters copied: three from offset 6, two when ten are asked of "hi",
  // and none when the start lies past the end.
  EXPECT_EQ(copy_substring("hello world", dest, 6, 3), 3);
  EXPECT_STREQ(dest, "wor");
  EXPECT_EQ(copy_substring("hi", dest, 0, 10), 2);
  EXPECT_STREQ(dest, "hi");
  EXPECT_EQ(copy_substring("hi", dest, 5, 10), 0);
  EXPECT_STREQ(dest, "");
}

TEST_F(IdeUtilTest, FileUtilities) {
  // Long enough that a copy made in pieces of a few kilobytes needs several of them.
  std::string big(10000, 'q');
  write(path("RULES.APP"), big);
  // The source is named in another case than it has on disk, and is found all the same.
  EXPECT_TRUE(copy_file(path("rules.app").c_str(), path("COPY.APP").c_str()));
  EXPECT_EQ(read(path("COPY.APP")), big);
  // A missing source or a copy onto itself leaves the target as it was.
  EXPECT_FALSE(copy_file(path("none.app").c_str(), path("COPY.APP").c_str()));
  EXPECT_EQ(read(path("COPY.APP")), big);
  // Both names lead to one file. Opening it for writing first would empty the source before it was
  // read.
  EXPECT_FALSE(copy_file(path("COPY.APP").c_str(), path("copy.app").c_str()));
  EXPECT_EQ(read(path("COPY.APP")), big);
  EXPECT_FALSE(copy_file(path("RULES.APP").c_str(), path("nodir/X.APP").c_str()));
  EXPECT_TRUE(file_exists(path("rules.APP").c_str()));
  EXPECT_FALSE(file_exists(path("nothing").c_str()));
  EXPECT_FALSE(file_exists(dir_.string().c_str()));  // a directory is no file
  // Renaming never replaces another file; a change of case goes through.
  EXPECT_FALSE(rename_file(path("RULES.APP").c_str(), path("copy.app").c_str()));
  EXPECT_EQ(read(path("RULES.APP")), big);
  EXPECT_TRUE(rename_file(path("RULES.APP").c_str(), path("rules.app").c_str()));
  // fs::exists goes by the host's own rules, so on a file system that tells case apart these two
  // checks see the new spelling itself.
  EXPECT_TRUE(fs::exists(path("rules.app")));
  EXPECT_FALSE(fs::exists(path("RULES.APP")));
  EXPECT_TRUE(rename_file(path("rules.app").c_str(), path("BACKUP.BAK").c_str()));
  EXPECT_FALSE(rename_file(path("gone").c_str(), path("x").c_str()));
  EXPECT_TRUE(delete_file_if_exists(path("backup.bak").c_str()));
  EXPECT_FALSE(delete_file_if_exists(path("backup.bak").c_str()));
  char* help = help_file_path();
  ASSERT_NE(help, nullptr);
  // Copied so that the checks can use string functions; the original still has to go back through
  // ui_free.
  std::string h = help;
  EXPECT_EQ(h.substr(h.size() - 10), "telvor.hlp");
  EXPECT_LE(h.size(), 144u);
  EXPECT_EQ(h[h.size() - 11], '/');
  ui_free(help);
}
