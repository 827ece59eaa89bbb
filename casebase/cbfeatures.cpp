// Slot definitions (match types, weights and the range of :NUMBER slots)
// and feature extraction: how the slot values of a case or a query schema
// become the feature list whose values the index files and finds cases
// under.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "casebase/cbcontext.h"
#include "casebase/cbschema.h"
#include "casebase/cbservices.h"
#include "core/ex.h"
#include "core/funcall.h"
#include "core/kelobjut.h"

// Checks slot definitions and turns the slot values of a schema into features for the index. The
// two definition functions share check_slot and change the index only after their parameters have
// passed. For cases and queries, features_of chooses the slots, sends each value to the extractor
// for its match type and gathers the results in ordered lists. cb_add_case_features then files
// such a list under a case key, which the caller must already have taken with cb_index_add_case.
// All of this works on current_case_base, and without a loaded index nothing is defined, extracted
// or filed.
uint16_t cb_match_type_code(kel_object k) {
  if (k == cb_sym.kw_string) return kCbTypeString;
  if (k == cb_sym.kw_word) return kCbTypeWord;
  if (k == cb_sym.kw_character) return kCbTypeCharacter;
  if (k == cb_sym.kw_number) return kCbTypeNumber;
  return kCbTypeNone;
}

// Reverses cb_match_type_code, giving null for a code that has no keyword. modify_slot compares
// the result by address with the type it was given.
kel_object cb_match_type_keyword(uint16_t code) {
  switch (code) {
    case kCbTypeString: return cb_sym.kw_string;
    case kCbTypeWord: return cb_sym.kw_word;
    case kCbTypeCharacter: return cb_sym.kw_character;
    case kCbTypeNumber: return cb_sym.kw_number;
    default: return nullptr;
  }
}

// The result points into *number or *text, so it is valid only while the caller keeps that storage
// unchanged. Null means that the value has no key in a slot of this type, as with a string in a
// :NUMBER slot.
const void* cb_feature_key(uint16_t type, kel_object v, double* number, std::string* text) {
  if (v == nullptr) return nullptr;
  uint16_t t = kel_type(v);
  // Integers and floats both become a double here, so 3 and 3.0 give the same key in a :NUMBER
  // slot.
  if (type == kCbTypeNumber) {
    if (t == KT_INTEGER)
      *number = v->u.i;
    else if (t == KT_FLOAT)
      *number = *v->u.f;
    else
      return nullptr;
    return number;
  }
  // Large enough for any double printed with %lf: the greatest has 309 digits before the point and
  // six after it.
  char buf[512];
  switch (t) {
    case KT_INTEGER:
      std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v->u.i));
      *text = buf;
      break;
    case KT_FLOAT:
      // In text slots the printed form is the key, so integer 2 gives "2" while float 2.0 gives
      // "2.000000", and the two do not match.
      std::snprintf(buf, sizeof buf, "%lf", *v->u.f);
      *text = buf;
      break;
    case KT_SYMBOL:
    case KT_STRING:
      *text = v->u.text;
      break;
    default:
      return nullptr;
  }
  return text->c_str();
}

// ---------------------------------------------------------------- slot definitions

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_number(kel_object v) { return v != nullptr && (kel_type(v) == KT_INTEGER || kel_type(v) == KT_FLOAT); }
double number_of(kel_object v) { return kel_type(v) == KT_INTEGER ? v->u.i : *v->u.f; }

