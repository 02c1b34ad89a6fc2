// The accessible interfaces of the painted chart and outline, read as the platform bridge reads
// them: roles, names, descriptions, states and children, then an action.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/app_context.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/common/accessible.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/queue/queue_zone.h"
#include "core/i18n/catalog.h"
#include "core/reclaim/batch.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui {
namespace {

using kestrova::testing::ArenaBuilder;
using models::node::NodeArena;
using models::state::ScannerState;

// /r: big (folder: inner 600, a 400), small (folder: b 200), c 100.
NodeArena sample_tree() {
    // Folders go in with size 0; the sizes the tests expect are sums of the files below them: big
    // 600 + 400 = 1000, small 200, the root 1300. Changing a file's size changes the expected
    // texts and, since larger entries come first, possibly the expected order too.
    ArenaBuilder b("/r");
    const uint32_t big = b.add(b.arena.root, "big", 0, true);
    const uint32_t inner = b.add(big, "inner", 0, true);
    b.add(inner, "deep.bin", 600);
    b.add(big, "a.bin", 400);
    const uint32_t small = b.add(b.arena.root, "small", 0, true);
    b.add(small, "b.bin", 200);
    b.add(b.arena.root, "c.bin", 100);
    // The arena is a member of b, not a local itself, so a plain return would copy it; the move
    // hands over its contents.
    return std::move(b.arena);
}

class Accessible : public ::testing::Test {
  protected:
    // Builds the state, then the context, then the views, because each step takes the one before
    // it. The page gets a real size and is shown because the tests read rectangles, hit points and
    // focus.
    void SetUp() override {
        ScannerState s(models::settings::AppSettings{}, {}, {}, true);
        NodeArena tree = sample_tree();
        s.scan_root = tree.root_path;
        s.current_path = tree.root_path;
        // tree is moved from here, so root_path has to be read in the lines above.
        s.arena = std::make_shared<const NodeArena>(std::move(tree));
        ctx_ = std::make_unique<AppContext>(std::move(s), dir_.path());
        page_ = std::make_unique<QWidget>();
        auto* col = new QVBoxLayout(page_.get());
        canvas_ = new sunburst::SunburstCanvasView(*ctx_, page_.get());
        outline_ = new folder_tree::FolderListView(*ctx_, page_.get());
        col->addWidget(canvas_, 1);
        col->addWidget(outline_, 1);
        page_->resize(600, 900);
        page_->show();
        settle();
    }

    // Runs what is pending without waiting for time to pass. Several rounds are made because
    // handling one event can post others.
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Null children are kept, so an index in the result is the child's index in iface and a test
    // can notice a null one. The pointers are borrowed; nothing here deletes them.
    static std::vector<QAccessibleInterface*> children(QAccessibleInterface* iface) {
        std::vector<QAccessibleInterface*> out;
        for (int i = 0; i < iface->childCount(); ++i) out.push_back(iface->child(i));
        return out;
    }

