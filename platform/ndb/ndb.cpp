// The database library over SQLite.
//
// Data file (main schema): ndb_meta (one row: signature, database name,
// layout fingerprint of the dictionary, generation, stamp counter, order
// counter), ndb_rec (one row per record: address, type, stamp, packed data)
// and ndb_member (set memberships with their order).  Key file (attached as
// "k"): ndb_keymeta (signature, the generation of the data file it indexes)
// and ndb_key (field, key bytes, address).  Every statement is constant text
// with bound parameters; dictionary names never reach SQL.
#include "platform/ndb/ndb.h"

#include <sqlite3.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ndb/dictionary.h"
#include "platform/ndb/lockfile.h"

namespace ndb {
// Implements the record, key and set calls on two SQLite files joined in one connection. A
// caller's NDB_TASK block leads to a Task, which holds the open Database and the currency: the
// current record and a position for keys and sets. Calls that touch data build a Call, which takes
// the lock and opens an SQL transaction or savepoint, and end in finish(), which commits or undoes
// the work. Positions are plain values, not open SQL cursors, so they outlive the statements.
// Inside ndb_begin the caller must ask for the lock with ndb_lock.
const char* builtin_dictionary(const std::string& name);  // defs.cpp (generated)
}

namespace {

using ndb::Dictionary;
using ndb::Field;
using ndb::LockFile;
using ndb::Record;
using ndb::Set;

// Both signatures are stored in the meta tables and compared on opening, so a change to either
// makes existing files invalid.
constexpr const char* kSignature = "TELVOR-NDB 1";
constexpr const char* kKeySignature = "TELVOR-NDB-KEYS 1";
// Length of one unit of Task::timeout_units. timeout_ms() reads it anew, so a change also reaches
// tasks already open.
unsigned g_time_unit_ms = 1000;
// Looked at while a database is being opened; one that is already open keeps its cache.
bool g_small_cache = false;

// ---------------------------------------------------------------- state

struct KeyCursor {
  // Position in the order (kval, dba). Unset makes the next step start at one end of the key.
  // Between marks a value that ndb_key_find did not find, kept with dba 0, which lies before any
  // real address.
  enum State { Unset, On, Between } state = Unset;
  std::string kval;
  int64_t dba = 0;
};

// Position in a set: owner picks whose members are meant (0: no owner chosen), and (skey, ord) is
// the place among them. When the member is deleted or disconnected the state becomes Between but
// skey and ord stay, so stepping goes on from the gap.
struct SetCursor {
  int64_t owner = 0;
  enum State { None, On, Between } state = None;
  int64_t member = 0;
  std::string skey;
  int64_t ord = 0;
  NDB_STAMP owner_ref_stamp = 0;
};

// One open database with its locks. open_database also drops it half-built on an early return, so
// the destructor has to cope with a null db.
struct Database {
  Dictionary dict;
  sqlite3* db = nullptr;
  LockFile locks;
  char mode = 's';
  int64_t system_dba = 0;
  // Keyed by the address of the SQL text, not by its content. Query must therefore be given string
  // literals, which keep their address as long as the program runs.
  std::map<const char*, sqlite3_stmt*> stmts;

  // Statements go before the connection, and the lock file is let go last: other openers may come
  // in only when SQLite is done with the files.
  ~Database() {
    for (auto& [sql, st] : stmts) sqlite3_finalize(st);
    if (db) sqlite3_close_v2(db);
    locks.close();
  }
};

// What is remembered for one caller between calls. Directories, user ID, time-out and file
// mappings survive ndb_close; currency and transaction state belong to the open database.
struct Task {
  uint32_t id = 0;
  NDB_ERROR_PROC callback = nullptr;
  std::string user_id;
  std::string dirs[3];  // dictionary, files, locks
  int timeout_units = 10;
  unsigned options = 0;
  std::map<std::string, std::array<std::string, 2>> file_map;
  std::unique_ptr<Database> db;
  // currency
  int64_t current = 0;
  NDB_STAMP ref_stamp = 0;
  std::map<int32_t, KeyCursor> keys;
  std::vector<SetCursor> sets;
  // transactions
  int depth = 0;
  // The value of held at each ndb_begin that is still open, innermost last; end_transaction goes
  // back to it.
  std::vector<LockFile::Kind> lock_stack;
  // Strength of the lock asked for with ndb_lock. In the exclusive modes it is noted without
  // locking a byte. Comparisons rely on None < Shared < Exclusive.
  LockFile::Kind held = LockFile::None;
  // True from the first data call of a transaction to its COMMIT or ROLLBACK; ndb_begin itself
  // starts no SQL.
  bool sql_txn = false;
  // Set by a failure inside a transaction; a commit then turns into a rollback.
  bool doomed = false;
  std::string txn_name;

