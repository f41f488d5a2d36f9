/*
 * Gives one reading of JSON over two storages: a Json tree, or a simdjson tape, an array of 64-bit
 * words whose top byte tags the type. Each View method first tests json_ and otherwise decodes the
 * word at at_. Parsing tries simdjson and falls back to the tree parser, which is also the source
 * of parse errors. Views own nothing, so the Document or Json behind them must outlive them.
 * ViewReader sits on top: it takes an object's members once, answers field reads from that list
 * and keeps the first failure until finish().
 */
#include "platform/json/JsonView.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/base/Checked.h"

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
    // Tree arrays are walked by plain pointer. An empty array gives two equal pointers, so the
    // loop body does not run.
    e.begin_.json_ = a.data();
    e.end_.json_ = a.data() + a.size();
    return e;
  }
  if (tapeType() != Type::array) return e;
  e.begin_.tape_ = e.end_.tape_ = tape_;
  e.begin_.strings_ = e.end_.strings_ = strings_;
  // The range runs from the word after '[' up to the closing word, which sits one before
  // endOfScope(). Stepping uses after(), which jumps a nested array or object whole, so the walk
  // lands exactly on the closing word.
  e.begin_.at_ = at_ + 1;
  e.end_.at_ = endOfScope() - 1;
  return e;
}

size_t View::size() const {
  if (json_) return json_->is_array() ? json_->size() : 0;
  if (tapeType() != Type::array) return 0;
  // The count is kept in 24 bits and saturates.
  constexpr uint32_t kSaturated = 0xFFFFFF;
  // Bits 32 to 55 of the opening word hold the count; the mask drops the type byte above them. A
  // count of 0xFFFFFF can mean that many or more, so the elements are then walked one by one.
  const uint32_t count = static_cast<uint32_t>((word() >> 32) & kSaturated);
  if (count < kSaturated) return count;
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
  // The count is only a hint, since it includes repeated keys, and the cap keeps a huge object
  // from reserving everything up front.
  out.reserve(std::min<size_t>((word() >> 32) & 0xFFFFFF, 4096));
  constexpr size_t kLinear = 32;
  std::unordered_map<std::string_view, size_t> at;
  // One bit per key length and last byte seen: a key whose bit is not set
  // yet is not a repeat, and is not searched for.
  uint64_t seen = 0;
  const size_t end = endOfScope();
  // end is one past the closing word, so i + 1 < end stops at that word. An empty object has end
  // == at_ + 2 and yields nothing.
  for (size_t i = at_ + 1; i + 1 < end;) {
    const std::string_view key = View(tape_, strings_, i).string();
    const View value(tape_, strings_, i + 1);
    i = value.after();
    if (out.size() < kLinear && at.empty()) {
      // For "id" the bit is (2 * 7 + 100) & 63 = 50. "kd" shares it and merely costs a search,
      // while equal keys always share a bit, so a repeat cannot slip through.
      const uint64_t bit = uint64_t(1)
                           << ((key.size() * 7 + (key.empty() ? 0 : static_cast<unsigned char>(key.back()))) & 63);
      bool repeated = false;
      if (seen & bit)
        for (auto& [k, v] : out)
          if (k == key) {
            // Overwriting in place keeps the first position with the last value:
            // {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
            v = value;
            repeated = true;
            break;
          }
      seen |= bit;
      if (repeated) continue;
      out.emplace_back(key, value);
      // On the 32nd distinct key all entries move into the hash index, and later keys use that
      // alone. It stores positions rather than pointers, because out may still reallocate as it
      // grows.
      if (out.size() == kLinear)
        for (size_t m = 0; m < out.size(); ++m) at.emplace(out[m].first, m);
      continue;
    }
    if (auto it = at.find(key); it != at.end()) {
      out[it->second].second = value;
      continue;
    }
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
      // members() has already settled repeated keys, which matters because emplace would keep the
      // earlier value.
      for (auto& [k, v] : members()) o.emplace(std::string(k), v.toJson());
      return o;
    }
  }
  return Json(nullptr);
}

// --- Document -----------------------------------------------------------

