// Counter arithmetic for size-tree totals: sums stop at the largest value instead of wrapping,
// differences stop at 0 (a total that went wrong stays wrong, never becomes enormous).
#pragma once

#include <cstdint>

namespace kestrova::utils {

inline uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? ~uint64_t{0} : r;
}

inline uint32_t sat_add32(uint32_t a, uint64_t b) {
    const uint64_t r = uint64_t{a} + b;
    return r > 0xFFFFFFFFu || r < a ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

inline uint64_t floor_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace kestrova::utils
