// Opening a web address in the user's default browser.
#pragma once

#include <string>

namespace kestrova::platform {

// Starts "xdg-open url" as its own process (an argument vector, never a shell) and returns at
// once, without waiting for it or learning whether a browser came up. Returns false only when
// the process could not be started.
bool open_url(const std::string& url);

}  // namespace kestrova::platform
