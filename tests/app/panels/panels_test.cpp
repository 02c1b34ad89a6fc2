// The right column as the user meets it on the main page: the selection panel following the
// chart, and the reclaim panels' buttons changing the state.
#include "app/ui/panels/panels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/app_context.h"
#include "app/ui/common/palette.h"
#include "app/ui/pages/view.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui::panels {
namespace {

using models::cleanup::CleanupMatch;
using models::dedup::DuplicateGroup;
using models::state::NodeInfo;
using models::state::Page;
using models::state::ScannerState;
using utils::format::format_bytes;

// /data with photos/ (a.jpeg, b.jpeg), code/ (app/), notes.txt.
ScannerState state_with_tree() {
    ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    kestrova::testing::ArenaBuilder b("/data", "data");
    // Folders are added with size 0 and get their bytes from what lies under them: photos comes to
    // 8000 and the root to 6000 + 2000 + 2000 = 10,000. The percentages expected in the selection
    // tests rest on these sums.
    const uint32_t photos = b.add(b.arena.root, "photos", 0, true);
    b.add(photos, "a.jpeg", 6000);
    b.add(photos, "b.jpeg", 2000);
    const uint32_t code = b.add(b.arena.root, "code", 0, true);
    b.add(code, "app", 0, true);
    b.add(b.arena.root, "notes.txt", 2000);
    // The state holds its tree as a shared pointer to const, so no test edits a shown tree in
    // place. It builds or clones another one and swaps the pointer. The builder's arena is moved
    // from here, so nodes have to be added before this line.
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    s.scan_root = "/data";
    s.current_path = "/data";
    s.page = Page::Chart;
    return s;
}

CleanupMatch match(std::string path, uint64_t size) {
    // Only path and size differ between matches. The label "Node modules" is what a row's label()
    // is compared with, and the last value is a colour in 0xRRGGBB form, which the painting test
    // replaces with pure red.
    return CleanupMatch{"node_modules", std::move(path), "Node modules", "npm", size, 0xCB3837};
}

// Fixture that runs the whole main view on a prepared state. A test builds a ScannerState, hands
// it to start(), then changes it through update() or click() and reads the widgets back by object
// name. Both of those end in settle(), so expectations see the refreshed panels.
class Panels : public ::testing::Test {
  protected:
    void start(ScannerState s) {
        // The state moves into the context, so from here on a test reaches it through state() or
        // update() and not through its own variable. The view is built on a reference to the
        // context and therefore has to come second.
        ctx_ = std::make_unique<AppContext>(std::move(s), dir_.path());
        view_ = std::make_unique<AppView>(*ctx_);
        view_->resize(1240, 760);
        view_->show();
        panel_ = view_->findChild<RightPanel*>();
        // An ASSERT leaves only the function it stands in. If the panel is missing, start()
        // returns early and the test body still runs on.
        ASSERT_NE(panel_, nullptr);
        // Replaces the panel's reveal action with a recorder, so a reveal button leaves its path
        // in revealed_ for the test to compare.
        panel_->reveal = [this](const std::string& p) { revealed_.push_back(p); };
        settle();
    }
    void settle() {
        // Handling one event can post another, such as a layout request after a text change, so a
        // single round could leave the widgets half updated.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void update(const std::function<void(ScannerState&)>& fn) {
        ctx_->update(fn);
        settle();
    }
    ScannerState& state() { return ctx_->state(); }

