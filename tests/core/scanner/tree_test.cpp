#include "core/scanner/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::scanner::tree {
namespace {

using models::node::FLAG_ADDED;
using models::node::FLAG_DIR;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;

// Builds small trees by hand. Sizes are given, not summed, so a case can state the folder
// size it wants; children are linked at the head, so the child list runs newest first.
struct TreeBuilder {
    NodeArena arena;

    // The root's name is its whole path, and dirs is 1 because a folder counts itself.
    explicit TreeBuilder(std::string root_path, uint64_t size = 0) {
        Node n;
        n.size = size;
        n.name_id = arena.append_name(root_path);
        n.flags = FLAG_DIR;
        n.dirs = 1;
        arena.push(n, root_path);
    }

    // The parent must already be in the arena, since both the depth and the path of the new node
    // are taken from it. Nothing is added to the parent's totals, so a test that reads them has to
    // state them itself.
    uint32_t add(uint32_t parent, std::string_view name, uint64_t size, uint8_t flags = 0,
                 uint32_t files = 0, uint32_t dirs = 0) {
        Node n;
        n.size = size;
        n.name_id = arena.append_name(name);
        n.parent = parent;
        n.depth = static_cast<uint16_t>(arena.nodes[parent].depth + 1);
        n.flags = flags;
        n.files = files;
        n.dirs = dirs;
        const uint32_t id = arena.push(n, arena.path_of(parent) + "/" + std::string(name));
        arena.link_child(parent, id);
        return id;
    }
    uint32_t dir(uint32_t parent, std::string_view name, uint64_t size, uint32_t files = 0,
                 uint32_t dirs = 1) {
        return add(parent, name, size, FLAG_DIR, files, dirs);
    }
};

// An "Other" entry carries no node, so it must be skipped before the optional is dereferenced.
std::vector<uint32_t> shown_ids(const std::vector<FilteredChild>& v) {
    std::vector<uint32_t> out;
    for (const auto& c : v) {
        if (!c.is_other) out.push_back(*c.node);
    }
    return out;
}

// Adds up every "Other" entry instead of stopping at the first, so bytes split over two of them
// would still be counted; the caller checks the number of entries separately.
uint64_t other_size(const std::vector<FilteredChild>& v) {
    uint64_t s = 0;
    for (const auto& c : v) {
        if (c.is_other) s += c.size;
    }
    return s;
}

TEST(SizeThreshold, OnePercentInSinglePrecision) {
    const struct {
        uint64_t size;
        uint64_t threshold;
    } cases[] = {
        {0, 1},
        {99, 1},                         // never 0: an empty child gets no segment
        {143 * MiB, 1499463},            // a small folder's children are not all folded
        {6710886400, 64 * MiB},          // one percent is exactly 64 MiB
        {10 * GiB, 107374176},           // size / 100 would be 107374182
        {123456789012, 1234567936},      // float rounds above size / 100
        {~0ull, 184467436613926912ull},  // no overflow at the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(size_threshold(c.size), c.threshold);
    }
}

TEST(FilteredChildren, ShownAndFoldedChildren) {
    struct Case {
        const char* what;
        uint64_t folder_size;
        std::vector<uint64_t> sizes;  // in the order they are added
        std::vector<size_t> shown;    // indexes into sizes, in shown order
        uint64_t other;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"6, 3 and 1 GiB: all shown", 10 * GiB, {1 * GiB, 6 * GiB, 3 * GiB}, {1, 2, 0}, 0});
    {
        // Nothing reaches 64 MiB: the first 24 in child-list order, which runs newest first.
        Case c{"30 x 1 MiB", 30 * MiB, std::vector<uint64_t>(30, MiB), {}, 6 * MiB};
        for (size_t i = 29; i >= 6; --i) c.shown.push_back(i);
        cases.push_back(c);
    }
    {
        Case c{"40 x 2 GiB and 10 x 1 MiB", 80 * GiB + 10 * MiB, {}, {}, 16 * 2 * GiB + 10 * MiB};
        for (size_t i = 0; i < 50; ++i) c.sizes.push_back(i % 5 == 4 ? MiB : 2 * GiB);
        for (size_t i = 50; i-- > 0 && c.shown.size() < 24;) {
            if (c.sizes[i] == 2 * GiB) c.shown.push_back(i);
        }
        cases.push_back(c);
    }
    {
        // The threshold of 10 GiB is 107374176 in float: 107374180 is shown although it is
        // below size / 100, and one byte under the threshold is folded.
        Case c{"float threshold edge",
               10 * GiB,
               {107374175, 107374176, 107374180},
               {3, 2, 1},
               107374175};
        c.sizes.push_back(10 * GiB - 107374175 - 107374176 - 107374180);
        cases.push_back(c);
    }
    {
        Case c{"size-0 children vanish", 26 * MiB, {0}, {}, 2 * MiB};
        for (size_t i = 0; i < 26; ++i) c.sizes.push_back(MiB);
        c.sizes.push_back(0);
        for (size_t i = 26; i >= 3; --i) c.shown.push_back(i);
        cases.push_back(c);
    }
    cases.push_back({"only size-0 children", 5 * MiB, {0, 0}, {}, 0});
    // A folder of 143 MiB: the siblings of its big child get their own segments, only what
    // is under one percent of the folder goes into "Other".
    cases.push_back({"small folder with a big child", 143 * MiB,
                     {75 * MiB, 30 * MiB, 20 * MiB, 10 * MiB, 7 * MiB, 1 * MiB / 2, 1 * MiB / 2},
                     {0, 1, 2, 3, 4},
                     1 * MiB});
    cases.push_back({"no children", 5 * MiB, {}, {}, 0});
    cases.push_back({"node of size 0", 0, {MiB, 2 * MiB}, {}, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TreeBuilder b("/data");
        const uint32_t folder = b.dir(0, "folder", c.folder_size);
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            ids.push_back(b.add(folder, "f" + std::to_string(i), c.sizes[i]));
        }
        const auto got = filtered_children(b.arena, folder);

        std::vector<uint32_t> want;
        for (size_t i : c.shown) want.push_back(ids[i]);
        EXPECT_EQ(shown_ids(got), want);
        EXPECT_EQ(other_size(got), c.other);
        for (size_t k = 0; k < c.shown.size() && k < got.size(); ++k) {
            EXPECT_EQ(got[k].name, "f" + std::to_string(c.shown[k]));
            EXPECT_EQ(got[k].size, c.sizes[c.shown[k]]);
        }
        // At most one "Other", always last, only when folded bytes exist.
        ASSERT_EQ(got.size(), c.shown.size() + (c.other > 0 ? 1 : 0));
        if (c.other > 0) {
            EXPECT_EQ(got.back(), (FilteredChild{"Other", std::nullopt, c.other, true}));
        }
    }
}

