// Scans started from the window: volume cards, the cache, the status line, and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "app/app_context.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/scanner/fs.h"
#include "core/utils/format.h"
#include "support/held_walk.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::state::ScannerState;
using utils::disks::DiskEntry;
using utils::disks::DriveKind;

// Claims 1000000 bytes in total and 400000 free, so 600000 used, whatever the temporary folder
// behind the mount really holds.
DiskEntry volume(const std::string& name, const std::string& mount) {
    return DiskEntry{name, mount, "EXT4", DriveKind(DriveKind::Local{}), 1000000, 400000};
}

struct ScanFlow : ::testing::Test {
    testing::TempDir settings_dir;
    testing::TempDir disk_a;
    testing::TempDir disk_b;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<ui::AppView> view;
    // Shared because the spawn hook copies the pointer: the counter lives as long as a copy of the
    // hook does. It is atomic, so it can be read whichever thread raised it.
    std::shared_ptr<std::atomic<int>> threads = std::make_shared<std::atomic<int>>(0);

    // Disk A adds up to 8000 bytes over two levels, disk B to 100. The hooks go in before the view
    // exists, so no scan begun by the window can miss the counter.
    void SetUp() override {
        disk_a.file("a.bin", 5000);
        disk_a.mkdir("docs");
        disk_a.file("docs/b.bin", 3000);
        disk_b.file("c.bin", 100);
        ScannerState s(models::settings::AppSettings{},
                       {volume("A", disk_a.path()), volume("B", disk_b.path())}, {}, true);
        ctx = std::make_unique<AppContext>(std::move(s), settings_dir.path());
        runs::scan_run::ScanHooks hooks;
        auto count = threads;
        // Counts the request, then passes the body on to the usual spawner, so scans still run in
        // the background and the count tells a scan from a reopened tree.
        hooks.spawn = [count](std::function<void()> body) {
            ++*count;
            return runs::scan_run::spawn_scan_thread(std::move(body));
        };
        hooks.save = [](auto, auto, auto, auto) {};
        hooks.find_cleanup = {};
        ctx->set_scan_hooks(hooks);
        view = std::make_unique<ui::AppView>(*ctx);
        view->resize(1240, 760);
        view->show();
        settle();
    }

    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Lets the scan's polling run until the scan has been applied.
    void wait_for_scan() {
        QElapsedTimer t;
        t.start();
        while (ctx->state().scanning && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_FALSE(ctx->state().scanning);
        settle();
    }
    QWidget* card(const std::string& mount) {
        return view->findChild<QWidget*>(QString::fromStdString("vol-card/" + mount));
    }
    QString status() { return view->findChild<QLabel*>("status-line")->text(); }
    QPushButton* button(const char* name) { return view->findChild<QPushButton*>(name); }
    // The scans of the next runs walk for real but are held at their first file until
    // cancelled.
    testing::HeldWalk hold() {
        testing::HeldWalk held;
        runs::scan_run::ScanHooks hooks;
        hooks.worker = held.worker();
        hooks.save = [this](auto, std::string path, auto, auto) { saved.push_back(path); };
        hooks.find_cleanup = {};
        ctx->set_scan_hooks(hooks);
        return held;
    }
    // Lets the cancelled run end: its scan thread and its polling both let go of live.
    void wait_for_end(const std::shared_ptr<models::state::ScanLive>& live) {
        QElapsedTimer t;
        t.start();
        while (live.use_count() > 1 && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_EQ(live.use_count(), 1);
        settle();
    }
    std::vector<std::string> saved;
};

// 2,000 bytes in four folders of five files: a held walk cuts at least one of them short.
void make_four_folders(const testing::TempDir& t) {
    for (int d = 0; d < 4; ++d) {
        t.mkdir("d" + std::to_string(d));
        for (int f = 0; f < 5; ++f) t.file("d" + std::to_string(d) + "/f" + std::to_string(f), 100);
    }
}

TEST_F(ScanFlow, CardClickScansAndShowsTheRootSize) {
    ASSERT_NE(card(disk_a.path()), nullptr);
    QTest::mousePress(card(disk_a.path()), Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    EXPECT_EQ(threads->load(), 1);
    EXPECT_TRUE(ctx->state().scanning);
    wait_for_scan();
    ASSERT_NE(ctx->state().arena, nullptr);
    EXPECT_EQ(ctx->state().scan_root, std::optional<std::string>(disk_a.path()));
    std::string size = utils::format::format_bytes(ctx->state().arena->nodes[0].size);
    EXPECT_TRUE(status().endsWith(QString::fromStdString(" · " + size + " · Apparent size"))) << status().toStdString();

    // The card of the volume shown starts nothing.
    QTest::mousePress(card(disk_a.path()), Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    EXPECT_EQ(threads->load(), 1);
    EXPECT_FALSE(ctx->state().scanning);
}

TEST_F(ScanFlow, CachedVolumeReopensWithoutAScanThread) {
    QTest::mousePress(card(disk_a.path()), Qt::LeftButton, {}, QPoint(10, 10));
    wait_for_scan();
    // Holding the tree keeps its address from being reused, so the pointer comparison below proves
    // that the very same tree came back.
    auto first_tree = ctx->state().arena;
    QTest::mousePress(card(disk_b.path()), Qt::LeftButton, {}, QPoint(10, 10));
    wait_for_scan();
    EXPECT_EQ(threads->load(), 2);
    EXPECT_EQ(ctx->state().scan_root, std::optional<std::string>(disk_b.path()));

    QTest::mousePress(card(disk_a.path()), Qt::LeftButton, {}, QPoint(10, 10));
    // No wait_for_scan() here: the cached tree has to be in place after settle() alone.
    settle();
    EXPECT_EQ(threads->load(), 2);
    EXPECT_FALSE(ctx->state().scanning);
    EXPECT_EQ(ctx->state().arena, first_tree);
    EXPECT_EQ(ctx->state().scan_root, std::optional<std::string>(disk_a.path()));
}

TEST_F(ScanFlow, ChosenFolderScansAndGetsTheFolderCard) {
    std::string chosen = disk_a.path() + "/docs";
    view->choose_folder = [&] { return std::optional<std::string>(chosen); };
    view->prompt_for_directory();
    settle();
    EXPECT_EQ(threads->load(), 1);
    wait_for_scan();
    EXPECT_EQ(ctx->state().scan_root, std::optional<std::string>(chosen));
    auto* folder_card = view->findChild<QWidget*>("folder-card");
    ASSERT_NE(folder_card, nullptr);
    EXPECT_TRUE(folder_card->isVisibleTo(view.get()));

    // A cancelled dialog changes nothing.
    view->choose_folder = [] { return std::optional<std::string>(); };
    view->prompt_for_directory();
    settle();
    EXPECT_EQ(threads->load(), 1);
}

// What the desktop entry may hand over as the start path ("kestrova %f") need not be a
// folder: the scan ends with its error and the window carries on without a tree.
TEST_F(ScanFlow, AStartPathThatIsNoFolderEndsTheScanWithItsError) {
    struct Case {
        std::string path;
        std::string error_start;
    } cases[] = {
        {disk_a.path() + "/a.bin", "Not a directory: " + disk_a.path() + "/a.bin"},
        {disk_a.path() + "/missing", "I/O error at " + disk_a.path() + "/missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        view->start_scan(c.path);
        settle();
        wait_for_scan();
        EXPECT_EQ(ctx->state().arena, nullptr);
        ASSERT_TRUE(ctx->state().error);
        // rfind from position 0 matches at the very start or not at all, so the test fixes the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(ctx->state().error->rfind(c.error_start, 0), 0u) << *ctx->state().error;
        EXPECT_TRUE(view->isVisible());
    }
}

// A folder holding more entries than a tree may: the part scanned is shown as usual, and the
// status line says where the scan stopped, also when the tree comes back from the cache.
TEST_F(ScanFlow, AScanStoppedAtALimitShowsThePartScannedAndSaysSo) {
    testing::TempDir big;
    for (int d = 0; d < 20; ++d) {
        big.mkdir("d" + std::to_string(d));
        // 20 folders of 10 files give 220 entries below the root, more than twice the limit of 100
        // set in the worker.
        for (int f = 0; f < 10; ++f) big.file("d" + std::to_string(d) + "/f" + std::to_string(f), 100);
    }
    runs::scan_run::ScanHooks hooks;
    hooks.worker = [](const std::string& path, models::state::ScanLive& live, runs::scan_run::ScanSender sender) {
        // The name log keeps the model's own maximum, so the count of 100 is the limit these few
        // short names run into.
        const scanner::fs::ScanLimits limits{100, models::node::MAX_NAME_LOG_BYTES};
        sender.set_value(scanner::fs::scan_root_frac(path, {}, {}, live.basis, limits));
    };
    hooks.save = [](auto, auto, auto, auto) {};
    hooks.find_cleanup = {};
    ctx->set_scan_hooks(hooks);

    view->start_scan(big.path());
    settle();
    wait_for_scan();
    const auto tree = ctx->state().arena;
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(ctx->state().error);
    EXPECT_TRUE(tree->stats.truncated);
    EXPECT_LE(tree->size(), 100u);
    const QString stopped = QString::fromStdString(" · " + scanner::fs::stopped_text(tree->size()));
    EXPECT_TRUE(status().endsWith(stopped)) << status().toStdString();
    EXPECT_TRUE(view->findChild<QWidget*>("toolbar-rescan")->isVisibleTo(view.get()));

    // Disk A has four nodes with its root, far below the limit, so the same worker leaves no stop
    // notice.
    view->start_scan(disk_a.path());
    settle();
    wait_for_scan();
    EXPECT_FALSE(status().contains("Stopped at")) << status().toStdString();
    view->start_scan(big.path());  // from the cache
    settle();
    EXPECT_EQ(ctx->state().arena, tree);
    EXPECT_TRUE(status().endsWith(stopped)) << status().toStdString();
}

// Cancel, and Escape, while a scan runs (a Rescan of the shown volume, or a scan of another
// folder): the window is back on the earlier tree at once, with its folder and selection, and
// the run leaves the cache as it was.
TEST_F(ScanFlow, CancelAndEscapeDuringAScanLeaveTheEarlierTreeAsItWas) {
    testing::TempDir other;
    make_four_folders(other);
    make_four_folders(disk_b);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->start_scan(disk_b.path());
    wait_for_scan();
    const auto tree = ctx->state().arena;
    ASSERT_NE(tree, nullptr);
    const std::string folder = disk_b.path() + "/d1";
    ctx->state().current_path = folder;
    ctx->state().selected_path = folder + "/f2";
    ctx->redraw();
    settle();
    const QString status_before = status();

    const struct {
        const char* name;
        bool escape;
        bool rescan;
    } cases[] = {
        {"Cancel during a Rescan", false, true},
        {"Escape during a Rescan", true, true},
        {"Cancel during a scan of another folder", false, false},
        {"Escape during a scan of another folder", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::HeldWalk held = hold();
        if (c.rescan) {
            QTest::mouseClick(button("toolbar-rescan"), Qt::LeftButton);
        } else {
            view->start_scan(other.path());
        }
        settle();
        ASSERT_TRUE(held.wait());
        ASSERT_TRUE(ctx->state().scanning);
        const auto live = ctx->state().live;
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(button("scan-cancel")->isVisibleTo(view.get()));
        EXPECT_TRUE(button("scan-show-scanned")->isVisibleTo(view.get()));

        if (c.escape) {
            QWidget* to = QApplication::focusWidget();
            QTest::keyClick(to ? to : view.get(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(button("scan-cancel"), Qt::LeftButton);
        }
        settle();
        EXPECT_FALSE(ctx->state().scanning);
        EXPECT_EQ(ctx->state().arena, tree);
        EXPECT_EQ(ctx->state().scan_root, disk_b.path());
        EXPECT_EQ(ctx->state().current_path, folder);
        EXPECT_EQ(ctx->state().selected_path, folder + "/f2");
        EXPECT_FALSE(button("scan-cancel")->isVisibleTo(view.get()));

        wait_for_end(live);
        EXPECT_EQ(live->cancel.load(), models::scan_cancel::Cancel::Discard);
        EXPECT_EQ(ctx->state().arena, tree);
        EXPECT_EQ(ctx->state().current_path, folder);
        EXPECT_FALSE(ctx->state().error);
        EXPECT_EQ(status(), status_before);
        ASSERT_NE(ctx->cache().lookup(disk_b.path()), nullptr);
        EXPECT_EQ(ctx->cache().lookup(disk_b.path())->arena, tree);
        EXPECT_EQ(ctx->cache().lookup(other.path()), nullptr);
        EXPECT_TRUE(saved.empty());
    }
}

// "Show what was scanned": the part walked is shown and the status line says it is partial;
// it is not cached (opening the folder again scans it) and a Rescan gives the whole tree.
TEST_F(ScanFlow, ShowWhatWasScannedShowsAPartialTreeThatIsNotCached) {
    testing::TempDir other;
    make_four_folders(other);
    const testing::HeldWalk held = hold();
    view->start_scan(other.path());
    settle();
    ASSERT_TRUE(held.wait());
    QTest::mouseClick(button("scan-show-scanned"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(button("scan-show-scanned")->isVisibleTo(view.get()));
    wait_for_scan();
    const auto partial = ctx->state().arena;
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->stats.cancelled);
    EXPECT_LT(+partial->nodes[partial->root].size, 2000u);
    const QString said = QString::fromStdString(" · " + i18n::translate("status.partial_scan"));
    EXPECT_TRUE(status().endsWith(said)) << status().toStdString();
    EXPECT_EQ(ctx->cache().lookup(other.path()), nullptr);
    EXPECT_TRUE(saved.empty());

    runs::scan_run::ScanHooks hooks;
    hooks.save = [](auto, auto, auto, auto) {};
    hooks.find_cleanup = {};
    ctx->set_scan_hooks(hooks);
    QTest::mouseClick(button("toolbar-rescan"), Qt::LeftButton);
    settle();
    wait_for_scan();
    ASSERT_NE(ctx->state().arena, nullptr);
    EXPECT_FALSE(ctx->state().arena->stats.cancelled);
    EXPECT_EQ(+ctx->state().arena->nodes[ctx->state().arena->root].size, 2000u);
    EXPECT_FALSE(status().contains(QString::fromStdString(i18n::translate("status.partial_scan"))));
    ASSERT_NE(ctx->cache().lookup(other.path()), nullptr);
}

}  // namespace
}  // namespace kestrova::app
