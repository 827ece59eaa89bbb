// What the browsers know of each kind of construct, apart from any window:
// the eight categories and their names, the items of a category, the text
// an item is shown with when the repository holds none, the deletion of an
// item, and the check that a buffer holds exactly one form. The browser
// windows and the terminal's /browse command both work through these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/kelobj.h"

struct STREAM;

// The categories in the order of their numbers; kNoCategory before a
// browser's first choice.
enum BrowseCategory : int {
  kBrowseRules = 0,
  kBrowseSchemas = 1,
  kBrowseKelFuns = 2,
  kBrowseSystemFunctions = 3,
  kBrowseDeffacts = 4,
  kBrowseGlobals = 5,
  kBrowseFacts = 6,
  kBrowseSlots = 7,
  kBrowseCategories = 8,
  kNoCategory = 10000,
};

// "Rules", "Schemas", "Def-kel-funs", "System Functions", "Deffacts",
// "Globals", "Facts", "Slots"; "Browser" for any other number.
const char* browse_category_name(int category);
// The category whose name is the text (ignoring case), or -1.
int browse_category_of_name(const char* name);

// The display modes of the Globals and Schemas categories.
struct BrowseModes {
  bool value_mode = false;   // Globals: the value as a BIND form instead of the definition
  bool reset_state = false;  // Schemas: the reset (defining) state instead of the current one
  bool inheritance = false;  // Schemas: the current state with inherited values (PPSCHEMA)
};

// The items of the category as "%a" prints them: facts in fact order,
// everything else in the order of its walk.
std::vector<std::string> browse_items(int category);

// True when the schema of that name has reset data.
bool browse_schema_has_reset_data(kel_object name);

// True when an item of the category is shown with the text the repository
// keeps for it (when it keeps one) in these modes: not in the Globals' value
// mode, the Schemas' current state or inheritance, System Functions or Facts.
bool browse_uses_repository(int category, const BrowseModes& modes);

// Prints the item's text as the pretty printer of its category writes it
// (the browsers use it when the repository holds no text for the item, the
// terminal always). False (after the printer's warning) when there is none.
bool browse_print_item(int category, kel_object name, const BrowseModes& modes, STREAM* out);

// The pretty printer of one repository construct kind (ConstructType).
bool print_construct_text(int16_t type, kel_object name, STREAM* out);

// True when the category's items can be deleted in these modes: rules,
// facts groups and globals always, schemas in the reset-state mode, slot
// schemata that have reset data.
bool browse_can_delete(int category, kel_object name, const BrowseModes& modes);
// Deletes the item as its category's command does (UNDEFRULE, UNDEFFACTS,
// UNDEFGLOBAL, SCHEMAD); false when nothing was deleted.
bool browse_delete_item(int category, kel_object name, const BrowseModes& modes);

// 0 when the text holds exactly one top-level parenthesised form, balanced
// at its end (strings, backslash escapes and ";" comments to the end of the
// line honoured); otherwise the position where the scan stopped: after the
// second top-level "(", or the end of the text.
int browse_check_structure(const char* text);
