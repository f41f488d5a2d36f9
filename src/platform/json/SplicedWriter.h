#pragma once
// Writing a large value piece by piece, for records too big to hold as one
// Json tree: an object whose one list member is written by the caller,
// element by element, straight into the output. The bytes are those
// json::write gives for the whole value (compact form only).
#include <string>
#include <string_view>

#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

namespace tremvalo::json {

// Writes the object `fields` with the member `listKey` written by
// `writeList(out)` instead of its value in `fields` (an empty list there,
// to keep its place). False, with `error` set, on an unwritable value.
template <class WriteList>
bool writeSpliced(std::string& out, const Json& fields, std::string_view listKey,
                  WriteList&& writeList, WriteError* error) {
  const WriteOptions compact;
  out.push_back('{');
  bool first = true;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (!first) out.push_back(',');
    first = false;
    if (!writeTo(out, Json(it.key()), compact, error)) return false;
    out.push_back(':');
    if (it.key() == listKey) {
      if (!writeList(out)) return false;
    } else if (!writeTo(out, it.value(), compact, error)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

// Writes `items` as a list, each element by `writeItem(out, item)`.
template <class Items, class WriteItem>
bool writeEach(std::string& out, const Items& items, WriteItem&& writeItem) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    if (!writeItem(out, item)) return false;
  }
  out.push_back(']');
  return true;
}

}  // namespace tremvalo::json
