// The help desk's dialogs other than the file dialogs (file_dialogs.cpp):
// the file-exists prompt, the question dialogs (yes/no, number, text, list,
// scoring), the password dialogs (which compare what is typed with a case
// base's kept password form), the about box, the options and preferences,
// and the report criteria; and the helpers that every dialog of the library
// shares.  Each family keeps its parameters in one block of the library
// while it is open, so one dialog of a family is open at a time.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

using namespace pelm;

namespace pelm {

// Changes only the position: the size is worked out again from the window's own rectangle, so left
// 100 and right 400 keep a width of 300. The final 0 asks for no repaint, which suits the callers
// here, since they all move the dialog during WM_INITDIALOG.
void place_dialog(HWND dlg, int x, int y) {
  RECT r;
  GetWindowRect(dlg, &r);
  MoveWindow(dlg, x, y, r.right - r.left, r.bottom - r.top, 0);
}

// Returns at most max characters, and longer text is cut. The buffer has one byte more because the
// count given to GetDlgItemText includes the terminator, so a max of 128 uses 129 bytes. It starts
// zeroed, so an empty control gives an empty string.
std::string dialog_text(HWND dlg, int id, int max) {
  std::vector<char> buf(static_cast<size_t>(max) + 1, 0);
  GetDlgItemText(dlg, id, buf.data(), max + 1);
  return buf.data();
}

// Strips only spaces and tabs at both ends. For " 12 " b is 1 and e is 2, so substr(1, 2) gives
// "12". Text with nothing but blanks has no first character to find, and is caught first because
// substr would throw on npos.
std::string trim_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void stop_box(HWND dlg, const char* text) { MessageBox(dlg, text, "Pelmora", MB_OK | MB_ICONSTOP); }

// Returns the value the procedure gave to EndDialog. The dialog is modal, so params may point at
// the caller's local variables, and the procedure instance may be freed only after DialogBoxParam
// has returned.
int16_t run_dialog(HWND owner, const char* name, DLGPROC proc, const void* params) {
  DLGPROC instance_proc = MakeProcInstance(proc, instance());
  int r = DialogBoxParam(instance(), name, owner, instance_proc, reinterpret_cast<LPARAM>(params));
  FreeProcInstance(instance_proc);
  // A dialog that could not be opened gives a negative value, which becomes 0 here, so callers see
  // it as a cancel.
  return static_cast<int16_t>(r < 0 ? 0 : r);
}

// The incoming position is relative to the owner's client area, while place_dialog needs screen
// coordinates. With no owner, or one that is no longer a window, the position is left unchanged
// and so is used as a screen position.
void owner_to_screen(HWND owner, int16_t* x, int16_t* y) {
  if (!owner || !IsWindow(owner)) return;
  POINT pt{*x, *y};
  ClientToScreen(owner, &pt);
  *x = static_cast<int16_t>(pt.x);
  *y = static_cast<int16_t>(pt.y);
}

// Tests the base name after the last colon or slash against the eight-character form. For
// C:\DATA\REPORT.TXT the cut is at index 7, the name is REPORT.TXT and the base REPORT passes. A
// name without a point is its own base, ".TXT" has an empty base and fails, and "A.B.TXT" fails
// because its base "A.B" still holds a point.
bool valid_save_name(const std::string& path) {
  size_t cut = path.find_last_of(":\\/");
  std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  std::string base = name.substr(0, name.rfind('.'));
  if (base.empty() || base.size() > 8) return false;
  return base.find_first_of(" \t\n\r)(*&^%$#@!`<>?.,;'\"") == std::string::npos;
}

}  // namespace pelm

namespace {

// Runs a dialog whose procedure keeps its parameters in a file-wide pointer,
// and clears that pointer once the dialog has ended so that no later message
// reaches parameters that are gone.
template <class P>
int16_t run_clearing(HWND owner, const char* name, DLGPROC proc, const P* params, P*& current) {
  // The pointer is not set here: the procedure takes it from lp in WM_INITDIALOG. Until then it is
  // null, and the procedures that test it leave earlier commands unhandled.
  int16_t r = run_dialog(owner, name, proc, params);
  current = nullptr;
  return r;
}

// ---- file exists -------------------------------------------------------------

struct OverwriteParams {
  int x, y;
  const char* name;
};

}  // namespace

// Ends with the identifier of the pressed button, 0, 1 or 2, as the result. The parameters are
// read only during WM_INITDIALOG, so this dialog needs no file-wide pointer to them.
extern "C" BOOL OVERWRITEPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* p = reinterpret_cast<const OverwriteParams*>(lp);
      SetDlgItemText(dlg, 201, (std::string("The file ") + text_or_empty(p->name) + " exists!").c_str());
      // The icon control shows the exclamation icon.
      SendDlgItemMessage(dlg, 207, STM_SETICON, LoadIcon(0, IDI_EXCLAMATION), 0);
      place_dialog(dlg, p->x, p->y);
      return 1;
    }
    case WM_CLOSE:
      // Closing is Cancel here, not the Append that the cancel identifier (2) stands for.
      EndDialog(dlg, 0);
      return 1;
    case WM_COMMAND:
      if (wp == 0 || wp == 1 || wp == 2) {
        EndDialog(dlg, static_cast<int>(wp));
        return 1;
      }
      return 0;
    default: return 0;
  }
}

