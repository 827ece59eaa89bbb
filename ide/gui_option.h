// telvor's --gui[=PORT] option: the program served to a browser.
#pragma once
#include <string>
#include <vector>

// Runs the browser front end with the files to load, on the port given
// (0 to 65535; null or 0 picks a free port); returns the exit code.
int run_gui_option(const char* port, const std::vector<std::string>& files);
