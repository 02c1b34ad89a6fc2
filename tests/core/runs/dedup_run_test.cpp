/*
 * Drives the duplicate search without its real thread or file reading, except in the last test.
 * The hooks replace both: spawn stores the worker's body until the test calls it, and worker
 * returns prepared groups or throws. spawn_dedup resets the state and queues a polling task, which
 * copies progress into the state and, once the body has run, applies or drops the groups. What
 * happens to them depends on the tree then shown: the searched one, a patched copy of the same
 * scan, or another.
 */
#include "core/runs/dedup_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::dedup_run {
namespace {

using models::node::NodeArena;
using utils::disks::DriveKind;

// A tree with two size twins (two candidates) under root.
TreePtr twin_tree(const std::string& root) {
    // Files a and b share a size and c stands alone, so the candidate count is 2 and not 3.
    testing::ArenaBuilder b(root);
    b.add(0, "a", 2000000);
    b.add(0, "b", 2000000);
    b.add(0, "c", 3000000);
    return std::make_shared<const NodeArena>(std::move(b.arena));
}

// The tag goes into the paths, so the groups found in the state tell which source they came from,
// such as "stale", "cloud" or "second".
Groups one_group(const std::string& tag) {
    DuplicateGroup g;
    g.paths = {tag + "1", tag + "2"};
    g.size = 7;
    return {g};
}

// Runs the worker only when the test says so, on the test's thread.
class DedupRunTest : public ::testing::Test {
  protected:
    DedupRunTest() : state(models::settings::AppSettings{}, {}, {}, true) {
        hooks.spawn = [this](std::function<void()> body) {
            bodies.push_back(std::move(body));
            return std::error_code{};
        };
        hooks.worker = [this](const NodeArena& arena, const scanner::dedup::DedupFilter&,
                              std::atomic<uint64_t>& progress) {
            // The address is kept so that a test can check that the very tree object shown at the
            // start was searched, not an equal one.
            searched.push_back(&arena);
            progress.store(1);
            // An empty next_result makes the worker fail. It is read when the body runs, not when
            // the search starts, so a test may still change it after spawn_dedup.
            if (!next_result) throw std::runtime_error("worker failed");
            return *next_result;
        };
    }
    DedupContext ctx() { return DedupContext{state, ui, hooks}; }
    // Runs the polling tasks queued so far.
    void poll() { ui.run_scheduled(); }

