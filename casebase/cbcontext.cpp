// The case-base context: CB-INIT (a context built from the case-base
// schema, with its separators and word tables), CB-SET and CB-GET,
// CB-TERMINATE, CB-READ and CB-WRITE (the index file bound to the
// context), the release of contexts, the word-table additions that CB-INIT
// makes, and the collector's marking of what the contexts hold.
#include <cmath>
#include <string>
#include <vector>

#include "casebase/cbcontext.h"
#include "casebase/cbschema.h"
#include "casebase/cbservices.h"
#include "core/ex.h"
#include "core/gc.h"
#include "core/sysdata.h"

// Symbols that the case-base code compares by pointer. cb_intern_symbols has to fill them before
// is_nil, or_nil or is_match_type give meaningful answers.
CbSymbols cb_sym;

void cb_intern_symbols() {
  cb_sym.kw_string = a_kel_symbol(":STRING");
  cb_sym.kw_word = a_kel_symbol(":WORD");
  cb_sym.kw_character = a_kel_symbol(":CHARACTER");
  cb_sym.kw_number = a_kel_symbol(":NUMBER");
  cb_sym.kw_ignore = a_kel_symbol(":IGNORE");
  cb_sym.kw_default = a_kel_symbol(":DEFAULT");
  cb_sym.kw_select = a_kel_symbol(":SELECT");
  cb_sym.kw_reject = a_kel_symbol(":REJECT");
  cb_sym.kw_match_weight = a_kel_symbol(":MATCH-WEIGHT");
  cb_sym.kw_mismatch_weight = a_kel_symbol(":MISMATCH-WEIGHT");
  cb_sym.nil = a_kel_symbol("NIL");
  cb_sym.t = a_kel_symbol("T");
}

// The context owns its query features and its index. The KEL values in its fields and tables
// belong to the collector and are only marked, in mark_case_bases.
CASE_BASE::~CASE_BASE() {
  cb_free_query_features(query_features);
  cb_store_free(index);
}

// Two values of the weight byte are reserved for :SELECT and :REJECT and are shown as these
// keywords; the rest are shown as integers.
kel_object cb_weight_value(int8_t w) {
  if (w == kCbSelect) return cb_sym.kw_select;
  if (w == kCbReject) return cb_sym.kw_reject;
  return intern_integer(w);
}

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_string(kel_object v) { return v != nullptr && kel_type(v) == KT_STRING; }
bool is_integer(kel_object v) { return v != nullptr && kel_type(v) == KT_INTEGER; }
bool is_number(kel_object v) { return v != nullptr && (kel_type(v) == KT_INTEGER || kel_type(v) == KT_FLOAT); }
// The caller must have checked with is_number first: a value that is not an INTEGER is read as a
// FLOAT.
double number_of(kel_object v) { return kel_type(v) == KT_INTEGER ? v->u.i : *v->u.f; }
// An unset field is a null pointer and a KEL value can be the symbol NIL; both count as nothing
// here, and or_nil turns the first into the second for results.
bool is_nil(kel_object v) { return v == nullptr || v == cb_sym.nil; }
kel_object or_nil(kel_object v) { return v != nullptr ? v : cb_sym.nil; }
bool integer_in(kel_object v, int32_t lo, int32_t hi) { return is_integer(v) && v->u.i >= lo && v->u.i <= hi; }
// The types allowed as a default. :NUMBER is not among them.
bool is_match_type(kel_object v) {
  return v == cb_sym.kw_string || v == cb_sym.kw_word || v == cb_sym.kw_character || v == cb_sym.kw_ignore;
}