struct SlotMessages {
  const char* op;
  kel_object slot;
  kel_object cb;
  // Warns and returns 0, so a check can refuse in one statement: the 0 serves as the int32_t
  // result of the definition functions and as false in the helpers that return bool.
  int32_t fail(const char* because, MsgArgs more) const {
    std::string text = "%s :SLOT %A on case base %A failed";
    text += because;
    // These three fill the %s and the first two %A of the text. The caller's list must then supply
    // one argument for each %A in because.
    std::vector<MsgArg> args = {MsgArg(op), MsgArg(slot), MsgArg(cb)};
    args.insert(args.end(), more.begin(), more.end());
    // The messages have at most four further arguments.
    switch (args.size()) {
      // The number of arguments is known only at run time, while a braced list has its length
      // fixed where it is written, so each possible count needs its own call.
      case 3: a_warning(text.c_str(), {args[0], args[1], args[2]}); break;
      case 4: a_warning(text.c_str(), {args[0], args[1], args[2], args[3]}); break;
      case 5: a_warning(text.c_str(), {args[0], args[1], args[2], args[3], args[4]}); break;
      case 6: a_warning(text.c_str(), {args[0], args[1], args[2], args[3], args[4], args[5]}); break;
      default: a_warning(text.c_str(), {args[0], args[1], args[2], args[3], args[4], args[5], args[6]}); break;
    }
    return 0;
  }
};

// Steps 1 to 3 of every slot definition.
bool check_slot(const SlotMessages& m, bool modify) {
  CASE_BASE* cb = current_case_base;
  // Must come before the lookup below, which reads the text of the symbol.
  if (!is_symbol(m.slot)) return m.fail("\n\t because %A is not a symbol.", {m.slot});
  if (m.slot == cb->key) return m.fail("\n\t because %A is already defined as the :KEY parameter.", {m.slot});
  // MODIFY skips this test because its slot has to exist already, which modify_slot has checked
  // before coming here.
  if (!modify && cb->index != nullptr && cb_get_slot(cb->index, m.slot->u.text, nullptr, nullptr, nullptr))
    return m.fail("\n\t because %A has already been defined as a slot.", {m.slot});
  return true;
}

// A text slot's weight: INTEGER -120 to 120, :DEFAULT, and for :STRING
// slots :SELECT and :REJECT.
bool text_weight(const SlotMessages& m, kel_object type, kel_object w, int8_t deflt, int8_t* out) {
  kel_object lo = intern_integer(-120), hi = intern_integer(120);
  if (w == nullptr || (kel_type(w) != KT_INTEGER && kel_type(w) != KT_SYMBOL))
    return m.fail("\n\t because %A is not a proper weight.", {w});
  if (kel_type(w) == KT_INTEGER) {
    // Both ends are allowed: -120 and 120 pass, 121 is refused. The range fits int8_t, so the cast
    // that follows loses nothing.
    if (w->u.i < -120 || w->u.i > 120) return m.fail("\n\t because integer %A is not between %A and %A.", {w, lo, hi});
    *out = static_cast<int8_t>(w->u.i);
    return true;
  }
  if (w == cb_sym.kw_default) {
    *out = deflt;
    return true;
  }
  if (type == cb_sym.kw_string) {
    if (w == cb_sym.kw_select) {
      *out = kCbSelect;
      return true;
    }
    if (w == cb_sym.kw_reject) {
      *out = kCbReject;
      return true;
    }
    return m.fail("\n\t because symbol %A is not %A, %A, or %A.",
                  {w, cb_sym.kw_select, cb_sym.kw_reject, cb_sym.kw_default});
  }
  if (w == cb_sym.kw_select || w == cb_sym.kw_reject)
    return m.fail("\n\t because %A slots cannot have weights of %A or %A.", {type, cb_sym.kw_select, cb_sym.kw_reject});
  return m.fail("\n\t because symbol %A is not %A.", {w, cb_sym.kw_default});
}

// The mismatch flag changes only the wording of the range message, not the test. No slot type is
// needed, since :SELECT and :REJECT are refused for every :NUMBER slot.
bool number_weight(const SlotMessages& m, kel_object w, int8_t deflt, bool mismatch, int8_t* out) {
  kel_object lo = intern_integer(-120), hi = intern_integer(120);
  if (w == nullptr || (kel_type(w) != KT_INTEGER && kel_type(w) != KT_SYMBOL))
    return m.fail("\n\t because %A is not a proper weight.", {w});
  if (kel_type(w) == KT_INTEGER) {
    if (w->u.i < -120 || w->u.i > 120)
      return m.fail(mismatch ? "\n\t because integer %A is not between %A and %A." : "\n\t because %A is not between %A and %A.",
                    {w, lo, hi});
    *out = static_cast<int8_t>(w->u.i);
    return true;
  }
  if (w == cb_sym.kw_default) {
    *out = deflt;
    return true;
  }
  if (w == cb_sym.kw_select || w == cb_sym.kw_reject)
    return m.fail("\n\t because :NUMBER slots cannot have weights of %A or %A.", {cb_sym.kw_select, cb_sym.kw_reject});
  return m.fail("\n\t because symbol %A is not a valid weight.", {w});
}

}  // namespace