  // 10 units of 1000 ms give 10000. The product is formed in 64 bits and capped at INT_MAX,
  // because both factors come from callers.
  int timeout_ms() const {
    long long ms = static_cast<long long>(timeout_units) * g_time_unit_ms;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  // Runs after opening and after closing. With a database open it makes one cursor per set, and
  // sets owned by the system record get their owner at once, so callers can step through them
  // without choosing one. system_dba must be known by then.
  void reset_currency() {
    current = 0;
    ref_stamp = 0;
    keys.clear();
    sets.clear();
    if (db) {
      sets.resize(db->dict.sets.size());
      for (size_t i = 0; i < db->dict.sets.size(); ++i) {
        const Record* owner = db->dict.record(db->dict.sets[i].owner);
        if (owner && owner->system) sets[i].owner = db->system_dba;
      }
    }
  }
};

// Owns the Task objects. The caller's block holds only an id, never a pointer.
std::map<uint32_t, std::unique_ptr<Task>>& tasks() {
  static std::map<uint32_t, std::unique_ptr<Task>> t;
  return t;
}
uint32_t g_next_task_id = 1;

// The block carries the tag NDBT and a four-byte id. The id is looked up rather than trusted, so a
// block whose task has been closed finds nothing.
Task* find_task(const NDB_TASK* block) {
  if (!block) return nullptr;
  if (std::memcmp(block->bytes, "NDBT", 4) != 0) return nullptr;
  uint32_t id;
  std::memcpy(&id, block->bytes + 4, 4);
  auto it = tasks().find(id);
  return it == tasks().end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- SQL

int map_sqlite(int rc) {
  // Extended result codes are switched on, and their low byte is the primary code:
  // SQLITE_IOERR_READ is 266, and 266 & 0xff = 10 is SQLITE_IOERR. Codes not listed, this one and
  // SQLITE_CONSTRAINT among them, become NDB_ERR_IO.
  switch (rc & 0xff) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return NDB_OK;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: case SQLITE_FORMAT: case SQLITE_SCHEMA:
      return NDB_ERR_INVALID_DB;
    case SQLITE_NOMEM: return NDB_ERR_NO_MEMORY;
    case SQLITE_BUSY: case SQLITE_LOCKED: return NDB_LOCK_TIMEOUT;
    case SQLITE_TOOBIG: case SQLITE_RANGE: case SQLITE_MISUSE: return NDB_ERR_ARGUMENT;
    default: return NDB_ERR_IO;
  }
}

// One use of a cached prepared statement; reset when it goes out of scope.
class Query {
 public:
  // Takes the statement from the cache or prepares it. Two live Query objects made from the same
  // literal would share one statement and disturb each other, so the first must be gone before the
  // second is made. A failed prepare is not cached; rc_ keeps its error for step().
  Query(Database* d, const char* sql) {
    auto it = d->stmts.find(sql);
    if (it != d->stmts.end()) {
      st_ = it->second;
    } else {
      rc_ = sqlite3_prepare_v3(d->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr);
      if (rc_ != SQLITE_OK) {
        sqlite3_finalize(st_);
        st_ = nullptr;
      } else {
        d->stmts[sql] = st_;
      }
    }
  }
  // Without the reset, a SELECT left after its first row would stay active and keep its read lock.
  // Clearing the bindings keeps old values out of the next use.
  ~Query() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  // After a failure further binds do nothing, so a chain needs no tests in between and step()
  // returns the first error.
  Query& bind(int i, int64_t v) {
    if (st_ && rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // An empty string becomes a blob of length 0, not NULL, because data() is never null; the NOT
  // NULL column skey depends on this in unsorted sets. SQLITE_TRANSIENT makes SQLite copy the
  // bytes, so temporaries may be passed.
  Query& bind(int i, const std::string& blob) {
    if (st_ && rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(st_, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& bind_text(int i, const std::string& s) {
    if (st_ && rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(st_, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() {
    if (!st_) return rc_ == SQLITE_OK ? SQLITE_ERROR : rc_;
    if (rc_ != SQLITE_OK) return rc_;
    int rc = sqlite3_step(st_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = rc;
    return rc;
  }
  // Runs a statement that returns no rows; an ndb status.
  int run() {
    int rc = step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? NDB_OK : map_sqlite(rc);
  }
  int64_t i64(int col) { return sqlite3_column_int64(st_, col); }
  // Copies the bytes, since SQLite's pointer is good only until the next step or reset. NULL and a
  // blob of length 0 both come back as an empty string.
  std::string blob(int col) {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return p && n > 0 ? std::string(static_cast<const char*>(p), n) : std::string();
  }
  std::string text(int col) {
    const unsigned char* p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }
  int error() const { return map_sqlite(rc_ == SQLITE_OK ? SQLITE_ERROR : rc_); }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;
};

int exec(Database* d, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(d->db, sql, nullptr, nullptr, &msg);
  sqlite3_free(msg);
  return map_sqlite(rc);
}

// Raises one of the counters of ndb_meta and returns the new value in *out.
int next_counter(Database* d, bool stamp, int64_t* out) {
  // RETURNING hands back the raised value in the same statement; no row means that the single meta
  // row is missing. A value past 0xFFFFFFFF is refused so that counters fit in 32 bits, and the
  // caller's rollback takes the increment back as well.
  Query q(d, stamp ? "UPDATE ndb_meta SET stamp = stamp + 1 WHERE id = 1 RETURNING stamp"
                   : "UPDATE ndb_meta SET seq = seq + 1 WHERE id = 1 RETURNING seq");
  int rc = q.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? NDB_ERR_INVALID_DB : map_sqlite(rc);
  *out = q.i64(0);
  if (*out > 0xFFFFFFFFLL) return NDB_ERR_FULL;
  return NDB_OK;
}

// One ndb_rec row. Once load() has succeeded, data holds exactly Record::size packed bytes.
struct Row {
  int32_t rtype = 0;
  int64_t stamp = 0;
  std::string data;
};

// Loads the record at DBA: NDB_OK, NDB_DELETED when there is none, or a failure.
int load(Database* d, int64_t dba, Row* row) {
  // 0 is the mark for no record and real addresses start at 1, so no query is needed.
  if (dba <= 0) return NDB_DELETED;
  Query q(d, "SELECT rtype, stamp, data FROM ndb_rec WHERE dba = ?1");
  q.bind(1, dba);
  int rc = q.step();
  if (rc == SQLITE_DONE) return NDB_DELETED;
  if (rc != SQLITE_ROW) return map_sqlite(rc);
  row->rtype = static_cast<int32_t>(q.i64(0));
  row->stamp = q.i64(1);
  row->data = q.blob(2);
  const Record* r = d->dict.record(row->rtype);
  // Because of this test other code may index data by field offsets and use dict.record(rtype)
  // without looking for null.
  if (!r || static_cast<int>(row->data.size()) != r->size) return NDB_ERR_INVALID_DB;
  return NDB_OK;
}

std::string key_of(const Field& f, const std::string& data) {
  return ndb::encode_key(f, reinterpret_cast<const unsigned char*>(data.data()) + f.offset);
}

// Sort bytes of a member in a sorted set.
std::string sort_key(const Dictionary& dict, const Set& s, const std::string& member_data) {
  // Unsorted sets get an empty key, which leaves ord alone to decide the order.
  if (s.order != Set::Ascending && s.order != Set::Descending) return std::string();
  std::string k = key_of(*dict.field(s.order_field), member_data);
  if (s.order == Set::Descending) {
    // Flipping the bits turns the order round. The closing 0xff is for texts of unequal length:
    // "abc" must come before "ab", yet without it the prefix "ab" would win. With it the third
    // bytes are 0x9c (flipped 'c') against 0xff. No flipped text byte equals 0xff, since a NUL
    // ends the text.
    for (char& c : k) c = static_cast<char>(~static_cast<unsigned char>(c));
    k.push_back(static_cast<char>(0xff));
  }
  return k;
}

// Replaces the key entries of record DBA from OLD_DATA (empty: none) to NEW_DATA
// (empty: none).  NDB_DUPLICATE when a unique key would be duplicated.
int update_keys(Database* d, const Record& r, int64_t dba, const std::string& old_data,
                const std::string& new_data) {
  // The first pass only checks: no entry is touched until the unique keys of the record are known
  // to be free. Empty data can stand for none because a record with fields has at least one byte.
  for (const Field& f : r.fields) {
    if (f.key == Field::NoKey) continue;
    bool has_old = !old_data.empty(), has_new = !new_data.empty();
    std::string ok = has_old ? key_of(f, old_data) : std::string();
    std::string nk = has_new ? key_of(f, new_data) : std::string();
    if (has_old && has_new && ok == nk) continue;
    if (has_new && f.key == Field::Unique) {
      Query q(d, "SELECT 1 FROM k.ndb_key WHERE field = ?1 AND kval = ?2 AND dba <> ?3 LIMIT 1");
      q.bind(1, f.constant).bind(2, nk).bind(3, dba);
      int rc = q.step();
      if (rc == SQLITE_ROW) return NDB_DUPLICATE;
      if (rc != SQLITE_DONE) return map_sqlite(rc);
    }
  }
  // Second pass: the old entry goes, the new one comes. A new record has only the insert and a
  // deleted one only the delete, as has_old or has_new is false.
  for (const Field& f : r.fields) {
    if (f.key == Field::NoKey) continue;
    bool has_old = !old_data.empty(), has_new = !new_data.empty();
    std::string ok = has_old ? key_of(f, old_data) : std::string();
    std::string nk = has_new ? key_of(f, new_data) : std::string();
    if (has_old && has_new && ok == nk) continue;
    if (has_old) {
      Query q(d, "DELETE FROM k.ndb_key WHERE field = ?1 AND kval = ?2 AND dba = ?3");
      int st = q.bind(1, f.constant).bind(2, ok).bind(3, dba).run();
      if (st) return st;
    }
    if (has_new) {
      Query q(d, "INSERT OR REPLACE INTO k.ndb_key(field, kval, dba) VALUES (?1, ?2, ?3)");
      int st = q.bind(1, f.constant).bind(2, nk).bind(3, dba).run();
      if (st) return st;
    }
  }
  return NDB_OK;
}

// Fills the key file anew from the records. The caller must have a write transaction open, which
// makes the delete, the new generation and the inserts one unit.
int rebuild_keys(Database* d, int64_t generation) {
  int st = exec(d, "DELETE FROM k.ndb_key");
  if (st) return st;
  {
    Query g(d, "UPDATE k.ndb_keymeta SET generation = ?1 WHERE id = 1");
    st = g.bind(1, generation).run();
    if (st) return st;
  }
  // Stays open during the inserts; they go to a table in the other file and do not disturb the
  // scan.
  Query q(d, "SELECT dba, rtype, data FROM ndb_rec ORDER BY dba");
  for (;;) {
    int rc = q.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return map_sqlite(rc);
    const Record* r = d->dict.record(static_cast<int32_t>(q.i64(1)));
    std::string data = q.blob(2);
    if (!r || static_cast<int>(data.size()) != r->size) return NDB_ERR_INVALID_DB;
    if (r->system) continue;
    int64_t dba = q.i64(0);
    for (const Field& f : r->fields) {
      if (f.key == Field::NoKey) continue;
      // Lives for one pass of the loop, so the cached statement is reset before the next field
      // uses it again.
      Query ins(d, "INSERT OR REPLACE INTO k.ndb_key(field, kval, dba) VALUES (?1, ?2, ?3)");
      st = ins.bind(1, f.constant).bind(2, key_of(f, data)).bind(3, dba).run();
      if (st) return st;
    }
  }
  return NDB_OK;
}

// ---------------------------------------------------------------- calls

const char* status_text(int s) {
  // The texts are literals, so the pointer stays valid for the callback and for callers who keep
  // it.
  switch (s) {
    case NDB_OK: return "success";
    case NDB_END_OF_SET: return "end of set";
    case NDB_NOT_FOUND: return "not found";
    case NDB_DUPLICATE: return "duplicate key";
    case NDB_UNAVAILABLE: return "database unavailable";
    case NDB_DELETED: return "record deleted";
    case NDB_CHANGED: return "record changed since the stamp";
    case NDB_LOCK_TIMEOUT: return "lock not granted in time";
    case NDB_ERR_TASK: return "not an open task";
    case NDB_ERR_NOT_OPEN: return "database not open";
    case NDB_ERR_ALREADY_OPEN: return "database already open";
    case NDB_ERR_INVALID_DB: return "invalid or damaged database file";
    case NDB_ERR_ARGUMENT: return "bad argument";
    case NDB_ERR_RECORD_TYPE: return "invalid record type";
    case NDB_ERR_FIELD: return "invalid field for the record";
    case NDB_ERR_SET: return "invalid set";
    case NDB_ERR_NOT_KEY: return "field is not a key";
    case NDB_ERR_NO_CURRENT: return "no current record";
    case NDB_ERR_NO_OWNER: return "set has no current owner";
    case NDB_ERR_NO_MEMBER: return "set has no current member";
    case NDB_ERR_WRONG_TYPE: return "record type does not fit the set";
    case NDB_ERR_CONNECTED: return "record already connected to the set";
    case NDB_ERR_HAS_MEMBERS: return "record owns members";
    case NDB_ERR_NOT_LOCKED: return "record type not locked";
    case NDB_ERR_NO_TRANSACTION: return "no transaction active";
    case NDB_ERR_DIRECTORY: return "invalid directory";
    case NDB_ERR_IO: return "database file cannot be read or written";
    case NDB_ERR_NO_FILE: return "database file not found";
    case NDB_ERR_DICTIONARY: return "invalid or missing dictionary";
    case NDB_ERR_NOT_EXCLUSIVE: return "database not opened exclusively";
    case NDB_ERR_ROLLED_BACK: return "transaction rolled back";
    case NDB_ERR_FULL: return "database full";
    case NDB_ERR_LOCK_PACKET: return "invalid lock packet";
    case NDB_ERR_NO_USER_ID: return "user ID required";
    case NDB_ERR_NAME_TOO_LONG: return "name too long";
    case NDB_ERR_USER_ID: return "invalid user ID";
    case NDB_ERR_NO_MEMORY: return "out of memory";
    case NDB_ERR_USER_IN_USE: return "user ID in use";
    default: return "unknown status";
  }
}

// Hands the status through, so it can wrap a return. The callback hears of negative statuses only;
// other outcomes just come back as the result.
int report(Task* t, int status) {
  if (status < 0 && t && t->callback) t->callback(status, status_text(status));
  return status;
}

// What a call needs: just a task, an open database, or also the lock and an SQL frame for reading
// or writing.
enum class Access { TaskOnly, Open, Read, Write };

// The frame of one call: finds the task and database, takes the lock the call
// needs outside a transaction, and runs the call under a savepoint so that a
// failure undoes all of it.
class Call {
 public:
  // Callers return a non-zero status as it stands: any reporting has been done here and nothing is
  // left to finish.
  Call(NDB_TASK* block, int dbn, Access access) {
    t = find_task(block);
    if (!t) {
      status = NDB_ERR_TASK;
      return;
    }
    // A task has one database, and its number is 0.
    if (dbn != 0) {
      status = report(t, NDB_ERR_ARGUMENT);
      return;
    }
    if (access == Access::TaskOnly) return;
    d = t->db.get();
    if (!d) {
      status = report(t, NDB_ERR_NOT_OPEN);
      return;
    }
    if (access == Access::Open) return;
    LockFile::Kind need = access == Access::Write ? LockFile::Exclusive : LockFile::Shared;
    // In the exclusive modes the lock on the mode byte already keeps other openers out, so the
    // transaction byte is not used.
    if (d->mode == 's') {
      if (t->depth > 0) {
        // Within a transaction a call never raises the lock by itself. Writing under a shared
        // lock, or reading with none, fails and dooms the transaction.
        if (t->held < need) {
          status = report(t, NDB_ERR_NOT_LOCKED);
          t->doomed = true;
          return;
        }
      } else {
        // Outside a transaction the lock lasts for this one call; finish() drops it.
        if (!d->locks.lock(LockFile::kTransactionByte, need, t->timeout_ms())) {
          status = NDB_LOCK_TIMEOUT;
          return;
        }
        implicit_lock_ = true;
      }
    }
    int st;
    if (t->depth > 0) {
      st = NDB_OK;
      // The first data call of a transaction opens the SQL transaction and later ones find it
      // open. The savepoint inside it gives this call an undo point of its own.
      if (!t->sql_txn) {
        st = exec(d, "BEGIN");
        if (st == NDB_OK) t->sql_txn = true;
      }
      if (st == NDB_OK) st = exec(d, "SAVEPOINT ndb_call");
    } else {
      // IMMEDIATE takes SQLite's write lock at the start, so a conflict shows here and not halfway
      // through the call.
      st = exec(d, access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    if (st != NDB_OK) {
      release_lock();
      if (t->depth > 0 && st < 0) t->doomed = true;
      status = report(t, st);
      return;
    }
    sql_open_ = true;
  }

  // Ends the call with status ST (undoing its changes unless ST is 0).
  int finish(int st) {
    if (sql_open_) {
      // Cleared first, so that the destructor does not finish the call a second time.
      sql_open_ = false;
      // After this no column of a Query can be read any more; callers copy what they need before
      // they call finish().
      for (auto& [sql, stmt] : d->stmts) sqlite3_reset(stmt);  // no statement left running
      if (t->depth > 0) {
        if (st == NDB_OK) {
          int rc = exec(d, "RELEASE ndb_call");
          if (rc != NDB_OK) st = rc;
        }
        if (st != NDB_OK) {
          // ROLLBACK TO undoes the changes but leaves the savepoint in place, so it still has to
          // be released.
          exec(d, "ROLLBACK TO ndb_call");
          exec(d, "RELEASE ndb_call");
          // Only a negative status dooms the transaction. Any other non-zero status undoes this
          // call alone, and the caller may go on.
          if (st < 0) t->doomed = true;
        }
      } else if (st == NDB_OK) {
        int rc = exec(d, "COMMIT");
        // A failed COMMIT can leave the transaction open, hence the rollback. A mapped code that
        // is not negative is replaced by NDB_ERR_IO, because the changes are lost.
        if (rc != NDB_OK) {
          exec(d, "ROLLBACK");
          st = rc < 0 ? rc : NDB_ERR_IO;
        }
      } else {
        exec(d, "ROLLBACK");
      }
    }
    // Comes after COMMIT or ROLLBACK, since other openers may read as soon as the lock is gone.
    release_lock();
    return report(t, st);
  }

  ~Call() {
    // Reached when a path leaves without finish(); the work of the call is then undone.
    if (sql_open_) finish(NDB_ERR_IO);
  }

  Task* t = nullptr;
  Database* d = nullptr;
  int status = NDB_OK;

 private:
  // Drops the lock only if this call took it. One held through ndb_lock stays until its
  // transaction ends.
  void release_lock() {
    if (implicit_lock_) {
      d->locks.lock(LockFile::kTransactionByte, LockFile::None, 0);
      implicit_lock_ = false;
    }
  }
  bool implicit_lock_ = false;
  bool sql_open_ = false;
};

// Ends the innermost transaction: commits (or, when it failed or ABORT is
// set, rolls back) and returns the locks to what they were at its begin.
int end_transaction(Task* t, bool abort) {
  Database* d = t->db.get();
  int st = NDB_OK;
  // The levels share one SQL transaction. Ending an inner level therefore commits or rolls back
  // everything since that BEGIN, and the next data call starts a new one.
  if (t->sql_txn) {
    if (t->doomed || abort) {
      exec(d, "ROLLBACK");
      if (!abort) st = NDB_ERR_ROLLED_BACK;
    } else if (exec(d, "COMMIT") != NDB_OK) {
      exec(d, "ROLLBACK");
      st = NDB_ERR_ROLLED_BACK;
    }
    t->sql_txn = false;
  } else if (t->doomed && !abort) {
    // Doomed before any SQL began, for instance by a bad lock packet: there is nothing to roll
    // back, but the caller must still learn of it.
    st = NDB_ERR_ROLLED_BACK;
  }
  t->doomed = false;
  t->depth--;
  // The lock falls back to its strength at the matching ndb_begin: begin, lock r, begin, lock w,
  // end leaves Shared. It is lowered after the COMMIT so that nobody gets in before the data is
  // written.
  LockFile::Kind back = t->lock_stack.empty() ? LockFile::None : t->lock_stack.back();
  if (!t->lock_stack.empty()) t->lock_stack.pop_back();
  if (t->depth == 0) back = LockFile::None;
  if (d->mode == 's' && back != t->held) d->locks.lock(LockFile::kTransactionByte, back, 0);
  t->held = back;
  return st;
}

// Levels still open are ended as commits, though a doomed one rolls back. The Task itself stays.
void close_database(Task* t) {
  if (!t->db) return;
  while (t->depth > 0) end_transaction(t, false);
  // Closes SQLite and then the lock file. It has to follow the loop, because end_transaction works
  // on the database.
  t->db.reset();
  t->reset_currency();
  t->keys.clear();
  t->sets.clear();
}

bool is_dir(const std::string& p) {
  struct stat st;
  // An empty path means the working directory, in line with join(), which then returns the bare
  // name.
  return stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Up to seven characters from a fixed choice. An empty ID passes, so a caller can clear the one
// set before. strchr also finds the NUL that closes its string, hence the separate test for 0.
bool valid_user_id(const std::string& id) {
  if (id.size() > 7) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::strchr("_$~!#%&'()@^`{}-", c) != nullptr;
    if (!ok || c == 0) return false;
  }
  return true;
}

int set_dir(NDB_TASK* task, int dbn, const char* dir, int which) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  if (!dir) return report(c.t, NDB_ERR_ARGUMENT);
  if (!is_dir(dir)) return report(c.t, NDB_ERR_DIRECTORY);
  c.t->dirs[which] = dir;
  return NDB_OK;
}

// The tables and indexes that prepare_files creates in the data file. inspect() wants exactly this
// list, so a table or index added there must be added here, and files without it are then refused.
const std::vector<std::string>& data_objects() {
  static const std::vector<std::string> v = {"ndb_meta", "ndb_rec", "ndb_rec_type", "ndb_member",
                                             "ndb_member_order"};
  return v;
}

// Checks that the objects of SCHEMA ("main" or "k") are exactly ours.
// 1 when the file holds nothing yet, 0 when it is ours, else a failure.
int inspect(Database* d, bool keys) {
  const std::vector<std::string> key_objects = {"ndb_keymeta", "ndb_key"};
  const std::vector<std::string>& want = keys ? key_objects : data_objects();
  Query q(d, keys ? "SELECT name FROM k.sqlite_master" : "SELECT name FROM main.sqlite_master");
  std::vector<std::string> found;
  for (;;) {
    int rc = q.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return map_sqlite(rc);
    std::string n = q.text(0);
    // SQLite's own objects are passed over, such as sqlite_sequence, which AUTOINCREMENT brings
    // along.
    if (n.rfind("sqlite_", 0) == 0) continue;
    found.push_back(n);
  }
  if (found.empty()) return 1;
  for (const std::string& n : found) {
    bool ours = false;
    for (const std::string& w : want) ours = ours || w == n;
    if (!ours) return NDB_ERR_INVALID_DB;
  }
  // Names are unique within a schema and each one found is on the list, so equal counts mean that
  // none is missing.
  return found.size() == want.size() ? 0 : NDB_ERR_INVALID_DB;
}

int64_t random_generation() {
  std::random_device rd;
  uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  // The shift leaves 62 bits, so the result lies between 1 and 2^62. It is never 0, the generation
  // a new key file starts with.
  return static_cast<int64_t>(v >> 2) + 1;
}

// Must differ from the NDB statuses, which travel through the same int. open_database deals with
// it and does not pass it on.
constexpr int kNeedWrite = 100;

// Checks the tables of both files and, when WRITE is set, creates what is
// missing (fresh files, a key file to rebuild, the system record).  Without
// WRITE, kNeedWrite tells that something must be created.
int prepare_files(Database* d, bool write) {
  // One transaction covers both files, so a failure halfway leaves them as they were and the next
  // open starts afresh. The checking pass uses a plain BEGIN, which lets several openers read at
  // once.
  int st = exec(d, write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (st) return st;
  auto body = [&]() -> int {
    int fresh = inspect(d, false);
    if (fresh < 0) return fresh;
    if (fresh == 1 && !write) return kNeedWrite;
    if (fresh == 1) {
      // AUTOINCREMENT keeps the address of a deleted record from being given out again, so an old
      // address finds nothing instead of some other record. The key (set_id, member) allows a
      // record in a set only once, and ndb_member_order serves the stepping by (skey, ord).
      st = exec(d,
                "CREATE TABLE ndb_meta(id INTEGER PRIMARY KEY CHECK (id = 1), magic TEXT NOT NULL,"
                " name TEXT NOT NULL, layout TEXT NOT NULL, generation INTEGER NOT NULL,"
                " stamp INTEGER NOT NULL, seq INTEGER NOT NULL);"
                "CREATE TABLE ndb_rec(dba INTEGER PRIMARY KEY AUTOINCREMENT, rtype INTEGER NOT NULL,"
                " stamp INTEGER NOT NULL, data BLOB NOT NULL);"
                "CREATE INDEX ndb_rec_type ON ndb_rec(rtype, dba);"
                "CREATE TABLE ndb_member(set_id INTEGER NOT NULL, member INTEGER NOT NULL,"
                " owner INTEGER NOT NULL, skey BLOB NOT NULL, ord INTEGER NOT NULL,"
                " PRIMARY KEY(set_id, member)) WITHOUT ROWID;"
                "CREATE INDEX ndb_member_order ON ndb_member(set_id, owner, skey, ord);");
      if (st) return st;
      Query q(d, "INSERT INTO ndb_meta(id, magic, name, layout, generation, stamp, seq)"
                 " VALUES (1, ?1, ?2, ?3, ?4, 0, 0)");
      st = q.bind_text(1, kSignature).bind_text(2, d->dict.name).bind_text(3, d->dict.fingerprint())
               .bind(4, random_generation()).run();
      if (st) return st;
    }
    int64_t generation = 0;
    {
      Query q(d, "SELECT magic, name, layout, generation FROM ndb_meta WHERE id = 1");
      int rc = q.step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? NDB_ERR_INVALID_DB : map_sqlite(rc);
      if (q.text(0) != kSignature) return NDB_ERR_INVALID_DB;
      if (q.text(1) != d->dict.name || q.text(2) != d->dict.fingerprint())
        return NDB_ERR_INVALID_DB;  // made from another dictionary
      generation = q.i64(3);
    }
    int kfresh = inspect(d, true);
    if (kfresh < 0) return kfresh;
    bool rebuild = false;
    if (kfresh == 1 && !write) return kNeedWrite;
    if (kfresh == 1) {
      st = exec(d,
                "CREATE TABLE k.ndb_keymeta(id INTEGER PRIMARY KEY CHECK (id = 1),"
                " magic TEXT NOT NULL, generation INTEGER NOT NULL);"
                "CREATE TABLE k.ndb_key(field INTEGER NOT NULL, kval BLOB NOT NULL,"
                " dba INTEGER NOT NULL, PRIMARY KEY(field, kval, dba)) WITHOUT ROWID;");
      if (st) return st;
      // Generation 0 matches no data file; rebuild_keys puts in the real one, so an unfilled key
      // file cannot pass for a good one.
      Query q(d, "INSERT INTO k.ndb_keymeta(id, magic, generation) VALUES (1, ?1, 0)");
      st = q.bind_text(1, kKeySignature).run();
      if (st) return st;
      rebuild = true;
    } else {
      Query q(d, "SELECT magic, generation FROM k.ndb_keymeta WHERE id = 1");
      int rc = q.step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? NDB_ERR_INVALID_DB : map_sqlite(rc);
      if (q.text(0) != kKeySignature) return NDB_ERR_INVALID_DB;
      // The keys can be derived from the records, so a mismatch leads to a rebuild and not to an
      // error.
      rebuild = q.i64(1) != generation;  // a key file of another database
    }
    {
      // Without a schema name the check covers both files, and an intact database gives one row,
      // "ok".
      Query q(d, "PRAGMA quick_check");
      int rc = q.step();
      if (rc != SQLITE_ROW) return map_sqlite(rc);
      if (q.text(0) != "ok") return NDB_ERR_INVALID_DB;
    }
    if (rebuild && !write) return kNeedWrite;
    if (rebuild) {
      st = rebuild_keys(d, generation);
      if (st) return st;
    }
    // The parser allows one system record at most. It has no fields, hence the empty data; its row
    // provides the address that system sets use as their owner.
    for (const Record& r : d->dict.records) {
      if (!r.system) continue;
      Query q(d, "SELECT dba FROM ndb_rec WHERE rtype = ?1 ORDER BY dba LIMIT 1");
      q.bind(1, r.constant);
      int rc = q.step();
      if (rc == SQLITE_ROW) {
        d->system_dba = q.i64(0);
      } else if (rc == SQLITE_DONE) {
        if (!write) return kNeedWrite;
        Query ins(d, "INSERT INTO ndb_rec(rtype, stamp, data) VALUES (?1, 0, x'')");
        st = ins.bind(1, r.constant).run();
        if (st) return st;
        d->system_dba = sqlite3_last_insert_rowid(d->db);
      } else {
        return map_sqlite(rc);
      }
    }
    return NDB_OK;
  };
  // The Query objects of body() are gone when it returns, whichever way it leaves, so no statement
  // is active at the COMMIT or ROLLBACK.
  st = body();
  if (st == NDB_OK) st = exec(d, "COMMIT");
  if (st != NDB_OK) exec(d, "ROLLBACK");
  return st;
}

bool read_text_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in.good() && !in.eof()) return false;
  *out = ss.str();
  // Texts of 1 MiB (1048576 bytes) or more are refused; *out has been filled by then.
  return out->size() < (1u << 20);
}

// A super-journal's name: the data file's, "-mj" and nine hexadecimal
// digits (the library's own pattern).
bool is_super_journal_of(const std::string& entry, const std::string& data_name) {
  // 12 is "-mj" plus nine digits: for "app.dat" (7) the entry must have 19 characters, as
  // "app.dat-mj0123ABCDE" has.
  if (entry.size() != data_name.size() + 12 || entry.compare(0, data_name.size(), data_name) != 0 ||
      entry.compare(data_name.size(), 3, "-mj") != 0)
    return false;
  for (size_t i = data_name.size() + 3; i < entry.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

// A commit that spans the data file and the key file first writes a
// super-journal beside the data file, then names it in both files'
// journals, and removes it at its commit point. A writer killed before
// its journals are made valid leaves the super-journal behind, and the
// library's recovery, which only looks at valid (hot) journals, never
// meets it. Once no other opener can be writing (the transaction lock,
// taken without waiting, or the exclusive open), a write transaction on
// both files makes the library recover every hot journal, and while it is
// held none can arise: every super-journal of the data file is then an
// orphan and goes.
void remove_stale_super_journals(Database* d, const std::string paths[2]) {
  bool shared = d->mode == 's';
  // If another opener is at work the cleaning is left to a later open, as this one can do without
  // it.
  if (shared && !d->locks.lock(LockFile::kTransactionByte, LockFile::Exclusive, 0)) return;
  if (exec(d, "BEGIN IMMEDIATE") == NDB_OK) {
    size_t slash = paths[0].rfind('/');
    // "data/app.dat" gives "data", "/app.dat" gives "/" and a bare name gives ".".
    std::string dir = slash == std::string::npos ? "." : paths[0].substr(0, slash == 0 ? 1 : slash);
    std::string data_name = slash == std::string::npos ? paths[0] : paths[0].substr(slash + 1);
    if (DIR* listing = opendir(dir.c_str())) {
      // The names are collected first and removed after closedir, so the directory does not change
      // during the scan.
      std::vector<std::string> stale;
      while (dirent* e = readdir(listing))
        if (is_super_journal_of(e->d_name, data_name)) stale.push_back(join(dir, e->d_name));
      closedir(listing);
      for (const std::string& f : stale) unlink(f.c_str());
    }
    // Nothing was written. The transaction has to last until the files are removed, because it
    // keeps new super-journals from appearing meanwhile.
    exec(d, "ROLLBACK");
  }
  if (shared) d->locks.lock(LockFile::kTransactionByte, LockFile::None, 0);
}

// Works in a fixed order: dictionary, paths, lock file, SQLite, checks. An early return destroys
// d, which lets go of whatever was taken so far; *out is set only on success.
int open_database(Task* t, const std::string& name, char mode, std::unique_ptr<Database>* out) {
  auto d = std::make_unique<Database>();
  d->mode = mode;
  std::string text;
  const std::string dict_path = join(t->dirs[0], name + ".dbd");
  if (!read_text_file(dict_path, &text)) return NDB_ERR_DICTIONARY;
  std::string why;
  auto dict = ndb::parse_dictionary(text, &why);
  if (!dict || dict->name != name) return NDB_ERR_DICTIONARY;
  d->dict = std::move(*dict);
  std::string paths[2];
  auto mapped = t->file_map.find(name);
  for (int i = 0; i < 2; ++i) {
    // A path from ndb_map_file wins for its own file, while the other file may still come from the
    // dictionary.
    paths[i] = mapped != t->file_map.end() && !mapped->second[i].empty()
                   ? mapped->second[i]
                   : join(t->dirs[1], d->dict.files[i]);
    // Leaves room for a suffix behind the path, such as the ".lck" of the lock file.
    if (paths[i].size() >= PATH_MAX - 8) return NDB_ERR_NAME_TOO_LONG;
    struct stat st;
    // Both files must exist, since SQLite is opened without its create flag. A file of zero bytes
    // will do; prepare_files gives it its tables.
    if (stat(paths[i].c_str(), &st) != 0) return errno == ENAMETOOLONG ? NDB_ERR_NAME_TOO_LONG : NDB_ERR_NO_FILE;
    if (!S_ISREG(st.st_mode)) return NDB_ERR_INVALID_DB;
  }
  // Taken before SQLite touches the files. An exclusive opener is refused while anyone has the
  // database open, and everyone is refused while an exclusive one has it.
  int lr = d->locks.open_with_mode(paths[0], mode == 's' ? LockFile::Shared : LockFile::Exclusive);
  if (lr == 1) return NDB_UNAVAILABLE;
  if (lr != 0) return NDB_ERR_IO;
  // One opener per user ID. The hash ignores the case of ASCII letters and picks a byte from 2^32
  // up, clear of the low bytes used for other locks. IDs with equal hashes exclude each other too.
  // The lock is not waited for and lasts until the lock file is closed.
  if (!t->user_id.empty() &&
      !d->locks.lock(LockFile::kUserBase + ndb::user_id_hash(t->user_id), LockFile::Exclusive, 0))
    return NDB_ERR_USER_IN_USE;
  int rc = sqlite3_open_v2(paths[0].c_str(), &d->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE, nullptr);
  if (rc != SQLITE_OK) return map_sqlite(rc) == NDB_ERR_NO_MEMORY ? NDB_ERR_NO_MEMORY : NDB_ERR_IO;
  sqlite3_extended_result_codes(d->db, 1);
  sqlite3_db_config(d->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(d->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  int busy = t->timeout_ms();
  // At least a second, even for a time-out of 0 units; 10 units of 1000 ms give 10000.
  sqlite3_busy_timeout(d->db, busy < 1000 ? 1000 : busy);
  int st = exec(d.get(), "PRAGMA main.journal_mode = DELETE");
  if (st == NDB_OK) st = exec(d.get(), "PRAGMA main.synchronous = FULL");
  if (st == NDB_OK) {
    Query q(d.get(), "ATTACH DATABASE ?1 AS k");
    st = q.bind_text(1, paths[1]).run();
  }
  if (st == NDB_OK) st = exec(d.get(), "PRAGMA k.journal_mode = DELETE");
  if (st == NDB_OK) st = exec(d.get(), "PRAGMA k.synchronous = FULL");
  if (st == NDB_OK && g_small_cache) st = exec(d.get(), "PRAGMA main.cache_size = 4");
  // Checking the files reads them under a read lock; making what is missing
  // needs the write lock.  A writer holding the database past the time-out
  // makes it unavailable for now.
  bool shared = mode == 's';
  if (st == NDB_OK && shared &&
      !d->locks.lock(LockFile::kTransactionByte, LockFile::Shared, t->timeout_ms()))
    st = NDB_UNAVAILABLE;
  // Checks without writing first, so that openers of complete files do not shut each other out.
  if (st == NDB_OK) st = prepare_files(d.get(), false);
  if (st == kNeedWrite) {
    st = NDB_OK;
    // Let go of the read lock first, so that two openers of fresh files do not
    // wait for each other; the second pass looks at everything again.
    if (shared) d->locks.lock(LockFile::kTransactionByte, LockFile::None, 0);
    if (shared && !d->locks.lock(LockFile::kTransactionByte, LockFile::Exclusive, t->timeout_ms()))
      st = NDB_UNAVAILABLE;
    if (st == NDB_OK) st = prepare_files(d.get(), true);
  }
  if (shared) d->locks.lock(LockFile::kTransactionByte, LockFile::None, 0);
  // A lock refused by SQLite means the same to the caller as one refused by the lock file: the
  // database is busy for now.
  if (st != NDB_OK) return st == NDB_LOCK_TIMEOUT ? NDB_UNAVAILABLE : st;
  remove_stale_super_journals(d.get(), paths);
  *out = std::move(d);
  return NDB_OK;
}

// Go by *st, not by the pointer: a field that exists but is not a key is returned as well.
const Field* key_field(Call& c, int32_t field, int* st) {
  const Field* f = c.d->dict.field(field);
  *st = !f ? NDB_ERR_FIELD : f->key == Field::NoKey ? NDB_ERR_NOT_KEY : NDB_OK;
  return f;
}

// Moves along a key: DIR +1 next, -1 previous, +2 first, -2 last.
int key_step(NDB_TASK* task, int dbn, int32_t field, int dir) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  int st;
  const Field* f = key_field(c, field, &st);
  if (st) return c.finish(st);
  // Works on a copy and stores the new position only after the record has loaded, so a step that
  // fails or runs off the end leaves the old one in place.
  KeyCursor cur = c.t->keys[field];
  // Without a position, next means first and previous means last.
  if (cur.state == KeyCursor::Unset) dir = dir > 0 ? 2 : -2;
  // Pairs compare by kval and then by dba, so records with equal keys are visited one by one: from
  // (A, 3) to (A, 7) to (B, 2). The entry at the old position need not exist any more.
  const char* sql =
      dir == 2 ? "SELECT kval, dba FROM k.ndb_key WHERE field = ?1 ORDER BY kval, dba LIMIT 1"
      : dir == -2
          ? "SELECT kval, dba FROM k.ndb_key WHERE field = ?1 ORDER BY kval DESC, dba DESC LIMIT 1"
      : dir == 1 ? "SELECT kval, dba FROM k.ndb_key WHERE field = ?1 AND (kval, dba) > (?2, ?3)"
                   " ORDER BY kval, dba LIMIT 1"
                 : "SELECT kval, dba FROM k.ndb_key WHERE field = ?1 AND (kval, dba) < (?2, ?3)"
                   " ORDER BY kval DESC, dba DESC LIMIT 1";
  Query q(c.d, sql);
  q.bind(1, f->constant);
  if (dir == 1 || dir == -1) q.bind(2, cur.kval).bind(3, cur.dba);
  int rc = q.step();
  if (rc == SQLITE_DONE) return c.finish(NDB_NOT_FOUND);
  if (rc != SQLITE_ROW) return c.finish(map_sqlite(rc));
  KeyCursor next{KeyCursor::On, q.blob(0), q.i64(1)};
  Row row;
  st = load(c.d, next.dba, &row);
  if (st == NDB_DELETED || (st == NDB_OK && row.rtype != 10000 + f->record_index))
    st = NDB_ERR_INVALID_DB;  // the key file does not match the records
  if (st) return c.finish(st);
  c.t->keys[field] = next;
  c.t->current = next.dba;
  return c.finish(NDB_OK);
}

// Reads the row afresh, so a record that another opener has deleted since gives NDB_DELETED.
int current_row(Call& c, Row* row) {
  if (c.t->current == 0) return NDB_ERR_NO_CURRENT;
  return load(c.d, c.t->current, row);
}

// Writes DATA over the current record ROW (type R).
int store(Call& c, const Record& r, const Row& row, const std::string& data) {
  // row must hold the data as stored, because the old key entries are found by its bytes. A
  // duplicate comes back before anything has been written.
  int st = update_keys(c.d, r, c.t->current, row.data, data);
  if (st) return st;
  int64_t stamp = row.stamp;
  // A stamped record takes a new counter value with each write, even when the data is the same, so
  // ndb_check_stamp notices it. Others keep the stamp they have.
  if (r.stamped) {
    st = next_counter(c.d, true, &stamp);
    if (st) return st;
  }
  Query q(c.d, "UPDATE ndb_rec SET data = ?1, stamp = ?2 WHERE dba = ?3");
  return q.bind(1, data).bind(2, stamp).bind(3, c.t->current).run();
}

const Set* set_of(Call& c, int32_t set, int* st) {
  const Set* s = c.d->dict.set(set);
  *st = s ? NDB_OK : NDB_ERR_SET;
  return s;
}

// Task::sets follows the order of the dictionary's sets: set 20003 is entry 3. Pass only an s that
// came from that dictionary.
SetCursor& cursor_of(Call& c, const Set* s) { return c.t->sets[s->constant - 20000]; }

// Runs BODY for the set's call, once the call and the set are good.
template <class Body>
int with_set(NDB_TASK* task, int dbn, int32_t set, Access access, Body body) {
  // body must leave through c.finish(); otherwise the destructor of Call undoes its work.
  Call c(task, dbn, access);
  if (c.status) return c.status;
  int st;
  const Set* s = set_of(c, set, &st);
  if (st) return c.finish(st);
  return body(c, s);
}

// The current record, which must be of the record type.
int current_of_type(Call& c, int32_t type, Row* row) {
  int st = current_row(c, row);
  if (st) return st;
  return row->rtype == type ? NDB_OK : NDB_ERR_WRONG_TYPE;
}

// Makes the record at ADDR (which must be an owner of the set) the set's
// owner, with no current member.
int take_owner(Call& c, const Set* s, int64_t addr) {
  Row row;
  int st = load(c.d, addr, &row);
  if (st) return st;
  if (row.rtype != s->owner) return NDB_ERR_WRONG_TYPE;
  // A fresh cursor drops the old member position and the owner's reference stamp, so the next step
  // starts at an end of the new owner's members.
  SetCursor sc;
  sc.owner = addr;
  cursor_of(c, s) = sc;
  return NDB_OK;
}

// The set's current owner record.
int owner_row(Call& c, const Set* s, Row* row) {
  int64_t owner = cursor_of(c, s).owner;
  if (owner == 0) return NDB_ERR_NO_OWNER;
  return load(c.d, owner, row);
}

// SQLITE_ROW when MEMBER is connected to the set, SQLITE_DONE when not.
int connected_step(Call& c, const Set* s, int64_t member) {
  // Returns SQLite's own code because the callers judge it differently: ndb_connect wants
  // SQLITE_DONE, ndb_is_connected SQLITE_ROW.
  Query q(c.d, "SELECT 1 FROM ndb_member WHERE set_id = ?1 AND member = ?2");
  return q.bind(1, s->constant).bind(2, member).step();
}

// Moves among the members of a set: +1 next, -1 previous, +2 first, -2 last.
int member_step(NDB_TASK* task, int dbn, int32_t set, int dir) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    // The copy carries owner and owner_ref_stamp over when it is written back. At the end of the
    // set nothing is written back and the position stays.
    SetCursor cur = cursor_of(c, s);
    if (cur.owner == 0) return c.finish(NDB_ERR_NO_OWNER);
    if (cur.state == SetCursor::None) dir = dir > 0 ? 2 : -2;
    // skey decides first, then ord. In unsorted sets skey is empty throughout; in sorted ones ord
    // keeps members with equal keys in the order of their connection.
    const char* sql =
        dir == 2 ? "SELECT member, skey, ord FROM ndb_member WHERE set_id = ?1 AND owner = ?2"
                   " ORDER BY skey, ord LIMIT 1"
        : dir == -2 ? "SELECT member, skey, ord FROM ndb_member WHERE set_id = ?1 AND owner = ?2"
                      " ORDER BY skey DESC, ord DESC LIMIT 1"
        : dir == 1 ? "SELECT member, skey, ord FROM ndb_member WHERE set_id = ?1 AND owner = ?2"
                     " AND (skey, ord) > (?3, ?4) ORDER BY skey, ord LIMIT 1"
                   : "SELECT member, skey, ord FROM ndb_member WHERE set_id = ?1 AND owner = ?2"
                     " AND (skey, ord) < (?3, ?4) ORDER BY skey DESC, ord DESC LIMIT 1";
    Query q(c.d, sql);
    q.bind(1, s->constant).bind(2, cur.owner);
    if (dir == 1 || dir == -1) q.bind(3, cur.skey).bind(4, cur.ord);
    int rc = q.step();
    if (rc == SQLITE_DONE) return c.finish(NDB_END_OF_SET);
    if (rc != SQLITE_ROW) return c.finish(map_sqlite(rc));
    cur.state = SetCursor::On;
    cur.member = q.i64(0);
    cur.skey = q.blob(1);
    cur.ord = q.i64(2);
    cursor_of(c, s) = cur;
    c.t->current = cur.member;
    return c.finish(NDB_OK);
  });
}

// dst must have room for size bytes, which cannot be checked here. A null dst is refused even when
// size is 0, as it is for the system record.
bool copy_out(void* dst, const std::string& data, int offset, int size) {
  if (!dst) return false;
  if (size > 0) std::memcpy(dst, data.data() + offset, static_cast<size_t>(size));
  return true;
}

}  // namespace

// ====================================================================== API

extern "C" {

const char* ndb_status_text(int status) { return status_text(status); }

// A unit of 0 would turn every time-out into none, so it is raised to 1 ms.
void ndb_set_time_unit_ms(unsigned ms) { g_time_unit_ms = ms ? ms : 1; }
void ndb_set_small_cache(int on) { g_small_cache = on != 0; }

int ndb_task_open(NDB_TASK* task) {
  if (!task) return NDB_ERR_ARGUMENT;
  if (find_task(task)) return NDB_ERR_ALREADY_OPEN;
  auto t = std::make_unique<Task>();
  while (g_next_task_id == 0 || tasks().count(g_next_task_id)) ++g_next_task_id;
  // Ids count up; the loop above skips 0 and ids still in use, which matters once the 32-bit
  // counter has wrapped round.
  t->id = g_next_task_id++;
  std::memset(task->bytes, 0, sizeof task->bytes);
  std::memcpy(task->bytes, "NDBT", 4);
  std::memcpy(task->bytes + 4, &t->id, 4);
  // std::move is only a cast here, so t->id can still be read; ownership passes in the assignment
  // itself.
  tasks()[t->id] = std::move(t);
  return NDB_OK;
}

int ndb_task_close(NDB_TASK* task) {
  Task* t = find_task(task);
  if (!t) return NDB_ERR_TASK;
  // Transactions still open are ended as commits. Unlike ndb_close, this call does not pass on
  // their status.
  close_database(t);
  tasks().erase(t->id);
  // Wiping the tag makes later calls with this block fail in find_task.
  std::memset(task->bytes, 0, sizeof task->bytes);
  return NDB_OK;
}

int ndb_close(NDB_TASK* task, int dbn) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  int st = NDB_OK;
  // Ends the levels here, ahead of close_database, to catch their status; of several failures the
  // last one is returned. The database is closed in any case.
  while (c.t->depth > 0) {
    int s = end_transaction(c.t, false);
    if (s) st = s;
  }
  close_database(c.t);
  return report(c.t, st);
}

int ndb_set_error_callback(NDB_TASK* task, int dbn, NDB_ERROR_PROC proc) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  // A null proc turns the callback off, as report() tests for it.
  c.t->callback = proc;
  return NDB_OK;
}

int ndb_set_user_id(NDB_TASK* task, int dbn, const char* user_id) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  if (!user_id) return report(c.t, NDB_ERR_ARGUMENT);
  // The ID is locked when the database is opened, so a change now would leave the lock on the old
  // one.
  if (c.t->db) return report(c.t, NDB_ERR_ALREADY_OPEN);
  if (!valid_user_id(user_id)) return report(c.t, NDB_ERR_USER_ID);
  c.t->user_id = user_id;
  return NDB_OK;
}

int ndb_set_dictionary_dir(NDB_TASK* task, int dbn, const char* dir) { return set_dir(task, dbn, dir, 0); }
int ndb_set_file_dir(NDB_TASK* task, int dbn, const char* dir) { return set_dir(task, dbn, dir, 1); }
int ndb_set_lock_dir(NDB_TASK* task, int dbn, const char* dir) { return set_dir(task, dbn, dir, 2); }

int ndb_set_lock_timeout(NDB_TASK* task, int dbn, int units) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  if (units < 0) return report(c.t, NDB_ERR_ARGUMENT);
  c.t->timeout_units = units;
  return NDB_OK;
}

int ndb_options_off(NDB_TASK* task, int dbn, unsigned bits) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  c.t->options &= ~bits;
  return NDB_OK;
}

int ndb_options_on(NDB_TASK* task, int dbn, unsigned bits) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  c.t->options |= bits;
  return NDB_OK;
}

unsigned ndb_options(NDB_TASK* task) {
  Task* t = find_task(task);
  return t ? t->options : 0;
}

int ndb_map_file(NDB_TASK* task, int dbn, const char* db_name, int file_no, const char* path) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  if (!db_name || !path || !*path || (file_no != 0 && file_no != 1) ||
      !ndb::valid_identifier(db_name))
    return report(c.t, NDB_ERR_ARGUMENT);
  if (std::strlen(path) >= PATH_MAX - 8) return report(c.t, NDB_ERR_NAME_TOO_LONG);
  // Takes effect at the next ndb_open. Either file can be mapped by itself; the entry of the other
  // stays empty and the dictionary's name is used.
  c.t->file_map[db_name][file_no] = path;
  return NDB_OK;
}

int ndb_open(NDB_TASK* task, int dbn, const char* db_name, const char* mode) {
  Call c(task, dbn, Access::TaskOnly);
  if (c.status) return c.status;
  Task* t = c.t;
  if (t->db) return report(t, NDB_ERR_ALREADY_OPEN);
  // The length is tested before strchr, which would find the closing NUL of "sxo" for an empty
  // mode.
  if (!db_name || !mode || !ndb::valid_identifier(db_name) || std::strlen(mode) != 1 ||
      !std::strchr("sxo", mode[0]))
    return report(t, NDB_ERR_ARGUMENT);
  // In mode s several openers share the database and the user ID tells them apart. x and o both
  // keep it for a single opener.
  if (mode[0] == 's' && t->user_id.empty()) return report(t, NDB_ERR_NO_USER_ID);
  std::unique_ptr<Database> d;
  int st = open_database(t, db_name, mode[0], &d);
  if (st) return report(t, st);
  // The task changes only from here on, after success. reset_currency has to follow the move,
  // since it sizes the set cursors by the dictionary in t->db.
  t->db = std::move(d);
  t->depth = 0;
  t->held = LockFile::None;
  t->lock_stack.clear();
  t->sql_txn = t->doomed = false;
  t->reset_currency();
  return NDB_OK;
}

int ndb_rebuild_keys(NDB_TASK* task, int dbn) {
  Call c(task, dbn, Access::Write);
  if (c.status) return c.status;
  if (c.d->mode == 's') return c.finish(NDB_ERR_NOT_EXCLUSIVE);
  int64_t generation;
  {
    Query q(c.d, "SELECT generation FROM ndb_meta WHERE id = 1");
    int rc = q.step();
    if (rc != SQLITE_ROW) return c.finish(rc == SQLITE_DONE ? NDB_ERR_INVALID_DB : map_sqlite(rc));
    generation = q.i64(0);
  }
  int st = rebuild_keys(c.d, generation);
  // Key positions are forgotten, so the next step starts at an end of the key. Set positions do
  // not depend on the key file.
  if (st == NDB_OK) c.t->keys.clear();
  return c.finish(st);
}

// ------------------------------------------------------------ transactions

int ndb_begin(NDB_TASK* task, int dbn, const char* name) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  if (c.t->depth >= 1000) return report(c.t, NDB_ERR_ARGUMENT);
  if (c.t->depth == 0) c.t->txn_name = name ? name : "";
  // No lock and no SQL yet: ndb_lock takes the lock, and the first data call begins the SQL
  // transaction. The name of an inner level is not kept.
  c.t->lock_stack.push_back(c.t->held);
  c.t->depth++;
  return NDB_OK;
}

int ndb_lock(NDB_TASK* task, int dbn, int count, const void* packet) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  if (count < 0 || (count > 0 && !packet)) return report(c.t, NDB_ERR_ARGUMENT);
  if (c.t->depth == 0) return report(c.t, NDB_ERR_NO_TRANSACTION);
  // Three bytes per entry: a record or set constant, low byte first, then 'r' or 'w'. 0x10 0x27
  // 'r' is 0x2710 = 10000, the first record, for reading. The entries are checked one by one but
  // lead to a single lock on the whole database, of the strongest kind among them.
  const unsigned char* p = static_cast<const unsigned char*>(packet);
  LockFile::Kind want = LockFile::None;
  for (int i = 0; i < count; ++i, p += 3) {
    int32_t constant = p[0] | (p[1] << 8);
    bool known = c.d->dict.record(constant) || c.d->dict.set(constant);
    if (!known || (p[2] != 'r' && p[2] != 'w')) {
      // A bad packet dooms the transaction. A lock not granted in time does not, so the caller may
      // ask again.
      c.t->doomed = true;
      return report(c.t, NDB_ERR_LOCK_PACKET);
    }
    LockFile::Kind k = p[2] == 'w' ? LockFile::Exclusive : LockFile::Shared;
    if (k > want) want = k;
  }
  // Never lowers the lock: asking to read while holding it for writing changes nothing.
  if (want <= c.t->held) return NDB_OK;
  if (c.d->mode == 's') {
    LockFile& locks = c.d->locks;
    if (c.t->held == LockFile::Shared) {
      // Two readers that both wait to write would wait for each other until
      // the time-out: the second one to try is refused at once instead.
      if (!locks.lock(LockFile::kUpgradeByte, LockFile::Exclusive, 0)) return NDB_LOCK_TIMEOUT;
      // Converts shared to exclusive in place. The shared lock stays during the wait and after a
      // refusal, so held remains true. The upgrade byte guards only the wait and is dropped either
      // way.
      bool granted = locks.lock(LockFile::kTransactionByte, want, c.t->timeout_ms());
      locks.lock(LockFile::kUpgradeByte, LockFile::None, 0);
      if (!granted) return NDB_LOCK_TIMEOUT;
    } else if (!locks.lock(LockFile::kTransactionByte, want, c.t->timeout_ms())) {
      return NDB_LOCK_TIMEOUT;
    }
  }
  c.t->held = want;
  return NDB_OK;
}

int ndb_commit(NDB_TASK* task, int dbn) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  if (c.t->depth == 0) return report(c.t, NDB_ERR_NO_TRANSACTION);
  // A doomed transaction gives NDB_ERR_ROLLED_BACK, but the level has ended all the same and must
  // not be ended again.
  return report(c.t, end_transaction(c.t, false));
}

int ndb_end(NDB_TASK* task, int dbn) { return ndb_commit(task, dbn); }

int ndb_abort(NDB_TASK* task, int dbn) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  if (c.t->depth == 0) return report(c.t, NDB_ERR_NO_TRANSACTION);
  // With abort set a rollback is the wanted outcome, so a doomed transaction ends here with
  // NDB_OK.
  return report(c.t, end_transaction(c.t, true));
}

