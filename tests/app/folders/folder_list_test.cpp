// The folder outline as the user meets it: lines found by their ids and clicked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

#include "app/app_context.h"
#include "app/ui/common/drag_path.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/outline/folder_tree.h"
#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui::folder_tree {
namespace {

using kestrova::testing::ArenaBuilder;
using models::node::NodeArena;
using models::state::ScannerState;

// Builds a folder outline over a small in-memory tree, drives it with synthetic mouse and key
// events, and checks the listed rows, the widgets and the shared state. Each fixture test fills an
// arena and hands it to start, which wraps it in a state, a context and a shown view. Input goes
// to widgets found by object name, and settle must run before results are read, because the view
// redraws through the event loop. Reveal and preview requests land in vectors instead of reaching
// the system. The last test needs no view: it checks the fold line's layout arithmetic alone.
class FolderList : public ::testing::Test {
  protected:
    // Shows tree in a fresh list, centred on current (the tree's root when empty).
    void start(NodeArena tree, std::string current = {}) {
        ScannerState s(models::settings::AppSettings{}, {}, {}, true);
        // Both paths are read from tree before it is moved into the shared arena below; after the
        // move its root_path could no longer be relied on.
        s.scan_root = tree.root_path;
        s.current_path = current.empty() ? tree.root_path : current;
        s.arena = std::make_shared<const NodeArena>(std::move(tree));
        ctx_ = std::make_unique<AppContext>(std::move(s), dir_.path());
        view_ = std::make_unique<FolderListView>(*ctx_);
        // The callbacks capture this and only record the path, so a test can check what was asked
        // for and how often without opening anything outside the process.
        view_->reveal = [this](const std::string& p) { revealed_.push_back(p); };
        view_->preview = [this](const std::string& p) { previewed_.push_back(p); };
        // A fixed size keeps the line widths, and with them the click positions counted from the
        // right edge, the same from run to run.
        view_->resize(360, 700);
        view_->show();
        settle();
    }

