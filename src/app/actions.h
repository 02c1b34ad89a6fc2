// The application-wide actions, registered as QActions named "view::" + the action's name,
// and the menus that show some of them. Every handler runs on the user-interface thread,
// changes the state through the context (settings that change are saved at once) and
// redraws.
//
// The actions sit above the window's views: they wire the window's own actions to the root
// view and its main page. The views never include this module; what their buttons share with
// the actions is in app/commands.
#pragma once

#include <QList>
#include <QObject>
#include <functional>

#include "app/commands.h"

class QAction;
class QKeySequence;
class QMenuBar;

namespace kestrova::app {
class AppContext;
namespace ui {
class AppView;
}
}  // namespace kestrova::app

namespace kestrova::app::actions {

// The handlers, callable directly: their work is the commands module's, which the pages call
// too without knowing the actions.
using commands::app_quit;
using commands::check_for_updates;
using commands::color_by_age;
using commands::color_by_kind;
using commands::color_by_size;
using commands::fast_ntfs_scan;
using commands::open_settings;
using commands::ring_depth_down;
using commands::ring_depth_up;
using commands::show_about;
using commands::toggle_size_on_disk;
using commands::toggle_theme;

// Creates one QAction per action, children of owner, named "view::AppQuit" and so on, with
// their keyboard shortcuts. BackFromSettings and RevealInFinderAction are declared with the
// others but do nothing: their controls call the work directly. OpenFolder, OpenScan, Rescan,
// UpOneFolder and FindDuplicatesAction act on the window: connect_window_actions gives them
// their work. Rescan, UpOneFolder and FindDuplicatesAction are enabled only while they have
// something to act on (a shown tree; a folder above the chart's; no search running),
// OpenFolder and OpenScan only while no scan runs, the ring depth steps only within their
// range; ColorByKind, ColorBySize and ColorByAge carry a check mark that follows the colour
// mode.
QList<QAction*> register_actions(AppContext& ctx, QObject* owner);

// Connects the window's actions under owner to view: OpenFolder asks for a folder to scan,
// Rescan and FindDuplicatesAction do what the toolbar's buttons do, UpOneFolder what a click
// in the chart's centre does. Their shortcuts, and all others, are held back while an
// overlay is shown over the window (Escape closes it instead) and, for keys that edit text
// (those without Ctrl, except function keys), while a text field has the focus.
void connect_window_actions(QObject* owner, ui::AppView& view);

// Whether key edits text in a text field that has the focus: a shortcut of it waits.
bool text_editing_key(const QKeySequence& key);

// The menu bar, built from the registered actions found under owner: "Kestrova" (About,
// Settings…, Check for Updates…, Quit), "File" (Open Folder…, Rescan, Find Duplicates),
// "View" (Toggle Light/Dark, the checkable Size on Disk, the colour mode, the ring depth) and
// "Go" (Up One Folder), in the current language. Items show their shortcuts. Called again, it
// replaces the menus it made before (a change of language).
void install_menus(QMenuBar* bar, QObject* owner);

}  // namespace kestrova::app::actions
