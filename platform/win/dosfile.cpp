// DOS file names, the KERNEL file calls and the ANSI character tables.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win/dosfile.h"
#include "platform/win/internal.h"
#include "platform/win/profile.h"

namespace fs = std::filesystem;

namespace win {

// Works on single bytes, independent of the C locale. From 0xE0 to 0xFE the capital lies 32 lower,
// so 0xE9 gives 0xC9; 0xF7 is in that range but has no partner. The pairs that do not follow the
// offset are listed singly, and any other byte comes back unchanged.
char ansi_upper(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 32);
  switch (c) {
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    case 0xFF: return static_cast<char>(0x9F);
    default: return ch;
  }
}

char ansi_lower(char ch) {
  // Without the cast a byte from 0x80 up could be negative where char is signed, and the range
  // tests would miss it.
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char>(c + 32);
  switch (c) {
    case 0x8A: return static_cast<char>(0x9A);
    case 0x8C: return static_cast<char>(0x9C);
    case 0x8E: return static_cast<char>(0x9E);
    case 0x9F: return static_cast<char>(0xFF);
    default: return ch;
  }
}

bool equal_ignore_case(const std::string& a, const std::string& b) { return detail::iequal(a, b); }

namespace {

bool exists(const std::string& p) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
  // does not.
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals comp ignoring case (the first in byte
// order when several do), or "".
std::string find_ignoring_case(const std::string& dir, const std::string& comp) {
  // An empty dir stands for the current directory, the case of the first component of a relative
  // path.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // readdir gives no fixed order, so taking the smallest name makes the choice the same on every
    // call.
    if (detail::iequal(n, comp) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

// Matches the whole of s against p, ignoring case: * takes any run of characters, even none, and ?
// exactly one. For a * it tries the rest of the pattern at each later position, so "a*.txt"
// matches "AB.TXT" once the * has taken the B.
bool match_from(const char* p, const char* s) {
  for (; *p; ++p) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      if (!p[1]) return true;
      for (const char* t = s; *t; ++t)
        if (match_from(p + 1, t)) return true;
      return match_from(p + 1, s + std::strlen(s));
    }
    if (!*s) return false;
    if (*p != '?' && ansi_lower(*p) != ansi_lower(*s)) return false;
    ++s;
  }
  // The pattern is used up, so the name must be too: "ab" does not match "abc".
  return *s == 0;
}

}  // namespace

// Turns a DOS name into a path of this system, correcting the case of each component to what is on
// disk. "C:\DATA\A.TXT" becomes "/data/a.txt" if those are the names there. A name that does not
// exist is still returned, so it can be used to create a file.
std::string dos_path(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  // The drive letter is dropped, and "C:a.txt" becomes the relative "a.txt".
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s = s.substr(2);
  if (s.empty()) return s;
  bool absolute = s[0] == '/';
  bool trailing = s.size() > 1 && s.back() == '/';
  std::vector<std::string> comps;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t slash = s.find('/', pos);
    std::string c = s.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // Skipping empty components folds repeated slashes into one.
    if (!c.empty()) comps.push_back(c);
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string cur = absolute ? "/" : "";
  // Once a component is not found, nothing below it can be either, so the remaining ones are added
  // as written without searching.
  bool resolving = true;
  for (const std::string& c : comps) {
    std::string next = c;
    if (resolving && c != "." && c != "..") {
      std::string candidate = cur + c;
      // An exact name wins over one that differs in case, and saves reading the directory.
      if (!exists(candidate)) {
        std::string found = find_ignoring_case(cur, c);
        if (found.empty()) resolving = false;
        else next = found;
      }
    }
    cur += next;
    cur += "/";
  }
  // The loop leaves a slash after each component; the last one stays only for the root or when the
  // name came with one.
  if (!cur.empty() && cur.back() == '/' && !(trailing || cur == "/")) cur.pop_back();
  if (cur.empty()) return absolute ? "/" : "";
  return cur;
}

bool dos_match(const std::string& pattern, const std::string& name) {
  // By DOS custom *.* means every file, including names without a dot, which the plain matcher
  // would refuse.
  if (pattern == "*.*" || pattern == "*") return true;
  // A pattern ending in "*." asks for names without an extension: for "README" the dot is cut off
  // and "READ*." is matched as "READ*".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "*.") == 0 &&
      name.find('.') == std::string::npos)
    return match_from(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
  return match_from(pattern.c_str(), name.c_str());
}

}  // namespace win

