// Variable analysis of one disjunct: where each variable is bound, the
// checks on variables, and the rewriting of variable occurrences in the
// pattern tests into wildcards, equality tests and value references.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"

struct LHS_NODE;
struct VARIABLE_ENTRY;
struct LIST_CELL;

// One per schema pattern of the disjunct, in pattern order; the pattern
// network takes them off the front as it adds the schema patterns.
struct SCHEMA_PATTERN_INFO {
  kel_object schema_name;
  LIST_CELL* slot_names;
  LIST_CELL* is_a;
  LIST_CELL* instance_of;
  LIST_CELL* ancestor_slot;
  SCHEMA_PATTERN_INFO* next;
};
extern SCHEMA_PATTERN_INFO* schema_pattern_infos;
void free_schema_pattern_info(SCHEMA_PATTERN_INFO* info);
void free_schema_pattern_infos();

// Enters every pattern of the disjunct in the variable table; 0 after an
// error.
int register_patterns(LHS_NODE* elements);
void analyse_constant_pattern(EXPR_NODE* test, int16_t pattern);
// Rewrites the sibling list from `first` in place. counter and depth may
// be null (tests after a pattern); entry null makes the position's entry.
int analyse_test(EXPR_NODE* first, EXPR_NODE* parent, int16_t pattern, int16_t position, int32_t* counter,
                 VARIABLE_ENTRY* entry, int32_t* depth, int schema);
int analyse_schema_pattern(EXPR_NODE* name_test, int16_t pattern);
// The same with the "#SCHEMA_PATTERN#" node itself, so that an IS-A or
// INSTANCE-OF slot can be replaced by its ancestor tests.
int analyse_schema_pattern_node(EXPR_NODE* pattern_node, EXPR_NODE* name_test, int16_t pattern);

EXPR_NODE* make_variable_node(kel_object name, kel_object kind, int32_t pattern, int32_t index);
EXPR_NODE* make_binding_equality(kel_object name, int32_t a, int32_t index_a, int32_t b, int32_t index_b);
EXPR_NODE* make_current_element_equality(kel_object name, int32_t pattern, int32_t index);
