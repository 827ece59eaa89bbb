// Tests of value lists and of the order of values.
#include <gtest/gtest.h>

#include <vector>

#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine_fixture.h"

using Lists = EngineTest;

namespace {
// Copies the values in list order so that a whole list can be compared with ==; a null list gives
// an empty vector.
std::vector<kel_object> values_of(const LIST_CELL* l) {
  std::vector<kel_object> v;
  for (; l; l = l->next) v.push_back(l->value);
  return v;
}
// Cells are put on from the last value to the first, so the list comes out in the order written.
// The caller frees it.
LIST_CELL* list_of(std::initializer_list<kel_object> vs) {
  LIST_CELL* l = nullptr;
  for (auto it = std::rbegin(vs); it != std::rend(vs); ++it) l = make_list_cell(*it, l);
  return l;
}
}  // namespace

TEST_F(Lists, OrderedSetOrderIsTypeThenHashThenValue) {
  kel_object i5 = intern_integer(5), i401 = intern_integer(401), i0 = intern_integer(0);
  kel_object s = a_kel_string("s"), f = intern_float(1.5);
  LIST_CELL* l = nullptr;
  // 5 is inserted twice but kept once, so six insertions give five cells. The head can change with
  // each insertion, hence the assignment.
  for (kel_object v : {s, i5, f, i401, i0, i5}) l = insert_sorted(l, v);
  // 0 and 401 share bucket 0, so 401 comes before 5; kinds go by type code.
  std::vector<kel_object> want = {i0, i401, i5, f, s};
  EXPECT_EQ(values_of(l), want);
  LIST_CELL* other = insert_sorted(insert_sorted(nullptr, i5), a_kel_string("t"));
  // The merged list has cells of its own, which is why all three lists are freed below. The 5
  // found in both inputs appears once.
  LIST_CELL* merged = merge_sorted_lists(l, other);
  want = {i0, i401, i5, f, s, a_kel_string("t")};
  EXPECT_EQ(values_of(merged), want);
  EXPECT_EQ(values_of(l).size(), 5u);  // inputs untouched
  l = remove_list_value(l, i401);
  EXPECT_FALSE(list_member(l, i401));
  EXPECT_TRUE(list_member(l, i5));
  free_list_cells(l);
  free_list_cells(other);
  free_list_cells(merged);
}

TEST_F(Lists, NumberLists) {
  // These cells carry plain numbers in place of values, so they are searched and removed with the
  // number forms of the list functions.
  LIST_CELL* l = make_list_cell(number_as_list_value(3), make_list_cell(number_as_list_value(7), nullptr));
  EXPECT_TRUE(list_member_value(l, 7));
  // The 3 sits in the head cell, so the returned list must replace l; 7 then comes first.
  l = delete_list_value(l, 3);
  EXPECT_FALSE(list_member_value(l, 3));
  EXPECT_EQ(list_value_number(l), 7);
  free_list_cells(l);
}

TEST_F(Lists, OrderAcrossKinds) {
  kel_object big = intern_integer(1000000), f = intern_float(-5.0), str = a_kel_string("zz"),
             sym = a_kel_symbol("AA");
  kel_object e1[] = {intern_integer(1)}, e2[] = {intern_integer(1), intern_integer(2)};
  kel_object seq1 = intern_sequence(e1, 1), seq2 = intern_sequence(e2, 2);
  // Every INTEGER before every FLOAT, then STRING, SYMBOL ... SEQUENCE.
  kel_object order[] = {intern_integer(-3), big, f, intern_float(2.0), a_kel_string("a"), str, sym, a_kel_symbol("B"),
                        seq1, seq2};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    // The comparison takes the addresses of the values, as sort_list needs. Both directions are
    // checked, so that an order that is not symmetric shows up.
    EXPECT_EQ(kel_object_less_than(&order[i], &order[i + 1]), -1) << i;
    EXPECT_EQ(kel_object_less_than(&order[i + 1], &order[i]), 1) << i;
  }
  EXPECT_EQ(kel_object_less_than(&big, &big), 0);
  LIST_CELL* l = list_of({seq2, sym, big, f, str, seq1});
  // Nothing is returned: l still leads to the first cell after sorting.
  sort_list(l, kel_object_less_than);
  std::vector<kel_object> want = {big, f, str, sym, seq1, seq2};
  EXPECT_EQ(values_of(l), want);
  free_list_cells(l);
  kel_object null = nullptr;
  EXPECT_ANY_THROW(kel_object_less_than(&null, &big));
}

