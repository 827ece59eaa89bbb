// Tests of the database library: opening, failures, callbacks and stored
// data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "tests/platform/ndb/ndb_test_util.h"

namespace {

using namespace ndbtest;

// Each test starts with its own Scratch. The time unit is set without a handle and so outlives the
// test, which is why TearDown puts back 1000.
class Ndb : public ::testing::Test {
 protected:
  void SetUp() override { ndb_set_time_unit_ms(20); }  // time-out 2 = 40 ms
  void TearDown() override { ndb_set_time_unit_ms(1000); }
  Scratch s;
};

// The callback receives no context pointer, so its findings go into this shared list. A test has
// to clear it before it counts on the contents.
std::vector<int> errors_seen;
int record_error(int status, const char* message) {
  EXPECT_NE(message, nullptr);
  errors_seen.push_back(status);
  return 0;
}

// Reads a whole file in binary, so that the bytes can be damaged on purpose and later written back
// exactly.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ------------------------------------------------------------ opening

TEST_F(Ndb, OpenFailuresGiveTheirStatus) {
  {
    // The refused opens leave this handle usable, and the exclusive open further down succeeds on
    // it.
    Handle h;  // no user ID on a shared open
    EXPECT_EQ(ndb_set_dictionary_dir(&h.t, 0, s.path.c_str()), 0);
    EXPECT_EQ(ndb_set_file_dir(&h.t, 0, s.path.c_str()), 0);
    EXPECT_EQ(ndb_open(&h.t, 0, "ct11", "s"), NDB_ERR_NO_USER_ID);
    EXPECT_EQ(ndb_open(&h.t, 0, "ct11", "q"), NDB_ERR_ARGUMENT);
    EXPECT_EQ(ndb_open(&h.t, 0, "ct11", "x"), NDB_OK);  // exclusive needs no user ID
    EXPECT_EQ(ndb_open(&h.t, 0, "ct11", "x"), NDB_ERR_ALREADY_OPEN);
  }
  {
    Handle h;
    EXPECT_EQ(h.open(s, "nodict", "s"), NDB_ERR_DICTIONARY);
  }
  {
    // The record has no field, so the text is malformed. A bad dictionary gives the same status as
    // a missing one.
    s.write("bad.dbd", "database bad\nrecord R 10000\n");
    Handle h;
    EXPECT_EQ(h.open(s, "bad", "s"), NDB_ERR_DICTIONARY);
  }
  {
    // The dictionary is still there and only the data file is gone. Opening does not create it; an
    // empty file, in contrast, is accepted and filled.
    std::filesystem::remove(s.file("ct11.ctd"));
    Handle h;
    EXPECT_EQ(h.open(s, "ct11", "s"), NDB_ERR_NO_FILE);
  }
  Handle h;
  // Eight characters are one too many, and a dot is not allowed; seven characters with an
  // underscore pass.
  EXPECT_EQ(ndb_set_user_id(&h.t, 0, "EIGHTCHR"), NDB_ERR_USER_ID);
  EXPECT_EQ(ndb_set_user_id(&h.t, 0, "a.b"), NDB_ERR_USER_ID);
  EXPECT_EQ(ndb_set_user_id(&h.t, 0, "SEVEN_7"), NDB_OK);
  EXPECT_EQ(ndb_set_dictionary_dir(&h.t, 0, (s.path + "/missing/").c_str()), NDB_ERR_DIRECTORY);
  EXPECT_EQ(ndb_set_lock_dir(&h.t, 0, s.path.c_str()), NDB_OK);
  EXPECT_EQ(ndb_set_file_dir(&h.t, 1, s.path.c_str()), NDB_ERR_ARGUMENT);  // database number
  // A zeroed task that no Handle has set up. Calls on it are turned away with a status of their
  // own.
  NDB_TASK never{};
  EXPECT_EQ(ndb_open(&never, 0, "ct11", "s"), NDB_ERR_TASK);
  EXPECT_EQ(ndb_record_first(&never, 0, CUSTOMER_REC), NDB_ERR_TASK);
}

TEST_F(Ndb, ForeignTruncatedOrMismatchedFilesFailWithoutHarm) {
  {
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "x"), 0);
    // One transaction around the 300 records means one commit instead of 300.
    ASSERT_EQ(ndb_begin(&h.t, 0, "fill"), 0);
    for (int i = 1; i <= 300; ++i) ASSERT_EQ(h.create_customer(i, "NAME"), 0);
    ASSERT_EQ(ndb_commit(&h.t, 0), 0);
  }
  // The exclusive opener has gone out of scope, so both files are complete when they are read.
  std::string good = slurp(s.file("ct11.ctd")), keys = slurp(s.file("ct11.ctk"));
  // Guarantees that the cuts below, to one page of 4096 bytes and to half the length, really lose
  // data.
  ASSERT_GT(good.size(), 8192u);
  struct Case { const char* what; std::string data, keys; };
  std::vector<Case> cases = {
      {"text file", "This is not a database at all.\n", keys},
      {"truncated header", good.substr(0, 50), keys},
      {"truncated body", good.substr(0, good.size() / 2), keys},
      {"one page", good.substr(0, 4096), keys},
      {"foreign key file", good, "garbage garbage garbage"},
  };
  // Both files are written again on each turn, so damage from one case cannot leak into the next.
  for (const Case& c : cases) {
    s.write("ct11.ctd", c.data);
    s.write("ct11.ctk", c.keys);
    Handle h;
    errors_seen.clear();
    // Installed before the open, because the open itself is the failure to be reported.
    ASSERT_EQ(ndb_set_error_callback(&h.t, 0, record_error), 0);
    // Negative statuses are errors, as opposed to warnings such as "not found". The exact one may
    // differ from case to case.
    EXPECT_LT(h.open(s, "ct11", "s"), 0) << c.what;
    EXPECT_EQ(errors_seen.size(), 1u) << c.what;
    // After the failed open the handle counts as closed; it is not left half open.
    EXPECT_EQ(ndb_record_first(&h.t, 0, CUSTOMER_REC), NDB_ERR_NOT_OPEN) << c.what;
  }
  // A database of another dictionary.
  s.write("ct11.ctd", good);
  s.write("ct11.ctk", keys);
  Handle h;
  // File number 0 is the data file and 1 the key file. The mapping points the app dictionary at
  // files that were created under ct11.
  ASSERT_EQ(ndb_map_file(&h.t, 0, "app", 0, s.file("ct11.ctd").c_str()), 0);
  ASSERT_EQ(ndb_map_file(&h.t, 0, "app", 1, s.file("ct11.ctk").c_str()), 0);
  EXPECT_EQ(h.open(s, "app", "o"), NDB_ERR_INVALID_DB);
  // The original still opens and holds everything.
  Handle g;
  ASSERT_EQ(g.open(s, "ct11", "s"), 0);
  // The last record created, found through the key file: neither file was changed by the refused
  // open.
  int32_t id = 300;
  EXPECT_EQ(ndb_key_find(&g.t, 0, CUSTOMER_ID, &id), 0);
}

