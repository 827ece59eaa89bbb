// TELVOR_UNDER_ASAN is defined in a build with AddressSanitizer, for the
// tests whose memory figures or limits mean nothing under it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TELVOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELVOR_UNDER_ASAN 1
#endif
#endif
