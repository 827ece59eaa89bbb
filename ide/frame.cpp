// The frame window: its menu and accelerators, every menu command (the
// application's life cycle, edit commands, Run, Step, Reset, Halt, Abort,
// the Trace dialog, fonts, the status bar, window arrangement, help), the
// save prompt, guarded closing, the capture buffer that pretty-printed
// constructs are collected in, the status bar and the About box.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/ex.h"
#include "core/globmem.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "engine/reset.h"
#include "engine/run.h"
#include "foreign/winapi.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "platform/win/clipboard.h"
#include "platform/win/gdi.h"
#include "platform/win/msgbox.h"

namespace {

constexpr const char* kHelpFile = "telvor.hlp";

// The text collected while a construct is pretty-printed.
std::string capture;
// Set by capture_text and cleared by take_captured_text, so text is handed out only after at least
// one capture call since the last take.
bool capture_live = false;

// The numbers here are the command ids that menu_command switches on, and init_menu, select_font
// and toggle_status_bar also address items by them. They double as string numbers for the status
// bar hints and as help contexts, so renumbering an item means changing all of those places
// together.
void register_frame_menu() {
  using M = win::MenuItemTemplate;
  const M sep{0, "", MF_SEPARATOR, {}};
  win::register_menu_template(
      0, "TermMenu",
      {{0, "&File", MF_POPUP,
        {{1, "&New/Clear", 0, {}}, {2, "&Open...", 0, {}}, {3, "&Save\tCtrl+s", 0, {}}, {4, "Save &As...", 0, {}}, sep,
         {5, "&Import/Load...", 0, {}}, {6, "&Export...", 0, {}}, {7, "&Default Export File...", 0, {}}, sep,
         {8, "E&xit", 0, {}}}},
       {0, "&Edit", MF_POPUP,
        {{9, "&Undo\tAlt+BkSp", 0, {}}, sep, {10, "Cu&t\tShift+Del", 0, {}}, {11, "&Copy\tCtrl+Ins", 0, {}},
         {12, "&Paste\tShift+Ins", 0, {}}, {13, "&Delete\tDel", 0, {}}}},
       {0, "&Commands", MF_POPUP,
        {{20, "&Compile Browser Item\tF5", 0, {}}, {21, "&Delete Browser Item", 0, {}},
         {22, "Browser Item E&xport File...", 0, {}}, {38, "Ne&w Browser Item", 0, {}}, sep,
         {23, "&Previous Command\tAlt+Up", 0, {}}, {24, "&Next Command\tAlt+Down", 0, {}}}},
       {0, "&Run", MF_POPUP,
        {{15, "R&eset\tF2", 0, {}}, {14, "&Run\tF3", 0, {}}, {16, "&Halt", 0, {}}, {18, "&Abort\tCtrl+c", 0, {}},
         {17, "&Step\tF8", 0, {}}}},
       {0, "&Options", MF_POPUP,
        {{25, "&Trace...\tCtrl+t", 0, {}}, sep, {26, "&Courier", 0, {}}, {27, "&Helvetica", 0, {}},
         {36, "Helvetica &Bold", 0, {}}, {28, "&System", 0, {}}, sep, {35, "Status Bar", 0, {}}}},
       {0, "&Window", MF_POPUP,
        {{29, "&Tile\tShift+F5", 0, {}}, {30, "&Cascade\tShift+F4", 0, {}}, {31, "Arrange &Icons", 0, {}},
         {32, "Close &All Browsers", 0, {}}, sep, {33, "&New Browser Window", 0, {}}}},
       {0, "&Help", MF_POPUP, {{37, "&Index", 0, {}}, sep, {34, "&About TELVOR...", 0, {}}}}});
  // Each entry is flags, key and command id. Key 3 without FVIRTKEY is matched as a character
  // code, the one Ctrl+C types, so Ctrl+C runs Abort (18) and copying is left to Ctrl+Insert (11).
  // The key names shown in the menu labels are only text; the bindings are made here.
  win::register_accelerators(0, "TermAcc",
                             {{0, 3, 18},
                              {0, 3, 18},
                              {FVIRTKEY | FCONTROL, 'S', 3},
                              {FVIRTKEY | FCONTROL, 'T', 25},
                              {FVIRTKEY, static_cast<WORD>(VK_F2), 15},
                              {FVIRTKEY, static_cast<WORD>(VK_F3), 14},
                              {FVIRTKEY, static_cast<WORD>(VK_F5), 20},
                              {FVIRTKEY, static_cast<WORD>(VK_F8), 17},
                              {FVIRTKEY | FCONTROL, static_cast<WORD>(VK_INSERT), 11},
                              {FVIRTKEY | FSHIFT, static_cast<WORD>(VK_INSERT), 12},
                              {FVIRTKEY | FSHIFT, static_cast<WORD>(VK_DELETE), 10},
                              {FVIRTKEY | FALT, static_cast<WORD>(VK_BACK), 9},
                              {FVIRTKEY | FALT, static_cast<WORD>(VK_UP), 23},
                              {FVIRTKEY | FALT, static_cast<WORD>(VK_DOWN), 24},
                              {FVIRTKEY | FSHIFT, static_cast<WORD>(VK_F5), 29},
                              {FVIRTKEY | FSHIFT, static_cast<WORD>(VK_F4), 30}});
}

// The control ids tie these templates to their procedures: 400 to 405 are read and set by
// TRACEDLGPROC, and 105 is filled in by ABOUT. Controls that no code addresses have the id -1.
void register_frame_dialogs() {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  win::DialogTemplate trace;
  trace.name = "TraceBox";
  trace.caption = "Trace";
  trace.cx = 180;
  trace.cy = 110;
  trace.items = {
      {-1, "button", "Items to Trace", kChild | BS_GROUPBOX, 6, 4, 80, 70},
      {400, "button", "&Activations", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 12, 16, 70, 12},
      {402, "button", "&Rules", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 12, 30, 70, 12},
      {401, "button", "&Facts", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 12, 44, 70, 12},
      {403, "button", "&Schemas", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 12, 58, 70, 12},
      {-1, "button", "Trace Actions", kChild | BS_GROUPBOX, 92, 4, 82, 44},
      {404, "button", "&Display Messages", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 98, 16, 74, 12},
      {405, "button", "&Update Browsers", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 98, 30, 74, 12},
      {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 40, 88, 40, 14},
      {IDCANCEL, "button", "Cancel", kChild | WS_TABSTOP, 100, 88, 40, 14}};
  // The template is moved from here, so trace must not be used after this call; the About box gets
  // a variable of its own.
  win::register_dialog_template(0, std::move(trace));
  win::DialogTemplate about;
  about.name = "AboutBox";
  about.caption = "About TELVOR";
  about.cx = 160;
  about.cy = 90;
  about.items = {{-1, "static", ide_title_text(), kChild | SS_CENTER, 10, 8, 140, 10},
                 {-1, "static", "Version 2.5", kChild | SS_CENTER, 10, 22, 140, 10},
                 {105, "static", "", kChild | SS_CENTER, 10, 42, 140, 10},
                 {IDOK, "button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 60, 66, 40, 14}};
  win::register_dialog_template(0, std::move(about));
}

// ---------------------------------------------------------------- dialogs

void follow_update_rule(HWND dlg) {
  // Update Browsers (405) is available only while Facts (401) and Schemas (403) are both checked.
  // Otherwise the box is cleared as well as disabled, because a disabled box that kept its check
  // would still be read as checked when OK is pressed.
  bool allowed = IsDlgButtonChecked(dlg, 401) && IsDlgButtonChecked(dlg, 403);
  if (!allowed) CheckDlgButton(dlg, 405, 0);
  EnableWindow(GetDlgItem(dlg, 405), allowed);
}

// The boxes are loaded from the current settings when the dialog opens and written back only on
// OK, so Cancel leaves tracing and both flags as they were. TRUE means the message was dealt with;
// FALSE leaves it to the dialog manager.
BOOL TRACEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      int32_t rules = 0, facts = 0, schemata = 0, activations = 0;
      ui_get_trace_flags(&rules, &facts, &schemata, &activations);
      CheckDlgButton(dlg, 402, rules != 0);
      CheckDlgButton(dlg, 401, facts != 0);
      CheckDlgButton(dlg, 403, schemata != 0);
      CheckDlgButton(dlg, 400, activations != 0);
      CheckDlgButton(dlg, 404, display_messages != 0);
      CheckDlgButton(dlg, 405, update_browsers != 0);
      // Runs after the boxes are set, since it reads 401 and 403. If update_browsers is 1 but
      // facts are not being traced, the dialog opens with 405 cleared and disabled.
      follow_update_rule(dlg);
      center_window(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 401:
        case 403: follow_update_rule(dlg); return TRUE;
        case IDOK: {
          // Everything is untraced first, so a box left unchecked turns its item off without a
          // form of its own. With Rules and Facts checked the text is "(untrace all) (trace rules)
          // (trace facts)".
          std::string forms = "(untrace all)";
          if (IsDlgButtonChecked(dlg, 402)) forms += " (trace rules)";
          if (IsDlgButtonChecked(dlg, 401)) forms += " (trace facts)";
          if (IsDlgButtonChecked(dlg, 403)) forms += " (trace schemata)";
          if (IsDlgButtonChecked(dlg, 400)) forms += " (trace activations)";
          eval_string(forms.c_str());
          // These two are plain variables of the IDE, not trace items of the engine, so they are
          // set directly and take no part in the evaluated text.
          display_messages = IsDlgButtonChecked(dlg, 404) ? 1 : 0;
          update_browsers = IsDlgButtonChecked(dlg, 405) ? 1 : 0;
          EndDialog(dlg, 1);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dlg, 0); return TRUE;
      }
  }
  return FALSE;
}

BOOL ABOUT(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      char text[64];
      // The figure is worked out once, when the box opens. The division drops the remainder, so
      // 2047 shows as 1K.
      std::snprintf(text, sizeof text, "Memory in use...%ldK", static_cast<long>(global_memory_in_use() / 1024));
      SetDlgItemText(dlg, 105, text);
      center_window(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      // The box has no Cancel button, but the dialog manager sends IDCANCEL for Esc, so both ids
      // close it.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 1);
        return TRUE;
      }
  }
  return FALSE;
}

