// SYSTEM-SYNOPSIS: a report on the size and shape of everything the engine
// holds: memory, the intern tables, facts and relations, functions,
// registered values, streams, global variables, external data, features,
// facts groups, schemas, schema reset records, justification records, the
// pattern and join networks with their partial matches, the agenda, rule
// sets and rules; it ends with every join that holds partial matches,
// sorted by the product of its left and right match counts (the joins
// whose matching costs most come first), each with the rules that use it.
//
// The report only reads the engine's structures; apart from a file it
// opens and closes itself, it changes nothing.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct JOIN_NODE;
struct SCHEMA;
struct STREAM;

// One per join that holds at least one partial match (four units).
struct JOIN_STATS {
  JOIN_NODE* join;
  int32_t left_matches;
  int32_t right_matches;
  JOIN_STATS* next;  // the next record of the same bucket
};
constexpr int kJoinStatsBuckets = 1000;

// The counts that belong to parts of the engine that install them when
// they exist; an unset entry counts nothing.
struct SynopsisServices {
  // The slots of a schema that is not a slot schema, and the values of
  // those slots.
  void (*count_schema_slots)(SCHEMA* schema, int32_t* slots, int32_t* values) = nullptr;
};
extern SynopsisServices synopsis_services;

// SYSTEM-SYNOPSIS: output is a STREAM, or a STRING naming a file that is
// created (or truncated), written and closed. Anything else (null
// included): the WARNING "SYSTEM-SYNOPSIS did not receive a proper output
// argument." and nothing is written; a file that cannot be opened: the
// WARNING "Could not open %s for output.".
void a_system_synopsis(kel_object output);

// The record of the join in the table, made (both counts 0, at the front
// of its bucket) when missing.
JOIN_STATS* join_stats_entry(JOIN_STATS** table, JOIN_NODE* join);
// 1 when the first importance (left x right, unsigned 32-bit) is smaller
// than the second, 0 when equal, -1 when greater: sort_list's comparator
// for descending importance.
int compare_join_importance(const kel_object* first, const kel_object* second);
// One "Rule %s Disjunct #%ld" line per end join at or below the join.
void print_join_rules(JOIN_NODE* join, STREAM* stream);

// SYSTEM-SYNOPSIS: (OUTPUT-STREAM) -> :VOID. Its row of the user-command
// table, for the table's owner.
HostCell host_a_system_synopsis(const HostCell* args, int32_t count);
extern const BUILTIN_DEF system_synopsis_builtin;

// Start-up (once): puts SYSTEM-SYNOPSIS's row in its place of the
// user-command table, and has every re-initialisation register it when the
// table has not.
void install_system_synopsis();
