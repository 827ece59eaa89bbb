// The collector of temporary atoms.
//
// Values made while temporary_objects is on are collectable. A collection
// marks every INTEGER, FLOAT, SYMBOL, STRING and EXTERNAL-POINTER that the
// engine can still reach and frees, from the five atom intern tables, every
// temporary atom that is left unmarked. Sequences are reference-counted and
// released by their owners; every other record is freed by its owner.
//
// Nothing but RUN (between two rule firings, when gc_wanted() says so) and
// RESET (once at its end) calls collect_garbage, so no host function holds
// a temporary value in a local variable across a collection; the values an
// evaluation in progress holds are found by scanning the value stack, whose
// cells may hold anything and are checked before they are trusted.
//
// The collector's roots: the fact base's instantiations, the schema data,
// the justification records, the case bases, the rest of the rule engine
// and what the run loop holds (all through gc_hooks, installed by their
// owners); the records registered as value holders (below); the
// global variables (names and values, the stream variables included);
// the registered values; the value stack; the elements
// of every interned sequence; the feature list; the exception entries
// (names, values, handlers) and the global handler; the function records
// (names, keywords, documentation, parameter names, types and defaults) and
// the iterator definitions; the error snapshot and the error-context
// globals, the restart frames' tags and function names; the tokens held
// by reader streams.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

// What the owners of engine tables contribute. An unset entry is skipped.
struct GcHooks {
  // The fact base: mark_list over the instantiations of every fact of
  // FACT_HASH_TABLE, then its count of retractions since the last
  // collection back to 0.
  void (*mark_facts)() = nullptr;
  // That count (RUN's trigger reads it through gc_wanted).
  int32_t (*facts_retracted)() = nullptr;
  // The schema system: every schema's name and second identifying value,
  // its support chain, the values of its slot entries, the reset records.
  void (*mark_schema_data)() = nullptr;
  // The justification records of slot data; the owner does nothing while
  // justification recording is off.
  void (*mark_justification_data)() = nullptr;
  // Every case base: its identifying values, its index tables, its slot
  // definitions and their synonym lists.
  void (*mark_case_base_data)() = nullptr;
  // Any other table of the rule engine that keeps program values (rule
  // sets, the agenda, the drive vectors, ...).
  void (*mark_engine_data)() = nullptr;
  // What the run loop holds outside those tables: the copies that the
  // right-hand sides in progress read after a nested RUN detached them,
  // the queued network changes, the fact base's enumerations.
  void (*mark_run_data)() = nullptr;
  // A FACT value reached by marking. checked: the bits come from a place
  // that may hold anything; they lie on a unit boundary inside an engine
  // block and the header there reads type code 8, nothing more is known.
  void (*mark_fact)(const KelObject* fact, bool checked) = nullptr;
  // After the sweep of the atoms: the fact base gives back the records of
  // retracted facts that were not marked and clears the marks of the rest.
  void (*sweep_facts)() = nullptr;
  // Retracted records that joined the waiting list since the last
  // collection, and the facts in the base (together a trigger of
  // gc_wanted).
  int32_t (*records_waiting)() = nullptr;
  int32_t (*live_facts)() = nullptr;
};
extern GcHooks gc_hooks;

// One complete collection.
void collect_garbage();

// True when RUN should collect before the next firing: more than 1000
// temporary atoms were made since the last collection, or (those plus the
// survivors of the last one) times the facts retracted since then is above
// 100000, or more than 1000 records of retracted facts joined the fact
// base's waiting list since then (that list is ours: the records are kept
// past their flush, and a loop that makes no temporary atoms would never
// reach the other two). A collection costs in proportion to what is alive
// (gc_live_cells), so once that is above 2000 cells the first threshold
// grows in proportion to it and the second with its square (both of the
// product's factors grow with it), and the waiting list may grow as long
// as the fact base: the collections' work then stays in proportion to the
// work of the program, and what waits to be freed to a fixed share of what
// is alive.
bool gc_wanted();

// Records that hold values outside every table for a while (the values a
// COLLECT$ gathered so far, ...): while registered, each collection calls
// its marking function with the record. Registering a record again
// replaces its function. CLEAR forgets every record (their memory goes with
// the engine's).
using HolderMark = void (*)(const void* record);
void gc_add_holder(const void* record, HolderMark mark);
void gc_remove_holder(const void* record);
void gc_forget_holders();

// Checked marking for places that may hold anything: the bits are taken
// as a value only when they address an atom cell inside an engine memory
// block that the exact lookup in its intern table finds again, or a FACT
// record that the fact base recognises as one of its own.
void mark_atom(const void* bits);

// A FACT value reached by direct marking (through gc_hooks.mark_fact).
void mark_fact_value(kel_object fact);

// Direct marking of a place known to hold a value (or null): a temporary
// atom gets the mark; a FACT goes to the fact base; anything else is left
// alone.
inline void mark_value(kel_object v) {
  if (v == nullptr || (v->header & (kPermanentBit | kMarkBit)) != 0) return;
  uint16_t t = kel_type(v);
  if (t == KT_INTEGER || t == KT_FLOAT || t == KT_SYMBOL || t == KT_STRING || t == KT_EXTERNAL_POINTER)
    v->header |= kMarkBit;
  else if (t == KT_FACT)
    mark_fact_value(v);
}

// Marks every value of one instantiation (a record with a value count and
// the values, read with rhs_values). Value 0 (the fact, or what the schema
// system puts there) is checked; the bound values are marked directly.
template <class Bind>
void mark_bind(const Bind* bind) {
  const kel_object* values = rhs_values(bind);
  for (uint32_t i = 0; i < bind->count; ++i) {
    if (i == 0)
      mark_atom(values[0]);
    else
      mark_value(values[i]);
  }
}

// The same for each instantiation of a chain (linked through next).
template <class Bind>
void mark_list(const Bind* chain) {
  for (; chain != nullptr; chain = chain->next) mark_bind(chain);
}

// The owners' contributions (each calls its hook when one is installed).
void mark_schema_data();
void mark_justification_data();
void mark_case_base_data();

// The sweep: every temporary atom without the mark is unlinked and freed;
// every survivor loses the mark.
void sweep_temporary_objects();