// ---------------------------------------------------------------- commands

// The save prompt of New, Exit, closing and the end of the session: false
// when the user cancelled and the command must stop.
bool save_prompt(HWND frame, BOOL clearing, bool skip_question) {
  // With no application open there is nothing to lose, so the command may go on without a
  // question.
  if (!app_open) return true;
  // Skipping the question counts as No: the repository is closed below and its changes are not
  // saved.
  int answer = skip_question ? IDNO : ask_save_application(frame, clearing);
  if (answer == IDCANCEL) return false;
  // Yes has saved through Save already, which opened the application again.
  repository_close(0, nullptr);
  // Marks the application as gone, so a second prompt on the way out returns true at once and does
  // not close the repository again.
  app_open = 0;
  return true;
}

// Run passes -1 and Step passes 1 as the limit. While ide_busy is set, init_menu grays the
// commands that must not start during a run; the count that a_run returns is what gets printed.
void run_command(int32_t limit) {
  ide_busy = 1;
  int32_t fired = a_run(limit);
  a_printf(standard_output(), "\n%A Rule(s) fired\n", {static_cast<long>(fired)});
  ide_busy = 0;
}

void select_font(HWND frame, UINT id) {
  HMENU menu = GetMenu(frame);
  // The four font items act as a radio group: all are unchecked before the chosen one is checked,
  // so exactly one mark remains.
  for (UINT item : {26u, 27u, 28u, 36u}) CheckMenuItem(menu, item, MF_UNCHECKED);
  CheckMenuItem(menu, id, MF_CHECKED);
  // save_settings holds the reverse of this mapping, from font handle back to id. The two must
  // change together, or the saved setting will name a different font from the one chosen.
  HFONT font = id == 26 ? ide_windows.fonts[2]
               : id == 27 ? ide_windows.fonts[1]
               : id == 36 ? ide_windows.fonts[5]
                          : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  ide_windows.list_font = font;
  broadcast_to_mdi_children(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// The MDI client over the client area, less the status bar's strip while it is shown.
void lay_out_frame(HWND frame) {
  RECT r;
  GetClientRect(frame, &r);
  // status_shown is null while the bar is hidden, so it serves as both flag and handle. With a
  // caption height of 20 the strip is 18, and in a client area 600 high the MDI client gets 582
  // and the bar starts at y 582.
  int strip = ide_windows.status_shown != 0 ? GetSystemMetrics(SM_CYCAPTION) - 2 : 0;
  // A null handle is skipped, so the layout can be run before the MDI client exists.
  if (ide_windows.mdi_client != 0) MoveWindow(ide_windows.mdi_client, 0, 0, r.right, r.bottom - strip, TRUE);
  if (ide_windows.status_shown != 0) MoveWindow(ide_windows.status_shown, 0, r.bottom - strip, r.right, strip, TRUE);
}

void toggle_status_bar(HWND frame) {
  HMENU menu = GetMenu(frame);
  // The check mark on item 35 is the state being toggled, and save_settings reads the same mark,
  // so it has to stay in step with status_shown.
  if (GetMenuState(menu, 35, MF_BYCOMMAND) & MF_CHECKED) {
    ShowWindow(ide_windows.status_window, SW_HIDE);
    ide_windows.status_shown = 0;
    CheckMenuItem(menu, 35, MF_UNCHECKED);
  } else {
    ide_windows.status_shown = ide_windows.status_window;
    ShowWindow(ide_windows.status_window, SW_SHOW);
    CheckMenuItem(menu, 35, MF_CHECKED);
  }
  // Comes last because the layout reads status_shown to decide whether to reserve the strip.
  lay_out_frame(frame);
}

// Works in layers, later ones overriding earlier ones: a fixed starting state, then conditions of
// the application and the focused edit control, then the active child's own changes, and finally
// the block on commands during a run. A new rule has to go into the right layer to take effect.
void init_menu(HWND frame, HMENU menu) {
  for (UINT id : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 14u, 15u, 17u, 25u}) EnableMenuItem(menu, id, MF_ENABLED);
  for (UINT id : {9u, 10u, 11u, 13u, 12u, 20u, 38u, 23u, 24u, 22u, 21u}) EnableMenuItem(menu, id, MF_GRAYED);
  // Changes to a menu last from one opening to the next, so the standard label is put back before
  // the active child gets its turn.
  ModifyMenu(menu, 21, MF_BYCOMMAND | MF_STRING, 21, "&Delete Browser Item");
  // ModifyMenu replaces the item's flags along with its text, and the flags given carry no
  // MF_GRAYED, so the item has to be grayed again.
  EnableMenuItem(menu, 21, MF_GRAYED);
  HMENU system = GetSystemMenu(frame, FALSE);
  if (system != 0) EnableMenuItem(system, SC_CLOSE, MF_ENABLED);
  EnableMenuItem(menu, 32, count_mdi_children() > 1 ? MF_ENABLED : MF_GRAYED);
  for (UINT id : {4u, 5u, 7u}) EnableMenuItem(menu, id, app_open ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(menu, 6, app_open && repository_has_export_files() ? MF_ENABLED : MF_GRAYED);
  // Save is offered for an open application with changes, and also whenever there is no name yet,
  // in which case save_application goes on to Save As.
  EnableMenuItem(menu, 3, (app_open && repository_modified_p() == 1) || !app_named ? MF_ENABLED : MF_GRAYED);
  HWND focus = GetFocus();
  // GetClassName cuts a longer name to the nine characters that fit, which cannot equal "Edit".
  // With no focus window the buffer stays empty and the edit commands stay gray.
  char cls[10] = {};
  if (focus != 0) GetClassName(focus, cls, sizeof cls);
  if (strcasecmp(cls, "Edit") == 0) {
    EnableMenuItem(menu, 9, SendMessage(focus, EM_CANUNDO, 0, 0) ? MF_ENABLED : MF_GRAYED);
    // EM_GETSEL packs the start in the low word and the end in the high word. Equal values, such
    // as 5 and 5, mean a bare caret, so Cut, Copy and Delete stay gray; 5 and 9 enable them.
    LRESULT sel = SendMessage(focus, EM_GETSEL, 0, 0);
    UINT state = LOWORD(sel) != HIWORD(sel) ? MF_ENABLED : MF_GRAYED;
    for (UINT id : {10u, 11u, 13u}) EnableMenuItem(menu, id, state);
    EnableMenuItem(menu, 12, IsClipboardFormatAvailable(CF_TEXT) ? MF_ENABLED : MF_GRAYED);
  }
  // The child receives the menu handle after the defaults are set, so it can enable the browser
  // and command items that apply to it.
  send_to_active_child(ide_msg::kEnableMenu, reinterpret_cast<WPARAM>(menu), 0);
  // Must follow the child's turn, or the child could enable a command again in the middle of a
  // run. Halt (16) and Abort (18) are not in the list, so a run can still be stopped.
  if (event_pump_active || ide_busy) {
    for (UINT id : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 14u, 15u, 17u, 21u, 23u, 24u}) EnableMenuItem(menu, id, MF_GRAYED);
    if (system != 0) EnableMenuItem(system, SC_CLOSE, MF_GRAYED);
  }
}

void save_settings(HWND frame) {
  save_window_state(frame, "Main");
  HFONT f = ide_windows.list_font;
  // Turns the font handle back into the menu id chosen in select_font. A handle that matches none
  // of the three is stored as 28, the system font.
  write_font_setting(f == ide_windows.fonts[2] ? 26 : f == ide_windows.fonts[1] ? 27 : f == ide_windows.fonts[5] ? 36 : 28,
                     "Main");
  write_int_setting("status-bar", (GetMenuState(GetMenu(frame), 35, MF_BYCOMMAND) & MF_CHECKED) ? 1 : 0);
  write_int_setting("reset-on-open", reset_on_open);
}

// A case that returns is finished, while one that breaks goes on to the notice after the switch.
// Undo, Cut, Paste and Delete break because they alter text; Copy returns because it does not.
LRESULT menu_command(HWND frame, UINT id) {
  switch (id) {
    case 1:
      if (save_prompt(frame, TRUE, false)) new_untitled_application(TRUE);
      return 0;
    case 2: open_application_dialog(frame); return 0;
    case 3: return save_application(frame);
    case 4: return save_as_command(frame);
    case 5: {
      // An empty name means no file was chosen, and nothing is loaded.
      std::string name = ask_file_name(frame, "Import/Load", "*.kel", ".kel");
      if (name.empty()) return 0;
      HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
      a_load(name.c_str());
      SetCursor(old);
      return 0;
    }
    case 6: export_dialog(frame); return 0;
    case 7: default_export_file_dialog(frame); return 0;
    case 8:
      if (save_prompt(frame, FALSE, false)) DestroyWindow(frame);
      return 0;
    case 9: send_to_focused_edit(EM_UNDO, 0, 0); break;
    case 10: send_to_focused_edit(WM_CUT, 0, 0); break;
    case 11: send_to_focused_edit(WM_COPY, 0, 0); return 0;
    case 12: send_to_focused_edit(WM_PASTE, 0, 0); break;
    case 13: send_to_focused_edit(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("")); break;
    case 14: run_command(-1); return 0;
    case 17: run_command(1); return 0;
    case 15: {
      HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
      ide_busy = 1;
      // The call returns the previous setting, which is put back after the reset, so the change
      // lasts only as long as a_reset runs.
      kel_object events = a_ignore_events(T_SYMBOL);
      a_reset();
      a_ignore_events(events);
      ide_busy = 0;
      SetCursor(old);
      return 0;
    }
    case 16: eval_string("(halt)"); return 0;
    case 18: {
      char* text = load_string_block(106, 100);
      // The text is copied before its block is freed, because a_error needs it afterwards. The
      // built-in wording is used when string 106 cannot be loaded.
      std::string message = text != nullptr ? text : "Processing halted by user.";
      free_string_block(text);
      a_error(DEFAULT_ERROR_SYMBOL, message.c_str());
    }
    case 20: send_to_active_child(1032, 0, 0); return 0;
    case 21: send_to_active_child(1052, 0, 0); return 0;
    case 22: send_to_active_child(1054, 0, 0); return 0;
    case 23: send_to_active_child(ide_msg::kPreviousCommand, 0, 0); return 0;
    case 24: send_to_active_child(ide_msg::kNextCommand, 0, 0); return 0;
    case 38: send_to_active_child(1063, 0, 0); return 0;
    case 25: DialogBox(ide_windows.instance, "TraceBox", frame, TRACEDLGPROC); return 0;
    case 26:
    case 27:
    case 28:
    case 36: select_font(frame, id); return 0;
    case 29: SendMessage(ide_windows.mdi_client, WM_MDITILE, 0, 0); return 0;
    case 30: SendMessage(ide_windows.mdi_client, WM_MDICASCADE, 0, 0); return 0;
    case 31: SendMessage(ide_windows.mdi_client, WM_MDIICONARRANGE, 0, 0); return 0;
    case 32: broadcast_to_mdi_children(ide_msg::kCloseBrowsers, 0, 0); return 0;
    case 33: create_mdi_child("Browser", "KelBrowseWClass", 0); return 0;
    case 34: DialogBox(ide_windows.instance, "AboutBox", frame, ABOUT); return 0;
    case 35: toggle_status_bar(frame); return 0;
    case 37: WinHelp(frame, kHelpFile, HELP_INDEX, 0); return 0;
    // Ids not listed above must reach DefFrameProc, which acts on the MDI window list: choosing a
    // child's title there activates that child.
    default: return DefFrameProc(frame, ide_windows.mdi_client, WM_COMMAND, id, 0);
  }
  // The edit commands that change the text tell the active window.
  send_to_active_child(1059, 0, 0);
  return 0;
}

}  // namespace

