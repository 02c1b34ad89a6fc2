/*
 * Checks that opening an ncdu export or a saved scan shows its tree as a snapshot, and that a
 * snapshot's paths are never acted on as if they were files here. open_scan_file marks the state
 * as scanning and records the source file at once; polling the recording UI then applies the tree
 * or the error. A scan begun in the meantime takes over the state and makes the late result void.
 * The last test goes beyond opening, into the reclaim queue, deletion, duplicate search and the
 * offer to rescan.
 */
#include "core/runs/open_scan_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/models/cache.h"
#include "core/models/reclaim_queue.h"
#include "core/models/scan_store.h"
#include "core/runs/dedup_run.h"
#include "core/runs/delete_run.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::open_scan_run {
namespace {

using models::node::NodeArena;
using models::size_basis::SizeBasis;

// Sizes add up to 300 + 700 = 1000 at the root, the total that the opened files must show again.
NodeArena small_tree(const std::string& root) {
    testing::ArenaBuilder b(root);
    const uint32_t docs = b.add(0, "docs", 0, true);
    b.add(docs, "a.txt", 300);
    b.add(0, "b.bin", 700);
    return std::move(b.arena);
}

// Files are written into a temporary folder and opened with the real readers, except where a test
// passes its own. The cache is a real one, so a test can prove that nothing was put into it.
class OpenScanRunTest : public ::testing::Test {
  protected:
    OpenScanRunTest() : state(models::settings::AppSettings{}, {}, {}, true) {}
    scan_run::ScanContext ctx() { return {state, cache, ui, {}}; }

