// The report of a failed invariant check (core/check.h).
#include "core/check.h"

#include <cstdio>
#include <cstdlib>

#if defined(TELVOR_CHECKS)
void telvor_check_failed(const char* condition, const char* text, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: TELVOR_CHECK failed: %s (%s)\n", file, line, text, condition);
  std::fflush(stderr);
  std::abort();
}
#endif
