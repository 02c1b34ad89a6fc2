// Duplicate files found in a size tree, or taken from a cloud drive's content hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::models::dedup {

// A 128-bit digest, as XXH3-128 gives it.
struct Hash128 {
    uint64_t low64 = 0;
    uint64_t high64 = 0;
    friend bool operator==(const Hash128&, const Hash128&) = default;
    friend auto operator<=>(const Hash128& a, const Hash128& b) {
        if (auto c = a.high64 <=> b.high64; c != 0) return c;
        return a.low64 <=> b.low64;
    }
};

// The digest as 32 lower-case hex digits, high half first (XXH128's canonical order).
std::string to_hex(const Hash128& h);

// One set of files with identical content.
//
// A copy is one file's data; a file with several names (hard links) is one copy however many
// of its names are listed, since deleting some of its names frees nothing. Every name stays in
// paths so that the user sees them all; copy_of says which copy each one names.
struct DuplicateGroup {
    Hash128 hash;                    // digest of the whole content
    std::vector<std::string> paths;  // names of the copies (at least two copies), newest copy
                                     // first, the names of one copy next to each other
    uint64_t size = 0;               // bytes of one copy
    // copy_of[i]: the copy paths[i] names, copies numbered 0, 1, ... in the order of their
    // first name. Empty: every path is a copy of its own (as for a cloud drive's groups).
    std::vector<uint32_t> copy_of;

    friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

// The copy paths[i] names.
inline uint32_t copy_index(const DuplicateGroup& g, size_t i) {
    return g.copy_of.empty() ? static_cast<uint32_t>(i) : g.copy_of[i];
}

// The number of distinct copies (not names).
size_t copy_count(const DuplicateGroup& g);

// size x (copies - 1): what deleting all copies but one gives back. Saturates at 2^64 - 1;
// 0 for a group of fewer than two copies.
uint64_t reclaimable_bytes(const DuplicateGroup& g);

// What to delete to get reclaimable_bytes back, keeping the first copy: every name of every
// other copy, in the group's order. (A name of the kept copy would free nothing; one name of a
// copy with several would free nothing either while its other names stay.)
std::vector<std::string> surplus_paths(const DuplicateGroup& g);

// The group with only the paths at the given indices, in that order, copies numbered again.
// It may have fewer than two copies left.
DuplicateGroup with_paths(const DuplicateGroup& g, const std::vector<size_t>& indices);

// Each group with only the paths keep says yes to (order, hash and size kept; a copy stays
// while one of its names does); groups left with fewer than two copies are dropped.
std::vector<DuplicateGroup> filter_paths(const std::vector<DuplicateGroup>& groups,
                                         const std::function<bool(const std::string&)>& keep);

}  // namespace kestrova::models::dedup