TEST_F(Ndb, ErrorCallbackSeesFailuresOnly) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  errors_seen.clear();
  ASSERT_EQ(ndb_set_error_callback(&h.t, 0, record_error), 0);
  // An empty result is a warning and does not reach the callback, so it is missing from the list
  // compared below.
  EXPECT_EQ(ndb_record_first(&h.t, 0, CUSTOMER_REC), NDB_NOT_FOUND);
  EXPECT_EQ(ndb_record_first(&h.t, 0, 10999), NDB_ERR_RECORD_TYPE);
  // Nothing has been made current yet. That is reported before the null buffer could matter.
  EXPECT_EQ(ndb_record_read(&h.t, 0, nullptr), NDB_ERR_NO_CURRENT);
  ASSERT_EQ(errors_seen, (std::vector<int>{NDB_ERR_RECORD_TYPE, NDB_ERR_NO_CURRENT}));
  EXPECT_STREQ(ndb_status_text(NDB_ERR_NO_CURRENT), "no current record");
  EXPECT_STREQ(ndb_ordinal_name(56), "ndb_key_find");
  // A number without a function gives a null pointer.
  EXPECT_EQ(ndb_ordinal_name(57), nullptr);
}

TEST_F(Ndb, MappedFilesAndReopenKeepEverything) {
  // An empty file is a valid start: the first open lays out the database in it.
  ndb_write_empty_file(s.file("MY.ctd").c_str());
  ndb_write_empty_file(s.file("MY.ctk").c_str());
  NDB_ADDR a1;
  {
    Handle h;
    ASSERT_EQ(ndb_map_file(&h.t, 0, "ct11", 0, s.file("MY.ctd").c_str()), 0);
    ASSERT_EQ(ndb_map_file(&h.t, 0, "ct11", 1, s.file("MY.ctk").c_str()), 0);
    ASSERT_EQ(h.open(s, "ct11", "s"), 0);
    ASSERT_EQ(h.create_customer(7, "SMITH"), 0);
    // Kept to show that an address stays valid after closing and opening again.
    a1 = h.addr();
    ASSERT_EQ(ndb_close(&h.t, 0), 0);
    EXPECT_EQ(ndb_record_first(&h.t, 0, CUSTOMER_REC), NDB_ERR_NOT_OPEN);
  }
  EXPECT_FALSE(std::filesystem::exists(s.file("MY.ctd.lck")));  // the last user removes it
  struct stat st;
  ASSERT_EQ(stat(s.file("ct11.ctd").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // the unmapped default file was not touched
  // Mappings belong to the handle, so a new one has to repeat them or it would open the default
  // files.
  Handle h;
  ASSERT_EQ(ndb_map_file(&h.t, 0, "ct11", 0, s.file("MY.ctd").c_str()), 0);
  ASSERT_EQ(ndb_map_file(&h.t, 0, "ct11", 1, s.file("MY.ctk").c_str()), 0);
  ASSERT_EQ(h.open(s, "ct11", "s"), 0);
  // Goes through the key file, so this also shows that the keys were stored along with the record.
  ASSERT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "SMITH"), 0);
  EXPECT_EQ(h.addr(), a1);
  Customer c;
  ASSERT_EQ(ndb_record_read(&h.t, 0, &c), 0);
  EXPECT_EQ(c.id, 7);
}

// ------------------------------------------------------------ records and fields

TEST_F(Ndb, RecordsAndFieldsRoundTripPacked) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  // The structs are copied to and from records byte for byte, so their sizes must equal those in
  // the dictionary. The other checks here depend on it.
  EXPECT_EQ(ndb_record_size(&h.t, 0, CUSTOMER_REC), static_cast<int>(sizeof(Customer)));
  EXPECT_EQ(ndb_record_size(&h.t, 0, CALL_REC), static_cast<int>(sizeof(Call)));
  Customer c = customer(42, "JONES");
  std::strcpy(c.phone, "555-1234");
  // A negative value shows that the sign survives storing.
  c.country = -3;
  ASSERT_EQ(ndb_record_create(&h.t, 0, CUSTOMER_REC, &c), 0);
  NDB_ADDR a = h.addr();
  // Address 0 is kept free to mean "no record".
  EXPECT_NE(a, 0u);
  Customer back;
  ASSERT_EQ(ndb_record_read(&h.t, 0, &back), 0);
  // Compares the bytes after the NUL of the text fields as well.
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

  // A text field is written up to its NUL, the rest of the field cleared.
  std::strcpy(c.first_name, "ABCDEFGHIJKLMNOPQRST");
  // The twenty letters and their NUL fill the 21-byte field, so anything not cleared by the
  // shorter name would show up behind it.
  ASSERT_EQ(ndb_record_write(&h.t, 0, &c), 0);
  ASSERT_EQ(ndb_field_write(&h.t, 0, FIRST_NAME, "BOB"), 0);
  char first[21];
  ASSERT_EQ(ndb_field_read(&h.t, 0, FIRST_NAME, first), 0);
  EXPECT_EQ(std::memcmp(first, "BOB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21), 0);
  int16_t country = 44;
  ASSERT_EQ(ndb_field_write(&h.t, 0, COUNTRY, &country), 0);
  // Reading the whole record again shows that writing single fields left their neighbours alone.
  ASSERT_EQ(ndb_record_read(&h.t, 0, &back), 0);
  EXPECT_EQ(back.country, 44);
  EXPECT_STREQ(back.phone, "555-1234");

  // Fields of another record type, unknown fields and types.
  EXPECT_EQ(ndb_field_read(&h.t, 0, CALL_ID, first), NDB_ERR_FIELD);
  EXPECT_EQ(ndb_field_write(&h.t, 0, 1012, first), NDB_ERR_FIELD);
  EXPECT_EQ(ndb_record_create(&h.t, 0, 10004, &c), NDB_ERR_RECORD_TYPE);

  // First record of a type, addresses, deletion.
  ASSERT_EQ(h.create_customer(43, "KING"), 0);
  NDB_ADDR b = h.addr();
  // Addresses grow with creation, an order that ties between equal keys rely on.
  EXPECT_GT(b, a);
  ASSERT_EQ(ndb_record_first(&h.t, 0, CUSTOMER_REC), 0);
  EXPECT_EQ(h.addr(), a);
  EXPECT_EQ(ndb_record_first(&h.t, 0, CALL_REC), NDB_NOT_FOUND);
  // Makes a record current by its address, without a key or a set.
  ASSERT_EQ(ndb_set_current_address(&h.t, 0, b), 0);
  EXPECT_EQ(h.current_id(), 43);
  ASSERT_EQ(ndb_record_delete(&h.t, 0), 0);
  // Deleting leaves the handle without a current record; it does not move on to a neighbour.
  EXPECT_EQ(ndb_record_read(&h.t, 0, &back), NDB_ERR_NO_CURRENT);
  EXPECT_EQ(ndb_set_current_address(&h.t, 0, b), NDB_DELETED);
  EXPECT_EQ(ndb_set_current_address(&h.t, 0, 0), NDB_DELETED);
  // The key entry has to disappear together with the record.
  int32_t id = 43;
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), NDB_NOT_FOUND);
  // Addresses are never handed out twice.
  ASSERT_EQ(h.create_customer(44, "LAST"), 0);
  EXPECT_GT(h.addr(), b);
}