// A result of 0 covers the cancel button, closing the window and a dialog that failed to open.
extern "C" int16_t OVERWRITEBOX(HWND owner, int16_t x, int16_t y, const char* file_name) {
  owner_to_screen(owner, &x, &y);
  OverwriteParams p{x, y, file_name};
  return run_dialog(owner, "OVERWRITE", OVERWRITEPROC, &p);
}

// ---- question dialogs ------------------------------------------------------------

namespace {

// Shared by all the question dialogs. Each box function fills it by position and passes null or 0
// for what its dialog does not use, so a field added or moved here changes every one of those
// initializers.
struct QuestionParams {
  const char* question;
  int x, y;
  int current;          // yes/no and scoring: the current code
  // Works both ways: it supplies the answer shown at the start and receives the accepted one.
  // Cancelling leaves it as it was.
  char* answer;         // number, text and list: the answer buffer
  const char* minimum;  // number
  const char* maximum;
  const char* answers;  // list: the answer lines
};
// Set by init_question and cleared by run_clearing, so it is valid only while a question dialog is
// running. It points at a local variable of the box function.
QuestionParams* g_question = nullptr;

// Must come first in a procedure's WM_INITDIALOG branch, since the code after it reads the answer,
// the limits or the current code through g_question.
void init_question(HWND dlg, LPARAM lp) {
  g_question = reinterpret_cast<QuestionParams*>(lp);
  SetDlgItemText(dlg, 401, text_or_empty(g_question->question));
  place_dialog(dlg, g_question->x, g_question->y);
}

// A number: an optional sign or point first, then digits with at most one
// point; a sign alone is not a number.
bool legal_number(const std::string& s) {
  // Checks the whole text because atof, used afterwards, would quietly stop at the first foreign
  // character and read "12abc" as 12.
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  int digits = 0, points = 0;
  for (; i < s.size(); ++i) {
    // The point is counted inside the test itself, so the second one in "1.2.3" raises the count
    // to 2, fails the comparison and falls through to the refusal.
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == '.' && ++points == 1) continue;
    else return false;
  }
  // Refuses texts that passed the loop without a digit, such as "-" or ".".
  return digits > 0;
}

}  // namespace

// Results: 1, 2 or 3 for the three buttons, and 0 for a cancel or for a choice that changes
// nothing.
extern "C" BOOL YESNOPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    return 1;
  }
  if (msg != WM_COMMAND || !g_question) return 0;
  // Any other control gives -1, which is kept apart from the 0 of a cancel so that its messages go
  // back unhandled and do not end the dialog.
  int code = wp == 402 ? 1 : wp == 403 ? 2 : wp == 405 ? 3 : wp == IDCANCEL ? 0 : -1;
  if (code < 0) return 0;
  // Choosing the code that is already current is reported as 0. With current 2, button 403 gives 0
  // and button 402 gives 1, so a caller needs to act only on a nonzero result.
  EndDialog(dlg, code == g_question->current ? 0 : code);
  return 1;
}

extern "C" int16_t YESNOBOX(HWND owner, const char* question, int16_t x, int16_t y, int16_t current) {
  owner_to_screen(owner, &x, &y);
  QuestionParams p{question, x, y, current, nullptr, nullptr, nullptr, nullptr};
  return run_clearing(owner, "YESNO", YESNOPROC, &p, g_question);
}

// Results: 1 for a new answer, 0 for a cancel or an unchanged answer, 3 for button 405. Button 404
// submits the entry, and a refused entry returns without EndDialog, so the dialog stays open for
// correction.
extern "C" BOOL NUMERICPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    std::string range = std::string("Answer (from ") + text_or_empty(g_question->minimum) + " to " +
                        text_or_empty(g_question->maximum) + "):";
    SetDlgItemText(dlg, 801, range.c_str());
    SetDlgItemText(dlg, 406, text_or_empty(g_question->answer));
    return 1;
  }
  if (msg != WM_COMMAND || !g_question) return 0;
  if (wp == 405) {
    EndDialog(dlg, 3);
    return 1;
  }
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp != 404) return 0;
  std::string s = trim_blanks(dialog_text(dlg, 406, 128));
  if (!legal_number(s)) {
    stop_box(dlg, "Not a legal number");
    return 1;
  }
  double v = std::atof(s.c_str());
  const char* lo = text_or_empty(g_question->minimum);
  const char* hi = text_or_empty(g_question->maximum);
  // Both limits are inclusive, and an empty one switches off its own side of the test. With "0"
  // and "10", 10 is accepted and 10.5 refused; with an empty maximum, 10.5 is accepted too.
  if ((*lo && v < std::atof(lo)) || (*hi && v > std::atof(hi))) {
    stop_box(dlg, (std::string("Value must be between ") + lo + " and " + hi + ".").c_str());
    return 1;
  }
  char* answer = g_question->answer;
  // Compares the texts and not the values, so "5.0" in place of "5" counts as a new answer.
  if (answer && *answer && s == answer) {
    EndDialog(dlg, 0);
    return 1;
  }
  // The trimmed text is stored as typed, not reformatted from v. It can be 128 characters long, so
  // the caller's buffer needs room for 129 bytes.
  if (answer) std::strcpy(answer, s.c_str());
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t NUMERICBOX(HWND owner, const char* question, int16_t x, int16_t y, char* answer, const char* minimum,
                              const char* maximum) {
  owner_to_screen(owner, &x, &y);
  QuestionParams p{question, x, y, 0, answer, minimum, maximum, nullptr};
  return run_clearing(owner, "NUMERIC", NUMERICPROC, &p, g_question);
}

