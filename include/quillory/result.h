#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillory {

// The failure half of a Result. Wrapping the error in its own type keeps
// Result<std::string, std::string> unambiguous.
template <typename E>
struct Err {
  E error;
};

template <typename E>
Err<std::decay_t<E>> fail(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

// A value or an error: the core's way of reporting failure. Nothing is thrown
// across a module boundary.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
    requires std::is_constructible_v<E, F>
  Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok()
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F>
    requires std::is_constructible_v<E, F>
  Result(Err<F> err) : err_(std::move(err.error)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }

  // REQUIRES: !ok()
  const E& error() const& { return *err_; }
  E&& error() && { return std::move(*err_); }

 private:
  std::optional<E> err_;
};

}  // namespace quillory
