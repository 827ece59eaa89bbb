// The development environment's file dialogs and the dialogs that manage
// export files: the file dialog "FileOpen" that Open and Import/Load ask
// their file with (matching files, folders to move into, the typed name,
// the Reset box), Save As with its folder list, Export with Rename, and the
// dialog "ExportFile" both for the default export file and for the export
// file of one construct. The checks behind each OK are functions of their
// own, so that the terminal's commands ask the same questions in prompts.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "platform/win/dosfile.h"
#include "platform/win/msgbox.h"

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// LBS_NOTIFY makes the lists report selections and double clicks, which the dialog procedures act
// on. LBS_SORT decides where an added name lands, so its index must be taken from LB_ADDSTRING.
constexpr DWORD kList = kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_SORT | WS_TABSTOP;
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

// The controls of the file dialog and of Save As.
constexpr int kFolderList = 401;
// The file dialog and Save As share the ids of the path text and the folder list, which lets
// list_folder and selected_folder serve both.
constexpr int kPathText = 403;
constexpr int kFileList = 404;
constexpr int kNameEdit = 405;
constexpr int kResetBox = 406;
constexpr int kSaveAsEdit = 400;

// The controls of Export, RenameFile and ExportFile.
constexpr int kExportList = 404;
// Ids need to differ only within one dialog: 404 is also the file list of FileOpen, and 401 below
// is also its folder list.
constexpr int kExportFileButton = 414;
constexpr int kRenameButton = 412;
constexpr int kExportAllButton = 413;
constexpr int kExportNameEdit = 401;
constexpr int kExportFileText = 410;

void register_templates() {
  win::DialogTemplate open;
  open.name = "FileOpen";
  open.caption = "Open";
  open.cx = 200;
  open.cy = 130;
  open.items = {{-1, "static", "File &Name:", kChild, 6, 6, 60, 10},
                {kNameEdit, "edit", "", kEdit, 6, 18, 110, 12},
                {kPathText, "static", "", kChild, 6, 34, 188, 10},
                {kFileList, "listbox", "", kList, 6, 48, 80, 60},
                {kFolderList, "listbox", "", kList, 92, 48, 60, 60},
                {kResetBox, "button", "Reset", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 158, 48, 40, 12},
                {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 124, 16, 34, 14},
                {IDCANCEL, "button", "Cancel", kChild | WS_TABSTOP, 162, 16, 34, 14}};
  win::register_dialog_template(0, std::move(open));
  win::DialogTemplate save_as;
  save_as.name = "SaveAs";
  save_as.caption = "Save As";
  save_as.cx = 180;
  save_as.cy = 120;
  save_as.items = {{-1, "static", "File &Name:", kChild, 6, 8, 60, 10},
                   {kSaveAsEdit, "edit", "", kEdit, 6, 20, 168, 12},
                   {kPathText, "static", "", kChild, 6, 36, 168, 10},
                   {kFolderList, "listbox", "", kList, 6, 50, 100, 64},
                   {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 120, 50, 50, 14},
                   {IDCANCEL, "button", "Cancel", kChild | WS_TABSTOP, 120, 70, 50, 14}};
  win::register_dialog_template(0, std::move(save_as));
  win::DialogTemplate exporting;
  exporting.name = "Export";
  exporting.caption = "Export";
  exporting.cx = 180;
  exporting.cy = 100;
  // Export File and Rename begin disabled, as no name is selected yet; enable_export_buttons turns
  // them on.
  exporting.items = {{kExportList, "listbox", "", kList, 6, 6, 100, 88},
                     {kExportFileButton, "button", "Export &File", kChild | WS_TABSTOP | WS_DISABLED, 114, 6, 60, 14},
                     {kRenameButton, "button", "&Rename", kChild | WS_TABSTOP | WS_DISABLED, 114, 26, 60, 14},
                     {kExportAllButton, "button", "Export &All", kChild | WS_TABSTOP, 114, 46, 60, 14},
                     {IDOK, "button", "&Cancel", kChild | WS_TABSTOP, 114, 66, 60, 14}};
  win::register_dialog_template(0, std::move(exporting));
  win::DialogTemplate rename;
  rename.name = "RenameFile";
  rename.caption = "Rename Export File";
  rename.cx = 160;
  rename.cy = 60;
  rename.items = {{-1, "static", "New &Name:", kChild, 6, 8, 60, 10},
                  {kExportNameEdit, "edit", "", kEdit, 6, 20, 148, 12},
                  {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 30, 40, 40, 14},
                  {IDCANCEL, "button", "Cancel", kChild | WS_TABSTOP, 90, 40, 40, 14}};
  win::register_dialog_template(0, std::move(rename));
  // One template serves two uses. The caption and first text are those of the default export file;
  // export_file_dialog_message replaces them for a single construct.
  win::DialogTemplate file;
  file.name = "ExportFile";
  file.caption = "Default Export File";
  file.cx = 180;
  file.cy = 110;
  file.items = {{kExportFileText, "static", "New construct export file:", kChild, 6, 6, 168, 10},
                {kExportNameEdit, "edit", "", kEdit, 6, 18, 100, 12},
                {kExportList, "listbox", "", kList, 6, 34, 100, 70},
                {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 114, 18, 50, 14},
                {IDCANCEL, "button", "Cancel", kChild | WS_TABSTOP, 114, 38, 50, 14}};
  win::register_dialog_template(0, std::move(file));
}

