// Finished trees by scanned path, so that reopening a volume or folder during the same run
// shows its tree at once. Used on the user-interface thread only; no locking. Entries are never
// evicted: one per distinct scanned path for the life of the process.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/models/cleanup.h"
#include "core/models/node.h"
#include "core/models/size_basis.h"

namespace kestrova::models::cache {

struct CachedScan {
    cleanup::CleanupMatches cleanup_matches;  // empty until the finder attaches it
    std::chrono::system_clock::time_point scanned_at;
    std::shared_ptr<const node::NodeArena> arena;
    // What the tree's sizes measure; a lookup for the other basis does not find it.
    size_basis::SizeBasis basis = size_basis::SizeBasis::Apparent;
};

// Paths compare component-wise: "/a/b", "/a//b/" and "/a/./b" name one entry.
class ScanCache {
  public:
    // Stores a new entry with no developer caches, releasing any entry for an equal path.
    void insert(std::string_view path, std::shared_ptr<const node::NodeArena> arena,
                std::chrono::system_clock::time_point scanned_at,
                size_basis::SizeBasis basis = size_basis::SizeBasis::Apparent);
    // Replaces the developer caches of the entry for path; without an entry, drops them.
    void set_cleanup(std::string_view path, cleanup::CleanupMatches matches);
    // The entry for path, or null. The pointer lives as long as the cache; an insert for an
    // equal path replaces what it points to.
    const CachedScan* lookup(std::string_view path) const;
    // The same, but only a tree made under basis.
    const CachedScan* lookup(std::string_view path, size_basis::SizeBasis basis) const;

    size_t size() const { return entries_.size(); }

  private:
    // Keyed by the path rewritten to its components, so equal paths share a key.
    std::unordered_map<std::string, CachedScan> entries_;
};

}  // namespace kestrova::models::cache
