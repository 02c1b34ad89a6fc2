/*
 * Tests the dialogs and popovers drawn over the main window: when they show, which clicks and keys
 * close them, where the focus goes, and how the helpers stack and draw them. A test changes the
 * shared state through set(), which also lets pending events run, and then finds widgets by object
 * name. Clicks go to the window and keys to the focused widget, so Qt's own routing is tested
 * along with the overlays. Results are read both from the state and from what is visible. The
 * keyboard tests share one table of overlays, and the last tests use the helpers without the
 * window fixture.
 */
#include "app/ui/modals/modals.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/ui/common/palette.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "app/ui/preview/preview.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui::modals {
namespace {

using models::state::Page;
using models::state::ScannerState;

// Counts the mouse presses that reach it.
class Probe final : public QWidget {
  public:
    using QWidget::QWidget;
    int presses = 0;

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        // The base handler is not called and the press is accepted, so it ends here and does not
        // travel on to the page underneath.
        ++presses;
        e->accept();
    }
};

// A shown window over a fixture context. Clicks go to the window, not to a widget, so that
// Qt's own hit testing decides which widget gets them.
class ModalsTest : public ::testing::Test {
  protected:
    ModalsTest()
        : ctx_(ScannerState(models::settings::AppSettings{}, {}, {}, true), dir_.path()),
          view_(ctx_) {
        view_.resize(1000, 700);
        view_.show();
        // Clicks are sent to the native window, which has to be on screen first. The check is an
        // EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view_));
        settle();
    }

    // Deferred deletions are sent explicitly because processEvents alone does not reliably run
    // them. A closed overlay could otherwise still be found by name. The rounds repeat since one
    // event may post another.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The widgets on screen may be replaced by a change of state, so look them up again after this
    // call instead of keeping old pointers.
    void set(const std::function<void(ScannerState&)>& fn) {
        ctx_.update(fn);
        settle();
    }
    // The named widget while it is shown in the window, else null.
    QWidget* shown(const char* name) {
        auto* w = view_.findChild<QWidget*>(QString::fromLatin1(name));
        // isVisible is also false when a parent is hidden, so a box inside a hidden layer counts
        // as not shown.
        return w && w->isVisible() ? w : nullptr;
    }
    void click_view(QPoint p) {
        // p is in window coordinates. Qt picks the widget at that point, so a backdrop on top gets
        // the click even when the test aims at something below it.
        QTest::mouseClick(view_.windowHandle(), Qt::LeftButton, {}, p);
        settle();
    }
    // w must not be null and must lie inside view_, since mapTo needs an ancestor to map to.
    void click(QWidget* w, QPoint local) { click_view(w->mapTo(&view_, local)); }
    void click(QWidget* w) { click(w, w->rect().center()); }

    // The order of these members is needed: the context is built from the folder's path and the
    // view from the context, and they are destroyed the other way round.
    testing::TempDir dir_;
    AppContext ctx_;
    AppView view_;
};

TEST_F(ModalsTest, AboutIgnoresClicksBesideItAndClosesOnCloseAndCorner) {
    for (const char* closer : {"about-close", "about-x"}) {
        SCOPED_TRACE(closer);
        set([](ScannerState& s) { s.about_open = true; });
        ASSERT_NE(shown("about-modal"), nullptr);
        ASSERT_NE(shown("modal-backdrop"), nullptr);

        // Two points 5 pixels in from opposite corners of the 1000 by 700 window, so both land
        // beside the box. About must ignore them, unlike the add-target dialog.
        click_view({5, 5});
        click_view({995, 695});
        EXPECT_TRUE(ctx_.state().about_open);
        ASSERT_NE(shown("about-modal"), nullptr);

        click(shown(closer));
        EXPECT_FALSE(ctx_.state().about_open);
        EXPECT_EQ(shown("about-modal"), nullptr);
        // The layer that holds the overlays has to go too, not only the box, or it would still
        // cover the page.
        EXPECT_EQ(shown("overlay-layer"), nullptr);
    }
}

