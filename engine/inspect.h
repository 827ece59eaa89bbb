// The inspection interface: what a host program uses to look into the
// engine and steer its debugging without going through KEL.
//
// Enumerators call a host callback for every function, global variable,
// facts group, relation, rule set, rule, activation, instantiation and
// external data specification. A callback returns a 32-bit integer; a
// result of 0 stops the walk at once. An enumerator returns the number of
// items visited, the one whose callback stopped the walk included
// (for_rules_of_relation excepted: it counts the nonzero results). Where an
// enumerator takes an argument word, that word is passed to every callback
// call as its last parameter; it is pointer-sized, so a host may pass an
// address in it. Where a null callback is allowed the enumerator only
// counts; an enumerator that needs a callback and is given none warns and
// returns 0.
//
// The setters store the trace and debug marks that the fact base, the run
// loop and the trace hooks read: the global switches, bit 7 of a FACT's or
// a relation SYMBOL's header, bit 7 of an FCALL's header (the function
// debug mark), bit 0 of a RULEINFO's flags (breakpoint) and bit 0 of an
// ACTIVATION's flags (traced individually).
//
// None of these operations is a KEL built-in. Warnings print only while
// SET-PRINT-MESSAGES is on; errors unwind to the innermost restart frame,
// so a host calls the operations that can raise one inside a frame of its
// own.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct FACT;
struct RHS_BIND;
struct ACTIVATION;
struct LEFT_PART_MATCH;
struct RULEINFO;
struct EXTERNAL_DATA_SPEC;

// The host's word handed through to every callback call.
using InspectArgument = intptr_t;

// ---------------------------------------------------------------- callbacks

using FunctionCallback = int32_t (*)(kel_object name, InspectArgument argument);
// Function name, parameter name (or null), parameter type keyword, 0,
// optional flag (1 when the parameter is neither required nor rest), rest
// flag (1 for the rest parameter), argument.
using FunctionArgumentCallback = int32_t (*)(kel_object function_name, kel_object parameter_name,
                                             kel_object type_keyword, int32_t zero, int32_t optional,
                                             int32_t rest, InspectArgument argument);
// Name, print representation (or null), value (or null), defined flag,
// reset flag, argument.
using GlobalVariableCallback = int32_t (*)(kel_object name, const char* print_representation, kel_object value,
                                           int32_t defined, int32_t reset, InspectArgument argument);
// Group name, documentation STRING (or null), argument.
using DeffactsCallback = int32_t (*)(kel_object name, kel_object documentation, InspectArgument argument);
using DeffactsSequenceCallback = int32_t (*)(kel_object fact, InspectArgument argument);
using RulesetCallback = int32_t (*)(kel_object name, InspectArgument argument);
using RuleOfRulesetCallback = int32_t (*)(kel_object rule_name, InspectArgument argument);
using SymbolCallback = int32_t (*)(kel_object symbol);
using FactRecordCallback = int32_t (*)(FACT* fact);
using InstantiationCallback = int32_t (*)(RHS_BIND* instantiation);
using ActivationCallback = int32_t (*)(ACTIVATION* activation);
using ExternalDataCallback = int32_t (*)(EXTERNAL_DATA_SPEC* specification);

// ---------------------------------------------------------------- enumerators

// The function records of FUNCTION_HASH_TABLE, buckets 0 to 400 each in
// list order, without those flagged :INTERNAL; then every iterator's name.
int32_t for_functions(FunctionCallback callback, InspectArgument argument);
// The parameters of a function (or of an iterator's init function, under
// the iterator's name). ERROR on TYPE-ERROR for a name that is not a
// SYMBOL, on VALUE-ERROR for an unknown function.
int32_t for_function_arguments(kel_object name, int32_t ignored, FunctionArgumentCallback callback,
                               InspectArgument argument);
