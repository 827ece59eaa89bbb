// The engine library's formatted file output and its refusing scanners.
#include "library/libio.h"

#include <cstdarg>
#include <string>

#include "platform/win/msgbox.h"

namespace {
constexpr const char* kLibraryCaption = "kelcalls.dll";
}

int library_fprintf(std::FILE* file, const char* format, ...) {
  if (file == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return 0;
  }
  // The text is formatted into room of its own size, so a long line is
  // written whole instead of running past a fixed block.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  if (std::fputs(text.c_str(), file) == EOF) return 0;
  return length;
}

int library_fscanf() { return MessageBox(0, "fscanf called, can't do this.", kLibraryCaption, MB_ICONHAND); }

int library_sscanf(const char*) { return MessageBox(0, "sscanf called, can't do this.", kLibraryCaption, MB_ICONHAND); }

bool library_hex_scanner(const char* text, uint32_t* word) {
  library_sscanf(text);
  *word = 0;
  return false;
}
