#pragma once
// Reading records from JSON with the platform decoder's rules.
//
// Numbers: an integer field accepts an integer, or a double whose value is
// exactly an integer in range (30.0 reads as 30; 29.97 does not). A double
// field accepts any number. Booleans are only true/false; numbers are not
// booleans and booleans are not numbers.
//
// Every record decodes through an ObjectReader, choosing per field:
//   Field::lenient   absent, null or unreadable -> none (caller's default)
//   Field::required  absent, null or unreadable -> the record fails
//   Field::optional  absent or null -> none; present but unreadable -> fails
// The first failure is kept, with the path of keys that led to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/Expected.h"
#include "platform/json/Json.h"

namespace tremvalo::json {

struct DecodeError {
  enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };
  Kind kind = Kind::dataCorrupted;
  std::string path;    // "timelines[0].tracks[1].type"
  std::string detail;  // what was wrong

  // The platform's sentence for the kind, e.g. "The data couldn’t be read
  // because it is missing.", followed by the kind, path and detail.
  std::string description() const;
  // Prefixes a key or index to the path (used as errors travel up).
  DecodeError& under(std::string_view key);
  DecodeError& underIndex(size_t index);
};

template <class T>
using Decoded = Expected<T, DecodeError>;

// Parses bytes as one JSON value. Nesting deeper than 512 levels and
// trailing garbage are refused.
Decoded<Json> parse(std::string_view bytes);

std::optional<int64_t> asInt64(const Json& v);
std::optional<int32_t> asInt32(const Json& v);
std::optional<double> asDouble(const Json& v);
std::optional<float> asFloat(const Json& v);
std::optional<bool> asBool(const Json& v);
std::optional<std::string> asString(const Json& v);

enum class Field { lenient, required, optional };

namespace detail {
template <class T> struct ScalarRead;
template <> struct ScalarRead<int64_t> { static std::optional<int64_t> read(const Json& v) { return asInt64(v); } static constexpr const char* name = "Int64"; };
template <> struct ScalarRead<int32_t> { static std::optional<int32_t> read(const Json& v) { return asInt32(v); } static constexpr const char* name = "Int32"; };
template <> struct ScalarRead<double> { static std::optional<double> read(const Json& v) { return asDouble(v); } static constexpr const char* name = "Double"; };
template <> struct ScalarRead<float> { static std::optional<float> read(const Json& v) { return asFloat(v); } static constexpr const char* name = "Float"; };
template <> struct ScalarRead<bool> { static std::optional<bool> read(const Json& v) { return asBool(v); } static constexpr const char* name = "Bool"; };
template <> struct ScalarRead<std::string> { static std::optional<std::string> read(const Json& v) { return asString(v); } static constexpr const char* name = "String"; };

template <class F>
using DecodedOf = std::invoke_result_t<F, const Json&>;
template <class F>
using ValueOf = typename DecodedOf<F>::value_type;
}  // namespace detail

class ObjectReader {
 public:
  // `v` must outlive the reader. A value that is not an object fails at once
  // (typeMismatch), and every read then yields none.
  explicit ObjectReader(const Json& v);

  bool isObject() const { return obj_ != nullptr; }
  // The member, or null when the key is absent. JSON null is returned as is.
  const Json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  // A scalar field: int64_t, int32_t, double, float, bool or std::string.
  template <class T>
  std::optional<T> read(std::string_view key, Field mode = Field::lenient) {
    const Json* v = present(key, mode);
    if (!v) return std::nullopt;
    auto r = detail::ScalarRead<T>::read(*v);
    if (!r) mismatch(key, mode, detail::ScalarRead<T>::name);
    return r;
  }

  // A string-valued enumeration: `fromString` maps the stored text to the
  // case, or none for an unknown text (which counts as unreadable).
  template <class E>
  std::optional<E> readEnum(std::string_view key, std::optional<E> (*fromString)(std::string_view),
                            Field mode = Field::lenient) {
    const Json* v = present(key, mode);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      mismatch(key, mode, "String");
      return std::nullopt;
    }
    auto e = fromString(v->get_ref<const std::string&>());
    if (!e) corrupted(key, mode, "Cannot initialize from invalid value " + v->get<std::string>());
    return e;
  }

  // A nested record: `decode` is `Decoded<T>(const Json&)`.
  template <class F>
  std::optional<detail::ValueOf<F>> record(std::string_view key, F&& decode,
                                          Field mode = Field::lenient) {
    const Json* v = present(key, mode);
    if (!v) return std::nullopt;
    auto r = decode(*v);
    if (!r) {
      nested(key, mode, std::move(r).error());
      return std::nullopt;
    }
    return std::move(*r);
  }

  // A list whose elements must all decode; one bad element makes the whole
  // list unreadable.
  template <class F>
  std::optional<std::vector<detail::ValueOf<F>>> list(std::string_view key, F&& decode,
                                                      Field mode = Field::lenient) {
    const Json* v = present(key, mode);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
      mismatch(key, mode, "Array");
      return std::nullopt;
    }
    std::vector<detail::ValueOf<F>> out;
    out.reserve(v->size());
    size_t i = 0;
    for (const auto& e : *v) {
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

  // A list whose failing elements are left out; never fails the record.
  // Returns none when the key is absent, null or not a list.
  template <class F>
  std::optional<std::vector<detail::ValueOf<F>>> listDroppingFailures(std::string_view key,
                                                                      F&& decode,
                                                                      size_t* dropped = nullptr) {
    const Json* v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<detail::ValueOf<F>> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
      auto r = decode(e);
      if (r) out.push_back(std::move(*r));
      else if (dropped) ++*dropped;
    }
    return out;
  }

  bool failed() const { return failed_; }
  const DecodeError& error() const { return error_; }

  // The record when every required read succeeded, else the first error.
  template <class T>
  Decoded<T> finish(T&& value) {
    if (failed_) return unexpected(std::move(error_));
    return std::forward<T>(value);
  }

 private:
  const Json* present(std::string_view key, Field mode);
  void mismatch(std::string_view key, Field mode, const char* expected);
  void corrupted(std::string_view key, Field mode, std::string detail);
  void nested(std::string_view key, Field mode, DecodeError err);
  void fail(DecodeError err);

  const Json* obj_ = nullptr;
  bool failed_ = false;
  DecodeError error_;
};

// Decodes a list of records where every element must decode.
template <class F>
Decoded<std::vector<detail::ValueOf<F>>> decodeList(const Json& v, F&& decode) {
  if (!v.is_array())
    return unexpected(DecodeError{DecodeError::Kind::typeMismatch, "", "Expected to decode Array"});
  std::vector<detail::ValueOf<F>> out;
  out.reserve(v.size());
  size_t i = 0;
  for (const auto& e : v) {
    auto r = decode(e);
    if (!r) {
      DecodeError err = std::move(r).error();
      err.underIndex(i);
      return unexpected(std::move(err));
    }
    out.push_back(std::move(*r));
    ++i;
  }
  return out;
}

// Parses `text` and decodes it with `decode`; none when either step fails
// (for values stored as JSON text inside other records).
template <class F>
std::optional<detail::ValueOf<F>> decodeText(std::string_view text, F&& decode) {
  auto parsed = parse(text);
  if (!parsed) return std::nullopt;
  auto value = decode(*parsed);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace tremvalo::json