// The stream variables (defined 0, reset 0), then GLOBAL_HASH_TABLE
// buckets 0 to 100 (defined 1, reset 1 when the variable keeps reset code).
int32_t for_global_variables(GlobalVariableCallback callback, InspectArgument argument);
// deffacts_list in its order, without the internal INITIAL-FACT group.
int32_t for_deffacts(DeffactsCallback callback, InspectArgument argument);
// The facts of the named group in source order; ERROR on DEFAULT-ERROR
// when no group has the name.
int32_t for_sequences_of_deffacts(kel_object name, DeffactsSequenceCallback callback, InspectArgument argument);
// Every relation symbol of the pattern network and of the fact base, in
// the ordered-set order, each made permanent.
int32_t for_relations(SymbolCallback callback);
// The facts whose proposition begins with the relation.
int32_t for_facts_with_relation(FactRecordCallback callback, kel_object relation);
int32_t for_rulesets(RulesetCallback callback, InspectArgument argument);
// Every disjunct of the set (a rule of n disjuncts is reported n times).
int32_t for_rules_of_ruleset(kel_object ruleset_name, RuleOfRulesetCallback callback, InspectArgument argument);
// Every rule once (its disjunct 1), rule sets in order.
int32_t for_rules(SymbolCallback callback);
// The instantiations of a match from the top, NOT places skipped.
int32_t for_instantiations(InstantiationCallback callback, LEFT_PART_MATCH* match);
// The agenda from its head, activations of enabled rule sets only.
int32_t for_activations(ActivationCallback callback);
int32_t for_activations_of_rule(ActivationCallback callback, kel_object rule_name);
// The rules fed by the relation's patterns, once per end join reached.
int32_t for_rules_of_relation(SymbolCallback callback, kel_object relation);
int32_t for_external_data(ExternalDataCallback callback);

// ---------------------------------------------------------------- setters

// Store the whole flag in trace_facts, trace_rules, trace_activations;
// the result is the flag.
int32_t debug_facts(int32_t flag);
int32_t debug_rules(int32_t flag);
int32_t debug_activations(int32_t flag);
// Marks the fact of that number, or (when none exists) pushes the number
// on traced_fact_numbers (flag set) or deletes its first cell (flag clear).
void debug_fact_number(int32_t number, int32_t flag);
void debug_relation(kel_object relation, int32_t flag);
// A function name SYMBOL or a function value.
void debug_function(kel_object function, int32_t flag);
// The breakpoint bit of the first disjunct record of the rule.
void DEBUG_RULE(kel_object rule_name, int32_t flag);
void debug_activation(ACTIVATION* activation, int32_t flag);

// ---------------------------------------------------------------- rules and activations

// The first disjunct record of the rule gets the salience (activations on
// the agenda keep theirs); the result is the salience, or 0 (after a
// WARNING) when no rule has the name.
int32_t CHANGE_RULE_SALIENCE(kel_object rule_name, int32_t salience);
// The name of the rule set of the rule, or NIL after a WARNING.
kel_object RULESET_OF_RULE(kel_object rule_name);
// The fact (or schema name) of an instantiation; null after a CERROR for
// anything else.
kel_object INSTANTIATION_DATA(const RHS_BIND* instantiation);
// Moves the activation to its new place: first among those of the same
// salience.
void change_activation_salience(ACTIVATION* activation, int32_t salience);
// fire_activation (fires one activation now) is the run loop's: engine/run.h.
RULEINFO* activation_rule(const ACTIVATION* activation);
LEFT_PART_MATCH* activation_match(const ACTIVATION* activation);
int32_t activation_salience(const ACTIVATION* activation);

// The kind or one property of a function (a name SYMBOL or a function
// value) selected by the descriptor: NIL or T for the kind (:SYSTEM,
// :KEL-FUN, :USER-FUN), :ITERATOR, :C-FUN, :ADA-FUN, :KEL-FUN,
// :SYSTEM-FUN, :SYSTEM-MACRO, :BROWSE, :DUAL, :NON-ADA-DEPLOYABLE,
// :PARSER, :SCHEMA-SYSTEM, :USER-INTERFACE (T or NIL), :EPNAME, :RETURNS,
// :COMPILER, :MODULE, :COMMENT.
kel_object function_type(kel_object function, kel_object descriptor);
