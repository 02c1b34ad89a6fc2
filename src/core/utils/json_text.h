// JSON text for output that programs read and people may still look at in a terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrova::utils {

// bytes as a quoted JSON string. Valid UTF-8 is written as itself, except what JSON must
// escape and the control characters a terminal would act on: C0 (\n, \t, ... or \u00XX), DEL
// and the C1 range U+0080..U+009F (\u00XX). A byte that is not part of valid UTF-8 (a file
// name on Linux is any bytes) becomes \udcXX, a lone low surrogate carrying the byte, the
// escape Python's "surrogateescape" uses: os.fsencode(json.loads(text)) gives back the very
// bytes, so such a path still names its file. (Strict parsers may reject lone surrogates;
// valid UTF-8 never produces one.)
std::string json_string(std::string_view bytes);

// value as compact JSON (no spaces), its strings written by json_string; never throws.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace kestrova::utils
