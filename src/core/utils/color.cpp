/*
 * Turns a segment's name and position, or its age band, into packed fill and hover colours. By
 * kind, the extension picks a hue and the ring depth sets lightness and chroma; that triple goes
 * through OKLab to sRGB, giving up chroma until it fits the gamut. By age, a modification time is
 * first reduced to a band, which then indexes a fixed palette. The functions share only constant
 * tables, so they need no locking or call order.
 */
#include "core/utils/color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kestrova::utils::color {

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;

struct Rgb {
    float r, g, b;
};

// Encodes linear light as sRGB. Negative input takes the linear branch, so pow never gets a
// negative base and the result stays negative for in_gamut to notice.
float srgb_transfer(float v) {
    if (v <= 0.0031308f) return 12.92f * v;
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// OKLab matrices as published; every step in float so results match across callers.
Rgb oklch_to_srgb(float l, float c, float h) {
    const float rad = h * kDegToRad;
    const float a = c * std::cos(rad);
    const float b = c * std::sin(rad);
    const float lp = l + 0.39633778f * a + 0.21580376f * b;
    const float mp = l - 0.10556135f * a - 0.06385417f * b;
    const float sp = l - 0.08948418f * a - 1.2914855f * b;
    // OKLab stores cube roots of the cone responses, so cubing restores linear light before the
    // second matrix. With chroma 0 all three equal l: l = 0.5 gives about 0.125 linear in each
    // channel, which encodes to 0x636363.
    const float lc = lp * lp * lp;
    const float mc = mp * mp * mp;
    const float sc = sp * sp * sp;
    const float r = 4.0767417f * lc - 3.3077116f * mc + 0.23096994f * sc;
    const float g = -1.268438f * lc + 2.6097574f * mc - 0.34131938f * sc;
    const float bl = -0.0041960864f * lc - 0.7034186f * mc + 1.7076147f * sc;
    return {srgb_transfer(r), srgb_transfer(g), srgb_transfer(bl)};
}

// NaN counts as outside, so it gets the same bounded number of reductions.
bool in_gamut(float v) { return v >= 0.0f && v <= 1.0f; }

// The result is at most 255, so the packed channels cannot spill into each other.
uint32_t to_channel(float v) {
    if (!(v >= 0.0f)) v = 0.0f;  // also catches NaN
    if (v > 1.0f) v = 1.0f;
    return static_cast<uint32_t>(std::round(v * 255.0f));  // halves away from zero
}

struct Kind {
    std::string_view ext;
    float hue;
};

// Entries must be lower case, because kind_hue folds only the name it looks up.
constexpr std::array kKinds = std::to_array<Kind>({
    {"mp4", 18.0f},   {"mov", 18.0f},    {"avi", 18.0f},      {"mkv", 18.0f},   {"m4v", 18.0f},
    {"wmv", 18.0f},   {"flv", 18.0f},    {"webm", 18.0f},     {"hevc", 18.0f},  {"mp3", 52.0f},
    {"wav", 52.0f},   {"m4a", 52.0f},    {"aac", 52.0f},      {"ogg", 52.0f},   {"flac", 52.0f},
    {"opus", 52.0f},  {"aiff", 52.0f},   {"jpg", 128.0f},     {"png", 128.0f},  {"gif", 128.0f},
    {"raw", 128.0f},  {"cr2", 128.0f},   {"arw", 128.0f},     {"bmp", 128.0f},  {"psd", 128.0f},
    {"xcf", 128.0f},  {"jpeg", 128.0f},  {"heic", 128.0f},    {"webp", 128.0f}, {"tiff", 128.0f},
    {"pdf", 192.0f},  {"doc", 192.0f},   {"xls", 192.0f},     {"ppt", 192.0f},  {"key", 192.0f},
    {"odt", 192.0f},  {"rtf", 192.0f},   {"docx", 192.0f},    {"xlsx", 192.0f}, {"pptx", 192.0f},
    {"epub", 192.0f}, {"pages", 192.0f}, {"numbers", 192.0f}, {"c", 265.0f},    {"h", 265.0f},
    {"rs", 265.0f},   {"js", 265.0f},    {"ts", 265.0f},      {"py", 265.0f},   {"go", 265.0f},
    {"kt", 265.0f},   {"rb", 265.0f},    {"cs", 265.0f},      {"jsx", 265.0f},  {"tsx", 265.0f},
    {"cpp", 265.0f},  {"php", 265.0f},   {"lua", 265.0f},     {"zig", 265.0f},  {"java", 265.0f},
    {"dart", 265.0f}, {"swift", 265.0f}, {"gz", 310.0f},      {"xz", 310.0f},   {"7z", 310.0f},
    {"zip", 310.0f},  {"tar", 310.0f},   {"bz2", 310.0f},     {"rar", 310.0f},  {"dmg", 310.0f},
    {"pkg", 310.0f},  {"iso", 310.0f},   {"deb", 310.0f},     {"rpm", 310.0f},
});

// Sizes the buffer in kind_hue and rejects longer extensions, so a longer table entry would never
// match unless this grows too.
constexpr size_t kLongestExt = 7;  // "numbers"

struct Shade {
    float hue, l, c;
};

Shade kind_shade(std::string_view name, size_t index, size_t depth, bool hover) {
    const float d = static_cast<float>(depth);
    const float h = kind_hue(name);
    if (h >= 0.0f) {
        if (hover) {
            return {h, std::clamp(0.82f - 0.06f * d, 0.50f, 0.88f),
                    std::clamp(0.20f - 0.01f * d, 0.08f, 0.22f)};
        }
        // At depth 0 an mp4 gets lightness 0.72; at depth 4 it reaches the floor of 0.44, and
        // deeper rings then differ only in chroma, until that meets its own floor of 0.07.
        return {h, std::clamp(0.72f - 0.07f * d, 0.44f, 0.80f),
                std::clamp(0.18f - 0.012f * d, 0.07f, 0.20f)};
    }
    // Golden-angle steps keep neighbouring siblings of unknown kind apart.
    const float hue = std::fmod(static_cast<float>(index) * 137.50777f + d * 17.0f, 360.0f);
    // Index 3 at depth 1 gives about 429.52, which wraps to a hue of 69.52. Hovering leaves the
    // hue alone.
    if (hover) {
        return {hue, std::clamp(0.82f - 0.07f * d, 0.48f, 0.88f),
                std::clamp(0.19f - 0.01f * d, 0.08f, 0.22f)};
    }
    return {hue, std::clamp(0.76f - 0.08f * d, 0.44f, 0.82f),
            std::clamp(0.17f - 0.012f * d, 0.07f, 0.20f)};
}

}  // namespace