// Saving means closing the repository with its changes and opening it again under the same name.
// Zero lets the caller go on; a nonzero result makes ask_save_application treat a Yes as a cancel.
LRESULT save_application(HWND owner) {
  if (!app_named) return save_as_command(owner);
  HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
  // The files it came from, whatever folder the file dialogs have moved to since.
  std::string base = repository_name();
  // The name was copied beforehand so that it is at hand for reopening. The argument 1 asks for
  // the changes to be kept, where save_prompt passes 0 to drop them.
  int closed = repository_close(1, nullptr);
  LRESULT result = 0;
  if (closed != 0) {
    // The changes stay in the open repository; nothing on disk was changed.
    message_box_by_id(owner, 120, TRUE);
    result = 1;
  } else if (repository_open(base.c_str()) != 0) {
    // The save itself succeeded here and only the reopening failed, so the result stays 0 while
    // the application is marked as no longer open.
    app_open = 0;
    message_box_by_id(owner, 119, TRUE);
  }
  SetCursor(old);
  return result;
}

void register_frame_resources() {
  // Registration happens once per process; later calls return without registering the templates
  // again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  register_frame_menu();
  register_frame_dialogs();
  register_file_dialogs();
}

int ask_save_application(HWND owner, BOOL clearing) {
  // Without changes there is nothing to ask, and IDNO lets save_prompt close the repository
  // straight away.
  if (repository_modified_p() != 1) return IDNO;
  char* text = load_string_block(127, 100);
  if (text == nullptr) return IDNO;
  std::string format = clearing ? "Save changes to application\n%s\nbefore clearing?" : text;
  free_string_block(text);
  std::string name = application_name;
  std::string question;
  size_t at = format.find("%s");
  // The name is spliced in where "%s" stands, not passed through a format call, so a percent sign
  // in it stays plain text. With the name "plant" and clearing set, the second line of the
  // question reads "plant".
  question = at == std::string::npos ? format : format.substr(0, at) + name + format.substr(at + 2);
  int answer = MessageBox(owner, question.c_str(), title_text(), MB_YESNOCANCEL | MB_ICONQUESTION);
  // Yes saves as the menu's Save does.
  if (answer == IDYES && save_application(owner) != 0) answer = IDCANCEL;
  return answer;
}

