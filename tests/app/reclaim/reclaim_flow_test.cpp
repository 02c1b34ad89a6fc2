// The reclaim queue in the window: dropping an outline row on the queue zone, the rows and the
// menu, the confirmation, and a real batch deletion on a temporary tree with its notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include "app/ui/common/drag_path.h"
#include "app/ui/common/palette.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "app/ui/queue/queue_zone.h"
#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::state::ScannerState;
using ui::AppView;

ScannerState empty_state() { return ScannerState(models::settings::AppSettings{}, {}, {}, true); }

// A window on a given state, usable several times within one test. Members are destroyed in
// reverse order, so the view goes before the context it refers to, and the context before its
// temporary directory.
struct Window {
    testing::TempDir settings_dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<AppView> view;

    explicit Window(ScannerState s) {
        ctx = std::make_unique<AppContext>(std::move(s), settings_dir.path());
        view = std::make_unique<AppView>(*ctx);
        view->resize(1240, 760);
        view->show();
        settle();
    }
    // Gives direct access to the state. Reading is fine at any point after settle(), but a change
    // written through it does not reach the widgets until redraw() is called.
    ScannerState& state() { return ctx->state(); }
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QWidget* find(const QString& name) const { return view->findChild<QWidget*>(name); }
    bool shown(const QString& name) const {
        QWidget* w = find(name);
        return w && w->isVisibleTo(view.get());
    }
    QString text(const QString& name) const {
        auto* l = view->findChild<QLabel*>(name);
        // A missing label gives an empty string, so comparing with a non-empty text also proves
        // that the label exists.
        return l ? l->text() : QString();
    }
    // Checks that the widget exists but not that it is visible or enabled; tests that depend on
    // this assert it themselves. The ASSERT leaves only press(), not the calling test.
    void press(const QString& name) {
        QWidget* w = find(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
};

ScannerState tree_state(const std::string& root) {
    ScannerState s = empty_state();
    testing::ArenaBuilder b(root, "r");
    // The root is node 0. The folder gets its size from big.bin, so sub counts 4096 and the whole
    // tree 5120 bytes, the "5.0 KB" of later expectations.
    const uint32_t sub = b.add(0, "sub", 0, true);
    b.add(sub, "big.bin", 4096);
    b.add(0, "top.txt", 1024);
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    s.scan_root = root;
    s.current_path = root;
    s.tree_changed_at = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    s.page = models::state::Page::Chart;
    return s;
}

TEST(ReclaimFlow, AnOutlineRowDroppedOnTheQueueZoneIsQueuedOnce) {
    Window w(tree_state("/data"));
    auto* outline = w.view->findChild<ui::folder_tree::FolderListView*>();
    ASSERT_NE(outline, nullptr);
    // The first outline row is the folder sub, the larger of the root's two entries; its path and
    // summed size are what the queue must hold after the drop.
    QWidget* row = w.find("fr-0");
    ASSERT_NE(row, nullptr);

    // Take the drag the row starts, as the desktop would carry it.
    std::unique_ptr<QMimeData> carried;
    // The press lands 40 pixels from the right edge, which leaves room for the move 30 pixels to
    // the left to stay within the row.
    const QPoint at(row->width() - 40, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, {}, at);
    // Starting a drag runs an event loop of its own inside the move event below, and this timer
    // fires in that loop. It has to be set before the move is sent, since sendEvent() does not
    // return until the drag is over.
    QTimer::singleShot(0, [&] {
        if (auto* drag = row->findChild<QDrag*>()) {
            // The drag owns its data and takes it along when it ends, so every format is copied
            // into an object the test keeps for the drops.
            carried = std::make_unique<QMimeData>();
            for (const QString& f : drag->mimeData()->formats()) {
                carried->setData(f, drag->mimeData()->data(f));
            }
        }
        // The release ends the drag's event loop. Without it the move event would never return.
        QMouseEvent up(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &up);
    });
    // A move of 30 pixels with the left button held is beyond the usual distance at which a press
    // turns into a drag.
    QMouseEvent move(QEvent::MouseMove, at + QPoint(-30, 0), row->mapToGlobal(at + QPoint(-30, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &move);
    w.settle();
    ASSERT_TRUE(carried);

    QWidget* zone = w.find("queue-zone");
    ASSERT_TRUE(zone && zone->isVisible());
    const QPoint centre = zone->rect().center();
    for (int i = 0; i < 2; ++i) {  // the second drop of the same path changes nothing
        QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, carried.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(centre), Qt::CopyAction | Qt::MoveAction, carried.get(),
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &drop);
        w.settle();
    }
    ASSERT_EQ(w.state().reclaim_queue.size(), 1u);
    EXPECT_EQ(w.state().reclaim_queue[0].path, "/data/sub");
    EXPECT_EQ(w.state().reclaim_queue[0].size, 4096u);
    EXPECT_TRUE(w.shown("bin-queue-row/0"));
    EXPECT_EQ(w.text("bin-queue-count"), "1 queued for reclaim");
    EXPECT_FALSE(w.shown("bin-queue-hint"));

    // Foreign drags (a file from another program) are not taken.
    QMimeData foreign;
    // This drag carries nothing but plain text. That the text is a path does not matter: the zone
    // goes by the format the outline rows supply.
    foreign.setText("/etc/passwd");
    QDragEnterEvent enter(centre, Qt::CopyAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST(ReclaimFlow, TwelveItemsShowTenRowsAndTheConfirmationEightWithCancelAndBackdrop) {
    ScannerState s = tree_state("/data");
    // Twelve items of 1024 bytes pass both display limits: the queue shows 10 rows and "+ 2 more",
    // the confirmation 8 rows and "+ 4 more…", while count and total still cover all 12.
    for (int i = 0; i < 12; ++i) s.reclaim_queue.push_back({"/data/f" + std::to_string(i), 1024});
    Window w(std::move(s));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(w.shown(QStringLiteral("bin-queue-row/%1").arg(i)));
    EXPECT_FALSE(w.shown(QStringLiteral("bin-queue-row/10")));
    EXPECT_EQ(w.text("bin-queue-more"), "+ 2 more");
    EXPECT_EQ(w.text("bin-queue-count"), "12 queued for reclaim");

    // "×" takes exactly that item out.
    w.press("bin-queue-remove/0");
    ASSERT_EQ(w.state().reclaim_queue.size(), 11u);
    EXPECT_EQ(w.state().reclaim_queue[0].path, "/data/f1");
    // Puts the item back by writing to the state directly, which the window does not notice by
    // itself, hence the redraw. The later expectations need all 12 items again.
    w.state().reclaim_queue.insert(w.state().reclaim_queue.begin(), {"/data/f0", 1024});
    w.ctx->redraw();
    w.settle();

    // Walks through the menu as the user would. Choosing the entry closes the menu and only sets
    // the confirmation flag; nothing is deleted yet. An ASSERT in here leaves the lambda, not the
    // test.
    auto open_confirmation = [&] {
        w.press("bin-queue-menu-button");
        ASSERT_TRUE(w.shown("queue-menu"));
        w.press("queue-menu-delete-all");
        EXPECT_FALSE(w.shown("queue-menu"));
        ASSERT_TRUE(w.state().confirm_queue_delete);
    };
    open_confirmation();
    ASSERT_TRUE(w.shown("confirm-delete-modal"));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(w.shown(QStringLiteral("confirm-delete-row/%1").arg(i)));
    // The ninth row must not exist at all, whereas for the queue zone it is enough that the
    // eleventh is not shown.
    EXPECT_FALSE(w.find("confirm-delete-row/8"));
    EXPECT_EQ(w.text("confirm-delete-more"), "+ 4 more…");
    EXPECT_EQ(w.text("confirm-delete-title"), "Remove 12 items — 12.0 KB?");

    w.press("confirm-delete-cancel");
    EXPECT_FALSE(w.state().confirm_queue_delete);
    EXPECT_FALSE(w.shown("confirm-delete-modal"));
    EXPECT_EQ(w.state().reclaim_queue.size(), 12u);

    open_confirmation();
    QWidget* backdrop = w.find("modal-backdrop");
    ASSERT_NE(backdrop, nullptr);
    // The point is near the corner, away from the dialog, and has to count as a cancel: the flag
    // goes and the queue keeps its 12 items.
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(5, 5));
    w.settle();
    EXPECT_FALSE(w.state().confirm_queue_delete);
    EXPECT_EQ(w.state().reclaim_queue.size(), 12u);

    // "Clear" empties the queue.
    w.press("bin-queue-menu-button");
    w.press("queue-menu-clear");
    EXPECT_TRUE(w.state().reclaim_queue.empty());
    EXPECT_TRUE(w.shown("bin-queue-hint"));
}

TEST(ReclaimFlow, DeleteAllIsWithheldWhileABatchRuns) {
    ScannerState s = tree_state("/data");
    s.reclaim_queue = {{"/data/top.txt", 1024}};
    // Stands for a batch that has done 1 of 3 items. No thread runs; the notice and the disabled
    // menu entry follow from this value alone.
    s.delete_progress = models::state::DeleteProgress{1, 3};
    Window w(std::move(s));
    EXPECT_TRUE(w.shown("delete-progress-notice"));
    EXPECT_EQ(w.text("delete-progress-notice"), "Deleting 1/3…");
    w.press("bin-queue-menu-button");
    QWidget* del = w.find("queue-menu-delete-all");
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->isEnabled());
    // The click goes to the disabled entry all the same, to prove that it neither opens the
    // confirmation nor touches the queue.
    QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
    w.settle();
    EXPECT_FALSE(w.state().confirm_queue_delete);
    EXPECT_EQ(w.state().reclaim_queue.size(), 1u);
}

TEST(ReclaimIndicator, PulsesWhileABatchRunsElseShowsWhetherAnythingIsQueued) {
    ScannerState s = empty_state();
    const QColor muted(1, 2, 3);
    EXPECT_EQ(ui::queue_indicator_colour(s, false, 0, muted), muted);
    // With an empty queue, the second argument alone is enough for the blue, and so is a queued
    // item without it.
    EXPECT_EQ(ui::queue_indicator_colour(s, true, 0, muted), ui::kActiveBlue);
    s.reclaim_queue.push_back({"/x", 1});
    EXPECT_EQ(ui::queue_indicator_colour(s, false, 0, muted), ui::kActiveBlue);
    // A running batch outranks the queued item: the colour now depends on the time, even with none
    // of its single item done yet.
    s.delete_progress = models::state::DeleteProgress{0, 1};
    const double pi = 3.14159265358979;
    // s = 0 at sin(4t) = -1, s = 1 at sin(4t) = 1.
    EXPECT_EQ(ui::queue_indicator_colour(s, false, 3 * pi / 8, muted), QColor(0x6F, 0xB8, 0xFF));
    EXPECT_EQ(ui::queue_indicator_colour(s, false, pi / 8, muted), QColor(0x3D, 0x8F, 0xD9));
}

TEST(ReclaimFlow, ConfirmedBatchDeletesOnDiskUpdatesTheTreeAndShowsNoticesThatGo) {
    testing::TempDir dir;
    dir.mkdir("proj");
    dir.file("proj/a.o", 3000);
    dir.file("keep.txt", 100);
    dir.file("gone.txt", 1000);
    // The tree comes from a real scan, so the sizes and paths the batch works with match what is
    // on the disk.
    auto scanned = scanner::fs::scan_root_frac(dir.path(), {});
    ASSERT_TRUE(scanned.ok());
    ScannerState s = empty_state();
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(scanned).value());
    s.scan_root = dir.path();
    s.current_path = dir.path();
    s.tree_changed_at = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    s.page = models::state::Page::Chart;
    // The three items are a folder queued with size 0, a plain file and a path that does not
    // exist. The folder's bytes have to be found in the tree: 3000 + 1000 = 4000, shown as 3.9 KB.
    // The failed item adds nothing to the reclaimed size.
    s.reclaim_queue = {{dir / "proj", 0}, {dir / "gone.txt", 1000}, {dir / "never-was", 7}};
    Window w(std::move(s));
    // Holding the old tree keeps it alive, so a new one cannot get the same address and the
    // comparison below is reliable.
    const auto before = w.state().arena;

    w.press("bin-queue-menu-button");
    w.press("queue-menu-delete-all");
    w.press("confirm-delete-ok");
    // The queue is emptied as soon as the batch is confirmed, before its result is in. The
    // reclaimed notice is the sign that it has ended, so disk and tree are looked at only after
    // that.
    EXPECT_TRUE(w.state().reclaim_queue.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.state().reclaimed_notice.has_value(); }, 5000));
    w.settle();

