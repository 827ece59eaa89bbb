// The engine's context of one case base (CASE_BASE), the feature lists of
// cases and queries, the result of a match, and the operations the files of
// case-based reasoning share: the context's tables and settings, text
// preprocessing, slot definitions and feature extraction, and matching.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "casebase/cbindex.h"
#include "core/kelobj.h"

// ---------------------------------------------------------------- features

// One feature value of a slot with the weights it is filed or matched with.
struct CB_FEATURE_VALUE {
  kel_object value;  // an interned value: STRING, SYMBOL, INTEGER or FLOAT
  int8_t match;
  int8_t mismatch;
};

// The features of one slot: values without duplicates, in value order
// (type code, hash word, then the value order of the core).
struct CB_SLOT_FEATURES {
  kel_object slot;
  std::vector<CB_FEATURE_VALUE> values;
};

// The feature list of a case or query: slot records in the reverse of the
// order in which the schema lists its slots.
struct CB_FEATURES {
  uint8_t flag = 0;
  std::vector<CB_SLOT_FEATURES> slots;
};

void cb_free_query_features(CB_FEATURES* features);

// ---------------------------------------------------------------- the context

struct CB_MATCH_ENTRY {
  uint16_t key;
  float score;
};

struct CASE_BASE {
  kel_object name = nullptr;  // the case-base SYMBOL
  kel_object key = nullptr;   // the key slot's SYMBOL
  kel_object file = nullptr;  // STRING
  CB_STORE* index = nullptr;
  uint8_t separators[256] = {};
  // The word table: an upper-case word to its replacement (null: an
  // ignored word).
  std::unordered_map<kel_object, kel_object> words;
  // The slot-synonym table, absent until the case base has slot synonyms:
  // (slot, word) to the replacement.
  std::unique_ptr<std::map<std::pair<kel_object, kel_object>, kel_object>> slot_synonyms;
  double threshold = 0.0;
  int32_t max_matches = 0;
  int32_t result_count = 0;
  int8_t default_match = 0;
  int8_t default_mismatch = 0;
  int32_t match_weight_set = 0;
  int32_t mismatch_weight_set = 0;
  int8_t absence_weight = 0;
  kel_object default_match_type = nullptr;
  CB_FEATURES* query_features = nullptr;
  std::vector<CB_MATCH_ENTRY> results;  // capacity 20 on creation
  kel_object character_preprocessor = nullptr;
  kel_object word_preprocessor = nullptr;
  kel_object string_preprocessor = nullptr;
  int32_t fixed_percent_value = 0;
  kel_object fixed_percent_slot = nullptr;
  CASE_BASE* next = nullptr;
  ~CASE_BASE();
};

// The case-base symbols and keywords, interned when the built-ins are
// registered.
struct CbSymbols {
  kel_object kw_string, kw_word, kw_character, kw_number, kw_ignore, kw_default, kw_select, kw_reject;
  kel_object kw_match_weight, kw_mismatch_weight, nil, t;
};
extern CbSymbols cb_sym;
void cb_intern_symbols();

// CB-INIT: makes the case base current; false after its warning.
bool cb_init(kel_object case_base);
void cb_free_case_base(CASE_BASE* cb);

// The word tables (init: the tables are being built from the schema, which
// is left alone). 1 or 0.
int32_t cb_add_synonym(kel_object word, kel_object replacement, bool init);
int32_t cb_add_slot_synonym(kel_object slot, kel_object replacement, kel_object word, bool init);
int32_t cb_delete_synonym(kel_object word, kel_object replacement);
int32_t cb_delete_slot_synonym(kel_object slot, kel_object replacement, kel_object word);
// The key of a case: the single INTEGER 0..65534 of its key slot, or null
// after a warning.
kel_object cb_case_key(kel_object case_base, kel_object case_name);
// CB-ADD, CB-MODIFY and CB-DELETE: VALUE1 selects the operation.
bool cb_add(kel_object case_base, kel_object v1, kel_object v2, kel_object v3, kel_object v4, kel_object v5,
            kel_object v6, kel_object v7, kel_object v8, kel_object v9);
