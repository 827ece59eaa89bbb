// Start-up of the engine's data.
#pragma once

// Takes the first memory block on the first call.
void start_memory();
// Makes the allocator carve its blocks again from the first one, makes the
// intern tables empty and interns the system data again, with
// temporary_objects off. The first step of every re-initialisation.
void reinit_core_data();