// ------------------------------------------------------------ records

int ndb_record_size(NDB_TASK* task, int dbn, int32_t record_type) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  const Record* r = c.d->dict.record(record_type);
  // Size and error share one int. The system record has no fields and gives 0.
  return r ? r->size : report(c.t, NDB_ERR_RECORD_TYPE);
}

int ndb_record_first(NDB_TASK* task, int dbn, int32_t record_type) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  if (!c.d->dict.record(record_type)) return c.finish(NDB_ERR_RECORD_TYPE);
  // The index ndb_rec_type on (rtype, dba) leads straight to the lowest address of the type.
  Query q(c.d, "SELECT dba FROM ndb_rec WHERE rtype = ?1 ORDER BY dba LIMIT 1");
  q.bind(1, record_type);
  int rc = q.step();
  if (rc == SQLITE_DONE) return c.finish(NDB_NOT_FOUND);
  if (rc != SQLITE_ROW) return c.finish(map_sqlite(rc));
  c.t->current = q.i64(0);
  return c.finish(NDB_OK);
}

int ndb_record_read(NDB_TASK* task, int dbn, void* buffer) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  Row row;
  int st = current_row(c, &row);
  if (st) return c.finish(st);
  // The buffer needs room for ndb_record_size() bytes of the current record's type.
  if (!copy_out(buffer, row.data, 0, static_cast<int>(row.data.size())))
    return c.finish(NDB_ERR_ARGUMENT);
  return c.finish(NDB_OK);
}