int32_t cb_define_text_slot(kel_object slot, kel_object type, kel_object match, kel_object mismatch, bool modify) {
  CASE_BASE* cb = current_case_base;
  SlotMessages m{modify ? "MODIFY" : "ADD", slot, cb->name};
  if (!check_slot(m, modify)) return 0;
  uint16_t code = cb_match_type_code(type);
  // :NUMBER is refused here because such a slot also needs the grid that cb_define_number_slot
  // sets up.
  if (code == kCbTypeNone || code == kCbTypeNumber) return m.fail("\n\t because %A is not a proper type.", {type});
  int8_t dm = cb->default_match, dmm = cb->default_mismatch;
  // What :DEFAULT stands for comes from the index when one is loaded, and otherwise from the case
  // base itself.
  if (cb->index != nullptr) cb_get_default_weights(cb->index, &dm, &dmm);
  int8_t w, ww;
  if (!text_weight(m, type, match, dm, &w) || !text_weight(m, type, mismatch, dmm, &ww)) return 0;
  // The missing index is reported last, so a bad parameter gets its own explanation even when no
  // index is loaded. This failure has no reason in its text, only a full stop.
  if (cb->index == nullptr || cb_define_slot(cb->index, slot->u.text, code, w, ww) == nullptr) return m.fail(".", {});
  return 1;
}

int32_t cb_define_number_slot(kel_object slot, kel_object type, kel_object match, kel_object mismatch,
                              kel_object minimum, kel_object maximum, kel_object radius, kel_object delta,
                              bool modify) {
  CASE_BASE* cb = current_case_base;
  SlotMessages m{modify ? "MODIFY" : "ADD", slot, cb->name};
  if (!check_slot(m, modify)) return 0;
  if (cb_match_type_code(type) == kCbTypeNone) return m.fail("\n\t because %A is not a proper type.", {type});
  int8_t dm = cb->default_match, dmm = cb->default_mismatch;
  if (cb->index != nullptr) cb_get_default_weights(cb->index, &dm, &dmm);
  int8_t w, ww;
  if (!number_weight(m, match, dm, false, &w) || !number_weight(m, mismatch, dmm, true, &ww)) return 0;
  if (!is_number(maximum)) return m.fail("\n\t because %A is not a valid maximum.", {maximum});
  if (!is_number(minimum)) return m.fail("\n\t because %A is not a valid minimum.", {minimum});
  if (number_of(minimum) > number_of(maximum))
    return m.fail("\n\t because maximum %A must be greater than minimum %A.", {maximum, minimum});
  // A negative radius or a step that is not positive gives no grid.
  if (!is_number(radius) || number_of(radius) < 0.0) return m.fail("\n\t because %A is not a valid radius.", {radius});
  // Written as a negated comparison so that NaN is refused too, since NaN > 0.0 is false.
  if (!is_number(delta) || !(number_of(delta) > 0.0))
    return m.fail("\n\t because %A is not a valid significant delta.", {delta});
  if (cb->index == nullptr) return m.fail(".", {});
  CB_SLOT_NODE* node = cb_define_slot(cb->index, slot->u.text, kCbTypeNumber, w, ww);
  // The grid is attached to the node just defined, so the definition must succeed first. Note the
  // order: the step comes before the radius here, while this function's own parameters have the
  // radius first.
  if (node == nullptr || !cb_set_number_grid(cb->index, node, number_of(minimum), number_of(maximum),
                                             number_of(delta), number_of(radius)))
    return m.fail(".", {});
  return 1;
}

// ---------------------------------------------------------------- feature extraction

