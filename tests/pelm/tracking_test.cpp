// The call-tracking store: customers and calls through the handle, their
// fields, find, next and previous, flush and delete against other users, and
// two processes tracking calls in one database (also one killed mid-write).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include "pelm/internal.h"
#include "pelm_fixture.h"
#include "platform/win/testdriver.h"

namespace {

// Exercises the call-tracking store through handles that each hold a current customer and a
// current call. Finding or creating loads a record into the handle, field reads and writes work on
// that copy, and a flush carries it to the database, where another handle or process can see it. A
// call is created for the handle's current customer, so a customer must be found or created first.
// The report tests add a small known data set, and the process tests fork writers and then check
// the base from a newly opened handle.
constexpr int16_t kCustomer = 10001, kCall = 10003;

// Gives each test its own directory with the definition file, an empty base and h_ open as USER1.
// A test that needs a second user opens h2_ itself.
class TrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ndb_set_time_unit_ms(1);
    dir_ = pelm_test::make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/calls";
    // The directory goes in with its closing slash. The second call finds the definition already
    // there and returns -1.
    ASSERT_EQ(CTCREATEDBD((dir_ + "/").c_str()), 0);
    ASSERT_EQ(CTCREATEDBD((dir_ + "/").c_str()), -1);
    ASSERT_EQ(CTCREATE(path_.c_str()), 0);
    ASSERT_EQ(open(&h_, "USER1"), 0);
  }
  void TearDown() override {
    // A test that closes a handle itself must set it to null, or it would be closed a second time
    // here.
    if (h2_) CTCLOSE(h2_);
    if (h_) CTCLOSE(h_);
    // With an error code passed, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int open(CT_HANDLE* h, const char* user) { return CTOPEN(path_.c_str(), user, dir_.c_str(), h); }

  // Creates, names and flushes a customer, then reads its number back from the handle. The
  // customer stays current, so a new_call that follows belongs to it.
  int32_t new_customer(CT_HANDLE h, const char* last_name) {
    EXPECT_EQ(CTFINDORCREATERECORD(0, kCustomer, h), 0);
    EXPECT_EQ(CTWRITEFIELD(last_name, ct11::LAST_NAME, kCustomer, h), 0);
    EXPECT_EQ(CTFLUSHRECORD(kCustomer, 0, 1, h), 0);
    return i32(h, ct11::CUSTOMER_ID, kCustomer);
  }
  // Needs a current customer in the handle. The date is plain text and is stored as given, which
  // lets tests use marks such as "one".
  int32_t new_call(CT_HANDLE h, const char* date) {
    EXPECT_EQ(CTFINDORCREATERECORD(0, kCall, h), 0);
    EXPECT_EQ(CTWRITEFIELD(date, ct11::DATE, kCall, h), 0);
    EXPECT_EQ(CTFLUSHRECORD(kCall, 0, 1, h), 0);
    return i32(h, ct11::CALL_ID, kCall);
  }
  static int32_t i32(CT_HANDLE h, int32_t field, int16_t kind) {
    // Stays -1 if the read fails, so a failure cannot pass for a real number.
    int32_t v = -1;
    EXPECT_EQ(CTREADFIELD(&v, field, kind, h), 0) << field;
    return v;
  }
  static std::string text(CT_HANDLE h, int32_t field, int16_t kind) {
    // Large enough for the long LINE texts. Each call overwrites it, but the caller gets a
    // std::string copy.
    static char buf[8192];
    buf[0] = 0;
    EXPECT_EQ(CTREADFIELD(buf, field, kind, h), 0) << field;
    return buf;
  }

  std::string dir_, path_;
  CT_HANDLE h_ = nullptr, h2_ = nullptr;
};

