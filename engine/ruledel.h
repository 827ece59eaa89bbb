// Rule removal: UNDEFRULE detaches a rule's joins and pattern nodes from the
// shared networks, leaving what other rules share.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct JOIN_NODE;
struct PATTERN_NODE;

// Removes every disjunct of the rule; true when a rule was removed. A
// disjunct whose right-hand side is running goes off its rule set and the
// agenda at once and makes no more activations; its joins, code and record
// are freed when that firing ends (finish_pending_rule_removals).
bool a_undefrule(kel_object name);
// Frees the disjuncts removed during firings that have ended; RUN calls it
// after each firing.
void finish_pending_rule_removals();
HostCell host_a_undefrule(const HostCell* args, int32_t count);
// UNDEFRULE's row of the user-command registration table.
extern const BUILTIN_DEF undefrule_builtin;
void remove_disjunct_joins(JOIN_NODE* end_join);
void detach_pattern(PATTERN_NODE* node);
void remove_rule_from_globals(kel_object name);
// One join without children: out of its pattern node's list (the node
// detached when it feeds nothing more), its memories emptied, its tests
// and its slot or key table freed, unlinked from its parent and freed.
void remove_single_join(JOIN_NODE* join);