void cb_free_query_features(CB_FEATURES* features) { delete features; }

namespace {

// A sequence of two or more elements starting with a weight keyword is an instruction and not
// data. Other sequences go on to the extractors, which refuse them as invalid values.
bool is_special_weights(kel_object v) {
  return v != nullptr && kel_type(v) == KT_SEQUENCE && seq_count(v) > 1 &&
         (seq_elements(v)[0] == cb_sym.kw_match_weight || seq_elements(v)[0] == cb_sym.kw_mismatch_weight);
}

void add_value(CB_SLOT_FEATURES& s, kel_object v, int8_t match, int8_t mismatch) {
  // Keeps the values in the order of ordered_set_before, which the binary search depends on. A
  // value already present is recognised by address and dropped, so a word that occurs twice in a
  // slot is kept once, with the weights of its first occurrence.
  auto at = std::lower_bound(s.values.begin(), s.values.end(), v,
                             [](const CB_FEATURE_VALUE& a, kel_object b) { return ordered_set_before(a.value, b); });
  if (at != s.values.end() && at->value == v) return;
  s.values.insert(at, CB_FEATURE_VALUE{v, match, mismatch});
}

// A text value through the preprocessor of its kind. The current case base
// is kept across a preprocessor written in KEL, which may switch it.
kel_object preprocess(kel_object pre, kel_object v, kel_object slot) {
  // No preprocessor means that the value is used as it stands.
  if (pre == nullptr) return v;
  // The destructor puts the saved case base back however the function is left, after the return
  // value has been computed. Without it, the extraction that follows could go on with another case
  // base's separators and preprocessors.
  struct KeepCurrent {
    CASE_BASE* cb = current_case_base;
    ~KeepCurrent() { current_case_base = cb; }
  } keep;
  if (pre == cb_sym.kw_default) return default_preprocessor(keep.cb->name, v, slot);
  kel_object args[2] = {v, slot};
  return a_funcall(pre, args, 2);
}

const char* text_of(kel_object v) {
  if (v == nullptr) return nullptr;
  if (kel_type(v) == KT_STRING || kel_type(v) == KT_SYMBOL) return v->u.text;
  return nullptr;
}

bool string_features(CB_SLOT_FEATURES& s, kel_object v, int8_t m, int8_t mm) {
  // Numbers skip the preprocessor and are kept as they are, which also holds for numbers sent here
  // from :WORD and :CHARACTER slots.
  if (kel_type(v) != KT_INTEGER && kel_type(v) != KT_FLOAT) {
    v = preprocess(current_case_base->string_preprocessor, v, s.slot);
    if (v == nullptr) return false;
  }
  add_value(s, v, m, mm);
  return true;
}

bool word_features(CB_SLOT_FEATURES& s, kel_object v, int8_t m, int8_t mm) {
  // text_of gives null for a null result and for anything that is not a string or symbol, so a
  // preprocessor that returns a number makes the value improper.
  const char* text = text_of(preprocess(current_case_base->word_preprocessor, v, s.slot));
  if (text == nullptr) return false;
  std::string t = text;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && cb_is_separator(static_cast<unsigned char>(t[i]))) ++i;
    // Finds the end of the word starting at i. With comma and blank as separators, "red, car"
    // gives "red" and "car"; a run of separators yields no empty word, and text made only of
    // separators adds nothing yet still counts as proper.
    size_t j = i;
    while (j < t.size() && !cb_is_separator(static_cast<unsigned char>(t[j]))) ++j;
    if (j > i) add_value(s, a_kel_string(t.substr(i, j - i).c_str()), m, mm);
    i = j;
  }
  return true;
}

