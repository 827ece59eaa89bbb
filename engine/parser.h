// The rule parser: DEFRULE and QUERY forms, already read whole into the
// reader's token buffer, into running rules. One RULEINFO per disjunct of
// the left-hand side; each disjunct compiles its own copy of the actions,
// builds or shares its pattern nodes and joins, gets its end join and is
// primed with what already exists when that part of the network is new.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"

struct STREAM;
struct LHS_NODE;
struct RULEINFO;
struct RULESET;
struct JOIN_NODE;
struct GLOBAL_VAR;
struct KEL_CODE;

// Parse state of the rule being read.
extern int32_t rule_salience;
extern KEL_CODE* salience_code;
extern uint16_t kept_break_bit;

// DEFRULE (query 0, the stream after the keyword) or the body of a QUERY
// (query 1). Success or failure is parse_error_flag.
void parse_rule(STREAM* reader, int32_t query);
void parse_query(STREAM* reader);

kel_object parse_rule_name(int32_t query, kel_object* documentation, STREAM* reader);
LHS_NODE* parse_lhs(kel_object rule_name, int32_t query, RULESET** ruleset, STREAM* reader);
LHS_NODE* parse_lhs_elements(int32_t declare_allowed, kel_object rule_name, RULESET** ruleset, STREAM* reader);
LHS_NODE* parse_nested_sequence(STREAM* reader, int32_t single);
LHS_NODE* parse_pattern_element(STREAM* reader, int32_t single);
void parse_declare(kel_object rule_name, RULESET** ruleset, STREAM* reader);
int32_t found_illegal_not_p(LHS_NODE* list, int32_t strict);
EXPR_NODE* parse_rhs(STREAM* reader);

RULEINFO* make_ruleinfo(kel_object name, kel_object documentation, RULESET* ruleset, int32_t disjunct,
                        EXPR_NODE* rhs, char* print_representation);
void add_rule_data(RULEINFO* rule, JOIN_NODE* join, int16_t logical_count);
void record_global_references(kel_object rule_name, EXPR_NODE* expression);
void reevaluate_saliences(GLOBAL_VAR* global);
int32_t ancestor_input_marked_p(JOIN_NODE* join);

// The match report of a query without actions: the rule's name and the
// stream (?*DEBUG-IO*). A report of the query's own until the match report
// command installs its MATCHES here.
extern void (*query_matches_hook)(kel_object rule_name, STREAM* output);

// Installs DEFRULE and QUERY in the command loop.
void install_rule_parser();
