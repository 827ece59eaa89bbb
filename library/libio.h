// The engine library's formatted file output and its refusing scanners:
// the library writes formatted text through library_fprintf and scans no
// text at all; HEX, which needs a scan, shows the refusal and gives 0.
#pragma once
#include <cstdint>
#include <cstdio>

// Formats the arguments and writes the text to the file as one string; the
// result is the text's length, or 0 when nothing was written. The text may
// be of any length.
int library_fprintf(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formatted reading is not available in the library: each shows a stop box
// saying so and reads nothing. The result is the box's answer.
int library_fscanf();
int library_sscanf(const char* text);

// HEX in the library: the sscanf refusal, and the word 0.
bool library_hex_scanner(const char* text, uint32_t* word);
