// The library's module: its dialog templates, its type-500 file templates
// and its instance handle.
#include <mutex>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/win/module.h"
#include "platform/win/user.h"

namespace {

using win::DialogItem;
using win::DialogTemplate;

// Builds one control. Its position in a template's item list matters too, because a dialog's tab
// order and groups follow the order of its controls.
DialogItem item(int id, const char* cls, const char* text, DWORD style, int x, int y, int cx, int cy) {
  DialogItem d;
  d.id = id;
  d.cls = cls;
  d.text = text;
  d.style = style;
  d.x = x;
  d.y = y;
  d.cx = cx;
  d.cy = cy;
  return d;
}

// Gives the frame that the dialogs share. The items are left to the caller, and so is the style
// where the default does not suit, as in PROGRESS.
DialogTemplate dialog(const char* name, const char* caption, int x, int y, int cx, int cy) {
  DialogTemplate t;
  t.name = name;
  t.caption = caption;
  t.x = x;
  t.y = y;
  t.cx = cx;
  t.cy = cy;
  t.font = "Helv";
  t.font_size = 8;
  return t;
}

// Builds each template as a local value, fills in its items and registers it under the name by
// which it is opened. The control ids are a contract with the dialog procedures: changing one here
// means changing it there as well. An id needs to be unique only within its dialog; 906, for
// instance, is an edit in PREFER and a static text in the reports.
void register_templates(HINSTANCE m) {
  // The texts are empty because MESSAGEBOXXYPROC fills them in. It also replaces the x of each
  // button it shows but keeps the y and the size given here. The button ids must stay consecutive
  // from 101, as the procedure reaches them as 101 + i.
  DialogTemplate mb = dialog("MESSAGEBOXDIALOG", "", 92, 78, 150, 74);
  mb.items = {item(100, "static", "", SS_LEFT, 12, 7, 126, 40),
              item(101, "button", "", BS_DEFPUSHBUTTON | WS_TABSTOP, 9, 56, 34, 14),
              item(102, "button", "", BS_PUSHBUTTON | WS_TABSTOP, 60, 56, 34, 14),
              item(103, "button", "", BS_PUSHBUTTON | WS_TABSTOP, 111, 56, 34, 14)};
  win::register_dialog_template(m, mb);

  // ASKBOXXYPROC relies on these ids: 100 for the prompt, 101 for the answer, and 1 and 2 for the
  // buttons that end the dialog.
  DialogTemplate ask = dialog("ASKBOXDIALOG", "", 50, 68, 150, 81);
  ask.items = {item(100, "static", "", SS_LEFT, 8, 5, 134, 29),
               item(101, "edit", "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 41, 134, 12),
               item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 35, 63, 34, 14),
               item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 85, 63, 34, 14)};
  win::register_dialog_template(m, ask);

