/*
 * Carries either a result or an error out of a call, to be tested before it is read. A failing
 * function returns unexpected(e), whose wrapper converts to an Expected with a matching error
 * type; a succeeding one returns the value itself, or Ok{} when T is void. Reading the side that
 * is not held trips an assert.
 */
#pragma once
// A small value-or-error type (clang 14 has no std::expected). Errors a
// caller acts on travel as values; exceptions stay inside the boundary
// that throws them.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tremvalo {

template <class E>
struct Unexpected {
  E error;
};

// The decay strips references and const, so the wrapper owns its error even when built from an
// lvalue.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // The side is picked by index, not by type, so T and E may be the same type.
  Expected(const T& v) : v_(std::in_place_index<0>, v) {}
  Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool hasValue() const { return v_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { assert(hasValue()); return std::get<0>(v_); }
  const T& value() const& { assert(hasValue()); return std::get<0>(v_); }
  T&& value() && { assert(hasValue()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!hasValue()); return std::get<1>(v_); }
  E&& error() && { assert(!hasValue()); return std::get<1>(std::move(v_)); }

  // Copies the held value; the fallback expression is evaluated by the caller even on success.
  template <class U>
  T valueOr(U&& fallback) const& {
    return hasValue() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Expected<void, E>: success or an error.
struct Ok {};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(Ok) {}
  template <class G>
  Expected(Unexpected<G> u) : err_(std::move(u.error)), failed_(true) {}
  bool hasValue() const { return !failed_; }
  explicit operator bool() const { return hasValue(); }
  const E& error() const { assert(failed_); return err_; }

 private:
  // A success also holds an E, so E must be default-constructible; failed_ alone decides the
  // outcome.
  E err_{};
  bool failed_ = false;
};

}  // namespace tremvalo
