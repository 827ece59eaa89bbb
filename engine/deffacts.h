// DEFFACTS: named groups of facts that RESET asserts.
//
// (DEFFACTS name ["documentation"] (fact) (fact) ...)
//
// Each fact is read as a literal sequence and interned when the form is
// read; a global variable named in a fact stays in it as its GLOBAL-VAR
// record and is replaced by the variable's value each time the fact is
// asserted. The groups stand on deffacts_list in ascending byte order of
// their names. Start-up and CLEAR put the internal group, named by the
// one-character symbol of code 8 and holding (INITIAL-FACT), on the list
// first; the listings, the state saver and the inspection interface skip it.
#pragma once
#include <cstdint>

#include "core/kelobj.h"
#include "core/kelobjut.h"

struct STREAM;

// One group: four units from the engine allocator.
struct DEFFACTS_BLOCK {
  kel_object name;           // SYMBOL
  kel_object documentation;  // STRING, or null
  LIST_CELL* facts;          // one interned SEQUENCE per fact, in source order
  DEFFACTS_BLOCK* next;
};

// The first group; the list stands in ascending byte order of the names.
extern DEFFACTS_BLOCK* deffacts_list;

// 1 while the facts of a group are being asserted (the justification
// recorder reads it).
extern int32_t asserting_deffacts;

// The text of the internal group's name: the single character of code 8.
inline constexpr char kInitialDeffactsName[] = "\x08";
// True for the internal group that holds (INITIAL-FACT).
bool is_initial_deffacts(const DEFFACTS_BLOCK* block);

// The construct, with the reader stream standing after DEFFACTS. Errors are
// WARNINGs that set parse_error_flag; the group is then not made.
void parse_deffacts(STREAM* reader);
// The facts up to the closing ")" of the construct: a list of interned
// SEQUENCEs (in new list cells) or null after a WARNING.
LIST_CELL* parse_deffacts_facts(STREAM* reader, kel_object block_name);
// One literal sequence, the opening "(" already read: its interned
// SEQUENCE, or null after a WARNING.
kel_object parse_sequence_literal(STREAM* reader);

// The group of that name (identity of the SYMBOL), or null; no message.
DEFFACTS_BLOCK* deffacts_block_named(kel_object name);
// UNDEFFACTS' work: unlinks and frees the group of that name, giving back
// its facts (FREE$), and tells the user interface. True when a group was
// removed. Facts already asserted from it stay in the fact base.
bool undefine_deffacts(kel_object name);

// The fact with the current value of every global variable it names (also
// inside nested sequences). Without any, the fact itself with its reference
// count raised; changed tells which.
kel_object substitute_globals(kel_object proposition, int32_t* changed);
// Asserts the facts of one group, in source order.
void assert_deffacts(DEFFACTS_BLOCK* block);
// RESET's step: every group in the order of deffacts_list (the internal
// group first).
void assert_all_deffacts();

// Start-up and CLEAR: the list becomes the internal group alone.
void make_initial_fact();

// Installs DEFFACTS in the command loop and make_initial_fact among the
// start-up services.
void install_deffacts();