    models::state::ScannerState state;
    testing::RecordingUi ui;
    DedupHooks hooks;
    std::vector<std::function<void()>> bodies;
    std::vector<const NodeArena*> searched;
    std::optional<Groups> next_result = one_group("r");
};

TEST_F(DedupRunTest, SearchesTheShownTreeAndAppliesItsGroups) {
    state.arena = twin_tree("/t");
    // Old groups and a set dedup_done are planted first, so the checks after the start prove that
    // both are cleared at once and not only when the search ends.
    state.dup_groups = std::make_shared<const Groups>(one_group("stale"));
    state.dedup_done = true;
    const auto run = spawn_dedup(ctx());
    ASSERT_TRUE(run);
    EXPECT_TRUE(state.dedup_running);
    EXPECT_FALSE(state.dedup_done);
    EXPECT_EQ(state.dedup_total, 2u);
    EXPECT_EQ(state.dedup_progress, 0u);
    EXPECT_TRUE(state.dup_groups->empty());
    EXPECT_GE(ui.redraws, 1);
    ASSERT_EQ(bodies.size(), 1u);

    poll();  // nothing yet
    EXPECT_TRUE(state.dedup_running);
    // The test writes to the shared counter as a running worker would. The state shows the new
    // value only after the next poll.
    run->progress->store(1);
    poll();
    EXPECT_EQ(state.dedup_progress, 1u);

    bodies[0]();
    poll();
    EXPECT_FALSE(state.dedup_running);
    EXPECT_TRUE(state.dedup_done);
    EXPECT_EQ(*state.dup_groups, one_group("r"));
    EXPECT_EQ(searched, (std::vector<const NodeArena*>{run->tree.get()}));
    EXPECT_EQ(ui.pending(), 0u);  // the loop ended
    for (const auto d : ui.delays()) {
        EXPECT_TRUE(d == std::chrono::milliseconds{0} || d == DEDUP_POLL_INTERVAL);
    }
    // The last poll was queued with the interval, so the loop does wait between polls and does not
    // merely repeat the immediate first one.
    EXPECT_EQ(ui.delays().back(), DEDUP_POLL_INTERVAL);
}

TEST_F(DedupRunTest, ResultsForATreeNoLongerShownAreDropped) {
    state.arena = twin_tree("/t");
    spawn_dedup(ctx());
    poll();
    // A new scan shows another tree (with an equal root) before the search ends.
    state.arena = twin_tree("/t");
    bodies[0]();
    poll();
    EXPECT_FALSE(state.dedup_running);
    EXPECT_FALSE(state.dedup_done);
    EXPECT_TRUE(state.dup_groups->empty());
}

// A live change or a deletion replaces the shown tree with a patched copy of the same scan:
// the search's groups still hold for the paths that copy still has. A new scan does not.
TEST_F(DedupRunTest, ResultsReachAPatchedCopyOfTheSearchedScanFilteredToWhatRemains) {
    DuplicateGroup three;
    three.paths = {"/t/a", "/t/b", "/t/c"};
    three.size = 2000000;
    for (const bool new_scan : {false, true}) {
        SCOPED_TRACE(new_scan);
        // Both groups name /t/b, which is about to be removed. The first keeps two of its three
        // paths and stays a group; the second keeps none, since /t/d was never in the tree.
        next_result = Groups{three, DuplicateGroup{{}, {"/t/b", "/t/d"}, 5, {}}};
        state.arena = twin_tree("/t");
        state.scan_root = "/t";
        state.tree_changed_at = std::chrono::steady_clock::now();
        // Each round looks at bodies[0], so the worker left from the round before has to go.
        bodies.clear();
        spawn_dedup(ctx());
        NodeArena patched = state.arena->clone();
        ASSERT_TRUE(patched.mark_removed("/t/b"));
        state.arena = std::make_shared<const NodeArena>(std::move(patched));
        // The patched tree is the same in both rounds. The later tree_changed_at alone marks it as
        // belonging to a new scan, and the groups are then dropped whole instead of being
        // filtered.
        if (new_scan) state.tree_changed_at = *state.tree_changed_at + std::chrono::seconds(1);
        bodies[0]();
        poll();
        EXPECT_FALSE(state.dedup_running);
        if (new_scan) {
            EXPECT_FALSE(state.dedup_done);
            EXPECT_TRUE(state.dup_groups->empty());
        } else {
            EXPECT_TRUE(state.dedup_done);
            // b went; the group of b and d (never in the tree) is gone with it.
            ASSERT_EQ(state.dup_groups->size(), 1u);
            // /t/c stays although its size in the tree differs from the group's, so the groups are
            // filtered by path alone.
            EXPECT_EQ((*state.dup_groups)[0].paths, (std::vector<std::string>{"/t/a", "/t/c"}));
        }
    }
}

TEST_F(DedupRunTest, AnOlderSearchLeavesANewerOneAlone) {
    state.arena = twin_tree("/t");
    spawn_dedup(ctx());
    poll();
    state.arena = twin_tree("/u");
    spawn_dedup(ctx());
    ASSERT_EQ(bodies.size(), 2u);

    // The poll below runs the tasks of both searches. The first one ends here, and if it cleared
    // dedup_running the second would look finished while its worker is still to run.
    bodies[0]();  // the first search ends while the second runs
    poll();
    EXPECT_TRUE(state.dedup_running);
    EXPECT_TRUE(state.dup_groups->empty());

    next_result = one_group("second");
    bodies[1]();
    poll();
    EXPECT_FALSE(state.dedup_running);
    EXPECT_EQ(*state.dup_groups, one_group("second"));
}

TEST_F(DedupRunTest, AWorkerThatDiesEndsTheSearch) {
    state.arena = twin_tree("/t");
    spawn_dedup(ctx());
    next_result.reset();
    // The body is called on the test's own thread, so an exception that left it would fail the
    // test at this line. It has to be caught inside, and the poll then ends the search without
    // marking it done.
    bodies[0]();
    poll();
    EXPECT_FALSE(state.dedup_running);
    EXPECT_FALSE(state.dedup_done);
    EXPECT_EQ(ui.pending(), 0u);
}

TEST_F(DedupRunTest, CloudTreesTakeTheCloudScansGroupsAndNoTreeDoesNothing) {
    // Without a tree the call returns nothing and leaves the state alone; not even a redraw is
    // asked for.
    EXPECT_FALSE(spawn_dedup(ctx()));
    EXPECT_FALSE(state.dedup_running);
    EXPECT_FALSE(state.dedup_done);
    EXPECT_EQ(ui.redraws, 0);

    state.arena = twin_tree("Dropbox (me)");
    state.drive_kind = DriveKind(DriveKind::Cloud{"Dropbox"});
    state.cloud_dup_groups = one_group("cloud");
    // Leftover counts are planted so that the zeros below show a reset. No worker is started for a
    // cloud tree: the groups are already in cloud_dup_groups and the search is done within the
    // call.
    state.dedup_total = 9;
    state.dedup_progress = 4;
    EXPECT_FALSE(spawn_dedup(ctx()));
    EXPECT_TRUE(bodies.empty());
    EXPECT_TRUE(state.dedup_done);
    EXPECT_FALSE(state.dedup_running);
    EXPECT_EQ(state.dedup_total, 0u);
    EXPECT_EQ(state.dedup_progress, 0u);
    EXPECT_EQ(*state.dup_groups, one_group("cloud"));
    EXPECT_EQ(ui.redraws, 1);
}

TEST(DedupRunRealTest, FindsDuplicatesOnItsOwnThread) {
    testing::TempDir t;
    const std::string content(2 * 1048576, 'k');
    for (const char* n : {"a", "b"}) std::ofstream(t / n, std::ios::binary) << content;
    auto scanned = scanner::fs::scan_root_frac(t.path(), {});
    ASSERT_TRUE(scanned.ok());
    models::state::ScannerState state(models::settings::AppSettings{}, {}, {}, true);
    state.arena = std::make_shared<const NodeArena>(std::move(scanned).value());
    testing::RecordingUi ui;
    // No hooks are given, so the default spawn and worker run: a real thread reads the two equal
    // files of 2 MiB from disk.
    ASSERT_TRUE(spawn_dedup(DedupContext{state, ui}));
    while (ui.pending() > 0) {
        ui.run_scheduled();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(state.dedup_done);
    ASSERT_EQ(state.dup_groups->size(), 1u);
    // The group carries the size of one file, not the sum of both copies.
    EXPECT_EQ((*state.dup_groups)[0].size, content.size());
    EXPECT_EQ(state.dedup_total, 2u);
}

}  // namespace
}  // namespace kestrova::runs::dedup_run
