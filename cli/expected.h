// The CLI library's one way to fail: a function that makes a value returns it or a typed error
// (FileError for files, UsageError for the command line), never a message through a pointer. Shaped
// as C++23's std::expected, which replaces it once the project moves to that standard.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace recplay {

// Bad usage of the command line: the message says what and is told as "recconv: MESSAGE".
struct UsageError {
    std::string message;
};

// The error side, as std::unexpected.
template <typename E>
struct Unexpected {
    E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: as std::expected
    template <typename F>
    Expected(Unexpected<F> error) : state_(std::in_place_index<1>, std::move(error.error)) {}  // NOLINT

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

}  // namespace recplay
