// Tests of value cells and interning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <limits>

#include "core/kelobj.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "engine_fixture.h"

using Values = EngineTest;

TEST_F(Values, EqualValuesAreOneCell) {
  EXPECT_EQ(intern_integer(77777), intern_integer(77777));
  EXPECT_EQ(intern_float(2.5), intern_float(2.5));
  EXPECT_EQ(a_kel_string("hello"), a_kel_string("hello"));
  EXPECT_EQ(a_kel_symbol("FOO"), a_kel_symbol("FOO"));
  int x;
  EXPECT_EQ(intern_external_pointer(&x), intern_external_pointer(&x));
  kel_object elems[] = {intern_integer(1), a_kel_string("a")};
  EXPECT_EQ(intern_sequence(elems, 2), intern_sequence(elems, 2));
  EXPECT_NE(intern_integer(1), intern_float(1.0));
  EXPECT_NE(a_kel_string("X"), a_kel_symbol("X"));
  // 0.0 and -0.0 share one cell.
  EXPECT_EQ(intern_float(0.0), intern_float(-0.0));
  EXPECT_EQ(intern_float(std::numeric_limits<double>::quiet_NaN()),
            intern_float(std::numeric_limits<double>::quiet_NaN()));
}

TEST_F(Values, HashFunctionsAreExact) {
  struct TextCase {
    const char* text;
    uint32_t size, bucket;
  } texts[] = {{"A", 401, 65}, {"AB", 401, 197}, {"NIL", 401, 51}, {"abc", 401, 189},
               {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 401, 67}, {"#STOP#", 19, 11}};
  for (const auto& c : texts) EXPECT_EQ(hash_string(c.text, c.size), c.bucket) << c.text;
  // The 16th character adds nothing.
  EXPECT_EQ(hash_string("AAAAAAAAAAAAAAAA", 401), hash_string("AAAAAAAAAAAAAAA", 401));

  struct IntCase {
    int32_t v;
    uint32_t bucket;
  } ints[] = {{0, 0}, {-1, 0}, {401, 0}, {5, 5}, {-6, 5}, {-402, 0}, {2147483647, 327}, {INT32_MIN, 327}};
  for (const auto& c : ints) {
    EXPECT_EQ(hash_integer_key(c.v), c.bucket) << c.v;
    EXPECT_EQ(intern_integer(c.v)->hash, c.bucket) << c.v;
  }

  struct FloatCase {
    double x;
    uint32_t bucket;
  } floats[] = {{1.0, 178}, {3.5, 222}, {3.5e20, 122}, {-2.25, 200}, {0.0, 0}};
  for (const auto& c : floats) EXPECT_EQ(intern_float(c.x)->hash, c.bucket) << c.x;

  // Sequence key over the elements' hash words 1 and 2: (0*8 + 1)*8 + 2.
  kel_object elems[] = {intern_integer(1), intern_integer(2)};
  EXPECT_EQ(intern_sequence(elems, 2)->hash, 10);
}

TEST_F(Values, SymbolNames) {
  // Trailing blanks go, letters fold; inner blanks stay.
  kel_object abc = a_kel_symbol("abc  ");
  EXPECT_EQ(abc, a_kel_symbol("ABC"));
  EXPECT_STREQ(a_symbol_value(abc), "ABC");
  EXPECT_STREQ(a_symbol_value(a_kel_symbol("a b")), "A B");
  // STRING-TO-SYMBOL keeps the text exactly.
  kel_object lower = a_string_to_symbol("abc");
  EXPECT_NE(lower, abc);
  EXPECT_STREQ(a_symbol_value(lower), "abc");
  EXPECT_EQ(find_symbol("abc"), lower);
  EXPECT_EQ(find_symbol("never-made"), nullptr);
  EXPECT_EQ(a_symbol_to_string(abc), a_kel_string("ABC"));
  // The reader's own names are the engine's cells.
  EXPECT_EQ(a_kel_symbol("defrule"), DEFRULE_SYMBOL);
  EXPECT_EQ(a_kel_symbol(":msc"), KW_MSC);
}

TEST_F(Values, SymbolToStringOfNonSymbolWarnsAndGivesNil) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(a_symbol_to_string(a_kel_string("x")), NIL_SYMBOL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("SYMBOL-TO-STRING must have a symbol as an argument."),
            std::string::npos);
}

