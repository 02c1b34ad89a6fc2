/*
 * Shows an AppView over a ScannerState made by hand and checks what the main page and the settings
 * page display for it, how presses and drags change the state, and how the columns share the
 * width. Tests that need a window go through Shown, which owns a settings folder, a context and a
 * view. They find widgets by object name, change the state through the context or through input
 * events, and call settle before they read the widgets again. The trees are built in memory, and
 * the helpers for texts, trail, width and fade are also called directly.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/actions.h"
#include "app/startup.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/models/settings.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using models::state::Page;
using models::state::ScannerState;
using ui::AppView;

ScannerState empty_state() { return ScannerState(models::settings::AppSettings{}, {}, {}, true); }

// A state showing a small tree of /data with /data/sub open.
ScannerState state_with_tree() {
    ScannerState s = empty_state();
    // Index 0 is the root, which both direct children name as their parent. The files add up to
    // 4096 + 1024 = 5120 bytes, the "5.0 KB" that the status line test expects.
    testing::ArenaBuilder b("/data", "data");
    uint32_t sub = b.add(0, "sub", 0, true);
    b.add(sub, "big.bin", 4096);
    b.add(0, "top.txt", 1024);
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    s.scan_root = "/data";
    // The chart starts at the root; tests that need a folder below it set the path to /data/sub
    // themselves.
    s.current_path = "/data";
    s.scanned_at = std::chrono::system_clock::now();
    s.page = Page::Chart;
    return s;
}

// The view is destroyed first, then the context it refers to, then the folder, because members go
// in reverse order. The temporary folder also keeps saved settings away from those of the user.
struct Shown {
    testing::TempDir dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<AppView> view;

    explicit Shown(ScannerState s) {
        ctx = std::make_unique<AppContext>(std::move(s), dir.path());
        view = std::make_unique<AppView>(*ctx);
        // The size is set before the window is shown. The tests that drag or press at fixed places
        // count on this width of 1240.
        view->resize(1240, 760);
        view->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Gives null if no widget has both this name and this type, so a wrong type looks like a
    // missing widget.
    template <class T>
    T* find(const char* name) const {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    bool visible(const char* name) const {
        auto* w = find<QWidget>(name);
        // isVisibleTo asks whether the widget would show if the view did, so a hidden parent in
        // between counts as hidden. A widget that does not exist counts as not visible, too.
        return w != nullptr && w->isVisibleTo(view.get());
    }
};

TEST(MainPage, FreshStartShowsCardsAreaAndNeverWithoutTreeParts) {
    Shown page(empty_state());
    EXPECT_EQ(page.find<QLabel>("top-bar-title")->text(), "No folder selected");
    EXPECT_FALSE(page.visible("toolbar-rescan"));
    EXPECT_FALSE(page.visible("toolbar-find-duplicates"));
    EXPECT_EQ(page.find<QLabel>("status-line")->text(), "Last scan · Never");
    EXPECT_FALSE(page.visible("folder-section"));
    EXPECT_FALSE(page.visible("right-scroll"));
    EXPECT_TRUE(page.visible("right-column"));  // its place stays
    // The hint speaks of a chart that is not there yet.
    EXPECT_FALSE(page.visible("hint-line"));
}

TEST(MainPage, AccessBannerOnlyWhenFoldersMayBeSkipped) {
    for (bool access : {true, false}) {
        SCOPED_TRACE(access);
        ScannerState s = empty_state();
        s.full_disk_access = access;
        Shown page(std::move(s));
        EXPECT_EQ(page.visible("fda-banner"), !access);
        if (!access) {
            // Linux has no Full Disk Access: the banner says what confines the reading.
            EXPECT_EQ(page.find<QLabel>("fda-banner-title")->text(), "Some folders cannot be read");
            EXPECT_EQ(page.find<QPushButton>("fda-grant")->text(), "Open app permissions →");
        }
    }
}

TEST(MainPage, ScanningReducesThePageToTheBarAndTheCanvas) {
    // The locale is global to the process, so it must be restored even if an assertion leaves the
    // test early. Declared before the page, this runs after the page is destroyed.
    struct Restore {
        ~Restore() { i18n::set_locale("en"); }
    } restore;
    i18n::set_locale("de");  // the bar speaks the interface language
    ScannerState s = state_with_tree();
    // The state still has its tree, so the parts below are hidden because of the scan and not for
    // lack of something to show.
    s.scanning = true;
    Shown page(std::move(s));
    EXPECT_EQ(page.find<QLabel>("top-bar-title")->text(), "Wird gescannt…");
    for (const char* hidden : {"sidebar", "right-column", "hint-line", "toolbar-rescan",
                               "toolbar-reveal", "toolbar-find-duplicates"}) {
        SCOPED_TRACE(hidden);
        EXPECT_FALSE(page.visible(hidden));
    }
    EXPECT_TRUE(page.visible("sunburst-canvas"));
}

TEST(MainPage, TreeShowsToolbarTrailStatusAndPanels) {
    ScannerState s = state_with_tree();
    s.current_path = "/data/sub";
    s.last_stats = models::node::ScanStats{};
    s.last_stats->unreadable_dirs = 3;
    Shown page(std::move(s));
    EXPECT_EQ(page.find<QLabel>("top-bar-title")->text(), "/data");
    EXPECT_TRUE(page.visible("toolbar-rescan"));
    EXPECT_TRUE(page.visible("toolbar-reveal"));
    EXPECT_TRUE(page.visible("toolbar-find-duplicates"));
    EXPECT_TRUE(page.visible("folder-section"));
    EXPECT_TRUE(page.visible("right-scroll"));
    QString status = page.find<QLabel>("status-line")->text();
    EXPECT_TRUE(status.startsWith("Last scan · ")) << status.toStdString();
    // The total is that of the scan root, 5120 bytes, although the open folder /data/sub holds
    // only 4096.
    EXPECT_TRUE(status.endsWith(" · 5.0 KB · Apparent size · 3 dirs skipped (no access)")) << status.toStdString();
    // The total says what it measures.
    page.ctx->update([](ScannerState& st) { st.arena_basis = models::size_basis::SizeBasis::OnDisk; });
    page.settle();
    status = page.find<QLabel>("status-line")->text();
    // Only the label follows the basis; the number stays, since the tree itself was not replaced.
    EXPECT_TRUE(status.endsWith(" · 5.0 KB · Size on disk · 3 dirs skipped (no access)")) << status.toStdString();
    EXPECT_EQ(page.find<QLabel>("hint-line")->text(),
              "Click → drill down  ·  Right-click → go up");

    // A cloud drive has nothing to reveal on this machine.
    page.ctx->update([](ScannerState& st) {
        st.drive_kind = utils::disks::DriveKind(utils::disks::DriveKind::Cloud{"Dropbox"});
    });
    page.settle();
    EXPECT_FALSE(page.visible("toolbar-reveal"));
    EXPECT_TRUE(page.visible("toolbar-rescan"));
}

// A deep scan root is shortened in the bar instead of widening the page.
TEST(MainPage, LongTitleIsElided) {
    ScannerState s = state_with_tree();
    std::string deep;
    // Sixty times 29 characters make a path of 1740, far more than fits into the window's 1240
    // pixels.
    for (int i = 0; i < 60; ++i) deep += "/some-rather-long-folder-name";
    s.scan_root = deep;
    s.current_path = deep;
    Shown page(std::move(s));
    auto* title = page.find<QLabel>("top-bar-title");
    // Without elision the label would demand its full text width and force the whole page to grow.
    EXPECT_LT(page.view->minimumSizeHint().width(), 1240);
    EXPECT_LT(title->text().size(), int(deep.size()));
    EXPECT_TRUE(title->text().contains(QChar(0x2026)));
    // The shortened title, marked by the ellipsis U+2026, keeps the complete path in its tooltip.
    EXPECT_EQ(title->toolTip().toStdString(), deep);
}

TEST(MainPage, ErrorAndThemeSwitchInTheFooter) {
    ScannerState s = empty_state();
    s.error = "Not a directory: /x";
    Shown page(std::move(s));
    EXPECT_EQ(page.find<QLabel>("sidebar-error")->text(), "Error: Not a directory: /x");
    auto* sw = page.find<QPushButton>("theme-switch");
    // The button shows the theme it leads to: a sun while the page is dark, a moon once it is
    // light.
    EXPECT_EQ(sw->text(), "☀");
    QTest::mousePress(sw, Qt::LeftButton);
    QTest::mouseRelease(sw, Qt::LeftButton);
    page.settle();
    EXPECT_TRUE(page.ctx->state().light);
    EXPECT_EQ(sw->text(), "☾");
    // It keeps its small square shape whatever the footer holds.
    EXPECT_LT(sw->width(), 3 * sw->height());
    // The state alone could change without effect; this asks which theme the view has really
    // applied.
    EXPECT_EQ(page.view->applied_light(), std::optional<bool>(true));
    auto saved = models::settings::load_settings(page.dir.path());
    EXPECT_TRUE(saved.light_mode);
    // Removing the error changes what shares the footer with the button, so its shape is checked a
    // second time below.
    page.ctx->update([](ScannerState& st) { st.error.reset(); });
    page.settle();
    QTest::mousePress(sw, Qt::LeftButton);
    QTest::mouseRelease(sw, Qt::LeftButton);
    page.settle();
    EXPECT_FALSE(page.ctx->state().light);
    EXPECT_LT(sw->width(), 3 * sw->height());
}

TEST(MainPage, DedupProgressTexts) {
    ScannerState s = empty_state();
    s.dedup_running = true;
    struct Case {
        uint64_t progress, total;
        // With a total of 0 there is nothing to count and the text stays bare, although 0 equals
        // 0. In between, the numbers are shortened, 1200 to 1.2K, and once the progress reaches
        // the total, the text speaks of the full hash.
        const char* text;
    } cases[] = {{0, 0, "Scanning…"}, {5, 1200, "Scanning… 5/1.2K"}, {1200, 1200, "Deep scan… (full hash)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        s.dedup_progress = c.progress;
        s.dedup_total = c.total;
        EXPECT_EQ(ui::dedup_progress_text(s), c.text);
    }
}

TEST(MainPage, TrailLeadsFromRootToCurrentFolderAndOpensOnPress) {
    // A root of "/" must not lead to doubled slashes. A current folder outside the root, or none
    // at all, leaves just the root in the trail.
    EXPECT_EQ(ui::trail_folders("/", std::string("/a/b")),
              (std::vector<std::string>{"/", "/a", "/a/b"}));
    EXPECT_EQ(ui::trail_folders("/data", std::string("/elsewhere")),
              (std::vector<std::string>{"/data"}));
    EXPECT_EQ(ui::trail_folders("/data", std::nullopt), (std::vector<std::string>{"/data"}));

    ScannerState s = state_with_tree();
    s.current_path = "/data/sub";
    // Set so that the press has something to clear: opening a folder from the trail must also drop
    // the other tree.
    s.other_arena = s.arena;
    Shown page(std::move(s));
    auto* trail = page.find<QWidget>("path-trail");
    ASSERT_NE(trail, nullptr);
    // The first label is the root.
    QTest::mousePress(trail, Qt::LeftButton, {}, QPoint(3, 5));
    page.settle();
    EXPECT_EQ(page.ctx->state().current_path, std::optional<std::string>("/data"));
    EXPECT_EQ(page.ctx->state().other_arena, nullptr);
    EXPECT_EQ(page.ctx->state().chart_transition_at, std::nullopt);
}

TEST(MainPage, RightPanelResizeClampsAndEndsOnRelease) {
    Shown page(state_with_tree());
    auto* edge = page.find<QWidget>("right-resize");
    ASSERT_TRUE(edge->isVisible());
    QTest::mousePress(edge, Qt::LeftButton, {}, QPoint(2, 50));
    page.settle();
    EXPECT_TRUE(page.ctx->state().resizing_panel);
    // The edge moves with the panel during the drag, so the same place on the page has other
    // coordinates within the edge each time and must be converted anew.
    auto move_to_page_x = [&](int x) {
        QPoint local = edge->mapFrom(page.view.get(), QPoint(x, 100));
        QTest::mouseMove(edge, local);
        page.settle();
    };
    move_to_page_x(1240 - 400);
    // The width is the distance from the pointer to the right side of the page: 1240 - 840 = 400.
    // The next two moves give 1230 and 5, which are held to the maximum and the minimum.
    EXPECT_FLOAT_EQ(page.ctx->state().right_panel_width, 400.0f);
    move_to_page_x(10);
    // The state keeps the dragged width as it is clamped here; how much of it is shown in a given
    // window is decided separately by right_column_width.
    EXPECT_FLOAT_EQ(page.ctx->state().right_panel_width, ui::RIGHT_PANEL_MAX);
    move_to_page_x(1235);
    EXPECT_FLOAT_EQ(page.ctx->state().right_panel_width, ui::RIGHT_PANEL_MIN);
    QTest::mouseRelease(edge, Qt::LeftButton, {}, edge->mapFrom(page.view.get(), QPoint(1235, 100)));
    page.settle();
    EXPECT_FALSE(page.ctx->state().resizing_panel);
    EXPECT_EQ(page.find<QWidget>("right-scroll")->width(), 220);
}

// A width dragged in a wide window never crowds the chart out of a narrow one: the column
// takes at most a third of the page and no more than the chart keeps beside it; the dragged
// width comes back when the window widens again.
TEST(MainPage, RightColumnYieldsToTheChartInNarrowWindows) {
    struct Case {
        float stored, page, want;
    };
    // The smallest limit wins. For {400, 700} a third would be 233.3, but half of the 436 left
    // beside the other parts is 218. For a page of 100 that remainder would be negative, so the
    // result is held at 0.
    const Case cases[] = {
        {280, 1240, 280},  // wide window: the stored width
        {680, 1240, 413.333f},  // a third of the page
        {600, 800, 266.667f},   // the minimum window: a third
        {400, 700, 218},        // narrower than the page's parts: half of what the sidebar leaves
        {280, 100, 0},          // never negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_NEAR(ui::right_column_width(c.stored, c.page), c.want, 0.01);
    }

    ScannerState s = state_with_tree();
    s.right_panel_width = ui::RIGHT_PANEL_MAX;
    Shown page(std::move(s));
    auto* right = page.find<QWidget>("right-column");
    auto* centre = page.find<QWidget>("centre-column");
    // The wide window comes twice: the last round shows that the narrow one limited only the
    // display and did not overwrite the stored width.
    for (int w : {2400, 800, 2400}) {
        SCOPED_TRACE(w);
        page.view->resize(w, 700);
        page.settle();
        // The extra pixel allows for rounding to whole pixels.
        EXPECT_LE(right->width(), w / 3 + 1);
        EXPECT_GE(centre->width(), right->width());
    }
    // A third of 2400 is 800, enough for the full stored width; the column also contains the edge
    // for dragging, hence the sum.
    EXPECT_EQ(right->width(), int(ui::RIGHT_PANEL_MAX) + page.find<QWidget>("right-resize")->width());
    EXPECT_FLOAT_EQ(page.ctx->state().right_panel_width, ui::RIGHT_PANEL_MAX);
}

TEST(MainPage, ArabicMirrorsTheThreeColumns) {
    struct Restore {
        ~Restore() { i18n::set_locale("en"); }
    } restore;
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        // Built after the locale is set, and new for each locale, so the page is laid out in that
        // language from the start.
        Shown page(state_with_tree());
        int side = page.find<QWidget>("sidebar")->x();
        int centre = page.find<QWidget>("centre-column")->x();
        int right = page.find<QWidget>("right-column")->x();
        const bool ar = std::string(locale) == "ar";
        // The whole window follows: labels, menus and painted lines lead from the right.
        EXPECT_EQ(QGuiApplication::layoutDirection(), ar ? Qt::RightToLeft : Qt::LeftToRight);
        // The trail's root label starts at the leading edge.
        auto* trail = page.find<QWidget>("path-trail");
        // Three pixels in from the side where reading begins: the left one in English, the right
        // one in Arabic.
        const QPoint lead(ar ? trail->width() - 3 : 3, 5);
        // The press on the root's label shows only if the page is somewhere else before it.
        page.ctx->update([](ScannerState& st) { st.current_path = "/data/sub"; });
        page.settle();
        QTest::mousePress(trail, Qt::LeftButton, {}, lead);
        page.settle();
        EXPECT_EQ(page.ctx->state().current_path, std::optional<std::string>("/data"));
        if (ar) {
            EXPECT_GT(side, centre);
            EXPECT_GT(centre, right);
        } else {
            EXPECT_LT(side, centre);
            EXPECT_LT(centre, right);
        }
    }
}

// Side panels fade in after the tree changes and then stay fully drawn.
TEST(MainPage, SidePanelsFadeInAfterATreeChange) {
    ScannerState s = state_with_tree();
    // The fade counts from this moment, so it must be set right before the page is shown.
    s.tree_changed_at = std::chrono::steady_clock::now();
    Shown page(std::move(s));
    // These widgets are visible only while the fade runs, so their disappearance below marks its
    // end.
    EXPECT_TRUE(page.visible("folder-fade"));
    EXPECT_TRUE(page.visible("right-fade"));
    QElapsedTimer t;
    // Real time has to pass, and events are handled meanwhile so that the page can advance the
    // fade and finish it.
    t.start();
    while (t.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(page.visible("folder-fade"));
    EXPECT_FALSE(page.visible("right-fade"));
}

TEST(MainPage, PanelFadeEasesOut) {
    EXPECT_DOUBLE_EQ(ui::panel_fade_opacity(0.0), 0.0);
    // Halfway to 0.9 the remaining part is 0.5, and its cube 0.125 is what is still missing from
    // full opacity. Later times stay at 1.
    EXPECT_DOUBLE_EQ(ui::panel_fade_opacity(0.45), 1.0 - 0.125);
    EXPECT_DOUBLE_EQ(ui::panel_fade_opacity(0.9), 1.0);
    EXPECT_DOUBLE_EQ(ui::panel_fade_opacity(5.0), 1.0);
}

TEST(SettingsPage, OpenAndBackLeadsToChartOrVolumes) {
    for (bool with_tree : {true, false}) {
        SCOPED_TRACE(with_tree);
        Shown page(with_tree ? state_with_tree() : empty_state());
        // Called on the context directly, since Shown creates no actions that could be triggered.
        actions::open_settings(*page.ctx);
        page.settle();
        EXPECT_TRUE(page.visible("settings-page"));
        EXPECT_FALSE(page.visible("main-page"));
        QTest::mouseClick(page.find<QPushButton>("settings-back"), Qt::LeftButton);
        page.settle();
        // The page to return to follows from the tree: with one it is the chart, without one the
        // list of volumes.
        EXPECT_EQ(page.ctx->state().page, with_tree ? Page::Chart : Page::Volumes);
        EXPECT_TRUE(page.visible("main-page"));
    }
}

TEST(SettingsPage, BackGivesTheKeyboardToTheChart) {
    struct Case {
        const char* how;
        std::function<void(QPushButton*)> press;
    };
    const Case cases[] = {
        {"click", [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"space", [](QPushButton* b) { QTest::keyClick(b, Qt::Key_Space); }},
    };
    // Both cases use the same page, so the second also shows that the settings can be opened and
    // left again.
    Shown page(state_with_tree());
    page.view->activateWindow();
    // Keyboard focus exists only in an active window; without this hasFocus would be false for
    // every widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.view.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        actions::open_settings(*page.ctx);
        page.settle();
        auto* back = page.find<QPushButton>("settings-back");
        back->setFocus(Qt::TabFocusReason);
        page.settle();
        ASSERT_TRUE(back->hasFocus());
        c.press(back);
        page.settle();
        ASSERT_EQ(page.ctx->state().page, Page::Chart);
        // The focused button disappears together with the settings page, so the focus must be
        // handed on explicitly to reach the chart.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName().toStdString(), "sunburst-canvas");
    }
}

// At 1920 x 1080 after a scan the chart fills most of its area's shorter side, so that the
// room the page gives it is not left empty around a small disc.
TEST(MainPage, ChartUsesTheRoomItHas) {
    Shown page(state_with_tree());
    page.view->resize(1920, 1080);
    page.settle();
    auto* canvas = page.find<ui::sunburst::SunburstCanvasView>("sunburst-canvas");
    ASSERT_NE(canvas, nullptr);
    // Paints at once instead of queueing the work, so that the scene read next belongs to the new
    // size.
    canvas->repaint();
    const auto scene = canvas->scene();
    ASSERT_NE(scene, nullptr);
    const double side = std::min(canvas->width(), canvas->height());
    // The diameter must reach 85 % of the shorter side: for a side of 900 pixels, a radius of at
    // least 382.5.
    EXPECT_GE(2 * scene->scene.outer_radius, 0.85 * side);
    // The hovered item's lines still fit under it.
    EXPECT_LE(scene->scene.center_y + scene->scene.outer_radius, canvas->height() - 40);
}

}  // namespace
}  // namespace kestrova::app
