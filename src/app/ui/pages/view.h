// The root view of the main window: the page it shows, the overlays above it, and the window
// actions that need the window (the folder chooser, scans started from the page).
//
// The view keeps nothing that ScannerState holds: on every redraw of the context it reads the
// state again and brings its children up to date.
//
// The pages (this folder): this root view, the main page (main_page.h) with the sidebar's
// scan targets (volumes.h, volumes_card.h) and the first-start page that stands in for the
// chart while nothing is scanned (first_start.h), and the settings page (settings_page.h).
// The main page lays out the outline, the chart, the queue and the panels; the root view puts
// the modals above the pages, and the parts that need the window (folder chooser, scans,
// reveal, the queue menu) reach it here. The pages never include the actions: the start-up wires them
// to this view, and the buttons that share their work call app/commands.
#pragma once

#include <QPoint>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "core/runs/remote_scan_run.h"

class QShortcut;
class QStackedWidget;

namespace kestrova::app::ui {

class MainPage;
class SettingsPage;
namespace modals {
class OverlayLayer;
}

class AppView final : public QWidget {
    Q_OBJECT
  public:
    explicit AppView(AppContext& ctx, QWidget* parent = nullptr);
    ~AppView() override;

    AppContext& context() { return ctx_; }

    // Opens path: from the scan cache when it holds it, else by a new scan.
    void start_scan(const std::string& path);
    // Scans path anew whatever the cache holds (Rescan).
    void start_fresh_scan(const std::string& path);
    // Asks for one folder with the desktop's folder dialog and scans it; cancel does nothing.
    void prompt_for_directory();
    // Opens a saved scan or an ncdu/gdu export (read on its own thread, shown as a snapshot).
    void open_scan_file(const std::string& file);
    // Asks for one file with the desktop's file dialog and opens it; cancel does nothing.
    void prompt_for_scan_file();
    // Asks for one folder and adds it to the duplicate finder's ignored folders.
    void prompt_for_ignore_folder();
    // Shows path in the desktop's file manager; nothing for a tree read from a file.
    void reveal(const std::string& path);
    // Scans a folder on another machine over ssh and shows it as a snapshot; a text that is no
    // target (remote::target::parse) does nothing. One run at a time: nothing while a scan runs.
    void start_remote_scan(const std::string& target);
    void start_remote_scan(const remote::target::Target& target);
    // Ends the running remote scan (Cancel, Escape); false when none runs.
    bool cancel_remote_scan();
    // The seams of the remote runs (the settings folder is the context's); tests replace the
    // scanner or the askpass program.
    runs::remote_scan_run::RemoteHooks remote_hooks;

    // Window colour last applied (#1A1815 dark, #F9F5EE light) and its theme; unset before
    // the first redraw.
    std::optional<bool> applied_light() const { return applied_light_; }

    // The small menu of the reclaim queue is open.
    bool queue_menu_open = false;
    // When the view was created: the time origin of the queue zone's pulse.
    std::chrono::steady_clock::time_point started_at() const { return started_at_; }

    // Where the queue menu hangs: the top right corner of the queue's menu button, in view
    // coordinates.
    QPoint queue_menu_anchor() const;

    // How the folder dialog is asked, replaceable by tests: returns the chosen folder or none.
    std::function<std::optional<std::string>()> choose_folder;
    // How the scan-file dialog is asked, replaceable by tests: the chosen file or none.
    std::function<std::optional<std::string>()> choose_scan_file;

    MainPage* main_page() const { return main_page_; }
    // Whether a modal or popover is shown over the page now, the outline's row menu included
    // (an overlay whose state waits for the main page to return is not shown).
    bool overlay_shown() const;
    // Closes the top one of them, as its Cancel or close control would (Escape); false when
    // none is shown.
    bool close_top_overlay();

  protected:
    void resizeEvent(QResizeEvent* e) override;
    // One regular file dropped from outside opens as a scan file; the window's own path
    // drags (their private type) stay with the queue.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

    // Tab on the main page walks its controls in reading order: the top bar, then each
    // column (sidebar, chart, right column, mirrored in Arabic) from top to bottom.
    bool focusNextPrevChild(bool next) override;

  private:
    void sync();

    AppContext& ctx_;
    QStackedWidget* pages_ = nullptr;
    MainPage* main_page_ = nullptr;
    SettingsPage* settings_page_ = nullptr;
    modals::OverlayLayer* overlays_ = nullptr;
    QShortcut* escape_ = nullptr;
    std::optional<bool> applied_light_;
    std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();
};

}  // namespace kestrova::app::ui