    // Searches all descendants of the view by object name and type, and gives null when there is
    // none. Callers that dereference the result directly rely on the widget being there.
    template <class T = QWidget>
    T* find(const QString& name) const {
        return view_->findChild<T*>(name);
    }
    bool shown(const QString& name) const {
        auto* w = find(name);
        // isVisibleTo() asks whether the widget would show if the view did, so a hidden parent
        // counts but the state of the desktop window does not. A missing widget also gives false:
        // expecting not shown accepts both a hidden and a deleted widget, and tests that need it
        // deleted compare find() with null.
        return w != nullptr && w->isVisibleTo(view_.get());
    }
    QString text(const QString& name) const {
        auto* t = find<PanelText>(name);
        // A missing widget yields a text that names it, so the failed comparison says which one
        // was absent instead of crashing. Visibility is not looked at: the text of a hidden widget
        // is returned too.
        return t ? t->text() : QStringLiteral("(missing %1)").arg(name);
    }
    DupGroupRow* dup_row(int i) const {
        // dynamic_cast passes null through, so a missing row and a widget of another type both
        // come back as null.
        return dynamic_cast<DupGroupRow*>(find(QStringLiteral("dup-group-row/%1").arg(i)));
    }
    // A copy's line of group i, or a note that it is missing.
    QString dup_line(int i, size_t j) const {
        const DupGroupRow* row = dup_row(i);
        if (row == nullptr || j >= row->lines().size()) return QStringLiteral("(no line %1/%2)").arg(i).arg(j);
        return row->lines()[j];
    }
    HotspotRow* hotspot(int i) const {
        return dynamic_cast<HotspotRow*>(find(QStringLiteral("hotspot-row/%1").arg(i)));
    }
    void click(const QString& name) {
        auto* b = find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        // A synthetic click is delivered straight to the widget, even one the user could not see,
        // so visibility is asserted first. Clicking the same button twice in a test thereby also
        // proves that it stayed visible after the first click.
        ASSERT_TRUE(b->isVisibleTo(view_.get())) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    std::vector<std::pair<std::string, uint64_t>> queue() {
        std::vector<std::pair<std::string, uint64_t>> out;
        // Reduces the queue to path and size in queue order, which can be compared with a literal
        // list in one expectation.
        for (const auto& it : state().reclaim_queue) out.emplace_back(it.path, it.size);
        return out;
    }

    // Members are destroyed in reverse order: the view goes before the context it refers to, and
    // the context before its directory. Keep this order when adding members.
    kestrova::testing::TempDir dir_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<AppView> view_;
    RightPanel* panel_ = nullptr;
    // Collects over the whole test and is not cleared between clicks, so a second reveal would
    // show up as a second entry.
    std::vector<std::string> revealed_;
};

TEST_F(Panels, SelectionFollowsTheCurrentFolderTheHoverAndTheClickedItem) {
    ScannerState st = state_with_tree();
    utils::disks::DiskEntry root_volume;
    // The volume mounted at "/" contains /data, which makes its 100,000 bytes the base of the disk
    // percentage. The share percentage has another base, the shown folder's 10,000 bytes.
    root_volume.mount_point = "/";
    root_volume.total_bytes = 100000;
    st.disks = {root_volume};
    start(std::move(st));
    ASSERT_TRUE(shown("right-panel"));
    EXPECT_EQ(text("selection-heading"), "SELECTION");
    EXPECT_EQ(text("selection-name"), "data");
    // Of the disk: 10,000 of the volume's 100,000 bytes; of the shown folder: all of it.
    EXPECT_EQ(text("selection-pct"), "10.00%");
    EXPECT_EQ(text("selection-kind"), "Folder");
    EXPECT_EQ(text("selection-folders"), "3");  // photos, code, app
    EXPECT_EQ(text("selection-files"), "3");
    EXPECT_EQ(text("selection-share"), "Share of data");
    EXPECT_EQ(text("selection-share-pct"), "100.00%");
    EXPECT_EQ(find<ShareBar>("selection-share-bar")->fill(), 1.0f);

    // Hovering a file describes it, counts included: a file holds no folders or files.
    update([](ScannerState& s) {
        // The hovered file takes the place of the current folder in the panel. Its 6000 bytes are
        // 6.00% of the volume and 0.6 of the shown folder, so the two percentages cannot be mixed
        // up unnoticed.
        s.hover = NodeInfo{"a.jpeg", "/data/photos/a.jpeg", "/data/photos/a.jpeg", 6000, 2, 0.6f, 2,
                           false};
    });
    EXPECT_EQ(text("selection-name"), "a.jpeg");
    EXPECT_EQ(text("selection-path"), "/data/photos/a.jpeg");
    EXPECT_EQ(text("selection-size"), QString::fromStdString(format_bytes(6000)));
    EXPECT_EQ(text("selection-pct"), "6.00%");
    EXPECT_EQ(text("selection-share-pct"), "60.00%");
    EXPECT_EQ(text("selection-kind"), "JPEG File");
    EXPECT_EQ(text("selection-folders"), "—");
    EXPECT_EQ(text("selection-files"), "—");
    EXPECT_FLOAT_EQ(find<ShareBar>("selection-share-bar")->fill(), 0.6f);

    // A hovered folder's counts follow the tree that replaces the shown one (here b.jpeg gone).
    update([](ScannerState& s) {
        // photos holds two files and no folder, 8000 bytes or 0.8 of /data. The folder and file
        // counts are not among the values passed for this item's size and share; they have to be
        // found in the tree.
        s.hover = NodeInfo{"photos", "/data/photos", "/data/photos", 8000, 1, 0.8f, 1, true};
    });
    EXPECT_EQ(text("selection-folders"), "0");
    EXPECT_EQ(text("selection-files"), "2");
    // The hover is left as it was, still saying 8000 bytes, and only the tree is swapped. The file
    // count must drop from 2 to 1 although the described path is the same, which a count
    // remembered per path would fail.
    update([](ScannerState& s) {
        kestrova::testing::ArenaBuilder b("/data", "data");
        const uint32_t photos = b.add(b.arena.root, "photos", 0, true);
        b.add(photos, "a.jpeg", 6000);
        b.add(b.arena.root, "notes.txt", 2000);
        s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    });
    EXPECT_EQ(text("selection-files"), "1");

    // Pointer gone: the item last clicked.
    update([](ScannerState& s) {
        // A hover outranks the clicked item, so it is reset before selected_path can show. With
        // neither set, the panel describes the current folder, as at the start of this test.
        s.hover.reset();
        s.selected_path = "/data/notes.txt";
    });
    EXPECT_EQ(text("selection-name"), "notes.txt");
    EXPECT_EQ(text("selection-kind"), "TXT File");
    EXPECT_EQ(text("selection-folders"), "—");
    click("selection-reveal");
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/data/notes.txt"}));
}

TEST_F(Panels, SelectionMarksLiveChangesInBothThemes) {
    ScannerState s = state_with_tree();
    // The state's tree is const, so the flags are set on a clone that then replaces it. locate()
    // is dereferenced unchecked, which holds because both paths come from state_with_tree().
    auto tree = s.arena->clone();
    tree.nodes[*tree.locate("/data/notes.txt")].flags |= models::node::FLAG_REMOVED;
    tree.nodes[*tree.locate("/data/code")].flags |= models::node::FLAG_ADDED;
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(tree));
    start(std::move(s));
    // One window serves both themes, so the name must be recoloured when the state's theme
    // changes, not just when the panel is built.
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        const Palette& pal = theme_palette(light);
        // The table is built inside the theme loop because two of the three colours come from that
        // theme's palette, while the blue for an added item is the same in both.
        struct Case {
            const char* selected;
            QColor colour;
            bool marker;
        } cases[] = {
            {"/data/notes.txt", pal.text_faint, true},
            {"/data/code", kActiveBlue, false},
            {"/data/photos", pal.text, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.selected);
            update([&](ScannerState& st) {
                st.light = light;
                st.selected_path = c.selected;
            });
            EXPECT_EQ(find<PanelText>("selection-name")->colour(), c.colour);
            EXPECT_EQ(shown("selection-marker"), c.marker);
        }
        // The last case left the marker hidden, but text() reads hidden widgets too, so its
        // wording can still be checked here.
        EXPECT_EQ(text("selection-marker"), "removed");
    }
}

