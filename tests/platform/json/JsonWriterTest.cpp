/*
 * Checks the JSON writer by comparing its whole output text, so that spacing, key order, escapes
 * and number forms are all fixed byte for byte. One sample object is written compactly and in the
 * pretty, sorted form, and tables of single values cover the edges of numbers and strings. Values
 * that JSON cannot hold must give an error instead of text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {
// The keys are deliberately out of order: "Zed" comes last here but first when sorted, since
// capitals precede small letters in byte order. "whole" is a double that must be written without a
// fraction, as 3.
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

// Empty containers stay on one line even in the pretty form.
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

// The smallest 64-bit integer is built by subtraction because its digits alone do not fit a signed
// literal. The sum 0.1 + 0.2 needs 17 digits to read back as the same double.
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
  // The bad number sits inside an array inside an object, so the error has to come up through both
  // levels and no partial text is returned.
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
