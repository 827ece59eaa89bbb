// Host services the engine uses directly.
#pragma once
#include <cstdint>
#include <cstdio>

// Seconds x 1000 + milliseconds of the host clock, modulo 2^32.
uint32_t clock_ms();
uint32_t clock_ms_interp();
// The calendar text of the current local time: 24 characters, a newline
// and a NUL, in a new piece of engine memory (kDateTimeUnits units).
char* date_time_string();
constexpr size_t kDateTimeChars = 26;

// fopen, except that a directory is refused (errno EISDIR) as a file that
// cannot be read.
FILE* open_file(const char* name, const char* mode);
int close_file(FILE* f);

// Ends the process with the code given, after every registered
// cleanup (the streams close theirs) has run.
[[noreturn]] void kill_process(int code);
using ExitCleanup = void (*)();
void set_exit_cleanup(ExitCleanup f);

// The platform's command hook of SYSTEM: it runs nothing here.
int run_system_command(const char* command_line);
// The platform state hook, empty in this system.
int reset_platform_state(int flag);
