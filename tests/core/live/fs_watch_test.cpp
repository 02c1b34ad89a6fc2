// Live updates on real temporary trees: the inotify watcher thread, the manager's step and
// the patch worker, driven through the recording Ui. No timing is asserted: every wait is for
// a condition, bounded generously so that a broken pipeline fails instead of hanging.
#include "core/live/fs_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::live::fs_watch {
namespace {

using namespace std::chrono_literals;
using models::node::FLAG_REMOVED;
using models::node::NodeArena;
using testing::RecordingUi;
using testing::TempDir;

constexpr auto kBound = 30s;

uint64_t root_size(const NodeArena& t) { return t.nodes[t.root].size; }

// The node at path, file or folder.
std::optional<uint32_t> node_at(const NodeArena& t, const std::string& path) { return t.locate(path); }

bool shown_and_live(const NodeArena& t, const std::string& path) {
    const auto id = node_at(t, path);
    return id && !(t.nodes[*id].flags & FLAG_REMOVED);
}

void append(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::app) << std::string(bytes, 'x');
}

class LiveTreeTest : public ::testing::Test {
  protected:
    ~LiveTreeTest() override { manager.reset(); }

    // Scans the temporary tree and shows it as an idle local scan.
    void show_scan() {
        auto scanned = scanner::fs::scan_root_frac(dir.path(), {});
        ASSERT_TRUE(scanned.ok());
        state.arena = std::make_shared<const NodeArena>(std::move(scanned).value());
        state.scan_root = dir.path();
        state.scanning = false;
    }

    WatchContext ctx() {
        WatchContext c{state, ui};
        c.watcher.on_watching = [this](const std::string&) { watching.fetch_add(1); };
        c.on_patched = [this](const PatchResult& p) { patches.push_back(p); };
        return c;
    }

    // Starts the manager over the shown scan and waits until every watch is in place.
    void start_watching() {
        show_scan();
        manager = start_manager(ctx());
        drive_until([&] { return watching.load() > 0; }, "watching to start");
    }

    // Runs the scheduled steps until done() holds.
    void drive_until(const std::function<bool()>& done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            ui.run_scheduled();
            if (done()) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "gave up waiting for " << what;
    }

    const NodeArena& tree() const { return *state.arena; }

    std::vector<FsChange> all_applied() const {
        std::vector<FsChange> out;
        for (const auto& p : patches) out.insert(out.end(), p.applied.begin(), p.applied.end());
        return out;
    }

    TempDir dir;
    models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
    RecordingUi ui;
    std::atomic<int> watching{0};
    std::vector<PatchResult> patches;
    std::shared_ptr<Manager> manager;
};

TEST_F(LiveTreeTest, DeletedFolderOfThousandsOfFilesIsOneRemoval) {
    dir.file("keep.txt", 100);
    dir.mkdir("bulk");
    for (int d = 0; d < 20; ++d) {
        const std::string sub = "bulk/d" + std::to_string(d);
        dir.mkdir(sub);
        for (int f = 0; f < 150; ++f) dir.file(sub + "/f" + std::to_string(f), 10);
    }
    start_watching();
    ASSERT_EQ(root_size(tree()), 100u + 20 * 150 * 10);

    std::filesystem::remove_all(dir / "bulk");
    drive_until([&] { return !patches.empty(); }, "the removal");

    EXPECT_EQ(patches.front().applied, (std::vector<FsChange>{{dir / "bulk", 0, true, false}}));
    EXPECT_EQ(root_size(tree()), 100u);
    EXPECT_FALSE(shown_and_live(tree(), dir / "bulk"));
    EXPECT_TRUE(shown_and_live(tree(), dir / "keep.txt"));
}

