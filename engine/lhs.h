// The left-hand side of a rule: the LHS_NODE tree the rule parser reads,
// its normal form (NOT over one pattern, schema patterns split, LOGICAL
// marked, OR distributed into disjuncts) and, per disjunct, the pattern
// tests and join tests that join construction consumes.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"

// One node of the tree. Structure nodes (AND, OR, NOT, LOGICAL, #PATTERN#,
// #TEST#, #SCHEMA#, #SLOT#, the #LOGICAL_...# kinds) hold their first child
// in `first` and their next sibling in `next`. Pattern elements hold the
// element in `head`, the element of the next position in `first`, the next
// alternative of the same position in `next` (a #SUBSEQ# element: its nested
// element list).
struct LHS_NODE {
  kel_object head;
  LHS_NODE* first;
  LHS_NODE* next;
  char negation;    // 'o' plain, 'n' after "~", 'z' on inserted brackets, 0 in structure nodes
  char connective;  // '|', '&', or 'z' on the last element of a chain; 0 in structure nodes
  EXPR_NODE* expression;  // a #TEST# node's expression
  EXPR_NODE* constraint;  // the "<-" variable of a #PATTERN#; the expression of ":" and "="
};

LHS_NODE* make_lhs_node(kel_object head, LHS_NODE* first = nullptr, LHS_NODE* next = nullptr);
// Frees the node, its children (first chain), its successors (next chain)
// and the expression trees hanging from them; variable cells go with them.
void free_binding_tree(LHS_NODE* node);
// Frees one node with its expressions, but neither first nor next.
void free_lhs_node(LHS_NODE* node);
// Frees an expression tree, also the analysed variable cells (types 16-19).
void free_test_tree(EXPR_NODE* tree);
// A conjunction or disjunction left with COUNT arguments: none gives null
// (the node freed), one gives that argument alone, more the node itself.
EXPR_NODE* collapse_test_node(EXPR_NODE* node, int count);

bool is_variable_cell(kel_object v);
// The name SYMBOL of a variable cell of any kind.
inline kel_object variable_cell_name(kel_object v) { return static_cast<kel_object>(v->u.p); }

// Copies with every variable cell made fresh; constants are shared.
LHS_NODE* copy_lhs_tree(const LHS_NODE* node);
EXPR_NODE* copy_expression_tree(const EXPR_NODE* node);

// The TESTs that follow the pattern being built (a #TEST# node), or null.
extern EXPR_NODE* collected_tests;

LHS_NODE* prepare_lhs(LHS_NODE* root);
void mark_logical_patterns(LHS_NODE* root);
LHS_NODE* lhs_to_disjunctive_form(LHS_NODE* node);
// The number of leading logical patterns (TESTs not counted); 0 after an
// error, which sets parse_error_flag.
int16_t check_logical_prefix(LHS_NODE* elements);
// One tree per pattern, in pattern order, under two container nodes (null
// head); both null after an error.
void build_disjunct_tests(LHS_NODE* elements, EXPR_NODE** pattern_tests, EXPR_NODE** join_tests);

// Steps, visible for the tests.
LHS_NODE* normalize_not_patterns(LHS_NODE* node);
void flatten_connectives(LHS_NODE* first);
EXPR_NODE* fact_pattern_test(LHS_NODE* element);
EXPR_NODE* position_test(LHS_NODE* element);
void split_pattern_test(EXPR_NODE* node, bool top, EXPR_NODE** pattern_part, EXPR_NODE** join_part);
EXPR_NODE* simplify_test(EXPR_NODE* node, bool full);

// The schema pattern parser of the schema system: the stream stands after
// SCHEMA; returns the holders of the #SCHEMA# node (null and
// parse_error_flag on error). Unset, SCHEMA patterns are refused.
struct STREAM;
using SchemaPatternParser = LHS_NODE* (*)(STREAM* reader);
extern SchemaPatternParser schema_pattern_parser;
