// The browsers' knowledge of each construct kind: the categories, the
// items each lists, the pretty printer that shows an item, deletion, and
// the one-form check of a buffer that is about to be compiled.
#include "ide/browsekinds.h"

#include <strings.h>

#include <cstring>

#include "core/io.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "engine/global.h"
#include "engine/inspect.h"
#include "engine/ruledel.h"
#include "engine/usrint.h"
#include "foreign/extdata.h"
#include "ide/repository.h"
#include "schema/schapi.h"
#include "schema/schreset.h"
#include "schema/schservices.h"

namespace {

// Turns a category number, an item and the display modes into calls on the engine's walks, pretty
// printers and delete commands, with one switch for each of these jobs. Listing hands items out as
// text, while printing and deleting take a kel_object. The listing callbacks find their target
// through the walk's argument word, or through the shared walk_target where that word cannot carry
// a pointer. Whether a schema has reset data decides which state is printed or deleted. The
// structure check stands apart and reads characters only. The names below are indexed by
// BrowseCategory, so their order must follow it.
const char* const kCategoryNames[kBrowseCategories] = {"Rules",   "Schemas", "Def-kel-funs", "System Functions",
                                                       "Deffacts", "Globals", "Facts",        "Slots"};

// The stream variables, which the Globals category leaves out.
const char* const kStreamVariables[] = {"*STANDARD-INPUT*", "*STANDARD-OUTPUT*", "*STANDARD-ERROR*", "*DEBUG-IO*",
                                        "*TERMINAL-IO*"};

// The returned string is its own copy of the local block, taken up to the NUL.
std::string printed(kel_object value) {
  char block[1024];
  print_to_string(block, sizeof block, "%a", {value});
  return block;
}

bool stream_variable(const std::string& name) {
  for (const char* s : kStreamVariables)
    if (strcasecmp(s, name.c_str()) == 0) return true;
  return false;
}

// The walks that take no argument word hand their items to this list.
std::vector<std::string>* walk_target = nullptr;
// Valid only while browse_items has walk_target set; the pointer is null at other times.
int32_t add_item(kel_object value) {
  walk_target->push_back(printed(value));
  return 1;
}
// The schema walks do pass a word, but 32 bits cannot hold a pointer on a 64-bit platform, so it
// is ignored and walk_target is used here too.
int32_t add_schema(kel_object value, int32_t) { return add_item(value); }

// A lambda without captures is needed as the callback, so both values travel behind one argument
// word.
struct FunctionWalk {
  std::vector<std::string>* items;
  kel_object kind;
};

// The value of the global of that name, or null.
kel_object global_value(kel_object name) {
  struct Search {
    kel_object name;
    kel_object value;
  } search{name, nullptr};
  for_global_variables(
      [](kel_object n, const char*, kel_object v, int32_t defined, int32_t, InspectArgument a) -> int32_t {
        auto* s = reinterpret_cast<Search*>(a);
        // Names are compared as objects, not as text. A global that is listed but not defined is
        // passed over, which leaves the result null.
        if (!defined || n != s->name) return 1;
        s->value = v;
        // Zero ends the walk at the match, where 1 asks for the next global.
        return 0;
      },
      reinterpret_cast<InspectArgument>(&search));
  return search.value;
}

}  // namespace

const char* browse_category_name(int category) {
  // The range test keeps kNoCategory (10000) from indexing the table.
  return category >= 0 && category < kBrowseCategories ? kCategoryNames[category] : "Browser";
}

int browse_category_of_name(const char* name) {
  for (int i = 0; i < kBrowseCategories; ++i)
    if (name != nullptr && strcasecmp(name, kCategoryNames[i]) == 0) return i;
  return -1;
}

std::vector<std::string> browse_items(int category) {
  std::vector<std::string> items;
  // Shared state: one listing must finish before another starts, because line's end of the
  // function clears it for both.
  walk_target = &items;
  switch (category) {
    case kBrowseRules: for_rules(add_item); break;
    case kBrowseSchemas: for_nonslot_schemata(add_schema, 0); break;
    case kBrowseSlots: for_slot_schemata(add_schema, 0); break;
    case kBrowseKelFuns:
    case kBrowseSystemFunctions: {
      // Both function categories share one walk and differ only in this type symbol, looked up
      // once so that the callback can compare by identity.
      FunctionWalk walk{&items, intern_system_data(category == kBrowseKelFuns ? ":KEL-FUN" : ":SYSTEM", 1)};
      for_functions(
          [](kel_object name, InspectArgument a) -> int32_t {
            auto* w = reinterpret_cast<FunctionWalk*>(a);
            if (function_type(name, NIL_SYMBOL) == w->kind) w->items->push_back(printed(name));
            return 1;
          },
          reinterpret_cast<InspectArgument>(&walk));
      break;
    }
    case kBrowseDeffacts:
      for_deffacts(
          [](kel_object name, kel_object, InspectArgument a) -> int32_t {
            reinterpret_cast<std::vector<std::string>*>(a)->push_back(printed(name));
            return 1;
          },
          reinterpret_cast<InspectArgument>(&items));
      break;
    case kBrowseGlobals:
      for_global_variables(
          [](kel_object name, const char*, kel_object, int32_t, int32_t, InspectArgument a) -> int32_t {
            std::string text = printed(name);
            if (!stream_variable(text)) reinterpret_cast<std::vector<std::string>*>(a)->push_back(text);
            return 1;
          },
          reinterpret_cast<InspectArgument>(&items));
      break;
    case kBrowseFacts:
      walk_facts(
          [](kel_object fact, intptr_t a) -> int32_t {
            reinterpret_cast<std::vector<std::string>*>(a)->push_back(printed(fact));
            return 1;
          },
          reinterpret_cast<intptr_t>(&items));
      break;
  }
  walk_target = nullptr;
  return items;
}

