#pragma once
// An optional value kept on the heap: the holder is one pointer wide, so a
// record whose large parts are rarely there stays small (a clip's text
// style and animation, which only text clips have, would otherwise take a
// third of every clip). Reads and writes like std::optional: copies copy
// the value, moves move the pointer, and it compares by value.
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tremvalo {

template <class T>
class BoxedOptional;

namespace boxed_detail {
template <class U>
inline constexpr bool optionalLike = false;
template <class U>
inline constexpr bool optionalLike<std::optional<U>> = true;
template <class U>
inline constexpr bool optionalLike<BoxedOptional<U>> = true;
// What a value of T is made from, as std::optional<T> takes it: anything
// T is made from but another optional or nullopt ("text" for a string).
template <class T, class U>
concept ValueSource = !optionalLike<std::remove_cvref_t<U>> &&
                      !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                      !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> && std::is_constructible_v<T, U>;
}  // namespace boxed_detail

template <class T>
class BoxedOptional {
 public:
  using value_type = T;

  BoxedOptional() = default;
  BoxedOptional(std::nullopt_t) {}
  BoxedOptional(const T& v) : p_(std::make_unique<T>(v)) {}
  BoxedOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  template <class U>
    requires boxed_detail::ValueSource<T, U> && (!std::is_same_v<std::remove_cvref_t<U>, T>)
  BoxedOptional(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}
  BoxedOptional(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
  BoxedOptional(std::optional<T>&& o) : p_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}
  BoxedOptional(const BoxedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;

  BoxedOptional& operator=(const BoxedOptional& o) {
    if (this != &o) o.p_ ? assign(*o.p_) : reset();
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  template <class U = T>
    requires boxed_detail::ValueSource<T, U> && std::is_assignable_v<T&, U>
  BoxedOptional& operator=(U&& v) {
    assign(std::forward<U>(v));
    return *this;
  }
  BoxedOptional& operator=(const std::optional<T>& o) {
    o ? assign(*o) : reset();
    return *this;
  }
  BoxedOptional& operator=(std::optional<T>&& o) {
    o ? assign(std::move(*o)) : reset();
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  // A copy as a plain optional.
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    return a.p_ ? b.p_ && *a.p_ == *b.p_ : !b.p_;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
    return a.p_ ? b && *a.p_ == *b : !b;
  }
  // Against a value, as an optional compares: equal only when present.
  template <class U>
    requires(!boxed_detail::optionalLike<U> && !std::is_same_v<U, std::nullopt_t> &&
             requires(const T& t, const U& u) {
               { t == u } -> std::convertible_to<bool>;
             })
  friend bool operator==(const BoxedOptional& a, const U& v) {
    return a.p_ && *a.p_ == v;
  }

 private:
  template <class V>
  void assign(V&& v) {
    if (p_)
      *p_ = std::forward<V>(v);
    else
      p_ = std::make_unique<T>(std::forward<V>(v));
  }

  std::unique_ptr<T> p_;
};

}  // namespace tremvalo