TEST_F(Values, AccessorsRefuseOtherKinds) {
  EXPECT_ANY_THROW(a_integer_value(a_kel_string("1")));
  EXPECT_ANY_THROW(a_symbol_value(nullptr));
  EXPECT_ANY_THROW(a_float_value(intern_integer(1)));
  EXPECT_ANY_THROW(a_kel_symbol(nullptr));
  EXPECT_EQ(a_integer_value(intern_integer(-7)), -7);
  EXPECT_EQ(a_float_value(intern_float(1.25)), 1.25);
}

TEST_F(Values, PermanenceFollowsTemporaryObjects) {
  temporary_objects = 1;
  int32_t before = new_temporary_atoms;
  kel_object s = a_kel_string("made at run time");
  EXPECT_FALSE(kel_permanent(s));
  EXPECT_EQ(new_temporary_atoms, before + 1);
  a_kel_string("made at run time");  // found, not counted again
  EXPECT_EQ(new_temporary_atoms, before + 1);
  // Looked up again while the flag is off, it becomes permanent.
  temporary_objects = 0;
  EXPECT_EQ(a_kel_string("made at run time"), s);
  EXPECT_TRUE(kel_permanent(s));
  // System data and the pre-made integers are permanent.
  EXPECT_TRUE(kel_permanent(intern_integer(-100)));
  EXPECT_TRUE(kel_permanent(intern_integer(200)));
  EXPECT_TRUE(kel_permanent(NIL_SYMBOL));
  // The INTERNAL T is not the symbol T.
  EXPECT_NE(INTERNAL_T_NAME, T_SYMBOL);
  EXPECT_EQ(kel_type(INTERNAL_T_NAME), KT_INTERNAL);
}

TEST_F(Values, SequenceReferenceCounts) {
  temporary_objects = 1;
  kel_object inner_elems[] = {a_kel_string("inner")};
  kel_object inner = intern_sequence(inner_elems, 1);
  EXPECT_EQ(inner->aux, 1u);
  kel_object outer1[] = {inner, intern_integer(1)};
  kel_object outer2[] = {inner, intern_integer(2)};
  intern_sequence(outer1, 2);
  intern_sequence(outer2, 2);
  EXPECT_EQ(inner->aux, 3u);  // once per new outer sequence
  intern_sequence(outer1, 2);  // found again: the outer one gains, not the inner
  EXPECT_EQ(inner->aux, 3u);
  // Built from a list, an equal sequence is the same cell.
  LIST_CELL* list = make_list_cell(inner, make_list_cell(intern_integer(1), nullptr));
  kel_object again = intern_sequence_from_list(list);
  EXPECT_EQ(again, intern_sequence(outer1, 2));
  free_list_cells(list);
  // A count does not wrap: it stops at its maximum.
  inner->aux = UINT32_MAX - 1;
  intern_sequence(inner_elems, 1);
  intern_sequence(inner_elems, 1);
  EXPECT_EQ(inner->aux, UINT32_MAX);
  // The empty sequence is one permanent cell.
  EXPECT_EQ(intern_sequence(nullptr, 0), EMPTY_SEQUENCE);
  EXPECT_TRUE(kel_permanent(EMPTY_SEQUENCE));
}

// Far more sequences than buckets: each content is one cell, found again
// through the lookup index, and the buckets keep their chains as before
// (newest first, each cell in the bucket its hash word names, once).
TEST_F(Values, ManySequencesKeepTheirBucketChains) {
  constexpr int kCount = 5000;
  std::vector<kel_object> cells;
  for (int i = 0; i < kCount; ++i) {
    kel_object e[] = {a_kel_symbol("ANCESTOR"), intern_integer(i / 70), intern_integer(i % 70)};
    cells.push_back(intern_sequence(e, 3));
  }
  for (int i = 0; i < kCount; ++i) {
    kel_object e[] = {a_kel_symbol("ANCESTOR"), intern_integer(i / 70), intern_integer(i % 70)};
    ASSERT_EQ(intern_sequence(e, 3), cells[i]) << i;
    EXPECT_EQ(cells[i]->hash, hash_sequence_key(e, 3));
  }
  // A sequence built from a list finds the same cell.
  LIST_CELL* list = make_list_cell(a_kel_symbol("ANCESTOR"),
                                   make_list_cell(intern_integer(1), make_list_cell(intern_integer(2), nullptr)));
  EXPECT_EQ(intern_sequence_from_list(list), cells[72]);
  free_list_cells(list);
  // Each bucket chain holds its cells newest first.
  std::vector<int> last_seen(kInternBuckets, kCount);
  int linked = 0;
  for (int b = 0; b < kInternBuckets; ++b)
    for (kel_object c = SEQ_HASH_TABLE[b]; c != nullptr; c = c->next) {
      EXPECT_EQ(c->hash, b);
      auto at = std::find(cells.begin(), cells.end(), c);
      if (at == cells.end()) continue;
      int i = static_cast<int>(at - cells.begin());
      EXPECT_LT(i, last_seen[b]);
      last_seen[b] = i;
      ++linked;
    }
  EXPECT_EQ(linked, kCount);
}

