/*
 * Takes scans through their whole cycle: a start function marks the state and launches a worker,
 * poll_scan picks up what the worker sent, and apply_scan_result puts it into the state, the cache
 * and the save and history hooks. The fixture swaps the hooks that would write files or search for
 * developer caches for recorders. Where timing matters, a worker waits on a gate or a held walk,
 * so that a test can supersede or cancel a run at a known point. Other tests call begin_scan and
 * the progress helpers directly, without a run.
 */
#include "core/runs/scan_run.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/held_walk.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::scan_run {
namespace {

using namespace std::chrono_literals;
using models::cache::ScanCache;
using models::cleanup::CleanupMatch;
using models::node::NodeArena;
using models::state::Page;
using scanner::error::ScanError;
using utils::disks::DiskEntry;
using utils::disks::DriveKind;
using Tree = std::shared_ptr<const NodeArena>;

constexpr uint64_t MiB = 1024 * 1024;

// Gives the tree in the shared form that the state and the cache hold, so tests can compare
// pointers to tell whether a tree was kept, reused or replaced.
Tree small_tree(const std::string& root) {
    testing::ArenaBuilder b(root);
    b.add(0, "f", 10);
    return std::make_shared<const NodeArena>(std::move(b.arena));
}

// The same content as small_tree, but as the successful result a worker would send;
// apply_scan_result still has to turn it into a shared tree.
ScanResult fake_result(const std::string& root) {
    testing::ArenaBuilder b(root);
    b.add(0, "f", 10);
    return std::move(b.arena);
}

// 2,000 bytes in four folders of five files: the held walk cuts at least one folder short.
void make_four_folders(const testing::TempDir& dir) {
    for (int d = 0; d < 4; ++d) {
        dir.mkdir("d" + std::to_string(d));
        for (int f = 0; f < 5; ++f) dir.file("d" + std::to_string(d) + "/f" + std::to_string(f), 100);
    }
}

// Also records the calls of the history hook, which takes the same four arguments.
struct SaveCall {
    Tree tree;
    std::string path;
    uint64_t seconds;
    SizeBasis basis;
};

struct FinderCall {
    Tree tree;
    models::settings::EcosystemSet disabled;
    bool cleanup_running;  // as the finder saw it
};

class ScanRunTest : public ::testing::Test {
  protected:
    ScanRunTest() {
        // Nothing here may write to the real application-support folder.
        hooks.save = [this](Tree t, std::string p, uint64_t s, SizeBasis b) {
            saves.push_back({std::move(t), std::move(p), s, b});
        };
        hooks.find_cleanup = [this](const ScanContext& c, Tree t,
                                    models::settings::EcosystemSet disabled) {
            finds.push_back({std::move(t), std::move(disabled), c.state.cleanup_running});
        };
    }

    // The context holds its own copy of the hooks as they are at this moment, so a test must set
    // hooks.worker or hooks.spawn before the call that starts the run.
    ScanContext ctx() { return ScanContext{state, cache, ui, hooks}; }

    // Calls the step until the run is done. Bounded so that a broken run fails instead of
    // hanging.
    void drive(ScanRun& run) {
        // Steps the run directly instead of running the tasks queued on the UI, which lets a test
        // finish one of two runs and look at the state in between. At 1 ms a step the bound is at
        // least ten minutes.
        const ScanContext c = ctx();
        for (int i = 0; i < 600000; ++i) {
            if (poll_scan(run, c) == Poll::Done) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the scan of " << run.path << " never finished";
    }

    models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
    ScanCache cache;
    testing::RecordingUi ui;
    ScanHooks hooks;
    std::vector<SaveCall> saves;
    std::vector<FinderCall> finds;
    testing::TempDir dir;
};

TEST_F(ScanRunTest, UncachedPathIsScannedAppliedCachedAndSearched) {
    dir.mkdir("sub");
    dir.file("a.txt", 1000);
    // At 60 MiB this file is over the 50 MiB from which an item is shown as the current one, while
    // a.txt is not. That makes the current name at the end predictable whatever the order of the
    // walk.
    dir.file("sub/disk.img", 60 * MiB);
    state.settings.disabled_ecosystems = {"RS"};
    state.disks = {{"Data", dir.path(), "EXT4", DriveKind::Local{}, 0, 0}};

    const auto run = start_scan(ctx(), dir.path());
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(state.scanning);
    // The page moves to Volumes while the scan runs and to Chart once its result is applied.
    EXPECT_EQ(state.page, Page::Volumes);
    // The state shares the run's counters, so the progress view reads what the worker writes; the
    // pointer is dropped when the scan ends.
    EXPECT_EQ(state.live, run->handle.live());
    EXPECT_EQ(state.drive_kind, DriveKind(DriveKind::Local{}));

    drive(*run);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 1000 + 60 * MiB);
    EXPECT_FALSE(state.scanning);
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.page, Page::Chart);
    EXPECT_EQ(state.live, nullptr);
    EXPECT_EQ(state.current_path, state.arena->path_of(state.arena->root));
    EXPECT_EQ(state.last_stats, state.arena->stats);
    EXPECT_TRUE(state.scanned_at && state.tree_changed_at && state.chart_transition_at);

