// Global variables: the GLOBAL-VAR records and their lookup.
//
// A global variable ?*NAME* lives in one GLOBAL-VAR record for as long as
// it exists, so compiled code that refers to the record sees every new
// value and every redefinition at once. Variables defined by DEFGLOBAL sit
// in GLOBAL_HASH_TABLE; the standard stream variables sit in a list of
// their own, which every lookup searches as well.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct LIST_CELL;
struct KEL_CODE;

struct GLOBAL_VAR {
  KelObject cell;              // header: KT_GLOBAL_VAR | permanent; hash 0; next: the bucket chain;
                               // payload: the serial number
  kel_object name;             // SYMBOL, without the "?"
  LIST_CELL* referrers;        // names of the rules whose salience names this variable
  char* print_representation;  // the DEFGLOBAL text, or null
  KEL_CODE* reset_code;        // the value expression kept for RESET, or null
  kel_object value;            // null before the first assignment
};

inline kel_object global_var_value_cell(GLOBAL_VAR* g) { return g ? &g->cell : nullptr; }
inline bool is_global_var(kel_object v) { return v != nullptr && kel_type(v) == KT_GLOBAL_VAR; }
inline GLOBAL_VAR* as_global_var(kel_object v) {
  return is_global_var(v) ? reinterpret_cast<GLOBAL_VAR*>(v) : nullptr;
}
inline GLOBAL_VAR* next_global_in_bucket(const GLOBAL_VAR* g) { return reinterpret_cast<GLOBAL_VAR*>(g->cell.next); }

constexpr int kGlobalBuckets = 101;
extern GLOBAL_VAR** GLOBAL_HASH_TABLE;
// The stream variables, newest first, chained through cell.next.
extern GLOBAL_VAR* stream_variable_list;
// Goes up by one for every new record and every redefinition.
extern int32_t global_var_serial;

// Start-up and CLEAR: the table anew with every bucket empty, the list of
// stream variables empty.
void init_global_vars();
// A new record (serial number taken, every other field empty), not linked
// anywhere.
GLOBAL_VAR* new_global_var_record(kel_object name);
// The record of the name from the stream variables or the table, else a new
// record in front of its bucket.
GLOBAL_VAR* make_global_variable(kel_object name);
// The record of the name (table first, then the stream variables), or null.
GLOBAL_VAR* find_global_var(kel_object name);
// The two halves of that lookup: the stream variable of the name, and the
// record of the name in its bucket of GLOBAL_HASH_TABLE (null for none).
GLOBAL_VAR* find_stream_variable(kel_object name);
GLOBAL_VAR* find_table_global(kel_object name);

// Takes a variable out of GLOBAL_HASH_TABLE (UNDEFGLOBAL). The record is
// not freed: compiled code, saliences and the facts of DEFFACTS groups may
// still hold it. It keeps its name with a null value (so reading it raises
// "not properly defined") and waits on a list of removed records, from
// which make_global_variable takes it again when the name is defined anew,
// so that whatever still holds it sees the new definition. Its referrers,
// print representation and reset code must already be released.
void unlink_global_variable(GLOBAL_VAR* g);