    void settle() {
        // More than one round, because handling one event can post others, such as a layout
        // request or a repaint that a state change asked for.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    ScannerState& state() { return ctx_->state(); }

    // Searches all descendants and returns null when none has that object name, so the tests use
    // it both to reach a widget and to prove that one is gone.
    QWidget* find(const QString& name) const { return view_->findChild<QWidget*>(name); }

    // The line showing the entry called name.
    QWidget* line(const std::string& name) const {
        // Entry lines are named fr- plus their index in rows(), so the index found here leads
        // straight to the widget. Fold lines are skipped: they share the numbering but are named
        // agg-. The first match wins, so an entry name should appear only once among the listed
        // rows.
        const auto& rows = view_->rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].is_more && rows[i].name == name) return find("fr-" + QString::number(i));
        }
        return nullptr;
    }

    // A mouse-down and up on w at x (negative: from the right edge), then the redraw.
    void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, int x = -40) {
        // A failed ASSERT returns from this helper only, not from the test that called it. It also
        // needs a void function, which is why click returns nothing.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, button, {}, QPoint(x < 0 ? w->width() + x : x, w->height() / 2));
        settle();
    }

    // Clicks the open/close arrow of an entry line at outline level depth.
    void click_arrow(QWidget* w, unsigned depth) { click(w, Qt::LeftButton, 4 + 14 * depth + 7); }

    std::vector<std::string> shown_names() const {
        std::vector<std::string> out;
        // Fold lines are included with their text as the name, for example "503 more…", so a
        // comparison covers the whole list in order.
        for (const FolderRow& r : view_->rows()) out.push_back(r.name);
        return out;
    }

    // After a press on row at at: a move past the drag distance with the button held. Returns
    // what the drag that started carries (none without one), and whether it has a picture.
    std::optional<DragPath> move_to_drag(QWidget* row, QPoint at, bool* has_picture = nullptr) {
        std::optional<DragPath> carried;
        // Queued before the move is sent, because starting a drag blocks in an event loop of its
        // own; the timer fires inside that loop, while the QDrag still exists. If no drag starts,
        // the settle below runs it instead. Either way it must fire before this method returns,
        // since it captures locals by reference.
        QTimer::singleShot(0, [&] {
            if (auto* drag = row->findChild<QDrag*>()) {
                carried = from_mime(drag->mimeData());
                if (has_picture) *has_picture = !drag->pixmap().isNull();
            }
            // Ends the drag's own event loop.
            QMouseEvent up(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton,
                           Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(row, &up);
        });
        // Thirty pixels is beyond Qt's default start distance of ten, so the move counts as a drag
        // and not as a shaky click.
        const QPoint to = at + QPoint(-30, 0);
        // A move event names no button as its cause but reports the left one as held; without that
        // held state it would be plain hovering.
        QMouseEvent move(QEvent::MouseMove, to, row->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(row, &move);
        settle();
        return carried;
    }

    // Members are destroyed in reverse order, so the view goes before the context it was built on,
    // and the context before the directory whose path it was given.
    kestrova::testing::TempDir dir_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<FolderListView> view_;
    std::vector<std::string> revealed_;
    std::vector<std::string> previewed_;
};

TEST_F(FolderList, ListsEntriesLargestFirstAndFoldsTheRest) {
    ArenaBuilder b("/r");
    const uint32_t big = b.add(b.arena.root, "big", 0, true);
    b.add(big, "inner.bin", 100000);
    // The folder totals 168571 bytes, so a hundredth is about 1686. The m entries at 2000 and up
    // pass that mark and are folded only by the limit of 30 lines, while tiny falls below it.
    for (int i = 0; i < 34; ++i) b.add(b.arena.root, "m" + std::to_string(10 + i), 2000 + i);
    b.add(b.arena.root, "tiny", 10);
    start(std::move(b.arena));

    const auto& rows = view_->rows();
    // Thirty entries and the fold line: big, then the 29 largest m entries from m43 down to m15.
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0].name, "big");
    EXPECT_EQ(rows[1].name, "m43");
    EXPECT_EQ(rows[29].name, "m15");
    for (size_t i = 1; i < 30; ++i) EXPECT_GE(rows[i - 1].size, rows[i].size);

    for (int i = 0; i < 30; ++i) {
        QWidget* w = find("fr-" + QString::number(i));
        ASSERT_NE(w, nullptr) << i;
        // isVisible also holds for lines scrolled out of sight, so this checks that each line is
        // shown as a widget, not that all of them fit in the window.
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->accessibleName().startsWith(QString::fromStdString(rows[i].name)));
    }
    // The fold line takes index 30 but goes by the agg- name, so no entry widget may exist for
    // that index.
    EXPECT_EQ(find("fr-30"), nullptr);
    QWidget* fold = find("agg-30");
    ASSERT_NE(fold, nullptr);
    // m10..m14 and tiny: 2000 + 2001 + 2002 + 2003 + 2004 + 10 bytes.
    EXPECT_EQ(fold->accessibleName(),
              QString::fromStdString("6 more…, " + utils::format::format_bytes(10020)));
    EXPECT_EQ(find("fr-0")->accessibleName(),
              QString::fromStdString("big, " + utils::format::format_bytes(100000)));
    // At the scan root there is no way back.
    EXPECT_FALSE(find("folder-back")->isVisible());
}

TEST_F(FolderList, FoldLineClickListsUpToFiveHundredEntries) {
    ArenaBuilder b("/r");
    for (int i = 0; i < 503; ++i) b.add(b.arena.root, "f" + std::to_string(i), 100);
    start(std::move(b.arena));
    // Each of 503 equal entries holds less than 1/100 of the folder: all fold.
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"503 more…"}));

    click(find("agg-0"));
    const auto& rows = view_->rows();
    // 500 entries and a new fold line for the other three. Equal sizes come out in reverse order
    // of adding, so row i shows f(502 - i): row 499 is f3, and f2, f1 and f0 stay folded.
    ASSERT_EQ(rows.size(), 501u);
    EXPECT_EQ(rows[0].name, "f502");
    EXPECT_EQ(rows[499].name, "f3");
    EXPECT_NE(find("fr-499"), nullptr);
    ASSERT_NE(find("agg-500"), nullptr);
    EXPECT_EQ(rows[500].name, "3 more…");
    EXPECT_EQ(find("agg-0"), nullptr);      // line 0 is an entry now
    EXPECT_EQ(state().current_path, "/r");  // folding changes nothing in the state
}