    // Takes the first direct child with that name, skipping null ones, and gives nullptr when
    // there is none. Names are unique in the sample tree, so the first match is the one meant.
    static QAccessibleInterface* named(QAccessibleInterface* parent, const QString& name) {
        for (QAccessibleInterface* c : children(parent)) {
            if (c && c->text(QAccessible::Name) == name) return c;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the page and its views go first, then the context
    // they were built on, then the folder whose path the context was given.
    testing::TempDir dir_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<QWidget> page_;
    // Borrowed: page_ is the Qt parent of both views and deletes them.
    sunburst::SunburstCanvasView* canvas_ = nullptr;
    folder_tree::FolderListView* outline_ = nullptr;
};

TEST_F(Accessible, ChartIsANamedFocusableChartOfItsSegments) {
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(canvas_);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_FALSE(chart->text(QAccessible::Name).isEmpty());
    // 1300 / 1024 = 1.27, shown as 1.3 KB; big's 1000 bytes stay below that step and are expected
    // as plain bytes.
    EXPECT_EQ(chart->text(QAccessible::Description), QStringLiteral("r, 1.3 KB"));
    EXPECT_TRUE(chart->state().focusable);

    // Every drawn segment, in the scene's order, parented to the chart.
    const std::vector<QAccessibleInterface*> segs = children(chart);
    // Stops the test on a mismatch, because the loop at the end uses one index for both lists.
    ASSERT_EQ(segs.size(), canvas_->scene()->scene.segments.size());
    QStringList names;
    for (QAccessibleInterface* s : segs) {
        ASSERT_NE(s, nullptr);
        names << s->text(QAccessible::Name);
        EXPECT_EQ(s->parent(), chart);
        // The name has just been appended, so size() - 1 is this segment's index: 0 for the first,
        // when names holds one entry.
        EXPECT_EQ(chart->indexOfChild(s), int(names.size() - 1));
        EXPECT_EQ(s->role(), QAccessible::ListItem);
        EXPECT_TRUE(s->state().focusable);
        EXPECT_FALSE(s->rect().isEmpty());
    }
    // Each folder is followed directly by its contents, and siblings run from large to small:
    // inner (600) and its file come before a.bin (400).
    EXPECT_EQ(names, (QStringList{"big", "inner", "deep.bin", "a.bin", "small", "b.bin", "c.bin"}));
    // 1000 of the root's 1300 bytes is 76.92%, shown with one decimal.
    EXPECT_EQ(segs[0]->text(QAccessible::Description),
              QStringLiteral("1000 B, 76.9% of the folder"));
    // The middle of each segment, in screen coordinates, finds that segment.
    const auto& sn = canvas_->scene()->scene;
    for (size_t i = 0; i < segs.size(); ++i) {
        const auto& g = sn.segments[i];
        // Segment angles start at the top, while cos and sin start at the right, hence the quarter
        // turn back. A middle angle of 0 gives t = -pi/2, so cos is 0, sin is -1 and the point
        // lies r above the centre, as y grows downwards.
        const double t = (g.start_angle + g.end_angle) / 2 - M_PI / 2;
        const double r = (g.inner_radius + g.outer_radius) / 2;
        // childAt and rect work in screen coordinates, so the canvas point is mapped. Aiming at
        // the middle of both angle and radius keeps rounding to whole pixels away from a segment's
        // edges.
        const QPoint at =
            canvas_->mapToGlobal(QPoint(int(std::lround(sn.center_x + r * std::cos(t))),
                                        int(std::lround(sn.center_y + r * std::sin(t)))));
        EXPECT_EQ(chart->childAt(at.x(), at.y()), segs[i]) << names[int(i)].toStdString();
        // A rectangle around an arc can overlap its neighbours' rectangles, so this shows only
        // that the point is covered; the childAt check above tells which segment it belongs to.
        EXPECT_TRUE(segs[i]->rect().contains(at)) << names[int(i)].toStdString();
    }
}

TEST_F(Accessible, ChartSegmentOfTheSelectionIsSelectedAndFocusedWithTheChart) {
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(canvas_);
    page_->activateWindow();
    // Focus is put on the outline first, so that the segment can be seen selected while the chart
    // is not focused.
    outline_->setFocus(Qt::OtherFocusReason);
    ctx_->update([](ScannerState& s) { s.selected_path = "/r/small"; });
    settle();
    QAccessibleInterface* small = named(chart, "small");
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(small->state().selected);
    EXPECT_FALSE(small->state().focused);
    EXPECT_FALSE(named(chart, "big")->state().selected);
    EXPECT_EQ(chart->focusChild(), nullptr);

    canvas_->setFocus(Qt::OtherFocusReason);
    settle();
    // Some platforms give a test window no focus. The selection checks above have already run by
    // then; only the focus half is skipped.
    if (!canvas_->hasFocus()) GTEST_SKIP() << "the offscreen window took no focus";
    EXPECT_TRUE(small->state().focused);
    // Compares pointers: the chart must hand out the very interface it gave for small before the
    // focus moved.
    EXPECT_EQ(chart->focusChild(), small);
}

// What assistive technologies are told while one listens.
struct Told {
    // Type and name are copied while the event is being delivered, since the event object does not
    // outlive the callback and the name may change later.
    QAccessible::Event event;
    QString name;  // of the object it is about
};

// Records events from construction to destruction, so its scope decides which ones a test sees.
// The callback holds this, so an instance must stay where it was built and not be copied or moved.
class Listening {
  public:
    Listening() {
        watch_told([this](QAccessibleEvent& e) {
            // An event without an interface is still recorded, with an empty name.
            QAccessibleInterface* iface = e.accessibleInterface();
            events.push_back({e.type(), iface ? iface->text(QAccessible::Name) : QString()});
        });
    }
    ~Listening() { watch_told(nullptr); }
    // The names that focus events went to, in order.
    QStringList focused() const {
        // Other kinds of event are dropped; order and repeats are kept, so a test can compare the
        // exact sequence.
        QStringList out;
        for (const Told& t : events) {
            if (t.event == QAccessible::Focus) out << t.name;
        }
        return out;
    }
    std::vector<Told> events;
};

TEST_F(Accessible, KeyboardCursorIsAnnouncedAsTheFocusedSegmentOrLine) {
    // The window hands the chart's keys to the outline, whose cursor the chart shares.
    canvas_->on_key = [this](QKeyEvent* e) { return outline_->handle_key(e); };
    page_->activateWindow();
    canvas_->setFocus(Qt::OtherFocusReason);
    settle();
    if (!canvas_->hasFocus()) GTEST_SKIP() << "the offscreen window took no focus";
    {
        // Starts after the chart has taken focus and settled, so the list below can be exact: just
        // the two key presses.
        Listening listening;
        QTest::keyClick(canvas_, Qt::Key_Down);  // onto the first line
        settle();
        // big is folded, so the next line down is small rather than inner.
        QTest::keyClick(canvas_, Qt::Key_Down);
        settle();
        EXPECT_EQ(listening.focused(), (QStringList{"big", "small"}));
    }
    {
        // The cursor is still on small, so focusing the outline announces small and the next Down
        // reaches c.bin. The checks look for these two and tolerate further focus events.
        Listening listening;
        outline_->setFocus(Qt::OtherFocusReason);
        settle();
        QTest::keyClick(outline_, Qt::Key_Down);
        settle();
        const QStringList focused = listening.focused();
        ASSERT_FALSE(focused.isEmpty());
        EXPECT_EQ(focused.back(), QStringLiteral("c.bin"));
        EXPECT_TRUE(focused.contains(QStringLiteral("small")));  // the cursor's line on focus
    }
}

TEST_F(Accessible, NewSegmentsAreAnnouncedAsAChangeOfTheChartsChildren) {
    // The count is dropped; the call has the chart asked for its children in /r before listening
    // starts and the folder changes.
    QAccessible::queryAccessibleInterface(canvas_)->childCount();
    Listening listening;
    ctx_->update([](ScannerState& s) { s.current_path = "/r/small"; });
    settle();
    const auto reorder =
        std::find_if(listening.events.begin(), listening.events.end(),
                     [](const Told& t) { return t.event == QAccessible::ObjectReorder; });
    ASSERT_NE(reorder, listening.events.end());
    // The change must be told about the chart itself, not about one of its segments.
    EXPECT_EQ(reorder->name,
              QAccessible::queryAccessibleInterface(canvas_)->text(QAccessible::Name));
}

TEST_F(Accessible, PressingASegmentOfAFolderDrillsIntoIt) {
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(canvas_);
    QAccessibleInterface* big = named(chart, "big");
    ASSERT_NE(big, nullptr);
    ASSERT_NE(big->actionInterface(), nullptr);
    EXPECT_TRUE(
        big->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    big->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(ctx_->state().current_path, "/r/big");
    QStringList names;
    // The children are read again because the chart now shows the contents of big, which is no
    // longer a segment itself.
    for (QAccessibleInterface* s : children(chart)) names << s->text(QAccessible::Name);
    EXPECT_EQ(names, (QStringList{"inner", "deep.bin", "a.bin"}));
    // The new segments follow the selection as the first ones did.
    ctx_->update([](ScannerState& s) { s.selected_path = "/r/big/a.bin"; });
    settle();
    EXPECT_TRUE(named(chart, "a.bin")->state().selected);
}

TEST_F(Accessible, OutlineIsATreeOfItemsWithSizeAndFoldStates) {
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(outline_);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    EXPECT_FALSE(tree->text(QAccessible::Name).isEmpty());

    struct Case {
        const char* name;
        const char* size;
        bool expandable;
    };
    const Case cases[] = {
        {"big", "1000 B", true}, {"small", "200 B", true}, {"c.bin", "100 B", false}};
    // Everything starts folded, so only the root's own entries have lines.
    ASSERT_EQ(tree->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        QAccessibleInterface* item = tree->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::TreeItem);
        EXPECT_EQ(item->parent(), tree);
        EXPECT_EQ(tree->indexOfChild(item), i);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromLatin1(cases[i].name));
        EXPECT_EQ(item->text(QAccessible::Description), QString::fromLatin1(cases[i].size));
        EXPECT_EQ(item->state().expandable, cases[i].expandable);
        // Folders start collapsed; a file is neither collapsed nor expanded, so one flag gives
        // both expected values.
        EXPECT_EQ(item->state().collapsed, cases[i].expandable);
        EXPECT_FALSE(item->state().expanded);
        EXPECT_FALSE(item->rect().isEmpty());
    }

    // Toggled open, the folder's line is expanded and its entries follow it.
    QAccessibleInterface* big = tree->child(0);
    ASSERT_TRUE(
        big->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    big->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    // The 3 lines plus inner and a.bin make 5; deep.bin stays hidden because inner is still
    // folded.
    ASSERT_EQ(tree->childCount(), 5);
    EXPECT_TRUE(tree->child(0)->state().expanded);
    EXPECT_FALSE(tree->child(0)->state().collapsed);
    EXPECT_EQ(tree->child(1)->text(QAccessible::Name), QStringLiteral("inner"));

    // The selection is the selected item.
    ctx_->update([](ScannerState& s) { s.selected_path = "/r/c.bin"; });
    settle();
    EXPECT_TRUE(named(tree, "c.bin")->state().selected);
    EXPECT_FALSE(named(tree, "big")->state().selected);
}

TEST_F(Accessible, OutlineShowsItsBackLineAsANamedButtonInsideAFolder) {
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(outline_);
    ctx_->update([](ScannerState& s) { s.current_path = "/r/big"; });
    settle();
    // The back line, inner and a.bin. The back line takes index 0, so entries start at 1 here.
    ASSERT_EQ(tree->childCount(), 3);
    QAccessibleInterface* back = tree->child(0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->role(), QAccessible::Button);
    EXPECT_EQ(back->text(QAccessible::Name), QStringLiteral("Back"));
    EXPECT_EQ(tree->indexOfChild(back), 0);
    EXPECT_EQ(tree->child(1)->text(QAccessible::Name), QStringLiteral("inner"));
    back->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(ctx_->state().current_path, "/r");
}

TEST_F(Accessible, NamesFollowTheWindowsLanguage) {
    // The language is shared by the whole process, so it is put back by a destructor, which also
    // runs if the test ends early; later tests expect English texts.
    struct Restore {
        ~Restore() { i18n::set_locale("en"); }
    } restore;
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(canvas_);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(outline_);
    const QString chart_en = chart->text(QAccessible::Name);
    const QString tree_en = tree->text(QAccessible::Name);
    i18n::set_locale("fr");
    // No settle() comes between the switch and this read, so the names have to be looked up at the
    // moment they are asked for.
    EXPECT_EQ(chart->text(QAccessible::Name), QStringLiteral("Graphique des dossiers"));
    EXPECT_EQ(tree->text(QAccessible::Name), QStringLiteral("Arborescence des dossiers"));
    EXPECT_NE(chart->text(QAccessible::Name), chart_en);
    EXPECT_NE(tree->text(QAccessible::Name), tree_en);
    EXPECT_TRUE(
        chart->child(0)->text(QAccessible::Description).endsWith(QStringLiteral("du dossier")));
}

TEST_F(Accessible, DeletionNoticesAreAnAlertToldWhenTheyAppear) {
    // A local whose Qt parent is the canvas: it is destroyed at the end of the test, before the
    // fixture's page, and so leaves its parent's list before the parent deletes its children.
    DeletionNotices notices(*ctx_, canvas_);
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(&notices);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), QString());

