// Duplicate files found in a size tree, or taken from a cloud drive's content hashes.
#pragma once

#include <cstdint>
#include <string>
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
struct DuplicateGroup {
    Hash128 hash;                    // digest of the whole content
    std::vector<std::string> paths;  // the copies, at least two, newest first
    uint64_t size = 0;               // bytes of one copy

    friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

// size x (copies - 1): what deleting all copies but one gives back. Saturates at 2^64 - 1;
// 0 for a group of fewer than two paths.
uint64_t reclaimable_bytes(const DuplicateGroup& g);

}  // namespace kestrova::models::dedup
