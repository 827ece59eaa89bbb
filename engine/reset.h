// Priming of a new rule's joins with what the knowledge base already holds.
#pragma once
#include <cstdint>

#include "core/kelobjut.h"

struct JOIN_NODE;
struct LEFT_PART_MATCH;

// 0 after start-up and CLEAR, 1 after every RESET: while it is 1 a rule
// being compiled is primed with every existing fact.
extern int32_t knowledge_base_reset;

// The single empty left match of a new top join.
void init_drive(JOIN_NODE* top);
// A NOT join's left match passes on again when nothing blocks it.
void reset_drive(LEFT_PART_MATCH* match);
// The new join, a new child of the existing join's parent, receives the
// left matches the existing join holds.
void prime_from_sibling_join(JOIN_NODE* existing, JOIN_NODE* fresh);
// The instantiations of the existing schemas into the joins of the list
// (values are join addresses).
void prime_joins_from_schemas(LIST_CELL* joins);
// Every existing fact once more through the network, for the new pattern
// nodes and joins only.
void prime_new_joins_with_facts();
