// The expression parser: the tokens of one KEL expression to an EXPR_NODE
// tree, the form in which every construct parser hands code to the code
// generator.
//
// Shapes:
//   INTEGER, FLOAT, SYMBOL, STRING token   leaf holding the value
//   ()                                     leaf holding the empty SEQUENCE
//   ?x                                     leaf holding the BVAR token (until resolved)
//   (f a b ...)                            call of f over a, b, ...
//   an action list                         call of PROGN over the actions
//   (IF c THEN x ... ELSE y ...)           IF(c, PROGN(x ...)[, PROGN(y ...)])
//   (BIND ?v value)                        BIND(variable leaf, value)
//   (PRINTOUT stream arg ...)              PRINTOUT(...); a bare T after the stream
//                                          is a leaf holding the internal name T
// resolve_variables then rewrites every variable leaf:
//   bound in the LHS    "# variable #"(#JOIN#, name, pattern, value index)
//   a local variable    "# variable #"(#RHS#, name)
//   a global variable   "# global var #"(GLOBAL-VAR record)
//   $?x                 SEGMENT(one of the above)
//
// Errors are reported with WARNING (CERROR for an unknown variable) and set
// parse_error_flag; the parsers free what they built and return null, so no
// half-built tree reaches a caller.
#pragma once
#include <cstdint>

#include "core/ex.h"
#include "core/exprnode.h"
#include "core/kelobj.h"

struct STREAM;

// parse_error_flag (core/exprnode.h) reports a syntax error.

// One expression from the reader stream; null when the next token is ")"
// (which is consumed: the end of an argument list) or on error.
EXPR_NODE* parse_expression(STREAM* reader);
// Installs this parser as the command loop's (core/loop.h).
void install_expression_parser();
// The arguments of PRINTOUT attached to the call node; null on error (the
// node is freed).
EXPR_NODE* parse_call_arguments(EXPR_NODE* node, STREAM* reader);
// A PROGN call over the actions up to the closing ")". With else_stop the
// symbol ELSE also ends the list, and *else_seen tells whether it did.
EXPR_NODE* parse_action_list(STREAM* reader, int32_t else_stop, int32_t* else_seen);
// The rest of (BIND ...) and of (IF ...) for the call node; null on error
// (the node is freed).
EXPR_NODE* parse_bind(EXPR_NODE* node, STREAM* reader);
EXPR_NODE* parse_if(EXPR_NODE* node, STREAM* reader);
// A new leaf holding the BVAR token; declares the variable local when
// neither the variable table nor (unless no_global) the global variables
// know it.
EXPR_NODE* parse_local_variable(kel_object token, int32_t no_global);
// Rewrites every variable leaf of the list and of the arguments of its
// calls, in place. Failure is parse_error_flag.
void resolve_variables(EXPR_NODE* list);

// Shared by the construct parsers: sets parse_error_flag after a message,
// frees the node and gives null; the same after a WARNING of its own; and
// appends an argument to a call node whose list ends at `last`.
EXPR_NODE* parse_fail(EXPR_NODE* node);
EXPR_NODE* parse_warn_fail(EXPR_NODE* node, const char* format, MsgArgs args = {});
void append_argument(EXPR_NODE* call, EXPR_NODE*& last, EXPR_NODE* arg);

// ---------------------------------------------------------------- forms with parsers of their own

// parse_expression hands these forms to their own parsers: the node (its
// three fields empty) and the stream standing after the keyword; each
// returns the completed tree or null (and then has freed the node).
EXPR_NODE* parse_for(EXPR_NODE* node, STREAM* reader);
EXPR_NODE* parse_assert(EXPR_NODE* node, STREAM* reader);
// The node's operator is already RETRACT's function record.
EXPR_NODE* parse_retract(EXPR_NODE* node, STREAM* reader);
// An element tree of a sequence-building form; context BUILD$ (the "(" of
// the form already consumed), ASSERT, SCHEMA or NIL, and the slot name
// for SCHEMA (else null).
EXPR_NODE* parse_build_subseq(STREAM* reader, kel_object context, kel_object slot);

// MODIFY belongs to the schema system, which installs its parser here when
// it registers its functions. Unset, MODIFY is refused with a WARNING.
using ModifyParser = EXPR_NODE* (*)(EXPR_NODE* node, STREAM* reader);
extern ModifyParser modify_parser;
// Calls modify_parser, or refuses the form.
EXPR_NODE* parse_modify_form(EXPR_NODE* node, STREAM* reader);

// The WARNING of a form whose parser is not part of this build: "%s is
// not available yet." with the keyword; sets parse_error_flag, frees the
// node, null.
EXPR_NODE* refuse_unavailable_form(const char* keyword, EXPR_NODE* node);
