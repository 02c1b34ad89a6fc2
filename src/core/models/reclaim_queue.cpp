/*
 * Keeps the deletion queue held in ScannerState and words the texts shown about it. Dropped paths
 * and duplicate copies both go through add_one, the one place that appends, so its two refusals
 * hold for them as well. An entry queued with size 0 is looked up in the current tree whenever it
 * is shown.
 */
#include "core/models/reclaim_queue.h"

#include <algorithm>
#include <utility>

#include "core/utils/format.h"
#include "core/utils/paths.h"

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
    // Must run before path is moved into add_one. The index holds folders alone, so a file dropped
    // with size 0 stays at 0.
    if (size == 0 && s.arena) {
        if (auto id = s.arena->find(path)) size = s.arena->nodes[*id].size;
    }
    return add_one(s, std::move(path), size);
}

size_t add_copies(state::ScannerState& s, const dedup::DuplicateGroup& group) {
    size_t added = 0;
    for (std::string& p : dedup::surplus_paths(group))
        added += add_one(s, std::move(p), group.size);
    // Each add_one result counts as 0 or 1: three surplus paths with one already queued return 2.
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

std::string summary_text(const state::ScannerState& s) {
    uint64_t total = 0;
    // Entries of 5 and 0 bytes, the second a folder of 7 in the tree, total 12.
    for (const state::ReclaimItem& it : s.reclaim_queue) total += shown_size(s, it);
    const size_t n = s.reclaim_queue.size();
    return std::to_string(n) + (n == 1 ? " item" : " items") + " — " +
           utils::format::format_bytes(total);
}

std::string count_text(const state::ScannerState& s) {
    return std::to_string(s.reclaim_queue.size()) + " queued for reclaim";
}

}  // namespace kestrova::models::reclaim_queue
