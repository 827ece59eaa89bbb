// The window tree as JSON and the person's input from JSON.
#include "platform/web/protocol.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <map>

namespace web {

using nlohmann::json;

// Each Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes: 0xE9
// gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). Needed because dump() in tree_json throws on a
// string that is not valid UTF-8.
std::string utf8_from_latin1(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Code points above 0xFF have no Latin-1 byte and come out as a single '?', as does a byte that
// cannot start a sequence.
std::string latin1_from_utf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 110 for two, 1110 for three, 11110 for four. Any
    // other byte from 0x80 up counts as length 1, so the loop still moves on.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (len == 1) {
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      ++i;
      continue;
    }
    // Masks off the length bits of the lead byte. For 0xC3 0xA9 the mask is 0x1F, leaving 3, and
    // the next byte makes it (3 << 6) | 0x29 = 0xE9.
    unsigned code = c & (0xFF >> (len + 1));
    // The bound on i + k keeps a sequence cut off at the end of the string from reading past it.
    for (size_t k = 1; k < len && i + k < s.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    i += len;
  }
  return out;
}

namespace {

// Gives JSON null for "no colour", otherwise "#rrggbb"; 0x00FF8000 becomes "#0080ff".
json colour(uint32_t c) {
  if (c == win::kNoColour) return nullptr;
  char buf[8];
  // COLORREF holds blue in its high byte, red in its low byte.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

// Recurses through submenus. A zero id, a false flag and an empty submenu are left out, so the
// reader must take a missing field as that value.
json menu_json(const std::vector<win::MenuView>& items) {
  json out = json::array();
  for (const auto& m : items) {
    json j = {{"text", utf8_from_latin1(m.text)}};
    if (m.id) j["id"] = m.id;
    if (m.separator) j["separator"] = true;
    if (m.greyed) j["greyed"] = true;
    if (m.checked) j["checked"] = true;
    if (!m.items.empty()) j["items"] = menu_json(m.items);
    out.push_back(std::move(j));
  }
  return out;
}

const char* draw_kind(win::DrawRecord::Kind k) {
  switch (k) {
    case win::DrawRecord::Kind::Text: return "text";
    case win::DrawRecord::Kind::Line: return "line";
    case win::DrawRecord::Kind::Rectangle: return "rect";
    case win::DrawRecord::Kind::Fill: return "fill";
  }
  return "text";
}

// Recurses into child windows, so one call yields a whole subtree. Fields that belong to one kind
// of control are added only for that kind.
json window_json(const win::WindowView& v) {
  json j = {
      {"hwnd", v.hwnd},
      {"cls", utf8_from_latin1(v.cls)},
      {"kind", v.kind},
      {"text", utf8_from_latin1(v.text)},
      {"id", v.id},
      {"x", v.x},
      {"y", v.y},
      {"cx", v.cx},
      {"cy", v.cy},
      {"client", {v.client_x, v.client_y, v.client_cx, v.client_cy}},
      {"caption", v.caption},
      {"visible", v.visible},
      {"enabled", v.enabled},
      {"focused", v.focused},
      {"active", v.active},
      {"modal", v.modal},
      {"maximized", v.maximized},
      {"minimized", v.minimized},
  };
  if (v.kind == "edit") {
    j["multiline"] = v.multiline;
    j["readonly"] = v.readonly;
    // Offsets count Latin-1 characters, which are the page's string indexes too.
    j["sel"] = {v.sel_start, v.sel_end};
  }
  if (v.kind == "listbox" || v.kind == "combobox") {
    // Starting from json::array() makes an empty list come out as [] rather than null.
    json items = json::array();
    for (const auto& s : v.items) items.push_back(utf8_from_latin1(s));
    j["items"] = std::move(items);
    j["selected"] = v.selected;
    j["top"] = v.top_index;
  }
  if (v.kind == "checkbox" || v.kind == "radio") j["check"] = v.check;
  if (v.kind == "button") j["default"] = v.default_button;
  if (!v.menu.empty()) j["menu"] = menu_json(v.menu);
  if (!v.drawing.empty()) {
    json d = json::array();
    for (const auto& r : v.drawing) {
      json one = {{"k", draw_kind(r.kind)}, {"x1", r.x1}, {"y1", r.y1}, {"colour", colour(r.colour)},
                  {"fill", colour(r.fill)}};
      // The comma joins two assignments under each branch: text carries its string and height, the
      // other kinds their second point.
      if (r.kind == win::DrawRecord::Kind::Text) one["text"] = utf8_from_latin1(r.text), one["h"] = r.height;
      else one["x2"] = r.x2, one["y2"] = r.y2;
      d.push_back(std::move(one));
    }
    j["drawing"] = std::move(d);
  }
  json kids = json::array();
  for (const auto& c : v.children) kids.push_back(window_json(c));
  j["children"] = std::move(kids);
  return j;
}

using Kind = win::InputEvent::Kind;

// Built on the first call. These strings are the event names the page must send.
const std::map<std::string, Kind>& kinds() {
  static const std::map<std::string, Kind> k = {
      {"click", Kind::Click}, {"dblclick", Kind::DoubleClick}, {"select", Kind::Select}, {"char", Kind::Char},
      {"key", Kind::Key},     {"menuopen", Kind::MenuOpen},    {"menu", Kind::Menu},     {"focus", Kind::Focus},
      {"resize", Kind::Resize}, {"move", Kind::Move},          {"close", Kind::Close},
  };
  return k;
}

// A whole number within the bounds, or the default when the field is absent.
bool number(const json& o, const char* field, long lo, long hi, long def, int* out, std::string* error) {
  auto it = o.find(field);
  if (it == o.end()) {
    *out = static_cast<int>(def);
    return true;
  }
  // A value such as 5.0 is refused too, since it is stored as a float; a field present but null
  // also fails here.
  if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi) {
    *error = std::string("\"") + field + "\" must be a whole number from " + std::to_string(lo) + " to " +
             std::to_string(hi);
    return false;
  }
  *out = static_cast<int>(it->get<long long>());
  return true;
}

// Unlike number(), an absent field leaves *out untouched, so the value the event was constructed
// with stands.
bool flag(const json& o, const char* field, bool* out, std::string* error) {
  auto it = o.find(field);
  if (it == o.end()) return true;
  if (!it->is_boolean()) {
    *error = std::string("\"") + field + "\" must be true or false";
    return false;
  }
  *out = it->get<bool>();
  return true;
}

// May leave *e partly filled on failure; parse_input then drops it.
bool one_event(const json& o, win::InputEvent* e, std::string* error) {
  if (!o.is_object()) {
    *error = "an event must be an object";
    return false;
  }
  auto t = o.find("type");
  // The lookup here must precede at() below, which throws on an unknown name.
  if (t == o.end() || !t->is_string() || !kinds().count(t->get<std::string>())) {
    *error = "unknown event type";
    return false;
  }
  e->kind = kinds().at(t->get<std::string>());
  int hwnd = 0;
  constexpr long kCoord = 100000;
  // The chain stops at the first bad field, so the error names that one.
  if (!number(o, "hwnd", 0, 0xFFFF, 0, &hwnd, error) || !number(o, "x", -kCoord, kCoord, 0, &e->x, error) ||
      !number(o, "y", -kCoord, kCoord, 0, &e->y, error) || !number(o, "cx", 0, kCoord, 0, &e->cx, error) ||
      !number(o, "cy", 0, kCoord, 0, &e->cy, error) || !number(o, "code", -1, 0xFFFF, 0, &e->code, error) ||
      !flag(o, "ctrl", &e->ctrl, error) || !flag(o, "shift", &e->shift, error) || !flag(o, "alt", &e->alt, error))
    return false;
  e->hwnd = static_cast<HWND>(hwnd);
  if (auto s = o.find("text"); s != o.end()) {
    if (!s->is_string()) {
      *error = "\"text\" must be a string";
      return false;
    }
    e->text = latin1_from_utf8(s->get<std::string>());
    // Checked after conversion, so the limit counts Latin-1 characters, not UTF-8 bytes.
    if (e->text.size() > kMaxText) {
      *error = "text too long";
      return false;
    }
  }
  if (e->kind == Kind::Char && e->text.empty()) {
    *error = "a char event needs a text";
    return false;
  }
  return true;
}

}  // namespace

std::string tree_json(const std::vector<win::WindowView>& windows) {
  json all = json::array();
  for (const auto& w : windows) all.push_back(window_json(w));
  return json{{"windows", std::move(all)}}.dump();
}

// Accepts one event object or an array of them; an empty array succeeds with no events.
bool parse_input(const std::string& body, std::vector<win::InputEvent>* events, std::string* error) {
  // The false argument makes malformed input return a discarded value instead of throwing.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    *error = "not JSON";
    return false;
  }
  // Collected apart so that one bad event rejects the whole batch and leaves *events as it was.
  std::vector<win::InputEvent> got;
  if (j.is_array()) {
    if (j.size() > kMaxEvents) {
      *error = "too many events";
      return false;
    }
    for (const auto& o : j) {
      win::InputEvent e;
      if (!one_event(o, &e, error)) return false;
      got.push_back(std::move(e));
    }
  } else {
    win::InputEvent e;
    if (!one_event(j, &e, error)) return false;
    got.push_back(std::move(e));
  }
  *events = std::move(got);
  return true;
}

}  // namespace web
