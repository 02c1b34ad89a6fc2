#include "core/reclaim/batch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace kestrova::reclaim::batch {
namespace {

TEST(DeletedPaths, CoversThePathsAndWhatLiesInsideThemComponentWise) {
    // Doubled and trailing slashes are input on purpose, since paths are compared by component. A
    // relative entry covers relative paths only.
    const DeletedPaths deleted({"/home/ana/cache", "/data//old/", "rel/x"});
    struct Case {
        const char* path;
        bool covered;
    } cases[] = {
        {"/home/ana/cache", true},     {"/home/ana/cache/", true},
        {"/home/ana/./cache/a/b", true}, {"/home/ana/cache2", false},
        {"/home/ana", false},          {"/data/old/x", true},
        {"/data/older", false},        {"rel/x/y", true},
        {"/rel/x", false},             {"/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(deleted.covers(c.path), c.covered);
    }
    // The root covers every absolute path, while an empty set covers nothing.
    EXPECT_TRUE(DeletedPaths({"/"}).covers("/anything/at/all"));
    EXPECT_FALSE(DeletedPaths().covers("/a"));
}

TEST(BatchFilters, GroupsKeepOrderAndDropBelowTwoCopiesCachesGoOnlyWhenInsideDeleted) {
    const DeletedPaths deleted({"/w/proj"});
    const std::vector<models::dedup::DuplicateGroup> groups = {
        {{1, 0}, {"/w/a", "/w/proj/a", "/w/b"}, 10},
        {{2, 0}, {"/w/proj/x", "/w/y"}, 20},
        {{3, 0}, {"/w/proj/p", "/w/proj/q"}, 30},
        // Hard links: a copy stays while one of its names does; names of one file are no group.
        {{4, 0}, {"/w/c1", "/w/proj/c2", "/w/d"}, 40, {0, 0, 1}},
        {{5, 0}, {"/w/proj/m", "/w/n1", "/w/n2"}, 50, {0, 1, 1}},
    };
    // Group 1 keeps two copies. Groups 2 and 3 fall to one and none. Group 4 loses a name, but its
    // copy 0 lives on as /w/c1. Group 5 keeps two names of the same copy 1, so it goes.
    const auto kept = filter_groups(groups, deleted);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].paths, (std::vector<std::string>{"/w/a", "/w/b"}));
    EXPECT_EQ(kept[0].size, 10u);
    EXPECT_EQ(kept[0].hash, (models::dedup::Hash128{1, 0}));
    EXPECT_EQ(kept[1], (models::dedup::DuplicateGroup{{4, 0}, {"/w/c1", "/w/d"}, 40, {0, 1}}));

    const std::vector<models::cleanup::CleanupMatch> matches = {
        {"node_modules", "/w/proj/node_modules", "", "JS", 5, 0},
        {"w", "/w", "", "CC", 9, 0},  // holds the deleted folder: stays, size unchanged
        {"proj2", "/w/proj2", "", "CC", 7, 0},
    };
    const auto left = filter_matches(matches, deleted);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].path, "/w");
    EXPECT_EQ(left[0].size, 9u);
    EXPECT_EQ(left[1].path, "/w/proj2");
}

TEST(BatchWorker, SendsOneOutcomePerPathInOrderAndClosesEvenWhenAStepThrows) {
    OutcomeChannel out;
    // The call returns after the last path, so the loop below can drain the channel without
    // waiting.
    run_batch({"/a", "/b", "/c"},
              [](const std::string& p) -> std::optional<std::string> {
                  if (p == "/b") throw std::runtime_error("boom");
                  if (p == "/c") return std::string("gone wrong");
                  return std::nullopt;
              },
              out);
    EXPECT_TRUE(out.closed());
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    while (auto o = out.try_recv()) got.emplace_back(o->path, o->error);
    // The text of the exception becomes the error of /b, and /c is still processed.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                       {"/a", std::nullopt}, {"/b", "boom"}, {"/c", "gone wrong"}}));
}

TEST(BatchPrune, CopyLosesDeletedSubtreesWithTheirSizesAndTheOriginalIsUntouched) {
    testing::ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    b.add(d, "f", 70);
    b.add(0, "g", 30);
    // /r/d/f lies inside /r/d, so its 70 must be subtracted once only: 100 - 70 = 30. A path that
    // is not in the tree changes nothing.
    const models::node::NodeArena pruned = prune_tree(b.arena, {"/r/d", "/r/d/f", "/r/missing"});
    EXPECT_EQ(+pruned.nodes[pruned.root].size, 30u);
    EXPECT_FALSE(pruned.find("/r/d"));
    EXPECT_EQ(+b.arena.nodes[b.arena.root].size, 100u);
    EXPECT_TRUE(b.arena.find("/r/d"));
}

// The pruned copy says what a fresh scan of the disk says after the removal: sizes and the
// file and folder counts of every folder above each removed item.
TEST(BatchPrune, PrunedTreeAgreesWithAFreshScanOnSizesAndCounts) {
    testing::TempDir dir;
    for (const char* d : {"p", "p/proj", "p/proj/src", "p/proj/build", "p/proj/build/obj", "p/keep"}) dir.mkdir(d);
    for (const char* f : {"p/proj/src/a.c", "p/proj/src/b.c", "p/proj/build/obj/a.o", "p/proj/build/out",
                          "p/keep/k1", "p/loose"}) {
        dir.file(f, 1000);
    }
    auto scanned = scanner::fs::scan_root_frac(dir / "p", {});
    ASSERT_TRUE(scanned);
    // Nested on purpose: a file inside a queued folder, queued before it.
    const std::vector<std::string> deleted{dir / "p/proj/build/obj/a.o", dir / "p/proj/build",
                                           dir / "p/proj/src/a.c", dir / "p/loose"};
    const models::node::NodeArena pruned = prune_tree(scanned.value(), deleted);
    for (const std::string& p : deleted) testing::run_program({"rm", "-rf", p});
    auto fresh = scanner::fs::scan_root_frac(dir / "p", {});
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(testing::same_entries(testing::canonical_tree(pruned), testing::canonical_tree(fresh.value())));
    EXPECT_EQ(+pruned.nodes[pruned.root].files, 2u);
    EXPECT_EQ(+pruned.nodes[pruned.root].dirs, 4u);
}

}  // namespace
}  // namespace kestrova::reclaim::batch