// A FLOAT cut to its whole part, kept to the 32-bit range.
int32_t whole_part(kel_object v) {
  // 2.9 gives 2 and -0.5 gives 0, which matters to the callers that refuse a max-matches of 0.
  if (kel_type(v) == KT_INTEGER) return v->u.i;
  double d = std::trunc(*v->u.f);
  // Written as a negation so that a NaN, for which every comparison is false, also ends here and
  // never reaches the cast, which is undefined for it.
  if (!(d > -2147483648.0)) return INT32_MIN;
  if (d > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// Walks the links themselves rather than the nodes, so the head of the list needs no case of its
// own. The context is not freed, and one that is not in the list changes nothing.
void unlink_case_base(CASE_BASE* cb) {
  for (CASE_BASE** p = &case_base_list; *p != nullptr; p = &(*p)->next)
    if (*p == cb) {
      *p = cb->next;
      return;
    }
}

// Reads the single-value settings; false after the warning of the first
// one that is missing or wrong.
bool read_settings(CASE_BASE* cb) {
  // The values go straight into the context as they are read. After a failure it is half filled,
  // and cb_init throws it away.
  kel_object n = cb->name;
  auto fail = [n](const char* text) {
    a_warning(text, {n});
    return false;
  };
  kel_object v = cb_single_slot_value(n, CB_THRESHOLD_SYMBOL);
  if (!is_number(v)) return fail("INIT on case base %A found invalid threshold data.");
  cb->threshold = number_of(v);
  v = cb_single_slot_value(n, CB_MAX_MATCHES_SYMBOL);
  // The test is on the whole part, so 0.5 is refused like 0, while 3.7 is taken as 3.
  if (!is_number(v) || whole_part(v) == 0) return fail("INIT on case base %A found invalid max-matches data.");
  cb->max_matches = whole_part(v);
  v = cb_single_slot_value(n, CB_FILE_SYMBOL);
  if (!is_string(v)) return fail("INIT on case base %A found invalid file data.");
  cb->file = v;
  v = cb_single_slot_value(n, CB_KEY_SYMBOL);
  if (!is_symbol(v)) return fail("INIT on case base %A found invalid key data.");
  cb->key = v;
  v = cb_single_slot_value(n, CB_FIXED_PERCENT_SLOT_SYMBOL);
  // This slot may lack a value: null and NIL both mean that no slot has a fixed percentage. The
  // same holds for the preprocessors below.
  if (v != nullptr && !is_symbol(v)) return fail("INIT on case base %A found an invalid fixed percent slot data.");
  cb->fixed_percent_slot = is_nil(v) ? nullptr : v;
  v = cb_single_slot_value(n, CB_FIXED_PERCENT_VALUE_SYMBOL);
  if (v != nullptr && !integer_in(v, 0, 100))
    return fail("INIT on case base %A found an invalid fixed percent slot value.");
  // Without a value in the schema the percentage is 0.
  cb->fixed_percent_value = v != nullptr ? v->u.i : 0;
  v = cb_single_slot_value(n, CB_DEFAULT_MATCH_TYPE_SYMBOL);
  if (!is_match_type(v)) return fail("INIT on case base %A found invalid default match type data.");
  cb->default_match_type = v;
  const struct {
    kel_object slot;
    int8_t* field;
    const char* text;
  } weights[] = {
      {CB_DEFAULT_MATCH_WEIGHT_SYMBOL, &cb->default_match, "INIT on case base %A found invalid default match weight data."},
      {CB_DEFAULT_MISMATCH_WEIGHT_SYMBOL, &cb->default_mismatch,
       "INIT on case base %A found invalid default mismatch weight data."},
      {CB_ABSENCE_WEIGHT_SYMBOL, &cb->absence_weight, "INIT on case base %A found invalid absence weight data."},
  };
  // These three weights are required, since a null value fails integer_in as well. The range of
  // -120 to 120 also guarantees that the cast to int8_t keeps the number.
  for (const auto& w : weights) {
    v = cb_single_slot_value(n, w.slot);
    if (!integer_in(v, -120, 120)) return fail(w.text);
    *w.field = static_cast<int8_t>(v->u.i);
  }
  const struct {
    kel_object slot;
    kel_object* field;
    const char* text;
  } preprocessors[] = {
      {CB_CHARACTER_PREPROCESSOR_SYMBOL, &cb->character_preprocessor,
       "INIT on case base %A found invalid character preprocessor data."},
      {CB_WORD_PREPROCESSOR_SYMBOL, &cb->word_preprocessor, "INIT on case base %A found invalid word preprocessor data."},
      {CB_STRING_PREPROCESSOR_SYMBOL, &cb->string_preprocessor,
       "INIT on case base %A found invalid string preprocessor data."},
  };
  // A preprocessor may be left out, but a value that is present must be a symbol. NIL is stored as
  // null.
  for (const auto& p : preprocessors) {
    v = cb_single_slot_value(n, p.slot);
    if (v != nullptr && !is_symbol(v)) return fail(p.text);
    *p.field = is_nil(v) ? nullptr : v;
  }
  return true;
}

// Fills the separators and the word tables. The context must already be current_case_base, because
// the cb_add functions write there. The order counts: words are tested against the separators, and
// slot synonyms against the words, so each table needs the ones before it.
bool read_tables(CASE_BASE* cb) {
  kel_object n = cb->name;
  std::vector<kel_object> values;
  if (!cb_schema_slot_values(n, CB_SEPARATORS_SYMBOL, &values)) {
    a_warning("INIT on case base %A found missing separators data.", {n});
    return false;
  }
  // An empty list is accepted for the other tables, but not for the separators.
  if (values.empty()) {
    a_warning("INIT on case base %A found empty separators data: there must be at least one defined separator.", {n});
    return false;
  }
  for (kel_object v : values) {
    // Exactly one byte is wanted: "" and "--" are both refused.
    if (!is_string(v) || std::string(v->u.text).size() != 1) {
      a_warning("INIT on case base %A found invalid separator %A.", {n, v});
      return false;
    }
    // The cast keeps a byte above 127 from becoming a negative index where char is signed.
    cb->separators[static_cast<unsigned char>(v->u.text[0])] = 1;
  }
  cb->results.reserve(20);
  if (!cb_schema_slot_values(n, CB_IGNORED_WORDS_SYMBOL, &values)) {
    a_warning("INIT on case base %A found missing ignored words data.", {n});
    return false;
  }
  // A null replacement marks the word as ignored. A word listed twice brings a warning but does
  // not fail, because cb_add_synonym returns 1 for it.
  for (kel_object v : values)
    if (!cb_add_synonym(v, nullptr, true)) {
      a_warning("INIT on case base %A failed.", {n});
      return false;
    }
  if (!cb_schema_slot_values(n, CB_SYNONYMS_SYMBOL, &values)) {
    a_warning("INIT on case base %A found missing synonym data.", {n});
    return false;
  }
  for (kel_object v : values) {
    if (v == nullptr || kel_type(v) != KT_SEQUENCE || seq_count(v) != 2) {
      a_warning("INIT on case base %A found improper synonym data.", {n});
      return false;
    }
    // The schema holds the replacement first and the word second, the reverse of the parameters:
    // the pair ("CAR" "AUTO") makes AUTO stand for CAR.
    if (!cb_add_synonym(seq_elements(v)[1], seq_elements(v)[0], true)) {
      a_warning("INIT on case base %A failed.", {n});
      return false;
    }
  }
  if (!cb_schema_slot_values(n, CB_SLOT_SYNONYMS_SYMBOL, &values)) {
    a_warning("INIT on case base %A found missing slot synonym data.", {n});
    return false;
  }
  // The map exists only when there is something to put in it, so its users have to test the
  // pointer first.
  if (!values.empty()) cb->slot_synonyms = std::make_unique<std::map<std::pair<kel_object, kel_object>, kel_object>>();
  for (kel_object v : values) {
    if (v == nullptr || kel_type(v) != KT_SEQUENCE || seq_count(v) != 3) {
      a_warning("INIT on case base %A found improper slot synonym data.", {n});
      return false;
    }
    kel_object* e = seq_elements(v);
    // The triple is the slot, the replacement and the word, in the order of the parameters.
    if (!cb_add_slot_synonym(e[0], e[1], e[2], true)) {
      a_warning("INIT on case base %A could not add slot synonym.", {n});
      return false;
    }
  }
  return true;
}

}  // namespace

// Makes the named case base the current one, and builds it from its schema if it is not loaded
// yet. The other entry points that take a case base, apart from cb_terminate, begin with this call
// and then work on current_case_base.
bool cb_init(kel_object case_base) {
  if (current_case_base != nullptr && current_case_base->name == case_base) return true;
  if (!is_symbol(case_base)) {
    a_warning("INIT on case base %A failed because %A is not a symbol.", {case_base, case_base});
    return false;
  }
  // A context that is already loaded is only made current. Its schema is not read again, so later
  // edits made directly to the schema do not reach it.
  for (CASE_BASE* cb = case_base_list; cb != nullptr; cb = cb->next)
    if (cb->name == case_base) {
      current_case_base = cb;
      return true;
    }
  if (cb_schema_kind(case_base) != 1) {
    a_warning("INIT on case base %A failed\n\t because no proper schema %A exists.", {case_base, case_base});
    return false;
  }
  CASE_BASE* cb = new CASE_BASE;
  cb->name = case_base;
  // Set before the tables are read, since cb_add_synonym and cb_add_slot_synonym find their
  // context through this variable.
  current_case_base = cb;
  if (!read_settings(cb) || !read_tables(cb)) {
    // The new context is not in the list yet, so it can be freed without unlinking. Afterwards no
    // case base is current, even if one was before the call; that one is still in the list and is
    // found again by the next cb_init.
    cb_free_case_base(cb);
    return false;
  }
  // Only a complete context enters the list, so a search by name never meets a half-built one.
  cb->next = case_base_list;
  case_base_list = cb;
  return true;
}

// The caller must have taken the context out of case_base_list, or the list would keep a dangling
// pointer. No case base is current afterwards, whichever one was freed.
void cb_free_case_base(CASE_BASE* cb) {
  delete cb;
  current_case_base = nullptr;
}

void cb_free_all_case_bases() {
  while (case_base_list != nullptr) {
    CASE_BASE* cb = case_base_list;
    // The head moves on before the context is deleted, because its next pointer is gone after
    // that.
    case_base_list = cb->next;
    cb_free_case_base(cb);
  }
  current_case_base = nullptr;
}

// ---------------------------------------------------------------- word tables

kel_object cb_normalise_word(kel_object text, bool separator_test) {
  // Works on a copy, as the text of an existing KEL string must not be changed in place.
  std::string t = text->u.text;
  // Null is the answer for a text with a separator in it, and the callers turn that into their own
  // warning.
  if (separator_test)
    for (char c : t)
      if (cb_is_separator(static_cast<unsigned char>(c))) return nullptr;
  std::string up = t;
  upcase_text(up.data(), up.size());
  // A text that is already in upper case gives back the very same object. The callers rely on
  // this: while the tables are built from the schema, a different pointer tells them that the text
  // was not capitalized.
  return up == t ? text : a_kel_string(up.c_str());
}

// Adds a synonym, or an ignored word when replacement is null. Returns 1 when the entry is in the
// table afterwards, also if it was there before, and 0 after a warning. With init set the data
// comes from the schema and is not written back to it.
int32_t cb_add_synonym(kel_object word, kel_object replacement, bool init) {
  CASE_BASE* cb = current_case_base;
  kel_object n = cb->name;
  const bool syn = replacement != nullptr;
  if (!is_string(word)) {
    if (syn)
      a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because %A is not a string.", {replacement, word, n, word});
    else
      a_warning("ADD :IGNORED-WORD %A on case base %A failed\n\t because %A is not a string.", {word, n, word});
    return 0;
  }
  if (syn && !is_string(replacement)) {
    a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because %A is not a string.",
              {replacement, word, n, replacement});
    return 0;
  }
  kel_object w = cb_normalise_word(word, true);
  if (w == nullptr) {
    if (syn)
      a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because %A contains a separator.",
                {replacement, word, n, word});
    else
      a_warning("ADD :IGNORED-WORD %A on case base %A failed\n\t because it contains a separator.", {word, n});
    return 0;
  }
  // Stays null for an ignored word, and it is this null that the table stores to mark the word as
  // ignored.
  kel_object r = nullptr;
  if (syn) {
    r = cb_normalise_word(replacement, true);
    if (r == nullptr) {
      a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because %A contains a separator.",
                {replacement, word, n, replacement});
      return 0;
    }
  }
  // Schema data must already be in upper case: "Auto" would come back as a new object "AUTO" and
  // is refused. A later addition is simply stored in its upper-case form.
  if (init && (w != word || (syn && r != replacement))) {
    if (syn)
      a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because of uncapitalized synonym data.",
                {replacement, word, n});
    else
      a_warning("ADD :IGNORED-WORD %A on case base %A failed\n\t because %A is uncapitalized.", {word, n, word});
    return 0;
  }
  // A replacement must not itself be an entry of the table. With AUTO standing for CAR, a new
  // synonym that turns TRUCK into AUTO is refused, since AUTO is translated already.
  if (syn && cb->words.count(r) != 0) {
    a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because %A is already used as a synonym.",
              {replacement, word, n, replacement});
    return 0;
  }
  auto it = cb->words.find(w);
  if (it != cb->words.end()) {
    // The same entry again is a success with a warning. Returning here also keeps a second copy
    // out of the schema.
    if (it->second == r) {
      if (syn)
        a_warning("ADD :SYNONYM %A %A on case base %A has already been performed.", {replacement, word, n});
      else
        a_warning("ADD :IGNORED-WORD %A on case base %A has already been performed.", {word, n});
      return 1;
    }
    if (syn)
      a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because %A already has a translation.",
                {replacement, word, n, word});
    else
      a_warning("ADD :IGNORED-WORD %A on case base %A failed\n\t because %A already has a translation.",
                {word, n, word});
    return 0;
  }
  // The schema is changed before the table. If it refuses the value, the function leaves with the
  // table untouched, so the two do not drift apart.
  if (!init) {
    bool ok;
    if (syn) {
      // Stored in the order in which read_tables takes the pair apart, and in upper case, so that
      // the entry passes the capitalization test when the schema is read again.
      kel_object pair[2] = {r, w};
      ok = cb_put_schema_slot(n, CB_SYNONYMS_SYMBOL, intern_sequence(pair, 2));
    } else {
      ok = cb_put_schema_slot(n, CB_IGNORED_WORDS_SYMBOL, w);
    }
    if (!ok) {
      if (syn)
        a_warning("ADD :SYNONYM %A %A on case base %A failed\n\t because of improper synonym data.",
                  {replacement, word, n});
      else
        a_warning("ADD :IGNORED-WORD %A on case base %A failed\n\t because of improper ignored words data.",
                  {word, n});
      return 0;
    }
  }
  cb->words[w] = r;
  return 1;
}

