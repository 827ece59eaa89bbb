// Buffer maps: a whole IO-BUFFER moved between its record layout and the
// knowledge base in one call. Every field of an external data
// specification, in offset order, becomes an element of a fact or a
// sequence, a slot of a schema, or a fact of its own; the UNMAP built-ins
// write fact and sequence elements and slot values back. Fields are read
// with PEEK and written with POKE; schemas are made and changed with the
// schema system's editing operations, the reset flag off.
#pragma once
#include <cstddef>

#include "core/funs.h"

// The rows of the nine map built-ins, in their order of registration.
const BUILTIN_DEF* map_builtins(size_t* count);