// Follows the same result codes as NUMERICPROC, but takes the text untrimmed and unchecked. An
// empty entry is legal: it gives 0 if the answer was empty already, and otherwise 1 with the
// answer emptied.
extern "C" BOOL TEXTQPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    SendDlgItemMessage(dlg, 406, EM_LIMITTEXT, 4095, 0);
    SetDlgItemText(dlg, 406, text_or_empty(g_question->answer));
    return 1;
  }
  if (msg != WM_COMMAND || !g_question) return 0;
  if (wp == 405 || wp == IDCANCEL) {
    EndDialog(dlg, wp == 405 ? 3 : 0);
    return 1;
  }
  if (wp != 404) return 0;
  // Reads as many characters as the edit was limited to. The caller's answer buffer therefore
  // needs 4096 bytes with the terminator.
  std::string s = dialog_text(dlg, 406, 4095);
  char* answer = g_question->answer;
  if (answer && s == answer) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (answer) std::strcpy(answer, s.c_str());
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t TEXTQBOX(HWND owner, const char* question, int16_t x, int16_t y, char* answer) {
  owner_to_screen(owner, &x, &y);
  QuestionParams p{question, x, y, 0, answer, nullptr, nullptr, nullptr};
  return run_clearing(owner, "TEXTQ", TEXTQPROC, &p, g_question);
}

