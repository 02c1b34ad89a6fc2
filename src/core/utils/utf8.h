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

// Length of the valid UTF-8 sequence that starts at bytes[i], or 0 when the byte there does
// not start one.
size_t utf8_sequence_at(std::string_view bytes, size_t i);

// Number of Unicode scalar values in valid UTF-8 text.
size_t count_scalars(std::string_view text);

// bytes made safe to print on a terminal, so that a file name can neither drive the terminal
// (escape sequences) nor forge output lines (newlines). Valid printable UTF-8 stays as it is;
// a backslash is doubled; newline, tab and carriage return become "\n", "\t", "\r"; every
// other byte of a control character (C0, DEL, and the two bytes of a C1 character
// U+0080..U+009F) and every byte that is not part of valid UTF-8 becomes "\x" and two
// lower-case hex digits. The original bytes can always be read back from the result.
std::string terminal_text(std::string_view bytes);

}  // namespace kestrova::utils
