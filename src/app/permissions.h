// The desktop's page for the application's permissions, where one is known.
#pragma once

namespace kestrova::app::permissions {

// Opens the desktop's application-permission settings (GNOME's "Applications" panel when the
// GNOME control centre is installed) as a separate process; does nothing where no such page
// is known. Never waits, never fails visibly.
void open_fda_settings();

}  // namespace kestrova::app::permissions