TEST_F(TrackingTest, CustomersAndCallsAreNumberedStoredAndReadBack) {
  EXPECT_EQ(new_customer(h_, "Smith"), 1);
  EXPECT_EQ(new_customer(h_, "Jones"), 2);
  EXPECT_EQ(new_call(h_, "March 3, 1992"), 1);
  // Level 3, then status 2: both packed in CALL_STATUS.
  int32_t level = 3, status = 2;
  EXPECT_EQ(CTWRITEFIELD(&level, pelm::CT_FLD_LEVEL, kCall, h_), 0);
  EXPECT_EQ(CTWRITEFIELD(&status, ct11::CALL_STATUS, kCall, h_), 0);
  // The level sits in the top byte and the status below it: 3 << 24 with 2 gives 0x03000002.
  // Writing the status after the level must leave the level alone.
  EXPECT_EQ(h_->call.status, 0x03000002);
  EXPECT_EQ(i32(h_, ct11::CALL_STATUS, kCall), 2);
  EXPECT_EQ(i32(h_, pelm::CT_FLD_LEVEL, kCall), 3);
  std::string long_text(430, 'x');
  // The odd character at index 215, the middle of 430, would show up in the wrong place if the
  // pieces were joined in the wrong order.
  long_text[215] = 'y';
  EXPECT_EQ(CTWRITEFIELD(long_text.c_str(), ct11::LINE, kCall, h_), 0);
  EXPECT_EQ(CTFLUSHRECORD(kCall, 0, 1, h_), 0);
  // Texts are cut to their field; COUNTRY marks its bit.
  int16_t country = 49;
  EXPECT_EQ(CTWRITEFIELD(&country, ct11::COUNTRY, kCustomer, h_), 0);
  // Only the bit for COUNTRY is set, since the flush in new_customer cleared the one for the name.
  EXPECT_EQ(h_->customer_dirty, 1024u);
  EXPECT_EQ(CTWRITEFIELD("ABCDEFGHIJKLMNOPQRSTUVWXYZ", ct11::STATE, kCustomer, h_), 0);
  EXPECT_EQ(CTFLUSHRECORD(kCustomer, 0, 0, h_), 0);

  ASSERT_EQ(open(&h2_, "USER2"), 0);
  int32_t id = 2;
  ASSERT_EQ(CTFINDRECORD(&id, ct11::CUSTOMER_ID, kCustomer, 1, h2_), 0);
  EXPECT_EQ(text(h2_, ct11::LAST_NAME, kCustomer), "Jones");
  EXPECT_EQ(text(h2_, ct11::STATE, kCustomer), "AB");
  EXPECT_EQ(i32(h2_, ct11::CALL_ID, kCall), 1);  // its last call came with it
  EXPECT_EQ(text(h2_, ct11::LINE, kCall), long_text);
  EXPECT_EQ(text(h2_, ct11::DATE, kCall), "March 3, 1992");
  // 430 characters make two pieces.
  NDB_TASK* t = h2_->task;
  // Looks below the exports through the handle's own task: a transaction and a read lock first,
  // then the call is made owner by its database address and its members are counted until the walk
  // returns a non-zero status.
  ASSERT_EQ(ndb_begin(t, 0, "peek"), 0);
  ASSERT_TRUE(pelm::ct_read_lock(t));
  ASSERT_EQ(ndb_owner_from_address(t, 0, ct11::CALL_INSTANCE, h2_->call_dba), 0);
  int pieces = 0;
  for (int r = ndb_member_first(t, 0, ct11::CALL_INSTANCE); r == 0; r = ndb_member_next(t, 0, ct11::CALL_INSTANCE))
    ++pieces;
  ndb_end(t, 0);
  EXPECT_EQ(pieces, 2);
}

TEST_F(TrackingTest, FindsByNameExactOrNearestAndWalksWithWrapAround) {
  new_customer(h_, "ADAMS");
  new_customer(h_, "SMITH");
  new_customer(h_, "TAYLOR");
  // The fourth argument 1 asks for an exact match, and no customer is called SM. With 0 the search
  // takes the next name in order, SMITH, or the last one if the text sorts after them all, as ZZ
  // does.
  EXPECT_EQ(CTFINDRECORD("SM", ct11::LAST_NAME, kCustomer, 1, h_), 3);
  ASSERT_EQ(CTFINDRECORD("SM", ct11::LAST_NAME, kCustomer, 0, h_), 0);
  EXPECT_EQ(text(h_, ct11::LAST_NAME, kCustomer), "SMITH");
  ASSERT_EQ(CTFINDRECORD("ZZ", ct11::LAST_NAME, kCustomer, 0, h_), 0);
  EXPECT_EQ(text(h_, ct11::LAST_NAME, kCustomer), "TAYLOR");
  EXPECT_EQ(CTNEXTRECORD(kCustomer, h_), 0);
  EXPECT_EQ(text(h_, ct11::LAST_NAME, kCustomer), "ADAMS");
  EXPECT_EQ(CTPREVIOUSRECORD(kCustomer, h_), 0);
  EXPECT_EQ(text(h_, ct11::LAST_NAME, kCustomer), "TAYLOR");

  // Calls of one customer: next from the last wraps to the first.
  EXPECT_EQ(CTNEXTRECORD(kCall, h_), 5);
  // The declarations run from left to right, so c1 is the older call and c2 is left current. Next
  // therefore wraps to c1, and previous wraps back to c2.
  int32_t c1 = new_call(h_, "one"), c2 = new_call(h_, "two");
  EXPECT_EQ(CTNEXTRECORD(kCall, h_), 0);
  EXPECT_EQ(i32(h_, ct11::CALL_ID, kCall), c1);
  EXPECT_EQ(CTPREVIOUSRECORD(kCall, h_), 0);
  EXPECT_EQ(i32(h_, ct11::CALL_ID, kCall), c2);
  // A call found by number brings its customer.
  ASSERT_EQ(CTFINDRECORD("ADAMS", ct11::LAST_NAME, kCustomer, 1, h_), 0);
  // ADAMS was made current just before, so reading TAYLOR below proves that the find replaced the
  // customer.
  ASSERT_EQ(CTFINDRECORD(&c1, ct11::CALL_ID, kCall, 1, h_), 0);
  EXPECT_EQ(text(h_, ct11::LAST_NAME, kCustomer), "TAYLOR");
  EXPECT_EQ(text(h_, ct11::DATE, kCall), "one");
}

