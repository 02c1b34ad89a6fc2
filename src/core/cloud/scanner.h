// Cloud drive listings turned into size trees.
//
// build_arena turns the flat item list of a provider listing into the same NodeArena a local
// scan gives, rooted at "/cloud/" + the account's display name, plus what later operations
// need from the listing: the provider reference of every node by path, and duplicate groups
// from the providers' content hashes (found without downloading anything). Pure computation
// on the calling thread; it never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cloud/providers/item.h"
#include "core/models/dedup.h"
#include "core/models/node.h"

namespace kestrova::cloud::scanner {

// The path of every node of a cloud tree that has a provider reference, mapped to that
// reference (the item's remote_ref), so item operations can address it.
using CloudRefs = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view CLOUD_ROOT_PREFIX = "/cloud/";

// What one listing becomes.
struct CloudTree {
    models::node::NodeArena arena;
    CloudRefs refs;
    // Files sharing a content hash, largest wasted space (size x (files - 1)) first; groups
    // of equal waste in the order their first file was placed. copy_of is empty: every path
    // is a copy of its own.
    std::vector<models::dedup::DuplicateGroup> duplicates;
};

// Receives the number of nodes built so far: 1 after the root, every 1000th node, and the
// total at the end.
using BuildProgress = std::function<void(uint64_t nodes)>;

// The tree of items.
//
// Root: the last item without a parent that is a folder, else the last item without a parent,
// else the first item; it becomes a folder at "/cloud/" + display_name whatever its kind.
// Every other item reachable from it through parent ids is placed under its parent; items
// that are not (orphans) are left out, and so is anything below a second folder that shares
// an id already placed (such listings would otherwise loop).
//
// Names: two items with the same name in one folder keep the first name for the item placed
// first and "stem (1).ext", "stem (2).ext" ... for the others ("x (1)" without an extension).
// A '/' in a name becomes U+2215 (a name is one path component), and an empty name, "." or
// ".." becomes "Untitled".
//
// Sizes: files keep the item's size; a folder holds the sum over its subtree (saturating),
// its files count the files anywhere below it and its dirs the folders of its subtree
// including itself, as in a local scan's tree. Names are deduplicated at the end.
//
// An empty item list gives an empty arena, no references and no groups.
CloudTree build_arena(std::string_view display_name,
                      const std::vector<providers::CloudItem>& items,
                      const BuildProgress& progress);

}  // namespace kestrova::cloud::scanner
