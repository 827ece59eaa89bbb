// Case bases: files, opening and its failures, locks, index-lock flags,
// enumeration and touching.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/pelm/pelm_fixture.h"

namespace {

using pelm_test::CaseBaseTest;
namespace fs = std::filesystem;

// Runs the case-base exports against real files in a temporary directory and checks the status
// each call returns. The fixture's handle h_ is the usual subject, and open_second gives h2_ where
// two users must meet. Tests that need the files to themselves close h_ and set it to null first.
// Some then go below the exports to the ndb calls, mapping the .cbd and .cbk files by hand, to put
// the base in a state the exports would not produce.
class Store : public CaseBaseTest {
 protected:
  // Takes the key from CBENUMRECORDS in the lock test, where only the status counts.
  uint32_t key_ = 0;
};

TEST_F(Store, OpenFailuresReleaseEverything) {
  uint32_t before = WIMEMINUSE();
  // Starts as a non-null value so that the null checks below prove a failed open clears the
  // caller's handle.
  CB_HANDLE h = reinterpret_cast<CB_HANDLE>(1);
  EXPECT_EQ(CBOPEN((dir_ + "/missing").c_str(), "U", dir_.c_str(), &h), -4);
  EXPECT_EQ(h, nullptr);
  // An empty user ID gives -17 and the nine characters of TOOLONGID give -9, while the five of
  // USER1 are accepted elsewhere.
  EXPECT_EQ(open(&h, ""), -17);
  EXPECT_EQ(open(&h, "TOOLONGID"), -9);
  EXPECT_EQ(CBOPEN(path_.c_str(), "U", (dir_ + "/nodir").c_str(), &h), -27);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(WIMEMINUSE(), before);
}

TEST_F(Store, ExclusiveUseAndUserIdsInUse) {
  CB_HANDLE h = nullptr;
  EXPECT_EQ(open(&h, "USER1"), -20);  // the ID is held by the fixture's handle
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(CBCLOSE(h_), 0);
  h_ = nullptr;
  NDB_TASK t{};
  ASSERT_EQ(ndb_task_open(&t), 0);
  ndb_set_dictionary_dir(&t, 0, dir_.c_str());
  ndb_map_file(&t, 0, "cb11", 0, (path_ + ".cbd").c_str());
  ndb_map_file(&t, 0, "cb11", 1, (path_ + ".cbk").c_str());
  // Opened in mode "x" straight through ndb. While this task holds the files CBOPEN gives -15, and
  // once the task is closed the same open succeeds.
  ASSERT_EQ(ndb_open(&t, 0, "cb11", "x"), 0);
  EXPECT_EQ(open(&h, "USER1"), -15);
  ndb_task_close(&t);
  EXPECT_EQ(open(&h, "USER1"), 0);
  CBCLOSE(h);
}

TEST_F(Store, DefinitionWithOtherLayoutsIsRefused) {
  // A cb11.dbd whose passwords are narrower than this library's.
  std::string other = pelm_test::make_temp_dir();
  std::string dbd = ndb_builtin_dictionary("cb11");
  size_t at = dbd.find("SEARCH_PW 18 char[33]");
  ASSERT_NE(at, std::string::npos);
  // The new text is 21 characters long, like the one it replaces, so only the declared width
  // changes and the rest of the definition stays as it was.
  dbd.replace(at, 21, "SEARCH_PW 18 char[21]");
  std::ofstream(other + "/cb11.dbd") << dbd;
  ASSERT_EQ(CBCREATE((other + "/old").c_str()), 0);
  CB_HANDLE h = nullptr;
  // The altered directory is passed as the dictionary directory, so the narrower definition is the
  // one compared.
  EXPECT_EQ(CBOPEN((other + "/old").c_str(), "U", other.c_str(), &h), -28);
  EXPECT_EQ(h, nullptr);
  fs::remove_all(other);
}

TEST_F(Store, ExtensionAndDefinitionFile) {
  char ext[8];
  EXPECT_EQ(CBGETEXTENSION(ext), 0);
  EXPECT_STREQ(ext, "cbd");
  EXPECT_EQ(CBCREATEDBD((dir_ + "/").c_str()), -1);
  EXPECT_EQ(CBCREATEDBD((dir_ + "/nodir/").c_str()), -32);
  EXPECT_EQ(CBCREATE((dir_ + "/nodir/x").c_str()), -8);
}

TEST_F(Store, MissingKeyFileIsRebuiltFromTheRecords) {
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  ASSERT_EQ(CBCLOSE(h_), 0);
  h_ = nullptr;
  // The key file can only be removed with the handle closed. Finding case 2 by its key afterwards
  // shows that the keys were made again from the .cbd records.
  fs::remove(path_ + ".cbk");
  ASSERT_EQ(open(&h_, "USER1"), 0);
  EXPECT_TRUE(fs::exists(path_ + ".cbk"));
  EXPECT_EQ(CBFINDRECORD(2, 10006, h_), 0);
}

TEST_F(Store, VersionOtherThanElevenIsRefused) {
  ASSERT_EQ(CBCLOSE(h_), 0);
  h_ = nullptr;
  {
    NDB_TASK t{};
    ASSERT_EQ(ndb_task_open(&t), 0);
    ndb_set_dictionary_dir(&t, 0, dir_.c_str());
    ndb_map_file(&t, 0, "cb11", 0, (path_ + ".cbd").c_str());
    ndb_map_file(&t, 0, "cb11", 1, (path_ + ".cbk").c_str());
    ASSERT_EQ(ndb_open(&t, 0, "cb11", "x"), 0);
    ndb_begin(&t, 0, "old");
    ASSERT_EQ(ndb_record_first(&t, 0, 10000), 0);
    // One below the eleven that CBOPEN accepts. It goes into field 0 of the record of kind 10000,
    // between ndb_begin and ndb_commit, and the task is closed before the next open.
    uint16_t v = 10;
    ASSERT_EQ(ndb_field_write(&t, 0, 0, &v), 0);
    ndb_commit(&t, 0);
    ndb_task_close(&t);
  }
  CB_HANDLE h = nullptr;
  EXPECT_EQ(open(&h, "USER1"), -39);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Store, IndexLockFlags) {
  // The first argument sets (1) or clears (0) the flag and the second picks the index. Setting a
  // flag that is already set gives -38 even to the handle that set it.
  EXPECT_EQ(CBLOCKINDEX(1, 2, h_), 0);
  EXPECT_EQ(CBLOCKINDEX(1, 2, h_), -38);
  EXPECT_EQ(CBLOCKINDEX(1, 1, h_), 0);  // the other index is apart
  EXPECT_EQ(CBLOCKINDEX(0, 2, h_), 0);
  EXPECT_EQ(CBLOCKINDEX(1, 2, h_), 0);
  EXPECT_EQ(CBLOCKINDEX(1, 3, h_), -33);
  open_second();
  // Index 1 was set through h_ above and never cleared, so the second handle meets it.
  EXPECT_EQ(CBLOCKINDEX(1, 1, h2_), -38);  // the flags are stored
}

TEST_F(Store, EnumerationWalksTheKeys) {
  uint32_t key = 0;
  uint16_t small = 0;
  EXPECT_EQ(CBENUMRECORDS(10006, 1, &key, h_), 3);
  EXPECT_EQ(CBENUMRECORDS(10001, 1, &key, h_), -23);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10012, h_), 0);
  // A 1 as second argument starts from the first key and a 0 goes on from the last one given,
  // until 3 reports the end.
  ASSERT_EQ(CBENUMRECORDS(10006, 1, &key, h_), 0);
  EXPECT_EQ(key, 1u);
  ASSERT_EQ(CBENUMRECORDS(10006, 0, &key, h_), 0);
  EXPECT_EQ(key, 2u);
  ASSERT_EQ(CBFINDRECORD(2, 10006, h_), 0);  // the dump finds each key as it goes
  ASSERT_EQ(CBENUMRECORDS(10006, 0, &key, h_), 0);
  EXPECT_EQ(key, 3u);
  EXPECT_EQ(CBENUMRECORDS(10006, 0, &key, h_), 3);
  // The variable must match the key of the kind: 32 bits for cases (10006), 16 bits for 10012 and
  // 10017.
  ASSERT_EQ(CBENUMRECORDS(10012, 1, &small, h_), 0);
  EXPECT_EQ(small, 1);
  EXPECT_EQ(CBENUMRECORDS(10017, 1, &small, h_), 3);
}

