/*
 * Checks the per-year file totals and the largest-files list over one small tree with known sizes
 * and times. The fixture builds the tree afresh for each test, so a test can flag a node as
 * removed without touching the others. The conversion from a time to its year is also checked
 * alone, at 0 and at the largest 32-bit value.
 */
#include "core/panels/ages.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/arena_builder.h"

namespace kestrova::panels::ages {
namespace {

using models::node::FLAG_REMOVED;
using testing::ArenaBuilder;

// Mid-year times, in their year in every time zone.
constexpr uint32_t k2015 = 1435000000;  // 2015-06-22
constexpr uint32_t k2020 = 1593000000;  // 2020-06-24
constexpr uint32_t k2106 = 0xFFFFFFFFu;  // saturated: 2106-02-07

// /r: big 2015 (900), docs/ (a 2020 (10), b 2015 (30), gone 2020 (removed), deep/c unknown (7)),
// late 2106 (1).
struct AgesTree : ::testing::Test {
    AgesTree() : b("/r") {
        big = b.add(0, "big", 900, false, k2015);
        docs = b.add(0, "docs", 0, true);
        a = b.add(docs, "a", 10, false, k2020);
        bb = b.add(docs, "b", 30, false, k2015);
        gone = b.add(docs, "gone", 0, false, k2020);
        // The flag is set on the node after it is added. The file keeps its 2020 time, so only the
        // flag can keep it out of the 2020 row.
        b.arena.nodes[gone].flags = FLAG_REMOVED;
        deep = b.add(docs, "deep", 0, true);
        c = b.add(deep, "c", 7, false, 0);
        late = b.add(0, "late", 1, false, k2106);
    }
    ArenaBuilder b;
    uint32_t big, docs, a, bb, gone, deep, c, late;
};

TEST_F(AgesTree, FilesByYearOldestFirstThenUnknown) {
    // 2015 joins files from two levels: 900 + 30 = 930 in 2 files.
    EXPECT_EQ(by_year(b.arena, 0), (std::vector<YearTotal>{
                                       {2015, 930, 2}, {2020, 10, 1}, {2106, 1, 1}, {UNKNOWN_YEAR, 7, 1}}));
    EXPECT_EQ(by_year(b.arena, docs),
              (std::vector<YearTotal>{{2015, 30, 1}, {2020, 10, 1}, {UNKNOWN_YEAR, 7, 1}}));
    EXPECT_EQ(by_year(b.arena, a), (std::vector<YearTotal>{{2020, 10, 1}})) << "a file is its own row";
    // A removed folder's files count nothing.
    b.arena.nodes[deep].flags |= FLAG_REMOVED;
    // deep itself carries the flag, not c, yet c's 7 bytes go and the unknown row disappears
    // rather than staying at zero.
    EXPECT_EQ(by_year(b.arena, docs), (std::vector<YearTotal>{{2015, 30, 1}, {2020, 10, 1}}));
}

TEST_F(AgesTree, LargestOfAYear) {
    // Largest first: 900 before 30.
    EXPECT_EQ(largest_of_year(b.arena, 0, 2015, 10), (std::vector<uint32_t>{big, bb}));
    EXPECT_EQ(largest_of_year(b.arena, 0, 2015, 1), (std::vector<uint32_t>{big}));
    EXPECT_EQ(largest_of_year(b.arena, docs, 2015, 10), (std::vector<uint32_t>{bb}));
    EXPECT_EQ(largest_of_year(b.arena, 0, 2020, 10), (std::vector<uint32_t>{a})) << "not the removed one";
    EXPECT_EQ(largest_of_year(b.arena, 0, UNKNOWN_YEAR, 10), (std::vector<uint32_t>{c}));
    EXPECT_TRUE(largest_of_year(b.arena, 0, 1999, 10).empty());
}

TEST(YearOf, UnknownAndSaturatedTimes) {
    EXPECT_EQ(year_of(0), UNKNOWN_YEAR);
    EXPECT_EQ(year_of(k2015), 2015);
    EXPECT_EQ(year_of(k2106), 2106);
}

}  // namespace
}  // namespace kestrova::panels::ages
