// Provisional error raising until the exception table and the restart
// stack exist: ERROR throws, WARNING prints on standard error.
#include "core/ex.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {
std::string render(const char* format, MsgArgs args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = format ? format : ""; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      out += '%';
      continue;
    }
    while (*p == 'l' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) ++p;
    if (arg == args.end()) continue;
    const MsgArg& a = *arg++;
    switch (a.kind) {
      case MsgArg::TEXT: out += a.text ? a.text : "(null)"; break;
      case MsgArg::INT:
      case MsgArg::LONG: out += std::to_string(a.integer); break;
      case MsgArg::DOUBLE: out += std::to_string(a.real); break;
      case MsgArg::VALUE:
        if (a.value && (kel_type(a.value) == KT_SYMBOL || kel_type(a.value) == KT_STRING))
          out += a.value->u.s;
        else if (a.value && kel_type(a.value) == KT_INTEGER)
          out += std::to_string(a.value->u.i);
        else
          out += "<value>";
        break;
      case MsgArg::POINTER: out += "<pointer>"; break;
    }
  }
  return out;
}
}  // namespace

void a_error(kel_object, const char* format, MsgArgs args) { throw std::runtime_error(render(format, args)); }

bool a_cerror(kel_object, const char* format, MsgArgs args) {
  std::fprintf(stderr, ";;; ERROR: %s\n", render(format, args).c_str());
  return false;
}

void a_warning(const char* format, MsgArgs args) {
  std::fprintf(stderr, ";;; WARNING: %s\n", render(format, args).c_str());
}