TEST_F(FolderList, EnterOnAFoldLineKeepsTheCursorOnTheFirstEntryItLists) {
    struct Case {
        const char* name;
        int big;            // entries listed before the fold
        int small;          // entries folded
        size_t fold;        // the fold line's line
        const char* first;  // the first entry the fold line lists
        const char* second;
    } cases[] = {
        {"all of them listed", 1, 3, 1, "s2", "s1"},
        {"some still folded", 0, 503, 0, "s502", "s501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view from the previous case was built on the old context, so it is dropped before
        // start replaces that context.
        view_.reset();
        ArenaBuilder b("/r");
        for (int i = 0; i < c.big; ++i) b.add(b.arena.root, "big" + std::to_string(i), 1000000);
        for (int i = 0; i < c.small; ++i) b.add(b.arena.root, "s" + std::to_string(i), 100 + i);
        start(std::move(b.arena));
        view_->setFocus();
        // End goes to the last line, which is the fold line in both cases.
        QTest::keyClick(view_.get(), Qt::Key_End);
        settle();
        ASSERT_EQ(view_->cursor(), std::optional<size_t>(c.fold));
        ASSERT_TRUE(view_->rows()[c.fold].is_more);
        QTest::keyClick(view_.get(), Qt::Key_Return);
        settle();
        // The fold line's place must now hold an entry; otherwise the cursor check below would
        // pass even if Enter had done nothing.
        ASSERT_FALSE(view_->rows()[c.fold].is_more);
        EXPECT_EQ(view_->cursor(), std::optional<size_t>(c.fold));
        EXPECT_EQ(view_->rows()[c.fold].name, c.first);
        QTest::keyClick(view_.get(), Qt::Key_Down);
        settle();
        EXPECT_EQ(view_->cursor(), std::optional<size_t>(c.fold + 1));
        // Down must continue from the entry that took the fold line's place. A cursor that had
        // jumped elsewhere would select some other path here.
        EXPECT_EQ(state().selected_path, "/r/" + std::string(c.second));
    }
}

TEST_F(FolderList, RemovedEntryIsMarkedAndCannotBeOpened) {
    ArenaBuilder b("/r");
    const uint32_t gone = b.add(b.arena.root, "gone", 0, true);
    b.add(gone, "inside.bin", 500);
    b.add(b.arena.root, "kept.bin", 1000);
    // The removal and the addition are made in the arena before it is shown, so the list meets
    // them already marked.
    ASSERT_TRUE(b.arena.mark_removed("/r/gone"));
    ASSERT_TRUE(b.arena.add_path("/r/new.bin", 20, false));
    start(std::move(b.arena));

    // gone held 500 bytes yet comes after new.bin with 20: a removed entry is not ranked by the
    // size it had.
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"kept.bin", "new.bin", "gone"}));
    QWidget* removed = line("gone");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->accessibleName(), "gone, removed");
    EXPECT_TRUE(view_->rows()[1].added);

    // The transition time would change if a click set off a chart move, even one that ended at the
    // same path.
    const auto before = state().chart_transition_at;
    click(removed);           // on the name
    click_arrow(removed, 0);  // where an arrow would be
    click(removed, Qt::RightButton);
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_EQ(state().chart_transition_at, before);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"kept.bin", "new.bin", "gone"}));
    EXPECT_FALSE(view_->menu_target().has_value());
    EXPECT_EQ(find("folder-menu"), nullptr);
}

TEST_F(FolderList, ClicksMoveTheChartAndSelectFiles) {
    ArenaBuilder b("/r");
    const uint32_t docs = b.add(b.arena.root, "docs", 0, true);
    b.add(docs, "report.pdf", 800);
    b.add(b.arena.root, "song.mp3", 300);
    start(std::move(b.arena));
    // A leftover selection, so that the empty value after the click proves that opening a folder
    // clears it.
    state().selected_path = "/r/old";

    click(line("docs"));
    EXPECT_EQ(state().current_path, "/r/docs");
    EXPECT_FALSE(state().selected_path.has_value());
    EXPECT_TRUE(state().zoom_in);
    ASSERT_TRUE(state().chart_transition_at.has_value());
    // The list follows the chart into the folder, and offers the way back.
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"report.pdf"}));
    EXPECT_TRUE(find("folder-back")->isVisible());

    click(line("report.pdf"));
    EXPECT_EQ(state().current_path, "/r/docs");
    EXPECT_EQ(state().selected_path, "/r/docs/report.pdf");

    // Set by hand so that the false checked below can only come from going back.
    state().zoom_in = true;
    click(find("folder-back"));
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_FALSE(state().zoom_in);
    EXPECT_FALSE(find("folder-back")->isVisible());

    click(line("song.mp3"));
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_EQ(state().selected_path, "/r/song.mp3");
}

