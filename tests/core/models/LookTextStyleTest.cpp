/*
 * Covers TextStyle from stored JSON to installed font faces: encoding, tolerant decoding, hex
 * colours, hashing and font lookup. A style stored without its traits takes bold and italic from
 * the face that fontName stands for, so the JSON tests depend on fonts just as the Fonts tests do.
 * The faces named in the tables therefore have to be installed where these tests run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/models/TextStyle.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

using RGBA = TextStyle::RGBA;

TextStyle decoded(const char* text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  auto s = decodeTextStyle(*j);
  EXPECT_TRUE(s) << text;
  return s ? *s : TextStyle{};
}

std::string bytes(const Json& j) { return *json::write(j); }

}  // namespace

TEST(TextStyleJson, EncodesAllTenKeysInOrder) {
  // The whole text is compared, so key order and number spelling count. The values are also the
  // defaults that the decoding tests below fall back on.
  EXPECT_EQ(bytes(toJson(TextStyle{})),
            R"({"fontName":"Helvetica-Bold","fontSize":96,"fontScale":1,"isBold":true,)"
            R"("isItalic":false,"color":{"r":1,"g":1,"b":1,"a":1},"alignment":"center",)"
            R"("shadow":{"enabled":true,"color":{"r":0,"g":0,"b":0,"a":0.6},"offsetX":0,)"
            R"("offsetY":-2,"blur":6},"background":{"enabled":false,"color":{"r":0,"g":0,)"
            R"("b":0,"a":0.6}},"border":{"enabled":false,"color":{"r":0,"g":0,"b":0,"a":1}}})");

  // All ten fields leave their defaults, and the text colour has four different channels, so a
  // mix-up between them would break the equality after the round trip.
  TextStyle s;
  s.fontName = "Times-Italic";
  s.fontSize = 48.5;
  s.fontScale = 1.25;
  s.isBold = false;
  s.isItalic = true;
  s.color = {0.1, 0.2, 0.3, 0.4};
  s.alignment = TextStyle::Alignment::right;
  s.shadow = {false, {1, 0, 0, 1}, 3, 4, 0};
  s.background = {true, {0, 1, 0, 0.5}};
  s.border = {true, {0, 0, 1, 1}};
  auto back = decodeTextStyle(toJson(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(TextStyleJson, MissingOrUnreadableKeysTakeDefaults) {
  // With no isBold key the flag comes from the font. The equality holds because the default
  // Helvetica-Bold counts as bold and upright, which matches the defaults of the struct.
  EXPECT_EQ(decoded("{}"), TextStyle{});

  const TextStyle defaults;
  struct Row {
    const char* json;
    TextStyle expected;
  };
  // Every call starts from a fresh copy of the defaults, so a row names only the field it changes
  // and no edit leaks into another row.
  auto with = [&](auto edit) {
    TextStyle s = defaults;
    edit(s);
    return s;
  };
  // Nested records are not merged: a shadow with only enabled set to false leaves the default
  // shadow switched on. The rule reaches deeper too, as a background whose colour has the string
  // "1" for alpha is discarded together with its enabled flag. Unknown keys such as extra are
  // ignored.
  const Row rows[] = {
      {R"({"fontSize":"96px","fontScale":null,"isItalic":1})", defaults},
      {R"({"fontSize":30.0})", with([](TextStyle& s) { s.fontSize = 30; })},
      // A nested record that misses a key is replaced as a whole.
      {R"({"shadow":{"enabled":false}})", defaults},
      {R"({"shadow":{"enabled":false,"color":{"r":1,"g":1,"b":1,"a":1},"offsetX":1,"offsetY":2}})",
       defaults},
      {R"({"color":{"r":0,"g":0,"b":0}})", defaults},
      {R"({"border":{"enabled":true}})", defaults},
      {R"({"background":{"enabled":true,"color":{"r":1,"g":0,"b":0,"a":"1"}}})", defaults},
      {R"({"alignment":"justified"})", defaults},
      {R"({"alignment":"Left"})", defaults},
      {R"({"alignment":"left","extra":[1,2]})",
       with([](TextStyle& s) { s.alignment = TextStyle::Alignment::left; })},
      {R"({"shadow":{"enabled":false,"color":{"r":1,"g":1,"b":1,"a":1},"offsetX":1,"offsetY":2,"blur":0}})",
       with([](TextStyle& s) { s.shadow = {false, {1, 1, 1, 1}, 1, 2, 0}; })},
  };
  for (const auto& r : rows) EXPECT_EQ(decoded(r.json), r.expected) << r.json;

  // All four texts parse, so the refusal comes from decodeTextStyle. Wrong fields are forgiven,
  // but a value that is no object is not.
  for (const char* notAnObject : {"[]", "\"style\"", "null", "3"}) {
    auto j = json::parse(notAnObject);
    ASSERT_TRUE(j);
    EXPECT_FALSE(decodeTextStyle(*j)) << notAnObject;
  }
}

TEST(TextStyleJson, TraitDefaultsComeFromTheNamedFont) {
  struct Row {
    const char* json;
    bool bold, italic;
  };
  // Helvetica gives bold false although a default TextStyle is bold: the named face decides, not
  // the struct. A font that cannot be found gives neither trait. In the last row "no" is
  // unreadable and counts as missing, so Helvetica-BoldOblique supplies true.
  const Row rows[] = {
      {R"({})", true, false},
      {R"({"fontName":"Helvetica"})", false, false},
      {R"({"fontName":"Helvetica-BoldOblique"})", true, true},
      {R"({"fontName":"Times-Italic"})", false, true},
      {R"({"fontName":"NimbusSans-Bold"})", true, false},  // installed under its own name
      {R"({"fontName":"DejaVuSans-BoldOblique"})", true, true},
      {R"({"fontName":"No-Such-Font"})", false, false},
      {R"({"fontName":"nimbussans-bold"})", false, false},  // names are exact
      // Stored traits win; each missing one defaults on its own.
      {R"({"isBold":false})", false, false},
      {R"({"fontName":"Helvetica","isBold":true,"isItalic":true})", true, true},
      {R"({"fontName":"Helvetica-BoldOblique","isItalic":false})", true, false},
      {R"({"fontName":"Helvetica-BoldOblique","isBold":"no"})", true, true},
  };
  for (const auto& r : rows) {
    const TextStyle s = decoded(r.json);
    EXPECT_EQ(s.isBold, r.bold) << r.json;
    EXPECT_EQ(s.isItalic, r.italic) << r.json;
  }
}

TEST(TextStyleColor, FromHex) {
  struct Row {
    const char* text;
    std::optional<RGBA> expected;
  };
  // Three, six or eight hex digits are accepted after an optional #, with outer whitespace
  // ignored. The short form doubles each digit, so 8 becomes 88, which is 136 of 255; in the long
  // form the last pair is alpha. The "+F" row guards against number parsers in the manner of
  // strtol, which accept a sign.
  const Row rows[] = {
      {" #FF8000\n", RGBA{1, 128 / 255.0, 0, 1}},
      {"f80", RGBA{1, 136 / 255.0, 0, 1}},
      {"#FF800080", RGBA{1, 128 / 255.0, 0, 128 / 255.0}},
      {"\t00ff7F", RGBA{0, 1, 127 / 255.0, 1}},
      {"#000", RGBA{0, 0, 0, 1}},
      {"#FF80", std::nullopt},
      {"##FF0000", std::nullopt},
      {"#GG0000", std::nullopt},
      {"#+F0000", std::nullopt},
      {"# FF0000", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"   ", std::nullopt},
      {"#FF00000", std::nullopt},
      {"#ÿÿÿ", std::nullopt},  // six bytes, but not digits
  };
  for (const auto& r : rows) EXPECT_EQ(RGBA::fromHex(r.text), r.expected) << r.text;
}

TEST(TextStyleHash, EqualStylesHashAlike) {
  TextStyle a;
  TextStyle b;
  // 0.0 and -0.0 compare equal but differ in their bits. A hash over the raw bytes would give
  // equal styles different values and break lookups in hash containers, so hashValue must treat
  // both alike, in nested colours as well.
  a.shadow.offsetX = 0.0;
  b.shadow.offsetX = -0.0;
  a.background.color.r = -0.0;
  ASSERT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));

  // Every field takes part.
  const size_t base = hashValue(TextStyle{});
  // Each copy differs from the default in one field, so the index printed on failure tells which
  // field the hash missed.
  std::vector<TextStyle> changed(6);
  changed[0].fontName = "Helvetica";
  changed[1].fontScale = 2;
  changed[2].isItalic = true;
  changed[3].alignment = TextStyle::Alignment::left;
  changed[4].shadow.blur = 5;
  changed[5].border.color.a = 0.5;
  for (size_t i = 0; i < changed.size(); ++i) EXPECT_NE(hashValue(changed[i]), base) << i;
}

TEST(Fonts, StoredNamesResolveToInstalledFaces) {
  struct Row {
    const char* stored;
    const char* installed;
    bool bold, italic;
  };
  // The stored name need not be that of an installed face. The traits describe the face that was
  // found, under the name it has there: HelveticaNeue-CondensedBlack becomes a narrow bold one. An
  // installed name such as DejaVuSansCondensed resolves to itself.
  const Row rows[] = {
      {"Helvetica-Bold", "NimbusSans-Bold", true, false},
      {"Helvetica", "NimbusSans-Regular", false, false},
      {"HelveticaNeue-CondensedBlack", "NimbusSansNarrow-Bold", true, false},
      {"AvenirNext-Heavy", "URWGothic-Demi", true, false},  // demibold counts as bold
      {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic", true, true},
      {"DejaVuSansCondensed", "DejaVuSansCondensed", false, false},
  };
  for (const auto& r : rows) {
    auto f = fonts::resolve(r.stored);
    ASSERT_TRUE(f) << r.stored;
    EXPECT_EQ(f->postScriptName, r.installed) << r.stored;
    EXPECT_EQ(f->bold, r.bold) << r.stored;
    EXPECT_EQ(f->italic, r.italic) << r.stored;
  }
  EXPECT_EQ(fonts::resolve("Helvetica-Bold")->family, "Nimbus Sans");
  // Lookup does not trim: one trailing space is enough to find nothing. Callers have to handle the
  // empty result, while systemFont returns a face directly.
  EXPECT_FALSE(fonts::resolve(""));
  EXPECT_FALSE(fonts::resolve("Helvetica-Bold "));
  EXPECT_EQ(fonts::systemFont().postScriptName, "NimbusSans-Regular");
}

TEST(Fonts, TraitsPickAFaceOfTheSameFamily) {
  struct Row {
    const char* from;
    bool bold, italic;
    const char* expected;
  };
  // The two flags describe the wanted face and are not added to the present one. From
  // URWGothic-Demi, bold false with italic true gives the oblique but also drops the weight to
  // Book. A face that already fits comes back unchanged.
  const Row rows[] = {
      {"NimbusSans-Bold", false, false, "NimbusSans-Regular"},
      {"NimbusSans-Bold", true, true, "NimbusSans-BoldItalic"},
      {"NimbusSans-Regular", false, false, "NimbusSans-Regular"},
      {"URWGothic-Demi", false, true, "URWGothic-BookOblique"},
      // The condensed face keeps its width; the light one gets the plain bold.
      {"DejaVuSansCondensed", false, true, "DejaVuSansCondensed-Oblique"},
      {"DejaVuSans-ExtraLight", true, false, "DejaVuSans-Bold"},
      // No such face in the family: unchanged.
      {"NotoSansMono-Regular", false, true, "NotoSansMono-Regular"},
      {"D050000L", true, false, "D050000L"},
  };
  for (const auto& r : rows) {
    auto f = fonts::resolve(r.from);
    ASSERT_TRUE(f) << r.from;
    EXPECT_EQ(fonts::withTraits(*f, r.bold, r.italic).postScriptName, r.expected) << r.from;
  }
}
