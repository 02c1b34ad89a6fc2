// Process memory housekeeping.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrova::platform {

// Hands heap memory that is free but still mapped back to the system, so that a phase that
// freed much does not keep it counted against the next one.
void release_free_memory();

// Two malloc arenas for the whole process rather than one per thread: each worker thread
// otherwise leaves a partly used arena of its own behind, and the pool's threads seldom
// allocate at the same moment (measured: no slower on a 1M-entry scan, 0.3-1.4 MiB less).
// Under an address-space limit, one: each arena beyond the first reserves 64 MiB of it.
// Call before any thread starts.
void share_heap_arenas();

// Bytes of address space the process can still map under its address-space limit (the soft
// RLIMIT_AS, `ulimit -v`), its present mappings taken off: 0 when it is used up. None when
// there is no such limit.
std::optional<uint64_t> address_space_left();

}  // namespace kestrova::platform
