// The expression tree every construct parser hands to the code generator.
#pragma once
#include "core/kelobj.h"
#include "core/mem.h"

// A node is a call exactly when its operator is a function record (type
// code KT_FCALL, its payload the record itself); its arguments are the
// first-argument node and that node's siblings, in source order. Any other
// operator is a leaf: a constant's value (a function constant #'NAME is the
// record's function cell), a variable token (BVAR or BVARS) until the
// variables are resolved, or an internal marker.
// Set to 1 by every construct parser on a syntax error (after its message);
// every caller tests it after each parsing step. The command loop clears it
// before each top-level form.
extern int32_t parse_error_flag;

struct EXPR_NODE {
  kel_object op;
  EXPR_NODE* first_arg;
  EXPR_NODE* next;
};
constexpr size_t kExprNodeUnits = units_of<EXPR_NODE>();

inline bool expr_is_call(const EXPR_NODE* n) {
  return n != nullptr && n->op != nullptr && kel_type(n->op) == KT_FCALL && n->op->u.p == n->op;
}

// Whether the node is a call of the function record f (never for a null
// node or record). A record's value cell is its first member, so a call's
// operator is the record's address.
struct FCALL;
inline bool is_call_of(const EXPR_NODE* n, const FCALL* f) {
  return n != nullptr && f != nullptr && n->op == reinterpret_cast<const KelObject*>(f);
}

inline EXPR_NODE* make_expr_node(kel_object op, EXPR_NODE* first_arg = nullptr, EXPR_NODE* next = nullptr) {
  auto* n = static_cast<EXPR_NODE*>(mem_alloc(kExprNodeUnits));
  n->op = op;
  n->first_arg = first_arg;
  n->next = next;
  return n;
}

// Releases a tree along its sibling chain: variable token cells go back
// to the allocator with the nodes.
void free_binding_list(EXPR_NODE* tree);