    Listening listening;
    ctx_->update(
        [](ScannerState& s) { s.reclaimed_notice = models::state::ReclaimedNotice{2048}; });
    notices.sync();
    const QString text = QString::fromStdString(reclaim::batch::reclaimed_notice_text(2048, false));
    EXPECT_EQ(alert->text(QAccessible::Name), text);
    // Counts events of every kind, so appearing must cause the alert and nothing else. The
    // assertion also keeps back() from running on an empty list.
    ASSERT_EQ(listening.events.size(), 1u);
    EXPECT_EQ(listening.events.back().event, QAccessible::Alert);
    EXPECT_EQ(listening.events.back().name, text);
    // Told once: the same notice again says nothing new.
    notices.sync();
    EXPECT_EQ(listening.events.size(), 1u);
}

TEST(AccessibleMarks, GroupIsNamedByItsHeadingAndNoticesAreAlerts) {
    QWidget section;
    auto* heading = new QLabel(QStringLiteral("FOLDERS"), &section);
    mark_group(&section, heading);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&section);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("FOLDERS"));
    // Only the label changes and mark_group is not called again, so the group's name must be read
    // from the heading each time.
    heading->setText(QStringLiteral("DOSSIERS"));
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("DOSSIERS"));

    QWidget notices;
    announce_notice(&notices, QStringLiteral("Deleting 1/2…"));
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(&notices);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("Deleting 1/2…"));
}

}  // namespace
}  // namespace kestrova::app::ui