int ndb_record_write(NDB_TASK* task, int dbn, const void* buffer) {
  Call c(task, dbn, Access::Write);
  if (c.status) return c.status;
  if (!buffer) return c.finish(NDB_ERR_ARGUMENT);
  Row row;
  int st = current_row(c, &row);
  if (st) return c.finish(st);
  // Not null, because load() has matched rtype with the dictionary. The buffer is read for the
  // full size of the record.
  const Record& r = *c.d->dict.record(row.rtype);
  std::string data(static_cast<const char*>(buffer), static_cast<size_t>(r.size));
  return c.finish(store(c, r, row, data));
}

int ndb_field_read(NDB_TASK* task, int dbn, int32_t field, void* buffer) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  Row row;
  int st = current_row(c, &row);
  if (st) return c.finish(st);
  const Field* f = c.d->dict.field(field);
  // The field must belong to the current record's type, since its offset has a meaning only there.
  if (!f || 10000 + f->record_index != row.rtype) return c.finish(NDB_ERR_FIELD);
  if (!copy_out(buffer, row.data, f->offset, f->size)) return c.finish(NDB_ERR_ARGUMENT);
  return c.finish(NDB_OK);
}

int ndb_field_write(NDB_TASK* task, int dbn, int32_t field, const void* value) {
  Call c(task, dbn, Access::Write);
  if (c.status) return c.status;
  if (!value) return c.finish(NDB_ERR_ARGUMENT);
  Row row;
  int st = current_row(c, &row);
  if (st) return c.finish(st);
  const Field* f = c.d->dict.field(field);
  if (!f || 10000 + f->record_index != row.rtype) return c.finish(NDB_ERR_FIELD);
  std::string data = row.data;
  const char* v = static_cast<const char*>(value);
  if (f->kind == ndb::FieldKind::Char) {
    // A text: up to its NUL, the rest of the field zero-filled.
    size_t n = 0;
    while (n < static_cast<size_t>(f->size) && v[n]) ++n;
    // Zeroing the whole field first leaves nothing of a longer old text behind. A text that fills
    // the field is stored without a NUL.
    std::memset(&data[f->offset], 0, static_cast<size_t>(f->size));
    std::memcpy(&data[f->offset], v, n);
  } else {
    std::memcpy(&data[f->offset], v, static_cast<size_t>(f->size));
  }
  return c.finish(store(c, *c.d->dict.record(row.rtype), row, data));
}