// Adds a synonym that holds within one slot. The parameters name the replacement before the word,
// while the map goes from slot and word to the replacement. The result follows cb_add_synonym: 1
// when the entry is there, 0 after a warning.
int32_t cb_add_slot_synonym(kel_object slot, kel_object replacement, kel_object word, bool init) {
  CASE_BASE* cb = current_case_base;
  kel_object n = cb->name;
  // Puts the reason behind the common beginning of the warning. A reason that contains %A needs
  // arg for it; the others pass null.
  auto fail = [&](const char* because, kel_object arg) {
    std::string text = "ADD :SLOT-SYNONYM %A %A %A on case base %A failed\n\t because ";
    text += because;
    if (arg != nullptr)
      a_warning(text.c_str(), {slot, replacement, word, n, arg});
    else
      a_warning(text.c_str(), {slot, replacement, word, n});
    return 0;
  };
  if (!is_symbol(slot)) return fail("%A is not a symbol.", slot);
  if (!is_string(word)) return fail("%A is not a string.", word);
  if (!is_string(replacement)) return fail("%A is not a string.", replacement);
  kel_object w = cb_normalise_word(word, true);
  if (w == nullptr) return fail("%A contains a separator.", word);
  kel_object r = cb_normalise_word(replacement, true);
  if (r == nullptr) return fail("%A contains a separator.", replacement);
  if (init && (w != word || r != replacement)) return fail("of uncapitalized slot synonym data.", nullptr);
  // Neither text may be an entry of the general word table, so a word is translated for all slots
  // or for single ones, not both.
  if (cb->words.count(r) != 0) return fail("%A is already used as a synonym.", replacement);
  if (cb->words.count(w) != 0) return fail("%A is already used as a synonym.", word);
  if (cb->slot_synonyms != nullptr) {
    // The lookup includes the slot, so the same word can have different replacements in different
    // slots.
    if (cb->slot_synonyms->count({slot, r}) != 0) return fail("%A already has a translation.", replacement);
    auto it = cb->slot_synonyms->find({slot, w});
    if (it != cb->slot_synonyms->end()) {
      if (it->second == r) {
        a_warning("ADD :SLOT-SYNONYM %A %A %A on case base %A has already been performed.",
                  {slot, replacement, word, n});
        return 1;
      }
      return fail("%A already has a translation.", word);
    }
  }
  // While CB-INIT builds the tables no index is loaded yet: the slot tests
  // against the index belong to later additions only.
  uint16_t type = 0;
  bool defined = false;
  if (!init) {
    // A later addition needs the index, both to learn the type of the slot and to define the slot
    // if it is new.
    if (cb->index == nullptr) return fail("the COMPRESSED-HASH file is not specified.", nullptr);
    int8_t m, mm;
    defined = cb_get_slot(cb->index, slot->u.text, &type, &m, &mm) != 0;
    if (defined && slot == cb->key) return fail("%A is already defined as the :KEY parameter.", slot);
    // Only :WORD and :CHARACTER slots take synonyms. The warning names the type that was found
    // instead.
    if (defined && type != kCbTypeWord && type != kCbTypeCharacter) {
      std::string text = "ADD :SLOT-SYNONYM %A %A %A on case base %A failed\n\t because the slot %A has the improper type %A.";
      a_warning(text.c_str(), {slot, replacement, word, n, slot, or_nil(cb_match_type_keyword(type))});
      return 0;
    }
    // The upper-case forms go into the schema, in the order that read_tables expects.
    kel_object triple[3] = {slot, r, w};
    if (!cb_put_schema_slot(n, CB_SLOT_SYNONYMS_SYMBOL, intern_sequence(triple, 3)))
      return fail("of improper synonym data.", nullptr);
    // A slot that the index does not know yet is created as a :WORD slot with the index's default
    // weights. This comes after the schema has taken the entry, so a refusal there leaves no new
    // slot behind.
    if (!defined) {
      int8_t dm, dmm;
      cb_get_default_weights(cb->index, &dm, &dmm);
      cb_define_slot(cb->index, slot->u.text, kCbTypeWord, dm, dmm);
    }
  }
  if (cb->slot_synonyms == nullptr)
    cb->slot_synonyms = std::make_unique<std::map<std::pair<kel_object, kel_object>, kel_object>>();
  (*cb->slot_synonyms)[{slot, w}] = r;
  return 1;
}

