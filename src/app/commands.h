// The work of the application-wide actions, callable without their QActions: the menus and
// shortcuts (app/actions) and the buttons of the pages run the same functions. Every one runs on
// the user-interface thread, changes the state through the context (settings that change are
// saved at once) and redraws.
//
// This module knows the context and the core only, never the views, so that the pages can
// call it while the actions, which wire the window's views, sit above both.
#pragma once

namespace kestrova::app {
class AppContext;
}

namespace kestrova::app::commands {

void app_quit(AppContext& ctx);
void show_about(AppContext& ctx);
void check_for_updates(AppContext& ctx);
void open_settings(AppContext& ctx);
void toggle_theme(AppContext& ctx);
void color_by_kind(AppContext& ctx);
void color_by_size(AppContext& ctx);
void color_by_age(AppContext& ctx);
void ring_depth_up(AppContext& ctx);
void ring_depth_down(AppContext& ctx);
void fast_ntfs_scan(AppContext& ctx);
// Flips the size basis setting (sizes on disk or apparent sizes); a shown local tree of the
// other basis is replaced from the cache or rescanned.
void toggle_size_on_disk(AppContext& ctx);

}  // namespace kestrova::app::commands
