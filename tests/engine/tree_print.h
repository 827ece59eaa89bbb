// A compact print of expression trees for the parser tests: a call as
// (NAME arg ...), a leaf by its value.
#pragma once
#include <cstdio>
#include <string>

#include "core/exprnode.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/kelobj.h"
#include "core/sysdata.h"

namespace tree_print {

inline std::string show(const EXPR_NODE* n);

inline std::string show_value(kel_object v) {
  if (v == nullptr) return "<null>";
  switch (kel_type(v)) {
    case KT_INTEGER: return std::to_string(v->u.i);
    case KT_FLOAT: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%gf", *v->u.f);
      return buf;
    }
    case KT_SYMBOL: return v->u.text;
    case KT_STRING: return std::string("\"") + v->u.text + "\"";
    case KT_BVAR: return std::string("?") + static_cast<kel_object>(v->u.p)->u.text;
    case KT_BVARS: return std::string("$?") + static_cast<kel_object>(v->u.p)->u.text;
    case KT_INTERNAL: return v == INTERNAL_T_NAME ? "<T>" : v->u.text;
    case KT_GLOBAL_VAR: return std::string("<global ") + as_global_var(v)->name->u.text + ">";
    case KT_SEQUENCE: {
      std::string out = "[";
      for (uint32_t i = 0; i < seq_count(v); ++i) out += (i ? " " : "") + show_value(seq_elements(v)[i]);
      return out + "]";
    }
    default: return "<type " + std::to_string(kel_type(v)) + ">";
  }
}

inline std::string show(const EXPR_NODE* n) {
  if (n == nullptr) return "<null>";
  if (!expr_is_call(n)) return show_value(n->op);
  std::string out = std::string("(") + fcall_name_text(as_fcall(n->op));
  for (const EXPR_NODE* a = n->first_arg; a != nullptr; a = a->next) out += " " + show(a);
  return out + ")";
}

}  // namespace tree_print
