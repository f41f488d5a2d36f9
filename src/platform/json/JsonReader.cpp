/*
 * Parses JSON text and reads typed fields from it, reporting failures as values instead of
 * exceptions. ObjectReader sends a field through present, which settles absent and null, and then
 * converts what it finds. mismatch, corrupted and nested apply the field's mode and end in fail,
 * which keeps the first error. As an error moves outward, under and underIndex build its path.
 */
#include "platform/json/JsonReader.h"

#include <cmath>

#include "platform/base/Checked.h"

namespace tremvalo::json {
namespace {

const char* kindName(DecodeError::Kind k) {
  switch (k) {
    case DecodeError::Kind::dataCorrupted: return "dataCorrupted";
    case DecodeError::Kind::keyNotFound: return "keyNotFound";
    case DecodeError::Kind::valueNotFound: return "valueNotFound";
    case DecodeError::Kind::typeMismatch: return "typeMismatch";
  }
  return "dataCorrupted";
}

// Deepest nesting of arrays and objects, ignoring brackets inside strings;
// stops counting once past the limit.
bool nestingWithin(std::string_view s, int limit) {
  // Stray closing brackets can take this below zero; such text passes here and is refused by the
  // parser.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // Skips the escaped character, so in "a\"[" the quote does not end the string and the
      // bracket is not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

// A typical ending is "(typeMismatch at fps: Expected to decode Int32)"; an empty path or detail
// is left out with its separator.
std::string DecodeError::description() const {
  std::string s = (kind == Kind::keyNotFound || kind == Kind::valueNotFound)
                      ? "The data couldn\u2019t be read because it is missing."
                      : "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
  s += " (";
  s += kindName(kind);
  if (!path.empty()) {
    s += " at ";
    s += path;
  }
  if (!detail.empty()) {
    s += ": ";
    s += detail;
  }
  s += ")";
  return s;
}

// Called from the innermost level outward, so each key goes in front. "[1].type" under "tracks"
// becomes "tracks[1].type", with no dot before a bracket.
DecodeError& DecodeError::under(std::string_view key) {
  if (path.empty()) path = std::string(key);
  else if (path.front() == '[') path = std::string(key) + path;
  else path = std::string(key) + "." + path;
  return *this;
}

// Neighbouring indexes join directly: "[1]" under index 0 becomes "[0][1]", while "type" becomes
// "[0].type".
DecodeError& DecodeError::underIndex(size_t index) {
  std::string idx = "[" + std::to_string(index) + "]";
  if (path.empty() || path.front() == '[') path = idx + path;
  else path = idx + "." + path;
  return *this;
}

// Depth is checked on the raw text, so input nested 513 deep is refused before any tree is built.
Decoded<Json> parse(std::string_view bytes) {
  if (!nestingWithin(bytes, 512))
    return unexpected(DecodeError{DecodeError::Kind::dataCorrupted, "",
                                  "The given data was not valid JSON: too many nested arrays or dictionaries."});
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before use.
  Json v = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded())
    return unexpected(DecodeError{DecodeError::Kind::dataCorrupted, "", "The given data was not valid JSON."});
  return v;
}

std::optional<int64_t> asInt64(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // The parser stores non-negative integers as unsigned, so 30 takes this branch too.
      // 9223372036854775808 is one past the limit and gives none instead of turning negative.
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: return checked::exactInt<int64_t>(v.get<double>());
    default: return std::nullopt;
  }
}

std::optional<int32_t> asInt32(const Json& v) {
  auto i = asInt64(v);
  // Checked before narrowing: 2147483648 gives none instead of wrapping to a negative number.
  if (!i || *i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*i);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
std::optional<double> asDouble(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return static_cast<double>(v.get<int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(v.get<uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    default: return std::nullopt;
  }
}

std::optional<float> asFloat(const Json& v) {
  auto d = asDouble(v);
  if (!d) return std::nullopt;
  // A finite number beyond Float's range does not fit.
  if (std::isfinite(*d) && std::fabs(*d) > 3.4028234663852886e38) return std::nullopt;
  // Rounds to float precision, so 0.1 comes back slightly changed.
  return static_cast<float>(*d);
}

std::optional<bool> asBool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<std::string> asString(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

ObjectReader::ObjectReader(const Json& v) {
  if (v.is_object()) obj_ = &v;
  else fail(DecodeError{DecodeError::Kind::typeMismatch, "", "Expected to decode Dictionary"});
}

// A linear search, so its cost grows with the number of members. The result points into the
// caller's tree and is valid only while that tree stays unchanged.
const Json* ObjectReader::find(std::string_view key) const {
  if (!obj_) return nullptr;
  // ordered_json keeps members in a vector of pairs.
  for (auto it = obj_->begin(); it != obj_->end(); ++it)
    if (it.key() == key) return &it.value();
  return nullptr;
}

// A null result means the caller just returns none: any error that a required field calls for has
// been recorded here.
const Json* ObjectReader::present(std::string_view key, Field mode) {
  // The constructor has already recorded the failure for a value that is not an object.
  if (!obj_) return nullptr;
  const Json* v = find(key);
  if (!v) {
    if (mode == Field::required)
      fail(DecodeError{DecodeError::Kind::keyNotFound, std::string(key),
                       "No value associated with key \"" + std::string(key) + "\"."});
    return nullptr;
  }
  if (v->is_null()) {
    if (mode == Field::required)
      fail(DecodeError{DecodeError::Kind::valueNotFound, std::string(key), "Found null value instead"});
    return nullptr;
  }
  return v;
}

// Reached only when a value is present. With "30" stored as text, a lenient integer read yields
// none, while required and optional both fail the record.
void ObjectReader::mismatch(std::string_view key, Field mode, const char* expected) {
  if (mode == Field::lenient) return;
  fail(DecodeError{DecodeError::Kind::typeMismatch, std::string(key),
                   std::string("Expected to decode ") + expected});
}

void ObjectReader::corrupted(std::string_view key, Field mode, std::string detail) {
  if (mode == Field::lenient) return;
  fail(DecodeError{DecodeError::Kind::dataCorrupted, std::string(key), std::move(detail)});
}

// The inner error's path is relative to the nested value, so the key is added before storing:
// "[2].type" becomes "tracks[2].type".
void ObjectReader::nested(std::string_view key, Field mode, DecodeError err) {
  if (mode == Field::lenient) return;
  err.under(key);
  fail(std::move(err));
}

// Later reads still run after a failure, but their errors are dropped, so finish reports the
// earliest one.
void ObjectReader::fail(DecodeError err) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(err);
}

}  // namespace tremvalo::json