uint32_t oklch_to_rgb_u32(float l, float c, float h) {
    if (!(c > 0.0f)) c = 0.0f;
    Rgb rgb = oklch_to_srgb(l, c, h);
    // Lightness and hue stay fixed while chroma shrinks, to about 36% after eight rounds. The
    // limit matters because a lightness above 1 stays out of gamut even at chroma 0.
    for (int i = 0; i < 8 && !(in_gamut(rgb.r) && in_gamut(rgb.g) && in_gamut(rgb.b)); ++i) {
        c *= 0.88f;
        rgb = oklch_to_srgb(l, c, h);
    }
    return (to_channel(rgb.r) << 16) | (to_channel(rgb.g) << 8) | to_channel(rgb.b);
}

float kind_hue(std::string_view name) {
    // Only the last extension counts: "a.tar.gz" is looked up as "gz", and a name ending in a dot
    // has no kind.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return -1.0f;
    const std::string_view ext = name.substr(dot + 1);
    // This length check must come before the copy, as it keeps the writes inside lower.
    if (ext.empty() || ext.size() > kLongestExt) return -1.0f;
    char lower[kLongestExt];
    for (size_t i = 0; i < ext.size(); ++i) {
        const char ch = ext[i];
        lower[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    const std::string_view key(lower, ext.size());
    for (const Kind& kind : kKinds) {
        if (kind.ext == key) return kind.hue;
    }
    return -1.0f;
}

uint32_t color_for_kind(std::string_view name, size_t index, size_t depth) {
    const Shade s = kind_shade(name, index, depth, false);
    return oklch_to_rgb_u32(s.l, s.c, s.hue);
}

uint32_t color_hover_kind(std::string_view name, size_t index, size_t depth) {
    const Shade s = kind_shade(name, index, depth, true);
    return oklch_to_rgb_u32(s.l, s.c, s.hue);
}

AgeBand age_band(uint32_t mtime, int64_t now) {
    if (mtime == 0) return AgeBand::Unknown;
    // Only full days count, so 30 days and 23 hours is still Month. Widening mtime keeps the
    // subtraction signed.
    const int64_t days = now > int64_t{mtime} ? (now - int64_t{mtime}) / 86400 : 0;
    if (days < 31) return AgeBand::Month;
    if (days < 365) return AgeBand::Year;
    // The bound is 1096, so day 1095 is still ThreeYears and day 1096 is Older.
    if (days < 3 * 365 + 1) return AgeBand::ThreeYears;
    return AgeBand::Older;
}

namespace {

// Viridis at 1, 0.7, 0.45 and 0.2, and grey; each hover colour a step lighter.
constexpr std::array<uint32_t, 5> kAgeFill = {0xFDE725, 0x7AD151, 0x22A884, 0x414487, 0x8A8A8A};
// Both palettes follow the order of the AgeBand enumerators; reordering or adding a band means
// changing both.
constexpr std::array<uint32_t, 5> kAgeHover = {0xFEF08A, 0xA6E28A, 0x52C4A4, 0x6A6DB0, 0xB0B0B0};

}  // namespace

// The band is used directly as an index, so it must be one of the declared enumerators.
uint32_t color_for_age(AgeBand band) { return kAgeFill[static_cast<size_t>(band)]; }
uint32_t color_hover_age(AgeBand band) { return kAgeHover[static_cast<size_t>(band)]; }

}  // namespace kestrova::utils::color
