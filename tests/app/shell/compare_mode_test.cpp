// The comparison mode on a real folder scanned twice from the window: the history holds both
// scans, "Compare with…" offers the earlier one, and the chart, the outline and "What changed"
// show what grew, what is new and what went.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_context.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/chart/chart_paint.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "app/ui/panels/panels.h"
#include "core/history/history.h"
#include "core/models/scan_store.h"
#include "core/runs/compare_run.h"
#include "core/utils/paths.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using compare::Change;
using models::state::ScannerState;
using ui::folder_tree::FolderRow;

// Typed as off_t so that products such as 60 * MiB are computed in the type of file sizes.
constexpr off_t MiB = off_t{1} << 20;

// Builds the context and the view directly instead of starting the application, and therefore
// installs the scan hooks itself. The members are declared so that destruction runs from the view
// to the context it refers to and then to the folders.
struct CompareMode : ::testing::Test {
    testing::TempDir settings_dir;
    testing::TempDir disk;
    std::string root;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<ui::AppView> view;

    // The first scan sees 1 + 3 + 60 = 64 MiB in three folders, one for each fate: one grows, one
    // goes and one stays. The hooks are set before any scan can start.
    void SetUp() override {
        root = disk.mkdir("t");
        disk.mkdir("t/grows");
        disk.mkdir("t/goes");
        disk.mkdir("t/stays");
        disk.file("t/grows/big.bin", 1 * MiB);
        disk.file("t/goes/x", 3 * MiB);
        disk.file("t/stays/s", 60 * MiB);
        ctx = std::make_unique<AppContext>(ScannerState(models::settings::AppSettings{}, {}, {}, true),
                                           settings_dir.path());
        runs::scan_run::ScanHooks hooks;
        // Saving does nothing and the cleanup search is left empty, so that the history is the
        // only thing a scan records here.
        hooks.save = [](auto, auto, auto, auto) {};
        hooks.find_cleanup = {};
        // As the application records: on its own thread, into the settings folder's history.
        hooks.record = [dir = history_dir()](models::state::TreePtr t, std::string r, uint64_t secs,
                                             models::size_basis::SizeBasis b) {
            // The folder was copied into the lambda, so recording needs nothing from the fixture.
            // The call returns before the file exists, which is why the test polls recorded()
            // after a scan.
            history::record_async(std::move(t), std::move(r), secs, b, dir);
        };
        ctx->set_scan_hooks(hooks);
        view = std::make_unique<ui::AppView>(*ctx);
        view->resize(1240, 760);
        view->show();
        settle();
    }

    std::string history_dir() const { return history::history_dir(settings_dir.path()); }
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Handles events until the condition holds, for at most 20 seconds. The condition is evaluated
    // once more for the assertion, so it must be free of side effects; a failed assertion ends
    // this helper, not the test.
    template <typename F>
    void wait_until(F&& done, const char* what) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(done()) << what;
        settle();
    }
    void scan(bool fresh) {
        if (fresh) {
            view->start_fresh_scan(root);
        } else {
            view->start_scan(root);
        }
        // The arena is asked for as well, so that a scan ending without a tree runs into the
        // timeout and does not count as done.
        wait_until([&] { return !ctx->state().scanning && ctx->state().arena; }, "the scan");
    }
    // Lists the history folder anew at each call and counts the entries of this root only.
    size_t recorded() const { return history::list(std::string_view(root), history_dir()).records.size(); }
    const std::vector<FolderRow>& rows() const { return view->main_page()->folders()->rows(); }
    // The pointer leads into the outline's own rows, so it must be looked up again after a scan or
    // a new sort order; null means that no such row is shown.
    const FolderRow* row(const std::string& name) const {
        for (const FolderRow& r : rows()) {
            if (r.name == name) return &r;
        }
        return nullptr;
    }
    QString text_of(const char* name) const {
        auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
        // A missing widget gives an empty string, so a comparison fails with a readable message
        // and not with a crash.
        return w ? w->accessibleName() : QString();
    }
};