TEST_F(Store, TouchWritesTheLastUsedDate) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  // The date is first stored as zero, so a value other than zero afterwards can only come from the
  // touch.
  uint32_t zero = 0;
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  put_value(h_, 10006, 1024, zero);
  ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  EXPECT_EQ(CBTOUCHCASES("", h_), 0);
  // CASE77 does not exist and makes the result 3, yet CASE1 before it is still stamped, as the
  // read below shows.
  EXPECT_EQ(CBTOUCHCASES("CASE1\r\nCASE77", h_), 3);
  ASSERT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  EXPECT_NE(value<uint32_t>(h_, 10006, 1024), 0u);
  EXPECT_EQ(CBTOUCHCASES("CASE2", nullptr), -7);
}

TEST_F(Store, ExportsRefuseAClosedHandle) {
  char buf[8];
  EXPECT_EQ(CBCLOSE(nullptr), -7);
  EXPECT_EQ(CBREADLOCK(nullptr), -7);
  EXPECT_EQ(CBUNLOCK(nullptr), -7);
  EXPECT_EQ(CBLOCKINDEX(1, 1, nullptr), -7);
  EXPECT_EQ(CBENUMRECORDS(10006, 1, buf, nullptr), -7);
  EXPECT_EQ(CBLIST(0, 1, buf, 0, 1, nullptr), -7);
  // With an open handle it is the list number 4 that is refused, with -33.
  EXPECT_EQ(CBLIST(0, 4, buf, 0, 1, h_), -33);
  EXPECT_EQ(CBISQUESTIONFREE(1, nullptr), -7);
  EXPECT_EQ(CBFINDORCREATERECORD(0, 10006, nullptr), -7);
}