  // The lists 200 and 201 fill the same rectangle, one with multiple selection and one with
  // single, so just one of them can usefully be visible at a time. A label's mnemonic moves the
  // focus to the control after it, so each label has to stay directly in front of its field.
  DialogTemplate index = dialog("INDEXDIALOG", "Index", 0, 0, 248, 196);
  index.items = {
      item(-1, "static", "Sort &Type:", SS_LEFT, 8, 8, 44, 10),
      item(205, "combobox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 54, 6, 90, 60),
      item(206, "combobox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 150, 6, 90, 60),
      item(-1, "static", "Search &For:", SS_LEFT, 8, 26, 44, 10),
      item(202, "edit", "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 54, 24, 120, 12),
      item(203, "button", "&Search", BS_DEFPUSHBUTTON | WS_TABSTOP, 180, 22, 28, 14),
      item(204, "button", "&Reset", BS_PUSHBUTTON | WS_TABSTOP, 212, 22, 28, 14),
      item(200, "listbox", "", LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | WS_VSCROLL | WS_HSCROLL | WS_BORDER,
           8, 44, 232, 124),
      item(201, "listbox", "", LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_HSCROLL | WS_BORDER, 8, 44, 232, 124),
      item(1, "button", "OK", BS_PUSHBUTTON | WS_TABSTOP, 60, 174, 40, 14),
      item(2, "button", "&Cancel", BS_PUSHBUTTON | WS_TABSTOP, 148, 174, 40, 14)};
  win::register_dialog_template(m, index);

  DialogTemplate progress = dialog("PROGRESS", "Pelmora", 0, 0, 120, 47);
  progress.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  progress.items = {item(102, "static", "", SS_ICON, 51, 4, 18, 20), item(110, "static", "", SS_ICON, 51, 4, 18, 20),
                    item(111, "static", "", SS_ICON, 51, 4, 18, 20), item(112, "static", "", SS_ICON, 51, 4, 18, 20),
                    item(113, "static", "", SS_ICON, 51, 4, 18, 20), item(114, "static", "", SS_ICON, 51, 4, 18, 20),
                    item(100, "static", "", SS_LEFT, 8, 26, 104, 8), item(101, "static", "", SS_LEFT, 8, 36, 104, 8)};
  win::register_dialog_template(m, progress);

  // The ids differ in meaning from the other dialogs: 2 is Append here, and Cancel is 0.
  DialogTemplate overwrite = dialog("OVERWRITE", "File Exists", 0, 0, 151, 62);
  overwrite.items = {item(207, "static", "", SS_ICON, 8, 8, 18, 20),
                     item(201, "static", "", SS_LEFT, 32, 10, 112, 20),
                     item(1, "button", "&Overwrite", BS_DEFPUSHBUTTON | WS_TABSTOP, 6, 40, 42, 14),
                     item(2, "button", "&Append", BS_PUSHBUTTON | WS_TABSTOP, 54, 40, 42, 14),
                     item(0, "button", "&Cancel", BS_PUSHBUTTON | WS_TABSTOP, 102, 40, 42, 14)};
  win::register_dialog_template(m, overwrite);

  // Question dialogs: the question in 401, Answer 404, Not Answered 405, Cancel 2.
  auto question = [](const char* name, const char* caption, int cx, int cy) {
    DialogTemplate t = dialog(name, caption, 0, 0, cx, cy);
    t.items = {item(401, "static", "", SS_LEFT, 8, 6, cx - 16, 24),
               item(405, "button", "&Not Answered", BS_PUSHBUTTON | WS_TABSTOP, cx / 2 - 30, cy - 20, 60, 14),
               item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, cx - 48, cy - 20, 40, 14)};
    return t;
  };
  // Has 402 and 403 for the two answers in place of the Answer button 404. Their y of 64 is the
  // height less 20, in line with the shared buttons.
  DialogTemplate yesno = question("YESNO", "Yes/No Question", 195, 84);
  yesno.items.push_back(item(402, "button", "&Yes", BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 64, 36, 14));
  yesno.items.push_back(item(403, "button", "N&o", BS_PUSHBUTTON | WS_TABSTOP, 48, 64, 36, 14));
  win::register_dialog_template(m, yesno);
  DialogTemplate numeric = question("NUMERIC", "Numeric Answer", 240, 81);
  numeric.items.push_back(item(801, "static", "", SS_LEFT, 8, 34, 120, 10));
  numeric.items.push_back(item(406, "edit", "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 130, 32, 100, 12));
  // The y is written out but has to equal the height less 20 to line up with the shared buttons:
  // 81 gives 61 here, and in the next two dialogs 143 gives 123 and 159 gives 139.
  numeric.items.push_back(item(404, "button", "&Answer", BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 61, 40, 14));
  win::register_dialog_template(m, numeric);
  DialogTemplate textq = question("TEXTQ", "Enter Answer", 240, 143);
  // Without ES_WANTRETURN, Enter in this multi-line edit presses the default button, Answer;
  // Ctrl+Enter starts a new line.
  textq.items.push_back(item(406, "edit", "", ES_MULTILINE | ES_AUTOVSCROLL | WS_BORDER | WS_TABSTOP, 8, 32, 224, 84));
  textq.items.push_back(item(404, "button", "&Answer", BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 123, 40, 14));
  win::register_dialog_template(m, textq);
  DialogTemplate listq = question("LISTQ", "Choose Answer", 240, 159);
  // There is no LBS_SORT here, unlike in the index lists, so the choices stay in the order in
  // which they are added.
  listq.items.push_back(item(407, "listbox", "", LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 8, 32, 224, 100));
  listq.items.push_back(item(404, "button", "&Answer", BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 139, 40, 14));
  win::register_dialog_template(m, listq);
  // Shows its text in 401 like the question dialogs but does not use their helper, because it ends
  // with OK and Cancel and has no Not Answered button. The four choices form one set of radio
  // buttons, of which only one can be on.
  DialogTemplate absolute = dialog("ABSOLUTE", "Scoring", 0, 0, 241, 143);
  absolute.items = {item(401, "static", "", SS_LEFT, 8, 6, 225, 24),
                    item(701, "button", "&Default scoring", BS_AUTORADIOBUTTON | WS_TABSTOP, 16, 36, 200, 12),
                    item(702, "button", "If &correct, confirm case. (+)", BS_AUTORADIOBUTTON, 16, 52, 200, 12),
                    item(703, "button", "If &incorrect, disqualify case. (-)", BS_AUTORADIOBUTTON, 16, 68, 200, 12),
                    item(704, "button", "&Both (\xB1)", BS_AUTORADIOBUTTON, 16, 84, 200, 12),
                    item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 60, 120, 40, 14),
                    item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 140, 120, 40, 14)};
  win::register_dialog_template(m, absolute);

  // Password dialogs: the entry 604 (and 605 to retype), OK and Cancel.
  auto password = [](const char* name, const char* caption, int cx, int cy) {
    DialogTemplate t = dialog(name, caption, 0, 0, cx, cy);
    t.items = {item(604, "edit", "", ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, cy - 44, cx - 16, 12),
               item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, cx / 2 - 48, cy - 20, 40, 14),
               item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, cx / 2 + 8, cy - 20, 40, 14)};
    return t;
  };
  DialogTemplate pw1 = password("PASSWORD", "Enter Current Password", 200, 78);
  pw1.items.push_back(item(601, "button", "&Search mode", BS_AUTORADIOBUTTON | WS_TABSTOP, 8, 8, 80, 12));
  pw1.items.push_back(item(602, "button", "&Maintenance mode", BS_AUTORADIOBUTTON, 100, 8, 90, 12));
  win::register_dialog_template(m, pw1);
  DialogTemplate pw2 = password("PASSWORD2", "Set New Password", 160, 94);
  pw2.items.push_back(item(605, "edit", "", ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 30, 144, 12));
  win::register_dialog_template(m, pw2);
  DialogTemplate pw3 = password("PASSWORD3", "Enter Password", 160, 64);
  pw3.items.push_back(item(401, "static", "", SS_LEFT, 8, 4, 144, 12));
  win::register_dialog_template(m, pw3);