struct Document::Storage {
  // Filled when simdjson accepted the input; root() looks here only while tree is empty.
  simdjson::dom::document tape;
  // Used instead when the fast parser refuses what the tree parser takes
  // (numbers beyond 64 bits, for one).
  std::optional<Json> tree;
};

Document::Document(std::unique_ptr<Storage> s) : storage_(std::move(s)) {}
// Defaulted here, where Storage is complete, as unique_ptr needs for deletion. A move hands over
// the same heap Storage, so existing views stay valid as long as the receiving Document lives.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

// Whether the tape holds a negative zero. The fast parser reads "-0" as a
// double, where the tree parser reads the integer 0; such (rare) files
// take the tree parser so both read the same values.
bool holdsNegativeZero(const uint64_t* tape) {
  // The low 32 bits of the first word bound the walk; the cast drops the type byte.
  const size_t end = static_cast<uint32_t>(tape[0]);
  for (size_t i = 1; i < end;) {
    const char type = static_cast<char>(tape[i] >> 56);
    if (type == 'd') {
      double d;
      std::memcpy(&d, &tape[i + 1], sizeof d);
      // -0.0 == 0 is true, so the sign bit has to tell the two zeros apart.
      if (d == 0 && std::signbit(d)) return true;
    }
    // Numbers take two words, and the second is raw value bits. Stepping by one would read those
    // bits as a type tag.
    i += (type == 'l' || type == 'u' || type == 'd') ? 2 : 1;
  }
  return false;
}

// The deepest nesting the tree parser takes.
constexpr size_t kMaxDepth = 512;

}  // namespace

// The fast parser's reading, or none where the tree parser must decide
// (refused or ambiguous input). `padded`: the bytes may be read 64 bytes
// past their end.
std::unique_ptr<Document::Storage> Document::parseFast(std::string_view bytes, bool padded) {
  simdjson::dom::parser parser;
  if (parser.allocate(bytes.size(), kMaxDepth) != simdjson::SUCCESS) return nullptr;
  simdjson::dom::element root;
  // The third argument asks simdjson to make its own padded copy, needed unless the caller has the
  // spare bytes. The tape is inspected only after a successful parse has filled it.
  if (parser.parse(bytes.data(), bytes.size(), !padded).get(root) != simdjson::SUCCESS ||
      holdsNegativeZero(parser.doc.tape.get()))
    return nullptr;
  auto storage = std::make_unique<Storage>();
  // The document outlives the parser, whose working buffers go now.
  storage->tape = std::move(parser.doc);
  return storage;
}

Decoded<Document> Document::parseTree(std::string_view bytes) {
  auto tree = json::parse(bytes);
  if (!tree) return unexpected(std::move(tree).error());
  auto storage = std::make_unique<Storage>();
  storage->tree = std::move(*tree);
  return Document(std::move(storage));
}

Decoded<Document> Document::parse(std::string_view bytes) {
  // A null result carries no reason, so refused input is parsed again by the tree parser, which
  // either accepts it or supplies the error. The result keeps no pointer into bytes.
  if (auto storage = parseFast(bytes, false)) return Document(std::move(storage));
  return parseTree(bytes);
}

Decoded<Document> Document::parseOwned(std::string&& bytes) {
  // With size 1000, a capacity of 1064 leaves 64 spare bytes and is parsed in place; 1063 leads to
  // a copy.
  const bool padded = bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING;
  if (auto storage = parseFast(bytes, padded)) {
    // Swapping with an empty temporary releases the buffer, which clear() need not do. On the
    // fallback path this must wait until parseTree has read the bytes.
    std::string().swap(bytes);
    return Document(std::move(storage));
  }
  auto parsed = parseTree(bytes);
  std::string().swap(bytes);
  return parsed;
}

View Document::root() const {
  if (storage_->tree) return View(*storage_->tree);
  // Word 0 is the tape's own root marker, so the top value starts at index 1.
  return View(storage_->tape.tape.get(), storage_->tape.string_buf.get(), 1);
}

// --- Scalars ------------------------------------------------------------