bool character_features(CB_SLOT_FEATURES& s, kel_object v, int8_t m, int8_t mm) {
  kel_object pre = preprocess(current_case_base->character_preprocessor, v, s.slot);
  if (text_of(pre) == nullptr) return false;
  if (kel_type(pre) != KT_STRING) pre = a_kel_string(pre->u.text);
  std::string framed = pad_words(pre)->u.text;
  // Text of three or more bytes is cut into every overlapping group of three: framed text "abcd"
  // gives "abc" and "bcd". Writing the bound as i + 3 <= size avoids subtracting from an unsigned
  // length.
  if (framed.size() >= 3) {
    for (size_t i = 0; i + 3 <= framed.size(); ++i) add_value(s, a_kel_string(framed.substr(i, 3).c_str()), m, mm);
  } else {
    // Shorter text is filled up with x to one group of three, so "ab" becomes "abx" and empty text
    // becomes "xxx".
    framed += std::string("xxx").substr(0, 3 - framed.size());
    add_value(s, a_kel_string(framed.c_str()), m, mm);
  }
  return true;
}

bool extract_slot_features(CB_SLOT_FEATURES& s, uint16_t type, kel_object v, int8_t m, int8_t mm) {
  uint16_t t = v != nullptr ? kel_type(v) : 0;
  if (t != KT_INTEGER && t != KT_FLOAT && t != KT_SYMBOL && t != KT_STRING) {
    a_warning("The slot %A has the invalid value %A,\n\t instead of the supported types integer, float, string and symbol.",
              {s.slot, v});
    return false;
  }
  // A number is taken whole whatever the text type, so 1234 in a :CHARACTER slot is not cut into
  // groups.
  if (type == kCbTypeString || t == KT_INTEGER || t == KT_FLOAT) return string_features(s, v, m, mm);
  if (type == kCbTypeWord) return word_features(s, v, m, mm);
  return character_features(s, v, m, mm);
}

bool number_features(CB_SLOT_FEATURES& s, kel_object v, int8_t m, int8_t mm) {
  if (v == nullptr || (kel_type(v) != KT_INTEGER && kel_type(v) != KT_FLOAT)) {
    a_warning("The slot %A has the invalid value %A,\n\t instead of an integer or float.", {s.slot, v});
    return false;
  }
  add_value(s, v, m, mm);
  return true;
}

// Reads (:MATCH-WEIGHT w) and (:MISMATCH-WEIGHT w) among the values;
// false when they are improper.
bool special_weights(const std::vector<kel_object>& values, int8_t* m, int8_t* mm) {
  // Plain values are passed over. One sequence may set both weights, as in (:MATCH-WEIGHT 50
  // :MISMATCH-WEIGHT -5), and a later setting of the same weight replaces an earlier one.
  for (kel_object v : values) {
    if (v == nullptr || kel_type(v) != KT_SEQUENCE) continue;
    uint32_t n = seq_count(v);
    kel_object* e = seq_elements(v);
    for (uint32_t i = 0; i < n; ++i) {
      bool match = e[i] == cb_sym.kw_match_weight;
      if (!match && e[i] != cb_sym.kw_mismatch_weight) continue;
      // A keyword at the end of the sequence has no weight after it and makes the whole set
      // improper.
      if (i + 1 >= n) return false;
      // Advancing i here consumes the weight together with its keyword, so the loop goes on with
      // the element after the pair. :DEFAULT is not accepted as a weight in this place.
      kel_object w = e[++i];
      int8_t code;
      if (w != nullptr && kel_type(w) == KT_INTEGER && w->u.i >= -120 && w->u.i <= 120)
        code = static_cast<int8_t>(w->u.i);
      else if (w == cb_sym.kw_select)
        code = kCbSelect;
      else if (w == cb_sym.kw_reject)
        code = kCbReject;
      else
        return false;
      (match ? *m : *mm) = code;
    }
  }
  return true;
}

