// The index file byte for byte: a small case base whose file is written out
// here by hand from the layout, the file the store writes for it, reading it
// back, and the files that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "casebase/cbindex.h"

namespace {

struct Bytes {
  std::vector<uint8_t> b;
  explicit Bytes(size_t n) : b(n, 0) {}
  void u8(size_t at, int v) { b.at(at) = static_cast<uint8_t>(v); }
  void u16(size_t at, uint32_t v) {
    u8(at, v & 0xFF);
    u8(at + 1, (v >> 8) & 0xFF);
  }
  void u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(at + i, (v >> (8 * i)) & 0xFF);
  }
  void f64(size_t at, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) u8(at + i, static_cast<int>((bits >> (8 * i)) & 0xFF));
  }
  void text(size_t at, const char* t) { std::memcpy(&b.at(at), t, std::strlen(t) + 1); }
};

const uint8_t kSignature[16] = {0x69, 0x76, 0x6C, 0x45, 0x65, 0x65, 0x4E, 0x73,
                                0x6F, 0x42, 0x73, 0x64, 0x00, 0x73, 0x74, 0x61};

void header(Bytes& f, uint32_t data, uint32_t pool, uint32_t hash, uint32_t slots, uint32_t numeric,
            uint32_t plain_entries, uint32_t special_entries, uint32_t plain_postings, uint32_t special_postings,
            uint16_t width, uint16_t lowest, uint16_t highest, int match, int mismatch) {
  std::memcpy(f.b.data(), kSignature, 16);
  const uint32_t words[9] = {data, pool, hash, slots, numeric, plain_entries, special_entries, plain_postings,
                             special_postings};
  for (int i = 0; i < 9; ++i) f.u32(16 + 4 * i, words[i]);
  f.u16(52, width);
  f.u16(54, lowest);
  f.u16(56, highest);
  f.u8(58, match);
  f.u8(59, mismatch);
}

// The file of the small case base, written out from the layout:
//   COLOR, a :WORD slot with weights 10 and 0: RED for case 3, BLUE for
//     case 5, and RED for case 5 with the special weights 20 and 0;
//   SIZE, a :NUMBER slot with weights 10 and 0 over 0 to 100, delta 1,
//     radius 2: 50 for case 3.
// Default weights 10 and 0; cases 3 and 5.
std::vector<uint8_t> small_file() {
  const size_t H = 60;
  Bytes f(H + 2216);
  header(f, 2216, 20, 1009, 3, 1, 4, 2, 3, 1, 1, 3, 5, 10, 0);
  // Region starts: slots 0, numeric 48, plain postings 96, plain entries
  // 104, pool 136, slot hash 160, key totals 2184, special entries 2192,
  // special postings 2208.
  // Slot records: COLOR (pool 0; multi-valued, type 2), SIZE (pool 6;
  // type 4, numeric record 0), the closing record.
  f.u16(H + 0, 0), f.u8(H + 2, 10), f.u8(H + 3, 0), f.u32(H + 4, 0), f.u32(H + 8, 0), f.u16(H + 12, (2 << 2) | 1);
  f.u16(H + 14, 6), f.u8(H + 16, 10), f.u8(H + 17, 0), f.u32(H + 18, 2), f.u32(H + 22, 1), f.u16(H + 26, 4 << 2);
  f.u16(H + 28, 0xFFFF), f.u32(H + 32, 3), f.u32(H + 36, 1);
  // The numeric record: k = 25, width 0.04, origin -1260.7, radius 50.
  double width = 1.0 / 25, origin = 0.0 - (65535.0 * width - 100.0) / 2.0;
  f.f64(H + 48, width), f.f64(H + 56, origin), f.f64(H + 64, 0.0), f.f64(H + 72, 100.0), f.f64(H + 80, 1.0);
  f.u16(H + 88, 50);
  // Plain postings: BLUE 5; RED 3; SIZE bucket 32767: 3.
  f.u16(H + 96, 5), f.u16(H + 98, 3), f.u16(H + 100, 3);
  // Plain entries: BLUE (pool 15), RED (pool 11), bucket 32767, closing.
  f.u16(H + 104 + 2, 15), f.u32(H + 104 + 4, 0);
  f.u16(H + 112 + 2, 11), f.u32(H + 112 + 4, 1);
  f.u16(H + 120 + 2, 32767), f.u32(H + 120 + 4, 2);
  f.u16(H + 128 + 2, 0xFFFF), f.u32(H + 128 + 4, 3);
  // The pool.
  f.text(H + 136, "COLOR"), f.text(H + 142, "SIZE"), f.text(H + 147, "RED"), f.text(H + 151, "BLUE");
  // The slot hash table: COLOR hashes to 310, SIZE to 391.
  for (int i = 0; i < 1009; ++i) f.u16(H + 160 + 2 * i, 0xFFFF);
  f.u16(H + 160 + 2 * 310, 0), f.u16(H + 160 + 2 * 391, 1);
  // Key totals: case 3 has 10 + 10, key 4 no case, case 5 the larger of
  // its two COLOR postings' weights counted once: 10.
  f.u16(H + 2184, 20), f.u16(H + 2186, 0xFFFF), f.u16(H + 2188, 10);
  // Special entries: RED, closing; the special posting: case 5, 20, 0.
  f.u16(H + 2192 + 2, 11), f.u32(H + 2192 + 4, 0);
  f.u16(H + 2200 + 2, 0xFFFF), f.u32(H + 2200 + 4, 1);
  f.u16(H + 2208, 5), f.u8(H + 2210, 20), f.u8(H + 2211, 0);
  return f.b;
}