TEST_F(TrackingTest, StatusesOfMisuse) {
  char buf[64];
  int32_t zero = 0;
  // With no current customer both reading a field and creating a call give -12.
  EXPECT_EQ(CTREADFIELD(buf, ct11::LAST_NAME, kCustomer, h_), -12);
  EXPECT_EQ(CTFINDORCREATERECORD(0, kCall, h_), -12);
  // In a base without customers, next and a nearest find both answer 4.
  EXPECT_EQ(CTNEXTRECORD(kCustomer, h_), 4);
  EXPECT_EQ(CTFINDRECORD(&zero, ct11::CUSTOMER_ID, kCustomer, 0, h_), 4);
  EXPECT_EQ(CTFINDORCREATERECORD(0, 10002, h_), -23);
  EXPECT_EQ(CTCLOSE(nullptr), -7);
  new_customer(h_, "A");
  EXPECT_EQ(CTREADFIELD(buf, 1099, kCustomer, h_), -10);
  // Here a customer is current but has no call, which gives -25 instead of -12.
  EXPECT_EQ(CTREADFIELD(buf, ct11::DATE, kCall, h_), -25);
  // The handle accepts the changed number. It is the flush that refuses it with -11, even with
  // force.
  EXPECT_EQ(CTWRITEFIELD(&zero, ct11::CUSTOMER_ID, kCustomer, h_), 0);
  EXPECT_EQ(CTFLUSHRECORD(kCustomer, 0, 1, h_), -11);
}