TEST_F(Ndb, DuplicateUniqueKeyChangesNothing) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  ASSERT_EQ(h.create_customer(1, "A"), 0);
  NDB_ADDR a = h.addr();
  ASSERT_EQ(h.create_customer(2, "B"), 0);
  NDB_ADDR b = h.addr();
  // The refused creation must not become current either: the current record is still number 2.
  EXPECT_EQ(h.create_customer(1, "C"), NDB_DUPLICATE);
  EXPECT_EQ(h.addr(), b);  // currency unchanged
  int32_t one = 1;
  // Tries to turn record 2 into a second record 1. The stored value stays 2.
  EXPECT_EQ(ndb_field_write(&h.t, 0, CUSTOMER_ID, &one), NDB_DUPLICATE);
  EXPECT_EQ(h.current_id(), 2);
  // Equal values of a key that allows duplicates are fine.
  EXPECT_EQ(ndb_field_write(&h.t, 0, LAST_NAME, "A"), 0);
  int n = 0;
  // Counting through the key shows that neither refused write left an entry behind.
  for (int st = ndb_key_first(&h.t, 0, CUSTOMER_ID); st == 0; st = ndb_key_next(&h.t, 0, CUSTOMER_ID)) ++n;
  EXPECT_EQ(n, 2);
  // Key value 1 still leads to the first record, not to the one that was refused.
  ASSERT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &one), 0);
  EXPECT_EQ(h.addr(), a);
}

// ------------------------------------------------------------ keys

TEST_F(Ndb, KeysWalkInOrderAndAFailedFindSitsBetweenKeys) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  const char* names[] = {"SMYTHE", "ADAMS", "SMITH", "BAKER", "SMITH", "ZORN", "SN"};
  // IDs fall while creation goes on: SMYTHE 100, ADAMS 90, SMITH 80, BAKER 70, SMITH 60, ZORN 50,
  // SN 40. The SMITH created first has the higher ID, so an order by creation can be told from an
  // order by ID.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(h.create_customer(100 - i * 10, names[i]), 0);
  // Walks a key from one end to the other and collects the IDs. It moves the current record and
  // leaves the key's position on the last entry it reached.
  auto walk = [&](int32_t field, bool forward) {
    std::vector<int32_t> ids;
    int st = forward ? ndb_key_first(&h.t, 0, field) : ndb_key_last(&h.t, 0, field);
    for (; st == 0; st = forward ? ndb_key_next(&h.t, 0, field) : ndb_key_prev(&h.t, 0, field))
      ids.push_back(h.current_id());
    EXPECT_EQ(st, NDB_NOT_FOUND);
    return ids;
  };
  // By last name (ADAMS BAKER SMITH SMITH SMYTHE SN ZORN), equal names by creation.
  EXPECT_EQ(walk(LAST_NAME, true), (std::vector<int32_t>{90, 70, 80, 60, 100, 40, 50}));
  // Backwards the two SMITHs change places as well: 60 comes before 80.
  EXPECT_EQ(walk(LAST_NAME, false), (std::vector<int32_t>{50, 40, 100, 60, 80, 70, 90}));
  EXPECT_EQ(walk(CUSTOMER_ID, true), (std::vector<int32_t>{40, 50, 60, 70, 80, 90, 100}));
  // At the end the position stays on the last key: next still finds nothing.
  EXPECT_EQ(ndb_key_next(&h.t, 0, CUSTOMER_ID), NDB_NOT_FOUND);
  // One step back from 100 gives 90. Had the failed step moved past the end, this would return 100
  // again.
  EXPECT_EQ(ndb_key_prev(&h.t, 0, CUSTOMER_ID), 0);
  EXPECT_EQ(h.current_id(), 90);

  // "SM" is absent: the next key is the nearest following, the previous the nearest before.
  ASSERT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "ADAMS"), 0);
  NDB_ADDR adams = h.addr();
  EXPECT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "SM"), NDB_NOT_FOUND);
  EXPECT_EQ(h.addr(), adams);  // currency unchanged by a failed find
  ASSERT_EQ(ndb_key_next(&h.t, 0, LAST_NAME), 0);
  EXPECT_EQ(h.current_id(), 80);  // the first SMITH
  // The step above moved the position onto SMITH, so the search is repeated to get back between
  // the names.
  EXPECT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "SM"), NDB_NOT_FOUND);
  ASSERT_EQ(ndb_key_prev(&h.t, 0, LAST_NAME), 0);
  EXPECT_EQ(h.current_id(), 70);  // BAKER
  // Behind the last name, ZORN, there is a position too, but nothing follows it.
  EXPECT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "ZZZ"), NDB_NOT_FOUND);
  EXPECT_EQ(ndb_key_next(&h.t, 0, LAST_NAME), NDB_NOT_FOUND);
  // A found key continues from itself, equal keys included.
  ASSERT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "SMITH"), 0);
  // A find stops at the first of several equal keys, so stepping forward visits them all.
  EXPECT_EQ(h.current_id(), 80);
  ASSERT_EQ(ndb_key_next(&h.t, 0, LAST_NAME), 0);
  EXPECT_EQ(h.current_id(), 60);

  // Changing a key moves the record; deleting the record under the position keeps the position.
  ASSERT_EQ(ndb_field_write(&h.t, 0, LAST_NAME, "AAA"), 0);
  EXPECT_EQ(walk(LAST_NAME, true).front(), 60);
  int32_t id = 70;
  ASSERT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), 0);
  ASSERT_EQ(ndb_record_delete(&h.t, 0), 0);
  // The entry for 70 is gone, yet its place is remembered, so the next one is 80 and no record is
  // skipped.
  ASSERT_EQ(ndb_key_next(&h.t, 0, CUSTOMER_ID), 0);
  EXPECT_EQ(h.current_id(), 80);
  // Three different answers: a field that is no key, a field that does not exist, and a valid key
  // whose record type has no records yet.
  EXPECT_EQ(ndb_key_first(&h.t, 0, FIRST_NAME), NDB_ERR_NOT_KEY);
  EXPECT_EQ(ndb_key_first(&h.t, 0, 5000), NDB_ERR_FIELD);
  EXPECT_EQ(ndb_key_first(&h.t, 0, CALL_ID), NDB_NOT_FOUND);
}

