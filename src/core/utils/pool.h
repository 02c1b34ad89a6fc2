// The process-wide work-stealing pool: max(2, round(1.5 x physical cores)) threads. The walk
// is bound by system calls, not by the processor, so the pool is larger than the core count
// on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <oneapi/tbb/task_arena.h>

namespace kestrova::utils::pool {

// The number of threads the pool runs with (the calling thread counts as one of them).
int thread_count();

// Pool size for a physical core count; falls back to the available parallelism, then 4.
int thread_count_for(int physical_cores, unsigned available_parallelism);

// The threads of the pool and the stack each of its workers gets.
struct Shape {
    int threads;
    size_t stack_bytes;
};
inline constexpr size_t STACK_BYTES = size_t{64} << 20;
inline constexpr size_t MIN_STACK_BYTES = size_t{4} << 20;
// The pool's shape for threads threads (the calling one and threads - 1 workers), given the
// address space left under the process's limit (none: no limit). Without a limit, or with
// room to spare, every worker gets STACK_BYTES. Otherwise the workers' stacks take at most a
// quarter of what is left: each its share, not under MIN_STACK_BYTES, and fewer workers where
// even that does not fit, down to none (the calling thread does all the work). The pool
// starts its workers only as work comes, and one the system then refuses ends the process:
// the stacks must fit for sure.
Shape shape_for(int threads, std::optional<uint64_t> address_space_left);

// The pool, created on first use. Run parallel work inside global().execute(...).
oneapi::tbb::task_arena& global();

}  // namespace kestrova::utils::pool
