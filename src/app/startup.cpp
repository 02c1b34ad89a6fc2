#include "app/startup.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "app/actions.h"
#include "app/assets.h"
#include "app/ui/view.h"
#include "app/updater.h"
#include "core/runs/volume_refresh.h"
#include "core/utils/paths.h"

namespace kestrova::app {

MainWindow::MainWindow(AppContext& ctx, QObject* actions_owner) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Kestrova"));
    setWindowIcon(assets::icon("icons/kestrova-icon.svg"));
    actions::install_menus(menuBar(), actions_owner);
    for (QAction* a : actions_owner->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        addAction(a);
    view_ = new ui::AppView(ctx, this);
    setCentralWidget(view_);
}

MainWindow* open_main_window(AppContext& ctx, QObject* actions_owner) {
    auto* w = new MainWindow(ctx, actions_owner);
    w->resize(1240, 760);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(1240 / 2, 760 / 2));
    }
    w->show();
    return w;
}

std::unique_ptr<Application> start_application(models::state::ScannerState state,
                                               const StartOptions& options) {
    auto app = std::make_unique<Application>();
    std::string dir = options.settings_dir.empty() ? utils::support_dir() : options.settings_dir;
    app->ctx = std::make_unique<AppContext>(std::move(state), dir);
    AppContext& ctx = *app->ctx;
    if (options.background_services) {
        app->volume_signals = utils::volume_watcher::start_volume_watcher();
        runs::volume_refresh::start(ctx.state(), app->volume_signals, ctx.ui());
        app->fs_watch = utils::fs_watch::start_manager({ctx.state(), ctx.ui()});
        kestrova_updater_start();
    }
    app->actions_owner = std::make_unique<QObject>();
    app->actions_owner->setObjectName(QStringLiteral("kestrova-actions"));
    actions::register_actions(ctx, app->actions_owner.get());
    app->window.reset(open_main_window(ctx, app->actions_owner.get()));
    return app;
}

}  // namespace kestrova::app