TEST_F(Ndb, RebuildKeysRestoresAMissingKeyFile) {
  {
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "x"), 0);
    // IDs 1, 3 and 5 are ODD; 2 and 4 are EVEN.
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(h.create_customer(i, i % 2 ? "ODD" : "EVEN"), 0);
  }
  // An empty key file (as written from an empty template) is filled at open.
  ndb_write_empty_file(s.file("ct11.ctk").c_str());
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  int n = 0;
  for (int st = ndb_key_first(&h.t, 0, CUSTOMER_ID); st == 0; st = ndb_key_next(&h.t, 0, CUSTOMER_ID)) ++n;
  EXPECT_EQ(n, 5);
  // The explicit rebuild works here because the database is open exclusively; the shared open at
  // the end of the test is refused.
  EXPECT_EQ(ndb_rebuild_keys(&h.t, 0), 0);
  ASSERT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "EVEN"), 0);
  // Of the two EVEN records the one created first is found, so a rebuild also restores the order
  // of equal keys.
  EXPECT_EQ(h.current_id(), 2);
  ASSERT_EQ(ndb_close(&h.t, 0), 0);
  // A key file of another database is rebuilt too.
  ndb_write_empty_file(s.file("other.ctd").c_str());
  ndb_write_empty_file(s.file("other.ctk").c_str());
  {
    // Builds a second database from the same dictionary. Its key file is well formed and fits the
    // layout, but describes other data.
    Handle o;
    ASSERT_EQ(ndb_map_file(&o.t, 0, "ct11", 0, s.file("other.ctd").c_str()), 0);
    ASSERT_EQ(ndb_map_file(&o.t, 0, "ct11", 1, s.file("other.ctk").c_str()), 0);
    ASSERT_EQ(o.open(s, "ct11", "x"), 0);
    ASSERT_EQ(o.create_customer(99, "OTHER"), 0);
  }
  std::filesystem::copy_file(s.file("other.ctk"), s.file("ct11.ctk"),
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(h.open(s, "ct11", "s"), 0);
  // The foreign name is gone and the own names are back, so the keys were made anew from the data
  // file.
  EXPECT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "OTHER"), NDB_NOT_FOUND);
  ASSERT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "ODD"), 0);
  // This handle is open in shared mode, where others could be using the keys.
  EXPECT_EQ(ndb_rebuild_keys(&h.t, 0), NDB_ERR_NOT_EXCLUSIVE);
}

// ------------------------------------------------------------ sets