CB_STORE* build_small_store() {
  CB_STORE* s = cb_store_create("small.idx");
  cb_expand_index(s);
  cb_set_default_weights(s, 10, 0);
  cb_define_slot(s, "COLOR", kCbTypeWord, 10, 0);
  CB_SLOT_NODE* size = cb_define_slot(s, "SIZE", kCbTypeNumber, 10, 0);
  EXPECT_EQ(cb_set_number_grid(s, size, 0.0, 100.0, 1.0, 2.0), 1);
  EXPECT_EQ(cb_index_add_case(s, 5), 5);
  EXPECT_EQ(cb_index_add_case(s, 3), 3);
  cb_index_add_feature(s, "COLOR", "RED", 3, 10, 0);
  cb_index_add_feature(s, "COLOR", "BLUE", 5, 10, 0);
  cb_index_add_feature(s, "COLOR", "RED", 5, 20, 0);
  double fifty = 50.0;
  cb_index_add_feature(s, "SIZE", &fifty, 3, 10, 0);
  return s;
}

void expect_same_bytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(int{got[i]}, int{want[i]}) << "at byte " << i;
}

TEST(IndexFile, ANewIndexWithoutCasesOrSlots) {
  CB_STORE* s = cb_store_create("empty.idx");
  cb_expand_index(s);
  Bytes f(60 + 2056);
  header(f, 2056, 0, 1009, 1, 0, 1, 1, 0, 0, 1, 0xFFFF, 0, 0, 0);
  // The closing slot record (16 bytes with rounding), the two closing
  // entries and the empty slot hash table.
  f.u16(60, 0xFFFF);
  f.u16(60 + 16 + 2, 0xFFFF);
  for (int i = 0; i < 1009; ++i) f.u16(60 + 24 + 2 * i, 0xFFFF);
  f.u16(60 + 2048 + 2, 0xFFFF);
  expect_same_bytes(cb_store_image(s), f.b);
  cb_store_free(s);
}

TEST(IndexFile, ASmallCaseBaseIsWrittenAsLaidOut) {
  CB_STORE* s = build_small_store();
  expect_same_bytes(cb_store_image(s), small_file());
  EXPECT_EQ(cb_case_weight_total(s, 3), 20);
  EXPECT_EQ(cb_case_weight_total(s, 4), 0xFFFF);
  cb_store_free(s);
}

