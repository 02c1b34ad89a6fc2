// The developer-cache search driver: worker, 80 ms step, tree identity, scan cache.
#include "core/runs/cleanup_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runs/scan_run.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::cleanup_run {
namespace {

using namespace std::chrono_literals;
using models::cache::ScanCache;
using models::node::NodeArena;

// A tree rooted at root with one node_modules folder of size bytes.
TreePtr tree_with_cache(const std::string& root, uint64_t size = 100) {
    // The folder is added with size 0 and the bytes sit in the file below it, as a scan would
    // leave them. Each call builds a new object, so two calls with one root give trees with equal
    // paths but different identity, which several tests below rely on.
    testing::ArenaBuilder b(root);
    const uint32_t nm = b.add(b.arena.root, "node_modules", 0, true);
    b.add(nm, "a.js", size);
    return std::make_shared<const NodeArena>(std::move(b.arena));
}

// Matches made here serve as markers. A path that no test tree contains, such as "/stale" or
// "/kept", shows afterwards whether the search replaced the list or left it alone.
CleanupMatch some_match(const std::string& path) {
    return CleanupMatch{.name = "x", .path = path, .label = "l", .ecosystem = "JS", .size = 1};
}

// Each test gets a new state, cache and Ui. A search runs either on the default thread, with
// drain() turning the polling loop, or through held_spawner(), where the test runs the worker body
// and calls poll_cleanup itself, so that no step depends on timing.
class CleanupRunTest : public ::testing::Test {
  protected:
    // Holds the worker's body until the test runs it, so the test decides what the state
    // looks like when the list arrives.
    ThreadSpawner held_spawner() {
        // The empty error_code reports a started thread, so the search goes on as usual while its
        // body waits in held. Bodies are kept in the order of the searches: held[0] belongs to the
        // first one.
        return [this](std::function<void()> body) {
            held.push_back(std::move(body));
            return std::error_code{};
        };
    }

    // Runs the Ui's scheduled tasks until none is left; bounded so a broken loop fails.
    void drain() {
        // The sleep gives a real worker thread time to deliver its list. With at least 1 ms a
        // round, the bound allows 100 seconds or more before the search counts as stuck.
        for (int i = 0; i < 100000 && ui.pending() > 0; ++i) {
            ui.run_scheduled();
            std::this_thread::sleep_for(1ms);
        }
        // A failed ASSERT in a helper returns from the helper only, so the calling test carries on
        // with its own checks.
        ASSERT_EQ(ui.pending(), 0u) << "the search never ended";
    }

    models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
    ScanCache cache;
    testing::RecordingUi ui;
    std::vector<std::function<void()>> held;
};

TEST_F(CleanupRunTest, ListReachesTheStateAndTheCacheOfTheSearchedTree) {
    const TreePtr tree = tree_with_cache("/work/p");
    state.arena = tree;
    state.scan_root = "/work/p";
    // The flag is set by hand before the search, so the false expected below can only come from
    // the search ending.
    state.cleanup_running = true;
    cache.insert("/work/p", tree, std::chrono::system_clock::now());

    compute_cleanup_candidates(state, cache, ui, tree, {});
    drain();

    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, "/work/p/node_modules");
    EXPECT_FALSE(state.cleanup_running);
    EXPECT_GT(ui.redraws, 0);
    // The entry was inserted without any matches, so the one found here was put there by the
    // search.
    const auto* cached = cache.lookup("/work/p");
    ASSERT_NE(cached, nullptr);
    ASSERT_EQ(cached->cleanup_matches.size(), 1u);
    EXPECT_EQ(cached->cleanup_matches[0].path, "/work/p/node_modules");
    EXPECT_TRUE(cached->cleanup_matches.same_as(state.cleanup_matches)) << "one copy, shared";

    // The first poll is scheduled without delay and each later one after the fixed interval. A
    // loop that kept rescheduling at 0 ms would fail here.
    const auto delays = ui.delays();
    ASSERT_FALSE(delays.empty());
    EXPECT_EQ(delays.front(), 0ms);
    for (size_t i = 1; i < delays.size(); ++i) EXPECT_EQ(delays[i], CLEANUP_POLL_INTERVAL);
}

