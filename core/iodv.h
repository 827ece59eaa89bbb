// The registration table of the reading, stream and printer built-ins.
#pragma once

// Registers the error, restart, stream and printer built-ins.
void register_io_functions();
// The user commands' table; here only LOAD until the listing commands
// register the rest.
void register_load_function();
