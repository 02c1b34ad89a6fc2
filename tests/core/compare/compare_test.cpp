#include "core/compare/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/arena_builder.h"

namespace {

using kestrova::compare::Change;
using kestrova::compare::compare;
using kestrova::compare::Comparison;
using kestrova::compare::Entry;
using kestrova::testing::ArenaBuilder;
using kestrova::testing::NO_NODE;

std::vector<std::string> paths_of(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const Entry& e : list) out.push_back(e.path + " " + std::to_string(e.delta()));
    return out;
}

// old:  /r {docs/ {a 10, b 20}, keep 5, gone/ {x 7}, shrinks 30}
// new:  /r {docs/ {a 10, b 50, c 4}, keep 5, shrinks 12, fresh 9}
struct Basic {
    ArenaBuilder old_b{"/r"};
    ArenaBuilder new_b{"/r"};
    uint32_t docs = 0, a = 0, b = 0, c = 0, keep = 0, shrinks = 0, fresh = 0;
    Basic() {
        const uint32_t od = old_b.add(0, "docs", 0, true);
        old_b.add(od, "a", 10);
        old_b.add(od, "b", 20);
        old_b.add(0, "keep", 5);
        const uint32_t og = old_b.add(0, "gone", 0, true);
        old_b.add(og, "x", 7);
        old_b.add(0, "shrinks", 30);

        docs = new_b.add(0, "docs", 0, true);
        a = new_b.add(docs, "a", 10);
        b = new_b.add(docs, "b", 50);
        c = new_b.add(docs, "c", 4);
        keep = new_b.add(0, "keep", 5);
        shrinks = new_b.add(0, "shrinks", 12);
        fresh = new_b.add(0, "fresh", 9);
    }
};

TEST(Compare, EveryKindOfChangeIsToldPerEntryAndListed) {
    Basic t;
    const Comparison c = compare(t.old_b.arena, t.new_b.arena);
    EXPECT_EQ(c.old_total, 72u);
    EXPECT_EQ(c.new_total, 90u);
    EXPECT_EQ(c.total_delta(), 18);

    const struct {
        uint32_t id;
        Change change;
        int64_t delta;
    } rows[] = {
        {0, Change::Grown, 18},         {t.docs, Change::Grown, 34},  {t.a, Change::Unchanged, 0},
        {t.b, Change::Grown, 30},       {t.c, Change::New, 4},        {t.keep, Change::Unchanged, 0},
        {t.shrinks, Change::Shrunk, -18}, {t.fresh, Change::New, 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(t.new_b.arena.path_of(row.id));
        EXPECT_EQ(kestrova::compare::change_of(c, t.old_b.arena, t.new_b.arena, row.id), row.change);
        EXPECT_EQ(kestrova::compare::delta_of(c, t.old_b.arena, t.new_b.arena, row.id), row.delta);
    }

    // docs grew by 34, 30 of them (88 %) in b: the growth is at b, and docs is not listed.
    EXPECT_EQ(paths_of(c.grown), (std::vector<std::string>{"/r/docs/b 30"}));
    EXPECT_EQ(paths_of(c.shrunk), (std::vector<std::string>{"/r/shrinks -18"}));
    EXPECT_EQ(paths_of(c.added), (std::vector<std::string>{"/r/fresh 9", "/r/docs/c 4"}));
    // The removed folder is listed, not the file inside it.
    EXPECT_EQ(paths_of(c.removed_list), (std::vector<std::string>{"/r/gone -7"}));
    ASSERT_EQ(c.removed.size(), 1u);
    EXPECT_EQ(t.old_b.arena.path_of(c.removed[0]), "/r/gone");
    EXPECT_EQ(c.removed_bytes, 7u);
    EXPECT_EQ(c.new_count, 2u);
    EXPECT_EQ(c.new_bytes, 13u);

    EXPECT_EQ(paths_of(kestrova::compare::largest_changes(c, 3)),
              (std::vector<std::string>{"/r/docs/b 30", "/r/shrinks -18", "/r/fresh 9"}));
}

TEST(Compare, AFolderReplacedByAFileIsNewAndTheFolderRemoved) {
    ArenaBuilder old_b("/r"), new_b("/r");
    const uint32_t od = old_b.add(0, "thing", 0, true);
    old_b.add(od, "inner", 40);
    const uint32_t nf = new_b.add(0, "thing", 40);
    // And the other way round: a file replaced by a folder of the same name and size.
    old_b.add(0, "other", 8);
    const uint32_t nd = new_b.add(0, "other", 0, true);
    new_b.add(nd, "inside", 8);

    const Comparison c = compare(old_b.arena, new_b.arena);
    EXPECT_EQ(c.total_delta(), 0);
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, nf), Change::New);
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, nd), Change::New);
    EXPECT_EQ(paths_of(c.added), (std::vector<std::string>{"/r/thing 40", "/r/other 8"}));
    EXPECT_EQ(paths_of(c.removed_list), (std::vector<std::string>{"/r/thing -40", "/r/other -8"}));
    EXPECT_TRUE(c.grown.empty());
    EXPECT_TRUE(c.shrunk.empty());
}

