// The host services the engine uses directly: clock, date, files and exit.
#include "core/sysdep.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/mem.h"

namespace {
ExitCleanup exit_cleanup = nullptr;

uint32_t read_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
  return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t clock_ms() { return read_clock(); }
uint32_t clock_ms_interp() { return read_clock(); }

char* date_time_string() {
  char* text = static_cast<char*>(mem_alloc(units_for(kDateTimeChars)));
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buf[64];
  if (asctime_r(&local, buf) == nullptr || std::strlen(buf) != kDateTimeChars - 1)
    std::strcpy(buf, "Thu Jan  1 00:00:00 1970\n");
  std::memcpy(text, buf, kDateTimeChars);
  return text;
}

FILE* open_file(const char* name, const char* mode) {
  FILE* f = std::fopen(name, mode);
  // A directory opens for reading here but yields no text: it is a file
  // that cannot be read.
  struct stat st {};
  if (f != nullptr && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}
int close_file(FILE* f) { return f ? std::fclose(f) : EOF; }

void set_exit_cleanup(ExitCleanup f) { exit_cleanup = f; }

void kill_process(int code) {
  ExitCleanup f = exit_cleanup;
  exit_cleanup = nullptr;  // a failure inside the cleanup cannot loop
  if (f != nullptr) f();
  std::fflush(nullptr);
  std::_Exit(code);
}

int run_system_command(const char*) { return 0; }
int reset_platform_state(int) { return 0; }
