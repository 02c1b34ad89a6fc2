// Draws the settings page for the README: the whole page (a window tall enough that nothing
// scrolls) with a few settings changed from their defaults.
// Run by scripts/screenshots under a virtual display; the settings are written to a scratch
// folder, never to the user's own.
//
//   kestrova-doc-settings-shot OUT_DIR [light]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollArea>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_context.h"
#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"

namespace {

using namespace kestrova;

void settle(QApplication& app) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 800) {
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrova-doc-settings-shot OUT_DIR [light]\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    const bool light = argc > 2 && std::string(argv[2]) == "light";
    QApplication app(argc, argv);
    app::install_fonts();
    i18n::set_locale("en");

    char tmpl[] = "/tmp/kestrova-settings-shot-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string scratch = tmpl;

    models::settings::AppSettings settings;
    settings.light_mode = light;
    settings.dedup_ignored_folders.push_back("/home/me/Archive");
    settings.dedup_ignored_exts.push_back("iso");
    settings.disabled_ecosystems = {"DK", "TF"};
    settings.language = "en";
    models::state::ScannerState s(settings, {}, {}, true);
    s.page = models::state::Page::Settings;

    app::AppContext ctx(std::move(s), scratch);
    app::ui::AppView view(ctx);
    view.resize(1240, 760);
    view.show();
    settle(app);
    // Tall enough for the whole page: the height its scrolled content asks for, plus the
    // header above it.
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("settings-scroll"));
    const int tall = scroll ? scroll->widget()->sizeHint().height() + view.height() -
                                  scroll->viewport()->height()
                            : 760;
    view.resize(1240, std::max(760, tall));
    settle(app);
    const std::string suffix = light ? "-light" : "";
    const bool saved =
        view.grab().save(QString::fromStdString(out + "/settings" + suffix + ".png"));
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return saved ? 0 : 1;
}