TEST(Compare, NamesThatAreNotUtf8CompareByTheirBytes) {
    // "\xff" and "\xfe" both read as U+FFFD; only equal bytes are the same entry.
    ArenaBuilder old_b("/r"), new_b("/r");
    old_b.add_disk(0, "n\xff", 10);
    const uint32_t old_m = old_b.add_disk(0, "m\xfe", 3);
    const uint32_t same = new_b.add_disk(0, "n\xff", 25);
    const uint32_t other = new_b.add_disk(0, "m\xfd", 3);
    ASSERT_EQ(new_b.arena.name_of(other), old_b.arena.name_of(old_m));

    const Comparison c = compare(old_b.arena, new_b.arena);
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, same), Change::Grown);
    EXPECT_EQ(kestrova::compare::delta_of(c, old_b.arena, new_b.arena, same), 15);
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, other), Change::New);
    ASSERT_EQ(c.removed_list.size(), 1u);
    EXPECT_EQ(c.removed_list[0].path, "/r/m\xfe");
}

TEST(Compare, GrowthIsLocatedAtItsDepth) {
    // /r/a/b/c/big grew by 100, /r/a/b/noise by 5: a, b and c grew because of big. /r/spread
    // grew by 40 over four new files of 10, none of which holds 80 %: spread is listed itself.
    ArenaBuilder old_b("/r"), new_b("/r");
    for (ArenaBuilder* t : {&old_b, &new_b}) {
        const bool later = t == &new_b;
        const uint32_t a = t->add(0, "a", 0, true);
        const uint32_t b = t->add(a, "b", 0, true);
        const uint32_t c = t->add(b, "c", 0, true);
        t->add(c, "big", later ? 150 : 50);
        t->add(b, "noise", later ? 6 : 1);
        const uint32_t s = t->add(0, "spread", 0, true);
        t->add(s, "base", 1);
        if (later) {
            for (const char* n : {"p", "q", "u", "v"}) t->add(s, n, 10);
        }
    }
    const Comparison c = compare(old_b.arena, new_b.arena);
    EXPECT_EQ(paths_of(c.grown),
              (std::vector<std::string>{"/r/a/b/c/big 100", "/r/spread 40", "/r/a/b/noise 5"}));

    // Shrinking is located the same way; a removed child accounts for its whole old size.
    const Comparison back = compare(new_b.arena, old_b.arena);
    EXPECT_EQ(paths_of(back.shrunk),
              (std::vector<std::string>{"/r/a/b/c/big -100", "/r/spread -40", "/r/a/b/noise -5"}));
    EXPECT_EQ(back.removed.size(), 4u);
}

TEST(Compare, AFolderGrownByOneNewEntryPointsAtIt) {
    ArenaBuilder old_b("/r"), new_b("/r");
    const uint32_t od = old_b.add(0, "d", 0, true);
    old_b.add(od, "old", 5);
    const uint32_t nd = new_b.add(0, "d", 0, true);
    new_b.add(nd, "old", 5);
    new_b.add(nd, "huge", 500);
    const Comparison c = compare(old_b.arena, new_b.arena);
    EXPECT_TRUE(c.grown.empty());
    EXPECT_EQ(paths_of(c.added), (std::vector<std::string>{"/r/d/huge 500"}));
}

TEST(Compare, ListsKeepTheLargestUpToTheLimitAndRootsMatchWhateverTheirPath) {
    ArenaBuilder old_b("/then"), new_b("/now");
    for (int i = 0; i < 10; ++i) {
        old_b.add(0, "f" + std::to_string(i), 1);
        new_b.add(0, "f" + std::to_string(i), 1 + static_cast<uint64_t>(i));
    }
    const Comparison c = compare(old_b.arena, new_b.arena, {.limit = 3});
    EXPECT_EQ(paths_of(c.grown), (std::vector<std::string>{"/now/f9 9", "/now/f8 8", "/now/f7 7"}));
    EXPECT_TRUE(c.added.empty());
    EXPECT_TRUE(c.removed.empty());
}

