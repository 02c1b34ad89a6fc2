#include "platform/memory.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace kestrova::platform {

void release_free_memory() {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the heap is the sanitizer's: glibc's malloc_trim would only walk
    // glibc's own, mostly unused arenas, and doing so while threads exit trips glibc's arena
    // accounting ("a->attached_threads > 0" at thread exit).
#else
    malloc_trim(0);
#endif
}

void share_heap_arenas() { mallopt(M_ARENA_MAX, address_space_left() ? 1 : 2); }

std::optional<uint64_t> address_space_left() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const auto limit = static_cast<uint64_t>(lim.rlim_cur);
    // The first field of statm is the size of every mapping, in pages: what the limit counts.
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const uint64_t used = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit > used ? limit - used : 0;
}

}  // namespace kestrova::platform
