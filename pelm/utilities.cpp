// Small services: CR LF line lists, text conversions, files, the
// single-instance check, the message pump and the profiler switches.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelm/internal.h"
#include "platform/win/dosfile.h"
#include "platform/win/gdi.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

namespace pelm {

// Counts items, not delimiters, so a text that ends in a delimiter has an empty last item: "a\r"
// counts as 2. A null or empty text has none.
int count_items(const char* text, char delimiter) {
  if (!text || !*text) return 0;
  int n = 1;
  for (const char* p = text; *p; ++p)
    if (*p == delimiter) ++n;
  return n;
}

// Items are numbered from 0. A number past the end gives an empty string, the same as an empty
// item, so callers that must tell them apart need count_items.
std::string item_at(const char* text, int n, char delimiter) {
  if (!text) return {};
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    p = std::strchr(p, delimiter);
    if (!p) return {};
    ++p;
  }
  // Splitting at CR leaves the LF at the head of every item but the first. In "one\r\ntwo" item 1
  // starts at the LF, and the step makes it "two". CR lists therefore need the full CR LF pair.
  if (n > 0 && delimiter == '\r' && *p) ++p;  // the LF after the CR
  const char* e = std::strchr(p, delimiter);
  return e ? std::string(p, e) : std::string(p);
}

// The buffer must already hold a terminated text and have room for all three additions; nothing
// here checks its size.
void append3(char* buffer, const char* a, const char* b, const char* c) {
  std::strcat(buffer, text_or_empty(a));
  std::strcat(buffer, text_or_empty(b));
  std::strcat(buffer, text_or_empty(c));
}

std::vector<std::string> split_list(const char* text) {
  std::vector<std::string> out;
  int n = count_items(text, '\r');
  for (int i = 0; i < n; ++i) out.push_back(item_at(text, i, '\r'));
  return out;
}

// The reverse of split_list: the pair goes between lines only, so the last line gets none.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) s += "\r\n";
    s += lines[i];
  }
  return s;
}

// Skips leading letters, then blanks, and reads a signed number: "Item 42" gives 42 and "abc-7"
// gives -7. Without digits at that place the result is 0.
int32_t name_key(const char* name) {
  if (!name) return 0;
  const char* p = name;
  while (*p && IsCharAlpha(*p)) ++p;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');  // wraps as 32 bits do
  // Negating while still unsigned avoids signed overflow.
  return static_cast<int32_t>(neg ? 0u - v : v);
}

}  // namespace pelm

using pelm::text_or_empty;

// Removes a single CR LF pair from the end and returns the new length; pairs further in stay. The
// memmove allows dst and src to be the same buffer.
extern "C" int16_t REMOVECRLF(char* dst, const char* src) {
  size_t n = std::strlen(text_or_empty(src));
  std::memmove(dst, text_or_empty(src), n + 1);
  if (n >= 2 && dst[n - 2] == '\r' && dst[n - 1] == '\n') dst[n -= 2] = 0;
  return static_cast<int16_t>(n);
}

// Each CR becomes a blank and each LF vanishes, so "a\r\nb" becomes "a b" and the words stay
// apart. The result is built aside first, so dst may be src.
extern "C" int16_t REMOVECRLFS(char* dst, const char* src) {
  std::string out;
  for (const char* p = text_or_empty(src); *p; ++p) {
    if (*p == '\r') out += ' ';
    else if (*p != '\n') out += *p;
  }
  std::memcpy(dst, out.c_str(), out.size() + 1);
  return static_cast<int16_t>(out.size());
}

