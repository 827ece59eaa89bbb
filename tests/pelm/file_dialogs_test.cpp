// The help desk's file dialogs driven as a person would, in a directory of
// case bases, tracking bases, books and case-base text files: opening by
// name and from the lists, the checks of a name to write, the file-exists
// question, importing and exporting, and the Find... buttons of the option
// and preference dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/win/clipboard.h"
#include "platform/win/testdriver.h"
#include "platform/win/winconst.h"
#include "tests/pelm/pelm_fixture.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a real directory of its own, made the current one because the dialogs list
// and resolve names from there. The two buffers carry names into some dialogs and results out of
// them.
class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // The tests compare returned directories as text, so the path is made canonical first; a link
    // in the temporary path would otherwise make equal directories look different.
    dir_ = fs::canonical(pelm_test::make_temp_dir()).string();
    ASSERT_FALSE(dir_.empty());
    fs::create_directory(dir_ + "/SUB");
    // There is one file of each type, one base name of 12 characters that breaks the 8-character
    // limit, and one file in SUB. The content is never read as a case base; the files only need to
    // exist.
    for (const char* f : {"CASES.CBD", "CALLS.CTD", "BOOK.TBK", "DATA.CDF", "LONGFILENAME.CBD", "SUB/OTHER.CBD"})
      std::ofstream(dir_ + "/" + f) << "x";
    fs::current_path(dir_);
  }
  // The process leaves the directory before it is removed. The error_code form keeps a failed
  // removal from throwing out of TearDown.
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::vector<std::string> texts(const win::TestDriver& d) {
    std::vector<std::string> v;
    for (const auto& b : d.boxes()) v.push_back(b.text);
    return v;
  }

  fs::path old_cwd_;
  std::string dir_;
  char directory_[128] = "unchanged";
  // Thirteen bytes hold an 8-character name, a dot, a 3-character extension and the terminator.
  // The starting text shows whether a dialog wrote to the buffer.
  char name_[13] = "unchanged";
};

TEST_F(FileDialogs, OpenTakesANameOfTheCurrentTypeAndGivesItsDirectoryAndName) {
  win::TestDriver d;
  d.on_dialog("FILEOPEN", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "File Open");
    EXPECT_EQ(dlg.text(201), "*.CBD");
    EXPECT_TRUE(dlg.checked(205));
    EXPECT_EQ(dlg.items(202), (std::vector<std::string>{"CASES.CBD", "LONGFILENAME.CBD"}));
    EXPECT_EQ(dlg.items(204), (std::vector<std::string>{"[..]", "[SUB]"}));
    // The blanks are trimmed and the extension of the current type is supplied, so " CASES " finds
    // CASES.CBD. The name comes back without its extension, and the result 1 gives the type.
    dlg.set_text(201, " CASES ");
    dlg.ok();
  });
  EXPECT_EQ(FILEOPENBOX(0, directory_, name_, 10, 10), 1);
  EXPECT_EQ(std::string(directory_), dir_);
  EXPECT_STREQ(name_, "CASES");
  EXPECT_TRUE(d.ok());
}