// ---------------------------------------------------------------- CB-SET and CB-GET

kel_object cb_set(kel_object case_base, kel_object type, kel_object value) {
  // Each setting is checked, written to the schema and only then stored in the context. The result
  // is the previous value. Null reports a failure, which is why an unset previous value is
  // returned as NIL.
  if (!cb_init(case_base)) return nullptr;
  CASE_BASE* cb = current_case_base;
  kel_object n = cb->name;
  // A schema that lacks the slot stops the change, and the context keeps its old value.
  auto into_schema = [&](kel_object slot, kel_object v, const char* missing) {
    if (cb_set_schema_slot(n, slot, v)) return true;
    a_warning(missing, {n});
    return false;
  };
  auto weight = [&](kel_object slot, int8_t* field, const char* bad, const char* missing) -> kel_object {
    if (!integer_in(value, -120, 120)) {
      a_warning(bad, {n, value, intern_integer(-120), intern_integer(120)});
      return nullptr;
    }
    if (!into_schema(slot, value, missing)) return nullptr;
    // Taken before the field is overwritten. The range test above ensures that the new value fits
    // into the byte.
    kel_object previous = intern_integer(*field);
    *field = static_cast<int8_t>(value->u.i);
    return previous;
  };
  // For settings that name a function or a slot. NIL is a symbol too and clears the setting: the
  // schema gets NIL and the field becomes null.
  auto symbol_setting = [&](kel_object slot, kel_object* field, const char* bad, const char* missing) -> kel_object {
    if (!is_symbol(value)) {
      a_warning(bad, {n});
      return nullptr;
    }
    if (!into_schema(slot, value, missing)) return nullptr;
    kel_object previous = or_nil(*field);
    *field = is_nil(value) ? nullptr : value;
    return previous;
  };
  if (type == KW_THRESHOLD) {
    kel_object previous = intern_float(cb->threshold);
    if (!is_number(value)) {
      a_warning("SET :THRESHOLD on the case base %A expects a number, not %A.", {n, value});
      return nullptr;
    }
    double t = number_of(value);
    // A number outside -1 to 1 changes nothing, yet the previous threshold is returned and not
    // null, so only the warning tells the caller that it was refused.
    if (t > 1.0 || t < -1.0) {
      a_warning("SET :THRESHOLD on the case base %A received the illegal threshold %A.", {n, value});
      return previous;
    }
    if (!into_schema(CB_THRESHOLD_SYMBOL, value, "SET :THRESHOLD found a case base %A that was missing the threshold data."))
      return nullptr;
    cb->threshold = t;
    return previous;
  }
  if (type == KW_MAX_MATCHES) {
    if (!is_number(value)) {
      a_warning("SET :MAX-MATCHES on the case base %A expects a number, not %A.", {n, value});
      return nullptr;
    }
    int32_t m = whole_part(value);
    // Zero brings a warning but is not a failure: 1 is used in its place. So 0.4, whose whole part
    // is 0, also sets 1.
    if (m == 0) {
      a_warning("SET :MAX-MATCHES on the case base %A received the illegal max-matches %A.", {n, value});
      m = 1;
    }
    // The schema gets the adjusted whole number, not the value passed in, so both hold the same
    // limit.
    if (!into_schema(CB_MAX_MATCHES_SYMBOL, intern_integer(m),
                     "SET :MAX-MATCHES found a case base %A that was missing the max-matches data."))
      return nullptr;
    kel_object previous = intern_integer(cb->max_matches);
    cb->max_matches = m;
    return previous;
  }
  if (type == KW_KEY) {
    if (!is_symbol(value)) {
      a_warning("SET :KEY on the case base %A expects a symbol, not %A.", {n, value});
      return nullptr;
    }
    // The new key must not be the name of a slot, and only the index can tell which slots exist.
    if (cb->index == nullptr) {
      a_warning("SET :KEY on case base %A failed\n\t because no valid compressed-hash file had been read.", {n});
      return nullptr;
    }
    if (cb_get_slot(cb->index, value->u.text, nullptr, nullptr, nullptr)) {
      a_warning("SET :KEY %A on case base %A failed\n\t because %A is already defined as a slot.", {value, n, value});
      return nullptr;
    }
    if (!into_schema(CB_KEY_SYMBOL, value, "SET :KEY found a case base %A that was missing the key data.")) return nullptr;
    kel_object previous = or_nil(cb->key);
    cb->key = value;
    return previous;
  }
  if (type == KW_FILE) {
    if (!is_string(value)) {
      a_warning("SET :FILE on case base %A expected a string, not %A.", {n, value});
      return nullptr;
    }
    if (value->u.text[0] == '\0') {
      a_warning("SET :FILE on case base %A requires a non-empty string, not %A.", {n, value});
      return nullptr;
    }
    // Only the name changes. The loaded index stays as it is; the new name is used by the next
    // CB-READ or CB-WRITE that is given NIL as its file.
    if (!into_schema(CB_FILE_SYMBOL, value, "SET :FILE found a case base %A that was missing the file data."))
      return nullptr;
    kel_object previous = or_nil(cb->file);
    cb->file = value;
    return previous;
  }
  if (type == KW_DEFAULT_MATCH_TYPE) {
    if (!is_match_type(value)) {
      a_warning("SET :DEFAULT-MATCH-TYPE on case base %A received improper value %A.", {n, value});
      return nullptr;
    }
    if (!into_schema(CB_DEFAULT_MATCH_TYPE_SYMBOL, value,
                     "SET :DEFAULT-MATCH-TYPE found a case base %A that was missing the default match type data."))
      return nullptr;
    kel_object previous = or_nil(cb->default_match_type);
    cb->default_match_type = value;
    return previous;
  }
  if (type == KW_ABSENCE_WEIGHT)
    return weight(CB_ABSENCE_WEIGHT_SYMBOL, &cb->absence_weight,
                  "SET on case base %A failed.  ABSENCE-WEIGHT %A was not an integer between %A and %A.",
                  "SET :ABSENCE_WEIGHT found a case base %A that was missing the absence weight data.");
  if (type == KW_DEFAULT_MATCH_WEIGHT || type == KW_DEFAULT_MISMATCH_WEIGHT) {
    bool match = type == KW_DEFAULT_MATCH_WEIGHT;
    kel_object previous =
        match ? weight(CB_DEFAULT_MATCH_WEIGHT_SYMBOL, &cb->default_match,
                       "SET on case base %A failed.  DEFAULT-MATCH-WEIGHT %A was not an integer between %A and %A.",
                       "SET :DEFAULT-MATCH-WEIGHT found a case base %A that was missing the default match weight data.")
              : weight(CB_DEFAULT_MISMATCH_WEIGHT_SYMBOL, &cb->default_mismatch,
                       "SET on case base %A failed.  DEFAULT-MISMATCH-WEIGHT %A was not an integer between %A and %A.",
                       "SET :DEFAULT-MISMATCH-WEIGHT found a case base %A that was missing the default mismatch "
                       "weight data.");
    // After a failure neither the flag nor the index is touched. The flag set next tells cb_read
    // that this weight was chosen with CB-SET and takes precedence over the one in the file.
    if (previous == nullptr) return nullptr;
    (match ? cb->match_weight_set : cb->mismatch_weight_set) = 1;
    if (cb->index != nullptr) {
      int8_t m, mm;
      // The store takes both weights together, so the one that is not being changed is read first
      // and handed back as it was.
      cb_get_default_weights(cb->index, &m, &mm);
      if (match)
        cb_set_default_weights(cb->index, cb->default_match, mm);
      else
        cb_set_default_weights(cb->index, m, cb->default_mismatch);
    }
    return previous;
  }
  if (type == KW_CHARACTER_PREPROCESSOR)
    return symbol_setting(CB_CHARACTER_PREPROCESSOR_SYMBOL, &cb->character_preprocessor,
                          "SET :CHARACTER-PREPROCESSOR on case base %A found invalid function name.",
                          "SET :CHARACTER-PREPROCESSOR found a case base %A that was missing the character "
                          "preprocessor data.");
  if (type == KW_WORD_PREPROCESSOR)
    return symbol_setting(CB_WORD_PREPROCESSOR_SYMBOL, &cb->word_preprocessor,
                          "SET :WORD-PREPROCESSOR on case base %A found invalid function name.",
                          "SET :WORD-PREPROCESSOR found a case base %A that was missing the word preprocessor data.");
  if (type == KW_STRING_PREPROCESSOR)
    return symbol_setting(CB_STRING_PREPROCESSOR_SYMBOL, &cb->string_preprocessor,
                          "SET :STRING-PREPROCESSOR on case base %A found invalid function name.",
                          "SET :STRING-PREPROCESSOR found a case base %A that was missing the string preprocessor "
                          "data.");
  if (type == KW_FIXED_PERCENT_SLOT)
    return symbol_setting(CB_FIXED_PERCENT_SLOT_SYMBOL, &cb->fixed_percent_slot,
                          "SET :FIXED-PERCENT-SLOT on case base %A found invalid slot name.",
                          "SET :FIXED-PERCENT-SLOT found a case base %A that was missing the fixed percent slot data.");
  if (type == KW_FIXED_PERCENT_VALUE) {
    if (!integer_in(value, 0, 100)) {
      a_warning("SET :FIXED-PERCENT-VALUE on case base %A found an invalid fixed percent slot value.", {n});
      return nullptr;
    }
    if (!into_schema(CB_FIXED_PERCENT_VALUE_SYMBOL, value,
                     "SET :FIXED-PERCENT-VALUE found a case base %A that was missing the fixed percent value data."))
      return nullptr;
    kel_object previous = intern_integer(cb->fixed_percent_value);
    cb->fixed_percent_value = value->u.i;
    return previous;
  }
  a_warning("SET on the case base %A received the unknown parameter %A.", {n, type});
  return nullptr;
}

