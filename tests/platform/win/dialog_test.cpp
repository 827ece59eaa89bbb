// Tests of modal and modeless dialogs driven headlessly.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

// These ids tie the templates to ask_proc. The text module further down writes them as the plain
// numbers 400 to 402, so they have to change together.
constexpr int kEdit = 400, kList = 401, kCheck = 402, kPath = 403;

void register_templates() {
  win::DialogTemplate t;
  t.name = "AskName";
  t.caption = "Name";
  t.items = {
      {kEdit, "edit", "", ES_AUTOHSCROLL | WS_TABSTOP, 10, 10, 100, 12},
      {kList, "listbox", "", LBS_SORT | LBS_NOTIFY, 10, 30, 100, 60},
      {kCheck, "button", "&Reset", BS_AUTOCHECKBOX, 10, 95, 60, 12},
      {kPath, "static", "", 0, 10, 110, 100, 10},
      {IDOK, "button", "OK", BS_DEFPUSHBUTTON, 120, 10, 40, 14},
      {IDCANCEL, "button", "Cancel", BS_PUSHBUTTON, 120, 30, 40, 14},
  };
  // Registered under module 0, so only a call that passes 0 as its instance finds it; instance 77
  // gets -1.
  win::register_dialog_template(0, t);
}

std::string g_result_text;
LPARAM g_init_param;
int g_ok_presses;

