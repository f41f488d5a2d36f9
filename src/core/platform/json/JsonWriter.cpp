#include "core/platform/json/JsonWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/platform/base/DoubleText.h"
#include "core/platform/base/FileNameText.h"

namespace tremvalo::json {
namespace {

// What a byte is written as inside a string: 0 for itself, otherwise the
// letter after the backslash ('u' for a \u00XX escape). The slash is
// looked up apart, as escaping it is optional.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

bool plainByte(unsigned char c, bool escapeSlashes) {
  return kEscapes[c] == 0 && !(escapeSlashes && c == '/');
}

char escapeLetter(unsigned char c) { return c == '/' ? '/' : kEscapes[c]; }

// Appends the escape of one special byte at `d`; where it ends.
char* writeEscape(char* d, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  *d++ = '\\';
  const char e = escapeLetter(c);
  if (e != 'u') {
    *d++ = e;
    return d;
  }
  *d++ = 'u';
  *d++ = '0';
  *d++ = '0';
  *d++ = hex[c >> 4];
  *d++ = hex[c & 0xF];
  return d;
}

void writeShortString(std::string& out, std::string_view s, bool escapeSlashes) {
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    // Runs of bytes written as they are go out in one append.
    const char* run = p;
    while (run < end && plainByte(static_cast<unsigned char>(*run), escapeSlashes)) ++run;
    out.append(p, static_cast<size_t>(run - p));
    if (run == end) break;
    char escape[6];
    out.append(escape, static_cast<size_t>(writeEscape(escape, static_cast<unsigned char>(*run)) - escape));
    p = run + 1;
  }
  out.push_back('"');
}

#if defined(__x86_64__)
// Long strings, where escapes come every few bytes (JSON text inside a
// string): 16 bytes at a time, each half widened by one shuffle that puts
// a backslash before every quote, backslash or slash. For each of the 256
// masks of marked bytes in a half, the lanes to take from a vector
// holding the half's 8 bytes in lanes 0-7 and backslashes in lanes 8-15,
// and how many bytes the half becomes.
struct WideningTable {
  alignas(16) uint8_t lanes[256][16];
  uint8_t length[256];
};

constexpr WideningTable makeWideningTable() {
  WideningTable t{};
  for (int mask = 0; mask < 256; ++mask) {
    int j = 0;
    for (int i = 0; i < 8; ++i) {
      if (mask & (1 << i)) t.lanes[mask][j++] = 8;
      t.lanes[mask][j++] = static_cast<uint8_t>(i);
    }
    t.length[mask] = static_cast<uint8_t>(j);
    for (; j < 16; ++j) t.lanes[mask][j] = 8;
  }
  return t;
}
constexpr WideningTable kWidening = makeWideningTable();

struct SpecialBytes {
  __m128i quote = _mm_set1_epi8('"');
  __m128i backslash = _mm_set1_epi8('\\');
  __m128i slash;  // repeats the quote test when slashes stay as they are
  __m128i lastControl = _mm_set1_epi8(0x1F);
  explicit SpecialBytes(bool escapeSlashes) : slash(_mm_set1_epi8(escapeSlashes ? '/' : '"')) {}
  unsigned named(__m128i v) const {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmpeq_epi8(v, slash))));
  }
  unsigned controls(__m128i v) const {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v)));
  }
};

// The escaped length of `s` without its quotes.
size_t escapedLength(const char* p, const char* end, const SpecialBytes special, bool escapeSlashes) {
  size_t length = static_cast<size_t>(end - p);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    length += static_cast<size_t>(__builtin_popcount(special.named(v)));
    // A control becomes \uXXXX, or two bytes for \b \f \n \r \t.
    for (unsigned m = special.controls(v); m; m &= m - 1)
      length += escapeLetter(static_cast<unsigned char>(p[__builtin_ctz(m)])) == 'u' ? 5 : 1;
  }
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!plainByte(c, escapeSlashes)) length += escapeLetter(c) == 'u' ? 5 : 1;
  }
  return length;
}

// Writes the escape of `p` to `end` at `d`, which has room for the
// result and 16 bytes more; where the output ends.
__attribute__((target("ssse3"))) char* writeEscaped(const char* p, const char* end, char* d,
                                                    const SpecialBytes special, bool escapeSlashes) {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (special.controls(v)) {
      for (const char* blockEnd = p + 16; p < blockEnd; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (plainByte(c, escapeSlashes))
          *d++ = static_cast<char>(c);
        else
          d = writeEscape(d, c);
      }
      continue;
    }
    // Without marks a half is copied as it is.
    const unsigned named = special.named(v);
    const unsigned low = named & 0xFF, high = named >> 8;
    const __m128i lowHalf = _mm_unpacklo_epi64(v, special.backslash);
    const __m128i highHalf = _mm_unpackhi_epi64(v, special.backslash);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(lowHalf, _mm_load_si128(reinterpret_cast<const __m128i*>(kWidening.lanes[low]))));
    d += kWidening.length[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(highHalf, _mm_load_si128(reinterpret_cast<const __m128i*>(kWidening.lanes[high]))));
    d += kWidening.length[high];
    p += 16;
  }
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (plainByte(c, escapeSlashes))
      *d++ = static_cast<char>(c);
    else
      d = writeEscape(d, c);
  }
  return d;
}

