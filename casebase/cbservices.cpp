// Case-based reasoning's services as they stand until case-based reasoning is
// built: the empty case-base list, its registration and release, and the
// fixed-point text of real numbers.
#include "casebase/cbservices.h"

#include <cstdio>
#include <cstring>

CASE_BASE* case_base_list = nullptr;
CASE_BASE* current_case_base = nullptr;

void register_case_base_functions() {}

void cb_free_all_case_bases() {}

char* format_fixed_real(double value, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char text[kFixedRealBufferSize + 8];
  std::snprintf(text, sizeof text, "%.6f", value);
  char* point = std::strchr(text, '.');
  if (point != nullptr) {
    char* end = point + std::strlen(point) - 1;
    while (end > point + 1 && *end == '0') *end-- = '\0';
  }
  // A value that rounds to zero is written without its sign.
  const char* out = text;
  if (text[0] == '-' && std::strspn(text + 1, "0.") == std::strlen(text + 1)) out = text + 1;
  std::snprintf(buffer, size, "%s", out);
  return buffer;
}