namespace {

// Copies the list's selection into the answer: 1 when it differs, 0 when
// the same, -1 when nothing is selected.
int take_selection(HWND dlg) {
  // The list box answers with a negative value when nothing is selected, and the answer is then
  // left untouched.
  LRESULT sel = SendDlgItemMessage(dlg, 407, LB_GETCURSEL, 0, 0);
  if (sel < 0) return -1;
  char buf[512] = {};
  SendDlgItemMessage(dlg, 407, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
  char* answer = g_question->answer;
  if (answer && std::strcmp(answer, buf) == 0) return 0;
  if (answer) std::strcpy(answer, buf);
  return 1;
}

}  // namespace

extern "C" BOOL LISTQPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    std::string all = text_or_empty(g_question->answers), line;
    // The added line feed makes the loop flush the last line, which may have no ending of its own.
    // A carriage return and line feed pair leaves an empty line between them, which is skipped, so
    // "Red\r\nBlue" gives just two entries.
    for (char c : all + "\n") {
      if (c == '\r' || c == '\n') {
        if (!line.empty())
          SendDlgItemMessage(dlg, 407, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        line.clear();
      } else {
        line += c;
      }
    }
    // The first entry is the fallback selection. It is replaced below only if the current answer
    // is found in the list.
    SendDlgItemMessage(dlg, 407, LB_SETCURSEL, 0, 0);
    const char* current = g_question->answer;
    if (current && *current) {
      // Starting from -1 searches the whole list from its top, and the exact form keeps "Red" from
      // selecting "Red Hat".
      LRESULT i = SendDlgItemMessage(dlg, 407, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(current));
      if (i >= 0) SendDlgItemMessage(dlg, 407, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
    return 1;
  }
  if (msg != WM_COMMAND || !g_question) return 0;
  if (wp == 405 || wp == IDCANCEL) {
    EndDialog(dlg, wp == 405 ? 3 : 0);
    return 1;
  }
  // The notification code is taken from the high word of lp, as 16-bit Windows packs WM_COMMAND,
  // and wp is compared whole as the bare control identifier. The other procedures rely on the same
  // layout when they compare wp.
  if (wp == 407 && HIWORD(lp) == LBN_DBLCLK) {
    if (take_selection(dlg) >= 0) EndDialog(dlg, 1);
    return 1;
  }
  if (wp != 404) return 0;
  int r = take_selection(dlg);
  // The missing selection has to be caught here: passed to EndDialog, the -1 would be turned into
  // 0 by run_dialog and look like a cancel.
  if (r < 0) {
    stop_box(dlg, "No Item Selected");
    return 1;
  }
  EndDialog(dlg, r);
  return 1;
}

extern "C" int16_t LISTQBOX(HWND owner, const char* question, int16_t x, int16_t y, const char* answers, char* answer) {
  owner_to_screen(owner, &x, &y);
  QuestionParams p{question, x, y, 0, answer, nullptr, nullptr, answers};
  return run_clearing(owner, "LISTQ", LISTQPROC, &p, g_question);
}

// Ends with the chosen code from 1 to 4, or 0 for a cancel. Unlike YESNOPROC, it returns the code
// even when it equals the current one.
extern "C" BOOL ABSOLUTEPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    int current = g_question->current;
    // Button identifiers are 700 plus the code, so a current code of 3 checks 703. A code outside
    // 1 to 4, such as 0 for none yet, checks 701.
    CheckRadioButton(dlg, 701, 704, 700 + (current >= 1 && current <= 4 ? current : 1));
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  if (wp == IDOK) {
    int r = 1;
    for (int id = 701; id <= 704; ++id)
      if (IsDlgButtonChecked(dlg, id)) r = id - 700;
    EndDialog(dlg, r);
    return 1;
  }
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  return 0;
}

extern "C" int16_t ABSOLUTEBOX(HWND owner, const char* question, int16_t x, int16_t y, int16_t current) {
  owner_to_screen(owner, &x, &y);
  QuestionParams p{question, x, y, current, nullptr, nullptr, nullptr, nullptr};
  return run_clearing(owner, "ABSOLUTE", ABSOLUTEPROC, &p, g_question);
}

// ---- password dialogs -------------------------------------------------------------

namespace {

// One block for the three password dialogs, filled by position. The strings belong to the caller,
// and only out is written to.
struct PasswordParams {
  int x, y;
  // This and second are passed to password_matches as the kept form, while the typed text is
  // passed as it is.
  const char* first;   // search-mode password, or the first of PASSWORD3
  const char* second;  // maintenance-mode password, or the second
  const char* name;
  const char* prompt;
  char* out;  // PASSWORD2: the new password
};
PasswordParams* g_password = nullptr;

// The entries show "+" for each character and take LIMIT characters.
void init_password(HWND dlg, LPARAM lp, const char* caption, int limit, std::initializer_list<int> entries) {
  // Set before anything else, because the caption and the position below, and the rest of the
  // caller's start-up code, read through it.
  g_password = reinterpret_cast<PasswordParams*>(lp);
  SetWindowText(dlg, (std::string(caption) + text_or_empty(g_password->name)).c_str());
  for (int id : entries) {
    SendDlgItemMessage(dlg, id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
    SendDlgItemMessage(dlg, id, EM_SETPASSWORDCHAR, '+', 0);
  }
  place_dialog(dlg, g_password->x, g_password->y);
}

// What was typed is cleared from the dialog's memory as soon as it has been compared.
struct Typed {
  std::string text;
  Typed(HWND dlg, int id) : text(dialog_text(dlg, id, 64)) {}
  // Being a destructor, this runs on every way out of a procedure, whether the entry was accepted
  // or refused.
  ~Typed() {
    // The writes go through a volatile pointer because the string is about to be destroyed, and a
    // compiler could otherwise drop them as having no effect.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

// Callers return without EndDialog after this, so the dialog stays open. The focus is moved only
// after the message box has been dismissed, so that the user is back in the entry at fault.
void refuse(HWND dlg, const char* text, int id) {
  stop_box(dlg, text);
  SetFocus(GetDlgItem(dlg, id));
  SendDlgItemMessage(dlg, id, EM_SETSEL, 0, -1);
}

}  // namespace

// The result tells which mode was unlocked: 1 for search, 2 for maintenance. The checked radio
// button decides which of the two kept passwords the entry is compared with, so a correct password
// for the other mode is refused.
extern "C" BOOL PASSWORD1PROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_password(dlg, lp, "Enter Current Password for ", 32, {604});
    CheckRadioButton(dlg, 601, 602, 601);
    return 1;
  }
  if (msg != WM_COMMAND || !g_password) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp != IDOK) return 0;
  bool maintenance = IsDlgButtonChecked(dlg, 602) != 0;
  Typed typed(dlg, 604);
  if (password_matches(typed.text.c_str(), maintenance ? g_password->second : g_password->first)) {
    // Empties the edit control itself before the dialog ends, since Typed clears only the copy
    // that was read from it.
    SetDlgItemText(dlg, 604, "");
    EndDialog(dlg, maintenance ? 2 : 1);
  } else {
    refuse(dlg, "Password Incorrect", 604);
  }
  return 1;
}

extern "C" int16_t PASSWORD1BOX(HWND owner, int16_t x, int16_t y, const char* search_password,
                                const char* maintenance_password, const char* name) {
  owner_to_screen(owner, &x, &y);
  PasswordParams p{x, y, search_password, maintenance_password, name, nullptr, nullptr};
  return run_clearing(owner, "PASSWORD", PASSWORD1PROC, &p, g_password);
}

// Asks for the new password twice and ends with 1 only when both entries agree exactly. Two empty
// entries agree as well, so a result of 1 can come with an empty password.
extern "C" BOOL PASSWORD2PROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_password(dlg, lp, "Set New Password for ", 32, {604, 605});
    return 1;
  }
  if (msg != WM_COMMAND || !g_password) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp != IDOK) return 0;
  Typed a(dlg, 604), b(dlg, 605);
  if (a.text != b.text) {
    refuse(dlg, "Retyped password does not match!", 605);
    return 1;
  }
  // Typed reads up to 64 characters, so the cut to 32 here is what bounds the copy: the caller's
  // buffer needs 33 bytes.
  if (g_password->out) std::strcpy(g_password->out, a.text.substr(0, 32).c_str());
  SetDlgItemText(dlg, 604, "");
  SetDlgItemText(dlg, 605, "");
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t PASSWORD2BOX(HWND owner, char* new_password, int16_t x, int16_t y, const char* name) {
  owner_to_screen(owner, &x, &y);
  PasswordParams p{x, y, nullptr, nullptr, name, nullptr, new_password};
  return run_clearing(owner, "PASSWORD2", PASSWORD2PROC, &p, g_password);
}

