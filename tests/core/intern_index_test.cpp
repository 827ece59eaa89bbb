// The atom tables' lookup indexes against their bucket chains: after cells
// leave (the collector's sweep, remove_external_pointer, CLEAR) a lookup
// finds exactly the cells still linked, and the chains keep their order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/gc.h"
#include "core/kelobj.h"
#include "core/sysdata.h"
#include "engine_fixture.h"

namespace {

using Chains = std::vector<std::vector<kel_object>>;

Chains chains_of(const kel_object* table) {
  Chains out(kInternBuckets);
  for (int b = 0; b < kInternBuckets; ++b)
    for (kel_object c = table[b]; c != nullptr; c = c->next) out[b].push_back(c);
  return out;
}

// The chains with the given cells left out, in their old order.
Chains without(const Chains& before, const std::vector<kel_object>& gone) {
  std::unordered_set<kel_object> left_out(gone.begin(), gone.end());
  Chains out(before.size());
  for (size_t b = 0; b < before.size(); ++b)
    for (kel_object c : before[b])
      if (left_out.count(c) == 0) out[b].push_back(c);
  return out;
}

// One kind of atom: how to make the i-th value and how to look it up
// exactly (nothing made).
struct Kind {
  const char* name;
  kel_object* (*table)();
  kel_object (*make)(int i);
  kel_object (*lookup)(int i);
};

std::string text_of(const char* prefix, int i) { return prefix + std::to_string(i); }

const Kind kKinds[] = {
    {"symbols", [] { return SYMBOL_HASH_TABLE; }, [](int i) { return a_kel_symbol(text_of("SYM-", i).c_str()); },
     [](int i) { return find_symbol(text_of("SYM-", i).c_str()); }},
    {"strings", [] { return STRING_HASH_TABLE; }, [](int i) { return a_kel_string(text_of("str ", i).c_str()); },
     [](int i) { return lookup_string(text_of("str ", i).c_str()); }},
    {"integers", [] { return INT_HASH_TABLE; }, [](int i) { return intern_integer(i * 401 - 3000000); },
     [](int i) { return lookup_integer(i * 401 - 3000000); }},
    {"floats", [] { return FLOAT_HASH_TABLE; }, [](int i) { return intern_float(i * 0.25 - 7.0); },
     [](int i) { return lookup_float(i * 0.25 - 7.0); }},
};

using InternIndex = EngineTest;

// Many temporary values, a scattered third of them kept (permanent or
// registered), the rest swept: the survivors are found as the same cells,
// the swept ones are not found, the chains are the old chains less the
// swept cells, and a swept value made again is one new cell at its
// bucket's head.
TEST_F(InternIndex, SweptCellsLeaveTheIndexAndTheChainsKeepTheirOrder) {
  constexpr int kCount = 20000;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    reinit_core_data();
    std::vector<kel_object> cells(kCount);
    std::vector<bool> kept(kCount);
    temporary_objects = 1;
    for (int i = 0; i < kCount; ++i) cells[i] = kind.make(i);
    uint32_t seed = 12345;
    for (int i = 0; i < kCount; ++i) {
      seed = seed * 1103515245u + 12345u;
      uint32_t pick = (seed >> 16) % 6;
      kept[i] = pick < 2;
      if (pick == 0) register_value(cells[i]);
      if (pick == 1) {
        // Looked up outside an evaluation: the same cell, now permanent.
        temporary_objects = 0;
        ASSERT_EQ(kind.make(i), cells[i]);
        ASSERT_TRUE(kel_permanent(cells[i]));
        temporary_objects = 1;
      }
    }
    temporary_objects = 0;
    Chains before = chains_of(kind.table());
    std::vector<kel_object> swept;
    for (int i = 0; i < kCount; ++i)
      if (!kept[i]) swept.push_back(cells[i]);

    collect_garbage();

    EXPECT_EQ(chains_of(kind.table()), without(before, swept));
    for (int i = 0; i < kCount; ++i) {
      if (kept[i])
        ASSERT_EQ(kind.lookup(i), cells[i]) << i;
      else
        ASSERT_EQ(kind.lookup(i), nullptr) << i;
    }
    // Made again: one new cell, at the head of its chain, found from now on.
    temporary_objects = 1;
    for (int i = 0; i < kCount; ++i) {
      if (kept[i]) {
        ASSERT_EQ(kind.make(i), cells[i]) << i;
        continue;
      }
      kel_object again = kind.make(i);
      ASSERT_EQ(kind.table()[again->hash], again) << i;
      ASSERT_EQ(kind.lookup(i), again) << i;
      ASSERT_EQ(kind.make(i), again) << i;
    }
    temporary_objects = 0;
  }
}

