#include "app/ui/chart/canvas_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/outline/folder_tree.h"
#include "core/utils/color.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui::sunburst {
namespace {

using kestrova::sunburst::scene::NO_NODE;
using kestrova::sunburst::scene::Segment;
using kestrova::sunburst::scene::SunburstScene;
using models::node::NodeArena;
using models::state::ScannerState;

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
  public:
    // Starts at zero from the moment it is installed, so paints from showing the widget are left
    // out when it is made after that.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

// /r holds photos (a.png 3 GiB, b.txt 1 GiB), docs/sub (2 GiB and 1 GiB files) and twenty
// files of 40 to 59 MiB, too small for their own segment: they make up the Other entry.
struct Tree {
    testing::ArenaBuilder b{"/r"};
    uint32_t photos, png, txt, docs, sub;
    std::set<std::string> folded;
    // Folders go in with size 0 and end up with the sum of what lies beneath them: photos reaches
    // 4 GiB, docs 3 GiB. A parent has to be added before its children, whose add() needs its
    // number.
    Tree() {
        photos = b.add(0, "photos", 0, true);
        png = b.add(photos, "a.png", 3 * GiB);
        txt = b.add(photos, "b.txt", GiB);
        docs = b.add(0, "docs", 0, true);
        sub = b.add(docs, "sub", 0, true);
        b.add(sub, "deep.bin", 2 * GiB);
        b.add(docs, "doc.pdf", GiB);
        // The largest of these, 59 MiB, is about 0.7 percent of the whole 8158 MiB.
        for (int i = 0; i < 20; ++i) {
            const std::string name = "small" + std::to_string(i);
            b.add(0, name, (40 + i) * MiB);
            folded.insert(name);
        }
    }
};

// Holds one canvas of 600 by 600 over Tree, with /r as both the scan root and the folder shown.
// The canvas refers to the context, so it is declared after it and destroyed before it.
class CanvasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ScannerState s(models::settings::AppSettings{}, {}, {}, true);
        // Moves the arena out of the builder; the numbers kept in ids stay good because they are
        // positions in the arena, wherever it lives.
        arena = std::make_shared<NodeArena>(std::move(ids.b.arena));
        s.arena = arena;
        s.scan_root = "/r";
        s.current_path = "/r";
        s.page = models::state::Page::Chart;
        ctx = std::make_unique<AppContext>(std::move(s), dir.path());
        canvas = std::make_unique<SunburstCanvasView>(*ctx, nullptr);
        canvas->resize(600, 600);
        canvas->on_preview = [this](const std::string& p) { previews.push_back(p); };
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        settle();
        ASSERT_NE(canvas->scene(), nullptr);
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Writes through this reference reach the state at once, but nothing here asks for a new
    // frame. Tests that expect the canvas to follow use ctx->update().
    ScannerState& state() { return ctx->state(); }
    // Refers into the scene the canvas holds now. A rebuild puts another in its place, so copy a
    // segment that must outlast a click and fetch the scene afresh afterwards.
    const SunburstScene& scene() { return canvas->scene()->scene; }

    // A point well inside seg: the middle of its angles, at a fraction of its ring's width.
    static QPoint inside(const SunburstScene& s, const Segment& seg, double along = 0.5,
                         double out = 0.5) {
        // Angles start at the top and run clockwise, hence sine for x and minus cosine for y,
        // which grows downwards. With the centre at (300, 300), a radius of 100 and an angle of a
        // quarter turn the point is (400, 300).
        const double a = seg.start_angle + along * (seg.end_angle - seg.start_angle);
        const double r = seg.inner_radius + out * (seg.outer_radius - seg.inner_radius);
        return QPoint(static_cast<int>(std::lround(s.center_x + r * std::sin(a))),
                      static_cast<int>(std::lround(s.center_y - r * std::cos(a))));
    }
    // Returns the first segment drawn for the node. When there is none, the failure is recorded
    // and the scene's first segment stands in, so the reference stays valid; that needs a scene
    // with at least one segment.
    const Segment& segment_of(uint32_t node) {
        for (const Segment& seg : scene().segments) {
            if (seg.node == node) return seg;
        }
        ADD_FAILURE() << "no segment for node " << node;
        return scene().segments.front();
    }
    // Segments without a node stand for folded entries; depth 1 keeps the search to the innermost
    // ring, the direct children of the folder shown.
    const Segment& other_segment() {
        for (const Segment& seg : scene().segments) {
            if (seg.node == NO_NODE && seg.depth == 1) return seg;
        }
        ADD_FAILURE() << "no Other segment";
        return scene().segments.front();
    }
    QPoint centre() {
        return QPoint(static_cast<int>(scene().center_x), static_cast<int>(scene().center_y));
    }

    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(canvas.get(), button, {}, at);
        settle();
    }

    testing::TempDir dir;
    Tree ids;
    std::shared_ptr<NodeArena> arena;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<SunburstCanvasView> canvas;
    std::vector<std::string> previews;
};

