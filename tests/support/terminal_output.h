// Checks on what a command prints for a terminal.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "core/utils/utf8.h"

namespace kestrova::testing {

// Names that try to drive a terminal or to forge a line of output.
inline const std::string FORGED_LINE_NAME = "evil\n  size    999999 bytes";
inline const std::string TITLE_NAME = "\x1b]0;pwned\x07";
// The same names as the text output must show them.
inline const std::string FORGED_LINE_SHOWN = R"(evil\n  size    999999 bytes)";
inline const std::string TITLE_SHOWN = R"(\x1b]0;pwned\x07)";

// Whether out holds nothing a terminal would act on: valid UTF-8 (stray bytes can be read as
// C1 controls) without C0 controls other than the newlines that end lines, DEL or C1
// characters.
inline bool terminal_safe(const std::string& out) {
    if (!kestrova::utils::is_valid_utf8(out)) return false;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7f) return false;
        if (b == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9f) {
            return false;
        }
    }
    return true;
}

// JSON output parsed the way a reader that knows the surrogate escapes of bytes that are not
// UTF-8 (\udc80..\udcff) reads it: every string holds the very bytes that were written.
// (Each escape is parsed as a private-use character first, then turned back into its byte.)
inline nlohmann::json parse_json_bytes(const std::string& text) {
    std::string swapped = text;
    for (size_t at = 0; (at = swapped.find("\\udc", at)) != std::string::npos; at += 6) {
        size_t slashes = 0;  // an escaped backslash before "udc" is not an escape
        for (size_t k = at; k > 0 && swapped[k - 1] == '\\'; --k) ++slashes;
        if (slashes % 2 == 0) swapped.replace(at, 4, "\\uf7");
    }
    nlohmann::json doc = nlohmann::json::parse(swapped);
    const auto restore = [](std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            // U+F780..U+F7FF: EF 9E 80..BF, EF 9F 80..BF
            if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
                (static_cast<unsigned char>(s[i + 1]) == 0x9E || static_cast<unsigned char>(s[i + 1]) == 0x9F)) {
                const unsigned code = 0xF000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                                      (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
                out += static_cast<char>(code & 0xFF);
                i += 2;
            } else {
                out += s[i];
            }
        }
        s = std::move(out);
    };
    const auto walk = [&](auto& self, nlohmann::json& v) -> void {
        if (v.is_string()) {
            restore(v.get_ref<std::string&>());
        } else if (v.is_structured()) {
            for (auto& e : v) self(self, e);
        }
    };
    walk(walk, doc);
    return doc;
}

}  // namespace kestrova::testing