TEST_F(FolderList, AnOtherTreeIsListedUntilAnEntryIsClicked) {
    ArenaBuilder b("/r");
    const uint32_t sub = b.add(b.arena.root, "sub", 0, true);
    b.add(sub, "x.bin", 10);
    // The list starts below the scan root, where the way back would normally be offered; its
    // absence further down is therefore due to the other tree.
    start(std::move(b.arena), "/r/sub");
    ArenaBuilder other("/r/sub", "Other");
    other.add(other.arena.root, "pic.png", 7);
    // The other tree is laid over the same folder while the scan's own arena stays in place, ready
    // to be listed again.
    ctx_->update([&](ScannerState& s) {
        s.other_arena = std::make_shared<const NodeArena>(std::move(other.arena));
    });
    settle();
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"pic.png"}));
    EXPECT_FALSE(find("folder-back")->isVisible());

    click(line("pic.png"));
    // The click drops the other tree and selects a path made from the clicked name, though the
    // scan's tree, listed again, has only x.bin there.
    EXPECT_EQ(state().other_arena, nullptr);
    EXPECT_EQ(state().current_path, "/r/sub");
    EXPECT_EQ(state().selected_path, "/r/sub/pic.png");
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"x.bin"}));
}

TEST_F(FolderList, OutlineSurvivesMovesIntoOpenFoldersOnly) {
    ArenaBuilder b("/r");
    const uint32_t c = b.add(b.arena.root, "C", 0, true);
    b.add(c, "c.bin", 300);
    const uint32_t a = b.add(b.arena.root, "A", 0, true);
    b.add(a, "a.bin", 200);
    const uint32_t inner = b.add(a, "B", 0, true);
    b.add(inner, "b.bin", 250);
    start(std::move(b.arena));
    // A totals 450 bytes against 300 for C, so A leads although C was added first. Inside A, B
    // with 250 comes before a.bin with 200.
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"A", "C"}));

    click_arrow(line("A"), 0);
    click_arrow(line("B"), 1);
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"A", "B", "b.bin", "a.bin", "C"}));
    click_arrow(line("A"), 0);  // closes again
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(state().current_path, "/r");  // arrows never move the chart
    // B's arrow is not clicked again, yet B shows as open after the move below: closing A kept
    // what was open inside it.
    click_arrow(line("A"), 0);

    // A is open in the outline: moving into it keeps B open.
    click(line("A"));
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"B", "b.bin", "a.bin"}));
    // Depth counts from the folder being listed, so B drops from level 1 to level 0 once A is the
    // list's root.
    EXPECT_EQ(view_->rows()[0].depth, 0u);
    // A file whose folder is the list's root keeps the outline too.
    click(line("a.bin"));
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"B", "b.bin", "a.bin"}));
    // Back to the root, still open: the outline is as it was.
    click(find("folder-back"));
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"A", "B", "b.bin", "a.bin", "C"}));

    // C was never opened: moving there starts afresh, and so does coming back.
    click(line("C"));
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"c.bin"}));
    click(find("folder-back"));
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"A", "C"}));

    // A new tree object resets the outline even at the same root.
    click_arrow(line("A"), 0);
    // A, B, a.bin and C: B is closed now, because the visit to C dropped the old outline.
    ASSERT_EQ(shown_names().size(), 4u);
    ctx_->update([](ScannerState& s) {
        // The clone has the same root and entries, so only the identity of the arena object can
        // tell the list that the tree is new.
        auto copy = std::make_shared<NodeArena>(s.arena->clone());
        s.arena = std::move(copy);
    });
    settle();
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(FolderList, ContextMenuQueuesOncePreviewsAndReveals) {
    ArenaBuilder b("/r");
    // The upper-case extension checks that an image is recognised whatever its letter case, since
    // the menu must offer Preview for it.
    b.add(b.arena.root, "holiday.JPG", 900);
    b.add(b.arena.root, "notes.txt", 100);
    start(std::move(b.arena));

    // A lambda that returns a value cannot use ASSERT, so a missing menu is only recorded here; a
    // caller that goes on to use the pointer has to check it.
    auto open_menu = [&](const std::string& name) {
        click(line(name), Qt::RightButton);
        QWidget* menu = find("folder-menu");
        EXPECT_NE(menu, nullptr);
        return menu;
    };
    // Lists which of the four items exist, in the order of this array; it says nothing about their
    // order on the screen.
    auto items = [&]() {
        std::vector<std::string> out;
        for (const char* id : {"folder-menu-preview", "folder-menu-queue", "folder-menu-reveal",
                               "folder-menu-close"}) {
            if (find(id)) out.push_back(id);
        }
        return out;
    };

    QWidget* menu = open_menu("holiday.JPG");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(view_->menu_target().has_value());
    EXPECT_EQ(view_->menu_target()->path, "/r/holiday.JPG");
    EXPECT_EQ(find("folder-menu-title")->accessibleName(), "holiday.JPG");
    EXPECT_EQ(menu->width(), 200);
    EXPECT_TRUE(find("folder-menu-layer")->geometry().contains(menu->geometry()));
    EXPECT_EQ(items(), (std::vector<std::string>{"folder-menu-preview", "folder-menu-queue",
                                                 "folder-menu-reveal", "folder-menu-close"}));

    // Reveal closes the menu as Preview does.
    click(find("folder-menu-reveal"), Qt::LeftButton, 20);
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/r/holiday.JPG"}));
    EXPECT_EQ(find("folder-menu"), nullptr);
    EXPECT_FALSE(view_->menu_target().has_value());

    open_menu("holiday.JPG");
    click(find("folder-menu-queue"), Qt::LeftButton, 20);
    EXPECT_EQ(find("folder-menu"), nullptr);
    ASSERT_EQ(state().reclaim_queue.size(), 1u);
    EXPECT_EQ(state().reclaim_queue[0].path, "/r/holiday.JPG");
    EXPECT_EQ(state().reclaim_queue[0].size, 900u);

    // The same path again: the queue does not change.
    open_menu("holiday.JPG");
    click(find("folder-menu-queue"), Qt::LeftButton, 20);
    EXPECT_EQ(state().reclaim_queue.size(), 1u);

    open_menu("holiday.JPG");
    click(find("folder-menu-preview"), Qt::LeftButton, 20);
    EXPECT_EQ(previewed_, (std::vector<std::string>{"/r/holiday.JPG"}));
    EXPECT_EQ(find("folder-menu"), nullptr);

    // No preview for other files; a click beside the menu closes it and does nothing else.
    open_menu("notes.txt");
    EXPECT_EQ(items(), (std::vector<std::string>{"folder-menu-queue", "folder-menu-reveal",
                                                 "folder-menu-close"}));
    QWidget* layer = find("folder-menu-layer");
    // The bottom left corner of the layer, away from the menu, so the click lands on the layer
    // itself.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(2, layer->height() - 2));
    settle();
    EXPECT_EQ(find("folder-menu-layer"), nullptr);
    EXPECT_FALSE(view_->menu_target().has_value());
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_EQ(state().reclaim_queue.size(), 1u);

    open_menu("notes.txt");
    click(find("folder-menu-close"), Qt::LeftButton, 20);
    EXPECT_EQ(find("folder-menu"), nullptr);
}