// Tells three things apart: a hover that changes, which paints; a move within the same segment,
// which doesn't; and a new scene, which none of these moves may cause.
TEST_F(CanvasTest, HoverSetsDetailsAndRepaintsOnlyOnChange) {
    PaintCounter paints(canvas.get());
    const std::shared_ptr<const PaintedScene> before = canvas->scene();
    const Segment photos = segment_of(ids.photos);

    QTest::mouseMove(canvas.get(), inside(scene(), photos, 0.4, 0.4));
    settle();
    ASSERT_TRUE(state().hover.has_value());
    EXPECT_EQ(state().hover->name, "photos");
    EXPECT_EQ(state().hover->path, "/r/photos");
    EXPECT_EQ(state().hover->path_text, "/r/photos");
    EXPECT_EQ(state().hover->size, 4 * GiB);
    EXPECT_EQ(state().hover->depth, 1);
    EXPECT_FLOAT_EQ(state().hover->fraction, photos.fraction);
    EXPECT_EQ(state().hover->node, ids.photos);
    EXPECT_TRUE(state().hover->is_dir);
    EXPECT_GE(paints.count, 1);
    // The hover change repainted from the same scene.
    EXPECT_EQ(canvas->scene(), before);

    // The handle sits by the pointer while the hover holds a path.
    auto* handle = canvas->findChild<QWidget*>("drag-affordance");
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->isVisible());
    EXPECT_LT((handle->pos() - inside(scene(), photos, 0.4, 0.4)).manhattanLength(), 40);

    // Further moves inside the segment change nothing and paint nothing.
    const int after_first = paints.count;
    for (const double along : {0.5, 0.6, 0.3}) {
        QTest::mouseMove(canvas.get(), inside(scene(), photos, along, 0.6));
        settle();
    }
    EXPECT_EQ(paints.count, after_first);
    EXPECT_EQ(state().hover->node, ids.photos);
    EXPECT_EQ(canvas->scene(), before);

    // The Other entry: no path, no handle.
    QTest::mouseMove(canvas.get(), inside(scene(), other_segment()));
    settle();
    ASSERT_TRUE(state().hover.has_value());
    EXPECT_EQ(state().hover->name, "Other");
    EXPECT_EQ(state().hover->path, std::nullopt);
    EXPECT_EQ(state().hover->path_text, "");
    EXPECT_EQ(state().hover->node, NO_NODE);
    // 40 + 41 + ... + 59 MiB, twenty files averaging 49.5, makes 990.
    EXPECT_EQ(state().hover->size, 990 * MiB);
    EXPECT_FALSE(handle->isVisible());

    // Outside the chart nothing is hovered.
    QTest::mouseMove(canvas.get(), QPoint(3, 3));
    settle();
    EXPECT_FALSE(state().hover.has_value());
    EXPECT_EQ(canvas->scene(), before);
}

TEST_F(CanvasTest, DraggingTheHandleCarriesTheHoveredPathAndSize) {
    std::vector<DragPath> drags;
    canvas->start_drag = [&](const DragPath& d) { drags.push_back(d); };
    QTest::mouseMove(canvas.get(), inside(scene(), segment_of(ids.docs)));
    settle();
    auto* handle = canvas->findChild<QWidget*>("drag-affordance");
    ASSERT_TRUE(handle->isVisible());
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 5));
    // From (5, 5) to (15, 15) is 20 pixels in Manhattan length, well over Qt's default start
    // distance of 10.
    QTest::mouseMove(handle, QPoint(15, 15));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(15, 15));
    settle();
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].path, "/r/docs");
    EXPECT_EQ(drags[0].size, 3 * GiB);
}

