// The outline's lines from a tree: order, folding, live-change markers, open folders.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/outline/folder_tree.h"
#include "support/arena_builder.h"

namespace kestrova::app::ui::folder_tree {
namespace {

using kestrova::testing::ArenaBuilder;

// Builds small trees by hand, turns them into outline rows with collect_tree_rows() and checks
// which entries are listed, in what order, and which are folded into a closing "more" row. This
// helper starts at the root with depth 0 and returns one flat list in display order. Two sets of
// node indexes steer the result: expanded names the folders whose entries follow them, and
// show_all names the folders that skip the size test. Without show_all a folder lists up to 30
// entries that each hold at least a hundredth of its size, plus live changes; with it, up to 500.
std::vector<FolderRow> collect(const models::node::NodeArena& a, const NodeSet& expanded = {},
                               const NodeSet& show_all = {}) {
    std::vector<FolderRow> rows;
    collect_tree_rows(a, a.root, 0, expanded, show_all, rows);
    return rows;
}

// Fold rows appear under their text, such as "1 more…", so one comparison covers both order and
// folding.
std::vector<std::string> names(const std::vector<FolderRow>& rows) {
    std::vector<std::string> out;
    for (const FolderRow& r : rows) out.push_back(r.name);
    return out;
}

TEST(CollectTreeRows, ThirtyFirstEqualChildFoldsIntoALineCarryingItsSize) {
    ArenaBuilder b("/r");
    // The total is 31 * 700 = 21700 and a hundredth of it is 217, so all files pass the size test
    // and the limit of 30 alone causes the fold.
    for (int i = 0; i < 31; ++i) b.add(b.arena.root, "f" + std::to_string(i), 700);
    const auto rows = collect(b.arena);
    // Without folding there would be 31 rows as well, so it is the checks on the last row that
    // prove the fold.
    ASSERT_EQ(rows.size(), 31u);
    // Equal sizes keep child-list order: the most recently linked child comes first.
    EXPECT_EQ(rows.front().name, "f30");
    // Rows 0 to 29 hold f30 down to f1, which leaves f0 as the entry in the fold.
    EXPECT_EQ(rows[29].name, "f1");
    const FolderRow& more = rows.back();
    EXPECT_TRUE(more.is_more);
    EXPECT_EQ(more.name, "1 more…");
    EXPECT_EQ(more.size, 700u);
    // A fold row stands for no single entry and so has neither path nor node. It names the folder
    // instead, which is the index that a show_all set takes.
    EXPECT_EQ(more.more_parent, b.arena.root);
    EXPECT_FALSE(more.path.has_value());
    EXPECT_FALSE(more.node.has_value());
}

TEST(CollectTreeRows, ThresholdIsOneHundredthOfTheFolderInclusive) {
    ArenaBuilder b("/r");
    // The sizes 99 and 100 lie on either side of the threshold, so a strict comparison would fold
    // edge too and change the result to "2 more…".
    b.add(b.arena.root, "under", 99);
    b.add(b.arena.root, "edge", 100);
    b.add(b.arena.root, "big", 9801);  // folder total 10000: threshold 100
    const auto rows = collect(b.arena);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"big", "edge", "1 more…"}));
    EXPECT_EQ(rows[0].path, "/r/big");
    EXPECT_EQ(rows.back().size, 99u);
}

TEST(CollectTreeRows, RemovedAndAddedEntriesAreListedBeyondTheLimit) {
    ArenaBuilder b("/r");
    const uint32_t gone = b.add(b.arena.root, "gone", 0, true);
    b.add(gone, "inside", 50);
    for (int i = 0; i < 40; ++i) b.add(b.arena.root, "f" + std::to_string(i), 1000);
    // The 40 files make a total of about 40000 and a threshold of about 400. The removed folder
    // holds 50 at most and the added file 1, so neither would be listed for its size.
    ASSERT_TRUE(b.arena.mark_removed("/r/gone"));
    ASSERT_TRUE(b.arena.add_path("/r/fresh", 1, false));  // far below the threshold

    const auto rows = collect(b.arena, {gone});
    ASSERT_EQ(rows.size(), 33u);  // 30 large files, then the two live changes, then the fold
    const FolderRow& removed = rows[31];
    EXPECT_EQ(removed.name, "gone");
    EXPECT_TRUE(removed.removed);
    EXPECT_TRUE(removed.is_dir);
    // A removed folder cannot be opened, even with children and in the expanded set.
    EXPECT_FALSE(removed.has_children);
    // expanded only repeats that the folder is in the set. It is has_children that says whether
    // the row can be opened.
    EXPECT_TRUE(removed.expanded);
    const FolderRow& fresh = rows[30];
    EXPECT_EQ(fresh.name, "fresh");
    EXPECT_TRUE(fresh.added);
    // Of the 40 files 30 are listed, which leaves 10 with 10000 in all. The two live changes have
    // rows of their own and are not counted here.
    EXPECT_EQ(rows.back().name, "10 more…");
    EXPECT_EQ(rows.back().size, 10000u);
}

