// Shared helpers of the database tests: a scratch directory holding the
// shipped dictionaries and empty database files, and task handles.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ndb/ct11.h"
#include "platform/ndb/ndb.h"

namespace ndbtest {

// The call-tracking database's layouts and numbers.
using namespace ct11;

// Clears the whole record first, so fields not set here are zero. strncpy stops one byte short of
// the field: the last byte stays zero and a longer name is cut.
inline Customer customer(int32_t id, const char* last) {
  Customer c;
  std::memset(&c, 0, sizeof c);
  c.id = id;
  std::strncpy(c.last_name, last, sizeof c.last_name - 1);
  return c;
}

inline Call call(int32_t id, int32_t status = 0) {
  Call c;
  std::memset(&c, 0, sizeof c);
  c.id = id;
  c.status = status;
  return c;
}

// Each instance has a directory of its own, deleted with everything in it on destruction. Declare
// it before a Handle that uses it, so the task closes first.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char t[] = "/tmp/ndbtestXXXXXX";
    path = mkdtemp(t);
    for (const char* name : {"cb11", "ct11", "app"})
      write(std::string(name) + ".dbd", ndb_builtin_dictionary(name));
    for (const char* f : {"cb11.cbd", "cb11.cbk", "ct11.ctd", "ct11.ctk", "empty.app", "empty.apk"})
      ndb_write_empty_file(file(f).c_str());
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on file when this
    // returns.
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << text;
  }
  std::string path;
};

class Handle {
 public:
  Handle() { EXPECT_EQ(ndb_task_open(&t), 0); }
  ~Handle() { ndb_task_close(&t); }
  // The destructor closes the task, so a copy would close it twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Sets user, directories and lock timeout before opening. Returns the status of ndb_open
  // unchecked, so a test can also expect a refusal.
  int open(const Scratch& s, const char* db, const char* mode, const char* user = "USER1") {
    EXPECT_EQ(ndb_set_user_id(&t, 0, user), 0);
    EXPECT_EQ(ndb_set_dictionary_dir(&t, 0, (s.path + "/").c_str()), 0);
    EXPECT_EQ(ndb_set_file_dir(&t, 0, s.path.c_str()), 0);
    EXPECT_EQ(ndb_set_lock_timeout(&t, 0, 2), 0);
    return ndb_open(&t, 0, db, mode);
  }
  // Lock packet of one entry per constant, all of one kind.
  int lock(char kind, std::initializer_list<int> constants = {10000, 10001, 10002, 10003, 20000, 20001}) {
    // Room for 64 entries of three bytes; callers must not pass more constants.
    unsigned char packet[64 * 3];
    int n = 0;
    for (int c : constants) {
      // Low byte first: 10000 is 0x2710 and is stored as 0x10, 0x27, then the kind.
      packet[3 * n] = static_cast<unsigned char>(c & 0xff);
      packet[3 * n + 1] = static_cast<unsigned char>(c >> 8);
      packet[3 * n + 2] = static_cast<unsigned char>(kind);
      ++n;
    }
    return ndb_lock(&t, 0, n, packet);
  }
  int create_customer(int32_t id, const char* last) {
    Customer c = customer(id, last);
    return ndb_record_create(&t, 0, CUSTOMER_REC, &c);
  }
  int32_t current_id() {  // first field of the current record as a 32-bit value
    int32_t id = 0;
    EXPECT_EQ(ndb_field_read(&t, 0, CUSTOMER_ID, &id), 0);
    return id;
  }
  NDB_ADDR addr() {
    NDB_ADDR a = 0;
    EXPECT_EQ(ndb_current_address(&t, 0, &a), 0);
    return a;
  }
  NDB_TASK t{};
};

}  // namespace ndbtest
