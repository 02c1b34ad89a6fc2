// JSON text for output that programs read and people may still look at in a terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrova::utils {

// value as compact JSON, valid whatever its strings hold; never throws. A string that is not
// valid UTF-8 has each invalid sequence replaced by U+FFFD (as display_path does). Control
// characters are \u escapes: the C0 ones as JSON requires, and also DEL and the C1 range
// U+0080..U+009F, which JSON would let through raw but a terminal would act on. Other text is
// written as UTF-8.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace kestrova::utils