// The result grows by one byte for each LF, and dst must have room for that. The source should
// hold bare LFs, since a CR already present is kept and another added.
extern "C" void CONVERTLFTOCRLF(char* dst, const char* src) {
  std::string out;
  for (const char* p = text_or_empty(src); *p; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  std::memcpy(dst, out.c_str(), out.size() + 1);
}

// Drops every CR, including one that no LF follows. The result is never longer than the source.
extern "C" void CONVERTCRLFTOLF(char* dst, const char* src) {
  std::string out;
  for (const char* p = text_or_empty(src); *p; ++p)
    if (*p != '\r') out += *p;
  std::memcpy(dst, out.c_str(), out.size() + 1);
}

// Replaces each character found in set with a blank, so the length and the positions of the others
// don't change.
extern "C" void CLEANSTRING(char* dst, const char* src, const char* set) {
  std::string out(text_or_empty(src));
  for (char& c : out)
    if (std::strchr(text_or_empty(set), c)) c = ' ';
  std::memcpy(dst, out.c_str(), out.size() + 1);
}

// Copies at most max_count characters from start on and adds the terminator, so dst needs
// max_count + 1 bytes. A start that is negative or past the end gives an empty text and 0.
extern "C" int16_t BREAKSTRING(const char* src, char* dst, int16_t start, int16_t max_count) {
  const char* s = text_or_empty(src);
  size_t len = std::strlen(s);
  int n = 0;
  if (start >= 0 && static_cast<size_t>(start) < len)
    for (const char* p = s + start; *p && n < max_count; ++p) dst[n++] = *p;
  dst[n] = 0;
  return static_cast<int16_t>(n);
}

extern "C" uint16_t CLEARMEMORY(void* buffer, uint16_t length) {
  if (buffer) std::memset(buffer, 0, length);
  return length;
}

extern "C" int16_t ABBREVIATEANSWERS(HWND window, char* dst, const char* lines, int16_t width) {
  // Leaves an empty text behind if no device context can be had.
  dst[0] = 0;
  HDC dc = GetDC(window);
  if (!dc) return 0;
  // DT_CALCRECT only measures and draws nothing, and DT_NOPREFIX makes an ampersand count as an
  // ordinary character.
  const UINT flags = DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | DT_EXTERNALLEADING | DT_CALCRECT;
  auto measure = [&](const std::string& s) {
    RECT r{0, 0, 1000, 20};
    DrawText(dc, s.c_str(), -1, &r, flags);
    return r.right - r.left;
  };
  std::string out;
  int n = pelm::count_items(lines, '\r');
  for (int i = 0; i < n; ++i) {
    if (i) out += "\r\n";
    std::string line = pelm::item_at(lines, i, '\r');
    if (measure(line) < width) {
      out += line;
      continue;
    }
    std::string cut;
    // The prefix grows by one character at a time and is measured with the dots, since character
    // widths differ from one another in a proportional font.
    for (size_t k = 1; k <= line.size(); ++k) {
      cut = line.substr(0, k) + "...";
      if (measure(cut) > width) break;
    }
    out += cut;
  }
  ReleaseDC(window, dc);
  std::memcpy(dst, out.c_str(), out.size() + 1);
  return 0;
}

extern "C" int16_t COPYFILE(const char* source, const char* destination) {
  std::string src = win::dos_path(text_or_empty(source)), dst = win::dos_path(text_or_empty(destination));
  // The source is opened first, and a copy onto itself is refused, so that
  // a failed copy never empties the destination.
  FILE* in = std::fopen(src.c_str(), "rb");
  if (!in) return 0;
  struct stat si, sd;
  // Device and inode are compared rather than names, so the same file reached by two different
  // paths is recognised. Opening it for writing would empty it.
  if (fstat(fileno(in), &si) != 0 || (stat(dst.c_str(), &sd) == 0 && si.st_dev == sd.st_dev && si.st_ino == sd.st_ino)) {
    std::fclose(in);
    return 0;
  }
  FILE* out = std::fopen(dst.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return 0;
  }
  char buf[4097];
  int ok = 1;
  for (;;) {
    size_t n = std::fread(buf, 1, 4096, in);
    // A count of 0 means the end or a read error; the ferror test after the loop tells them apart.
    if (n == 0) break;
    if (std::fwrite(buf, 1, n, out) < n) ok = 0;
  }
  if (std::ferror(in)) ok = 0;
  // Closing writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(out) != 0) ok = 0;
  std::fclose(in);
  return static_cast<int16_t>(ok);
}

extern "C" int16_t FILEEXISTS(const char* path) {
  OFSTRUCT of;
  return OpenFile(text_or_empty(path), &of, OF_EXIST | OF_SHARE_DENY_NONE) != HFILE_ERROR ? 1 : 0;
}

extern "C" int16_t RENAMEFILE(const char* old_path, const char* new_path) {
  std::string a = win::dos_path(text_or_empty(old_path)), b = win::dos_path(text_or_empty(new_path));
  struct stat st;
  // The test is needed because rename would silently replace an existing file on this platform.
  if (stat(b.c_str(), &st) == 0) return 0;  // as DOS: the new name must not exist
  return std::rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

extern "C" int16_t DELETEFILE(const char* path) {
  return unlink(win::dos_path(text_or_empty(path)).c_str()) == 0 ? 1 : 0;
}

// Writes the working directory in the DOS form "C:\dir\sub" (the drive
// letter from the drive number, 'C' for 0).  The buffer holds 128 bytes;
// a longer directory gives an empty text and -1.
extern "C" int16_t GETCURRDIRECTORY(char* buffer, int16_t drive) {
  // The drive number only chooses the letter; the path is always that of the process's working
  // directory.
  char cwd[PATH_MAX];
  buffer[0] = 0;
  if (!getcwd(cwd, sizeof cwd)) return -1;
  std::string s;
  s += static_cast<char>(drive >= 1 && drive <= 26 ? 'A' + drive - 1 : 'C');
  s += ":";
  for (const char* p = cwd; *p; ++p) s += *p == '/' ? '\\' : *p;
  if (s.size() == 2) s += '\\';
  // At 128 characters there would be no room for the terminator.
  if (s.size() >= 128) return -1;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return 0;
}

// Called by EnumWindows for each top-level window: 1 goes on, 0 stops. Windows of the calling
// task, whose handle comes in the low word of value, and windows without a title are passed over,
// as are titles containing "Help". A match is reported, restored and activated.
extern "C" BOOL PELMRUNNING(HWND hwnd, LPARAM value) {
  if (GetWindowTask(hwnd) == LOWORD(value)) return 1;
  char title[256];
  if (GetWindowText(hwnd, title, sizeof title) <= 0) return 1;
  if (std::strstr(title, "Pelmora") && !std::strstr(title, "Help")) {
    MessageBox(hwnd, "There's another instance of Pelmora running already.", nullptr, MB_TASKMODAL | MB_ICONHAND);
    ShowWindow(hwnd, SW_RESTORE);
    SetActiveWindow(hwnd);
    return 0;
  }
  return 1;
}

extern "C" int16_t CHECKPELMRUNNING(void) {
  WNDENUMPROC proc = MakeProcInstance(PELMRUNNING, pelm::instance());
  BOOL completed = EnumWindows(proc, GetCurrentTask());
  FreeProcInstance(proc);
  // The enumeration completes only if no window stopped it, so an incomplete one means another
  // instance: the result is 1.
  return completed ? 0 : 1;
}

// Dispatches what is waiting and returns 1 if there was anything. Window procedures run inside
// this call, so a caller in the middle of a loop, such as CTSEARCHRECORD, must expect them to act
// before it returns.
extern "C" int16_t EMPTYEVENTQUEUE(void) {
  MSG m;
  int16_t any = 0;
  // Looking without removing first means that GetMessage is called only when a message is there,
  // and so doesn't wait for one.
  while (PeekMessage(&m, 0, 0, 0, PM_NOREMOVE)) {
    if (!GetMessage(&m, 0, 0, 0)) {
      // The quit message belongs to the program's main loop: put it back.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
    any = 1;
  }
  return any;
}

// The sampling profiler of the platform has no counterpart here.
extern "C" void PROFILESTART(void) {}
extern "C" void PROFILESTOP(void) {}
