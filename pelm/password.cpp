// Passwords of a case base as they are kept: never the text typed, but a
// salted digest of it that fits the record's 32-character field.  The
// password dialogs compare what is typed against that form; a case base
// written before keeps its clear text, which is compared as it stands until
// the password is set again.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "pelm/internal.h"

namespace pelm {

namespace {

constexpr size_t kSaltHex = 8, kDigestHex = 23;  // "$", salt, digest: 32 characters

std::string hex(const unsigned char* p, size_t n) {
  static const char* const digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string digest(const std::string& salt, const char* clear) {
  std::string input = salt + ":" + text_or_empty(clear);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr) != 1) return std::string();
  return hex(md, len).substr(0, kDigestHex);
}

}  // namespace

bool is_password_form(const char* text) {
  const char* t = text_or_empty(text);
  if (t[0] != '$' || std::strlen(t) != 1 + kSaltHex + kDigestHex) return false;
  for (const char* p = t + 1; *p; ++p)
    if (!std::strchr("0123456789abcdef", *p)) return false;
  return true;
}

std::string password_form(const char* clear) {
  const char* c = text_or_empty(clear);
  if (!*c || is_password_form(c)) return c;  // no password, or one already kept
  std::random_device rd;
  unsigned char salt_bytes[kSaltHex / 2];
  for (unsigned char& b : salt_bytes) b = static_cast<unsigned char>(rd());
  std::string salt = hex(salt_bytes, sizeof salt_bytes);
  return "$" + salt + digest(salt, c);
}

bool password_matches(const char* typed, const char* kept) {
  const char* k = text_or_empty(kept);
  if (!is_password_form(k)) return std::strcmp(text_or_empty(typed), k) == 0;
  std::string salt(k + 1, kSaltHex);
  std::string d = digest(salt, typed);
  return !d.empty() && d == std::string(k + 1 + kSaltHex);
}

}  // namespace pelm