TEST_F(Lists, SymbolOrder) {
  kel_object a = a_kel_symbol("APPLE"), b = a_kel_symbol("BANANA"), s = a_kel_string("x");
  EXPECT_EQ(symbol_less_than_p(&a, &b), -1);
  EXPECT_EQ(symbol_less_than_p(&b, &a), 1);
  EXPECT_EQ(symbol_less_than_p(&a, &a), 0);
  EXPECT_ANY_THROW(symbol_less_than_p(&a, &s));
}

TEST_F(Lists, SequencesInSetOrder) {
  kel_object e1[] = {intern_integer(1), intern_integer(2)};
  kel_object e2[] = {intern_integer(1), intern_integer(3)};
  kel_object e3[] = {intern_integer(1)};
  kel_object a = intern_sequence(e1, 2), b = intern_sequence(e2, 2), c = intern_sequence(e3, 1);
  // The first elements are equal, so the second ones decide, 2 before 3.
  EXPECT_TRUE(ao_value_less_than(a, b));
  EXPECT_FALSE(ao_value_less_than(b, a));
  EXPECT_TRUE(ao_value_less_than(c, a));  // a prefix comes first
}

TEST_F(Lists, VectorsGrowPastTheirFirstDoublings) {
  GROWABLE_VECTOR* v = make_vector(2);
  uint32_t count = 0;
  for (int i = 0; i < 10000; ++i) {
    // The caller keeps the count and must grow a full vector before storing. The slots are fetched
    // anew each time, since growth can move them. Doubling from 2 reaches 16384, as 8192 is too
    // small for 10000.
    if (count == v->capacity) grow_vector(v);
    vector_slots(v)[count++] = intern_integer(i);
  }
  EXPECT_EQ(v->capacity, 16384u);  // past the old 8192 limit
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(vector_slots(v)[i], intern_integer(i));
  free_vector(v);

  GROWABLE_VECTOR* s = make_short_vector(3);
  count = 0;
  // Doubling from 3 gives 24576, still too small, and then 49152. The largest number, 39999, fits
  // 16 bits, so the cast loses nothing.
  for (int i = 0; i < 40000; ++i) {
    if (count == s->capacity) grow_short_vector(s);
    short_vector_slots(s)[count++] = static_cast<uint16_t>(i);
  }
  EXPECT_EQ(s->capacity, 49152u);
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(short_vector_slots(s)[i], static_cast<uint16_t>(i));
  free_short_vector(s);
}

TEST_F(Lists, VectorRefusesToWrapItsSize) {
  // Built by hand with no storage at all, so the capacity must be checked before any slot is
  // touched.
  GROWABLE_VECTOR v{nullptr, kMaxVectorCapacity};
  EXPECT_ANY_THROW(grow_vector(&v));
}

TEST_F(Lists, ListIterator) {
  kel_object a = intern_integer(1), b = intern_integer(2);
  kel_object it = make_list_iterator(list_of({a, b}));
  EXPECT_EQ(inc_ref_data_it(it), a);
  EXPECT_EQ(inc_ref_data_it(it), b);
  EXPECT_EQ(inc_ref_data_it(it), END_ITERATION_SYMBOL);
  EXPECT_EQ(inc_ref_data_it(intern_integer(3)), END_ITERATION_SYMBOL);
  // The state's address is taken before the iterator is stopped; afterwards it serves only as a
  // key to show that the pointer is no longer registered.
  void* state = it->u.p;
  stop_ref_data_it(it);
  EXPECT_EQ(lookup_external_pointer(state), nullptr);
}
