#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/platform/base/FileNameText.h"

using namespace tremvalo;

namespace {

// The escape of one byte: U+EF80 + (byte - 0x80) in UTF-8.
std::string escapeOf(unsigned char byte) {
  const char32_t cp = 0xEF80 + (byte - 0x80);
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

}  // namespace

TEST(FileNameText, UnicodeNamesStayAsTheyAreAndOtherBytesRoundTrip) {
  struct Row {
    const char* why;
    std::string bytes;
    bool utf8;
    std::string text;
  };
  const std::string literalEscape = "\xEE\xBE\xA9";  // U+EFA9 in a valid name
  const std::vector<Row> rows = {
      {"ASCII", "/media/clip 1.mp4", true, "/media/clip 1.mp4"},
      {"Cyrillic and emoji", "/відео/\xF0\x9F\x8E\xAC.mov", true, "/відео/\xF0\x9F\x8E\xAC.mov"},
      {"Latin-1 bytes", "caf\xe9-\xff\xfe.mp4", false, "caf" + escapeOf(0xe9) + "-" + escapeOf(0xff) + escapeOf(0xfe) + ".mp4"},
      {"a sequence cut short", "a\xD1", false, "a" + escapeOf(0xD1)},
      {"an overlong slash", "\xC0\xAF", false, escapeOf(0xC0) + escapeOf(0xAF)},
      {"an encoded surrogate", "\xED\xA0\x80", false, escapeOf(0xED) + escapeOf(0xA0) + escapeOf(0x80)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, escapeOf(0xF4) + escapeOf(0x90) + escapeOf(0x80) + escapeOf(0x80)},
      {"an escape character in a valid name", "x" + literalEscape, true,
       "x" + escapeOf(0xEE) + escapeOf(0xBE) + escapeOf(0xA9)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(filename::isUtf8(r.bytes), r.utf8);
    const std::string text = filename::textOf(r.bytes);
    EXPECT_EQ(text, r.text);
    EXPECT_TRUE(filename::isUtf8(text));
    EXPECT_EQ(filename::bytesOf(text), r.bytes);
  }
  // Old text with raw bytes keeps its valid characters, escape characters too.
  EXPECT_EQ(filename::repairedText("x" + literalEscape + "\xe9"), "x" + literalEscape + escapeOf(0xe9));
}

// What a person reads: bytes that are not UTF-8 as \xNN, so that two
// names differing only there look different; a name's own "\x" and
// letters stay as they are, a private-use character of the escape range in
// a UTF-8 name shows as its three bytes.
TEST(FileNameText, ShownTextKeepsTheBytesVisible) {
  EXPECT_EQ(filename::shownText(filename::textOf("caf\xe9-\xff\xfe.mp4")), "caf\\xE9-\\xFF\\xFE.mp4");
  EXPECT_EQ(filename::shownText("caf\xe9-\xff\xfe.mp4"), "caf\\xE9-\\xFF\\xFE.mp4") << "raw bytes";
  EXPECT_NE(filename::shownText(filename::textOf("caf\xe9")), filename::shownText(filename::textOf("caf\xe8")));
  EXPECT_EQ(filename::shownText("café \\x41.mp4"), "café \\x41.mp4");
  const std::string literalEscape = "\xee\xbe\x80";  // U+EF80 in a UTF-8 name
  EXPECT_EQ(filename::shownText(filename::textOf("a" + literalEscape)), "a\\xEE\\xBE\\x80");
}

TEST(FileNameText, AnyBytesRoundTrip) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(round % 2 ? 0x80 + random() % 0x80 : random() % 0x100);
    const std::string text = filename::textOf(bytes);
    ASSERT_TRUE(filename::isUtf8(text));
    ASSERT_EQ(filename::bytesOf(text), bytes);
  }
}
