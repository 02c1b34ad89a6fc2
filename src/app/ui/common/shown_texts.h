// The window's words for texts the core writes in English for every caller: the size basis,
// the change watcher's notices, the cloud scan's progress, the developer caches' labels, the
// failed deletions' notice, the failures of sign-ins and runs. The command line prints
// the core's English; the window shows the current locale's catalog text, or the core's own
// text where the catalog has none (a message from the system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/models/size_basis.h"

namespace kestrova::app::ui::shown_texts {

// "Size on disk" or "Apparent size".
std::string size_basis(models::size_basis::SizeBasis basis);

// A watch notice of the change watcher ("Refreshing…", "The folder was deleted", …), or a
// status of a cloud scan or of the opening of a scan file ("Fetching file list…", "Opening…").
std::string status(std::string_view text);

// A developer cache's label ("Node.js packages"): the catalog key is "cache_label." and the
// English label in lower case with each run of other characters made one "_"
// ("cache_label.node_js_packages").
std::string cache_label(std::string_view label);
std::string cache_label_key(std::string_view label);

// An error text as the window shows it: a provider this build has no client identifier for
// reads "Dropbox: not available in this build", and the sign-in's, the token renewal's and the
// runs' own failures are in the user's language; a message from the system or a provider is
// shown as it came.
std::string error(std::string_view text);

// "Stopped at 1,234,567 entries: the volume holds more than Kestrova can show".
std::string stopped(uint64_t nodes);

// "1 item couldn't be deleted", with " — reconnect the account & retry" for a cloud item, or
// the Trash's own wording when the items were to go there.
std::string failed_notice(size_t count, bool cloud, bool trashed);

}  // namespace kestrova::app::ui::shown_texts
