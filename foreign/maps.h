// Buffer maps: a whole IO-BUFFER moved between its record layout and the
// knowledge base in one call. Every field of an external data
// specification, in offset order, becomes an element of a fact or a
// sequence, or a fact of its own; the UNMAP built-ins write fact and
// sequence elements back. Fields are read with PEEK and written with POKE.
//
// MAP-SCHEMA and UNMAP-SCHEMA check their buffer and specification, then
// refuse with "... is not available yet." until the schema system is
// there.
#pragma once
#include <cstddef>

#include "core/funs.h"

// The rows of the nine map built-ins, in their order of registration.
const BUILTIN_DEF* map_builtins(size_t* count);
