// Voice chains and their names, the timeline walk, the de-esser and
// compressor, the sync correlator and the output-loudness helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <random>

#include "core/platform/cache/DiskCache.h"
#include "engine/audio/AudioSyncCorrelator.h"
#include "engine/audio/OutputLoudness.h"
#include "engine/audio/VoiceChainWalker.h"
#include "engine/audio/VoiceDynamics.h"

namespace tremvalo {
namespace VoiceChainWalker {
void PrintTo(const ActiveChain& a, std::ostream* os) { *os << a.mediaRef << "|" << a.chain.cacheSuffix(); }
}  // namespace VoiceChainWalker

namespace {

Clip voiceClip(const std::string& mediaRef, std::map<std::string, double> effects, int64_t start = 0) {
  Clip c;
  c.mediaRef = mediaRef;
  c.mediaType = c.sourceClipType = ClipType::audio;
  c.startFrame = start;
  c.durationFrames = 30;
  c.effects.emplace();
  for (const auto& [type, amount] : effects) c.effects->push_back(Effect::make(type, {{"amount", amount}}));
  return c;
}

Clip sequenceClip(const std::string& timelineId) {
  Clip c;
  c.mediaRef = timelineId;
  c.mediaType = ClipType::video;
  c.sourceClipType = ClipType::sequence;
  c.durationFrames = 30;
  return c;
}

Timeline timelineWith(std::string id, std::vector<Clip> clips, bool muted = false) {
  Timeline t;
  t.id = std::move(id);
  Track track;
  track.type = ClipType::audio;
  track.muted = muted;
  track.clips = std::move(clips);
  t.tracks.push_back(track);
  return t;
}

TEST(VoiceChainTest, SuffixesAndActivity) {
  struct Row {
    VoiceChain chain;
    const char* suffix;
    bool active;
  } rows[] = {
      {{0, 0, 0, false}, "og", false},
      {{0.004, 0.004, 0.004, false}, "og", false},
      {{0, 0, 0, true}, "og_radio", true},
      {{1, 0.5, 0.3, true}, "dn100_d50_c30_radio", true},
      {{0, 0, 0.25, false}, "og_c25", true},
      {{0.005, 0, 0, false}, "dn1", true},
      {{0.125, 0, 0, false}, "dn13", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.chain.cacheSuffix(), r.suffix);
    EXPECT_EQ(r.chain.isActive(), r.active) << r.suffix;
  }
  EXPECT_EQ(std::hash<VoiceChain>{}({-0.0, 0, 0, false}), std::hash<VoiceChain>{}({0.0, 0, 0, false}));
}

TEST(VoiceChainTest, CacheNamesHashRefsThatCouldMatchAnotherMedia) {
  EXPECT_EQ(DiskCache::mediaRefNamePart("A1"), "A1");
  EXPECT_EQ(DiskCache::mediaRefNamePart("0F8E1C2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"), "0F8E1C2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
  for (const char* ref : {"A1_x", "../x", "", "a b"}) {
    const std::string part = DiskCache::mediaRefNamePart(ref);
    EXPECT_EQ(part.size(), 17u) << ref;
    EXPECT_EQ(part.find('_'), std::string::npos) << ref;
  }
  EXPECT_NE(DiskCache::mediaRefNamePart("A1_x"), DiskCache::mediaRefNamePart("A1_y"));
}

TEST(VoiceChainWalkerTest, ListsDistinctChainsDepthFirstThroughNestedTimelines) {
  std::map<std::string, Timeline> all;
  all["N"] = timelineWith("N", {voiceClip("inner", {{"audio.compressor", 0.5}})});
  Timeline top = timelineWith("T", {voiceClip("m", {{"audio.deesser", 0.5}}), sequenceClip("N"), sequenceClip("nowhere"),
                                    voiceClip("m", {{"audio.deesser", 0.504}}), voiceClip("m", {{"audio.radioVoice", 1}}),
                                    sequenceClip("N"), sequenceClip("T"), voiceClip("dry", {})},
                             /*muted=*/true);
  all["T"] = top;
  auto resolve = [&](const std::string& id) -> std::optional<Timeline> {
    auto it = all.find(id);
    return it == all.end() ? std::nullopt : std::optional<Timeline>(it->second);
  };
  const auto chains = VoiceChainWalker::activeChains(top, resolve);
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[0].mediaRef, "m");
  EXPECT_EQ(chains[0].chain.deess, 0.5);
  EXPECT_EQ(chains[1].mediaRef, "inner");
  EXPECT_EQ(chains[2].chain.cacheSuffix(), "og_radio");
}

TEST(VoiceChainWalkerTest, NestingIsFollowedToDepthEight) {
  std::map<std::string, Timeline> all;
  for (int i = 0; i < 10; ++i) {
    std::vector<Clip> clips = {voiceClip("depth" + std::to_string(i), {{"audio.compressor", 0.3}})};
    if (i < 9) clips.push_back(sequenceClip("L" + std::to_string(i + 1)));
    all["L" + std::to_string(i)] = timelineWith("L" + std::to_string(i), clips);
  }
  const auto chains = VoiceChainWalker::activeChains(
      all["L0"], [&](const std::string& id) { return std::optional<Timeline>(all.at(id)); });
  ASSERT_EQ(chains.size(), 9u);
  EXPECT_EQ(chains.back().mediaRef, "depth8");
}

// A remembered walk after each edit, and after going back to the value
// before it (as undo does), lists what a fresh walk lists. The memo holds
// the base timelines, so each edit writes into copies, as in a session.
TEST(VoiceChainWalkerTest, ARememberedWalkFollowsEditsAndTheirUndo) {
  using Timelines = std::map<std::string, Timeline>;
  std::vector<Clip> clips;
  for (int i = 0; i < 12; ++i) clips.push_back(voiceClip("plain" + std::to_string(i), {}, i * 30));
  clips[2] = voiceClip("m", {{"audio.deesser", 0.5}}, 60);
  clips[5] = sequenceClip("N");
  clips[9] = voiceClip("late", {{"audio.compressor", 0.3}}, 270);
  Timelines base;
  base["T"] = timelineWith("T", clips);
  base["T"].tracks.push_back(timelineWith("", {voiceClip("second", {{"audio.radioVoice", 1}})}).tracks[0]);
  base["N"] = timelineWith("N", {voiceClip("inner", {{"audio.compressor", 0.5}})});
  base["M"] = timelineWith("M", {voiceClip("other", {{"audio.deesser", 0.8}})});

  struct Edit {
    const char* name;
    std::function<void(Timelines&)> apply;
  };
  const std::vector<Edit> edits = {
      {"a chain changes in the middle",
       [](Timelines& t) { t["T"].tracks[0].clips[2].effects->front().params["amount"].value = 0.25; }},
      {"a chain clip is inserted near the start",
       [](Timelines& t) {
         auto& c = t["T"].tracks[0].clips;
         c.insert(c.begin() + 1, voiceClip("new", {{"audio.compressor", 0.4}}));
       }},
      {"the first chain clip is removed",
       [](Timelines& t) {
         auto& c = t["T"].tracks[0].clips;
         c.erase(c.begin() + 2);
       }},
      {"a plain clip gets a chain at the end",
       [](Timelines& t) { t["T"].tracks[0].clips[11] = voiceClip("m", {{"audio.deesser", 0.9}}); }},
      {"a plain clip becomes a nested timeline", [](Timelines& t) { t["T"].tracks[0].clips[0] = sequenceClip("M"); }},
      {"a track is added in front",
       [](Timelines& t) {
         auto& tracks = t["T"].tracks;
         tracks.insert(tracks.begin(), timelineWith("", {voiceClip("front", {{"audio.radioVoice", 1}})}).tracks[0]);
       }},
      {"the tracks swap places", [](Timelines& t) { std::swap(t["T"].tracks[0], t["T"].tracks[1]); }},
      {"the nested timeline's chain changes",
       [](Timelines& t) { t["N"].tracks[0].clips[0] = voiceClip("inner", {{"audio.deesser", 0.2}}); }},
  };
  const auto walkOf = [](const Timelines& all) {
    return [&all](const std::string& id) -> std::optional<Timeline> {
      auto it = all.find(id);
      return it == all.end() ? std::nullopt : std::optional<Timeline>(it->second);
    };
  };
  VoiceChainWalker::Memo memo;
  const auto before = VoiceChainWalker::activeChains(base.at("T"), walkOf(base));
  ASSERT_EQ(memo.activeChains(base.at("T"), walkOf(base)), before);
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    Timelines edited = base;
    e.apply(edited);
    const auto fresh = VoiceChainWalker::activeChains(edited.at("T"), walkOf(edited));
    EXPECT_NE(fresh, before);
    EXPECT_EQ(memo.activeChains(edited.at("T"), walkOf(edited)), fresh);
    EXPECT_EQ(memo.activeChains(base.at("T"), walkOf(base)), before);
  }
}

std::vector<float> tone(double hz, double dbfs, double seconds, int rate = 48000) {
  std::vector<float> v(static_cast<size_t>(seconds * rate));
  const double a = std::pow(10.0, dbfs / 20);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(a * std::sin(2 * M_PI * hz * double(i) / rate));
  return v;
}

double rms(const std::vector<float>& v, size_t from) {
  double s = 0;
  for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
  return std::sqrt(s / double(v.size() - from));
}

TEST(VoiceDynamicsTest, NeutralAmountsAndEmptyInputPassThrough) {
  const std::vector<float> x = tone(1000, -6, 0.1);
  for (double amount : {0.0, 0.004}) {
    EXPECT_EQ(VoiceDynamics::deess(x, amount, 48000), x);
    EXPECT_EQ(VoiceDynamics::compress(x, amount, 48000), x);
  }
  EXPECT_TRUE(VoiceDynamics::deess({}, 1, 48000).empty());
  EXPECT_TRUE(VoiceDynamics::compress({}, 1, 48000).empty());
}

TEST(VoiceDynamicsTest, CompressorLiftsQuietSignalsByItsMakeUpAlone) {
  const std::vector<float> silence(4800, 0.0f);
  EXPECT_EQ(VoiceDynamics::compress(silence, 0.5, 48000), silence);
  // −40 dBFS stays under T − 3 = −24 dB: only the make-up gain of 2.4 dB.
  const std::vector<float> quiet = tone(200, -40, 1);
  const auto out = VoiceDynamics::compress(quiet, 0.5, 48000);
  EXPECT_NEAR(20 * std::log10(rms(out, 0) / rms(quiet, 0)), 0.5 * 0.65 * (12 - 12 / 2.6), 0.01);
  // A loud tone is turned down relative to that.
  const std::vector<float> loud = tone(200, -3, 1);
  EXPECT_LT(rms(VoiceDynamics::compress(loud, 0.5, 48000), 24000), rms(loud, 24000));
}

TEST(VoiceDynamicsTest, DeesserTurnsDownSibilanceNotVoice) {
  const auto hiss = tone(7000, -10, 0.5);
  const auto voice = tone(500, -10, 0.5);
  const double hissDrop = rms(VoiceDynamics::deess(hiss, 1, 48000), 4800) / rms(hiss, 4800);
  const double voiceDrop = rms(VoiceDynamics::deess(voice, 1, 48000), 4800) / rms(voice, 4800);
  EXPECT_LT(20 * std::log10(hissDrop), -6);
  EXPECT_GT(20 * std::log10(voiceDrop), -0.2);
}

std::vector<float> randomEnvelope(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

TEST(CorrelatorTest, Rows) {
  namespace C = AudioSyncCorrelator;
  const auto ref = randomEnvelope(2000, 1);
  // The target is the reference from hop 300 on: lag +300.
  const std::vector<float> target(ref.begin() + 300, ref.begin() + 1300);
  auto shifted = C::correlate(ref, target, 400, 0, 100);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->lagHops, 300);
  EXPECT_NEAR(shifted->confidence, 1.0, 1e-9);
  auto same = C::correlate(ref, ref, 5, 0, 10);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->lagHops, 0);
  EXPECT_NEAR(same->confidence, 1.0, 1e-9);
  EXPECT_FALSE(C::correlate(std::vector<float>(50, 0.3f), std::vector<float>(50, 0.3f), 5, 0, 10));
  EXPECT_FALSE(C::correlate({}, ref, 5, 0, 1));
  EXPECT_FALSE(C::correlate(ref, ref, -1, 0, 1));
  // Everything anti-correlated: all scores 0, the smallest lag wins.
  std::vector<float> up(100), down(100);
  for (int i = 0; i < 100; ++i) {
    up[static_cast<size_t>(i)] = float(i);
    down[static_cast<size_t>(i)] = float(-i);
  }
  auto ties = C::correlate(up, down, 3, 0, 50);
  ASSERT_TRUE(ties);
  EXPECT_EQ(ties->lagHops, -3);
  EXPECT_EQ(ties->confidence, 0);
}