TEST_F(CleanupRunTest, DisabledTagsGoToTheWorker) {
    const TreePtr tree = tree_with_cache("/work/p");
    state.arena = tree;
    state.cleanup_running = true;
    // The stale match makes the empty result meaningful: with "JS" disabled the search finds
    // nothing, and that empty list must still replace the old one.
    state.cleanup_matches = {some_match("/stale")};
    compute_cleanup_candidates(state, cache, ui, tree, {"JS"});
    drain();
    EXPECT_TRUE(state.cleanup_matches.empty());
    EXPECT_FALSE(state.cleanup_running);
}

TEST_F(CleanupRunTest, ANewerTreeShownMeanwhileKeepsItsList) {
    const TreePtr old_tree = tree_with_cache("/work/p");
    // Same root, other object: a rescan of the same folder.
    const TreePtr new_tree = tree_with_cache("/work/p", 7);
    // The cache entry for the root already holds the newer tree, so storing the older search's
    // list by path alone would attach it to the wrong tree.
    cache.insert("/work/p", new_tree, std::chrono::system_clock::now());
    state.arena = old_tree;
    state.cleanup_running = true;
    auto search = compute_cleanup_candidates(state, cache, ui, old_tree, {}, held_spawner());

    state.arena = new_tree;
    state.cleanup_matches = {some_match("/new")};
    // The body of this second search is never run. Its list therefore cannot arrive, and
    // cleanup_running has to stay true until the end of the test.
    compute_cleanup_candidates(state, cache, ui, new_tree, {}, held_spawner());  // its own search
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(poll_cleanup(*search, state, cache, ui), Poll::Pending) << "the worker has not run";
    held[0]();
    // The count is taken after the worker has run but before the poll, so it isolates the poll: a
    // search that changes nothing in the state must not ask for a redraw.
    const int redraws = ui.redraws;
    EXPECT_EQ(poll_cleanup(*search, state, cache, ui), Poll::Done);

    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, "/new");
    EXPECT_TRUE(state.cleanup_running) << "the newer tree's own search is still running";
    EXPECT_EQ(ui.redraws, redraws);
    EXPECT_TRUE(cache.lookup("/work/p")->cleanup_matches.empty())
        << "the cache entry holds the newer tree, not the one searched";
}

// Tree identity alone would leave cleanup_running set for good, because the copy is another object
// and has no search of its own. Neither scan_root nor tree_changed_at is set here, unlike in the
// next test, where the patched copy does take the list.
TEST_F(CleanupRunTest, ASearchWhoseTreeWasReplacedByAPatchedCopyStillEnds) {
    const TreePtr tree = tree_with_cache("/work/p");
    state.arena = tree;
    state.cleanup_running = true;
    auto search = compute_cleanup_candidates(state, cache, ui, tree, {}, held_spawner());
    // A live change installs a patched copy; no search starts for it.
    state.arena = std::make_shared<const NodeArena>(tree->clone());
    state.cleanup_matches = {some_match("/kept")};
    held[0]();
    EXPECT_EQ(poll_cleanup(*search, state, cache, ui), Poll::Done);
    EXPECT_FALSE(state.cleanup_running) << "nothing else would end the wait";
    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, "/kept") << "the list of another tree is not applied";
}

