// The value of one query parameter of a URL, as the tests read the sign-in's authorization
// addresses: the raw text after "key=" up to the next "&", empty when the key is absent.
#pragma once

#include <string>

namespace kestrova::testing {

inline std::string query_param(const std::string& url, const std::string& key) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return {};
    for (size_t start = q + 1; start <= url.size();) {
        size_t end = url.find('&', start);
        if (end == std::string::npos) end = url.size();
        const std::string piece = url.substr(start, end - start);
        if (piece.rfind(key + "=", 0) == 0) return piece.substr(key.size() + 1);
        start = end + 1;
    }
    return {};
}

}  // namespace kestrova::testing
