// Sequences and templates.
//
// Sequences are interned: an operation that "changes" a sequence builds a
// new one and interns it, and the caller may give the old one back at once
// (FREE$, or the FREE-P argument of INSERT$, REMOVE$ and SUBSEQ$). A
// TEMPLATE is the mutable form in which host code builds a sequence or a
// fact slot by slot before interning it.
//
// Readers accept more than sequences: a TEMPLATE wherever a SEQUENCE is
// read (the layouts agree), a FACT standing for its proposition, and for
// LENGTH$, NTH$, POSITION$, MEMBER$ and SUBSEQ$ a STRING or SYMBOL
// standing for the bytes of its text. Positions count from 1.
//
// Every built-in has its engine entry (engine values in, engine values
// out) and a host_ adapter with the registry's calling convention
// (core/funs.h); register_system_functions (core/nsys.h) registers the
// adapters.
#pragma once
#include <cstdint>

#include "core/ex.h"
#include "core/funs.h"
#include "core/kelobj.h"

// ---------------------------------------------------------------- the fact base

// What sequences need of the fact base. The fact base installs these when
// it starts; an empty slot falls back to the same service it gives the
// printer (printer_hooks.fact_proposition) and the interpreter
// (eval_services.assert_fact). With neither, a FACT given to a sequence
// built-in, and every template_to_fact or assert_formatted_fact, raises an
// error that says the fact base is missing.
struct SequenceFactHooks {
  // The proposition SEQUENCE of a FACT.
  kel_object (*fact_proposition)(kel_object fact) = nullptr;
  // assert_fact: the FACT of an interned proposition (the fact takes its
  // own reference).
  kel_object (*assert_fact)(kel_object proposition) = nullptr;
};
extern SequenceFactHooks sequence_fact_hooks;
// The proposition SEQUENCE of a FACT through those services.
kel_object fact_proposition_of(kel_object fact);

// ---------------------------------------------------------------- templates

// A TEMPLATE: the cell prefix (type code TEMPLATE, size in the payload, the
// word a SEQUENCE keeps its reference count in always 0), then size slots.
inline bool is_template(kel_object v) { return v != nullptr && kel_type(v) == KT_TEMPLATE; }
inline kel_object* template_slots(kel_object t) { return seq_elements(t); }
inline uint32_t template_size(const KelObject* t) { return t->u.count; }
// The most slots a TEMPLATE (and so a SEQUENCE built through one) holds.
constexpr int32_t kMaxTemplateSize = 65535;

// A TEMPLATE of size slots, every one NIL. A negative size (or one above
// kMaxTemplateSize) raises "Impossible size.".
kel_object make_template(int32_t size);
// Stores the value in slot index (from 1; only the low 16 bits count);
// returns the value. An index outside the template raises an error.
kel_object template_set(kel_object tmpl, int32_t index, kel_object value);
// The interned SEQUENCE of the slots; the template is unchanged.
kel_object template_to_sequence(kel_object tmpl);
// Interns the slots, asserts them as a FACT and gives the sequence's own
// reference back; the FACT.
kel_object template_to_fact(kel_object tmpl);
void free_template(kel_object tmpl);

// ---------------------------------------------------------------- formatted facts

// The proposition assert_formatted_fact asserts: the format's tokens and
// directives (%a a value, %b an integer made T or NIL, %d an integer, %f a
// double, %s a text made a STRING, %y a text made a SYMBOL), interned as a
// SEQUENCE (one reference, the caller's). Null for a null format. A
// directive whose argument is missing or of another kind, and a format of
// more than kMaxFormattedElements elements, raise an error.
constexpr int kMaxFormattedElements = 256;
kel_object formatted_proposition(const char* format, MsgArgs args);
// Asserts that proposition as a FACT and returns the fact (NIL for a null
// format). The sequence's own reference goes back: the fact holds the only
// one.
kel_object assert_formatted_fact(const char* format, MsgArgs args = {});

// ---------------------------------------------------------------- built-ins

int32_t a_length(kel_object object);
kel_object a_nth(kel_object object, int32_t index);
// CREATE$ for engine callers: the SEQUENCE of count values.
kel_object a_create_sequence(const kel_object* values, int32_t count);
bool a_member(kel_object element, kel_object object);
int32_t a_position(kel_object element, kel_object object);
// position: an INTEGER, :START or :END.
kel_object a_insert(kel_object value, kel_object seq, kel_object position, bool free_p);
kel_object a_remove(kel_object value, kel_object seq, bool free_p);
// position: an INTEGER above 0, :START or :END.
kel_object a_subseq(kel_object object, kel_object position, int32_t length, bool free_p);
bool a_equivalent_set_p(kel_object sequence1, kel_object sequence2);
// FREE$: gives one reference of a SEQUENCE back; at none, the sequence is
// unlinked and freed, and its element sequences are released with it.
void a_free_sequence(kel_object sequence);

// The iterator IN$ and the collector of FOR ... COLLECT$. A state is an
// EXTERNAL-POINTER, permanent from its INIT call to its STOP call.
kel_object init_seq_it(kel_object sequence);
kel_object inc_seq_it(kel_object state);
void stop_seq_it(kel_object state);
kel_object init_collect();
void incr_collect(kel_object state, kel_object value);
kel_object stop_collect(kel_object state);

// Host adapters (core/funs.h calling convention).
HostCell host_a_length(const HostCell* args, int32_t count);
HostCell host_a_nth(const HostCell* args, int32_t count);
HostCell host_a_create_sequence(const HostCell* args, int32_t count);  // :DUAL
HostCell host_a_member(const HostCell* args, int32_t count);
HostCell host_a_position(const HostCell* args, int32_t count);
HostCell host_a_insert(const HostCell* args, int32_t count);
HostCell host_a_remove(const HostCell* args, int32_t count);
HostCell host_a_subseq(const HostCell* args, int32_t count);
HostCell host_a_equivalent_set_p(const HostCell* args, int32_t count);
HostCell host_a_free_sequence(const HostCell* args, int32_t count);
HostCell host_init_seq_it(const HostCell* args, int32_t count);
HostCell host_inc_seq_it(const HostCell* args, int32_t count);
HostCell host_stop_seq_it(const HostCell* args, int32_t count);
HostCell host_init_collect(const HostCell* args, int32_t count);
HostCell host_incr_collect(const HostCell* args, int32_t count);
HostCell host_stop_collect(const HostCell* args, int32_t count);
