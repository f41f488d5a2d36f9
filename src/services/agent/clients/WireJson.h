#pragma once
// Reading the streamed replies' events with simdjson: each event is
// validated whole in one linear pass (a malformed one is refused, as any
// JSON reader would), fast enough that a reply's largest event does not
// hold the thread that reads it. A repeated key reads as its last value;
// an integer is an integer or a number that is exactly one (30.0), as the
// project's decoder reads integers. Any thread: each thread keeps its own
// parser.
#include <cstdint>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "core/platform/base/Checked.h"

namespace tremvalo::agent::wirejson {

// The thread's parser; what it parsed last stays valid until its next parse.
inline simdjson::dom::parser& parser() {
  thread_local simdjson::dom::parser reader;
  return reader;
}

// The text as one JSON value; none when it is not one.
inline std::optional<simdjson::dom::element> parse(std::string_view text) {
  simdjson::dom::element value;
  if (parser().parse(text.data(), text.size()).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

inline std::optional<simdjson::dom::element> member(simdjson::dom::object object, std::string_view key) {
  std::optional<simdjson::dom::element> value;
  for (const auto field : object)
    if (field.key == key) value = field.value;
  return value;
}

inline std::optional<simdjson::dom::object> objectMember(simdjson::dom::object object, std::string_view key) {
  const auto v = member(object, key);
  if (!v || !v->is_object()) return std::nullopt;
  return v->get_object().value_unsafe();
}

inline std::optional<simdjson::dom::array> arrayMember(simdjson::dom::object object, std::string_view key) {
  const auto v = member(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  return v->get_array().value_unsafe();
}

inline std::optional<std::string_view> stringMember(simdjson::dom::object object, std::string_view key) {
  const auto v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get_string().value_unsafe();
}

inline std::optional<int64_t> integerMember(simdjson::dom::object object, std::string_view key) {
  const auto v = member(object, key);
  if (!v) return std::nullopt;
  switch (v->type()) {
    case simdjson::dom::element_type::INT64: return v->get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64: {
      const uint64_t u = v->get_uint64().value_unsafe();
      if (u > uint64_t(INT64_MAX)) return std::nullopt;
      return int64_t(u);
    }
    case simdjson::dom::element_type::DOUBLE: return checked::exactInt<int64_t>(v->get_double().value_unsafe());
    default: return std::nullopt;
  }
}

}  // namespace tremvalo::agent::wirejson