using win::dos_path;

// With OF_PARSE, OF_DELETE or OF_EXIST the result is only a success value, not a handle to read or
// close. Otherwise it is the system's file descriptor itself, which the _l calls below take.
// Failures give HFILE_ERROR and set nErrCode.
HFILE OpenFile(const char* name, OFSTRUCT* of, UINT mode) {
  OFSTRUCT local;
  if (!of) of = &local;
  *of = OFSTRUCT{};
  of->cBytes = sizeof(OFSTRUCT);
  of->fFixedDisk = 1;
  if (!name) {
    of->nErrCode = 2;
    return HFILE_ERROR;
  }
  std::string p = dos_path(name);
  std::string full = p;
  std::error_code ec;
  if (!p.empty() && p[0] != '/') full = (fs::current_path(ec) / p).string();
  // The structure was zeroed above, so stopping one byte short leaves the path terminated even
  // when it is cut.
  std::strncpy(of->szPathName, full.c_str(), sizeof of->szPathName - 1);
  if (mode & OF_PARSE) return 0;
  if (mode & OF_DELETE) {
    if (::unlink(p.c_str()) != 0) {
      of->nErrCode = 2;
      return HFILE_ERROR;
    }
    return 1;
  }
  int flags = O_RDONLY;
  // OF_CREATE decides before the access bits: the file is emptied and opened for reading and
  // writing.
  if (mode & OF_CREATE) flags = O_RDWR | O_CREAT | O_TRUNC;
  else if ((mode & 3) == OF_WRITE) flags = O_WRONLY;
  else if ((mode & 3) == OF_READWRITE) flags = O_RDWR;
  int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    of->nErrCode = errno == ENOENT ? 2 : errno == EACCES ? 5 : 3;
    return HFILE_ERROR;
  }
  // The file has really been opened, so existence here also means that it could be opened in the
  // requested mode.
  if (mode & OF_EXIST) {
    ::close(fd);
    return 1;
  }
  return fd;
}

HFILE _lopen(const char* name, int mode) {
  if (!name) return HFILE_ERROR;
  int flags = (mode & 3) == OF_WRITE ? O_WRONLY : (mode & 3) == OF_READWRITE ? O_RDWR : O_RDONLY;
  int fd = ::open(dos_path(name).c_str(), flags | O_CLOEXEC);
  return fd < 0 ? HFILE_ERROR : fd;
}

