// Checks on what a command prints for a terminal.
#pragma once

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

}  // namespace kestrova::testing
