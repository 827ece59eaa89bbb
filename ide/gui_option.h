// telvor's --gui[=PORT] option: the program served to a browser.
#pragma once
#include <string>
#include <vector>

// True when the argument is --gui or --gui=PORT.
bool is_gui_option(const char* arg);
// Runs the browser front end for the option (PORT: 0 to 65535, 0 or none
// picks a free port) with the files to load; returns the exit code.
int run_gui_option(const char* arg, const std::vector<std::string>& files);