// Among equal changes the most recently modified comes first (then by path), in every list.
TEST(Compare, EqualChangesListTheNewestFirst) {
    ArenaBuilder old_b("/r"), new_b("/r");
    for (const char* name : {"a", "b", "c"}) old_b.add(0, name, 10, false, 100);
    new_b.add(0, "a", 20, false, 200);
    new_b.add(0, "b", 20, false, 900);
    new_b.add(0, "c", 20, false, 0);  // unknown time: last
    new_b.add(0, "x", 5, false, 300);
    new_b.add(0, "y", 5, false, 700);
    const Comparison c = compare(old_b.arena, new_b.arena);
    EXPECT_EQ(paths_of(c.grown), (std::vector<std::string>{"/r/b 10", "/r/a 10", "/r/c 10"}));
    EXPECT_EQ(paths_of(c.added), (std::vector<std::string>{"/r/y 5", "/r/x 5"}));
    ASSERT_FALSE(c.grown.empty());
    EXPECT_EQ(c.grown.front().mtime, 900u);
}

TEST(Compare, SmallFilesMissingFromAPrunedTreeAreNeitherNewNorRemoved) {
    // The old tree kept only files of at least 100 bytes; d's total still counts the others.
    ArenaBuilder old_b("/r"), new_b("/r");
    const uint32_t od = old_b.add(0, "d", 0, true);
    old_b.add(od, "big", 2000);
    old_b.arena.nodes[od].size += 15;
    old_b.arena.nodes[0].size += 15;
    old_b.add(0, "gone-small", 50);  // a small file the old tree has and the new one lacks
    const uint32_t nd = new_b.add(0, "d", 0, true);
    new_b.add(nd, "big", 2000);
    const uint32_t small = new_b.add(nd, "small", 15);
    const uint32_t grew = new_b.add(0, "grew", 300);  // below 100 before, so unrecorded then
    const Comparison c = compare(old_b.arena, new_b.arena, {.min_file_size = 100});
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, small), Change::Unchanged);
    EXPECT_EQ(kestrova::compare::delta_of(c, old_b.arena, new_b.arena, small), 0);
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, nd), Change::Unchanged);
    EXPECT_EQ(kestrova::compare::change_of(c, old_b.arena, new_b.arena, grew), Change::New);
    EXPECT_EQ(paths_of(c.added), (std::vector<std::string>{"/r/grew 300"}));
    EXPECT_TRUE(c.removed_list.empty());
    // Without the option the same trees differ by both small files.
    const Comparison full = compare(old_b.arena, new_b.arena);
    EXPECT_EQ(paths_of(full.removed_list), (std::vector<std::string>{"/r/gone-small -50"}));
    EXPECT_EQ(full.added.size(), 2u);
}

// A chain of folders deeper than Node::depth counts, a file at its bottom.
kestrova::testing::NodeArena chain(size_t levels, uint64_t bottom) {
    using kestrova::testing::FLAG_DIR;
    using kestrova::testing::Node;
    kestrova::testing::NodeArena t;
    Node r;
    r.name_id = t.append_name("r");
    r.flags = FLAG_DIR;
    t.push(r, "/r");
    uint32_t parent = 0;
    for (size_t i = 0; i <= levels; ++i) {
        const bool leaf = i == levels;
        Node n;
        n.size = leaf ? bottom : 0;
        n.name_id = t.append_name(leaf ? "f" : "d");
        n.parent = parent;
        n.depth = static_cast<uint16_t>(std::min<size_t>(i + 1, 65535));
        n.flags = leaf ? 0 : FLAG_DIR;
        // No folder index: hashing each path would cost the square of the depth.
        t.nodes.push_back(n);
        const auto id = static_cast<uint32_t>(t.nodes.size() - 1);
        t.link_child(parent, id);
        parent = id;
    }
    for (uint32_t p = t.nodes[parent].parent; p != NO_NODE; p = t.nodes[p].parent) t.nodes[p].size = bottom;
    return t;
}

TEST(Compare, AChainDeeperThanDepthCountsComparesWithoutRecursion) {
    const auto old_tree = chain(70000, 10);
    const auto new_tree = chain(70000, 35);
    const Comparison c = compare(old_tree, new_tree);
    EXPECT_EQ(c.total_delta(), 25);
    ASSERT_EQ(c.grown.size(), 1u);
    EXPECT_EQ(c.grown[0].node, new_tree.size() - 1) << "the growth is at the bottom file";
    EXPECT_EQ(c.grown[0].path.size(), 2 + 70000 * 2 + 2);
}

TEST(Compare, EntriesMarkedRemovedCountAsAbsent) {
    ArenaBuilder old_b("/r"), new_b("/r");
    old_b.add(0, "f", 10);
    new_b.add(0, "f", 10);
    ASSERT_TRUE(new_b.arena.mark_removed("/r/f"));
    const Comparison c = compare(old_b.arena, new_b.arena);
    EXPECT_EQ(paths_of(c.removed_list), (std::vector<std::string>{"/r/f -10"}));
}

}  // namespace
