// Open-addressing hash map from 64-bit keys that are already well-mixed hashes to 32-bit
// values. 12 bytes a slot, at most 7/8 full, linear probing, erase by backward shift (no tombstones).
// Any number of slots, not only powers of two: a map reserved for n entries takes about
// 1.25 n slots (a power of two would take up to 2.3 n; the folder index of a tree lives as long
// as the tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/utils/pod_vector.h"

namespace kestrova::utils {

class FlatU64Map {
public:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // never a stored value

    FlatU64Map() = default;
    explicit FlatU64Map(size_t expected) { reserve(expected); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t bucket_count() const { return slots_.size(); }

    // Room for n entries without rehashing.
    void reserve(size_t n);

    std::optional<uint32_t> find(uint64_t key) const;
    // Inserts or replaces. value must not be kEmpty.
    void insert_or_assign(uint64_t key, uint32_t value);
    bool erase(uint64_t key);
    void clear();

    // Calls f(key, value) for every entry, in slot order.
    template <typename F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_) {
            if (s.value != kEmpty) f(s.key, s.value);
        }
    }

    friend bool operator==(const FlatU64Map& a, const FlatU64Map& b);

private:
#pragma pack(push, 1)
    struct Slot {
        uint64_t key;
        uint32_t value;
    };
#pragma pack(pop)
    // The key's first slot: its mixed bits scaled to [0, slots) by a multiply, not a mask.
    size_t home(uint64_t key) const {
        const uint64_t mixed = key * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>((static_cast<unsigned __int128>(mixed) * slots_.size()) >> 64);
    }
    size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    void rehash(size_t buckets);

    PodVector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace kestrova::utils
