// wsprintf and the small KERNEL services that do nothing here.
#pragma once
#include <cstdarg>

#include "platform/win/wintypes.h"

// As on Windows, the output is at most 1024 characters (then cut) and ends
// with NUL; the result is the number of characters written.
constexpr int kWsprintfMax = 1024;
int wsprintf(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int wvsprintf(char* out, const char* format, va_list args);
int lstrlen(const char* s);

void ProfStart();
void ProfStop();
void Yield();