TEST_F(FolderList, CloudMenuOffersNeitherQueueNorReveal) {
    ArenaBuilder b("Dropbox (ana)");
    b.add(b.arena.root, "notes.txt", 100);
    b.add(b.arena.root, "cat.png", 50);
    start(std::move(b.arena));
    // Only the drive kind changes here; the tree stays the same, so the shorter menu follows from
    // the drive and not from the entries.
    ctx_->update([](ScannerState& s) {
        s.drive_kind = utils::disks::DriveKind(utils::disks::DriveKind::Cloud{"Dropbox"});
    });
    settle();

    click(line("notes.txt"), Qt::RightButton);
    ASSERT_NE(find("folder-menu"), nullptr);
    EXPECT_NE(find("folder-menu-close"), nullptr);
    EXPECT_EQ(find("folder-menu-queue"), nullptr);
    EXPECT_EQ(find("folder-menu-reveal"), nullptr);
    EXPECT_EQ(find("folder-menu-preview"), nullptr);
    click(find("folder-menu-close"), Qt::LeftButton, 20);

    // Preview is still offered for an image on a cloud drive, so the kind of drive takes away only
    // Queue and Reveal.
    click(line("cat.png"), Qt::RightButton);
    EXPECT_NE(find("folder-menu-preview"), nullptr);
    EXPECT_EQ(find("folder-menu-queue"), nullptr);
}

TEST_F(FolderList, DragCarriesThePressedEntryEvenAfterTheListMoved) {
    ArenaBuilder b("/r");
    const uint32_t docs = b.add(b.arena.root, "docs", 0, true);
    b.add(docs, "report.pdf", 800);
    b.add(docs, "notes.txt", 100);
    b.add(b.arena.root, "song.mp3", 300);
    start(std::move(b.arena));
    click_arrow(line("docs"), 0);

    QWidget* row = line("report.pdf");
    ASSERT_NE(row, nullptr);
    const QPoint at(row->width() - 40, row->height() / 2);
    // Pressed without a release, so the button counts as held. Unlike a folder line, a file line
    // acts on the press itself, which is what moves the list before the drag starts.
    QTest::mousePress(row, Qt::LeftButton, {}, at);
    settle();
    // The press moved the chart into docs: the same line shows notes.txt now.
    ASSERT_EQ(state().current_path, "/r/docs");
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"report.pdf", "notes.txt"}));

    bool has_picture = false;
    // The widget and point are those from before the move. Reading the entry from rows() only now
    // would give notes.txt with 100 bytes instead of report.pdf with 800.
    const std::optional<DragPath> carried = move_to_drag(row, at, &has_picture);
    ASSERT_TRUE(carried.has_value());
    EXPECT_EQ(carried->path, "/r/docs/report.pdf");
    EXPECT_EQ(carried->size, 800u);
    EXPECT_TRUE(has_picture);
}

