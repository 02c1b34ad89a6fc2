/*
 * Hashes a byte stream to 64 bits, mixing once per 8-byte word and three more times at the end.
 * update carries an incomplete word over to the next call, so the way input is split between calls
 * does not change the result. siphash13 does it all for data held in one piece.
 */
#include "core/utils/siphash.h"

#include <bit>
#include <cstring>

namespace kestrova::utils {

namespace {

inline void sipround(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

inline uint64_t load_le64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // Words are read as little-endian on every machine, so the hash is the same everywhere.
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(uint64_t m) {
    v3_ ^= m;
    sipround(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::update(const void* data, size_t len) {
    auto p = static_cast<const unsigned char*>(data);
    length_ += len;
    // Fills up the pending word first: with ntail_ at 3, the next byte lands in bits 24 to 31.
    // Whole words may be read directly only once the tail is empty.
    while (ntail_ != 0 && len > 0) {
        tail_ |= uint64_t(*p++) << (8 * ntail_);
        --len;
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    while (len >= 8) {
        compress(load_le64(p));
        p += 8;
        len -= 8;
    }
    while (len > 0) {
        tail_ |= uint64_t(*p++) << (8 * ntail_++);
        --len;
    }
}

uint64_t SipHasher13::finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The tail holds at most 7 bytes, leaving the top byte free for the length modulo 256.
    uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    sipround(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sipround(v0, v1, v2, v3);
    sipround(v0, v1, v2, v3);
    sipround(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(const void* data, size_t len, uint64_t k0, uint64_t k1) {
    SipHasher13 h(k0, k1);
    h.update(data, len);
    return h.finish();
}

}  // namespace kestrova::utils