// A copy of the same scan patched by live changes or a deletion takes the list, for the
// caches it still holds; another scan shown meanwhile keeps its own.
TEST_F(CleanupRunTest, APatchedCopyOfTheSearchedScanTakesTheCachesItStillHolds) {
    // Both rounds patch the tree in the same way; the second also moves tree_changed_at, and that
    // alone decides whether the list is applied.
    for (const bool new_scan : {false, true}) {
        SCOPED_TRACE(new_scan);
        testing::ArenaBuilder b("/work/p");
        for (const char* name : {"web", "old"}) {
            const uint32_t proj = b.add(b.arena.root, name, 0, true);
            const uint32_t nm = b.add(proj, "node_modules", 0, true);
            b.add(nm, "a.js", 10);
        }
        const TreePtr tree = std::make_shared<const NodeArena>(std::move(b.arena));
        state.arena = tree;
        state.scan_root = "/work/p";
        // The time has to be set before the search starts, since the state's value at the end is
        // expected to tell the same scan from a later one.
        state.tree_changed_at = std::chrono::steady_clock::now();
        state.cleanup_running = true;
        // The fixture lives through both rounds, so the first round's match must go or the second
        // round would find it. held is emptied too, so that held[0] is this round's worker.
        state.cleanup_matches = {};
        held.clear();
        auto search = compute_cleanup_candidates(state, cache, ui, tree, {}, held_spawner());
        // The shared tree is const and the worker still reads it, so the removal is made on a
        // clone that is then installed as the shown tree.
        NodeArena patched = tree->clone();
        ASSERT_TRUE(patched.remove_path("/work/p/old"));
        state.arena = std::make_shared<const NodeArena>(std::move(patched));
        // Adding a second guarantees a different time, which a second call to now() might not on a
        // coarse clock.
        if (new_scan) state.tree_changed_at = *state.tree_changed_at + std::chrono::seconds(1);
        held[0]();
        EXPECT_EQ(poll_cleanup(*search, state, cache, ui), Poll::Done);
        EXPECT_FALSE(state.cleanup_running);
        if (new_scan) {
            EXPECT_TRUE(state.cleanup_matches.empty());
        } else {
            // The worker searched the unpatched tree, which has two node_modules folders, web and
            // old. The copy lost old, so of the two matches only the one under web is left.
            ASSERT_EQ(state.cleanup_matches.size(), 1u);
            EXPECT_EQ(state.cleanup_matches[0].path, "/work/p/web/node_modules");
        }
    }
}

TEST_F(CleanupRunTest, ListGoesUnderTheSearchedTreesRootNotTheNewScanRoot) {
    // A scan of /b has begun: scan_root names it while the tree of /a is still shown.
    const TreePtr a = tree_with_cache("/a");
    const TreePtr b_earlier = tree_with_cache("/b", 5);
    cache.insert("/a", a, std::chrono::system_clock::now());
    cache.insert("/b", b_earlier, std::chrono::system_clock::now());
    state.arena = a;
    // This sets up the trap: a driver that used scan_root as the cache key would file the list of
    // /a under /b. The last two checks look at both entries to rule that out.
    state.scan_root = "/b";
    state.cleanup_running = true;

    compute_cleanup_candidates(state, cache, ui, a, {});
    drain();
    ASSERT_EQ(state.cleanup_matches.size(), 1u) << "the shown tree is still the searched one";
    EXPECT_EQ(state.cleanup_matches[0].path, "/a/node_modules");
    EXPECT_EQ(cache.lookup("/a")->cleanup_matches.size(), 1u);
    EXPECT_TRUE(cache.lookup("/b")->cleanup_matches.empty());
}

TEST_F(CleanupRunTest, ATreeNoLongerShownStillGetsItsCachedList) {
    const TreePtr a = tree_with_cache("/a");
    cache.insert("/a", a, std::chrono::system_clock::now());
    state.arena = a;
    state.cleanup_running = true;
    auto search = compute_cleanup_candidates(state, cache, ui, a, {}, held_spawner());

    // The user opened another cached tree meanwhile.
    state.arena = tree_with_cache("/c");
    // A tree opened from the cache waits for no search, so the flag is already down. The poll must
    // neither raise it nor write the list of /a into the state that shows /c.
    state.cleanup_running = false;
    held.at(0)();
    EXPECT_EQ(poll_cleanup(*search, state, cache, ui), Poll::Done);
    EXPECT_TRUE(state.cleanup_matches.empty());
    EXPECT_FALSE(state.cleanup_running);
    ASSERT_EQ(cache.lookup("/a")->cleanup_matches.size(), 1u)
        << "reopening /a from the cache shows its list";
}