// The handle sits where the pointer is; a click on it that never starts a drag is a click on
// the segment beneath.
TEST_F(CanvasTest, AClickOnTheHandleWithoutDragActsOnTheChart) {
    std::vector<DragPath> drags;
    canvas->start_drag = [&](const DragPath& d) { drags.push_back(d); };
    QTest::mouseMove(canvas.get(), QPoint(3, 3));
    QTest::mouseMove(canvas.get(), inside(scene(), segment_of(ids.docs), 0.6, 0.6));
    settle();
    auto* handle = canvas->findChild<QWidget*>("drag-affordance");
    ASSERT_TRUE(handle->isVisible());
    ASSERT_EQ(canvas->childAt(handle->geometry().center()), handle);
    // The position is relative to the handle; it has to be turned into canvas coordinates before
    // docs can be found beneath.
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    EXPECT_TRUE(drags.empty());
    EXPECT_EQ(state().current_path, std::optional<std::string>("/r/docs"));
}

TEST_F(CanvasTest, ClicksEnterFoldersAndTheCentreGoesUpToTheScanRootOnly) {
    // value() throws when no transition was started, so a missing time fails the test and can't
    // pass as an equal one.
    const auto started = [&] { return state().chart_transition_at.value(); };

    click(inside(scene(), segment_of(ids.docs)));
    EXPECT_EQ(state().current_path, "/r/docs");
    EXPECT_EQ(state().selected_path, "/r/docs");
    EXPECT_TRUE(state().zoom_in);
    ASSERT_TRUE(state().chart_transition_at.has_value());
    EXPECT_FALSE(state().hover.has_value());
    // The chart now shows docs: its first ring holds sub and doc.pdf.
    EXPECT_EQ(scene().segments.front().node, ids.sub);

    click(inside(scene(), segment_of(ids.sub)));
    EXPECT_EQ(state().current_path, "/r/docs/sub");
    const auto entered_at = started();

    // A click in the centre disc goes one level up, with the leaving transition.
    click(centre());
    EXPECT_EQ(state().current_path, "/r/docs");
    EXPECT_FALSE(state().zoom_in);
    EXPECT_EQ(state().selected_path, std::nullopt);
    // A later time proves that leaving started a transition of its own and didn't keep the one
    // from entering.
    EXPECT_GT(started(), entered_at);

    // So does a right mouse-down anywhere on the chart.
    click(QPoint(5, 5), Qt::RightButton);
    EXPECT_EQ(state().current_path, "/r");
    const auto at_root = started();

    // At the scan root neither goes further.
    click(centre());
    click(inside(scene(), segment_of(ids.photos)), Qt::RightButton);
    EXPECT_EQ(state().current_path, "/r");
    // The same time as before: a refused step up must not replay the animation either.
    EXPECT_EQ(started(), at_root);

    // A file click only selects.
    click(inside(scene(), segment_of(ids.photos)));
    click(inside(scene(), segment_of(ids.txt)));
    EXPECT_EQ(state().current_path, "/r/photos");
    EXPECT_EQ(state().selected_path, "/r/photos/b.txt");
}

TEST_F(CanvasTest, OtherOpensOnItsFoldedChildrenAndRightClickReturns) {
    click(inside(scene(), other_segment()));
    ASSERT_NE(state().other_arena, nullptr);
    EXPECT_TRUE(state().zoom_in);
    EXPECT_TRUE(state().chart_transition_at.has_value());
    EXPECT_EQ(state().current_path, "/r");

    std::set<std::string> shown;
    for (const Segment& seg : scene().segments) {
        // Folded entries get room once they share the whole circle: the smallest has 40 of 990
        // MiB, about 4 percent, so none is folded a second time.
        ASSERT_NE(seg.node, NO_NODE);
        EXPECT_EQ(seg.depth, 1);
        // While Other is open, the node numbers of the scene belong to other_arena and not to
        // arena, where the same number can mean another node.
        shown.insert(std::string(state().other_arena->name_of(seg.node)));
    }
    EXPECT_EQ(shown, ids.folded);

    // Hovering in the opened Other names its entries by their real paths.
    QTest::mouseMove(canvas.get(), inside(scene(), scene().segments.front()));
    settle();
    ASSERT_TRUE(state().hover.has_value());
    // small19 is the largest at 59 MiB and so comes first, although it was added last.
    EXPECT_EQ(state().hover->path, "/r/small19");

    // At the scan root a right click has no folder to go up to, yet it still closes Other.
    click(QPoint(5, 5), Qt::RightButton);
    EXPECT_EQ(state().other_arena, nullptr);
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_FALSE(state().zoom_in);
    EXPECT_EQ(scene().segments.front().node, ids.photos);
}

