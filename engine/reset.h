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

// ---------------------------------------------------------------- RESET

#include "core/funs.h"

// RESET: empties the fact base and every fact-based part of the join
// network, resets the schema data, gives the :RESET globals their values
// again, asserts every DEFFACTS group (INITIAL-FACT first) and applies the
// changes. Without a console and with the print messages on it prints
// "Resetting TELVOR..." and "Knowledge base has been reset." on ?*DEBUG-IO*
// and keeps the fact, activation and schema traces off in between; the
// switches come back on every way out, an error included. Inside a rule
// firing it is refused with a WARNING (the firing's match and support
// would go), and nothing changes.
void a_reset();
HostCell host_a_reset(const HostCell* args, int32_t count);
// RESET's row of the user-command registration table.
extern const BUILTIN_DEF reset_builtin;

// The network's part of RESET: fact-based matches go, schema-only ones stay
// (an end match that had fired is activated again), NOT matches that only
// facts blocked pass on again.
void reset_join_network();

// The functions called at the end of every RESET, in the order added.
using ResetFunction = void (*)();
void add_reset_function(ResetFunction function);
int32_t remove_reset_function(ResetFunction function);
void clear_reset_functions();
void run_reset_functions();

// Installs RESET: its row in the user-command table (registered at start-up
// and CLEAR even without that table) and the emptying of the reset
// functions at every re-initialisation. Called once, before the first
// re-initialisation.
void install_reset();