// Reads from the context, not from the schema. An unset value comes back as NIL, while null means
// that the case base or the parameter was not accepted.
kel_object cb_get(kel_object case_base, kel_object type) {
  if (!cb_init(case_base)) return nullptr;
  CASE_BASE* cb = current_case_base;
  kel_object n = cb->name;
  if (!is_symbol(type)) {
    a_warning("GET on the case base %A received the non-symbol parameter %A.", {n, type});
    return nullptr;
  }
  if (type == KW_THRESHOLD) return intern_float(cb->threshold);
  if (type == KW_MAX_MATCHES) return intern_integer(cb->max_matches);
  if (type == KW_KEY) return or_nil(cb->key);
  if (type == KW_FILE) return or_nil(cb->file);
  if (type == KW_DEFAULT_MATCH_TYPE) return or_nil(cb->default_match_type);
  if (type == KW_CHARACTER_PREPROCESSOR) return or_nil(cb->character_preprocessor);
  if (type == KW_WORD_PREPROCESSOR) return or_nil(cb->word_preprocessor);
  if (type == KW_STRING_PREPROCESSOR) return or_nil(cb->string_preprocessor);
  if (type == KW_FIXED_PERCENT_SLOT) return or_nil(cb->fixed_percent_slot);
  if (type == KW_ABSENCE_WEIGHT) return intern_integer(cb->absence_weight);
  if (type == KW_FIXED_PERCENT_VALUE) return intern_integer(cb->fixed_percent_value);
  // The default weights can come from the index file by way of cb_read, not only from CB-SET, so a
  // reserved value is possible here and is shown as its keyword.
  if (type == KW_DEFAULT_MATCH_WEIGHT) return cb_weight_value(cb->default_match);
  if (type == KW_DEFAULT_MISMATCH_WEIGHT) return cb_weight_value(cb->default_mismatch);
  if (type == KW_SIZE) a_warning("GET :SIZE is currently not implemented");
  a_warning("GET on the case base %A received the unknown parameter %A.", {n, type});
  return nullptr;
}