// Has no mode to choose: the entry is tried against both kept passwords, and the result is the
// number of the one that matched.
extern "C" BOOL PASSWORD3PROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_password(dlg, lp, "Enter Password for ", 32, {604});
    SetDlgItemText(dlg, 401, text_or_empty(g_password->prompt));
    return 1;
  }
  if (msg != WM_COMMAND || !g_password) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp != IDOK) return 0;
  Typed typed(dlg, 604);
  // The first password is tried first, so an entry that matches both gives 1.
  int r = password_matches(typed.text.c_str(), g_password->first)    ? 1
          : password_matches(typed.text.c_str(), g_password->second) ? 2
                                                                      : 0;
  if (r) {
    SetDlgItemText(dlg, 604, "");
    EndDialog(dlg, r);
  } else {
    refuse(dlg, "Password Incorrect", 604);
  }
  return 1;
}

extern "C" int16_t PASSWORD3BOX(HWND owner, const char* prompt, int16_t x, int16_t y, const char* first,
                                const char* second, const char* name) {
  owner_to_screen(owner, &x, &y);
  PasswordParams p{x, y, first, second, name, prompt, nullptr};
  return run_clearing(owner, "PASSWORD3", PASSWORD3PROC, &p, g_password);
}

// ---- about box ----------------------------------------------------------------------

namespace {

struct PlaceParams {
  int x, y;
};

}  // namespace

// Reads its parameters only during WM_INITDIALOG, so no file-wide pointer has to be kept or
// cleared for it.
extern "C" BOOL ABOUTPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    const auto* p = reinterpret_cast<const PlaceParams*>(lp);
    SendDlgItemMessage(dlg, 100, STM_SETICON, LoadIcon(instance(), "PelmoraIcon"), 0);
    place_dialog(dlg, p->x, p->y);
    return 1;
  }
  if (msg == WM_COMMAND && (wp == IDOK || wp == IDCANCEL)) {
    EndDialog(dlg, 0);
    return 1;
  }
  return 0;
}

extern "C" int16_t ABOUTBOX(HWND owner, int16_t x, int16_t y) {
  owner_to_screen(owner, &x, &y);
  PlaceParams p{x, y};
  run_dialog(owner, "ABOUTBOX", ABOUTPROC, &p);
  return 0;
}

// ---- options and preferences ----------------------------------------------------------

namespace {

// Copies the edit ID into OUT (the caller's 128-character text).
void take_text(HWND dlg, int id, char* out, int max = 128) {
  if (out) std::strcpy(out, dialog_text(dlg, id, max).c_str());
}

struct OptionParams {
  int x, y;
  char* texts[7];  // acceptance, maximum cases, minimum score, description percent, absence, match, mismatch
  char* unresolved_file;
  // Two characters, each '0' or '1', and a terminator, so the buffer needs 3 bytes.
  char* unresolved_code;
};
OptionParams* g_options = nullptr;

// The edits of the option texts, in the order of OptionParams::texts.
const int kOptionEdits[7] = {803, 802, 801, 806, 807, 808, 809};

// Checked on OK in this order, each with its name and range.
const struct {
  int edit;
  const char* name;
  int lo, hi;
} kOptionChecks[7] = {{803, "Acceptance", 1, 100},
                      {801, "Minimum Display Score", -100, 100},
                      {802, "Maximum Cases Displayed", 1, 100},
                      {806, "Case Description Percent", 1, 100},
                      {807, "Absence Weight", 0, 10},
                      {808, "Default Match Weight", 1, 100},
                      {809, "Default Mismatch Weight", 0, 100}};

}  // namespace