std::string upper(std::string s) {
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char can hold for letters beyond ASCII.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Reads at most size - 1 characters, 144 by default, and cuts the string at the closing zero so
// that no padding stays in it.
std::string item_text(HWND dlg, int id, int size = 145) {
  std::string text(static_cast<size_t>(size), '\0');
  GetDlgItemText(dlg, id, text.data(), size);
  text.resize(text.find('\0') != std::string::npos ? text.find('\0') : text.size());
  return text;
}

// An empty string means that nothing is selected; callers test for it. The text is copied before
// its block is freed.
std::string selected_text(HWND list) {
  int index = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
  char* text = index >= 0 ? listbox_item_text(list, index) : nullptr;
  std::string s = text != nullptr ? text : "";
  free_string_block(text);
  return s;
}

void select_edit_text(HWND dlg, int id) { SendMessage(GetDlgItem(dlg, id), EM_SETSEL, 0, -1); }

// Called when a dialog opens and on each change of its edit control, so OK cannot be pressed with
// an empty name.
void enable_ok_while_filled(HWND dlg, int edit) {
  EnableWindow(GetDlgItem(dlg, IDOK), GetWindowTextLength(GetDlgItem(dlg, edit)) > 0);
}

// Lists a folder (and moves into it): SPEC is a folder, a pattern or a
// folder and a pattern. The folders go to the folder list as "[name]"
// ("[..]" leads up; a Linux system has no drives to list), the files that
// match to the file list when the dialog has one, the folder's path to the
// path text. False when SPEC names no folder; else the pattern it held.
bool list_folder(HWND dlg, int file_list, const std::string& spec, std::string* pattern) {
  std::string buffer = spec;
  // DlgDirList writes the bare pattern back into its argument, so the buffer gets room for at
  // least 260 characters and a zero, and is then cut at the zero.
  buffer.resize(std::max<size_t>(spec.size(), 260) + 1, '\0');
  if (!DlgDirList(dlg, buffer.data(), file_list, kPathText, 0)) return false;
  buffer.resize(buffer.find('\0'));
  if (pattern != nullptr) *pattern = buffer;
  // A buffer of its own, since this call writes into its argument too. It has to come second: it
  // lists the folders of the place the first call moved into. DDL_EXCLUSIVE leaves the ordinary
  // files out.
  std::string all = "*.*";
  DlgDirList(dlg, all.data(), kFolderList, 0, DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE);
  return true;
}

// The folder list's selected folder with a "/" after it, or empty.
std::string selected_folder(HWND dlg) {
  char entry[260] = {};
  // Fails when the selected entry is no folder. Otherwise the brackets are gone and a separator
  // ends the name: "[src]" comes as "src\" and is returned as "src/", ready to have a pattern
  // added.
  if (!DlgDirSelect(dlg, entry, kFolderList)) return {};
  std::string folder = entry;
  if (!folder.empty() && folder.back() == '\\') folder.back() = '/';
  return folder;
}

// ---------------------------------------------------------------- FileOpen

struct FileDialog {
  // The pattern follows what the user lists, while the extension stays as the caller gave it. The
  // result is filled only when OK finds a file.
  std::string caption, pattern, extension;
  std::string result;
};
// The dialog procedure gets no pointer of its own, so ask_file_name leaves its FileDialog here
// while the dialog runs.
FileDialog* active = nullptr;

// Lists the folder and pattern of SPEC; the pattern becomes the dialog's.
bool list_files(HWND dlg, FileDialog& d, const std::string& spec) {
  // When the folder cannot be listed, the pattern and the typed text stay as they were.
  if (!list_folder(dlg, kFileList, spec, &d.pattern)) return false;
  SetDlgItemText(dlg, kNameEdit, d.pattern.c_str());
  select_edit_text(dlg, kNameEdit);
  return true;
}

// OK: a file that exists gives the result; a folder or a pattern is listed.
void accept(HWND dlg, FileDialog& d) {
  std::string text = trimmed_text(item_text(dlg, kNameEdit));
  if (text.find_first_of("*?") == std::string::npos) {
    std::string file = typed_file_name(text, d.extension.c_str());
    if (!file.empty()) {
      d.result = file;
      // Only Open shows the Reset box, so only Open stores its state, and only once a file is
      // accepted; Cancel leaves the setting alone.
      if (d.caption == "Open") reset_on_open = IsDlgButtonChecked(dlg, kResetBox) ? 1 : 0;
      EndDialog(dlg, 1);
      return;
    }
    // Otherwise the name is taken as a folder to list with the pattern.
    bool ends_in_separator = !text.empty() && (text.back() == '/' || text.back() == '\\');
    if (list_files(dlg, d, text + (ends_in_separator ? "" : "/") + d.pattern)) return;
  } else if (list_files(dlg, d, text)) {
    return;  // a pattern, perhaps with a folder before it
  }
  // Reached when the text is neither a file nor anything that can be listed. The dialog stays open
  // for another try.
  MessageBox(dlg, "File name or path is invalid.", "Open-File", MB_OK);
  select_edit_text(dlg, kNameEdit);
}

BOOL FILEOPENPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  FileDialog* d = active;
  if (d == nullptr) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowText(dlg, d->caption.c_str());
      // The limit matches item_text, which reads 144 characters and a zero, so no typed name is
      // cut off unnoticed.
      SendMessage(GetDlgItem(dlg, kNameEdit), EM_LIMITTEXT, 144, 0);
      ShowWindow(GetDlgItem(dlg, kResetBox), d->caption == "Open" ? SW_SHOW : SW_HIDE);
      // The box shows the choice made at the last Open.
      CheckDlgButton(dlg, kResetBox, reset_on_open != 0);
      list_files(dlg, *d, d->pattern);
      center_window(dlg);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(lp);
      if (id == IDOK) {
        accept(dlg, *d);
      } else if (id == IDCANCEL) {
        EndDialog(dlg, 0);
      } else if (id == kFileList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        std::string name = selected_text(GetDlgItem(dlg, kFileList));
        if (!name.empty()) SetDlgItemText(dlg, kNameEdit, name.c_str());
        // The first click has only put the name into the edit control; a double click also accepts
        // it, just as OK does.
        if (code == LBN_DBLCLK) accept(dlg, *d);
      } else if (id == kFolderList && code == LBN_SELCHANGE) {
        std::string entry = selected_folder(dlg) + d->pattern;
        SetDlgItemText(dlg, kNameEdit, entry.c_str());
      } else if (id == kFolderList && code == LBN_DBLCLK) {
        std::string folder = selected_folder(dlg);
        if (!folder.empty()) list_files(dlg, *d, folder + d->pattern);
      } else if (id == kNameEdit && code == EN_CHANGE) {
        enable_ok_while_filled(dlg, kNameEdit);
      }
      return TRUE;
    }
  }
  return FALSE;
}