// ---------------------------------------------------------------- the index file

bool cb_terminate(kel_object case_base) {
  // Searches the list directly instead of calling cb_init, which would build a context only for it
  // to be released again.
  CASE_BASE* cb = case_base_list;
  while (cb != nullptr && cb->name != case_base) cb = cb->next;
  if (cb == nullptr) {
    a_warning("TERMINATE on case base %A failed\n\t because no case base %A exists.", {case_base, case_base});
    return false;
  }
  // A context without an index is refused and stays loaded.
  if (cb->index == nullptr) {
    a_warning("TERMINATE on case base %A failed\n\t because no valid compressed-hash file had been read.", {case_base});
    return false;
  }
  // The order matters: cb_free_case_base deletes the context without looking at the list.
  unlink_case_base(cb);
  cb_free_case_base(cb);
  return true;
}

namespace {

// The file argument: NIL stands for the case base's file; a non-empty
// STRING is required.
const char* file_text(kel_object file, bool* valid) {
  // Needs a current case base, so the callers run cb_init first. The returned text belongs to the
  // KEL string; a value that is not a string gives "", so that the warnings always have something
  // to print.
  if (is_nil(file)) file = current_case_base->file;
  *valid = is_string(file) && file->u.text[0] != '\0';
  return is_string(file) ? file->u.text : "";
}

}  // namespace

