#include "core/models/dedup.h"

#include <cstdio>
#include <limits>

namespace kestrova::models::dedup {

std::string to_hex(const Hash128& h) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return std::string(buf, 32);
}

uint64_t reclaimable_bytes(const DuplicateGroup& g) {
    if (g.paths.size() < 2) return 0;
    const uint64_t extra = static_cast<uint64_t>(g.paths.size() - 1);
    uint64_t out = 0;
    if (__builtin_mul_overflow(g.size, extra, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

}  // namespace kestrova::models::dedup
