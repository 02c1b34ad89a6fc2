/*
 * Keeps the list of paths queued for deletion and works out how many bytes deleting them frees.
 * Additions all pass through add_one, which holds the rule against equal paths, so the totals can
 * rely on it. Sizes may be queued as 0 and are then looked up in the current tree whenever they
 * are shown or summed. The list lives in the ScannerState passed in; nothing is kept here.
 */
#include "core/models/reclaim_queue.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/saturating.h"

namespace kestrova::models::reclaim_queue {

bool contains(const state::ScannerState& s, std::string_view path) {
    return std::any_of(
        s.reclaim_queue.begin(), s.reclaim_queue.end(),
        [&](const state::ReclaimItem& it) { return utils::paths_equal(it.path, path); });
}

bool add_one(state::ScannerState& s, std::string path, uint64_t size) {
    // A tree read from a file names paths that may be other files here, or none.
    if (s.snapshot_source) return false;
    if (contains(s, path)) return false;
    s.reclaim_queue.push_back({std::move(path), size});
    return true;
}

bool add_dropped(state::ScannerState& s, std::string path, uint64_t size) {
    // The lookup needs path intact, so it comes before the move below. If nothing is found the
    // entry is queued with 0, and shown_size asks the tree again later.
    if (size == 0 && s.arena) {
        if (auto id = s.arena->find(path)) size = s.arena->nodes[*id].size;
    }
    return add_one(s, std::move(path), size);
}

size_t add_copies(state::ScannerState& s, const dedup::DuplicateGroup& group) {
    size_t added = 0;
    // A path that is already queued adds 0 to the count.
    for (std::string& p : dedup::surplus_paths(group))
        added += add_one(s, std::move(p), group.size);
    return added;
}

size_t remove(state::ScannerState& s, std::string_view path) {
    return std::erase_if(s.reclaim_queue, [&](const state::ReclaimItem& it) {
        return utils::paths_equal(it.path, path);
    });
}

void clear(state::ScannerState& s) { s.reclaim_queue.clear(); }

uint64_t shown_size(const state::ScannerState& s, const state::ReclaimItem& item) {
    if (item.size != 0 || !s.arena) return item.size;
    if (auto id = s.arena->find(item.path)) return s.arena->nodes[*id].size;
    return 0;
}

uint64_t freed_total(const std::vector<std::string>& paths, const std::vector<uint64_t>& sizes,
                     const std::vector<bool>& gone) {
    const size_t n = std::min({paths.size(), sizes.size(), gone.size()});
    // Filled completely before any summing, because an outer folder may come later in the list
    // than the items inside it.
    std::unordered_set<std::string> went;
    std::vector<std::string> keys(n);
    for (size_t i = 0; i < n; ++i) {
        if (!gone[i]) continue;
        keys[i] = utils::normalized_path(paths[i]);
        went.insert(keys[i]);
    }
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!gone[i]) continue;
        // Any folder above it that went too: its bytes are counted there.
        bool inside = false;
        // Climbs one folder at a time. With /a (10 bytes) and /a/b/c (4) gone, the second tries
        // /a/b, then finds /a, so the total is 10. Only folders strictly above are tried, so equal
        // paths would each count.
        std::string_view up = keys[i];
        for (size_t slash = up.rfind('/'); !inside && slash != std::string_view::npos && slash > 0;
             slash = up.rfind('/')) {
            up = up.substr(0, slash);
            inside = went.count(std::string(up)) != 0;
        }
        if (!inside) total = utils::sat_add(total, sizes[i]);
    }
    return total;
}

uint64_t queued_total(const state::ScannerState& s) {
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;
    paths.reserve(s.reclaim_queue.size());
    sizes.reserve(s.reclaim_queue.size());
    for (const state::ReclaimItem& it : s.reclaim_queue) {
        paths.push_back(it.path);
        sizes.push_back(shown_size(s, it));
    }
    return freed_total(paths, sizes, std::vector<bool>(paths.size(), true));
}

std::string summary_text(const state::ScannerState& s) {
    const size_t n = s.reclaim_queue.size();
    // Nested entries count as items though their bytes add nothing: /a and /a/b give "2 items"
    // with the size of /a.
    return std::to_string(n) + (n == 1 ? " item" : " items") + " — " +
           utils::format::format_bytes(queued_total(s));
}

std::string count_text(const state::ScannerState& s) {
    return i18n::translate("queue.count", {{"n", std::to_string(s.reclaim_queue.size())}});
}

}  // namespace kestrova::models::reclaim_queue