TEST(CollectTreeRows, OpenFoldersListTheirEntriesRightAfterThem) {
    ArenaBuilder b("/r");
    // Folders are added with size 0 and get their size from what is added below them, so big ends
    // at 901 and small at 10.
    const uint32_t small = b.add(b.arena.root, "small", 0, true);
    b.add(small, "s.txt", 10);
    const uint32_t big = b.add(b.arena.root, "big", 0, true);
    // With 1 of 901 this is under a hundredth of big and gets folded there, while small, with 10
    // of the root's 911, stays listed.
    b.add(big, "crumb", 1);
    const uint32_t sub = b.add(big, "sub", 0, true);
    b.add(sub, "deep.bin", 500);
    b.add(big, "a.bin", 400);

    const auto closed = collect(b.arena);
    EXPECT_EQ(names(closed), (std::vector<std::string>{"big", "small"}));
    EXPECT_TRUE(closed[0].has_children);
    EXPECT_FALSE(closed[0].expanded);

    const auto open = collect(b.arena, {big, sub, small});
    // The listing goes depth first: sub's file comes before sub's sibling a.bin, and the fold row
    // of big closes big's entries before small begins.
    EXPECT_EQ(names(open), (std::vector<std::string>{"big", "sub", "deep.bin", "a.bin", "1 more…",
                                                     "small", "s.txt"}));
    // Depth counts from the root's own entries, which have 0. A fold row has the depth of the
    // entries it replaces, here 1.
    const std::vector<unsigned> depths{0, 1, 2, 1, 1, 0, 1};
    for (size_t i = 0; i < open.size(); ++i) {
        SCOPED_TRACE(open[i].name);
        EXPECT_EQ(open[i].depth, depths[i]);
    }
    EXPECT_EQ(open[4].more_parent, big);
}

TEST(CollectTreeRows, ShowAllDropsTheSizeTestAndFoldsPastFiveHundred) {
    ArenaBuilder b("/r");
    b.add(b.arena.root, "huge", 1'000'000);
    for (int i = 0; i < 502; ++i) b.add(b.arena.root, "t" + std::to_string(i), 1);
    // A hundredth of the total of 1000502 is about 10005, so each one-byte file fails the size
    // test and just huge remains.
    EXPECT_EQ(names(collect(b.arena)), (std::vector<std::string>{"huge", "502 more…"}));

    const auto rows = collect(b.arena, {}, {b.arena.root});
    ASSERT_EQ(rows.size(), 501u);
    // Row 0 is huge, so rows 1 to 499 hold t501 down to t3. The fold keeps t2, t1 and t0, with 3
    // bytes in all.
    EXPECT_EQ(rows[499].name, "t3");
    EXPECT_EQ(rows.back().name, "3 more…");
    EXPECT_EQ(rows.back().size, 3u);
}

// Letter case is ignored and the last extension decides, so a.png.txt is no image. A leading dot
// does not start an extension, so .png has none, and a trailing slash is skipped. Bytes that are
// not valid UTF-8 do no harm in the stem but match nothing in the extension.
TEST(IsImageExt, ByExtensionOfTheFileName) {
    const struct {
        const char* path;
        bool image;
    } cases[] = {
        {"/p/photo.jpg", true},
        {"/p/PHOTO.JPG", true},
        {"/p/a.JpEg", true},
        {"/p/a.png", true},
        {"/p/a.gif", true},
        {"/p/a.bmp", true},
        {"/p/a.webp", true},
        {"/p/a.TIFF", true},
        {"/p/.hidden.png", true},
        {"/p/.png", false},
        {"/p/a.jpe", false},
        {"/p/a.tif", false},
        {"/p/png", false},
        {"/p/a.", false},
        {"/p/a.png.txt", false},
        {"/p/dir.png/", true},
        {"/", false},
        {"", false},
        {"/p/a.p\xffg", false},
        {"/p/\xff\xfe.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_image_ext(c.path), c.image);
    }
}

// Folders open down any depth are listed with a stack of the list's own: on a thread whose
// stack holds a few thousand frames at most, a chain of 20,000 open folders lists every level
// (listing them by recursion overflowed it).
TEST(CollectTreeRows, AChainOfOpenFoldersOfAnyDepthIsListed) {
    constexpr uint32_t kDepth = 20000;
    models::node::NodeArena a = models::node::NodeArena::with_capacity(kDepth + 2);
    models::node::Node root;
    root.name_id = a.append_name("r");
    root.flags = models::node::FLAG_DIR;
    a.push(root, "/r");
    NodeSet expanded{a.root};
    for (uint32_t level = 1; level <= kDepth; ++level) {
        models::node::Node n;
        n.name_id = a.append_name("d");
        // The last level is a file, which ends the chain and is what the final check on is_dir
        // looks at.
        n.flags = level < kDepth ? models::node::FLAG_DIR : 0;
        n.size = 1;
        // The root has index 0 and one node is pushed per level, so a node's index equals its
        // level and its parent is the index before it.
        n.parent = level - 1;
        // The field has 16 bits, hence the clamp. At 20000 levels it does not take effect yet.
        n.depth = static_cast<uint16_t>(std::min<uint32_t>(level, 65535));
        // Folder paths are not looked up here: a key of its own for each keeps the index apart.
        const uint32_t id = a.push(n, "/chain/" + std::to_string(level));
        a.link_child(level - 1, id);
        expanded.insert(id);
    }
    std::vector<FolderRow> rows;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // One MiB shared by 20000 levels would leave about 52 bytes for each call, too little for
    // recursion. The size has to be set before the thread is created.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    // A thread gets a single pointer, so the arguments travel in a struct. It points at local
    // variables, which is valid because the thread is joined before they go out of scope.
    struct Job {
        const models::node::NodeArena* tree;
        const NodeSet* expanded;
        std::vector<FolderRow>* rows;
    } job{&a, &expanded, &rows};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        collect_tree_rows(*j->tree, j->tree->root, 0, *j->expanded, {}, *j->rows);
        return nullptr;
    }, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    // The root has no row of its own, so 20001 nodes give 20000 rows, and the last one has depth
    // 19999.
    ASSERT_EQ(rows.size(), kDepth);
    EXPECT_EQ(rows.back().depth, kDepth - 1);
    EXPECT_FALSE(rows.back().is_dir);
}

}  // namespace
}  // namespace kestrova::app::ui::folder_tree
