// The help desk's dialogs driven as a person would: the question dialogs
// with their answer codes and refusals, the password dialogs, and the
// file-exists prompt and the about box with their icons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pelm/internal.h"
#include "platform/win/testdriver.h"
#include "platform/win/winconst.h"

namespace {

TEST(HelpDialogs, APositionIsInTheOwnersClientArea) {
  win::TestDriver d;
  HWND owner = CreateWindow("static", "", WS_POPUP, 40, 30, 300, 200, 0, 0, 0, nullptr);
  // The client origin is converted to screen coordinates because GetWindowRect reports those. With
  // an origin of (40, 30), the position 10, 20 puts the dialog at (50, 50).
  POINT origin{0, 0};
  ClientToScreen(owner, &origin);
  // The handler has to be registered before YESNOBOX is called, as that call returns only after
  // the dialog has been closed.
  d.on_dialog("YESNO", [&](win::Dialog& dlg) {
    RECT r;
    GetWindowRect(dlg.hwnd(), &r);
    EXPECT_EQ(r.left, origin.x + 10);
    EXPECT_EQ(r.top, origin.y + 20);
    EXPECT_EQ(GetParent(dlg.hwnd()), owner);
    dlg.cancel();
  });
  EXPECT_EQ(YESNOBOX(owner, "Paper jam?", 10, 20, 0), 0);
  DestroyWindow(owner);
  EXPECT_TRUE(d.ok());
}

// The last argument is the current answer, and a result of 0 means that nothing has to be changed.
// Any other result is the code of the new answer.
TEST(HelpDialogs, YesNoAndScoringGiveTheirCodes) {
  win::TestDriver d;
  d.on_dialog("YESNO", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "Yes/No Question");
    EXPECT_EQ(dlg.text(401), "Paper jam?");
    dlg.click(402);
  });
  // Button 402 stands for code 1, which is also the current answer, so the result is 0 and not 1.
  EXPECT_EQ(YESNOBOX(0, "Paper jam?", 10, 10, 1), 0);  // the same answer as before
  d.on_dialog("YESNO", [](win::Dialog& dlg) { dlg.click(403); });
  EXPECT_EQ(YESNOBOX(0, "Paper jam?", 10, 10, 1), 2);
  d.on_dialog("YESNO", [](win::Dialog& dlg) { dlg.click(405); });
  // Button 405 gives 3, so the codes do not simply follow the identifiers. Number 404 is the
  // accepting button in the number, text and list dialogs below.
  EXPECT_EQ(YESNOBOX(0, "Paper jam?", 10, 10, 0), 3);
  d.on_dialog("ABSOLUTE", [](win::Dialog& dlg) {
    // The current answer 3 opens the dialog with 703 checked. Checking 704 and accepting gives 4,
    // so here the code is the identifier less 700.
    EXPECT_TRUE(dlg.checked(703));
    dlg.check(704, true);
    dlg.ok();
  });
  EXPECT_EQ(ABSOLUTEBOX(0, "Q", 0, 0, 3), 4);
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, NumberAnswersAreCheckedAgainstTheirRange) {
  win::TestDriver d;
  char answer[64] = "";
  d.on_dialog("NUMERIC", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.text(801), "Answer (from 1 to 10):");
    // The first entry is a number outside the range, the other three are not numbers. Each has to
    // leave the dialog open so that the next can be tried in the same one.
    for (const char* refused : {"11", "-", "1.2.3", "abc"}) {
      dlg.set_text(406, refused);
      dlg.click(404);
      EXPECT_TRUE(dlg.open()) << refused;
    }
    // The blanks around the number are accepted and are gone from the stored answer, which is
    // compared with a bare 7.
    dlg.set_text(406, " 7 ");
    dlg.click(404);
  });
  EXPECT_EQ(NUMERICBOX(0, "Sheets?", 0, 0, answer, "1", "10"), 1);
  EXPECT_STREQ(answer, "7");
  // One box for each refused entry, in the order they were typed. The accepted entry adds none.
  ASSERT_EQ(d.boxes().size(), 4u);
  EXPECT_EQ(d.boxes()[0].text, "Value must be between 1 and 10.");
  EXPECT_EQ(d.boxes()[1].text, "Not a legal number");
  EXPECT_EQ(d.boxes()[1].caption, "Pelmora");
  // The buffer now holds 7 from the first dialog, so typing the same number again counts as no
  // change.
  d.on_dialog("NUMERIC", [](win::Dialog& dlg) {
    dlg.set_text(406, "7");
    dlg.click(404);
  });
  EXPECT_EQ(NUMERICBOX(0, "Sheets?", 0, 0, answer, "1", "10"), 0);  // unchanged
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, TextAndListAnswers) {
  win::TestDriver d;
  char answer[4096] = "old";
  d.on_dialog("TEXTQ", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.text(406), "old");
    dlg.set_text(406, "new text");
    dlg.click(404);
  });
  EXPECT_EQ(TEXTQBOX(0, "Model?", 0, 0, answer), 1);
  EXPECT_STREQ(answer, "new text");

  // The current answer is set to one of the entries, so the dialog opens with it selected and
  // accepting at once reports no change.
  std::strcpy(answer, "B");
  d.on_dialog("LISTQ", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.items(407), (std::vector<std::string>{"A", "B", "C"}));
    dlg.click(404);  // B, selected as the current answer
  });
  EXPECT_EQ(LISTQBOX(0, "Which?", 0, 0, "A\r\nB\r\nC", answer), 0);
  d.on_dialog("LISTQ", [](win::Dialog& dlg) {
    // Selection counts from zero, so 2 is the entry C. The buffer receives the text of the entry,
    // not its number.
    dlg.select(407, 2);
    dlg.click(404);
  });
  EXPECT_EQ(LISTQBOX(0, "Which?", 0, 0, "A\r\nB\r\nC", answer), 1);
  EXPECT_STREQ(answer, "C");
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, PasswordsAreAskedForAndSetWithinWhatIsStored) {
  win::TestDriver d;
  d.on_dialog("PASSWORD", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "Enter Current Password for Cases");
    EXPECT_TRUE(dlg.checked(601));
    dlg.check(602, true);
    // The text typed would be right for the mode that was checked at the start. After the switch
    // to 602 it has to be refused, which shows that only the chosen mode's password counts. The
    // result 2 then names that mode.
    dlg.set_text(604, "search");  // the other mode's password
    dlg.ok();
    EXPECT_TRUE(dlg.open());
    dlg.set_text(604, "maint");
    dlg.ok();
  });
  EXPECT_EQ(PASSWORD1BOX(0, 0, 0, "search", "maint", "Cases"), 2);
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].text, "Password Incorrect");

  char out[64] = "";
  // Forty characters are more than an entry takes. Both entries cut them to 32 in the same way, so
  // they still match and the shortened text is what is stored.
  const std::string long_pw(40, 'p');
  d.on_dialog("PASSWORD2", [&](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "Set New Password for Cases");
    dlg.set_text(604, "one");
    dlg.set_text(605, "two");
    dlg.ok();
    EXPECT_TRUE(dlg.open());
    dlg.set_text(604, long_pw);
    dlg.set_text(605, long_pw);
    dlg.ok();
  });
  EXPECT_EQ(PASSWORD2BOX(0, out, 0, 0, "Cases"), 1);
  EXPECT_EQ(std::string(out), std::string(32, 'p'));  // what the entries take
  // The driver keeps the boxes of all the dialogs in this test, and the first is still the one
  // from the PASSWORD dialog, so the newest is looked at.
  EXPECT_EQ(d.boxes().back().text, "Retyped password does not match!");

  d.on_dialog("PASSWORD3", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.text(401), "Unlock");
    dlg.set_text(604, "b");
    dlg.ok();
  });
  // No mode is chosen in this dialog. The result tells which of the two passwords matched, here
  // the second.
  EXPECT_EQ(PASSWORD3BOX(0, "Unlock", 0, 0, "a", "b", "Cases"), 2);

  // A case base's kept form is matched by the text it was made from.
  std::string kept = pelm::password_form("secret");
  d.on_dialog("PASSWORD", [](win::Dialog& dlg) {
    dlg.set_text(604, "secret");
    dlg.ok();
  });
  // The first slot holds the kept form while the dialog is given the plain text. The dialog above
  // matched a plain password, so both forms have to work. The mode is left as it opens, which
  // gives 1.
  EXPECT_EQ(PASSWORD1BOX(0, 0, 0, kept.c_str(), "other", "Cases"), 1);
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, FileExistsPromptEndsWithTheButtonsIdentifier) {
  win::TestDriver d;
  // One button has the identifier 0, so a result of 0 is a regular answer here and the same one
  // that closing the window gives.
  for (int id : {1, 2, 0}) {
    d.on_dialog("OVERWRITE", [id](win::Dialog& dlg) {
      EXPECT_EQ(dlg.text(201), "The file X.RPT exists!");
      // LoadIcon hands out the same shared handle for a system icon each time, so comparing
      // handles is enough to tell which icon is shown.
      EXPECT_EQ(SendMessage(dlg.item(207), STM_GETICON, 0, 0), LoadIcon(0, IDI_EXCLAMATION));
      dlg.click(id);
    });
    EXPECT_EQ(OVERWRITEBOX(0, 150, 150, "X.RPT"), id);
  }
  // Closing the prompt cancels; it does not append.
  d.on_dialog("OVERWRITE", [](win::Dialog& dlg) { SendMessage(dlg.hwnd(), WM_CLOSE, 0, 0); });
  EXPECT_EQ(OVERWRITEBOX(0, 150, 150, "X.RPT"), 0);
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, AboutBoxShowsTheProductAndItsIcon) {
  win::TestDriver d;
  d.on_dialog("ABOUTBOX", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.caption(), "About Pelmora");
    // Only the presence of an icon is tested, as a nonzero handle.
    EXPECT_NE(SendMessage(dlg.item(100), STM_GETICON, 0, 0), 0);
    dlg.ok();
  });
  EXPECT_EQ(ABOUTBOX(0, 0, 0), 0);
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, OptionsAreCheckedFieldByField) {
  win::TestDriver d;
  // Each text has its own buffer, which the dialog reads at the start and overwrites on OK. The
  // fifth, 11, is out of range on purpose, so the first OK is refused although nothing was typed.
  char t[7][129] = {"90", "5", "10", "20", "11", "10", "2"};
  char file[129] = "UNRES", code[3] = "10";
  d.on_dialog("OPTIONS", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.text(807), "11");
    EXPECT_TRUE(dlg.checked(805));
    // The code 10 opens with 805 and 948 checked. Checking 947 turns the second digit into 1, and
    // the code comes back as 11.
    EXPECT_TRUE(dlg.checked(948));
    dlg.ok();
    EXPECT_TRUE(dlg.open());
    dlg.set_text(807, "x");
    dlg.ok();
    dlg.set_text(807, " 3 ");
    dlg.check(947, true);
    dlg.ok();
  });
  EXPECT_EQ(OPTIONBOX(0, 0, 0, t[0], t[1], t[2], t[3], t[4], t[5], t[6], file, code), 1);
  ASSERT_EQ(d.boxes().size(), 2u);
  EXPECT_EQ(d.boxes()[0].text, "Absence Weight must be between 0 and 10");
  EXPECT_EQ(d.boxes()[1].text, "Absence Weight not a valid integer");
  // The blanks are kept here, unlike in the NUMERIC dialog, so whoever reads this text must accept
  // them.
  EXPECT_STREQ(t[4], " 3 ");
  EXPECT_STREQ(code, "11");
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, PreferencesStartFromTheirCodeAndWriteItBack) {
  win::TestDriver d;
  char op[129] = "Ann", user[8] = "ANN", search[8] = "1", maint[8] = "4", cb[129] = "CASES", tb[129] = "CALLS",
       code[8] = "11";
  d.on_dialog("PREFER", [](win::Dialog& dlg) {
    EXPECT_TRUE(dlg.checked(903));
    EXPECT_TRUE(dlg.checked(945));
    EXPECT_EQ(dlg.text(906), "CASES");
    // The code starts as 11 and comes back as 10, so this box belongs to the second digit.
    dlg.check(903, false);
    // Entry 2, counted from zero, becomes the text 2 in maint, while search keeps its value.
    dlg.select(904, 2);
    dlg.click(3);
  });
  // Button 3 ends the dialog with the result 2, so the result is not the identifier of the button.
  EXPECT_EQ(PREFERBOX(0, op, 0, 0, user, search, maint, cb, tb, code), 2);
  EXPECT_STREQ(code, "10");
  EXPECT_STREQ(search, "1");
  EXPECT_STREQ(maint, "2");
  EXPECT_TRUE(d.ok());
}