TEST_F(ModalsTest, AddTargetStaysOpenOnClicksInsideItsBox) {
    set([](ScannerState& s) { s.add_target_open = true; });
    QWidget* box = shown("add-target-modal");
    ASSERT_NE(box, nullptr);
    // The top padding and the lines of text: no control there, only the box.
    click(box, {box->width() / 2, 8});
    // The labels were listed before the first click, so this loop also depends on the box not
    // being rebuilt by a click.
    for (QLabel* text : box->findChildren<QLabel*>()) click(text);
    EXPECT_TRUE(ctx_.state().add_target_open);
    // The same pointer as before means the box was neither closed nor replaced by a new one.
    EXPECT_EQ(shown("add-target-modal"), box);
}

TEST_F(ModalsTest, AddTargetClosesOnClicksBesideItAndOnCancel) {
    // Two clicks on the backdrop and one on Cancel. Each starts from a freshly opened dialog, so
    // one way of closing cannot stand in for another.
    const std::function<void()> closers[] = {
        [this] {
            click_view({5, 5});
        },
        [this] {
            click_view({995, 695});
        },
        [this] { click(shown("add-target-cancel")); },
    };
    for (size_t i = 0; i < std::size(closers); ++i) {
        SCOPED_TRACE(i);
        set([](ScannerState& s) { s.add_target_open = true; });
        ASSERT_NE(shown("add-target-modal"), nullptr);
        closers[i]();
        EXPECT_FALSE(ctx_.state().add_target_open);
        EXPECT_EQ(shown("add-target-modal"), nullptr);
        EXPECT_EQ(shown("overlay-layer"), nullptr);
    }
}

TEST_F(ModalsTest, ChooseFolderClosesTheModalBeforeAskingForAFolder) {
    int asked = 0;
    // Optional, so that "never asked" differs from "closed when asked". An empty optional is not
    // equal to false, and the comparisons below would fail.
    std::optional<bool> open_when_asked;
    std::optional<bool> shown_when_asked;
    // Stands in for the folder dialog and looks at the state and the window at the moment of the
    // question. Returning nullopt means no folder was chosen.
    view_.choose_folder = [&]() -> std::optional<std::string> {
        ++asked;
        open_when_asked = ctx_.state().add_target_open;
        shown_when_asked = shown("add-target-modal") != nullptr;
        return std::nullopt;
    };
    set([](ScannerState& s) { s.add_target_open = true; });
    click(shown("add-target-choose-folder"));

    EXPECT_EQ(asked, 1);
    EXPECT_EQ(open_when_asked, false);
    EXPECT_EQ(shown_when_asked, false);
    EXPECT_FALSE(ctx_.state().add_target_open);
    // With no folder chosen no scan may start, so the scan root stays unset as well.
    EXPECT_FALSE(ctx_.state().scanning);
    EXPECT_FALSE(ctx_.state().scan_root.has_value());
}

TEST_F(ModalsTest, ClicksReachThePageOnlyWhileNoModalIsOpen) {
    auto* page = view_.findChild<MainPage*>();
    ASSERT_NE(page, nullptr);
    // The page is the probe's parent and deletes it. It is raised so that no sibling on the page
    // covers it.
    auto* probe = new Probe(page);
    probe->setGeometry(40, 60, 80, 40);
    probe->show();
    probe->raise();

    // This first click proves the probe can be reached at all; without it the unchanged count
    // under the modal would prove nothing.
    click(probe);
    EXPECT_EQ(probe->presses, 1);

    set([](ScannerState& s) { s.about_open = true; });
    click(probe);
    // Still 1: the same point is now covered by the modal's layer.
    EXPECT_EQ(probe->presses, 1);

    set([](ScannerState& s) { s.about_open = false; });
    click(probe);
    EXPECT_EQ(probe->presses, 2);
}