// The caller's texts are all left alone until every check has passed, so a cancel or a refused
// value changes none of them.
extern "C" BOOL OPTIONPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    g_options = reinterpret_cast<OptionParams*>(lp);
    for (int i = 0; i < 7; ++i) {
      SendDlgItemMessage(dlg, kOptionEdits[i], EM_LIMITTEXT, 128, 0);
      SetDlgItemText(dlg, kOptionEdits[i], text_or_empty(g_options->texts[i]));
    }
    SetDlgItemText(dlg, 201, text_or_empty(g_options->unresolved_file));
    const char* code = text_or_empty(g_options->unresolved_code);
    // A missing character counts as '0'. The code "10" checks 805 and 948, and an empty one checks
    // 804 and 948; the two characters are built again from 805 and 947 on OK.
    char tens = code[0] ? code[0] : '0', units = code[0] && code[1] ? code[1] : '0';
    CheckRadioButton(dlg, 804, 805, tens == '1' ? 805 : 804);
    CheckRadioButton(dlg, 947, 948, units == '1' ? 947 : 948);
    place_dialog(dlg, g_options->x, g_options->y);
    return 1;
  }
  if (msg != WM_COMMAND || !g_options) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp == 400) {
    find_file_into(dlg, 4, 201);
    return 1;
  }
  if (wp != IDOK) return 0;
  // Stops at the first value that fails, reports it and puts the focus on its edit, so the user
  // corrects one value at a time.
  for (const auto& c : kOptionChecks) {
    std::string s = trim_blanks(dialog_text(dlg, c.edit, 128));
    // Needed because strtol gives 0 for text without a number, and 0 lies within some ranges, such
    // as 0 to 10 for Absence Weight. "7" and "-5" pass, while "-" and "abc" are refused.
    bool starts = !s.empty() && ((s[0] >= '0' && s[0] <= '9') ||
                                 ((s[0] == '+' || s[0] == '-') && s.size() > 1 && s[1] >= '0' && s[1] <= '9'));
    char text[200];
    if (!starts) {
      std::snprintf(text, sizeof text, "%s not a valid integer", c.name);
    } else {
      long v = std::strtol(s.c_str(), nullptr, 10);
      // The only way on to the next check. For Acceptance, 75 continues here, while 101 falls
      // through to the range message and the refusal below.
      if (v >= c.lo && v <= c.hi) continue;
      std::snprintf(text, sizeof text, "%s must be between %d and %d", c.name, c.lo, c.hi);
    }
    stop_box(dlg, text);
    SetFocus(GetDlgItem(dlg, c.edit));
    return 1;
  }
  for (int i = 0; i < 7; ++i) take_text(dlg, kOptionEdits[i], g_options->texts[i]);
  take_text(dlg, 201, g_options->unresolved_file);
  if (g_options->unresolved_code) {
    g_options->unresolved_code[0] = IsDlgButtonChecked(dlg, 805) ? '1' : '0';
    g_options->unresolved_code[1] = IsDlgButtonChecked(dlg, 947) ? '1' : '0';
    g_options->unresolved_code[2] = 0;
  }
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t OPTIONBOX(HWND owner, int16_t x, int16_t y, char* acceptance, char* max_cases, char* min_score,
                             char* description_percent, char* absence_weight, char* match_weight,
                             char* mismatch_weight, char* unresolved_file, char* unresolved_code) {
  owner_to_screen(owner, &x, &y);
  // The inner list must follow the order of OptionParams::texts, which pairs by index with
  // kOptionEdits. That order has the maximum cases before the minimum score, unlike kOptionChecks.
  OptionParams p{x, y, {acceptance, max_cases, min_score, description_percent, absence_weight, match_weight,
                         mismatch_weight}, unresolved_file, unresolved_code};
  int16_t r = run_dialog(owner, "OPTIONS", OPTIONPROC, &p);
  g_options = nullptr;
  return r;
}

namespace {

struct PreferParams {
  int x, y;
  char *operator_name, *user_id, *search_index, *maint_index, *case_base, *tracking_base, *options;
};
PreferParams* g_prefer = nullptr;
// Carry the choices from PREFERPROC to PREFERBOX, which writes them into the caller's texts after
// the dialog has ended. Each accepted dialog sets all three first.
int g_prefer_search = 0, g_prefer_maint = 2, g_prefer_code = 0;

}  // namespace