// What is typed into the open dialog, and what comes of it.
TEST_F(FileDialogs, OpenNamesAndRefusals) {
  const struct {
    const char* typed;
    int result;  // 0: refused with MESSAGE, then cancelled
    const char* directory;  // under the test directory
    const char* name;
    const char* message;
  } cases[] = {
      {"calls.ctd", 2, "", "CALLS", nullptr},  // the extension chooses the type; letter case as stored
      {"BOOK.TBK", 3, "", "BOOK", nullptr},
      {"DATA.CDF", 4, "", "DATA.CDF", nullptr},  // a text file keeps its extension
      {"SUB\\OTHER", 1, "/SUB", "OTHER", nullptr},
      {"SUB/../CASES.CBD", 1, "", "CASES", nullptr},
      {"MISSING", 0, nullptr, nullptr, "File name or path is invalid."},
      {"   ", 0, nullptr, nullptr, "File name is blank, please enter file name."},
      // An 8-character name cannot hold this one; it is refused, not cut to LONGFILE.
      {"LONGFILENAME.CBD", 0, nullptr, nullptr, "File name or path is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new driver for each row keeps boxes and scripts of one row out of the next.
    win::TestDriver d;
    std::strcpy(directory_, "unchanged");
    std::strcpy(name_, "unchanged");
    bool checked[3] = {};
    d.on_dialog("FILEOPEN", [&](win::Dialog& dlg) {
      dlg.set_text(201, c.typed);
      dlg.ok();
      // Buttons 205, 206 and 207 stand for types 1, 2 and 3, hence the index id - 205.
      for (int id = 205; id <= 207; ++id) checked[id - 205] = dlg.checked(id);
      // A refusal leaves the dialog open, so the script must cancel it for FILEOPENBOX to return
      // 0.
      if (c.result == 0) {
        EXPECT_TRUE(dlg.open());
        dlg.cancel();
      }
    });
    EXPECT_EQ(FILEOPENBOX(0, directory_, name_, 0, 0), c.result);
    // The type buttons show the type chosen (none for a case-base text file).
    int shown = c.result ? c.result : 1;
    // A refused name leaves the starting type 1 checked. DATA.CDF gives 4, which equals none of 1
    // to 3, so all three buttons are expected to be off.
    for (int type = 1; type <= 3; ++type) EXPECT_EQ(checked[type - 1], type == shown) << type;
    if (c.result) {
      // The directory and name of a refused row are null pointers, so they may be used only in
      // this branch.
      EXPECT_EQ(std::string(directory_), dir_ + c.directory);
      EXPECT_STREQ(name_, c.name);
      EXPECT_TRUE(d.boxes().empty());
    } else {
      EXPECT_STREQ(name_, "unchanged");  // nothing is given back when nothing was chosen
      EXPECT_EQ(texts(d), std::vector<std::string>{c.message});
    }
    EXPECT_TRUE(d.ok());
    // Typed names are relative, so each row must start from the test directory wherever the dialog
    // left the process.
    fs::current_path(dir_);
  }
}

TEST_F(FileDialogs, TheListsFollowTheTypeThePatternAndTheDirectory) {
  win::TestDriver d;
  d.on_dialog("FILEOPEN", [&](win::Dialog& dlg) {
    // A type button replaces both the list and the pattern in the name field.
    dlg.click(206);
    EXPECT_EQ(dlg.items(202), std::vector<std::string>{"CALLS.CTD"});
    EXPECT_EQ(dlg.text(201), "*.CTD");
    dlg.set_text(201, "");
    EXPECT_FALSE(dlg.enabled(IDOK));  // OK only while there is a name
    // The pattern fits DATA.CDF but neither CASES.CBD nor CALLS.CTD. OK on a pattern refills the
    // list and keeps the dialog open instead of opening a file.
    dlg.set_text(201, "*.C?F");
    EXPECT_TRUE(dlg.enabled(IDOK));
    dlg.ok();
    EXPECT_EQ(dlg.items(202), std::vector<std::string>{"DATA.CDF"});
    dlg.click(205);
    EXPECT_EQ(dlg.text(201), "*.CBD");
    // The brackets are dropped and the current pattern is put behind the directory, so OK would
    // list that type there.
    dlg.select_text(204, "[SUB]");  // a click copies the entry
    EXPECT_EQ(dlg.text(201), "SUB\\*.CBD");
    dlg.double_click(204);  // a double click changes into it
    EXPECT_EQ(dlg.text(203), dir_ + "/SUB");
    EXPECT_EQ(dlg.items(202), std::vector<std::string>{"OTHER.CBD"});
    dlg.set_text(201, "..");  // a directory typed is changed into
    dlg.ok();
    EXPECT_EQ(dlg.text(203), dir_);
    dlg.select_text(202, "CASES.CBD");
    EXPECT_EQ(dlg.text(201), "CASES.CBD");
    dlg.double_click(202);  // and a double click on a file opens it
  });
  EXPECT_EQ(FILEOPENBOX(0, directory_, name_, 0, 0), 1);
  EXPECT_STREQ(name_, "CASES");
  EXPECT_TRUE(d.boxes().empty());
  EXPECT_TRUE(d.ok());
}

// The 255 characters are the usual limit for one file name on Linux. With the backslash and
// "*.CBD" the name field must hold 261. The dialog is cancelled, so this path never has to fit
// into directory_.
TEST_F(FileDialogs, TheLongestDirectoryNameIsTakenWhole) {
  const std::string longest(255, 'D');
  fs::create_directory(dir_ + "/" + longest);
  win::TestDriver d;
  d.on_dialog("FILEOPEN", [&](win::Dialog& dlg) {
    dlg.select_text(204, "[" + longest + "]");
    EXPECT_EQ(dlg.text(201), longest + "\\*.CBD");
    dlg.cancel();
  });
  EXPECT_EQ(FILEOPENBOX(0, directory_, name_, 0, 0), 0);
  EXPECT_TRUE(d.ok());
}

// The save and create dialogs: a name to write, with the box it meets.
TEST_F(FileDialogs, NamesToWriteAreChecked) {
  const std::string other = dir_ + "/SUB";
  const struct {
    const char* tmpl;
    int type_button;
    const char* typed;
    std::vector<int> answers;  // of the boxes shown
    int result;
    const char* message;  // the first box, or none
  } cases[] = {
      {"SAVEAS", 205, "NEWBASE", {}, 1, nullptr},
      {"SAVEAS", 205, "NINELETTR.CBD", {}, 0, "File name or path is invalid."},
      {"SAVEAS", 205, "A&B", {}, 0, "File name or path is invalid."},
      {"SAVEAS", 205, "X.CTD", {}, 0, "Casebase files must have a .CBD extension"},
      {"SAVEAS", 206, "X.CBD", {}, 0, "Call tracking files must have a .CTD extension"},
      {"SAVEAS", 207, "X.CBD", {}, 0, "ToolBook files must have a .TBK extension"},
      {"SAVEAS", 207, "NEWBOOK", {}, 3, nullptr},
      {"SAVEAS", 205, "NODIR\\X.CBD", {}, 0, "File name or path is invalid."},
      {"SAVEAS", 205, "CASES", {IDNO}, 0, "File exists. Overwrite?"},
      {"SAVEAS", 205, "CASES", {IDYES}, 1, "File exists. Overwrite?"},
      {"CREATEBOX", 205, "cases", {}, 0,
       "You may not create a case base with the same name as the one you have open."},
      {"CREATEBOX", 206, "CALLS.CTD", {}, 0,
       "You may not create a tracking data base with the same name as the one you have open."},
      {"CREATEBOX", 205, "SUB\\CASES", {}, 1, nullptr},  // the same name in another directory
  };
  // Each row chooses a type, types a name and answers the boxes in advance. Both dialogs return
  // the type number when the name is accepted, or 0 after the cancel that follows a refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tmpl) + " " + c.typed);
    win::TestDriver d;
    d.answer_boxes(c.answers);
    // The dialogs take the open files as two lines: the case base first, then the tracking base.
    // Both are in dir_, which is why CREATEBOX refuses "cases", letter case aside, but accepts the
    // same name in SUB. The two paths, the line break and the terminator must fit into 128 bytes,
    // so dir_ may have at most 62 characters.
    std::string open_dirs = dir_ + "\r\n" + dir_, open_names = "CASES\r\nCALLS";
    std::strcpy(directory_, open_dirs.c_str());
    // This text fills name_ exactly: 5 + 2 + 5 characters and the terminator make 13 bytes.
    std::strcpy(name_, "CASES\r\nCALLS");
    d.on_dialog(c.tmpl, [&](win::Dialog& dlg) {
      // The type is chosen before the name is typed, because a type button can put its own pattern
      // into the name field, as the open dialog does.
      dlg.click(c.type_button);
      dlg.set_text(201, c.typed);
      dlg.ok();
      if (c.result == 0) {
        EXPECT_TRUE(dlg.open());
        dlg.cancel();
      }
    });
    int r = std::string(c.tmpl) == "SAVEAS" ? SAVEASBOX(0, directory_, name_, 0, 0)
                                            : CREATEBOX(0, directory_, name_, 0, 0);
    EXPECT_EQ(r, c.result);
    if (c.message) {
      ASSERT_FALSE(d.boxes().empty());
      EXPECT_EQ(d.boxes()[0].text, c.message);
    } else {
      // The streamed part runs only when the check fails, so boxes()[0] is not read from an empty
      // list.
      EXPECT_TRUE(d.boxes().empty()) << d.boxes()[0].text;
    }
    if (r) {
      std::string typed = c.typed;
      // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
      // kept. For "SUB\CASES" it gives 3, and the name starts at 4.
      std::string base = typed.substr(typed.find_last_of('\\') + 1);
      EXPECT_EQ(std::string(name_), base.substr(0, base.find('.')));
      EXPECT_EQ(std::string(directory_), typed.find('\\') == std::string::npos ? dir_ : other);
    }
    EXPECT_TRUE(d.ok());
  }
}