std::optional<int64_t> asInt64(View v) {
  switch (v.type()) {
    case View::Type::integer: return v.integer();
    case View::Type::unsignedInteger: {
      uint64_t u = v.unsignedInteger();
      // 9223372036854775807 passes; one more has no int64_t form and gives none instead of
      // wrapping to a negative.
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case View::Type::floating: return checked::exactInt<int64_t>(v.floating());
    default: return std::nullopt;
  }
}

std::optional<int32_t> asInt32(View v) {
  auto i = asInt64(v);
  if (!i || *i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*i);
}

std::optional<double> asDouble(View v) {
  switch (v.type()) {
    // Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992.
    case View::Type::integer: return static_cast<double>(v.integer());
    case View::Type::unsignedInteger: return static_cast<double>(v.unsignedInteger());
    case View::Type::floating: return v.floating();
    default: return std::nullopt;
  }
}

std::optional<float> asFloat(View v) {
  auto d = asDouble(v);
  if (!d) return std::nullopt;
  // A finite number beyond Float's range does not fit.
  if (std::isfinite(*d) && std::fabs(*d) > 3.4028234663852886e38) return std::nullopt;
  // Rounding is accepted, so 0.1 becomes the nearest float. The range check has to come first,
  // because converting an out-of-range double is undefined behaviour.
  return static_cast<float>(*d);
}

std::optional<bool> asBool(View v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.boolean();
}

std::optional<std::string> asString(View v) {
  if (!v.is_string()) return std::nullopt;
  return std::string(v.string());
}

Decoded<std::string> decodeString(View v) {
  if (!v.is_string())
    return unexpected(DecodeError{DecodeError::Kind::typeMismatch, "", "Expected to decode String"});
  return std::string(v.string());
}

// --- ViewReader ---------------------------------------------------------

ViewReader::ViewReader(View v) : isObject_(v.is_object()) {
  if (isObject_) {
    members_ = v.members();
    // keyBits_ gathers one bit per member so find() can rule out most absent keys. It stays 0 for
    // a non-object, where each lookup then gives none.
    for (const auto& m : members_) keyBits_ |= keyBit(m.first);
  } else fail(DecodeError{DecodeError::Kind::typeMismatch, "", "Expected to decode Dictionary"});
}

std::optional<View> ViewReader::present(std::string_view key, Field mode) {
  // The constructor has already recorded the failure for a non-object.
  if (!isObject_) return std::nullopt;
  auto v = find(key);
  if (!v) {
    if (mode == Field::required)
      fail(DecodeError{DecodeError::Kind::keyNotFound, std::string(key),
                       "No value associated with key \"" + std::string(key) + "\"."});
    return std::nullopt;
  }
  // Null counts as absent, except that a required field reports a different error kind.
  if (v->is_null()) {
    if (mode == Field::required)
      fail(DecodeError{DecodeError::Kind::valueNotFound, std::string(key), "Found null value instead"});
    return std::nullopt;
  }
  return v;
}

void ViewReader::mismatch(std::string_view key, Field mode, const char* expected) {
  // Stricter than present(): a value of the wrong type fails in every mode but lenient, while an
  // absent one fails only when required.
  if (mode == Field::lenient) return;
  fail(DecodeError{DecodeError::Kind::typeMismatch, std::string(key),
                   std::string("Expected to decode ") + expected});
}

void ViewReader::corrupted(std::string_view key, Field mode, std::string detail) {
  if (mode == Field::lenient) return;
  fail(DecodeError{DecodeError::Kind::dataCorrupted, std::string(key), std::move(detail)});
}

void ViewReader::nested(std::string_view key, Field mode, DecodeError err) {
  if (mode == Field::lenient) return;
  // Paths are built from the inside out: list() adds the element index first, then the key goes on
  // here.
  err.under(key);
  fail(std::move(err));
}

void ViewReader::fail(DecodeError err) {
  // The first failure wins. Reading carries on after it, and finish() returns that error in place
  // of the value.
  if (failed_) return;
  failed_ = true;
  error_ = std::move(err);
}

}  // namespace tremvalo::json
