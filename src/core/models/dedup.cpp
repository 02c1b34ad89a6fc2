/*
 * Counts, trims and renumbers groups of identical files, taking hard-linked names as one copy.
 * filter_paths builds each reduced group through with_paths, then asks copy_count whether
 * duplicates remain.
 */
#include "core/models/dedup.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kestrova::models::dedup {

std::string to_hex(const Hash128& h) {
    // 32 digits plus the terminator snprintf writes, which the returned string leaves out.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return std::string(buf, 32);
}

size_t copy_count(const DuplicateGroup& g) {
    if (g.copy_of.empty()) return g.paths.size();
    // Sorted in a copy, since unique drops only adjacent repeats and g keeps its order: {0, 0, 1}
    // gives 2.
    std::vector<uint32_t> seen = g.copy_of;
    std::sort(seen.begin(), seen.end());
    return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

uint64_t reclaimable_bytes(const DuplicateGroup& g) {
    const size_t copies = copy_count(g);
    if (copies < 2) return 0;
    const uint64_t extra = static_cast<uint64_t>(copies - 1);
    uint64_t out = 0;
    // Three copies of 2^63 bytes would free 2^64, which wraps to 0 in 64 bits.
    if (__builtin_mul_overflow(g.size, extra, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

std::vector<std::string> surplus_paths(const DuplicateGroup& g) {
    std::vector<std::string> out;
    if (g.paths.empty()) return out;
    const uint32_t kept = copy_index(g, 0);
    for (size_t i = 1; i < g.paths.size(); ++i) {
        // With copy_of {0, 0, 1, 1} the last two paths are returned.
        if (copy_index(g, i) != kept) out.push_back(g.paths[i]);
    }
    return out;
}

DuplicateGroup with_paths(const DuplicateGroup& g, const std::vector<size_t>& indices) {
    DuplicateGroup out{g.hash, {}, g.size, {}};
    out.paths.reserve(indices.size());
    if (g.copy_of.empty()) {
        for (const size_t i : indices) out.paths.push_back(g.paths[i]);
        return out;
    }
    // New numbers in order of first appearance; old copy -> new copy.
    std::vector<uint32_t> renumbered;
    uint32_t next = 0;
    out.copy_of.reserve(indices.size());
    for (const size_t i : indices) {
        // For copy_of {0, 1, 1, 2} and indices {3, 1, 2}, old copy 2 is met first and becomes 0,
        // giving {0, 1, 1}. UINT32_MAX marks a copy not met yet.
        const uint32_t old = g.copy_of[i];
        if (old >= renumbered.size()) renumbered.resize(old + 1, UINT32_MAX);
        if (renumbered[old] == UINT32_MAX) renumbered[old] = next++;
        out.paths.push_back(g.paths[i]);
        out.copy_of.push_back(renumbered[old]);
    }
    return out;
}

std::vector<DuplicateGroup> filter_paths(const std::vector<DuplicateGroup>& groups,
                                         const std::function<bool(const std::string&)>& keep) {
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    std::vector<size_t> left;
    for (const DuplicateGroup& g : groups) {
        left.clear();
        for (size_t i = 0; i < g.paths.size(); ++i) {
            if (keep(g.paths[i])) left.push_back(i);
        }
        DuplicateGroup rest = with_paths(g, left);
        // Two names left of one file count as one copy, so that group goes.
        if (copy_count(rest) >= 2) kept.push_back(std::move(rest));
    }
    return kept;
}

}  // namespace kestrova::models::dedup
