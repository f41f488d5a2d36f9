#include "core/platform/net/Base64Member.h"

#include <QIODevice>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace tremvalo::net {
namespace {

constexpr size_t kMaxName = 256;

#if defined(__x86_64__)
// Sixteen characters at a time into twelve bytes (SSSE3): each character
// is checked against the alphabet by its two nibbles, moved to its sextet
// by an offset chosen from its high nibble ('/' apart), and the sextets
// are packed four into three. Stops before the first block holding
// anything but the alphabet ("=", a stray byte), which the scalar loop
// then reads. `out` has room for four bytes past the last block's twelve.
// How many characters were decoded.
__attribute__((target("ssse3"))) qsizetype decodeBlocks(const unsigned char* text, qsizetype count, char* out) {
  const __m128i loCheck = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                        0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i hiCheck = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10);
  const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x2F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs = _mm_set1_epi32(0x01400140);
  const __m128i quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  qsizetype at = 0;
  for (; at + 16 <= count; at += 16, out += 12) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i lo = _mm_and_si128(in, nibble);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(loCheck, lo), _mm_shuffle_epi8(hiCheck, hi));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) break;
    const __m128i slash = _mm_cmpeq_epi8(in, nibble);
    const __m128i sextets = _mm_add_epi8(in, _mm_shuffle_epi8(offsets, _mm_add_epi8(slash, hi)));
    const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(sextets, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, order));
  }
  return at;
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Base64Member::Base64Member(std::string key, QIODevice& out) : key_(std::move(key)), out_(out) {}

void Base64Member::feed(QByteArrayView piece) {
  const char* const end = piece.data() + piece.size();
  for (const char* at = piece.data(); at < end; ++at) {
    if (inValue_ && !escape_) {
      // The run up to the next quote or backslash goes in at once.
      const char* quote = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
      const char* limit = quote ? quote : end;
      const char* slash = static_cast<const char*>(std::memchr(at, '\\', size_t(limit - at)));
      const char* stop = slash ? slash : limit;
      if (stop > at) run(at, stop);
      at = stop;
      if (at == end) break;
    }
    const char c = *at;
    if (inValue_) {
      value(c);
      continue;
    }
    rest_ += c;
    if (inString_) {
      if (escape_)
        escape_ = false;
      else if (c == '\\')
        escape_ = true;
      else if (c == '"') {
        inString_ = false;
        if (stringIsName_) lastName_ = name_;
        continue;
      }
      if (stringIsName_ && name_.size() < kMaxName) name_ += c;
      continue;
    }
    if (awaitingValue_ && !isSpace(c)) {
      awaitingValue_ = false;
      if (c == '"' && !found_) {
        inValue_ = true;
        found_ = true;
        continue;
      }
    }
    switch (c) {
      case '"':
        inString_ = true;
        stringIsName_ = depth_ == 1 && expectName_;
        name_.clear();
        break;
      case '{':
        ++depth_;
        expectName_ = depth_ == 1;
        break;
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        --depth_;
        break;
      case ',':
        if (depth_ == 1) expectName_ = true;
        break;
      case ':':
        if (depth_ == 1) {
          expectName_ = false;
          awaitingValue_ = lastName_ == key_;
        }
        break;
      default:
        break;
    }
  }
}

void Base64Member::value(char c) {
  if (escape_) {
    escape_ = false;
    if (c != '/') spoiled_ = true;
    c = '/';
  } else if (c == '\\') {
    escape_ = true;
    return;
  } else if (c == '"') {
    endValue();
    return;
  }
  run(&c, &c + 1);
}

void Base64Member::run(const char* from, const char* to) {
  if (spoiled_ || from == to) return;
  // A partial group from the last piece is completed first.
  while (!tail_.isEmpty() && tail_.size() < 4 && from < to && !closed_) tail_ += *from++;
  if (tail_.size() == 4 && !closed_) groups(std::exchange(tail_, {}).constData(), 4);
  if (spoiled_ || from == to) return;
  if (closed_) {
    spoiled_ = true;  // text after the padding
    return;
  }
  const qsizetype whole = (to - from) / 4 * 4;
  const qsizetype used = groups(from, whole);
  if (spoiled_) return;
  if (used < whole) {
    if (used + 4 < to - from) spoiled_ = true;
    return;
  }
  tail_.append(from + whole, to - from - whole);
}

void Base64Member::endValue() {
  inValue_ = false;
  rest_ += '"';
  if (spoiled_ || tail_.isEmpty()) return;
  // The last group (padded, or short of four) as the library reads it.
  const auto last = QByteArray::fromBase64Encoding(tail_, QByteArray::AbortOnBase64DecodingErrors);
  tail_.clear();
  if (!last) {
    spoiled_ = true;
    return;
  }
  write(last.decoded);
}

qsizetype Base64Member::groups(const char* from, qsizetype count) {
  static const auto sextets = [] {
    std::array<int8_t, 256> table;
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
    return table;
  }();
  const auto* text = reinterpret_cast<const unsigned char*>(from);
  decoded_.resize(count / 4 * 3 + 4);
  char* out = decoded_.data();
  qsizetype at = 0;
#if defined(__x86_64__)
  if (hasSsse3()) {
    at = decodeBlocks(text, count, out);
    out += at / 4 * 3;
  }
#endif
  for (; at < count; at += 4) {
    const int a = sextets[text[at]], b = sextets[text[at + 1]], c = sextets[text[at + 2]], d = sextets[text[at + 3]];
    if ((a | b | c | d) < 0) {
      // A padded group can only be the last: it waits for the end.
      if (text[at + 2] == '=' || text[at + 3] == '=') {
        tail_ = QByteArray(from + at, 4);
        closed_ = true;
      } else {
        spoiled_ = true;
      }
      break;
    }
    const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    *out++ = char(group >> 16);
    *out++ = char(group >> 8);
    *out++ = char(group);
  }
  decoded_.truncate(out - decoded_.data());
  if (!spoiled_) write(decoded_);
  return at;
}

void Base64Member::write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  if (out_.write(bytes) != bytes.size()) spoiled_ = true;
}

}  // namespace tremvalo::net
