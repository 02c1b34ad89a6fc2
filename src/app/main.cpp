// kestrova [PATH]: the window. With a folder, the window opens and scans it at once; with a
// file (a saved scan or an ncdu/gdu export), it opens and shows that. kestrova --version
// prints the version, display or not. The manual page is data/man/kestrova.md.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/assets.h"
#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/models/settings.h"
#include "core/models/state.h"
#include "core/startup/locale.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "platform/crash_log.h"
#include "platform/current_dir.h"
#include "platform/memory.h"

namespace {

// Qt aborts when it cannot reach a display; say it in one line instead.
bool display_available() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrova;
    // The scan, the finders and the watcher each left a partly used arena behind (about
    // 1 MiB after a scan of /usr).
    platform::share_heap_arenas();
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::fputs("kestrova " KESTROVA_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || argv[1][0] == '\0'))) {
        std::fputs("usage: kestrova [PATH]\n", stderr);
        return 2;
    }
    if (!display_available()) {
        std::fputs("kestrova: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "use kestrova-cli for a scan without a window\n",
                   stderr);
        return 1;
    }

    // The language: the saved choice when the catalog has it, else the system's.
    models::settings::AppSettings settings = models::settings::load_settings();
    i18n::set_locale(
        startup::locale::choose_locale(settings.language, startup::locale::preferred_locale()));

    auto paths = platform::crash_log_paths(::getenv);
    std::fputs(platform::panic_log_announcement(
                   paths, [](std::string_view p) { return utils::display_path(p); })
                   .c_str(),
               stderr);
    platform::install_panic_hook(paths);

    utils::pool::global();

    QApplication qt_app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    // The desktop entry's name: lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kestrova.Kestrova"));
    QApplication::setWindowIcon(app::assets::icon("icons/kestrova-icon.svg"));
    QApplication::setQuitOnLastWindowClosed(true);
    app::install_fonts();

    auto application = app::start_application(models::state::make_default_state());
    if (argc == 2) app::open_path_argument(*application->window->view(), platform::absolute_path(argv[1]));
    return QApplication::exec();
}
