// Tracing, breakpoints, STATUS and the match report.
//
// TRACE and UNTRACE switch the trace reports on and off (the global
// switches of rules, facts, activations and schemata, or one fact,
// relation, rule or schema slot); BREAK and UNBREAK set and clear
// breakpoints (a rule's entry breakpoint is bit 0 of every disjunct's
// RULEINFO flags). The commands check their arguments, hand the request to
// the UI hooks (core/uihooks.h), and warn about what they cannot use: a
// refused command changes nothing and returns NIL. STATUS shows what is on.
//
// MATCHES shows, for one rule, the activations on the agenda, the partial
// matches held at the joins of its patterns 3 to n, and (with pattern
// tracing) the instantiations that match each single pattern.
//
// The host functions below are registered by the user-command table.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct JOIN_NODE;
struct LEFT_PART_MATCH;
struct RHS_BIND;
struct STREAM;

// ---------------------------------------------------------------- TRACE, BREAK, STATUS

// TRACE and UNTRACE (type, object, slot, value): trace_item with the flag 1
// and 0. Null arguments count as NIL.
bool a_trace(kel_object type, kel_object object, kel_object slot, kel_object value);
bool a_untrace(kel_object type, kel_object object, kel_object slot, kel_object value);
bool trace_item(kel_object type, kel_object object, kel_object slot, kel_object value, int32_t flag);

// BREAK and UNBREAK (type, object, slot, value, direction): for every type
// but SCHEMA the third argument is the direction and the slot is NIL.
bool internal_break(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction);
bool internal_unbreak(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction);
bool break_item(kel_object type, kel_object object, kel_object slot, kel_object value, kel_object direction,
                int32_t flag);

// STATUS (item: ALL, BREAK, TRACE, JUSTIFICATIONS or MEMORY; null = ALL),
// printed on ?*DEBUG-IO*.
bool check_status(kel_object item);

// ---------------------------------------------------------------- MATCHES

// The rule name when a rule of that name exists, else NIL (after the
// WARNING "Unable to find rule %s"). A null stream means ?*DEBUG-IO*.
kel_object a_matches(kel_object rule_name, bool pattern_tracing, kel_object stream);

// The walks over a join's memory: callback(match, argument) for every left
// match held at the join, callback(instantiation, argument) for every right
// match. A callback result of 0 stops the walk: the result is then the
// negated count (the stopping match included); otherwise the number of
// matches walked. A null callback only counts.
using LeftMatchCallback = int32_t (*)(LEFT_PART_MATCH* match, void* argument);
using RightMatchCallback = int32_t (*)(RHS_BIND* bind, void* argument);
int32_t for_left_matches(JOIN_NODE* join, LeftMatchCallback callback, void* argument);
int32_t for_right_matches(JOIN_NODE* join, RightMatchCallback callback, void* argument);

// Start-up (once): a QUERY without actions reports its matches with
// MATCHES.
void install_trace_commands();

// ---------------------------------------------------------------- trace lines

// The lines the library's trace hooks print (on the stream): "==> " or
// "<== " and a fact; an activation added or removed; a firing ("FIRE").
void print_fact_trace(STREAM* stream, const char* arrow, kel_object fact);
void print_activation_trace(STREAM* stream, const char* arrow, const struct ACTIVATION* activation);
void print_firing_trace(STREAM* stream, const struct ACTIVATION* activation);

// Sets (flag 1) or clears the breakpoint bit of every disjunct of the rule;
// clearing with the name ALL clears it on every rule. 0, after the WARNING
// "Rule not found.", when the rule has no disjunct.
int32_t set_rule_breakpoint(kel_object rule_name, int32_t flag);
// 1 when a disjunct of the rule has its breakpoint bit; 0 otherwise (with
// the WARNING "Rule not found." when the rule has no disjunct).
int32_t rule_breakpoint_p(kel_object rule_name);

// ---------------------------------------------------------------- host functions

// TRACE, UNTRACE: (TYPE OBJECT SLOT VALUE) -> :BOOLEAN
HostCell host_a_trace(const HostCell* args, int32_t count);
HostCell host_a_untrace(const HostCell* args, int32_t count);
// STATUS: (ITEM) -> :BOOLEAN
HostCell host_check_status(const HostCell* args, int32_t count);
// BREAK, UNBREAK: (TYPE OBJECT SLOT VALUE DIRECTION) -> :BOOLEAN
HostCell host_internal_break(const HostCell* args, int32_t count);
HostCell host_internal_unbreak(const HostCell* args, int32_t count);
// MATCHES: (RULE-NAME PATTERN-TRACING STREAM) -> :KEL-OBJECT
HostCell host_a_matches(const HostCell* args, int32_t count);

// The six rows, in the order of the user-command table, for the table's
// owner: TRACE, UNTRACE, STATUS, BREAK, UNBREAK, MATCHES.
extern const BUILTIN_DEF trace_builtin;
extern const BUILTIN_DEF untrace_builtin;
extern const BUILTIN_DEF status_builtin;
extern const BUILTIN_DEF break_builtin;
extern const BUILTIN_DEF unbreak_builtin;
extern const BUILTIN_DEF matches_builtin;