TEST_F(ModalsTest, RebuildsOnlyWhenWhatItShowsChanges) {
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        set([&](ScannerState& s) {
            s.light = light;
            s.about_open = true;
        });
        // A QPointer turns null when its widget is deleted, so it can be tested safely after the
        // rebuild below.
        QPointer<QWidget> box = shown("about-modal");
        ASSERT_FALSE(box.isNull());
        // The box is drawn in the theme's card colour.
        EXPECT_EQ(box->grab().toImage().pixelColor(box->width() / 2, 5),
                  theme_palette(light).card_bg);

        // A redraw with an unchanged state must keep the very same widget. Rebuilding it would
        // lose the focus and any press in progress inside the box.
        ctx_.redraw();
        settle();
        EXPECT_EQ(shown("about-modal"), box.data());

        set([&](ScannerState& s) { s.light = !light; });
        QWidget* rebuilt = shown("about-modal");
        ASSERT_NE(rebuilt, nullptr);
        // A new widget may be given the address of the deleted one, so comparing plain pointers
        // could fail by chance. A null QPointer settles that case.
        EXPECT_TRUE(box.isNull() || box.data() != rebuilt);
        set([](ScannerState& s) { s.about_open = false; });
    }
}

TEST_F(ModalsTest, OverlaysWaitForTheFullMainPage) {
    // Each entry hides the overlays when on is true and allows them again when it is false. The
    // second one returns to the Volumes page, so overlays must show there as well.
    const std::function<void(ScannerState&, bool)> hiders[] = {
        [](ScannerState& s, bool on) { s.scanning = on; },
        [](ScannerState& s, bool on) { s.page = on ? Page::Settings : Page::Volumes; },
    };
    for (size_t i = 0; i < std::size(hiders); ++i) {
        SCOPED_TRACE(i);
        set([&](ScannerState& s) {
            hiders[i](s, true);
            s.about_open = true;
        });
        EXPECT_EQ(shown("about-modal"), nullptr);
        EXPECT_EQ(shown("overlay-layer"), nullptr);
        set([&](ScannerState& s) { hiders[i](s, false); });
        // about_open stayed set while the box was hidden, so the dialog appears without being
        // opened again.
        EXPECT_NE(shown("about-modal"), nullptr);
        set([](ScannerState& s) { s.about_open = false; });
    }
}

// ---- Keys ------------------------------------------------------------------------------------

// The overlays that close on keys, each with the state that opens it and a look at whether it
// is open.
struct OverlayKind {
    const char* name;
    const char* box;  // the overlay's box, shown while it is open
    // Gets the view as well as the state because the queue menu's flag is kept in the view.
    std::function<void(ScannerState&, AppView&)> open;
    std::function<bool(const ScannerState&, AppView&)> is_open;
};

// Tests pick entries by index: 0 is About, 1 add target, 2 confirm deletion, 3 disconnect and 5
// the queue menu. Add new kinds at the end, or correct those indexes.
const OverlayKind kOverlayKinds[] = {
    {"about", "about-modal", [](ScannerState& s, AppView&) { s.about_open = true; },
     [](const ScannerState& s, AppView&) { return s.about_open; }},
    {"add target", "add-target-modal", [](ScannerState& s, AppView&) { s.add_target_open = true; },
     [](const ScannerState& s, AppView&) { return s.add_target_open; }},
    {"confirm deletion", "confirm-delete-modal",
     [](ScannerState& s, AppView&) {
         // One queued entry, so that tests can tell a cancelled deletion (size still 1) from an
         // emptied queue.
         s.reclaim_queue = {{"/tmp/gone", 10}};
         s.confirm_queue_delete = true;
     },
     [](const ScannerState& s, AppView&) { return s.confirm_queue_delete; }},
    {"disconnect", "disconnect-modal",
     [](ScannerState& s, AppView&) {
         s.pending_disconnect = {{"Dropbox", "ana"}};
     },
     [](const ScannerState& s, AppView&) { return s.pending_disconnect.has_value(); }},
    {"account menu", "account-menu",
     [](ScannerState& s, AppView&) {
         s.account_menu = {{"https://example.org", 40, 60}};
     },
     [](const ScannerState& s, AppView&) { return s.account_menu.has_value(); }},
    {"queue menu", "queue-menu", [](ScannerState&, AppView& v) { v.queue_menu_open = true; },
     [](const ScannerState&, AppView& v) { return v.queue_menu_open; }},
};

