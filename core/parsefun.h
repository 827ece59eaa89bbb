// DEF-USER-FUN and the glue file.
//
// DEF-USER-FUN declares a function written in the host language so that it
// can be built into the program: it checks the declaration, builds a
// function record for it (never entered in the registry) and records the
// declaration in a generated C file, the glue file, as a prototype and as a
// def_user_fun registration line inside an initialisation function. Once
// the glue file is compiled into the program and its initialisation
// function is called from the user-functions hook, the function is
// registered like any built-in.
//
// The glue file ("initfuns.c" with the function initfuns, unless
// SET-DUMP-FILE names others) holds an include line, the prototype section,
// an empty glue section, and the initialisation function with the
// registration section. Each declared function has one marked Proto block
// and one marked Body block:
//
//   /*NAME:Body:START*/
//   def_user_fun("NAME", ...);
//   /*NAME:Body:END*/
//
// A file whose name does not end in ".c" gets no include line and no
// prototype section. Every text written into a C string literal is escaped
// (backslash, double quote, control characters and "/", so that no text
// can end a literal or make a marker), and the entry point and the
// initialisation function must be C identifiers.
//
// The file is never changed in place: the new version is written to a
// temporary file beside it, which is then renamed over it, so that a
// failure leaves the old file whole. At the first update after start-up
// (or after another glue file was updated) the previous version is kept as
// the backup file: the file's name with its extension replaced by ".bak".
#pragma once
#include <cstdint>
#include <string>

#include "core/kelobj.h"

struct STREAM;
struct FCALL;

// Parses the construct after the token DEF-USER-FUN and updates the glue
// file.
void parse_def_user_fun(STREAM* reader);
// The default entry point of a name: lower case, each "-" made "_".
std::string c_name_of_symbol(kel_object symbol);
// Records the function's blocks in the glue file.
void update_glue_file(const FCALL* record);

// The glue file and its initialisation function, as SET-DUMP-FILE sets
// them: both texts, or both null for the defaults.
void set_glue_file_names(const char* file_name, const char* function_name);
const char* glue_file_name();      // "initfuns.c" unless set
const char* glue_function_name();  // "initfuns" unless set

// The backup name of a glue file: its last path component's extension
// (from its first "." after the first character) replaced by ".bak", or
// ".bak" appended when it has none.
std::string glue_backup_name(const std::string& file_name);
// The text C reads back as the given text inside a string literal.
std::string c_literal_text(const char* text);
// True for 1 to 32 characters, a letter first, then letters, digits or _.
bool valid_entry_point_name(const char* text);

// The glue file name of the last update (empty at start-up, kept by CLEAR).
const std::string& last_backed_up_file();

// Every re-initialisation: the DEF-USER-FUN parser into the command loop's
// services, and the glue file names back to their defaults.
void install_glue_writer();
