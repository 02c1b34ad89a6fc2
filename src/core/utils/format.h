// Display texts for sizes, counts, elapsed times and long paths. The decimal separator follows
// the interface language (kestrova::i18n current locale): a comma for exactly "de", "fr",
// "ru" and "es", a point otherwise. Callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::utils::format {

// Base 1024: "512 B" below 1024, else one decimal and "KB", "MB", "GB" or "TB" (TB takes
// everything from 1024 GB up). The unit is picked before rounding: 1048575 -> "1024.0 KB".
std::string format_bytes(uint64_t bytes);

// Base 1000: "999", "1.5K", "2.5M" (millions also for billions).
std::string format_count(uint64_t count);

// value with exactly one digit after the separator; independent of the C library's locale.
std::string decimal_1(double value);

// "%{n}s ago", "%{n}m ago" or "%{n}h ago" in the interface language, by whole seconds since
// t (0 for a t in the future; no day unit). The two-argument form takes the present as a
// parameter so callers can pin it.
std::string format_since(std::chrono::system_clock::time_point t);
std::string format_since(std::chrono::system_clock::time_point t,
                         std::chrono::system_clock::time_point now);

// text when it has at most max_chars Unicode scalar values; otherwise "…" followed by its last
// max_chars scalars, so the end of a path stays visible. Never cuts inside a UTF-8 sequence.
std::string elide_start(std::string_view text, size_t max_chars);

}  // namespace kestrova::utils::format
