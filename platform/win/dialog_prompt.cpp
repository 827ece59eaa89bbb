// Dialogs as short prompt sequences in a terminal.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/internal.h"

namespace win {
namespace {

// False at the end of input or without a stream; an empty line is true with an empty string, which
// the prompts take as "keep what is there".
bool read_line(FILE* in, std::string* line) {
  char buf[512];
  if (!in || !std::fgets(buf, sizeof buf, in)) return false;
  *line = buf;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

// "&Reset" -> "Reset"
std::string label_text(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Of a doubled && the first is kept and the second dropped, so "A&&B" becomes "A&B". An & at
    // the very end stays.
    if (s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
    out.push_back(s[i]);
  }
  return out;
}

std::string class_of(HWND h) {
  // A handle without a live window or a class gives an empty name, which matches none of the
  // control kinds.
  detail::Window* w = detail::find(h);
  return w && w->cls ? w->cls->name : std::string();
}

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }

}  // namespace

// Walks the dialog's children in order, asks about each one in use, and presses a push button
// last. The result is true when the dialog has gone or the button click succeeded, false when the
// input ended or there was nothing to press. The lambda keeps both streams as plain pointers, so
// they must stay open as long as the responder is used.
DialogResponder prompt_dialog_responder(FILE* in, FILE* out) {
  return [in, out](const DialogCall& call) -> bool {
    HWND dlg = call.dialog;
    // A dialog that is still open after its button was pressed may be asked again; this bounds the
    // repeats.
    if (call.round > 3) return false;
    std::fprintf(out, "-- %s --\n", window_text(dlg).c_str());
    std::string label;
    std::vector<HWND> buttons;
    std::string line;
    for (HWND c : child_windows(dlg)) {
      // Carrying out an earlier answer can run the program's own handlers, which may close the
      // dialog or remove a control, so both are checked again before each child.
      if (!IsWindow(dlg)) return true;
      if (!IsWindow(c) || !IsWindowVisible(c)) continue;
      std::string cls = class_of(c);
      DWORD kind = style_of(c) & BS_TYPEMASK;
      if (detail::iequal(cls, "Static")) {
        // A static text names the control that follows it: "&Name:" becomes the prompt "Name".
        label = label_text(window_text(c));
        if (!label.empty() && label.back() == ':') label.pop_back();
        continue;
      }
      if (!IsWindowEnabled(c)) continue;
      if (detail::iequal(cls, "Edit")) {
        // The current text of a password edit is kept off the terminal.
        std::string shown = (style_of(c) & ES_PASSWORD) ? std::string() : window_text(c);
        std::fprintf(out, "%s [%s]: ", label.empty() ? "Text" : label.c_str(), shown.c_str());
        // The prompt has no line end, so it is flushed before the read blocks.
        std::fflush(out);
        if (!read_line(in, &line)) return false;
        if (!line.empty()) user_set_text(c, line);
      } else if (detail::iequal(cls, "ListBox") || detail::iequal(cls, "ComboBox")) {
        std::vector<std::string> items = list_items(c);
        if (items.empty()) continue;
        std::fprintf(out, "%s:\n", label.empty() ? "Choose" : label.c_str());
        for (size_t i = 0; i < items.size(); ++i) std::fprintf(out, "  %zu %s\n", i + 1, items[i].c_str());
        std::fprintf(out, "number: ");
        std::fflush(out);
        if (!read_line(in, &line)) return false;
        long n = std::strtol(line.c_str(), nullptr, 10);
        // The list is shown from 1 but selected from 0: answer 2 selects index 1. Text that is no
        // number parses as 0 and, like a number out of range, leaves the selection alone.
        if (n >= 1 && static_cast<size_t>(n) <= items.size()) user_select(c, static_cast<int>(n - 1));
      } else if (detail::iequal(cls, "Button")) {
        if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
          // Push buttons wait until the other controls have been answered, since pressing one may
          // end the dialog.
          buttons.push_back(c);
        } else if (kind != BS_GROUPBOX) {
          bool on = SendMessage(c, BM_GETCHECK, 0, 0) != 0;
          std::fprintf(out, "%s [%s]: ", label_text(window_text(c)).c_str(), on ? "y" : "n");
          std::fflush(out);
          if (!read_line(in, &line)) return false;
          if (!line.empty()) {
            bool want = line[0] == 'y' || line[0] == 'Y';
            // Clicks only when the answer differs from the present state, because a click toggles
            // a check box. Any answer not starting with y or Y means no.
            if (want != on) user_click(c);
          }
        }
      }
      // The label is used up, so a second control after the same text shows its general prompt.
      label.clear();
    }
    if (!IsWindow(dlg)) return true;
    if (buttons.empty()) return false;
    // The first button stands in when none has the default style; if several have it, the last one
    // wins.
    HWND def = buttons.front();
    for (HWND b : buttons)
      if ((style_of(b) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) def = b;
    std::string menu;
    for (size_t i = 0; i < buttons.size(); ++i)
      menu += (i ? "  " : "") + std::to_string(i + 1) + " " + label_text(window_text(buttons[i]));
    std::fprintf(out, "%s [%s]: ", menu.c_str(), label_text(window_text(def)).c_str());
    std::fflush(out);
    if (!read_line(in, &line)) return false;
    // An empty line or a number outside the menu presses the default button.
    HWND press = def;
    long n = std::strtol(line.c_str(), nullptr, 10);
    if (n >= 1 && static_cast<size_t>(n) <= buttons.size()) press = buttons[static_cast<size_t>(n - 1)];
    return user_click(press);
  };
}

}  // namespace win
