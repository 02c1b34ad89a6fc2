/*
 * Chooses and launches the desktop's settings program for application permissions.
 * open_fda_settings() gathers the facts (desktop variable, sandbox marker file, program lookup)
 * and permission_settings_command() decides from its arguments alone. The list it returns holds
 * the program first, then that program's arguments.
 */
#include "app/permissions.h"

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>

#include "core/models/state.h"

namespace kestrova::app::permissions {

namespace {

// Compares whole entries: "X:KDE" fails on "X", drops it with its colon and matches "KDE", while
// "KDE2" does not match. An empty list gives false.
bool is_plasma(std::string_view desktop) {
    while (!desktop.empty()) {
        const size_t colon = desktop.find(':');
        if (desktop.substr(0, colon) == "KDE") return true;
        if (colon == std::string_view::npos) break;
        desktop.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

std::optional<QStringList> permission_settings_command(
    std::string_view desktop, bool sandboxed, const std::function<bool(const QString&)>& installed) {
    const QStringList gnome = {QStringLiteral("gnome-control-center"), QStringLiteral("applications")};
    const QStringList plasma = {QStringLiteral("systemsettings"), QStringLiteral("kcm_flatpak")};
    const bool kde = is_plasma(desktop);
    if (sandboxed) {
        if (!installed(QStringLiteral("flatpak-spawn"))) return std::nullopt;
        return QStringList{QStringLiteral("flatpak-spawn"), QStringLiteral("--host")} +
               (kde ? plasma : gnome);
    }
    for (const QStringList& page : kde ? QList{plasma, gnome} : QList{gnome, plasma}) {
        if (installed(page.front())) return page;
    }
    return std::nullopt;
}

void open_fda_settings() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // Given ec, a failed check returns false instead of throwing, and so counts as not sandboxed.
    std::error_code ec;
    const bool sandboxed =
        std::filesystem::exists(std::string(models::state::FLATPAK_INFO_PATH), ec);
    // An unset variable becomes an empty list, which selects GNOME's page first.
    auto command = permission_settings_command(
        desktop ? desktop : "", sandboxed,
        [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
    if (!command) return;
    const QString program = command->takeFirst();
    QProcess::startDetached(program, *command);
}

}  // namespace kestrova::app::permissions