TEST_F(Ndb, SetsKeepOwnersMembersAndOrder) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  ASSERT_EQ(h.create_customer(1, "OWNER"), 0);
  NDB_ADDR owner = h.addr();
  // A set has its own current owner and member, separate from the current record. This call makes
  // the current customer the owner, and it stays the owner while calls are created below.
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, CUSTOMER_CALLS), 0);
  EXPECT_EQ(ndb_member_first(&h.t, 0, CUSTOMER_CALLS), NDB_END_OF_SET);
  // CUSTOMER_CALLS is sorted by CALL_ID whatever the connect order.
  for (int32_t id : {30, 10, 20, 25}) {
    Call c = call(id);
    ASSERT_EQ(ndb_record_create(&h.t, 0, CALL_REC, &c), 0);
    // Creating a record does not put it into a set; connecting is a step of its own.
    EXPECT_EQ(ndb_is_connected(&h.t, 0, CUSTOMER_CALLS), NDB_END_OF_SET);
    ASSERT_EQ(ndb_connect(&h.t, 0, CUSTOMER_CALLS), 0);
    EXPECT_EQ(ndb_is_connected(&h.t, 0, CUSTOMER_CALLS), 0);
    // A record can be in a given set just once.
    EXPECT_EQ(ndb_connect(&h.t, 0, CUSTOMER_CALLS), NDB_ERR_CONNECTED);
  }
  // Lists the call IDs of a set in either direction. It makes each member current, so callers must
  // pick their record again afterwards.
  auto members = [&](int32_t set, bool forward) {
    std::vector<int32_t> ids;
    int st = forward ? ndb_member_first(&h.t, 0, set) : ndb_member_last(&h.t, 0, set);
    for (; st == 0; st = forward ? ndb_member_next(&h.t, 0, set) : ndb_member_prev(&h.t, 0, set)) {
      int32_t id;
      EXPECT_EQ(ndb_field_read(&h.t, 0, CALL_ID, &id), 0);
      ids.push_back(id);
    }
    EXPECT_EQ(st, NDB_END_OF_SET);
    return ids;
  };
  EXPECT_EQ(members(CUSTOMER_CALLS, true), (std::vector<int32_t>{10, 20, 25, 30}));
  EXPECT_EQ(members(CUSTOMER_CALLS, false), (std::vector<int32_t>{30, 25, 20, 10}));

  // Texts of a call, appended last.
  ASSERT_EQ(ndb_member_first(&h.t, 0, CUSTOMER_CALLS), 0);  // call 10
  NDB_ADDR call10 = h.addr();
  // Call 10 is a member of one set and now becomes the owner of another. This has to happen before
  // the first text is created, since that becomes current instead.
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, CALL_INSTANCE), 0);
  for (const char* line : {"one", "two", "three"}) {
    // Zeroed first, so that the bytes behind the text are defined.
    Text t{};
    std::strcpy(t.line, line);
    ASSERT_EQ(ndb_record_create(&h.t, 0, TEXT_REC, &t), 0);
    ASSERT_EQ(ndb_connect(&h.t, 0, CALL_INSTANCE), 0);
  }
  // Joins the texts of the current owner with bars, so that order and number show in one
  // comparison. It moves the current member to the end of the set.
  auto lines = [&]() {
    std::string all;
    for (int st = ndb_member_first(&h.t, 0, CALL_INSTANCE); st == 0;
         st = ndb_member_next(&h.t, 0, CALL_INSTANCE)) {
      char line[220];
      EXPECT_EQ(ndb_field_read(&h.t, 0, LINE, line), 0);
      all += std::string(line) + "|";
    }
    return all;
  };
  EXPECT_EQ(lines(), "one|two|three|");
  // Goes from the text read last back up to its call.
  ASSERT_EQ(ndb_owner_make_current(&h.t, 0, CALL_INSTANCE), 0);
  EXPECT_EQ(h.addr(), call10);
  int32_t owner_id;
  // Reads from the owner of the set, not from the current record. The field must therefore belong
  // to the customer, which is why CALL_ID is refused next.
  ASSERT_EQ(ndb_owner_field_read(&h.t, 0, CUSTOMER_ID, CUSTOMER_CALLS, &owner_id), 0);
  EXPECT_EQ(owner_id, 1);
  EXPECT_EQ(ndb_owner_field_read(&h.t, 0, CALL_ID, CUSTOMER_CALLS, &owner_id), NDB_ERR_FIELD);

  // The member's owner becomes the set's owner; disconnect keeps the record current and the place.
  ASSERT_EQ(ndb_member_first(&h.t, 0, CALL_INSTANCE), 0);
  ASSERT_EQ(ndb_member_next(&h.t, 0, CALL_INSTANCE), 0);  // "two"
  NDB_ADDR two = h.addr();
  // The address is a customer's, while this set is owned by calls, so the type does not fit.
  EXPECT_EQ(ndb_owner_from_address(&h.t, 0, CALL_INSTANCE, owner), NDB_ERR_WRONG_TYPE);
  ASSERT_EQ(ndb_owner_from_address(&h.t, 0, CUSTOMER_CALLS, owner), 0);
  // Works from the record to the set: "two" is still current and becomes the member position,
  // which the disconnect then acts on.
  ASSERT_EQ(ndb_member_from_current(&h.t, 0, CALL_INSTANCE), 0);
  ASSERT_EQ(ndb_disconnect(&h.t, 0, CALL_INSTANCE), 0);
  EXPECT_EQ(h.addr(), two);
  EXPECT_EQ(ndb_is_connected(&h.t, 0, CALL_INSTANCE), NDB_END_OF_SET);
  EXPECT_EQ(ndb_member_from_current(&h.t, 0, CALL_INSTANCE), NDB_END_OF_SET);
  // The position is the gap that "two" left between "one" and "three", so the next member is
  // "three".
  ASSERT_EQ(ndb_member_next(&h.t, 0, CALL_INSTANCE), 0);
  char line[220];
  ASSERT_EQ(ndb_field_read(&h.t, 0, LINE, line), 0);
  EXPECT_STREQ(line, "three");
  EXPECT_EQ(lines(), "one|three|");

  // An owner with members cannot be deleted; a deleted member leaves its set.
  ASSERT_EQ(ndb_owner_make_current(&h.t, 0, CALL_INSTANCE), 0);
  // The texts would otherwise be left without an owner.
  EXPECT_EQ(ndb_record_delete(&h.t, 0), NDB_ERR_HAS_MEMBERS);
  ASSERT_EQ(ndb_member_first(&h.t, 0, CALL_INSTANCE), 0);
  // Deletes "one" without disconnecting it first; the list closes up by itself.
  ASSERT_EQ(ndb_record_delete(&h.t, 0), 0);
  EXPECT_EQ(lines(), "three|");
  // The delete left no current record, so call 10 is picked again by its address.
  ASSERT_EQ(ndb_set_current_address(&h.t, 0, call10), 0);
  ASSERT_EQ(ndb_member_from_current(&h.t, 0, CUSTOMER_CALLS), 0);
  // Calls are the member side of this set and cannot own it.
  EXPECT_EQ(ndb_owner_from_current(&h.t, 0, CUSTOMER_CALLS), NDB_ERR_WRONG_TYPE);
  EXPECT_EQ(ndb_connect(&h.t, 0, 20002), NDB_ERR_SET);
  EXPECT_EQ(ndb_disconnect(&h.t, 0, CUSTOMER_CALLS), 0);
  // The first disconnect used up the current member, so there is none to remove.
  EXPECT_EQ(ndb_disconnect(&h.t, 0, CUSTOMER_CALLS), NDB_ERR_NO_MEMBER);
  EXPECT_EQ(members(CUSTOMER_CALLS, true), (std::vector<int32_t>{20, 25, 30}));
}

TEST_F(Ndb, SystemSetsNeedNoOwner) {
  Handle h;
  ASSERT_EQ(h.open(s, "cb11", "x"), 0);
  const int32_t SCHEMA_REC = 10001, SCHEMA_DEF = 1000, SCHEMA_DEF_SET = 20000;
  for (const char* chunk : {"(defschema a", " (is-a b))"}) {
    // Zeroed, because the buffer goes in as the complete record.
    char buf[84] = {};
    std::strcpy(buf, chunk);
    ASSERT_EQ(ndb_record_create(&h.t, 0, SCHEMA_REC, buf), 0);
    // No owner was chosen before: the set belongs to the system record, which is there from the
    // start.
    ASSERT_EQ(ndb_connect(&h.t, 0, SCHEMA_DEF_SET), 0);
  }
  // Closing forgets the positions. The set must be usable straight after opening, again without
  // choosing an owner.
  ASSERT_EQ(ndb_close(&h.t, 0), 0);
  ASSERT_EQ(h.open(s, "cb11", "x"), 0);
  std::string text;
  for (int st = ndb_member_first(&h.t, 0, SCHEMA_DEF_SET); st == 0;
       st = ndb_member_next(&h.t, 0, SCHEMA_DEF_SET)) {
    char buf[84];
    ASSERT_EQ(ndb_field_read(&h.t, 0, SCHEMA_DEF, buf), 0);
    // The pieces join to the original text only if they come back in the order in which they were
    // connected.
    text += buf;
  }
  EXPECT_EQ(text, "(defschema a (is-a b))");
  // The test never created this record. It can be made current like others, but not deleted.
  ASSERT_EQ(ndb_record_first(&h.t, 0, 10002), 0);  // the system record itself
  EXPECT_EQ(ndb_record_delete(&h.t, 0), NDB_ERR_RECORD_TYPE);
}

// ------------------------------------------------------------ stamps

