#include "core/models/reclaim_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/arena_builder.h"

namespace kestrova::models::reclaim_queue {
namespace {

using state::ReclaimItem;
using state::ScannerState;

ScannerState empty_state() { return ScannerState(settings::AppSettings{}, {}, {}, true); }

std::vector<std::pair<std::string, uint64_t>> entries(const ScannerState& s) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const ReclaimItem& it : s.reclaim_queue) out.emplace_back(it.path, it.size);
    return out;
}

TEST(ReclaimQueue, AddOneKeepsOrderAndRefusesComponentWiseEqualPaths) {
    ScannerState s = empty_state();
    EXPECT_TRUE(add_one(s, "/home/ana/big.iso", 700));
    EXPECT_TRUE(add_one(s, "/home/ana/cache", 50));
    const char* equal_forms[] = {"/home/ana/big.iso", "/home//ana/big.iso", "/home/ana/./big.iso",
                                 "/home/ana/cache/"};
    for (const char* p : equal_forms) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(add_one(s, p, 1));
    }
    // Prefixes and relatives are other paths.
    EXPECT_TRUE(add_one(s, "/home/ana", 900));
    EXPECT_TRUE(add_one(s, "home/ana/big.iso", 3));
    EXPECT_EQ(entries(s), (std::vector<std::pair<std::string, uint64_t>>{{"/home/ana/big.iso", 700},
                                                                         {"/home/ana/cache", 50},
                                                                         {"/home/ana", 900},
                                                                         {"home/ana/big.iso", 3}}));
}

TEST(ReclaimQueue, DroppedPathWithoutSizeTakesTheFolderSizeFromTheTree) {
    testing::ArenaBuilder b("/data");
    const uint32_t photos = b.add(b.arena.root, "photos", 0, true);
    b.add(photos, "a.jpg", 4000);
    b.add(b.arena.root, "notes.txt", 30);
    ScannerState s = empty_state();

    EXPECT_TRUE(add_dropped(s, "/data/photos", 0));  // no tree yet: size stays 0
    clear(s);
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));

    struct Case {
        const char* path;
        uint64_t dragged;
        uint64_t queued;
    } cases[] = {
        {"/data/photos/", 0, 4000},      // folder found component-wise
        {"/data/notes.txt", 0, 0},       // files are not in the folder index
        {"/elsewhere", 0, 0},            // not in the tree
        {"/data/photos/a.jpg", 12, 12},  // a known size is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(add_dropped(s, c.path, c.dragged));
        EXPECT_EQ(s.reclaim_queue.back().size, c.queued);
    }
    // Already queued: nothing changes, whatever size the drag carries.
    EXPECT_FALSE(add_dropped(s, "/data/photos", 0));
    EXPECT_FALSE(add_dropped(s, "/data//notes.txt", 99));
    EXPECT_EQ(s.reclaim_queue.size(), 4u);
}

TEST(ReclaimQueue, RemoveDropsEveryEqualEntryAndClearEmpties) {
    ScannerState s = empty_state();
    // Written directly: the add rules never let two equal paths in, but remove must not rely
    // on that.
    s.reclaim_queue = {{"/a/x", 1}, {"/a/y", 2}, {"/a//x/", 3}, {"/a/x/z", 4}};
    EXPECT_EQ(remove(s, "/a/./x"), 2u);
    EXPECT_EQ(entries(s),
              (std::vector<std::pair<std::string, uint64_t>>{{"/a/y", 2}, {"/a/x/z", 4}}));
    EXPECT_EQ(remove(s, "/a/nothing"), 0u);
    EXPECT_TRUE(contains(s, "/a/y/"));
    clear(s);
    EXPECT_TRUE(s.reclaim_queue.empty());
    EXPECT_FALSE(contains(s, "/a/y"));
}

TEST(ReclaimQueue, QueueDupesTakesEveryCopyButTheNewestOnce) {
    ScannerState s = empty_state();
    const dedup::DuplicateGroup group{{1, 2}, {"/p/new.bin", "/p/mid.bin", "/p/old.bin"}, 500};
    EXPECT_EQ(add_copies(s, group), 2u);
    EXPECT_EQ(entries(s), (std::vector<std::pair<std::string, uint64_t>>{{"/p/mid.bin", 500},
                                                                         {"/p/old.bin", 500}}));
    // A second "Queue dupes" on the same group adds nothing.
    EXPECT_EQ(add_copies(s, group), 0u);
    EXPECT_EQ(s.reclaim_queue.size(), 2u);
    // A group of one (possible after scoping) has nothing to queue.
    EXPECT_EQ(add_copies(s, dedup::DuplicateGroup{{}, {"/p/solo"}, 9}), 0u);

    // Names of one file (hard links): the kept file keeps all of its names, and every name of
    // another copy goes, since deleting only some of them would free nothing.
    ScannerState t = empty_state();
    const dedup::DuplicateGroup links{
        {3, 4}, {"/q/keep", "/q/keep-link", "/q/x1", "/q/x2", "/q/y"}, 70, {0, 0, 1, 1, 2}};
    EXPECT_EQ(add_copies(t, links), 3u);
    EXPECT_EQ(entries(t), (std::vector<std::pair<std::string, uint64_t>>{
                              {"/q/x1", 70}, {"/q/x2", 70}, {"/q/y", 70}}));
}

TEST(ReclaimQueue, SummaryCountsItemsAndTotalsTheShownSizes) {
    testing::ArenaBuilder b("/d");
    const uint32_t f = b.add(b.arena.root, "f", 0, true);
    b.add(f, "x", 2048);
    ScannerState s = empty_state();
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    s.reclaim_queue = {{"/d/f", 0}};
    EXPECT_EQ(summary_text(s), "1 item — 2.0 KB");
    EXPECT_EQ(count_text(s), "1 queued for reclaim");
    s.reclaim_queue.push_back({"/d/gone", 0});  // not in the tree: counts 0
    s.reclaim_queue.push_back({"/d/y", 1024});
    EXPECT_EQ(shown_size(s, s.reclaim_queue[1]), 0u);
    EXPECT_EQ(summary_text(s), "3 items — 3.0 KB");
}

}  // namespace
}  // namespace kestrova::models::reclaim_queue