// The same window, active, so that keys reach it as a person's would.
class OverlayKeys : public ModalsTest {
  protected:
    OverlayKeys() {
        view_.activateWindow();
        // Only an active window has a focus widget, and the focus checks in this class depend on
        // that.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view_));
        view_.choose_folder = [this]() -> std::optional<std::string> {
            // Counts the questions and answers that no folder was chosen, so no real dialog opens
            // and blocks the test.
            ++asked_;
            return std::nullopt;
        };
    }
    // The opener runs inside the state update. A flag it sets on the view is therefore already in
    // place when the window redraws for that update.
    void open(const OverlayKind& kind) {
        set([&](ScannerState& s) { kind.open(s, view_); });
    }
    void press(int key, Qt::KeyboardModifiers mods = {}) {
        QWidget* to = QApplication::focusWidget();
        // Keys go to the widget that has the focus at that moment, and to the view if there is
        // none. A key may close the overlay, so fetch focused() again after each press.
        QTest::keyClick(to ? to : &view_, Qt::Key(key), mods);
        settle();
    }
    QWidget* focused() const { return QApplication::focusWidget(); }
    bool focus_inside(const char* box) {
        QWidget* b = shown(box);
        // Qt's isAncestorOf also accepts the widget itself, so the focus may be on the box and not
        // on a control in it. The queue menu without a focused item needs this.
        return b && focused() && b->isAncestorOf(focused());
    }

    int asked_ = 0;
};