bool cb_read(kel_object case_base, kel_object file) {
  if (!cb_init(case_base)) return false;
  CASE_BASE* cb = current_case_base;
  bool valid;
  const char* name = file_text(file, &valid);
  if (!valid) {
    a_warning("READ %s on case base %A failed\n\t because the file %s is invalid.", {name, cb->name, name});
    return false;
  }
  // The new index is made before the old one goes: a read that fails keeps
  // what was loaded, with its unwritten changes.
  CB_STORE* store = cb_store_open(name, true);
  // An index that could be opened brings its own default weights. They replace those of the
  // context, except for a weight that was set with CB-SET.
  if (store != nullptr) {
    int8_t file_match = store->current.default_match, file_mismatch = store->current.default_mismatch;
    if (cb->match_weight_set || cb->mismatch_weight_set) {
      // A default weight set with CB-SET stands; the other one comes from
      // the file.
      if (!cb->match_weight_set) cb->default_match = file_match;
      if (!cb->mismatch_weight_set) cb->default_mismatch = file_mismatch;
      // With a match weight of 20 set by CB-SET and a file that holds 10 and 0, the context ends
      // with 20 and 0, and the store is brought to the same pair. If nothing differs, the store is
      // left alone.
      if (cb->default_match != file_match || cb->default_mismatch != file_mismatch)
        cb_set_default_weights(store, cb->default_match, cb->default_mismatch);
    } else {
      cb->default_match = file_match;
      cb->default_mismatch = file_mismatch;
    }
  } else {
    // When no index can be opened under this name, a new one is started there with the default
    // weights of the context.
    store = cb_store_new(name);
    if (store != nullptr) cb_set_default_weights(store, cb->default_match, cb->default_mismatch);
  }
  if (store == nullptr) {
    a_warning("READ %s on case base %A failed\n\t because file %s is not a proper COMPRESSED-HASH file.",
              {name, cb->name, name});
    return false;
  }
  // From here on nothing can fail, so the old index can go. The context takes over ownership of
  // the new one.
  cb_store_free(cb->index);
  cb->index = store;
  return true;
}