bool browse_schema_has_reset_data(kel_object name) {
  // A null name answers false before the schema code is asked.
  return name != nullptr && schema_reset_data_p(name, NIL_SYMBOL, NIL_SYMBOL) != 0;
}

// The type is a repository kind, not a category number; a kind without a case prints nothing and
// gives false.
bool print_construct_text(int16_t type, kel_object name, STREAM* out) {
  switch (type) {
    case kRuleType: return pprule(name, stream_value(out));
    case kFactsType: return ppdeffacts(name, stream_value(out));
    case kSchemaType: return a_ppdefschema(name, false, out);
    case kFunctionType: return a_ppfun(name, stream_value(out));
    case kGlobalType: return a_ppdefglobal(name, stream_value(out));
    case kExtDataType: return print_external_data(name, out);
  }
  return false;
}

bool browse_uses_repository(int category, const BrowseModes& m) {
  // Only exclusions are tested, so Schemas qualifies just with reset_state on and inheritance off,
  // and a number outside the categories gives true.
  return !((category == kBrowseGlobals && m.value_mode) ||
           (category == kBrowseSchemas && (m.inheritance || !m.reset_state)) || category == kBrowseSystemFunctions ||
           category == kBrowseFacts);
}

bool browse_print_item(int category, kel_object name, const BrowseModes& modes, STREAM* out) {
  switch (category) {
    case kBrowseRules: return print_construct_text(kRuleType, name, out);
    case kBrowseKelFuns:
    case kBrowseSystemFunctions: return print_construct_text(kFunctionType, name, out);
    case kBrowseDeffacts: return print_construct_text(kFactsType, name, out);
    case kBrowseGlobals:
      if (modes.value_mode) {
        kel_object value = global_value(name);
        if (value == nullptr) return false;
        // A global x holding 5 comes out as (BIND ?x 5).
        a_printf(out, "(BIND ?%a %A)", {name, value});
        return true;
      }
      return print_construct_text(kGlobalType, name, out);
    case kBrowseSlots: return a_ppdefschema(name, true, out);
    case kBrowseSchemas:
      if (modes.inheritance) return a_ppschema(name, out);
      // Inheritance has already won over reset_state here. The flag is false only when the reset
      // state is wanted and exists; a schema without reset data is shown in its current state even
      // in reset-state mode.
      return a_ppdefschema(name, !modes.reset_state || !browse_schema_has_reset_data(name), out);
  }
  return false;
}

// Functions and facts fall through to false. Slots depend on their reset data alone, whatever the
// modes say.
bool browse_can_delete(int category, kel_object name, const BrowseModes& modes) {
  switch (category) {
    case kBrowseRules:
    case kBrowseDeffacts:
    case kBrowseGlobals: return true;
    case kBrowseSchemas: return modes.reset_state;
    case kBrowseSlots: return browse_schema_has_reset_data(name);
  }
  return false;
}

bool browse_delete_item(int category, kel_object name, const BrowseModes& modes) {
  switch (category) {
    case kBrowseRules: return a_undefrule(name);
    case kBrowseDeffacts: return a_undeffacts(name);
    case kBrowseGlobals: return a_undefglobal(name);
    // The mode test of browse_can_delete is not repeated: with reset_state off this still calls
    // a_schemad, with false. Callers should ask browse_can_delete first.
    case kBrowseSchemas: return a_schemad(name, modes.reset_state && browse_schema_has_reset_data(name));
    case kBrowseSlots: return browse_schema_has_reset_data(name) && a_schemad(name, true);
  }
  return false;
}

// One pass tracks depth, strings and the number of top-level forms. For "(a) (b)" the second
// top-level parenthesis is at index 4, so the result is 5; for "(a" the scan reaches the end and
// gives 2.
int browse_check_structure(const char* text) {
  int depth = 0, forms = 0;
  bool in_string = false;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    char c = *p;
    if (in_string) {
      // Skipping the escaped character keeps \" from closing the string. The test of p[1] stops a
      // trailing backslash from carrying p past the NUL.
      if (c == '\\' && p[1] != '\0') {
        ++p;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '\\' && p[1] != '\0') {
      // An escaped parenthesis, quote or semicolon outside a string is thus an ordinary character.
      ++p;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ';') {
      while (p[1] != '\0' && p[1] != '\n') ++p;
    } else if (c == '(') {
      // The count rises only at depth 0, so nested lists are not taken for further forms.
      if (depth == 0 && ++forms == 2) return static_cast<int>(p - text) + 1;
      ++depth;
    } else if (c == ')') {
      // A closing parenthesis with nothing open ends the scan as unbalanced.
      if (--depth < 0) return static_cast<int>(std::strlen(text));
    }
  }
  return forms == 1 && depth == 0 && !in_string ? 0 : static_cast<int>(p - text);
}
