// Join construction: the pattern tests and join tests of one disjunct into
// pattern nodes and a chain of joins, sharing what existing rules have.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobjut.h"

struct JOIN_NODE;
struct PATTERN_NODE;
struct VAR_MATCH;
struct KEL_CODE;
struct LIST_CELL;

// Consumes both containers. Returns the last join of the disjunct, or null
// after an error; the outputs: the first new join, its former sibling, the
// first new join of a schema pattern, and the schema-pattern joins to prime
// (a list whose values are the joins' addresses).
JOIN_NODE* construct_joins(int32_t priming, EXPR_NODE* pattern_tests, EXPR_NODE* join_tests, JOIN_NODE** first_new,
                           JOIN_NODE** former_sibling, JOIN_NODE** schema_join, LIST_CELL** schema_joins);
// Takes the key tests out of the join test into a key table (null, and
// memory_slot 1, when there is none); returns what is left of the test.
EXPR_NODE* make_var_match_table(EXPR_NODE* join_test, VAR_MATCH** table, int32_t* memory_slot);
JOIN_NODE* find_shared_join(JOIN_NODE* first_candidate, int32_t first_pattern, int32_t memory_slot, int32_t top,
                            int32_t positive, KEL_CODE* test, VAR_MATCH* table, PATTERN_NODE* node,
                            KEL_CODE* second_test);
// Gives back the cells of a list of joins.
void free_new_join_list(LIST_CELL* list);


// The join a cell of such a list holds.
inline JOIN_NODE* list_join(const LIST_CELL* c) { return reinterpret_cast<JOIN_NODE*>(c->value); }