TEST_F(CompareMode, TheEarlierScanFromTheHistoryShowsWhatChanged) {
    scan(false);
    // The first scan must be in the history before the folder changes and the second scan starts,
    // or the count of two below could not tell them apart.
    wait_until([&] { return recorded() == 1; }, "the first scan in the history");
    // A second scan in the same second would take the first one's place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // From 1 to 51 MiB, a growth of 50. With the folder of 3 MiB removed and one of 7 MiB added,
    // the whole changes by 50 - 3 + 7 = +54 MiB.
    disk.file("t/grows/big.bin", 51 * MiB);
    std::filesystem::remove_all(disk / "t/goes");
    disk.mkdir("t/appears");
    disk.file("t/appears/y", 7 * MiB);
    scan(true);
    wait_until([&] { return recorded() == 2; }, "both scans in the history");
    // A damaged file of the same root is skipped, with a message.
    std::ofstream(history_dir() + "/" + models::scan_store::key_for(root) + ".5.apparent.khist") << "junk";

    QMenu* menu = view->main_page()->compare_menu();
    ASSERT_NE(menu, nullptr);
    // The entries are filled in when the menu is about to show; sending the signal by hand does
    // that without opening a popup. The damaged file was written by a temporary stream that is
    // already closed, so it is on disk by now.
    Q_EMIT menu->aboutToShow();
    settle();
    auto* earlier = menu->findChild<QAction*>(QStringLiteral("compare-history-0"));
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("compare-history-1")), nullptr)
        << "the scan shown is not offered";
    EXPECT_TRUE(earlier->text().endsWith(QStringLiteral("s ago"))) << earlier->text().toStdString();
    ASSERT_TRUE(ctx->state().comparison_message);
    EXPECT_NE(ctx->state().comparison_message->find("Skipped a damaged history file"), std::string::npos);
    earlier->trigger();
    // Choosing the entry only starts the comparison; its result arrives later through the event
    // loop.
    wait_until([&] { return runs::compare_run::active(ctx->state()); }, "the comparison");

    // The outline tells each row's change; an unchanged folder tells none.
    ASSERT_NE(row("grows"), nullptr);
    EXPECT_EQ(ui::folder_tree::change_text(*row("grows")), "+50.0 MB");
    ASSERT_NE(row("appears"), nullptr);
    EXPECT_EQ(ui::folder_tree::change_text(*row("appears")), "new");
    ASSERT_NE(row("stays"), nullptr);
    EXPECT_EQ(row("stays")->change, Change::Unchanged);
    EXPECT_EQ(ui::folder_tree::change_text(*row("stays")), "");
    EXPECT_EQ(row("goes"), nullptr) << "a removed entry is not drawn";

    // "What changed": the total, the growth where it is, the new and the gone entries.
    auto* total = view->findChild<ui::panels::PanelText*>(QStringLiteral("changes-total"));
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->text(), QStringLiteral("+54.0 MB since ") + earlier->text());
    // Growth is told at the file where it happened, not once more for the folder above it, whereas
    // a new or removed folder is one entry with a slash at the end. The removed size carries the
    // minus sign U+2212, not a hyphen.
    EXPECT_EQ(text_of("changes-grown-0"), QStringLiteral("grows/big.bin, +50.0 MB"));
    EXPECT_EQ(text_of("changes-new-0"), QStringLiteral("appears/, +7.0 MB"));
    EXPECT_EQ(text_of("changes-removed-0"), QString::fromUtf8("goes/, \u22123.0 MB"));
    // Exactly one entry has grown and none has shrunk, so neither the parent folder nor the
    // removed one may appear in those lists.
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("changes-grown-1")), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("changes-shrunk-0")), nullptr);

    // The chart keeps today's sizes and colours by change.
    const auto scene = view->main_page()->canvas()->scene();
    ASSERT_NE(scene, nullptr);
    const auto& tree = *ctx->state().arena;
    bool saw_grown = false, saw_new = false, saw_unchanged = false;
    // The laid-out segments and the painted ones are parallel lists: index i gives the node in the
    // first and its colour in the second.
    for (size_t i = 0; i < scene->scene.segments.size(); ++i) {
        const auto& seg = scene->scene.segments[i];
        // Such a segment stands for no single node, so there is no name to look up.
        if (seg.node == models::node::NO_NODE) continue;
        const std::string name(tree.name_of(seg.node));
        const QColor fill = scene->segments[i].fill;
        if (name == "grows") saw_grown = fill == ui::sunburst::change_colour(Change::Grown, false);
        if (name == "appears") saw_new = fill == ui::sunburst::change_colour(Change::New, false);
        if (name == "stays") saw_unchanged = fill == ui::sunburst::change_colour(Change::Unchanged, false);
    }
    // The flags start as false, so a folder without any segment fails here just like one with the
    // wrong colour.
    EXPECT_TRUE(saw_grown && saw_new && saw_unchanged);

    // Sorted by change, the folder that grew comes before the larger one that did not.
    ASSERT_FALSE(rows().empty());
    // By size, "stays" leads with 60 MiB against 51 for "grows". By change the order turns, as
    // "stays" changed by nothing.
    EXPECT_EQ(rows().front().name, "stays");
    auto* sort = view->findChild<QPushButton*>(QStringLiteral("changes-sort"));
    ASSERT_NE(sort, nullptr);
    sort->click();
    settle();
    EXPECT_EQ(rows().front().name, "grows");

    // A rescan of the folder is compared again with the same earlier scan.
    disk.file("t/appears/z", 2 * MiB);
    scan(true);
    wait_until([&] { return runs::compare_run::active(ctx->state()); }, "the comparison of the rescan");
    // The 2 MiB added bring the new folder from 7 to 9 and the total from 54 to 56. The label and
    // the menu entry are the objects found before the rescan, so both must live through it.
    EXPECT_EQ(total->text(), QStringLiteral("+56.0 MB since ") + earlier->text());
    EXPECT_EQ(text_of("changes-new-0"), QStringLiteral("appears/, +9.0 MB"));
    EXPECT_EQ(rows().front().name, "grows") << "still sorted by change";

    // Escape leaves the mode.
    view->activateWindow();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(runs::compare_run::active(ctx->state()));
    // Outside the mode a row has no change at all, which differs from Change::Unchanged inside it.
    EXPECT_EQ(row("grows")->change, std::nullopt);
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("changes-panel"))->isVisible());
}

}  // namespace
}  // namespace kestrova::app
