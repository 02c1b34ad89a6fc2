// The process-wide work-stealing pool: max(2, round(1.5 x physical cores)) threads. The walk
// is bound by system calls, not by the processor, so the pool is larger than the core count
// on purpose.
#pragma once

#include <oneapi/tbb/task_arena.h>

namespace kestrova::utils::pool {

// The number of threads the pool runs with (the calling thread counts as one of them).
int thread_count();

// Pool size for a physical core count; falls back to the available parallelism, then 4.
int thread_count_for(int physical_cores, unsigned available_parallelism);

// The pool, created on first use. Run parallel work inside global().execute(...).
oneapi::tbb::task_arena& global();

}  // namespace kestrova::utils::pool
