#include "core/utils/pool.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <oneapi/tbb/global_control.h>

#include "platform/cpu.h"
#include "platform/memory.h"

namespace kestrova::utils::pool {

namespace {

const Shape& shape() {
    static const Shape s = shape_for(
        thread_count_for(platform::physical_cpu_count(), std::thread::hardware_concurrency()),
        platform::address_space_left());
    return s;
}

}  // namespace

int thread_count_for(int physical_cores, unsigned available_parallelism) {
    double cores = physical_cores;
    if (cores <= 0) cores = available_parallelism > 0 ? available_parallelism : 4;
    const auto n = static_cast<int>(std::lround(1.5 * cores));  // halves away from zero
    return n < 2 ? 2 : n;
}

Shape shape_for(int threads, std::optional<uint64_t> address_space_left) {
    const auto workers = static_cast<uint64_t>(threads > 1 ? threads - 1 : 0);
    if (!address_space_left || workers == 0) return {threads, STACK_BYTES};
    // Every worker's stack is mapped whole when it starts, and the limit counts all of it.
    const uint64_t share = *address_space_left / 4;
    const uint64_t each = std::clamp<uint64_t>(share / workers, MIN_STACK_BYTES, STACK_BYTES);
    return {static_cast<int>(std::min(workers, share / each)) + 1, static_cast<size_t>(each)};
}

int thread_count() { return shape().threads; }

oneapi::tbb::task_arena& global() {
    // oneTBB caps worker threads at the hardware thread count unless told otherwise, for the
    // life of the process. Deep folder chains recurse, so workers get roomy stacks (only the
    // pages actually used cost memory, but an address-space limit counts them all).
    static oneapi::tbb::global_control parallelism(
        oneapi::tbb::global_control::max_allowed_parallelism, static_cast<size_t>(thread_count()));
    static oneapi::tbb::global_control stack(oneapi::tbb::global_control::thread_stack_size,
                                             shape().stack_bytes);
    static oneapi::tbb::task_arena arena(thread_count());
    return arena;
}

}  // namespace kestrova::utils::pool
