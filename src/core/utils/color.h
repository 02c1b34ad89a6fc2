// Chart colours: file-kind hues and OKLCH to sRGB. Pure functions, callable from any thread.
// Colours are packed 0xRRGGBB (no alpha).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova::utils::color {

// OKLCH (lightness 0..1, chroma >= 0, hue in degrees) to packed sRGB, in single precision.
// An out-of-gamut colour loses chroma in steps of x0.88, at most eight times; whatever is
// still outside is clamped per channel. A negative or NaN chroma counts as 0.
uint32_t oklch_to_rgb_u32(float l, float c, float h);

// Hue of the kind the extension after the name's last "." belongs to (video 18, audio 52,
// image 128, document 192, code 265, archive 310), or -1 for no known kind. ASCII letters
// compare case-insensitively; a leading dot counts, so ".zip" is an archive.
float kind_hue(std::string_view name);

// Fill and hover colours of a chart segment coloured by kind. index is the child's position
// among its siblings (spreads unknown kinds around the hue circle), depth the ring number
// minus one (deeper rings are darker and less saturated).
uint32_t color_for_kind(std::string_view name, size_t index, size_t depth);
uint32_t color_hover_kind(std::string_view name, size_t index, size_t depth);

// How old a time is as of now, in the bands the age colouring and its legend use: modified
// within 31 days, within a year (365 days), within three years, before that, or unknown
// (mtime 0). A time after now is within the month.
enum class AgeBand : uint8_t { Month, Year, ThreeYears, Older, Unknown };
inline constexpr AgeBand AGE_BANDS[] = {AgeBand::Month, AgeBand::Year, AgeBand::ThreeYears, AgeBand::Older,
                                        AgeBand::Unknown};
AgeBand age_band(uint32_t mtime, int64_t now);

// Fill and hover colours of a segment coloured by age: four steps of the viridis scale, told
// apart by lightness as much as by hue so that colour-blind eyes read them in order (newest
// lightest), and a neutral grey for an unknown time.
uint32_t color_for_age(AgeBand band);
uint32_t color_hover_age(AgeBand band);

}  // namespace kestrova::utils::color
