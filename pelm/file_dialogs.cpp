// The help desk's file dialogs: opening a file (and the find dialog of the
// option and preference dialogs, which is the same dialog for one type),
// saving, creating, importing and exporting.  All of them share one
// procedure body: a name edit, a list of the files that match the pattern of
// the current type, a list of directories to change into, and the checks of
// a name on OK.  The dialog that is open keeps its parameters in a block
// of the library; a file dialog opened from within another takes the block
// over until it ends.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "pelm/internal.h"
#include "platform/win/clipboard.h"
#include "platform/win/dosfile.h"
#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

using namespace pelm;
namespace fs = std::filesystem;

namespace {

// The longest directory text the dialogs give back (the caller's directory
// buffer is 128 bytes) and the longest name (8 characters and ".CDF").
constexpr size_t kDirectoryMax = 127;
constexpr size_t kNameMax = 12;

enum class Family { kOpen, kSave, kCreate, kImport, kExport };

// The file types: 1 case base, 2 tracking base, 3 book, 4 case-base text file.
struct FileType {
  const char* extension;
  const char* pattern;
  const char* wrong_extension;  // shown when a name to write has another extension
};
const FileType kTypes[5] = {{"", "*.*", ""},
                            {".CBD", "*.CBD", "Casebase files must have a .CBD extension"},
                            {".CTD", "*.CTD", "Call tracking files must have a .CTD extension"},
                            {".TBK", "*.TBK", "ToolBook files must have a .TBK extension"},
                            {".CDF", "*.CDF", "Export files must have a .CDF extension"}};

struct FileParams {
  Family family;
  int x, y;
  int type;             // the current file type
  std::string pattern;  // what the file list shows
  // Creating: the open case base's and tracking base's directory and name,
  // which a new file may not replace.
  std::string open_directory[2], open_name[2];
  // Importing: the case base that the import changes, and whether to warn.
  std::string case_base;
  bool warn = false;
  // What the dialog chose; copied to the caller's texts once it has ended with a choice.
  std::string directory, name;
  bool update = false;
  int include = 0;
};
FileParams* g_file = nullptr;

const char kInvalid[] = "File name or path is invalid.";

bool has_type_buttons(const FileParams& p) {
  return p.family == Family::kOpen || p.family == Family::kSave || p.family == Family::kCreate;
}

// The file list (with the current directory) and the directory list filled
// for SPEC, a pattern with or without a directory before it; the directory,
// when there is one, becomes the current one.  False, with nothing changed,
// when the directory does not exist.
bool fill_lists(HWND dlg, const std::string& spec) {
  std::string buf = spec;
  if (!DlgDirList(dlg, buf.data(), 202, 203, 0)) return false;
  buf.resize(std::strlen(buf.c_str()));
  g_file->pattern = buf;
  DlgDirList(dlg, buf.data(), 204, 0, DDL_DIRECTORY | DDL_EXCLUSIVE);
  return true;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The last part of a DOS or native path.
std::string last_part(const std::string& s) {
  size_t cut = s.find_last_of(":\\/");
  return s.substr(cut == std::string::npos ? 0 : cut + 1);
}

// The extension of a file name (".CBD"), "" when it has none.
std::string extension_of(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
}

// A text that names a directory rather than a file: it ends with a
// separator or is "." or "..".
bool names_directory(const std::string& text) {
  if (text.empty()) return false;
  char last = text.back();
  std::string part = last_part(text);
  return last == '\\' || last == '/' || part == "." || part == "..";
}

// A file that may be written: not a directory, in a directory that exists
// and may be written.
bool may_write(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return false;
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK) == 0;
}

// The same directory, compared as a person would: through the DOS name,
// absolute, without a separator at the end, ignoring case.
bool same_directory(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& d) {
    std::error_code ec;
    std::string s = fs::absolute(win::dos_path(d.empty() ? "." : d), ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return win::equal_ignore_case(norm(a), norm(b));
}

std::string without_extension(const std::string& file) {
  std::string e = extension_of(file);
  return file.substr(0, file.size() - e.size());
}

void put_text_on_clipboard(HWND dlg, const std::string& text) {
  if (!OpenClipboard(dlg)) return;
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<DWORD>(text.size() + 1));
  if (char* p = mem ? static_cast<char*>(GlobalLock(mem)) : nullptr) {
    std::memcpy(p, text.c_str(), text.size() + 1);
    GlobalUnlock(mem);
    SetClipboardData(CF_TEXT, mem);
  } else if (mem) {
    GlobalFree(mem);
  }
  CloseClipboard();
}

void select_name(HWND dlg) {
  SetFocus(GetDlgItem(dlg, 201));
  SendDlgItemMessage(dlg, 201, EM_SETSEL, 0, -1);
}

void invalid(HWND dlg) {
  MessageBox(dlg, kInvalid, "Pelmora", MB_OK | MB_ICONEXCLAMATION);
  select_name(dlg);
}

// OK: the name in the edit checked and, when it names a file the dialog may
// take, the dialog ended with its choice.
void take_name(HWND dlg) {
  FileParams& p = *g_file;
  std::string text = trim_blanks(dialog_text(dlg, 201, 80));
  if (text.empty()) {
    MessageBox(dlg, "File name is blank, please enter file name.", "Pelmora", MB_OK | MB_ICONEXCLAMATION);
    select_name(dlg);
    return;
  }
  if (text.back() == ':') text += kTypes[p.type].pattern;
  if (has_wildcard(text)) {
    if (!fill_lists(dlg, text)) invalid(dlg);
    else SetDlgItemText(dlg, 201, p.pattern.c_str());
    return;
  }
  bool directory_only = names_directory(text);
  std::string name = text;
  if (!directory_only && extension_of(last_part(name)).empty()) name += kTypes[p.type].extension;
  std::string extension = extension_of(last_part(name));
  // A typed extension of one of the file types chooses that type in the open dialog.
  if (p.family == Family::kOpen && GetDlgItem(dlg, 205)) {
    for (int t = 1; t <= 4; ++t)
      if (win::equal_ignore_case(extension, kTypes[t].extension)) p.type = t;
    for (int id = 205; id <= 207; ++id) CheckDlgButton(dlg, id, id == 204 + p.type ? 1 : 0);
  }
  bool reading = p.family == Family::kOpen || p.family == Family::kImport;
  fs::path file = win::dos_path(name);
  std::error_code ec;
  bool usable = !directory_only && (reading ? fs::is_regular_file(file, ec) : may_write(file));
  if (!usable) {
    // Not a file: the text is a directory to change into.
    if (fill_lists(dlg, text + "\\" + p.pattern)) {
      SetDlgItemText(dlg, 201, p.pattern.c_str());
    } else {
      invalid(dlg);
      fill_lists(dlg, kTypes[p.type].pattern);
    }
    return;
  }

  fs::path full = fs::absolute(file, ec).lexically_normal();
  std::string directory = full.parent_path().string();
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::string file_name = full.filename().string();
  std::string base = without_extension(file_name);
  extension = extension_of(file_name);
  bool text_file = win::equal_ignore_case(extension, ".CDF");
  // The caller's texts hold an 8-character name and a directory of 127
  // characters; a file whose name or directory does not fit is refused
  // rather than given back cut to the name of another file.
  bool writing_name = p.family == Family::kSave || p.family == Family::kCreate;
  if (base.empty() || base.size() > 8 || directory.size() > kDirectoryMax ||
      (writing_name && !valid_save_name(file_name))) {
    invalid(dlg);
    return;
  }
  if (p.family == Family::kImport && !text_file) {
    invalid(dlg);
    return;
  }
  if (!reading && !win::equal_ignore_case(extension, kTypes[p.type].extension)) {
    stop_box(dlg, kTypes[p.type].wrong_extension);
    select_name(dlg);
    return;
  }
  if (writing_name && (p.type == 1 || p.type == 2)) {
    int which = p.type - 1;
    std::error_code cwd_ec;
    std::string cwd = fs::current_path(cwd_ec).string();
    put_text_on_clipboard(dlg, text + "|" + p.open_name[which] + "|" + cwd + "|" + p.open_directory[which] + "|");
    const std::string& open = p.open_name[which];
    if (!open.empty() && win::equal_ignore_case(base, without_extension(last_part(open))) &&
        same_directory(directory, p.open_directory[which])) {
      stop_box(dlg, p.type == 1 ? "You may not create a case base with the same name as the one you have open."
                                : "You may not create a tracking data base with the same name as the one you have "
                                  "open.");
      select_name(dlg);
      return;
    }
  }
  if (!reading && fs::exists(file, ec) &&
      MessageBox(dlg, "File exists. Overwrite?", "Pelmora", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    select_name(dlg);
    return;
  }
  if (p.family == Family::kImport && p.warn) {
    bool update = IsDlgButtonChecked(dlg, 205) != 0;
    std::string message = std::string(update ? "Update will modify case base " : "Append will modify case base ") +
                          p.case_base +
                          (update ? " by overwriting it with the cases, questions, and actions of the import file "
                                  : " by adding to it the cases, questions, and actions of the import file ") +
                          base + ".CDF";
    if (MessageBox(dlg, message.c_str(), "Pelmora", MB_OKCANCEL | MB_ICONSTOP) != IDOK) {
      select_name(dlg);
      return;
    }
  }
  p.directory = directory;
  p.name = text_file ? base + ".CDF" : base;
  if (p.family == Family::kImport) p.update = IsDlgButtonChecked(dlg, 205) != 0;
  if (p.family == Family::kExport)
    p.include = (IsDlgButtonChecked(dlg, 205) ? 1 : 0) + (IsDlgButtonChecked(dlg, 206) ? 10 : 0) +
                (IsDlgButtonChecked(dlg, 207) ? 100 : 0);
  EndDialog(dlg, has_type_buttons(p) ? p.type : 1);
}

void init_file_dialog(HWND dlg, LPARAM lp) {
  g_file = reinterpret_cast<FileParams*>(lp);
  FileParams& p = *g_file;
  place_dialog(dlg, p.x, p.y);
  SendDlgItemMessage(dlg, 201, EM_LIMITTEXT, 80, 0);
  if (has_type_buttons(p) && p.type <= 3) CheckRadioButton(dlg, 205, 207, 204 + p.type);
  if (p.family == Family::kImport) CheckRadioButton(dlg, 205, 206, 206);
  if (p.family == Family::kExport)
    for (int id = 205; id <= 207; ++id) CheckDlgButton(dlg, id, 1);
  if (!fill_lists(dlg, kTypes[p.type].pattern)) p.pattern = kTypes[p.type].pattern;
  SetDlgItemText(dlg, 201, p.family == Family::kExport ? "DEFAULT.CDF" : p.pattern.c_str());
  select_name(dlg);
}

BOOL file_dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    init_file_dialog(dlg, lp);
    return 0;  // the focus is on the name
  }
  if (!g_file) return 0;
  if (msg == WM_CLOSE) {
    EndDialog(dlg, 0);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  FileParams& p = *g_file;
  WORD code = HIWORD(lp);
  // A list entry is a file or directory name (up to 255 bytes) and, for a
  // directory, the separator after it.
  char entry[260] = {};
  switch (wp) {
    case IDOK: take_name(dlg); return 1;
    case IDCANCEL: EndDialog(dlg, 0); return 1;
    case 201:
      if (code == EN_CHANGE) EnableWindow(GetDlgItem(dlg, IDOK), dialog_text(dlg, 201, 80).empty() ? 0 : 1);
      return 1;
    case 202:
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
        DlgDirSelect(dlg, entry, 202);
        SetDlgItemText(dlg, 201, entry);
        if (code == LBN_DBLCLK) take_name(dlg);
      }
      return 1;
    case 204:
      if (code == LBN_SELCHANGE) {
        DlgDirSelect(dlg, entry, 204);
        SetDlgItemText(dlg, 201, (std::string(entry) + p.pattern).c_str());
      } else if (code == LBN_DBLCLK) {
        DlgDirSelect(dlg, entry, 204);
        if (fill_lists(dlg, std::string(entry) + p.pattern)) SetDlgItemText(dlg, 201, p.pattern.c_str());
        else invalid(dlg);
      }
      return 1;
    case 205:
    case 206:
    case 207:
      if (has_type_buttons(p) && code == BN_CLICKED) {
        p.type = static_cast<int>(wp) - 204;
        fill_lists(dlg, kTypes[p.type].pattern);
        std::string now = trim_blanks(dialog_text(dlg, 201, 80));
        if (now.empty() || has_wildcard(now)) SetDlgItemText(dlg, 201, p.pattern.c_str());
      }
      return 1;
    default: return 0;
  }
}

