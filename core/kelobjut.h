// Lists, value order and growable vectors.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct LIST_CELL {
  kel_object value;  // or, in lists of numbers, a number (see list_value_number)
  LIST_CELL* next;
};

inline int32_t list_value_number(const LIST_CELL* c) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(c->value));
}
inline kel_object number_as_list_value(int32_t n) { return reinterpret_cast<kel_object>(static_cast<intptr_t>(n)); }

LIST_CELL* make_list_cell(kel_object value, LIST_CELL* next);
int list_member(const LIST_CELL* list, kel_object value);
int list_member_value(const LIST_CELL* list, int32_t number);
LIST_CELL* insert_sorted(LIST_CELL* list, kel_object value);
LIST_CELL* merge_sorted_lists(const LIST_CELL* a, const LIST_CELL* b);
LIST_CELL* remove_list_value(LIST_CELL* list, kel_object value);
LIST_CELL* delete_list_value(LIST_CELL* list, int32_t number);
void free_list_cells(LIST_CELL* list);
using ValueComparator = int (*)(const kel_object* a, const kel_object* b);
LIST_CELL* sort_list(LIST_CELL* list, ValueComparator cmp);

// Orders
int ao_value_less_than(kel_object a, kel_object b);
// True when x comes before y in the ordered-set order (type, hash, value).
bool ordered_set_before(kel_object x, kel_object y);
int kel_object_less_than(const kel_object* pa, const kel_object* pb);
int symbol_less_than_p(const kel_object* pa, const kel_object* pb);

// Growable vectors. The owner keeps the count and grows the vector before
// it writes at an index equal to the capacity.
struct GROWABLE_VECTOR {
  void* elements;
  uint32_t capacity;
};
GROWABLE_VECTOR* make_vector(uint32_t capacity);        // pointer-sized elements
GROWABLE_VECTOR* make_short_vector(uint32_t capacity);  // 16-bit elements
int grow_vector(GROWABLE_VECTOR* v);
int grow_short_vector(GROWABLE_VECTOR* v);
void free_vector(GROWABLE_VECTOR* v);
void free_short_vector(GROWABLE_VECTOR* v);
inline void** vector_slots(GROWABLE_VECTOR* v) { return static_cast<void**>(v->elements); }
inline uint16_t* short_vector_slots(GROWABLE_VECTOR* v) { return static_cast<uint16_t*>(v->elements); }
// The largest capacity a vector may be grown to.
constexpr uint32_t kMaxVectorCapacity = 1u << 26;

// The list iterator: state {list, cursor} wrapped in an EXTERNAL-POINTER.
struct LIST_ITERATOR_STATE {
  LIST_CELL* list;
  LIST_CELL* cursor;
};
kel_object make_list_iterator(LIST_CELL* list);
kel_object inc_ref_data_it(kel_object state);
void stop_ref_data_it(kel_object state);
