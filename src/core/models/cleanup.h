// Developer-cache folders found in a size tree.
#pragma once

#include <cstdint>
#include <string>

#include "core/utils/shared_list.h"

namespace kestrova::models::cleanup {

// One folder of regenerable developer or creative-tool data.
struct CleanupMatch {
    std::string name;       // the folder's name in the tree; empty if it is not valid UTF-8
    std::string path;       // full path of the folder
    std::string label;      // label of the matching pattern
    std::string ecosystem;  // tag of the matching pattern
    uint64_t size = 0;      // total size of the folder in bytes, from the tree
    uint32_t color = 0;     // 0xRRGGBB of the matching pattern
};

// The developer caches of one tree, shared by the state and the scan cache.
using CleanupMatches = utils::SharedList<CleanupMatch>;

}  // namespace kestrova::models::cleanup
