#pragma once
// Writing a large value piece by piece, for records too big to hold as one
// Json tree: an object whose one list member is written by the caller,
// element by element, straight into the output. The bytes are those
// json::write gives for the whole value (compact form only).
#include <string>
#include <string_view>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonWriter.h"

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

// writeSpliced with the list written from `items`, each element by
// `writeItem(out, item)`.
template <class Items, class WriteItem>
bool writeSplicedList(std::string& out, const Json& fields, std::string_view listKey,
                      const Items& items, WriteItem&& writeItem, WriteError* error) {
  return writeSpliced(out, fields, listKey, [&](std::string& list) {
    list.push_back('[');
    bool first = true;
    for (const auto& item : items) {
      if (!first) list.push_back(',');
      first = false;
      if (!writeItem(list, item)) return false;
    }
    list.push_back(']');
    return true;
  }, error);
}

// The whole value: `fields` with its list `listKey` filled with the
// elements' toJson.
template <class Items>
Json withList(Json fields, std::string_view listKey, const Items& items) {
  Json& list = fields[std::string(listKey)];
  for (const auto& item : items) list.push_back(toJson(item));
  return fields;
}

}  // namespace tremvalo::json
