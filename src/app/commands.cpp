/*
 * Carries out the commands that the actions and the pages share. Most run a change inside
 * AppContext::update, which requests the redraw. Where a setting also has a live copy in
 * ScannerState, both are changed in the same update, so the view and the saved settings agree.
 */
#include "app/commands.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app_context.h"
#include "app/updater.h"
#include "core/models/settings.h"
#include "core/runs/threads.h"

namespace kestrova::app::commands {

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
        // Read back after the toggle, so the live flag can't drift from the setting.
        s.light = s.settings.light_mode;
    });
}

void color_by_kind(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::set_color_by_size(s.settings, false, ctx.settings_dir());
        s.color_by_size = false;
        // Age has to be cleared too, since it takes precedence over the size flag in the menu's
        // check marks.
        s.color_by_age = false;
    });
}

void color_by_size(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::set_color_by_size(s.settings, true, ctx.settings_dir());
        s.color_by_size = true;
        s.color_by_age = false;
    });
}

void color_by_age(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        settings::set_color_by_age(s.settings, ctx.settings_dir());
        s.color_by_age = true;
    });
}

// The view's depth decides; the saved value follows it.
void ring_depth_up(AppContext& ctx) {
    ctx.update([&](ScannerState& s) {
        // At the maximum nothing is changed or saved, though update still requests a redraw.
        if (s.ring_depth > settings::RING_DEPTH_MAX - 1) return;
        s.ring_depth += 1;
        // If the view is at 4 and the saved depth is 2, a step up within the range makes both 5.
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
    // Comes after the update, so that the state already holds the flipped setting.
    runs::scan_run::follow_size_basis(ctx.scan_context());
}

// Reading an NTFS master file table is another platform's facility: here the job is empty
// and only the redraw at its end remains.
void fast_ntfs_scan(AppContext& ctx) {
    // Taken before the thread starts; the pointer must stay valid until the scheduled redraw has
    // run.
    runs::ui::Ui* ui = &ctx.ui();
    auto err = runs::threads::spawn_named("kestrova-ntfs", [ui] {
        // The redraw is scheduled rather than called here, because it belongs on the
        // user-interface thread.
        ui->schedule(std::chrono::milliseconds{0}, [ui] { ui->redraw(); });
    });
    if (err) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace kestrova::app::commands
