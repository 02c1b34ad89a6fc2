/*
 * Each path is normalized before it touches the map, so insert, set_cleanup and both lookups agree
 * on the key.
 */
#include "core/models/cache.h"

#include "core/utils/paths.h"

namespace kestrova::models::cache {

void ScanCache::insert(std::string_view path, std::shared_ptr<const node::NodeArena> arena,
                       std::chrono::system_clock::time_point scanned_at, size_basis::SizeBasis basis) {
    // The empty first member discards matches found in the replaced tree.
    entries_.insert_or_assign(utils::normalized_path(path), CachedScan{{}, scanned_at, std::move(arena), basis});
}

void ScanCache::set_cleanup(std::string_view path, cleanup::CleanupMatches matches) {
    const auto it = entries_.find(utils::normalized_path(path));
    if (it != entries_.end()) it->second.cleanup_matches = std::move(matches);
}

const CachedScan* ScanCache::lookup(std::string_view path) const {
    const auto it = entries_.find(utils::normalized_path(path));
    return it == entries_.end() ? nullptr : &it->second;
}

const CachedScan* ScanCache::lookup(std::string_view path, size_basis::SizeBasis basis) const {
    const CachedScan* found = lookup(path);
    // A path holds one tree whatever its basis: after an OnDisk insert, asking for Apparent gives
    // null.
    return found && found->basis == basis ? found : nullptr;
}

}  // namespace kestrova::models::cache
