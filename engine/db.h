// The fact base: every fact that is currently asserted.
//
// A fact is an interned SEQUENCE, its proposition, given a number and a
// FACT record. Facts are kept in a 401-bucket table indexed by the
// proposition's intern hash word; since propositions are hash-consed, at
// most one FACT per proposition is in the base. A new fact is driven
// through the pattern network (engine/fpat.h), which queues network
// changes; a retraction queues removal changes, which
// flush_network_changes (engine/pm.h) applies.
//
// Retracted records are never handed to a new fact while a value may still
// name them: once their flush has given the proposition back they wait,
// marked retracted, on retracted_facts, and the collector frees those that
// no marked place names (a global, the value stack, a sequence, a detached
// firing's copies, an enumeration standing on one ...). The rest stay until
// a later collection finds them unnamed, or CLEAR abandons the engine's
// memory, so a stale value still reads its number and a second RETRACT of
// it does nothing. RESET's emptying puts every record of the base on the
// same list, and its collection frees those that nothing names.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"
#include "core/kelobjut.h"

struct RHS_BIND;
struct LOG_SUPPORT;
struct LEFT_PART_MATCH;

// The record. It begins with the value-cell prefix, so a FACT stands where
// values stand: header (type code 8; bit 7 set while traced individually;
// bit 8 once retracted), hash (the proposition's hash word: its bucket),
// next (the next FACT of the bucket) and the payload holding the number.
struct FACT {
  KelObject cell;
  RHS_BIND* instantiations;      // first instantiation made for this fact
  LOG_SUPPORT* logical_support;  // null: unconditionally supported
  kel_object proposition;        // holds one reference
  FACT* retracted_next;          // the next record on retracted_facts
  FACT* bucket_previous;         // the previous FACT of the bucket, or null
};

constexpr uint16_t kFactTracedBit = 0x0080;
constexpr uint16_t kFactRetractedBit = 0x0100;
// A relation SYMBOL whose header has this bit is traced.
constexpr uint16_t kRelationTracedBit = 0x0080;

constexpr int kFactBuckets = 401;

inline kel_object fact_object(FACT* f) { return reinterpret_cast<kel_object>(f); }
inline FACT* object_fact(kel_object v) { return reinterpret_cast<FACT*>(v); }
inline bool is_fact(const KelObject* v) { return v != nullptr && (v->header & kTypeMask) == KT_FACT; }
inline int32_t fact_number(const FACT* f) { return f->cell.u.i; }
inline FACT* fact_next(const FACT* f) { return reinterpret_cast<FACT*>(f->cell.next); }
inline bool fact_retracted(const FACT* f) { return (f->cell.header & kFactRetractedBit) != 0; }

// The table (one engine allocation of 401 pointers, made by make_tables).
extern FACT** FACT_HASH_TABLE;
extern int32_t fact_counter;            // last number given; -1 at start and after RESET
extern LIST_CELL* traced_fact_numbers;  // raw fact numbers (list_value_number)
extern FACT* retracted_facts;           // newest first, through retracted_next
extern uint16_t facts_retracted_count;  // since the last collection
// Logical support of the running right-hand side (set by RUN), or null.
extern LEFT_PART_MATCH* current_logical_support;
// Justification recording (SET-RECORD-JUSTIFICATIONS).
extern int32_t record_justifications;

// The retract hook of the system data: RETRACT and the removal of
// unsupported facts call through it.
using RetractHook = void (*)(kel_object value);
extern RetractHook retract_hook;

// Logical support and justifications, installed by their owners; an unset
// entry is skipped.
struct FactSupportServices {
  void (*add_fact_log_sup)(FACT* fact, LOG_SUPPORT** support) = nullptr;
  void (*free_log_support)(FACT* fact, void* a, void* b, LOG_SUPPORT** support) = nullptr;
  void (*record_justification)(FACT* fact, void* a, void* b) = nullptr;
};
extern FactSupportServices fact_support_services;

// The operations.
// The fact of the proposition: a new one, or the one already in the base
// (callers must not assume a new record). Null for a null proposition
// (after a WARNING); ERROR for a proposition that cannot be a fact.
FACT* assert_fact(kel_object proposition);
// 1 when the fact was in the base and has been unlinked and reported.
int16_t retract_fact(FACT* fact);
// The full retraction behind RETRACT.
void retract_fact_hook(kel_object value);
FACT* find_fact_by_number(int32_t number);
// RESET's emptying of the base: every record joins retracted_facts.
void clear_fact_base();
using FactCallback = int32_t (*)(FACT* fact, void* argument);
int32_t for_all_facts(FactCallback callback, void* argument);
// The collector's side (installed in gc_hooks). A FACT value reached by
// marking: a record waiting on retracted_facts gets the mark; checked
// bits count only when they are one of those records.
void mark_fact_record(const KelObject* fact, bool checked);
// Every enumeration of the base in progress keeps the record it stands on
// and the retracted records its bucket walk still has to pass.
void mark_fact_enumerations();
// Frees every waiting record without the mark; the others lose it.
void sweep_retracted_facts();
// Records that joined retracted_facts since the last sweep.
int32_t retracted_records_since_collection();
// Records on retracted_facts now.
int32_t retracted_records_waiting();
// The facts in the base.
int32_t live_fact_count();
// The end of a flush: the facts retracted meanwhile give their
// propositions back and join retracted_facts.
void release_retracted_propositions();

// Made and zeroed by make_tables: the fact table and the counters.
void init_fact_base(int32_t first_start);

// Built-ins.
void a_retract(kel_object value);
kel_object int_find_fact(int32_t number);
// -1 for a value that is not a fact.
int32_t a_fact_number(kel_object fact);
kel_object init_fact_it();
kel_object inc_fact_it(kel_object state);
void stop_fact_it(kel_object state);

HostCell host_a_retract(const HostCell* args, int32_t count);
HostCell host_int_find_fact(const HostCell* args, int32_t count);
HostCell host_a_fact_number(const HostCell* args, int32_t count);
HostCell host_init_fact_it(const HostCell* args, int32_t count);
HostCell host_inc_fact_it(const HostCell* args, int32_t count);
HostCell host_stop_fact_it(const HostCell* args, int32_t count);

// Releases one reference of a SEQUENCE with the semantics of FREE$.
void release_sequence(kel_object sequence);
// Takes one reference of a SEQUENCE (none for permanent ones).
inline void hold_sequence(kel_object s) {
  if (!kel_permanent(s) && s->aux != UINT32_MAX) ++s->aux;
}
