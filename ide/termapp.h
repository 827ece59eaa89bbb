// The terminal front end's application: a repository that mirrors every
// construct defined at the terminal, as the window's does, and the commands
// /open, /save and /export, which ask in prompts what the window asks in
// its dialogs and message boxes.
#pragma once
#include <cstdio>
#include <string>

struct UiHooks;

// Adds the mirroring of constructs to the table (before the engine starts);
// the table's own construct hooks still run.
void add_terminal_application_hooks(UiHooks& hooks);
// Once the engine runs: opens a new untitled application and answers the
// questions of message boxes with prompts on the terminal.
bool start_terminal_application(FILE* input, FILE* output);
// After CLEAR: a new untitled application, as in the window.
void terminal_application_cleared();
// The commands, given the rest of their line. /open asks to save a changed
// application, then opens NAME.app (asking for the name when none is
// given); /save saves (asking for a name when the application has none),
// and /save NAME saves under NAME as Save As does; /export writes one
// export file, /export * all, and /export alone lists them and asks which
// to export or rename.
void terminal_open(const std::string& argument);
void terminal_save(const std::string& argument);
void terminal_export(const std::string& argument);
// A file named on the command line is opened as an application at a
// terminal when its name ends in "p" or "P" (NAME.app); true when it opened.
bool terminal_application_file(const char* path);
bool terminal_open_file(const char* path);
// Before the terminal is left: asks to save a changed application that has
// a name. False when the person cancelled.
bool terminal_application_may_leave();
