// The help desk's dialogs: the file-exists prompt, the question dialogs
// (yes/no, number, text, list, scoring) and the password dialogs.  Each
// family keeps its parameters in one block of the library while it is open,
// so one dialog of a family is open at a time.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

using namespace pelm;

namespace {

void place(HWND dlg, int x, int y) {
  RECT r;
  GetWindowRect(dlg, &r);
  MoveWindow(dlg, x, y, r.right - r.left, r.bottom - r.top, 0);
}

std::string item_text(HWND dlg, int id, int max = 4096) {
  std::vector<char> buf(static_cast<size_t>(max) + 1, 0);
  GetDlgItemText(dlg, id, buf.data(), max + 1);
  return buf.data();
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void stop_box(HWND dlg, const char* text) { MessageBox(dlg, text, "Pelmora", MB_OK | MB_ICONSTOP); }

int16_t run(const char* name, DLGPROC proc, const void* params) {
  int r = DialogBoxParam(instance(), name, 0, proc, reinterpret_cast<LPARAM>(params));
  return static_cast<int16_t>(r < 0 ? 0 : r);
}

// ---- file exists -------------------------------------------------------------

struct OverwriteParams {
  int x, y;
  const char* name;
};

}  // namespace

extern "C" BOOL OVERWRITEPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* p = reinterpret_cast<const OverwriteParams*>(lp);
      SetDlgItemText(dlg, 201, (std::string("The file ") + text_or_empty(p->name) + " exists!").c_str());
      place(dlg, p->x, p->y);
      return 1;
    }
    case WM_COMMAND:
      if (wp == 0 || wp == 1 || wp == 2) {
        EndDialog(dlg, static_cast<int>(wp));
        return 1;
      }
      return 0;
    default: return 0;
  }
}

extern "C" int16_t OVERWRITEBOX(int16_t x, int16_t y, const char* file_name) {
  OverwriteParams p{x, y, file_name};
  return run("OVERWRITE", OVERWRITEPROC, &p);
}

// ---- question dialogs ------------------------------------------------------------

namespace {

struct QuestionParams {
  const char* question;
  int x, y;
  int current;          // yes/no and scoring: the current code
  char* answer;         // number, text and list: the answer buffer
  const char* minimum;  // number
  const char* maximum;
  const char* answers;  // list: the answer lines
};
QuestionParams* g_question = nullptr;

void init_question(HWND dlg, LPARAM lp) {
  g_question = reinterpret_cast<QuestionParams*>(lp);
  SetDlgItemText(dlg, 401, text_or_empty(g_question->question));
  place(dlg, g_question->x, g_question->y);
}

// A number: an optional sign or point first, then digits with at most one
// point; a sign alone is not a number.
bool legal_number(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  int digits = 0, points = 0;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == '.' && ++points == 1) continue;
    else return false;
  }
  return digits > 0;
}

}  // namespace

extern "C" BOOL YESNOPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    return 1;
  }
  if (msg != WM_COMMAND || !g_question) return 0;
  int code = wp == 402 ? 1 : wp == 403 ? 2 : wp == 405 ? 3 : wp == IDCANCEL ? 0 : -1;
  if (code < 0) return 0;
  EndDialog(dlg, code == g_question->current ? 0 : code);
  return 1;
}

extern "C" int16_t YESNOBOX(const char* question, int16_t x, int16_t y, int16_t current) {
  QuestionParams p{question, x, y, current, nullptr, nullptr, nullptr, nullptr};
  int16_t r = run("YESNO", YESNOPROC, &p);
  g_question = nullptr;
  return r;
}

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
  std::string s = trimmed(item_text(dlg, 406, 128));
  if (!legal_number(s)) {
    stop_box(dlg, "Not a legal number");
    return 1;
  }
  double v = std::atof(s.c_str());
  const char* lo = text_or_empty(g_question->minimum);
  const char* hi = text_or_empty(g_question->maximum);
  if ((*lo && v < std::atof(lo)) || (*hi && v > std::atof(hi))) {
    stop_box(dlg, (std::string("Value must be between ") + lo + " and " + hi + ".").c_str());
    return 1;
  }
  char* answer = g_question->answer;
  if (answer && *answer && s == answer) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (answer) std::strcpy(answer, s.c_str());
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t NUMERICBOX(const char* question, int16_t x, int16_t y, char* answer, const char* minimum,
                              const char* maximum) {
  QuestionParams p{question, x, y, 0, answer, minimum, maximum, nullptr};
  int16_t r = run("NUMERIC", NUMERICPROC, &p);
  g_question = nullptr;
  return r;
}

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
  std::string s = item_text(dlg, 406, 4095);
  char* answer = g_question->answer;
  if (answer && s == answer) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (answer) std::strcpy(answer, s.c_str());
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t TEXTQBOX(const char* question, int16_t x, int16_t y, char* answer) {
  QuestionParams p{question, x, y, 0, answer, nullptr, nullptr, nullptr};
  int16_t r = run("TEXTQ", TEXTQPROC, &p);
  g_question = nullptr;
  return r;
}