int ndb_record_create(NDB_TASK* task, int dbn, int32_t record_type, const void* buffer) {
  Call c(task, dbn, Access::Write);
  if (c.status) return c.status;
  const Record* r = c.d->dict.record(record_type);
  if (!r || r->system) return c.finish(NDB_ERR_RECORD_TYPE);
  if (!buffer) return c.finish(NDB_ERR_ARGUMENT);
  std::string data(static_cast<const char*>(buffer), static_cast<size_t>(r->size));
  int64_t stamp = 0;
  int st = NDB_OK;
  if (r->stamped) st = next_counter(c.d, true, &stamp);
  if (st) return c.finish(st);
  {
    Query q(c.d, "INSERT INTO ndb_rec(rtype, stamp, data) VALUES (?1, ?2, ?3)");
    st = q.bind(1, record_type).bind(2, stamp).bind(3, data).run();
    if (st) return c.finish(st);
  }
  int64_t dba = sqlite3_last_insert_rowid(c.d->db);
  // Addresses are kept within 32 bits, like the counters; finish() takes the insert back.
  if (dba > 0xFFFFFFFFLL) return c.finish(NDB_ERR_FULL);
  st = update_keys(c.d, *r, dba, std::string(), data);
  if (st) return c.finish(st);
  // The new record becomes current only after finish() has succeeded, because a failed COMMIT
  // takes it away again. It belongs to no set until ndb_connect.
  st = c.finish(NDB_OK);
  if (st == NDB_OK) c.t->current = dba;
  return st;
}

