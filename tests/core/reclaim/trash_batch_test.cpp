// A batch in Trash mode on a real tree: items go to the home Trash of the process's temporary
// home with their records, the tree loses them, and nothing else is touched or deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/reclaim/batch.h"
#include "core/runs/delete_run.h"
#include "core/scanner/fs.h"
#include "support/gio_home.h"
#include "support/recording_ui.h"

namespace kestrova::reclaim::batch {
namespace {

using runs::delete_run::DeleteContext;
using runs::delete_run::DeleteHooks;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works in its own folder inside the shared home (the home Trash is only used for
// items on the home's file system); the batch's threads run on the test's thread.
class TrashBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int serial = 0;
        root = home.mkdir("work-" + std::to_string(++serial));
        hooks.spawn_batch = [](std::function<void()> body) {
            body();
            return std::error_code{};
        };
        hooks.spawn_post = hooks.spawn_batch;
        hooks.list_disks = [] { return std::vector<utils::disks::DiskEntry>{}; };
        hooks.local_step = [](const std::string& path) -> std::optional<std::string> {
            ADD_FAILURE() << "permanent removal of " << path;
            return std::string("not allowed here");
        };
    }
    // Scans the test's folder into the state, as the window would show it.
    void scan() {
        auto scanned = scanner::fs::scan_root_frac(root, {});
        ASSERT_TRUE(scanned.ok());
        state.arena = std::make_shared<const models::node::NodeArena>(std::move(scanned).value());
        state.scan_root = root;
        state.current_path = root;
        state.tree_changed_at = std::chrono::steady_clock::now();
    }
    uint64_t total() const { return state.arena->nodes[state.arena->root].size; }
    // Queues the items, accepts "Move to Trash" and lets the batch and its update finish.
    void trash(const std::vector<models::state::ReclaimItem>& items) {
        state.reclaim_queue = items;
        state.confirm_queue_delete = true;
        ASSERT_TRUE(
            runs::delete_run::confirm_batch(DeleteContext{state, ui, hooks}, DeletionMode::Trash));
        ui.run_scheduled();  // outcomes
        ui.run_scheduled();  // post-deletion result
        ASSERT_FALSE(state.delete_progress);
    }
    std::string in_trash(const std::string& name) const {
        return home / ("data/Trash/files/" + name);
    }
    std::string record(const std::string& name) const {
        return home / ("data/Trash/info/" + name + ".trashinfo");
    }

