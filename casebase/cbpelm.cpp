// The help-desk search built-ins: PELM-START (a case base from its DEFSCHEMA
// text), PELM-SEARCH (a match of the current problem, answered as a text of
// cases and scores) and PELM-STOP (the index written, the case base ended,
// its schema given back as text).
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "casebase/cbcontext.h"
#include "casebase/cbservices.h"
#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/loop.h"
#include "schema/schapi.h"
#include "schema/schservices.h"

namespace {

// The slot schemata of a case-base schema's multi-valued settings.
const char* const kSettingSlots[] = {
    "(defschema cb-separators (instance-of slot) (cardinality multiple))",
    "(defschema cb-ignored-words (instance-of slot) (cardinality multiple))",
    "(defschema cb-synonyms (instance-of slot) (cardinality multiple))",
    "(defschema cb-slot-synonyms (instance-of slot) (cardinality multiple))",
    "(defschema cb-slots (instance-of slot) (cardinality multiple))",
    "(defschema cb-number-points (instance-of slot) (cardinality multiple))",
};

// A character that may stand in an atom of a search text: letters, digits
// and the symbol characters that carry no meaning to the reader or to
// ASSERT (no variable, no "=" call, no quote or comment).
bool atom_char(unsigned char c) {
  if (c >= 128) return true;
  if (std::isalnum(c)) return true;
  return std::strchr("-_.:*+/<>!&^~@%", c) != nullptr && c != '\0';
}

// Whether the text is a list of slot groups and nothing else: each group a
// parenthesised list of atoms (names, numbers, strings) whose first item
// names the slot. Only such a text may stand inside the ASSERT form, so
// that no text can close the form early or make ASSERT call a function.
bool slot_groups_only(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    while (*p != '\0' && std::isspace(*p)) ++p;
    if (*p == '\0') return true;
    if (*p++ != '(') return false;
    int items = 0;
    for (;;) {
      while (*p != '\0' && std::isspace(*p)) ++p;
      if (*p == ')') {
        ++p;
        break;
      }
      if (*p == '"') {
        if (items == 0) return false;
        for (++p; *p != '"'; ++p) {
          if (*p == '\0') return false;
          if (*p == '\\' && *++p == '\0') return false;
        }
        ++p;
      } else if (atom_char(*p)) {
        while (atom_char(*p)) ++p;
      } else {
        return false;
      }
      ++items;
    }
    if (items == 0) return false;
  }
}

double pelm_scale_score(double s) { return s >= -0.99 ? 2.0 - 2.0 / (s + 1.0) : -1.0; }

}  // namespace

bool a_pelm_start(kel_object case_base, const char* text) {
  for (const char* form : kSettingSlots) eval_string(form);
  eval_string(text != nullptr ? text : "");
  return cb_init(case_base);
}

kel_object a_pelm_stop(kel_object case_base) {
  if (!cb_write(case_base, nullptr)) return nullptr;
  if (!cb_terminate(case_base)) return nullptr;
  STREAM* out = open_string_stream(nullptr, "w");
  bool printed = a_ppdefschema(case_base, false, out);
  kel_object text = printed ? a_kel_string(string_stream_text(out)) : nullptr;
  close_stream(out);
  return text;
}

kel_object a_pelm_search(kel_object case_base, const char* current_schema) {
  kel_object current = a_kel_symbol("CURRENT-CAUSE");
  if (get_symbol_schema(current) != nullptr) a_schemad(current, true);
  const char* groups = current_schema != nullptr ? current_schema : "";
  if (!slot_groups_only(groups)) {
    a_warning("PELM-SEARCH on case base %A refused the search text %A:\n\t it must be slot groups of names, numbers and strings only.",
              {case_base, a_kel_string(groups)});
    return nullptr;
  }
  std::string form = "(assert (schema current-cause ";
  form += groups;
  form += " ))";
  eval_string(form.c_str());
  int32_t n = cb_match(case_base, current);
  std::string result;
  for (int32_t p = 1; p <= n; ++p) {
    kel_object key = cb_retrieve_match(case_base, p);
    if (p > 1) result += ",";
    result += "CASE";
    if (key != nullptr && kel_type(key) == KT_INTEGER) result += std::to_string(key->u.i);
    result += ",";
    char number[32];
    std::snprintf(number, sizeof number, "%ld",
                  static_cast<long>(std::ceil(100.0 * pelm_scale_score(cb_retrieve_match_score(case_base, p)))));
    result += number;
  }
  kel_object text = a_kel_string(result.c_str());
  if (!cb_finish_match(case_base)) return nullptr;
  return text;
}
