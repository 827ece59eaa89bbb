// The development environment on the window layer: its globals and window
// messages, the start-up and the recovery loop, the command window with its
// output list, the console stream and load tracking, and its UI hooks.
//
// Every Part of the development environment reads and writes the globals
// below; the window messages are WM_USER + n, numbered 1025 to 1063.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/kelobj.h"
#include "core/uihooks.h"
#include "platform/win/user.h"

// ---------------------------------------------------------------- messages

namespace ide_msg {
constexpr UINT kLayout = 1025;
constexpr UINT kSetStatus = 1027;
constexpr UINT kText = 1028;
constexpr UINT kScrollThumbs = 1029;
constexpr UINT kClearOutput = 1030;
constexpr UINT kEnableMenu = 1031;
constexpr UINT kBannerPaint = 1032;  // the banner: paint; a browser: compile
constexpr UINT kErrorReset = 1033;
constexpr UINT kPreviousCommand = 1034;
constexpr UINT kNextCommand = 1035;
constexpr UINT kFirstShow = 1036;
constexpr UINT kLoadingBegins = 1037;
constexpr UINT kLoadingEnds = 1038;
constexpr UINT kRuleDefined = 1039;  // 1039 to 1044: rule, facts group, external data, schema, function, global
constexpr UINT kGlobalDefined = 1044;
constexpr UINT kRefreshBrowsers = 1045;
constexpr UINT kLoadRunning = 1046;
constexpr UINT kCloseBrowsers = 1047;
constexpr UINT kInputWanted = 1050;
constexpr UINT kInputPoll = 1051;
constexpr UINT kZeroCounters = 1055;
constexpr UINT kOpenCommandLine = 1056;
constexpr UINT kCommandReset = 1057;
constexpr UINT kFactChange = 1060;
constexpr UINT kSchemaChange = 1061;
}  // namespace ide_msg

// ---------------------------------------------------------------- globals

extern int16_t ide_busy;
extern int16_t app_open;
extern int16_t app_named;
extern int16_t display_messages;
extern int16_t update_browsers;
extern int16_t reset_on_open;
extern int16_t mirroring_suppressed;
extern int16_t ide_clearing;
extern int16_t help_mode;
extern int16_t command_line_posted;
extern HWND output_capture_window;

struct IdeWindows {
  HINSTANCE instance = 0;
  HWND frame = 0;
  HWND mdi_client = 0;
  HWND status_window = 0;
  HWND status_shown = 0;
  HWND command_window = 0;
  HWND banner = 0;
  HACCEL accelerators = 0;
  HFONT fonts[8] = {};  // fonts 1 to 7 of create_ide_fonts
  HFONT list_font = 0;  // the current window fonts: lists and edit lines
  HFONT edit_font = 0;
};
extern IdeWindows ide_windows;

const char* title_text();
extern std::string application_name;
extern std::string current_export_file;

// ---------------------------------------------------------------- start-up

// The engine's start with the development environment's hooks, the window
// classes, the frame and the console stream. False (after string 105 with
// a beep) when a class, font, window or the untitled application could not
// be had.
bool ide_start(HINSTANCE instance, const char* command_line, int show);
// The recovery loop around the message loop: engine errors land here and
// the loop goes on. Returns the wParam of WM_QUIT.
int ide_message_loop();
// Both, as the program runs them; the result is the process's exit code.
int ide_main(HINSTANCE instance, const char* command_line, int show);

void ide_user_init();
void register_ide_builtins();
void ide_reset_callback();
BOOL register_ide_classes(HINSTANCE instance);
BOOL create_ide_fonts();
void delete_ide_fonts();
BOOL create_main_window(HINSTANCE instance, int show);
void show_banner();
HWND create_mdi_child(const char* title, const char* class_name, int state);
void open_command_line_file(const char* path);
BOOL new_untitled_application(BOOL clear);
void set_application_title(const char* name);
void reset_current_export_file();

// ---------------------------------------------------------------- the frame

// The frame's menu, accelerators and dialog templates (registered once).
void register_frame_resources();
// The frame's menu commands and the messages of its own: handled is false
// for those the frame leaves to the start-up code and default handling.
LRESULT frame_window_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
LRESULT STATUSWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// IDYES, IDNO or IDCANCEL: asks to save a modified application (Yes saves).
int ask_save_application(HWND owner, BOOL clearing);
// Adds a text to the capture buffer as message 1028 does (line feeds become
// carriage returns unless kept).
void capture_text(const char* text, bool keep_line_feeds);
// The text collected from messages 1028 since the last take; the frame forgets it.
std::string take_captured_text();
// The show command the program was started with.
int ide_show_state();

// ---------------------------------------------------------------- the browsers

// The browser window (class KelBrowseWClass) and its dialog template.
LRESULT BROWSEWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void register_browser_resources();
// The control ids of a browser: the category box, the item list, the edit
// buffer, the mode and inheritance check boxes and the Compile button.
constexpr int kBrowserCategoryId = 405;
constexpr int kBrowserListId = 407;
constexpr int kBrowserBufferId = 408;
constexpr int kBrowserModeId = 415;
constexpr int kBrowserInheritanceId = 416;
constexpr int kBrowserCompileId = 417;