TEST_F(FileDialogs, SavingACaseBaseLeavesItsNamesOnTheClipboard) {
  win::TestDriver d;
  // The first lines say that the open case base is OLD in SUB. The second lines belong to the
  // tracking base and must not reach the clipboard.
  std::strcpy(directory_, (dir_ + "/SUB\r\n" + dir_).c_str());
  std::strcpy(name_, "OLD\r\nCALLS");
  d.on_dialog("CREATEBOX", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "File New");
    dlg.set_text(201, "NEW");
    dlg.ok();
  });
  EXPECT_EQ(CREATEBOX(0, directory_, name_, 0, 0), 1);
  // The order is new name, old name, new directory, old directory, each followed by a bar.
  EXPECT_EQ(win::clipboard_text(), "NEW|OLD|" + dir_ + "|" + dir_ + "/SUB|");
  EXPECT_STREQ(name_, "NEW");
  EXPECT_TRUE(d.ok());
}

// The last argument of IMPORTBOX turns the opening warning on or off. Cancelling that warning
// returns 0 before a dialog is made.
TEST_F(FileDialogs, ImportWarnsAndAsksBeforeItChangesACaseBase) {
  char mode[2] = "x";
  {
    win::TestDriver d;  // the warning declined: no dialog
    d.answer_boxes({IDCANCEL});
    EXPECT_EQ(IMPORTBOX(0, directory_, name_, 0, 0, mode, "Helpdesk", 1), 0);
    ASSERT_EQ(d.boxes().size(), 1u);
    EXPECT_EQ(d.boxes()[0].text,
              "Import makes permanent changes to the current case base.  You may want to backup your case base "
              "files before proceeding.");
    EXPECT_TRUE(d.dialogs_seen().empty());
  }
  win::TestDriver d;
  // The answers go to the boxes in order: the warning, the refused name, the first confirmation,
  // which is cancelled, and the second, which is accepted.
  d.answer_boxes({IDOK, IDOK, IDCANCEL, IDOK});
  d.on_dialog("IMPORT", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "Import Case Base");
    EXPECT_EQ(dlg.items(202), std::vector<std::string>{"DATA.CDF"});
    EXPECT_TRUE(dlg.checked(206));
    dlg.set_text(201, "CASES.CBD");  // only case-base text files
    dlg.ok();
    // Button 205 chooses the update, which asks for confirmation and gives mode "1". Button 206,
    // checked at the start, gives "0" without asking.
    dlg.check(205, true);
    dlg.set_text(201, "DATA");
    dlg.ok();  // the confirmation cancelled: the dialog stays
    EXPECT_TRUE(dlg.open());
    dlg.ok();
  });
  EXPECT_EQ(IMPORTBOX(0, directory_, name_, 0, 0, mode, "Helpdesk", 1), 1);
  // The confirmation takes the case-base name from the argument and shows the file with its
  // extension, although only DATA was typed.
  const std::string confirm =
      "Update will modify case base Helpdesk by overwriting it with the cases, questions, and actions of the "
      "import file DATA.CDF";
  // The wording of the warning was checked above, so the first entry is compared with itself; what
  // counts here is the number of boxes and the other three texts.
  EXPECT_EQ(texts(d), (std::vector<std::string>{d.boxes()[0].text, "File name or path is invalid.", confirm,
                                                confirm}));
  EXPECT_EQ(d.boxes()[2].style & MB_ICONSTOP, MB_ICONSTOP);
  EXPECT_STREQ(mode, "1");
  EXPECT_STREQ(name_, "DATA.CDF");
  EXPECT_EQ(std::string(directory_), dir_);

  // The driver is used again, so the earlier boxes are cleared before the check that none appear.
  d.clear_boxes();
  d.on_dialog("IMPORT", [](win::Dialog& dlg) {
    dlg.set_text(201, "DATA.CDF");
    dlg.ok();
  });
  EXPECT_EQ(IMPORTBOX(0, directory_, name_, 0, 0, mode, "Helpdesk", 0), 1);  // no warning: no boxes
  EXPECT_TRUE(d.boxes().empty());
  EXPECT_STREQ(mode, "0");
  EXPECT_TRUE(d.ok());
}

