// Services that every window of the development environment uses: message
// boxes and strings by id, the WIN.INI settings, messages to the MDI
// children, list-box and combo-box helpers, text metrics, centring, and the
// file utilities of the application repository.
#pragma once
#include <string>

#include "platform/win/gdi.h"
#include "platform/win/user.h"

// The windows these services work on, set by start-up.
struct IdeUtilContext {
  HWND mdi_client = 0;
};
IdeUtilContext& ide_util_context();

// The program's string table (registered on first use).
void register_ide_strings();
// String 108, at most 30 characters: the caption of every box and the
// WIN.INI section.
const char* ide_title_text();

// Message boxes and strings
int ide_message_box(HWND owner, const char* text, BOOL warning);
int message_box_by_id(HWND owner, UINT id, BOOL beep);
char* load_string_block(UINT id, int max_length);
void free_string_block(char* block);

// Settings (section = the title text)
int read_window_state(const char* kind);
int save_window_state(HWND hwnd, const char* kind);
int read_font_setting(const char* kind);
void write_font_setting(int menu_id, const char* kind);
void write_int_setting(const char* key, int value);
int read_int_setting(const char* key, int def);

// MDI and controls
LONG broadcast_to_mdi_children(UINT msg, WPARAM wp, LPARAM lp);
int count_mdi_children();
LONG send_to_active_child(UINT msg, WPARAM wp, LPARAM lp);
void send_to_focused_edit(UINT msg, WPARAM wp, LPARAM lp);
BOOL listbox_select_prefix(HWND control, const char* text);
BOOL combobox_select_prefix(HWND control, const char* text);
char* listbox_item_text(HWND control, int index);
char* combobox_item_text(HWND control, int index);
void window_rect_without_scrollbars(HWND hwnd, RECT* out);
int visible_row_count(HWND hwnd, int row_height);
int font_line_height(HWND hwnd, HFONT font);
int font_char_width(HWND hwnd, HFONT font);
void center_window(HWND hwnd);

// Files and names
// The text without the blanks, tabs and line ends around it.
std::string trimmed_text(const std::string& text);
BOOL valid_dos_file_name(const char* name);
void copy_base_name(char* destination, const char* path);
int copy_substring(const char* source, char* destination, int start, int maximum);
BOOL copy_file(const char* source, const char* target);
BOOL file_exists(const char* path);
BOOL rename_file(const char* old_name, const char* new_name);
BOOL delete_file_if_exists(const char* path);
char* help_file_path();