TEST_F(CanvasTest, DoubleClickPreviewsLocalImagesOnly) {
    // Without a working extension check a.png would not count as an image, and the test would fail
    // for a reason that has nothing to do with clicks.
    if (!folder_tree::is_image_ext("/r/photos/a.png")) {
        GTEST_SKIP() << "the image-extension check is not available in this build";
    }
    click(inside(scene(), segment_of(ids.photos)));
    ASSERT_EQ(state().current_path, "/r/photos");

    // A single click selects without a preview.
    click(inside(scene(), segment_of(ids.png)));
    EXPECT_EQ(state().selected_path, "/r/photos/a.png");
    EXPECT_TRUE(previews.empty());

    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, inside(scene(), segment_of(ids.txt)));
    settle();
    EXPECT_TRUE(previews.empty());

    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, inside(scene(), segment_of(ids.png)));
    settle();
    EXPECT_EQ(previews, std::vector<std::string>{"/r/photos/a.png"});

    // Never for a cloud drive.
    state().drive_kind = utils::disks::DriveKind::Cloud{"Dropbox"};
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, inside(scene(), segment_of(ids.png)));
    settle();
    EXPECT_EQ(previews.size(), 1u);
}

TEST_F(CanvasTest, NothingReactsWhileAnOverlayIsOpen) {
    struct Case {
        const char* name;
        void (*open)(ScannerState&);
    };
    const Case cases[] = {
        {"about", [](ScannerState& s) { s.about_open = true; }},
        {"add target", [](ScannerState& s) { s.add_target_open = true; }},
        {"confirm delete", [](ScannerState& s) { s.confirm_queue_delete = true; }},
        {"disconnect",
         [](ScannerState& s) { s.pending_disconnect = models::state::PendingDisconnect{}; }},
        {"account menu", [](ScannerState& s) { s.account_menu = models::state::AccountMenu{}; }},
    };
    // Inside docs each of the clicks below would have an effect if it got through: on sub it
    // enters the folder, in the centre or with the right button it goes up to /r. At the scan root
    // the last two would prove nothing.
    click(inside(scene(), segment_of(ids.docs)));
    ASSERT_EQ(state().current_path, "/r/docs");
    // Cleared so that a transition started by mistake shows up as a value.
    state().chart_transition_at.reset();
    const QPoint on_sub = inside(scene(), segment_of(ids.sub));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(state());
        QTest::mouseMove(canvas.get(), on_sub);
        settle();
        click(on_sub);
        click(centre());
        click(on_sub, Qt::RightButton);
        EXPECT_FALSE(state().hover.has_value());
        EXPECT_EQ(state().current_path, "/r/docs");
        EXPECT_EQ(state().selected_path, "/r/docs");
        EXPECT_FALSE(state().chart_transition_at.has_value());

        // Closed again, the same move hovers.
        state().about_open = state().add_target_open = state().confirm_queue_delete = false;
        state().pending_disconnect.reset();
        state().account_menu.reset();
        QTest::mouseMove(canvas.get(), on_sub + QPoint(1, 0));
        settle();
        EXPECT_TRUE(state().hover.has_value());
        // Leaves the chart, so the next case begins without a hover and its check for none means
        // something.
        QTest::mouseMove(canvas.get(), QPoint(3, 3));
        settle();
    }
}

TEST_F(CanvasTest, SceneIsRebuiltOnlyWhenItsInputsChange) {
    // Keeping the old scene alive rules out that a new one gets the same address and looks
    // unchanged.
    const auto first = canvas->scene();
    ctx->redraw();
    settle();
    EXPECT_EQ(canvas->scene(), first);

    struct Case {
        const char* name;
        void (*change)(ScannerState&);
    };
    const Case cases[] = {
        {"theme", [](ScannerState& s) { s.light = !s.light; }},
        {"colour mode", [](ScannerState& s) { s.color_by_size = !s.color_by_size; }},
        {"ring depth", [](ScannerState& s) { s.ring_depth = 4; }},
        {"chart root", [](ScannerState& s) { s.current_path = "/r/docs"; }},
    };
    // The changes pile up, as nothing is undone between cases. Each must therefore differ from the
    // state the earlier ones left, or no rebuild would be due.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = canvas->scene();
        ctx->update(c.change);
        settle();
        EXPECT_NE(canvas->scene(), before);
    }
    const auto before_resize = canvas->scene();
    canvas->resize(500, 600);
    settle();
    EXPECT_NE(canvas->scene(), before_resize);
    EXPECT_FLOAT_EQ(canvas->scene()->scene.center_x, 250);
}