// Copies TEXT into the caller's buffer OUT (when there is one).
void give(char* out, const std::string& text) {
  if (out) std::strcpy(out, text.c_str());
}

// Runs a file dialog and gives its choice to the caller's texts.
int16_t run_file_dialog(HWND owner, const char* name, DLGPROC proc, FileParams& p, int16_t x, int16_t y,
                        char* directory, char* file_name) {
  owner_to_screen(owner, &x, &y);
  p.x = x;
  p.y = y;
  // A file dialog opened while another is open (the find dialog of a
  // dialog that a file dialog's caller shows, say) gives the block back.
  FileParams* outer = g_file;
  int16_t r = run_dialog(owner, name, proc, &p);
  g_file = outer;
  if (r > 0) {
    give(directory, p.directory);
    give(file_name, p.name);
  }
  return r;
}

}  // namespace

extern "C" BOOL FILEOPENPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) { return file_dialog_proc(dlg, msg, wp, lp); }
extern "C" BOOL FILESAVEPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) { return file_dialog_proc(dlg, msg, wp, lp); }
extern "C" BOOL IMPORTPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) { return file_dialog_proc(dlg, msg, wp, lp); }
extern "C" BOOL EXPORTPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) { return file_dialog_proc(dlg, msg, wp, lp); }

