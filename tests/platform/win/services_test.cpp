// Tests of the stand-in's smaller services: text, atoms, the clipboard, DOS
// names, files, profiles, message boxes and modules.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "platform/win/wsprintf.h"

namespace fs = std::filesystem;

namespace {

// Tests the smaller system services one by one, mostly by calling them directly and comparing
// return values, buffers and files on disk. File tests work in a TempDir, which makes a directory
// of its own and removes it when it goes out of scope; ProfileTest also points the profile path
// into one. Several services keep state for the whole process, such as atoms, the beep count,
// environment variables and the message box responder, so tests compare against an earlier value
// or restore what they replaced.
class TempDir {
 public:
  TempDir() {
    // The process id keeps parallel runs apart, and the counter keeps several directories of one
    // run apart.
    path_ = fs::temp_directory_path() / ("winsvc" + std::to_string(::getpid()) + "_" + std::to_string(++n_));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str(const std::string& sub = "") const { return sub.empty() ? path_.string() : (path_ / sub).string(); }

 private:
  fs::path path_;
  static inline int n_ = 0;
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a WIN.INI path in a fresh directory. The file does not exist at first, so early
// reads yield defaults. The directory goes with the fixture object, after TearDown.
class ProfileTest : public WinTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last.
    WinTest::SetUp();
    ini_ = dir_.str("win.ini");
    setenv("TELVOR_INI", ini_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TELVOR_INI");
    WinTest::TearDown();
  }
  TempDir dir_;
  std::string ini_;
};

}  // namespace

TEST(Atoms, CountedAndCaseInsensitive) {
  // Other code in the process may hold atoms, so only the difference counts.
  size_t before = win::live_global_atoms();
  ATOM a = GlobalAddAtom("TELVOR");
  ASSERT_GE(a, 0xC000);
  // The same name in another case gives the same atom and raises its count to 2, which is why two
  // deletes are needed below.
  EXPECT_EQ(GlobalAddAtom("telvor"), a);
  EXPECT_EQ(GlobalFindAtom("Telvor"), a);
  char buf[16];
  EXPECT_EQ(GlobalGetAtomName(a, buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "TELVOR");
  // 0 means success. A failed delete returns the atom itself, as the stale one does below.
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtom("TELVOR"), a);  // one reference is left
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtom("TELVOR"), 0);
  EXPECT_EQ(GlobalDeleteAtom(a), a);  // stale
  EXPECT_EQ(GlobalGetAtomName(a, buf, sizeof buf), 0u);
  // A "#number" name stands for that number itself and adds nothing to the table, as the last
  // check confirms.
  EXPECT_EQ(GlobalAddAtom("#123"), 123);
  EXPECT_EQ(GlobalGetAtomName(123, buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "#123");
  // 255 characters is the longest name an atom can have.
  EXPECT_EQ(GlobalAddAtom(std::string(256, 'x').c_str()), 0);
  EXPECT_EQ(win::live_global_atoms(), before);
}

TEST(Clipboard, OwnsItsHandlesAndNeedsOpening) {
  HGLOBAL h = GlobalAlloc(GHND, 6);
  std::strcpy(static_cast<char*>(GlobalLock(h)), "hello");
  GlobalUnlock(h);
  // A refused handle still belongs to the caller, so it can be offered again after opening.
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), 0);  // not open
  ASSERT_TRUE(OpenClipboard(0));
  EXPECT_FALSE(OpenClipboard(0));
  EXPECT_TRUE(EmptyClipboard());
  // From here on the clipboard owns the handle; the test must not free it.
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
  EXPECT_EQ(GetClipboardData(CF_TEXT), h);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(win::clipboard_text(), "hello");
  OpenClipboard(0);
  EmptyClipboard();  // frees the handle it held
  CloseClipboard();
  // Size 0 shows that the handle is no longer valid.
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST_F(ProfileTest, WinIniReadWriteAndDefaults) {
  char buf[64];
  // The result is the length of the text copied, here the one-character default.
  EXPECT_EQ(GetProfileString("TELVOR", "Main-state", "0", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "0");
  EXPECT_TRUE(WriteProfileString("TELVOR", "Main-state", "1"));
  EXPECT_TRUE(WriteProfileString("TELVOR", "status-bar", "0"));
  EXPECT_TRUE(WriteProfileString("Other", "x", "y"));
  EXPECT_TRUE(WriteProfileString("telvor", "MAIN-STATE", "2"));  // same key, other case: one line
  // The key keeps the spelling it was first written with, and a blank line separates the sections.
  EXPECT_EQ(read_file(ini_), "[TELVOR]\nMain-state=2\nstatus-bar=0\n\n[Other]\nx=y\n");
  EXPECT_EQ(GetProfileInt("TELVOR", "main-state", 9), 2u);
  EXPECT_EQ(GetProfileInt("TELVOR", "missing", 9), 9u);
  // Keys of a section, NUL between, two NULs at the end.
  int n = GetProfileString("TELVOR", nullptr, "", buf, sizeof buf);
  // Two names of 10 characters, each with its NUL, make 22. The explicit length is needed because
  // the text contains NULs.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("Main-state\0status-bar\0", 22));
  EXPECT_TRUE(WriteProfileString("TELVOR", "status-bar", nullptr));  // deletes the key
  EXPECT_EQ(GetProfileString("TELVOR", "status-bar", "gone", buf, sizeof buf), 4);
  EXPECT_TRUE(WriteProfileString("Other", nullptr, nullptr));  // deletes the section
  EXPECT_EQ(read_file(ini_).find("Other"), std::string::npos);
  // A value that would break into lines of its own is refused.
  EXPECT_FALSE(WriteProfileString("TELVOR", "k", "a\n[Evil]"));
  EXPECT_EQ(read_file(ini_).find("Evil"), std::string::npos);
  // Comments and blanks of a hand-edited file stay; quotes are taken off.
  std::ofstream(ini_) << "; mine\n[TELVOR]\n  font = \"27\" \n";
  EXPECT_EQ(GetProfileInt("TELVOR", "FONT", 0), 27u);
  WriteProfileString("TELVOR", "x", "1");
  // The new key is added at the end of its section, and the hand-written lines stay exactly as
  // they were.
  EXPECT_EQ(read_file(ini_), "; mine\n[TELVOR]\n  font = \"27\" \nx=1\n");
  // Short buffers are cut with a NUL.
  WriteProfileString("TELVOR", "long", "abcdefgh");
  // A buffer of 4 holds three characters and the NUL, and the NUL is not counted in the result.
  EXPECT_EQ(GetProfileString("TELVOR", "long", "", buf, 4), 3);
  EXPECT_STREQ(buf, "abc");
  // A private profile without a directory lives next to WIN.INI.
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", "pelm.ini"));
  EXPECT_TRUE(fs::exists(dir_.path() / "pelm.ini"));
  EXPECT_EQ(GetPrivateProfileInt("S", "k", 5, "PELM.INI"), 5u);  // "v" is no number
}

// Walks down the order of preference: TELVOR_INI names the file itself, then XDG_CONFIG_HOME gives
// the base directory, then HOME with .config. Each variable is removed before the next step, since
// it would win otherwise.
TEST(ProfilePath, FollowsTheEnvironment) {
  setenv("TELVOR_INI", "/x/y.ini", 1);
  EXPECT_EQ(win::win_ini_path(), "/x/y.ini");
  unsetenv("TELVOR_INI");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(win::win_ini_path(), "/cfg/telvor/win.ini");
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  EXPECT_EQ(win::win_ini_path(), std::string(home ? home : ".") + "/.config/telvor/win.ini");
}

TEST(DosNames, SeparatorsDrivesAndCase) {
  TempDir d;
  fs::create_directories(d.path() / "Apps" / "Sub");
  std::ofstream(d.path() / "Apps" / "Rules.app") << "x";
  // Two names that differ only in case, to see which one a lookup picks.
  std::ofstream(d.path() / "Apps" / "both") << "1";
  std::ofstream(d.path() / "Apps" / "BOTH") << "2";
  std::string root = d.str();
  std::string dos = "C:" + root + "\\APPS\\RULES.APP";
  // The temporary path has forward slashes, so they are all turned round to make a full DOS name.
  std::replace(dos.begin(), dos.end(), '/', '\\');
  // The drive is dropped, the separators are converted and each part takes the case found on disk.
  EXPECT_EQ(win::dos_path(dos), root + "/Apps/Rules.app");
  EXPECT_EQ(win::dos_path(root + "/apps/sub/"), root + "/Apps/Sub/");
  EXPECT_EQ(win::dos_path(root + "/apps/NEW.KEL"), root + "/Apps/NEW.KEL");  // new files keep their name
  EXPECT_EQ(win::dos_path(root + "/apps/Both"), root + "/Apps/BOTH");  // first in byte order when several
  EXPECT_EQ(win::dos_path(root + "/apps/both"), root + "/Apps/both");  // an exact match wins
  // Where nothing on disk matches, only the separators change.
  EXPECT_EQ(win::dos_path("a\\b"), "a/b");
  OFSTRUCT of;
  EXPECT_EQ(OpenFile((root + "\\APPS\\RULES.APP").c_str(), &of, OF_EXIST), 1);
  EXPECT_EQ(OpenFile((root + "\\APPS\\NONE.APP").c_str(), &of, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, 2);
  // The less obvious rules: "*.*" also takes names without a dot, "*." takes only those, and a
  // pattern has to cover the whole name.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {{"*.APP", "rules.app", true}, {"*.APP", "rules.app.bak", false}, {"*.*", "README", true},
               {"R?LES.*", "rules.kel", true}, {"*.", "README", true},           {"*.", "a.b", false},
               {"*.kel", "x.kelx", false}};
  for (const Case& c : cases) EXPECT_EQ(win::dos_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(KernelFiles, LowLevelCalls) {
  TempDir d;
  std::string p = d.str("F.TXT");
  HFILE f = _lcreat(p.c_str(), 0);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "abcdef", 6), 6u);
  // Origin 0 counts from the start of the file, and the new position is returned.
  EXPECT_EQ(_llseek(f, 3, 0), 3);
  EXPECT_EQ(_lwrite(f, "", 0), 0u);  // cuts the file here
  EXPECT_EQ(_lclose(f), 0);
  // Opened in another case than it was created with, so the name lookup is tested as well.
  f = _lopen(d.str("f.txt").c_str(), OF_READ);
  char buf[8] = {};
  // Asking for 8 bytes gives the 3 that are left after the cut. The zeroed buffer supplies the NUL
  // for the comparison.
  EXPECT_EQ(_lread(f, buf, 8), 3u);
  EXPECT_STREQ(buf, "abc");
  _lclose(f);
  EXPECT_EQ(_lread(HFILE_ERROR, buf, 1), 0xFFFFu);
  char tmp[144];
  // With number 0 the call picks a free name and creates the file, which is why it exists
  // afterwards and has to be removed here.
  ASSERT_NE(GetTempFileName(0, "app", 0, tmp), 0);
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_LT(std::strlen(tmp), 144u);
  fs::remove(tmp);
}

TEST(AnsiText, CodePage1252) {
  EXPECT_TRUE(IsCharAlpha('a'));
  EXPECT_TRUE(IsCharAlpha(static_cast<char>(0xE9)));   // é
  EXPECT_FALSE(IsCharAlpha(static_cast<char>(0xD7)));  // ×
  EXPECT_FALSE(IsCharAlpha('1'));
  char s[] = "abc\xE9\xFF";
  AnsiUpper(s);
  // é moves down by 0x20 like an ASCII letter, but ÿ goes from FF to 9F, so simple arithmetic
  // would get it wrong.
  EXPECT_STREQ(s, "ABC\xC9\x9F");
  AnsiLower(s);
  EXPECT_STREQ(s, "abc\xE9\xFF");
  EXPECT_EQ(lstrcmpi("Edit", "EDIT"), 0);
}

namespace {
int builtin_answer() { return 42; }
}  // namespace

TEST(Modules, BuiltInFirstThenSharedLibraries) {
  HINSTANCE m = win::register_module("PELM11", {{"PELMRUNNING", reinterpret_cast<void*>(&builtin_answer)}});
  // Values below 32 are error codes, so a valid module handle is at least 32.
  EXPECT_GE(m, 32);
  // Directory, extension and case are ignored when a built-in module is looked up. These two loads
  // allow exactly two frees.
  EXPECT_EQ(LoadLibrary("pelm11.dll"), m);
  EXPECT_EQ(LoadLibrary("C:\\WIN\\PELM11.DLL"), m);
  auto f = reinterpret_cast<int (*)()>(GetProcAddress(m, "pelmrunning"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 42);
  EXPECT_EQ(GetProcAddress(m, "NOPE"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));  // more frees than loads
  EXPECT_EQ(GetModuleHandle("PELM11"), m);  // built-ins stay
  // A name that is not built in goes to the host's shared libraries and is used through the same
  // calls.
  HINSTANCE libm = LoadLibrary("libm.so.6");
  ASSERT_GE(libm, 32);
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_TRUE(FreeLibrary(libm));
  EXPECT_EQ(GetProcAddress(libm, "cos"), nullptr);  // unloaded: the handle is stale
  EXPECT_LT(LoadLibrary("NO_SUCH_LIBRARY.DLL"), 32);
  EXPECT_EQ(GetProcAddress(4321, "x"), nullptr);
}

TEST(Modules, ResourcesAndStrings) {
  HINSTANCE m = win::register_module("RESMOD");
  win::register_resource(m, "500", "CALLTRACDBDFILE", {1, 2, 3});
  win::register_strings(m, {{108, "TELVOR"}, {5, "long text here"}});
  // The resource was registered under the text "500" and is found by number; its type matches in
  // any case.
  HRSRC r = FindResource(m, "calltracdbdfile", MAKEINTRESOURCE(500));
  ASSERT_NE(r, 0);
  EXPECT_EQ(SizeofResource(m, r), 3u);
  HGLOBAL h = LoadResource(m, r);
  auto* p = static_cast<unsigned char*>(LockResource(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[2], 3);
  UnlockResource(h);
  FreeResource(h);
  EXPECT_EQ(FindResource(m, "other", MAKEINTRESOURCE(500)), 0);
  EXPECT_EQ(FindResource(0, "calltracdbdfile", MAKEINTRESOURCE(500)), 0);  // another module's
  char buf[8];
  EXPECT_EQ(LoadString(m, 108, buf, sizeof buf), 6);
  // Seven characters and the NUL fill the buffer of 8; the rest is dropped.
  EXPECT_EQ(LoadString(m, 5, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "long te");
  EXPECT_EQ(LoadString(m, 999, buf, sizeof buf), 0);
  // An unknown id empties the buffer, so no text from the previous call remains.
  EXPECT_STREQ(buf, "");
  char path[256];
  // Module 0 stands for the running program.
  EXPECT_GT(GetModuleFileName(0, path, sizeof path), 0);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(WinTest, GdiFixedMetricsAndCapturedText) {
  register_test_class("Painter");
  HWND h = CreateWindow("Painter", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
  HDC dc = GetDC(h);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAveCharWidth, 8);
  LOGFONT lf;
  // A negative height asks for the character height itself, here 12 with an average width of 6.
  lf.lfHeight = -12;
  lf.lfWeight = FW_BOLD;
  std::strcpy(lf.lfFaceName, "Helv");
  HFONT f = CreateFontIndirect(&lf);
  // The previous font is kept because f can be deleted only after another one has taken its place.
  HGDIOBJ old = SelectObject(dc, f);
  EXPECT_EQ(old, GetStockObject(SYSTEM_FONT));
  GetTextMetrics(dc, &tm);
  EXPECT_EQ(tm.tmHeight, 12);
  EXPECT_EQ(tm.tmAveCharWidth, 6);
  EXPECT_FALSE(DeleteObject(f));  // still selected
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_EQ(SelectObject(dc, f), 0);  // stale
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT measures without drawing. The tab after "ab" leads to column 8, so "c" ends at
  // column 9, and 9 times 8 is 72.
  EXPECT_EQ(DrawText(dc, "ab\tc", -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS), 16);
  EXPECT_EQ(r.right, 9 * 8);
  EXPECT_EQ(LOWORD(GetTextExtent(dc, "abc", 3)), 24);
  ReleaseDC(h, dc);
  PAINTSTRUCT ps;
  HDC pdc = BeginPaint(h, &ps);
  TextOut(pdc, 0, 0, "line one", 8);
  TextOut(pdc, 0, 16, "line two", 8);
  EndPaint(h, &ps);
  // Texts drawn at different heights become separate lines.
  EXPECT_EQ(win::captured_text_joined(h), "line one\nline two\n");
  PAINTSTRUCT again;
  // The comma operator makes BeginPaint fill the structure before EndPaint gets its address.
  EndPaint(h, (BeginPaint(h, &again), &again));  // a new paint starts afresh
  EXPECT_TRUE(win::captured_text(h).empty());
}

TEST(MessageBoxes, BeepsAreCounted) {
  int before = win::beep_count();
  MessageBeep(0);
  EXPECT_EQ(win::beep_count(), before + 1);
}

TEST(MessageBoxes, TerminalPromptReadsAnswers) {
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  std::fputs("x\nN\n\n", in);
  std::rewind(in);
  // The responder holds for the whole process, so the old one is kept and put back.
  win::MessageBoxResponder old = win::set_message_box_responder(win::prompt_responder(in, out));
  EXPECT_EQ(MessageBox(0, "Save changes?", "TELVOR", MB_YESNOCANCEL), IDNO);  // "x" is asked again
  EXPECT_EQ(MessageBox(0, "Sure?", "TELVOR", MB_YESNO | MB_DEFBUTTON2), IDNO);  // empty: the default
  EXPECT_EQ(MessageBox(0, "Done.", "TELVOR", MB_OK), IDOK);                     // end of input
  win::set_message_box_responder(std::move(old));
  std::rewind(out);
  char buf[256] = {};
  std::fgets(buf, sizeof buf, out);
  // No newline follows an answered prompt, so the repeated question and all later ones share one
  // line, which ends when the input runs out.
  EXPECT_STREQ(buf, "TELVOR: Save changes? [y/n/c] TELVOR: Save changes? [y/n/c] TELVOR: Sure? [y/n] TELVOR: Done. \n");
  std::fclose(in);
  std::fclose(out);
}

TEST(Kernel, WsprintfIsBounded) {
  // The spare bytes leave room for the NUL, which is written after kWsprintfMax characters.
  std::vector<char> buf(kWsprintfMax + 10, 'z');
  EXPECT_EQ(wsprintf(buf.data(), "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buf.data(), "12-ab");
  std::string big(2000, 'a');
  EXPECT_EQ(wsprintf(buf.data(), "%s", big.c_str()), kWsprintfMax);
  EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(kWsprintfMax));
}

TEST(Modules, SystemModulesReachThisWindowSystem) {
  HINSTANCE user = LoadLibrary("USER.EXE");
  ASSERT_GE(user, 32);
  auto beep = reinterpret_cast<BOOL (*)(UINT)>(GetProcAddress(user, "MessageBeep"));
  ASSERT_NE(beep, nullptr);
  int before = win::beep_count();
  beep(0);
  // The function fetched by name is the same one that direct calls use, since it moves the same
  // counter.
  EXPECT_EQ(win::beep_count(), before + 1);
  HINSTANCE kernel = LoadLibrary("kernel");
  EXPECT_NE(GetProcAddress(kernel, "GlobalAlloc"), nullptr);
  FreeLibrary(user);
  FreeLibrary(kernel);
}
