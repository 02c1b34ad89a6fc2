#include "core/utils/pool.h"

#include <cmath>
#include <thread>

#include <oneapi/tbb/global_control.h>

#include "platform/cpu.h"

namespace kestrova::utils::pool {

int thread_count_for(int physical_cores, unsigned available_parallelism) {
    double cores = physical_cores;
    if (cores <= 0) cores = available_parallelism > 0 ? available_parallelism : 4;
    const auto n = static_cast<int>(std::lround(1.5 * cores));  // halves away from zero
    return n < 2 ? 2 : n;
}

int thread_count() {
    static const int n = thread_count_for(platform::physical_cpu_count(), std::thread::hardware_concurrency());
    return n;
}

oneapi::tbb::task_arena& global() {
    // oneTBB caps worker threads at the hardware thread count unless told otherwise, for the
    // life of the process. Deep folder chains recurse, so workers get roomy stacks (only the
    // pages actually used cost memory).
    static oneapi::tbb::global_control parallelism(
        oneapi::tbb::global_control::max_allowed_parallelism, static_cast<size_t>(thread_count()));
    static oneapi::tbb::global_control stack(oneapi::tbb::global_control::thread_stack_size,
                                             size_t{64} << 20);
    static oneapi::tbb::task_arena arena(thread_count());
    return arena;
}

}  // namespace kestrova::utils::pool