void capture_text(const char* text, bool keep_line_feeds) {
  // The buffer grows as needed, so a long construct is kept whole.
  if (text == nullptr) return;
  capture_live = true;
  // Only the first character of the whole capture is dropped, and only if it is a line break:
  // "\n(a" is stored as "(a". Later pieces keep their leading breaks because the buffer is no
  // longer empty.
  if (capture.empty() && (*text == '\n' || *text == '\r')) ++text;
  // Unless line feeds are to be kept, each becomes a carriage return, so the captured lines are
  // separated by '\r'.
  for (; *text != '\0'; ++text) capture.push_back(!keep_line_feeds && *text == '\n' ? '\r' : *text);
}

// Hands over the collected text and empties the buffer, ready for the next construct. Fewer than
// two characters count as nothing captured and give an empty string.
std::string take_captured_text() {
  std::string text;
  if (capture_live && capture.size() >= 2) {
    // One closing carriage return is removed, so "ab\r" comes back as "ab". A closing line feed,
    // possible when line feeds were kept, stays.
    if (capture.back() == '\r') capture.pop_back();
    text.swap(capture);
  }
  capture.clear();
  capture_live = false;
  return text;
}

// The result counts only when *handled is left true. A case that breaks, like a message not
// listed, sets it to false so that the caller can apply the default handling.
LRESULT frame_window_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  switch (msg) {
    case WM_COMMAND: {
      UINT id = LOWORD(wp);
      if (help_mode) {
        // Help mode lasts for one command: it is cleared before the lookup, and the command chosen
        // is explained instead of run.
        help_mode = 0;
        if (id >= 1 && id <= 37) {
          WinHelp(hwnd, kHelpFile, id == 37 ? HELP_INDEX : HELP_CONTEXT, id);
        } else {
          ide_message_box(hwnd, "Help not available for this menu item.", FALSE);
        }
        return 0;
      }
      if (LOWORD(lp) != 0) break;  // a control's notification (accelerators give 0 and 1)
      return menu_command(hwnd, id);
    }
    case WM_INITMENU: init_menu(hwnd, reinterpret_cast<HMENU>(wp)); return 0;
    case WM_MENUSELECT:
      if (ide_windows.status_shown != 0) {
        UINT id = LOWORD(wp), flags = HIWORD(wp);
        // For a popup the low word is a position, not a command id, so it must not be used as a
        // string number. Flags of 0xFFFF mean the menu has closed; both cases show "Ready".
        if (id == 0 || (flags & (MF_POPUP | MF_SYSMENU)) != 0 || flags == 0xFFFF) {
          SendMessage(ide_windows.status_shown, ide_msg::kSetStatus, 0, reinterpret_cast<LPARAM>("Ready"));
        } else if (id >= 60 && id < 80) {
          // Ids 60 to 79 share string 60, while lower ids use the string of their own number. From
          // 80 up the text is left as it was.
          SendMessage(ide_windows.status_shown, 1058, 60, 0);
        } else if (id < 60) {
          SendMessage(ide_windows.status_shown, 1058, id, 0);
        }
      }
      return 0;
    case WM_ENTERIDLE:
      // The window layer chooses the highlighted item itself once the
      // menu is idle, so help mode is all that is needed here.
      if (wp == MSGF_MENU && (GetKeyState(VK_F1) & 0x8000)) help_mode = 1;
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off before
      // comparing. Returning 0 here stops the close; otherwise the default handling goes on to
      // send WM_CLOSE.
      if ((wp & 0xFFF0) == SC_CLOSE && !save_prompt(hwnd, FALSE, (ide_show_state() & 6) != 0)) return 0;
      break;
    // Returning 0 refuses the end of the session, so a cancelled save prompt keeps it going.
    case WM_QUERYENDSESSION: return save_prompt(hwnd, FALSE, false) ? 1 : 0;
    case WM_ENDSESSION:
      save_window_state(hwnd, "Main");
      delete_ide_fonts();
      DestroyWindow(hwnd);
      return 0;
    case WM_CLOSE:
      if (event_pump_active) {
        ide_message_box(hwnd, "Sorry, you must wait for TELVOR to finish running before terminating the application.",
                        FALSE);
        return 0;
      }
      // Must precede DestroyWindow, because the settings are read from the frame and its menu,
      // which are destroyed with it.
      save_settings(hwnd);
      DestroyWindow(hwnd);
      return 0;
    case WM_SIZE:
    case WM_MOVE: lay_out_frame(hwnd); return 0;
    // The collecting end of pretty-printing: lp points to the text, and a nonzero wp keeps its
    // line feeds.
    case ide_msg::kText: capture_text(reinterpret_cast<const char*>(lp), wp != 0); return 0;
  }
  *handled = false;
  return 0;
}