// ---------------------------------------------------------------- Save As

BOOL SAVEASDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      std::string name = app_named ? upper(application_name) : std::string();
      // The dot is looked for after the last slash only, so "V1.2/DEMO" still gets ".APP". Without
      // a slash, npos + 1 is 0 and the whole name is searched.
      if (!name.empty() && name.find('.', name.find_last_of('/') + 1) == std::string::npos) name += ".APP";
      SetDlgItemText(dlg, kSaveAsEdit, name.c_str());
      // Passing 0 as the file list fills only the folders and the path text, as this dialog shows
      // no files.
      list_folder(dlg, 0, "*.*", nullptr);
      enable_ok_while_filled(dlg, kSaveAsEdit);
      center_window(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDCANCEL: EndDialog(dlg, 1); return TRUE;
        case IDOK:
          // After a refused name, a No to the question or a failed save, the dialog stays open
          // with the text still there.
          if (save_application_as(dlg, item_text(dlg, kSaveAsEdit).c_str())) EndDialog(dlg, 0);
          return TRUE;
        case kSaveAsEdit:
          if (HIWORD(lp) == EN_CHANGE) enable_ok_while_filled(dlg, kSaveAsEdit);
          return TRUE;
        case kFolderList:
          if (HIWORD(lp) == LBN_DBLCLK && !selected_folder(dlg).empty())
            list_folder(dlg, 0, selected_folder(dlg) + "*.*", nullptr);
          return TRUE;
      }
  }
  return FALSE;
}

