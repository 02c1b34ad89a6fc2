// Views of a size tree for the chart: which children of a folder get their own segment, the
// aggregated "Other" entry for the rest, the stand-alone tree shown when "Other" is opened,
// and how many rings the chart needs. Pure functions over a published arena; they read it
// only, so any thread holding the tree may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/models/node.h"

namespace kestrova::scanner::tree {

// At most this many children of a folder are shown as their own segments.
inline constexpr size_t SHOWN_CHILDREN_LIMIT = 24;

// One shown child of a node, or the aggregated entry of the folded ones.
struct FilteredChild {
    std::string name;              // the child's name, or "Other"
    std::optional<uint32_t> node;  // none for the aggregated entry
    uint64_t size = 0;             // the child's size, or the sum of the folded sizes
    bool is_other = false;
    uint32_t mtime = 0;  // the child's time, or the newest of the folded ones

    friend bool operator==(const FilteredChild&, const FilteredChild&) = default;
};

// One percent of size, at least 1 byte: what a child needs to get a segment of its own. It
// depends on the folder's own size only, so a small folder shows its children as a large one
// does (a fixed floor folded every sibling of a big child into "Other"). The percent is taken
// in 32-bit float and truncated, so it can differ from size / 100 by a few bytes; shown sets
// depend on that.
uint64_t size_threshold(uint64_t size);

// From children sorted largest first: those of at least threshold, in order, at most 24; if
// none qualifies, the first 24 regardless of size.
std::vector<uint32_t> select_children(const models::node::NodeArena& arena,
                                      std::span<const uint32_t> sorted, uint64_t threshold);

// The children of id to draw, largest first (ties in child-list order), followed by an
// "Other" entry when folded children hold any bytes. Children of size 0 (removed entries)
// appear nowhere; a node of size 0 has no shown children.
std::vector<FilteredChild> filtered_children(const models::node::NodeArena& arena, uint32_t id);

// A tree whose root, named "Other", holds copies of the children of id that
// filtered_children folds. Its root_path is the path of id, so find of that path gives the
// root; folded folders are indexed under their real paths. Copies keep size, flags, time and
// (for folders) their files and dirs counts, but no children; the root holds their totals and
// newest time. The root's list runs largest first.
models::node::NodeArena build_other_arena(const models::node::NodeArena& arena, uint32_t id);

// The deepest ring reached below id when shown children are followed, starting at depth and
// descending only while the ring is below max_depth. Returns depth when nothing is shown.
uint32_t walk_depth(const models::node::NodeArena& arena, uint32_t id, uint32_t depth,
                    uint32_t max_depth);

}  // namespace kestrova::scanner::tree