// A press on a folder line waits: released where it was pressed it opens the folder, moved
// away with the button held it drags the folder instead.
TEST_F(FolderList, FolderLineOpensOnReleaseAndDragsOnMove) {
    ArenaBuilder b("/r");
    const uint32_t docs = b.add(b.arena.root, "docs", 0, true);
    b.add(docs, "report.pdf", 800);
    b.add(b.arena.root, "song.mp3", 300);
    start(std::move(b.arena));
    const std::vector<std::string> top{"docs", "song.mp3"};

    QWidget* row = line("docs");
    ASSERT_NE(row, nullptr);
    const QPoint at(row->width() - 40, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(state().current_path, "/r");
    // Two pixels off is within the drag distance and still on the line, so it counts as a click.
    QTest::mouseRelease(row, Qt::LeftButton, {}, at + QPoint(2, 0));
    settle();
    EXPECT_EQ(state().current_path, "/r/docs");
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"report.pdf"}));

    // Released off the line it was pressed on: nothing opens.
    click(find("folder-back"));
    ASSERT_EQ(shown_names(), top);
    row = line("docs");
    QTest::mousePress(row, Qt::LeftButton, {}, at);
    // The event still goes to the pressed line, as it would with the mouse grabbed, but its
    // position is 4 pixels below that line's bottom edge.
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(at.x(), row->height() + 4));
    settle();
    EXPECT_EQ(state().current_path, "/r");

    QTest::mousePress(row, Qt::LeftButton, {}, at);
    settle();
    const std::optional<DragPath> carried = move_to_drag(row, at);
    ASSERT_TRUE(carried.has_value());
    EXPECT_EQ(carried->path, "/r/docs");
    // A dragged folder carries the sum of its contents, here the 800 bytes of its one file.
    EXPECT_EQ(carried->size, 800u);
    EXPECT_EQ(state().current_path, "/r");
    EXPECT_EQ(shown_names(), top);
}

// ---- Keys ------------------------------------------------------------------------------------

// a (a1, a2 with deep), b, c (c1), largest first.
NodeArena keyed_tree() {
    // The totals are a 500, b 300 and c 100, and inside a, a1 has 300 and a2 200. Adding them in a
    // different order makes sure that the listing sorts by size.
    ArenaBuilder b("/r");
    const uint32_t c = b.add(b.arena.root, "c", 0, true);
    b.add(c, "c1", 100);
    b.add(b.arena.root, "b", 300);
    const uint32_t a = b.add(b.arena.root, "a", 0, true);
    const uint32_t a2 = b.add(a, "a2", 0, true);
    b.add(a2, "deep", 200);
    b.add(a, "a1", 300);
    // The arena is a member of a local object, and return does not move such a member by itself,
    // so the move is written out.
    return std::move(b.arena);
}