TEST_F(Panels, ReclaimableRowsFollowTheCurrentFolderAndQueue) {
    ScannerState s = state_with_tree();
    // Two matches lie below the current folder /data and one does not, so the total is 9000 + 5000
    // = 14,000 and the 7000 elsewhere stays out. None of the three paths is in the tree: the rows
    // come from the match list alone.
    s.cleanup_matches = {match("/data/code/app/node_modules", 9000),
                         match("/data/code/node_modules", 5000),
                         match("/elsewhere/node_modules", 7000)};
    start(std::move(s));
    ASSERT_TRUE(shown("hotspots-panel"));
    EXPECT_EQ(text("hotspots-heading"), "RECLAIMABLE");
    EXPECT_EQ(text("hotspots-total"), QString::fromStdString(format_bytes(14000)));
    EXPECT_EQ(text("hotspots-summary"), "2 build caches · regenerable");
    ASSERT_NE(hotspot(0), nullptr);
    ASSERT_NE(hotspot(1), nullptr);
    EXPECT_EQ(hotspot(0)->label(), "Node modules");
    // The row shows the folder that contains the match, whereas queueing and revealing act on the
    // match's own path, as the clicks below check.
    EXPECT_EQ(hotspot(0)->folder(), "/data/code/app");
    EXPECT_EQ(hotspot(1)->size_text(), QString::fromStdString(format_bytes(5000)));
    EXPECT_EQ(find("hotspot-row/2"), nullptr);
    EXPECT_FALSE(shown("hotspots-finding"));
    // The tooltip holds HTML, so each translated text is escaped in the same way before it is
    // looked for. An apostrophe or ampersand in a translation would otherwise never match.
    const QString tip = find("hotspots-notice")->toolTip();
    for (const char* key : {"notice.reclaim.title", "notice.reclaim.settings_hint"}) {
        EXPECT_TRUE(tip.contains(QString::fromStdString(i18n::translate(key)).toHtmlEscaped()))
            << key;
    }

    click("hotspot-queue/1");
    click("hotspot-queue/1");  // once only
    EXPECT_EQ(queue(),
              (std::vector<std::pair<std::string, uint64_t>>{{"/data/code/node_modules", 5000}}));
    click("hotspot-reveal/0");
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/data/code/app/node_modules"}));

    // Drilling in narrows the list; a folder without matches has no panel.
    update([](ScannerState& st) { st.current_path = "/data/code/app"; });
    EXPECT_EQ(text("hotspots-summary"), "1 build caches · regenerable");
    // The second row has to be gone altogether here, not just hidden: find() returns null only
    // when no such widget exists.
    EXPECT_EQ(find("hotspot-row/1"), nullptr);
    update([](ScannerState& st) { st.current_path = "/data/photos"; });
    EXPECT_FALSE(shown("hotspots-panel"));
    // ... unless a search runs: then only the heading and that it searches.
    update([](ScannerState& st) { st.cleanup_running = true; });
    EXPECT_TRUE(shown("hotspots-panel"));
    EXPECT_TRUE(shown("hotspots-finding"));
    EXPECT_EQ(text("hotspots-finding"), "Finding reclaimable space…");
    for (const char* gone : {"hotspots-total", "hotspots-summary", "hotspots-notice"})
        EXPECT_FALSE(shown(gone)) << gone;
}

