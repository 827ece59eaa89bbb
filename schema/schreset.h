// The reset table of the schema system: the reset-state data of schemata
// that was taken out of the current state while the reset state was to
// stay (a retraction or modification with the current-only flag), kept
// here until RESET puts it back; RESET itself for the schema system, the
// incremental reset after a new rule, and the question whether a schema, a
// slot or a value belongs to the reset state.
//
// Data that is in both states lives in the schema records only (with the
// reset marks of schema/schservices.h); a RESET_INFORMATION holds just
// what the current state has lost. A schema's whole reset definition is
// therefore its record's reset-marked data together with its reset record.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct LIST_CELL;
struct SCHEMA;
struct SLOT_SCHEMATA;

// One saved slot: its name and its saved values (LIST_CELLs in value
// order, each value once, each holding a sequence reference). A slot
// without values stands for the slot itself (its entry carried the reset
// mark).
struct RESET_SLOT {
  kel_object slot_name;
  LIST_CELL* values;
  RESET_SLOT* next;
};

// Kinds of a RESET_INFORMATION (its flags): the kind of the schema when its
// data was saved.
constexpr uint16_t kResetClass = 0x0001;
constexpr uint16_t kResetInstance = 0x0002;    // a clean instance or one in full layout
constexpr uint16_t kResetSlotSchema = 0x0004;

// One schema's saved reset data: its kind, its name, its documentation (a
// STRING or null, copied from the schema) and its saved slots, newest
// first. The relation slot is saved under IS-A (a class) or INSTANCE-OF
// (an instance); a slot schema's properties under INSTANCE-OF, INHERITS
// and CARDINALITY.
struct RESET_INFORMATION {
  uint16_t flags;
  kel_object name;
  kel_object documentation;
  RESET_SLOT* slots;
  RESET_INFORMATION* next;
};

// RESET_INFORMATION_TABLE: kResetBuckets bucket heads (bucket: the name's hash word),
// each chain newest first. Made empty at every re-initialisation.
constexpr int kResetBuckets = 401;
extern RESET_INFORMATION** RESET_INFORMATION_TABLE;

// The reset record of a name; null for none and for anything that is not a
// SYMBOL.
RESET_INFORMATION* find_reset_information(kel_object name);
// The saved slot of the slot schema's name, or null. A null record is an
// internal error (ERROR DEFAULT-ERROR).
RESET_SLOT* find_reset_slot(RESET_INFORMATION* info, SLOT_SCHEMATA* slot);
// The same by the slot's name (null record: null).
RESET_SLOT* find_reset_slot_named(RESET_INFORMATION* info, kel_object slot_name);

// Finds or makes the schema's reset record. A new one takes the kind, the
// name and the documentation from the schema and goes to the head of its
// bucket; an existing one has its kind set again from the schema.
RESET_INFORMATION* save_reset_schema(SCHEMA* s);
// Finds or makes the schema's record (a new one is filled as above; the
// kind of an existing one is left), then the saved slot of the slot schema
// (a new one, empty, at the head of the slot list).
RESET_SLOT* save_reset_slot(SCHEMA* s, SLOT_SCHEMATA* slot);
// As save_reset_slot, then the value joins the slot's saved values (once).
void save_reset_slot_value(SCHEMA* s, SLOT_SCHEMATA* slot, kel_object value);

// Frees every saved slot of the record with its value cells.
void free_reset_slots(RESET_INFORMATION* info);
// Unlinks and frees the name's reset record; nothing when there is none. A
// name that is not a SYMBOL is an internal error (ERROR DEFAULT-ERROR).
void remove_reset_information(kel_object name);

// Gives the copy of a schema (COPY-SCHEMA with RESET-FLAG true) what the
// reset table keeps of the source, so that RESET restores the copy as it
// restores the source.
void copy_reset_information(kel_object source, SCHEMA* copy);

// Takes saved data out of the reset table when an edit with RESET-FLAG true
// has taken it out of the reset state: the value from the slot's saved
// values; with value null and values_only, every saved value of the slot
// (the slot itself stays); with value null, the saved slot. Nothing when
// nothing of it is saved.
void forget_reset_data(kel_object name, kel_object slot_name, kel_object value, bool values_only);

// 1 when the schema (slot none or NIL), its slot (value none or NIL) or the
// value in its slot belongs to the reset state: saved in the reset table or
// carrying the reset mark in the current data.
int32_t schema_reset_data_p(kel_object name, kel_object slot, kel_object value);

// The collector's marking of every name, documentation and value the reset
// table holds.
void mark_reset_table();
// Every reset record in bucket order, each chain from its head.
template <class F>
void for_each_reset_information(F&& visit) {
  if (RESET_INFORMATION_TABLE == nullptr) return;
  for (int b = 0; b < kResetBuckets; ++b)
    for (RESET_INFORMATION* r = RESET_INFORMATION_TABLE[b]; r != nullptr; r = r->next) visit(r);
}

// RESET of the schema system (reset_schema_system and
// incremental_reset_schema_system) is declared with the other entry points
// in schema/schservices.h.

// Removes the schema's reset definition from the current state and keeps
// its other data: the slots and values of the reset state are retracted
// for good and the marks of what stays are cleared. 1 when the retraction
// succeeded.
int32_t retract_reset_information(kel_object name);
// UNDEFSCHEMA: the schema loses its reset definition and keeps its data of
// the current state. EXPUNGE-SCHEMA: the schema leaves both states. Each
// answers whether it succeeded (a WARNING and false otherwise).
bool a_undefschema(kel_object name);
bool a_expunge_schema(kel_object name);