int ndb_record_delete(NDB_TASK* task, int dbn) {
  Call c(task, dbn, Access::Write);
  if (c.status) return c.status;
  Row row;
  int st = current_row(c, &row);
  if (st) return c.finish(st);
  const Record& r = *c.d->dict.record(row.rtype);
  if (r.system) return c.finish(NDB_ERR_RECORD_TYPE);
  int64_t dba = c.t->current;
  // Comes before any removal: members left behind would name an owner that no longer exists.
  for (const Set& s : c.d->dict.sets) {
    if (s.owner != row.rtype) continue;
    Query q(c.d, "SELECT 1 FROM ndb_member WHERE set_id = ?1 AND owner = ?2 LIMIT 1");
    q.bind(1, s.constant).bind(2, dba);
    int rc = q.step();
    if (rc == SQLITE_ROW) return c.finish(NDB_ERR_HAS_MEMBERS);
    if (rc != SQLITE_DONE) return c.finish(map_sqlite(rc));
  }
  // The record owns no members now, so what remains is to take it out of the sets in which it is a
  // member itself.
  for (const Set& s : c.d->dict.sets) {
    if (s.member != row.rtype) continue;
    Query q(c.d, "DELETE FROM ndb_member WHERE set_id = ?1 AND member = ?2");
    st = q.bind(1, s.constant).bind(2, dba).run();
    if (st) return c.finish(st);
  }
  st = update_keys(c.d, r, dba, row.data, std::string());
  if (st) return c.finish(st);
  {
    Query q(c.d, "DELETE FROM ndb_rec WHERE dba = ?1");
    st = q.bind(1, dba).run();
    if (st) return c.finish(st);
  }
  st = c.finish(NDB_OK);
  if (st == NDB_OK) {
    c.t->current = 0;
    // Positions naming the deleted record are mended. A set it owned loses its owner; where it was
    // the current member, skey and ord stay, so the next step reaches its neighbour. Key positions
    // need no change, as key_step compares values.
    for (SetCursor& sc : c.t->sets) {
      if (sc.owner == dba) sc = SetCursor();
      else if (sc.state == SetCursor::On && sc.member == dba) sc.state = SetCursor::Between;
    }
  }
  return st;
}

