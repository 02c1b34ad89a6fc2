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
};

// One set of files with identical content.
struct DuplicateGroup {
    Hash128 hash;                    // digest of the whole content
    std::vector<std::string> paths;  // the copies, at least two, newest first
    uint64_t size = 0;               // bytes of one copy
};

}  // namespace kestrova::models::dedup
