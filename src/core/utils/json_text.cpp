#include "core/utils/json_text.h"

namespace kestrova::utils {

std::string json_text(const nlohmann::ordered_json& value) {
    const std::string dumped = value.dump(-1, ' ', /*ensure_ascii=*/false,
                                          nlohmann::ordered_json::error_handler_t::replace);
    // The dump is valid UTF-8 whose structure is ASCII, so DEL and a C2 lead byte followed by
    // 0x80..0x9F can only be characters inside strings, where a \u escape means the same.
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(dumped.size());
    for (size_t i = 0; i < dumped.size(); ++i) {
        const auto b = static_cast<unsigned char>(dumped[i]);
        unsigned code = 0;
        if (b == 0x7F) {
            code = 0x7F;
        } else if (b == 0xC2 && i + 1 < dumped.size() &&
                   static_cast<unsigned char>(dumped[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(dumped[++i]);
        } else {
            out += static_cast<char>(b);
            continue;
        }
        out += "\\u00";
        out += hex[code >> 4];
        out += hex[code & 0xF];
    }
    return out;
}

}  // namespace kestrova::utils
