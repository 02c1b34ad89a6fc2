// The flat record every provider listing returns, and what the listings share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/result.h"

namespace kestrova::cloud::providers {

// One file or folder as a provider lists it. A listing is flat and unordered; parent links
// refer to ids of the same listing.
struct CloudItem {
    std::string id;  // identity within this listing
    std::string name;  // display name: the last path component in the tree
    // What the provider's item API needs to address the item (Google and Microsoft: the item
    // id; Dropbox: the lower-case path; iCloud Drive: the local path); empty for a synthetic
    // root.
    std::string remote_ref;
    std::optional<std::string> parent_id;     // absent for a root
    std::optional<std::string> content_hash;  // the provider's content hash, if it gives one
    uint64_t size = 0;                        // 0 for folders and for items without a size
    bool is_dir = false;

    friend bool operator==(const CloudItem&, const CloudItem&) = default;
};

// Receives the number of items collected so far (a running total), on the listing's thread.
using ListingProgress = std::function<void(uint64_t items)>;

// What one page of a listing gives: where the next page starts (the provider's token, cursor
// or link; none after the last page), or the JSON parser's message for a page that is not
// JSON. The page's items are appended to the caller's list.
using PageResult = utils::Result<std::optional<std::string>, std::string>;

// A whole listing, or the one error text that ended it (partial lists are never returned).
using ListingResult = utils::Result<std::vector<CloudItem>, std::string>;

}  // namespace kestrova::cloud::providers