// Ends with 1 for OK, 2 for button 3 and 0 for a cancel. OK and button 3 store exactly the same
// things, so only the result tells the caller which was pressed.
extern "C" BOOL PREFERPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    g_prefer = reinterpret_cast<PreferParams*>(lp);
    const struct {
      int id, limit;
      const char* text;
    } edits[] = {{901, 128, g_prefer->operator_name}, {902, 7, g_prefer->user_id},
                 {906, 128, g_prefer->case_base}, {907, 128, g_prefer->tracking_base}};
    for (const auto& e : edits) {
      SendDlgItemMessage(dlg, e.id, EM_LIMITTEXT, static_cast<WPARAM>(e.limit), 0);
      if (e.text) SetDlgItemText(dlg, e.id, e.text);
    }
    for (const char* m : {"Tracking", "Search"})
      SendDlgItemMessage(dlg, 905, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m));
    for (const char* m : {"Tracking", "Search", "Question", "Action", "Case"})
      SendDlgItemMessage(dlg, 904, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m));
    // The stored indexes are decimal texts giving a position in the list filled above. An empty
    // text reads as 0 and selects the first entry.
    SendDlgItemMessage(dlg, 905, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(text_or_empty(g_prefer->search_index))), 0);
    SendDlgItemMessage(dlg, 904, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(text_or_empty(g_prefer->maint_index))), 0);
    // Two decimal digits, each used as a switch: the units digit is the check box 903 and the tens
    // digit the radio button 945. A text of "10" leaves 903 clear and checks 945.
    int code = std::atoi(text_or_empty(g_prefer->options));
    CheckDlgButton(dlg, 903, code % 10 ? 1 : 0);
    CheckRadioButton(dlg, 945, 946, (code / 10) % 10 ? 945 : 946);
    place_dialog(dlg, g_prefer->x, g_prefer->y);
    return 1;
  }
  if (msg != WM_COMMAND || !g_prefer) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp == 908 || wp == 909) {
    find_file_into(dlg, wp == 908 ? 1 : 2, wp == 908 ? 906 : 907);
    return 1;
  }
  if (wp != IDOK && wp != 3) return 0;
  take_text(dlg, 901, g_prefer->operator_name);
  take_text(dlg, 902, g_prefer->user_id, 7);
  take_text(dlg, 906, g_prefer->case_base);
  take_text(dlg, 907, g_prefer->tracking_base);
  // The reverse of the reading at start-up: 903 adds 1 and 945 adds 10, so both together give 11.
  g_prefer_code = (IsDlgButtonChecked(dlg, 903) ? 1 : 0) + (IsDlgButtonChecked(dlg, 945) ? 10 : 0);
  LRESULT s = SendDlgItemMessage(dlg, 905, CB_GETCURSEL, 0, 0), m = SendDlgItemMessage(dlg, 904, CB_GETCURSEL, 0, 0);
  // A negative answer means that no entry is selected, and is replaced by the same values the
  // variables start with, 0 for search and 2 for maintenance.
  g_prefer_search = s < 0 ? 0 : static_cast<int>(s);
  g_prefer_maint = m < 0 ? 2 : static_cast<int>(m);
  EndDialog(dlg, wp == IDOK ? 1 : 2);
  return 1;
}

extern "C" int16_t PREFERBOX(HWND owner, char* operator_name, int16_t x, int16_t y, char* user_id, char* search_index,
                             char* maint_index, char* case_base, char* tracking_base, char* options) {
  owner_to_screen(owner, &x, &y);
  PreferParams p{x, y, operator_name, user_id, search_index, maint_index, case_base, tracking_base, options};
  int16_t r = run_dialog(owner, "PREFER", PREFERPROC, &p);
  g_prefer = nullptr;
  // Any other result means a cancel or a dialog that did not open, and the caller's index and
  // option texts then stay as they were.
  if (r == 1 || r == 2) {
    if (search_index) std::sprintf(search_index, "%d", g_prefer_search);
    if (maint_index) std::sprintf(maint_index, "%d", g_prefer_maint);
    // The two-digit form keeps the leading zero, so a code of 1 is written as "01".
    if (options) std::sprintf(options, "%02d", g_prefer_code);
  }
  return r;
}

// ---- report criteria -------------------------------------------------------------------

namespace {

// Turns a run of check boxes into one digit for each checked box, counted from the first. With 937
// and 939 checked in 937 to 940 the result is "02", and with none it is empty. A run may have at
// most ten boxes, or the offset would no longer be a single digit.
std::string checked_digits(HWND dlg, int first, int last) {
  std::string digits;
  for (int id = first; id <= last; ++id)
    if (IsDlgButtonChecked(dlg, id)) digits += static_cast<char>('0' + (id - first));
  return digits;
}

// Shared by the two report dialogs and filled by position; each box function passes null for the
// fields its report lacks, and the procedures skip a null text when writing back.
struct ReportParams {
  int x, y;
  const char* base_name;
  char *report, *search, *field, *display, *dates, *levels, *statuses, *include_text;
  char *kinds;  // case report
};
ReportParams* g_report = nullptr;

void init_report(HWND dlg, LPARAM lp) {
  g_report = reinterpret_cast<ReportParams*>(lp);
  SetDlgItemText(dlg, 906, text_or_empty(g_report->base_name));
  SetDlgItemText(dlg, 907, text_or_empty(g_report->report));
  SetDlgItemText(dlg, 911, text_or_empty(g_report->search));
  // The display box starts checked whatever the caller's display text holds; that text is only
  // written, in take_report.
  CheckDlgButton(dlg, 910, 1);
  place_dialog(dlg, g_report->x, g_report->y);
}

// The report name checked and the common texts written back; false when refused.
bool take_report(HWND dlg) {
  // The name is checked before anything is written, so a refusal leaves the caller's texts
  // untouched and the dialog open.
  std::string name = trim_blanks(dialog_text(dlg, 907, 128));
  if (!valid_save_name(name)) {
    MessageBox(dlg, "File name or path is invalid.", "File Error", MB_OK | MB_ICONSTOP);
    return false;
  }
  if (g_report->report) std::strcpy(g_report->report, name.c_str());
  take_text(dlg, 911, g_report->search, 250);
  if (g_report->display) std::strcpy(g_report->display, IsDlgButtonChecked(dlg, 910) ? "1" : "0");
  return true;
}

}  // namespace