TEST(IndexFile, AFileReadBackAnswersAndIsWrittenAgainUnchanged) {
  std::vector<uint8_t> file = small_file();
  std::string why;
  CB_STORE* s = cb_store_from_bytes(file.data(), file.size(), &why);
  ASSERT_NE(s, nullptr) << why;
  EXPECT_EQ(cb_slot_type(s, "COLOR"), kCbTypeWord);
  EXPECT_EQ(cb_slot_type(s, "SIZE"), kCbTypeNumber);
  EXPECT_EQ(cb_slot_type(s, "NONE"), 0);
  EXPECT_EQ(cb_min_key(s), 3);
  EXPECT_EQ(cb_max_key(s), 5);
  // Reading a slot needs no editable form; an edit makes it from the
  // block, and the next image is the same file.
  uint16_t type;
  int8_t m, mm;
  ASSERT_EQ(cb_get_slot(s, "SIZE", &type, &m, &mm), 1);
  EXPECT_EQ(type, kCbTypeNumber);
  EXPECT_FALSE(s->changed);
  cb_expand_index(s);
  EXPECT_TRUE(s->changed);
  expect_same_bytes(cb_store_image(s), file);
  EXPECT_EQ(s->edit, nullptr);
  // Edits after a rebuild start again from the block.
  ASSERT_EQ(cb_index_add_case(s, 4), 4);
  EXPECT_EQ(cb_case_weight_total(s, 4), 0);
  EXPECT_EQ(cb_case_weight_total(s, 3), 20);
  EXPECT_EQ(cb_index_delete_case(s, 4), 1);
  expect_same_bytes(cb_store_image(s), file);
  cb_store_free(s);
}

TEST(IndexFile, WrittenToDiskAndOpenedAgain) {
  std::string name = (std::filesystem::temp_directory_path() / "telvor-cbstore-small.idx").string();
  std::remove(name.c_str());
  CB_STORE* s = build_small_store();
  ASSERT_EQ(cb_store_flush(s, name.c_str(), true), 1);
  EXPECT_TRUE(s->written);
  cb_store_free(s);
  std::ifstream in(name, std::ios::binary);
  std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  expect_same_bytes(on_disk, small_file());
  CB_STORE* again = cb_store_open(name.c_str(), true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->block.size(), 2216u);
  EXPECT_FALSE(again->changed);
  cb_store_free(again);
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
  std::remove(name.c_str());
}

TEST(IndexFile, DamagedForeignOrTruncatedFilesAreRefused) {
  const struct {
    const char* what;
    size_t at;   // the byte changed (from the file's start)
    int value;   // its new value, or -1: the file cut there
  } cases[] = {
      {"one signature byte", 5, 0x00},
      {"cut inside the header", 30, -1},
      {"cut inside the block", 60 + 2000, -1},
      {"a block size that is not the regions' sum", 16, 0xB0},
      {"unit width 3", 52, 3},
      {"no closing slot record", 60 + 28, 0x00},
      {"a slot name past the pool", 60 + 14, 0x40},
      {"a value text past the pool", 60 + 112 + 2, 0x30},
      {"an entry's postings past the region", 60 + 112 + 4, 0x09},
      {"a numeric record that does not exist", 60 + 27, 0x01},
      {"a slot hash entry past the slots", 60 + 160 + 2 * 310, 0x07},
      {"a grid of width 0", 60 + 48 + 7, 0x00},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> file = small_file();
    if (c.value < 0) {
      file.resize(c.at);
    } else {
      if (c.what == std::string("a grid of width 0")) std::memset(&file[60 + 48], 0, 8);
      file[c.at] = static_cast<uint8_t>(c.value);
    }
    EXPECT_EQ(cb_store_from_bytes(file.data(), file.size()), nullptr) << c.what;
  }
  // A full slot hash table would make a lookup of an unknown slot endless.
  std::vector<uint8_t> file = small_file();
  for (int i = 0; i < 1009; ++i) file[60 + 160 + 2 * i] = 0;
  for (int i = 0; i < 1009; ++i) file[60 + 160 + 2 * i + 1] = 0;
  EXPECT_EQ(cb_store_from_bytes(file.data(), file.size()), nullptr);
}