// The bar keeps its message as its own window text. The two setting messages store the text and
// invalidate the window, and WM_PAINT reads it back, so no separate buffer is needed.
LRESULT STATUSWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: SetWindowText(hwnd, "Ready"); return 0;
    case ide_msg::kSetStatus:
      SetWindowText(hwnd, lp != 0 ? reinterpret_cast<const char*>(lp) : "");
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case 1058: {
      char* text = load_string_block(static_cast<UINT>(wp), 100);
      // A string that cannot be loaded blanks the bar, so the hint of the previous item does not
      // linger.
      SetWindowText(hwnd, text != nullptr ? text : "");
      free_string_block(text);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      // The white line runs up the left edge and along the top, giving the gray bar a raised look.
      // The old pen is selected back afterwards, as the device context must be returned with its
      // original objects.
      HGDIOBJ old_pen = SelectObject(dc, GetStockObject(WHITE_PEN));
      MoveTo(dc, 0, r.bottom);
      LineTo(dc, 0, 0);
      LineTo(dc, r.right, 0);
      SelectObject(dc, old_pen);
      HGDIOBJ old_font = SelectObject(dc, ide_windows.fonts[7]);
      SetBkMode(dc, TRANSPARENT);
      std::string text = win::window_text(hwnd);
      TextOut(dc, 10, 1, text.c_str(), static_cast<int>(text.size()));
      SelectObject(dc, old_font);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Reports the background as erased, since WM_PAINT fills the whole client area itself; erasing
    // first would only add flicker.
    case WM_ERASEBKGND: return 1;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}
