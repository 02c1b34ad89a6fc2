#include "core/runs/delete_run.h"

#include <gtest/gtest.h>

#include <set>

#include "core/models/reclaim_queue.h"
#include "core/runs/connect_run.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"

namespace kestrova::runs::delete_run {
namespace {

using models::cleanup::CleanupMatch;
using models::dedup::DuplicateGroup;
using models::node::NodeArena;
using utils::disks::DiskEntry;

// /p holds a (1000), b (2000) and the folder proj with a node_modules cache (300) holding
// lib.js (300); /p/keep.bin is a copy of a and b.
TreePtr sample_tree() {
    testing::ArenaBuilder b("/p");
    b.add(0, "a", 1000);
    b.add(0, "b", 2000);
    b.add(0, "keep.bin", 1000);
    const uint32_t proj = b.add(0, "proj", 0, true);
    const uint32_t nm = b.add(proj, "node_modules", 0, true);
    b.add(nm, "lib.js", 300);
    b.add(proj, "main.c", 50);
    return std::make_shared<const NodeArena>(std::move(b.arena));
}

// Worker threads run only when the test says so, on the test's thread; removal is a set of
// paths that "fail" and a record of what was asked.
class DeleteRunTest : public ::testing::Test {
  protected:
    DeleteRunTest() : state(models::settings::AppSettings{}, {}, {}, true) {
        hooks.spawn_batch = [this](std::function<void()> body) {
            batch_bodies.push_back(std::move(body));
            return std::error_code{};
        };
        hooks.spawn_post = [this](std::function<void()> body) {
            post_bodies.push_back(std::move(body));
            return std::error_code{};
        };
        hooks.local_step = [this](const std::string& path) -> std::optional<std::string> {
            removed.push_back(path);
            if (failing.count(path)) return std::string("Read-only file system (os error 30)");
            return std::nullopt;
        };
        hooks.list_disks = [] {
            DiskEntry d;
            d.name = "refreshed";
            return std::vector<DiskEntry>{d};
        };
        state.arena = sample_tree();
        state.scan_root = "/p";
        state.current_path = "/p";
        state.tree_changed_at = std::chrono::steady_clock::now();
        state.cleanup_matches = {CleanupMatch{"node_modules", "/p/proj/node_modules", "npm", "JS", 300, 0},
                                 CleanupMatch{"proj", "/p/proj", "x", "CC", 350, 0}};
        state.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(std::vector<DuplicateGroup>{
            {{1, 1}, {"/p/keep.bin", "/p/a", "/p/b"}, 1000},
            {{2, 2}, {"/p/proj/node_modules/lib.js", "/p/lib-copy.js"}, 300}});
    }
    DeleteContext ctx() { return DeleteContext{state, ui, hooks}; }

    // Runs every worker body queued so far, then the polling tasks until nothing is left but
    // the notices' removal.
    void finish_batch() {
        for (auto& body : batch_bodies) body();
        batch_bodies.clear();
        ui.run_scheduled();  // outcomes
        for (auto& body : post_bodies) body();
        post_bodies.clear();
        ui.run_scheduled();  // post-deletion result
    }

    models::state::ScannerState state;
    testing::RecordingUi ui;
    DeleteHooks hooks;
    std::vector<std::function<void()>> batch_bodies, post_bodies;
    std::vector<std::string> removed;
    std::set<std::string> failing;
};

TEST_F(DeleteRunTest, BatchOfThreeWithOneFailureUpdatesTreeListsVolumesAndNotices) {
    failing = {"/p/b"};
    state.reclaim_queue = {{"/p/a", 1000}, {"/p/b", 2000}, {"/p/proj/node_modules", 0}};
    state.confirm_queue_delete = true;
    const TreePtr before = state.arena;

    auto run = confirm_batch(ctx());
    ASSERT_TRUE(run);
    EXPECT_FALSE(state.confirm_queue_delete);
    EXPECT_TRUE(state.reclaim_queue.empty());
    ASSERT_TRUE(state.delete_progress);
    EXPECT_EQ(state.delete_progress->done, 0u);
    EXPECT_EQ(state.delete_progress->total, 3u);

    finish_batch();
    EXPECT_EQ(removed, (std::vector<std::string>{"/p/a", "/p/b", "/p/proj/node_modules"}));
    EXPECT_FALSE(state.delete_progress);

    // The tree lost a and node_modules (with lib.js) and kept b; the old tree is untouched.
    ASSERT_NE(state.arena, before);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 2000u + 1000u + 50u);
    EXPECT_FALSE(state.arena->find("/p/proj/node_modules"));
    EXPECT_TRUE(state.arena->find("/p/proj"));
    EXPECT_EQ(+before->nodes[before->root].size, 4350u);

