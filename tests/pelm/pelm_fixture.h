// A fresh case base in a temporary directory, opened by one or two handles,
// with short lock time-outs.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelm/internal.h"
#include "platform/ndb/ndb.h"

namespace pelm_test {

inline std::string make_temp_dir() {
  char tmpl[] = "/tmp/pelm_test_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

class CaseBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ndb_set_time_unit_ms(1);  // the lock time-out of 20 becomes 20 ms
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/cases";
    ASSERT_EQ(CBCREATEDBD((dir_ + "/").c_str()), 0);
    ASSERT_EQ(CBCREATE(path_.c_str()), 0);
    ASSERT_EQ(open(&h_, "USER1"), 0);
  }
  void TearDown() override {
    if (h2_) CBCLOSE(h2_);
    if (h_) CBCLOSE(h_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int open(CB_HANDLE* h, const char* user) { return CBOPEN(path_.c_str(), user, dir_.c_str(), h); }
  void open_second() { ASSERT_EQ(open(&h2_, "USER2"), 0); }

  // Writes a text field and checks the status.
  void put(CB_HANDLE h, int kind, uint32_t mask, const char* text) {
    ASSERT_EQ(CBWRITEFIELD(text, mask, static_cast<int16_t>(kind), h), 0) << mask;
  }
  template <class T>
  void put_value(CB_HANDLE h, int kind, uint32_t mask, T v) {
    ASSERT_EQ(CBWRITEFIELD(&v, mask, static_cast<int16_t>(kind), h), 0) << mask;
  }
  std::string text(CB_HANDLE h, int kind, uint32_t mask) {
    static char buf[20000];
    buf[0] = 0;
    EXPECT_EQ(CBREADFIELD(buf, mask, static_cast<int16_t>(kind), h), 0) << mask;
    return buf;
  }
  template <class T>
  T value(CB_HANDLE h, int kind, uint32_t mask) {
    T v{};
    EXPECT_EQ(CBREADFIELD(&v, mask, static_cast<int16_t>(kind), h), 0) << mask;
    return v;
  }

  // New question or action with a title; returns its key.
  uint16_t new_question(CB_HANDLE h, const char* title) {
    EXPECT_EQ(CBFINDORCREATERECORD(0, 10012, h), 0);
    put(h, 10012, 2, title);
    EXPECT_EQ(CBFLUSHRECORD(10012, 0, 1, h), 0);
    return value<uint16_t>(h, 10012, 1);
  }
  uint16_t new_action(CB_HANDLE h, const char* title) {
    EXPECT_EQ(CBFINDORCREATERECORD(0, 10017, h), 0);
    put(h, 10017, 2, title);
    EXPECT_EQ(CBFLUSHRECORD(10017, 0, 1, h), 0);
    return value<uint16_t>(h, 10017, 1);
  }

  // A task of its own on the case base, to look at what is stored.
  struct Peek {
    NDB_TASK t{};
    Peek(const std::string& dir, const std::string& path) {
      EXPECT_EQ(ndb_task_open(&t), 0);
      ndb_set_user_id(&t, 0, "PEEK");
      ndb_set_dictionary_dir(&t, 0, dir.c_str());
      ndb_map_file(&t, 0, "cb11", 0, (path + ".cbd").c_str());
      ndb_map_file(&t, 0, "cb11", 1, (path + ".cbk").c_str());
      EXPECT_EQ(ndb_open(&t, 0, "cb11", "s"), 0);
      ndb_begin(&t, 0, "peek");
      EXPECT_TRUE(pelm::take_read_packet(&t));
    }
    ~Peek() {
      ndb_end(&t, 0);
      ndb_task_close(&t);
    }
    // Makes the record with KEY (16 or 32 bits, by FIELD) current.
    bool find(int32_t field, uint32_t key) {
      if (field == 6000) return ndb_key_find(&t, 0, field, &key) == 0;
      uint16_t k = static_cast<uint16_t>(key);
      return ndb_key_find(&t, 0, field, &k) == 0;
    }
    uint32_t u32(int32_t field) {
      uint32_t v = 0;
      EXPECT_EQ(ndb_field_read(&t, 0, field, &v), 0);
      return v;
    }
    NDB_ADDR address() {
      NDB_ADDR a = 0;
      ndb_current_address(&t, 0, &a);
      return a;
    }
    int members(int32_t set, NDB_ADDR owner) {
      if (ndb_owner_from_address(&t, 0, set, owner) != 0) return -1;
      int n = 0;
      for (int r = ndb_member_first(&t, 0, set); r == 0; r = ndb_member_next(&t, 0, set)) ++n;
      return n;
    }
    // Deletes the record with KEY behind the library's back.
    bool remove(int32_t field, uint32_t key) {
      return pelm::take_write_packet(&t) && find(field, key) && ndb_record_delete(&t, 0) == 0;
    }
    bool exists(NDB_ADDR a) {
      char buf[256];
      return ndb_set_current_address(&t, 0, a) == 0 && ndb_record_read(&t, 0, buf) == 0;
    }
  };

  std::string dir_, path_;
  CB_HANDLE h_ = nullptr;
  CB_HANDLE h2_ = nullptr;
};

}  // namespace pelm_test
