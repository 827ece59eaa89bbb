// DEF-KEL-FUN: functions written in KEL.
//
// (DEF-KEL-FUN name (?p1 ?p2 ...) form ...) makes (or rewrites) the
// function record of the name: every parameter a required :KEL-OBJECT
// argument, the result :KEL-OBJECT, the source text kept as print
// representation (unless CONSERVE-MEM is on), and the body compiled into
// the record. A call runs that code with the arguments as its first local
// variables. Built-ins and special forms cannot be redefined this way.
#pragma once

struct STREAM;

// The construct, with the reader stream standing after DEF-KEL-FUN. A
// failure prints its message (WARNING, CERROR or ERROR) and sets
// parse_error_flag where the construct is abandoned; a body that fails to
// parse leaves the function without code, so a call of it raises an error.
void parse_def_kel_fun(STREAM* reader);

// Installs the construct parser in the command loop.
void install_kel_functions();
