/*
 * Pins the exact text produced for byte sizes, counts, decimals, ages and shortened strings. The
 * number and age helpers take their language from a process-wide locale, so each test on the
 * fixture sets a locale before it formats, and the fixture restores the old one afterwards.
 * Shortening text depends on no locale here, so its test stands outside the fixture.
 */
#include "core/utils/format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/i18n/catalog.h"

namespace kestrova::utils::format {
namespace {

// Formatting reads the process-wide interface locale; every test puts back what it found.
class FormatTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = i18n::current_locale(); }
    void TearDown() override { i18n::set_locale(saved_); }

  private:
    // Held by value, so a set_locale() in a test body cannot change what TearDown() restores.
    std::string saved_;
};

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = KiB * 1024;
constexpr uint64_t GiB = MiB * 1024;
constexpr uint64_t TiB = GiB * 1024;

// One byte below a MiB is 1048575 / 1024 = 1023.999, which prints as 1024.0 KB. The largest input
// is about 2^64, and divided by 2^40 that gives 2^24 = 16777216 TB.
TEST_F(FormatTest, BytesPicksUnitBeforeRounding) {
    i18n::set_locale("en");
    struct Case {
        uint64_t bytes;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {MiB - 1, "1024.0 KB"},  // still KB: the unit is chosen before rounding
        {MiB, "1.0 MB"},
        {GiB + GiB / 2, "1.5 GB"},
        {TiB - 1, "1024.0 GB"},
        {TiB, "1.0 TB"},
        {1024 * TiB, "1024.0 TB"},  // nothing above TB
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_bytes(c.bytes), c.expected);
    }
}

// Units step by 1000 here, not 1024, and stop at M, so three billion stays 3000.0M. As with bytes,
// the unit comes first: 999999 / 1000 = 999.999 rounds to 1000.0K instead of moving up to 1.0M.
TEST_F(FormatTest, CountUsesBaseThousand) {
    i18n::set_locale("en");
    struct Case {
        uint64_t n;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.0K"},
        {1500, "1.5K"},
        {999999, "1000.0K"},
        {1000000, "1.0M"},
        {2500000, "2.5M"},
        {3000000000, "3000.0M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(format_count(c.n), c.expected);
    }
}

TEST_F(FormatTest, DecimalCommaOnlyForExactLanguages) {
    struct Case {
        std::string_view locale;
        std::string_view bytes;  // of 1.5 GiB
        std::string_view count;  // of 2,500,000
    };
    const Case cases[] = {
        {"de", "1,5 GB", "2,5M"},      {"fr", "1,5 GB", "2,5M"},
        {"ru", "1,5 GB", "2,5M"},      {"es", "1,5 GB", "2,5M"},
        {"en", "1.5 GB", "2.5M"},      {"nl", "1.5 GB", "2.5M"},
        {"zh-Hans", "1.5 GB", "2.5M"}, {"ar", "1.5 GB", "2.5M"},
        {"de-CH", "1.5 GB", "2.5M"},  // regional codes keep the point
        {"DE", "1.5 GB", "2.5M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale));
        // Set anew for each case, so no row depends on the one before it.
        i18n::set_locale(c.locale);
        EXPECT_EQ(format_bytes(GiB + GiB / 2), c.bytes);
        EXPECT_EQ(format_count(2500000), c.count);
        EXPECT_EQ(format_bytes(1023), "1023 B");  // no decimals, nothing to replace
    }
}

// -2.25 is exact in binary and therefore a true tie; the expected -2.2 is the neighbour with the
// even last digit, where rounding half away from zero would give -2.3.
TEST_F(FormatTest, DecimalOneRoundsToOneDigit) {
    i18n::set_locale("en");
    struct Case {
        double x;
        std::string_view expected;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {0.04, "0.0"},
        {0.06, "0.1"},
        {9.96, "10.0"},
        {1023.99, "1024.0"},
        {-2.25, "-2.2"},
        {123456789.0, "123456789.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(decimal_1(c.x), c.expected);
    }
    i18n::set_locale("de");
    EXPECT_EQ(decimal_1(-2.25), "-2,2");
}

// Each case passes the same now that its time point was computed from, so the age is exact and a
// slow run cannot push 59 seconds over into a minute. A negative age puts the time point after now
// and must read as zero.
TEST_F(FormatTest, SinceSwitchesUnitsAtMinuteAndHour) {
    using std::chrono::seconds;
    const auto now = std::chrono::system_clock::now();
    i18n::set_locale("en");
    struct Case {
        std::chrono::system_clock::duration ago;
        std::string_view expected;
    };
    const Case cases[] = {
        {seconds(0), "0s ago"},
        {std::chrono::milliseconds(59999), "59s ago"},  // whole seconds, not rounded
        {seconds(59), "59s ago"},
        {seconds(60), "1m ago"},
        {seconds(3599), "59m ago"},
        {seconds(3600), "1h ago"},
        {seconds(7199), "1h ago"},
        {std::chrono::hours(72), "72h ago"},  // no day unit
        {-seconds(30), "0s ago"},             // in the future
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_since(now - c.ago, now), c.expected);
    }
}

TEST_F(FormatTest, SinceFollowsTheLanguage) {
    const auto now = std::chrono::system_clock::now();
    // A regional code still selects German wording, although the same code keeps the decimal point
    // in numbers.
    i18n::set_locale("de-CH");
    EXPECT_EQ(format_since(now - std::chrono::minutes(5), now), "vor 5 Min.");
    i18n::set_locale("zh-Hans");
    EXPECT_EQ(format_since(now - std::chrono::hours(3), now), "3 小时前");
}

TEST_F(FormatTest, SinceSurvivesExtremeTimePoints) {
    i18n::set_locale("en");
    using Tp = std::chrono::system_clock::time_point;
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(format_since(Tp::max(), now), "0s ago");
    // The distance from the earliest time point to now does not fit the clock's signed tick count,
    // so a plain subtraction would overflow. The hour figure is left open and only the unit is
    // checked.
    const std::string far = format_since(Tp::min(), now);
    EXPECT_EQ(far.substr(far.size() - 5), "h ago") << far;
    // The one-argument form reads the clock: an hour ago is an hour ago.
    EXPECT_EQ(format_since(std::chrono::system_clock::now() - std::chrono::minutes(90)), "1h ago");
}

// The limit counts the scalars kept and leaves out the ellipsis: a limit of 4 turns ten digits
// into the mark plus 6789, five scalars in all. Text exactly at the limit comes back unchanged.
// Counting bytes instead would cut multi-byte characters apart.
TEST(ElideStartTest, KeepsTheEndAndCountsScalars) {
    struct Case {
        std::string_view text;
        size_t max;
        std::string_view expected;
    };
    const Case cases[] = {
        {"0123456789", 10, "0123456789"},
        {"0123456789", 11, "0123456789"},
        {"0123456789", 4, "…6789"},
        {"0123456789", 0, "…"},
        {"", 0, ""},
        {"/home/zoë/Музыка", 8, "…ë/Музыка"},          // two-byte scalars
        {"/home/zoë/Музыка", 16, "/home/zoë/Музыка"},  // 16 scalars, 21 bytes
        {"/data/音乐/歌曲.flac", 7, "…歌曲.flac"},     // three-byte scalars
        {"a😀b😀c", 3, "…b😀c"},                          // four-byte scalars
        {"😀😀😀", 1, "…😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.max));
        EXPECT_EQ(elide_start(c.text, c.max), c.expected);
    }
}

}  // namespace
}  // namespace kestrova::utils::format
