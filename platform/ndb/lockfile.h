// Locks between openers of one database (in this process or others).
//
// Each database has a lock file beside its data file (DATA.lck).  Openers take
// open-file-description byte locks on it, so two openers in one process lock
// each other exactly as two processes do, a converted lock (shared to
// exclusive) is converted in one step, and every lock goes away with its
// process.  The last opener removes the file.
#pragma once
#include <cstdint>
#include <string>

namespace ndb {

class LockFile {
 public:
  // Byte ranges of the lock file.
  static constexpr int64_t kModeByte = 0;         // "s" shared, "x"/"o" exclusive
  static constexpr int64_t kTransactionByte = 1;  // read packet shared, write packet exclusive
  static constexpr int64_t kUpgradeByte = 2;      // held by a reader on its way to writing
  static constexpr int64_t kUserBase = int64_t{1} << 32;  // + hash of a user ID

  enum Kind { None = 0, Shared = 1, Exclusive = 2 };

  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  // Opens (creating) the lock file of DATA_PATH and takes the mode lock
  // without waiting.  Returns 0, 1 when the mode lock is refused, -1 on an
  // error of the file system.
  int open_with_mode(const std::string& data_path, Kind mode);
  // Takes, converts or (with None) drops a lock on one byte; waits up to
  // TIMEOUT_MS for it (0: no waiting).  True when held as asked.
  bool lock(int64_t byte, Kind kind, int timeout_ms);
  // Drops every lock, removes the file when nobody else holds it, closes.
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  bool set(int64_t byte, int64_t len, Kind kind);
  int fd_ = -1;
  std::string path_;
};

uint32_t user_id_hash(const std::string& user_id);

}  // namespace ndb
