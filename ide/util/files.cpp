// File utilities of the application repository. Names are DOS names:
// found ignoring case, with '\' or '/' between directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/globmem.h"
#include "ide/util/ideutil.h"
#include "platform/win/dosfile.h"
#include "platform/win/module.h"

std::string trimmed_text(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  size_t b = text.find_last_not_of(" \t\r\n");
  // Text of blanks only gives npos, on which substr would throw, so it becomes an empty string.
  // For " a b " the ends are 1 and 3, so 3 characters, "a b", are kept.
  return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

BOOL valid_dos_file_name(const char* name) {
  if (!name) return 0;
  // Twelve is 8 characters of name, the dot and 3 of extension. Only the total is tested, and an
  // empty name passes.
  if (std::strlen(name) > 12) return 0;
  return std::strpbrk(name, ";\\:\",[]|?<>+*/") == nullptr ? 1 : 0;
}

void copy_base_name(char* destination, const char* path) {
  // A null or empty path leaves the destination as it was.
  if (!destination || !path || !*path) return;
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == ':' || *p == '/') base = p + 1;
  // The text may move within one buffer, hence memmove; the count takes in the closing zero.
  // "C:\APPS\TEST.APP" gives "TEST.APP", and a path that ends in a separator gives an empty name.
  std::memmove(destination, base, std::strlen(base) + 1);
}

int copy_substring(const char* source, char* destination, int start, int maximum) {
  if (!destination) return 0;
  // Emptied before the other tests, so that a refused call still leaves a valid string. The
  // destination needs room for maximum + 1 bytes.
  destination[0] = 0;
  if (!source || start < 0 || maximum <= 0) return 0;
  size_t len = std::strlen(source);
  if (static_cast<size_t>(start) >= len) return 0;
  // With "RULES.KEL", start 6 and maximum 10, 3 characters remain, so "KEL" is copied and 3
  // returned.
  size_t n = std::min(len - static_cast<size_t>(start), static_cast<size_t>(maximum));
  std::memmove(destination, source + start, n);
  destination[n] = 0;
  return static_cast<int>(n);
}

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

BOOL copy_file(const char* source, const char* target) {
  if (!source || !target) return 0;
  std::string from = win::dos_path(source), to = win::dos_path(target);
  // The source is opened first, and a file is never copied onto itself:
  // either would destroy the target's contents for nothing.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat a, b;
  // This test must come before the target is opened, since O_TRUNC empties it at once. Device and
  // inode together also recognise the same file under another name or through a link.
  if (::fstat(in, &a) != 0 || S_ISDIR(a.st_mode) ||
      (::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
    ::close(in);
    return 0;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return 0;
  }
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!write_all(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // A delayed write error may be reported only by close, so its result counts too.
  if (::close(out) != 0) ok = false;
  return ok ? 1 : 0;
}

BOOL file_exists(const char* path) {
  if (!path || !*path) return 0;
  int fd = ::open(win::dos_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  // A directory can be opened for reading as well, so the type is tested. A file that the user
  // can't read counts as missing.
  bool regular = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return regular ? 1 : 0;
}

BOOL rename_file(const char* old_name, const char* new_name) {
  if (!old_name || !new_name || !*old_name || !*new_name) return 0;
  std::string from = win::dos_path(old_name), to = win::dos_path(new_name);
  struct stat a, b;
  if (::stat(from.c_str(), &a) != 0) return 0;
  if (::stat(to.c_str(), &b) == 0) {
    // As on DOS, an existing file is not replaced; only a change of the
    // letter case of the same file goes through, to the name as written.
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return 0;
    // The resolved path carries the spelling found on disk, so its last part is replaced by the
    // caller's. With "data\New.APP" found as "data/new.app", the leaf is "New.APP" and the target
    // becomes "data/New.APP".
    std::string spelled = new_name;
    std::replace(spelled.begin(), spelled.end(), '\\', '/');
    size_t cut = spelled.find_last_of("/:");
    std::string leaf = cut == std::string::npos ? spelled : spelled.substr(cut + 1);
    size_t wcut = to.find_last_of('/');
    to = (wcut == std::string::npos ? std::string() : to.substr(0, wcut + 1)) + leaf;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

BOOL delete_file_if_exists(const char* path) {
  if (!path || !*path) return 0;
  std::string p = win::dos_path(path);
  struct stat st;
  // A missing file and a directory both give 0, as does a failed removal.
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return ::unlink(p.c_str()) == 0 ? 1 : 0;
}

char* help_file_path() {
  // Holds a path of 144 characters and its closing zero. The block passes to the caller.
  char* block = static_cast<char*>(ui_alloc(145));
  if (!block) return nullptr;
  char module[512];
  int n = GetModuleFileName(win::program_instance(), module, sizeof module);
  std::string dir(module, static_cast<size_t>(n > 0 ? n : 0));
  size_t cut = dir.find_last_of("\\:/");
  // The separator is kept, so the file name can be appended directly. With no module name the
  // directory is empty and the bare file name is returned.
  dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
  std::string path = dir + "telvor.hlp";
  if (path.size() > 144) path = "telvor.hlp";  // a directory too long for the block
  std::memcpy(block, path.c_str(), path.size() + 1);
  return block;
}
