// Case-based reasoning's services to the core, in the form they take until
// case-based reasoning itself is built: the (empty) case-base list that the
// collector walks, its registration and release entry points, and the
// fixed-point rendering of real numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/kelobj.h"

// One entry of a case base's index table.
struct CB_INDEX_ENTRY {
  kel_object key;
  kel_object value;
  CB_INDEX_ENTRY* next;
};
constexpr int kCaseBaseIndexBuckets = 401;

struct CB_SYNONYM {
  kel_object word;
  kel_object synonym;
  CB_SYNONYM* next;
};
struct CB_SLOT_DEFINITION {
  kel_object slot_name;
  kel_object settings;
  CB_SYNONYM* synonyms;
  CB_SLOT_DEFINITION* next;
};

// The engine's context of one case base, as far as the collector reads it.
struct CASE_BASE {
  kel_object name;
  kel_object key;
  kel_object file;
  CB_INDEX_ENTRY** index;         // 401 buckets
  CB_INDEX_ENTRY** second_index;  // 401 buckets, or null
  CB_SLOT_DEFINITION* slots;
  CASE_BASE* next;
};

extern CASE_BASE* case_base_list;
extern CASE_BASE* current_case_base;

// Registers the case-based reasoning built-ins (none yet).
void register_case_base_functions();
// Releases every case base on the list (CLEAR, before re-initialisation,
// which then empties the list head).
void cb_free_all_case_bases();

// Enough room for the fixed-point text of any double.
constexpr size_t kFixedRealBufferSize = 320;
// The value brought to the nearest multiple of 0.000001, written without
// exponent: "-" for a negative value, the integer digits ("0" when there
// are none), ".", the decimals without trailing zeros but at least one
// (5.5, 5.0, 0.05, -1000000.0, 0.123457). The text is cut to fit `size`
// bytes with its NUL. Returns buffer.
char* format_fixed_real(double value, char* buffer, size_t size);
