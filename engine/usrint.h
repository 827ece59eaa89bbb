// The user commands: the listings of the knowledge base (FACTS, RULES,
// RULESETS, AGENDA, FUNCTIONS, LIST-DEFFACTS), the pretty printers (PPRULE,
// PPDEFGLOBAL, PPFUN, PPDEFFACTS), ARGLIST, DOCUMENTATION, HELP, the
// features, SET-DUMP-FILE, UNDEFFACTS and SET-/GET-CONSERVE-MEM, and the
// table that registers every user command (register_usrint_functions).
//
// Every command with an OUTPUT-STREAM argument prints with PRINTF on it;
// its default is the value of ?*DEBUG-IO*; NIL or T mean standard output.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct DEFFACTS_BLOCK;
struct LEFT_PART_MATCH;
struct STREAM;

// ---------------------------------------------------------------- print forms

// A schema name SYMBOL: "Schema NAME"; a fact: "f-N     " (number left in
// five columns) and its proposition.
void print_fact(kel_object item, STREAM* stream);
// " ", the match's bindings, "\n".
void print_part_match(LEFT_PART_MATCH* match, STREAM* stream);
// One entry per binding: "N " (a NOT place), "f-N " or "Schema NAME ".
void print_part_match_bindings(LEFT_PART_MATCH* match, STREAM* stream);

// The facts group of that name, or null; the WARNING "Unable to find
// deffact NAME" when warn is 1 and quiet is 0.
DEFFACTS_BLOCK* find_deffacts(kel_object name, int32_t warn, int32_t quiet);
// PPDEFFACTS' text of one group.
void print_deffacts(DEFFACTS_BLOCK* block, STREAM* stream);
// The order of FACTS: 1 when a's number is smaller than b's, -1 when larger,
// 0 for the same fact; an ERROR (INTERNAL-ERROR) for a non-fact.
int fact_greater_than_p(const kel_object* a, const kel_object* b);

// 1 when the item holds logical support (a fact, a fact number, a schema,
// one of its slots or a value of a slot); ERROR for anything else.
int32_t logically_dependent_p(kel_object object, kel_object slot, kel_object value);
// The name of the first facts group holding the proposition, else NIL.
kel_object originating_deffacts(kel_object item);

// ---------------------------------------------------------------- commands

bool a_featurep(kel_object object);
void a_add_feature(kel_object feature);
bool a_remove_feature(kel_object feature);
void a_features(kel_object stream);
void set_dump_file(kel_object file, kel_object function);
void a_facts(kel_object stream);
// Every fact of the fact table, in fact order, to the callback until it
// answers 0; the answer is 1.
int32_t walk_facts(int32_t (*callback)(kel_object fact, intptr_t argument), intptr_t argument);
void a_list_deffacts(kel_object stream);
bool ppdeffacts(kel_object name, kel_object stream);
void a_rules(kel_object ruleset, kel_object stream);
void a_rulesets(kel_object stream);
void a_functions(kel_object option, kel_object stream);
bool pprule(kel_object name, kel_object stream);
bool a_ppdefglobal(kel_object name, kel_object stream);
bool a_ppfun(kel_object function, kel_object stream);
kel_object a_documentation(kel_object object, kel_object doc_type);
void a_help(kel_object stream);
bool a_arglist(kel_object function, kel_object stream);
void a_agenda(kel_object stream);
bool a_undeffacts(kel_object name);
bool a_set_conserve_mem(bool flag);
bool a_get_conserve_mem();

// ---------------------------------------------------------------- the table

// The rows whose commands live elsewhere and are not built in every
// configuration: set by their owners before start-up, each is registered at
// its place in the table (RESET, SAVE-RESET-STATE, SYSTEM-SYNOPSIS); an
// unset one is left out.
struct UserCommandRows {
  const BUILTIN_DEF* reset = nullptr;
  const BUILTIN_DEF* save_reset_state = nullptr;
  const BUILTIN_DEF* system_synopsis = nullptr;
};
extern UserCommandRows user_command_rows;

// Registers the user commands, in the table's order.
void register_usrint_functions();
// Start-up (once): installs register_usrint_functions among the engine's
// registration tables.
void install_user_commands();
