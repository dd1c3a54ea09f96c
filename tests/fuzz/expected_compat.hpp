/*
 * Defines std::expected and std::unexpected when the standard library does not announce them, and
 * adds nothing otherwise. A result is a variant with the value at index 0 and the error at index
 * 1. Returning a plain value selects the first, returning an unexpected selects the second, and
 * the accessors read one side or the other.
 */
#pragma once

// clang 14 cannot use libstdc++ 12's std::expected (it needs conditionally
// trivial special members). The fuzz build alone supplies this small
// stand-in with the members the reader uses; the product builds with GCC.

#include <version>

#if !defined(__cpp_lib_expected)
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
public:
    template <class G = E>
    constexpr explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}
    constexpr E& error() & { return error_; }
    constexpr const E& error() const& { return error_; }
    constexpr E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    constexpr expected() : state_(std::in_place_index<0>) {}
    // The first condition stops this template from taking a non-const expected, which it would
    // otherwise match better than the copy constructor does.
    template <class U = T>
        requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && std::is_constructible_v<T, U>)
    constexpr expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    // The alternative is picked by index, so T and E may be the same type.
    template <class G>
    constexpr expected(unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    constexpr bool has_value() const { return state_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }
    // While an error is held, std::get throws std::bad_variant_access, so callers check
    // has_value() first.
    constexpr T& operator*() & { return std::get<0>(state_); }
    constexpr const T& operator*() const& { return std::get<0>(state_); }
    constexpr T&& operator*() && { return std::get<0>(std::move(state_)); }
    constexpr T* operator->() { return &std::get<0>(state_); }
    constexpr const T* operator->() const { return &std::get<0>(state_); }
    constexpr T& value() & { return std::get<0>(state_); }
    constexpr const T& value() const& { return std::get<0>(state_); }
    constexpr E& error() & { return std::get<1>(state_); }
    constexpr const E& error() const& { return std::get<1>(state_); }
    constexpr E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

}  // namespace std
#endif
