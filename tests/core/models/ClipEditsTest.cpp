/*
 * Checks three kinds of clip logic on clips built in memory: stretching caption word timings to a
 * new length, giving duplicated clips new ids, and reading voice settings out of an effect list.
 * Two small helpers build the clips and effects, and most cases are rows of a table run through
 * one loop. The duplication test instead passes one map through several calls, because that shared
 * map is what keeps linked copies linked.
 */
#include <gtest/gtest.h>

#include "core/models/Clip.h"
#include "core/platform/base/Uuid.h"

using namespace tremvalo;

namespace {

Clip placed(int64_t start, int64_t duration) {
  Clip c;
  c.mediaRef = "M";
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

// Without an amount the "amount" key is not created at all, which is how the rows below reach the
// default values.
Effect audioEffect(std::string type, bool enabled, std::optional<double> amount) {
  Effect e;
  e.type = std::move(type);
  e.enabled = enabled;
  if (amount) e.params["amount"].value = *amount;
  return e;
}

}  // namespace

TEST(ClipEdits, RescaleWordTimings) {
  struct Row {
    ClipType kind;
    int64_t oldDuration, newDuration;
    std::vector<WordTiming> in, out;
  };
  const std::vector<WordTiming> words{{"a", 10, 20}, {"b", 99, 100}};
  // Times scale by new over old length and are then fitted into the clip. From 10 to 5 frames,
  // "late" scales to 10–15 and is pulled back to 4–5, while "neg" scales to −2 to −1 and becomes
  // 0–1. Clips that are not text, and a length of 0 on either side, leave the words alone.
  const Row rows[] = {
      {ClipType::text, 100, 50, words, {{"a", 5, 10}, {"b", 49, 50}}},
      {ClipType::text, 10, 30, {{"x", 0, 1}, {"y", 3, 3}}, {{"x", 0, 3}, {"y", 9, 10}}},
      // Words past the new end are pulled in; each keeps at least one frame.
      {ClipType::text, 10, 5, {{"late", 20, 30}, {"neg", -4, -2}}, {{"late", 4, 5}, {"neg", 0, 1}}},
      {ClipType::video, 100, 50, words, words},
      {ClipType::text, 0, 50, words, words},
      {ClipType::text, 100, 0, words, words},
      {ClipType::text, 100, 50, {}, {}},
  };
  for (const auto& r : rows) {
    Clip c = placed(0, r.newDuration);
    c.mediaType = r.kind;
    c.wordTimings = r.in;
    // The clip must already have its new duration; only the old one is passed in.
    c.rescaleWordTimings(r.oldDuration);
    EXPECT_EQ(c.wordTimings, r.out) << r.oldDuration << "->" << r.newDuration;
  }
  // No timings at all, unlike the empty list in the last row: rescaling must not create a list.
  Clip none = placed(0, 50);
  none.mediaType = ClipType::text;
  none.rescaleWordTimings(100);
  EXPECT_FALSE(none.wordTimings);
}

TEST(ClipEdits, FreshenIdsSharesNewGroupsAcrossOneDuplication) {
  Clip picture = placed(0, 10);
  picture.linkGroupId = "L";
  picture.captionGroupId = "C";
  picture.multicamGroupId = "MC";
  Clip sound = picture;
  // The copy took the picture's id along with its groups, so it needs its own to stand for a
  // separate clip.
  sound.id = uuid::make();
  sound.captionGroupId.reset();
  Clip other = placed(0, 10);  // no groups

  std::unordered_map<std::string, std::string> groups;
  Clip a = picture, b = sound, c = other;
  // The map goes from old group id to new. The first call adds an entry for "L", and the second
  // finds it and reuses the same new id.
  a.freshenIds(groups);
  b.freshenIds(groups);
  c.freshenIds(groups);
  EXPECT_NE(a.id, picture.id);
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(uuid::isValid(a.id));
  ASSERT_TRUE(a.linkGroupId && b.linkGroupId);
  EXPECT_EQ(*a.linkGroupId, *b.linkGroupId);
  EXPECT_NE(*a.linkGroupId, "L");
  EXPECT_NE(a.captionGroupId, picture.captionGroupId);
  EXPECT_FALSE(b.captionGroupId);
  EXPECT_FALSE(a.multicamGroupId);
  EXPECT_FALSE(c.linkGroupId);
  // Two entries, for "L" and "C": the multicam group is dropped, not renamed. Check the size
  // before using groups["L"], since operator[] inserts a missing key.
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups["L"], *a.linkGroupId);

  // A second duplication with a fresh map gets groups of its own.
  std::unordered_map<std::string, std::string> again;
  Clip d = picture;
  d.freshenIds(again);
  EXPECT_NE(d.linkGroupId, a.linkGroupId);
}

TEST(ClipEdits, VoiceChainFromAudioEffects) {
  struct Row {
    std::vector<Effect> effects;
    VoiceChain chain;
    double denoise;
  };
  // The chain clamps denoise to 0–1 and gives 0 when no effect of that type is enabled, whereas
  // denoiseAmount() returns the stored number as it is: 1.7 yields 1 in the chain but 1.7 from the
  // method. The compressor's 2.5 is not clamped. Missing amounts read as 0.6 for denoise and 0.5
  // for the de-esser.
  const Row rows[] = {
      {{}, {}, 0.6},
      {{audioEffect("audio.denoise", false, 0.9), audioEffect("audio.radioVoice", true, {})},
       {0, 0, 0, true}, 0.9},
      {{audioEffect("audio.denoise", true, 1.7)}, {1, 0, 0, false}, 1.7},
      {{audioEffect("audio.denoise", true, -0.5)}, {0, 0, 0, false}, -0.5},
      {{audioEffect("audio.denoise", true, {})}, {0.6, 0, 0, false}, 0.6},
      // The first effect of a type gives the amount, even when a later one is the enabled one.
      {{audioEffect("audio.denoise", false, 0.2), audioEffect("audio.denoise", true, 0.8)},
       {0.2, 0, 0, false}, 0.2},
      {{audioEffect("audio.deesser", true, {}), audioEffect("audio.compressor", true, 2.5)},
       {0, 0.5, 2.5, false}, 0.6},
      {{audioEffect("audio.compressor", false, 0.3), audioEffect("audio.compressor", true, 0.9)},
       {0, 0, 0.3, false}, 0.6},
      {{audioEffect("audio.deesser", false, 0.7), audioEffect("color.exposure", true, 1)},
       {0, 0, 0, false}, 0.6},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    Clip c = placed(0, 10);
    c.effects = rows[i].effects;
    EXPECT_EQ(c.voiceChain(), rows[i].chain) << i;
    EXPECT_EQ(c.denoiseAmount(), rows[i].denoise) << i;
  }
  Clip bare = placed(0, 10);
  EXPECT_EQ(bare.voiceChain(), VoiceChain{});
  EXPECT_EQ(bare.denoiseAmount(), 0.6);

  // A text under "amount" holds no number.
  Clip texty = placed(0, 10);
  Effect e = audioEffect("audio.denoise", true, {});
  // Here the parameter exists but has no value, a different case from a missing key.
  e.params["amount"].string = "high";
  texty.effects = std::vector<Effect>{e};
  EXPECT_EQ(texty.denoiseAmount(), 0.6);
}
