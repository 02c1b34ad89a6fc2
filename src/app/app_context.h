// The window's hold on the application state.
//
// The one live ScannerState and ScanCache sit here, on the user-interface thread. Every change
// goes through update(), which runs the mutation and then asks every window to redraw; views
// connect to changed() and read the state again. Redraw requests are merged: many requests in
// one turn of the event loop give one changed() signal.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "core/models/cache.h"
#include "core/models/state.h"
#include "core/runs/connect_run.h"
#include "core/runs/delete_run.h"
#include "core/runs/scan_run.h"
#include "core/runs/ui.h"

namespace kestrova::app {

class AppContext;

// The Qt side of what core code asks of the window: redraws go through the context, tasks
// become single-shot timers on the user-interface thread.
class QtUi final : public QObject, public runs::ui::Ui {
    Q_OBJECT
  public:
    explicit QtUi(AppContext& ctx);
    void redraw() override;
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool window_active() const override;

  private:
    AppContext& ctx_;
};

class AppContext final : public QObject {
    Q_OBJECT
  public:
    // settings_dir: where settings changes are written (the application-support folder).
    AppContext(models::state::ScannerState state, std::string settings_dir,
               QObject* parent = nullptr);
    ~AppContext() override;

    models::state::ScannerState& state() { return state_; }
    const models::state::ScannerState& state() const { return state_; }
    models::cache::ScanCache& cache() { return cache_; }
    runs::ui::Ui& ui() { return *ui_; }
    const std::string& settings_dir() const { return settings_dir_; }

    // What scan runs started from the window work on. Tests replace the hooks (a worker
    // that needs no disk, no saver).
    runs::scan_run::ScanContext scan_context() { return {state_, cache_, *ui_, scan_hooks_}; }
    void set_scan_hooks(runs::scan_run::ScanHooks hooks) { scan_hooks_ = std::move(hooks); }
    // What batch deletions started from the window work on; tests replace the hooks.
    runs::delete_run::DeleteContext delete_context() { return {state_, *ui_, delete_hooks_}; }
    void set_delete_hooks(runs::delete_run::DeleteHooks hooks) { delete_hooks_ = std::move(hooks); }

    // What the cloud actions started from the window (sign-in, account cards, cloud scans and
    // previews) work on; tests replace the hooks (a fake provider, an opener, a key store).
    runs::connect_run::CloudActionContext cloud_context() {
        return {{scan_context(), cloud_scan_hooks_}, cloud_hooks_};
    }
    void set_cloud_scan_hooks(runs::cloud_scan_run::CloudScanHooks hooks) { cloud_scan_hooks_ = std::move(hooks); }
    void set_cloud_hooks(runs::connect_run::CloudActionHooks hooks) { cloud_hooks_ = std::move(hooks); }

    // Runs fn on the state, then requests a redraw.
    void update(const std::function<void(models::state::ScannerState&)>& fn);
    // Asks every window to repaint from the state (merged with other requests in this turn).
    void redraw();

  Q_SIGNALS:
    void changed();

  private:
    models::state::ScannerState state_;
    models::cache::ScanCache cache_;
    std::string settings_dir_;
    std::unique_ptr<QtUi> ui_;
    runs::scan_run::ScanHooks scan_hooks_;
    runs::delete_run::DeleteHooks delete_hooks_;
    runs::cloud_scan_run::CloudScanHooks cloud_scan_hooks_;
    runs::connect_run::CloudActionHooks cloud_hooks_;
    bool redraw_pending_ = false;
};

}  // namespace kestrova::app
