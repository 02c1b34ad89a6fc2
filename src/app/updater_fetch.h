// Fetching the update feed over the network (libcurl). Callable from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "core/utils/result.h"

namespace kestrova::app::updater {

// A feed is a few hundred bytes; anything past this is not a feed.
inline constexpr size_t MAX_FEED_BYTES = 64 * 1024;

// GETs `url` and returns the body of a 2xx answer. HTTPS is required, except for loopback hosts
// (127.0.0.1, localhost, [::1]) which may use plain HTTP; redirects are followed (at most five)
// to HTTPS addresses only. Connecting may take 10 s and the whole transfer 30 s. Setting `cancel`
// ends a running transfer within about a second. Failures come back as a text for the user, in
// the current interface language.
// libcurl is loaded by the first call (see core/cloud/curl_api.h); when it cannot be, that is
// the failure's text.
utils::Result<std::string, std::string> fetch_feed(const std::string& url,
                                                   const std::atomic<bool>& cancel);

}  // namespace kestrova::app::updater