TEST(IndexFile, AFailedRebuildLeavesTheFileAsItWas) {
  std::string name = (std::filesystem::temp_directory_path() / "telvor-cbstore-keep.idx").string();
  CB_STORE* s = build_small_store();
  ASSERT_EQ(cb_store_flush(s, name.c_str(), true), 1);
  // A text too long for 65536 pool units of 8 bytes.
  std::string huge(600000, 'A');
  cb_index_add_feature(s, "COLOR", huge.c_str(), 3, 10, 0);
  EXPECT_EQ(cb_store_flush(s, nullptr, true), 0);
  EXPECT_FALSE(s->written);
  cb_store_free(s);
  CB_STORE* kept = cb_store_open(name.c_str(), true);
  ASSERT_NE(kept, nullptr);
  cb_store_free(kept);
  std::remove(name.c_str());
}

TEST(IndexFile, AWriteThatCannotBeRenamedLeavesNoTemporary) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "telvor-cbstore-dir.idx";
  std::filesystem::create_directories(dir / "inside");
  CB_STORE* s = build_small_store();
  EXPECT_EQ(cb_store_flush(s, dir.string().c_str(), true), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.string() + ".tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "inside"));
  cb_store_free(s);
  std::filesystem::remove_all(dir);
}

TEST(IndexFile, ANewIndexNeedsAFreeNameAndLeavesNoFile) {
  std::filesystem::path name = std::filesystem::temp_directory_path() / "telvor-cbstore-new.idx";
  std::filesystem::remove(name);
  CB_STORE* s = cb_store_new(name.string().c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(s->changed);
  EXPECT_FALSE(s->written);
  cb_store_free(s);
  { std::ofstream(name) << "x"; }
  EXPECT_EQ(cb_store_new(name.string().c_str()), nullptr);
  EXPECT_EQ(cb_store_new("/nonexistent-dir/x.idx"), nullptr);
  std::filesystem::remove(name);
}

TEST(IndexFile, PoolUnitWidthGrowsWhenIndexesWouldNotFit) {
  // With width 1 a text of n characters takes n + 1 units: the slot name S
  // and the text B take 2 each, a text of 65530 characters 65531: 65535
  // units in all keep width 1, one character more needs width 2.
  for (int extra : {0, 1}) {
    CB_STORE* s = cb_store_create("w.idx");
    cb_expand_index(s);
    cb_define_slot(s, "S", kCbTypeString, 10, 0);
    cb_index_add_case(s, 0);
    std::string a(65530 + extra, 'A');
    cb_index_add_feature(s, "S", a.c_str(), 0, 10, 0);
    cb_index_add_feature(s, "S", "B", 0, 10, 0);
    ASSERT_EQ(cb_store_flush(s, nullptr, false), 1);
    EXPECT_EQ(s->current.unit_width, extra == 0 ? 1 : 2) << extra;
    cb_store_free(s);
  }
}

TEST(IndexFile, HashAndPrimes) {
  EXPECT_EQ(cb_string_hash("COLOR", 1009), 310u);
  EXPECT_EQ(cb_string_hash("A", 7), 2u);
  // A byte from 128 up counts as negative and sets the high bits.
  EXPECT_EQ(cb_string_hash("\xE9", 1009), 360u);
  const struct {
    uint32_t n, p;
  } primes[] = {{0, 1009}, {1009, 1009}, {1010, 1013}, {4, 1009}, {2000, 2003}};
  for (const auto& c : primes) EXPECT_EQ(cb_next_prime(c.n), c.p) << c.n;
}

}  // namespace