TEST_F(FileDialogs, ExportChoosesAFileAndWhatGoesIntoIt) {
  win::TestDriver d;
  // One character for each of the buttons 205 to 207 and the terminator.
  char include[4] = "";
  d.answer_boxes({IDNO});
  d.on_dialog("EXPORT", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "Export Case Base");
    EXPECT_EQ(dlg.text(201), "DEFAULT.CDF");
    for (int id : {205, 206, 207}) EXPECT_TRUE(dlg.checked(id));
    dlg.set_text(201, "OUT.TXT");
    dlg.ok();
    // DATA gets the export extension before the check, so it meets the existing DATA.CDF.
    dlg.set_text(201, "DATA");
    dlg.ok();  // exists; not overwritten
    dlg.set_text(201, "DEFAULT.CDF");
    // The flags follow the order of the buttons, so clearing 206 zeroes the middle one: "111"
    // becomes "101".
    dlg.check(206, false);
    dlg.ok();
  });
  EXPECT_EQ(EXPORTBOX(0, directory_, name_, 0, 0, include), 1);
  EXPECT_EQ(texts(d), (std::vector<std::string>{"Export files must have a .CDF extension", "File exists. Overwrite?"}));
  EXPECT_STREQ(include, "101");
  EXPECT_STREQ(name_, "DEFAULT.CDF");
  EXPECT_EQ(std::string(directory_), dir_);
  EXPECT_TRUE(d.ok());
}