    const auto* cached = cache.lookup(dir.path());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->arena, state.arena);
    EXPECT_EQ(cached->scanned_at, *state.scanned_at);
    EXPECT_TRUE(saves.empty()) << "only trees of \"/\" are saved";

    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].tree, state.arena);
    EXPECT_EQ(finds[0].disabled, models::settings::EcosystemSet{"RS"});
    EXPECT_TRUE(finds[0].cleanup_running);
    EXPECT_TRUE(state.cleanup_running);

    // The walk's progress reached the run's counters.
    const auto& live = *run->handle.live();
    // The two files are counted here; the folder sub is not.
    EXPECT_EQ(live.items.load(), 2u);
    EXPECT_EQ(live.bytes.load(), 1000 + 60 * MiB);
    EXPECT_EQ(live.current(), "disk.img");
}

TEST_F(ScanRunTest, CachedPathOpensAtOnceWithoutAThread) {
    const std::string path = dir.path();
    const Tree cached = small_tree(path);
    const auto scanned_at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    cache.insert(path, cached, scanned_at);
    const CleanupMatch match{"node_modules", path + "/node_modules", "Node.js packages", "JS", 5,
                             0xD4A017};
    // The matches are stored beside the cached tree, so opening it brings them back without a new
    // search and cleanup_running ends up false.
    cache.set_cleanup(path, {match});
    // The mount path ends in a slash, and the scan is started below with /. appended. Both the
    // disk and the cached tree must still be found, while scan_root keeps the path as it was
    // given.
    state.disks = {{"Share", path + "/", "NFS4", DriveKind::Network{"NFS", "srv:/x"}, 0, 0}};
    // Left over from whatever was shown before.
    state.arena = small_tree("/elsewhere");
    state.other_arena = small_tree("/elsewhere/Other");
    state.error = "earlier failure";
    state.reclaim_queue = {{"/elsewhere/f", 10}};
    state.cleanup_running = true;
    int spawned = 0;
    // Counts starts and drops the body, so a thread started by mistake shows up in the count
    // without walking anything.
    hooks.spawn = [&spawned](std::function<void()>) {
        ++spawned;
        return std::error_code{};
    };

    EXPECT_EQ(start_scan(ctx(), path + "/."), nullptr);
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(ui.pending(), 0u);
    EXPECT_GT(ui.redraws, 0);
    EXPECT_EQ(state.arena, cached);
    EXPECT_EQ(state.other_arena, nullptr);
    EXPECT_EQ(state.page, Page::Chart);
    EXPECT_EQ(state.scan_root, path + "/.");
    EXPECT_EQ(state.current_path, path + "/.");
    EXPECT_EQ(state.scanned_at, scanned_at);
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(state.drive_kind, DriveKind(DriveKind::Network{"NFS", "srv:/x"}));
    EXPECT_FALSE(state.error);
    EXPECT_TRUE(state.reclaim_queue.empty());
    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, match.path);
    EXPECT_FALSE(state.cleanup_running);
    EXPECT_TRUE(state.tree_changed_at);
}

TEST_F(ScanRunTest, RescanAlwaysStartsAThread) {
    dir.file("a.txt", 7);
    const Tree cached = small_tree(dir.path());
    cache.insert(dir.path(), cached, std::chrono::system_clock::time_point{});
    state.disks = {{"Data", dir.path(), "EXT4", DriveKind::Local{}, 0, 0}};

    // The cached tree holds 10 bytes and the folder on disk 7, so the size checked below shows
    // that the tree came from a walk.
    const auto run = start_fresh_scan(ctx(), dir.path());
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(state.drive_kind, DriveKind(DriveKind::Local{}));
    drive(*run);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_NE(state.arena, cached);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 7u);
    EXPECT_EQ(cache.lookup(dir.path())->arena, state.arena);
}

TEST_F(ScanRunTest, OnlyTreesOfPathsWithoutParentAreSaved) {
    // Two slashes still name the root. The cloud title contains no slash at all, yet must not be
    // taken for a path without a parent.
    const struct {
        const char* path;
        bool saved;
    } cases[] = {
        {"/", true},
        {"//", true},
        {"/home/ana", false},
        {"/Volumes/Data", false},
        {"Dropbox (ann@example.com)", false},  // a cloud scan's title
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        saves.clear();
        // The result is applied to the state only when its path is the shown root; otherwise it
        // would just be cached and state.arena would not match.
        state.scan_root = c.path;
        // The scan time is taken inside the call, so it is bracketed by two clock readings. All
        // are cut to whole seconds, which is why equality is allowed at both ends.
        const auto before = std::chrono::system_clock::now();
        EXPECT_TRUE(apply_scan_result(ctx(), c.path, fake_result(c.path)));
        const auto after = std::chrono::system_clock::now();
        const auto* cached = cache.lookup(c.path);
        ASSERT_NE(cached, nullptr) << "every tree is cached";
        EXPECT_EQ(cached->arena, state.arena);
        if (!c.saved) {
            EXPECT_TRUE(saves.empty());
            continue;
        }
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].tree, state.arena);
        EXPECT_EQ(saves[0].path, c.path);
        const auto secs = [](auto t) {
            return static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
        };
        EXPECT_GE(saves[0].seconds, secs(before));
        EXPECT_LE(saves[0].seconds, secs(after));
    }
}