TEST_F(OverlayKeys, EscapeClosesEachKindOfOverlayAndOnlyTheTopOne) {
    for (const OverlayKind& kind : kOverlayKinds) {
        SCOPED_TRACE(kind.name);
        open(kind);
        ASSERT_NE(shown(kind.box), nullptr);
        // The focus has to move into the overlay on opening, since Escape is sent to the focused
        // widget.
        EXPECT_TRUE(focus_inside(kind.box));
        press(Qt::Key_Escape);
        EXPECT_FALSE(kind.is_open(ctx_.state(), view_));
        EXPECT_EQ(shown(kind.box), nullptr);
        EXPECT_FALSE(view_.overlay_shown());
    }
    // Two at once: About draws above the confirmation and goes first.
    set([](ScannerState& s) {
        s.reclaim_queue = {{"/tmp/gone", 10}};
        s.confirm_queue_delete = true;
        s.about_open = true;
    });
    press(Qt::Key_Escape);
    // The first Escape takes only About. The focus then moves to the confirmation below it, and
    // the second Escape closes that one.
    EXPECT_FALSE(ctx_.state().about_open);
    EXPECT_TRUE(ctx_.state().confirm_queue_delete);
    EXPECT_TRUE(focus_inside("confirm-delete-modal"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(ctx_.state().confirm_queue_delete);
    // Closing the confirmation is a refusal: the queued entry stays.
    EXPECT_EQ(ctx_.state().reclaim_queue.size(), 1u);
}

TEST_F(OverlayKeys, EscapeClosesTheOutlinesRowMenu) {
    // A small tree with a root and two entries, enough for the outline to have a row to choose.
    kestrova::testing::ArenaBuilder b("/r");
    b.add(b.arena.root, "big", 900, true);
    b.add(b.arena.root, "small", 100);
    set([&](ScannerState& s) {
        s.scan_root = "/r";
        s.current_path = "/r";
        s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    });
    folder_tree::FolderListView* outline = view_.main_page()->folders();
    outline->setFocus();
    // Down moves to a row first, as the Menu key opens the menu for the current row.
    press(Qt::Key_Down);
    press(Qt::Key_Menu);
    ASSERT_TRUE(outline->menu_target().has_value());
    // The row menu has no flag in ScannerState, yet it has to count as an overlay.
    EXPECT_TRUE(view_.overlay_shown());
    press(Qt::Key_Escape);
    EXPECT_FALSE(outline->menu_target().has_value());
    EXPECT_EQ(view_.findChild<QWidget*>("folder-menu"), nullptr);
    // The keyboard is back on the outline, where it was.
    EXPECT_EQ(focused(), outline);
}

TEST_F(OverlayKeys, EnterPressesTheDefaultButtonOrTheFocusedOne) {
    struct Case {
        // A reference is enough: the table is a global constant and outlives the cases.
        const OverlayKind& kind;
        const char* default_button;
        int folders_asked;  // "Choose Folder…" asks once the modal is gone
    } cases[] = {
        {kOverlayKinds[0], "about-close", 0},
        {kOverlayKinds[1], "add-target-choose-folder", 1},
        // The destructive confirmations default to Cancel.
        {kOverlayKinds[2], "confirm-delete-cancel", 0},
        {kOverlayKinds[3], "disconnect-cancel", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.name);
        // Reset for each case, so that the count belongs to this dialog alone.
        asked_ = 0;
        open(c.kind);
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focused()->objectName(), c.default_button);
        press(Qt::Key_Return);
        // A second settle after the one in press(): the folder question comes only once the modal
        // is gone, which can take further events.
        settle();
        EXPECT_FALSE(c.kind.is_open(ctx_.state(), view_));
        EXPECT_EQ(asked_, c.folders_asked);
    }
    // Enter on the confirmation pressed Cancel, so the entry queued by its opener is still there.
    EXPECT_EQ(ctx_.state().reclaim_queue.size(), 1u);

    // Enter presses the button that has the focus: Cancel, not the folder dialog.
    open(kOverlayKinds[1]);
    shown("add-target-cancel")->setFocus();
    // Key_Enter is the keypad's key, while the loop above used Key_Return. Both have to work.
    press(Qt::Key_Enter);
    EXPECT_FALSE(ctx_.state().add_target_open);
    // The last case of the loop set the count to 0, so any question asked now would show here.
    EXPECT_EQ(asked_, 0);
}

TEST_F(OverlayKeys, TabStaysInsideTheOverlayAndTheBackgroundCannotTakeTheFocus) {
    open(kOverlayKinds[2]);
    QWidget* cancel = shown("confirm-delete-cancel");
    QWidget* trash = shown("confirm-delete-trash");
    QWidget* ok = shown("confirm-delete-ok");
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(trash, nullptr);
    ASSERT_NE(ok, nullptr);
    // The tab order starts at Cancel, then goes to Trash and OK. The steps below rely on that
    // start.
    ASSERT_EQ(focused(), cancel);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), trash);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), ok);
    // From the last control back to the first.
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), cancel);
    // Backwards from the first control wraps to the last, the mirror of the step before.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), ok);
    // Six steps go twice round the three controls, so a focus that leaks out on a later round is
    // caught too.
    for (int i = 0; i < 6; ++i) {
        press(Qt::Key_Tab);
        EXPECT_TRUE(focus_inside("confirm-delete-modal")) << i;
    }

    // A control behind the backdrop: focus given to it comes back, so its keys never reach it.
    auto* behind = view_.main_page()->findChild<QPushButton*>("add-target");
    ASSERT_NE(behind, nullptr);
    // Focus can be given by code as well as by Tab, so wrapping the tab order is not enough; the
    // overlay has to take the focus back.
    behind->setFocus();
    settle();
    EXPECT_TRUE(focus_inside("confirm-delete-modal"));
    EXPECT_FALSE(behind->hasFocus());
    press(Qt::Key_Space);  // on the focused Cancel or Delete: never on "+"
    EXPECT_FALSE(ctx_.state().add_target_open);

    // Once the overlay is gone the focus returns where it was before it opened.
    set([](ScannerState& s) { s.confirm_queue_delete = false; });
    EXPECT_FALSE(view_.overlay_shown());
    // The old pointer is only compared, never followed, since the overlay's buttons may be deleted
    // by now.
    EXPECT_NE(focused(), ok);
}