    // The cache inside the deleted folder went; the one that merely held it stays as it was.
    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, "/p/proj");
    EXPECT_EQ(state.cleanup_matches[0].size, 350u);
    // The copies group keeps its surviving two; the group left with one path is dropped.
    ASSERT_EQ(state.dup_groups->size(), 1u);
    EXPECT_EQ((*state.dup_groups)[0].paths, (std::vector<std::string>{"/p/keep.bin", "/p/b"}));

    ASSERT_EQ(state.disks.size(), 1u);
    EXPECT_EQ(state.disks[0].name, "refreshed");

    // Freed: a (1000) and the folder queued with size 0, counted as the tree showed it (300).
    ASSERT_TRUE(state.reclaimed_notice);
    EXPECT_EQ(state.reclaimed_notice->bytes, 1300u);
    ASSERT_TRUE(state.failed_notice);
    EXPECT_EQ(state.failed_notice->count, 1u);
    EXPECT_FALSE(state.failed_notice->cloud);
    EXPECT_EQ(state.failed_notice->failures,
              (std::vector<std::pair<std::string, std::string>>{
                  {"/p/b", "Read-only file system (os error 30)"}}));
    EXPECT_EQ(reclaim::batch::failed_notice_text(state.failed_notice->count, false),
              "1 item couldn't be deleted");

    // Both notices go five seconds after the result.
    ASSERT_EQ(ui.pending(), 1u);
    EXPECT_EQ(ui.delays().back(), std::chrono::milliseconds(5000));
    ui.run_scheduled();
    EXPECT_FALSE(state.reclaimed_notice);
    EXPECT_FALSE(state.failed_notice);
}

// An item queued together with a folder holding it frees nothing of its own: the folder's
// size already holds it. When the folder stays, what went inside it counts.
TEST_F(DeleteRunTest, AnItemInsideAnotherQueuedItemIsCountedOnce) {
    const struct {
        std::set<std::string> failing;
        uint64_t freed;
    } cases[] = {
        {{}, 350},                     // proj (350) holds node_modules (300) and lib.js
        {{"/p/proj"}, 300},            // proj stayed: node_modules went
        {{"/p/proj/node_modules"}, 350},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freed);
        state.arena = sample_tree();
        failing = c.failing;
        state.reclaim_queue = {{"/p/proj/node_modules/lib.js", 300}, {"/p/proj/node_modules", 0},
                               {"/p/proj", 0}};
        EXPECT_EQ(models::reclaim_queue::summary_text(state), "3 items — 350 B");
        ASSERT_TRUE(confirm_batch(ctx()));
        finish_batch();
        ASSERT_TRUE(state.reclaimed_notice);
        EXPECT_EQ(state.reclaimed_notice->bytes, c.freed);
        ui.run_scheduled();  // the notices go
    }
}

TEST_F(DeleteRunTest, SecondBatchIsRefusedWhileOneRunsAndTheQueueIsKept) {
    auto first = spawn_batch_delete(ctx(), {{"/p/a", 1000}});
    ASSERT_TRUE(first);
    EXPECT_FALSE(spawn_batch_delete(ctx(), {{"/p/b", 2000}}));
    EXPECT_FALSE(spawn_batch_delete(ctx(), {}));

    // Confirming while the batch runs leaves the queue as it is.
    state.reclaim_queue = {{"/p/b", 2000}};
    state.confirm_queue_delete = true;
    EXPECT_FALSE(confirm_batch(ctx()));
    EXPECT_FALSE(state.confirm_queue_delete);
    EXPECT_EQ(state.reclaim_queue.size(), 1u);

    finish_batch();
    EXPECT_EQ(removed, (std::vector<std::string>{"/p/a"}));
    // Queued during the batch and not deleted: still queued.
    EXPECT_EQ(state.reclaim_queue.size(), 1u);
    EXPECT_FALSE(state.failed_notice);
    ASSERT_TRUE(state.reclaimed_notice);
    EXPECT_EQ(state.reclaimed_notice->bytes, 1000u);
}