HFILE _lcreat(const char* name, int) {
  if (!name) return HFILE_ERROR;
  int fd = ::open(dos_path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? HFILE_ERROR : fd;
}

// Returns the bytes read; fewer than n means the end of the file was reached. 0xFFFF reports an
// error.
UINT _lread(HFILE f, void* buf, UINT n) {
  if (f < 0 || (!buf && n)) return 0xFFFF;
  size_t got = 0;
  // read may deliver less than asked, from a pipe for example, so it is repeated until n bytes or
  // the end.
  while (got < n) {
    ssize_t r = ::read(f, static_cast<char*>(buf) + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return 0xFFFF;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<UINT>(got);
}

UINT _lwrite(HFILE f, const void* buf, UINT n) {
  if (f < 0) return 0xFFFF;
  if (n == 0) {
    // Writing nothing cuts (or extends) the file at the current position.
    off_t at = ::lseek(f, 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(f, at) == 0 ? 0 : 0xFFFF;
  }
  // Tested after the n == 0 case, where a null buffer is allowed.
  if (!buf) return 0xFFFF;
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::write(f, static_cast<const char*>(buf) + put, n - put);
    if (r < 0) {
      // A signal interrupted the call before anything was written, so it is simply tried again.
      if (errno == EINTR) continue;
      return 0xFFFF;
    }
    put += static_cast<size_t>(r);
  }
  return static_cast<UINT>(put);
}

LONG _llseek(HFILE f, LONG offset, int origin) {
  if (f < 0) return -1;
  // Any origin other than 1 or 2 counts from the start of the file.
  off_t r = ::lseek(f, offset, origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET);
  return r < 0 || r > 0x7FFFFFFF ? -1 : static_cast<LONG>(r);
}

HFILE _lclose(HFILE f) { return f >= 0 && ::close(f) == 0 ? 0 : HFILE_ERROR; }

// With unique not 0 this only builds a name and creates nothing: prefix "ab" and 0x1A2B give
// "~ab1A2B.TMP". With 0 it creates an empty file and leaves it there to hold the name. out comes
// without a size, so the caller must provide room for the whole path.
int GetTempFileName(BYTE, const char* prefix, UINT unique, char* out) {
  std::string dir = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t && std::strlen(t) < 100) dir = t;
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  // Separators and dots in the prefix are replaced, so it cannot change the directory or the
  // extension.
  for (char& c : pre)
    if (c == '/' || c == '\\' || c == '.') c = '_';
  if (unique != 0) {
    char name[32];
    std::snprintf(name, sizeof name, "/~%s%04X.TMP", pre.c_str(), unique);
    std::string p = dir + name;
    if (out) std::strcpy(out, p.c_str());
    return unique;
  }
  std::string tmpl = dir + "/~" + pre + "XXXXXX.TMP";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  // The 4 is the length of ".TMP", which mkstemps must leave in place after the six characters it
  // fills in.
  int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) {
    if (out) out[0] = 0;
    return 0;
  }
  ::close(fd);
  if (out) std::strcpy(out, buf.data());
  unsigned h = 0;
  for (char c : std::string(buf.data())) h = h * 31 + static_cast<unsigned char>(c);
  // 0 means failure, so the hash is forced to an odd number from 1 to 0xFFFF. It is not part of
  // the file name.
  return static_cast<int>((h & 0xFFFE) + 1);
}

UINT GetWindowsDirectory(char* buf, UINT max) {
  std::string d = fs::path(win::win_ini_path()).parent_path().string();
  int n;
  win::detail::copy_out(d, buf, max, &n);
  // Returns the length without the terminator when it fits, else the size needed with it: for 10
  // characters, a max of 11 gives 10 and a max of 10 gives 11.
  return static_cast<UINT>(d.size() < max ? d.size() : d.size() + 1);
}

UINT GetSystemDirectory(char* buf, UINT max) { return GetWindowsDirectory(buf, max); }

BOOL IsCharAlpha(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 1;
  // Some of these letters have no partner in the other case, such as 0xDF; IsCharUpper and
  // IsCharLower are both false for them.
  if (c >= 0xC0 && c != 0xD7 && c != 0xF7) return 1;
  switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F: case 0xAA:
    case 0xB5: case 0xBA:
      return 1;
    default: return 0;
  }
}

BOOL IsCharAlphaNumeric(char c) { return IsCharAlpha(c) || (c >= '0' && c <= '9'); }
// A letter is upper case when lowering changes it.
BOOL IsCharUpper(char c) { return IsCharAlpha(c) && win::ansi_lower(c) != c; }
BOOL IsCharLower(char c) { return IsCharAlpha(c) && win::ansi_upper(c) != c; }

char* AnsiUpper(char* s) {
  // A value too small to be a pointer is a single character passed in its place, and the result
  // comes back the same way: 0x61 gives 0x41. A null pointer takes this path too and returns null.
  // Real strings are changed in place.
  if (IS_INTRESOURCE(s)) return reinterpret_cast<char*>(static_cast<uintptr_t>(static_cast<unsigned char>(
      win::ansi_upper(static_cast<char>(reinterpret_cast<uintptr_t>(s))))));
  for (char* p = s; *p; ++p) *p = win::ansi_upper(*p);
  return s;
}

char* AnsiLower(char* s) {
  if (IS_INTRESOURCE(s)) return reinterpret_cast<char*>(static_cast<uintptr_t>(static_cast<unsigned char>(
      win::ansi_lower(static_cast<char>(reinterpret_cast<uintptr_t>(s))))));
  for (char* p = s; *p; ++p) *p = win::ansi_lower(*p);
  return s;
}

int lstrcmpi(const char* a, const char* b) {
  // A null string compares as an empty one.
  return win::detail::icompare(a ? a : "", b ? b : "");
}
