// The terminal front end's form of the browsers: /browse and /delete.
#pragma once
#include <cstdio>
#include <string>

// /browse lists the kinds of construct; /browse KIND lists the items of the
// kind; /browse KIND NAME [value|reset] prints the item's text and puts it
// into the history, so that Up brings it back to be edited and Enter
// compiles it; /delete KIND NAME asks on the terminal, reading the answer
// from input, and deletes the item. Engine errors pass to the caller.
void browse_command(const std::string& line, FILE* input);
