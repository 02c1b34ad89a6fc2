// The desktop's page for the application's permissions, where one is known.
//
// Linux has no Full Disk Access: the application is only ever short of folders when it runs
// confined in a Flatpak sandbox, and what widens a sandbox is the desktop's permission page for
// applications (GNOME's "Apps" panel, Plasma's Flatpak permissions module).
#pragma once

#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>

namespace kestrova::app::permissions {

// The argument vector that opens the permission page: for desktop (XDG_CURRENT_DESKTOP, a
// colon-separated list) that desktop's own page first, then the other one, the first whose
// program installed() finds. Inside a sandbox (sandboxed) the host's programs cannot be looked
// for: the desktop's page (GNOME's when the desktop is not Plasma) is asked of the host through
// "flatpak-spawn --host", when that is installed. None when no page is known.
std::optional<QStringList> permission_settings_command(
    std::string_view desktop, bool sandboxed, const std::function<bool(const QString&)>& installed);

// Opens that page as a separate process (an argument vector, never a shell) and does not wait;
// does nothing where no page is known. Failures are ignored.
void open_fda_settings();

}  // namespace kestrova::app::permissions
