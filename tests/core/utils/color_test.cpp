#include "core/utils/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrova::utils::color {
namespace {

// Expected colours come from an independent float32 model of the conversion (every operation
// rounded to single precision, round-half-away at the end); none sits near a rounding edge.
TEST(AgeBandTest, BandsByDaysBeforeNow) {
    constexpr int64_t kNow = 1767268800;
    constexpr int64_t kDay = 86400;
    const struct {
        int64_t days_ago;
        AgeBand band;
    } cases[] = {
        {-10, AgeBand::Month}, {0, AgeBand::Month},       {30, AgeBand::Month},
        {31, AgeBand::Year},   {364, AgeBand::Year},       {365, AgeBand::ThreeYears},
        {1095, AgeBand::ThreeYears}, {1096, AgeBand::Older}, {20000, AgeBand::Older},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days_ago);
        EXPECT_EQ(age_band(static_cast<uint32_t>(kNow - c.days_ago * kDay), kNow), c.band);
    }
    EXPECT_EQ(age_band(0, kNow), AgeBand::Unknown);
}

// The four dated bands run from light to dark, so that they read in order without hue; the
// unknown band is grey; hover colours are lighter.
TEST(AgeBandTest, ColoursDarkenWithAgeAndHoverLightens) {
    const auto luma = [](uint32_t c) {
        return 0.2126 * ((c >> 16) & 0xFF) + 0.7152 * ((c >> 8) & 0xFF) + 0.0722 * (c & 0xFF);
    };
    const AgeBand dated[] = {AgeBand::Month, AgeBand::Year, AgeBand::ThreeYears, AgeBand::Older};
    for (size_t i = 1; i < std::size(dated); ++i) {
        EXPECT_GT(luma(color_for_age(dated[i - 1])), luma(color_for_age(dated[i])) + 20) << i;
    }
    const uint32_t grey = color_for_age(AgeBand::Unknown);
    EXPECT_EQ(grey >> 16, grey & 0xFF);
    EXPECT_EQ((grey >> 8) & 0xFF, grey & 0xFF);
    for (const AgeBand b : AGE_BANDS) EXPECT_GT(luma(color_hover_age(b)), luma(color_for_age(b)));
}

TEST(OklchTest, KnownColours) {
    struct Case {
        float l, c, h;
        uint32_t rgb;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0x000000},
        {1.0f, 0.0f, 0.0f, 0xFFFFFF},
        {0.5f, 0.0f, 123.0f, 0x636363},  // no chroma: grey whatever the hue
        {0.72f, 0.18f, 128.0f, 0x83B81D},
        {0.62f, 0.12f, 255.0f, 0x5188CD},
        {0.44f, 0.07f, 310.0f, 0x5E476F},
        {0.76f, 0.17f, 0.0f, 0xFC85AD},   // one reduction brings red back into range
        {0.7f, 0.4f, 30.0f, 0xFD6854},    // six reductions
        {0.8f, 0.37f, 145.0f, 0x43E157},  // four reductions
        {0.9f, 0.3f, 265.0f, 0xBBDDFF},   // still out after eight: blue is clamped
        {0.5f, 10.0f, 200.0f, 0x0000FF},  // absurd chroma: eight reductions, then clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << " " << c.c << " " << c.h);
        EXPECT_EQ(oklch_to_rgb_u32(c.l, c.c, c.h), c.rgb);
    }
}

// A channel that escaped the clamp would spill into the neighbouring byte or past 24 bits.
TEST(OklchTest, ExtremeInputsStayPacked) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ls[] = {-1.0f, 0.0f, 0.3f, 0.7f, 1.0f, 2.0f};
    const float cs[] = {0.0f, 0.4f, 1.0f, 50.0f, 1e6f, inf};
    for (const float l : ls) {
        for (const float c : cs) {
            for (float h = -360.0f; h <= 720.0f; h += 45.0f) {
                SCOPED_TRACE(testing::Message() << l << " " << c << " " << h);
                EXPECT_LE(oklch_to_rgb_u32(l, c, h), 0xFFFFFFu);
            }
        }
    }
    EXPECT_LE(oklch_to_rgb_u32(nan, 0.1f, 10.0f), 0xFFFFFFu);
    EXPECT_LE(oklch_to_rgb_u32(0.5f, 0.1f, nan), 0xFFFFFFu);
    EXPECT_LE(oklch_to_rgb_u32(0.5f, 0.1f, inf), 0xFFFFFFu);
}