TEST_F(CanvasTest, ProgressViewWhileScanning) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        uint64_t used;  // used space of the volume mounted at the scan root; 0: none
        uint32_t phase;
        std::string item;
        double fraction;
    };
    const Case cases[] = {
        {"folder that is no volume", std::nullopt, 0, 0, "—", 0},
        {"volume root", "movie.mkv", 6 * GiB, 0, "movie.mkv", 0.25},
        {"nearly done volume", std::nullopt, GiB, 0, "—", 1},
        {"phase wins", std::nullopt, 6 * GiB, 500, "—", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto live = std::make_shared<models::state::ScanLive>();
        live->bytes = 3 * GiB / 2;
        ScannerState& s = state();
        s.scanning = true;
        s.live = live;
        s.scan_root = "/mnt/data/";
        live->phase = c.phase;
        if (c.current) live->set_current(*c.current);
        s.disks.clear();
        if (c.used) {
            // Used as df counts it: total less every free block.
            s.disks.push_back({"data", "/mnt/data", "EXT4", {}, 10 * GiB, 10 * GiB - c.used, 10 * GiB - c.used});
        }
        const ProgressTexts t = progress_texts(s);
        EXPECT_EQ(t.header, "1.5 GB scanned");
        EXPECT_EQ(t.title, "Scanning…");
        EXPECT_EQ(t.item, c.item);
        EXPECT_DOUBLE_EQ(t.fraction, c.fraction);
    }

    state().drive_kind = utils::disks::DriveKind::Cloud{"Dropbox"};
    state().live.reset();
    state().cloud_progress = 2500;
    EXPECT_EQ(progress_texts(state()).header, "2.5K items");

    // While the scan runs the canvas repaints on its own, and the chart does not react.
    PaintCounter paints(canvas.get());
    ctx->redraw();
    QTest::qWait(300);
    EXPECT_GE(paints.count, 4);
    click(centre() + QPoint(0, 100));
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_FALSE(state().hover.has_value());

    // Once it ends and nothing animates, the frames stop.
    ctx->update([](ScannerState& s) { s.scanning = false; });
    settle();
    QTest::qWait(50);
    const int settled = paints.count;
    QTest::qWait(200);
    EXPECT_EQ(paints.count, settled);
}

// A local walk also says its entries and, once estimated, the time left; its bar follows the
// estimate of the share done over the volume's fallback; asked for the part walked, it says it
// is stopping. Its Cancel buttons show only for it.
TEST_F(CanvasTest, ProgressOfALocalWalkCountsEntriesAndTimeLeft) {
    auto live = std::make_shared<models::state::ScanLive>();
    live->items = 1200;
    live->folders = 34;
    live->bytes = 3 * GiB / 2;
    ctx->update([&](ScannerState& s) {
        s.scanning = true;
        s.live = live;
        s.scan_root = "/mnt/data";
        s.disks = {{"data", "/mnt/data", "EXT4", {}, 10 * GiB, 4 * GiB, 4 * GiB}};
    });
    settle();
    ProgressTexts t = progress_texts(state());
    EXPECT_EQ(t.detail, "1.2K entries");
    EXPECT_DOUBLE_EQ(t.fraction, 0.25);
    auto* cancel = canvas->findChild<QWidget*>("scan-cancel");
    auto* show = canvas->findChild<QWidget*>("scan-show-scanned");
    ASSERT_TRUE(cancel && show);
    EXPECT_TRUE(cancel->isVisibleTo(canvas.get()));
    EXPECT_TRUE(show->isVisibleTo(canvas.get()));

    state().scan_estimate = models::state::ScanEstimate{{}, {}, 0.4, 150.0};
    t = progress_texts(state());
    EXPECT_EQ(t.detail, "1.2K entries · About 3 min left");
    EXPECT_DOUBLE_EQ(t.fraction, 0.4);
    EXPECT_EQ(t.title, "Scanning…");

    ctx->update([&](ScannerState&) { live->cancel = models::scan_cancel::Cancel::KeepPartial; });
    settle();
    EXPECT_EQ(progress_texts(state()).title, "Stopping…");
    EXPECT_TRUE(cancel->isVisibleTo(canvas.get()));
    EXPECT_FALSE(show->isVisibleTo(canvas.get()));

    // A file being read has nothing to cancel.
    ctx->update([&](ScannerState& s) { s.snapshot_source = "/tmp/scan.json"; });
    settle();
    EXPECT_EQ(progress_texts(state()).detail, "");
    EXPECT_FALSE(cancel->isVisibleTo(canvas.get()));
    ctx->update([](ScannerState& s) {
        s.snapshot_source.reset();
        s.scanning = false;
        s.live.reset();
        s.scan_estimate.reset();
    });
    settle();
}

