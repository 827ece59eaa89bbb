// The reading built-ins (READ, READ-LINE, READ-CHAR, READ-FROM-STRING), the
// transcript facility DRIBBLE, LOCAL-TIME and the memory-report entries
// that do nothing in this system.
//
// READ reads one atom, not a list: an INTEGER, FLOAT, SYMBOL or STRING
// token is the value; the end of the input gives *EOF*, and any other token
// (a parenthesis, a variable, other punctuation) gives *EOF* too and leaves
// the stream in the error state (FERROR is then T, CLEARERR clears it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"

struct STREAM;

// Engine level: one atom from the stream, as READ reads it.
kel_object read_atom(STREAM* stream);

// Built-ins as KEL calls them. A null stream or NIL means the value of
// ?*STANDARD-INPUT*; anything that is no stream gives a CERROR and NIL.
kel_object read_interface(kel_object stream);
kel_object read_line_interface(kel_object stream);
kel_object read_char_interface(kel_object stream);
kel_object a_read_from_string(const char* text);

// DRIBBLE: a STRING starts a transcript into that file (ending the one
// that runs); NIL ends the running one. True unless the file could not be
// opened.
bool dribble_interface(kel_object file_name);
// True while a transcript is being written.
bool dribble_active();

// The calendar text of the current local time without its newline, in a
// static buffer overwritten by each call.
const char* local_time();

// The rows of this file's built-ins, in the order of the stream built-ins
// table: READ, READ-LINE, READ-CHAR, READ-FROM-STRING, DRIBBLE, LOCAL-TIME,
// GET-LOMEM-AVAIL, GET-HIMEM-AVAIL, GET-MEM-AVAIL, CRASH-AND-BURN.
extern const BUILTIN_DEF reading_builtins[];
extern const size_t reading_builtin_count;