TEST_F(Store, LockContentionBetweenTwoHandles) {
  open_second();
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
  ASSERT_EQ(CBREADLOCK(h_), 0);
  // Readers share the lock; a writer waits out the time-out and is refused.
  EXPECT_EQ(CBFINDRECORD(1, 10006, h2_), 0);
  // Bounds the wait: the refused write must come back within five seconds.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CBFINDORCREATERECORD(0, 10006, h2_), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(CBLOCKINDEX(1, 1, h2_), -1);
  EXPECT_EQ(CBTOUCHCASES("CASE1", h2_), -1);
  // Writing a field needs no lock. The refused flush keeps the text in the handle, and the same
  // flush succeeds once h_ has unlocked.
  put(h2_, 10006, 2, "changed");
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 1, h2_), -1);
  // The holder itself still works inside its lock.
  EXPECT_EQ(CBFINDRECORD(1, 10006, h_), 0);
  EXPECT_EQ(CBUNLOCK(h_), 0);
  EXPECT_EQ(CBFLUSHRECORD(10006, 0, 1, h2_), 0);
  EXPECT_EQ(CBFINDORCREATERECORD(0, 10006, h2_), 0);
  // The refused create used up no number: the first case was 1, so this one is 2.
  EXPECT_EQ(value<uint32_t>(h2_, 10006, 1), 2u);
  // Another user's write lock keeps the readers out.
  {
    Peek writer(dir_, path_);
    ASSERT_TRUE(pelm::take_write_packet(&writer.t));
    // Readers refused by a writer get -2, where writers refused by a lock get -1.
    EXPECT_EQ(CBFINDRECORD(1, 10006, h_), -2);
    EXPECT_EQ(CBREADLOCK(h_), -2);
    EXPECT_EQ(CBENUMRECORDS(10006, 1, &key_, h_), -2);
  }
  EXPECT_EQ(CBFINDRECORD(1, 10006, h_), 0);
}

TEST_F(Store, CloseFreesTheHandlesMemory) {
  uint32_t before = WIMEMINUSE();
  CB_HANDLE h = nullptr;
  ASSERT_EQ(open(&h, "USER3"), 0);
  EXPECT_GT(WIMEMINUSE(), before);
  ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h), 0);
  // This text is never flushed, so CBCLOSE has to free pending field data along with the handle.
  CBWRITEFIELD("comment", 2u << 16, 10006, h);
  ASSERT_EQ(CBCLOSE(h), 0);
  EXPECT_EQ(WIMEMINUSE(), before);
}

}  // namespace