// ------------------------------------------------------------ keys

int ndb_key_find(NDB_TASK* task, int dbn, int32_t field, const void* value) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  int st;
  const Field* f = key_field(c, field, &st);
  if (st) return c.finish(st);
  if (!value) return c.finish(NDB_ERR_ARGUMENT);
  // The value has the field's form; a text may end before the field does.
  std::string buf(static_cast<size_t>(f->size), '\0');
  const char* v = static_cast<const char*>(value);
  if (f->kind == ndb::FieldKind::Char) {
    size_t n = 0;
    while (n < buf.size() && v[n]) ++n;
    // Copies up to the NUL at most, so a text shorter than the field is not read past its end; the
    // rest of buf is zero already.
    std::memcpy(&buf[0], v, n);
  } else {
    std::memcpy(&buf[0], v, buf.size());
  }
  std::string kval = ndb::encode_key(*f, reinterpret_cast<const unsigned char*>(buf.data()));
  // Among equal keys the lowest address wins, and ndb_key_next then reaches the others.
  Query q(c.d, "SELECT dba FROM k.ndb_key WHERE field = ?1 AND kval = ?2 ORDER BY dba LIMIT 1");
  q.bind(1, f->constant).bind(2, kval);
  int rc = q.step();
  if (rc == SQLITE_DONE) {
    st = c.finish(NDB_NOT_FOUND);
    // Between keys: the next key is the nearest greater one.
    c.t->keys[field] = KeyCursor{KeyCursor::Between, kval, 0};
    return st;
  }
  if (rc != SQLITE_ROW) return c.finish(map_sqlite(rc));
  int64_t dba = q.i64(0);
  Row row;
  st = load(c.d, dba, &row);
  // Records and keys change in one transaction, so an entry without a record means that the files
  // do not belong together.
  if (st == NDB_DELETED) st = NDB_ERR_INVALID_DB;
  if (st) return c.finish(st);
  c.t->keys[field] = KeyCursor{KeyCursor::On, kval, dba};
  c.t->current = dba;
  return c.finish(NDB_OK);
}

int ndb_key_first(NDB_TASK* task, int dbn, int32_t field) { return key_step(task, dbn, field, 2); }
int ndb_key_last(NDB_TASK* task, int dbn, int32_t field) { return key_step(task, dbn, field, -2); }
int ndb_key_next(NDB_TASK* task, int dbn, int32_t field) { return key_step(task, dbn, field, 1); }
int ndb_key_prev(NDB_TASK* task, int dbn, int32_t field) { return key_step(task, dbn, field, -1); }

// ------------------------------------------------------------ addresses and stamps

int ndb_current_address(NDB_TASK* task, int dbn, NDB_ADDR* addr) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  if (!addr) return report(c.t, NDB_ERR_ARGUMENT);
  // Gives the address without looking whether the record still exists.
  if (c.t->current == 0) return report(c.t, NDB_ERR_NO_CURRENT);
  *addr = static_cast<NDB_ADDR>(c.t->current);
  return NDB_OK;
}

int ndb_set_current_address(NDB_TASK* task, int dbn, NDB_ADDR addr) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  Row row;
  int st = load(c.d, addr, &row);
  // If the record cannot be loaded, the old current record stays.
  if (st == NDB_OK) c.t->current = addr;
  return c.finish(st);
}

int ndb_current_stamp(NDB_TASK* task, int dbn, NDB_STAMP* stamp) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  if (!stamp) return c.finish(NDB_ERR_ARGUMENT);
  Row row;
  int st = current_row(c, &row);
  // Types without stamps give 0, the value their records are created with and keep.
  if (st == NDB_OK) *stamp = static_cast<NDB_STAMP>(row.stamp);
  return c.finish(st);
}

int ndb_set_reference_stamp(NDB_TASK* task, int dbn, NDB_STAMP stamp) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  if (c.t->current == 0) return report(c.t, NDB_ERR_NO_CURRENT);
  c.t->ref_stamp = stamp;
  return NDB_OK;
}