TEST_F(ScanRunTest, TheSizeBasisSettingPicksTheWalkTheCachedTreeAndTheSavedFile) {
    dir.file("sparse.img", 60 * MiB);  // no blocks: 60 MiB apparent, nothing on disk
    const uint64_t apparent = 60 * MiB;
    // Apparent sizes first, as by default.
    auto run = start_scan(ctx(), dir.path());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->handle.live()->basis, SizeBasis::Apparent);
    drive(*run);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_EQ(state.arena_basis, SizeBasis::Apparent);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, apparent);
    EXPECT_EQ(follow_size_basis(ctx()), nullptr) << "the shown tree already has the wanted basis";

    // Switched: the cached apparent tree is not reused, a walk of sizes on disk runs.
    state.settings.size_on_disk = true;
    // The flag is set by hand to stand for a running scan. With the setting already switched, it
    // is the only thing that keeps follow_size_basis from starting a walk.
    state.scanning = true;  // nothing is replaced while a scan runs
    EXPECT_EQ(follow_size_basis(ctx()), nullptr);
    state.scanning = false;
    run = follow_size_basis(ctx());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->handle.live()->basis, SizeBasis::OnDisk);
    drive(*run);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_EQ(state.arena_basis, SizeBasis::OnDisk);
    // Only less-than is checked, because the space taken on disk depends on the file system.
    EXPECT_LT(+state.arena->nodes[state.arena->root].size, apparent);
    ASSERT_NE(cache.lookup(dir.path(), SizeBasis::OnDisk), nullptr);
    EXPECT_EQ(cache.lookup(dir.path(), SizeBasis::OnDisk)->arena, state.arena);
    // The cache keeps one tree per path: storing the on-disk tree pushed out the apparent one.
    EXPECT_EQ(cache.lookup(dir.path(), SizeBasis::Apparent), nullptr);
    // Reopened under the same basis: from the cache, no thread.
    EXPECT_EQ(start_scan(ctx(), dir.path()), nullptr);
    EXPECT_EQ(state.arena_basis, SizeBasis::OnDisk);

    // Back to apparent sizes: the cache holds only the other basis now, so it walks again.
    state.settings.size_on_disk = false;
    run = follow_size_basis(ctx());
    ASSERT_NE(run, nullptr);
    drive(*run);
    EXPECT_EQ(state.arena_basis, SizeBasis::Apparent);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, apparent);

    // A cloud tree only has apparent sizes: switching leaves it shown.
    state.settings.size_on_disk = true;
    // The setting and the shown basis differ again at this point, so the drive kind is the only
    // reason for starting nothing.
    state.drive_kind = DriveKind(DriveKind::Cloud{"Dropbox"});
    EXPECT_EQ(follow_size_basis(ctx()), nullptr);
    EXPECT_EQ(state.arena_basis, SizeBasis::Apparent);

    // A saved scan of "/" carries its basis to the saver.
    state.scan_root = "/";
    saves.clear();
    // The basis is passed explicitly here and must reach the saver, the state and the cache key
    // alike.
    EXPECT_TRUE(apply_scan_result(ctx(), "/", fake_result("/"), SizeBasis::OnDisk));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].basis, SizeBasis::OnDisk);
    EXPECT_EQ(state.arena_basis, SizeBasis::OnDisk);
    EXPECT_EQ(cache.lookup("/", SizeBasis::OnDisk)->arena, state.arena);
}

// A superseded run is cancelled; a complete tree it sends all the same (its walk ended before
// the cancel) is only cached.
TEST_F(ScanRunTest, ResultForARootNoLongerShownIsOnlyCached) {
    dir.mkdir("first");
    dir.mkdir("second");
    dir.file("first/f", 3);
    dir.file("second/g", 5);
    const Tree old = small_tree("/old");
    state.arena = old;

    // Holds the first worker back until the second scan has been started. The worker captures a
    // shared_future because a std::function needs a copyable callable and a plain future cannot be
    // copied.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> superseded = gate->get_future().share();
    hooks.worker = [superseded](const std::string& path, ScanLive& live, ScanSender sender) {
        superseded.wait();
        EXPECT_EQ(live.cancel.load(), models::scan_cancel::Cancel::Discard);
        // Walks without looking at the cancel flag, so a complete tree arrives from a run that was
        // already cancelled.
        sender.set_value(scanner::fs::scan_root_frac(path, {}));
    };
    const auto first = spawn_scan(dir / "first", std::nullopt, ctx());
    // The second run needs the real walk; with the gated worker still in place it would wait on
    // the same gate and expect to be cancelled.
    hooks.worker = walk_worker;
    const auto second = spawn_scan(dir / "second", std::nullopt, ctx());
    // Opened only after the second start, so that the first worker is sure to find its cancel flag
    // set to Discard.
    gate->set_value();
    drive(*first);
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(state.scan_root, dir / "second");
    EXPECT_EQ(state.arena, old) << "the previous tree stays until the shown scan ends";
    EXPECT_EQ(state.live, second->handle.live());
    EXPECT_EQ(state.page, Page::Volumes);
    EXPECT_FALSE(state.chart_transition_at);
    // The tree was complete, so it is worth keeping for the next time this folder is opened, even
    // though the state ignores it.
    ASSERT_NE(cache.lookup(dir / "first"), nullptr);
    EXPECT_EQ(
        +cache.lookup(dir / "first")->arena->nodes[cache.lookup(dir / "first")->arena->root].size,
        3u);

    drive(*second);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 5u);
    EXPECT_FALSE(state.scanning);
}

