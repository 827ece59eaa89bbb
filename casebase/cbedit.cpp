// Editing of case bases: CB-ADD, CB-MODIFY and CB-DELETE of cases, slot
// definitions, separators, ignored words, synonyms and slot synonyms, and
// the deletions from the word tables. Lexical changes reach both the
// context's tables and the case-base schema (as reset data); case and slot
// changes go to the index.
#include <memory>
#include <string>

#include "casebase/cbcontext.h"
#include "casebase/cbschema.h"
#include "casebase/cbservices.h"
#include "core/ex.h"
#include "core/sysdata.h"

namespace {

// Carries out edits on the current case base. cb_add, cb_modify and cb_delete each begin with
// editing_start, which makes the case base current and requires a loaded index; the helpers then
// read current_case_base instead of receiving it. The first argument picks the branch: a
// recognised keyword selects a slot, lexical or key operation, and other values are taken as the
// name of a case schema. A case has its features extracted before anything in the index changes.
// The lexical edits made here change the schema slot before the in-memory table, so a refusal by
// the schema leaves the table as it was.
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_string(kel_object v) { return v != nullptr && kel_type(v) == KT_STRING; }
// A key is an integer from 0 to kCbMaxKey, both ends included. The later casts of keys to uint16_t
// depend on this test having been passed.
bool key_value(kel_object v) {
  return v != nullptr && kel_type(v) == KT_INTEGER && v->u.i >= 0 && v->u.i <= kCbMaxKey;
}
kel_object or_nil(kel_object v) { return v != nullptr ? v : cb_sym.nil; }
// The second byte is read only once the first is known not to be the terminator, so an empty
// string is refused without reading past its end. The count is in bytes: a character encoded in
// two bytes is refused.
bool one_character(kel_object v) { return is_string(v) && v->u.text[0] != '\0' && v->u.text[1] == '\0'; }

// Lets Features release its list through cb_free_query_features on every return path, including
// the refusals that come after extraction.
struct FeaturesDeleter {
  void operator()(CB_FEATURES* f) const { cb_free_query_features(f); }
};
using Features = std::unique_ptr<CB_FEATURES, FeaturesDeleter>;

// The result is compared by address with the first argument, so it relies on equal symbol names
// giving the same object.
kel_object kw(const char* name) { return a_kel_symbol(name); }

// The common start: the case base current with its index loaded.
bool editing_start(const char* op, kel_object case_base, kel_object v1, kel_object v2) {
  // A failure of cb_init ends the edit with no further warning from here. The index and the name
  // may be read from current_case_base only after it has succeeded.
  if (!cb_init(case_base)) return false;
  if (current_case_base->index != nullptr) return true;
  std::string text = op;
  text += " %A %A on case base %A failed\n\t because a valid COMPRESSED-HASH file had not been read.";
  a_warning(text.c_str(), {or_nil(v1), or_nil(v2), current_case_base->name});
  return false;
}

// The index answers 0xFFFF for a key that has no case, so any other total, zero included, means
// that the case is filed.
bool has_case(kel_object key) {
  return cb_case_weight_total(current_case_base->index, key->u.i) != 0xFFFF;
}

bool add_case(kel_object case_name) {
  CASE_BASE* cb = current_case_base;
  if (!is_symbol(case_name)) {
    a_warning("ADD on case base %A received the unknown parameter %A.", {cb->name, case_name});
    return false;
  }
  // Extraction comes before the key is taken, so a case with an improper slot value is refused
  // while the index and the schema are still unchanged.
  Features features(cb_case_features(cb->name, case_name));
  if (features == nullptr) {
    a_warning("ADD %A on case base %A failed\n\t because %A is an improper case.", {case_name, cb->name, case_name});
    return false;
  }
  kel_object key = cb_case_key(cb->name, case_name);
  int32_t k;
  // Null covers a missing key slot as well as a value that is not an integer or is out of range.
  // Passing -1 lets the index choose the key: if it returns 12, the case is filed under 12 and 12
  // is written to the schema.
  if (key == nullptr) {
    k = cb_index_add_case(cb->index, -1);
    if (k < 0) {
      a_warning("ADD %A on case base %A failed\n\t because %A is an improper case.", {case_name, cb->name, case_name});
      return false;
    }
    kel_object new_key = intern_integer(k);
    a_warning("Slot (%A %A) is being added to schema %A\n\t because it has an invalid key slot or value.",
              {cb->key, new_key, case_name});
    // MODIFY and DELETE by case name read the key from the schema through cb_case_key, so without
    // this slot they could not find the case again.
    cb_add_current_schema_slot(case_name, cb->key, new_key);
  } else {
    // A proper key from the schema is not exchanged for a free one: if it is already in use, the
    // add fails.
    k = cb_index_add_case(cb->index, key->u.i);
    if (k < 0) {
      a_warning("ADD %A on case base %A failed\n\t because the key %A is already present.", {key, cb->name, key});
      return false;
    }
  }
  cb_add_case_features(k, features.get());
  return true;
}

bool add_separator(kel_object text) {
  CASE_BASE* cb = current_case_base;
  if (!one_character(text)) {
    a_warning("ADD :SEPARATOR %A on case base %A failed\n\t because %A is an invalid separator.", {or_nil(text), cb->name, or_nil(text)});
    return false;
  }
  if (!cb_put_schema_slot(cb->name, CB_SEPARATORS_SYMBOL, text)) {
    a_warning("ADD :SEPARATOR %A on case base %A failed\n\t because of invalid separators data.", {text, cb->name});
    return false;
  }
  // The cast keeps the subscript between 0 and 255. Where char is signed, byte 0xE9 would
  // otherwise give the subscript -23.
  cb->separators[static_cast<unsigned char>(text->u.text[0])] = 1;
  return true;
}

bool delete_separator(kel_object text) {
  CASE_BASE* cb = current_case_base;
  if (!one_character(text)) {
    a_warning("DELETE :SEPARATOR %A on case base %A failed\n\t because %A is an invalid separator.", {or_nil(text), cb->name, or_nil(text)});
    return false;
  }
  if (!cb_retract_schema_slot(cb->name, CB_SEPARATORS_SYMBOL, text)) {
    a_warning("DELETE :SEPARATOR %A on case base %A failed\n\t because %A is not a separator.", {text, cb->name, text});
    return false;
  }
  cb->separators[static_cast<unsigned char>(text->u.text[0])] = 0;
  return true;
}

// v[0] is the keyword :SLOT, v[1] the slot, v[2] its type, v[3] and v[4] the match and mismatch
// weights. A :NUMBER slot also takes v[5] to v[8] as minimum, maximum, radius and delta; for the
// text types these four are ignored.
bool define_slot(kel_object v[9], bool modify) {
  CASE_BASE* cb = current_case_base;
  kel_object type = v[2];
  if (type == cb_sym.kw_character || type == cb_sym.kw_word || type == cb_sym.kw_string)
    return cb_define_text_slot(v[1], type, v[3], v[4], modify) != 0;
  if (type == cb_sym.kw_number)
    return cb_define_number_slot(v[1], type, v[3], v[4], v[5], v[6], v[7], v[8], modify) != 0;
  a_warning("SET :SLOT %A on case base %A found invalid slot type.", {or_nil(v[1]), cb->name});
  return false;
}

bool modify_slot(kel_object v[9]) {
  CASE_BASE* cb = current_case_base;
  uint16_t type = 0;
  int8_t m, mm;
  if (!is_symbol(v[1]) || !cb_get_slot(cb->index, v[1]->u.text, &type, &m, &mm)) {
    a_warning("MODIFY :SLOT %A on case base %A failed\n\t because the slot does not exist.", {or_nil(v[1]), cb->name});
    return false;
  }
  // The caller must repeat the present type even when only a weight changes. A :WORD slot modified
  // as :STRING, or with the type left out, is refused.
  if (v[2] != cb_match_type_keyword(type)) {
    a_warning("MODIFY :SLOT %A on case base %A failed\n\t because a slot type cannot be changed without deleting the slot.",
              {v[1], cb->name});
    return false;
  }
  return define_slot(v, true);
}

// A case filed again from its schema. Its new features are made before the
// old ones go, so that a refused case stays filed as it was.
bool modify_case(kel_object case_name) {
  CASE_BASE* cb = current_case_base;
  if (!is_symbol(case_name)) {
    a_warning("MODIFY on case base %A received the unknown parameter %A.", {cb->name, case_name});
    return false;
  }
  // The case is looked up under the key its schema holds now. If the key slot went from 5 to 9
  // after filing, the lookup is for 9, not for 5.
  kel_object key = cb_case_key(cb->name, case_name);
  if (key == nullptr) {
    a_warning("MODIFY %A on case base %A failed\n\t because of improper key.", {case_name, cb->name});
    return false;
  }
  if (!has_case(key)) {
    a_warning("MODIFY %A on case base %A failed\n\t because case does not exist.", {case_name, cb->name});
    return false;
  }
  Features features(cb_case_features(cb->name, case_name));
  if (features == nullptr) {
    a_warning("MODIFY %A on case base %A failed\n\t because %A is an improper case.", {case_name, cb->name, case_name});
    return false;
  }
  // The old entry has to go first, because the index refuses a key that is still in use. The same
  // key is then taken again, so the case keeps its number.
  cb_index_delete_case(cb->index, static_cast<uint16_t>(key->u.i));
  cb_index_add_case(cb->index, key->u.i);
  cb_add_case_features(key->u.i, features.get());
  return true;
}

bool delete_case_key(kel_object what, kel_object key) {
  CASE_BASE* cb = current_case_base;
  if (!cb_index_delete_case(cb->index, static_cast<uint16_t>(key->u.i))) {
    a_warning("DELETE %A on case base %A failed\n\t because case does not exist.", {what, cb->name});
    return false;
  }
  return true;
}

}  // namespace

