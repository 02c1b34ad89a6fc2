#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <filesystem>

#include "app/startup.h"
#include "app/ui/view.h"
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
    EXPECT_EQ(w->size(), QSize(1240, 760));
    QStringList menus;
    for (QAction* a : w->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"Kestrova", "View"}));
    for (const char* name : {"AppQuit", "ToggleTheme", "ShowAbout", "OpenSettings",
                             "BackFromSettings", "CheckForUpdates", "RingDepthUp",
                             "RingDepthDown", "ColorByKind", "ColorBySize",
                             "FindDuplicatesAction", "RevealInFinderAction", "FastNtfsScan"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(app->actions_owner->findChild<QAction*>(QString("view::") + name), nullptr);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace kestrova::app
