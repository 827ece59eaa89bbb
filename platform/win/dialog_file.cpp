// Dialog templates written as text.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/win/internal.h"

namespace win {
namespace {

// Splits a line into words; "quoted text" is one word (\" and \\ inside).
bool split(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted) {
  // False means a quote was still open at the end of the line. Words need no blank after a closing
  // quote, so "a"b gives two words, while a quote inside a bare word is an ordinary character.
  size_t i = 0;
  while (i < line.size()) {
    // A carriage return counts as a blank, so lines ending in CR LF parse like the others.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // The character after a backslash is taken as it is, so \n inside quotes gives the letter
        // n, not a line break.
        if (c == '\\' && i < line.size()) {
          w.push_back(line[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          w.push_back(c);
        }
      }
      if (!closed) return false;
      words->push_back(w);
      quoted->push_back(true);
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.push_back(line[i++]);
    words->push_back(w);
    quoted->push_back(false);
  }
  return true;
}

bool number(const std::string& w, long* out) {
  if (w.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the text choose its base: 16, 0x10 and 020 all give sixteen. Anything left after
  // the digits, as in 12px, refuses the word.
  long v = std::strtol(w.c_str(), &end, 0);
  if (*end) return false;
  *out = v;
  return true;
}

// ORs the bits of one style word into *style, or returns false and leaves it alone. The common
// words are tried first, for every class; the rest depend on cls, because the same word can mean
// different bits: sort is LBS_SORT in a listbox and CBS_SORT in a combobox.
bool style_word(const std::string& cls, const std::string& w, DWORD* style) {
  static const std::pair<const char*, DWORD> common[] = {
      {"tabstop", WS_TABSTOP}, {"disabled", WS_DISABLED}, {"border", WS_BORDER},
      {"vscroll", WS_VSCROLL}, {"hscroll", WS_HSCROLL},   {"group", WS_GROUP}};
  for (auto& [n, v] : common)
    if (w == n) {
      *style |= v;
      return true;
    }
  static const std::pair<const char*, DWORD> buttons[] = {
      {"default", BS_DEFPUSHBUTTON}, {"checkbox", BS_AUTOCHECKBOX}, {"radio", BS_AUTORADIOBUTTON},
      {"3state", BS_AUTO3STATE},     {"groupbox", BS_GROUPBOX},     {"ownerdraw", BS_OWNERDRAW}};
  static const std::pair<const char*, DWORD> edits[] = {
      {"multiline", ES_MULTILINE | ES_AUTOVSCROLL}, {"password", ES_PASSWORD}, {"readonly", ES_READONLY},
      {"uppercase", ES_UPPERCASE}, {"autohscroll", ES_AUTOHSCROLL}};
  static const std::pair<const char*, DWORD> lists[] = {
      {"sort", LBS_SORT}, {"notify", LBS_NOTIFY}, {"multi", LBS_MULTIPLESEL}, {"extended", LBS_EXTENDEDSEL}};
  static const std::pair<const char*, DWORD> combos[] = {
      {"sort", CBS_SORT}, {"dropdown", CBS_DROPDOWN}, {"dropdownlist", CBS_DROPDOWNLIST}, {"simple", CBS_SIMPLE}};
  auto look = [&](const auto& table) {
    for (auto& [n, v] : table)
      if (w == n) {
        *style |= v;
        return true;
      }
    return false;
  };
  if (cls == "button") return look(buttons);
  if (cls == "edit") return look(edits);
  if (cls == "listbox") return look(lists);
  if (cls == "combobox") return look(combos);
  // A static control has no words of its own, only the common ones and plain numbers.
  return false;
}

}  // namespace

// Returns the number of dialogs registered, 0 for a file without any, or -1 with the reason in
// *error when error is not null.
int load_dialog_file(HINSTANCE module, const std::string& path, std::string* error) {
  std::ifstream in(dos_path(path));
  if (!in) {
    if (error) *error = "cannot read " + path;
    return -1;
  }
  // Dialogs collect here and are registered after the whole file has parsed, so an error on the
  // last line leaves none of them registered.
  std::vector<DialogTemplate> found;
  DialogTemplate* cur = nullptr;
  std::string line;
  int lineno = 0;
  auto bad = [&](const std::string& why) {
    if (error) *error = path + ":" + std::to_string(lineno) + ": " + why;
    return -1;
  };
  while (std::getline(in, line)) {
    ++lineno;
    std::vector<std::string> w;
    std::vector<bool> q;
    if (!split(line, &w, &q)) return bad("unclosed quote");
    // The quoted flag is tested first: an empty quoted word has no first character to look at, and
    // a quoted "#" does not start a comment.
    if (w.empty() || (!q[0] && w[0][0] == '#')) continue;
    // n[0] to n[3] hold x, y, cx and cy; n[4] holds a control's id.
    long n[5];
    if (!cur) {
      if (w[0] != "dialog" || w.size() != 7 || !q[2]) return bad("expected: dialog NAME \"Caption\" x y cx cy");
      for (int k = 0; k < 4; ++k)
        if (!number(w[static_cast<size_t>(3 + k)], &n[k])) return bad("a position must be a number");
      found.emplace_back();
      // This points into found, which may move its elements when it grows. It stays valid because
      // a dialog is added only while cur is null, that is, after the previous one has ended.
      cur = &found.back();
      cur->name = w[1];
      cur->caption = w[2];
      cur->x = static_cast<int>(n[0]);
      cur->y = static_cast<int>(n[1]);
      cur->cx = static_cast<int>(n[2]);
      cur->cy = static_cast<int>(n[3]);
      continue;
    }
    if (w[0] == "end" && w.size() == 1) {
      cur = nullptr;
      continue;
    }
    static const char* classes[] = {"edit", "button", "static", "listbox", "combobox"};
    bool known = false;
    for (const char* c : classes) known = known || w[0] == c;
    if (!known) return bad("unknown control class " + w[0]);
    if (w.size() < 7 || !q[2]) return bad("expected: CLASS ID \"text\" x y cx cy [styles]");
    if (!number(w[1], &n[4])) return bad("the id must be a number");
    for (int k = 0; k < 4; ++k)
      if (!number(w[static_cast<size_t>(3 + k)], &n[k])) return bad("a position must be a number");
    DialogItem item;
    item.cls = w[0];
    item.id = static_cast<int>(n[4]);
    item.text = w[2];
    item.x = static_cast<int>(n[0]);
    item.y = static_cast<int>(n[1]);
    item.cx = static_cast<int>(n[2]);
    item.cy = static_cast<int>(n[3]);
    // Styles start at the eighth word. In: button 1 "OK" 10 20 40 14 default, w[3] to w[6] are the
    // position and w[7] is default. Numbers and words may be mixed, and their bits add up.
    for (size_t k = 7; k < w.size(); ++k) {
      long v;
      if (number(w[k], &v)) item.style |= static_cast<DWORD>(v);
      else if (!style_word(w[0], w[k], &item.style)) return bad("unknown style " + w[k]);
    }
    cur->items.push_back(item);
  }
  if (cur) return bad("dialog " + cur->name + " has no end");
  for (DialogTemplate& t : found) register_dialog_template(module, t);
  return static_cast<int>(found.size());
}

}  // namespace win
