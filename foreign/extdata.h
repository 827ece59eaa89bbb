// External data specifications: DEF-EXTERNAL-DATA, PPEXTERNAL-DATA,
// UNDEF-EXTERNAL-DATA, the buffer type tables and the start-up of the
// whole external-data facility.
//
// A specification is a named list of fields in offset order; each field
// has a byte offset, a length (the low 16 bits; the high 16 bits hold the
// decimal-point indicator of a :CHAR :FLOAT field) and either a buffer type
// with a value type, which choose a pair of conversion functions, or two
// explicit conversion functions. The records are declared in
// foreign/defext.h, where the engine's readers find them.
#pragma once
#include <cstdint>

#include "core/kelobj.h"
#include "foreign/defext.h"

struct STREAM;

EXTERNAL_DATA_SPEC* define_external_data(kel_object name, kel_object documentation, int32_t size);
EXTERNAL_FIELD* define_external_field(EXTERNAL_DATA_SPEC* spec, kel_object name, int32_t offset, int32_t length,
                                      bool explicit_functions, kel_object peek, kel_object poke);
int32_t find_next_offset(EXTERNAL_DATA_SPEC* spec);
void check_field_overlap(EXTERNAL_DATA_SPEC* spec, kel_object name, int32_t offset, int32_t length);
EXTERNAL_DATA_SPEC* find_external_data(kel_object name);
// The field, or null; an unknown specification raises "No external-data
// specification with name %a has been defined.".
EXTERNAL_FIELD* find_external_field(kel_object spec_name, kel_object field_name);
// The default value type of a buffer type keyword, or null.
kel_object default_value_type(kel_object buffer_type);
// The conversion function (an FCALL value) of the pair, or null.
kel_object find_peek_conversion(kel_object buffer_type, kel_object value_type);
kel_object find_poke_conversion(kel_object value_type, kel_object buffer_type);
// True for :INTEGER, :FLOAT, :STRING, :SYMBOL and :BOOLEAN.
bool is_value_type(kel_object keyword);
inline int32_t field_bytes(const EXTERNAL_FIELD* f) { return f->length & 0xFFFF; }

void parse_def_external_data(STREAM* reader);
// PPEXTERNAL-DATA's text of a specification on the stream; false when
// there is none of that name.
bool print_external_data(kel_object name, STREAM* stream);
bool a_delete_defext(kel_object name);

// Start-up and every CLEAR (main program): registers the external-data
// built-ins and commands, builds the type tables, adds BUFFER-ERROR and
// installs the parser and the state saver's printer.
void init_external_data();