TEST_F(ScanRunTest, FailingScanOfTheShownRootClearsTheTreeAndShowsTheError) {
    const std::string file = dir.file("plain.txt", 1);
    const std::string missing = dir / "missing";
    const struct {
        std::string path;
        std::string error;
        bool whole;  // false: error is the start of a longer text (the system's message)
    } cases[] = {
        {missing, "I/O error at " + missing + ": ", false},
        {file, "Not a directory: " + file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        state.arena = small_tree("/old");
        state.other_arena = small_tree("/old/Other");
        finds.clear();
        // spawn_scan is called directly with a path that cannot be walked, and the failure comes
        // back through the worker like any other result.
        const auto run = spawn_scan(c.path, std::nullopt, ctx());
        EXPECT_NE(state.arena, nullptr) << "kept while the scan runs";
        drive(*run);
        EXPECT_EQ(state.arena, nullptr);
        EXPECT_EQ(state.other_arena, nullptr);
        ASSERT_TRUE(state.error);
        if (c.whole) {
            EXPECT_EQ(*state.error, c.error);
        } else {
            // The system's own message depends on the platform, so only the part before it is
            // compared.
            EXPECT_EQ(state.error->rfind(c.error, 0), 0u) << *state.error;
            EXPECT_GT(state.error->size(), c.error.size()) << "the system's message follows";
        }
        EXPECT_FALSE(state.scanning);
        // A failure ends the scan as fully as a success: the page changes, the time is set and the
        // counters are dropped. What is missing is a tree, a cache entry and a search.
        EXPECT_EQ(state.page, Page::Chart);
        EXPECT_TRUE(state.scanned_at);
        EXPECT_EQ(state.live, nullptr);
        EXPECT_FALSE(state.cleanup_running);
        EXPECT_TRUE(finds.empty()) << "no tree, no search";
        EXPECT_EQ(cache.lookup(c.path), nullptr);
    }
}

TEST_F(ScanRunTest, FailingScanOfARootNoLongerShownLeavesTheErrorAlone) {
    const Tree shown = small_tree("/shown");
    cache.insert("/shown", shown, std::chrono::system_clock::now());
    const auto run = spawn_scan(dir / "missing", std::nullopt, ctx());
    // Opening a cached root starts no thread, but it makes the run above a superseded one.
    ASSERT_EQ(start_scan(ctx(), "/shown"), nullptr);
    // Planted after the switch, so that anything the late failure wrote or cleared would show.
    state.error = "message of another run";

    drive(*run);
    EXPECT_EQ(state.error, "message of another run");
    EXPECT_EQ(state.arena, shown);
    EXPECT_EQ(state.scan_root, "/shown");
    EXPECT_FALSE(state.scanning);
}

TEST_F(ScanRunTest, ThreadEndingWithoutAResult) {
    // Both workers let go of the sender without a value, one by returning and one by throwing. The
    // exception has to be caught on the scan thread, since one that leaves a thread's function
    // ends the process.
    const struct {
        const char* name;
        ScanWorker worker;
    } cases[] = {
        {"returns without sending", [](const std::string&, ScanLive&, ScanSender) {}},
        {"throws",
         [](const std::string&, ScanLive&, ScanSender) { throw std::runtime_error("walk broke"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks.worker = c.worker;

        // Still the shown scan: it ends with a message.
        const auto shown = spawn_scan("/scanned", std::nullopt, ctx());
        // Planted to see that this ending clears the status line too.
        state.status = "stale status";
        drive(*shown);
        EXPECT_EQ(state.error, std::string(SCAN_ENDED_UNEXPECTEDLY));
        EXPECT_FALSE(state.scanning);
        EXPECT_FALSE(state.status);
        EXPECT_EQ(state.live, nullptr);

        // Superseded: nothing changes.
        const auto old = spawn_scan("/old", std::nullopt, ctx());
        cache.insert("/now", small_tree("/now"), std::chrono::system_clock::now());
        // Opening the cached root also clears the error from the first half of the loop, so the
        // check after the drive would catch a message from the old run.
        ASSERT_EQ(start_scan(ctx(), "/now"), nullptr);
        drive(*old);
        EXPECT_FALSE(state.error);
        EXPECT_EQ(state.scan_root, "/now");
        EXPECT_NE(state.arena, nullptr);
    }
}

TEST_F(ScanRunTest, ThreadThatCannotStartGivesAnIoErrorAtOnce) {
    hooks.spawn = [](std::function<void()>) {
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    };
    // A run is returned even though no thread started; its first step reports Done, so callers
    // need no separate path for this failure.
    const auto run = spawn_scan("/data", std::nullopt, ctx());
    EXPECT_EQ(poll_scan(*run, ctx()), Poll::Done);
    // With the error number, as every other system failure says it.
    EXPECT_EQ(state.error, "I/O error at /data: failed to spawn scan thread: " +
                               std::generic_category().message(EAGAIN) + " (os error 11)");
    EXPECT_FALSE(state.scanning);
}

TEST_F(ScanRunTest, WorkerRunsOnANamedThreadWhileTheStepWaits) {
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    // Shared with the worker, which writes it before it sends its result; the test reads it only
    // after the run is done.
    auto name = std::make_shared<std::string>();
    hooks.worker = [opened, name](const std::string& path, ScanLive&, ScanSender sender) {
        // Linux limits a thread name to 15 characters and a terminating null; kestrova-scan has 13
        // and fits.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        *name = buf;
        opened.wait();
        sender.set_value(utils::err(ScanError::not_a_directory(path)));
    };
    const auto run = spawn_scan("/gated", std::nullopt, ctx());

    // Read after the start, so that only the redraw of the polling step itself is counted.
    const int redraws = ui.redraws;
    // The worker cannot send before the gate opens, so this step is certain to find no result.
    EXPECT_EQ(poll_scan(*run, ctx()), Poll::Pending);
    EXPECT_EQ(ui.redraws, redraws + 1) << "a waiting step redraws for the progress view";
    EXPECT_TRUE(state.scanning);

    gate->set_value();
    drive(*run);
    EXPECT_EQ(*name, "kestrova-scan");
    EXPECT_EQ(state.error, "Not a directory: /gated");
}

TEST_F(ScanRunTest, TheUiDrivesTheStepEvery100Milliseconds) {
    dir.file("f", 9);
    const auto run = spawn_scan(dir.path(), std::nullopt, ctx());
    // Here the tasks queued on the UI do the stepping. The loop ends when nothing is pending,
    // which also shows that a finished run stops scheduling itself.
    for (int i = 0; i < 600000 && ui.pending() > 0; ++i) {
        ui.run_scheduled();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(state.arena, nullptr);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 9u);
    const auto delays = ui.delays();
    ASSERT_FALSE(delays.empty());
    // The first step is queued without a delay and each later one a full interval after the step
    // before it.
    EXPECT_EQ(delays.front(), 0ms);
    for (size_t i = 1; i < delays.size(); ++i) EXPECT_EQ(delays[i], SCAN_POLL_INTERVAL);
}

TEST_F(ScanRunTest, AsyncStartKeepsThePage) {
    // The body is dropped and nothing polls in this test, so both scans stay unfinished and only
    // the effect of the start calls on the page is seen.
    hooks.spawn = [](std::function<void()>) { return std::error_code{}; };
    state.page = Page::Settings;
    spawn_scan_async("/a", std::nullopt, ctx());
    EXPECT_EQ(state.page, Page::Settings);
    EXPECT_TRUE(state.scanning);
    spawn_scan("/b", std::nullopt, ctx());
    EXPECT_EQ(state.page, Page::Volumes);
}

// Cancel (and Escape, which calls the same) while the walk is held mid-way: what was shown
// before the scan is back at once, untouched, and the run then ends without caching, saving
// or searching anything, whichever way its walk ends.
TEST_F(ScanRunTest, CancelPutsBackWhatWasShownAndKeepsNothingOfTheRun) {
    make_four_folders(dir);
    // A rescan is the harder case: the old root and the scanned root are the same path, so
    // comparing paths cannot tell the restored tree from the run's own result.
    for (const bool rescan : {false, true}) {
        SCOPED_TRACE(rescan ? "a rescan of the shown root" : "another root");
        const std::string old_root = rescan ? dir.path() : "/old";
        const Tree old = small_tree(old_root);
        const Tree other = small_tree("/other");
        state.arena = old;
        state.other_arena = other;
        state.scan_root = old_root;
        state.current_path = old_root + "/f";
        state.selected_path = old_root + "/f";
        state.page = Page::Chart;
        state.reclaim_queue = {{old_root + "/f", 10}};
        state.cleanup_matches = models::cleanup::CleanupMatches(std::vector<CleanupMatch>(1));
        // An hour in the past, so a time set anew during the scan or the cancel could not equal it
        // by chance.
        const auto changed_at = std::chrono::steady_clock::now() - 1h;
        state.tree_changed_at = changed_at;
        const auto matches = state.cleanup_matches;

        testing::HeldWalk held;
        hooks.worker = held.worker();
        const auto run = start_fresh_scan(ctx(), dir.path());
        ASSERT_TRUE(held.wait());
        EXPECT_TRUE(state.reclaim_queue.empty()) << "a scan's start empties the lists of the tree";
        // Kept here because cancelling clears state.live, and the cancel flag is still to be read.
        const auto live = state.live;

        // With false the walked part is thrown away and the former view comes back within this
        // call, without waiting for the worker to stop.
        ASSERT_TRUE(cancel_scan(ctx(), false));
        EXPECT_EQ(live->cancel.load(), models::scan_cancel::Cancel::Discard);
        EXPECT_FALSE(state.scanning);
        EXPECT_EQ(state.live, nullptr);
        EXPECT_EQ(state.arena, old);
        EXPECT_EQ(state.other_arena, other);
        EXPECT_EQ(state.scan_root, old_root);
        EXPECT_EQ(state.current_path, old_root + "/f");
        EXPECT_EQ(state.selected_path, old_root + "/f");
        EXPECT_EQ(state.page, Page::Chart);
        EXPECT_EQ(state.tree_changed_at, changed_at);
        EXPECT_EQ(state.reclaim_queue.size(), 1u);
        EXPECT_EQ(state.cleanup_matches.size(), matches.size());
        // The saved view is used up by the cancel; a leftover could later bring back an outdated
        // tree.
        EXPECT_EQ(state.before_scan, nullptr);

        // The worker is still to end. Its late result must not disturb the restored view, even
        // where its path equals the shown root.
        drive(*run);
        EXPECT_EQ(state.arena, old);
        EXPECT_EQ(state.current_path, old_root + "/f");
        EXPECT_FALSE(state.error);
        EXPECT_EQ(cache.lookup(dir.path()), nullptr);
        EXPECT_TRUE(saves.empty());
        EXPECT_TRUE(finds.empty());
        EXPECT_FALSE(cancel_scan(ctx(), false)) << "no scan runs any more";
    }
}

// "Show what was scanned": the part walked is shown marked cancelled, never cached, saved or
// searched for developer caches; a Rescan then scans the whole folder again.
TEST_F(ScanRunTest, TheScannedPartIsShownMarkedCancelledAndKeptNowhere) {
    make_four_folders(dir);
    state.arena = small_tree("/old");
    testing::HeldWalk held;
    hooks.worker = held.worker();
    const auto run = start_scan(ctx(), dir.path());
    ASSERT_TRUE(held.wait());
    // With true the walk is asked to stop and hand over what it has, so the state changes only
    // once that result is polled.
    ASSERT_TRUE(cancel_scan(ctx(), true));
    EXPECT_TRUE(state.scanning) << "the progress view stays until the part arrives";
    drive(*run);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_TRUE(state.arena->stats.cancelled);
    // The whole folder holds 4 × 5 × 100 = 2000 bytes, and the held walk leaves some of it out.
    EXPECT_LT(+state.arena->nodes[state.arena->root].size, 2000u);
    EXPECT_EQ(state.scan_root, dir.path());
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(state.page, Page::Chart);
    EXPECT_EQ(cache.lookup(dir.path()), nullptr);
    EXPECT_TRUE(finds.empty());
    EXPECT_FALSE(state.cleanup_running);

    // Opening it again scans it again, and Rescan's tree is whole and cached.
    hooks.worker = walk_worker;
    // Even start_scan, which prefers a cached tree, has to start a thread, because the cancelled
    // part was not stored.
    const auto again = start_scan(ctx(), dir.path());
    ASSERT_NE(again, nullptr);
    drive(*again);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_FALSE(state.arena->stats.cancelled);
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 2000u);
    ASSERT_NE(cache.lookup(dir.path()), nullptr);
    // This one search belongs to the complete scan; the cancelled part started none.
    EXPECT_EQ(finds.size(), 1u);
}

// A tree marked cancelled is never cached nor saved, not even for "/"; a complete one is.
TEST_F(ScanRunTest, ATreeMarkedCancelledIsNeverCachedOrSaved) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        saves.clear();
        // The complete case runs first and stores a tree for the same path, so without a new cache
        // the cancelled case would find that entry.
        cache = ScanCache{};
        state.scan_root = "/";
        state.scanning = true;
        testing::ArenaBuilder b("/");
        b.add(0, "f", 10);
        b.arena.stats.cancelled = cancelled;
        ASSERT_TRUE(apply_scan_result(ctx(), "/", std::move(b.arena)));
        ASSERT_NE(state.arena, nullptr);
        EXPECT_EQ(state.arena->stats.cancelled, cancelled);
        // Comparing the two booleans covers both cases: there is no entry exactly when the tree is
        // marked cancelled.
        EXPECT_EQ(cache.lookup("/") == nullptr, cancelled);
        EXPECT_EQ(saves.empty(), cancelled);
    }
}

// A newer scan cancels the running one: its walk stops, and the part it walked goes nowhere.
TEST_F(ScanRunTest, ANewerScanCancelsTheRunningOne) {
    make_four_folders(dir);
    dir.mkdir("newer");
    const Tree old = small_tree("/old");
    state.arena = old;
    state.page = Page::Chart;
    testing::HeldWalk held;
    hooks.worker = held.worker();
    const auto first = spawn_scan(dir.path(), std::nullopt, ctx());
    ASSERT_TRUE(held.wait());
    // Taken before the second start replaces state.live with its own counters.
    const auto first_live = state.live;
    hooks.worker = walk_worker;
    const auto second = spawn_scan(dir / "newer", std::nullopt, ctx());
    EXPECT_EQ(first_live->cancel.load(), models::scan_cancel::Cancel::Discard);
    // The second start must not save the view again, as the first scan has already changed the
    // page and the root. Cancelling the second scan therefore leads back to /old on the Chart
    // page.
    ASSERT_NE(state.before_scan, nullptr);
    EXPECT_EQ(state.before_scan->arena, old) << "what was shown before the first scan";
    EXPECT_EQ(state.before_scan->page, Page::Chart);
    drive(*first);
    EXPECT_EQ(cache.lookup(dir.path()), nullptr);
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(state.arena, old);
    // Only a result that is applied to the state discards the saved view; the superseded run left
    // it alone.
    drive(*second);
    EXPECT_EQ(state.scan_root, dir / "newer");
    EXPECT_EQ(state.before_scan, nullptr);
}

TEST(ShareDone, MeanOfBothSharesBelowOneAndNoneWithoutTotals) {
    // With 25 of 100 entries and 750 of 1000 bytes the shares are 0.25 and 0.75, and their mean is
    // 0.5. Finished or exceeded totals are held at 0.99, so a running scan never looks complete. A
    // total of zero gives no share, which also avoids a division by zero.
    const struct {
        uint64_t entries, bytes, expected_entries, expected_bytes;
        std::optional<double> share;
    } cases[] = {
        {0, 0, 100, 1000, 0.0},
        {50, 500, 100, 1000, 0.5},
        {25, 750, 100, 1000, 0.5},
        {100, 1000, 100, 1000, 0.99},
        {300, 5000, 100, 1000, 0.99},  // more than the file system said: still not done
        {10, 10, 0, 1000, std::nullopt},
        {10, 10, 100, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " " + std::to_string(c.bytes));
        const auto share = share_done(c.entries, c.bytes, c.expected_entries, c.expected_bytes);
        // Fatal, because the next line dereferences both optionals once the share is known to
        // exist.
        ASSERT_EQ(share.has_value(), c.share.has_value());
        if (share) EXPECT_DOUBLE_EQ(*share, *c.share);
    }
}

// The share follows the counters at every sample; the time left appears once the scan has run
// ESTIMATE_AFTER, at the pace so far, and then follows that pace smoothly.
TEST(SampleProgress, ShareAtOnceTimeLeftAfterAFewSecondsSmoothed) {
    models::state::ScannerState s{models::settings::AppSettings{}, {}, {}, true};
    sample_progress(s, std::chrono::steady_clock::now());
    EXPECT_FALSE(s.scan_estimate) << "no scan runs";

    s.live = std::make_shared<ScanLive>();
    const auto t0 = std::chrono::steady_clock::now();
    // The elapsed time counts from this first sample, so the offsets from t0 below are the run's
    // age.
    sample_progress(s, t0);
    ASSERT_TRUE(s.scan_estimate);
    EXPECT_FALSE(s.scan_estimate->fraction) << "totals unknown";

    s.live->expected_entries = 1000;
    s.live->expected_bytes = 1000;
    // Files and folders together are the entries: 50 + 50 of 1000 is 0.1, and 100 of 1000 bytes is
    // 0.1 as well, so the mean is 0.1.
    s.live->items = 50;
    s.live->folders = 50;
    s.live->bytes = 100;
    sample_progress(s, t0 + 1s);
    ASSERT_TRUE(s.scan_estimate->fraction);
    EXPECT_DOUBLE_EQ(*s.scan_estimate->fraction, 0.1);
    EXPECT_FALSE(s.scan_estimate->seconds_left) << "too early to tell";

    // Now both shares are 0.2. After 4 seconds the remaining 0.8 at the same pace takes 4 × 0.8 /
    // 0.2 = 16 seconds, and this first figure is taken as it is.
    s.live->items = 100;
    s.live->folders = 100;
    s.live->bytes = 200;
    sample_progress(s, t0 + 4s);
    ASSERT_TRUE(s.scan_estimate->seconds_left);
    EXPECT_DOUBLE_EQ(*s.scan_estimate->seconds_left, 4.0 * 0.8 / 0.2);

    // Twice the pace from here on: the figure moves towards it, not all the way.
    s.live->items = 250;
    s.live->folders = 250;
    s.live->bytes = 500;
    sample_progress(s, t0 + 5s);
    // Half is done after 5 seconds, so the pace alone says 5 seconds are left. The earlier figure
    // of 16, counted down by the second that passed, says 15. A tenth of the difference is
    // applied: 15 + 0.1 × (5 − 15) = 14.
    const double pace = 5.0 * 0.5 / 0.5;
    const double counted = 16.0 - 1.0;
    EXPECT_DOUBLE_EQ(*s.scan_estimate->seconds_left, counted + 0.1 * (pace - counted));
}

// The limit is 50 × 1024 × 1024 = 52428800 bytes and is inclusive. A smaller item that follows
// leaves the last large name in place instead of clearing it.
TEST(ReportItem, OnlyItemsOfAtLeast50MiBBecomeCurrent) {
    const struct {
        const char* name;
        uint64_t bytes;
        const char* current_after;  // null: none
    } steps[] = {
        {"empty", 0, nullptr},
        {"just-below", 52428799, nullptr},
        {"at-threshold", 52428800, "at-threshold"},
        {"below-again", 52428799, "at-threshold"},
        {"above", 52428801, "above"},
    };
    models::state::ScanLive live;
    uint64_t total = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        report_item(live, s.name, s.bytes);
        total += s.bytes;
        if (s.current_after) {
            EXPECT_EQ(live.current(), s.current_after);
        } else {
            EXPECT_FALSE(live.current());
        }
    }
    // The size limit affects the displayed name only; every item, the empty one included, is
    // counted and its bytes are added.
    EXPECT_EQ(live.items.load(), std::size(steps));
    EXPECT_EQ(live.bytes.load(), total);
}

