/*
 * Turns sizes, counts and ages into short display text and shortens long strings from the front.
 * Sizes and counts share decimal_1, which asks for the interface language on every call, so a
 * language switch shows in the next text produced. Ages are reduced to one whole number and worded
 * by the translation catalogue.
 */
#include "core/utils/format.h"

#include <array>
#include <charconv>
#include <limits>

#include "core/i18n/catalog.h"
#include "core/utils/utf8.h"

namespace kestrova::utils::format {

namespace {

// Matches the whole locale string, so a value with a region suffix keeps the decimal point.
bool uses_decimal_comma() {
    const std::string locale = i18n::current_locale();
    return locale == "de" || locale == "fr" || locale == "ru" || locale == "es";
}

// The largest 64-bit value has 20 digits, so the buffer always suffices. std::to_chars writes no
// terminator, hence the explicit end pointer.
std::string integer_text(uint64_t n) {
    std::array<char, 24> buf;
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    return std::string(buf.data(), res.ptr);
}

}  // namespace

std::string decimal_1(double value) {
    // std::to_chars ignores the C locale (the GUI toolkit sets it from the environment), so the
    // only separator change is the one the interface language asks for.
    std::array<char, 400> buf;  // room for the largest finite double in fixed notation
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    // A failed conversion yields an empty string rather than unset buffer bytes.
    std::string out(buf.data(), res.ec == std::errc() ? res.ptr : buf.data());
    if (uses_decimal_comma()) {
        const size_t dot = out.find('.');
        if (dot != std::string::npos) out[dot] = ',';
    }
    return out;
}

std::string format_bytes(uint64_t bytes) {
    if (bytes < 1024) return integer_text(bytes) + " B";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Stops at the last unit however large the value: 1536 bytes become 1.5 KB, while 2^60 bytes
    // become 1048576.0 TB.
    while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
        x /= 1024.0;
        ++unit;
    }
    return decimal_1(x) + " " + kUnits[unit];
}

// Steps are powers of 1000, unlike the 1024 of format_bytes: 1500 gives 1.5K, and 2500000000 stays
// in millions as 2500.0M.
std::string format_count(uint64_t count) {
    if (count < 1000) return integer_text(count);
    if (count < 1000000) return decimal_1(static_cast<double>(count) / 1000.0) + "K";
    return decimal_1(static_cast<double>(count) / 1000000.0) + "M";
}

std::string format_since(std::chrono::system_clock::time_point t) {
    return format_since(t, std::chrono::system_clock::now());
}

std::string format_since(std::chrono::system_clock::time_point t,
                         std::chrono::system_clock::time_point now) {
    using Duration = std::chrono::system_clock::duration;
    Duration::rep ticks;
    // Saturate instead of overflowing for time points centuries apart.
    if (__builtin_sub_overflow(now.time_since_epoch().count(), t.time_since_epoch().count(),
                               &ticks)) {
        // The wrapped difference is unusable here, so comparing the time points decides between
        // the longest age and zero.
        ticks = now > t ? std::numeric_limits<Duration::rep>::max() : 0;
    }
    // A time later than now counts as zero seconds ago.
    if (ticks < 0) ticks = 0;
    const auto s = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Duration(ticks)).count());
    // Division drops the remainder: 3599 seconds read as 59 minutes, and 90000 as 25 hours, since
    // hours are the largest unit.
    if (s < 60) return i18n::translate("time.seconds_ago", {{"n", integer_text(s)}});
    if (s < 3600) return i18n::translate("time.minutes_ago", {{"n", integer_text(s / 60)}});
    return i18n::translate("time.hours_ago", {{"n", integer_text(s / 3600)}});
}

// The limit excludes the added ellipsis: "abcdef" with a limit of 4 drops two and gives "…cdef",
// five characters.
std::string elide_start(std::string_view text, size_t max_chars) {
    const size_t count = utils::count_scalars(text);
    if (count <= max_chars) return std::string(text);
    // Skip the first (count - max_chars) scalars: a cut only ever lands on a lead byte.
    size_t drop = count - max_chars;
    size_t cut = 0;
    while (cut < text.size()) {
        const bool lead = (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80;
        if (lead) {
            // Testing only at a lead byte lets the loop first pass the continuation bytes of the
            // last dropped character.
            if (drop == 0) break;
            --drop;
        }
        ++cut;
    }
    std::string out = "…";
    out.append(text.substr(cut));
    return out;
}

}  // namespace kestrova::utils::format
