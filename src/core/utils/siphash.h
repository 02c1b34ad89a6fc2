// SipHash-1-3 with a 128-bit key, incremental.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova::utils {

class SipHasher13 {
public:
    explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
    void update(const void* data, size_t len);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // The hash of everything fed so far; the hasher may not be fed afterwards.
    uint64_t finish() const;

private:
    void compress(uint64_t m);
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;  // bytes not yet forming a full 8-byte word, little-endian
    size_t ntail_ = 0;
    uint64_t length_ = 0;
};

uint64_t siphash13(const void* data, size_t len, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace kestrova::utils