bool cb_write(kel_object case_base, kel_object file) {
  if (!cb_init(case_base)) return false;
  CASE_BASE* cb = current_case_base;
  // Only an index that is already loaded can be written; there is no attempt to read one first.
  if (cb->index == nullptr) {
    a_warning("WRITE %A on case base %A failed\n\t because a valid COMPRESSED_HASH file had not been read.",
              {or_nil(file), cb->name});
    return false;
  }
  bool valid;
  const char* name = file_text(file, &valid);
  if (!valid) {
    a_warning("WRITE %s on case base %A failed\n\t because the file %s is invalid.", {name, cb->name, name});
    return false;
  }
  // A new name is a new file: the index is written there even when it has
  // not changed since it was read.
  if (cb->index->file_name != name) cb->index->written = false;
  // Zero means that the file was not written. The context keeps its index either way.
  if (cb_store_flush(cb->index, name, true) == 0) {
    a_warning("WRITE %s on case base %A failed\n\t because the file %s could not be written.", {name, cb->name, name});
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the collector

void mark_case_bases() {
  // Only contexts in the list are reached. Their values are held by C++ structures that the
  // collector does not see by itself, so a KEL value added to CASE_BASE has to be marked here as
  // well.
  for (CASE_BASE* cb = case_base_list; cb != nullptr; cb = cb->next) {
    for (kel_object v : {cb->name, cb->key, cb->file, cb->default_match_type, cb->character_preprocessor,
                         cb->word_preprocessor, cb->string_preprocessor, cb->fixed_percent_slot})
      mark_value(v);
    // The entry of an ignored word has no replacement, so r is null for it.
    for (auto& [w, r] : cb->words) {
      mark_value(w);
      mark_value(r);
    }
    // The keys are compared as pointers. If a key were collected and its text interned anew, the
    // new object would no longer find the entry.
    if (cb->slot_synonyms != nullptr)
      for (auto& [key, r] : *cb->slot_synonyms) {
        mark_value(key.first);
        mark_value(key.second);
        mark_value(r);
      }
    // The features of a query kept in the context hold values too, both the slot names and the
    // texts or numbers under them.
    if (cb->query_features != nullptr)
      for (auto& s : cb->query_features->slots) {
        mark_value(s.slot);
        for (auto& v : s.values) mark_value(v.value);
      }
  }
}