TEST(TimeLeftText, MinutesRoundedUpAndHoursFromAHundredMinutes) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "Less than a minute left"},     {59, "Less than a minute left"},
        {60, "Less than a minute left"},    {61, "About 2 min left"},
        {150, "About 3 min left"},          {99 * 60, "About 99 min left"},
        {99 * 60 + 1, "About 2 h left"},    {5 * 3600, "About 5 h left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(time_left_text(c.seconds), c.text);
    }
}

TEST_F(CanvasTest, TakesTheKeyboardAndRingsItWhenKeysAreInUse) {
    canvas->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get()));
    std::vector<int> keys;
    canvas->on_key = [&](QKeyEvent* e) {
        keys.push_back(e->key());
        return true;
    };
    auto ring = [&] {
        const QImage img = canvas->grab().toImage();
        return img.pixelColor(1, img.height() / 2) == kFocusRing;
    };
    EXPECT_TRUE(canvas->focusPolicy() & Qt::TabFocus);
    // The reason matters: focus taken by Tab shows the frame at once, focus from a click doesn't
    // until a key is pressed.
    canvas->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(ring());
    canvas->clearFocus();
    settle();
    EXPECT_FALSE(ring());
    // A click gives it the keyboard without the frame, until a key is used.
    click(QPoint(2, 2));
    EXPECT_TRUE(canvas->hasFocus());
    EXPECT_FALSE(ring());
    QTest::keyClick(canvas.get(), Qt::Key_Down);
    settle();
    EXPECT_TRUE(ring());
    EXPECT_EQ(keys, std::vector<int>{Qt::Key_Down});
}

// With no arena there is no scene to hit, so a click in the middle must pass without selecting
// anything.
TEST(CanvasNoData, ShowsNoChartWithoutATree) {
    testing::TempDir dir;
    AppContext ctx(ScannerState(models::settings::AppSettings{}, {}, {}, true), dir.path());
    SunburstCanvasView canvas(ctx, nullptr);
    canvas.resize(300, 300);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.scene(), nullptr);
    EXPECT_EQ(canvas.objectName(), "sunburst-canvas");
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(150, 150));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ctx.state().selected_path.has_value());
}

// A scanned folder of 0 bytes is still a scanned folder: its "0 B" stands in the centre.
TEST(CanvasNoData, AFolderOfZeroBytesShowsItsTotal) {
    testing::TempDir dir;
    ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    testing::ArenaBuilder b("/z");
    b.add(0, "empty", 0);
    s.arena = std::make_shared<const NodeArena>(std::move(b.arena));
    s.scan_root = "/z";
    s.current_path = "/z";
    s.page = models::state::Page::Chart;
    AppContext ctx(std::move(s), dir.path());
    SunburstCanvasView canvas(ctx, nullptr);
    canvas.resize(300, 300);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QCoreApplication::processEvents();
    const QImage img = canvas.grab().toImage();
    const QColor text(theme_palette(false).text);
    int ink = 0;
    for (int y = 130; y < 170; ++y) {
        for (int x = 110; x < 190; ++x) ink += img.pixelColor(x, y) == text;
    }
    EXPECT_GT(ink, 10) << "no total drawn in the centre";
}

}  // namespace
}  // namespace kestrova::app::ui::sunburst