TEST_F(FileDialogs, CloseAndCancelChooseNothing) {
  win::TestDriver d;
  d.on_dialog("SAVEAS", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "File Save As");
    // Closing the window must act as Cancel does: the result is 0 and the caller's buffers keep
    // their texts.
    SendMessage(dlg.hwnd(), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(SAVEASBOX(0, directory_, name_, 0, 0), 0);
  char include[4] = "abc";
  d.on_dialog("EXPORT", [](win::Dialog& dlg) { dlg.cancel(); });
  EXPECT_EQ(EXPORTBOX(0, directory_, name_, 0, 0, include), 0);
  EXPECT_STREQ(include, "abc");
  EXPECT_STREQ(name_, "unchanged");
  EXPECT_TRUE(d.ok());
}

TEST_F(FileDialogs, ADialogOpenedFromWithinAnotherLeavesItWorking) {
  win::TestDriver d;
  char inner_dir[128], inner_name[13];
  d.on_dialog("FILEOPEN", [&](win::Dialog& dlg) {
    // The save dialog runs to its end while the open dialog waits as its owner. If the two shared
    // their state, the OK below would work on the data of the dialog already closed.
    EXPECT_EQ(SAVEASBOX(dlg.hwnd(), inner_dir, inner_name, 0, 0), 0);
    dlg.set_text(201, "CASES");
    dlg.ok();
  });
  // This script must be set before FILEOPENBOX is called, since the save dialog opens during that
  // call.
  d.on_dialog("SAVEAS", [](win::Dialog& dlg) { dlg.cancel(); });
  EXPECT_EQ(FILEOPENBOX(0, directory_, name_, 0, 0), 1);
  EXPECT_STREQ(name_, "CASES");
  EXPECT_TRUE(d.ok());
}

TEST_F(FileDialogs, FindButtonsOfOptionsAndPreferencesFillTheirFileNames) {
  win::TestDriver d;
  char t[7][129] = {"90", "5", "10", "20", "1", "10", "2"};
  char file[129] = "UNRES", code[3] = "10";
  d.on_dialog("OPTIONS", [](win::Dialog& dlg) {
    // The click returns only after the nested find dialog has closed, so the field can be checked
    // on the next line.
    dlg.click(400);
    EXPECT_EQ(dlg.text(201), "UNRES");  // the find dialog cancelled
    dlg.click(400);
    dlg.ok();
  });
  // Two scripts for the same template are used in turn: the first click meets the cancel, the
  // second the choice.
  d.on_dialog("FINDCASEBASE", [](win::Dialog& dlg) { dlg.cancel(); });
  d.on_dialog("FINDCASEBASE", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "Find");
    EXPECT_EQ(dlg.items(202), std::vector<std::string>{"DATA.CDF"});
    dlg.set_text(201, "DATA");
    dlg.ok();
  });
  EXPECT_EQ(OPTIONBOX(0, 0, 0, t[0], t[1], t[2], t[3], t[4], t[5], t[6], file, code), 1);
  // The find dialog joins directory and name with a backslash, even after a path with forward
  // slashes, and keeps the extension of the text file.
  EXPECT_EQ(std::string(file), dir_ + "\\DATA.CDF");

  char op[129] = "Ann", user[8] = "ANN", search[8] = "1", maint[8] = "4", cb[129] = "", tb[129] = "", opts[8] = "0";
  d.on_dialog("PREFER", [](win::Dialog& dlg) {
    // Button 908 looks for case bases and 909 for tracking bases, so the two find scripts below
    // must stay in that order.
    dlg.click(908);
    dlg.click(909);
    dlg.ok();
  });
  d.on_dialog("FINDCASEBASE", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.items(202), (std::vector<std::string>{"CASES.CBD", "LONGFILENAME.CBD"}));
    dlg.set_text(201, "CASES");
    dlg.ok();
  });
  d.on_dialog("FINDCASEBASE", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.items(202), std::vector<std::string>{"CALLS.CTD"});
    // Selecting the only entry and double-clicking it gives the same kind of result as typing the
    // name and choosing OK.
    dlg.select(202, 0);
    dlg.double_click(202);
  });
  EXPECT_EQ(PREFERBOX(0, op, 0, 0, user, search, maint, cb, tb, opts), 1);
  // Case bases and tracking bases are returned without their extension, unlike the text file
  // above.
  EXPECT_EQ(std::string(cb), dir_ + "\\CASES");
  EXPECT_EQ(std::string(tb), dir_ + "\\CALLS");
  EXPECT_TRUE(d.ok());
}

}  // namespace
