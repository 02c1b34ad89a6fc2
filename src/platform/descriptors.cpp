#include "platform/descriptors.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrova::platform {

namespace {

// Closes are only counted while someone waits: a shared counter bumped by every pool thread at
// every folder would cost the walk, which almost never waits.
std::atomic<int> g_waiting{0};
std::atomic<unsigned long> g_closed{0};

}  // namespace

void note_closed() {
    if (g_waiting.load(std::memory_order_relaxed) != 0) g_closed.fetch_add(1, std::memory_order_relaxed);
}

int wait_for_descriptor(int (*open)(void*), void* context) {
    using Clock = std::chrono::steady_clock;
    g_waiting.fetch_add(1, std::memory_order_relaxed);
    unsigned long seen = g_closed.load(std::memory_order_relaxed);
    Clock::time_point last_given = Clock::now();
    auto pause = std::chrono::microseconds(50);
    int fd = -EMFILE;
    for (;;) {
        // Descriptors closed elsewhere in the process are not counted: trying again now and
        // then finds those too.
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5)) pause *= 2;
        fd = open(context);
        if (fd >= 0 || !lacks_descriptors(-fd)) break;
        const unsigned long closed = g_closed.load(std::memory_order_relaxed);
        const Clock::time_point now = Clock::now();
        if (closed != seen) {
            seen = closed;
            last_given = now;
            pause = std::chrono::microseconds(50);
        } else if (now - last_given >= std::chrono::milliseconds(kDescriptorPatienceMs)) {
            break;
        }
    }
    g_waiting.fetch_sub(1, std::memory_order_relaxed);
    return fd;
}

}  // namespace kestrova::platform
