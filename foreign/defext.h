// External data specifications: the records that DEF-EXTERNAL-DATA makes
// and the rule engine's readers walk (the inspection interface, the
// synopsis, the state saver).
//
// Only the records, their two global heads and the rule engine's walks of
// them are defined here so far; until the external-data facility defines
// specifications, the list and the field table stay empty (null heads
// count as empty).
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct EXTERNAL_FIELD;

struct EXTERNAL_DATA_SPEC {
  kel_object name;           // SYMBOL
  kel_object documentation;  // STRING, or null
  int32_t size;              // bytes of a buffer laid out by this external data specification
  EXTERNAL_FIELD* fields;    // in offset order
  EXTERNAL_DATA_SPEC* next;  // the list, newest first
};

struct EXTERNAL_FIELD {
  kel_object name;           // SYMBOL
  kel_object specification;  // the owning specification's name SYMBOL
  int32_t offset;            // bytes
  int32_t length;            // low 16 bits the length; high 16 bits the decimal-point indicator
  uint16_t flags;            // bit 0: explicit conversion functions
  kel_object peek;           // buffer type keyword, or (bit 0) the peek function's FCALL
  kel_object poke;           // value type keyword, or (bit 0) the poke function's FCALL
  EXTERNAL_FIELD* next;         // the next field of its external data specification
  EXTERNAL_FIELD* bucket_next;  // the next field of the same bucket
};

constexpr int kExternalFieldBuckets = 101;

// The specifications, newest first.
inline EXTERNAL_DATA_SPEC* external_data_specs = nullptr;
// 101 bucket heads over every field of every specification, or null.
inline EXTERNAL_FIELD** EXTERNAL_FIELD_TABLE = nullptr;

// Makes the specifications visible to the rule engine's inspection
// interface, synopsis and state saver (engine/extdataseam.h): the program
// with external data (telvor) calls it before it starts the engine; the
// engine library does not, and its state saver writes no DEF-EXTERNAL-DATA
// section.
void install_external_data();