TEST_F(Ndb, StampsTellChangedAndDeletedRecords) {
  // Two users of one database in the same process, so that one can change what the other has
  // looked at.
  Handle h, other;
  ASSERT_EQ(h.open(s, "ct11", "s", "ME"), 0);
  ASSERT_EQ(other.open(s, "ct11", "s", "YOU"), 0);
  ASSERT_EQ(h.create_customer(1, "A"), 0);
  NDB_ADDR a = h.addr();
  NDB_STAMP kept;
  ASSERT_EQ(ndb_current_stamp(&h.t, 0, &kept), 0);
  EXPECT_NE(kept, 0u);
  // The check takes an address, so the other user needs no current record for it.
  EXPECT_EQ(ndb_check_stamp(&other.t, 0, a, kept), 0);
  // The other user writes the record: the kept stamp is now old.
  ASSERT_EQ(ndb_set_current_address(&other.t, 0, a), 0);
  ASSERT_EQ(ndb_field_write(&other.t, 0, FIRST_NAME, "X"), 0);
  EXPECT_EQ(ndb_check_stamp(&h.t, 0, a, kept), NDB_CHANGED);
  NDB_STAMP now;
  // The first user's current record is still the customer, and its stamp is read from the stored
  // record, not remembered from before.
  ASSERT_EQ(ndb_current_stamp(&h.t, 0, &now), 0);
  EXPECT_NE(now, kept);
  EXPECT_EQ(ndb_set_reference_stamp(&h.t, 0, now), 0);
  EXPECT_EQ(ndb_check_stamp(&h.t, 0, a, now), 0);
  // Connecting members does not change the owner's stamp.
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, CUSTOMER_CALLS), 0);
  // The new call is the current record from here on, while the customer is reached through its
  // address or as the owner.
  Call c = call(5);
  ASSERT_EQ(ndb_record_create(&h.t, 0, CALL_REC, &c), 0);
  ASSERT_EQ(ndb_connect(&h.t, 0, CUSTOMER_CALLS), 0);
  EXPECT_EQ(ndb_check_stamp(&h.t, 0, a, now), 0);
  EXPECT_EQ(ndb_set_owner_reference_stamp(&h.t, 0, CUSTOMER_CALLS, now), 0);
  // Deleted by the other user.
  ASSERT_EQ(ndb_disconnect(&h.t, 0, CUSTOMER_CALLS), 0);
  ASSERT_EQ(ndb_record_delete(&other.t, 0), 0);
  // A deleted record is told apart from a changed one.
  EXPECT_EQ(ndb_check_stamp(&h.t, 0, a, now), NDB_DELETED);
  EXPECT_EQ(ndb_set_current_address(&h.t, 0, a), NDB_DELETED);
  // Unstamped records: the check only tells whether they exist.
  Text t{};
  ASSERT_EQ(ndb_record_create(&h.t, 0, TEXT_REC, &t), 0);
  // Texts carry no stamp, so any number passes as long as the record exists.
  EXPECT_EQ(ndb_check_stamp(&h.t, 0, h.addr(), 12345), 0);
  EXPECT_EQ(ndb_reserved_129(&h.t, 0), 0);
}

// ------------------------------------------------------------ transactions

TEST_F(Ndb, AFailureInsideATransactionRollsItAllBack) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "s"), 0);
  ASSERT_EQ(h.create_customer(1, "KEEP"), 0);
  errors_seen.clear();
  ASSERT_EQ(ndb_set_error_callback(&h.t, 0, record_error), 0);
  // A transaction that fails part-way leaves nothing of itself.
  ASSERT_EQ(ndb_begin(&h.t, 0, "flush record"), 0);
  ASSERT_EQ(h.lock('w'), 0);
  ASSERT_EQ(h.create_customer(2, "GONE"), 0);
  ASSERT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "KEEP"), 0);
  ASSERT_EQ(ndb_record_delete(&h.t, 0), 0);
  // The delete left no current record, so this read fails, and an error of this kind marks the
  // whole transaction as failed.
  EXPECT_EQ(ndb_field_read(&h.t, 0, 1099, nullptr), NDB_ERR_NO_CURRENT);
  // Ending a transaction normally commits. After an error it rolls back instead and says so, which
  // reaches the callback as a second entry.
  EXPECT_EQ(ndb_end(&h.t, 0), NDB_ERR_ROLLED_BACK);
  EXPECT_EQ(errors_seen, (std::vector<int>{NDB_ERR_NO_CURRENT, NDB_ERR_ROLLED_BACK}));
  int32_t id = 2;
  // Both directions are checked: the created record is gone and the deleted one is back.
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), NDB_NOT_FOUND);
  EXPECT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "KEEP"), 0);
  // A read lock does not allow writes.
  ASSERT_EQ(ndb_begin(&h.t, 0, "find or create record"), 0);
  ASSERT_EQ(h.lock('r'), 0);
  // Finding nothing is a warning; reading under the read lock is allowed.
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), NDB_NOT_FOUND);
  EXPECT_EQ(h.create_customer(3, "X"), NDB_ERR_NOT_LOCKED);
  // Aborting succeeds even after the error, because undoing is what the caller asked for. Ending
  // would report a rollback.
  ASSERT_EQ(ndb_abort(&h.t, 0), 0);
  // Upgrading works; warnings do not undo the transaction.
  ASSERT_EQ(ndb_begin(&h.t, 0, "find or create record"), 0);
  ASSERT_EQ(h.lock('r'), 0);
  ASSERT_EQ(h.lock('w'), 0);
  ASSERT_EQ(h.create_customer(3, "X"), 0);
  // A duplicate is a warning, so the commit below still keeps the first record 3.
  EXPECT_EQ(h.create_customer(3, "Y"), NDB_DUPLICATE);
  ASSERT_EQ(ndb_commit(&h.t, 0), 0);
  id = 3;
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), 0);
  // Abort undoes writes on purpose.
  ASSERT_EQ(ndb_begin(&h.t, 0, "t"), 0);
  ASSERT_EQ(h.lock('w'), 0);
  // The record deleted here is number 3, made current by the find before the transaction.
  ASSERT_EQ(ndb_record_delete(&h.t, 0), 0);
  ASSERT_EQ(ndb_abort(&h.t, 0), 0);
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), 0);
  // Misuse.
  EXPECT_EQ(ndb_commit(&h.t, 0), NDB_ERR_NO_TRANSACTION);
  EXPECT_EQ(h.lock('r'), NDB_ERR_NO_TRANSACTION);
  ASSERT_EQ(ndb_begin(&h.t, 0, "t"), 0);
  EXPECT_EQ(h.lock('q'), NDB_ERR_LOCK_PACKET);
  // Type 10004 does not exist in this dictionary, so the lock request is refused although 10000 is
  // valid.
  EXPECT_EQ(h.lock('r', {10000, 10004}), NDB_ERR_LOCK_PACKET);
  // A count of 1 with no list behind it.
  EXPECT_EQ(ndb_lock(&h.t, 0, 1, nullptr), NDB_ERR_ARGUMENT);
  // The refused lock requests count as errors too, so even this transaction without writes ends as
  // rolled back.
  EXPECT_EQ(ndb_end(&h.t, 0), NDB_ERR_ROLLED_BACK);
}

