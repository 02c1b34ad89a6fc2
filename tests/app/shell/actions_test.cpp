/*
 * Drives the application's actions and keyboard shortcuts on a started Application and checks the
 * state, the widgets and the settings file that result. The simpler tests fire an action found by
 * its object name and read the state back, while the Keys fixture scans a small real folder and
 * shows an active window so that key events can be sent to it. Results that arrive through the
 * event loop are let in by settle, and a scan is awaited with wait_for_scan before its tree is
 * read. Several loops run their cases in one window, so there the state left by one case is the
 * start of the next.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include "app/actions.h"
#include "app/app_context.h"
#include "app/startup.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/common/palette.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "core/models/settings.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using models::state::ScannerState;

// Three passes let events that were posted while handling earlier ones run too. It does not wait
// for threads or timers; work that takes time needs wait_for_scan.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Actions are looked up below actions_owner by object name, "view::" plus the given name. The
// ASSERT returns from this helper only: after a missing action the calling test goes on, with a
// failure recorded.
void trigger(Application& app, const char* name) {
    auto* a = app.actions_owner->findChild<QAction*>(QString("view::") + name);
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
    settle();
}

// Start-up reads the user's folders but writes nothing until a setting changes.
TEST(Actions, StartupWritesNothingUntilASettingChanges) {
    testing::TempDir home;
    // The old values are copied into strings because setenv and unsetenv may invalidate the
    // pointers that getenv returned.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // After the copy this pointer serves only as a flag: a variable that was not set before must
    // stay unset at the end, not come back as an empty one.
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    {
        // No folder is passed here, so the place of the settings follows from the environment set
        // above. The enclosing block destroys the application before HOME is put back, so nothing
        // it does while closing reaches the real home.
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

// Each row starts its own application and fires one action. The ring depth is bounded by 3 and 9:
// RingDepthUp from 8 gives 9 and saves, from 9 it stays 9 and saves nothing. The fields that an
// action does not concern are compared as well, so a side effect on them fails the row.
TEST(Actions, ViewActionsChangeStatePersistAndRespectBounds) {
    struct Case {
        const char* action;
        size_t depth_before;
        bool light_before;
        bool by_size_before;
        size_t depth_after;
        bool light_after;
        bool by_size_after;
        // Whether settings.json must exist afterwards. The folder is new for each row, so the
        // file's existence alone tells whether this action saved.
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
        // The starting values go into the state directly and not through a settings file;
        // otherwise the check for a written file would find one that was there before the action.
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
    // 6000 rounds with a sleep of 10 ms bound the wait to about a minute, plus the time spent on
    // events. Handling events in each round lets results posted to this thread reach the state.
    for (int i = 0; i < 6000 && app.ctx->state().scanning; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout this ends the helper, not the calling test, and the settle below is skipped.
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
    // Only the direct entries of the menu titled "View" are collected, so an item moved into a
    // submenu would no longer be found.
    QStringList view_items;
    for (QAction* menu : app->window->menuBar()->actions()) {
        if (menu->text() != "View") continue;
        for (QAction* a : menu->menu()->actions()) view_items << a->text();
    }
    EXPECT_TRUE(view_items.contains("Size on Disk")) << view_items.join(", ").toStdString();

    runs::scan_run::start_scan(app->ctx->scan_context(), data.path());
    wait_for_scan(*app);
    // The loop below reads the result of each rescan through this reference, and takes the arena
    // from it anew every time because a scan replaces the tree.
    const auto& s = app->ctx->state();
    ASSERT_NE(s.arena, nullptr);
    // The unary plus turns the field into a temporary number, as the macro takes its arguments by
    // reference. The root's size is exactly that of the one file: 64 << 20 = 67108864 bytes.
    EXPECT_EQ(+s.arena->nodes[s.arena->root].size, uint64_t{64} << 20);

    // The second round switches the setting off again, which shows that the rescan restores the
    // apparent size and that the check mark and the file follow in both directions.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        trigger(*app, "ToggleSizeOnDisk");
        EXPECT_EQ(item->isChecked(), on);
        // Read before the rescan is awaited: the setting has to be on disk as soon as the action
        // is done, however long the scan takes.
        EXPECT_EQ(models::settings::load_settings(dir.path()).size_on_disk, on);
        wait_for_scan(*app);
        ASSERT_NE(s.arena, nullptr);
        EXPECT_EQ(s.arena_basis, on ? models::size_basis::SizeBasis::OnDisk : models::size_basis::SizeBasis::Apparent);
        // One comparison serves both rounds. With the setting on, the file without blocks leaves
        // the root below 1 MiB, so the left side is true; with it off, the root has 64 MiB and the
        // left side is false.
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
    // Neither the open About box nor the shown page is a setting, so both actions must leave the
    // settings folder empty.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The menu items of the menu bar, by their action's name: the menu's title and the item.
std::map<QString, std::pair<QString, QAction*>> menu_items(Application& app) {
    std::map<QString, std::pair<QString, QAction*>> out;
    // A std::function, because a lambda stored in auto could not call itself by name. The title is
    // handed down unchanged, so an item in a submenu is filed under the title seen in the menu
    // bar.
    std::function<void(const QString&, QMenu*)> walk = [&](const QString& title, QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) {
                walk(title, a->menu());
            } else if (!a->isSeparator()) {
                // The object name is the key: of two items with the same name, the one visited
                // last remains.
                out[a->objectName()] = {title, a};
            }
        }
    };
    // Each entry of the menu bar must own a menu, since walk uses the pointer without a check.
    for (QAction* m : app.window->menuBar()->actions()) walk(m->text(), m->menu());
    return out;
}

TEST(Actions, MenusShowTheShortcutsAndTheColourModeAndRingDepth) {
    testing::TempDir dir;
    auto app = start_application(ScannerState({}, {}, {}, true), {dir.path(), false});
    const auto items = menu_items(*app);
    struct Case {
        const char* action;
        const char* menu;
        const char* text;
        QKeySequence shown;  // empty: no shortcut
    } cases[] = {
        {"OpenFolder", "File", "Open Folder…", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"Rescan", "File", "Rescan", QKeySequence(Qt::Key_F5)},
        {"FindDuplicatesAction", "File", "Find Duplicates", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"UpOneFolder", "Go", "Up One Folder", QKeySequence(Qt::Key_Backspace)},
        {"OpenSettings", "Kestrova", "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"AppQuit", "Kestrova", "Quit Kestrova", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"ShowAbout", "Kestrova", "About Kestrova", QKeySequence(Qt::Key_F1)},
        {"ColorByKind", "View", "By Kind", QKeySequence()},
        {"ColorBySize", "View", "By Size", QKeySequence()},
        {"RingDepthUp", "View", "More Rings", QKeySequence()},
        {"RingDepthDown", "View", "Fewer Rings", QKeySequence()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        auto it = items.find(QStringLiteral("view::") + c.action);
        // Fatal, because the lines below dereference the iterator.
        ASSERT_NE(it, items.end());
        EXPECT_EQ(it->second.first, c.menu);
        EXPECT_EQ(it->second.second->text(), c.text);
        // shortcut() gives only the first key of an action. Further keys are in shortcuts() and
        // are checked after the loop.
        EXPECT_EQ(it->second.second->shortcut(), c.shown);
    }
    // The second keys of the two-key actions.
    EXPECT_TRUE(
        items.at("view::Rescan").second->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_R)));
    EXPECT_TRUE(items.at("view::UpOneFolder")
                    .second->shortcuts()
                    .contains(QKeySequence(Qt::ALT | Qt::Key_Up)));

    // The colour mode's check marks follow the state whichever way it changes.
    QAction* by_kind = items.at("view::ColorByKind").second;
    QAction* by_size = items.at("view::ColorBySize").second;
    // Reads both items anew at each call, as (by kind, by size); exactly one of the two may be
    // true at a time.
    auto marks = [&] { return std::pair{by_kind->isChecked(), by_size->isChecked()}; };
    EXPECT_EQ(marks(), std::pair(false, true));
    trigger(*app, "ColorByKind");
    EXPECT_EQ(marks(), std::pair(true, false));
    trigger(*app, "ColorByKind");  // the checked item again: it stays checked
    EXPECT_EQ(marks(), std::pair(true, false));
    app->ctx->update([](ScannerState& s) { s.color_by_size = true; });
    settle();
    EXPECT_EQ(marks(), std::pair(false, true));
}

// A shown, active window over a scanned folder ("a" with a file, and a file beside it),
// centred on "a". The folder dialog only counts.
class Keys : public ::testing::Test {
  protected:
    // The order matters: the files must exist before the scan, the folder dialog must be replaced
    // before a key can open it, and the tree must be there before the path is set to "a". The
    // window comes last because Qt delivers shortcuts to an active window.
    Keys() {
        data_.mkdir("a");
        data_.data_file("a/x", 4000);
        data_.data_file("b", 100);
        app_ = start_application(ScannerState({}, {}, {}, true), {dir_.path(), false});
        // An empty answer stands for a cancelled dialog, so Ctrl+O changes nothing but the counter
        // and no real dialog blocks the test.
        view()->choose_folder = [this]() -> std::optional<std::string> {
            ++asked_;
            return std::nullopt;
        };
        runs::scan_run::start_scan(app_->ctx->scan_context(), data_.path());
        wait_for_scan(*app_);
        // One level below the scan root, so that going up has somewhere to go and shows as a
        // change of the path.
        app_->ctx->update([this](ScannerState& s) { s.current_path = data_ / "a"; });
        app_->window->show();
        app_->window->activateWindow();
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor. If the window does not become active, the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowActive(app_->window.get()));
        settle();
    }
    // A test may end while a rescan it started is still running. It is waited for here, while the
    // application and the scanned folder still exist.
    ~Keys() override { wait_for_scan(*app_); }

    ui::AppView* view() { return app_->window->view(); }
    const ScannerState& state() { return app_->ctx->state(); }
    // Without a target the key goes to the window, as if no particular widget were meant; tests
    // about focus name the widget that shall receive it first.
    void press(QKeyCombination key, QWidget* to = nullptr) {
        QTest::keyClick(to ? to : app_->window.get(), key.key(), key.keyboardModifiers());
        settle();
    }
    // Changes the state behind the actions' backs and returns after the views have had their
    // events, so that the next key meets enabled flags and widgets that fit the new state.
    void set(const std::function<void(ScannerState&)>& fn) {
        app_->ctx->update(fn);
        settle();
    }

    // Members are destroyed in reverse order: the application goes first, then the folders it
    // reads from and saves to.
    testing::TempDir dir_;
    testing::TempDir data_;
    std::unique_ptr<Application> app_;
    // How often the folder dialog was asked for; Ctrl+O leaves no other trace.
    int asked_ = 0;
};

struct ShortcutCase {
    // Names the case in failure messages and is also the key into the table of effects, where an
    // unknown label throws from at().
    const char* label;
    QKeyCombination key;
};

// Used in two tests with opposite expectations: each key acts in the plain window, and none acts
// while an overlay is open. A new shortcut added here also needs an entry in the effects map.
const ShortcutCase kShortcuts[] = {
    {"F5", Qt::Key_F5},
    {"Ctrl+R", Qt::CTRL | Qt::Key_R},
    {"Backspace", Qt::Key_Backspace},
    {"Alt+Up", Qt::ALT | Qt::Key_Up},
    {"Ctrl+D", Qt::CTRL | Qt::Key_D},
    {"Ctrl+,", Qt::CTRL | Qt::Key_Comma},
    {"F1", Qt::Key_F1},
    {"Ctrl+O", Qt::CTRL | Qt::Key_O},
};

TEST_F(Keys, EachShortcutDoesWhatItsMenuItemDoes) {
    using Check = std::function<bool(const ScannerState&, int asked)>;
    const std::string root = data_.path();
    // A scan of this small folder may be over before the key's events are: a rescan shows
    // as a scan running or as a newer scan time.
    decltype(state().scanned_at) scanned_before;
    // Captured by reference, because the loop stores a new scan time before each key is pressed.
    const Check rescans = [&scanned_before](const ScannerState& s, int) {
        return s.scanning || s.scanned_at != scanned_before;
    };
    const Check goes_up = [root](const ScannerState& s, int) { return s.current_path == root; };
    const std::map<std::string, Check> effects = {
        {"F5", rescans},
        {"Ctrl+R", rescans},
        {"Backspace", goes_up},
        {"Alt+Up", goes_up},
        {"Ctrl+D", [](const ScannerState& s, int) { return s.dedup_running || s.dedup_done; }},
        {"Ctrl+,",
         [](const ScannerState& s, int) { return s.page == models::state::Page::Settings; }},
        {"F1", [](const ScannerState& s, int) { return s.about_open; }},
        {"Ctrl+O", [](const ScannerState&, int asked) { return asked == 1; }},
    };
    // All cases share one window, so the loop undoes what earlier keys changed: the path, the
    // page, the About box and the dialog counter. The duplicate search flags are not reset; only
    // the Ctrl+D case looks at them, and it occurs once.
    for (const ShortcutCase& c : kShortcuts) {
        SCOPED_TRACE(c.label);
        // A rescan still running from the case before would make the rescan check true before the
        // key is pressed.
        wait_for_scan(*app_);
        asked_ = 0;
        set([&](ScannerState& s) {
            s.current_path = data_ / "a";
            s.page = models::state::Page::Chart;
            s.about_open = false;
        });
        scanned_before = state().scanned_at;
        // The effect must be absent before the key, otherwise the check after it would prove
        // nothing.
        ASSERT_FALSE(effects.at(c.label)(state(), asked_));
        press(c.key);
        EXPECT_TRUE(effects.at(c.label)(state(), asked_));
    }
}

TEST_F(Keys, ShortcutsWaitWhileAnOverlayIsOpenAndEscapeClosesIt) {
    const std::string a = data_ / "a";
    ui::folder_tree::FolderListView* outline = view()->main_page()->folders();
    // An overlay is described by how to open it and how to tell that it is open, so the same keys
    // can be tried against both. The functions read the live state at each call.
    struct Overlay {
        const char* name;
        std::function<void()> open;
        std::function<bool()> is_open;
    } overlays[] = {
        {"add target", [this] { set([](ScannerState& s) { s.add_target_open = true; }); },
         [this] { return state().add_target_open; }},
        {"row menu",
         [&] {
             // The Menu key opens the menu for a row of the outline, so the outline needs the
             // focus before the key is sent to it.
             outline->setFocus();
             press(Qt::Key_Menu, outline);
         },
         [&] { return outline->menu_target().has_value(); }},
    };
    for (const Overlay& o : overlays) {
        SCOPED_TRACE(o.name);
        o.open();
        ASSERT_TRUE(o.is_open());
        ASSERT_TRUE(view()->overlay_shown());
        // Nothing is reset between the keys, as no key may change anything. After each one the
        // effects of all the shortcuts are checked, not only its own, and the overlay must still
        // be open.
        for (const ShortcutCase& c : kShortcuts) {
            SCOPED_TRACE(c.label);
            press(c.key);
            EXPECT_FALSE(state().scanning);
            EXPECT_EQ(state().current_path, a);
            EXPECT_FALSE(state().dedup_running || state().dedup_done);
            EXPECT_EQ(state().page, models::state::Page::Chart);
            EXPECT_FALSE(state().about_open);
            EXPECT_EQ(asked_, 0);
            EXPECT_TRUE(o.is_open());
        }
        press(Qt::Key_Escape);
        EXPECT_FALSE(o.is_open());
        EXPECT_FALSE(view()->overlay_shown());
    }
    // Closed, the shortcuts act again.
    press(Qt::Key_Backspace);
    EXPECT_EQ(state().current_path, data_.path());
}

TEST_F(Keys, TextFieldsKeepTheirKeysAndTheSettingsPageKeepsBackspace) {
    const std::string a = data_ / "a";
    // A plain line edit placed on the page stands for a text field; as a child of the page it
    // receives keys within the same window as the shortcuts.
    auto* field = new QLineEdit(QStringLiteral("abc"), view()->main_page());
    field->show();
    field->setFocus();
    settle();
    press(Qt::Key_Backspace, field);
    EXPECT_EQ(field->text(), "ab");
    press(Qt::ALT | Qt::Key_Up, field);
    // Covers both keys before it: had either Backspace or Alt+Up gone up, the path would now be
    // the scan root and not "a".
    EXPECT_EQ(state().current_path, a);
    // Keys with Ctrl and function keys are no text keys: they act.
    press(Qt::Key_F1, field);
    EXPECT_TRUE(state().about_open);
    // The field must be gone before the next part, in which the settings page and not a text field
    // has to keep Backspace and Alt+Up from going up.
    delete field;
    set([](ScannerState& s) {
        s.about_open = false;
        s.page = models::state::Page::Settings;
    });
    press(Qt::Key_Backspace);
    press(Qt::ALT | Qt::Key_Up);
    EXPECT_EQ(state().current_path, a);
    EXPECT_EQ(state().page, models::state::Page::Settings);
}

TEST_F(Keys, WithoutATreeTheTreeActionsAreDisabledAndInert) {
    set([](ScannerState& s) {
        s.arena.reset();
        s.scan_root.reset();
        s.current_path.reset();
    });
    for (const char* name : {"Rescan", "UpOneFolder", "FindDuplicatesAction"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(
            app_->actions_owner->findChild<QAction*>(QString("view::") + name)->isEnabled());
    }
    // A disabled action must also ignore its key, so the keys of the same three actions are
    // pressed.
    for (QKeyCombination key : {QKeyCombination(Qt::Key_F5), QKeyCombination(Qt::Key_Backspace),
                                QKeyCombination(Qt::CTRL | Qt::Key_D)}) {
        press(key);
        EXPECT_FALSE(state().scanning);
        EXPECT_FALSE(state().dedup_running || state().dedup_done);
    }
    // While a walk runs no other one starts from the keys.
    set([](ScannerState& s) { s.scanning = true; });
    EXPECT_FALSE(app_->actions_owner->findChild<QAction*>("view::OpenFolder")->isEnabled());
    press(Qt::CTRL | Qt::Key_O);
    // The flag was set by hand and no scan will ever clear it. It is reset right after this check,
    // since the destructor would otherwise wait its full minute and then fail.
    EXPECT_EQ(asked_, 0);
    set([](ScannerState& s) { s.scanning = false; });
}

// The chart shares the outline's cursor: keys given to it move the outline's.
TEST_F(Keys, TheChartGivesItsKeysToTheOutline) {
    set([this](ScannerState& s) { s.current_path = data_.path(); });
    // At the scan root there is nothing above.
    EXPECT_FALSE(app_->actions_owner->findChild<QAction*>("view::UpOneFolder")->isEnabled());
    ui::sunburst::SunburstCanvasView* chart = view()->main_page()->canvas();
    ui::folder_tree::FolderListView* outline = view()->main_page()->folders();
    chart->setFocus();
    settle();
    press(Qt::Key_Down, chart);
    ASSERT_EQ(outline->cursor(), std::optional<size_t>(0));
    EXPECT_EQ(state().selected_path, data_ / "a");
    // The chart keeps the focus; the outline marks the cursor's line all the same.
    EXPECT_TRUE(chart->hasFocus());
    QWidget* line = outline->findChild<QWidget*>("fr-0");
    const QColor hover = ui::theme_palette(state().light).hover_bg;
    // One pixel, halfway across the line and one row below its top edge, is compared with the
    // theme's hover colour.
    EXPECT_EQ(line->grab().toImage().pixelColor(line->width() / 2, 1), hover);
    // A selection made elsewhere takes the mark away.
    set([this](ScannerState& s) { s.selected_path = data_ / "b"; });
    EXPECT_NE(line->grab().toImage().pixelColor(line->width() / 2, 1), hover);
    // The next key starts from there.
    press(Qt::Key_Up, chart);
    EXPECT_EQ(outline->cursor(), std::optional<size_t>(1));
    EXPECT_EQ(state().selected_path, data_ / "b");
    press(Qt::Key_Up, chart);
    press(Qt::Key_Return, chart);
    EXPECT_EQ(state().current_path, data_ / "a");
}

TEST_F(Keys, PageButtonsShowTheFocusRingInBothThemes) {
    // Counts the pixel rows that hold at least one pixel of exactly the ring's colour; the break
    // keeps a row from counting twice.
    auto ring_rows = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        int rows = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (img.pixelColor(x, y) == ui::kFocusRing) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        set([&](ScannerState& s) { s.light = light; });
        for (const char* name :
             {"toolbar-rescan", "add-target", "theme-switch", "selection-reveal"}) {
            SCOPED_TRACE(name);
            auto* button = view()->findChild<QWidget*>(name);
            ASSERT_NE(button, nullptr);
            button->setFocus();
            settle();
            // Two sides of the ring run from top to bottom.
            EXPECT_GT(ring_rows(button), button->height() / 2);
            // Moving the focus to the chart must remove the ring completely, which also shows that
            // the colour is not part of the button's normal look.
            view()->main_page()->canvas()->setFocus();
            settle();
            EXPECT_EQ(ring_rows(button), 0);
        }
    }
}

TEST_F(Keys, TabWalksThePageInReadingOrder) {
    const std::vector<std::string> order = {
        "toolbar-rescan",
        "toolbar-reveal",
        "toolbar-find-duplicates",
        "toolbar-compare",
        "add-target",
        "folder-card",
        "folder-list",
        "folder-back",
        "theme-switch",
        "sunburst-canvas",
        "bin-queue-menu-button",
        "selection-reveal",
        "ages-year/0",  // the tree's files, all of unknown age: one year row
    };
    view()->findChild<QWidget*>("toolbar-rescan")->setFocus();
    settle();
    std::vector<std::string> walked;
    for (size_t i = 0; i < order.size(); ++i) {
        // The name is noted before Tab is pressed, so the first entry is the starting widget. Some
        // widget must hold the focus at every step, as the pointer is used unchecked.
        walked.push_back(QApplication::focusWidget()->objectName().toStdString());
        press(Qt::Key_Tab, QApplication::focusWidget());
    }
    // Thirteen names lead to thirteen presses of Tab, and this last reading makes the fourteenth
    // entry, which must be the start again.
    walked.push_back(QApplication::focusWidget()->objectName().toStdString());
    // Around once, back to the start; Shift+Tab from there goes to the end.
    std::vector<std::string> expected = order;
    expected.push_back(order.front());
    EXPECT_EQ(walked, expected);
    press(Qt::SHIFT | Qt::Key_Tab, QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), order.back());
}

// The rule on its own, without a window: Backspace and Alt+Up belong to a text field, F5 and the
// Ctrl combinations do not. The same split is seen with a real field in the Keys test about text
// fields.
TEST(Actions, TextEditingKeysAreThoseWithoutCtrlExceptFunctionKeys) {
    struct Case {
        QKeySequence key;
        bool text;
    } cases[] = {
        {QKeySequence(Qt::Key_Backspace), true},
        {QKeySequence(Qt::ALT | Qt::Key_Up), true},
        {QKeySequence(Qt::Key_F5), false},
        {QKeySequence(Qt::CTRL | Qt::Key_R), false},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toString().toStdString());
        EXPECT_EQ(actions::text_editing_key(c.key), c.text);
    }
}

}  // namespace
}  // namespace kestrova::app
