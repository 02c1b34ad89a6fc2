// A growable array of trivially copyable values on malloc/realloc. Large arrays grow in
// place (glibc remaps big blocks instead of copying them), and reserved capacity that is
// never written costs no memory: the kernel only backs pages that are touched.
#pragma once

#include <cstddef>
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
          cap_(std::exchange(o.cap_, 0)) {}
    PodVector& operator=(const PodVector& o) {
        if (this != &o) {
            size_ = 0;
            assign(o.data_, o.size_);
        }
        return *this;
    }
    PodVector& operator=(PodVector&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    ~PodVector() { std::free(data_); }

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
    void reallocate(size_t n) {
        if (n == 0) {
            std::free(data_);
            data_ = nullptr;
            cap_ = 0;
            return;
        }
        void* p = std::realloc(data_, n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        cap_ = n;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace kestrova::utils
