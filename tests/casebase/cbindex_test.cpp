// The feature index: the bucket grid of :NUMBER slots and its weights,
// postings and cases in the editable form, and the weights the match
// functions deliver.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "casebase/cbindex.h"

namespace {

// Every posting the iterator delivers for the query: case key -> weight.
std::map<int, int> postings(CB_STORE* s, const char* slot, const void* query) {
  std::map<int, int> out;
  CB_FEATURE_ITERATOR it;
  cb_iterator_reset(s, &it);
  uint16_t key;
  int8_t w;
  while (cb_next_posting(s, slot, query, &it, &key, &w)) {
    EXPECT_EQ(out.count(key), 0u) << "case " << key << " twice";
    out[key] = w;
  }
  return out;
}

struct Store {
  CB_STORE* s = cb_store_create("t.idx");
  Store() { cb_expand_index(s); }
  ~Store() { cb_store_free(s); }
  void cases(std::initializer_list<int> keys) {
    for (int k : keys) cb_index_add_case(s, k);
  }
};

TEST(NumberGrid, BucketsAndRadius) {
  Store st;
  CB_SLOT_NODE* slot = cb_define_slot(st.s, "N", kCbTypeNumber, 10, 0);
  ASSERT_EQ(cb_set_number_grid(st.s, slot, 0.0, 100.0, 1.0, 2.0), 1);
  EXPECT_DOUBLE_EQ(slot->grid.width, 0.04);
  EXPECT_DOUBLE_EQ(slot->grid.origin, -1260.7);
  EXPECT_EQ(cb_bucket_of(slot->grid, 0.0), 31517);
  EXPECT_EQ(cb_bucket_of(slot->grid, 50.0), 32767);
  EXPECT_EQ(cb_bucket_of(slot->grid, -5.0), 0);
  EXPECT_EQ(cb_bucket_of(slot->grid, 500.0), 65534);
  EXPECT_EQ(slot->grid.radius, 50);
  // 25 buckets apart: 0 + ((50 - 25) * 10 + 25) / 50.
  EXPECT_EQ(cb_interpolate_weight(slot->grid, 32767, 32792, 10, 0), 5);
  // A kept grid refuses a delta finer than its width.
  EXPECT_EQ(cb_set_number_grid(st.s, slot, 0.0, 100.0, 0.01, 2.0), 0);
}

TEST(NumberGrid, LargeRadiiKeepTheFullMatchWeight) {
  // The grid of 0 to 100 with delta 100/6554 and radius 10: about 1966
  // buckets of radius, so that (R - d) * 100 does not fit 16 bits.
  Store st;
  CB_SLOT_NODE* slot = cb_define_slot(st.s, "N", kCbTypeNumber, 100, 0);
  ASSERT_EQ(cb_set_number_grid(st.s, slot, 0.0, 100.0, 100.0 / 6554, 10.0), 1);
  ASSERT_GT(slot->grid.radius, 655);
  const CB_NUMBER_GRID& g = slot->grid;
  const struct {
    int d, match, mismatch, want;
  } cases[] = {
      {0, 100, 0, 100}, {0, 120, -120, 120}, {g.radius, 100, 0, 0}, {g.radius / 2, 100, 0, 50},
      {0, 0, 100, 0},  // a match weight below the mismatch weight falls as well
      {g.radius / 2, 0, 100, 50},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cb_interpolate_weight(g, 30000, static_cast<uint16_t>(30000 + c.d), c.match, c.mismatch), c.want)
        << c.d << " " << c.match << " " << c.mismatch;
}

TEST(NumberGrid, DegenerateRangesAndSteps) {
  Store st;
  CB_SLOT_NODE* slot = cb_define_slot(st.s, "N", kCbTypeNumber, 10, 0);
  EXPECT_EQ(cb_set_number_grid(st.s, slot, 0.0, 100.0, 0.0, 1.0), 0);
  EXPECT_EQ(cb_set_number_grid(st.s, slot, 0.0, 100.0, -1.0, 1.0), 0);
  EXPECT_EQ(cb_set_number_grid(st.s, slot, 0.0, 100.0, 1.0, -1.0), 0);
  EXPECT_EQ(cb_set_number_grid(st.s, slot, 0.0, 70000.0, 1.0, 1.0), 0);
  // Equal bounds: one value, and everything else is a mismatch.
  ASSERT_EQ(cb_set_number_grid(st.s, slot, 5.0, 5.0, 1.0, 1.0), 1);
  uint16_t at = cb_bucket_of(slot->grid, 5.0);
  EXPECT_EQ(cb_interpolate_weight(slot->grid, at, at, 10, 0), 10);
  EXPECT_EQ(cb_interpolate_weight(slot->grid, at, cb_bucket_of(slot->grid, 4.0), 10, 0), 0);
  EXPECT_EQ(cb_interpolate_weight(slot->grid, at, cb_bucket_of(slot->grid, 6.0), 10, 0), 0);
}

TEST(Postings, PlainSpecialAndZeroWeights) {
  Store st;
  st.cases({0, 1, 2});
  cb_define_slot(st.s, "W", kCbTypeWord, 10, 5);
  cb_index_add_feature(st.s, "W", "A", 0, 10, 5);  // plain
  cb_index_add_feature(st.s, "W", "A", 0, 10, 5);  // the same case twice: one posting
  cb_index_add_feature(st.s, "W", "A", 1, 30, 5);  // special
  cb_index_add_feature(st.s, "W", "A", 2, 0, 0);   // special with both weights 0
  ASSERT_EQ(cb_store_flush(st.s, nullptr, false), 1);
  EXPECT_EQ(st.s->current.plain_posting_count, 1u);
  EXPECT_EQ(st.s->current.special_posting_count, 2u);
  EXPECT_EQ(postings(st.s, "W", "A"), (std::map<int, int>{{0, 10}, {1, 30}, {2, 0}}));
  // The file reads back with the same postings.
  std::vector<uint8_t> file = cb_store_image(st.s);
  CB_STORE* back = cb_store_from_bytes(file.data(), file.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(postings(back, "W", "A"), (std::map<int, int>{{0, 10}, {1, 30}, {2, 0}}));
  cb_store_free(back);
}

TEST(Postings, CasesAndKeyRange) {
  Store st;
  EXPECT_EQ(cb_index_add_case(st.s, -1), 0);
  EXPECT_EQ(cb_index_add_case(st.s, 2), 2);
  EXPECT_EQ(cb_index_add_case(st.s, 2), -1);
  EXPECT_EQ(cb_index_add_case(st.s, -1), 1);
  EXPECT_EQ(cb_index_add_case(st.s, -1), 3);
  EXPECT_EQ(cb_index_add_case(st.s, 65535), -1);
  cb_define_slot(st.s, "W", kCbTypeWord, 10, 0);
  cb_index_add_feature(st.s, "W", "A", 3, 10, 0);
  EXPECT_EQ(cb_index_delete_case(st.s, 0), 1);
  EXPECT_EQ(cb_index_delete_case(st.s, 0), 0);
  EXPECT_EQ(cb_min_key(st.s), 1);
  EXPECT_EQ(cb_index_delete_case(st.s, 3), 1);
  EXPECT_EQ(cb_max_key(st.s), 2);
  EXPECT_TRUE(postings(st.s, "W", "A").empty());
  cb_index_delete_case(st.s, 1);
  cb_index_delete_case(st.s, 2);
  cb_store_flush(st.s, nullptr, false);
  EXPECT_EQ(st.s->current.lowest_key, 0xFFFF);
  EXPECT_EQ(st.s->current.highest_key, 0);
  // A slot with values goes only with force.
  cb_index_add_case(st.s, 7);
  cb_index_add_feature(st.s, "W", "B", 7, 10, 0);
  EXPECT_EQ(cb_index_delete_slot(st.s, "W", false), 0);
  EXPECT_EQ(cb_index_delete_slot(st.s, "W", true), 1);
  EXPECT_EQ(cb_slot_type(st.s, "W"), 0);
  EXPECT_EQ(cb_index_delete_slot(st.s, "NEVER", false), 1);
  // A slot is not redefined with another type.
  cb_define_slot(st.s, "X", kCbTypeWord, 10, 0);
  EXPECT_EQ(cb_define_slot(st.s, "X", kCbTypeString, 10, 0), nullptr);
}

TEST(MatchFunctions, WeightsPerSlotKind) {
  Store st;
  st.cases({1, 2, 3, 4});
  // Exact: no mismatch weights, so only the cases with the value.
  cb_define_slot(st.s, "E", kCbTypeString, 10, 0);
  cb_index_add_feature(st.s, "E", "X", 1, 10, 0);
  cb_index_add_feature(st.s, "E", "Y", 2, 10, 0);
  cb_index_add_feature(st.s, "E", "X", 3, 40, 0);
  EXPECT_EQ(postings(st.s, "E", "X"), (std::map<int, int>{{1, 10}, {3, 40}}));
  EXPECT_TRUE(postings(st.s, "E", "Z").empty());
  // Mismatch, one value per case: every case of the slot, the others with
  // their mismatch weight.
  cb_define_slot(st.s, "M", kCbTypeString, 10, -5);
  cb_index_add_feature(st.s, "M", "X", 1, 10, -5);
  cb_index_add_feature(st.s, "M", "Y", 2, 10, -5);
  cb_index_add_feature(st.s, "M", "Y", 3, 20, -7);
  EXPECT_EQ(postings(st.s, "M", "X"), (std::map<int, int>{{1, 10}, {2, -5}, {3, -7}}));
  // Multi-valued: a case that has the value gets no mismatch weight for its
  // other values; one without it gets the mismatch weight once.
  cb_define_slot(st.s, "V", kCbTypeWord, 10, -5);
  cb_index_add_feature(st.s, "V", "X", 1, 10, -5);
  cb_index_add_feature(st.s, "V", "Y", 1, 10, -5);
  cb_index_add_feature(st.s, "V", "Y", 2, 10, -5);
  cb_index_add_feature(st.s, "V", "Z", 2, 10, -5);
  CB_FEATURE_ITERATOR it;
  cb_iterator_reset(st.s, &it);
  std::map<int, std::vector<int>> got;
  uint16_t key;
  int8_t w;
  while (cb_next_posting(st.s, "V", "X", &it, &key, &w)) got[key].push_back(w);
  EXPECT_EQ(got[1], (std::vector<int>{10, 0}));
  EXPECT_EQ(got[2], (std::vector<int>{-5, 0}));
  // Number: every case, by distance.
  CB_SLOT_NODE* n = cb_define_slot(st.s, "N", kCbTypeNumber, 10, 0);
  cb_set_number_grid(st.s, n, 0.0, 100.0, 1.0, 2.0);
  double v50 = 50.0, v51 = 51.0, v90 = 90.0;
  cb_index_add_feature(st.s, "N", &v50, 1, 10, 0);
  cb_index_add_feature(st.s, "N", &v51, 2, 10, 0);
  cb_index_add_feature(st.s, "N", &v90, 4, 10, 0);
  EXPECT_EQ(postings(st.s, "N", &v50), (std::map<int, int>{{1, 10}, {2, 5}, {4, 0}}));
}

}  // namespace