TEST(BeginScan, ResetsTheRunAndTheTreeListsButKeepsTheShownTree) {
    using models::dedup::DuplicateGroup;
    models::state::ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    const Tree shown = small_tree("/old");
    const Tree other = small_tree("/old/Other");
    // The test keeps its own pointer to the list, so it can tell a replaced list from one emptied
    // in place.
    const auto old_groups = std::make_shared<const std::vector<DuplicateGroup>>(1);
    const auto old_live = std::make_shared<ScanLive>();
    const auto t = std::chrono::system_clock::now();
    const auto m = std::chrono::steady_clock::now();
    s.arena = shown;
    s.other_arena = other;
    s.scan_root = s.current_path = "/old";
    s.status = "Building tree…";
    s.live = old_live;
    s.error = "old error";
    s.hover = models::state::NodeInfo{"f", "/old/f", "/old/f", 10, 1, 0.5f, 1, false};
    s.cloud_progress = 42;
    s.cleanup_matches = {CleanupMatch{}};
    s.reclaim_queue = {{"/old/f", 10}};
    s.cleanup_running = true;
    s.dedup_done = true;
    s.dup_groups = old_groups;
    s.drive_kind = DriveKind::Local{};
    // Not the scan's to reset.
    s.page = Page::Chart;
    s.scanned_at = t;
    s.tree_changed_at = m;
    s.last_stats = models::node::ScanStats{1, 2, 3};
    s.selected_path = "/old/f";
    s.dedup_running = true;
    s.dedup_total = 9;
    s.delete_progress = models::state::DeleteProgress{1, 2};
    s.cloud_refs = {{"/cloud/x/f", "id:1"}};
    s.cloud_dup_groups = {DuplicateGroup{}};

    // Every field was given a value that differs from its reset state, so each check below can
    // tell a reset from a field that was left alone.
    begin_scan(s, "/new", DriveKind::Network{"SMB", "//srv/share"});

    EXPECT_TRUE(s.scanning);
    EXPECT_EQ(s.scan_root, "/new");
    EXPECT_EQ(s.current_path, "/new");
    EXPECT_EQ(s.drive_kind, DriveKind(DriveKind::Network{"SMB", "//srv/share"}));
    EXPECT_FALSE(s.status);
    EXPECT_EQ(s.live, nullptr);
    EXPECT_FALSE(s.error);
    EXPECT_FALSE(s.hover);
    EXPECT_EQ(s.cloud_progress, 0u);
    EXPECT_TRUE(s.cleanup_matches.empty());
    EXPECT_TRUE(s.reclaim_queue.empty());
    EXPECT_FALSE(s.cleanup_running);
    EXPECT_FALSE(s.dedup_done);
    ASSERT_NE(s.dup_groups, nullptr);
    EXPECT_NE(s.dup_groups, old_groups) << "a new list, so holders of the old one keep theirs";
    EXPECT_TRUE(s.dup_groups->empty());
    EXPECT_EQ(old_groups->size(), 1u);

    // The old tree stays on screen until the new scan ends, so its pointers, page, times,
    // statistics and selection are kept with it.
    EXPECT_EQ(s.arena, shown);
    EXPECT_EQ(s.other_arena, other);
    EXPECT_EQ(s.page, Page::Chart);
    EXPECT_EQ(s.scanned_at, t);
    EXPECT_EQ(s.tree_changed_at, m);
    EXPECT_EQ(s.last_stats, (models::node::ScanStats{1, 2, 3}));
    EXPECT_EQ(s.selected_path, "/old/f");
    // dedup_done and the groups were reset above, but a search that is still running keeps its own
    // running flag and total.
    EXPECT_TRUE(s.dedup_running);
    EXPECT_EQ(s.dedup_total, 9u);
    EXPECT_TRUE(s.delete_progress);
    EXPECT_EQ(s.cloud_refs.size(), 1u);
    EXPECT_EQ(s.cloud_dup_groups.size(), 1u);
}