// The reclaimable and duplicate rows are painted in one piece around their two buttons: the
// buttons trail the last line, a reclaimable row's chip leads its first, and a right-to-left
// window mirrors all of it.
TEST_F(Panels, PaintedRowsPlaceTheirPiecesByDirection) {
    ScannerState s = state_with_tree();
    CleanupMatch red = match("/data/code/app/node_modules", 9000);
    // Pure red replaces the usual colour so that the chip can be told by exact pixel comparison
    // from the text and the buttons.
    red.color = 0xFF0000;
    s.cleanup_matches = {red};
    s.current_path = "/data";
    const DuplicateGroup g{{1, 2}, {"/data/photos/a.jpeg", "/data/photos/b.jpeg"}, 6000};
    s.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(std::vector{g});
    s.dedup_done = true;
    start(std::move(s));
    struct Case {
        const char* row;
        const char* reveal;
        const char* queue;
        bool chip;
    };
    // Both kinds of row go through the same button checks. The duplicate row has no chip, so its
    // turn ends before the pixel count.
    for (const Case& c : {Case{"hotspot-row/0", "hotspot-reveal/0", "hotspot-queue/0", true},
                          Case{"dup-group-row/0", "dup-reveal/0", "dup-queue/0", false}}) {
        QWidget* row = find(c.row);
        auto* reveal = find<QPushButton>(c.reveal);
        auto* queue = find<QPushButton>(c.queue);
        ASSERT_TRUE(row && reveal && queue) << c.row;
        for (const Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(std::string(c.row) + (dir == Qt::LeftToRight ? " ltr" : " rtl"));
            row->setLayoutDirection(dir);
            // The width is fixed at 360 and the height is the row's own minimum, so the quarters
            // used below are known: the left one ends at 90 and the right one starts at 270.
            row->resize(360, row->minimumSizeHint().height());
            settle();
            const QRect r = row->rect();
            EXPECT_TRUE(r.contains(reveal->geometry()) && r.contains(queue->geometry()));
            EXPECT_FALSE(reveal->geometry().intersects(queue->geometry()));
            EXPECT_GE(reveal->geometry().top(), r.height() / 2 - 2);  // on the last line
            // Queue trails Reveal, at the row's far end.
            if (dir == Qt::LeftToRight) {
                EXPECT_GT(queue->x(), reveal->x());
                // Being to the right of Reveal is not enough: the button must also end in the last
                // quarter, past 270 of 360, so a pair sitting in the middle of the row fails.
                EXPECT_GT(queue->geometry().right(), r.width() * 3 / 4);
            } else {
                EXPECT_LT(queue->x(), reveal->x());
                EXPECT_LT(queue->x(), r.width() / 4);
            }
            if (!c.chip) continue;
            QImage img(row->size(), QImage::Format_ARGB32);
            // A new QImage has undefined contents, so it is filled before the row is rendered into
            // it. Stray red pixels could otherwise be counted.
            img.fill(Qt::white);
            row->render(&img);
            // Counts pixels of exactly pure red between two columns, in the upper half only, where
            // the row's first line is. Blended edge pixels do not match, so the expectation asks
            // for more than 20 and not for a full area.
            const auto red_in = [&](int x0, int x1) {
                int n = 0;
                for (int y = 0; y < img.height() / 2; ++y)
                    for (int x = x0; x < x1; ++x) n += img.pixelColor(x, y) == QColor(0xFF, 0, 0);
                return n;
            };
            // Left to right, the leading quarter is columns 0 to 89 and the trailing one 270 to
            // 359; right to left they swap. Checking that the trailing quarter has no red catches
            // a chip that stays put when the direction changes.
            const int lead = dir == Qt::LeftToRight ? 0 : img.width() * 3 / 4;
            const int trail = dir == Qt::LeftToRight ? img.width() * 3 / 4 : 0;
            EXPECT_GT(red_in(lead, lead + img.width() / 4), 20);  // the chip
            EXPECT_EQ(red_in(trail, trail + img.width() / 4), 0);
        }
    }
}