TEST_F(FolderList, ArrowsMoveTheCursorAndSelectRightAndLeftOpenAndClose) {
    start(keyed_tree());
    view_->setFocus();
    settle();
    ASSERT_EQ(shown_names(), (std::vector<std::string>{"a", "b", "c"}));
    // Focus shows the cursor on the first line; it selects nothing yet.
    EXPECT_EQ(view_->cursor(), std::optional<size_t>(0));
    EXPECT_FALSE(state().selected_path.has_value());
    // One key and the state expected after it. The steps share one view and each starts where the
    // last one ended, so adding or removing a row changes what the later rows must expect.
    struct Step {
        Qt::Key key;
        size_t cursor;
        std::vector<std::string> names;
        const char* selected;
    } steps[] = {
        {Qt::Key_Down, 1, {"a", "b", "c"}, "/r/b"},
        {Qt::Key_Up, 0, {"a", "b", "c"}, "/r/a"},
        {Qt::Key_Up, 0, {"a", "b", "c"}, "/r/a"},                    // stops at the top
        {Qt::Key_Right, 0, {"a", "a1", "a2", "b", "c"}, "/r/a"},     // opens in place
        {Qt::Key_Right, 1, {"a", "a1", "a2", "b", "c"}, "/r/a/a1"},  // steps in
        {Qt::Key_Down, 2, {"a", "a1", "a2", "b", "c"}, "/r/a/a2"},
        {Qt::Key_Right, 2, {"a", "a1", "a2", "deep", "b", "c"}, "/r/a/a2"},
        {Qt::Key_Left, 2, {"a", "a1", "a2", "b", "c"}, "/r/a/a2"},  // closes
        {Qt::Key_Left, 0, {"a", "a1", "a2", "b", "c"}, "/r/a"},     // to the parent
        {Qt::Key_Left, 0, {"a", "b", "c"}, "/r/a"},
        {Qt::Key_End, 2, {"a", "b", "c"}, "/r/c"},
        {Qt::Key_Down, 2, {"a", "b", "c"}, "/r/c"},  // stops at the bottom
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        QTest::keyClick(view_.get(), steps[i].key);
        settle();
        EXPECT_EQ(view_->cursor(), std::optional<size_t>(steps[i].cursor));
        EXPECT_EQ(shown_names(), steps[i].names);
        EXPECT_EQ(state().selected_path, steps[i].selected);
        // The chart stays where it was: only the selection moves.
        EXPECT_EQ(state().current_path, "/r");
    }
}

TEST_F(FolderList, EnterOpensTheLineAsAClickDoes) {
    start(keyed_tree());
    view_->setFocus();
    QTest::keyClick(view_.get(), Qt::Key_End);
    settle();
    EXPECT_EQ(view_->cursor(), std::optional<size_t>(2));
    EXPECT_EQ(state().current_path, "/r");
    QTest::keyClick(view_.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(state().current_path, "/r/c");
    // End had put the cursor on c and selected it; opening the folder clears that selection, as a
    // click does.
    EXPECT_FALSE(state().selected_path.has_value());
    EXPECT_TRUE(state().zoom_in);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"c1"}));
    // The back line is a control of its own: Enter on it goes up.
    QWidget* back = find("folder-back");
    ASSERT_TRUE(back->isVisible());
    EXPECT_TRUE(back->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(back, Qt::Key_Return);
    settle();
    EXPECT_EQ(state().current_path, "/r");
}

TEST_F(FolderList, MenuKeyAndShiftF10OpenTheRowMenuWhichTakesTheKeyboard) {
    start(keyed_tree());
    view_->setFocus();
    QTest::keyClick(view_.get(), Qt::Key_Down);
    settle();
    // Both shortcuts run the same checks from the same cursor, which stays on b because the menu
    // is closed without choosing anything.
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Menu), Qt::SHIFT | Qt::Key_F10}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        QTest::keyClick(view_.get(), key.key(), key.keyboardModifiers());
        settle();
        ASSERT_TRUE(view_->menu_target().has_value());
        EXPECT_EQ(view_->menu_target()->path, "/r/b");
        // At the line, not somewhere else in the window.
        QWidget* menu = find("folder-menu");
        ASSERT_NE(menu, nullptr);
        // The line's corner is mapped into the view's coordinates, and the menu's top must meet
        // the line's bottom edge to within 2 pixels.
        EXPECT_NEAR(menu->y(), line("b")->mapTo(view_.get(), QPoint()).y() + line("b")->height(),
                    2);
        // The view's own focusWidget is asked, not the application's, so the check does not depend
        // on the window being active. Queue comes first because b is no image and gets no Preview.
        EXPECT_EQ(view_->focusWidget(), find("folder-menu-queue"));
        QTest::keyClick(view_->focusWidget(), Qt::Key_Down);
        EXPECT_EQ(view_->focusWidget(), find("folder-menu-reveal"));
        QTest::keyClick(view_->focusWidget(), Qt::Key_Tab);  // Tab stays in the menu too
        EXPECT_EQ(view_->focusWidget(), find("folder-menu-close"));
        // Tab on Close, the last of the three items, wraps round to Queue and does not leave the
        // menu.
        QTest::keyClick(view_->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(view_->focusWidget(), find("folder-menu-queue"));
        view_->close_menu();
        settle();
    }
    QTest::keyClick(view_.get(), Qt::Key_Menu);
    settle();
    QTest::keyClick(view_->focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(view_->menu_target().has_value());
    ASSERT_EQ(state().reclaim_queue.size(), 1u);
    EXPECT_EQ(state().reclaim_queue[0].path, "/r/b");
    // The menu that held the focus is gone, so the list must take it back, or the next key would
    // not reach it.
    EXPECT_EQ(view_->focusWidget(), view_.get());

    // Reveal from the keyboard gives the keyboard back to the list too.
    QTest::keyClick(view_.get(), Qt::Key_Menu);
    settle();
    QTest::keyClick(view_->focusWidget(), Qt::Key_Down);
    ASSERT_EQ(view_->focusWidget(), find("folder-menu-reveal"));
    QTest::keyClick(view_->focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/r/b"}));
    EXPECT_FALSE(view_->menu_target().has_value());
    EXPECT_EQ(view_->focusWidget(), view_.get());
}

TEST_F(FolderList, TheCursorLineShowsTheFocusRingInBothThemes) {
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        start(keyed_tree());
        state().light = light;
        // Assigning the field through state() does not by itself ask for a repaint, so the redraw
        // is requested here.
        ctx_->redraw();
        settle();
        auto has_ring = [&](QWidget* w) {
            const QImage img = w->grab().toImage();
            // One row of pixels at half height is enough: a ring round the line crosses it at the
            // left and right edges. The bounds come from the image, whose pixel size can differ
            // from the widget's on scaled displays.
            for (int x = 0; x < img.width(); ++x) {
                if (img.pixelColor(x, img.height() / 2) == kFocusRing) return true;
            }
            return false;
        };
        // Gaining the focus puts the cursor on the first line and losing it leaves the cursor
        // there, which gives the case of a cursor without the focus.
        view_->setFocus();
        view_->clearFocus();
        settle();
        ASSERT_EQ(view_->cursor(), std::optional<size_t>(0));
        EXPECT_FALSE(has_ring(line("a")));  // a cursor without the focus
        view_->setFocus();
        settle();
        EXPECT_TRUE(has_ring(line("a")));
        EXPECT_FALSE(has_ring(line("b")));
    }
}

