// Stand-ins for the parsers of FOR, ASSERT, RETRACT and BUILD$, which are
// not part of this build yet: each refuses its form with a WARNING, so an
// expression that uses one fails cleanly. Remove a stand-in when the real
// parser arrives.
#include "engine/expr.h"

EXPR_NODE* parse_for(EXPR_NODE* node, STREAM*) { return refuse_unavailable_form("FOR", node); }

EXPR_NODE* parse_assert(EXPR_NODE* node, STREAM*) { return refuse_unavailable_form("ASSERT", node); }

EXPR_NODE* parse_retract(EXPR_NODE* node, STREAM*) { return refuse_unavailable_form("RETRACT", node); }

EXPR_NODE* parse_build_subseq(STREAM*, kel_object, kel_object) { return refuse_unavailable_form("BUILD$", nullptr); }
