#include "app/actions.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <cstdio>
#include <cstdlib>

#include "app/app_context.h"
#include "app/updater.h"
#include "core/models/settings.h"
#include "core/runs/threads.h"

namespace kestrova::app::actions {

namespace settings = models::settings;
using models::state::ScannerState;

void app_quit(AppContext&) { QApplication::quit(); }

void show_about(AppContext& ctx) {
    ctx.update([](ScannerState& s) { s.about_open = true; });
}

void check_for_updates(AppContext&) { kestrova_updater_check_now(); }

void open_settings(AppContext& ctx) {
    ctx.update([](ScannerState& s) { s.page = models::state::Page::Settings; });
}

void toggle_theme(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::toggle_theme(s.settings, ctx.settings_dir());
        s.light = s.settings.light_mode;
    });
}

void color_by_kind(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::set_color_by_size(s.settings, false, ctx.settings_dir());
        s.color_by_size = false;
    });
}

void color_by_size(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::set_color_by_size(s.settings, true, ctx.settings_dir());
        s.color_by_size = true;
    });
}

// The view's depth decides; the saved value follows it.
void ring_depth_up(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        if (s.ring_depth > settings::RING_DEPTH_MAX - 1) return;
        s.ring_depth += 1;
        s.settings.ring_depth = s.ring_depth;
        settings::save_settings(s.settings, ctx.settings_dir());
    });
}

void ring_depth_down(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        if (s.ring_depth < settings::RING_DEPTH_MIN + 1) return;
        s.ring_depth -= 1;
        s.settings.ring_depth = s.ring_depth;
        settings::save_settings(s.settings, ctx.settings_dir());
    });
}

void toggle_size_on_disk(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::set_size_on_disk(s.settings, !s.settings.size_on_disk, ctx.settings_dir());
    });
    runs::scan_run::follow_size_basis(ctx.scan_context());
}

// Reading an NTFS master file table is another platform's facility: here the job is empty
// and only the redraw at its end remains.
void fast_ntfs_scan(AppContext& ctx) {
    runs::ui::Ui* ui = &ctx.ui();
    auto err = runs::threads::spawn_named("kestrova-ntfs", [ui] {
        ui->schedule(std::chrono::milliseconds{0}, [ui] { ui->redraw(); });
    });
    if (err) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

QList<QAction*> register_actions(AppContext& ctx, QObject* owner) {
    struct Entry {
        const char* name;
        void (*handler)(AppContext&);
    };
    static const Entry kEntries[] = {
        {"AppQuit", app_quit},
        {"ToggleTheme", toggle_theme},
        {"ShowAbout", show_about},
        {"OpenSettings", open_settings},
        {"BackFromSettings", nullptr},
        {"CheckForUpdates", check_for_updates},
        {"RingDepthUp", ring_depth_up},
        {"RingDepthDown", ring_depth_down},
        {"ColorByKind", color_by_kind},
        {"ColorBySize", color_by_size},
        {"FindDuplicatesAction", nullptr},
        {"RevealInFinderAction", nullptr},
        {"OpenScan", nullptr},
        {"FastNtfsScan", fast_ntfs_scan},
        {"ToggleSizeOnDisk", toggle_size_on_disk},
    };
    QList<QAction*> out;
    for (const auto& e : kEntries) {
        auto* action = new QAction(QString::fromLatin1(e.name), owner);
        action->setObjectName(QStringLiteral("view::") + QString::fromLatin1(e.name));
        action->setMenuRole(QAction::NoRole);
        if (e.handler) {
            auto handler = e.handler;
            QObject::connect(action, &QAction::triggered, &ctx, [&ctx, handler] { handler(ctx); });
        }
        out.push_back(action);
    }
    // The one setting of the View menu: its check mark follows the setting whichever way it
    // changes.
    if (QAction* disk = out.back(); disk->objectName() == QStringLiteral("view::ToggleSizeOnDisk")) {
        disk->setCheckable(true);
        disk->setChecked(ctx.state().settings.size_on_disk);
        QObject::connect(&ctx, &AppContext::changed, disk,
                         [&ctx, disk] { disk->setChecked(ctx.state().settings.size_on_disk); });
    }
    return out;
}

void install_menus(QMenuBar* bar, QObject* owner) {
    auto find = [owner](const char* name) {
        return owner->findChild<QAction*>(QStringLiteral("view::") + QString::fromLatin1(name),
                                          Qt::FindDirectChildrenOnly);
    };
    auto item = [&](QMenu* menu, const char* name, const QString& label) {
        if (QAction* a = find(name)) {
            a->setText(label);
            menu->addAction(a);
        }
    };
    QMenu* app = bar->addMenu(QStringLiteral("Kestrova"));
    item(app, "ShowAbout", QStringLiteral("About Kestrova"));
    app->addSeparator();
    item(app, "OpenSettings", QStringLiteral("Settings…"));
    item(app, "OpenScan", QStringLiteral("Open Scan…"));
    app->addSeparator();
    item(app, "CheckForUpdates", QStringLiteral("Check for Updates…"));
    app->addSeparator();
    item(app, "AppQuit", QStringLiteral("Quit Kestrova"));
    QMenu* view = bar->addMenu(QStringLiteral("View"));
    view->addSeparator();
    item(view, "ToggleTheme", QStringLiteral("Toggle Light/Dark"));
    item(view, "ToggleSizeOnDisk", QStringLiteral("Size on Disk"));
}

}  // namespace kestrova::app::actions