TEST(CorrelatorTest, SeededSearchFallsBackBelowTheMinimumConfidence) {
  namespace C = AudioSyncCorrelator;
  const auto ref = randomEnvelope(3000, 2);
  const std::vector<float> target(ref.begin() + 1000, ref.begin() + 2000);
  auto good = C::seededCorrelate(ref, target, 990, 20, 1500, 100, 0.6);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->lagHops, 1000);
  // A seed window away from the match finds less than 0.6: the wide search
  // answers.
  auto fallback = C::seededCorrelate(ref, target, 200, 20, 1500, 100, 0.6);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->lagHops, 1000);
}

TEST(OutputLoudnessTest, GainFollowsMeasurementTargetAndPeak) {
  using LoudnessNormalizer::LoudnessMeasurement;
  EXPECT_EQ(OutputLoudness::outputGainLinear(false, -14, LoudnessMeasurement{-20, -6}), 1.0f);
  EXPECT_EQ(OutputLoudness::outputGainLinear(true, -14, std::nullopt), 1.0f);
  EXPECT_NEAR(OutputLoudness::outputGainLinear(true, -14, LoudnessMeasurement{-20, -6}), 1.679, 0.001);
  EXPECT_EQ(OutputLoudness::outputGainLinear(true, -14, LoudnessMeasurement{-60, -50}), 15.848931924611133f);
  EXPECT_EQ(OutputLoudness::masterKey("42", -14), "42|t-14.0");
  EXPECT_EQ(OutputLoudness::masterKey("42", -16.5), "42|t-16.5");
}

TEST(OutputLoudnessTest, StateKeyFollowsWhatShapesTheMixOnly) {
  const Timeline base = timelineWith("T", {voiceClip("m", {{"audio.deesser", 0.5}})});
  const auto key = [](const Timeline& t, bool baked = false) {
    return OutputLoudness::audioStateKey(t, {}, [baked](const auto&) { return baked; });
  };
  const std::string k0 = key(base);
  EXPECT_EQ(k0, key(base));
  Timeline renamed = base;
  renamed.tracks[0].clips[0].id = "other";
  renamed.tracks[0].hidden = true;
  EXPECT_EQ(key(renamed), k0);
  Timeline louder = base;
  louder.tracks[0].clips[0].volume = 0.5;
  EXPECT_NE(key(louder), k0);
  Timeline muted = base;
  muted.tracks[0].muted = true;
  EXPECT_NE(key(muted), k0);
  EXPECT_NE(key(base, true), k0);  // a finished bake
}

}  // namespace
}  // namespace tremvalo
