// TELVOR_CHECK, the assertion of the system's invariants: on in Debug
// builds and in the sanitizer builds (where TELVOR_CHECKS is defined) and
// compiled out of every other build, so that a release build pays nothing.
// A check that fails prints what it checked and where on standard error
// and aborts, so that a test or a sanitizer run stops at the fault rather
// than at its consequences.
//
// TELVOR_CHECK(condition, text) evaluates the condition only where checks
// are on; a condition must therefore have no effect the program needs.
#pragma once

#if defined(TELVOR_CHECKS)
[[noreturn]] void telvor_check_failed(const char* condition, const char* text, const char* file, int line);
#define TELVOR_CHECK(condition, text) \
  ((condition) ? static_cast<void>(0) : telvor_check_failed(#condition, (text), __FILE__, __LINE__))
#define TELVOR_CHECKS_ON 1
#else
#define TELVOR_CHECK(condition, text) static_cast<void>(sizeof((condition) ? 1 : 0))
#define TELVOR_CHECKS_ON 0
#endif
