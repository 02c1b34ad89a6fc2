#include "core/utils/flat_map.h"

namespace kestrova::utils {

void FlatU64Map::reserve(size_t n) {
    // Load factor at most 7/8 as entries are added; reserved at 4/5, where a lookup of a
    // missing key (the costly kind under linear probing) still looks at about 13 slots of
    // 12 bytes, next to each other.
    if (!slots_.empty() && n * 8 <= slots_.size() * 7) return;
    const size_t need = n + n / 4 + 1;
    const size_t buckets = need < 8 ? size_t{8} : need;
    if (buckets > slots_.size()) rehash(buckets);
}

void FlatU64Map::rehash(size_t buckets) {
    PodVector<Slot> old = std::move(slots_);
    slots_ = PodVector<Slot>();
    slots_.resize_uninitialized(buckets);
    for (Slot& s : slots_) s.value = kEmpty;
    for (const Slot& s : old) {
        if (s.value == kEmpty) continue;
        size_t i = home(s.key);
        while (slots_[i].value != kEmpty) i = next(i);
        slots_[i] = s;
    }
}

std::optional<uint32_t> FlatU64Map::find(uint64_t key) const {
    if (size_ == 0) return std::nullopt;
    for (size_t i = home(key);; i = next(i)) {
        const Slot& s = slots_[i];
        if (s.value == kEmpty) return std::nullopt;
        if (s.key == key) return s.value;
    }
}

void FlatU64Map::insert_or_assign(uint64_t key, uint32_t value) {
    if (slots_.empty() || (size_ + 1) * 8 > slots_.size() * 7) {
        rehash(slots_.empty() ? 8 : slots_.size() * 2);
    }
    for (size_t i = home(key);; i = next(i)) {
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
    size_t i = home(key);
    for (;; i = next(i)) {
        if (slots_[i].value == kEmpty) return false;
        if (slots_[i].key == key) break;
    }
    // Shift later members of the probe run back so that lookups never stop early.
    size_t hole = i;
    for (size_t j = next(i); slots_[j].value != kEmpty; j = next(j)) {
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
