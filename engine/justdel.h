// Deleting justifications and justification data: free_just,
// release_justs, the per-kind deletions and delete_justification_data,
// declared with the records in engine/just.h. RESET calls
// delete_justification_data(0) after it has emptied the fact base and
// reset the schema system, while recording is on.
#pragma once
#include "engine/just.h"
