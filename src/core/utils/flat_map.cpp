#include "core/utils/flat_map.h"

#include <bit>

namespace kestrova::utils {

void FlatU64Map::reserve(size_t n) {
    // Load factor at most 7/8: keys are uniform hashes, so probe runs stay short.
    size_t need = n + n / 7 + 1;
    if (!slots_.empty() && n * 8 <= slots_.size() * 7) return;
    size_t buckets = std::bit_ceil(need < 8 ? size_t{8} : need);
    if (buckets > slots_.size()) rehash(buckets);
}

void FlatU64Map::rehash(size_t buckets) {
    PodVector<Slot> old = std::move(slots_);
    slots_ = PodVector<Slot>();
    slots_.resize_uninitialized(buckets);
    for (Slot& s : slots_) s.value = kEmpty;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(buckets));
    const size_t mask = buckets - 1;
    for (const Slot& s : old) {
        if (s.value == kEmpty) continue;
        size_t i = home(s.key);
        while (slots_[i].value != kEmpty) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

std::optional<uint32_t> FlatU64Map::find(uint64_t key) const {
    if (size_ == 0) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(key);; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.value == kEmpty) return std::nullopt;
        if (s.key == key) return s.value;
    }
}

void FlatU64Map::insert_or_assign(uint64_t key, uint32_t value) {
    if (slots_.empty() || (size_ + 1) * 8 > slots_.size() * 7) {
        rehash(slots_.empty() ? 8 : slots_.size() * 2);
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(key);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.value == kEmpty) {
            s = Slot{key, value};
            ++size_;
            return;
        }
        if (s.key == key) {
            s.value = value;
            return;
        }
    }
}

bool FlatU64Map::erase(uint64_t key) {
    if (size_ == 0) return false;
    const size_t mask = slots_.size() - 1;
    size_t i = home(key);
    for (;; i = (i + 1) & mask) {
        if (slots_[i].value == kEmpty) return false;
        if (slots_[i].key == key) break;
    }
    // Shift later members of the probe run back so that lookups never stop early.
    size_t hole = i;
    for (size_t j = (i + 1) & mask; slots_[j].value != kEmpty; j = (j + 1) & mask) {
        const size_t h = home(slots_[j].key);
        // Move j into the hole when its home does not lie cyclically in (hole, j].
        const bool in_range = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (!in_range) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole].value = kEmpty;
    --size_;
    return true;
}

void FlatU64Map::clear() {
    for (Slot& s : slots_) s.value = kEmpty;
    size_ = 0;
}

bool operator==(const FlatU64Map& a, const FlatU64Map& b) {
    if (a.size_ != b.size_) return false;
    bool same = true;
    a.for_each([&](uint64_t k, uint32_t v) {
        if (same && b.find(k) != std::optional<uint32_t>(v)) same = false;
    });
    return same;
}

}  // namespace kestrova::utils