    struct stat st {};
    // lstat() failing means that the name itself is gone; it would not be misled by a link whose
    // target is missing.
    EXPECT_NE(::lstat((dir / "proj").c_str(), &st), 0);
    EXPECT_NE(::lstat((dir / "gone.txt").c_str(), &st), 0);
    EXPECT_EQ(::lstat((dir / "keep.txt").c_str(), &st), 0);
    EXPECT_NE(w.state().arena, before);
    EXPECT_FALSE(w.state().arena->find(dir / "proj"));
    // 100 bytes are left, those of keep.txt, so the sizes of the removed items were taken off up
    // to the root. The unary plus makes a plain value of the member, as EXPECT_EQ binds its
    // arguments by reference.
    EXPECT_EQ(+w.state().arena->nodes[w.state().arena->root].size, 100u);

    EXPECT_EQ(w.text("reclaimed-notice"), "3.9 KB reclaimed");
    EXPECT_EQ(w.text("failed-notice"), "1 item couldn't be deleted");
    auto* failed = w.view->findChild<QLabel*>("failed-notice");
    // The item that failed does not stop the others; its name and the system's reason appear in
    // the tooltip, while the label gives just the number.
    EXPECT_TRUE(failed->toolTip().contains("never-was: No such file or directory (os error 2)"))
        << failed->toolTip().toStdString();
    // The notices go by themselves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.state().reclaimed_notice && !w.state().failed_notice; },
                                8000));
    w.settle();
    EXPECT_FALSE(w.shown("deletion-notices"));
}