TEST_F(Panels, DuplicateGroupQueuesItsScopedCopiesAndDismisses) {
    ScannerState s = state_with_tree();
    s.current_path = "/data/photos";
    // The middle copy lies in /data, outside the current folder /data/photos. Two copies are left
    // in scope, so one is surplus and the reclaimable size is (2 - 1) × 6000. With all three
    // counted it would be 12,000.
    const DuplicateGroup g{
        {1, 2}, {"/data/photos/a.jpeg", "/data/a-copy.jpeg", "/data/photos/b.jpeg"}, 6000};
    s.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(std::vector{g});
    s.dedup_done = true;
    start(std::move(s));
    ASSERT_TRUE(shown("duplicates-panel"));
    ASSERT_NE(dup_row(0), nullptr);
    EXPECT_FALSE(shown("no-dups-panel"));
    EXPECT_EQ(text("dup-heading"), "DUPLICATES");
    EXPECT_EQ(dup_row(0)->reclaim_text(), QString::fromStdString(format_bytes(6000)));
    EXPECT_EQ(dup_row(0)->copies_text(), QString::fromStdString("2 copies × " + format_bytes(6000)));
    EXPECT_EQ(dup_line(0, 0), "/data/photos/a.jpeg");
    EXPECT_EQ(dup_line(0, 1), "/data/photos/b.jpeg");
    EXPECT_EQ(dup_row(0)->lines().size(), 2u);
    EXPECT_TRUE(
        find("dup-notice")
            ->toolTip()
            .contains(QString::fromStdString(i18n::translate("notice.dup.title")).toHtmlEscaped()));

    click("dup-queue/0");
    click("dup-queue/0");  // each surplus copy once
    // The first copy in scope is kept and the rest are queued. The copy outside the folder is
    // neither queued nor taken as the one to keep.
    EXPECT_EQ(queue(),
              (std::vector<std::pair<std::string, uint64_t>>{{"/data/photos/b.jpeg", 6000}}));
    click("dup-reveal/0");
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/data/photos/a.jpeg"}));

    // Dismissing clears the finished flag and replaces the groups with an empty list, not a null
    // pointer. With the flag down, neither the duplicates panel nor the "none found" panel shows.
    click("dup-dismiss");
    EXPECT_FALSE(state().dedup_done);
    EXPECT_TRUE(state().dup_groups && state().dup_groups->empty());
    EXPECT_FALSE(shown("duplicates-panel"));
    EXPECT_FALSE(shown("no-dups-panel"));

    // The next search's result shows again.
    update([&](ScannerState& st) {
        st.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(std::vector{g});
        st.dedup_done = true;
    });
    EXPECT_TRUE(shown("duplicates-panel"));
    EXPECT_EQ(dup_line(0, 1), "/data/photos/b.jpeg");
}