TEST_F(LiveTreeTest, FolderAndFileCreatedInOneBurstArriveParentFirst) {
    dir.file("a.txt", 10);
    start_watching();

    // The file exists before the watcher can have put a watch on its new folder.
    std::filesystem::create_directories(dir / "new/inner");
    dir.file("new/inner/data.bin", 1234);
    drive_until([&] { return shown_and_live(tree(), dir / "new/inner/data.bin"); },
                "the new file");

    const auto applied = all_applied();
    const auto at = [&](const std::string& p) {
        return std::find_if(applied.begin(), applied.end(),
                            [&](const FsChange& c) { return c.path == p; });
    };
    ASSERT_NE(at(dir / "new"), applied.end());
    EXPECT_LT(at(dir / "new"), at(dir / "new/inner"));
    EXPECT_LT(at(dir / "new/inner"), at(dir / "new/inner/data.bin"));
    const uint32_t folder = *tree().find(dir / "new");
    EXPECT_TRUE(tree().nodes[folder].is_dir());
    EXPECT_EQ(+tree().nodes[folder].size, 1234u);
    EXPECT_EQ(root_size(tree()), 10u + 1234);
}

// Names that are not UTF-8 are followed like any other: the tree knows their bytes.
TEST_F(LiveTreeTest, ChangesUnderNamesThatAreNotUtf8AreFollowed) {
    dir.mkdir("proj\xff");
    dir.file("proj\xff/old", 100);
    start_watching();
    ASSERT_EQ(root_size(tree()), 100u);

    dir.file("proj\xff/new\xfe", 30);
    std::filesystem::remove(dir / "proj\xff/old");
    drive_until([&] { return root_size(tree()) == 30u; }, "the new file and the removal");
    EXPECT_TRUE(shown_and_live(tree(), dir / "proj\xff/new\xfe"));
    EXPECT_FALSE(shown_and_live(tree(), dir / "proj\xff/old"));
    EXPECT_EQ(tree().path_of(*tree().locate(dir / "proj\xff/new\xfe")), dir / "proj\xff/new\xfe");
}

TEST_F(LiveTreeTest, RenamedFolderLeavesTheTotalsAndReturnsEmpty) {
    dir.file("other.txt", 10);
    dir.mkdir("old");
    dir.file("old/a.bin", 5000);
    start_watching();

    std::filesystem::rename(dir / "old", dir / "new");
    drive_until([&] { return shown_and_live(tree(), dir / "new"); }, "the new name");
    drive_until([&] { return !shown_and_live(tree(), dir / "old"); }, "the old name to go");

    const uint32_t renamed = *tree().find(dir / "new");
    EXPECT_TRUE(tree().nodes[renamed].is_dir());
    EXPECT_EQ(+tree().nodes[renamed].size, 0u);
    EXPECT_EQ(root_size(tree()), 10u);

    // The watches moved with the folder: what happens inside it now is followed too.
    dir.file("new/later.bin", 300);
    drive_until([&] { return shown_and_live(tree(), dir / "new/later.bin"); },
                "a file in the renamed folder");
    EXPECT_EQ(root_size(tree()), 310u);
}

TEST_F(LiveTreeTest, AppendedDataChangesNothing) {
    dir.file("data.log", 100);
    start_watching();

    append(dir / "data.log", 900);
    // Events keep their order: once the marker is in, the append has been seen.
    dir.file("marker", 7);
    drive_until([&] { return shown_and_live(tree(), dir / "marker"); }, "the marker");

    for (const FsChange& c : all_applied()) EXPECT_NE(c.path, dir / "data.log");
    EXPECT_EQ(+tree().nodes[*node_at(tree(), dir / "data.log")].size, 100u);
    EXPECT_EQ(root_size(tree()), 107u);
}

TEST_F(LiveTreeTest, NothingIsPatchedWhileTheApplicationIsInactive) {
    start_watching();
    const TreePtr before = state.arena;

    ui.active = false;
    dir.file("late.txt", 42);
    drive_until([&] { return manager->pending_count() > 0; }, "the change to be received");
    for (int i = 0; i < 20; ++i) ui.run_scheduled();
    EXPECT_EQ(state.arena, before);
    EXPECT_TRUE(patches.empty());

    ui.active = true;
    drive_until([&] { return shown_and_live(tree(), dir / "late.txt"); }, "the held change");
    EXPECT_EQ(root_size(tree()), 42u);
}

