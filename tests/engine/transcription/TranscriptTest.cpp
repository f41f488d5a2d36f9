#include <gtest/gtest.h>

#include "engine/transcription/Transcript.h"

using namespace tremvalo;

namespace {

TranscriptionResult sample() {
  TranscriptionResult r;
  r.text = "Hello there";
  r.words = {{"Hello", 1.0, 2.0, "A"}, {"there", std::nullopt, std::nullopt, std::nullopt}};
  r.segments = {{"Hello there", 0, 3, "A"}};
  return r;
}

TEST(TranscriptOffset, MovesPresentTimesOnlyAndZeroKeepsTheValue) {
  EXPECT_EQ(sample().offsetting(0), sample());
  const auto moved = sample().offsetting(12.5);
  EXPECT_EQ(moved.words[0].start, 13.5);
  EXPECT_EQ(moved.words[0].end, 14.5);
  EXPECT_FALSE(moved.words[1].start || moved.words[1].end);
  EXPECT_EQ(moved.segments[0].start, 12.5);
  EXPECT_EQ(moved.segments[0].end, 15.5);
  EXPECT_EQ(moved.text, "Hello there");
  EXPECT_EQ(moved.words[0].speaker, "A");
  EXPECT_EQ(sample().offsetting(-1).segments[0].start, -1);
}

TEST(TranscriptJson, EncodesFieldsInOrderAndLeavesAbsentOnesOut) {
  const Json j = toJson(sample());
  EXPECT_EQ(j.dump(),
            R"({"text":"Hello there","words":[{"text":"Hello","start":1.0,"end":2.0,"speaker":"A"},)"
            R"({"text":"there"}],"segments":[{"text":"Hello there","start":0.0,"end":3.0,"speaker":"A"}]})");
  auto back = decodeTranscriptionResult(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
  auto withLanguage = sample();
  withLanguage.language = "uk-UA";
  EXPECT_EQ(*decodeTranscriptionResult(toJson(withLanguage)), withLanguage);
}

TEST(TranscriptJson, DecodingIsStrictForRequiredFieldsOnly) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"text":"","words":[],"segments":[]})", true},
      {R"({"text":"","words":[]})", false},
      {R"({"words":[],"segments":[]})", false},
      {R"({"text":"","words":[],"segments":[],"language":null,"extra":1})", true},
      {R"({"text":"","words":[],"segments":[],"language":5})", false},
      {R"({"text":"","words":[{"text":"a","start":null,"end":1}],"segments":[]})", true},
      {R"({"text":"","words":[{"start":1,"end":2}],"segments":[]})", false},
      {R"({"text":"","words":[{"text":"a","start":"1"}],"segments":[]})", false},
      {R"({"text":"","words":[],"segments":[{"text":"s","start":0}]})", false},
      {R"({"text":"","words":[],"segments":[{"text":"s","start":0,"end":1,"mood":"x"}]})", true},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.json);
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(bool(decodeTranscriptionResult(*parsed)), c.ok) << c.json;
  }
  auto nullStart = decodeTranscriptionResult(*json::parse(cases[5].json));
  EXPECT_FALSE(nullStart->words[0].start);
  EXPECT_EQ(nullStart->words[0].end, 1);
  EXPECT_FALSE(nullStart->language);
}

TEST(TranscriptionProviderJson, OnlyTheExactLowerCaseNamesDecode) {
  for (auto p : kAllTranscriptionProviders) EXPECT_EQ(*decodeTranscriptionProvider(toJson(p)), p);
  EXPECT_EQ(*decodeTranscriptionProvider(Json("cloud")), TranscriptionProvider::cloud);
  EXPECT_EQ(*decodeTranscriptionProvider(Json("local")), TranscriptionProvider::local);
  for (const char* bad : {"Cloud", "LOCAL", "", "device"})
    EXPECT_FALSE(decodeTranscriptionProvider(Json(bad))) << bad;
  EXPECT_FALSE(decodeTranscriptionProvider(Json(1)));
}

TEST(TranscriptionErrorText, EachKindReadsAsTheUserSeesIt) {
  using K = TranscriptionError::Kind;
  struct Case {
    TranscriptionError error;
    const char* text;
  } cases[] = {
      {{K::unsupportedLocale, "uk-UA"}, "Локальне розпізнавання не підтримує мову «uk-UA». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для інших мов задайте сервер транскрипції: Параметри → Агент → «Хмарна транскрипція»."},
      {{K::modelInstallFailed, "no space"}, "Could not install the on-device speech model: no space"},
      {{K::audioExtractionFailed, "no audio"}, "Audio extraction failed: no audio"},
      {{K::analysisFailed, "busy"}, "Transcription failed: busy"},
      {{K::decodeFailed, ""}, "Could not parse transcription result."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

TEST(TranscriptWord, NonFiniteOrMissingTimesAreUntimed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE((TranscriptionWord{"a", 0.0, 1.0, {}}.isTimed()));
  EXPECT_FALSE((TranscriptionWord{"a", 0.0, std::nullopt, {}}.isTimed()));
  EXPECT_FALSE((TranscriptionWord{"a", nan, 1.0, {}}.isTimed()));
  EXPECT_FALSE((TranscriptionWord{"a", 0.0, inf, {}}.isTimed()));
  EXPECT_FALSE((TranscriptionSegment{"a", 0, nan, {}}.isTimed()));
}

}  // namespace