// A file with two names (hard links) is one copy: its second name is marked as such, and
// "Queue dupes" takes both names of the other copy, so that deleting them frees what is shown.
TEST_F(Panels, DuplicateGroupWithHardLinksQueuesWholeCopies) {
    ScannerState s = state_with_tree();
    // The last list gives each path the number of its copy: the first two paths are names of copy
    // 0, the other two of copy 1. Four paths are thus two copies, and 6000 bytes can be reclaimed,
    // not 3 × 6000.
    const DuplicateGroup g{
        {5, 6},
        {"/data/photos/a.jpeg", "/data/photos/a-link.jpeg", "/data/b1.jpeg", "/data/b2.jpeg"},
        6000,
        {0, 0, 1, 1}};
    s.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(std::vector{g});
    s.dedup_done = true;
    start(std::move(s));
    ASSERT_NE(dup_row(0), nullptr);
    EXPECT_EQ(dup_row(0)->reclaim_text(), QString::fromStdString(format_bytes(6000)));
    EXPECT_EQ(dup_row(0)->copies_text(), QString::fromStdString("2 copies × " + format_bytes(6000)));
    EXPECT_EQ(dup_line(0, 1), "= /data/photos/a-link.jpeg");
    EXPECT_EQ(dup_line(0, 2), "/data/b1.jpeg");
    EXPECT_EQ(dup_line(0, 3), "= /data/b2.jpeg");
    click("dup-queue/0");
    // Both names of copy 1 are queued, each with the full 6000, and both names of copy 0 stay.
    // With just one name removed, the other link would keep the data on the disk.
    EXPECT_EQ(queue(), (std::vector<std::pair<std::string, uint64_t>>{{"/data/b1.jpeg", 6000},
                                                                      {"/data/b2.jpeg", 6000}}));
}