// The confirmation offers two choices: its title names what goes, in no one choice's words,
// and its text tells the choices apart by the buttons' names, each button saying what it does.
TEST(ReclaimFlow, ConfirmationIsWordedForBothOfItsChoices) {
    struct Case {
        std::vector<models::state::ReclaimItem> queue;
        const char* title;
    } cases[] = {
        {{{"/data/top.txt", 1024}}, "Remove 1 item — 1.0 KB?"},
        {{{"/data/sub", 0}, {"/data/top.txt", 1024}}, "Remove 2 items — 5.0 KB?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ScannerState s = tree_state("/data");
        s.reclaim_queue = c.queue;
        // The dialog follows from the state, so setting the flag before the window is built opens
        // it without going through the menu.
        s.confirm_queue_delete = true;
        Window w(std::move(s));
        ASSERT_TRUE(w.shown("confirm-delete-modal"));
        EXPECT_EQ(w.text("confirm-delete-title"), c.title);
        const QString text = w.text("confirm-delete-text");
        EXPECT_TRUE(text.contains("Move to Trash")) << text.toStdString();
        EXPECT_TRUE(text.contains("Delete permanently")) << text.toStdString();
        EXPECT_FALSE(text.contains("will not go to Trash")) << text.toStdString();
        const std::pair<const char*, const char*> buttons[] = {
            {"confirm-delete-cancel", "Cancel"},
            {"confirm-delete-trash", "Move to Trash"},
            {"confirm-delete-ok", "Delete permanently"},
        };
        for (const auto& [name, label] : buttons) {
            auto* b = w.view->findChild<QPushButton*>(name);
            ASSERT_NE(b, nullptr) << name;
            EXPECT_EQ(b->text(), label);
        }
    }
}

// The confirmation offers the Trash beside the permanent deletion; that choice runs the same
// batch with the Trash step, and its notice says where the space went.
TEST(ReclaimFlow, MoveToTrashRunsTheBatchInTrashModeAndSaysTheSpaceWentToTheTrash) {
    ScannerState s = tree_state("/data");
    s.reclaim_queue = {{"/data/sub", 0}, {"/data/top.txt", 1024}};
    Window w(std::move(s));
    std::vector<std::string> trashed;  // written by the batch thread, read once it has ended
    runs::delete_run::DeleteHooks hooks;
    // A step returns nothing on success and a message on failure. This one must never run in Trash
    // mode, so being called fails the test, and its refusal is reported as a failed item.
    hooks.local_step = [](const std::string& path) -> std::optional<std::string> {
        ADD_FAILURE() << "deleted permanently: " << path;
        return std::string("refused");
    };
    hooks.trash_step = [&trashed](const std::string& path) -> std::optional<std::string> {
        trashed.push_back(path);
        return std::nullopt;
    };
    // An empty list keeps the batch from asking about the real disks of the machine the test runs
    // on.
    hooks.list_disks = [] { return std::vector<utils::disks::DiskEntry>{}; };
    // The hooks have to be set before the batch starts. The paths under /data are made up, so the
    // steps only record them.
    w.ctx->set_delete_hooks(hooks);

    w.press("bin-queue-menu-button");
    w.press("queue-menu-delete-all");
    ASSERT_TRUE(w.shown("confirm-delete-modal"));
    auto* to_trash = w.view->findChild<QPushButton*>("confirm-delete-trash");
    auto* permanent = w.view->findChild<QPushButton*>("confirm-delete-ok");
    ASSERT_TRUE(to_trash && permanent);
    EXPECT_TRUE(to_trash->isVisibleTo(w.view.get()));
    EXPECT_TRUE(permanent->isVisibleTo(w.view.get()));
    EXPECT_EQ(to_trash->text(), "Move to Trash");
    EXPECT_EQ(permanent->text(), "Delete permanently");

    w.press("confirm-delete-trash");
    EXPECT_FALSE(w.state().confirm_queue_delete);
    EXPECT_TRUE(w.state().reclaim_queue.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.state().reclaimed_notice.has_value(); }, 5000));
    w.settle();
    // The step runs once for each item, in queue order. Reading the list is fine now because the
    // notice appears once the batch has ended.
    EXPECT_EQ(trashed, (std::vector<std::string>{"/data/sub", "/data/top.txt"}));
    // Moved items leave the tree just as deleted ones do: both entries are gone and the root is
    // down to 0. The notice counts 4096 + 1024 bytes, the folder again by its size in the tree.
    EXPECT_EQ(+w.state().arena->nodes[w.state().arena->root].size, 0u);
    EXPECT_TRUE(w.shown("reclaimed-notice"));
    EXPECT_EQ(w.text("reclaimed-notice"), "5.0 KB moved to the Trash");
}

}  // namespace
}  // namespace kestrova::app
