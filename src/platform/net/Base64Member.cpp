/*
 * Scans a JSON reply character by character, with all state held in members, so a piece may end
 * anywhere, even inside an escape or a group of four. Text outside the wanted value is copied to
 * rest_, while the value's characters go through run to groups, which decodes them and writes to
 * the device. Leftover characters wait in tail_ for the next piece or the closing quote. After an
 * error the scan carries on without decoding, so the rest of the reply stays complete.
 */
#include "platform/net/Base64Member.h"

#include <QIODevice>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tremvalo::net {
namespace {

// Bounds the stored copy of a name; the text in rest_ isn't shortened.
constexpr size_t kMaxName = 256;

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
        // A string at depth 1 is a name only after the opening brace or a comma; after a colon it
        // is a value.
        stringIsName_ = depth_ == 1 && expectName_;
        name_.clear();
        break;
      case '{':
        ++depth_;
        // False for nested objects, so a member of the same name deeper down isn't taken.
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
          // Decided at the colon, when the name is complete. Names are compared as raw text, with
          // escapes left undecoded.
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

// With "TWF" and then "uTQ==", the first call leaves TWF in tail_; the second adds u, decodes
// "Man" and leaves the padded TQ== for endValue, which writes "M".
void Base64Member::run(const char* from, const char* to) {
  if (spoiled_ || from == to) return;
  // A partial group from the last piece is completed first.
  while (!tail_.isEmpty() && tail_.size() < 4 && from < to && !closed_) tail_ += *from++;
  // tail_ is emptied before the call because groups stores a padded group there itself.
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
    // The padded group must end the run: in "TQ==AA", 0 + 4 is less than 6, so the value is
    // spoiled.
    if (used + 4 < to - from) spoiled_ = true;
    return;
  }
  tail_.append(from + whole, to - from - whole);
}

void Base64Member::endValue() {
  inValue_ = false;
  // The opening quote is already in rest_, so this leaves "" as the value.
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

// Decodes whole groups of four and returns the characters used, which is less than count when a
// padded or invalid group stops it.
qsizetype Base64Member::groups(const char* from, qsizetype count) {
  static const auto sextets = [] {
    std::array<int8_t, 256> table;
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
    return table;
  }();
  const auto* text = reinterpret_cast<const unsigned char*>(from);
  decoded_.resize(count / 4 * 3);
  char* out = decoded_.data();
  qsizetype at = 0;
  for (; at < count; at += 4) {
    const int a = sextets[text[at]], b = sextets[text[at + 1]], c = sextets[text[at + 2]], d = sextets[text[at + 3]];
    // Characters outside the alphabet map to -1, and a single negative value makes the OR
    // negative, so one test covers all four.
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
    // For "TWFu" the values 19, 22, 5 and 46 join to 0x4D616E, the bytes of "Man".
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