// The first argument is ignored: the key slot comes from current_case_base, so the right case base
// must be current. Each refusal warns and returns null, which add_case treats as a need for a new
// key and the other callers as failure.
kel_object cb_case_key(kel_object, kel_object case_name) {
  CASE_BASE* cb = current_case_base;
  if (cb_schema_kind(case_name) == 0) {
    a_warning("No schema %A exists.", {or_nil(case_name)});
    return nullptr;
  }
  kel_object v = cb_single_slot_value(case_name, cb->key);
  if (v == nullptr) {
    a_warning("Invalid slot value %A.", {cb_sym.nil});
    return nullptr;
  }
  if (!key_value(v)) {
    a_warning("Schema %A with slot %A does not have a proper key value %A for case base %A.\nThe key value must be an integer between %A and %A.",
              {case_name, cb->key, v, cb->name, intern_integer(0), intern_integer(kCbMaxKey)});
    return nullptr;
  }
  return v;
}

// Serves two kinds of entry in the words table. A null replacement means an ignored word, which is
// stored with a null value; otherwise the word is a synonym stored with its replacement. Returns 1
// when deleted and 0 after a warning.
int32_t cb_delete_synonym(kel_object word, kel_object replacement) {
  CASE_BASE* cb = current_case_base;
  kel_object n = cb->name;
  const bool syn = replacement != nullptr;
  // The reason and arg must be chosen together: arg is passed only when the reason has its own %A.
  // The ignored-word text for a separator says "it" and so goes with a null arg.
  auto refuse = [&](const char* syn_because, const char* ignored_because, kel_object arg) {
    std::string text = syn ? "DELETE :SYNONYM %A %A on case base %A failed\n\t because " : "DELETE :IGNORED-WORD %A on case base %A failed\n\t because ";
    text += syn ? syn_because : ignored_because;
    if (syn)
      arg != nullptr ? a_warning(text.c_str(), {or_nil(replacement), or_nil(word), n, arg})
                     : a_warning(text.c_str(), {or_nil(replacement), or_nil(word), n});
    else
      arg != nullptr ? a_warning(text.c_str(), {or_nil(word), n, arg}) : a_warning(text.c_str(), {or_nil(word), n});
    return 0;
  };
  if (!is_string(word)) return refuse("%A is not a string.", "%A is not a string.", or_nil(word));
  if (syn && !is_string(replacement)) return refuse("%A is not a string.", "", replacement);
  kel_object w = cb_normalise_word(word, true);
  if (w == nullptr) return refuse("%A contains a separator.", "it contains a separator.", syn ? word : nullptr);
  kel_object r = nullptr;
  if (syn) {
    r = cb_normalise_word(replacement, true);
    if (r == nullptr) return refuse("%A contains a separator.", "", replacement);
  }
  auto it = cb->words.find(w);
  // The entry must match in kind and in replacement. If "car" is stored with "auto", deleting it
  // as an ignored word compares "auto" with null and is refused, and so is deleting it with the
  // replacement "vehicle".
  if (it == cb->words.end() || it->second != r) return refuse("it does not exist.", "it does not exist.", nullptr);
  if (syn) {
    // The pair is built with the replacement first and the word second, the reverse of this
    // function's parameters; the schema slot is searched for it in that order.
    kel_object pair[2] = {r, w};
    kel_object stored = intern_sequence(pair, 2);
    if (!cb_retract_schema_slot(n, CB_SYNONYMS_SYMBOL, stored)) return refuse("%A is not a synonym.", "", word);
  } else if (!cb_retract_schema_slot(n, CB_IGNORED_WORDS_SYMBOL, w)) {
    return refuse("", "%A is not an ignored word.", word);
  }
  cb->words.erase(it);
  return 1;
}

