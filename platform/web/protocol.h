// What the browser display and the program say to each other: the window
// tree as JSON, and the person's input parsed from JSON into the window
// layer's input events. Texts of the layer are Windows ANSI (taken as
// Latin-1); the browser speaks UTF-8.
#pragma once
#include <string>
#include <vector>

#include "platform/win/display.h"

namespace web {

// The tree as one JSON object: {"windows": [...]}.
std::string tree_json(const std::vector<win::WindowView>& windows);

// One request body holds one event object or an array of them; at most
// this many events, each text at most kMaxText bytes once converted.
constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxText = 4096;

// Parses a request body. On failure returns false and says why in *error;
// nothing is then taken from the body.
bool parse_input(const std::string& body, std::vector<win::InputEvent>* events, std::string* error);

// Latin-1 to UTF-8 and back (characters above U+00FF become '?').
std::string utf8_from_latin1(const std::string& s);
std::string latin1_from_utf8(const std::string& s);

}  // namespace web
