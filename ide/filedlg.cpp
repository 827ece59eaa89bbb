// The file dialog "FileOpen" that Open and Import/Load ask their file
// with: the files of the current folder that match a pattern, the folders
// to move into, a name to type, and for Open the "Reset" box.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ide/ide.h"
#include "ide/util/ideutil.h"
#include "platform/win/msgbox.h"

namespace {

constexpr int kFolderList = 401;
constexpr int kPathText = 403;
constexpr int kFileList = 404;
constexpr int kNameEdit = 405;
constexpr int kResetBox = 406;

struct FileDialog {
  std::string caption, pattern, extension;
  std::string result;
};
FileDialog* active = nullptr;

void register_file_dialog() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  win::DialogTemplate t;
  t.name = "FileOpen";
  t.caption = "Open";
  t.cx = 200;
  t.cy = 130;
  t.items = {{-1, "static", "File &Name:", kChild, 6, 6, 60, 10},
             {kNameEdit, "edit", "", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 18, 110, 12},
             {kPathText, "static", "", kChild, 6, 34, 188, 10},
             {kFileList, "listbox", "", kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_SORT | WS_TABSTOP, 6, 48, 80,
              60},
             {kFolderList, "listbox", "", kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_SORT | WS_TABSTOP, 92, 48,
              60, 60},
             {kResetBox, "button", "Reset", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 158, 48, 40, 12},
             {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 124, 16, 34, 14},
             {IDCANCEL, "button", "Cancel", kChild | WS_TABSTOP, 162, 16, 34, 14}};
  win::register_dialog_template(0, std::move(t));
}

std::string trimmed(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Lists the current folder's files that match the pattern and its folders.
void list_folder(HWND dlg, const FileDialog& d) {
  HWND files = GetDlgItem(dlg, kFileList), folders = GetDlgItem(dlg, kFolderList);
  SendMessage(files, LB_RESETCONTENT, 0, 0);
  SendMessage(folders, LB_RESETCONTENT, 0, 0);
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == ".") continue;
      struct stat st;
      if (stat(name.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        std::string entry = "[" + name + "]";
        SendMessage(folders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
      } else if (fnmatch(d.pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
        SendMessage(files, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      }
    }
    closedir(dir);
  }
  char cwd[4096];
  SetDlgItemText(dlg, kPathText, getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
  SetDlgItemText(dlg, kNameEdit, d.pattern.c_str());
  SendMessage(GetDlgItem(dlg, kNameEdit), EM_SETSEL, 0, -1);
}

// A folder entry "[name]" as its name.
std::string folder_of(HWND list) {
  int index = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
  char* text = index >= 0 ? listbox_item_text(list, index) : nullptr;
  std::string name = text != nullptr ? text : "";
  free_string_block(text);
  if (name.size() >= 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
  return name;
}

// OK: a file that exists gives the result; a folder or a pattern is listed.
void accept(HWND dlg, FileDialog& d) {
  char buffer[145] = {};
  GetDlgItemText(dlg, kNameEdit, buffer, sizeof buffer);
  std::string text = trimmed(buffer);
  if (text.find_first_of("*?") == std::string::npos) {
    size_t leaf = text.find_last_of('/');
    leaf = leaf == std::string::npos ? 0 : leaf + 1;
    size_t dot = text.find('.', leaf);
    std::string ext = dot == std::string::npos ? "" : text.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string wanted = d.extension;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string file = ext.empty() ? text + d.extension : text;
    if ((ext.empty() || ext == wanted) && file_exists(file.c_str())) {
      d.result = file;
      if (d.caption == "Open") reset_on_open = IsDlgButtonChecked(dlg, kResetBox) ? 1 : 0;
      EndDialog(dlg, 1);
      return;
    }
    struct stat st;
    if (stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && chdir(text.c_str()) == 0) {
      list_folder(dlg, d);
      return;
    }
  } else {
    // A pattern, perhaps with a folder before it.
    size_t slash = text.find_last_of('/');
    if (slash == std::string::npos || chdir(text.substr(0, slash + 1).c_str()) == 0) {
      d.pattern = slash == std::string::npos ? text : text.substr(slash + 1);
      list_folder(dlg, d);
      return;
    }
  }
  MessageBox(dlg, "File name or path is invalid.", "Open-File", MB_OK);
  SendMessage(GetDlgItem(dlg, kNameEdit), EM_SETSEL, 0, -1);
}

BOOL FILEOPENDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  FileDialog* d = active;
  if (d == nullptr) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowText(dlg, d->caption.c_str());
      ShowWindow(GetDlgItem(dlg, kResetBox), d->caption == "Open" ? SW_SHOW : SW_HIDE);
      CheckDlgButton(dlg, kResetBox, reset_on_open != 0);
      list_folder(dlg, *d);
      center_window(dlg);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(lp);
      if (id == IDOK) {
        accept(dlg, *d);
      } else if (id == IDCANCEL) {
        EndDialog(dlg, 0);
      } else if (id == kFileList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        HWND list = GetDlgItem(dlg, kFileList);
        int index = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
        char* text = index >= 0 ? listbox_item_text(list, index) : nullptr;
        if (text != nullptr) SetDlgItemText(dlg, kNameEdit, text);
        free_string_block(text);
        if (code == LBN_DBLCLK) accept(dlg, *d);
      } else if (id == kFolderList && code == LBN_SELCHANGE) {
        std::string entry = folder_of(GetDlgItem(dlg, kFolderList)) + "/" + d->pattern;
        SetDlgItemText(dlg, kNameEdit, entry.c_str());
      } else if (id == kFolderList && code == LBN_DBLCLK) {
        if (chdir(folder_of(GetDlgItem(dlg, kFolderList)).c_str()) == 0) list_folder(dlg, *d);
      } else if (id == kNameEdit && code == EN_CHANGE) {
        EnableWindow(GetDlgItem(dlg, IDOK), GetWindowTextLength(GetDlgItem(dlg, kNameEdit)) > 0);
      }
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

std::string ask_file_name(HWND owner, const char* caption, const char* pattern, const char* extension) {
  register_file_dialog();
  FileDialog d{caption, pattern, extension, {}};
  FileDialog* outer = active;
  active = &d;
  int answer = DialogBox(ide_windows.instance, "FileOpen", owner, FILEOPENDLGPROC);
  active = outer;
  return answer == 1 ? d.result : std::string();
}
