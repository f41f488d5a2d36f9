/*
 * Converts between raw file-name bytes and UTF-8 text by replacing each undecodable byte with a
 * three-byte escape character. A strict decoder, sequenceAt, decides what counts as valid, and
 * skipAscii speeds up the scans. textOf and repairedText share one escaping loop and differ in
 * whether escape characters already present are escaped too. bytesOf and shownText both recognise
 * escapes through escapedByteAt, one restoring the byte and the other printing its hex.
 */
#include "core/platform/base/FileNameText.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace tremvalo::filename {
namespace {

// The length of the valid UTF-8 sequence at p (1 to 4), or 0 when the
// byte there does not start one; *codePoint its value.
size_t sequenceAt(const unsigned char* p, const unsigned char* end, char32_t* codePoint) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  }
  size_t n;
  char32_t cp, min;
  // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so they
  // are refused as lead bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 is the
  // surrogate U+D800; F4 90 80 80 is 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return n;
}

constexpr char32_t kFirstEscape = 0xEF80;
constexpr char32_t kLastEscape = 0xEFFF;

void appendEscape(std::string& out, unsigned char byte) {
  // U+EF80 + (byte - 0x80) as UTF-8: EE, BE or BF, then a continuation.
  out.push_back(static_cast<char>(0xEE));
  // Bit 6 of the byte picks BE or BF and the low six bits fill the last byte: E9 becomes EE BF A9,
  // which is U+EFE9.
  out.push_back(static_cast<char>(0xBE + ((byte >> 6) & 1)));
  out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

// Where the ASCII run from p ends, eight bytes at a time.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // A set high bit in one of the eight bytes stops the fast loop; the byte loop below then finds
    // exactly where. memcpy allows an unaligned p.
    if (word & 0x8080808080808080ULL) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

std::string escaped(std::string_view bytes, bool escapeLiteralEscapes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char* run = skipAscii(p, end);
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(run - p));
    p = run;
    if (p == end) break;
    char32_t cp = 0;
    const size_t n = sequenceAt(p, end, &cp);
    if (n == 0) {
      // Only one byte is consumed, so decoding restarts at the next one. In E9 41 the E9 is
      // escaped and the "A" survives.
      appendEscape(out, *p++);
    } else if (escapeLiteralEscapes && cp >= kFirstEscape && cp <= kLastEscape) {
      // A literal U+EF80 (EE BE 80) turns into three escapes, nine bytes in all, which bytesOf
      // folds back into the original three.
      for (size_t i = 0; i < n; ++i) appendEscape(out, p[i]);
      p += n;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

// The byte an escape character at text[i] stands for, if one starts there.
std::optional<unsigned> escapedByteAt(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) != 0xEE || i + 2 >= text.size()) return std::nullopt;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if ((second != 0xBE && second != 0xBF) || (third & 0xC0) != 0x80) return std::nullopt;
  // Reverses appendEscape: EE BF A9 gives 0x80 + 0x40 + 0x29 = 0xE9.
  return 0x80u + (unsigned(second - 0xBE) << 6) + (third & 0x3Fu);
}

}  // namespace

bool isUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while ((p = skipAscii(p, end)) < end) {
    char32_t cp = 0;
    const size_t n = sequenceAt(p, end, &cp);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string textOf(std::string_view bytes) {
  // The common case: UTF-8 without the escape characters comes back as it is.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  bool plain = true;
  while (plain && (p = skipAscii(p, end)) < end) {
    char32_t cp = 0;
    const size_t n = sequenceAt(p, end, &cp);
    plain = n != 0 && !(cp >= kFirstEscape && cp <= kLastEscape);
    // An invalid byte gives n = 0 and clears plain, so the loop ends without advancing.
    p += n;
  }
  if (plain) return std::string(bytes);
  return escaped(bytes, true);
}

std::string nameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return textOf(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Text that is already valid returns unchanged, so repairing twice is harmless. Escape characters
// already in the input are kept as they are, hence bytesOf need not give back the input here.
std::string repairedText(std::string_view bytes) {
  if (isUtf8(bytes)) return std::string(bytes);
  return escaped(bytes, false);
}

std::string bytesOf(std::string_view text) {
  // Each escape starts with EE, so text without that byte has nothing to convert.
  if (text.find('\xEE') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (const auto byte = escapedByteAt(text, i)) {
      out.push_back(static_cast<char>(*byte));
      // With the loop's own increment this passes all three bytes of the escape.
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string shownText(std::string_view given) {
  // Raw bytes (a name stored before names were converted) show as the
  // text that stands for them does.
  const std::string repaired = isUtf8(given) ? std::string() : repairedText(given);
  // An empty repaired means the input was valid, since invalid input is never empty and its repair
  // is not either.
  const std::string_view text = repaired.empty() ? given : std::string_view(repaired);
  if (text.find('\xEE') == std::string_view::npos) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (const auto byte = escapedByteAt(text, i)) {
      out += "\\x";
      out.push_back(kHex[*byte >> 4]);
      out.push_back(kHex[*byte & 0xF]);
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tremvalo::filename