TEST_F(ScanRunTest, AWholeFinishedScanIsRecordedInTheHistoryUnlessTheSwitchIsOff) {
    std::vector<SaveCall> records;
    hooks.record = [&records](Tree t, std::string p, uint64_t s, SizeBasis b) {
        records.push_back({std::move(t), std::move(p), s, b});
    };
    // Only a complete, successful scan with the switch on is recorded. Each later row changes one
    // of the three conditions, so a wrong entry points to the check that let it through.
    const struct {
        const char* why;
        bool history;
        bool truncated;
        bool fails;
        size_t recorded;
    } cases[] = {
        {"a finished scan", true, false, false, 1},
        {"history off", false, false, false, 0},
        {"stopped at a limit", true, true, false, 0},
        {"a failed scan", true, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        records.clear();
        state.settings.history = c.history;
        // Capturing the loop variable by reference works because drive waits for the result before
        // the iteration ends.
        hooks.worker = [&c](const std::string& path, ScanLive&, ScanSender sender) {
            if (c.fails) {
                sender.set_value(utils::err(ScanError::not_a_directory(path)));
                return;
            }
            ScanResult r = fake_result(path);
            r.value().stats.truncated = c.truncated;
            sender.set_value(std::move(r));
        };
        // The first case leaves its tree in the cache, where start_scan would find it and return
        // no run; a fresh scan ignores the cache.
        const auto run = start_fresh_scan(ctx(), dir.path());
        ASSERT_NE(run, nullptr);
        drive(*run);
        ASSERT_EQ(records.size(), c.recorded);
        if (c.recorded == 0) continue;
        const auto* cached = cache.lookup(dir.path());
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(records[0].tree, cached->arena);
        EXPECT_EQ(records[0].path, dir.path());
        // History and cache must carry the same scan time, cut to whole seconds for the record.
        EXPECT_EQ(records[0].seconds, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          cached->scanned_at.time_since_epoch()).count()));
        EXPECT_EQ(records[0].basis, SizeBasis::Apparent);
    }
}

}  // namespace
}  // namespace kestrova::runs::scan_run