// A worker can end without sending anything, and the poll then sees only a closed channel. That
// must finish the loop, and it may lower cleanup_running only when the searched tree is the one
// shown.
TEST_F(CleanupRunTest, ChannelClosedWithoutAListEndsTheSearch) {
    const TreePtr tree = tree_with_cache("/a");
    // Both trees have the root /a, so the two cases differ by object identity and not by path.
    const TreePtr other = tree_with_cache("/a");
    struct Case {
        const char* what;
        TreePtr shown;
        bool running_after;
    };
    const Case cases[] = {
        {"searched tree shown", tree, false},
        {"another tree shown", other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The search is put together by hand, so no worker exists and the test alone decides when
        // the channel closes. Each case needs a new channel, as a closed one stays closed.
        CleanupSearch search{tree, std::make_shared<utils::Channel<std::vector<CleanupMatch>>>()};
        state.arena = c.shown;
        state.cleanup_running = true;
        // An open, empty channel means the worker may still deliver, so the poll has to report
        // Pending and not an empty list.
        EXPECT_EQ(poll_cleanup(search, state, cache, ui), Poll::Pending);
        search.results->close();
        EXPECT_EQ(poll_cleanup(search, state, cache, ui), Poll::Done);
        EXPECT_EQ(state.cleanup_running, c.running_after);
    }
}

TEST_F(CleanupRunTest, ThreadThatCannotStartStopsTheProcess) {
    // The threadsafe style runs the test binary anew for the death check instead of only forking,
    // which matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ThreadSpawner failing = [](std::function<void()>) {
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    };
    // EXPECT_DEATH runs the call in a child process and matches the text against its stderr, so
    // the end of the process does not take the test run with it.
    EXPECT_DEATH(start_search(tree_with_cache("/a"), {}, failing), "failed to spawn thread");
}

TEST_F(CleanupRunTest, WorkerRunsOnItsOwnNamedThread) {
    // The string is shared with the worker thread by a shared_ptr. It is written before body()
    // runs and read after drain() has seen the search end, so the write comes before the read.
    auto name = std::make_shared<std::string>();
    const ThreadSpawner spy = [name](std::function<void()> body) {
        return spawn_cleanup_thread([name, body = std::move(body)] {
            // Linux limits a thread name to 15 characters and the terminating null, which fills
            // these 16 bytes exactly.
            char buf[16] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            *name = buf;
            body();
        });
    };
    const TreePtr tree = tree_with_cache("/a");
    state.arena = tree;
    compute_cleanup_candidates(state, cache, ui, tree, {}, spy);
    drain();
    EXPECT_EQ(*name, CLEANUP_THREAD_NAME);
    EXPECT_EQ(state.cleanup_matches.size(), 1u);
}

// --- From a scan run ------------------------------------------------------------------------

TEST_F(CleanupRunTest, AnAppliedLocalScanStartsTheFinder) {
    testing::TempDir dir;
    dir.mkdir("app");
    dir.mkdir("app/node_modules");
    dir.file("app/node_modules/index.js", 2048);
    dir.mkdir("app/__pycache__");
    dir.file("app/__pycache__/m.pyc", 4096);
    // The tree holds two caches, and the disabled "PY" one is the larger. A single match of 2048
    // bytes at the end shows that the setting reached the finder through the scan.
    state.settings.disabled_ecosystems = {"PY"};

    scan_run::ScanHooks hooks;  // the real walk and the real finder
    hooks.save = nullptr;
    const scan_run::ScanContext ctx{state, cache, ui, hooks};
    ASSERT_NE(scan_run::start_scan(ctx, dir.path()), nullptr);
    // One drain covers both stages: the search begins when the scan is applied, so its polls are
    // queued before the scan's own tasks run out.
    drain();

    ASSERT_NE(state.arena, nullptr);
    EXPECT_FALSE(state.scanning);
    EXPECT_FALSE(state.cleanup_running);
    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, dir / "app/node_modules");
    EXPECT_EQ(state.cleanup_matches[0].size, 2048u);

    // Reopened from the cache, the list is back without a new search.
    state.cleanup_matches.clear();
    // A null result means that no scan was started because the cache served the tree. With no task
    // pending either, the list below can only come from the cache entry.
    EXPECT_EQ(scan_run::start_scan(ctx, dir.path()), nullptr);
    EXPECT_EQ(ui.pending(), 0u);
    ASSERT_EQ(state.cleanup_matches.size(), 1u);
    EXPECT_EQ(state.cleanup_matches[0].path, dir / "app/node_modules");
}

}  // namespace
}  // namespace kestrova::runs::cleanup_run
