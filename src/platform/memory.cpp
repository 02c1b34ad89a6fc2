#include "platform/memory.h"

#include <malloc.h>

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

void share_heap_arenas() { mallopt(M_ARENA_MAX, 2); }

}  // namespace kestrova::platform
