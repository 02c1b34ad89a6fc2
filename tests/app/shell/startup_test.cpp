#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using models::state::ScannerState;

ScannerState fixture_state() {
    return ScannerState(models::settings::AppSettings{}, {}, {}, true);
}

TEST(Startup, OpensTheTitledWindowWithMenusAndNamedActions) {
    testing::TempDir dir;
    auto app = start_application(fixture_state(), {dir.path(), false});
    MainWindow* w = app->window.get();
    EXPECT_EQ(w->windowTitle(), "Kestrova");
    // The test display's screen is smaller than 1240 x 760: the window fits it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w->size(), initial_window_geometry(area).size());
    EXPECT_TRUE(area.contains(QRect(w->pos(), w->size())));
    QStringList menus;
    for (QAction* a : w->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"Kestrova", "File", "View", "Go"}));
    for (const char* name : {"AppQuit", "ToggleTheme", "ShowAbout", "OpenSettings",
                             "BackFromSettings", "CheckForUpdates", "RingDepthUp",
                             "RingDepthDown", "ColorByKind", "ColorBySize",
                             "FindDuplicatesAction", "RevealInFinderAction", "FastNtfsScan",
                             "ToggleSizeOnDisk", "OpenFolder", "Rescan", "UpOneFolder"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(app->actions_owner->findChild<QAction*>(QString("view::") + name), nullptr);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Startup, FirstWindowFitsTheScreensAvailableArea) {
    struct Case {
        const char* screen;
        QRect available;
        QRect window;
    } cases[] = {
        {"large", QRect(0, 0, 1920, 1080), QRect(340, 160, 1240, 760)},
        {"1366 x 768 with a 32 px panel", QRect(0, 32, 1366, 736), QRect(63, 32, 1240, 736)},
        // 2560 x 1440 pixels at a scale factor of 2, a 27 px panel.
        {"scaled by 2", QRect(0, 27, 1280, 693), QRect(20, 27, 1240, 693)},
        {"second screen, narrow", QRect(1920, 0, 1024, 768), QRect(1920, 4, 1024, 760)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect r = initial_window_geometry(c.available);
        EXPECT_EQ(r, c.window);
        EXPECT_TRUE(c.available.contains(r));
    }
}

// The size the window had when it was closed is where it opens next, within the screen.
TEST(Startup, TheWindowsSizeIsRemembered) {
    EXPECT_EQ(initial_window_geometry(QRect(0, 0, 1920, 1080), QSize(1000, 600)), QRect(460, 240, 1000, 600));
    EXPECT_EQ(initial_window_geometry(QRect(0, 32, 1366, 736), QSize(2480, 1520)), QRect(0, 32, 1366, 736));

    // Closing writes the size into the settings; the next start reads it back. (The test
    // screen is no larger than the window's minimum, so the size itself cannot differ here:
    // the geometry above shows how it is used.)
    testing::TempDir dir;
    QSize closed_at;
    {
        auto app = start_application(fixture_state(), {dir.path(), false});
        closed_at = app->window->size();
        ASSERT_TRUE(app->window->close());
    }
    const models::settings::AppSettings saved = models::settings::load_settings(dir.path());
    ASSERT_TRUE(saved.window_size.has_value());
    EXPECT_EQ(saved.window_size->first, static_cast<uint32_t>(closed_at.width()));
    EXPECT_EQ(saved.window_size->second, static_cast<uint32_t>(closed_at.height()));
    auto again = start_application(ScannerState(saved, {}, {}, true), {dir.path(), false});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(again->window->size(), initial_window_geometry(area, closed_at).size());
}

}  // namespace
}  // namespace kestrova::app

namespace kestrova::app {
namespace {

// Without a display the window cannot open: one line on standard error, exit status 1.
TEST(Startup, WithoutDisplaySaysSoAndPointsToTheCli) {
    testing::TempDir dir;
    std::string err = dir.path() + "/err";
    // QT_QPA_PLATFORM goes too, since a value such as offscreen would let the program start
    // without a display.
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + dir.path() +
                      " " KESTROVA_APP_PATH " 2>" + err;
    int status = std::system(cmd.c_str());
    // WEXITSTATUS has a meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("no display"), std::string::npos) << text;
    EXPECT_NE(text.find("kestrova-cli"), std::string::npos) << text;
    // Exactly one newline means one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// --version needs no display: it answers before the window is looked for.
TEST(Startup, VersionIsTheProjectsWithoutADisplay) {
    testing::TempDir dir;
    const std::string out = dir.path() + "/out";
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + dir.path() +
                            " " KESTROVA_APP_PATH " --version >" + out;
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "kestrova " KESTROVA_VERSION "\n");
}

}  // namespace
}  // namespace kestrova::app