// ---------------------------------------------------------------- Export and Rename

std::vector<std::pair<std::string, int16_t>> export_files() {
  std::vector<std::pair<std::string, int16_t>> files;
  // Room for a DOS name: eight characters, a dot, three more and the closing zero.
  char name[13];
  int16_t id = 0;
  // An argument of 1 starts the walk and 0 continues it; any result other than 0 ends it. The
  // names are all collected first, so callers may use the repository while they go through the
  // list.
  for (int rc = repository_next_export_file(1, name, &id); rc == 0; rc = repository_next_export_file(0, name, &id))
    files.emplace_back(name, id);
  return files;
}

void fill_export_list(HWND list) {
  for (auto& [name, id] : export_files()) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

std::vector<std::string> list_names(HWND list) {
  std::vector<std::string> names;
  int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char* text = listbox_item_text(list, i);
    if (text != nullptr) names.emplace_back(text);
    free_string_block(text);
  }
  return names;
}

// The name being renamed and the Export dialog's list.
struct Rename {
  // The list is kept beside the name because the rename dialog checks the new name against its
  // entries and then changes it.
  std::string old_name;
  HWND list = 0;
};
Rename* renaming = nullptr;

BOOL RENAMEFILEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  Rename* r = renaming;
  if (r == nullptr) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemText(dlg, kExportNameEdit, r->old_name.c_str());
      select_edit_text(dlg, kExportNameEdit);
      enable_ok_while_filled(dlg, kExportNameEdit);
      center_window(dlg);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kExportNameEdit:
          if (HIWORD(lp) == EN_CHANGE) enable_ok_while_filled(dlg, kExportNameEdit);
          return TRUE;
        case IDOK: {
          std::string new_name;
          if (!rename_export_file(dlg, r->old_name.c_str(), item_text(dlg, kExportNameEdit).c_str(),
                                  list_names(r->list), &new_name)) {
            // rename_export_file has already told the user why, so the dialog just stays open for
            // another name.
            select_edit_text(dlg, kExportNameEdit);
            return TRUE;
          }
          // The selected entry is the old name, since Rename works on the selection. It is removed
          // and the new name added; the sorted list may place that elsewhere, so the index
          // returned by LB_ADDSTRING is the one selected.
          int index = static_cast<int>(SendMessage(r->list, LB_GETCURSEL, 0, 0));
          if (index >= 0) SendMessage(r->list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
          index = static_cast<int>(SendMessage(r->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(new_name.c_str())));
          SendMessage(r->list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
          EndDialog(dlg, 1);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dlg, 0); return TRUE;
      }
  }
  return FALSE;
}

void enable_export_buttons(HWND dlg) {
  // LB_GETCURSEL gives a negative value when nothing is selected.
  bool chosen = SendMessage(GetDlgItem(dlg, kExportList), LB_GETCURSEL, 0, 0) >= 0;
  EnableWindow(GetDlgItem(dlg, kExportFileButton), chosen);
  EnableWindow(GetDlgItem(dlg, kRenameButton), chosen);
}