TEST_F(Ndb, NestedTransactionsKeepTheOuterLock) {
  Handle h, other;
  ASSERT_EQ(h.open(s, "ct11", "s", "ME"), 0);
  ASSERT_EQ(other.open(s, "ct11", "s", "YOU"), 0);
  // A long read lock, with a write transaction inside it.
  ASSERT_EQ(ndb_begin(&h.t, 0, "random lock"), 0);
  ASSERT_EQ(h.lock('r'), 0);
  ASSERT_EQ(ndb_begin(&h.t, 0, "flush record"), 0);
  // The inner transaction raises the lock from reading to writing. That works because the other
  // user holds none.
  ASSERT_EQ(h.lock('w'), 0);
  ASSERT_EQ(h.create_customer(9, "INNER"), 0);
  ASSERT_EQ(ndb_commit(&h.t, 0), 0);
  // The inner commit is durable and visible; the outer read lock still holds.
  int32_t id = 9;
  ASSERT_EQ(ndb_begin(&other.t, 0, "find record"), 0);
  // Succeeds only because the inner commit took the write lock back to the outer read lock.
  ASSERT_EQ(other.lock('r'), 0);
  EXPECT_EQ(ndb_key_find(&other.t, 0, CUSTOMER_ID, &id), 0);
  ASSERT_EQ(ndb_end(&other.t, 0), 0);
  ASSERT_EQ(ndb_begin(&other.t, 0, "flush record"), 0);
  // The outer read lock still blocks a writer. The time-out is a warning, so ending the
  // transaction below returns 0.
  EXPECT_EQ(other.lock('w'), NDB_LOCK_TIMEOUT);
  ASSERT_EQ(ndb_end(&other.t, 0), 0);
  ASSERT_EQ(ndb_end(&h.t, 0), 0);  // releases the read lock
  ASSERT_EQ(ndb_begin(&other.t, 0, "flush record"), 0);
  EXPECT_EQ(other.lock('w'), 0);
  ASSERT_EQ(ndb_end(&other.t, 0), 0);
}

// ------------------------------------------------------------ the repository's use

TEST_F(Ndb, OneUserModeWorksWithoutTransactions) {
  Handle h;
  std::string data = s.file("~keld1234.tmp"), keys = s.file("~kelk1234.tmp");
  ndb_write_empty_file(data.c_str());
  ndb_write_empty_file(keys.c_str());
  // Options are bits: turning off 2 and turning on 64 leaves exactly 64.
  ASSERT_EQ(ndb_options_off(&h.t, 0, 2), 0);
  ASSERT_EQ(ndb_options_on(&h.t, 0, 64), 0);
  EXPECT_EQ(ndb_options(&h.t), 64u);
  ASSERT_EQ(ndb_map_file(&h.t, 0, "app", 0, data.c_str()), 0);
  ASSERT_EQ(ndb_map_file(&h.t, 0, "app", 1, keys.c_str()), 0);
  ASSERT_EQ(h.open(s, "app", "o", ""), 0);
  // The constants follow the dictionary's numbering: field 2000 is the first of record 10002, and
  // 3001 is the second of record 10003.
  const int32_t HOMEREC = 10000, TEXTREC = 10001, CTYPE = 10002, FILEREC = 10003, CONSTRUCT = 10004;
  const int32_t STYPEFLAGS = 2000, SZFILENAME = 3001, SZUNIQUENAME = 4002;
  const int32_t CONSTRUCTTYPESET = 20000, PRINTFORMSET = 20001;
  EXPECT_EQ(ndb_record_first(&h.t, 0, HOMEREC), NDB_NOT_FOUND);
  int16_t zero = 0;
  // Written without a transaction or a lock request, like the rest of this test.
  ASSERT_EQ(ndb_record_create(&h.t, 0, HOMEREC, &zero), 0);
  for (int16_t type = 1; type <= 6; ++type) ASSERT_EQ(ndb_record_create(&h.t, 0, CTYPE, &type), 0);
  // Store a construct with a print form of three pieces.
#pragma pack(push, 1)
  struct Construct { int16_t file, type; char name[26]; } con{};
  // Packing matters: File takes 2 + 13 = 15 bytes and would be padded to 16 without it, while
  // Construct takes 2 + 2 + 26 = 30, the size of its record.
  struct File { int16_t id; char name[13]; };
#pragma pack(pop)
  con.type = 4;
  std::strcpy(con.name, "MY-SCHEMA");
  ASSERT_EQ(ndb_record_create(&h.t, 0, CONSTRUCT, &con), 0);
  // The construct has to become the owner now, because each text created below replaces it as the
  // current record.
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, PRINTFORMSET), 0);
  for (const char* piece : {"(defschema my-schema", " (is-a thing)", ")"}) {
    char line[42] = {};
    std::strcpy(line, piece);
    ASSERT_EQ(ndb_record_create(&h.t, 0, TEXTREC, line), 0);
    ASSERT_EQ(ndb_connect(&h.t, 0, PRINTFORMSET), 0);
  }
  int16_t type = 4;
  // Finds the type record with the value 4 and then makes it the owner of the constructs of that
  // type.
  ASSERT_EQ(ndb_key_find(&h.t, 0, STYPEFLAGS, &type), 0);
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, CONSTRUCTTYPESET), 0);
  // The construct must be current again before connecting, since the type record took that place.
  // The owner chosen above stays.
  ASSERT_EQ(ndb_key_find(&h.t, 0, SZUNIQUENAME, "MY-SCHEMA"), 0);
  ASSERT_EQ(ndb_is_connected(&h.t, 0, CONSTRUCTTYPESET), NDB_END_OF_SET);
  ASSERT_EQ(ndb_connect(&h.t, 0, CONSTRUCTTYPESET), 0);
  // Export files in name order.
  for (const char* name : {"RULES.KEL", "ALPHA.KEL"}) {
    File f{};
    // The ID is just the first letter's code, enough to keep the two files apart.
    f.id = static_cast<int16_t>(name[0]);
    std::strcpy(f.name, name);
    ASSERT_EQ(ndb_record_create(&h.t, 0, FILEREC, &f), 0);
  }
  char fname[13];
  // ALPHA.KEL comes first although it was created second, so the key sets the order.
  ASSERT_EQ(ndb_key_first(&h.t, 0, SZFILENAME), 0);
  ASSERT_EQ(ndb_field_read(&h.t, 0, SZFILENAME, fname), 0);
  EXPECT_STREQ(fname, "ALPHA.KEL");
  ASSERT_EQ(ndb_close(&h.t, 0), 0);
  // Reopen the copy: the construct and its text are there.
  ASSERT_EQ(h.open(s, "app", "o", ""), 0);
  // The way back to the text: type 4 is found by key and owns the construct, which becomes current
  // as the first member and then owns the text lines.
  ASSERT_EQ(ndb_key_find(&h.t, 0, STYPEFLAGS, &type), 0);
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, CONSTRUCTTYPESET), 0);
  ASSERT_EQ(ndb_member_first(&h.t, 0, CONSTRUCTTYPESET), 0);
  ASSERT_EQ(ndb_owner_from_current(&h.t, 0, PRINTFORMSET), 0);
  std::string text;
  for (int st = ndb_member_first(&h.t, 0, PRINTFORMSET); st == 0;
       st = ndb_member_next(&h.t, 0, PRINTFORMSET)) {
    char line[42];
    // Reads the complete record, whose 42 bytes match the buffer.
    ASSERT_EQ(ndb_record_read(&h.t, 0, line), 0);
    text += line;
  }
  EXPECT_EQ(text, "(defschema my-schema (is-a thing))");
}

}  // namespace

