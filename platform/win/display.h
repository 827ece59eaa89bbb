// What a display needs of the window system: a description of the window
// tree as the layer holds it, a count that moves whenever something that
// can be seen may have changed, a message box that is a modal dialog of the
// layer, and an entry point through which another thread hands the person's
// input to the message loop.
//
// Only post_input and input_fd may be called from a thread other than the
// one that runs the message loop; everything else belongs to that thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/msgbox.h"
#include "platform/win/wintypes.h"

namespace win {

// ---- Changes ----------------------------------------------------------------
// Moves on every message sent, every menu change and every drawing call:
// when it has not moved, nothing that a display shows has changed.
uint64_t change_count();

// ---- The window tree ----------------------------------------------------------

// One thing drawn through a device context, in the window's client
// coordinates. Colours are COLORREF values; kNoColour means none (a null
// pen or brush).
constexpr uint32_t kNoColour = 0xFFFFFFFF;
struct DrawRecord {
  enum class Kind { Text, Line, Rectangle, Fill };
  Kind kind = Kind::Text;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // a text's origin is (x1, y1)
  std::string text;
  uint32_t colour = 0;         // text colour or pen
  uint32_t fill = kNoColour;   // brush of a rectangle or fill
  int height = 0;              // a text's line height: its font's tmHeight
};

struct MenuView {
  UINT id = 0;           // 0 for a pop-up or a separator
  std::string text;
  bool separator = false;
  bool greyed = false;
  bool checked = false;
  std::vector<MenuView> items;  // a pop-up's items
};

struct WindowView {
  HWND hwnd = 0;
  std::string cls;        // the class name as registered
  std::string kind;       // frame, child, mdiclient, mdichild, dialog, edit, listbox, combobox,
                          // button, checkbox, radio, groupbox, static
  std::string text;       // a password edit shows its mask characters
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // relative to the parent's client area
  int client_x = 0, client_y = 0, client_cx = 0, client_cy = 0;  // the client area within the window
  bool caption = false;   // has a title bar
  bool visible = false;
  bool enabled = false;
  bool focused = false;
  bool active = false;    // the active top-level window or MDI child
  bool modal = false;     // a dialog whose modal loop runs
  bool maximized = false;
  bool minimized = false;
  bool multiline = false;
  bool readonly = false;
  bool default_button = false;
  // Control contents
  std::vector<std::string> items;
  std::vector<int> selected;
  int top_index = 0;
  int sel_start = 0, sel_end = 0;
  int check = 0;
  std::vector<MenuView> menu;  // a top-level window's menu bar
  std::vector<DrawRecord> drawing;
  std::vector<WindowView> children;  // bottom first, the order to draw in
};

// The top-level windows, bottom first. Describing sends no message and
// does not move change_count.
std::vector<WindowView> describe_windows();

// ---- Input from another thread --------------------------------------------------

// One action of the person at the screen. Coordinates are in the target's
// client area.
struct InputEvent {
  enum class Kind {
    Click,        // a button is pressed; on any other window a left click at (x, y)
    DoubleClick,  // a list item chosen twice (code: its index), else a double click at (x, y)
    Select,       // a list or combo box item is chosen (code: its index, -1 for none)
    Char,         // text typed into the window with the focus
    Key,          // a key (code: the virtual key) pressed and released
    MenuOpen,     // the menu bar (code: 0xFFFF) or a pop-up (code: its position) is opened
    Menu,         // a menu item (code: its id) is chosen
    Focus,        // the window is activated or takes the focus
    Resize,       // the window takes the size (cx, cy)
    Move,         // the window moves to (x, y)
    Close,        // the window's Close command
  };
  Kind kind = Kind::Click;
  HWND hwnd = 0;  // 0 for keys and text: the window with the focus
  int x = 0, y = 0, cx = 0, cy = 0;
  int code = 0;
  bool ctrl = false, shift = false, alt = false;
  std::string text;
};

// Any thread: queues the event for the message loop and wakes it. False
// when too many events wait already. The loop takes them at its next
// GetMessage or PeekMessage and posts each to the message queue, where
// DispatchMessage carries it out as the person's action (checked then
// against the window's state: it must be live, visible and enabled, and
// inside the top modal dialog while one runs).
bool post_input(const InputEvent& e);
// Any thread: a descriptor that is readable while events wait.
int input_fd();
// The number of events carried out and refused since the start (for tests).
struct InputCounts {
  uint64_t done = 0;
  uint64_t refused = 0;
};
InputCounts input_counts();

// Waits until input arrives or the next timer is due, at most max_ms
// milliseconds (-1: no limit; a wait with no timer and no limit waits for
// input). Returns false when a signal ended the wait.
bool wait_for_input(long max_ms);

// ---- Message boxes as dialogs ---------------------------------------------------
// A responder that shows each box as a modal dialog of the layer (caption,
// text, one push button per answer, the default button marked) owned by the
// box's owner, and returns the button pressed; closing it answers Cancel
// where the box has one, else its default. Its modal loop asks the dialog
// responder like any other dialog.
MessageBoxResponder dialog_message_box_responder();

}  // namespace win
