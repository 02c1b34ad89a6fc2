/*
 * Covers how a release feed is turned into a decision about whether a newer version exists.
 * Version strings are parsed into lists of numbers and compared, a feed body is parsed into
 * version, url and notes, and assess combines these steps into one verdict for a running version.
 * The tests follow that order, from the parts up to the whole. Failures come back as results with
 * an error text, which the tests match by fragments.
 */
#include "core/utils/update_feed.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::utils::update_feed {
namespace {

// Leading zeros are accepted and dropped, so 10.020.3 gives 10, 20, 3. A component must fit in 64
// unsigned bits; one more than the maximum is refused rather than wrapped. Signs, spaces and empty
// components are refused too.
TEST(UpdateFeedVersion, ParsesDottedNumbersAndRejectsEverythingElse) {
    struct Case {
        const char* text;
        std::vector<uint64_t> parts;  // empty: rejected
    };
    const Case cases[] = {
        {"1", {1}},
        {"0.1.0", {0, 1, 0}},
        {"10.020.3", {10, 20, 3}},
        {"18446744073709551615", {18446744073709551615ull}},
        {"18446744073709551616", {}},  // one past 64 bits
        {"", {}},
        {".", {}},
        {"1.", {}},
        {".1", {}},
        {"1..2", {}},
        {"v1.2", {}},
        {"1.2-beta", {}},
        {"1.2 ", {}},
        {" 1.2", {}},
        {"-1", {}},
        {"+1", {}},
        {"1,2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_version(c.text);
        if (c.parts.empty()) {
            ASSERT_FALSE(parsed.ok());
            // The error must quote the refused text, so that v1.2 shows up in it between double
            // quotes.
            EXPECT_NE(parsed.error().find(std::string("\"") + c.text + "\""), std::string::npos);
        } else {
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            EXPECT_EQ(parsed.value(), c.parts);
        }
    }
}

// The shorter list is treated as if padded with zeros: 1.2 against 1.2.1 ties on 1 and 2, then 0
// is less than 1, giving -1.
TEST(UpdateFeedVersion, ComparesNumericallyWithMissingComponentsAsZero) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"0.10.0", "0.9.9", 1},  // numeric, not text order
        {"1.2", "1.2.0", 0},    {"1.2.0.0", "1.2", 0}, {"1.2", "1.2.1", -1}, {"2", "1.99.99", 1},
        {"0.1.0", "0.1.0", 0},  {"1.02", "1.2", 0},    {"1.0.0.1", "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        auto a = parse_version(c.a);
        auto b = parse_version(c.b);
        ASSERT_TRUE(a.ok() && b.ok());
        int got = compare_versions(a.value(), b.value());
        // Reduces the result to -1, 0 or 1, because only its sign matters here: a result of 5
        // would give 1 - 0 = 1.
        EXPECT_EQ((got > 0) - (got < 0), c.order);
        // Swapping the arguments must flip the sign, which also tries the zero padding on the
        // other side.
        int back = compare_versions(b.value(), a.value());
        EXPECT_EQ((back > 0) - (back < 0), -c.order);
    }
}

TEST(UpdateFeedParse, ReadsAFullFeedAndOneWithoutNotes) {
    // The unknown member "extra" must not make the feed fail.
    auto full = parse_feed(
        R"({"version": "1.2.3", "url": "https://example.org/r/1.2.3", "notes": "Faster scans.",
            "extra": [1, 2]})");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full.value().version, "1.2.3");
    EXPECT_EQ(full.value().url, "https://example.org/r/1.2.3");
    EXPECT_EQ(full.value().notes, "Faster scans.");

    // The scheme is accepted in capitals, the members may come in another order, and missing notes
    // read as empty text instead of an error.
    auto bare = parse_feed(R"({"url": "HTTP://example.org/", "version": "2"})");
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_EQ(bare.value().version, "2");
    EXPECT_EQ(bare.value().notes, "");
}

// Each body breaks one rule. A version given as the number 2 counts as missing, while 2.0-rc1 is
// text but not dotted numbers. A url needs http or https, something after the slashes, and no
// space or line break; the \n in the raw string is a JSON escape that the parser turns into a real
// line break.
TEST(UpdateFeedParse, RejectsMalformedFeedsWithATextNamingTheProblem) {
    struct Case {
        const char* body;
        const char* error_part;
    };
    const Case cases[] = {
        {"", "not a JSON object"},
        {"not json", "not a JSON object"},
        {R"(["1.2.3"])", "not a JSON object"},
        {R"({"version": "1.2.3", "url": "https://e.org/")", "not a JSON object"},  // cut short
        {R"({"url": "https://e.org/"})", "names no version"},
        {R"({"version": 2, "url": "https://e.org/"})", "names no version"},
        {R"({"version": "2.0-rc1", "url": "https://e.org/"})", "\"2.0-rc1\" is not a dotted"},
        {R"({"version": "2.0"})", "no web address"},
        {R"({"version": "2.0", "url": 5})", "no web address"},
        {R"({"version": "2.0", "url": "file:///etc/passwd"})", "no web address"},
        {R"({"version": "2.0", "url": "--help"})", "no web address"},
        {R"({"version": "2.0", "url": "https://"})", "no web address"},
        {R"({"version": "2.0", "url": "https://e.org/a b"})", "no web address"},
        {R"({"version": "2.0", "url": "https://e.org/\n"})", "no web address"},
        {R"({"version": "2.0", "url": "https://e.org/", "notes": ["a"]})", "notes are not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto feed = parse_feed(c.body);
        ASSERT_FALSE(feed.ok());
        EXPECT_NE(feed.error().find(c.error_part), std::string::npos) << feed.error();
    }
}

// An equal or older feed gives UpToDate: 0.1 equals a running 0.1.0 once the missing component
// counts as zero. 0.10 is ahead of 0.9.9 because 10 exceeds 9. An unreadable version on either
// side, "x" in the feed or "dev" as the running one, gives Failed.
TEST(UpdateFeedAssess, NewerOnlyWhenTheFeedIsStrictlyAhead) {
    struct Case {
        const char* running;
        const char* body;
        Verdict verdict;
    };
    const Case cases[] = {
        {"0.1.0", R"({"version": "0.2.0", "url": "https://e.org/"})", Verdict::Newer},
        {"0.9.9", R"({"version": "0.10", "url": "https://e.org/"})", Verdict::Newer},
        {"0.1.0", R"({"version": "0.1", "url": "https://e.org/"})", Verdict::UpToDate},
        {"0.2.0", R"({"version": "0.1.9", "url": "https://e.org/"})", Verdict::UpToDate},
        {"0.1.0", R"({"version": "x", "url": "https://e.org/"})", Verdict::Failed},
        {"dev", R"({"version": "9", "url": "https://e.org/"})", Verdict::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.running << " " << c.body);
        Assessment a = assess(c.running, c.body);
        EXPECT_EQ(a.verdict, c.verdict);
        // An error text must be present exactly when the verdict is Failed.
        EXPECT_EQ(a.error.empty(), c.verdict != Verdict::Failed) << a.error;
        // The parsed feed is filled in for UpToDate as well as for Newer.
        if (c.verdict != Verdict::Failed) {
            EXPECT_EQ(a.feed.url, "https://e.org/");
        }
    }
}

}  // namespace
}  // namespace kestrova::utils::update_feed