TEST_F(FolderList, EmptyStateShowsNothing) {
    // Built without start, since this case needs a state with no tree in it.
    ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    ctx_ = std::make_unique<AppContext>(std::move(s), dir_.path());
    view_ = std::make_unique<FolderListView>(*ctx_);
    view_->show();
    settle();
    EXPECT_TRUE(view_->rows().empty());
    EXPECT_EQ(find("fr-0"), nullptr);
    EXPECT_FALSE(find("folder-back")->isVisible());
    EXPECT_NE(find("folder-scroll"), nullptr);
}


// "Ещё 129…" never reads "Ещё 12…": in every language, at the outline's width and at any
// depth the outline reaches, the folded line's whole text lies inside the line; the size
// makes way first.
TEST(MoreLine, TheCountIsNeverCutInAnyLanguage) {
    // The locale is global to the process, so the destructor sets it back to English however the
    // test ends; text checks in other tests, such as "503 more…", depend on it.
    struct Restore {
        ~Restore() { i18n::set_locale("en"); }
    } restore;
    QFont italic = QApplication::font();
    italic.setItalic(true);
    const QFontMetricsF fm(italic);
    // The width left for a line once the sidebar's padding is taken off on both sides.
    const qreal row = metrics::page::kSidebarWidth - 2 * metrics::page::kSidebarPadX;
    for (const std::string_view locale : i18n::supported_locales()) {
        i18n::set_locale(locale);
        const QString text = QString::fromStdString(i18n::translate("folders_tree.more", {{"n", "12,129"}}));
        const qreal text_w = std::ceil(fm.horizontalAdvance(text));
        // Depth 30 is the extreme: at the 14 pixels a level that click_arrow counts on, the indent
        // alone would be 420, wider than the whole list in the fixture.
        for (unsigned depth : {0u, 3u, 8u, 30u}) {
            SCOPED_TRACE(std::string(locale) + " depth " + std::to_string(depth));
            // One width close to a real size text and one so large that the layout may have to
            // leave the size out.
            for (const qreal size_w : {40.0, 400.0}) {
                const MoreLine l = more_line_layout(row, depth, text_w, size_w);
                EXPECT_GE(l.x, 0);
                EXPECT_LE(l.x + text_w, row);
                // The size may be dropped, but where it is kept, text and size together must still
                // end inside the line.
                if (l.with_size) {
                    EXPECT_LE(l.x + text_w + size_w, row);
                }
            }
        }
    }
    // Room enough: the size stays beside the text at the line's indent.
    const MoreLine roomy = more_line_layout(400, 1, 60, 40);
    EXPECT_TRUE(roomy.with_size);
    EXPECT_GT(roomy.x, more_line_layout(400, 0, 60, 40).x);
}

}  // namespace
}  // namespace kestrova::app::ui::folder_tree
