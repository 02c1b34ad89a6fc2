/*
 * Splits a folder's children into those drawn on their own and those folded together, and derives
 * three views from that split. split_children sorts the children and asks select_children how many
 * lead the list; filtered_children and build_other_arena both start from it, so what one sums up
 * as "Other" is exactly what the other copies. walk_depth recurses through filtered_children and
 * so follows only children that are shown. The source arena is only read; build_other_arena writes
 * to a fresh one.
 */
#include "core/scanner/tree.h"

#include <algorithm>
#include <limits>

#include "core/utils/saturating.h"

namespace kestrova::scanner::tree {

using models::node::FLAG_DIR;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;

namespace {

// Children of id with bytes, largest first; equal sizes keep child-list order.
std::vector<uint32_t> sorted_candidates(const NodeArena& arena, uint32_t id) {
    std::vector<uint32_t> out;
    for (uint32_t c : arena.children(id)) {
        if (arena.nodes[c].size != 0) out.push_back(c);
    }
    std::stable_sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
        return arena.nodes[a].size > arena.nodes[b].size;
    });
    return out;
}

// The sorted candidates of id and how many lead the list as shown children: on a list sorted
// largest first, select_children always picks a prefix, so the rest is what gets folded.
struct Split {
    std::vector<uint32_t> sorted;
    size_t shown = 0;
};

// With child sizes 600, 390, 6 and 4 in a folder of 1000, the threshold is 10: shown is 2, and the
// last two are folded.
Split split_children(const NodeArena& arena, uint32_t id) {
    Split s;
    if (arena.nodes[id].size == 0) return s;
    s.sorted = sorted_candidates(arena, id);
    if (s.sorted.empty()) return s;
    s.shown = select_children(arena, s.sorted, size_threshold(arena.nodes[id].size)).size();
    return s;
}

}  // namespace

uint64_t size_threshold(uint64_t size) {
    const float percent = static_cast<float>(size) * 0.01f;
    // 250 bytes give 2; 50 bytes give 0.5, which truncates to 0 and is raised to 1.
    return std::max<uint64_t>(1, static_cast<uint64_t>(percent));
}

std::vector<uint32_t> select_children(const NodeArena& arena, std::span<const uint32_t> sorted,
                                      uint64_t threshold) {
    std::vector<uint32_t> out;
    for (uint32_t c : sorted) {
        if (out.size() == SHOWN_CHILDREN_LIMIT) break;
        if (arena.nodes[c].size >= threshold) out.push_back(c);
    }
    if (!out.empty()) return out;
    // Reached when many small children share the folder: 200 of 5 bytes in 1000 all miss the
    // threshold of 10, so 24 are shown and 176 folded.
    const size_t n = std::min(sorted.size(), SHOWN_CHILDREN_LIMIT);
    return std::vector<uint32_t>(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(n));
}

std::vector<FilteredChild> filtered_children(const NodeArena& arena, uint32_t id) {
    const Split s = split_children(arena, id);
    std::vector<FilteredChild> out;
    out.reserve(s.shown + 1);
    for (size_t i = 0; i < s.shown; ++i) {
        const uint32_t c = s.sorted[i];
        out.push_back({std::string(arena.name_of(c)), c, arena.nodes[c].size, false, arena.nodes[c].mtime});
    }
    uint64_t folded = 0;
    uint32_t newest = 0;
    for (size_t i = s.shown; i < s.sorted.size(); ++i) {
        folded = utils::sat_add(folded, arena.nodes[s.sorted[i]].size);
        newest = std::max(newest, uint32_t{arena.nodes[s.sorted[i]].mtime});
    }
    // Candidates of 0 bytes were dropped earlier and the sum saturates instead of wrapping, so it
    // is 0 only when nothing was folded.
    if (folded > 0) out.push_back({"Other", std::nullopt, folded, true, newest});
    return out;
}

NodeArena build_other_arena(const NodeArena& arena, uint32_t id) {
    const Split s = split_children(arena, id);
    const size_t folded = s.sorted.size() - s.shown;

    Node root;
    root.flags = FLAG_DIR;
    for (size_t i = s.shown; i < s.sorted.size(); ++i) {
        const Node& n = arena.nodes[s.sorted[i]];
        root.size = utils::sat_add(root.size, n.size);
        root.files = utils::sat_add32(root.files, n.files);
        root.dirs = utils::sat_add32(root.dirs, n.dirs);
        if (n.mtime > root.mtime) root.mtime = n.mtime;
    }

    NodeArena out = NodeArena::with_capacity(folded + 1);
    root.name_id = out.append_name("Other");
    const uint32_t root_id = out.push(root, arena.path_of(id));

    // Smallest first, each linked at the head: the list ends up largest first.
    for (size_t i = s.sorted.size(); i > s.shown; --i) {
        // The index counts down from one past the end, so the unsigned counter cannot wrap when
        // shown is 0.
        const uint32_t src = s.sorted[i - 1];
        const Node& n = arena.nodes[src];
        Node copy;
        copy.size = n.size;
        // The node count before the push is the index this copy is about to take.
        copy.name_id = out.append_disk_name(static_cast<uint32_t>(out.nodes.size()), arena.disk_name_of(src));
        copy.parent = root_id;
        if (n.is_dir()) {
            copy.files = n.files;
            copy.dirs = n.dirs;
        }
        copy.depth = 1;
        copy.flags = n.flags;
        copy.mtime = n.mtime;
        const uint32_t c = out.push(copy, arena.path_of(src));
        out.link_child(root_id, c);
    }
    return out;
}

uint32_t walk_depth(const NodeArena& arena, uint32_t id, uint32_t depth, uint32_t max_depth) {
    uint32_t result = depth;
    for (const FilteredChild& fc : filtered_children(arena, id)) {
        // The aggregated entry has no node to descend into and adds no ring.
        if (fc.is_other) continue;
        // A shown child counts as one ring deeper even when the limit forbids entering it, so a
        // call starting at max_depth can return max_depth + 1.
        uint32_t d = depth + 1;
        if (d < max_depth) d = walk_depth(arena, *fc.node, depth + 1, max_depth);
        result = std::max(result, d);
    }
    return result;
}

}  // namespace kestrova::scanner::tree
