// A growable array of trivially copyable values. Small arrays live on the heap; large ones
// (1 MiB and up) in their own anonymous mapping, so that they grow and shrink by remapping
// instead of copying, give their memory back to the system the moment they are freed, and
// cost nothing for reserved capacity that is never written: the kernel only backs pages that
// are touched.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace kestrova::utils {

template <typename T>
class PodVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodVector() = default;
    PodVector(const PodVector& o) { assign(o.data_, o.size_); }
    PodVector(PodVector&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)),
          mapped_(std::exchange(o.mapped_, false)) {}
    PodVector& operator=(const PodVector& o) {
        if (this != &o) {
            size_ = 0;
            assign(o.data_, o.size_);
        }
        return *this;
    }
    PodVector& operator=(PodVector&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
            mapped_ = std::exchange(o.mapped_, false);
        }
        return *this;
    }
    ~PodVector() { release(); }

    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    void reserve(size_t n) {
        if (n > cap_) reallocate(n);
    }
    // Like reserve, but takes what the system grants when n elements of address space cannot
    // be had at once (down to need); false when even need cannot be had. Use it for arrays
    // whose final size is unknown and that must never move once in use. The storage is a
    // mapping of its own, however small: what was never written reads as zero.
    bool reserve_address_space(size_t n, size_t need) {
        for (; n > cap_ && n >= need; n /= 2) {
            if (try_reallocate(n, true)) return true;
        }
        return cap_ >= need;
    }
    void push_back(const T& v) {
        if (size_ == cap_) grow(size_ + 1);
        std::memcpy(static_cast<void*>(data_ + size_), &v, sizeof(T));
        ++size_;
    }
    void pop_back() { --size_; }
    void append(const T* p, size_t n) {
        if (n == 0) return;
        if (size_ + n > cap_) grow(size_ + n);
        std::memcpy(static_cast<void*>(data_ + size_), p, n * sizeof(T));
        size_ += n;
    }
    // New elements are zero-filled.
    void resize(size_t n) {
        if (n > cap_) grow(n);
        if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
    }
    // New elements are left unwritten; the caller fills them.
    void resize_uninitialized(size_t n) {
        if (n > cap_) grow(n);
        size_ = n;
    }
    void clear() { size_ = 0; }
    void shrink_to_fit() {
        if (cap_ > size_) reallocate(size_);
    }
    // Asks for 2 MiB pages for the storage there is now from about byte from on (a mapped
    // array only): far fewer page faults and address translations for a large array that is
    // written or read all over. Memory is then taken 2 MiB at a time, so only for arrays used
    // whole; the first bytes can stay on small pages for arrays that are often small.
    void advise_huge_pages(size_t from = 0) {
        if (!mapped_) return;
        constexpr uintptr_t kHuge = uintptr_t{2} << 20;
        const auto begin = reinterpret_cast<uintptr_t>(data_);
        const auto first = (begin + from + kHuge - 1) & ~(kHuge - 1);
        const auto end = begin + cap_ * sizeof(T);
        if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
    // Gives the memory of elements [begin, end) back to the system while the array stays as it
    // is: whole pages only, and only in a mapped array (elsewhere it does nothing). Those
    // elements read as zero afterwards, and cost memory again once written. Elements past the
    // capacity are left alone (the pages there are not the array's).
    void discard(size_t begin, size_t end) {
        if (end > cap_) end = cap_;
        if (!mapped_ || begin >= end) return;
        constexpr uintptr_t kPage = 4096;
        const auto from = (reinterpret_cast<uintptr_t>(data_ + begin) + kPage - 1) & ~(kPage - 1);
        const auto to = reinterpret_cast<uintptr_t>(data_ + end) & ~(kPage - 1);
        if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }

    friend bool operator==(const PodVector& a, const PodVector& b) {
        return a.size_ == b.size_ &&
               (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(T)) == 0);
    }

private:
    void assign(const T* p, size_t n) {
        if (n > cap_) reallocate(n);
        if (n) std::memcpy(static_cast<void*>(data_), p, n * sizeof(T));
        size_ = n;
    }
    void grow(size_t need) {
        size_t c = cap_ < 16 ? 16 : cap_ + cap_ / 2;
        reallocate(c < need ? need : c);
    }
    static constexpr size_t kMapBytes = size_t{1} << 20;

    void reallocate(size_t n) {
        if (!try_reallocate(n)) throw std::bad_alloc();
    }
    // Moves the elements to storage for n elements (n >= size), mapped when map is set or the
    // storage is large. False, with nothing changed, when the memory cannot be had.
    bool try_reallocate(size_t n, bool map = false) {
        if (n == 0) {
            release();
            return true;
        }
        const size_t bytes = n * sizeof(T);
        void* p;
        bool mapped = map || bytes >= kMapBytes;
        if (mapped && mapped_) {
            p = ::mremap(data_, cap_ * sizeof(T), bytes, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) return false;
        } else if (!mapped && !mapped_) {
            p = std::realloc(data_, bytes);
            if (p == nullptr) return false;
        } else {
            if (mapped) {
                p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                if (p == MAP_FAILED) return false;
            } else {
                p = std::malloc(bytes);
                if (p == nullptr) return false;
            }
            if (size_) std::memcpy(p, static_cast<const void*>(data_), size_ * sizeof(T));
            release();
        }
        data_ = static_cast<T*>(p);
        cap_ = n;
        mapped_ = mapped;
        return true;
    }
    void release() {
        if (mapped_) {
            ::munmap(data_, cap_ * sizeof(T));
        } else {
            std::free(data_);
        }
        data_ = nullptr;
        cap_ = 0;
        mapped_ = false;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
    bool mapped_ = false;
};

}  // namespace kestrova::utils