TEST_F(Panels, NoDuplicatesInTheFolderAndItsDismiss) {
    ScannerState s = state_with_tree();
    // One copy in each subfolder: none of them holds a duplicate of its own.
    const DuplicateGroup g{{3, 4}, {"/data/photos/x", "/data/code/x"}, 10};
    s.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>(std::vector{g});
    s.dedup_done = true;
    // In /data/code only one of the two copies is in scope. The group does not count there,
    // although the list of groups is not empty.
    s.current_path = "/data/code";
    start(std::move(s));
    EXPECT_FALSE(shown("duplicates-panel"));
    ASSERT_TRUE(shown("no-dups-panel"));
    EXPECT_EQ(find<QLabel>("no-dups-text")->text(), "No duplicate files found.");

    // Going up brings the group back.
    update([](ScannerState& st) { st.current_path = "/data"; });
    EXPECT_TRUE(shown("duplicates-panel"));
    EXPECT_FALSE(shown("no-dups-panel"));

    update([](ScannerState& st) { st.current_path = "/data/code"; });
    // Unlike the dismissal of the duplicates panel, this one keeps the groups, which still hold a
    // real pair for the parent folder.
    click("no-dups-dismiss");
    EXPECT_FALSE(state().dedup_done);
    EXPECT_EQ(state().dup_groups->size(), 1u);  // only the flag goes
    EXPECT_FALSE(shown("no-dups-panel"));
}

// The notice's "ⓘ" is painted (no Latin font has the glyph): a ring leading the words, on
// the right in a right-to-left window, and room for it in the size the line asks for.
TEST(PanelTextMark, TheInfoMarkIsPaintedWhereTheLineStarts) {
    QFont font;
    font.setPixelSize(13);
    const QString words = QStringLiteral("  Read before deleting");
    PanelText plain(nullptr, font);
    // The same words without the mark give the base width: the line with the mark must ask for
    // over 6 pixels more, or the ring would have no room of its own.
    plain.set_text(words);
    for (const Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
        PanelText line(nullptr, font);
        line.setLayoutDirection(dir);
        line.set_text(QStringLiteral("\u24D8") + words);
        line.set_colour(Qt::black);
        EXPECT_GT(line.sizeHint().width(), plain.sizeHint().width() + 6);
        // The 40 spare pixels separate the two ends of the line. At its exact width, text aligned
        // to the wrong side would lie in nearly the same place.
        line.resize(line.sizeHint().width() + 40, line.sizeHint().height());
        QImage img(line.size(), QImage::Format_ARGB32);
        img.fill(Qt::white);
        line.render(&img);
        // Ink in the mark's square at the leading end; the ring's middle column is inked above
        // and below the "i" (a glyph box would be empty or a plain rectangle).
        const int mark = QFontMetrics(font).capHeight() + QFontMetrics(font).capHeight() / 3;
        const int x0 = dir == Qt::LeftToRight ? 1 : line.width() - 2 - mark;
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x0 + mark; ++x) inked += qGray(img.pixel(x, y)) < 160;
        // More dark pixels than the square is wide are needed, so a single horizontal stroke
        // across it would not pass as the ring.
        EXPECT_GT(inked, mark) << (dir == Qt::LeftToRight ? "ltr" : "rtl");
        // Although the mark is painted and not set as a glyph, assistive tools still get the line
        // with its original character.
        EXPECT_EQ(line.accessibleName(), QStringLiteral("\u24D8") + words);
    }
}

// "Last modified" says when the described item changed last (a folder: its newest entry), and
// "—" where the tree does not know.
TEST_F(Panels, SelectionSaysWhenTheItemWasLastModified) {
    // The shared tree gives no modification times, so this first reading covers the unknown case.
    start(state_with_tree());
    EXPECT_EQ(text("selection-modified-label"), "LAST MODIFIED");
    EXPECT_EQ(text("selection-modified"), "—");
    update([](ScannerState& s) {
        kestrova::testing::ArenaBuilder b("/data", "data");
        const uint32_t photos = b.add(b.arena.root, "photos", 0, true);
        // The root is described here, so its date has to come from this file one level further
        // down, the newest of the two. The dates lie close to noon UTC, so a local zone some hours
        // off still gives the same day.
        b.add(photos, "a.jpeg", 6000, false, 1680350400);  // 2023-04-01 12:00 UTC
        b.add(b.arena.root, "notes.txt", 2000, false, 1600000000);
        s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    });
    // The number of years depends on the day the test runs, so only the fixed end of the text is
    // compared.
    EXPECT_TRUE(text("selection-modified").endsWith(QStringLiteral(" years ago · 2023-04-01")))
        << text("selection-modified").toStdString();
    update([](ScannerState& s) { s.selected_path = "/data/notes.txt"; });
    EXPECT_TRUE(text("selection-modified").endsWith(QStringLiteral(" years ago · 2020-09-13")))
        << text("selection-modified").toStdString();
}