TEST_F(TrackingTest, OtherUsersDeletionsAndChanges) {
  int32_t cust = new_customer(h_, "SMITH");
  int32_t call = new_call(h_, "first");
  ASSERT_EQ(open(&h2_, "USER2"), 0);
  // Finding the customer also loads its last call, so the write through h2_ below changes the same
  // call that h_ holds.
  ASSERT_EQ(CTFINDRECORD(&cust, ct11::CUSTOMER_ID, kCustomer, 1, h2_), 0);

  // A change by the other user is reported; with force it is overwritten.
  ASSERT_EQ(CTWRITEFIELD("theirs", ct11::DATE, kCall, h2_), 0);
  ASSERT_EQ(CTFLUSHRECORD(kCall, 0, 1, h2_), 0);
  ASSERT_EQ(CTWRITEFIELD("mine", ct11::DATE, kCall, h_), 0);
  EXPECT_EQ(CTFLUSHRECORD(kCall, 0, 0, h_), 2);
  // With the second argument 1 the other user's change is still reported as 2, although force is
  // given too.
  EXPECT_EQ(CTFLUSHRECORD(kCall, 1, 1, h_), 2);

  // A call deleted by the other user and flushed with force comes back under
  // a new number, reachable among the customer's calls.
  ASSERT_EQ(CTFINDRECORD(&call, ct11::CALL_ID, kCall, 1, h2_), 0);
  ASSERT_EQ(CTDELETERECORD(kCall, 0, 1, h2_), 0);
  // Without force a deleted record is reported as 1, apart from the 2 of a changed one.
  EXPECT_EQ(CTFLUSHRECORD(kCall, 0, 0, h_), 1);
  ASSERT_EQ(CTFLUSHRECORD(kCall, 0, 1, h_), 0);
  int32_t again = i32(h_, ct11::CALL_ID, kCall);
  EXPECT_EQ(again, 2);
  // The second handle finds the customer again to pick up its last call, which is now the one
  // stored anew.
  ASSERT_EQ(CTFINDRECORD(&cust, ct11::CUSTOMER_ID, kCustomer, 1, h2_), 0);
  EXPECT_EQ(i32(h2_, ct11::CALL_ID, kCall), again);
  EXPECT_EQ(text(h2_, ct11::DATE, kCall), "mine");

  // A customer deleted by the other user: no call is made for it, and the
  // last call number stays as it was.
  ASSERT_EQ(CTDELETERECORD(kCustomer, 0, 1, h2_), 0);
  EXPECT_EQ(CTFINDORCREATERECORD(0, kCall, h_), -26);
  EXPECT_EQ(CTFINDRECORD(&again, ct11::CALL_ID, kCall, 1, h2_), 3);  // its calls went with it
  ASSERT_EQ(CTFINDORCREATERECORD(0, kCustomer, h2_), 0);
  ASSERT_EQ(CTFINDORCREATERECORD(0, kCall, h2_), 0);
  // Calls 1 and 2 are gone, but their numbers are not given out again, and the create refused with
  // -26 above used none. The next call is therefore 3.
  EXPECT_EQ(i32(h2_, ct11::CALL_ID, kCall), 3);
}

// ---- search and report ------------------------------------------------------

class TrackingReport : public TrackingTest {
 protected:
  // Smith (initial J) with calls 1 (resolved, March 3, 1992) and 2 (referred
  // to Ann, level 4, May 1, 1992); Jones without calls.
  void SetUp() override {
    // Opens h_, which all the steps below write through.
    TrackingTest::SetUp();
    new_customer(h_, "Smith");
    // The initial is written from a single byte, not from a text.
    int8_t j = 'J';
    ASSERT_EQ(CTWRITEFIELD(&j, ct11::MIDDLE_INITIAL, kCustomer, h_), 0);
    ASSERT_EQ(CTWRITEFIELD("Ann", ct11::FIRST_NAME, kCustomer, h_), 0);
    ASSERT_EQ(CTFLUSHRECORD(kCustomer, 0, 0, h_), 0);
    new_call(h_, "March 3, 1992");
    // No status or level is written for this call, so it keeps zeros, which the report prints as
    // Resolved and 0.
    ASSERT_EQ(CTWRITEFIELD("The printer jams.", ct11::LINE, kCall, h_), 0);
    ASSERT_EQ(CTFLUSHRECORD(kCall, 0, 0, h_), 0);
    new_call(h_, "May 1, 1992");
    int32_t referred = 2, level = 4;
    ASSERT_EQ(CTWRITEFIELD(&referred, ct11::CALL_STATUS, kCall, h_), 0);
    ASSERT_EQ(CTWRITEFIELD(&level, pelm::CT_FLD_LEVEL, kCall, h_), 0);
    ASSERT_EQ(CTWRITEFIELD("Ann", ct11::REFERRED, kCall, h_), 0);
    ASSERT_EQ(CTFLUSHRECORD(kCall, 0, 0, h_), 0);
    // Comes last, so the setup ends with Jones current and no call beside her.
    new_customer(h_, "Jones");
  }
  // Runs one report with the given criteria and returns its status. The path goes in without an
  // extension, and written() then opens whatever name file_ holds, so call this first.
  int report(const char* text, const char* field, const char* dates, const char* levels, const char* statuses,
             const char* calls = "1") {
    std::strcpy(file_, (dir_ + "/track").c_str());
    // Removes the report of an earlier run, so that written() cannot read an old one.
    std::remove((dir_ + "/track.RPT").c_str());
    return CTIREPORTGENERATION(0, file_, text, field, dates, levels, statuses, "", calls, h_);
  }
  std::string written() {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    // Skips to just after the first blank line, because the date in the header would differ from
    // day to day.
    return all.substr(all.find("\n\n") + 2);  // after the date header
  }
  // Holds the path passed to the report, and afterwards the name of the file to read.
  char file_[400];
  // Two lines, first and last date. These values set no limit, as the report with every other
  // criterion empty lists both calls.
  const char* const kNoDates = "0/0/1900\n0/0/1900\n";
};

