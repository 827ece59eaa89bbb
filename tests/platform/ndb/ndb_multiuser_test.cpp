// Several openers of one database: handles in one process and child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "tests/platform/ndb/ndb_test_util.h"

namespace {

using namespace ndbtest;

class NdbUsers : public ::testing::Test {
 protected:
  void SetUp() override { ndb_set_time_unit_ms(20); }  // time-out 2 = 40 ms
  void TearDown() override { ndb_set_time_unit_ms(1000); }
  Scratch s;
};

int count_customers(Handle& h) {
  int n = 0, st;
  for (st = ndb_key_first(&h.t, 0, CUSTOMER_ID); st == 0; st = ndb_key_next(&h.t, 0, CUSTOMER_ID)) ++n;
  return st == NDB_NOT_FOUND ? n : st;
}

// A child process that runs BODY and exits with its result.
template <class F>
pid_t spawn(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // never outlive a stuck test
    _exit(body());
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() { close(fd[0]); close(fd[1]); }
  bool put() { return write(fd[1], "x", 1) == 1; }
  bool get() { char c; return read(fd[0], &c, 1) == 1; }
  int fd[2];
};

TEST_F(NdbUsers, OpenModesAndUserIdsExcludeEachOther) {
  Handle a, b;
  ASSERT_EQ(a.open(s, "ct11", "x", "A"), 0);
  EXPECT_EQ(b.open(s, "ct11", "s", "B"), NDB_UNAVAILABLE);
  EXPECT_EQ(b.open(s, "ct11", "o", "B"), NDB_UNAVAILABLE);
  ASSERT_EQ(ndb_close(&a.t, 0), 0);
  ASSERT_EQ(a.open(s, "ct11", "s", "A"), 0);
  EXPECT_EQ(b.open(s, "ct11", "x", "B"), NDB_UNAVAILABLE);
  EXPECT_EQ(b.open(s, "ct11", "s", "a"), NDB_ERR_USER_IN_USE);  // user IDs ignore case
  ASSERT_EQ(b.open(s, "ct11", "s", "B"), 0);
  ASSERT_EQ(ndb_close(&a.t, 0), 0);
  Handle c;
  EXPECT_EQ(c.open(s, "ct11", "s", "A"), 0);  // free again once A closed
}

TEST_F(NdbUsers, TwoHandlesLockAsSharedAndExclusiveLocks) {
  Handle a, b;
  ASSERT_EQ(a.open(s, "ct11", "s", "A"), 0);
  ASSERT_EQ(b.open(s, "ct11", "s", "B"), 0);
  ASSERT_EQ(a.create_customer(1, "ONE"), 0);
  // Two readers together; neither can then write.
  ASSERT_EQ(ndb_begin(&a.t, 0, "find record"), 0);
  ASSERT_EQ(a.lock('r'), 0);
  ASSERT_EQ(ndb_begin(&b.t, 0, "find record"), 0);
  ASSERT_EQ(b.lock('r'), 0);
  EXPECT_EQ(b.lock('w'), NDB_LOCK_TIMEOUT);
  EXPECT_EQ(b.create_customer(2, "TWO"), NDB_ERR_NOT_LOCKED);
  EXPECT_EQ(ndb_end(&b.t, 0), NDB_ERR_ROLLED_BACK);
  // Outside a transaction a call takes the lock it needs for its own length.
  EXPECT_EQ(b.create_customer(2, "TWO"), NDB_LOCK_TIMEOUT);
  EXPECT_EQ(count_customers(b), 1);  // reading beside a reader is fine
  ASSERT_EQ(a.lock('w'), 0);         // the only reader left may upgrade
  EXPECT_EQ(count_customers(b), NDB_LOCK_TIMEOUT);
  ASSERT_EQ(a.create_customer(3, "THREE"), 0);
  ASSERT_EQ(ndb_commit(&a.t, 0), 0);
  EXPECT_EQ(b.create_customer(2, "TWO"), 0);
  EXPECT_EQ(count_customers(a), 3);
}

TEST_F(NdbUsers, AnotherProcessWaitingForTheWriteLockTimesOut) {
  Pipe go, done;
  pid_t child = spawn([&] {
    Handle h;
    if (h.open(s, "ct11", "s", "CHILD") != 0) return 1;
    if (ndb_begin(&h.t, 0, "flush record") || h.lock('w')) return 2;
    if (h.create_customer(77, "CHILD")) return 3;
    if (!go.put() || !done.get()) return 4;
    return ndb_commit(&h.t, 0) == 0 ? 0 : 5;
  });
  ASSERT_TRUE(go.get());
  Handle h;
  // Opening needs a look at the files: a writer past the time-out makes the database unavailable.
  EXPECT_EQ(h.open(s, "ct11", "s", "PARENT"), NDB_UNAVAILABLE);
  ASSERT_TRUE(done.put());
  EXPECT_EQ(wait_exit(child), 0);
  ASSERT_EQ(h.open(s, "ct11", "s", "PARENT"), 0);
  int32_t id = 77;
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), 0);

  // Once open, a writer elsewhere makes lock requests time out.
  Pipe go2, done2;
  child = spawn([&] {
    Handle c;
    if (c.open(s, "ct11", "s", "CHILD") != 0) return 1;
    if (ndb_begin(&c.t, 0, "flush record") || c.lock('w')) return 2;
    if (c.create_customer(78, "CHILD")) return 3;
    if (!go2.put() || !done2.get()) return 4;
    return ndb_commit(&c.t, 0) == 0 ? 0 : 5;
  });
  ASSERT_TRUE(go2.get());
  ASSERT_EQ(ndb_begin(&h.t, 0, "find record"), 0);
  EXPECT_EQ(h.lock('r'), NDB_LOCK_TIMEOUT);
  EXPECT_EQ(h.lock('w'), NDB_LOCK_TIMEOUT);
  ASSERT_EQ(ndb_end(&h.t, 0), 0);
  EXPECT_EQ(h.create_customer(1, "PARENT"), NDB_LOCK_TIMEOUT);
  ASSERT_TRUE(done2.put());
  EXPECT_EQ(wait_exit(child), 0);
  id = 78;
  EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), 0);
  EXPECT_EQ(h.create_customer(1, "PARENT"), 0);
}