TEST(OklchTest, NegativeOrNanChromaIsGrey) {
    const uint32_t grey = oklch_to_rgb_u32(0.5f, 0.0f, 40.0f);
    EXPECT_EQ(grey, 0x636363u);
    EXPECT_EQ(oklch_to_rgb_u32(0.5f, -0.3f, 40.0f), grey);
    EXPECT_EQ(oklch_to_rgb_u32(0.5f, std::numeric_limits<float>::quiet_NaN(), 40.0f), grey);
}

TEST(KindHueTest, ByLastExtension) {
    struct Case {
        std::string_view name;
        float hue;
    };
    const Case cases[] = {
        {"Photo.JPG", 128.0f},
        {"archive.tar.gz", 310.0f},  // last extension wins
        {"README", -1.0f},
        {"name.", -1.0f},
        {".zip", 310.0f},  // a leading dot still starts an extension
        {".", -1.0f},
        {"", -1.0f},
        {"movie.MkV", 18.0f},
        {"song.flac", 52.0f},
        {"report.Numbers", 192.0f},  // longest extension in the table
        {"main.c", 265.0f},
        {"App.swift", 265.0f},
        {"data.json", -1.0f},
        {"x.numbersx", -1.0f},  // longer than any known extension
        {"x.zi", -1.0f},        // prefixes do not match
        {"photo.jpg.part", -1.0f},
        {"dir.zip/file", -1.0f},  // "zip/file" is not an extension
        {"x.ZİP", -1.0f},         // only ASCII letters fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(kind_hue(c.name), c.hue);
    }
}

TEST(KindColourTest, KnownValues) {
    struct Case {
        std::string_view name;
        size_t index, depth;
        uint32_t fill, hover;
    };
    const Case cases[] = {
        {"a.jpg", 0, 0, 0x83B81D, 0x9EDB2E},
        {"README", 3, 2, 0x9E7B1D, 0xBC921D},  // unknown: hue (3 x 137.50777 + 34) mod 360
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(color_for_kind(c.name, c.index, c.depth), c.fill);
        EXPECT_EQ(color_hover_kind(c.name, c.index, c.depth), c.hover);
    }
    EXPECT_EQ(color_for_kind("b.JPG", 5, 10), 0x475A2Eu);  // both clamps reached
    EXPECT_EQ(color_for_kind("x.tar", 7, 1), 0xAE6DDAu);
}

TEST(KindColourTest, KnownKindIgnoresIndexUnknownKindDoesNot) {
    EXPECT_EQ(color_for_kind("a.mp3", 0, 1), color_for_kind("b.mp3", 9, 1));
    EXPECT_EQ(color_hover_kind("a.mp3", 0, 1), color_hover_kind("b.mp3", 9, 1));
    EXPECT_NE(color_for_kind("a", 0, 1), color_for_kind("a", 1, 1));
    // Index 0 at depth 0 is hue 0; the fill equals the plain conversion at the fill's L and C.
    EXPECT_EQ(color_for_kind("LICENSE", 0, 0), oklch_to_rgb_u32(0.76f, 0.17f, 0.0f));
}

// Known kinds keep their hue, so lightness decides; L reaches its floor at depth 4 and C at 10.
TEST(KindColourTest, DeeperRingsOfAKindAreDarker) {
    auto luma = [](uint32_t rgb) {
        return 0.2126 * (rgb >> 16) + 0.7152 * ((rgb >> 8) & 0xFF) + 0.0722 * (rgb & 0xFF);
    };
    for (const std::string_view name : {"a.png", "a.mov", "a.pdf"}) {
        SCOPED_TRACE(std::string(name));
        double previous = 1e9;
        for (size_t depth = 0; depth <= 4; ++depth) {
            const double y = luma(color_for_kind(name, 0, depth));
            EXPECT_LT(y, previous) << "depth " << depth;
            EXPECT_GT(luma(color_hover_kind(name, 0, depth)), y) << "depth " << depth;
            previous = y;
        }
        EXPECT_EQ(color_for_kind(name, 0, 10), color_for_kind(name, 0, 40));
    }
}

}  // namespace
}  // namespace kestrova::utils::color