BOOL EXPORTDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  HWND list = GetDlgItem(dlg, kExportList);
  switch (msg) {
    case WM_INITDIALOG:
      fill_export_list(list);
      center_window(dlg);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kExportList:
          if (HIWORD(lp) == LBN_SELCHANGE) enable_export_buttons(dlg);
          return TRUE;
        case kExportFileButton: {
          std::string name = selected_text(list);
          if (!name.empty()) write_export_file(ide_windows.frame, name.c_str(), 0, FALSE);
          EndDialog(dlg, 1);
          return TRUE;
        }
        case kRenameButton: {
          // The record lives on this stack frame. That is enough because DialogBox returns only
          // after the dialog has closed, and the pointer is then put back.
          Rename r{selected_text(list), list};
          if (r.old_name.empty()) return TRUE;
          Rename* outer = renaming;
          renaming = &r;
          DialogBox(ide_windows.instance, "RenameFile", dlg, RENAMEFILEDLGPROC);
          renaming = outer;
          enable_export_buttons(dlg);
          return TRUE;
        }
        case kExportAllButton: {
          HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
          export_all_files();
          SetCursor(old);
          EndDialog(dlg, 1);
          return TRUE;
        }
        // The button with IDOK is the one labelled "Cancel" here, so both ids close the dialog
        // with 0.
        case IDOK:
        case IDCANCEL: EndDialog(dlg, 0); return TRUE;
      }
  }
  return FALSE;
}

// ---------------------------------------------------------------- ExportFile

// The dialog "ExportFile" serves the default export file (no construct)
// and the export file of one construct.
struct ExportFileChoice {
  std::string construct;
  // Filled from the repository when the dialog opens and given back to it on OK, together with the
  // new file's id.
  int16_t type = 0;
};
ExportFileChoice* choosing = nullptr;

void copy_list_choice(HWND dlg) {
  std::string name = selected_text(GetDlgItem(dlg, kExportList));
  // With no selection the typed name is kept.
  if (!name.empty()) SetDlgItemText(dlg, kExportNameEdit, name.c_str());
}

// OK of either use: the name must be a plain file name.
bool export_file_ok(HWND dlg, ExportFileChoice* c) {
  std::string name = item_text(dlg, kExportNameEdit);
  if (!valid_dos_file_name(name.c_str())) {
    message_box_by_id(dlg, 112, TRUE);
    return false;
  }
  // Without a construct the choice is just the name in current_export_file, and the repository is
  // not touched.
  if (c == nullptr) {
    current_export_file = name;  // the repository learns it with the next construct
    return true;
  }
  int16_t id = 0;
  // The file has to be registered first: this gives the id by which the construct is then tied to
  // it.
  if (repository_add_export_file(name.c_str(), &id) != 0) {
    message_box_by_id(dlg, 114, TRUE);
    return false;
  }
  if (repository_set_construct_file(c->construct.c_str(), id, c->type) != 0) {
    message_box_by_id(dlg, 113, TRUE);
    return false;
  }
  return true;
}

// Handles both uses of the dialog; a null C means the default export file.
BOOL export_file_dialog_message(HWND dlg, UINT msg, WPARAM wp, LPARAM lp, ExportFileChoice* c) {
  HWND list = GetDlgItem(dlg, kExportList);
  switch (msg) {
    case WM_INITDIALOG: {
      fill_export_list(list);
      std::string current = current_export_file;
      if (c != nullptr) {
        SetWindowText(dlg, "Browser Item Export File");
        SetDlgItemText(dlg, kExportFileText, c->construct.c_str());
        int16_t file_id = 0;
        repository_read_construct(c->construct.c_str(), nullptr, &file_id, &c->type);
        // The repository gives only the file's id, so the name is looked up in the list. If no id
        // matches, the text stays empty and OK is disabled until a name is entered.
        current.clear();
        for (auto& [name, id] : export_files())
          if (id == file_id) current = name;
      }
      SetDlgItemText(dlg, kExportNameEdit, current.c_str());
      listbox_select_prefix(list, current.c_str());
      enable_ok_while_filled(dlg, kExportNameEdit);
      center_window(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kExportList:
          if (HIWORD(lp) == LBN_SELCHANGE || HIWORD(lp) == LBN_DBLCLK) copy_list_choice(dlg);
          // A double click counts as OK. The name was copied to the edit control just before,
          // which is where export_file_ok reads it.
          if (HIWORD(lp) == LBN_DBLCLK) SendMessage(dlg, WM_COMMAND, IDOK, 0);
          return TRUE;
        case kExportNameEdit:
          if (HIWORD(lp) == EN_CHANGE) enable_ok_while_filled(dlg, kExportNameEdit);
          return TRUE;
        case IDOK:
          if (export_file_ok(dlg, c)) EndDialog(dlg, 1);
          return TRUE;
        case IDCANCEL: EndDialog(dlg, 0); return TRUE;
      }
  }
  return FALSE;
}

BOOL DEFAULTFILEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  return export_file_dialog_message(dlg, msg, wp, lp, nullptr);
}

