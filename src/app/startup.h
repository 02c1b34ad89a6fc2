// The application's start-up callback and its main window.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "core/live/fs_watch.h"
#include "core/utils/volume_watcher.h"

namespace kestrova::app {

namespace ui {
class AppView;
}

// The main window: the menu bar and the root view.
class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(AppContext& ctx, QObject* actions_owner);
    ui::AppView* view() const { return view_; }

  protected:
    // Remembers the window's size in the settings, for the next start.
    void closeEvent(QCloseEvent* event) override;

  private:
    AppContext& ctx_;
    ui::AppView* view_;
    std::optional<bool> themed_light_;
    std::string menus_locale_;  // the language the menus were last written in
};

// Makes the window's font explicit: a Latin and Cyrillic face, then the Arabic and the
// simplified Chinese faces Debian installs, so that every interface language renders the same
// on every machine whatever other font packages are present.
void install_fonts();

// Where the window opens in a screen's available area (in device-independent pixels, without
// panels and docks): the size it had when last closed (remembered), else 1240 x 760; less
// where the area is smaller; centred in it.
QRect initial_window_geometry(const QRect& available, std::optional<QSize> remembered = std::nullopt);

// Opens the main window at initial_window_geometry on the primary screen, titled "Kestrova",
// with the menus built from the actions registered under actions_owner.
MainWindow* open_main_window(AppContext& ctx, QObject* actions_owner);

// What the start-up callback started. Destroying it stops the background services.
struct Application {
    std::unique_ptr<AppContext> ctx;
    std::shared_ptr<utils::volume_watcher::RefreshChannel> volume_signals;
    std::shared_ptr<live::fs_watch::Manager> fs_watch;
    std::unique_ptr<QObject> actions_owner;  // parent of the "view::" actions
    std::unique_ptr<MainWindow> window;
};

struct StartOptions {
    // Where settings changes are written; empty: the application-support folder.
    std::string settings_dir;
    // Start the volume watcher and the file-system change manager (tests may leave them out).
    bool background_services = true;
};

// What `kestrova PATH` does with its argument: a regular file (a saved scan or an ncdu/gdu
// export) is opened and shown; a remote target (ssh://host/path, host:/path with no local
// file of that name) is scanned on its machine; anything else is scanned.
void open_path_argument(ui::AppView& view, const std::string& path);

// The start-up callback: installs the state (settings, volumes, cloud accounts, the access
// probe) and an empty scan cache, starts the volume watcher, the file-system change manager
// and the updater, registers the actions, sets the menus and opens the main window.
std::unique_ptr<Application> start_application(models::state::ScannerState state,
                                               const StartOptions& options = {});

}  // namespace kestrova::app