// The manager's choice of root, with channels it shares with nobody: only an idle, shown,
// local tree is followed, and a change of root drops what was pending.
TEST(FsWatchManager, FollowsOnlyAShownIdleLocalTree) {
    using kestrova::utils::disks::DriveKind;
    struct Case {
        const char* name;
        bool arena, scanning;
        std::optional<DriveKind> kind;
        bool followed;
    };
    const Case cases[] = {
        {"idle local tree", true, false, DriveKind::Local{}, true},
        {"unknown kind", true, false, std::nullopt, true},
        {"scan running", true, true, DriveKind::Local{}, false},
        {"no tree", false, false, DriveKind::Local{}, false},
        {"cloud drive", true, false, DriveKind::Cloud{"Dropbox"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
        RecordingUi ui;
        ui.active = false;
        auto control = std::make_shared<ControlChannel>();
        auto batches = std::make_shared<BatchChannel>();
        Manager manager(control, batches);
        const WatchContext ctx{state, ui};

        testing::ArenaBuilder b("/data");
        state.arena = std::make_shared<const NodeArena>(std::move(b.arena));
        state.scan_root = "/data";
        batches->send({FsChange{"/data/x", 1, false, false}});
        manager.step(ctx);
        using Message = std::optional<std::optional<std::string>>;
        ASSERT_EQ(control->try_recv(), Message(std::in_place, "/data"));
        ASSERT_EQ(manager.pending_count(), 1u);

        if (!c.arena) state.arena.reset();
        state.scanning = c.scanning;
        state.drive_kind = c.kind;
        manager.step(ctx);
        if (c.followed) {
            EXPECT_FALSE(control->try_recv().has_value());  // nothing new to say
            EXPECT_EQ(manager.pending_count(), 1u);
        } else {
            EXPECT_EQ(control->try_recv(), Message(std::in_place, std::nullopt));
            EXPECT_EQ(manager.pending_count(), 0u);
        }
    }
}

// apply_batch alone: its ordering, and the identity check that keeps a patch from replacing a
// tree that changed while it ran.
TEST(FsWatchPatch, InstallsOnlyOverTheTreeItStartedFrom) {
    for (const bool rescan : {false, true}) {
        SCOPED_TRACE(rescan ? "tree replaced meanwhile" : "tree unchanged");
        models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
        RecordingUi ui;
        std::vector<PatchResult> installed;
        WatchContext ctx{state, ui};
        ctx.on_patched = [&](const PatchResult& p) { installed.push_back(p); };

        testing::ArenaBuilder b("/r");
        const uint32_t gone = b.add(0, "gone", 0, true);
        b.add(gone, "g.bin", 70);
        b.add(0, "keep", 30);
        const TreePtr base = std::make_shared<const NodeArena>(std::move(b.arena));
        state.arena = base;

        // Children before their parents and the removal last: apply_batch reorders them.
        std::shared_ptr<PatchRun> run =
            apply_batch({{"/r/n/x", 5, false, false}, {"/r/n", 0, false, true},
                         {"/r/gone", 0, true, false}},
                        ctx);
        ASSERT_TRUE(run);
        TreePtr rescanned;
        if (rescan) {
            testing::ArenaBuilder other("/r");
            rescanned = std::make_shared<const NodeArena>(std::move(other.arena));
            state.arena = rescanned;
        }
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!run->done && std::chrono::steady_clock::now() < deadline) {
            ui.run_scheduled();
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(run->done);

        EXPECT_EQ(root_size(*base), 100u);  // the shared tree itself is never touched
        if (rescan) {
            EXPECT_EQ(state.arena, rescanned);
            EXPECT_TRUE(installed.empty());
            continue;
        }
        ASSERT_NE(state.arena, base);
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed[0].applied,
                  (std::vector<FsChange>{{"/r/gone", 0, true, false},
                                         {"/r/n", 0, false, true},
                                         {"/r/n/x", 5, false, false}}));
        EXPECT_EQ(root_size(*state.arena), 35u);
        EXPECT_EQ(+state.arena->nodes[*state.arena->find("/r/n")].size, 5u);
        EXPECT_GT(ui.redraws, 0);
    }
}

}  // namespace
}  // namespace kestrova::live::fs_watch