extern "C" int16_t FILEOPENBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y) {
  FileParams p{};
  p.family = Family::kOpen;
  p.type = 1;
  return run_file_dialog(owner, "FILEOPEN", FILEOPENPROC, p, x, y, directory, file_name);
}

extern "C" int16_t SAVEASBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y) {
  FileParams p{};
  p.family = Family::kSave;
  p.type = 1;
  return run_file_dialog(owner, "SAVEAS", FILESAVEPROC, p, x, y, directory, file_name);
}

extern "C" int16_t CREATEBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y) {
  FileParams p{};
  p.family = Family::kCreate;
  p.type = 1;
  std::vector<std::string> dirs = split_list(directory), names = split_list(file_name);
  for (size_t i = 0; i < 2; ++i) {
    if (i < dirs.size()) p.open_directory[i] = dirs[i];
    if (i < names.size()) p.open_name[i] = names[i];
  }
  return run_file_dialog(owner, "CREATEBOX", FILESAVEPROC, p, x, y, directory, file_name);
}

extern "C" int16_t IMPORTBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y, char* mode,
                             const char* case_base, int16_t warn) {
  if (warn && MessageBox(owner,
                         "Import makes permanent changes to the current case base.  You may want to backup your "
                         "case base files before proceeding.",
                         "Pelmora", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
    return 0;
  FileParams p{};
  p.family = Family::kImport;
  p.type = 4;
  p.case_base = text_or_empty(case_base);
  p.warn = warn != 0;
  int16_t r = run_file_dialog(owner, "IMPORT", IMPORTPROC, p, x, y, directory, file_name);
  if (r > 0) give(mode, p.update ? "1" : "0");
  return r;
}

extern "C" int16_t EXPORTBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y, char* include) {
  FileParams p{};
  p.family = Family::kExport;
  p.type = 4;
  int16_t r = run_file_dialog(owner, "EXPORT", EXPORTPROC, p, x, y, directory, file_name);
  if (r > 0 && include) std::snprintf(include, 4, "%03d", p.include);
  return r;
}

namespace pelm {

bool find_file_into(HWND dlg, int type, int edit) {
  FileParams p{};
  p.family = Family::kOpen;
  p.type = type;
  char directory[kDirectoryMax + 1] = {}, name[kNameMax + 1] = {};
  if (run_file_dialog(dlg, "FINDCASEBASE", FILEOPENPROC, p, 100, 100, directory, name) <= 0) return false;
  // The edits of the option and preference dialogs take 128 characters.
  std::string path = std::string(directory) + "\\" + name;
  if (path.size() > 128) {
    MessageBox(dlg, kInvalid, "Pelmora", MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  SetDlgItemText(dlg, edit, path.c_str());
  return true;
}

}  // namespace pelm