TEST_F(NdbUsers, ContendingProcessesNeverLoseAnIncrement) {
  {
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "x"), 0);
    int32_t base[2] = {0, 0};
    ASSERT_EQ(ndb_record_create(&h.t, 0, BASE_REC, base), 0);
  }
  const int kRounds = 15;
  auto worker = [&](const char* user) {
    unsigned seed = static_cast<unsigned>(getpid());
    Handle h;
    int st = h.open(s, "ct11", "s", user);
    for (int tries = 0; st == NDB_UNAVAILABLE && tries < 100; ++tries)  // the other one is writing
      st = h.open(s, "ct11", "s", user);
    if (st != 0) return 1;
    for (int done = 0; done < kRounds;) {
      if (ndb_begin(&h.t, 0, "base record")) return 2;
      st = h.lock('r');
      if (st == 0) st = ndb_record_first(&h.t, 0, BASE_REC);
      int32_t last = 0;
      if (st == 0) st = ndb_field_read(&h.t, 0, LAST_CUSTOMER_ID, &last);
      if (st == 0) st = h.lock('w');  // refused while the other one reads
      ++last;
      if (st == 0) st = ndb_field_write(&h.t, 0, LAST_CUSTOMER_ID, &last);
      if (st == 0) st = h.create_customer(last, user);
      int end = ndb_end(&h.t, 0);
      if (st == 0 && end == 0) ++done;
      else if (st < 0 || end < 0) return 3;
      else usleep(static_cast<useconds_t>(rand_r(&seed) % 4000));  // both refused: stagger
    }
    return 0;
  };
  pid_t p1 = spawn([&] { return worker("ONE"); });
  pid_t p2 = spawn([&] { return worker("TWO"); });
  EXPECT_EQ(wait_exit(p1), 0);
  EXPECT_EQ(wait_exit(p2), 0);
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  ASSERT_EQ(ndb_record_first(&h.t, 0, BASE_REC), 0);
  int32_t last = 0;
  ASSERT_EQ(ndb_field_read(&h.t, 0, LAST_CUSTOMER_ID, &last), 0);
  EXPECT_EQ(last, 2 * kRounds);
  EXPECT_EQ(count_customers(h), 2 * kRounds);
}

TEST_F(NdbUsers, AProcessKilledInATransactionLeavesTheDatabaseAsBefore) {
  {
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "x"), 0);
    ASSERT_EQ(h.create_customer(1, "BEFORE"), 0);
  }
  for (bool commit_first : {false, true}) {
    Pipe ready;
    pid_t child = spawn([&] {
      ndb_set_small_cache(1);  // the writes reach the files before the commit
      Handle h;
      if (h.open(s, "ct11", "s", "DOOMED") != 0) return 1;
      if (ndb_begin(&h.t, 0, "flush record") || h.lock('w')) return 2;
      int32_t id = 1;
      if (ndb_key_find(&h.t, 0, CUSTOMER_ID, &id) || ndb_record_delete(&h.t, 0)) return 3;
      for (int i = 0; i < 400; ++i)
        if (h.create_customer(1000 + i, "DURING")) return 4;
      if (commit_first && ndb_commit(&h.t, 0)) return 5;
      if (!ready.put()) return 6;
      pause();
      return 0;
    });
    ASSERT_TRUE(ready.get());
    if (!commit_first) {
      EXPECT_TRUE(std::filesystem::exists(s.file("ct11.ctd-journal")));
    }
    kill(child, SIGKILL);
    EXPECT_EQ(wait_exit(child), 128 + SIGKILL);
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "s", "AFTER"), 0);
    int32_t id = 1;
    if (!commit_first) {
      EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), 0);  // the delete was undone
      EXPECT_EQ(count_customers(h), 1);
      EXPECT_EQ(ndb_key_find(&h.t, 0, LAST_NAME, "DURING"), NDB_NOT_FOUND);
    } else {
      EXPECT_EQ(ndb_key_find(&h.t, 0, CUSTOMER_ID, &id), NDB_NOT_FOUND);  // committed: kept
      EXPECT_EQ(count_customers(h), 400);
    }
  }
}