// A freed sequence leaves the index with its chain: the same content made
// again is a new cell, linked once; CLEAR's fresh tables start an empty index.
TEST_F(Values, FreedSequenceIsNotFoundAgain) {
  temporary_objects = 1;
  kel_object e[] = {a_kel_symbol("EDGE"), intern_integer(50003), intern_integer(60003)};
  kel_object first = intern_sequence(e, 3);
  ASSERT_FALSE(kel_permanent(first));
  uint32_t bucket = first->hash;
  a_free_sequence(first);
  kel_object again = intern_sequence(e, 3);
  int links = 0;
  for (kel_object c = SEQ_HASH_TABLE[bucket]; c != nullptr; c = c->next)
    if (c == again) ++links;
  EXPECT_EQ(links, 1);
  EXPECT_EQ(intern_sequence(e, 3), again);
  // Freeing one holder of a shared sequence keeps it.
  a_free_sequence(again);
  EXPECT_EQ(again->aux, 1u);
  EXPECT_EQ(intern_sequence(e, 3), again);
  reinit_core_data();
  kel_object fresh_elems[] = {a_kel_symbol("EDGE"), intern_integer(50003), intern_integer(60003)};
  kel_object fresh = intern_sequence(fresh_elems, 3);
  EXPECT_EQ(SEQ_HASH_TABLE[fresh->hash], fresh);
  EXPECT_EQ(fresh->next, nullptr);
}

TEST_F(Values, SequenceFromSlotValueChain) {
  SLOT_VALUE b{intern_integer(2), nullptr, 0, nullptr};
  SLOT_VALUE a{intern_integer(1), &b, 0, nullptr};
  kel_object elems[] = {intern_integer(1), intern_integer(2)};
  EXPECT_EQ(intern_sequence_from_nodes(&a), intern_sequence(elems, 2));
}

TEST_F(Values, ExternalPointersAreRemoved) {
  int x;
  kel_object p = intern_external_pointer(&x);
  remove_external_pointer(p);
  EXPECT_EQ(lookup_external_pointer(&x), nullptr);
  EXPECT_ANY_THROW(remove_external_pointer(p));
}

TEST_F(Values, RegisteredValues) {
  kel_object a = a_kel_string("a"), b = a_kel_string("b"), c = a_kel_string("c");
  register_value(a);
  register_value(b);
  register_value(c);
  EXPECT_EQ(registered_capacity, 100u);
  EXPECT_EQ(registered_high_water, 3u);
  EXPECT_EQ(unregister_value(b), 1);
  EXPECT_EQ(unregister_value(intern_integer(9)), -1);  // not registered: nothing changes
  EXPECT_EQ(registered_next_free, 1u);
  EXPECT_EQ(map_registered_values(nullptr, 0), 2);
  register_value(b);  // refills the freed slot
  EXPECT_EQ(registered_values[1], b);
  static int seen;
  seen = 0;
  auto stop_at_second = [](kel_object, int32_t) -> int32_t { return ++seen < 2; };
  EXPECT_EQ(map_registered_values(stop_at_second, 0), 2);
  // Filling past the capacity grows the table by 100.
  for (int i = 0; i < 120; ++i) register_value(intern_integer(i));
  EXPECT_EQ(registered_capacity, 200u);
  EXPECT_EQ(map_registered_values(nullptr, 0), 123);
  // Unregistering the very last slot of a full table stays inside it.
  for (int i = 123; i < 200; ++i) register_value(intern_integer(1000 + i));
  EXPECT_EQ(registered_high_water, registered_capacity);
  EXPECT_EQ(unregister_value(intern_integer(1199)), 199);
}

TEST_F(Values, HugeTextFunctions) {
  char buf[16];
  EXPECT_EQ(huge_strcpy(buf, "abc"), buf + 4);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(huge_strcmp("abc", "abc"), 0);
  EXPECT_EQ(huge_strcmp("abd", "abc"), 1);
  EXPECT_EQ(huge_strcmp("a\x80", "a"), -128);  // signed 8-bit difference
}