// The feature list of a case (query false) or a query schema.
CB_FEATURES* features_of(kel_object schema, bool query) {
  CASE_BASE* cb = current_case_base;
  if (cb == nullptr || cb->index == nullptr) return nullptr;
  std::vector<kel_object> slots;
  if (!cb_schema_slot_names(schema, &slots)) return nullptr;
  // Held by a smart pointer until the end, so the early returns for improper values free what has
  // been gathered.
  auto features = std::make_unique<CB_FEATURES>();
  std::vector<kel_object> values;
  for (kel_object slot : slots) {
    if (slot == cb->key || !is_symbol(slot)) continue;
    uint16_t type = 0;
    int8_t m = 0, mm = 0;
    bool defined = cb_get_slot(cb->index, slot->u.text, &type, &m, &mm) != 0;
    // A query uses only slots defined in the index. A case leaves out defined slots whose two
    // weights are both zero, and takes undefined slots unless the default match type is :IGNORE.
    if (query ? !defined : (defined ? (m == 0 && mm == 0) : cb->default_match_type == cb_sym.kw_ignore)) continue;
    if (!cb_schema_slot_values(schema, slot, &values) || values.empty()) continue;
    CB_SLOT_FEATURES record{slot, {}};
    if (!query) {
      // For a defined slot, special weights replace those just read from the index. With stored
      // weights 10 and -2, (:MATCH-WEIGHT 50) gives 50 and -2 for each value this schema has in
      // the slot.
      if (!special_weights(values, &m, &mm)) {
        a_warning("Ignoring improper special weights on slot %A in schema %A in case base %A.", {slot, schema, cb->name});
        return nullptr;
      }
      if (!defined) cb_get_default_weights(cb->index, &m, &mm);
    } else {
      // Query values carry zero weights, and special weights in a query schema are not read: their
      // sequences are merely skipped in the loop below.
      m = mm = 0;
    }
    // cb_add_case_features uses the same default type when it later defines the slot, so the
    // values are extracted for the type they will be filed under.
    if (!defined) type = cb_match_type_code(cb->default_match_type);
    for (kel_object v : values) {
      if (is_special_weights(v)) continue;
      bool ok = type == kCbTypeNumber ? number_features(record, v, m, mm) : extract_slot_features(record, type, v, m, mm);
      // One improper value refuses the whole schema, not just its slot. cb_add and cb_modify
      // depend on this to leave the index alone when a case is improper.
      if (!ok) {
        a_warning("Improper features on schema %A in case base %A.", {schema, cb->name});
        return nullptr;
      }
    }
    // Reached with no values when the slot held only special weights or text without words; such a
    // slot is left out of the list.
    if (record.values.empty()) continue;
    // Inserting at the front reverses the order: schema slots a, b, c end up as c, b, a.
    features->slots.insert(features->slots.begin(), std::move(record));
  }
  // Ownership passes to the caller, who must hand the list to cb_free_query_features.
  return features.release();
}

}  // namespace

CB_FEATURES* cb_case_features(kel_object, kel_object case_name) { return features_of(case_name, false); }
CB_FEATURES* cb_query_features(kel_object query_name) { return features_of(query_name, true); }

int32_t cb_add_case_features(int32_t case_key, const CB_FEATURES* features) {
  CASE_BASE* cb = current_case_base;
  if (cb == nullptr || cb->index == nullptr || features == nullptr) return 0;
  for (const CB_SLOT_FEATURES& s : features->slots) {
    uint16_t type;
    int8_t m, mm;
    // The slot may be unknown because extraction also accepts undefined slots. It is then defined
    // with the default type and weights before its first value is filed.
    if (!cb_get_slot(cb->index, s.slot->u.text, &type, &m, &mm)) {
      type = cb_match_type_code(cb->default_match_type);
      cb_get_default_weights(cb->index, &m, &mm);
      cb_define_slot(cb->index, s.slot->u.text, type, m, mm);
    }
    for (const CB_FEATURE_VALUE& v : s.values) {
      // number and text hold what key points to, so they must live until cb_index_add_feature has
      // been called for this value.
      double number;
      std::string text;
      const void* key = cb_feature_key(type, v.value, &number, &text);
      // Only the value is skipped here; the rest of the case is still filed and the function still
      // returns 1.
      if (key == nullptr) {
        a_warning("Ignoring illegal value %A encountered in a %A slot.", {v.value, cb_match_type_keyword(type)});
        continue;
      }
      // The weights filed are those kept with the value, which may come from special weights, and
      // not the m and mm read for the slot above.
      cb_index_add_feature(cb->index, s.slot->u.text, key, static_cast<uint16_t>(case_key), v.match, v.mismatch);
    }
  }
  return 1;
}