int32_t cb_delete_slot_synonym(kel_object slot, kel_object replacement, kel_object word) {
  CASE_BASE* cb = current_case_base;
  auto refuse = [&](const char* because, kel_object arg) {
    std::string text = "DELETE :SLOT-SYNONYM %A %A %A on case base %A failed\n\t because ";
    text += because;
    if (arg != nullptr)
      a_warning(text.c_str(), {or_nil(slot), or_nil(replacement), or_nil(word), cb->name, arg});
    else
      a_warning(text.c_str(), {or_nil(slot), or_nil(replacement), or_nil(word), cb->name});
    return 0;
  };
  if (!is_symbol(slot)) return refuse("%A is not a symbol.", or_nil(slot));
  if (!is_string(word)) return refuse("%A is not a string.", or_nil(word));
  if (!is_string(replacement)) return refuse("%A is not a string.", or_nil(replacement));
  kel_object w = cb_normalise_word(word, true);
  if (w == nullptr) return refuse("%A contains a separator.", word);
  kel_object r = cb_normalise_word(replacement, true);
  if (r == nullptr) return refuse("%A contains a separator.", replacement);
  if (cb->slot_synonyms == nullptr) return refuse("it does not exist.", nullptr);
  // Entries are keyed by slot and normalised word together, so one word can have different
  // replacements in different slots. The replacement is then compared as well, and a different one
  // counts as not found.
  auto it = cb->slot_synonyms->find({slot, w});
  if (it == cb->slot_synonyms->end() || it->second != r) return refuse("it does not exist.", nullptr);
  kel_object triple[3] = {slot, r, w};
  if (!cb_retract_schema_slot(cb->name, CB_SLOT_SYNONYMS_SYMBOL, intern_sequence(triple, 3)))
    return refuse("%A is not a slot synonym.", word);
  cb->slot_synonyms->erase(it);
  return 1;
}

