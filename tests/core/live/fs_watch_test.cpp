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
#include "platform/long_path.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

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

class LiveTreeTest : public ::testing::Test {
  protected:
    ~LiveTreeTest() override { manager.reset(); }

    // Scans the temporary tree and shows it as an idle local scan.
    void show_scan() {
        auto scanned = scanner::fs::scan_root_frac(dir.path(), {}, {}, basis);
        ASSERT_TRUE(scanned.ok());
        state.arena = std::make_shared<const NodeArena>(std::move(scanned).value());
        state.arena_basis = basis;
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

    std::vector<AppliedChange> all_applied() const {
        std::vector<AppliedChange> out;
        for (const auto& p : patches) out.insert(out.end(), p.applied.begin(), p.applied.end());
        return out;
    }

    void run_script();

    models::size_basis::SizeBasis basis = models::size_basis::SizeBasis::Apparent;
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

    EXPECT_EQ(patches.front().applied,
              (std::vector<AppliedChange>{{ChangeKind::Removed, dir / "bulk", 0, true}}));
    EXPECT_EQ(+tree().nodes[tree().root].files, 1u);
    EXPECT_EQ(+tree().nodes[tree().root].dirs, 1u);
    EXPECT_EQ(root_size(tree()), 100u);
    EXPECT_FALSE(shown_and_live(tree(), dir / "bulk"));
    EXPECT_TRUE(shown_and_live(tree(), dir / "keep.txt"));
}

TEST_F(LiveTreeTest, FolderCreatedWithContentInOneBurstArrivesWhole) {
    dir.file("a.txt", 10);
    start_watching();

    // The file exists before the watcher can have put a watch on its new folder.
    std::filesystem::create_directories(dir / "new/inner");
    dir.file("new/inner/data.bin", 1234);
    drive_until([&] { return shown_and_live(tree(), dir / "new/inner/data.bin"); },
                "the new file");

    // One walk of the new folder, not one change per entry inside it.
    EXPECT_EQ(all_applied(),
              (std::vector<AppliedChange>{{ChangeKind::Added, dir / "new", 1234, true}}));
    const uint32_t folder = *tree().find(dir / "new");
    EXPECT_EQ(+tree().nodes[folder].size, 1234u);
    EXPECT_EQ(+tree().nodes[folder].dirs, 2u);
    EXPECT_EQ(root_size(tree()), 10u + 1234);
    EXPECT_EQ(+tree().nodes[tree().root].files, 2u);

    // Watched to its depth: a later change in the innermost folder is followed.
    dir.file("new/inner/more.bin", 6);
    drive_until([&] { return root_size(tree()) == 10u + 1234 + 6; }, "the later file");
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

TEST_F(LiveTreeTest, RenamedFolderKeepsItsSizeAndRenamingBackRestoresIt) {
    dir.file("other.txt", 10);
    dir.mkdir("old");
    dir.mkdir("old/deep");
    dir.file("old/a.bin", 5000);
    dir.file("old/deep/b.bin", 70);
    start_watching();

    std::filesystem::rename(dir / "old", dir / "new");
    drive_until([&] { return shown_and_live(tree(), dir / "new/deep/b.bin"); }, "the new name");
    drive_until([&] { return !shown_and_live(tree(), dir / "old"); }, "the old name to go");
    EXPECT_EQ(+tree().nodes[*tree().find(dir / "new")].size, 5070u);
    EXPECT_EQ(root_size(tree()), 5080u);

    // The watches moved with the folder: what happens in its subfolders is followed too.
    dir.file("new/deep/later.bin", 300);
    drive_until([&] { return shown_and_live(tree(), dir / "new/deep/later.bin"); },
                "a file in the renamed folder");
    EXPECT_EQ(root_size(tree()), 5380u);

    std::filesystem::rename(dir / "new", dir / "old");
    drive_until([&] { return shown_and_live(tree(), dir / "old/deep/later.bin"); }, "the way back");
    drive_until([&] { return !shown_and_live(tree(), dir / "new"); }, "the second name to go");
    EXPECT_EQ(root_size(tree()), 5380u);
    EXPECT_EQ(+tree().nodes[tree().root].files, 4u);
    EXPECT_EQ(+tree().nodes[tree().root].dirs, 3u);
}

TEST_F(LiveTreeTest, FolderMovedInArrivesWithItsSizeAndMovedOutTakesItAway) {
    TempDir outside;
    outside.mkdir("pack");
    outside.mkdir("pack/sub");
    outside.file("pack/sub/x.bin", 4000);
    dir.file("keep.txt", 5);
    start_watching();

    std::filesystem::rename(outside / "pack", dir / "pack");
    drive_until([&] { return root_size(tree()) == 4005u; }, "the folder moved in");
    dir.file("pack/sub/y.bin", 20);
    drive_until([&] { return root_size(tree()) == 4025u; }, "a file in its subfolder");

    std::filesystem::rename(dir / "pack", outside / "pack");
    drive_until([&] { return root_size(tree()) == 5u; }, "the folder moved out");
    EXPECT_FALSE(shown_and_live(tree(), dir / "pack"));
    EXPECT_EQ(+tree().nodes[tree().root].files, 1u);
    EXPECT_EQ(+tree().nodes[tree().root].dirs, 1u);
}

TEST_F(LiveTreeTest, WrittenFilesTakeTheirNewLength) {
    dir.file("data.log", 100);
    dir.file("doc.txt", 50);
    start_watching();

    // Appended to and left open: the writes alone must be seen.
    std::ofstream open_log(dir / "data.log", std::ios::app);
    open_log << std::string(900, 'x') << std::flush;
    // An editor's save: a new file renamed over the old one.
    dir.file("doc.txt.tmp", 7);
    std::filesystem::rename(dir / "doc.txt.tmp", dir / "doc.txt");
    drive_until([&] { return root_size(tree()) == 1007u; }, "the new lengths");
    EXPECT_EQ(+tree().nodes[*node_at(tree(), dir / "data.log")].size, 1000u);
    EXPECT_EQ(+tree().nodes[*node_at(tree(), dir / "doc.txt")].size, 7u);
    EXPECT_FALSE(shown_and_live(tree(), dir / "doc.txt.tmp"));
    EXPECT_EQ(+tree().nodes[tree().root].files, 2u);

    std::filesystem::resize_file(dir / "data.log", 10);
    drive_until([&] { return root_size(tree()) == 17u; }, "the truncation");
}

// Whatever happened, once things are quiet the shown tree says what a fresh scan says.
// A script of creations, appends, truncations, write-and-rename, renames and moves in and
// out, hard links, a sparse file and a folder whose listing outgrows its first block.
void LiveTreeTest::run_script() {
    TempDir outside;
    outside.mkdir("incoming");
    outside.mkdir("incoming/deep");
    outside.mkdir("incoming/deep/deeper");
    outside.file("incoming/deep/deeper/z.bin", 700);
    outside.file("incoming/w", 5);
    dir.file("keep.txt", 100);
    dir.file("log.txt", 50);
    dir.mkdir("docs");
    dir.file("docs/a.txt", 10);
    dir.mkdir("docs/sub");
    dir.file("docs/sub/b.txt", 20);
    dir.mkdir("proj");
    dir.mkdir("proj/src");
    dir.file("proj/src/main.c", 300);
    dir.mkdir("proj/build");
    dir.file("proj/build/out.o", 4000);
    dir.mkdir("big");
    dir.file("big/x", 1000);
    dir.file("big/y", 2000);
    dir.mkdir("empty");
    dir.mkdir("swap");
    dir.file("swap/s", 8);
    dir.file("swapfile", 3);
    dir.mkdir("n\xff");
    dir.file("n\xff/q", 12);
    dir.data_file("hard", 5000);
    dir.data_file("data", 3000);
    dir.mkdir("many");
    start_watching();

    const auto fresh = [&] {
        auto scanned = scanner::fs::scan_root_frac(dir.path(), {}, {}, basis);
        EXPECT_TRUE(scanned.ok());
        return testing::canonical_tree(scanned.value());
    };
    const auto settle = [&](const char* what) {
        drive_until([&] { return testing::canonical_tree(tree()) == fresh(); }, what);
        EXPECT_TRUE(testing::same_entries(testing::canonical_tree(tree()), fresh())) << what;
    };
    namespace fs = std::filesystem;

    // One burst.
    dir.file("new1", 11);
    dir.file("docs/sub/new2", 22);
    std::ofstream log(dir / "log.txt", std::ios::app);
    log << std::string(100, 'l') << std::flush;  // appended, still open
    fs::resize_file(dir / "big/x", 10);
    dir.file("docs/a.txt.tmp", 33);
    fs::rename(dir / "docs/a.txt.tmp", dir / "docs/a.txt");
    fs::rename(dir / "proj", dir / "project");
    fs::rename(outside / "incoming", dir / "incoming");
    dir.file("incoming/deep/deeper/later", 9);
    fs::rename(dir / "big", outside / "big");
    fs::remove(dir / "keep.txt");
    dir.file("keep.txt", 150);
    fs::remove(dir / "swapfile");
    dir.mkdir("swapfile");
    dir.file("swapfile/inner", 44);
    fs::remove_all(dir / "swap");
    dir.file("swap", 55);
    fs::rename(dir / "docs/sub", dir / "docs/sub2");
    fs::rename(dir / "docs/sub2", dir / "docs/sub");
    fs::create_directories(dir / "deep/a/b/c");
    dir.file("deep/a/b/c/f", 66);
    dir.symlink("keep.txt", "link");
    // A target too long for the inode: the link holds a block, its folder's under size on disk.
    dir.symlink(std::string(300, 't'), "docs/long-link");
    fs::rename(dir / "project/build", dir / "empty");  // over an empty folder
    fs::rename(dir / "n\xff", dir / "m\xfe");
    fs::create_hard_link(dir / "hard", dir / "docs/hard2");
    dir.file("sparse", 0);
    fs::resize_file(dir / "sparse", uint64_t{1} << 30);
    for (int i = 0; i < 400; ++i) dir.file("many/entry-with-a-longish-name-" + std::to_string(i), 1);
    dir.data_file("data.tmp", 9000);
    fs::rename(dir / "data.tmp", dir / "data");
    settle("the burst");

    // Changes spread over several batches: a file written for longer than a batch waits,
    // folders moved while their content changes, things moved back out and in again.
    for (int i = 0; i < 7; ++i) {
        log << std::string(10 + i, 'm') << std::flush;
        if (i == 1) fs::rename(dir / "project", dir / "proj");
        if (i == 2) dir.file("proj/src/gen.c", 77);
        if (i == 3) fs::rename(outside / "big", dir / "big");
        if (i == 4) fs::rename(dir / "incoming/deep", outside / "deep");
        if (i == 5) fs::resize_file(dir / "big/y", 0);
        if (i == 6) fs::remove(dir / "hard");  // the other name now holds the blocks
        if (i == 6) fs::remove(dir / "docs/long-link");
        std::this_thread::sleep_for(900ms);
    }
    log.close();
    fs::rename(outside / "deep", dir / "deep/a/back");
    settle("the spread changes");
}

TEST_F(LiveTreeTest, AfterAnyScriptOfChangesTheTreeEqualsAFreshScan) { run_script(); }

// A burst of 100,000 new files, more than the kernel queues events for: the tree ends equal
// to a fresh scan (nothing counted twice, nothing lost), whether every event is applied or
// the queue overflows and the tree is rescanned.
TEST_F(LiveTreeTest, ABurstOfAHundredThousandFilesLeavesNoDrift) {
    dir.mkdir("burst");
    start_watching();
    for (int i = 0; i < 100'000; ++i) {
        const std::string name = "burst/f" + std::to_string(i);
        dir.file(name, 1 + i % 7);
    }
    const auto fresh = [&] {
        auto scanned = scanner::fs::scan_root_frac(dir.path(), {}, {}, basis);
        EXPECT_TRUE(scanned.ok());
        return testing::canonical_tree(scanned.value());
    };
    drive_until([&] { return tree().nodes[tree().root].files == 100'000u; }, "the burst");
    drive_until([&] { return testing::canonical_tree(tree()) == fresh(); }, "no drift");
    EXPECT_TRUE(testing::same_entries(testing::canonical_tree(tree()), fresh()));
}

TEST_F(LiveTreeTest, UnderSizeOnDiskTheTreeEqualsAFreshScanToo) {
    basis = models::size_basis::SizeBasis::OnDisk;
    run_script();
}

// Folders deeper than one system call takes are watched and looked at too.
TEST_F(LiveTreeTest, ChangesBelowPathsLongerThanOneCallTakesAreFollowed) {
    const std::string bottom = testing::make_chain(dir.path(), 2100, "d", [](int, int) {});
    ASSERT_FALSE(platform::fits_one_call(bottom.size()));
    start_watching();
    const int fd = platform::open_path(bottom.c_str(), bottom.size(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testing::file_at(fd, "late", 77);
    ::close(fd);
    drive_until([&] { return shown_and_live(tree(), bottom + "/late"); }, "the deep file");
    EXPECT_EQ(root_size(tree()), 77u);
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

// A watcher service that reports only what the test tells it to.
struct FakeWatcher final : platform::FsWatcher {
    std::error_code watch(const std::string&, bool) override { return {}; }
    std::error_code unwatch(const std::string&) override { return {}; }
};

// Lost events leave the tree stale: the root is rescanned in the background and swapped in,
// and changes that arrive meanwhile are applied over the new tree.
TEST_F(LiveTreeTest, LostEventsRescanTheRoot) {
    auto report = std::make_shared<platform::FsEventCallback>();
    dir.file("a.bin", 100);
    show_scan();
    WatchContext c = ctx();
    c.watcher.create_watcher = [report](platform::FsEventCallback cb) {
        *report = std::move(cb);
        return std::make_unique<FakeWatcher>();
    };
    std::vector<Notice> notices;
    std::vector<std::string> rescanned;
    c.on_notice = [&](Notice n, const std::string&) { notices.push_back(n); };
    c.on_rescanned = [&](const std::string& root) { rescanned.push_back(root); };
    manager = start_manager(c);
    drive_until([&] { return watching.load() > 0; }, "watching to start");
    const TreePtr before = state.arena;

    // Changes the watcher never reported.
    dir.mkdir("unseen");
    dir.file("unseen/b.bin", 40);
    std::filesystem::remove(dir / "a.bin");
    (*report)(platform::FsEventError{"queue overflowed", true});
    drive_until([&] { return state.watch_notice.has_value(); }, "the notice");
    EXPECT_EQ(state.watch_notice, std::string(NOTICE_MISSED));  // the status line says so
    drive_until([&] { return !rescanned.empty(); }, "the rescan");
    EXPECT_EQ(state.watch_notice, std::nullopt);

    EXPECT_EQ(notices, std::vector<Notice>{Notice::Stale});
    EXPECT_EQ(rescanned, std::vector<std::string>{dir.path()});
    EXPECT_NE(state.arena, before);
    EXPECT_EQ(root_size(tree()), 40u);
    EXPECT_FALSE(node_at(tree(), dir / "a.bin"));
    EXPECT_TRUE(shown_and_live(tree(), dir / "unseen/b.bin"));

    // An error that lost nothing changes nothing.
    (*report)(platform::FsEventError{"read: interrupted", false});
    dir.file("seen.bin", 2);
    (*report)(platform::FsEvent{platform::FsEventKind::Create, {dir / "seen.bin"}});
    drive_until([&] { return root_size(tree()) == 42u; }, "the reported file");
    EXPECT_EQ(notices.size(), 1u);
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
        bool snapshot = false;
    };
    const Case cases[] = {
        {"idle local tree", true, false, DriveKind::Local{}, true},
        {"unknown kind", true, false, std::nullopt, true},
        {"scan running", true, true, DriveKind::Local{}, false},
        {"no tree", false, false, DriveKind::Local{}, false},
        {"cloud drive", true, false, DriveKind::Cloud{"Dropbox"}, false},
        {"tree read from a file", true, false, std::nullopt, false, true},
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
        batches->send(WatchMessage{{FsChange{"/data/x", 1, false, false}}});
        manager.step(ctx);
        using Message = std::optional<std::optional<std::string>>;
        ASSERT_EQ(control->try_recv(), Message(std::in_place, "/data"));
        ASSERT_EQ(manager.pending_count(), 1u);

        if (!c.arena) state.arena.reset();
        state.scanning = c.scanning;
        state.drive_kind = c.kind;
        if (c.snapshot) state.snapshot_source = "/saved/data.json";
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

        // The removal last: apply_batch puts it first.
        std::shared_ptr<PatchRun> run =
            apply_batch({{"/r/keep", 45, false, false}, {"/r/gone", 0, true, false}}, ctx);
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
                  (std::vector<AppliedChange>{{ChangeKind::Removed, "/r/gone", 0, true},
                                              {ChangeKind::Resized, "/r/keep", 45, false}}));
        EXPECT_EQ(root_size(*state.arena), 45u);
        EXPECT_GT(ui.redraws, 0);
    }
}

}  // namespace
}  // namespace kestrova::live::fs_watch