namespace kestrova::app::ui::sunburst {
namespace {

// Names on the chart at rest: on the large segments of the two inner rings only, upright,
// elided to the segment, in the readable one of black and white; small segments, ring 3 and
// the Other entry carry none.
TEST_F(CanvasTest, LargeSegmentsOfTheInnerRingsCarryTheirNames) {
    const SunburstScene& sn = scene();
    const QFont f = canvas->font();
    // Labels are looked up by segment index, and Other, having no node, gives an empty name.
    const auto name = [&](size_t i) {
        const uint32_t node = sn.segments[i].node;
        return node == NO_NODE ? QString() : QString::fromStdString(std::string(arena->name_of(node)));
    };
    const std::vector<SegmentLabel> labels = place_segment_labels(sn, name, f, 2, 3, 4);
    std::set<std::string> named;
    for (const SegmentLabel& l : labels) {
        const Segment& seg = sn.segments[l.segment];
        // Collects the full name and not the label's text, so an elided label still counts for its
        // segment.
        named.insert(name(l.segment).toStdString());
        EXPECT_LE(seg.depth, 2);
        EXPECT_NE(seg.node, NO_NODE);
        // Beyond 90 degrees either way the text would stand on its head.
        EXPECT_GE(l.angle, -90.0);
        EXPECT_LE(l.angle, 90.0);
        // The label's centre lies inside its own segment.
        const auto hit = kestrova::sunburst::scene::hit_test_scene(
            sn, float(l.centre.x()), float(l.centre.y()));
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->node, seg.node);
        // A shortened name still says something.
        EXPECT_TRUE(l.text == name(l.segment) || l.text.endsWith(QChar(0x2026)));
        EXPECT_EQ(l.colour, label_colour_on(rgb(seg.fill)));
    }
    for (const char* big : {"photos", "docs", "a.png", "sub"}) EXPECT_TRUE(named.count(big)) << big;
    for (const std::string& small : ids.folded) EXPECT_FALSE(named.count(small)) << small;
    EXPECT_FALSE(named.count("deep.bin"));  // ring 3

    // A font too large for any segment places nothing.
    QFont huge = f;
    huge.setPixelSize(400);
    EXPECT_TRUE(place_segment_labels(sn, name, huge, 2, 3, 4).empty());
}

TEST(ChartText, LabelColourContrastsWithTheFill) {
    EXPECT_EQ(label_colour_on(QColor(0x20, 0x20, 0x60)), QColor(Qt::white));
    EXPECT_NE(label_colour_on(QColor(0xF0, 0xE8, 0xA0)), QColor(Qt::white));
}

// The total in the centre shrinks until it fits the hole at its own height, and says so when
// even the smallest size is too wide (the caller elides).
TEST(ChartText, CentreTotalShrinksToTheHole) {
    QFont base;
    base.setPixelSize(18);
    const QString total = QStringLiteral("1,023.9 GB");
    struct Case {
        qreal radius;
        bool shrinks, fits;
    };
    // At 200 the total fits with the 18 pixels it starts from, at 45 it fits after shrinking, and
    // at 10 it stays too wide even at the smallest size, which is no less than 9 pixels.
    for (const Case c : {Case{200, false, true}, Case{45, true, true}, Case{10, true, false}}) {
        SCOPED_TRACE(c.radius);
        const QFont f = centre_text_font(base, total, c.radius, 0.5, 0.9);
        EXPECT_EQ(f.pixelSize() < 18, c.shrinks);
        EXPECT_GE(f.pixelSize(), 9);
        const qreal w = QFontMetricsF(f).horizontalAdvance(total);
        // The 0.9 must be the one given to centre_text_font(), or the two would measure against
        // different widths.
        EXPECT_EQ(w <= centre_text_room(f, c.radius, 0.9), c.fits);
        // Whatever fits stays inside the disc: half the width and half the height within r.
        if (c.fits) {
            // Pythagoras for a corner of the text box: with half sides of 36 and 15, 1296 + 225 =
            // 1521 stays below 45 squared, 2025.
            const qreal hw = w / 2, hh = QFontMetricsF(f).height() / 2;
            EXPECT_LE(hw * hw + hh * hh, c.radius * c.radius);
        }
    }
}

// The legend names the kinds drawn, in its fixed order, with everything unknown last.
TEST_F(CanvasTest, KindLegendListsTheKindsOnTheChart) {
    const SunburstScene& sn = scene();
    const auto name = [&](size_t i) -> std::string_view {
        const uint32_t node = sn.segments[i].node;
        return node == NO_NODE ? std::string_view() : arena->name_of(node);
    };
    std::vector<std::string> keys;
    for (const LegendEntry& e : kind_legend(sn, name)) {
        keys.push_back(e.key);
        EXPECT_FALSE(e.swatch.empty());
    }
    // a.png, doc.pdf; folders, b.txt, deep.bin and the Other entry are of no known kind.
    EXPECT_EQ(keys, (std::vector<std::string>{"legend.images", "legend.documents", "legend.other"}));
    // An empty scene gives an empty legend, without a leftover entry for unknown kinds.
    EXPECT_TRUE(kind_legend(SunburstScene{}, name).empty());
}

// By age, the legend lists the bands of the segments drawn, newest first, each with its colour.
TEST_F(CanvasTest, AgeLegendListsTheBandsOnTheChart) {
    const SunburstScene& sn = scene();
    constexpr int64_t kNow = 1767268800;
    // The fixture has no times: every entry is of unknown age.
    std::vector<std::string> keys;
    for (const LegendEntry& e : age_legend(sn, *arena, kNow)) keys.push_back(e.key);
    EXPECT_EQ(keys, std::vector<std::string>{"legend.age.unknown"});
    NodeArena timed = arena->clone();
    for (const Segment& seg : sn.segments) {
        if (seg.node != NO_NODE && timed.name_of(seg.node) == "a.png") timed.nodes[seg.node].mtime = kNow - 86400;
        if (seg.node != NO_NODE && timed.name_of(seg.node) == "doc.pdf") timed.nodes[seg.node].mtime = 1000000000;
    }
    keys.clear();
    std::vector<QColor> swatches;
    for (const LegendEntry& e : age_legend(sn, timed, kNow)) {
        keys.push_back(e.key);
        ASSERT_EQ(e.swatch.size(), 1u);
        swatches.push_back(e.swatch[0]);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"legend.age.month", "legend.age.older", "legend.age.unknown"}));
    ASSERT_EQ(swatches.size(), 3u);
    EXPECT_EQ(swatches[0].rgb() & 0xFFFFFF, kestrova::utils::color::color_for_age(kestrova::utils::color::AgeBand::Month));
    EXPECT_TRUE(age_legend(SunburstScene{}, timed, kNow).empty());
}