bool cb_modify(kel_object case_base, kel_object v1, kel_object v2, kel_object v3, kel_object v4, kel_object v5,
               kel_object v6, kel_object v7, kel_object v8, kel_object v9);
bool cb_delete(kel_object case_base, kel_object v1, kel_object v2, kel_object v3, kel_object v4);
// The text with a to z upper-cased (the same STRING when nothing changed);
// with the separator test, null when the text holds a separator.
kel_object cb_normalise_word(kel_object text, bool separator_test);

// A weight code as a value: :SELECT, :REJECT or its INTEGER.
kel_object cb_weight_value(int8_t w);

// ---------------------------------------------------------------- text preprocessing

// The built-ins' work, on the current case base's tables.
kel_object remove_suffixes(kel_object case_base, kel_object text);
kel_object remove_ignored_strings(kel_object case_base, kel_object text);
kel_object replace_global_synonyms(kel_object case_base, kel_object text);
kel_object replace_slot_synonyms(kel_object case_base, kel_object text, kel_object slot);
kel_object phonetic_string(kel_object case_base, kel_object text);
kel_object default_preprocessor(kel_object case_base, kel_object text, kel_object slot);

void strip_suffixes(std::string& word);
void phonetic_code(const char* word, std::string& out, uint32_t max_length);
void upcase_text(char* text, size_t count);
// Frames every word of the text with two blanks (the current case base's
// separators).
kel_object pad_words(kel_object text);
bool cb_is_separator(unsigned char c);

// ---------------------------------------------------------------- slots and features

uint16_t cb_match_type_code(kel_object keyword);
kel_object cb_match_type_keyword(uint16_t code);
// The key of a value in the index: for :NUMBER a double (in *number), for
// the other types a text (in *text); null when the value has none.
const void* cb_feature_key(uint16_t type, kel_object value, double* number, std::string* text);

int32_t cb_define_text_slot(kel_object slot, kel_object type, kel_object match, kel_object mismatch, bool modify);
int32_t cb_define_number_slot(kel_object slot, kel_object type, kel_object match, kel_object mismatch,
                              kel_object minimum, kel_object maximum, kel_object radius, kel_object delta,
                              bool modify);
CB_FEATURES* cb_case_features(kel_object case_base, kel_object case_name);
CB_FEATURES* cb_query_features(kel_object query_name);
int32_t cb_add_case_features(int32_t case_key, const CB_FEATURES* features);

// ---------------------------------------------------------------- matching

// Scores the cases of the current case base against the features and
// ranks them: the entries best first.
std::vector<CB_MATCH_ENTRY> cb_score_cases(CASE_BASE* cb, const CB_FEATURES* query);
// The number of entries of the result, or -1 when an event handler ended
// the current case base during the match.
int32_t cb_match_schema(kel_object query_name);
int32_t cb_plain_score(int32_t t, int32_t w);
int32_t cb_fixed_percent_score(int32_t t, int32_t p, int32_t w1, int32_t w2, int32_t v);

// The built-ins of the context and of matching, as KEL calls them.
kel_object cb_set(kel_object case_base, kel_object type, kel_object value);
kel_object cb_get(kel_object case_base, kel_object type);
bool cb_terminate(kel_object case_base);
bool cb_read(kel_object case_base, kel_object file);
bool cb_write(kel_object case_base, kel_object file);
int32_t cb_match(kel_object case_base, kel_object query);
kel_object cb_retrieve_match(kel_object case_base, int32_t position);
double cb_retrieve_match_score(kel_object case_base, int32_t position);
double cb_retrieve_slot_score(kel_object case_base, kel_object slot, int32_t position);
bool cb_finish_match(kel_object case_base);
void cb_display_matches(kel_object case_base, kel_object query, kel_object stream);

// PELM-START, PELM-STOP and PELM-SEARCH (texts as the host passes them);
// null stands for NIL.
bool a_pelm_start(kel_object case_base, const char* text);
kel_object a_pelm_stop(kel_object case_base);
kel_object a_pelm_search(kel_object case_base, const char* current_schema);

// The collector's marking of what the case bases hold.
void mark_case_bases();
