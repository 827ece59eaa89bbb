// The terminal front end's line editor: GNU readline with a history of whole
// forms kept between sessions, completion of function and construct names,
// and Ctrl-C dropping the text being typed. The front end and the break
// level read the terminal through one FILE, so that text typed after a form
// that opens the break level is read at "Break> " and text after :C or :A
// goes back to the top level.
#pragma once
#include <cstdio>
#include <string>

// The terminal as a FILE whose reads come from the editor, one line at a
// time (with its newline). Made once.
FILE* open_terminal_input();

// The prompt for the next line read through the terminal FILE, and the one
// shown after Ctrl-C has dropped what was typed (null: the same). After that
// line the prompt is unset again, and a read without a prompt (the break
// level, READ) shows none: the program has printed its own.
void set_next_prompt(const char* prompt, const char* after_interrupt = nullptr);

// True once after Ctrl-C has dropped the line being typed: the front end
// then drops the unfinished form it was gathering.
bool take_dropped_line();

// Puts a whole form into the history (and into the history file).
void remember_form(const std::string& form);

// Installs the terminal's interrupt handler over the engine's: Ctrl-C
// while a line is being typed drops that line; at any other time it is the
// engine's keyboard interrupt (the break level). Called after the engine's
// handlers are installed, at start-up and CLEAR.
void install_terminal_interrupt();

// The history file: $XDG_STATE_HOME/telvor/history, or
// ~/.local/state/telvor/history; empty when neither is known.
std::string history_file_path();

// Called whenever other programs' DDE messages come while the terminal
// waits for a line (the front end dispatches them at the top level).
extern void (*terminal_wait_service)();
