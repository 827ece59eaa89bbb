// Profile strings over INI files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/win/dosfile.h"
#include "platform/win/internal.h"
#include "platform/win/profile.h"

namespace fs = std::filesystem;
using win::detail::iequal;

namespace {

// Cuts blanks, tabs and line-end characters from both ends and leaves inner ones alone. A line of
// nothing else gives an empty string, which write_string uses as its test for a blank line.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A missing file gives an empty list, so lookups fall back to their default and a write starts a
// new file. CR is dropped here, so write_string puts a CRLF file back with plain LF ends.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Text after the closing bracket is ignored and blanks just inside the brackets are dropped: "[
// Fonts ] x" names the section Fonts. Without a closing bracket the line is no header and the
// current section goes on.
bool is_section(const std::string& line, std::string* name) {
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  if (name) *name = trim(t.substr(1, close - 1));
  return true;
}

// Splits at the first '=', so a value may hold more of them: "a = b=c" gives the key a and the
// value b=c. Either output may be null when the caller does not need it.
bool is_key(const std::string& line, std::string* key, std::string* value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  if (key) *key = trim(t.substr(0, eq));
  if (value) {
    std::string v = trim(t.substr(eq + 1));
    // The size check keeps a lone quote mark from counting as both ends of a pair. Blanks inside
    // the quotes survive, because trimming came first.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
      v = v.substr(1, v.size() - 2);
    *value = v;
  }
  return true;
}

// Copies a list of NUL-ended names ending with a second NUL, as far as it fits.
int copy_list(const std::vector<std::string>& names, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  if (size == 1) {
    buf[0] = 0;
    return 0;
  }
  int pos = 0;
  for (const std::string& n : names) {
    if (pos + static_cast<int>(n.size()) + 1 > size - 1) {
      // Cut: the last name that fits partly, then the two NULs.
      int room = size - 2 - pos;
      if (room > 0) {
        std::memcpy(buf + pos, n.data(), static_cast<size_t>(room));
        pos += room;
      }
      buf[pos] = 0;
      // If earlier names filled all but the last byte, pos is already size - 1, and a second NUL
      // would land outside the buffer.
      buf[pos + 1 < size ? pos + 1 : pos] = 0;
      return size - 2;
    }
    std::memcpy(buf + pos, n.c_str(), n.size() + 1);
    pos += static_cast<int>(n.size()) + 1;
  }
  buf[pos] = 0;
  return pos;
}

// A null app lists the section names and a null key lists the keys of one section; otherwise the
// first matching key gives the value.
int get_string(const std::string& path, const char* app, const char* key, const char* def, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  std::vector<std::string> lines = read_lines(path);
  if (!app) {
    std::vector<std::string> sections;
    std::string n;
    for (auto& l : lines)
      if (is_section(l, &n)) sections.push_back(n);
    return copy_list(sections, buf, size);
  }
  bool in = false;
  std::vector<std::string> keys;
  // Each header sets the in flag anew, so sections that repeat a name are searched as if they were
  // one.
  for (auto& l : lines) {
    std::string n, k, v;
    if (is_section(l, &n)) {
      in = iequal(n, app);
      continue;
    }
    if (!in || !is_key(l, &k, &v)) continue;
    if (!key) {
      keys.push_back(k);
    } else if (iequal(k, key)) {
      int copied;
      win::detail::copy_out(v, buf, size, &copied);
      return copied;
    }
  }
  if (!key) return copy_list(keys, buf, size);
  int copied;
  win::detail::copy_out(def ? def : "", buf, size, &copied);
  return copied;
}

bool one_line(const char* s) { return !s || std::strpbrk(s, "\r\n") == nullptr; }

// A null key removes every section of that name, comments included; a null value removes a key.
// Removing something that is not there still rewrites the file and succeeds.
bool write_string(const std::string& path, const char* app, const char* key, const char* value) {
  // A line break would make lines of its own in the file: refused.
  if (!app || !*app || !one_line(app) || !one_line(key) || !one_line(value)) return false;
  // is_key splits at the first '=', so a key containing one could not be found again.
  if (key && (std::strchr(key, '=') || trim(key).empty())) return false;
  std::vector<std::string> lines = read_lines(path);
  std::vector<std::string> out;
  bool in = false, found_section = false, done = false;
  size_t insert_at = 0;  // after the last key line of the section
  for (auto& l : lines) {
    std::string n, k;
    if (is_section(l, &n)) {
      in = iequal(n, app);
      if (in) {
        found_section = true;
        if (!key) continue;  // the whole section goes
        out.push_back(l);
        insert_at = out.size();
        continue;
      }
      out.push_back(l);
      continue;
    }
    if (in && !key) continue;
    // Only the first match is changed, and it keeps the spelling of the key already in the file.
    if (in && !done && is_key(l, &k, nullptr) && iequal(k, key)) {
      done = true;
      if (value) out.push_back(k + "=" + value);
      insert_at = out.size();
      continue;
    }
    out.push_back(l);
    // Comments count here as well as keys; blank lines do not. With "[A]", "x=1", "" and "[B]",
    // insert_at stays 2, so a new entry lands before the blank line that separates the sections.
    if (in && !trim(l).empty()) insert_at = out.size();
  }
  if (key && value && !done) {
    std::string entry = std::string(key) + "=" + value;
    if (found_section) {
      out.insert(out.begin() + static_cast<long>(insert_at), entry);
    } else {
      if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
      out.push_back(std::string("[") + app + "]");
      out.push_back(entry);
    }
  }
  std::error_code ec;
  fs::path p(path);
  // The error code is not looked at: if the directory is still missing, opening the temporary file
  // fails below.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  // The temporary file sits beside the target so that rename stays within one file system and
  // replaces the old file in a single step. The process id keeps two processes from sharing one
  // name.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) return false;
    for (auto& l : out) o << l << "\n";
    // Flushing before the check brings out a late write error, such as a full disk, while the old
    // file is still in place.
    o.flush();
    if (!o) {
      o.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Reads an optional sign and the leading digits and ignores what follows: "12 pt" gives 12.
// Without a digit after the sign the result is def. A negative number comes back wrapped to
// unsigned.
UINT parse_int(const std::string& s, int def) {
  std::string t = trim(s);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return static_cast<UINT>(def);
  long v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (t[i] - '0');
    if (v > 0x7FFFFFFF / 10) break;
  }
  return static_cast<UINT>(neg ? -v : v);
}

UINT get_int(const std::string& path, const char* app, const char* key, int def) {
  if (!app || !key) return static_cast<UINT>(def);
  char buf[64];
  // Passed as the default text, the marker tells a missing key from one that is present. A present
  // but empty value still ends in def, through parse_int.
  char marker[] = "\x01";
  get_string(path, app, key, marker, buf, sizeof buf);
  if (std::strcmp(buf, marker) == 0) return static_cast<UINT>(def);
  return parse_int(buf, def);
}

}  // namespace

namespace win {

std::string win_ini_path() {
  // A variable that is set but empty counts as unset. The environment is read again on each call,
  // so a change takes effect at the next profile access.
  if (const char* p = std::getenv("TELVOR_INI"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/telvor/win.ini";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/telvor/win.ini";
}

std::string private_profile_path(const char* file) {
  std::string f = file ? file : "";
  if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos || f.find(':') != std::string::npos)
    return dos_path(f);
  fs::path dir = fs::path(win_ini_path()).parent_path();
  return dos_path((dir / f).string());
}

}  // namespace win

int GetProfileString(const char* app, const char* key, const char* def, char* buf, int size) {
  return get_string(win::win_ini_path(), app, key, def, buf, size);
}

UINT GetProfileInt(const char* app, const char* key, int def) { return get_int(win::win_ini_path(), app, key, def); }

BOOL WriteProfileString(const char* app, const char* key, const char* value) {
  return write_string(win::win_ini_path(), app, key, value) ? 1 : 0;
}

int GetPrivateProfileString(const char* app, const char* key, const char* def, char* buf, int size,
                            const char* file) {
  if (!file) return GetProfileString(app, key, def, buf, size);
  return get_string(win::private_profile_path(file), app, key, def, buf, size);
}

UINT GetPrivateProfileInt(const char* app, const char* key, int def, const char* file) {
  if (!file) return GetProfileInt(app, key, def);
  return get_int(win::private_profile_path(file), app, key, def);
}

BOOL WritePrivateProfileString(const char* app, const char* key, const char* value, const char* file) {
  if (!file) return WriteProfileString(app, key, value);
  return write_string(win::private_profile_path(file), app, key, value) ? 1 : 0;
}
