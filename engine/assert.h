// The forms that build facts and sequences, and RETRACT: ASSERT, RETRACT,
// BUILD$ and the nested sequences inside them (parse_assert, parse_retract
// and parse_build_subseq are declared with the expression parser).
//
// Shapes:
//   (ASSERT f1 f2 ...)       PROGN over one ASSERT call per fact, whose one
//                            argument is the fact's BUILD-SUBSEQ node (or the
//                            folded SEQUENCE)
//   (ASSERT ... (SCHEMA ...) ...)  the schema parser's tree (SCHEMA_ASSERT)
//   (RETRACT x1 x2 ...)      PROGN over one RETRACT call per item
//   (RETRACT ... (SCHEMA ...) ...) the schema parser's tree (SCHEMA_RETRACT)
//   (BUILD$ e1 e2 ...)       BUILD$ over the element trees
//   ( e1 e2 ... ) nested     BUILD-SUBSEQ over the element trees
// A BUILD$ or BUILD-SUBSEQ node whose elements are all constants becomes a
// leaf holding the interned SEQUENCE of those constants. An element is a
// constant, a variable or segment variable leaf, "= expression" (the
// expression's tree) or a nested "(".
#pragma once
#include "core/exprnode.h"
#include "core/funs.h"
#include "core/kelobj.h"

struct STREAM;

// The schema system's parser of a (SCHEMA ...) form inside ASSERT or
// RETRACT: the stream stands after the symbol SCHEMA; form is the function
// record of SCHEMA_ASSERT or SCHEMA_RETRACT and context the symbol ASSERT
// or RETRACT. Returns the tree, or null with parse_error_flag set. Unset,
// a schema form is refused with a WARNING.
using SchemaFormParser = EXPR_NODE* (*)(STREAM* reader, FCALL* form, kel_object context);
extern SchemaFormParser schema_form_parser;
// The schema system's reader of a slot's options before a slot value (the
// sequence builder in the context SCHEMA with a slot name). Failure is
// parse_error_flag. Unset, no options are read.
using SlotOptionsParser = void (*)(STREAM* reader, kel_object slot);
extern SlotOptionsParser slot_options_parser;

// A node without arguments becomes a leaf of the empty SEQUENCE; a node
// whose arguments are all constant leaves (INTEGER, FLOAT, SYMBOL, STRING,
// SEQUENCE) a leaf of the interned SEQUENCE of their values. The node is
// freed in both cases; any other node is returned unchanged.
EXPR_NODE* fold_constant_sequence(EXPR_NODE* node);
