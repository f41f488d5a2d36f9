#include "core/platform/json/JsonView.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tremvalo::json {

struct Document::Storage {
  simdjson::dom::document tape;
  // Used instead when the fast parser refuses what the tree parser takes
  // (numbers beyond 64 bits, for one).
  std::optional<Json> tree;
};

Document::Document(std::unique_ptr<Storage> s) : storage_(std::move(s)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

// Whether the tape holds a negative zero. The fast parser reads "-0" as a
// double, where the tree parser reads the integer 0; such (rare) files
// take the tree parser so both read the same values.
bool holdsNegativeZero(const uint64_t* tape) {
  const size_t end = static_cast<uint32_t>(tape[0]);
  for (size_t i = 1; i < end;) {
    const char type = static_cast<char>(tape[i] >> 56);
    if (type == 'd') {
      double d;
      std::memcpy(&d, &tape[i + 1], sizeof d);
      if (d == 0 && std::signbit(d)) return true;
    }
    i += (type == 'l' || type == 'u' || type == 'd') ? 2 : 1;
  }
  return false;
}

// Whether the text may hold the number -0 with neither fraction nor
// exponent, the only negative zero the two parsers read apart (the others
// are doubles to both). A number's sign never follows a letter or digit,
// as the dashes of ids do; other strings may raise false alarms, which the
// tape settles.
bool mayHoldIntegerNegativeZero(std::string_view text) {
  const char* d = text.data();
  const size_t n = text.size();
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
  // "-0" at i.
  auto integerAt = [&](size_t i) {
    const char next = i + 2 < n ? d[i + 2] : ' ';
    if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') return false;
    return i == 0 || !alnum(d[i - 1]);
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i minus = _mm_set1_epi8('-'), zero = _mm_set1_epi8('0');
  for (; i + 17 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
             _mm_and_si128(_mm_cmpeq_epi8(here, minus), _mm_cmpeq_epi8(next, zero))));
         mask; mask &= mask - 1)
      if (integerAt(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
  }
#endif
  for (; i + 1 < n; ++i)
    if (d[i] == '-' && d[i + 1] == '0' && integerAt(i)) return true;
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
  if (parser.parse(bytes.data(), bytes.size(), !padded).get(root) != simdjson::SUCCESS ||
      (mayHoldIntegerNegativeZero(bytes) && holdsNegativeZero(parser.doc.tape.get())))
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
  if (auto storage = parseFast(bytes, false)) return Document(std::move(storage));
  return parseTree(bytes);
}

Decoded<Document> Document::parseOwned(std::string&& bytes) {
  const bool padded = bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING;
  if (auto storage = parseFast(bytes, padded)) {
    std::string().swap(bytes);
    return Document(std::move(storage));
  }
  auto parsed = parseTree(bytes);
  std::string().swap(bytes);
  return parsed;
}

View Document::root() const {
  if (storage_->tree) return View(*storage_->tree);
  return View(storage_->tape.tape.get(), storage_->tape.string_buf.get(), 1);
}

}  // namespace tremvalo::json
