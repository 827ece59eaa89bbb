// FOR and COLLECT$: a rewrite of the loop into PROGN, BIND, WHILE, NOT,
// EQ, the arithmetic and comparison built-ins, an iterator's three
// functions and the collection built-ins; the code generator compiles the
// result like any other tree (parse_for is declared with the expression
// parser).
//
// Counting form, (FOR ?v FROM init TO|DOWNTO end [BY step] DO|COLLECT$ action ...):
//   PROGN((BIND ?v init)
//         [(BIND ?c (INIT_COLLECT))]
//         (WHILE (<= ?v end) [>=] DO action ... (BIND ?v (+ ?v step)) [-])
//         [(STOP_COLLECT ?c)])
// Iterating form, (FOR ?v ITERATOR argument ... DO|COLLECT$ action ...):
//   PROGN((BIND ?i (INIT argument ...))
//         [(BIND ?c (INIT_COLLECT))]
//         (BIND ?v (INC ?i))
//         (WHILE (NOT (EQ ?v # standard end of the iteration #)) DO action ... (BIND ?v (INC ?i)))
//         (STOP ?i)
//         [(STOP_COLLECT ?c)])
// ?i and ?c are fresh local variables (GENTEMP of "#iteration variable#"
// and "#collection variable#"). With COLLECT$ the last action becomes
// (INCR_COLLECT ?c action), or (INCR_COLLECT ?c NIL) when there is none.
#pragma once
#include "core/exprnode.h"
#include "core/kelobj.h"

struct STREAM;

// The counting form after the descriptor FROM; node is the FOR node (its
// operator already PROGN) and variable the loop variable's token, which
// it takes over.
EXPR_NODE* parse_for_from(EXPR_NODE* node, kel_object variable, STREAM* reader);
// (BIND variable value): the variable leaf comes from parse_local_variable
// (which declares a new name local); the token and the tree are taken
// over.
EXPR_NODE* make_bind_node(kel_object variable, EXPR_NODE* value);