namespace {

// Random finds, steps, creations, deletions and key changes against a model
// of one key that allows duplicates.
TEST_F(Ndb, KeyPositionsFollowAModel) {
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  // Pairs of name and address sort as the key should: by name first, then by creation, since
  // addresses grow.
  std::set<std::pair<std::string, NDB_ADDR>> model;
  // Unset means that the key has not been used yet, On that the position is the entry in pos, and
  // Between that the last find failed. For Between, pos is the name with address 0, just before
  // any real entry of that name.
  enum { Unset, On, Between } state = Unset;
  std::pair<std::string, NDB_ADDR> pos;
  // The current record is followed apart from the key position, because creating and deleting
  // change the one without the other. 0 means none.
  NDB_ADDR current = 0;
  // A fixed seed makes each run take the same steps, so a failing step number can be reproduced.
  unsigned seed = 12345;
  // A linear congruential generator that relies on unsigned wrap-around. The division drops the
  // low bits, which repeat quickly, before the remainder brings the value below n.
  auto rnd = [&](unsigned n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
  auto name = [&]() {
    // Few names, with the empty one and several prefixes, so that duplicates and near misses are
    // frequent.
    static const char* names[] = {"", "A", "AB", "ABC", "B", "BA", "C"};
    return std::string(names[rnd(7)]);
  };
  // One transaction spans the 600 steps, so the test also shows that positions hold among
  // uncommitted writes.
  ASSERT_EQ(ndb_begin(&h.t, 0, "model"), 0);
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    // Values 4 and 5 both reach the default case, so about a third of the steps move along the
    // key.
    switch (rnd(6)) {
      case 0: {  // create
        std::string n = name();
        // The step number gives a fresh unique ID, so a creation cannot fail as a duplicate. The
        // key position is left alone.
        ASSERT_EQ(h.create_customer(step + 1, n.c_str()), 0);
        current = h.addr();
        model.insert({n, current});
        break;
      }
      case 1: {  // delete the current record
        if (current == 0) break;
        // The position stays where it was, even when its own entry is deleted; pos then names a
        // place without an entry.
        ASSERT_EQ(ndb_record_delete(&h.t, 0), 0);
        for (auto it = model.begin(); it != model.end(); ++it)
          if (it->second == current) { model.erase(it); break; }
        current = 0;
        break;
      }
      case 2: {  // change the current record's key
        if (current == 0) break;
        std::string n = name();
        // Only the record moves in the key. The position keeps the old name, so a later step goes
        // on from the old place.
        ASSERT_EQ(ndb_field_write(&h.t, 0, LAST_NAME, n.c_str()), 0);
        for (auto it = model.begin(); it != model.end(); ++it)
          if (it->second == current) { model.erase(it); break; }
        model.insert({n, current});
        break;
      }
      case 3: {  // find
        std::string n = name();
        int st = ndb_key_find(&h.t, 0, LAST_NAME, n.c_str());
        // Address 0 sorts before real ones, so this is the first entry with the name, the one a
        // find must return.
        auto it = model.lower_bound({n, 0});
        if (it != model.end() && it->first == n) {
          ASSERT_EQ(st, 0);
          state = On;
          pos = *it;
          current = it->second;
        } else {
          ASSERT_EQ(st, NDB_NOT_FOUND);
          // A failed find moves the position but not the current record.
          state = Between;
          pos = {n, 0};
        }
        break;
      }
      default: {  // next or previous
        bool next = rnd(2) == 0;
        int st = next ? ndb_key_next(&h.t, 0, LAST_NAME) : ndb_key_prev(&h.t, 0, LAST_NAME);
        auto it = model.end();
        if (state == Unset) {
          // Without a position, next starts at the first entry and previous at the last. An empty
          // model has neither.
          it = next ? model.begin() : (model.empty() ? model.end() : std::prev(model.end()));
        } else if (next) {
          // The first entry strictly after pos. This also holds when pos itself has been deleted
          // or was not found.
          it = model.upper_bound(pos);
        } else {
          // The entry strictly before pos. With entries (A,5) and (B,9), a failed find of AB sets
          // pos to (AB,0): next gives B, and previous steps back from B to A.
          auto lb = model.lower_bound(pos);
          it = lb == model.begin() ? model.end() : std::prev(lb);
        }
        // At either end state, pos and current stay as they are, so the opposite step continues
        // from the same place.
        if (it == model.end()) {
          ASSERT_EQ(st, NDB_NOT_FOUND);
        } else {
          ASSERT_EQ(st, 0);
          state = On;
          pos = *it;
          current = it->second;
        }
        break;
      }
    }
    // Checked after each step, so a call that wrongly moves the current record is caught at once.
    // With no current record there is nothing to compare.
    if (current) {
      ASSERT_EQ(h.addr(), current);
    }
  }
  ASSERT_EQ(ndb_commit(&h.t, 0), 0);
}

}  // namespace