bool hasWideEscaping() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

void writeLongString(std::string& out, std::string_view s, bool escapeSlashes) {
  const SpecialBytes special(escapeSlashes);
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const size_t start = out.size();
  const size_t length = escapedLength(begin, end, special, escapeSlashes) + 2;
  out.resize(start + length + 16);  // room for the last block's whole store
  char* d = out.data() + start;
  *d++ = '"';
  d = writeEscaped(begin, end, d, special, escapeSlashes);
  *d = '"';
  out.resize(start + length);
}
#endif

void writeString(std::string& out, std::string_view s, bool escapeSlashes) {
  // Bytes that are not UTF-8 come from file names: they go out in the
  // names' text form, which reads back to the same bytes.
  if (!filename::isUtf8(s)) {
    const std::string text = filename::textOf(s);
    return writeString(out, text, escapeSlashes);
  }
#if defined(__x86_64__)
  if (s.size() >= 64 && hasWideEscaping()) return writeLongString(out, s, escapeSlashes);
#endif
  writeShortString(out, s, escapeSlashes);
}

template <class I>
void writeInteger(std::string& out, I v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool writeDouble(std::string& out, double d, WriteError* error) {
  if (!std::isfinite(d)) {
    if (error)
      error->message = std::string("Unable to encode Double.") +
                       (std::isnan(d) ? "nan" : (d < 0 ? "-infinity" : "infinity")) + " directly in JSON.";
    return false;
  }
  out += jsonNumberText(d);
  return true;
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

struct Writer {
  std::string& out;
  const WriteOptions& opt;
  WriteError* error;

  bool value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null: out += "null"; return true;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
      case Json::value_t::number_integer: writeInteger(out, v.get<int64_t>()); return true;
      case Json::value_t::number_unsigned: writeInteger(out, v.get<uint64_t>()); return true;
      case Json::value_t::number_float: return writeDouble(out, v.get<double>(), error);
      case Json::value_t::string: writeString(out, v.get_ref<const std::string&>(), opt.escapeSlashes); return true;
      case Json::value_t::array: return array(v, depth);
      case Json::value_t::object: return object(v, depth);
      case Json::value_t::binary:
      case Json::value_t::discarded:
        if (error) error->message = "Invalid JSON value.";
        return false;
    }
    return false;
  }

  bool array(const Json& v, int depth) {
    if (v.empty()) {
      out += "[]";
      return true;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      if (opt.pretty) {
        out.push_back('\n');
        indent(out, depth + 1);
      }
      if (!value(e, depth + 1)) return false;
    }
    if (opt.pretty) {
      out.push_back('\n');
      indent(out, depth);
    }
    out.push_back(']');
    return true;
  }

  bool member(const std::string& key, const Json& val, int depth, bool& first) {
    if (!first) out.push_back(',');
    first = false;
    if (opt.pretty) {
      out.push_back('\n');
      indent(out, depth + 1);
    }
    writeString(out, key, opt.escapeSlashes);
    out += opt.pretty ? " : " : ":";
    return value(val, depth + 1);
  }

  bool object(const Json& v, int depth) {
    if (v.empty()) {
      out += "{}";
      return true;
    }
    out.push_back('{');
    bool first = true;
    if (opt.sortedKeys) {
      std::vector<std::pair<const std::string*, const Json*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      for (const auto& [k, val] : items)
        if (!member(*k, *val, depth, first)) return false;
    } else {
      for (auto it = v.begin(); it != v.end(); ++it)
        if (!member(it.key(), it.value(), depth, first)) return false;
    }
    if (opt.pretty) {
      out.push_back('\n');
      indent(out, depth);
    }
    out.push_back('}');
    return true;
  }
};

}  // namespace

bool writeTo(std::string& out, const Json& value, const WriteOptions& options, WriteError* error) {
  Writer w{out, options, error};
  return w.value(value, 0);
}

ObjectWriter::ObjectWriter(std::string& out, WriteError* error) : out_(out), error_(error) {
  out_.push_back('{');
}

std::string& ObjectWriter::key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  writeString(out_, key, true);
  out_.push_back(':');
  return out_;
}

void ObjectWriter::string(std::string_view k, std::string_view value) { writeString(key(k), value, true); }

void ObjectWriter::integer(std::string_view k, int64_t value) { writeInteger(key(k), value); }

void ObjectWriter::boolean(std::string_view k, bool value) { key(k) += value ? "true" : "false"; }

bool ObjectWriter::number(std::string_view k, double value) { return writeDouble(key(k), value, error_); }

bool ObjectWriter::value(std::string_view k, const Json& value) {
  return writeTo(key(k), value, WriteOptions{}, error_);
}

Expected<std::string, WriteError> write(const Json& value, const WriteOptions& options) {
  std::string out;
  WriteError err;
  if (!writeTo(out, value, options, &err)) return unexpected(err);
  return out;
}

}  // namespace tremvalo::json
