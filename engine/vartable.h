// The compile-time variable table of the construct being compiled.
//
// A list of pattern entries in the order they were added; each pattern
// entry heads the list of its pattern's entries (itself first, then in the
// order added). Patterns are numbered from 1 (negative for a negated
// pattern); the variables of the right-hand side and of KEL functions
// (BIND, parameters, iteration variables) carry the pattern number 0.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"

// Flag bits of a VARIABLE_ENTRY.
constexpr uint16_t kVarDefined = 1u << 0;
constexpr uint16_t kVarFactPattern = 1u << 1;
constexpr uint16_t kVarSchemaPattern = 1u << 2;
constexpr uint16_t kVarBindsValue = 1u << 3;
constexpr uint16_t kVarSingle = 1u << 4;
constexpr uint16_t kVarSegment = 1u << 5;
constexpr uint16_t kVarOpenBracket = 1u << 6;
constexpr uint16_t kVarCloseBracket = 1u << 7;
constexpr uint16_t kVarConstantSlotName = 1u << 8;
constexpr uint16_t kVarVariableSlotName = 1u << 9;
constexpr uint16_t kVarPlainElement = 1u << 10;

struct VARIABLE_ENTRY {
  kel_object name;     // SYMBOL; in a pattern entry the variable bound to the fact, or null
  int16_t pattern;     // n for a positive pattern, -n for a negated one, 0 for local variables
  int16_t position;    // element position from 1; 0 in a pattern entry
  int16_t value_index; // index of the bound value among the pattern's values
  uint16_t flags;
  VARIABLE_ENTRY* next_pattern;  // pattern entries only
  VARIABLE_ENTRY* next_entry;    // the next entry of the same pattern
};

extern VARIABLE_ENTRY* variable_table;

// A new entry with only kVarPlainElement set and both links null.
VARIABLE_ENTRY* make_variable_entry(kel_object name, int16_t pattern, int16_t position, int16_t value_index);
// Appends the entry to the list of the pattern entry with the same pattern
// number, or as a new pattern entry when there is none.
void add_variable_entry(VARIABLE_ENTRY* entry);
// With pattern 0: the first entry of that name with a positive pattern
// number. Otherwise, or when none was found: the first entry of that name
// whose pattern number is positive or equal to the given one.
VARIABLE_ENTRY* find_variable_entry(kel_object name, int16_t pattern);
VARIABLE_ENTRY* find_position_entry(int16_t pattern, int16_t position);

// The argument chain of a "# variable #" node: kind (an internal name),
// name (NIL when null), then, except for #RHS# and #CURRENT_ELEMENT#, the
// INTEGER values of pattern and index.
EXPR_NODE* make_variable_reference(kel_object name, kel_object kind, int32_t pattern, int32_t index);

// With all 0 and a first pattern entry of pattern number 0 (the construct's
// local variables), that entry and its variables stay and only the entries
// after it go; otherwise the table is emptied.
void free_variable_tables(int32_t all);
