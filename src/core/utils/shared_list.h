// A read-only list whose copies share one set of elements: the state and the scan cache keep
// the same developer caches of a tree (thousands of paths on a system volume), and handing
// the list to a worker thread copies a pointer, not the elements.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kestrova::utils {

template <class T>
class SharedList {
  public:
    SharedList() = default;
    // Takes the elements over; implicit, so that a freshly built vector can be assigned.
    SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor)
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

    const std::vector<T>& items() const { return items_ ? *items_ : none(); }
    // Read as a vector wherever one is taken by const reference.
    operator const std::vector<T>&() const { return items(); }  // NOLINT(google-explicit-constructor)

    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }
    size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T& operator[](size_t i) const { return items()[i]; }
    void clear() { items_.reset(); }

    // The same elements, not merely equal ones: a list that was not replaced since.
    bool same_as(const SharedList& other) const { return items_ == other.items_; }

  private:
    static const std::vector<T>& none() {
        static const std::vector<T> empty;
        return empty;
    }

    std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace kestrova::utils