extern "C" BOOL CASERPTPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_report(dlg, lp);
    for (int id = 937; id <= 944; ++id) CheckDlgButton(dlg, id, 1);
    return 1;
  }
  if (msg != WM_COMMAND || !g_report) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  // The order of the tests matters: only OK reaches take_report, so other commands neither check
  // nor store anything and return 0. A refused OK returns 1, as handled, without ending the
  // dialog.
  if (wp != IDOK || !take_report(dlg)) return wp == IDOK;
  // Both runs have four boxes, so each text is at most "0123", which is also the result when the
  // user leaves the initial checks alone.
  if (g_report->kinds) std::strcpy(g_report->kinds, checked_digits(dlg, 937, 940).c_str());
  if (g_report->statuses) std::strcpy(g_report->statuses, checked_digits(dlg, 941, 944).c_str());
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t CASERPTBOX(HWND owner, int16_t x, int16_t y, const char* case_base, char* report, char* search,
                              char* display, char* kinds, char* statuses, char* /*unused*/) {
  owner_to_screen(owner, &x, &y);
  ReportParams p{x, y, case_base, report, search, nullptr, display, nullptr, nullptr, statuses, nullptr, kinds};
  int16_t r = run_dialog(owner, "CASEREPORT", CASERPTPROC, &p);
  g_report = nullptr;
  return r;
}

extern "C" BOOL TRACKRPTPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_report(dlg, lp);
    for (const char* f : {"Last Name", "First Name", "Title", "Company", "Address", "City", "State", "Zip", "Phone",
                          "Customer ID", "Call ID", "Assigned To", "Call Record"})
      SendDlgItemMessage(dlg, 912, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
    // CB_SELECTSTRING, started from -1, looks from the top for an entry that begins with the given
    // text. With no field given, the box starts without a selection.
    if (g_report->field && *g_report->field)
      SendDlgItemMessage(dlg, 912, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(g_report->field));
    return 1;
  }
  if (msg != WM_COMMAND || !g_report) return 0;
  if (wp == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (wp != IDOK || !take_report(dlg)) return wp == IDOK;
  if (g_report->field) {
    LRESULT sel = SendDlgItemMessage(dlg, 912, CB_GETCURSEL, 0, 0);
    // Cleared first, so that without a selection the caller gets an empty field and not the old
    // one.
    g_report->field[0] = 0;
    if (sel >= 0)
      SendDlgItemMessage(dlg, 912, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(g_report->field));
  }
  // An empty or non-numeric entry reads as 0, which is passed on without a message.
  auto number = [&](int id) { return std::atoi(dialog_text(dlg, id, 16).c_str()); };
  // Years below 100 are counted from 1900: 95 becomes 1995, 1996 stays as it is, and an empty
  // entry becomes 1900.
  auto year = [&](int id) {
    int y = number(id);
    return y < 100 ? y + 1900 : y;
  };
  // Writes two dates, each ended by a line feed. The second control of each group is printed
  // before the first: with 12 in 913, 3 in 914 and 95 in 915, the first line is "3/12/1995".
  if (g_report->dates)
    std::sprintf(g_report->dates, "%d/%d/%d\n%d/%d/%d\n", number(914), number(913), year(915), number(935),
                 number(934), year(936));
  // Ten boxes are the most that checked_digits can number, so this text can hold all the digits
  // from 0 to 9 and needs 11 bytes.
  if (g_report->levels) std::strcpy(g_report->levels, checked_digits(dlg, 920, 929).c_str());
  if (g_report->statuses) std::strcpy(g_report->statuses, checked_digits(dlg, 930, 933).c_str());
  if (g_report->include_text) std::strcpy(g_report->include_text, IsDlgButtonChecked(dlg, 949) ? "1" : "0");
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t TRACKRPTBOX(HWND owner, int16_t x, int16_t y, const char* tracking_base, char* report, char* search,
                               char* field, char* display, char* dates, char* levels, char* statuses,
                               char* /*unused*/, char* include_text, char* /*unused2*/) {
  owner_to_screen(owner, &x, &y);
  ReportParams p{x, y, tracking_base, report, search, field, display, dates, levels, statuses, include_text, nullptr};
  int16_t r = run_dialog(owner, "TRACKREPORT", TRACKRPTPROC, &p);
  g_report = nullptr;
  return r;
}