BOOL EXPORTFILEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Outside construct_export_file_dialog there is no choice to work on, and messages are left
  // unhandled.
  return choosing != nullptr ? export_file_dialog_message(dlg, msg, wp, lp, choosing) : FALSE;
}

}  // namespace

// Calls through this pointer reach the dialog until another function with the same signature is
// assigned.
int (*save_as_command)(HWND owner) = save_as_dialog;

void register_file_dialogs() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  register_templates();
}

// Returns a path only for a file that exists and has the wanted extension; everything else gives
// an empty string. With ".APP", demo becomes demo.APP and demo.app is accepted, but demo.txt is
// refused even if it is there.
std::string typed_file_name(const std::string& typed, const char* extension) {
  std::string text = trimmed_text(typed);
  if (text.empty() || text.find_first_of("*?") != std::string::npos) return {};
  // The extension is that of the file's own name: folders may hold dots.
  size_t leaf = text.find_last_of('/');
  // The extension starts at the first dot of the file's own name, so "a.b.APP" has ".B.APP", which
  // does not match ".APP".
  size_t dot = text.find('.', leaf == std::string::npos ? 0 : leaf + 1);
  std::string ext = dot == std::string::npos ? "" : upper(text.substr(dot));
  std::string file = ext.empty() ? text + extension : text;
  // The name is found ignoring letter case, as the file is then opened by it.
  if ((ext.empty() || ext == upper(extension)) && file_exists(file.c_str())) return win::dos_path(file);
  return {};
}

std::string ask_file_name(HWND owner, const char* caption, const char* pattern, const char* extension) {
  register_file_dialogs();
  FileDialog d{caption, pattern, extension, {}};
  // The previous pointer is kept and put back, so a file dialog opened while another is running
  // does not leave that one without its data.
  FileDialog* outer = active;
  active = &d;
  int answer = DialogBox(ide_windows.instance, "FileOpen", owner, FILEOPENPROC);
  active = outer;
  // Cancel and a dialog that could not be opened both give an empty string.
  return answer == 1 ? d.result : std::string();
}

int save_as_dialog(HWND owner) {
  register_file_dialogs();
  // Cancel ends this dialog with 1 and a finished save ends it with 0, so 1 tells the caller that
  // nothing was saved.
  return DialogBox(ide_windows.instance, "SaveAs", owner, SAVEASDLGPROC) == 1 ? 1 : 0;
}