// Plays the program's side of the dialogs. Its end codes tell the tests which way a dialog closed:
// 7 for OK with Reset checked, 1 for OK without it, 0 for Cancel.
BOOL ask_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      g_init_param = lp;
      SetDlgItemText(dlg, kEdit, "start");
      // Set after "start" is in place; from then on the limit cuts what a user enters to 8
      // characters.
      SendDlgItemMessage(dlg, kEdit, EM_LIMITTEXT, 8, 0);
      // Added in the wrong order on purpose of the sorted list, which shows a before b. The
      // Prompted template has no such list, so there these messages find no item.
      SendDlgItemMessage(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("b"));
      SendDlgItemMessage(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
      return TRUE;
    case WM_COMMAND:
      if (wp == IDOK) {
        // Counted before the check for empty text, so a refused press counts too.
        ++g_ok_presses;
        char buf[64];
        GetDlgItemText(dlg, kEdit, buf, sizeof buf);
        if (std::strlen(buf) == 0) return TRUE;  // stays open
        g_result_text = buf;
        // EndDialog is what lets the DialogBox call return, and its second argument becomes that
        // call's result.
        EndDialog(dlg, IsDlgButtonChecked(dlg, kCheck) ? 7 : 1);
        return TRUE;
      }
      if (wp == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

TEST_F(WinTest, ModalDialogIsDrivenAndEnds) {
  register_templates();
  register_test_class("Owner");
  HWND owner = CreateWindow("Owner", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
  win::TestDriver d;
  bool owner_disabled = false;
  // The script has to be in place before DialogBoxParam, which returns only when the dialog has
  // ended; the step runs inside that call. That is also the only time the owner can be seen
  // disabled.
  d.on_dialog("AskName", [&](win::Dialog& dlg) {
    owner_disabled = !IsWindowEnabled(owner);
    EXPECT_EQ(dlg.caption(), "Name");
    EXPECT_EQ(dlg.text(kEdit), "start");
    EXPECT_EQ(dlg.items(kList), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(dlg.set_text(kEdit, "a very long name"));
    EXPECT_EQ(dlg.text(kEdit), "a very l");  // the limit holds for typing
    EXPECT_TRUE(dlg.check(kCheck, true));
    EXPECT_TRUE(dlg.ok());
  });
  g_result_text.clear();
  // The template is found although the name differs in case, and 1234 arrives as lp of
  // WM_INITDIALOG.
  EXPECT_EQ(DialogBoxParam(0, "askname", owner, ask_proc, 1234), 7);
  EXPECT_TRUE(d.ok());
  EXPECT_EQ(g_init_param, 1234);
  EXPECT_EQ(g_result_text, "a very l");
  EXPECT_TRUE(owner_disabled);
  EXPECT_TRUE(IsWindowEnabled(owner));  // given back afterwards
  EXPECT_EQ(win::top_level_windows(), std::vector<HWND>{owner});
}

TEST_F(WinTest, DialogStaysOpenUntilAStepEndsIt) {
  register_templates();
  win::TestDriver d;
  g_ok_presses = 0;
  // Two steps are queued for one dialog. The first OK is refused and leaves it open, so the second
  // step goes on in the same dialog, and the two presses make g_ok_presses 2.
  d.on_dialog("AskName", [](win::Dialog& dlg) {
    dlg.set_text(kEdit, "");
    dlg.ok();  // refused by the dialog: empty
  });
  d.on_dialog("AskName", [](win::Dialog& dlg) {
    dlg.set_text(kEdit, "x");
    dlg.ok();
  });
  EXPECT_EQ(DialogBox(0, "AskName", 0, ask_proc), 1);
  EXPECT_EQ(g_ok_presses, 2);
  EXPECT_TRUE(d.ok());
}

TEST_F(WinTest, UnscriptedDialogIsCancelledAndReported) {
  register_templates();
  {
    win::TestDriver d;
    // The empty handler swallows the report, while the driver still keeps it in failures() to be
    // checked.
    d.set_failure_handler([](const std::string&) {});
    EXPECT_EQ(DialogBox(0, "AskName", 0, ask_proc), 0);  // its own Cancel ran
    ASSERT_EQ(d.failures().size(), 1u);
    EXPECT_NE(d.failures()[0].find("AskName"), std::string::npos);
  }
  // In batch mode (no driver) a dialog is cancelled without a word.
  EXPECT_EQ(DialogBox(0, "AskName", 0, ask_proc), 0);
  // -1 means that no dialog was made, which keeps it apart from the 0 of a cancelled one.
  EXPECT_EQ(DialogBox(0, "NoSuchTemplate", 0, ask_proc), -1);
  EXPECT_EQ(DialogBox(77, "AskName", 0, ask_proc), -1);  // not that module's
}

TEST_F(WinTest, ModelessDialogAndItemNumbers) {
  register_templates();
  HWND dlg = CreateDialog(0, "AskName", 0, ask_proc);
  ASSERT_NE(dlg, 0);
  SetDlgItemInt(dlg, kEdit, static_cast<UINT>(-5), TRUE);
  EXPECT_EQ(win::dlg_text(dlg, kEdit), "-5");
  BOOL ok = FALSE;
  // The number is read back as 16 bits, so the cast to int16_t is needed to see -5 again.
  EXPECT_EQ(static_cast<int16_t>(GetDlgItemInt(dlg, kEdit, &ok, TRUE)), -5);
  EXPECT_TRUE(ok);
  // "-5" is no number when read as unsigned. The ok flag reports that, since the returned value
  // alone could not.
  GetDlgItemInt(dlg, kEdit, &ok, FALSE);
  EXPECT_FALSE(ok);
  SetDlgItemText(dlg, kEdit, "7x");
  GetDlgItemInt(dlg, kEdit, &ok, TRUE);
  EXPECT_FALSE(ok);
  SetDlgItemText(dlg, kEdit, "65535");
  EXPECT_EQ(GetDlgItemInt(dlg, kEdit, &ok, FALSE), 65535);
  EXPECT_TRUE(ok);
  // First, last and chosen button are the same id, a group of one.
  CheckRadioButton(dlg, kCheck, kCheck, kCheck);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kCheck), 1u);
  EXPECT_EQ(GetDlgItem(dlg, 999), 0);
  DestroyWindow(dlg);
  EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(WinTest, DirectoryListsAndSelection) {
  register_templates();
  // The current directory belongs to the whole process and DlgDirList moves it, so it is kept here
  // and put back before the test directory is removed.
  fs::path old = fs::current_path();
  fs::path dir = fs::temp_directory_path() / ("dlgdir" + std::to_string(::getpid()));
  fs::create_directories(dir / "Sub");
  std::ofstream(dir / "RULES.APP") << "x";
  std::ofstream(dir / "other.app") << "x";
  std::ofstream(dir / "notes.txt") << "x";
  fs::current_path(dir);
  HWND dlg = CreateDialog(0, "AskName", 0, ask_proc);
  // The argument is an array and not a literal because DlgDirList may write the remaining pattern
  // back into it.
  char spec[64] = "*.APP";
  ASSERT_TRUE(DlgDirList(dlg, spec, kList, kPath, 0));
  // The a and b from the dialog's start are gone, and sorting ignores case: by byte value
  // RULES.APP would come first.
  EXPECT_EQ(win::list_items(GetDlgItem(dlg, kList)), (std::vector<std::string>{"other.app", "RULES.APP"}));
  EXPECT_EQ(win::dlg_text(dlg, kPath), fs::current_path().string());
  // The path control is 0, so no label is updated. DDL_EXCLUSIVE leaves the ordinary files out.
  ASSERT_TRUE(DlgDirList(dlg, spec, kList, 0, DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE));
  EXPECT_EQ(win::list_items(GetDlgItem(dlg, kList)), (std::vector<std::string>{"[..]", "[Sub]"}));
  SendDlgItemMessage(dlg, kList, LB_SETCURSEL, 1, 0);
  char sel[64];
  EXPECT_TRUE(DlgDirSelect(dlg, sel, kList));
  // The brackets are taken off and a backslash is added, so a pattern can be appended directly.
  EXPECT_STREQ(sel, "Sub\\");
  // A directory then a pattern, written the DOS way and in other case.
  char into[64] = "SUB\\*.*";
  ASSERT_TRUE(DlgDirList(dlg, into, kList, 0, 0));
  EXPECT_STREQ(into, "*.*");
  // The temporary path may lead through links, while the current directory is reported with them
  // resolved; canonical() makes the two comparable.
  EXPECT_EQ(fs::current_path(), fs::canonical(dir / "Sub"));
  char bad[64] = "nowhere\\*.APP";
  EXPECT_FALSE(DlgDirList(dlg, bad, kList, 0, 0));
  fs::current_path(old);
  fs::remove_all(dir);
}

TEST_F(WinTest, TerminalPromptFillsAndPressesButtons) {
  win::DialogTemplate t;
  t.name = "Prompted";
  t.caption = "Save As";
  t.items = {{0, "static", "File &name:", 0, 0, 0, 40, 10},
             {kEdit, "edit", "", ES_AUTOHSCROLL, 0, 10, 100, 12},
             {kCheck, "button", "&Reset", BS_AUTOCHECKBOX, 0, 30, 60, 12},
             {IDOK, "button", "OK", BS_DEFPUSHBUTTON, 0, 50, 40, 14},
             {IDCANCEL, "button", "Cancel", BS_PUSHBUTTON, 50, 50, 40, 14}};
  win::register_dialog_template(0, t);
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  // One line answers one prompt: "rules" fills the edit, "y" checks Reset and the empty line takes
  // the default button, OK. Nothing is left for the second dialog.
  std::fputs("rules\ny\n\n", in);
  std::rewind(in);
  win::DialogResponder old = win::set_dialog_responder(win::prompt_dialog_responder(in, out));
  g_result_text.clear();
  EXPECT_EQ(DialogBox(0, "Prompted", 0, ask_proc), 7);  // OK with Reset checked
  EXPECT_EQ(g_result_text, "rules");
  // At the end of input the dialog is cancelled.
  EXPECT_EQ(DialogBox(0, "Prompted", 0, ask_proc), 0);
  // The responder was given in and out, so it is replaced before they are closed.
  win::set_dialog_responder(std::move(old));
  std::rewind(out);
  std::string shown;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) shown += buf;
  // The edit's prompt comes from the static before it, without the & and the colon. The brackets
  // show what an empty answer keeps.
  EXPECT_NE(shown.find("-- Save As --\nFile name [start]: Reset [n]: 1 OK  2 Cancel [OK]: "), std::string::npos)
      << shown;
  std::fclose(in);
  std::fclose(out);
}

TEST_F(WinTest, DialogTemplatesFromATextModule) {
  fs::path dir = fs::temp_directory_path() / ("dlgfile" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "MyDlg.dlg") << "# a module of one dialog\n"
                                      "dialog AskName \"From a file\" 10 10 200 100\n"
                                      "  edit 400 \"\" 10 10 100 12 tabstop\n"
                                      "  listbox 401 \"\" 10 30 100 60 sort notify\n"
                                      "  button 402 \"&Reset\" 10 95 60 12 checkbox\n"
                                      "  button 1 \"OK\" 120 10 40 14 default\n"
                                      "  button 2 \"Cancel\" 120 30 40 14\n"
                                      "end\n";
  std::ofstream(dir / "broken.dlg") << "dialog X \"x\" 0 0 1 1\n  slider 5 \"\" 0 0 1 1\nend\n";
  std::string base = dir.string();
  std::replace(base.begin(), base.end(), '/', '\\');
  // The loader is asked for MYDLG.DLL and finds MyDlg.dlg: case, extension and backslashes are all
  // bridged.
  HINSTANCE m = LoadLibrary((base + "\\MYDLG.DLL").c_str());
  // LoadLibrary returns a handle of at least 32 on success and an error code below that on
  // failure.
  ASSERT_GE(m, 32);
  const win::DialogTemplate* t = win::find_dialog_template(m, "askname");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->caption, "From a file");
  ASSERT_EQ(t->items.size(), 5u);
  EXPECT_EQ(t->items[2].style & BS_TYPEMASK, BS_AUTOCHECKBOX);
  win::TestDriver d;
  d.on_dialog("AskName", [](win::Dialog& dlg) {
    dlg.set_text(kEdit, "file");
    dlg.ok();
  });
  EXPECT_EQ(DialogBoxParam(m, "AskName", 0, ask_proc, 0), 1);
  EXPECT_TRUE(d.ok());
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(win::find_dialog_template(m, "askname"), nullptr);  // gone with the module
  // A file that is there but cannot be parsed gives 11, a missing one 2.
  EXPECT_EQ(LoadLibrary((dir / "broken.dll").string().c_str()), 11);
  EXPECT_EQ(LoadLibrary((dir / "none.dll").string().c_str()), 2);
  std::string error;
  EXPECT_EQ(win::load_dialog_file(0, (dir / "broken.dlg").string(), &error), -1);
  EXPECT_NE(error.find(":2: unknown control class slider"), std::string::npos) << error;
  fs::remove_all(dir);
}
