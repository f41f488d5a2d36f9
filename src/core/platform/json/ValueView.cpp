/*
 * Reads a JSON value from one of two backings: a node of a Json tree when json_ is set, otherwise
 * a position on a Document's flat tape with its string bytes alongside. Tape walks go by index,
 * with after() and endOfScope() stepping over nested values whole. toJson() recurses through
 * elements() and members(), so repeated keys are already merged in the copy. The views and keys
 * handed out point into the backing and last only as long as it does.
 */
#include "core/platform/json/ValueView.h"

#include <algorithm>
#include <unordered_map>

namespace tremvalo::json {

View::Type View::jsonType() const {
  switch (json_->type()) {
    case Json::value_t::boolean: return Type::boolean;
    case Json::value_t::number_integer: return Type::integer;
    case Json::value_t::number_unsigned: return Type::unsignedInteger;
    case Json::value_t::number_float: return Type::floating;
    case Json::value_t::string: return Type::string;
    case Json::value_t::array: return Type::array;
    case Json::value_t::object: return Type::object;
    // Binary and discarded nodes also read as null.
    default: return Type::null;
  }
}

std::optional<View> View::findInJson(std::string_view key) const {
  if (!json_->is_object()) return std::nullopt;
  // ordered_json keeps members in a vector of pairs.
  for (auto it = json_->begin(); it != json_->end(); ++it)
    if (it.key() == key) return View(it.value());
  return std::nullopt;
}

View::Elements View::elements() const {
  Elements e;
  if (json_) {
    if (!json_->is_array()) return e;
    const auto& a = json_->get_ref<const Json::array_t&>();
    // An empty vector may give a null data(); both ends are then equal and nothing is
    // dereferenced.
    e.begin_.json_ = a.data();
    e.end_.json_ = a.data() + a.size();
    return e;
  }
  if (tapeType() != Type::array) return e;
  e.begin_.tape_ = e.end_.tape_ = tape_;
  e.begin_.strings_ = e.end_.strings_ = strings_;
  e.begin_.at_ = at_ + 1;
  // The end is the closing word itself: an array at index 4 holding two integers has them at 5 and
  // 7, its closing word at 9 and endOfScope() 10.
  e.end_.at_ = endOfScope() - 1;
  return e;
}

size_t View::size() const {
  if (json_) return json_->is_array() ? json_->size() : 0;
  if (tapeType() != Type::array) return 0;
  // The count is kept in 24 bits and saturates.
  constexpr uint32_t kSaturated = 0xFFFFFF;
  const uint32_t count = static_cast<uint32_t>((word() >> 32) & kSaturated);
  if (count < kSaturated) return count;
  // A saturated count may stand for any larger one, so the elements are walked.
  size_t n = 0;
  for ([[maybe_unused]] View e : elements()) ++n;
  return n;
}

std::vector<std::pair<std::string_view, View>> View::members() const {
  std::vector<std::pair<std::string_view, View>> out;
  if (json_) {
    if (!json_->is_object()) return out;
    for (auto it = json_->begin(); it != json_->end(); ++it)
      out.emplace_back(it.key(), View(it.value()));
    return out;
  }
  if (tapeType() != Type::object) return out;
  // The count is only a hint here, and the cap bounds the memory reserved up front.
  out.reserve(std::min<size_t>((word() >> 32) & 0xFFFFFF, 4096));
  constexpr size_t kLinear = 32;
  std::unordered_map<std::string_view, size_t> at;
  // One bit per key length and last byte seen: a key whose bit is not set
  // yet is not a repeat, and is not searched for.
  uint64_t seen = 0;
  const size_t end = endOfScope();
  // A key takes one word, its value starts at the next, and the loop stops on the closing word,
  // where i + 1 equals end.
  for (size_t i = at_ + 1; i + 1 < end;) {
    const std::string_view key = View(tape_, strings_, i).string();
    const View value(tape_, strings_, i + 1);
    i = value.after();
    if (out.size() < kLinear && at.empty()) {
      // "id" gives 2 * 7 + 100 = 114, bit 50. Different keys can share a bit, so a set bit only
      // calls for the scan.
      const uint64_t bit = uint64_t(1)
                           << ((key.size() * 7 + (key.empty() ? 0 : static_cast<unsigned char>(key.back()))) & 63);
      bool repeated = false;
      if (seen & bit)
        for (auto& [k, v] : out)
          if (k == key) {
            v = value;
            repeated = true;
            break;
          }
      seen |= bit;
      if (repeated) continue;
      out.emplace_back(key, value);
      // From the 32nd distinct key on, lookups go through the map, which must first learn the keys
      // already stored.
      if (out.size() == kLinear)
        for (size_t m = 0; m < out.size(); ++m) at.emplace(out[m].first, m);
      continue;
    }
    if (auto it = at.find(key); it != at.end()) {
      out[it->second].second = value;
      continue;
    }
    // The index is taken before the append, so it names the new entry's place.
    at.emplace(key, out.size());
    out.emplace_back(key, value);
  }
  return out;
}

Json View::toJson() const {
  if (json_) return *json_;
  switch (type()) {
    case Type::null: return Json(nullptr);
    case Type::boolean: return Json(boolean());
    case Type::integer: return Json(integer());
    case Type::unsignedInteger: return Json(unsignedInteger());
    case Type::floating: return Json(floating());
    case Type::string: return Json(std::string(string()));
    case Type::array: {
      Json a = Json::array();
      for (View e : elements()) a.push_back(e.toJson());
      return a;
    }
    case Type::object: {
      Json o = Json::object();
      // emplace keeps an existing key's first value, so the last one wins only because members()
      // has merged repeats.
      for (auto& [k, v] : members()) o.emplace(std::string(k), v.toJson());
      return o;
    }
  }
  return Json(nullptr);
}

}  // namespace tremvalo::json
