/*
 * Checks, as a table of cases, which command opens the desktop's permission page, given the
 * desktop name, whether the app runs in a sandbox and which programs can be found. The lookup is
 * passed in as a callback, so the table decides what counts as installed.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/permissions.h"

namespace kestrova::app {
namespace {

TEST(PermissionSettings, DesktopsOwnPageFirstAndTheHostsFromASandbox) {
    using Installed = std::set<QString>;
    const QStringList gnome = {"gnome-control-center", "applications"};
    const QStringList plasma = {"systemsettings", "kcm_flatpak"};
    const struct {
        const char* desktop;
        bool sandboxed;
        Installed installed;
        // Holds nullopt when no command can be offered. An empty desktop name in a sandbox gets
        // the GNOME command behind flatpak-spawn --host, although the set lists systemsettings.
        std::optional<QStringList> command;
    } cases[] = {
        {"GNOME", false, {"gnome-control-center", "systemsettings"}, gnome},
        {"KDE", false, {"gnome-control-center", "systemsettings"}, plasma},
        {"ubuntu:GNOME", false, {"systemsettings"}, plasma},  // the other desktop's page will do
        {"XFCE", false, {}, std::nullopt},
        {"KDE", true, {"flatpak-spawn"}, QStringList{"flatpak-spawn", "--host"} + plasma},
        {"", true, {"flatpak-spawn", "systemsettings"}, QStringList{"flatpak-spawn", "--host"} + gnome},
        {"GNOME", true, {"gnome-control-center"}, std::nullopt},  // a sandbox's own programs are no use
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + (c.sandboxed ? " sandboxed" : ""));
        auto found = [&](const QString& p) { return c.installed.contains(p); };
        EXPECT_EQ(permissions::permission_settings_command(c.desktop, c.sandboxed, found), c.command);
    }
}

}  // namespace
}  // namespace kestrova::app