TEST(HelpDialogs, ReportCriteriaAreWrittenBackForTheReports) {
  win::TestDriver d;
  // The name has eleven characters and is refused on the first OK. The last three buffers get no
  // starting value because the dialog only fills them.
  char report[129] = "TOOLONGNAME", search[251] = "", display[2], kinds[8], statuses[8];
  d.on_dialog("CASEREPORT", [](win::Dialog& dlg) {
    EXPECT_EQ(dlg.text(906), "Cases");
    dlg.ok();
    EXPECT_TRUE(dlg.open());
    dlg.set_text(907, "CASES");
    dlg.set_text(911, "jam");
    dlg.check(938, false);
    dlg.check(942, false);
    dlg.ok();
  });
  EXPECT_EQ(CASERPTBOX(0, 0, 0, "Cases", report, search, display, kinds, statuses, nullptr), 1);
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].caption, "File Error");
  EXPECT_STREQ(report, "CASES");
  EXPECT_STREQ(search, "jam");
  // The digits stand for the boxes left checked. After 938 and 942 are unchecked, the 1 is absent
  // from both lists.
  EXPECT_STREQ(kinds, "023");
  EXPECT_STREQ(statuses, "023");
  EXPECT_STREQ(display, "1");

  char field[32] = "", dates[64], levels[16], include[2];
  d.on_dialog("TRACKREPORT", [](win::Dialog& dlg) {
    dlg.select(912, 1);
    // The first element names std::pair so that the type of the whole list can be deduced. The
    // entries are not in the order of a date: 914, 913 and 915 are month, day and year of the
    // first date, 935, 934 and 936 those of the second.
    for (auto [id, text] : {std::pair{914, "3"}, {913, "1"}, {915, "92"}, {935, "12"}, {934, "31"}, {936, "1999"}})
      dlg.set_text(id, text);
    dlg.check(923, true);
    dlg.check(933, true);
    dlg.ok();
  });
  // The report name and search text written by the case report are passed on, so this dialog
  // starts from a valid name and the first OK succeeds.
  EXPECT_EQ(TRACKRPTBOX(0, 0, 0, "Calls", report, search, field, display, dates, levels, statuses, nullptr, include,
                        nullptr),
            1);
  EXPECT_STREQ(field, "First Name");
  // A two-digit year is widened, 92 to 1992, and a four-digit one is kept. Each date ends with a
  // newline, the last one too.
  EXPECT_STREQ(dates, "3/1/1992\n12/31/1999\n");
  EXPECT_STREQ(levels, "3");
  // The buffer still held 023 from the case report, so this shows that the list is written anew.
  EXPECT_STREQ(statuses, "3");
  EXPECT_STREQ(include, "0");
  EXPECT_TRUE(d.ok());
}

}  // namespace
