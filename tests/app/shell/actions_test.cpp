#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include "app/actions.h"
#include "app/app_context.h"
#include "app/startup.h"
#include "core/models/settings.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using models::state::ScannerState;

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void trigger(Application& app, const char* name) {
    auto* a = app.actions_owner->findChild<QAction*>(QString("view::") + name);
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
    settle();
}

// Start-up reads the user's folders but writes nothing until a setting changes.
TEST(Actions, StartupWritesNothingUntilASettingChanges) {
    testing::TempDir home;
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    {
        auto app = start_application(models::state::make_default_state());
        settle();
        EXPECT_TRUE(fs::is_empty(home.path()));
        trigger(*app, "RingDepthUp");
        fs::path file = fs::path(home.path()) / ".config/Kestrova/settings.json";
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(models::settings::load_settings((fs::path(home.path()) / ".config/Kestrova").string())
                      .ring_depth,
                  models::settings::DEFAULT_RING_DEPTH + 1);
    }
    setenv("HOME", old_home.c_str(), 1);
    if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

TEST(Actions, ViewActionsChangeStatePersistAndRespectBounds) {
    struct Case {
        const char* action;
        size_t depth_before;
        bool light_before;
        bool by_size_before;
        size_t depth_after;
        bool light_after;
        bool by_size_after;
        bool writes;
    } cases[] = {
        {"RingDepthUp", 8, false, true, 9, false, true, true},
        {"RingDepthUp", 9, false, true, 9, false, true, false},
        {"RingDepthDown", 4, false, true, 3, false, true, true},
        {"RingDepthDown", 3, false, true, 3, false, true, false},
        {"ToggleTheme", 6, false, true, 6, true, true, true},
        {"ToggleTheme", 6, true, true, 6, false, true, true},
        {"ColorByKind", 6, false, true, 6, false, false, true},
        {"ColorBySize", 6, false, false, 6, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " from depth " + std::to_string(c.depth_before));
        testing::TempDir dir;
        models::settings::AppSettings settings;
        settings.ring_depth = c.depth_before;
        settings.light_mode = c.light_before;
        settings.color_mode_by_size = c.by_size_before;
        auto app = start_application(ScannerState(settings, {}, {}, true), {dir.path(), false});
        trigger(*app, c.action);
        const ScannerState& s = app->ctx->state();
        EXPECT_EQ(s.ring_depth, c.depth_after);
        EXPECT_EQ(s.light, c.light_after);
        EXPECT_EQ(s.color_by_size, c.by_size_after);
        EXPECT_EQ(fs::exists(fs::path(dir.path()) / "settings.json"), c.writes);
        if (c.writes) {
            // What a restart would load.
            auto loaded = models::settings::load_settings(dir.path());
            EXPECT_EQ(loaded.ring_depth, c.depth_after);
            EXPECT_EQ(loaded.light_mode, c.light_after);
            EXPECT_EQ(loaded.color_mode_by_size, c.by_size_after);
        }
    }
}

// Runs the event loop until no scan runs (bounded: a stuck scan fails instead of hanging).
void wait_for_scan(Application& app) {
    for (int i = 0; i < 6000 && app.ctx->state().scanning; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(app.ctx->state().scanning);
    settle();
}

TEST(Actions, SizeOnDiskIsACheckedViewItemThatPersistsAndRescansTheShownTree) {
    testing::TempDir dir;
    testing::TempDir data;
    data.file("disk.img", 64 << 20);  // sparse: 64 MiB apparent, no blocks
    auto app = start_application(ScannerState({}, {}, {}, true), {dir.path(), false});
    auto* item = app->actions_owner->findChild<QAction*>("view::ToggleSizeOnDisk");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    QStringList view_items;
    for (QAction* menu : app->window->menuBar()->actions()) {
        if (menu->text() != "View") continue;
        for (QAction* a : menu->menu()->actions()) view_items << a->text();
    }
    EXPECT_TRUE(view_items.contains("Size on Disk")) << view_items.join(", ").toStdString();

    runs::scan_run::start_scan(app->ctx->scan_context(), data.path());
    wait_for_scan(*app);
    const auto& s = app->ctx->state();
    ASSERT_NE(s.arena, nullptr);
    EXPECT_EQ(+s.arena->nodes[s.arena->root].size, uint64_t{64} << 20);

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        trigger(*app, "ToggleSizeOnDisk");
        EXPECT_EQ(item->isChecked(), on);
        EXPECT_EQ(models::settings::load_settings(dir.path()).size_on_disk, on);
        wait_for_scan(*app);
        ASSERT_NE(s.arena, nullptr);
        EXPECT_EQ(s.arena_basis, on ? models::size_basis::SizeBasis::OnDisk : models::size_basis::SizeBasis::Apparent);
        EXPECT_EQ(+s.arena->nodes[s.arena->root].size < (uint64_t{1} << 20), on);
    }
}

TEST(Actions, FlagActionsOpenAboutAndSettings) {
    testing::TempDir dir;
    auto app = start_application(ScannerState({}, {}, {}, true), {dir.path(), false});
    trigger(*app, "ShowAbout");
    EXPECT_TRUE(app->ctx->state().about_open);
    trigger(*app, "OpenSettings");
    EXPECT_EQ(app->ctx->state().page, models::state::Page::Settings);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace kestrova::app
