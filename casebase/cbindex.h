// The index of a case base: its slot definitions, the feature values of all
// cases with the cases that have them, and the weight total of every case.
//
// An index lives in a CB_STORE in two forms. The data block is the compact,
// read-only form that matching reads; it is also the content of the index
// file (storage type COMPRESSED-HASH: a 60-byte header, then the data block,
// byte for byte, every field little-endian). The editable form is a set of
// tables that every change goes through; the data block is rebuilt from it
// when the index is next queried or written.
//
// Data block: nine regions, each starting at a multiple of 8 bytes and
// taking its size rounded up to 8:
//   1 slot records (14 bytes)       6 slot hash table (2-byte record indexes)
//   2 numeric records (42 bytes)    7 key totals (2 bytes per key)
//   3 plain postings (2-byte keys)  8 special value entries (8 bytes)
//   4 plain value entries (8 bytes) 9 special postings (key, match, mismatch)
//   5 string pool
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Match types as the index stores them.
constexpr uint16_t kCbTypeNone = 0;
constexpr uint16_t kCbTypeString = 1;
constexpr uint16_t kCbTypeWord = 2;
constexpr uint16_t kCbTypeCharacter = 3;
constexpr uint16_t kCbTypeNumber = 4;

// The weight codes of :SELECT and :REJECT, and the marker pair of a plain
// posting (one that carries its slot's own weights).
constexpr int8_t kCbSelect = 125;
constexpr int8_t kCbReject = -125;
constexpr int8_t kCbPlainMatch = 126;
constexpr int8_t kCbPlainMismatch = -126;

constexpr uint16_t kCbNoIndex = 0xFFFF;  // closing records, empty hash places, no case
constexpr uint16_t kCbMaxKey = 65534;
constexpr size_t kCbHeaderSize = 60;
extern const uint8_t kCbSignature[16];

// The file header (and the description of a data block in memory).
struct CB_FILE_HEADER {
  uint8_t signature[16];
  uint32_t data_size;
  uint32_t pool_size;
  uint32_t slot_hash_size;
  uint32_t slot_count;             // the closing record included
  uint32_t numeric_count;
  uint32_t plain_entry_count;      // the closing entry included
  uint32_t special_entry_count;    // the closing entry included
  uint32_t plain_posting_count;
  uint32_t special_posting_count;
  uint16_t unit_width;             // 1, 2, 4 or 8
  uint16_t lowest_key;             // 0xFFFF when there is no case
  uint16_t highest_key;            // 0 when there is no case
  int8_t default_match;
  int8_t default_mismatch;
};

// A fresh header: counts 0, unit width 1, no keys, weights 0, no signature.
CB_FILE_HEADER cb_fresh_header();
// The number of keys from the lowest to the highest (0 when none).
uint32_t cb_key_count(const CB_FILE_HEADER& h);
// The 60 bytes of a header, and a header read from 60 bytes.
void cb_encode_header(const CB_FILE_HEADER& h, uint8_t out[kCbHeaderSize]);
CB_FILE_HEADER cb_decode_header(const uint8_t in[kCbHeaderSize]);
// The data block size the header describes (the sum of the rounded region
// sizes), and the start of each region from the block's start.
uint64_t cb_layout_size(const CB_FILE_HEADER& h);
void cb_region_starts(const CB_FILE_HEADER& h, uint64_t starts[9]);

// The bucket grid of a :NUMBER slot (the numeric record).
struct CB_NUMBER_GRID {
  double width = 0.0;  // 0.0 until the grid is set
  double origin = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  double delta = 0.0;
  uint16_t radius = 0;  // in buckets
};

// ---------------------------------------------------------------- editable form

struct CB_STRING_NODE {
  std::string text;
  uint32_t order;      // when it was interned: the pool lays strings out in this order
  uint16_t index = 0;  // its string index, set when the pool is laid out
  bool used = false;   // once set, kept while the editable form lives
};

// One posting: the weights a case has for one value; the marker pair
// stands for the slot's own weights.
struct CB_POSTING_NODE {
  int8_t match;
  int8_t mismatch;
};

struct CB_VALUE_NODE {
  CB_STRING_NODE* text = nullptr;  // text slots
  uint16_t bucket = 0;             // :NUMBER slots
  std::map<uint16_t, CB_POSTING_NODE> postings;  // by case key
};

struct CB_SLOT_NODE {
  CB_STRING_NODE* name;
  uint32_t order;  // when it was defined: slot records are written in this order
  int8_t match;
  int8_t mismatch;
  uint16_t type;
  bool multi_valued = false;
  bool mismatch_in_use = false;
  CB_NUMBER_GRID grid;
  // Values by their string's interning order (text slots) or bucket.
  std::map<uint32_t, CB_VALUE_NODE> values;
};

struct CB_CASE_NODE {
  int32_t total = 0;
  const CB_SLOT_NODE* last_slot = nullptr;  // the slot last counted
  int8_t counted = 0;                       // the weight counted for it
};

struct CB_EDITABLE_FORM {
  std::unordered_map<std::string, std::unique_ptr<CB_STRING_NODE>> strings;
  uint32_t next_string_order = 0;
  std::vector<std::unique_ptr<CB_SLOT_NODE>> slots;  // in definition order
  std::unordered_map<const CB_STRING_NODE*, CB_SLOT_NODE*> slot_by_name;
  uint32_t next_slot_order = 0;
  std::map<uint16_t, CB_CASE_NODE> cases;
  uint16_t next_free_key = 0;
};