bool save_application_as(HWND owner, const char* typed) {
  // For "work/demo" the steps below give the name "work/DEMO.APP", the base "work/DEMO" and the
  // leaf "DEMO". The base goes to the repository, the full name into the title.
  std::string name = typed != nullptr ? typed : "";
  // The file's own name is upper-cased; the folders above it keep their case.
  size_t slash = name.find_last_of("/\\");
  size_t leaf_start = slash == std::string::npos ? 0 : slash + 1;
  name = name.substr(0, leaf_start) + upper(name.substr(leaf_start));
  std::string base = name;
  if (name.find('.', leaf_start) != std::string::npos) {
    // The name is in upper case by now, so a typed ".app" passes as well. Any other ending is
    // refused.
    if (name.substr(name.rfind('.')) != ".APP") {
      message_box_by_id(owner, 123, TRUE);
      return false;
    }
    // Takes off the four characters of ".APP".
    base = name.substr(0, name.size() - 4);
  } else {
    name += ".APP";
  }
  std::string leaf = base.substr(leaf_start);
  // "work/" leaves an empty leaf and is refused here. So is "V1.2.APP": its ending is right, but
  // the leaf "V1.2" still holds a dot.
  if (leaf.empty() || leaf.find_first_of(" \t\r\n)(*&^%$#!`<>?.,;'@\"") != std::string::npos) {
    message_box_by_id(owner, 121, TRUE);
    return false;
  }
  // Either file there is asked about: a save replaces both.
  if (file_exists((base + ".app").c_str()) || file_exists((base + ".apk").c_str())) {
    char* question = load_string_block(126, 100);
    int answer = MessageBox(owner, question != nullptr ? question : "", title_text(), MB_YESNO | MB_ICONQUESTION);
    free_string_block(question);
    // Nothing has been changed up to this point, so a No leaves the application and its files as
    // they were.
    if (answer != IDYES) return false;
  }
  // Closing is what saves under the new name. It comes after all checks and questions, and the
  // repository must be opened again afterwards before work can go on.
  if (repository_close(1, base.c_str()) != 0) {
    // The repository stays open with every change; the files are as they were.
    message_box_by_id(owner, 120, TRUE);
    return false;
  }
  // Set only after the save has succeeded, so a failed one keeps the old name and title.
  app_named = 1;
  set_application_title(name.c_str());
  if (repository_open(base.c_str()) != 0) {
    // The files are written even if they cannot be opened again, so the function still returns
    // true. True means saved; app_open tells whether there is a repository to work with.
    app_open = 0;
    message_box_by_id(owner, 119, TRUE);
  } else {
    app_open = 1;
  }
  return true;
}

void export_dialog(HWND owner) {
  register_file_dialogs();
  DialogBox(ide_windows.instance, "Export", owner, EXPORTDLGPROC);
}

void export_all_files() {
  for (auto& [file, id] : export_files()) write_export_file(ide_windows.frame, file.c_str(), id, TRUE);
}

std::vector<std::string> export_file_names() {
  std::vector<std::string> names;
  for (auto& [name, id] : export_files()) names.push_back(name);
  return names;
}

bool rename_export_file(HWND owner, const char* old_name, const char* typed, const std::vector<std::string>& listed,
                        std::string* new_name) {
  // Export file names are stored in upper case, whatever was typed.
  std::string name = upper(typed != nullptr ? typed : "");
  if (!valid_dos_file_name(name.c_str())) {
    message_box_by_id(owner, 112, TRUE);
    return false;
  }
  // No export file may begin with the new name: that includes the old one.
  for (const std::string& other : listed)
    if (strncasecmp(other.c_str(), name.c_str(), name.size()) == 0) {
      // Only the length of the new name is compared: RULES is refused while RULES.KEL is listed,
      // but RULES2.KEL is free. A name differing from the old one only in letter case is refused
      // too.
      message_box_by_id(owner, 116, TRUE);
      return false;
    }
  if (repository_rename_export_file(old_name, name.c_str()) != 0) {
    MessageBeep(0);
    return false;
  }
  // The default export file follows the rename; otherwise the next constructs would still go to
  // the old name.
  if (strcasecmp(current_export_file.c_str(), old_name) == 0) current_export_file = name;
  // Set only on success, and in upper case: this is the form the caller should show in its list.
  if (new_name != nullptr) *new_name = name;
  return true;
}

void default_export_file_dialog(HWND owner) {
  register_file_dialogs();
  // The answer is not needed, as export_file_ok has stored the name by the time the dialog closes.
  DialogBox(ide_windows.instance, "ExportFile", owner, DEFAULTFILEDLGPROC);
}

int construct_export_file_dialog(HWND owner, const char* construct) {
  register_file_dialogs();
  // A null construct becomes an empty name. The type is filled in when the dialog opens.
  ExportFileChoice c{construct != nullptr ? construct : "", 0};
  ExportFileChoice* outer = choosing;
  choosing = &c;
  int answer = DialogBox(ide_windows.instance, "ExportFile", owner, EXPORTFILEDLGPROC);
  choosing = outer;
  // 1 means the construct has been given its file; Cancel and a dialog that failed to open both
  // give 0.
  return answer == 1 ? 1 : 0;
}