bool cb_add(kel_object case_base, kel_object v1, kel_object v2, kel_object v3, kel_object v4, kel_object v5,
            kel_object v6, kel_object v7, kel_object v8, kel_object v9) {
  if (!editing_start("ADD", case_base, v1, v2)) return false;
  kel_object v[9] = {v1, v2, v3, v4, v5, v6, v7, v8, v9};
  if (v1 == kw(":SLOT")) return define_slot(v, false);
  if (v1 == kw(":SEPARATOR")) return add_separator(v2);
  if (v1 == kw(":IGNORED-WORD")) return cb_add_synonym(v2, nullptr, false) != 0;
  // A missing replacement is passed as NIL, because null would mean an ignored word. The order
  // also turns round: the caller gives the replacement first, while the function takes the word
  // first.
  if (v1 == kw(":SYNONYM")) return cb_add_synonym(v3, or_nil(v2), false) != 0;
  if (v1 == kw(":SLOT-SYNONYM")) return cb_add_slot_synonym(v2, v3, v4, false) != 0;
  return add_case(v1);
}

bool cb_modify(kel_object case_base, kel_object v1, kel_object v2, kel_object v3, kel_object v4, kel_object v5,
               kel_object v6, kel_object v7, kel_object v8, kel_object v9) {
  if (!editing_start("MODIFY", case_base, v1, v2)) return false;
  kel_object v[9] = {v1, v2, v3, v4, v5, v6, v7, v8, v9};
  // Only :SLOT is recognised here. Any other first argument, a keyword such as :SYNONYM included,
  // is handled as a case name.
  if (v1 == kw(":SLOT")) return modify_slot(v);
  return modify_case(v1);
}

bool cb_delete(kel_object case_base, kel_object v1, kel_object v2, kel_object v3, kel_object v4) {
  if (!editing_start("DELETE", case_base, v1, v2)) return false;
  CASE_BASE* cb = current_case_base;
  if (v1 == kw(":SEPARATOR")) return delete_separator(v2);
  if (v1 == kw(":IGNORED-WORD")) return cb_delete_synonym(v2, nullptr) != 0;
  if (v1 == kw(":SYNONYM")) return cb_delete_synonym(v3, or_nil(v2)) != 0;
  if (v1 == kw(":SLOT-SYNONYM")) return cb_delete_slot_synonym(v2, v3, v4) != 0;
  // A slot argument that is not a symbol returns false without a warning from here. The flag
  // handed to the index is set only when the third argument is exactly T.
  if (v1 == kw(":SLOT")) return is_symbol(v2) && cb_index_delete_slot(cb->index, v2->u.text, v3 == cb_sym.t) != 0;
  // Deletes by number without consulting a schema, so it also serves for a case whose schema is
  // gone or no longer holds its key.
  if (v1 == kw(":CASE-KEY")) {
    if (!key_value(v2)) {
      a_warning("DELETE :CASE-KEY %A on case base %A failed\n\t because %A is not a proper key.", {or_nil(v2), cb->name, or_nil(v2)});
      return false;
    }
    return delete_case_key(v1, v2);
  }
  if (!is_symbol(v1)) {
    a_warning("DELETE on case base %A received the unknown parameter %A.", {cb->name, or_nil(v1)});
    return false;
  }
  kel_object key = cb_case_key(cb->name, v1);
  if (key == nullptr) {
    a_warning("DELETE %A on case base %A failed\n\t because of improper key.", {v1, cb->name});
    return false;
  }
  return delete_case_key(v1, key);
}