TEST_F(DeleteRunTest, ProgressCountsOutcomesAsTheyArrive) {
    hooks.spawn_batch = [](std::function<void()>) { return std::error_code{}; };  // never runs
    auto run = spawn_batch_delete(ctx(), {{"/p/a", 1}, {"/p/b", 2}, {"/p/keep.bin", 3}});
    ASSERT_TRUE(run);
    run->outcomes->send({"/p/a", std::nullopt});
    run->outcomes->send({"/p/b", std::string("busy")});
    ui.run_scheduled();
    ASSERT_TRUE(state.delete_progress);
    EXPECT_EQ(state.delete_progress->done, 2u);
    // The worker ends without the third outcome: that item counts as failed, not deleted.
    run->outcomes->close();
    ui.run_scheduled();
    EXPECT_FALSE(state.delete_progress);
    ASSERT_EQ(post_bodies.size(), 1u);
    post_bodies[0]();
    ui.run_scheduled();
    ASSERT_TRUE(state.failed_notice);
    EXPECT_EQ(state.failed_notice->count, 2u);
    EXPECT_EQ(state.failed_notice->failures.back().second, std::string(WORKER_ENDED));
    EXPECT_EQ(state.reclaimed_notice->bytes, 1u);
    EXPECT_TRUE(state.arena->find("/p"));
}

TEST_F(DeleteRunTest, NewScanDuringTheBatchWinsButVolumesAndNoticesUpdate) {
    spawn_batch_delete(ctx(), {{"/p/a", 1000}});
    // A rescan replaces the tree while the batch runs.
    const TreePtr fresh = sample_tree();
    state.arena = fresh;
    state.tree_changed_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    state.cleanup_matches.clear();
    finish_batch();
    EXPECT_EQ(state.arena, fresh);
    EXPECT_EQ(+state.arena->nodes[0].size, 4350u);
    EXPECT_TRUE(state.cleanup_matches.empty());
    EXPECT_EQ(state.disks.at(0).name, "refreshed");
    ASSERT_TRUE(state.reclaimed_notice);
}

TEST_F(DeleteRunTest, TreePatchedByLiveChangesMeanwhileStillHasItsListsFiltered) {
    state.reclaim_queue = {{"/p/proj", 350}};
    auto run = confirm_batch(ctx());
    // A live patch of the same scan replaces the tree object.
    const TreePtr patched = std::make_shared<const NodeArena>(state.arena->clone());
    for (auto& body : batch_bodies) body();
    ui.run_scheduled();
    state.arena = patched;
    // Queued during the batch: one inside the deleted folder, one elsewhere.
    state.reclaim_queue = {{"/p/proj/main.c", 50}, {"/p/a", 1000}};
    state.current_path = "/p/proj/node_modules";
    for (auto& body : post_bodies) body();
    ui.run_scheduled();

    EXPECT_EQ(state.arena, patched);  // the live updates mark the entries themselves
    EXPECT_TRUE(state.cleanup_matches.empty());
    ASSERT_EQ(state.dup_groups->size(), 1u);
    EXPECT_EQ(state.reclaim_queue.size(), 1u);
    EXPECT_EQ(state.reclaim_queue[0].path, "/p/a");
    EXPECT_EQ(state.current_path, "/p");
}

