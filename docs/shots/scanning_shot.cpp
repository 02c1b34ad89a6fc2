// Draws the progress view for the README: a scan of a whole volume (FOLDER, default "/") with
// its entries, bytes, share done and time left, and the Cancel buttons. The walk is slowed so
// that the picture catches it under way with an estimate; it is cancelled once taken. Run by
// scripts/screenshots under a virtual display; the settings go to a scratch folder.
//
//   kestrova-doc-scanning-shot OUT_DIR [FOLDER]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/runs/scan_run.h"
#include "core/scanner/fs.h"
#include "platform/listing.h"
#include "platform/mounts.h"

namespace {

using namespace kestrova;

void settle(QApplication& app, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

// The production walk, each file a millisecond slower until the run is cancelled.
void slow_walk(const std::string& path, models::state::ScanLive& live, runs::scan_run::ScanSender sender) {
    const auto inodes = platform::used_inodes(path.c_str());
    const auto sizes = platform::fs_sizes(path.c_str());
    if (inodes && sizes && sizes->total_bytes > sizes->free_bytes) {
        live.expected_entries = *inodes;
        live.expected_bytes = sizes->total_bytes - sizes->free_bytes;
    }
    auto result = scanner::fs::scan_root_frac(
        path,
        [&live](std::string_view name, uint64_t bytes) {
            runs::scan_run::report_item(live, name, bytes);
            if (live.cancel.load() == models::scan_cancel::Cancel::None) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        {}, live.basis, {}, scanner::fs::ScanControl{&live.cancel, &live.folders});
    sender.set_value(std::move(result));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrova-doc-scanning-shot OUT_DIR [FOLDER]\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    const std::string folder = argc > 2 ? argv[2] : "/";
    QApplication app(argc, argv);
    app::install_fonts();
    i18n::set_locale("en");

    char tmpl[] = "/tmp/kestrova-scanning-shot-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string scratch = tmpl;

    models::settings::AppSettings settings;
    settings.language = "en";
    models::state::ScannerState s(settings, {}, {}, true);
    app::AppContext ctx(std::move(s), scratch);
    runs::scan_run::ScanHooks hooks;
    hooks.worker = slow_walk;
    hooks.save = nullptr;
    hooks.find_cleanup = nullptr;
    ctx.set_scan_hooks(hooks);
    app::ui::AppView view(ctx);
    view.resize(1240, 760);
    view.show();
    settle(app, 800);
    view.start_scan(folder);
    // Past the few seconds after which the time left is estimated.
    settle(app, 6000);
    const bool saved = view.grab().save(QString::fromStdString(out + "/scanning.png"));
    const auto live = ctx.state().live;
    runs::scan_run::cancel_scan(ctx.scan_context(), false);
    while (live && live.use_count() > 1) settle(app, 100);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return saved ? 0 : 1;
}
