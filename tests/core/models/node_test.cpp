/*
 * Checks the keys made from paths and the in-memory tree whose folders are indexed by them.
 * SmallTree builds six nodes through ArenaBuilder, with ids that follow the order of adding, and
 * TimedTree puts times on the same nodes. The tests change a tree by path and then compare sizes,
 * counts and times up the chain of parents, since a change below has to reach the folders above.
 * Later ones cover key collisions, grafting one tree into another, sharing of equal names, cloning
 * and reserved capacity.
 */
#include "core/models/node.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/arena_builder.h"

namespace kestrova::models::node {
namespace {

using testing::ArenaBuilder;

// Node fields go into gtest's macros as copies (+n.size): the macros take references, and a
// packed field must not be bound to one.

TEST(PathKey, MatchesSipHash13OverThePiecesAndTheirRunningLength) {
    // Expected values from an independent SipHash-1-3 (CPython's bytes hash with
    // PYTHONHASHSEED=0) over the same message.
    const struct {
        const char* path;
        uint64_t key;
    } cases[] = {
        {"/", 0xbd60acb658c79e45ULL},
        {"/a/b", 0xe5f5d81d1bcc96f1ULL},
        {"/home/user/Documents", 0xab17972bfc9d682fULL},
        {"relative/x", 0x4083bf0cc3620c45ULL},
        {"./a", 0xd9127419e9f03fd2ULL},
        {"/tmp/kestrova-\xC3\xA9/\xC3\xBC", 0x8ba9931693aa194eULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The keys are fixed numbers, so a change of hash, seed or message layout fails here,
        // which comparing two calls of path_key would not show.
        EXPECT_EQ(path_key(c.path), c.key);
    }
}

TEST(PathKey, IgnoresRepeatedTrailingSeparatorsAndDotPieces) {
    const uint64_t k = path_key("/a/b");
    // "a/b" gives the key of "/a/b" as well, so an equal key does not prove an equal path; find
    // has to look at the owner's path too.
    for (const char* p : {"/a/b/", "//a//b", "/a/./b", "/a/b/.", "a/b"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(path_key(p), k);
    }
    // The pieces of /ab and /a/b hold the same bytes in a row, so the hash must also take in where
    // a piece ends.
    EXPECT_NE(path_key("/ab"), k);
    EXPECT_NE(path_key("/a/b/c"), k);
    EXPECT_NE(path_key("/a/../b"), k);
}

struct SmallTree : ::testing::Test {
    // /r
    //   docs/        (dir)
    //     a.txt  100
    //     sub/   (dir)
    //       b.bin 50
    //   c.dat  7
    SmallTree() : b("/r") {
        // add returns the new node's id, which later calls need as parent, so a folder comes
        // before its contents. The ids are docs 1, a 2, sub 3, bin 4 and c 5. The totals come to
        // 50 for sub, 150 for docs and 157 for the root.
        docs = b.add(0, "docs", 0, true);
        a = b.add(docs, "a.txt", 100);
        sub = b.add(docs, "sub", 0, true);
        bin = b.add(sub, "b.bin", 50);
        c = b.add(0, "c.dat", 7);
    }
    NodeArena& t() { return b.arena; }
    ArenaBuilder b;
    uint32_t docs, a, sub, bin, c;
};

TEST_F(SmallTree, PathOfAndFindAgree) {
    EXPECT_EQ(t().path_of(0), "/r");
    EXPECT_EQ(t().path_of(bin), "/r/docs/sub/b.bin");
    for (const char* p : {"/r/docs/sub", "/r/docs/sub/", "/r//docs/sub", "/r/docs/./sub"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(t().find(p), sub);
    }
    EXPECT_EQ(t().find("/r"), 0u);
    EXPECT_EQ(t().find("/r/docs/a.txt"), std::nullopt) << "files are not indexed";
    EXPECT_EQ(t().find("/elsewhere"), std::nullopt);
}

TEST_F(SmallTree, ChildrenRunFromNewestToOldest) {
    std::vector<std::string> names;
    for (uint32_t id : t().children(0)) names.emplace_back(t().name_of(id));
    EXPECT_EQ(names, (std::vector<std::string>{"c.dat", "docs"}));
}

TEST_F(SmallTree, AddPathLinksAtHeadAndAddsToAncestors) {
    ASSERT_TRUE(t().add_path("/r/docs/sub/new.log", 1000, false));
    // Taken after add_path and not used past the next one: a push may move the nodes to new memory
    // and leave the reference dangling.
    const auto& s = t().nodes[sub];
    const uint32_t added = s.first_child;
    EXPECT_EQ(t().name_of(added), "new.log");
    EXPECT_EQ(+t().nodes[added].flags, FLAG_ADDED);
    EXPECT_EQ(+t().nodes[added].depth, 3);
    EXPECT_EQ(+s.size, 1050u);
    EXPECT_EQ(+t().nodes[docs].size, 1150u);
    EXPECT_EQ(+t().nodes[0].size, 1157u);
    EXPECT_EQ(+s.files, 2u);
    EXPECT_EQ(+t().nodes[docs].files, 2u) << "only the parent's counter changes";

    ASSERT_TRUE(t().add_path("/r/newdir", 0, true));
    EXPECT_TRUE(t().find("/r/newdir").has_value());
    EXPECT_EQ(+t().nodes[0].dirs, 4u);
}

TEST_F(SmallTree, AddPathRefusesUnknownParentsAndExistingNames) {
    const size_t before = t().nodes.size();
    EXPECT_FALSE(t().add_path("/r/missing/x", 5, false));
    EXPECT_FALSE(t().add_path("/r/c.dat", 99, false));
    EXPECT_FALSE(t().add_path("/", 99, false));
    // A refused call leaves neither a node nor a changed total behind; the 99 for c.dat does not
    // replace its 7.
    EXPECT_EQ(t().nodes.size(), before);
    EXPECT_EQ(+t().nodes[c].size, 7u);
    EXPECT_EQ(+t().nodes[0].size, 157u);
}

// A name that is not valid UTF-8 is shown lossily but keeps its bytes: paths built from the
// tree reach the file, and two names that look alike stay two entries.
TEST_F(SmallTree, NamesThatAreNotUtf8KeepTheirBytes) {
    ASSERT_TRUE(t().add_path("/r/docs/proj\xFF", 0, true));
    ASSERT_TRUE(t().add_path("/r/docs/proj\xFE", 0, true));
    ASSERT_TRUE(t().add_path("/r/docs/proj\xFF/x\xC0.bin", 40, false));
    const auto ff = t().find("/r/docs/proj\xFF");
    const auto fe = t().find("/r/docs/proj\xFE");
    const auto x = t().locate("/r/docs/proj\xFF/x\xC0.bin");
    ASSERT_TRUE(ff && fe && x);
    EXPECT_NE(*ff, *fe);
    // The byte that cannot be decoded is shown as U+FFFD, which makes both names look alike.
    // disk_name_of gives the real bytes, and for a plain name such as a.txt just that text.
    EXPECT_EQ(t().name_of(*ff), "proj\uFFFD");
    EXPECT_EQ(t().name_of(*fe), "proj\uFFFD");
    EXPECT_EQ(t().disk_name_of(*ff), "proj\xFF");
    EXPECT_EQ(t().disk_name_of(a), "a.txt");
    EXPECT_EQ(t().path_of(*x), "/r/docs/proj\xFF/x\xC0.bin");
    EXPECT_EQ(+t().nodes[*ff].size, 40u);
    EXPECT_EQ(t().find("/r/docs/proj\uFFFD"), std::nullopt) << "the shown name is not the name";
    EXPECT_FALSE(t().add_path("/r/docs/proj\xFF", 0, true)) << "already there";

    // Copies and grafts carry the bytes along.
    EXPECT_EQ(t().clone().path_of(*x), "/r/docs/proj\xFF/x\xC0.bin");
    ArenaBuilder outer("/o");
    // Read before the merge: the grafted nodes go behind the existing ones, so node x of the clone
    // becomes base + x.
    const uint32_t base = static_cast<uint32_t>(outer.arena.nodes.size());
    outer.arena.merge_child(0, t().clone(), 1);
    // The clone's root is now a folder inside another tree and appears under its node name, root;
    // its root_path /r no longer plays a part.
    EXPECT_EQ(outer.arena.path_of(base + *x), "/o/root/docs/proj\xFF/x\xC0.bin");

    ASSERT_TRUE(t().remove_path("/r/docs/proj\xFF"));
    EXPECT_EQ(t().find("/r/docs/proj\xFF"), std::nullopt);
    EXPECT_EQ(t().find("/r/docs/proj\xFE"), fe);
}

TEST_F(SmallTree, MarkRemovedThenAddRevivesTheSameNode) {
    ASSERT_TRUE(t().mark_removed("/r/docs/a.txt"));
    // The node is kept with size 0 and a flag, so a repeated removal is noticed and the 100 bytes
    // are not subtracted again.
    EXPECT_FALSE(t().mark_removed("/r/docs/a.txt")) << "second removal changes nothing";
    EXPECT_EQ(+t().nodes[a].size, 0u);
    EXPECT_EQ(t().nodes[a].flags & FLAG_REMOVED, FLAG_REMOVED);
    EXPECT_EQ(+t().nodes[docs].size, 50u);
    EXPECT_EQ(+t().nodes[0].size, 57u);
    EXPECT_EQ(+t().nodes[docs].files, 1u);

    const size_t before = t().nodes.size();
    ASSERT_TRUE(t().add_path("/r/docs/a.txt", 30, false));
    EXPECT_EQ(t().nodes.size(), before) << "revived, not added";
    EXPECT_EQ(+t().nodes[a].size, 30u);
    // The whole flags value is compared: reviving has to clear the removed flag as well as set the
    // added one.
    EXPECT_EQ(+t().nodes[a].flags, FLAG_ADDED);
    EXPECT_EQ(+t().nodes[docs].size, 80u);
    EXPECT_EQ(+t().nodes[0].size, 87u);
    EXPECT_EQ(+t().nodes[docs].files, 2u);
}

TEST_F(SmallTree, SizesSaturateInsteadOfWrapping) {
    t().nodes[docs].size = 10;  // an ancestor holding less than the child
    // Taking 50 from 10 would wrap to a huge number; the subtraction stops at 0. The root still
    // has 157 - 50 = 107, so adding the maximum less 3 passes the top and is held there.
    ASSERT_TRUE(t().mark_removed("/r/docs/sub"));
    EXPECT_EQ(+t().nodes[docs].size, 0u);
    ASSERT_TRUE(t().add_path("/r/huge", std::numeric_limits<uint64_t>::max() - 3, false));
    EXPECT_EQ(+t().nodes[0].size, std::numeric_limits<uint64_t>::max());
}

TEST_F(SmallTree, RemovePathDetachesAndUnindexesTheSubtree) {
    const auto removed = t().remove_path("/r/docs");
    ASSERT_EQ(removed, docs);
    EXPECT_EQ(t().find("/r/docs"), std::nullopt);
    EXPECT_EQ(t().find("/r/docs/sub"), std::nullopt);
    EXPECT_EQ(t().nodes.size(), 6u) << "records stay";
    // Unlike mark_removed, this cuts the node out of its parent's list and drops its folders from
    // the index. The records stay in the vector, since ids are positions and c would otherwise
    // change its id.
    EXPECT_EQ(+t().nodes[docs].parent, NO_NODE);
    EXPECT_EQ(+t().nodes[docs].size, 0u);
    EXPECT_EQ(+t().nodes[0].size, 7u);
    // Every folder above loses the subtree's counts, not only one entry.
    EXPECT_EQ(+t().nodes[0].dirs, 1u);
    EXPECT_EQ(+t().nodes[0].files, 1u);
    std::vector<uint32_t> kids;
    for (uint32_t id : t().children(0)) kids.push_back(id);
    EXPECT_EQ(kids, std::vector<uint32_t>{c});

    // Unlinking from the middle of a list keeps the rest.
    ASSERT_TRUE(t().add_path("/r/z1", 1, false));
    ASSERT_TRUE(t().add_path("/r/z2", 2, false));
    ASSERT_TRUE(t().remove_path("/r/z1").has_value());
    std::vector<std::string> names;
    for (uint32_t id : t().children(0)) names.emplace_back(t().name_of(id));
    EXPECT_EQ(names, (std::vector<std::string>{"z2", "c.dat"}));
    EXPECT_EQ(t().remove_path("/r/nothing"), std::nullopt);
}

TEST(ToMtime, SaturatesIntoThirtyTwoBits) {
    // 0 doubles as the unknown time, so dates before 1970 become unknown rather than wrap to a
    // late one: -1 gives 0, not 0xFFFFFFFF. The highest value stands for itself and for later
    // times.
    const struct {
        int64_t seconds;
        uint32_t held;
    } cases[] = {
        {-1, 0},
        {std::numeric_limits<int64_t>::min(), 0},
        {0, 0},
        {1, 1},
        {1700000000, 1700000000u},
        {int64_t{0xFFFFFFFE}, 0xFFFFFFFEu},
        {int64_t{0xFFFFFFFF}, 0xFFFFFFFFu},
        {int64_t{1} << 40, 0xFFFFFFFFu},  // past 2106
        {std::numeric_limits<int64_t>::max(), 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(to_mtime(c.seconds), c.held);
    }
}

// The SmallTree with times: each folder holds the newest below it.
//   docs 300 (a.txt 100, sub 300 (b.bin 300)), c.dat 200; the root 300.
struct TimedTree : SmallTree {
    TimedTree() {
        const uint32_t times[][2] = {{a, 100}, {bin, 300}, {c, 200}, {sub, 300}, {docs, 300}, {0, 300}};
        // Times are put in by hand, ancestors included, because writing the field directly raises
        // no folder. The variable t hides the method t() here, so the nodes are reached through b.
        for (const auto& [id, t] : times) b.arena.nodes[id].mtime = t;
    }
    std::vector<uint32_t> times() {
        return {t().nodes[0].mtime, t().nodes[docs].mtime, t().nodes[sub].mtime};
    }
};

TEST_F(TimedTree, AddingRaisesTheAncestorsToANewerTime) {
    ASSERT_TRUE(t().add_path("/r/docs/sub/old", 1, false, 50));
    EXPECT_EQ(times(), (std::vector<uint32_t>{300, 300, 300})) << "an older entry changes nothing";
    ASSERT_TRUE(t().add_path("/r/docs/new", 1, false, 400));
    EXPECT_EQ(times(), (std::vector<uint32_t>{400, 400, 300}));
    EXPECT_EQ(+t().nodes[*t().locate("/r/docs/new")].mtime, 400u);
}

TEST_F(TimedTree, RemovingTheNewestRecomputesFromWhatRemains) {
    // c.dat (200) never held a folder's time: nothing moves.
    ASSERT_TRUE(t().mark_removed("/r/c.dat"));
    EXPECT_EQ(times(), (std::vector<uint32_t>{300, 300, 300}));
    // b.bin held every time above it; sub keeps the time it had once emptied.
    ASSERT_TRUE(t().mark_removed("/r/docs/sub/b.bin"));
    EXPECT_EQ(times(), (std::vector<uint32_t>{300, 300, 300}));
    // sub goes too: docs falls to a.txt's, and the root to docs' (c.dat is removed).
    ASSERT_TRUE(t().mark_removed("/r/docs/sub"));
    // sub still shows 300 because its own record is left alone; a removed child just no longer
    // counts for its parent.
    EXPECT_EQ(times(), (std::vector<uint32_t>{100, 100, 300}));
    // Brought back with a time, it raises them again.
    ASSERT_TRUE(t().add_path("/r/c.dat", 7, false, 250));
    EXPECT_EQ(+t().nodes[0].mtime, 250u);
    EXPECT_EQ(+t().nodes[c].mtime, 250u);
}

TEST_F(TimedTree, RemovePathRecomputesTheAncestors) {
    ASSERT_TRUE(t().remove_path("/r/docs/sub").has_value());
    EXPECT_EQ(+t().nodes[docs].mtime, 100u);
    EXPECT_EQ(+t().nodes[0].mtime, 200u);
    // An equal time elsewhere keeps the folder's.
    ASSERT_TRUE(t().add_path("/r/twin", 1, false, 200));
    ASSERT_TRUE(t().remove_path("/r/c.dat").has_value());
    EXPECT_EQ(+t().nodes[0].mtime, 200u);
}

TEST(NodeArena, AddTotalsOfKeepsTheNewestTime) {
    Node folder;
    folder.flags = FLAG_DIR;
    folder.mtime = 500;
    Node older, newer;
    older.mtime = 400;
    newer.mtime = 0xFFFFFFFFu;
    folder.add_totals_of(older);
    EXPECT_EQ(+folder.mtime, 500u);
    folder.add_totals_of(newer);
    EXPECT_EQ(+folder.mtime, 0xFFFFFFFFu);
}

TEST(NodeArena, EqualPathKeysLetTheLaterFolderOwnTheEntry) {
    ArenaBuilder b("/r");
    const uint32_t first = b.add(0, "one", 0, true);
    // A second folder entered under the first one's key, as a key collision would.
    Node n;
    n.name_id = b.arena.append_name("two");
    n.parent = 0;
    n.flags = FLAG_DIR;
    const uint32_t second = b.arena.push(n, "/r/one");
    b.arena.link_child(0, second);
    EXPECT_EQ(b.arena.dir_index.find(path_key("/r/one")), second);
    // find asks the owner for its path, gets /r/two and reports nothing rather than a wrong
    // folder. The first folder is still in the tree but cannot be found through the index.
    EXPECT_EQ(b.arena.find("/r/one"), std::nullopt) << "path_of of the owner differs";
    (void)first;
}

TEST(NodeArena, MergeChildShiftsIdsNamesAndDepths) {
    ArenaBuilder parent("/p");
    parent.add(0, "file", 3);
    ArenaBuilder sub("/p/s", "s");
    const uint32_t inner = sub.add(0, "inner", 0, true);
    sub.add(inner, "leaf", 9);
    // Adding the shift of 1 to 65535 would wrap to 0 in 16 bits; the check below expects it to
    // stay at the top.
    sub.arena.nodes[2].depth = 65535;
    const size_t base = parent.arena.nodes.size();

    parent.arena.merge_child(0, std::move(sub.arena), 1);
    NodeArena& a = parent.arena;
    // The parent tree has nodes 0 and 1, so base is 2 and the grafted s, inner and leaf become 2,
    // 3 and 4. Links that are NO_NODE stay so and are not shifted.
    ASSERT_EQ(a.nodes.size(), base + 3);
    EXPECT_EQ(+a.nodes[0].first_child, base) << "grafted root linked at the head";
    EXPECT_EQ(+a.nodes[base].parent, 0u);
    EXPECT_EQ(+a.nodes[base].next_sibling, 1u);
    EXPECT_EQ(+a.nodes[base + 1].parent, base);
    EXPECT_EQ(+a.nodes[base + 2].first_child, NO_NODE);
    EXPECT_EQ(+a.nodes[base + 2].next_sibling, NO_NODE);
    EXPECT_EQ(+a.nodes[base].depth, 1);
    EXPECT_EQ(+a.nodes[base + 1].depth, 2);
    EXPECT_EQ(+a.nodes[base + 2].depth, 65535);
    EXPECT_EQ(a.name_of(base + 2), "leaf");
    EXPECT_EQ(a.find("/p/s/inner"), base + 1);
    EXPECT_EQ(a.path_of(base + 2), "/p/s/inner/leaf");
    EXPECT_EQ(+a.nodes[0].size, 3u) << "sizes are the caller's business";

    const size_t count = a.nodes.size();
    a.merge_child(0, NodeArena(), 1);
    EXPECT_EQ(a.nodes.size(), count);
}

TEST(NodeArena, DeduplicateNamesSharesEqualNamesInOrderOfFirstAppearance) {
    ArenaBuilder b("/r", "r");
    const uint32_t d = b.add(0, "x", 0, true);
    b.add(d, "index.js", 1);
    b.add(0, "index.js", 2);
    b.add(d, "y", 3);
    b.add(0, "x", 4);
    b.arena.deduplicate_names();
    const NodeArena& a = b.arena;
    EXPECT_EQ(std::string(a.names.data(), a.names.size()), "rxindex.jsy");
    ASSERT_EQ(a.name_ends.size(), 4u);
    // The nodes are r, x, index.js, index.js, y, x. Four names remain, numbered by first
    // appearance, and the folder x shares its name with the file x.
    const uint32_t expected_ids[] = {0, 1, 2, 2, 3, 1};
    for (uint32_t i = 0; i < a.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(+a.nodes[i].name_id, expected_ids[i]);
    }
    EXPECT_EQ(a.path_of(2), "/r/x/index.js");

    NodeArena empty;
    empty.deduplicate_names();
    EXPECT_TRUE(empty.names.empty());
    EXPECT_TRUE(empty.name_ends.empty());
}

TEST(NodeArena, NameOfInvalidUtf8IsEmpty) {
    ArenaBuilder b("/r");
    const uint32_t id = b.add(0, "ok", 1);
    // Names lie one after another in names, and each is checked by itself: the damaged root name
    // comes out empty and ok is untouched.
    b.arena.names[0] = '\xFF';  // corrupt the root's name
    EXPECT_EQ(b.arena.name_of(0), "");
    EXPECT_EQ(b.arena.name_of(id), "ok");
}

TEST(NodeArena, CloneIsDeep) {
    ArenaBuilder b("/r");
    b.add(0, "d", 0, true);
    NodeArena copy = b.arena.clone();
    ASSERT_TRUE(copy.add_path("/r/d/new", 5, false));
    EXPECT_EQ(b.arena.nodes.size(), 2u);
    EXPECT_EQ(+b.arena.nodes[0].size, 0u);
    EXPECT_EQ(+copy.nodes[0].size, 5u);
    EXPECT_EQ(copy.root_path, "/r");
    EXPECT_TRUE(copy.find("/r/d").has_value());
}

TEST(NodeArena, WithCapacityReservesWithoutAddingNodes) {
    NodeArena a = NodeArena::with_capacity(1000);
    EXPECT_TRUE(a.nodes.empty());
    // These are lower bounds: 16 bytes of name per node, and one folder for 8 nodes gives 125.
    EXPECT_GE(a.nodes.capacity(), 1000u);
    EXPECT_GE(a.names.capacity(), 16000u);
    EXPECT_GE(a.dir_index.bucket_count(), 125u);
}

}  // namespace
}  // namespace kestrova::models::node
