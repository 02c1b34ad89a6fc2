// The modals of the main window, each built into page, an empty full-window layer of its
// own (OverlayLayer makes and removes it). Their buttons change the state through the context;
// the layer rebuilds or removes them on the next redraw.
#pragma once

#include <QPoint>
#include <QWidget>

#include "app/app_context.h"

namespace kestrova::app::ui {
class AppView;
}

namespace kestrova::app::ui::modals {

// The product's web site, offered by the About modal.
inline constexpr char kProductSite[] = "https://kestrova.app";

// About: icon, name and version, tagline, the three features, the web site, "Close" and a
// corner "×" (both clear about_open). A click beside it does nothing.
void build_about(QWidget* page, AppContext& ctx);

// Add scan target: "Choose Folder…" clears add_target_open, then asks for a folder through
// view.prompt_for_directory() once the modal is gone; "Cancel" and a click beside the box
// clear add_target_open.
void build_add_target(QWidget* page, AppContext& ctx, AppView& view);

// "Scan a remote folder": the host and path fields, the recent targets (settings'
// remote_targets, each a button that fills the fields) and "Scan", which starts the remote scan
// of the fields' target (view.start_remote_scan) or shows why they name none; "Cancel" and a
// click beside the box clear remote_dialog_open.
void build_remote_dialog(QWidget* page, AppContext& ctx, AppView& view);

// The add-target dialog also offers "Scan a remote folder…" (it opens that dialog) and one sign-in button per cloud provider ("+ Dropbox", or
// "Connecting to Dropbox…" while its sign-in runs) and shows the last sign-in's failure.

// "Disconnect <provider>?" for pending_disconnect: "Disconnect" removes the account
// (connect_run::confirm_disconnect), "Cancel" and a click beside the box only close it.
void build_disconnect(QWidget* page, AppContext& ctx);

// The popover of a cloud account card at account_menu's position: "View files online" opens
// its address and closes it; a click outside closes it.
void build_account_menu(QWidget* page, AppContext& ctx);

// "Remove n items — size?" with a text telling its two choices apart, its first items (each path
// shortened from the start, with its size) and "+ n more…"; "Move to Trash" and "Delete
// permanently" start the batch of the whole queue, "Cancel" and a click beside the box clear
// confirm_queue_delete.
void build_confirm_delete(QWidget* page, AppContext& ctx);

// The queue menu, anchored above anchor (page coordinates of the menu button's top right):
// "Clear" empties the queue, "Delete all" opens the confirmation (disabled while a batch runs
// or the queue is empty). A click outside closes it.
void build_queue_menu(QWidget* page, AppContext& ctx, AppView& view, QPoint anchor);

}  // namespace kestrova::app::ui::modals
