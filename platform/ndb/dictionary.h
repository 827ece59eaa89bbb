// Database dictionaries: the text form of a definition and its parsed form.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ndb {

enum class FieldKind { U8, I8, U16, I16, U32, I32, F32, Char };

struct Field {
  std::string name;
  int32_t constant = 0;
  FieldKind kind = FieldKind::U8;
  int count = 1;         // array length, or n of char[n]
  int offset = 0;        // within the packed record
  int size = 0;          // bytes
  int record_index = 0;
  enum { NoKey, Key, Unique } key = NoKey;
};

struct Record {
  std::string name;
  int32_t constant = 0;
  bool stamped = false;
  bool system = false;   // the one record that owns system sets
  int size = 0;
  std::vector<Field> fields;
};

struct Set {
  std::string name;
  int32_t constant = 0;
  bool stamped = false;
  int32_t owner = 0;     // record constant
  int32_t member = 0;    // record constant
  enum { Last, First, Ascending, Descending } order = Last;
  int32_t order_field = 0;  // field constant of the member, for sorted orders
};

struct Dictionary {
  std::string name;
  int page_size = 1024;
  std::string files[2];  // data file, key file
  std::vector<Record> records;  // index = constant - 10000
  std::vector<Set> sets;        // index = constant - 20000

  const Record* record(int32_t constant) const;
  const Field* field(int32_t constant) const;
  const Set* set(int32_t constant) const;
  // A canonical one-line form of everything that decides the stored layout.
  std::string fingerprint() const;
};

// Parses dictionary text; on failure returns nullopt and puts the line number
// and the reason in *error.
std::optional<Dictionary> parse_dictionary(const std::string& text, std::string* error);

// Key bytes of a field value (from its packed bytes) whose byte order is the
// key order: integers big-endian with the sign bit flipped for signed kinds,
// floats in a sortable form, texts as the bytes before the first NUL.
std::string encode_key(const Field& f, const unsigned char* value);

// Valid names: a letter or '_' followed by letters, digits and '_', at most 32.
bool valid_identifier(const std::string& s);

}  // namespace ndb
