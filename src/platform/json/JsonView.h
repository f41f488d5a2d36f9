#pragma once
// Read-only views of JSON values, and records read from them.
//
// A `View` looks at one value either of a `Json` tree or of a `Document`,
// the compact form large files are parsed into (one flat array of words
// and one buffer of string bytes, no allocation per value). Decoders
// written on `View` and `ViewReader` read both alike, with the rules of
// JsonReader.h: the same number, boolean and string readings, the same
// field modes, the same errors and paths.
//
// Objects in a Document keep every member as written. A view reads a
// repeated key as a parsed `Json` does: the key keeps its first place and
// takes its last value.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/Json.h"
#include "platform/json/JsonReader.h"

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

  // A copy as a Json tree.
  Json toJson() const;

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

// JSON parsed into the compact form. Accepts and refuses exactly what
// `parse` does, with the same errors, and reads to the same values.
class Document {
 public:
  static Decoded<Document> parse(std::string_view bytes);
  // As parse, taking the bytes: they are let go as soon as they are
  // parsed, so a large file is not held twice. Bytes with 64 bytes of
  // spare capacity are parsed where they are, without a padded copy.
  static Decoded<Document> parseOwned(std::string&& bytes);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  View root() const;

 private:
  struct Storage;
  explicit Document(std::unique_ptr<Storage> s);
  static std::unique_ptr<Storage> parseFast(std::string_view bytes, bool padded);
  static Decoded<Document> parseTree(std::string_view bytes);
  std::unique_ptr<Storage> storage_;
};

std::optional<int64_t> asInt64(View v);
std::optional<int32_t> asInt32(View v);
std::optional<double> asDouble(View v);
std::optional<float> asFloat(View v);
std::optional<bool> asBool(View v);
std::optional<std::string> asString(View v);

namespace viewdetail {
template <class T> struct ScalarRead;
template <> struct ScalarRead<int64_t> { static std::optional<int64_t> read(View v) { return asInt64(v); } static constexpr const char* name = "Int64"; };
template <> struct ScalarRead<int32_t> { static std::optional<int32_t> read(View v) { return asInt32(v); } static constexpr const char* name = "Int32"; };
template <> struct ScalarRead<double> { static std::optional<double> read(View v) { return asDouble(v); } static constexpr const char* name = "Double"; };
template <> struct ScalarRead<float> { static std::optional<float> read(View v) { return asFloat(v); } static constexpr const char* name = "Float"; };
template <> struct ScalarRead<bool> { static std::optional<bool> read(View v) { return asBool(v); } static constexpr const char* name = "Bool"; };
template <> struct ScalarRead<std::string> { static std::optional<std::string> read(View v) { return asString(v); } static constexpr const char* name = "String"; };

template <class F>
using DecodedOf = std::invoke_result_t<F, View>;
template <class F>
using ValueOf = typename DecodedOf<F>::value_type;
}  // namespace viewdetail

// ObjectReader's rules, on views.
class ViewReader {
 public:
  explicit ViewReader(View v);

  bool isObject() const { return isObject_; }
  std::optional<View> find(std::string_view key) const {
    // Most fields a record looks for are absent; those whose bit is not
    // among the members' are known absent without a search.
    if (!(keyBits_ & keyBit(key))) return std::nullopt;
    // Records read their fields mostly in the order they are written, so
    // the search starts after the last key found.
    const size_t n = members_.size();
    for (size_t k = 0, i = next_; k < n; ++k, ++i) {
      if (i == n) i = 0;
      if (members_[i].first == key) {
        next_ = i + 1;
        return members_[i].second;
      }
    }
    return std::nullopt;
  }
  bool has(std::string_view key) const { return find(key).has_value(); }

  template <class T>
  std::optional<T> read(std::string_view key, Field mode = Field::lenient) {
    auto v = present(key, mode);
    if (!v) return std::nullopt;
    auto r = viewdetail::ScalarRead<T>::read(*v);
    if (!r) mismatch(key, mode, viewdetail::ScalarRead<T>::name);
    return r;
  }

  template <class E>
  std::optional<E> readEnum(std::string_view key, std::optional<E> (*fromString)(std::string_view),
                            Field mode = Field::lenient) {
    auto v = present(key, mode);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      mismatch(key, mode, "String");
      return std::nullopt;
    }
    auto e = fromString(v->string());
    if (!e) corrupted(key, mode, "Cannot initialize from invalid value " + std::string(v->string()));
    return e;
  }

  template <class F>
  std::optional<viewdetail::ValueOf<F>> record(std::string_view key, F&& decode,
                                              Field mode = Field::lenient) {
    auto v = present(key, mode);
    if (!v) return std::nullopt;
    auto r = decode(*v);
    if (!r) {
      nested(key, mode, std::move(r).error());
      return std::nullopt;
    }
    return std::move(*r);
  }

  template <class F>
  std::optional<std::vector<viewdetail::ValueOf<F>>> list(std::string_view key, F&& decode,
                                                          Field mode = Field::lenient) {
    auto v = present(key, mode);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
      mismatch(key, mode, "Array");
      return std::nullopt;
    }
    std::vector<viewdetail::ValueOf<F>> out;
    out.reserve(v->size());
    size_t i = 0;
    for (View e : v->elements()) {
      auto r = decode(e);
      if (!r) {
        DecodeError err = std::move(r).error();
        err.underIndex(i);
        nested(key, mode, std::move(err));
        return std::nullopt;
      }
      out.push_back(std::move(*r));
      ++i;
    }
    return out;
  }

  template <class F>
  std::optional<std::vector<viewdetail::ValueOf<F>>> listDroppingFailures(std::string_view key,
                                                                          F&& decode,
                                                                          size_t* dropped = nullptr) {
    auto v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<viewdetail::ValueOf<F>> out;
    out.reserve(v->size());
    for (View e : v->elements()) {
      auto r = decode(e);
      if (r) out.push_back(std::move(*r));
      else if (dropped) ++*dropped;
    }
    return out;
  }

  bool failed() const { return failed_; }
  const DecodeError& error() const { return error_; }

  template <class T>
  Decoded<T> finish(T&& value) {
    if (failed_) return unexpected(std::move(error_));
    return std::forward<T>(value);
  }

 private:
  std::optional<View> present(std::string_view key, Field mode);
  void mismatch(std::string_view key, Field mode, const char* expected);
  void corrupted(std::string_view key, Field mode, std::string detail);
  void nested(std::string_view key, Field mode, DecodeError err);
  void fail(DecodeError err);

  static uint64_t keyBit(std::string_view key) {
    const unsigned last = key.empty() ? 0 : static_cast<unsigned char>(key.back());
    const unsigned first = key.empty() ? 0 : static_cast<unsigned char>(key.front());
    return uint64_t(1) << ((key.size() * 7 + last * 3 + first) & 63);
  }

  std::vector<std::pair<std::string_view, View>> members_;
  uint64_t keyBits_ = 0;
  mutable size_t next_ = 0;
  bool isObject_ = false;
  bool failed_ = false;
  DecodeError error_;
};

// One element of a list of strings.
Decoded<std::string> decodeString(View v);

}  // namespace tremvalo::json