TEST(FilteredChildren, RemovedEntryVanishes) {
    TreeBuilder b("/data", 10 * GiB);
    b.add(0, "keep", 6 * GiB);
    b.add(0, "gone", 4 * GiB);
    ASSERT_TRUE(b.arena.mark_removed("/data/gone"));
    const auto got = filtered_children(b.arena, 0);
    // One entry means that the removed child is neither shown nor folded into "Other".
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "keep");
}

// The input has to be sorted largest first, because the result is a prefix of it. The sizes run
// from 100 down to 71: a threshold of 95 keeps 100 to 95, six nodes, and 96 keeps five. At 0 all
// 30 pass and the cap cuts them to 24; at 1000 none pass and the first 24 are taken instead.
TEST(SelectChildren, PrefixAtThresholdCappedAt24ElseFirst24) {
    TreeBuilder b("/data");
    std::vector<uint32_t> sorted;
    for (uint64_t i = 0; i < 30; ++i) sorted.push_back(b.add(0, "f" + std::to_string(i), 100 - i));
    const struct {
        uint64_t threshold;
        size_t count;
    } cases[] = {{95, 6}, {96, 5}, {0, 24}, {1000, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        const auto got = select_children(b.arena, sorted, c.threshold);
        EXPECT_EQ(got, std::vector<uint32_t>(sorted.begin(), sorted.begin() + c.count));
    }
    EXPECT_TRUE(select_children(b.arena, {}, 0).empty());
}

TEST(BuildOtherArena, HoldsFoldedChildrenLargestFirstUnderRealPaths) {
    TreeBuilder b("/data");
    const uint32_t parent = b.dir(0, "parent", 5 * GiB + 7 * MiB, 12, 5);
    const uint32_t big = b.dir(parent, "big", 5 * GiB, 3, 2);
    const uint32_t cache = b.add(parent, "cache", 3 * MiB, FLAG_DIR | FLAG_ADDED, 7, 2);
    b.add(cache, "inner.bin", 3 * MiB);  // copies carry no children
    const uint32_t b_bin = b.add(parent, "b.bin", MiB);
    const uint32_t tmp = b.dir(parent, "tmp", 2 * MiB, 1, 1);
    const uint32_t a_bin = b.add(parent, "a.bin", MiB);
    b.add(parent, "empty", 0);
    ASSERT_EQ(shown_ids(filtered_children(b.arena, parent)), std::vector<uint32_t>{big});
    // The shown child is the newest: the root holds the newest of the folded ones only.
    const uint32_t times[][2] = {{big, 1800000000}, {cache, 1500000000}, {b_bin, 1700000000},
                                 {tmp, 1600000000}, {a_bin, 1400000000}};
    for (const auto& [id, t] : times) b.arena.nodes[id].mtime = t;

    const NodeArena other = build_other_arena(b.arena, parent);

    const Node& root = other.nodes[0];
    EXPECT_EQ(other.root, 0u);
    EXPECT_EQ(other.name_of(0), "Other");
    EXPECT_EQ(other.root_path, "/data/parent");
    EXPECT_EQ(other.find("/data/parent"), 0u);
    EXPECT_EQ(+root.size, 7 * MiB);
    EXPECT_EQ(+root.files, 7u + 1u);
    EXPECT_EQ(+root.dirs, 2u + 1u);
    EXPECT_EQ(+root.flags, FLAG_DIR);
    EXPECT_EQ(+root.parent, NO_NODE);
    EXPECT_EQ(+root.depth, 0);
    EXPECT_EQ(+root.mtime, 1700000000u);

    // Largest first; the two 1 MiB files keep child-list order (a.bin was linked last).
    const uint32_t sources[] = {cache, tmp, a_bin, b_bin};
    std::vector<uint32_t> listed;
    for (uint32_t c : other.children(0)) listed.push_back(c);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(other.size(), 5u);
    for (size_t i = 0; i < listed.size(); ++i) {
        const Node& src = b.arena.nodes[sources[i]];
        const Node& n = other.nodes[listed[i]];
        SCOPED_TRACE(b.arena.name_of(sources[i]));
        EXPECT_EQ(other.name_of(listed[i]), b.arena.name_of(sources[i]));
        EXPECT_EQ(+n.size, +src.size);
        EXPECT_EQ(+n.flags, +src.flags);
        EXPECT_EQ(+n.files, +src.files);
        EXPECT_EQ(+n.dirs, +src.dirs);
        EXPECT_EQ(+n.mtime, +src.mtime);
        EXPECT_EQ(+n.parent, 0u);
        EXPECT_EQ(+n.depth, 1);
        EXPECT_EQ(+n.first_child, NO_NODE);
        EXPECT_EQ(other.path_of(listed[i]), b.arena.path_of(sources[i]));
    }
    // Folders are found under their real paths; files are not indexed.
    EXPECT_EQ(other.find("/data/parent/cache"), listed[0]);
    EXPECT_EQ(other.find("/data/parent/tmp/"), listed[1]);
    EXPECT_FALSE(other.find("/data/parent/a.bin"));
    EXPECT_EQ(other.dir_index.size(), 3u);
}

// With nothing to fold, the result is still a usable arena: a root of size 0 that is found under
// the folder's real path. Callers can count on node 0 being there.
TEST(BuildOtherArena, NothingFoldedGivesBareRoot) {
    struct Case {
        const char* what;
        uint64_t size;
        std::vector<uint64_t> children;
    };
    const Case cases[] = {
        {"all shown", 3 * GiB, {GiB, 2 * GiB}},
        {"node of size 0", 0, {GiB}},
        {"no children", 3 * GiB, {}},
        {"only size-0 children", 3 * GiB, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TreeBuilder b("/data", c.size);
        for (size_t i = 0; i < c.children.size(); ++i) {
            b.add(0, "f" + std::to_string(i), c.children[i]);
        }
        const NodeArena other = build_other_arena(b.arena, 0);
        ASSERT_EQ(other.size(), 1u);
        EXPECT_EQ(other.name_of(0), "Other");
        EXPECT_EQ(+other.nodes[0].size, 0u);
        EXPECT_EQ(+other.nodes[0].first_child, NO_NODE);
        EXPECT_EQ(+other.nodes[0].files, 0u);
        EXPECT_EQ(+other.nodes[0].dirs, 0u);
        EXPECT_EQ(other.find("/data"), 0u);
    }
}

// The walk starts at depth 1, so a, b and c lie at 2, 3 and 4, and a file counts like a folder.
// The chain below "small" would reach 5, so the answer 4 under a limit of 10 proves that folded
// children are not followed.
TEST(WalkDepth, FollowsShownChildrenUpToMaxDepth) {
    // /r -> a -> b -> c, each large enough to be shown; beside a, a small folder whose deep
    // subtree is folded into "Other" and must not count.
    TreeBuilder b("/r", 10 * GiB);
    const uint32_t a = b.dir(0, "a", 9 * GiB);
    const uint32_t bb = b.dir(a, "b", 9 * GiB);
    b.add(bb, "c", 9 * GiB);
    const uint32_t small = b.dir(0, "small", MiB);
    const uint32_t s1 = b.dir(small, "s1", MiB);
    const uint32_t s2 = b.dir(s1, "s2", MiB);
    b.dir(s2, "s3", MiB);

    const struct {
        uint32_t max_depth;
        uint32_t want;
    } cases[] = {{2, 2}, {3, 3}, {4, 4}, {10, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_depth);
        EXPECT_EQ(walk_depth(b.arena, 0, 1, c.max_depth), c.want);
    }
}

TEST(WalkDepth, NothingShownKeepsStartDepth) {
    TreeBuilder b("/r", 10 * GiB);
    b.add(0, "zero", 0);
    EXPECT_EQ(walk_depth(b.arena, 0, 1, 2), 1u);
    EXPECT_EQ(walk_depth(b.arena, 0, 1, 8), 1u);
    // A small folder that is shown through the fallback still counts as a ring.
    TreeBuilder t("/t", MiB);
    const uint32_t d = t.dir(0, "d", MiB);
    t.add(d, "x", MiB);
    // Both d and x are under the 64 MiB floor but are shown because nothing larger is there, which
    // gives 1 + 2 = 3.
    EXPECT_EQ(walk_depth(t.arena, 0, 1, 8), 3u);
}

}  // namespace
}  // namespace kestrova::scanner::tree