// ---------------------------------------------------------------- the store

struct CB_STORE {
  CB_FILE_HEADER current;  // describes the data block
  CB_FILE_HEADER pending;  // follows the editable form
  std::vector<uint8_t> block;
  uint64_t region[9] = {};
  std::string file_name;
  std::unique_ptr<CB_EDITABLE_FORM> edit;
  bool changed = false;  // the editable form differs from the data block
  bool written = true;   // the file holds the current data block
};

// Where the store's diagnostics for the console go (a sink that tests may
// install; nothing by default).
using CbConsoleSink = void (*)(const char* text);
extern CbConsoleSink cb_console_sink;
void cb_console_message(const char* text);

// ---- the store and its file
CB_STORE* cb_store_create(const char* file_name);
// A store read from the file, or null when it cannot be read or is not a
// sound index file. The reason goes to *why when given.
CB_STORE* cb_store_open(const char* file_name, bool exact, std::string* why = nullptr);
// The same from bytes in memory (the whole file).
CB_STORE* cb_store_from_bytes(const uint8_t* bytes, size_t size, std::string* why = nullptr);
// A new empty store; null when a file of that name exists or none can be made.
CB_STORE* cb_store_new(const char* file_name);
// Takes a new name when given, rebuilds a changed index and, when asked,
// writes the file (beside the old one, then renamed over it). 1 or 0.
int32_t cb_store_flush(CB_STORE* store, const char* file_name, bool write);
void cb_store_free(CB_STORE* store);
// The file's bytes as the store would write them now (rebuilding first);
// empty when the rebuild fails.
std::vector<uint8_t> cb_store_image(CB_STORE* store);

uint32_t cb_next_prime(uint32_t n);
uint32_t cb_string_hash(const char* text, uint32_t size);

// ---- the editable form (each changing operation makes it when absent and
// marks the index changed and not written)
void cb_expand_index(CB_STORE* store);
CB_SLOT_NODE* cb_define_slot(CB_STORE* store, const char* name, uint16_t type, int8_t match, int8_t mismatch);
int32_t cb_set_number_grid(CB_STORE* store, CB_SLOT_NODE* slot, double minimum, double maximum, double delta,
                           double radius);
// key: the text, or for a :NUMBER slot a pointer to the double.
int32_t cb_index_add_feature(CB_STORE* store, const char* slot, const void* key, uint16_t case_key, int8_t match,
                             int8_t mismatch);
int32_t cb_index_add_case(CB_STORE* store, int32_t key);
int32_t cb_index_delete_case(CB_STORE* store, uint16_t key);
int32_t cb_index_delete_slot(CB_STORE* store, const char* slot, bool force);
void cb_set_default_weights(CB_STORE* store, int8_t match, int8_t mismatch);
int32_t cb_get_slot(CB_STORE* store, const char* slot, uint16_t* type, int8_t* match, int8_t* mismatch);
void cb_get_default_weights(CB_STORE* store, int8_t* match, int8_t* mismatch);

// ---- the grid
uint16_t cb_bucket_of(const CB_NUMBER_GRID& grid, double x);
int8_t cb_interpolate_weight(const CB_NUMBER_GRID& grid, uint16_t a, uint16_t b, int8_t match, int8_t mismatch);

// ---- queries of the data block (each rebuilds a changed index first and
// answers 0 when that fails)
uint16_t cb_slot_type(CB_STORE* store, const char* slot);
int32_t cb_slot_weights(CB_STORE* store, const char* slot, int8_t* match, int8_t* mismatch);
int32_t cb_min_key(CB_STORE* store);
int32_t cb_max_key(CB_STORE* store);
// The key-totals entry of the key (0xFFFF: no case).
uint16_t cb_case_weight_total(CB_STORE* store, int32_t key);

// One query value's walk over the postings of a slot.
struct CB_FEATURE_ITERATOR {
  enum Match : uint8_t { EXACT, MISMATCH, MULTI_MISMATCH, NUMBER };
  bool fresh = true;
  bool exhausted = false;
  uint32_t slot = 0;        // slot record
  uint32_t plain_entry = 0;   // current plain entry
  int64_t plain_match = -1;   // matching plain entry, -1 none
  uint32_t special_entry = 0;
  int64_t special_match = -1;
  uint32_t plain_posting = 0;
  uint32_t special_posting = 0;
  uint16_t query_bucket = 0;
  uint32_t numeric = 0;
  uint8_t phase = 0;  // 0 special postings, 1 plain postings
  Match match = EXACT;
};
void cb_iterator_reset(CB_STORE* store, CB_FEATURE_ITERATOR* it);
// query: the text, or for a :NUMBER slot a pointer to the double.
int32_t cb_next_posting(CB_STORE* store, const char* slot, const void* query, CB_FEATURE_ITERATOR* it,
                        uint16_t* case_key, int8_t* weight);

// ---- readers of the data block (for the store's own code and its tests)
namespace cbblock {
inline uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
double rdf64(const uint8_t* p);
constexpr size_t kSlotRecord = 14;
constexpr size_t kNumericRecord = 42;
constexpr size_t kValueEntry = 8;
constexpr size_t kSpecialPosting = 4;
}  // namespace cbblock