// The age view counts the shown folder's files per year, oldest first; a year pressed lists its
// largest files under it, pressed again it closes; another folder closes it.
TEST_F(Panels, AgeViewCountsFilesPerYearAndOpensAYear) {
    ScannerState st = state_with_tree();
    kestrova::testing::ArenaBuilder b("/data", "data");
    const uint32_t photos = b.add(b.arena.root, "photos", 0, true);
    // The times fall in June, far from a year's end, so the local time zone cannot move a file
    // into another year.
    b.add(photos, "a.jpeg", 6000, false, 1435000000);  // 2015-06
    b.add(photos, "b.jpeg", 2000, false, 1435000000);
    b.add(b.arena.root, "notes.txt", 3000, false, 1593000000);  // 2020-06
    // A time of 0 means that the date is not known, not 1970: the file gets the "Unknown" row,
    // which comes after the dated years.
    b.add(b.arena.root, "old.bin", 10, false, 0);
    st.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    start(std::move(st));
    ASSERT_TRUE(shown("ages-panel"));
    EXPECT_EQ(text("ages-heading"), "BY YEAR MODIFIED");
    // The number is the row's position, not a year, so the same button can stand for another year
    // once the folder changes.
    const auto button = [this](int i) { return find<QPushButton>(QStringLiteral("ages-year/%1").arg(i)); };
    ASSERT_NE(button(2), nullptr);
    EXPECT_EQ(button(0)->text(), QStringLiteral("2015: %1 in 2 files").arg(QString::fromStdString(format_bytes(8000))));
    EXPECT_EQ(button(1)->text(), QStringLiteral("2020: %1 in 1 file").arg(QString::fromStdString(format_bytes(3000))));
    EXPECT_EQ(button(2)->text(), QStringLiteral("Unknown: 10 B in 1 file"));
    EXPECT_FALSE(shown("ages-entry/0"));

    click(QStringLiteral("ages-year/0"));
    // Entries are ordered by size and show the full path. Their numbering starts at 0 under
    // whichever year is open.
    EXPECT_EQ(text("ages-entry/0"), QString::fromStdString(format_bytes(6000)) + "  /data/photos/a.jpeg");
    EXPECT_EQ(text("ages-entry/1"), QString::fromStdString(format_bytes(2000)) + "  /data/photos/b.jpeg");
    EXPECT_TRUE(shown("ages-entry/1"));
    EXPECT_FALSE(shown("ages-entry/2"));
    click(QStringLiteral("ages-year/0"));
    EXPECT_FALSE(shown("ages-entry/0"));

    // Another folder: its own years, nothing open.
    click(QStringLiteral("ages-year/1"));
    EXPECT_TRUE(shown("ages-entry/0"));
    update([](ScannerState& s) { s.current_path = "/data/photos"; });
    // The year is counted again for /data/photos, where both files of 2015 lie. The button for the
    // second year is hidden but still exists, which the direct call on it below depends on.
    EXPECT_EQ(button(0)->text(), QStringLiteral("2015: %1 in 2 files").arg(QString::fromStdString(format_bytes(8000))));
    EXPECT_FALSE(button(1)->isVisibleTo(view_.get()));
    EXPECT_FALSE(shown("ages-entry/0"));
}

}  // namespace
}  // namespace kestrova::app::ui::panels
