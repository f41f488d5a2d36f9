/*
 * Pins down the JSON forms of TextAnimation and WordTiming and the names of the presets. The two
 * decoders follow opposite rules: an animation accepts an object with unreadable fields and fills
 * in defaults, while a word timing is refused as soon as a field is missing or wrong. Written JSON
 * is compared as exact text, so key order counts too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/models/TextAnimation.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

using Preset = TextAnimation::Preset;

Json parsed(const char* text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

}  // namespace

TEST(TextAnimationJson, DecodesLeniently) {
  struct Row {
    const char* json;
    TextAnimation expected;
  };
  // Preset names must match exactly, so "bounce" and "WordPop" both become none. perWordFrames
  // needs a whole number: 12.0 gives 12, while "8" and 2.5 fall back to 6. A highlight without
  // alpha is dropped as a whole and leaves the preset alone.
  const Row rows[] = {
      {"{}", {Preset::none, 6, std::nullopt}},
      {R"({"preset":"bounce"})", {Preset::none, 6, std::nullopt}},
      {R"({"preset":"WordPop"})", {Preset::none, 6, std::nullopt}},
      {R"({"preset":"wordPop","perWordFrames":"8"})", {Preset::wordPop, 6, std::nullopt}},
      {R"({"preset":"typewriter","perWordFrames":12.0})", {Preset::typewriter, 12, std::nullopt}},
      {R"({"perWordFrames":2.5,"preset":null})", {Preset::none, 6, std::nullopt}},
      {R"({"preset":"highlightPop","highlight":{"r":1,"g":0,"b":0}})",
       {Preset::highlightPop, 6, std::nullopt}},
      {R"({"preset":"highlightBlock","highlight":{"r":1,"g":0,"b":0,"a":0.5}})",
       {Preset::highlightBlock, 6, TextStyle::RGBA{1, 0, 0, 0.5}}},
  };
  for (const auto& r : rows) {
    auto a = decodeTextAnimation(parsed(r.json));
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(a) << r.json;
    EXPECT_EQ(*a, r.expected) << r.json;
  }
  EXPECT_FALSE(decodeTextAnimation(parsed("[]")));
  EXPECT_EQ(TextAnimation::kDefaultHighlight, (TextStyle::RGBA{1, 0.85, 0, 1}));
}

TEST(TextAnimationJson, HighlightIsWrittenOnlyWhenPresent) {
  // An absent highlight leaves no key behind, not even a null.
  TextAnimation a{Preset::wordPop, 8, std::nullopt};
  EXPECT_EQ(*json::write(toJson(a)), R"({"preset":"wordPop","perWordFrames":8})");
  a.highlight = TextStyle::RGBA{1, 0.5, 0, 1};
  EXPECT_EQ(*json::write(toJson(a)),
            R"({"preset":"wordPop","perWordFrames":8,"highlight":{"r":1,"g":0.5,"b":0,"a":1}})");
  EXPECT_EQ(*decodeTextAnimation(toJson(a)), a);
}

TEST(WordTimingJson, DecodesStrictly) {
  auto w = decodeWordTiming(parsed(R"({"text":"hi","startFrame":3,"endFrame":9})"));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (WordTiming{"hi", 3, 9}));
  EXPECT_EQ(*json::write(toJson(*w)), R"({"text":"hi","startFrame":3,"endFrame":9})");
  // Each text spoils one field: a missing end, a missing text, a start given as a string, a
  // fractional end, a null text. None of them has a default to fall back on.
  for (const char* bad : {R"({"text":"hi","startFrame":3})", R"({"startFrame":3,"endFrame":9})",
                          R"({"text":"hi","startFrame":"3","endFrame":9})",
                          R"({"text":"hi","startFrame":3,"endFrame":9.5})",
                          R"({"text":null,"startFrame":3,"endFrame":9})"})
    EXPECT_FALSE(decodeWordTiming(parsed(bad))) << bad;
}

TEST(TextAnimationPreset, NamesAndAgentValues) {
  // The loop picks up a preset added to kAllTextAnimationPresets by itself; the agent list below
  // is spelled out by hand.
  for (Preset p : kAllTextAnimationPresets) EXPECT_EQ(textAnimationPresetFromString(toString(p)), p);
  EXPECT_FALSE(textAnimationPresetFromString("fadein"));
  EXPECT_FALSE(textAnimationPresetFromString("off"));
  EXPECT_EQ(displayName(Preset::none), "Вимк.");
  EXPECT_EQ(displayName(Preset::highlightBlock), "Підсвітка-плашка");

  // Agents say "off" where the stored form says "none". The lookup above refuses "off", so an
  // agent value cannot be handed to textAnimationPresetFromString unconverted.
  const auto& values = agentValues();
  EXPECT_EQ(values, (std::vector<std::string>{"off", "fadeIn", "popIn", "slideUp", "typewriter",
                                              "wordReveal", "wordSlide", "wordPop", "wordCycle",
                                              "highlightPop", "highlightBlock"}));
  EXPECT_EQ(std::count(values.begin(), values.end(), "none"), 0);
}