    std::string write_file(const std::string& name, const std::string& bytes) {
        const std::string p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Polls until the run has applied its result (or gave up).
    void finish() {
        // Allows 2000 rounds of 5 ms, at least ten seconds, before the assertion below reports a
        // run that never ended.
        for (int i = 0; i < 2000 && state.scanning; ++i) {
            ui.run_scheduled();
            if (state.scanning) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(state.scanning);
    }

    models::state::ScannerState state;
    models::cache::ScanCache cache;
    testing::RecordingUi ui;
    testing::TempDir dir;
};

// Both kinds of file show their tree at its root path, marked as read from that file, and
// stay out of the scan cache.
TEST_F(OpenScanRunTest, ShowsExportsAndSavedScansAsSnapshots) {
    const NodeArena tree = small_tree("/elsewhere/data");
    // Both files carry the same time in seconds, so the check of scanned_at holds for either
    // format.
    const auto saved = models::scan_store::serialize(tree, "/elsewhere/data", 1700000000);
    ASSERT_TRUE(saved);
    struct Case {
        const char* name;
        std::string file;
        SizeBasis basis;
    };
    // The settings keep their default, apparent sizes, so the OnDisk expected for the second case
    // has to come from the file that is opened.
    const Case cases[] = {
        {"ncdu export", write_file("data.json", models::ncdu_format::write_string(
                                                     tree, SizeBasis::Apparent, {"ncdu", "2", 1700000000})),
         SizeBasis::Apparent},
        {"saved scan of sizes on disk", write_file("data.on-disk.bin", *saved), SizeBasis::OnDisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An entry of whatever was shown before. Opening a file must drop it, since its path
        // doesn't belong to the new tree.
        state.reclaim_queue = {{"/old/item", 5}};
        open_scan_file(ctx(), c.file);
        EXPECT_TRUE(state.scanning);
        EXPECT_EQ(state.status, std::string(OPENING_TEXT));
        // Set before the file has been read, so the state counts as a snapshot while the opening
        // still runs.
        EXPECT_EQ(state.snapshot_source, c.file);
        finish();
        ASSERT_TRUE(state.arena);
        EXPECT_FALSE(state.error);
        EXPECT_EQ(state.scan_root, "/elsewhere/data");
        EXPECT_EQ(state.current_path, "/elsewhere/data");
        EXPECT_EQ(state.arena->nodes[state.arena->root].size, 1000u);
        EXPECT_EQ(state.arena_basis, c.basis);
        EXPECT_EQ(state.snapshot_source, c.file);
        EXPECT_EQ(state.page, models::state::Page::Chart);
        ASSERT_TRUE(state.scanned_at);
        EXPECT_EQ(std::chrono::system_clock::to_time_t(*state.scanned_at), 1700000000);
        EXPECT_TRUE(state.reclaim_queue.empty());
        EXPECT_EQ(cache.lookup("/elsewhere/data", c.basis), nullptr);
    }
}

// A broken file ends the opening with the reader's one message and no tree.
TEST_F(OpenScanRunTest, ABrokenFileShowsTheReadersError) {
    struct Case {
        const char* name;
        std::string file;
        std::string error_part;
    };
    // The export fails in two ways, cut off in the middle of a value and with text where a size
    // belongs. The third file is in neither format, and the fourth is never written, so there the
    // system's own message must come through.
    const Case cases[] = {
        {"truncated", write_file("cut.json", R"([1,2,{"progname":"ncdu"},[{"name":"/x"},{"name":"a","asize":)"),
         "unexpected end of input"},
        {"wrong type", write_file("type.json", R"([1,2,{},[{"name":"/x"},{"name":"a","asize":"big"}]])"),
         "not a valid ncdu export"},
        {"not a scan", write_file("notes.txt", "hello"), "not a saved scan or ncdu export"},
        {"missing", dir / "gone.json", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so that the null tree checked below proves a failed opening
        // removes the old one.
        state.arena = std::make_shared<const NodeArena>(small_tree("/before"));
        open_scan_file(ctx(), c.file);
        finish();
        EXPECT_FALSE(state.arena);
        ASSERT_TRUE(state.error);
        EXPECT_NE(state.error->find(c.error_part), std::string::npos) << *state.error;
    }
}

// A scan started while the file is read wins: the late file changes nothing, and the scan
// is no snapshot.
TEST_F(OpenScanRunTest, AScanStartedMeanwhileIsNotReplaced) {
    // Holds the reader back until the other scan has begun, which fixes the order without relying
    // on timing.
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    // The lambda takes a copy of the shared_future, which a plain std::future would not allow. Its
    // reader succeeds, so a result does arrive and has to be turned away.
    open_scan_file(ctx(), dir / "slow.json", [released](const std::string&, SizeBasis) {
        released.wait();
        return OpenResult(models::ncdu_format::Imported{small_tree("/elsewhere"), "ncdu", 0});
    });
    scan_run::begin_scan(state, "/here", std::nullopt);
    EXPECT_FALSE(state.snapshot_source);
    gate.set_value();
    // finish() can't be used here: begin_scan set scanning and no worker will ever clear it. The
    // loop waits for the polling tasks of the opening to run out instead.
    for (int i = 0; i < 200 && ui.pending() > 0; ++i) {
        ui.run_scheduled();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(state.scan_root, "/here");
    // No tree was set in this test, so null shows that the one read from the file was not applied.
    EXPECT_FALSE(state.arena);
    EXPECT_FALSE(state.snapshot_source);
}

// Nothing that acts on files takes a snapshot's paths: the queue refuses them, a batch does
// not start, the duplicate search does not start; Rescan only where the root is a folder here.
TEST_F(OpenScanRunTest, NothingActsOnASnapshotsPaths) {
    const std::string here = dir.mkdir("here");
    dir.file("here/x", 10);
    // The same calls run with and without a snapshot source. The first round proves that they work
    // on a normal scan, so the refusals of the second can only come from the source being set.
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "scanned here");
        state.reclaim_queue.clear();
        state.arena = std::make_shared<const NodeArena>(small_tree(here));
        state.scan_root = here;
        state.snapshot_source.reset();
        if (snapshot) state.snapshot_source = dir / "here.json";

        EXPECT_EQ(models::reclaim_queue::add_one(state, here + "/b.bin", 700), !snapshot);
        EXPECT_EQ(models::reclaim_queue::add_dropped(state, here + "/docs", 0), !snapshot);

        delete_run::DeleteHooks delete_hooks;
        int deletions = 0;
        // Counts the start and drops the body, so here/x is not deleted. The rescan cases below
        // still need it as a file on disk.
        delete_hooks.spawn_batch = [&](std::function<void()>) {
            ++deletions;
            return std::error_code{};
        };
        auto batch = delete_run::spawn_batch_delete({state, ui, delete_hooks}, {{here + "/x", 10}});
        EXPECT_EQ(batch != nullptr, !snapshot);
        EXPECT_EQ(deletions, snapshot ? 0 : 1);
        // The batch of the first round never ends, as its worker didn't run. Without this reset
        // the second round could be refused because of the running batch and not because of the
        // snapshot.
        state.delete_progress.reset();

        dedup_run::DedupHooks dedup_hooks;
        dedup_hooks.spawn = [](std::function<void()>) { return std::error_code{}; };
        EXPECT_EQ(dedup_run::spawn_dedup({state, ui, dedup_hooks}) != nullptr, !snapshot);
        // Cleared for the same reason, the search's worker having been dropped as well.
        state.dedup_running = false;
        ui.run_scheduled();
    }

    struct RescanCase {
        const char* name;
        std::optional<std::string> source;
        std::string root;
        bool offered;
    };
    // Without a source the root isn't looked at, so even a missing one is offered. With a source
    // the root must exist here and be a folder: the missing path and the plain file here/x are
    // both refused.
    const RescanCase rescan_cases[] = {
        {"scanned here", std::nullopt, "/nowhere/at/all", true},
        {"snapshot of a folder here", dir / "s.json", here, true},
        {"snapshot of a missing folder", dir / "s.json", "/nowhere/at/all", false},
        {"snapshot whose root is a file here", dir / "s.json", here + "/x", false},
    };
    for (const RescanCase& c : rescan_cases) {
        SCOPED_TRACE(c.name);
        state.snapshot_source = c.source;
        state.scan_root = c.root;
        EXPECT_EQ(rescan_offered(state), c.offered);
    }
}

}  // namespace
}  // namespace kestrova::runs::open_scan_run
