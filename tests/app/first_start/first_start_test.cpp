// The first-start page: what the window shows while nothing is scanned, and the scans its
// actions start.
#include "app/ui/pages/first_start.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/actions.h"
#include "app/startup.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "app/ui/pages/volumes_card.h"
#include "core/i18n/catalog.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::state::ScannerState;
using utils::disks::DiskEntry;
using utils::disks::DriveKind;

// Starts the application on temporary folders and checks when the first-start page takes the
// chart's place, where the keyboard focus lies and which folder each action scans. Building a
// FirstStart writes the files, starts the application, installs the scan hooks and shows the
// window; a test then acts, settles and reads the state. The scan worker is held at the released
// flag until wait_for_scan() opens it, so the window can be checked in the middle of a scan. The
// scans and dialogs counters show that an action did one thing and no more. Events are handled in
// three rounds because one event can post others.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A new user's window: the settings folder, the home folder and one mounted volume are fresh
// temporary folders, HOME points at the home folder, and nothing has been scanned.
struct FirstStart {
    testing::TempDir settings;
    testing::TempDir home;
    testing::TempDir volume;
    testing::TempDir chosen;
    // Declared before app and so destroyed after it, which keeps this object in place for as long
    // as the application lives.
    testing::ScopedEnv env;
    std::unique_ptr<Application> app;
    // The spawn hook holds its own reference to this counter, so the counter does not depend on
    // the lifetime of this struct.
    std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);
    // Scans walk only once released, so that a test sees them running.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    // Counts the calls of the folder chooser, so a test can tell that an action did not ask for a
    // folder.
    int dialogs = 0;

    FirstStart() {
        home.data_file("notes.txt", 3000);
        home.mkdir("photos");
        home.data_file("photos/a.jpg", 9000);
        volume.data_file("disk.bin", 700);
        chosen.data_file("chosen.bin", 1200);
        // Set before the application starts and before an action can read it; otherwise Scan Home
        // Folder would walk the real home folder of whoever runs the tests.
        env.set("HOME", home.path());
        DiskEntry disk{"Data",  volume.path(), "EXT4", DriveKind(DriveKind::Local{}),
                       1000000, 400000};
        // The state gets this one disk, which is why the tests expect exactly one card.
        app = start_application(ScannerState({}, {disk}, {}, true), {settings.path(), false});
        runs::scan_run::ScanHooks hooks;
        // Counts a scan when it is spawned and then starts the real thread, so the count is
        // already 1 while the worker is still held back.
        hooks.spawn = [count = scans](std::function<void()> body) {
            ++*count;
            return runs::scan_run::spawn_scan_thread(std::move(body));
        };
        // The wait happens on the scan thread, which leaves the window's thread free to handle
        // events. After it the real walk runs, so the trees that tests see come from the files on
        // disk.
        hooks.worker = [gate = released](const std::string& path, models::state::ScanLive& live,
                                         runs::scan_run::ScanSender sender) {
            while (!*gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            runs::scan_run::walk_worker(path, live, std::move(sender));
        };
        hooks.save = [](auto, auto, auto, auto) {};
        hooks.find_cleanup = {};
        app->ctx->set_scan_hooks(hooks);
        // Takes the place of a dialog that would wait for a user. The lambda captures this, so the
        // struct has to stay where it is while the view lives.
        view()->choose_folder = [this]() -> std::optional<std::string> {
            ++dialogs;
            return chosen.path();
        };
        app->window->show();
        app->window->activateWindow();
        // The focus checks depend on this, as focusWidget() gives null while no widget of the
        // application has the focus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(app->window.get()));
        settle();
    }
    // A test may end with its scan still held at the gate, and that worker would then loop without
    // end. Opening the gate here lets it finish while the members still exist.
    ~FirstStart() { wait_for_scan(); }

    ui::AppView* view() const { return app->window->view(); }
    ScannerState& state() const { return app->ctx->state(); }
    ui::first_start::FirstStartPage* page() const { return view()->main_page()->first_start(); }
    // The card's object name contains the path of the mounted volume, so a card for another path
    // is not found and the result is null.
    QWidget* card() const {
        return view()->findChild<QWidget*>(
            QString::fromStdString("first-start-card/" + volume.path()));
    }
    // isVisibleTo() leaves the state of the window itself out of the answer and asks only whether
    // something between the page and the view is hidden.
    bool page_shown() const { return page()->isVisibleTo(view()); }
    bool canvas_shown() const { return view()->main_page()->canvas()->isVisibleTo(view()); }
    // Opens the gate, handles events until scanning is false, then closes the gate so that the
    // next scan is held too. The limit is 2000 rounds of at least 10 ms, about 20 seconds. With no
    // scan running the loop body is skipped.
    void wait_for_scan() {
        *released = true;
        for (int i = 0; i < 2000 && state().scanning; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        *released = false;
        ASSERT_FALSE(state().scanning);
        settle();
    }
    // Gives an empty name when nothing has the focus, so a lost focus fails the comparison instead
    // of being dereferenced.
    QString focused() const {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }
};

TEST(FirstStartPage, StandsInForTheEmptyChartAndHasTheKeyboard) {
    FirstStart w;
    EXPECT_TRUE(w.page_shown());
    EXPECT_FALSE(w.canvas_shown());
    // Reads the text as a Qt property, so the same lambda serves labels and buttons. The name has
    // to exist, as the lookup is not checked.
    auto text = [&](const char* name) {
        return w.view()
            ->findChild<QWidget*>(QString::fromLatin1(name))
            ->property("text")
            .toString()
            .toStdString();
    };
    // Title and prompt are compared with the catalog and so follow a change of wording; the two
    // button texts below are literals and do not.
    EXPECT_EQ(text("first-start-title"), i18n::translate("first_start.title"));
    EXPECT_EQ(text("first-start-prompt"), i18n::translate("first_start.prompt"));
    EXPECT_EQ(text("first-start-scan-home"), "Scan Home Folder");
    EXPECT_EQ(text("first-start-choose-folder"), "Choose Folder…");
    ASSERT_NE(w.card(), nullptr);
    EXPECT_TRUE(w.card()->isVisibleTo(w.view()));
    EXPECT_EQ(w.page()->cards().size(), 1u);
    // The primary action is one Enter away, also back from the settings.
    EXPECT_EQ(w.focused(), "first-start-scan-home");
    EXPECT_TRUE(w.page()->scan_home_button()->isEnabled());
    actions::open_settings(*w.app->ctx);
    settle();
    auto* back = w.view()->findChild<QPushButton*>("settings-back");
    ASSERT_NE(back, nullptr);
    // A Space key press and release clicks a button. This one disappears with the settings, so the
    // page has to take the focus back itself.
    QTest::keyClick(back, Qt::Key_Space);
    settle();
    EXPECT_TRUE(w.page_shown());
    EXPECT_EQ(w.focused(), "first-start-scan-home");
}

// Each way to start, by the pointer and by the keyboard, scans what it names and nothing
// else; once the scan runs, and after its tree is shown, the page is gone.
TEST(FirstStartPage, EachActionScansItsTarget) {
    struct Case {
        const char* how;
        std::function<std::string(FirstStart&)> act;  // returns the root it must scan
        // The number of folder dialogs the action opens: 1 for Choose Folder, 0 for the home
        // folder and the volume card.
        int dialogs;
    };
    const Case cases[] = {
        {"click Scan Home Folder",
         [](FirstStart& w) {
             QTest::mouseClick(w.page()->scan_home_button(), Qt::LeftButton);
             return w.home.path();
         },
         0},
        {"Enter on the focused primary button",
         [](FirstStart& w) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
             return w.home.path();
         },
         0},
        {"click Choose Folder…",
         [](FirstStart& w) {
             QTest::mouseClick(w.page()->choose_folder_button(), Qt::LeftButton);
             return w.chosen.path();
         },
         1},
        {"Tab, then Enter on Choose Folder…",
         [](FirstStart& w) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             EXPECT_EQ(w.focused(), "first-start-choose-folder");
             // Key_Enter is the keypad key and Key_Return the main one; the keyboard cases use
             // both, so each has to trigger a button.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
             return w.chosen.path();
         },
         1},
        {"press on the volume card",
         [](FirstStart& w) {
             // A press without a release is enough for a card, unlike the buttons, which get a
             // full click here.
             QTest::mousePress(w.card(), Qt::LeftButton, {}, QPoint(10, 10));
             return w.volume.path();
         },
         0},
        {"Tab twice, then Enter on the volume card",
         [](FirstStart& w) {
             // The Tab order is the home button, then Choose Folder, then the card, so two steps
             // from the initial focus reach it.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             EXPECT_EQ(w.focused(), w.card()->objectName());
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
             return w.volume.path();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case needs a new window, because the page is gone once a scan has run. The
        // destructor at the end of the round waits for a scan that is still going.
        FirstStart w;
        // The keyboard cases send their keys to whatever has the focus, so they mean nothing
        // unless they start from this button.
        ASSERT_EQ(w.focused(), "first-start-scan-home");
        const std::string root = c.act(w);
        settle();
        EXPECT_EQ(w.scans->load(), 1);
        EXPECT_EQ(w.dialogs, c.dialogs);
        EXPECT_EQ(w.state().scan_root, std::optional<std::string>(root));
        // The worker is still held at the gate, so the scan cannot have finished before this
        // check, however small the folder is.
        EXPECT_TRUE(w.state().scanning);
        EXPECT_FALSE(w.page_shown());
        EXPECT_TRUE(w.canvas_shown());
        w.wait_for_scan();
        ASSERT_NE(w.state().arena, nullptr);
        EXPECT_EQ(w.state().scan_root, std::optional<std::string>(root));
        EXPECT_FALSE(w.page_shown());
        EXPECT_TRUE(w.canvas_shown());
    }
}

// The page is there exactly while nothing is shown and nothing runs: it never hides a tree,
// and it comes back, with the keyboard, when the shown tree goes away.
TEST(FirstStartPage, ShownOnlyWithoutATreeAndWithoutAScan) {
    FirstStart w;
    QTest::mouseClick(w.page()->scan_home_button(), Qt::LeftButton);
    w.wait_for_scan();
    ASSERT_NE(w.state().arena, nullptr);
    EXPECT_FALSE(w.page_shown());

    // A scan started over a shown tree.
    w.view()->start_fresh_scan(w.volume.path());
    settle();
    // This scan is held like the first, so the next check sees the window while it runs.
    ASSERT_TRUE(w.state().scanning);
    EXPECT_FALSE(w.page_shown());
    w.wait_for_scan();
    EXPECT_FALSE(w.page_shown());

    // The tree goes away, as when its cloud account is disconnected.
    w.view()->main_page()->canvas()->setFocus();
    // The three values go in one update, since the root and the current path describe the tree
    // that arena holds.
    w.app->ctx->update([](ScannerState& s) {
        s.arena.reset();
        s.scan_root.reset();
        s.current_path.reset();
    });
    settle();
    EXPECT_TRUE(w.page_shown());
    EXPECT_FALSE(w.canvas_shown());
    // The focus was put on the canvas before the tree went away, so this shows that the page
    // fetched it and did not merely keep it.
    EXPECT_EQ(w.focused(), "first-start-scan-home");

    // A scan that ends in an error leaves nothing to chart either.
    w.view()->start_scan(w.home / "notes.txt");
    settle();
    EXPECT_FALSE(w.page_shown());
    // The target is the file notes.txt and not a folder, which is what makes this scan end in an
    // error. The page stays away until that happens.
    w.wait_for_scan();
    ASSERT_TRUE(w.state().error.has_value());
    EXPECT_TRUE(w.page_shown());
}

TEST(FirstStartPage, WithoutAHomeFolderTheKeyboardStartsAtChooseFolder) {
    testing::ScopedEnv env;
    env.set("HOME", std::nullopt);
    // home_folder() reads HOME at each call, so the changes made here show up without starting an
    // application.
    EXPECT_EQ(ui::first_start::home_folder(), std::nullopt);
    env.set("HOME", "");
    EXPECT_EQ(ui::first_start::home_folder(), std::nullopt);
    env.set("HOME", "/home/someone");
    EXPECT_EQ(ui::first_start::home_folder(), std::optional<std::string>("/home/someone"));

    FirstStart w;
    // The constructor has just pointed HOME at the temporary folder, so it is removed afterwards,
    // and redraw() makes the page look again.
    w.env.set("HOME", std::nullopt);
    w.app->ctx->redraw();
    settle();
    EXPECT_FALSE(w.page()->scan_home_button()->isEnabled());
    // The focus is asked for directly. With the home button disabled, the choice falls to the next
    // action.
    w.page()->focus_primary();
    EXPECT_EQ(w.focused(), "first-start-choose-folder");
}

// The widths 527 and 528 differ by one pixel and give one and two columns for three cards, which
// pins the exact step. Without cards the answer is still 1, so a layout can divide by it.
TEST(FirstStartPage, CardsFillRowsAsTheWidthAllows) {
    struct Case {
        int width, count, columns;
    } cases[] = {
        {100, 3, 1},  // narrower than a card: still one
        {260, 3, 1},  {527, 3, 1}, {528, 3, 2},
        {560, 3, 2},  {560, 1, 1},  // never more columns than cards
        {2000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.count));
        EXPECT_EQ(ui::first_start::card_columns(c.width, c.count), c.columns);
    }
}

}  // namespace
}  // namespace kestrova::app
