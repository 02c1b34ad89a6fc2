#include "core/models/cache.h"

#include <cassert>

#include "core/utils/paths.h"

namespace kestrova::models::cache {

namespace {

// "/" plus the components joined by single separators (no leading "/" for a relative path).
// Components never contain '/', so two paths share this text exactly when they are equal
// component-wise.
std::string normalized(std::string_view path) {
    std::string out = utils::is_absolute(path) ? "/" : "";
    bool first = true;
    utils::for_each_piece(path, [&](std::string_view piece) {
        if (!first) out.push_back('/');
        out.append(piece);
        first = false;
    });
    assert(utils::paths_equal(out, path));
    return out;
}

}  // namespace

void ScanCache::insert(std::string_view path, std::shared_ptr<const node::NodeArena> arena,
                       std::chrono::system_clock::time_point scanned_at, size_basis::SizeBasis basis) {
    entries_.insert_or_assign(normalized(path), CachedScan{{}, scanned_at, std::move(arena), basis});
}

void ScanCache::set_cleanup(std::string_view path, cleanup::CleanupMatches matches) {
    const auto it = entries_.find(normalized(path));
    if (it != entries_.end()) it->second.cleanup_matches = std::move(matches);
}

const CachedScan* ScanCache::lookup(std::string_view path) const {
    const auto it = entries_.find(normalized(path));
    return it == entries_.end() ? nullptr : &it->second;
}

const CachedScan* ScanCache::lookup(std::string_view path, size_basis::SizeBasis basis) const {
    const CachedScan* found = lookup(path);
    return found && found->basis == basis ? found : nullptr;
}

}  // namespace kestrova::models::cache