TEST_F(OverlayKeys, PopoverItemsTakeTheKeyboard) {
    set([](ScannerState& s) { s.reclaim_queue = {{"/tmp/gone", 10}}; });
    open(kOverlayKinds[5]);
    ASSERT_NE(focused(), nullptr);
    // "Delete all" only asks: the focus starts there, not on "Clear".
    EXPECT_EQ(focused()->objectName(), "queue-menu-delete-all");
    // Up goes from "Delete all" to "Clear" and Down goes back, so the arrow keys work in the
    // popover without Tab.
    press(Qt::Key_Up);
    EXPECT_EQ(focused()->objectName(), "queue-menu-clear");
    press(Qt::Key_Down);
    EXPECT_EQ(focused()->objectName(), "queue-menu-delete-all");
    press(Qt::Key_Return);
    // Choosing the item closes the menu and opens the confirmation; nothing is deleted yet.
    EXPECT_FALSE(view_.queue_menu_open);
    EXPECT_TRUE(ctx_.state().confirm_queue_delete);
}

TEST_F(OverlayKeys, EnterOnAFreshQueueMenuNeverEmptiesTheQueue) {
    // With "Delete all" withheld the focus is on no item: Enter and Space do nothing.
    const std::function<void(ScannerState&)> withheld[] = {
        [](ScannerState& s) { s.delete_progress = models::state::DeleteProgress{}; },
        [](ScannerState& s) { s.reclaim_queue.clear(); },
    };
    for (size_t i = 0; i < std::size(withheld); ++i) {
        SCOPED_TRACE(i);
        set([&](ScannerState& s) {
            s.reclaim_queue = {{"/tmp/gone", 10}};
            // Applied after the queue is filled, so the second entry really leaves it empty while
            // the first keeps its one item.
            withheld[i](s);
        });
        open(kOverlayKinds[5]);
        EXPECT_TRUE(focus_inside("queue-menu"));
        // The focus rests on the menu's own box. Escape can still be received there, but Enter has
        // no item to press.
        EXPECT_EQ(focused(), shown("queue-menu"));
        // Taken after opening: 1 in the first round and 0 in the second. The keys must leave
        // either number as it is.
        const size_t queued = ctx_.state().reclaim_queue.size();
        press(Qt::Key_Return);
        press(Qt::Key_Space);
        EXPECT_EQ(ctx_.state().reclaim_queue.size(), queued);
        EXPECT_TRUE(view_.queue_menu_open);
        EXPECT_FALSE(ctx_.state().confirm_queue_delete);
        press(Qt::Key_Escape);
        EXPECT_FALSE(view_.queue_menu_open);
        set([](ScannerState& s) { s.delete_progress.reset(); });
    }
}

TEST_F(OverlayKeys, FocusedButtonsShowTheRingInBothThemes) {
    // Draws the widget into an image and scans its middle row. A ring around the button crosses
    // that row at its left and right edges, so one pixel of exactly the ring's colour is enough.
    // Sizes come from the image, not the widget, so a scaled screen does not matter.
    auto has_ring = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, img.height() / 2) == kFocusRing) return true;
        }
        return false;
    };
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        set([&](ScannerState& s) {
            s.light = light;
            s.about_open = true;
        });
        // The primary button on the accent colour, the corner "×" and the plain link.
        for (const char* name : {"about-close", "about-x", "about-link"}) {
            SCOPED_TRACE(name);
            QWidget* button = shown(name);
            ASSERT_NE(button, nullptr);
            button->setFocus();
            settle();
            EXPECT_TRUE(has_ring(button));
        }
        // The counterpart check: with the focus elsewhere the corner button must lose its ring. A
        // button that simply contained that colour would pass the loop above.
        shown("about-close")->setFocus();
        settle();
        EXPECT_FALSE(has_ring(shown("about-x")));
        set([](ScannerState& s) { s.about_open = false; });
    }
}

TEST(PreviewKeys, EscapeClosesThePreviewWindow) {
    // The path names no existing file; the window must open and close all the same. It has no
    // parent, and the QPointer shows whether closing really deletes it.
    QPointer<preview::PreviewWindow> w = new preview::PreviewWindow("/nonexistent/picture.png");
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.data()));
    QTest::keyClick(w.data(), Qt::Key_Escape);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Null means deleted, not merely hidden. This needs the deferred deletions sent in the loop
    // above.
    EXPECT_TRUE(w.isNull());
}

