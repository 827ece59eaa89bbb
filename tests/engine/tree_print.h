// A compact print of expression trees for the parser tests: a call as
// (NAME arg ...), a leaf by its value.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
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

// What one parse gave.
struct Parsed {
  std::string tree;    // "<null>" on failure
  std::string output;  // what the parser printed
  int32_t flag;        // parse_error_flag afterwards
  int64_t leaked;      // engine units still taken once the tree is freed
};

struct ShapeCase {
  const char* source;
  const char* tree;
};

// Each source parses to its tree, printing nothing, raising no parse error
// and (with check_leak) leaving nothing taken.
template <class Parse>
void expect_shapes(std::span<const ShapeCase> cases, Parse parse, bool check_leak = true) {
  for (const ShapeCase& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(p.tree, c.tree) << c.source;
    EXPECT_EQ(p.output, "") << c.source;
    EXPECT_EQ(p.flag, 0) << c.source;
    if (check_leak) {
      EXPECT_EQ(p.leaked, 0) << c.source;
    }
  }
}

}  // namespace tree_print