// The super-journals beside the call-tracking data file.
int super_journals(const Scratch& s) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.path)) {
    std::string name = e.path().filename().string();
    if (name.rfind("ct11.ctd-mj", 0) == 0) ++n;
  }
  return n;
}

TEST_F(NdbUsers, WritersKilledInTheirCommitsLeaveNoSuperJournalBehind) {
  // Each child commits record after record, each commit writing both files,
  // until it is killed at some moment of one of them. A commit cut off
  // early leaves its super-journal; the next opener removes it.
  {
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  }
  std::mt19937 random(11);
  int32_t next = 0;
  for (int round = 0; round < 30; ++round) {
    Pipe started;
    pid_t child = spawn([&] {
      Handle h;
      if (h.open(s, "ct11", "s", "WRITER") != 0) return 1;
      if (!started.put()) return 2;
      for (int32_t id = next;; ++id)
        if (h.create_customer(id, "KILLED")) return 3;
    });
    ASSERT_TRUE(started.get());
    usleep(static_cast<useconds_t>(1000 + random() % 20000));
    kill(child, SIGKILL);
    EXPECT_EQ(wait_exit(child), 128 + SIGKILL);
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "s", "AFTER"), 0);
    EXPECT_EQ(super_journals(s), 0) << "round " << round;
    int n = count_customers(h);
    ASSERT_GE(n, next);  // nothing committed is lost
    next = n;
  }
}

TEST_F(NdbUsers, ASuperJournalAWriterMayStillOwnStays) {
  {
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "x"), 0);
  }
  const char* orphan = "ct11.ctd-mj0A1B2C93F";
  // Names of other files, which are never touched.
  const char* others[] = {"ct11.ctd-mj0A1B2C93", "ct11.ctdx-mj0A1B2C93F", "ct11.ctd-mj0A1B2C93G", "cb11.cbd-mj0A1B2C93F"};
  // Another opener in a transaction: while it holds the transaction lock,
  // nobody can tell that it does not own the file, which stays.
  Pipe ready;
  pid_t child = spawn([&] {
    Handle h;
    if (h.open(s, "ct11", "s", "HOLDER") != 0) return 1;
    if (ndb_begin(&h.t, 0, "hold") || h.lock('r')) return 2;
    if (!ready.put()) return 3;
    pause();
    return 0;
  });
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      wait_exit(pid);
    }
  };
  {
    Reap reap{child};
    ASSERT_TRUE(ready.get());
    s.write(orphan, "x");
    for (const char* o : others) s.write(o, "x");
    Handle h;
    ASSERT_EQ(h.open(s, "ct11", "s", "READER"), 0);
    EXPECT_TRUE(std::filesystem::exists(s.file(orphan)));
  }
  Handle h;
  ASSERT_EQ(h.open(s, "ct11", "s", "AFTER"), 0);
  EXPECT_FALSE(std::filesystem::exists(s.file(orphan)));
  for (const char* o : others) EXPECT_TRUE(std::filesystem::exists(s.file(o))) << o;
}

}  // namespace

namespace {

TEST_F(NdbUsers, OfTwoReadersWaitingToWriteTheSecondIsRefusedAtOnce) {
  ndb_set_time_unit_ms(1000);  // time-out 2 = 2 s: the child waits long enough
  Handle a;
  ASSERT_EQ(a.open(s, "ct11", "s", "A"), 0);
  ASSERT_EQ(ndb_begin(&a.t, 0, "find or create record"), 0);
  ASSERT_EQ(a.lock('r'), 0);
  Pipe ready, done;
  pid_t child = spawn([&] {
    Handle b;
    if (b.open(s, "ct11", "s", "B") != 0) return 1;
    if (ndb_begin(&b.t, 0, "find or create record") || b.lock('r')) return 2;
    if (!ready.put()) return 3;
    int st = b.lock('w');  // waits while A reads, gets it once A gives up
    if (st != 0) return 10 + st;
    if (b.create_customer(5, "B")) return 4;
    return ndb_commit(&b.t, 0) == 0 && done.put() ? 0 : 5;
  });
  ASSERT_TRUE(ready.get());
  usleep(200000);  // the child is now waiting to upgrade
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.lock('w'), NDB_LOCK_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  ASSERT_EQ(ndb_end(&a.t, 0), 0);
  ASSERT_TRUE(done.get());
  EXPECT_EQ(wait_exit(child), 0);
  int32_t id = 5;
  EXPECT_EQ(ndb_key_find(&a.t, 0, CUSTOMER_ID, &id), 0);
}

}  // namespace