// In either mode: a cloud item goes its provider's way, never to the local removal or the
// local Trash, and the notices are those of a cloud batch.
TEST_F(DeleteRunTest, CloudTreeNeverReachesTheLocalRemoval) {
    hooks.trash_step = hooks.local_step;
    state.drive_kind = utils::disks::DriveKind(utils::disks::DriveKind::Cloud{"Dropbox"});
    state.scan_root = "Dropbox (ann)";
    struct Case {
        bool account;
        std::string_view text;
    } cases[] = {{true, reclaim::batch::NOT_IN_ACCOUNT},
                 {false, reclaim::batch::CLOUD_ACCOUNT_MISSING}};
    for (const auto mode : {reclaim::batch::DeletionMode::Permanent, reclaim::batch::DeletionMode::Trash}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            state.cloud_accounts.clear();
            if (c.account) {
                cloud::accounts::CloudAccount acc;
                acc.provider = cloud::accounts::CloudProvider::Dropbox;
                acc.display_name = "ann";
                state.cloud_accounts.push_back(acc);
            }
            spawn_batch_delete(ctx(), {{"Dropbox (ann)/x", 5}, {"Dropbox (ann)/y", 6}}, mode);
            finish_batch();
            EXPECT_TRUE(removed.empty());
            ASSERT_TRUE(state.failed_notice);
            EXPECT_TRUE(state.failed_notice->cloud);
            EXPECT_FALSE(state.failed_notice->trashed);
            EXPECT_EQ(state.failed_notice->failures.at(0).second, std::string(c.text));
            EXPECT_EQ(reclaim::batch::failed_notice_text(2, true),
                      "2 items couldn't be deleted — reconnect the account & retry");
            ui.run_scheduled();  // notices go
        }
    }
}

// Disconnecting the account of the shown drive takes everything of its tree along: nothing is
// left queued, and paths of a drive whose account has gone still never reach the local
// removal once the state no longer says the tree is a cloud drive's.
TEST_F(DeleteRunTest, DisconnectingTheShownAccountLeavesNothingForTheLocalRemoval) {
    cloud::accounts::CloudAccount ann;
    ann.provider = cloud::accounts::CloudProvider::Dropbox;
    ann.display_name = "ann";
    state.cloud_accounts = {ann};
    state.drive_kind = utils::disks::DriveKind(utils::disks::DriveKind::Cloud{"Dropbox"});
    state.scan_root = "Dropbox (ann)";
    state.current_path = "Dropbox (ann)";
    state.selected_path = "Dropbox (ann)/x";
    state.other_arena = state.arena;
    state.cleanup_matches = {CleanupMatch{"node_modules", "Dropbox (ann)/node_modules", "npm", "JS", 3, 0}};
    state.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(
        std::vector<DuplicateGroup>{{{1, 1}, {"Dropbox (ann)/x", "Dropbox (ann)/y"}, 5}});
    state.dedup_done = true;
    const std::vector<models::state::ReclaimItem> queued{{"Dropbox (ann)/x", 5}, {"Dropbox (ann)/y", 6}};
    state.reclaim_queue = queued;

    connect_run::CloudActionHooks cloud_hooks;
    cloud_hooks.save_list = [](const std::vector<cloud::accounts::CloudAccount>&) {};
    connect_run::ask_disconnect(state, ann);
    connect_run::confirm_disconnect(state, cloud_hooks);
    EXPECT_TRUE(state.reclaim_queue.empty());
    EXPECT_FALSE(state.arena);
    EXPECT_FALSE(state.other_arena);
    EXPECT_FALSE(state.selected_path);
    EXPECT_TRUE(state.cleanup_matches.empty());
    EXPECT_TRUE(state.dup_groups->empty());
    EXPECT_FALSE(state.dedup_done);

    // Had any of them survived: the batch fails each, and nothing is removed.
    spawn_batch_delete(ctx(), queued);
    finish_batch();
    EXPECT_TRUE(removed.empty());
    ASSERT_TRUE(state.failed_notice);
    ASSERT_EQ(state.failed_notice->failures.size(), 2u);
    EXPECT_EQ(state.failed_notice->failures[1].second, std::string(reclaim::batch::CLOUD_ACCOUNT_MISSING));
}

}  // namespace
}  // namespace kestrova::runs::delete_run
