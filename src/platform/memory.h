// Process memory housekeeping.
#pragma once

namespace kestrova::platform {

// Hands heap memory that is free but still mapped back to the system, so that a phase that
// freed much does not keep it counted against the next one.
void release_free_memory();

}  // namespace kestrova::platform
