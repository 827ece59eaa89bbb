// wsprintf and the small KERNEL services that do nothing here.
#include "platform/win/wsprintf.h"

#include <cstdio>
#include <cstring>

// Formats into a caller's buffer of at least kWsprintfMax + 1 bytes: wsprintf hands its arguments
// to wvsprintf, which cuts longer text, so 1500 formatted characters return 1024, and a null
// format stores an empty string.
int wvsprintf(char* out, const char* format, va_list args) {
  if (!out) return 0;
  if (!format) {
    out[0] = 0;
    return 0;
  }
  int n = std::vsnprintf(out, kWsprintfMax + 1, format, args);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return n > kWsprintfMax ? kWsprintfMax : n;
}

int wsprintf(char* out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = wvsprintf(out, format, ap);
  va_end(ap);
  return n;
}

int lstrlen(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

void ProfStart() {}
void ProfStop() {}
void Yield() {}
