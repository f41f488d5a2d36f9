#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "core/platform/base/FileNameText.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {
Json sample() {
  Json j = Json::object();
  j["name"] = "a/b \"q\"\n\x01";
  j["int"] = 3;
  j["whole"] = 3.0;
  j["half"] = 0.5;
  j["list"] = Json::array({1, 2.25, true, nullptr});
  j["empty"] = Json::object();
  j["none"] = Json::array();
  j["Zed"] = "z";
  return j;
}
}  // namespace

TEST(JsonWriter, CompactDeclarationOrderEscapedSlashes) {
  auto s = json::write(sample());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s,
            R"({"name":"a\/b \"q\"\n\u0001","int":3,"whole":3,"half":0.5,)"
            R"("list":[1,2.25,true,null],"empty":{},"none":[],"Zed":"z"})");
}

TEST(JsonWriter, PrettySortedUnescaped) {
  json::WriteOptions o;
  o.pretty = true;
  o.sortedKeys = true;
  o.escapeSlashes = false;
  auto s = json::write(sample(), o);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s,
            "{\n"
            "  \"Zed\" : \"z\",\n"
            "  \"empty\" : {},\n"
            "  \"half\" : 0.5,\n"
            "  \"int\" : 3,\n"
            "  \"list\" : [\n"
            "    1,\n"
            "    2.25,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"name\" : \"a/b \\\"q\\\"\\n\\u0001\",\n"
            "  \"none\" : [],\n"
            "  \"whole\" : 3\n"
            "}");
}

TEST(JsonWriter, NumbersAndNonFinite) {
  struct Row { Json v; const char* text; };
  const Row rows[] = {
      {Json(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Json(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Json(1e-5), "1e-05"},
      {Json(-14.0), "-14"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(1e16), "1e+16"},
      {Json("é ✓"), "\"é ✓\""},
  };
  for (const auto& r : rows) EXPECT_EQ(*json::write(r.v), r.text);

  Json bad = Json::object();
  bad["ok"] = 1;
  bad["x"] = Json::array({std::nan("")});
  auto s = json::write(bad);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Unable to encode Double.nan directly in JSON.");
  EXPECT_FALSE(json::write(Json(INFINITY)));
}

TEST(JsonWriter, EscapesAtEitherEndAndBetweenRunsOfPlainBytes) {
  struct Row {
    std::string in;
    const char* escapedSlashes;
    const char* plainSlashes;
  } rows[] = {
      {"", R"("")", R"("")"},
      {"/", R"("\/")", R"("/")"},
      {"\"start", R"("\"start")", R"("\"start")"},
      {"end\\", R"("end\\")", R"("end\\")"},
      {"a\tb\x1f" "c/d", R"("a\tb\u001fc\/d")", R"("a\tb\u001fc/d")"},
      {"\x7f \xD1\x97 \xF0\x9F\x8E\xAC", "\"\x7f \xD1\x97 \xF0\x9F\x8E\xAC\"", "\"\x7f \xD1\x97 \xF0\x9F\x8E\xAC\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(*json::write(Json(r.in)), r.escapedSlashes);
    EXPECT_EQ(*json::write(Json(r.in), {.escapeSlashes = false}), r.plainSlashes);
  }
}

// Long strings are escaped 16 bytes at a time: every length around the
// block and half-block edges, with escapes anywhere in a block, must read
// as the plain byte-by-byte rules give.
TEST(JsonWriter, LongStringsEscapeAsByteByByte) {
  const auto expected = [](const std::string& s, bool escapeSlashes) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c == '/' && escapeSlashes) {
            out += "\\/";
          } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    return out + "\"";
  };
  // Mostly plain text with JSON-in-JSON's dense quotes, now and then a
  // control, a slash or a multi-byte character (whole: the text stays
  // UTF-8).
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "e", "f", "g", "h", " ", "\"", "\"", "\"",
                                             "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f", "\xD1\x97"};
  std::mt19937 random(7);
  for (size_t length : {63, 64, 65, 79, 80, 81, 95, 96, 97, 200, 4099}) {
    for (int round = 0; round < 20; ++round) {
      std::string s;
      while (s.size() < length) {
        const std::string& piece = alphabet[random() % alphabet.size()];
        s += s.size() + piece.size() <= length ? piece : std::string("x");
      }
      // Sometimes a long plain stretch, so whole blocks pass unchanged.
      if (round % 4 == 0) {
        std::fill(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(length / 2), 'p');
        if ((static_cast<unsigned char>(s[length / 2]) & 0xC0) == 0x80) s[length / 2] = 'p';  // half a character
      }
      SCOPED_TRACE(testing::Message() << "length " << length << " round " << round);
      const std::string prefix = "[1,";
      std::string out = prefix;
      ASSERT_TRUE(json::writeTo(out, Json(s), {}));
      EXPECT_EQ(out, prefix + expected(s, true));
      EXPECT_EQ(*json::write(Json(s), {.escapeSlashes = false}), expected(s, false));
    }
  }
}

// Bytes that are not UTF-8 (names of files) never reach the output as
// they are: the text stays valid, reads back, and gives the bytes again.
TEST(JsonWriter, StringsThatAreNotUtf8AreWrittenAsFileNameText) {
  const std::string name = "caf\xe9-\xff\xfe";
  const std::string longPath = "/media/" + std::string(80, 'a') + "/" + name + ".mp4";  // the 16-byte road
  for (const std::string& s : {name, longPath, std::string("\xD1")}) {
    SCOPED_TRACE(s);
    Json object = Json::object();
    object[s] = s;  // as a key and as a value
    for (const json::WriteOptions& options : {json::WriteOptions{}, json::WriteOptions{.pretty = true}}) {
      const auto written = json::write(Json::array({object, s}), options);
      ASSERT_TRUE(written);
      EXPECT_TRUE(filename::isUtf8(*written));
      const auto back = json::parse(*written);
      ASSERT_TRUE(back) << *written;
      EXPECT_EQ(filename::bytesOf((*back)[1].get<std::string>()), s);
      EXPECT_EQ(filename::bytesOf((*back)[0].begin().key()), s);
    }
    std::string out;
    json::WriteError error;
    json::ObjectWriter member(out, &error);
    member.string("path", s);
    member.close();
    EXPECT_EQ(out, "{\"path\":" + *json::write(Json(filename::textOf(s))) + "}");
  }
}
