// The editor stubs: no editor is part of this system. EDIT and EMACS only
// print that the editor is unavailable; the further entry points of the
// editor interface answer 0. Every text goes to the current value of
// ?*DEBUG-IO*.
#pragma once
#include <cstdint>

#include "core/funs.h"

// EDIT and EMACS: "\nThe editor is unavailable.\n"; false.
int32_t a_edit(const char* file);

// The rest of the editor interface, which nothing in this system calls.
int32_t editor_start();        // prints "\nThe editor is unavailable.\n"
int32_t editor_buffer_count(); // silent
int32_t editor_exit();         // silent
int32_t editor_load_file();    // prints "\nEditor is unavailble.\n"
int32_t editor_save_file();    // prints "\nEditor is unavailble.\n"

// The rows of EDIT and EMACS for the user commands' table.
extern const BUILTIN_DEF edit_builtin;
extern const BUILTIN_DEF emacs_builtin;
