// The open-addressing map behind the folder index, against std::unordered_map.
#include "core/utils/flat_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace kestrova::utils {
namespace {

// Random inserts, replacements, erases and lookups on small maps, so that probe runs wrap
// around the end of the slots and erases shift members back across it; slot counts that are
// not powers of two.
TEST(FlatU64Map, AgreesWithAReferenceMapThroughInsertsErasesAndWrapAround) {
    for (const size_t reserved : {0, 5, 13, 100}) {
        std::mt19937_64 rng(reserved + 7);
        FlatU64Map map(reserved);
        std::unordered_map<uint64_t, uint32_t> ref;
        // Few distinct keys, so that erases and re-inserts hit the same runs often.
        std::vector<uint64_t> keys(40);
        for (uint64_t& k : keys) k = rng();
        for (int step = 0; step < 20000; ++step) {
            const uint64_t key = keys[rng() % keys.size()];
            switch (rng() % 3) {
                case 0: {
                    const auto value = static_cast<uint32_t>(rng() % 1000);
                    map.insert_or_assign(key, value);
                    ref[key] = value;
                    break;
                }
                case 1:
                    ASSERT_EQ(map.erase(key), ref.erase(key) == 1) << "step " << step;
                    break;
                default:
                    break;
            }
            ASSERT_EQ(map.size(), ref.size());
            for (const uint64_t k : keys) {
                const auto it = ref.find(k);
                const std::optional<uint32_t> want =
                    it == ref.end() ? std::nullopt : std::optional<uint32_t>(it->second);
                ASSERT_EQ(map.find(k), want) << "reserved " << reserved << ", step " << step;
            }
        }
        size_t seen = 0;
        map.for_each([&](uint64_t k, uint32_t v) {
            ++seen;
            EXPECT_EQ(ref.at(k), v);
        });
        EXPECT_EQ(seen, ref.size());
    }
}

// A map reserved for n entries takes about 1.25 n slots, not the next power of two, and
// holds them without growing.
TEST(FlatU64Map, ReservedRoomIsCloseToWhatWasAskedFor) {
    for (const size_t n : {1000, 245251, 1074750}) {
        FlatU64Map map(n);
        const size_t slots = map.bucket_count();
        EXPECT_GE(slots * 7, n * 8);
        EXPECT_LE(slots, n + n / 4 + 1);
        std::mt19937_64 rng(n);
        for (size_t i = 0; i < n; ++i) map.insert_or_assign(rng(), static_cast<uint32_t>(i));
        EXPECT_EQ(map.bucket_count(), slots);
        EXPECT_EQ(map.size(), n);
    }
}

}  // namespace
}  // namespace kestrova::utils