namespace {

// Copies the list's selection into the answer: 1 when it differs, 0 when
// the same, -1 when nothing is selected.
int take_selection(HWND dlg) {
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
    for (char c : all + "\n") {
      if (c == '\r' || c == '\n') {
        if (!line.empty())
          SendDlgItemMessage(dlg, 407, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        line.clear();
      } else {
        line += c;
      }
    }
    SendDlgItemMessage(dlg, 407, LB_SETCURSEL, 0, 0);
    const char* current = g_question->answer;
    if (current && *current) {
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
  if (wp == 407 && HIWORD(lp) == LBN_DBLCLK) {
    if (take_selection(dlg) >= 0) EndDialog(dlg, 1);
    return 1;
  }
  if (wp != 404) return 0;
  int r = take_selection(dlg);
  if (r < 0) {
    stop_box(dlg, "No Item Selected");
    return 1;
  }
  EndDialog(dlg, r);
  return 1;
}

extern "C" int16_t LISTQBOX(const char* question, int16_t x, int16_t y, const char* answers, char* answer) {
  QuestionParams p{question, x, y, 0, answer, nullptr, nullptr, answers};
  int16_t r = run("LISTQ", LISTQPROC, &p);
  g_question = nullptr;
  return r;
}

extern "C" BOOL ABSOLUTEPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_question(dlg, lp);
    int current = g_question->current;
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

extern "C" int16_t ABSOLUTEBOX(const char* question, int16_t x, int16_t y, int16_t current) {
  QuestionParams p{question, x, y, current, nullptr, nullptr, nullptr, nullptr};
  int16_t r = run("ABSOLUTE", ABSOLUTEPROC, &p);
  g_question = nullptr;
  return r;
}

// ---- password dialogs -------------------------------------------------------------

namespace {

struct PasswordParams {
  int x, y;
  const char* first;   // search-mode password, or the first of PASSWORD3
  const char* second;  // maintenance-mode password, or the second
  const char* name;
  const char* prompt;
  char* out;  // PASSWORD2: the new password
};
PasswordParams* g_password = nullptr;

// The entries show "+" for each character and take LIMIT characters.
void init_password(HWND dlg, LPARAM lp, const char* caption, int limit, std::initializer_list<int> entries) {
  g_password = reinterpret_cast<PasswordParams*>(lp);
  SetWindowText(dlg, (std::string(caption) + text_or_empty(g_password->name)).c_str());
  for (int id : entries) {
    SendDlgItemMessage(dlg, id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
    SendDlgItemMessage(dlg, id, EM_SETPASSWORDCHAR, '+', 0);
  }
  place(dlg, g_password->x, g_password->y);
}

// What was typed is cleared from the dialog's memory as soon as it has been compared.
struct Typed {
  std::string text;
  Typed(HWND dlg, int id) : text(item_text(dlg, id, 64)) {}
  ~Typed() {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

void refuse(HWND dlg, const char* text, int id) {
  stop_box(dlg, text);
  SetFocus(GetDlgItem(dlg, id));
  SendDlgItemMessage(dlg, id, EM_SETSEL, 0, -1);
}

}  // namespace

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
  if (typed.text == text_or_empty(maintenance ? g_password->second : g_password->first)) {
    SetDlgItemText(dlg, 604, "");
    EndDialog(dlg, maintenance ? 2 : 1);
  } else {
    refuse(dlg, "Password Incorrect", 604);
  }
  return 1;
}

extern "C" int16_t PASSWORD1BOX(int16_t x, int16_t y, const char* search_password, const char* maintenance_password,
                                const char* name) {
  PasswordParams p{x, y, search_password, maintenance_password, name, nullptr, nullptr};
  int16_t r = run("PASSWORD", PASSWORD1PROC, &p);
  g_password = nullptr;
  return r;
}

extern "C" BOOL PASSWORD2PROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    // The case base keeps 20 characters of a password: no longer one can be set.
    init_password(dlg, lp, "Set New Password for ", 20, {604, 605});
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
  if (g_password->out) std::strcpy(g_password->out, a.text.substr(0, 20).c_str());
  SetDlgItemText(dlg, 604, "");
  SetDlgItemText(dlg, 605, "");
  EndDialog(dlg, 1);
  return 1;
}

extern "C" int16_t PASSWORD2BOX(char* new_password, int16_t x, int16_t y, const char* name) {
  PasswordParams p{x, y, nullptr, nullptr, name, nullptr, new_password};
  int16_t r = run("PASSWORD2", PASSWORD2PROC, &p);
  g_password = nullptr;
  return r;
}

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
  int r = typed.text == text_or_empty(g_password->first) ? 1 : typed.text == text_or_empty(g_password->second) ? 2 : 0;
  if (r) {
    SetDlgItemText(dlg, 604, "");
    EndDialog(dlg, r);
  } else {
    refuse(dlg, "Password Incorrect", 604);
  }
  return 1;
}

extern "C" int16_t PASSWORD3BOX(const char* prompt, int16_t x, int16_t y, const char* first, const char* second,
                                const char* name) {
  PasswordParams p{x, y, first, second, name, prompt, nullptr};
  int16_t r = run("PASSWORD3", PASSWORD3PROC, &p);
  g_password = nullptr;
  return r;
}