TEST_F(TrackingReport, CriteriaSelectCustomersAndCalls) {
  // Keeps the message boxes the report raises, so their texts can be checked.
  win::TestDriver d;
  ASSERT_EQ(report("", "", kNoDates, "", ""), 0);
  // Calls are listed newest first, so 2 comes before 1. The ASSIGNED TO line appears only for the
  // call that has a REFERRED text, and Jones is listed without calls.
  EXPECT_EQ(written(),
            "CUSTOMER ID : 1\nAnn J. Smith\n\n"
            "    CALL ID     : 2\n    DATE        : May 1, 1992\n    ASSIGNED TO : Ann\n"
            "    STATUS      : Referred\n    LEVEL       : 4\n\n"
            "    CALL ID     : 1\n    DATE        : March 3, 1992\n    STATUS      : Resolved\n"
            "    LEVEL       : 0\n        The printer jams.\n\n"
            "CUSTOMER ID : 2\nJones\n\n\n");
  // Each row pairs its criteria with one text that must be in the report and one that must not, so
  // a filter that lets everything through fails as well as one that lets nothing through.
  struct Case {
    const char *text, *field, *dates, *levels, *statuses, *calls, *expect_in, *expect_out;
  } const cases[] = {
      {"j", "", kNoDates, "", "03", "1", "CALL ID     : 1", "Jones"},  // a call criterion leaves Jones out
      {"", "", "3/1/1992\n3/31/1992\n", "", "", "1", "CALL ID     : 1", "CALL ID     : 2"},
      {"", "", kNoDates, "4", "", "1", "CALL ID     : 2", "CALL ID     : 1"},
      {"jams", "Call Record", kNoDates, "", "", "1", "CALL ID     : 1", "CALL ID     : 2"},
      {"ann", "First Name", kNoDates, "", "", "0", "Ann J. Smith", "CALL ID"},  // calls left out
      {"2", "Customer ID", kNoDates, "", "", "1", "Jones", "Smith"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(report(c.text, c.field, c.dates, c.levels, c.statuses, c.calls), 0) << c.field << c.dates;
    std::string w = written();
    EXPECT_NE(w.find(c.expect_in), std::string::npos) << w;
    EXPECT_EQ(w.find(c.expect_out), std::string::npos) << w;
  }
  // Customers pass by middle initial ignoring case.
  ASSERT_EQ(CTCLEARSEARCHFIELDS(h_), 0);
  ASSERT_EQ(CTWRITESEARCHFIELD("j", ct11::MIDDLE_INITIAL, 0, kCustomer, h_), 0);
  int32_t one = 1;
  ASSERT_EQ(CTFINDRECORD(&one, ct11::CUSTOMER_ID, kCustomer, 0, h_), 0);
  // A 1 as second argument tests from the current record, here Smith. The 0 below goes on to the
  // next, and Jones has no initial, so 3 reports that nothing more was found.
  EXPECT_EQ(CTSEARCHRECORD(kCustomer, 1, h_), 0);
  EXPECT_EQ(CTSEARCHRECORD(kCustomer, 0, h_), 3);
  // A date criterion without its formats cannot be tested.
  ASSERT_EQ(CTCLEARSEARCHFIELDS(h_), 0);
  ASSERT_EQ(CTWRITESEARCHFIELD("3/1/1992", 6004, 0, kCall, h_), 0);
  ASSERT_EQ(CTFINDRECORD(&one, ct11::CUSTOMER_ID, kCustomer, 0, h_), 0);
  EXPECT_EQ(CTSEARCHRECORD(kCall, 1, h_), -29);
  EXPECT_EQ(CTWRITESEARCHFIELD("x", 4711, 0, kCall, h_), -10);
  EXPECT_EQ(CTWRITESEARCHFIELD("x", 0, 0, 10002, h_), -23);
  // Nothing passes; a status outside 0 to 3 never does.
  d.clear_boxes();
  EXPECT_EQ(report("", "", kNoDates, "", "2"), 3);
  EXPECT_EQ(d.boxes().back().text, "No record found that satisfy your selecion criteria.");
  EXPECT_TRUE(d.ok());
}

TEST_F(TrackingReport, EmptyBaseAndTheCallersEditsKept) {
  win::TestDriver d;
  int32_t one = 1;
  ASSERT_EQ(CTFINDRECORD(&one, ct11::CUSTOMER_ID, kCustomer, 1, h_), 0);
  // Left unflushed on purpose: the report walks the records through this same handle and must give
  // back the edited name, its dirty bit and the current call.
  ASSERT_EQ(CTWRITEFIELD("Smythe", ct11::LAST_NAME, kCustomer, h_), 0);
  ASSERT_EQ(report("", "", kNoDates, "", ""), 0);
  EXPECT_EQ(text(h_, ct11::LAST_NAME, kCustomer), "Smythe");
  EXPECT_EQ(h_->customer_dirty, 1u);
  EXPECT_EQ(i32(h_, ct11::CALL_ID, kCall), 2);

  ASSERT_EQ(CTCREATE((dir_ + "/empty").c_str()), 0);
  // The second base shares the directory's definition file, so only CTCREATE is needed for it.
  ASSERT_EQ(CTOPEN((dir_ + "/empty").c_str(), "USER2", dir_.c_str(), &h2_), 0);
  std::strcpy(file_, (dir_ + "/e").c_str());
  EXPECT_EQ(CTIREPORTGENERATION(0, file_, "", "", kNoDates, "", "", "", "1", h2_), 4);
  EXPECT_EQ(d.boxes().back().text, "The Tracking Base is empty.");
}

// ---- two processes ---------------------------------------------------------

// Runs FN in a child process; returns its pid.
template <class Fn>
pid_t spawn(Fn fn) {
  pid_t pid = fork();
  // The child leaves through _exit with the result of FN, so it never returns into the test runner
  // or runs the parent's exit handlers. The result must fit in an exit code.
  if (pid == 0) _exit(fn());
  return pid;
}

// Retries an operation that another process's lock may refuse for a while.
template <class Op>
int retry(Op op) {
  int st;
  for (int i = 0; i < 200; ++i) {
    st = op();
    // Only -1 and -2, the lock refusals, are tried again. Any other status, such as 2 for a
    // changed record, goes back at once, and after 200 tries the last refusal is returned.
    if (st != -1 && st != -2) return st;
    usleep(1000);
  }
  return st;
}

// One process: N calls for customer CUST, each with its date written by a
// second flush, and every tenth call a change of the customer's phone.
int track_calls(const std::string& path, const std::string& dir, const char* user, int32_t cust, int n, int out_fd) {
  ndb_set_time_unit_ms(1000);
  CT_HANDLE h = nullptr;
  // Each process opens its own handle. The exit codes from 10 to 16 tell the parent which step
  // failed.
  if (CTOPEN(path.c_str(), user, dir.c_str(), &h) != 0) return 10;
  for (int i = 0; i < n; ++i) {
    // Loads the customer again in every round, so that the call below is created for it and its
    // fields are recent.
    if (retry([&] { return CTFINDORCREATERECORD(cust, kCustomer, h); }) != 0) return 11;
    if (retry([&] { return CTFINDORCREATERECORD(0, kCall, h); }) != 0) return 12;
    char date[31];
    // User and round make each text unique, as in "PROCA 17", so a lost update can be told from
    // the missing text.
    std::snprintf(date, sizeof date, "%s %d", user, i);
    CTWRITEFIELD(date, ct11::DATE, kCall, h);
    if (retry([&] { return CTFLUSHRECORD(kCall, 0, 0, h); }) != 0) return 13;
    int32_t id = h->call.id;
    // The number is sent only after the flush has succeeded, so whatever the parent reads stands
    // for a committed call with its date.
    if (out_fd >= 0 && write(out_fd, &id, sizeof id) != sizeof id) return 14;
    if (i % 10 == 0) {
      CTWRITEFIELD(date, ct11::PHONE, kCustomer, h);
      // Another process may have changed the customer since it was read: the
      // flush says so and, read again, the change goes in.
      int st = retry([&] { return CTFLUSHRECORD(kCustomer, 0, 0, h); });
      // A reported change is answered with a forced flush. If that fails too, st becomes 15 and
      // the line below ends the process with 16.
      if (st == 2) st = retry([&] { return CTFLUSHRECORD(kCustomer, 0, 1, h); }) == 0 ? 0 : 15;
      if (st != 0) return 16;
    }
  }
  CTCLOSE(h);
  return 0;
}

TEST_F(TrackingTest, TwoProcessesLoseNoCallAndNoUpdate) {
  int32_t cust = new_customer(h_, "SHARED");
  // Closed before the fork, so the children do not inherit an open database.
  CTCLOSE(h_);
  h_ = nullptr;
  const int n = 400;  // each call: find, create, write, flush, and a customer flush every tenth
  pid_t a = spawn([&] { return track_calls(path_, dir_, "PROCA", cust, n, -1); });
  pid_t b = spawn([&] { return track_calls(path_, dir_, "PROCB", cust, n, -1); });
  for (pid_t p : {a, b}) {
    int status = 0;
    // Both children are waited for before the base is opened again, so the counts below are final.
    ASSERT_EQ(waitpid(p, &status, 0), p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (p == a ? "first" : "second");
  }
  ASSERT_EQ(open(&h_, "USER1"), 0);
  ASSERT_EQ(CTFINDRECORD(&cust, ct11::CUSTOMER_ID, kCustomer, 1, h_), 0);
  std::string phone = text(h_, ct11::PHONE, kCustomer);
  // The last round that changes the phone is 390, as rounds run from 0 to 399 and every tenth
  // counts. Which process wrote last is open, so either name will do.
  std::string last = " " + std::to_string(n - 10);
  EXPECT_TRUE(phone == "PROCA" + last || phone == "PROCB" + last) << phone;
  std::set<std::string> dates;
  std::set<int32_t> ids;
  ASSERT_EQ(CTNEXTRECORD(kCall, h_), 0);
  int32_t first = i32(h_, ct11::CALL_ID, kCall);
  // Next wraps from the last call to the first, so the loop ends when the first number comes round
  // again.
  do {
    ids.insert(i32(h_, ct11::CALL_ID, kCall));
    dates.insert(text(h_, ct11::DATE, kCall));
    ASSERT_EQ(CTNEXTRECORD(kCall, h_), 0);
  } while (i32(h_, ct11::CALL_ID, kCall) != first);
  EXPECT_EQ(ids.size(), 2u * n);
  // With 800 different numbers and 800 as the highest, two processes never got the same number and
  // none was skipped.
  EXPECT_EQ(*ids.rbegin(), 2 * n);
  for (const char* user : {"PROCA", "PROCB"})
    for (int i = 0; i < n; ++i) EXPECT_EQ(dates.count(std::string(user) + " " + std::to_string(i)), 1u);
}

TEST_F(TrackingTest, AWriterKilledMidWayLeavesEveryCommittedCallReadable) {
  int32_t cust = new_customer(h_, "VICTIM");
  CTCLOSE(h_);
  h_ = nullptr;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = spawn([&] {
    close(fds[0]);
    // Far more rounds than are needed, so the child is still writing when it is killed.
    return track_calls(path_, dir_, "WRITER", cust, 100000, fds[1]);
  });
  // The parent must give up its own write end, or the second read loop would never see the end of
  // the pipe after the child's death.
  close(fds[1]);
  std::set<int32_t> committed;
  int32_t id;
  while (committed.size() < 150 && read(fds[0], &id, sizeof id) == sizeof id) committed.insert(id);
  // SIGKILL cannot be caught, so the writer gets no chance to close its handle or finish a flush.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Shows that the child died from the signal and had not already left with one of its error
  // codes.
  EXPECT_TRUE(WIFSIGNALED(status));
  while (read(fds[0], &id, sizeof id) == sizeof id) committed.insert(id);
  close(fds[0]);
  // Numbers still in the pipe at the kill were added by the loop above, since their calls were
  // committed as well.
  ASSERT_GE(committed.size(), 150u);

  ASSERT_EQ(open(&h_, "USER1"), 0);
  for (int32_t c : committed) {
    ASSERT_EQ(CTFINDRECORD(&c, ct11::CALL_ID, kCall, 1, h_), 0) << c;
    // A result of 0 means the text begins with "WRITER ", so the second flush of the call is there
    // and not just its creation.
    EXPECT_EQ(text(h_, ct11::DATE, kCall).rfind("WRITER ", 0), 0u);
    EXPECT_EQ(i32(h_, ct11::CUSTOMER_ID, kCustomer), cust);
  }
  // The base goes on working after the kill.
  ASSERT_EQ(CTFINDORCREATERECORD(0, kCall, h_), 0);
  // Creating and flushing a call needs the write lock, so this also shows that the dead process no
  // longer holds it.
  EXPECT_EQ(CTFLUSHRECORD(kCall, 0, 0, h_), 0);
}

}  // namespace