// The symbol lookups keep their own rules over the index: a_kel_symbol
// folds case and drops trailing blanks, the others take the text as it is.
TEST_F(InternIndex, SymbolLookupsKeepTheirCaseRules) {
  kel_object folded = a_kel_symbol("mixed Case  ");
  EXPECT_STREQ(a_symbol_value(folded), "MIXED CASE");
  EXPECT_EQ(find_symbol("MIXED CASE"), folded);
  EXPECT_EQ(find_symbol("mixed Case"), nullptr);
  EXPECT_EQ(find_symbol("MIXED CASE  "), nullptr);
  kel_object exact = a_string_to_symbol("mixed Case");
  EXPECT_NE(exact, folded);
  EXPECT_EQ(find_symbol("mixed Case"), exact);
  EXPECT_EQ(a_kel_symbol("MIXED case"), folded);
  // A symbol and a string of one text are different cells in different tables.
  kel_object text = a_kel_string("MIXED CASE");
  EXPECT_NE(text, folded);
  EXPECT_EQ(lookup_string("MIXED CASE"), text);
  EXPECT_EQ(lookup_string("mixed Case"), nullptr);
  // System symbols are in the symbol index too.
  EXPECT_EQ(find_symbol("NIL"), NIL_SYMBOL);
  EXPECT_EQ(a_kel_symbol("nil"), NIL_SYMBOL);
}

// Floats keep the chains' equality: 0.0 and -0.0 are one cell, whichever
// was made first, also after the first one was swept; each NaN is found.
TEST_F(InternIndex, FloatKeysFollowTheChainsEquality) {
  temporary_objects = 1;
  ASSERT_FALSE(kel_permanent(intern_float(0.0)));
  temporary_objects = 0;
  collect_garbage();
  EXPECT_EQ(lookup_float(0.0), nullptr);
  EXPECT_EQ(lookup_float(-0.0), nullptr);
  kel_object negative = intern_float(-0.0);
  EXPECT_TRUE(std::signbit(a_float_value(negative)));
  EXPECT_EQ(intern_float(0.0), negative);
  EXPECT_EQ(lookup_float(0.0), negative);
  double nan = std::numeric_limits<double>::quiet_NaN();
  kel_object n = intern_float(nan);
  EXPECT_EQ(lookup_float(nan), n);
  EXPECT_EQ(lookup_float(-nan), nullptr);
  EXPECT_NE(intern_float(-nan), n);
}

// remove_external_pointer unlinks from the chain and the index alike;
// CLEAR's fresh tables find none of the old values.
TEST_F(InternIndex, RemovedPointersAndClearedTablesAreNotFound) {
  static char area[4000];
  std::vector<kel_object> cells;
  for (int i = 0; i < 4000; ++i) cells.push_back(intern_external_pointer(&area[i]));
  Chains before = chains_of(EXTERNAL_POINTER_HASH_TABLE);
  std::vector<kel_object> removed;
  for (int i = 0; i < 4000; i += 3) {
    removed.push_back(cells[i]);
    remove_external_pointer(cells[i]);
  }
  EXPECT_EQ(chains_of(EXTERNAL_POINTER_HASH_TABLE), without(before, removed));
  for (int i = 0; i < 4000; ++i) {
    if (i % 3 == 0)
      ASSERT_EQ(lookup_external_pointer(&area[i]), nullptr) << i;
    else
      ASSERT_EQ(lookup_external_pointer(&area[i]), cells[i]) << i;
  }
  a_kel_symbol("BEFORE-CLEAR");
  a_kel_string("before clear");
  intern_integer(987654);
  intern_float(98.5);
  reinit_core_data();
  EXPECT_EQ(find_symbol("BEFORE-CLEAR"), nullptr);
  EXPECT_EQ(lookup_string("before clear"), nullptr);
  EXPECT_EQ(lookup_integer(987654), nullptr);
  EXPECT_EQ(lookup_float(98.5), nullptr);
  EXPECT_EQ(lookup_external_pointer(&area[1]), nullptr);
  EXPECT_EQ(find_symbol("NIL"), NIL_SYMBOL);
}

}  // namespace
