// Locks between the openers of one database, in this process or others.
#include "platform/ndb/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ndb {

namespace {

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

uint32_t user_id_hash(const std::string& user_id) {
  uint32_t h = 2166136261u;
  for (unsigned char c : user_id) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    h = (h ^ c) * 16777619u;
  }
  return h;
}

bool LockFile::set(int64_t byte, int64_t len, Kind kind) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = kind == Exclusive ? F_WRLCK : kind == Shared ? F_RDLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = len;
  fl.l_pid = 0;
  while (fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

int LockFile::open_with_mode(const std::string& data_path, Kind mode) {
  close();
  std::string path = data_path + ".lck";
  int64_t give_up = now_ms() + 50, hard_stop = now_ms() + 2000;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    fd_ = fd;
    bool held = set(kModeByte, 1, mode);
    // The file may have been removed by its last user after we opened it: a
    // lock on a removed file guards nothing, so start again on the new one.
    struct stat a, b;
    bool same = fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
                a.st_dev == b.st_dev;
    if (held && same) {
      path_ = path;
      return 0;
    }
    ::close(fd);
    fd_ = -1;
    if (!held && same && now_ms() >= give_up) return 1;
    if (now_ms() >= hard_stop) return held ? -1 : 1;  // the file keeps being replaced
    sleep_ms(2);
  }
}

bool LockFile::lock(int64_t byte, Kind kind, int timeout_ms) {
  if (fd_ < 0) return false;
  int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  int pause = 1;
  for (;;) {
    if (set(byte, 1, kind)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    sleep_ms(static_cast<int>(left < pause ? left : pause));
    if (pause < 16) pause *= 2;
  }
}

void LockFile::close() {
  if (fd_ < 0) return;
  set(0, 0, None);
  // Remove the file only when no one else holds any lock on it; openers that
  // raced with the removal notice it and start again.
  if (set(0, 0, Exclusive)) {
    struct stat a, b;
    if (fstat(fd_, &a) == 0 && stat(path_.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
        a.st_dev == b.st_dev)
      unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace ndb