// The View menu's By Age and the settings page's choice colour the chart by age; By Kind or By
// Size take it back; the check marks follow.
TEST_F(CanvasTest, ByAgeIsChosenFromTheMenuAndTheOtherModesTakeItBack) {
    const QList<QAction*> actions = actions::register_actions(*ctx, canvas.get());
    const auto action = [&](const char* name) {
        for (QAction* a : actions) {
            if (a->objectName().endsWith(QString::fromLatin1(name))) return a;
        }
        return static_cast<QAction*>(nullptr);
    };
    QAction* by_age = action("ColorByAge");
    QAction* by_kind = action("ColorByKind");
    ASSERT_NE(by_age, nullptr);
    ASSERT_NE(by_kind, nullptr);
    by_age->trigger();
    EXPECT_TRUE(ctx->state().color_by_age);
    EXPECT_TRUE(ctx->state().settings.color_mode_by_age);
    EXPECT_TRUE(by_age->isChecked());
    EXPECT_FALSE(by_kind->isChecked());
    by_kind->trigger();
    EXPECT_FALSE(ctx->state().color_by_age);
    EXPECT_FALSE(by_age->isChecked());
    EXPECT_TRUE(by_kind->isChecked());
}

// Halfway through the fade-in after entering a folder, the names are drawn with the chart: the
// middle of a named segment is no longer one flat fill.
TEST_F(CanvasTest, NamesAppearWithTheChartDuringItsTransition) {
    ctx->update([](ScannerState& s) {
        s.zoom_in = true;
        s.chart_transition_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(450);
    });
    const SunburstScene& sn = scene();
    const auto name = [&](size_t i) {
        const uint32_t node = sn.segments[i].node;
        return node == NO_NODE ? QString() : QString::fromStdString(std::string(arena->name_of(node)));
    };
    const QFont f = scaled_font(canvas->font(), metrics::chart::kLabelScale, QFont::Normal);
    const std::vector<SegmentLabel> labels = place_segment_labels(
        sn, name, f, metrics::chart::kLabelRings, metrics::chart::kLabelMinChars, metrics::chart::kLabelPad);
    ASSERT_FALSE(labels.empty());
    const QImage frame = canvas->grab().toImage();
    const qreal dpr = frame.devicePixelRatio();
    for (const SegmentLabel& l : labels) {
        SCOPED_TRACE(l.text.toStdString());
        std::set<QRgb> colours;
        for (int dx = -10; dx <= 10; ++dx) {
            for (int dy = -3; dy <= 3; ++dy) {
                colours.insert(frame.pixel(int((l.centre.x() + dx) * dpr), int((l.centre.y() + dy) * dpr)));
            }
        }
        EXPECT_GT(colours.size(), 2u);
    }
}

}  // namespace
}  // namespace kestrova::app::ui::sunburst
