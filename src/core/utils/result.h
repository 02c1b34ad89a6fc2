// A value or an error, for operations whose failure is part of their contract.
#pragma once

#include <utility>
#include <variant>

namespace kestrova::utils {

// Marks a value as the error, which keeps Result's two constructors apart even when T and E are
// the same type.
template <typename E>
struct Err {
    E error;
};

// The error is stored by value, never as a reference; a string literal becomes const char*, so
// callers wanting std::string must construct one.
template <typename E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access when an error is held.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

}  // namespace kestrova::utils