// ---------------------------------------------------------------- mirroring and reload

// The construct hooks: the repository follows every definition and removal
// (unless mirroring_suppressed), and the MDI children are told.
void install_mirroring_hooks(UiHooks& hooks);
long construct_defined_hook(UINT msg, const char* name, int16_t type);
void construct_removed_hook(UINT msg, const char* name, int16_t type);
// Same length and equal ignoring case, over at most 50 characters.
BOOL construct_names_equal(const char* a, const char* b);
// Evaluates the open repository's constructs again, declarations first.
long reload_application_constructs(const char* name);
// Opens NAME.app (the extension may be left off) as the application, after
// the save prompt (unless the answer is given: IDYES or IDNO); CLEAR first
// when asked. False when it could not open.
BOOL open_application(const char* path, BOOL clear, int answer = 0);
// Open: the save prompt, then the file dialog, then the application with CLEAR.
// 2 when the prompt was cancelled, 1 when the dialog was, else 0.
int open_application_dialog(HWND owner);
// Writes the constructs of one export file as KEL source (the old file kept
// as NAME.bak): declarations first, then the full texts by kind. Without
// id_given the id is looked up by name.
void write_export_file(HWND owner, const char* name, int16_t id, BOOL id_given);

// ---------------------------------------------------------------- file dialogs and export

// The templates of the file dialogs (registered once).
void register_file_dialogs();
// The file dialog: the file chosen (with its extension), or empty when cancelled.
std::string ask_file_name(HWND owner, const char* caption, const char* pattern, const char* extension);
// The file that a name typed into the file dialog stands for: the name
// with its extension, when that is none or the default one and the file
// exists; else empty (the dialog then takes the name as a folder).
std::string typed_file_name(const std::string& typed, const char* extension);
// Save: a named application is saved and opened again; an untitled one asks
// through save_as_command. 0 when saved, else nonzero (cancelled, or the
// files could not be written: the changes stay open).
LRESULT save_application(HWND owner);
// Save As: asks for a name; 1 when cancelled, 0 after saving. The window
// asks with the dialog "SaveAs"; the terminal puts in its own prompt.
extern int (*save_as_command)(HWND owner);
int save_as_dialog(HWND owner);
// The checks and work behind Save As's OK for a typed name: the extension
// (string 123), the name (121), the question before overwriting either file (126), the
// save (120) and the new open (119). True when saved; false, after saying
// why, when the name was refused or the files could not be written.
bool save_application_as(HWND owner, const char* typed);
// The Export dialog, and its Export All.
void export_dialog(HWND owner);
void export_all_files();
// The export files of the application in key order.
std::vector<std::string> export_file_names();
// Renames an export file as the dialog "RenameFile" does: the new name,
// upper-cased, must be a plain file name (string 112) that no listed export
// file begins with (116); the current export file follows the rename. True
// when renamed, with the new name.
bool rename_export_file(HWND owner, const char* old_name, const char* typed, const std::vector<std::string>& listed,
                        std::string* new_name);
// Default Export File.
void default_export_file_dialog(HWND owner);
// Browser Item Export File: the export file of one construct; 1 when it was
// assigned one, 0 when cancelled.
int construct_export_file_dialog(HWND owner, const char* construct);

// ---------------------------------------------------------------- the command window

LRESULT COMMANDWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT LISTWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// True when the text holds a "(" and its parentheses balance outside
// strings (a backslash hides the next character).
BOOL command_complete_p(const char* text);

constexpr int kOutputLines = 256;
constexpr int kOutputColumns = 132;
constexpr int kHistorySize = 40;
constexpr int kCommandEditId = 30;

// For tests and front ends: the lines of an output list, oldest first (the
// line being written last), and the command window's parts.
std::vector<std::string> output_list_lines(HWND list);
HWND command_edit(HWND command_window);
HWND command_output_list(HWND command_window);

// ---------------------------------------------------------------- the console and loading

// The six console callbacks, which the console stream and (in console
// mode) the standard streams reach.
int console_read_char_ide(FILE* file);
int console_unread_char_ide(int character, FILE* file);
int console_write_char_ide(int character, FILE* file);
int console_write_string_ide(FILE* file, const char* text);
int console_flush_ide(FILE* file);
int console_close_ide(FILE* file);
// Makes the console stream and stores it in ?*DEBUG-IO* and ?*TERMINAL-IO*.
void make_console_stream_ide();
void ui_loading_file_ide(const char* path);
void ui_finished_loading_file_ide(const char* path);
void load_nesting_reset();
int load_nesting_depth();

// ---------------------------------------------------------------- the UI hooks

// The development environment's table of UI hooks.
const UiHooks& ide_ui_hooks();
void ui_get_trace_flags(int32_t* rules, int32_t* facts, int32_t* schemata, int32_t* activations);
void ui_update_browser_flag();
int16_t ui_set_rule_break(kel_object rule);
int16_t ui_clear_rule_break(kel_object rule);
void register_ide_function_rows();