  DialogTemplate about = dialog("ABOUTBOX", "About Pelmora", 0, 0, 184, 129);
  about.font_size = 10;
  // For an SS_ICON control the text is not shown but names the icon resource to draw.
  about.items = {item(100, "static", "PelmoraIcon", SS_ICON, 84, 6, 18, 20),
                 item(-1, "static", "Pelmora", SS_CENTER, 8, 30, 168, 10),
                 item(-1, "static", "Case-based help-desk support", SS_CENTER, 8, 44, 168, 10),
                 item(-1, "static", "Version 1.1", SS_CENTER, 8, 58, 168, 10),
                 item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 72, 108, 40, 14)};
  win::register_dialog_template(m, about);

  // The helpers from here on fix the style and height of the common controls. This one takes no
  // text, so an edit that needs an initial text gets it after the list is built, as in PREFER.
  auto edit = [](int id, int x, int y, int cx) {
    return item(id, "edit", "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, x, y, cx, 12);
  };
  // The width is always 90; a caller that needs narrower boxes changes cx afterwards, as
  // TRACKREPORT does for its levels.
  auto check = [](int id, const char* text, int x, int y) {
    return item(id, "button", text, BS_AUTOCHECKBOX | WS_TABSTOP, x, y, 90, 12);
  };
  // The first radio button of each group starts its group.
  auto radio = [](int id, const char* text, int x, int y, bool first = false) {
    return item(id, "button", text, BS_AUTORADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0), x, y, 90, 12);
  };
  DialogTemplate options = dialog("OPTIONS", "Case Base Options", 0, 0, 333, 158);
  options.items = {edit(803, 120, 8, 40),  edit(801, 120, 24, 40), edit(802, 120, 40, 40), edit(806, 120, 56, 40),
                   edit(807, 120, 72, 40), edit(808, 120, 88, 40), edit(809, 120, 104, 40), edit(201, 120, 120, 120),
                   radio(804, "Unindexed cases", 180, 8, true), radio(805, "File", 180, 22),
                   radio(947, "Report", 180, 44, true), radio(948, "Import/Export", 180, 58),
                   item(400, "button", "Find...", BS_PUSHBUTTON | WS_TABSTOP, 250, 118, 40, 14),
                   item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 100, 138, 40, 14),
                   item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 190, 138, 40, 14)};
  win::register_dialog_template(m, options);

  // Besides OK and Cancel there is a Save button with an id of its own, 3, so the dialog procedure
  // can tell it from OK.
  DialogTemplate prefer = dialog("PREFER", "Preferences Setup", 0, 0, 349, 156);
  prefer.items = {edit(901, 100, 8, 120), edit(902, 100, 24, 40),
                  item(905, "combobox", "", CBS_DROPDOWNLIST | WS_TABSTOP, 100, 40, 80, 60),
                  item(904, "combobox", "", CBS_DROPDOWNLIST | WS_TABSTOP, 100, 56, 80, 60),
                  edit(906, 100, 72, 160), edit(907, 100, 88, 160),
                  check(903, "Automatic Search after answer", 8, 106), radio(945, "Top", 200, 106, true),
                  radio(946, "Bottom", 250, 106),
                  item(908, "button", "Find...", BS_PUSHBUTTON | WS_TABSTOP, 270, 70, 40, 14),
                  item(909, "button", "Find...", BS_PUSHBUTTON | WS_TABSTOP, 270, 86, 40, 14),
                  item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 60, 134, 40, 14),
                  item(3, "button", "Save", BS_PUSHBUTTON | WS_TABSTOP, 150, 134, 40, 14),
                  item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 240, 134, 40, 14)};
  // Indexes 4 and 5 are the edits 906 and 907, counted from 0 in the list above. Adding or moving
  // a control in front of them means changing these indexes too.
  prefer.items[4].text = "Testcase";
  prefer.items[5].text = "Testtrac";
  win::register_dialog_template(m, prefer);

  // File dialogs: the name edit 201, the file list 202, the current
  // directory 203, the directory list 204, and three buttons 205 to 207 (the
  // file types, the import mode or the parts of an export) where the dialog
  // has them.
  auto file_dialog = [&](const char* name, const char* caption, int cx, int cy) {
    DialogTemplate t = dialog(name, caption, 0, 0, cx, cy);
    // Two lists of equal width share what is left beside the button column. At cx 256 each is 91
    // wide: the files run from 6 to 97 and the directories from 103 to 194, clear of the extra
    // buttons at x 200. An odd remainder is rounded down, so 203 gives 64.
    int list_w = (cx - 74) / 2;
    t.items = {item(-1, "static", "File &name:", SS_LEFT, 6, 6, 40, 10), edit(201, 48, 4, cx - 100),
               item(-1, "static", "Directory:", SS_LEFT, 6, 20, 40, 10),
               item(203, "static", "", SS_LEFT, 48, 20, cx - 100, 10),
               item(-1, "static", "&Files:", SS_LEFT, 6, 32, 40, 10),
               item(202, "listbox", "", LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 6, 42, list_w,
                    cy - 48),
               item(-1, "static", "&Directories:", SS_LEFT, 12 + list_w, 32, 50, 10),
               item(204, "listbox", "", LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 12 + list_w, 42,
                    list_w, cy - 48),
               item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, cx - 46, 4, 40, 14),
               item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, cx - 46, 22, 40, 14)};
    return t;
  };
  // Takes the finished file dialog by value and returns it with up to three buttons stacked in the
  // right column, at y 44, 60 and 76. A null text ends the list, which is how IMPORT gets two.
  // Only the first button carries WS_GROUP, so radio buttons added here exclude one another and no
  // others.
  auto with_buttons = [&](DialogTemplate t, DWORD style, const char* a, const char* b, const char* c) {
    int x = t.cx - 56;
    const char* texts[3] = {a, b, c};
    for (int i = 0; i < 3 && texts[i]; ++i) {
      t.items.push_back(item(205 + i, "button", texts[i], style | WS_TABSTOP | (i == 0 ? WS_GROUP : 0), x,
                             44 + 16 * i, 52, 12));
    }
    return t;
  };
  // Radio buttons give one choice among file types or import modes. EXPORT takes check boxes
  // instead, so its parts can be combined.
  const DWORD radio_style = BS_AUTORADIOBUTTON, check_style = BS_AUTOCHECKBOX;
  win::register_dialog_template(m, with_buttons(file_dialog("FILEOPEN", "File Open", 256, 112), radio_style,
                                                "&Case Base", "Customer Data &Base", "B&ook"));
  win::register_dialog_template(m, with_buttons(file_dialog("SAVEAS", "File Save As", 203, 116), radio_style,
                                                "&Case Base", "Customer Data &Base", "Pelmora B&ook"));
  win::register_dialog_template(m, with_buttons(file_dialog("CREATEBOX", "File New", 203, 116), radio_style,
                                                "&Case Base", "Customer Data &Base", "B&ook"));
  // The two find dialogs do without the extra buttons, so 205 to 207 do not exist in them.
  win::register_dialog_template(m, file_dialog("FINDCASEBASE", "Find", 202, 116));
  win::register_dialog_template(m, file_dialog("FINDTRACKBASE", "Find Tracking Base", 203, 116));
  win::register_dialog_template(m, with_buttons(file_dialog("IMPORT", "Import Case Base", 256, 110), radio_style,
                                                "&Update", "&Append", nullptr));
  win::register_dialog_template(m, with_buttons(file_dialog("EXPORT", "Export Case Base", 203, 116), check_style,
                                                "&Cases", "&Actions", "&Questions"));

  // The check boxes stand in two columns: 937 to 940 choose what to report on, and 941 to 944 are
  // the case states.
  DialogTemplate caserpt = dialog("CASEREPORT", "Case Base Report", 0, 0, 241, 194);
  caserpt.items = {item(906, "static", "", SS_LEFT, 8, 8, 200, 10), edit(907, 8, 24, 120), edit(911, 8, 44, 200),
                   check(910, "Display in Notepad", 8, 62),
                   check(937, "Cases", 8, 80), check(938, "Questions", 8, 94), check(939, "Actions", 8, 108),
                   check(940, "Case Base Statistics", 8, 122), check(941, "Active", 120, 80),
                   check(942, "Draft", 120, 94), check(943, "Unresolved", 120, 108), check(944, "Archive", 120, 122),
                   item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 60, 172, 40, 14),
                   item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 140, 172, 40, 14)};
  win::register_dialog_template(m, caserpt);

  // Shares the ids 906, 907, 910 and 911 with CASEREPORT for the same kinds of control. The six
  // small edits are not numbered from left to right: the first row of three reads 914, 913, 915
  // and the second 935, 934, 936, so find them by id, not by position.
  DialogTemplate trackrpt = dialog("TRACKREPORT", "Tracking Report", 0, 0, 334, 196);
  trackrpt.items = {item(906, "static", "", SS_LEFT, 8, 8, 200, 10), edit(907, 8, 24, 120), edit(911, 8, 44, 160),
                    item(912, "combobox", "", CBS_DROPDOWNLIST | WS_TABSTOP, 180, 44, 100, 80),
                    check(910, "Display in Notepad", 8, 62),
                    edit(914, 8, 80, 20), edit(913, 32, 80, 20), edit(915, 56, 80, 30),
                    edit(935, 120, 80, 20), edit(934, 144, 80, 20), edit(936, 168, 80, 30),
                    check(930, "Resolved", 8, 140), check(931, "Waiting", 80, 140), check(932, "Follow Up", 152, 140),
                    check(933, "Referred", 224, 140), check(949, "Include call text", 8, 156),
                    item(1, "button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 100, 176, 40, 14),
                    item(2, "button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 190, 176, 40, 14)};
  // Adds ids 920 to 929, just short of 930, which is already taken by Resolved. The boxes are 30
  // apart, so the usual width of 90 would cover the neighbours and is cut to 26; the last one runs
  // from x 278 to 304.
  for (int level = 0; level < 10; ++level) {
    static const char* const kLevels[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    trackrpt.items.push_back(check(920 + level, kLevels[level], 8 + 30 * level, 110));
    trackrpt.items.back().cx = 26;
  }
  win::register_dialog_template(m, trackrpt);
}

// Registers two sets of three files, one for the case base and one for call tracking: a
// dictionary, a data file and a key file each. The dictionary text comes from the database
// library.
void register_file_templates(HINSTANCE m) {
  const char* dbd = ndb_builtin_dictionary("cb11");
  // A std::string must not be built from null, so a dictionary that is not found becomes an empty
  // resource. The bytes are stored without a terminating NUL.
  std::string text = dbd ? dbd : "";
  win::register_resource(m, "#500", "CASEBASEDBDFILE", std::vector<BYTE>(text.begin(), text.end()));
  // Empty data and key files of the database library are empty files.
  win::register_resource(m, "#500", "CASEBASEDATAFILE", {});
  win::register_resource(m, "#500", "CASEBASEKEYFILE", {});
  const char* ct = ndb_builtin_dictionary("ct11");
  std::string ct_text = ct ? ct : "";
  win::register_resource(m, "#500", "CALLTRACDBDFILE", std::vector<BYTE>(ct_text.begin(), ct_text.end()));
  win::register_resource(m, "#500", "CALLTRACDATAFILE", {});
  win::register_resource(m, "#500", "CALLTRACKEYFILE", {});
}

// Written once, inside the call_once in instance(), and read only after it, so it needs no lock of
// its own.
HINSTANCE g_module = 0;

}  // namespace

namespace pelm {

// The first call registers everything; calls from other threads wait until that is done, and later
// ones just return the handle. Nothing run inside the lambda may call instance() again, since it
// would wait on itself; the two register functions therefore receive the module as a parameter.
HINSTANCE instance() {
  static std::once_flag once;
  std::call_once(once, [] {
    HINSTANCE m = win::register_module("PELM11");
    register_templates(m);
    register_file_templates(m);
    // The library finds its own handle by loading itself by name.
    HINSTANCE h = LoadLibrary("PELM11.DLL");
    // LoadLibrary reports errors as values below 32. On success FreeLibrary gives back the
    // reference just taken, as only the handle's value is wanted; on failure the handle from
    // register_module is used.
    if (h >= 32) FreeLibrary(h);
    g_module = h >= 32 ? h : m;
  });
  return g_module;
}

// Centres on the screen, not on the owner, and keeps the size. On a 1024 by 768 screen a 300 by
// 200 window goes to 362, 284. A window larger than the screen gets a negative position. The final
// 0 asks for no repaint.
void center_window(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  MoveWindow(hwnd, GetSystemMetrics(SM_CXSCREEN) / 2 - w / 2, GetSystemMetrics(SM_CYSCREEN) / 2 - h / 2, w, h, 0);
}

}  // namespace pelm
