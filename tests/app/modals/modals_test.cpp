#include "app/ui/modals.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <functional>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/ui/main_page.h"
#include "app/ui/palette.h"
#include "app/ui/view.h"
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
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view_));
        settle();
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void set(const std::function<void(ScannerState&)>& fn) {
        ctx_.update(fn);
        settle();
    }
    // The named widget while it is shown in the window, else null.
    QWidget* shown(const char* name) {
        auto* w = view_.findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisible() ? w : nullptr;
    }
    void click_view(QPoint p) {
        QTest::mouseClick(view_.windowHandle(), Qt::LeftButton, {}, p);
        settle();
    }
    void click(QWidget* w, QPoint local) { click_view(w->mapTo(&view_, local)); }
    void click(QWidget* w) { click(w, w->rect().center()); }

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

        click_view({5, 5});
        click_view({995, 695});
        EXPECT_TRUE(ctx_.state().about_open);
        ASSERT_NE(shown("about-modal"), nullptr);

        click(shown(closer));
        EXPECT_FALSE(ctx_.state().about_open);
        EXPECT_EQ(shown("about-modal"), nullptr);
        EXPECT_EQ(shown("overlay-layer"), nullptr);
    }
}

TEST_F(ModalsTest, AddTargetStaysOpenOnClicksInsideItsBox) {
    set([](ScannerState& s) { s.add_target_open = true; });
    QWidget* box = shown("add-target-modal");
    ASSERT_NE(box, nullptr);
    // The top padding and the lines of text: no control there, only the box.
    click(box, {box->width() / 2, 8});
    for (QLabel* text : box->findChildren<QLabel*>()) click(text);
    EXPECT_TRUE(ctx_.state().add_target_open);
    EXPECT_EQ(shown("add-target-modal"), box);
}

TEST_F(ModalsTest, AddTargetClosesOnClicksBesideItAndOnCancel) {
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
    std::optional<bool> open_when_asked;
    std::optional<bool> shown_when_asked;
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
    EXPECT_FALSE(ctx_.state().scanning);
    EXPECT_FALSE(ctx_.state().scan_root.has_value());
}

TEST_F(ModalsTest, ClicksReachThePageOnlyWhileNoModalIsOpen) {
    auto* page = view_.findChild<MainPage*>();
    ASSERT_NE(page, nullptr);
    auto* probe = new Probe(page);
    probe->setGeometry(40, 60, 80, 40);
    probe->show();
    probe->raise();

    click(probe);
    EXPECT_EQ(probe->presses, 1);

    set([](ScannerState& s) { s.about_open = true; });
    click(probe);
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
        QPointer<QWidget> box = shown("about-modal");
        ASSERT_FALSE(box.isNull());
        // The box is drawn in the theme's card colour.
        EXPECT_EQ(box->grab().toImage().pixelColor(box->width() / 2, 5),
                  theme_palette(light).card_bg);

        ctx_.redraw();
        settle();
        EXPECT_EQ(shown("about-modal"), box.data());

        set([&](ScannerState& s) { s.light = !light; });
        QWidget* rebuilt = shown("about-modal");
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_TRUE(box.isNull() || box.data() != rebuilt);
        set([](ScannerState& s) { s.about_open = false; });
    }
}

TEST_F(ModalsTest, OverlaysWaitForTheFullMainPage) {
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
        EXPECT_NE(shown("about-modal"), nullptr);
        set([](ScannerState& s) { s.about_open = false; });
    }
}

TEST(OverlayHelpers, OverlayOpenWhenAnyOverlayStateIsSet) {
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
    QWidget* high = overlay_at(&page, 2, make(), {100, 50});
    QWidget* low = overlay_at(&page, 1, make(), {100, 50});
    page.show();

    EXPECT_EQ(high->pos(), QPoint(100, 50));
    EXPECT_EQ(page.childAt(110, 60), high);
    EXPECT_EQ(page.childAt(5, 5), normal);
    QWidget* later_high = overlay_at(&page, 2, make(), {100, 50});
    EXPECT_EQ(page.childAt(110, 60), later_high);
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
    QTest::mousePress(item, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    auto left_edge = [&] { return item->grab().toImage().pixelColor(4, 15); };
    EXPECT_NE(left_edge(), pal.hover_bg);
    QEnterEvent enter(QPointF(4, 15), QPointF(4, 15), item->mapToGlobal(QPointF(4, 15)));
    QCoreApplication::sendEvent(item, &enter);
    EXPECT_EQ(left_edge(), pal.hover_bg);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(item, &leave);
    EXPECT_NE(left_edge(), pal.hover_bg);
}

}  // namespace
}  // namespace kestrova::app::ui::modals