TEST(OverlayHelpers, OverlayOpenWhenAnyOverlayStateIsSet) {
    // One opener for each overlay kept in ScannerState. The queue menu is absent because its flag
    // belongs to the view, which overlay_open is not given.
    const std::function<void(ScannerState&)> openers[] = {
        [](ScannerState& s) { s.confirm_queue_delete = true; },
        [](ScannerState& s) { s.about_open = true; },
        [](ScannerState& s) { s.add_target_open = true; },
        [](ScannerState& s) {
            s.pending_disconnect = models::state::PendingDisconnect{"Dropbox", "me"};
        },
        [](ScannerState& s) {
            s.account_menu = models::state::AccountMenu{"https://x", 1, 2};
        },
    };
    ScannerState closed(models::settings::AppSettings{}, {}, {}, true);
    EXPECT_FALSE(overlay_open(closed));
    for (size_t i = 0; i < std::size(openers); ++i) {
        SCOPED_TRACE(i);
        // A fresh state each time, so no flag left by an earlier opener can make the check pass.
        ScannerState s(models::settings::AppSettings{}, {}, {}, true);
        openers[i](s);
        EXPECT_TRUE(overlay_open(s));
    }
}

TEST(OverlayHelpers, OverlayAtStacksByPriorityAboveNormalContent) {
    QWidget page;
    page.resize(300, 200);
    auto* normal = new QWidget(&page);
    normal->setGeometry(0, 0, 300, 200);
    auto make = [] {
        auto* w = new QWidget;
        w->resize(50, 50);
        return w;
    };
    // The higher priority is added first on purpose. If order of creation decided, the lower one
    // added next would lie on top and the hit test below would find it.
    QWidget* high = overlay_at(&page, 2, make(), {100, 50});
    QWidget* low = overlay_at(&page, 1, make(), {100, 50});
    page.show();

    EXPECT_EQ(high->pos(), QPoint(100, 50));
    // Both boxes are 50 by 50 at (100, 50), so they cover x 100 to 149 and y 50 to 99. The point
    // (110, 60) lies in both, and the higher one must win.
    EXPECT_EQ(page.childAt(110, 60), high);
    EXPECT_EQ(page.childAt(5, 5), normal);
    QWidget* later_high = overlay_at(&page, 2, make(), {100, 50});
    // Between equal priorities the later one goes on top, also when the page is already shown.
    EXPECT_EQ(page.childAt(110, 60), later_high);
    // Moved clear of the others to x 200 to 249 and y 120 to 169, the lower overlay is hit at
    // (210, 130). It was covered before, not missing, and it lies above the normal content.
    low->move(200, 120);
    EXPECT_EQ(page.childAt(210, 130), low);
}

TEST(OverlayHelpers, MenuItemRunsOnLeftPressAndHighlightsUnderThePointer) {
    const Palette& pal = theme_palette(false);
    QWidget menu;
    menu.setPalette(overlay_palette(pal));
    menu.resize(200, 30);
    int runs = 0;
    QWidget* item = menu_item(
        QStringLiteral("View files online"), [&] { ++runs; }, &menu);
    item->setGeometry(0, 0, 200, 30);
    menu.show();

    QTest::mousePress(item, Qt::RightButton);
    EXPECT_EQ(runs, 0);
    // No release is sent, so the count of 1 shows that the press itself runs the action. The right
    // button before it must do nothing.
    QTest::mousePress(item, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // A point near the left edge at half the height of 30, where the background shows. It is drawn
    // anew on each call.
    auto left_edge = [&] { return item->grab().toImage().pixelColor(4, 15); };
    EXPECT_NE(left_edge(), pal.hover_bg);
    // Enter and leave are sent as hand-made events, so the result does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(4, 15), QPointF(4, 15), item->mapToGlobal(QPointF(4, 15)));
    QCoreApplication::sendEvent(item, &enter);
    EXPECT_EQ(left_edge(), pal.hover_bg);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(item, &leave);
    EXPECT_NE(left_edge(), pal.hover_bg);
}

}  // namespace
}  // namespace kestrova::app::ui::modals
