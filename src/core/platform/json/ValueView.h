#pragma once
// Read-only views of JSON values.
//
// A `View` looks at one value either of a `Json` tree or of a
// `json::Document` (JsonView.h), the compact form large files are parsed
// into (one flat array of words and one buffer of string bytes, no
// allocation per value). Records are read from views with ObjectReader
// (JsonReader.h), so one decoder reads both alike.
//
// Objects in a Document keep every member as written. A view reads a
// repeated key as a parsed `Json` does: the key keeps its first place and
// takes its last value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/json/Json.h"

namespace tremvalo::json {

class View {
 public:
  enum class Type : uint8_t { null, boolean, integer, unsignedInteger, floating, string, array, object };

  // A view of `j`, which must outlive it.
  View(const Json& j) : json_(&j) {}  // NOLINT: implicit, so Json callers keep working

  Type type() const { return json_ ? jsonType() : tapeType(); }
  bool is_null() const { return type() == Type::null; }
  bool is_boolean() const { return type() == Type::boolean; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }
  bool is_number() const {
    Type t = type();
    return t == Type::integer || t == Type::unsignedInteger || t == Type::floating;
  }

  // The value of a boolean, number or string; only for that type.
  bool boolean() const { return json_ ? json_->get<bool>() : word() == kTrue; }
  int64_t integer() const { return json_ ? json_->get<int64_t>() : next<int64_t>(); }
  uint64_t unsignedInteger() const { return json_ ? json_->get<uint64_t>() : next<uint64_t>(); }
  double floating() const { return json_ ? json_->get<double>() : next<double>(); }
  std::string_view string() const {
    if (json_) return json_->get_ref<const std::string&>();
    const uint8_t* s = strings_ + (word() & kPayload);
    uint32_t length;
    std::memcpy(&length, s, sizeof length);
    return {reinterpret_cast<const char*>(s + sizeof length), length};
  }

  // The elements of an array, in order (empty for other values).
  class Elements;
  Elements elements() const;
  // Number of elements of an array (0 for other values).
  size_t size() const;

  // The value of `key` in an object (its last value when repeated); none
  // when absent or when this is not an object.
  std::optional<View> find(std::string_view key) const {
    if (json_) return findInJson(key);
    if (tapeType() != Type::object) return std::nullopt;
    std::optional<View> found;
    const size_t end = endOfScope();
    for (size_t i = at_ + 1; i + 1 < end;) {
      View k(tape_, strings_, i);
      View v(tape_, strings_, i + 1);
      if (k.string() == key) found = v;
      i = v.after();
    }
    return found;
  }
  // The members of an object, each key once (first place, last value).
  std::vector<std::pair<std::string_view, View>> members() const;
  // Calls `f(key, value)` for each member of an object as written, repeated
  // keys included, until it returns false; never for other values.
  template <class F>
  void eachMember(F&& f) const {
    if (json_) {
      if (!json_->is_object()) return;
      for (auto it = json_->begin(); it != json_->end(); ++it)
        if (!f(std::string_view(it.key()), View(it.value()))) return;
      return;
    }
    if (tapeType() != Type::object) return;
    const size_t end = endOfScope();
    for (size_t i = at_ + 1; i + 1 < end;) {
      const View value(tape_, strings_, i + 1);
      if (!f(View(tape_, strings_, i).string(), value)) return;
      i = value.after();
    }
  }

  // A copy as a Json tree.
  Json toJson() const;
  // The tree this views, or null for a value of a Document.
  const Json* tree() const { return json_; }

 private:
  friend class Document;
  static constexpr uint64_t kPayload = 0x00FFFFFFFFFFFFFFull;
  static constexpr uint64_t kTrue = uint64_t('t') << 56;

  View(const uint64_t* tape, const uint8_t* strings, size_t at)
      : tape_(tape), strings_(strings), at_(at) {}

  Type jsonType() const;
  std::optional<View> findInJson(std::string_view key) const;
  uint64_t word() const { return tape_[at_]; }
  template <class T>
  T next() const {
    T x;
    std::memcpy(&x, &tape_[at_ + 1], sizeof x);
    return x;
  }
  Type tapeType() const {
    switch (static_cast<char>(word() >> 56)) {
      case 't': case 'f': return Type::boolean;
      case 'l': return Type::integer;
      case 'u': return Type::unsignedInteger;
      case 'd': return Type::floating;
      case '"': return Type::string;
      case '[': return Type::array;
      case '{': return Type::object;
      default: return Type::null;
    }
  }
  // One past the closing word of an array or object.
  size_t endOfScope() const { return static_cast<uint32_t>(word()); }
  // The index of the value that follows this one.
  size_t after() const {
    switch (static_cast<char>(word() >> 56)) {
      case '[': case '{': return endOfScope();
      case 'l': case 'u': case 'd': return at_ + 2;
      default: return at_ + 1;
    }
  }

  const Json* json_ = nullptr;
  const uint64_t* tape_ = nullptr;
  const uint8_t* strings_ = nullptr;
  size_t at_ = 0;
};

class View::Elements {
 public:
  class iterator {
   public:
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    View operator*() const { return json_ ? View(*json_) : View(tape_, strings_, at_); }
    iterator& operator++() {
      if (json_) ++json_;
      else at_ = View(tape_, strings_, at_).after();
      return *this;
    }
    bool operator==(const iterator& o) const { return json_ == o.json_ && at_ == o.at_; }

   private:
    friend class View;
    const Json* json_ = nullptr;
    const uint64_t* tape_ = nullptr;
    const uint8_t* strings_ = nullptr;
    size_t at_ = 0;
  };
  iterator begin() const { return begin_; }
  iterator end() const { return end_; }

 private:
  friend class View;
  iterator begin_, end_;
};

}  // namespace tremvalo::json