int ndb_check_stamp(NDB_TASK* task, int dbn, NDB_ADDR addr, NDB_STAMP stamp) {
  Call c(task, dbn, Access::Read);
  if (c.status) return c.status;
  Row row;
  int st = load(c.d, addr, &row);
  if (st) return c.finish(st);
  bool stamped = c.d->dict.record(row.rtype)->stamped;
  // A type without stamps has nothing to compare and passes as long as the record exists.
  return c.finish(stamped && static_cast<NDB_STAMP>(row.stamp) != stamp ? NDB_CHANGED : NDB_OK);
}

// ------------------------------------------------------------ sets

int ndb_owner_from_current(NDB_TASK* task, int dbn, int32_t set) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    if (c.t->current == 0) return c.finish(NDB_ERR_NO_CURRENT);
    return c.finish(take_owner(c, s, c.t->current));
  });
}

int ndb_member_from_current(NDB_TASK* task, int dbn, int32_t set) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    int st;
    Row row;
    st = current_of_type(c, s->member, &row);
    if (st) return c.finish(st);
    // Goes from a member to its owner. The row gives owner and place, so stepping can go on from
    // this record; without one the set's position stays as it was.
    Query q(c.d, "SELECT owner, skey, ord FROM ndb_member WHERE set_id = ?1 AND member = ?2");
    q.bind(1, s->constant).bind(2, c.t->current);
    int rc = q.step();
    if (rc == SQLITE_DONE) return c.finish(NDB_END_OF_SET);
    if (rc != SQLITE_ROW) return c.finish(map_sqlite(rc));
    SetCursor sc;
    sc.owner = q.i64(0);
    sc.state = SetCursor::On;
    sc.member = c.t->current;
    sc.skey = q.blob(1);
    sc.ord = q.i64(2);
    cursor_of(c, s) = sc;
    return c.finish(NDB_OK);
  });
}

int ndb_is_connected(NDB_TASK* task, int dbn, int32_t set) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    int st;
    Row row;
    st = current_of_type(c, s->member, &row);
    if (st) return c.finish(st);
    int rc = connected_step(c, s, c.t->current);
    if (rc == SQLITE_ROW) return c.finish(NDB_OK);
    if (rc == SQLITE_DONE) return c.finish(NDB_END_OF_SET);
    return c.finish(map_sqlite(rc));
  });
}

int ndb_connect(NDB_TASK* task, int dbn, int32_t set) {
  return with_set(task, dbn, set, Access::Write, [&](Call& c, const Set* s) {
    int st;
    SetCursor sc = cursor_of(c, s);
    if (sc.owner == 0) return c.finish(NDB_ERR_NO_OWNER);
    Row owner, row;
    // Another opener may have deleted the owner since it was chosen, and the new row must not name
    // a missing record.
    st = load(c.d, sc.owner, &owner);
    if (st) return c.finish(st);
    st = current_of_type(c, s->member, &row);
    if (st) return c.finish(st);
    int rc = connected_step(c, s, c.t->current);
    if (rc == SQLITE_ROW) return c.finish(NDB_ERR_CONNECTED);
    if (rc != SQLITE_DONE) return c.finish(map_sqlite(rc));
    int64_t seq;
    st = next_counter(c.d, false, &seq);
    if (st) return c.finish(st);
    // seq rises with each connection in the whole database. With First, connections 5 and 6 get -5
    // and -6, so the later one comes first; otherwise 5 comes before 6. Gaps do no harm, as only
    // the order counts.
    int64_t ord = s->order == Set::First ? -seq : seq;
    std::string skey = sort_key(c.d->dict, *s, row.data);
    {
      Query q(c.d, "INSERT INTO ndb_member(set_id, member, owner, skey, ord) VALUES (?1, ?2, ?3, ?4, ?5)");
      st = q.bind(1, s->constant).bind(2, c.t->current).bind(3, sc.owner).bind(4, skey).bind(5, ord).run();
      if (st) return c.finish(st);
    }
    st = c.finish(NDB_OK);
    if (st == NDB_OK) {
      // The new member becomes the set's position only once the change is committed or released;
      // the owner is kept in sc.
      sc.state = SetCursor::On;
      sc.member = c.t->current;
      sc.skey = skey;
      sc.ord = ord;
      cursor_of(c, s) = sc;
    }
    return st;
  });
}

int ndb_disconnect(NDB_TASK* task, int dbn, int32_t set) {
  return with_set(task, dbn, set, Access::Write, [&](Call& c, const Set* s) {
    int st;
    SetCursor sc = cursor_of(c, s);
    if (sc.owner == 0) return c.finish(NDB_ERR_NO_OWNER);
    if (sc.state != SetCursor::On) return c.finish(NDB_ERR_NO_MEMBER);
    // Works on the set's current member, which need not be the task's current record. The owner in
    // the condition covers a member that another opener has moved elsewhere: no row goes, and the
    // result is NDB_END_OF_SET.
    Query q(c.d, "DELETE FROM ndb_member WHERE set_id = ?1 AND member = ?2 AND owner = ?3");
    st = q.bind(1, s->constant).bind(2, sc.member).bind(3, sc.owner).run();
    if (st) return c.finish(st);
    if (sqlite3_changes(c.d->db) == 0) return c.finish(NDB_END_OF_SET);
    st = c.finish(NDB_OK);
    // skey and ord stay behind: if 2 is taken from members 1, 2, 3, next gives 3 and previous
    // gives 1.
    if (st == NDB_OK) cursor_of(c, s).state = SetCursor::Between;
    return st;
  });
}

int ndb_member_first(NDB_TASK* task, int dbn, int32_t set) { return member_step(task, dbn, set, 2); }
int ndb_member_last(NDB_TASK* task, int dbn, int32_t set) { return member_step(task, dbn, set, -2); }
int ndb_member_next(NDB_TASK* task, int dbn, int32_t set) { return member_step(task, dbn, set, 1); }
int ndb_member_prev(NDB_TASK* task, int dbn, int32_t set) { return member_step(task, dbn, set, -1); }

int ndb_owner_make_current(NDB_TASK* task, int dbn, int32_t set) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    int st;
    Row row;
    // Loading shows that the owner still exists before it becomes current.
    st = owner_row(c, s, &row);
    if (st == NDB_OK) c.t->current = cursor_of(c, s).owner;
    return c.finish(st);
  });
}

int ndb_owner_field_read(NDB_TASK* task, int dbn, int32_t field, int32_t set, void* buffer) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    int st;
    Row row;
    st = owner_row(c, s, &row);
    if (st) return c.finish(st);
    const Field* f = c.d->dict.field(field);
    // The field must be one of the owner's type. The task's current record plays no part and
    // stays.
    if (!f || 10000 + f->record_index != row.rtype) return c.finish(NDB_ERR_FIELD);
    if (!copy_out(buffer, row.data, f->offset, f->size)) return c.finish(NDB_ERR_ARGUMENT);
    return c.finish(NDB_OK);
  });
}

int ndb_owner_from_address(NDB_TASK* task, int dbn, int32_t set, NDB_ADDR addr) {
  return with_set(task, dbn, set, Access::Read, [&](Call& c, const Set* s) {
    return c.finish(take_owner(c, s, addr));
  });
}

int ndb_set_owner_reference_stamp(NDB_TASK* task, int dbn, int32_t set, NDB_STAMP stamp) {
  Call c(task, dbn, Access::Open);
  if (c.status) return c.status;
  const Set* s = c.d->dict.set(set);
  if (!s) return report(c.t, NDB_ERR_SET);
  SetCursor& sc = c.t->sets[s->constant - 20000];
  if (sc.owner == 0) return report(c.t, NDB_ERR_NO_OWNER);
  sc.owner_ref_stamp = stamp;
  return NDB_OK;
}

int ndb_reserved_129(NDB_TASK* task, int dbn) {
  Call c(task, dbn, Access::Open);
  return c.status;
}

// ------------------------------------------------------------ files and ordinals

const char* ndb_builtin_dictionary(const char* db_name) {
  return db_name ? ndb::builtin_dictionary(db_name) : nullptr;
}

int ndb_write_empty_file(const char* path) {
  if (!path || !*path) return NDB_ERR_ARGUMENT;
  // An existing file is emptied as well. A file of zero bytes is what open_database takes for a
  // new database.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return out ? NDB_OK : NDB_ERR_IO;
}

const char* ndb_ordinal_name(int ordinal) {
  // Built on the first call and then kept. A number without an entry, such as 4, gives null.
  static const std::map<int, const char*> names = {
      {1, "ndb_task_open"},       {2, "ndb_task_close"},       {3, "ndb_close"},
      {6, "ndb_connect"},         {9, "ndb_current_address"},  {10, "ndb_field_read"},
      {11, "ndb_set_current_address"}, {14, "ndb_field_write"}, {20, "ndb_owner_field_read"},
      {21, "ndb_owner_from_address"}, {28, "ndb_set_dictionary_dir"}, {30, "ndb_set_file_dir"},
      {31, "ndb_set_lock_dir"},   {32, "ndb_set_user_id"},     {33, "ndb_record_delete"},
      {38, "ndb_disconnect"},     {39, "ndb_record_create"},   {40, "ndb_owner_make_current"},
      {41, "ndb_member_first"},   {42, "ndb_member_last"},     {43, "ndb_member_next"},
      {44, "ndb_member_prev"},    {48, "ndb_current_stamp"},   {52, "ndb_is_connected"},
      {56, "ndb_key_find"},       {58, "ndb_key_first"},       {59, "ndb_key_last"},
      {62, "ndb_key_next"},       {63, "ndb_key_prev"},        {66, "ndb_lock"},
      {70, "ndb_options_off"},    {71, "ndb_options_on"},      {72, "ndb_open"},
      {77, "ndb_record_first"},   {82, "ndb_record_read"},     {84, "ndb_check_stamp"},
      {85, "ndb_record_write"},   {86, "ndb_map_file"},        {91, "ndb_set_error_callback"},
      {99, "ndb_member_from_current"}, {102, "ndb_owner_from_current"},
      {106, "ndb_set_owner_reference_stamp"}, {107, "ndb_set_reference_stamp"},
      {109, "ndb_set_lock_timeout"}, {110, "ndb_end"},         {111, "ndb_begin"},
      {112, "ndb_commit"},        {123, "ndb_rebuild_keys"},   {129, "ndb_reserved_129"},
  };
  auto it = names.find(ordinal);
  return it == names.end() ? nullptr : it->second;
}

}  // extern "C"
