// UTF-8 validation and lossy conversion of raw bytes (file names are bytes on Linux).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::utils {

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid subsequence with U+FFFD, as Unicode recommends
// ("substitution of maximal subparts"); valid input comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// Appends the lossy form of bytes to out.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
size_t count_scalars(std::string_view text);

}  // namespace kestrova::utils