    const testing::TempDir& home = testing::gio_home();
    std::string root;
    models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
    testing::RecordingUi ui;
    DeleteHooks hooks;
};

TEST_F(TrashBatchTest, ItemsGoToTheTrashWithRecordsAndTheTreeLosesOnlyThem) {
    const std::string file = home.file(root.substr(home.path().size() + 1) + "/old.iso", 4000);
    const std::string rel = root.substr(home.path().size() + 1);
    home.mkdir(rel + "/cache");
    home.file(rel + "/cache/blob", 600);
    const std::string sibling = home.file(rel + "/keep.txt", 50);
    // A folder queued as such and replaced by a link to a folder elsewhere before the batch.
    home.mkdir(rel + "/build");
    home.file(rel + "/build/out.o", 300);
    const std::string precious = home.mkdir("precious-" + rel);
    const std::string precious_file = home.file("precious-" + rel + "/thesis.tex", 70);
    // A parent folder that becomes a link to elsewhere: the item behind it is not reached.
    home.mkdir(rel + "/docs");
    home.file(rel + "/docs/draft.txt", 20);
    const std::string outside = home.mkdir("outside-" + rel);
    const std::string outside_draft = home.file("outside-" + rel + "/draft.txt", 20);
    scan();
    ASSERT_EQ(total(), 4000u + 600u + 50u + 300u + 20u);

    ASSERT_EQ(std::rename((root + "/build").c_str(), (root + "/build-moved").c_str()), 0);
    home.symlink(precious, rel + "/build");
    ASSERT_EQ(std::rename((root + "/docs").c_str(), (root + "/docs-moved").c_str()), 0);
    home.symlink(outside, rel + "/docs");

    trash(
        {{file, 4000}, {root + "/cache", 0}, {root + "/build", 0}, {root + "/docs/draft.txt", 20}});

    // In the Trash with the record that lets the desktop restore them.
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(exists(in_trash("old.iso")));
    EXPECT_NE(read_text(record("old.iso")).find("Path=" + file), std::string::npos)
        << read_text(record("old.iso"));
    EXPECT_TRUE(exists(in_trash("cache/blob")));
    EXPECT_TRUE(exists(record("cache")));
    // The link went as itself; what it pointed to is where it was, whole.
    EXPECT_TRUE(is_link(in_trash("build")));
    EXPECT_TRUE(exists(precious_file));
    // Behind a link the item is refused, and the file that the link leads to stays.
    EXPECT_TRUE(exists(outside_draft));
    EXPECT_FALSE(exists(in_trash("draft.txt")));
    // Siblings are untouched.
    EXPECT_TRUE(exists(sibling));
    EXPECT_TRUE(exists(root + "/build-moved/out.o"));

    // The tree lost the three items that went, and only those.
    EXPECT_EQ(total(), 50u + 20u);
    EXPECT_FALSE(state.arena->find(root + "/cache"));
    ASSERT_TRUE(state.reclaimed_notice);
    EXPECT_TRUE(state.reclaimed_notice->trashed);
    EXPECT_EQ(state.reclaimed_notice->bytes, 4000u + 600u + 300u);
    EXPECT_EQ(reclaimed_notice_text(state.reclaimed_notice->bytes, true),
              "4.8 KB moved to the Trash");
    ASSERT_TRUE(state.failed_notice);
    ASSERT_EQ(state.failed_notice->failures.size(), 1u);
    EXPECT_EQ(state.failed_notice->failures[0].second,
              "goes through a symbolic link: " + root + "/docs");
    EXPECT_EQ(failed_notice_text(1, false, true), "1 item couldn't be moved to the Trash");
}

// A Trash that cannot take the item fails it with the reason, and the item is never deleted
// instead.
TEST_F(TrashBatchTest, ATrashThatCannotTakeTheItemFailsItAndTheItemStays) {
    const std::string rel = root.substr(home.path().size() + 1);
    const std::string file = home.file(rel + "/big.bin", 900);
    home.mkdir(rel + "/folder");
    const std::string inner = home.file(rel + "/folder/inner.bin", 100);
    scan();
    // The home Trash cannot be made: a file stands where its folder would go.
    const std::string trash_dir = home / "data/Trash";
    ::mkdir((home / "data").c_str(), 0700);
    const bool had_trash = exists(trash_dir);
    if (had_trash) {
        ASSERT_EQ(std::rename(trash_dir.c_str(), (trash_dir + ".saved").c_str()), 0);
    }
    home.file("data/Trash");

    trash({{file, 900}, {root + "/folder", 0}});

    std::remove(trash_dir.c_str());
    if (had_trash) std::rename((trash_dir + ".saved").c_str(), trash_dir.c_str());

    EXPECT_TRUE(exists(file));
    EXPECT_TRUE(exists(inner));
    EXPECT_EQ(total(), 1000u);
    EXPECT_FALSE(state.reclaimed_notice);
    ASSERT_TRUE(state.failed_notice);
    EXPECT_TRUE(state.failed_notice->trashed);
    ASSERT_EQ(state.failed_notice->failures.size(), 2u);
    for (const auto& [path, error] : state.failed_notice->failures) {
        SCOPED_TRACE(path);
        EXPECT_NE(error.find("trash"), std::string::npos) << error;
    }
    EXPECT_EQ(failed_notice_text(2, false, true), "2 items couldn't be moved to the Trash");
}

}  // namespace
}  // namespace kestrova::reclaim::batch
