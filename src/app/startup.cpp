/*
 * Builds the application's long-lived objects in dependency order and opens the main window over
 * them. start_application makes the context first, then the history hook, the optional background
 * services and the actions, and last the window, which turns those actions into menus and
 * shortcuts. The window listens to the context's changed signal and touches its menu bar only when
 * the theme or language differs from the one last applied. Its size makes a round trip through the
 * settings: closeEvent stores it and open_main_window reads it back at the next start.
 */
#include "app/startup.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <algorithm>

#include "app/actions.h"
#include "app/assets.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/pages/view.h"
#include "app/updater.h"
#include "core/i18n/catalog.h"
#include "core/history/history.h"
#include "core/models/settings.h"
#include "core/remote/target.h"
#include "core/runs/open_scan_run.h"
#include "core/runs/volume_refresh.h"
#include "core/utils/paths.h"

namespace kestrova::app {

// The actions must already be registered as direct children of actions_owner. The connections
// below keep that raw pointer, so the owner has to outlive the window.
MainWindow::MainWindow(AppContext& ctx, QObject* actions_owner) : ctx_(ctx) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Kestrova"));
    setWindowIcon(assets::icon("icons/kestrova-icon.svg"));
    setMinimumSize(ui::metrics::window::kMinimumWidth, ui::metrics::window::kMinimumHeight);
    actions::install_menus(menuBar(), actions_owner);
    menus_locale_ = i18n::current_locale();
    // Attached to the window itself, the actions keep their shortcuts without depending on a menu
    // that holds them.
    for (QAction* a : actions_owner->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        addAction(a);
    view_ = new ui::AppView(ctx, this);
    setCentralWidget(view_);
    actions::connect_window_actions(actions_owner, *view_);
    // The menu bar follows the window's theme.
    auto theme = [this, &ctx] {
        bool light = ctx.state().light;
        // themed_light_ starts empty, which equals neither true nor false, so the first call
        // applies a style whichever theme is set.
        if (themed_light_ == light) return;
        themed_light_ = light;
        const ui::Palette& c = ui::theme_palette(light);
        menuBar()->setStyleSheet(
            QStringLiteral("QMenuBar { background: %1; color: %2; border-bottom: 1px solid %3; }"
                           "QMenuBar::item:selected { background: %4; }"
                           "QMenu { background: %1; color: %2; border: 1px solid %3; }"
                           "QMenu::item:selected { background: %4; }"
                           "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }")
                .arg(c.root_bg.name(), c.text.name(), c.border.name(), c.hover_bg.name()));
    };
    // Run once by hand, because the signal only reports later changes.
    theme();
    connect(&ctx, &AppContext::changed, this, theme);
    // The menus follow the interface language.
    connect(&ctx, &AppContext::changed, this, [this, actions_owner] {
        if (i18n::current_locale() == menus_locale_) return;
        menus_locale_ = i18n::current_locale();
        actions::install_menus(menuBar(), actions_owner);
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const QSize now = size();
    ctx_.update([&](models::state::ScannerState& s) {
        const std::pair<uint32_t, uint32_t> remembered{static_cast<uint32_t>(now.width()),
                                                       static_cast<uint32_t>(now.height())};
        // An unchanged size skips the write to disk.
        if (s.settings.window_size == remembered) return;
        s.settings.window_size = remembered;
        models::settings::save_settings(s.settings, ctx_.settings_dir());
    });
    QMainWindow::closeEvent(event);
}

void install_fonts() {
    QFont f = QApplication::font();
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("Noto Sans Arabic"), QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(f);
}

// Each side is limited on its own: a remembered 1600 x 700 in a 1280 x 720 area at the origin
// becomes 1280 x 700, placed at (0, 10). The lower bound of 1 keeps an empty area from forcing a
// zero or negative size.
QRect initial_window_geometry(const QRect& available, std::optional<QSize> remembered) {
    namespace m = ui::metrics::window;
    const QSize wanted = remembered ? *remembered : QSize(m::kInitialWidth, m::kInitialHeight);
    // A small screen (a 768 px laptop, a scaled high-density one) takes the window whole,
    // title bar and bottom edge on it; the frame is the window manager's and not counted.
    const QSize size(std::min(wanted.width(), std::max(1, available.width())),
                     std::min(wanted.height(), std::max(1, available.height())));
    QRect r(QPoint(), size);
    r.moveCenter(available.center());
    return r;
}

MainWindow* open_main_window(AppContext& ctx, QObject* actions_owner) {
    auto* w = new MainWindow(ctx, actions_owner);
    namespace m = ui::metrics::window;
    QRect area(0, 0, m::kInitialWidth, m::kInitialHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    std::optional<QSize> remembered;
    if (const auto& saved = ctx.state().settings.window_size) {
        remembered = QSize(static_cast<int>(saved->first), static_cast<int>(saved->second));
    }
    const QRect r = initial_window_geometry(area, remembered);
    w->resize(r.size());
    w->move(r.topLeft());
    w->show();
    return w;
}

void open_path_argument(ui::AppView& view, const std::string& path) {
    // Tested first, so an existing scan file wins even when its name reads like a remote target.
    if (runs::open_scan_run::is_scan_file(path)) {
        view.open_scan_file(path);
    } else if (remote::target::looks_remote(path) && remote::target::parse(path)) {
        view.start_remote_scan(path);
    } else {
        // Text that looks remote but does not parse also ends here, as a local path.
        view.start_scan(path);
    }
}

std::unique_ptr<Application> start_application(models::state::ScannerState state,
                                               const StartOptions& options) {
    auto app = std::make_unique<Application>();
    std::string dir = options.settings_dir.empty() ? utils::support_dir() : options.settings_dir;
    app->ctx = std::make_unique<AppContext>(std::move(state), dir);
    AppContext& ctx = *app->ctx;
    runs::scan_run::ScanHooks hooks;
    // The history folder is worked out once and held by value, since the hook outlives this
    // function's locals.
    hooks.record = [history = history::history_dir(dir)](std::shared_ptr<const models::node::NodeArena> tree,
                                                          std::string root, uint64_t seconds,
                                                          models::size_basis::SizeBasis basis) {
        history::record_async(std::move(tree), std::move(root), seconds, basis, history);
    };
    ctx.set_scan_hooks(std::move(hooks));
    if (options.background_services) {
        // Started before the volume refresh, which is handed this channel. With services off,
        // volume_signals and fs_watch stay null.
        app->volume_signals = utils::volume_watcher::start_volume_watcher();
        runs::volume_refresh::start(ctx.state(), app->volume_signals, ctx.ui());
        app->fs_watch = live::fs_watch::start_manager({ctx.state(), ctx.ui()});
        kestrova_updater_start();
    }
    app->actions_owner = std::make_unique<QObject>();
    app->actions_owner->setObjectName(QStringLiteral("kestrova-actions"));
    // Has to precede the window, whose constructor collects the actions found under the owner.
    actions::register_actions(ctx, app->actions_owner.get());
    // The window has no parent, so Application owns it. As the last member it is destroyed first,
    // while the actions and the context it refers to still exist.
    app->window.reset(open_main_window(ctx, app->actions_owner.get()));
    return app;
}

}  // namespace kestrova::app
