// The application-wide actions, registered as QActions named "view::" + the action's name,
// and the menus that show some of them. Every handler runs on the user-interface thread,
// changes the state through the context (settings that change are saved at once) and
// redraws.
#pragma once

#include <QList>
#include <QObject>
#include <functional>

class QAction;
class QMenuBar;

namespace kestrova::app {
class AppContext;
}

namespace kestrova::app::actions {

// The handlers, callable directly (buttons of the page use them too).
void app_quit(AppContext& ctx);
void show_about(AppContext& ctx);
void check_for_updates(AppContext& ctx);
void open_settings(AppContext& ctx);
void toggle_theme(AppContext& ctx);
void color_by_kind(AppContext& ctx);
void color_by_size(AppContext& ctx);
void ring_depth_up(AppContext& ctx);
void ring_depth_down(AppContext& ctx);
void fast_ntfs_scan(AppContext& ctx);
// Flips the size basis setting (sizes on disk or apparent sizes); a shown local tree of the
// other basis is replaced from the cache or rescanned.
void toggle_size_on_disk(AppContext& ctx);

// Creates one QAction per action, children of owner, named "view::AppQuit" and so on (no
// shortcuts). BackFromSettings, FindDuplicatesAction and RevealInFinderAction are declared
// with the others but do nothing: their controls call the work directly. OpenScan is wired
// by the main window, whose view asks for the file.
QList<QAction*> register_actions(AppContext& ctx, QObject* owner);

// The menu bar: "Kestrova" (About, Settings…, Check for Updates…, Quit) and "View" (Toggle
// Light/Dark, the checkable Size on Disk), built from the registered actions found under owner.
void install_menus(QMenuBar* bar, QObject* owner);

}  // namespace kestrova::app::actions
