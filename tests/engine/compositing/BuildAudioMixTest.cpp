// The audio mix: level rules, breakpoints of the envelopes, the voice share
// between dry and processed tracks, and levels heard in mixed PCM.
#include <gtest/gtest.h>

#include <cmath>

#include "core/platform/media/AudioMixer.h"
#include "engine/compositing/BuildFixtures.h"

namespace tremvalo {
namespace {

using testing::BuildTest;
using testing::makeClip;
using testing::makeTimeline;
using testing::makeTrack;
using V = ClipType;

KeyframeTrack<double> keys(std::vector<Keyframe<double>> k) {
  return KeyframeTrack<double>{std::move(k)};
}

TEST(AudioLevels, DecibelsBecomeFactorsCappedAtPlus15) {
  const std::vector<std::pair<double, double>> cases = {{0, 1},
                                                        {20, std::pow(10, 0.75)},
                                                        {15, std::pow(10, 0.75)},
                                                        {-6, std::pow(10, -0.3)},
                                                        {-60, 0},
                                                        {-80, 0},
                                                        {NAN, 0}};
  for (auto [db, factor] : cases)
    EXPECT_DOUBLE_EQ(CompositionBuilder::decibelsToFactor(db), factor) << db;
}

TEST(AudioLevels, SmoothSubdivisionsAndNormalisedKeyframes) {
  EXPECT_EQ(CompositionBuilder::smoothSubdivisions(0, 40),
            (std::vector<int64_t>{5, 10, 15, 20, 25, 30, 35}));
  EXPECT_EQ(CompositionBuilder::smoothSubdivisions(10, 11), (std::vector<int64_t>{10, 11}));
  EXPECT_TRUE(CompositionBuilder::smoothSubdivisions(5, 5).empty());

  const auto n = CompositionBuilder::normalizedKeyframes(
      {{30, 1.0}, {-1, 2.0}, {10, 3.0}, {10, 4.0}, {31, 5.0}}, 30);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].frame, 10);
  EXPECT_EQ(n[0].value, 4.0);  // the later of two on one frame wins
  EXPECT_EQ(n[1].frame, 30);
}

// The frames (clip-relative) at which a clip's ramps start and end.
std::vector<int64_t> breakpoints(const Clip& clip, const std::vector<Keyframe<double>>& kfs) {
  std::vector<int64_t> frames;
  CompositionBuilder::emitEnvelopeRamps(
      clip, kfs, 30, {}, [](int64_t) { return 1.0f; },
      [&](float, float, const MediaTimeRange& r) {
        if (frames.empty()) frames.push_back(r.start.value() - clip.startFrame);
        frames.push_back(r.end().value() - clip.startFrame);
      });
  return frames;
}

TEST(AudioLevels, EnvelopeBreakpoints) {
  Clip clip = makeClip("c", "m", V::audio, 100, 40);
  EXPECT_EQ(breakpoints(clip, {{0, 0, Interpolation::smooth}, {40, -10}}),
            (std::vector<int64_t>{0, 5, 10, 15, 20, 25, 30, 35, 40}));
  EXPECT_EQ(breakpoints(clip, {{10, 0, Interpolation::hold}, {11, -10}}),
            (std::vector<int64_t>{0, 10, 11, 40}));
  EXPECT_EQ(breakpoints(clip, {{10, 0, Interpolation::hold}, {20, -10}}),
            (std::vector<int64_t>{0, 10, 19, 20, 40}));
  Clip fades = clip;
  fades.fadeInFrames = 100;  // longer than the clip: its end
  EXPECT_EQ(breakpoints(fades, {}), (std::vector<int64_t>{0, 40}));
  fades.fadeInFrames = 0;
  fades.fadeOutFrames = 100;  // longer than the clip: its start
  EXPECT_EQ(breakpoints(fades, {}), (std::vector<int64_t>{0, 40}));
  fades.fadeOutFrames = 8;
  EXPECT_EQ(breakpoints(fades, {}), (std::vector<int64_t>{0, 32, 40}));
}

TrackMapping audioMapping(int32_t trackId, int64_t trackIndex,
                          std::optional<std::set<std::string>> ids = std::nullopt) {
  TrackMapping m;
  m.compositionTrack = trackId;
  if (ids) m.kind = TrackMapping::Timeline{trackIndex, testing::placedOf(*ids)};
  else m.kind = TrackMapping::Timeline{trackIndex, std::nullopt};
  return m;
}

TEST(AudioMixAssembly, MutedTracksMasterGainAndOverlaps) {
  Timeline t = makeTimeline({makeTrack(V::audio, {makeClip("a", "m", V::audio, 0, 30)}),
                             makeTrack(V::audio, {makeClip("b", "m", V::audio, 0, 30),
                                                  makeClip("inside", "m", V::audio, 10, 30)})});
  t.tracks[0].muted = true;
  TrackMapping video = audioMapping(9, 0);
  video.isVideo = true;
  const std::vector<TrackMapping> mappings = {audioMapping(1, 0), video, audioMapping(2, 1),
                                              audioMapping(3, 7)};
  const AudioMix mix = CompositionBuilder::audioMix(t, mappings, 100);
  ASSERT_EQ(mix.inputParameters.size(), 2u);  // video and out-of-range mappings get none
  EXPECT_EQ(mix.inputParameters[0].ramps(),
            (std::vector<VolumeRamp>{{{MediaTime(0, 30), MediaTime::zero()}, 0, 0}}));
  // Gain 100 is lowered to 8; the clip starting inside "b" gets an envelope
  // only where "b" has ended, as the lane plays it.
  EXPECT_EQ(mix.inputParameters[1].ramps(),
            (std::vector<VolumeRamp>{{{MediaTime(0, 30), MediaTime(30, 30)}, 8, 8},
                                     {{MediaTime(30, 30), MediaTime(10, 30)}, 8, 8}}));
  EXPECT_FLOAT_EQ(
      CompositionBuilder::audioMix(t, mappings, 0).inputParameters[1].ramps()[0].startVolume,
      0.02f);
}

// A clip the lane did not place (offline here) still blocks its frames:
// the clip starting under it is levelled only where the lane plays it.
TEST(AudioMixAssembly, AClipUnderAnUnplacedOneIsLevelledWhereTheLanePlaysIt) {
  const Timeline t = makeTimeline(
      {makeTrack(V::audio, {makeClip("gone", "m", V::audio, 0, 30), makeClip("b", "m", V::audio, 15, 30)})});
  const AudioMix mix = CompositionBuilder::audioMix(t, {audioMapping(1, 0, std::set<std::string>{"b"})}, 1);
  ASSERT_EQ(mix.inputParameters.size(), 1u);
  EXPECT_EQ(mix.inputParameters[0].ramps(),
            (std::vector<VolumeRamp>{{{MediaTime(30, 30), MediaTime(15, 30)}, 1, 1}}));
}

TEST(AudioMixAssembly, KeyframesOutsideTheClipStillSetItsLevel) {
  Clip c = makeClip("a", "m", V::audio, 0, 30);
  c.volume = 0.5;
  c.volumeTrack = keys({{-20, -6.0}, {-10, -6.0}});
  const Timeline t = makeTimeline({makeTrack(V::audio, {c})});
  const AudioMix mix = CompositionBuilder::audioMix(t, {audioMapping(1, 0)}, 1);
  ASSERT_EQ(mix.inputParameters[0].ramps().size(), 1u);
  EXPECT_FLOAT_EQ(mix.inputParameters[0].ramps()[0].startVolume,
                  static_cast<float>(0.5 * std::pow(10, -0.3)));
}

// The nest's fade-in ends inside the nested clip: its ramps break there.
TEST(AudioMixAssembly, NestedClipsFollowTheirCarrierFade) {
  Clip carrier = makeClip("n", "CHILD", V::audio, 0, 100);
  carrier.sourceClipType = V::sequence;
  carrier.fadeInFrames = 30;
  carrier.volume = 0.5;
  const Timeline t = makeTimeline({makeTrack(V::audio, {carrier})});
  TrackMapping m;
  m.compositionTrack = 4;
  m.kind = TrackMapping::Nested{{makeClip("n/c", "m", V::audio, 10, 60)}, carrier, 0};
  const AudioMix mix = CompositionBuilder::audioMix(t, {m}, 1);
  const auto& ramps = mix.inputParameters.at(0).ramps();
  ASSERT_EQ(ramps.size(), 2u);
  EXPECT_EQ(ramps[0].timeRange, (MediaTimeRange{MediaTime(10, 30), MediaTime(20, 30)}));
  EXPECT_FLOAT_EQ(ramps[0].startVolume, 0.5f * 10 / 30);
  EXPECT_FLOAT_EQ(ramps[0].endVolume, 0.5f);
  EXPECT_FLOAT_EQ(ramps[1].endVolume, 0.5f);
}

double rms(const AudioBuffer& b) {
  double sum = 0;
  size_t n = 0;
  for (float s : b.samples) {
    sum += double(s) * s;
    ++n;
  }
  return n ? std::sqrt(sum / double(n)) : 0;
}

// Levels as heard: a +20 dB keyframe plays as +15 dB, a muted track is
// silent, and the plain clip at full level.
TEST_F(BuildTest, MixedPcmHonoursTheEnvelope) {
  auto loudness = [&](std::function<void(Timeline&)> edit) {
    Timeline t = makeTimeline({makeTrack(V::audio, {makeClip("a", "tone", V::audio, 0, 30)})});
    edit(t);
    const CompositionResult r = build(t);
    AudioMixer mixer(r.composition, r.audioMix);
    auto pcm = mixer.render(
        MediaTimeRange{MediaTime::fromSeconds(0.2, 600), MediaTime::fromSeconds(0.6, 600)});
    EXPECT_TRUE(pcm);
    return pcm ? rms(*pcm) : -1.0;
  };
  const double plain = loudness([](Timeline&) {});
  ASSERT_GT(plain, 0.05);  // a sine of amplitude 1/8
  const double boosted = loudness([](Timeline& t) {
    t.tracks[0].clips[0].volume = 0.1;
    t.tracks[0].clips[0].volumeTrack = keys({{0, 20.0}});
  });
  EXPECT_NEAR(boosted / plain, 0.1 * std::pow(10, 0.75), 0.01);
  const double muted = loudness([](Timeline& t) { t.tracks[0].muted = true; });
  EXPECT_EQ(muted, 0);
}

// A clip with denoising and a baked denoised file gets a wet twin: the dry
// track plays 1 − mix and the wet one mix, by the law of the road its file
// names (the spectral suppressor's sound is whole from the default 0.6 up).
// Radio voice replaces the dry sound.
TEST_F(BuildTest, ProcessedVoiceTwinSharesTheClip) {
  const std::string tag = DiskCache::sizeMtimeTag(tone_);
  const auto bake = [&](const char* folder, const std::string& name, const std::string& comment = "") {
    const DiskCache cache = DiskCache::named(folder);
    const std::string path = *cache.filePath(name);
    ASSERT_EQ(testing::runTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "sine=f=220:r=48000:d=4", "-metadata", "comment=" + comment, "-c:a", "pcm_s16le",
                                "-f", "caf", path})
                  .status,
              0);
  };
  bake("RadioVoice", "tone_" + tag + "_og_radio_radioC.caf");

  struct Case {
    const char* name;
    Effect effect;
    bool twin;
    float dry, wet;
    const char* road = "denoise road: model";
  };
  const std::vector<Case> cases = {
      {"denoise 0.3", Effect::make("audio.denoise", {{"amount", 0.3}}), true, 0.7f, 0.3f},
      {"denoise 0.004", Effect::make("audio.denoise", {{"amount", 0.004}}), false, 1, 0},
      {"spectral 0.6", Effect::make("audio.denoise", {{"amount", 0.6}}), true, 0, 1, "denoise road: spectral"},
      {"spectral 0.3", Effect::make("audio.denoise", {{"amount", 0.3}}), true, 0.5f, 0.5f, "denoise road: spectral"},
      {"model 0.6", Effect::make("audio.denoise", {{"amount", 0.6}}), true, 0.4f, 0.6f},
      {"radio", Effect::make("audio.radioVoice", {}), true, 0, 1},
      {"deesser not baked", Effect::make("audio.deesser", {{"amount", 0.5}}), false, 1, 0},
  };
  for (const Case& c : cases) {
    bake("EnhancedAudio", "tone_" + tag + "_wetB.caf", c.road);
    Clip clip = makeClip("a", "tone", V::audio, 15, 30);
    clip.effects = std::vector<Effect>{c.effect};
    const CompositionResult r = build(makeTimeline({makeTrack(V::audio, {clip})}));
    const auto lanes = mappingsOf(r, false);
    ASSERT_EQ(lanes.size(), c.twin ? 2u : 1u) << c.name;
    const TrackMapping& dry = *lanes.back();
    EXPECT_FALSE(dry.wetAudio) << c.name;
    EXPECT_EQ(dry.blendedClipIds.count("a"), c.twin ? 1u : 0u) << c.name;
    EXPECT_FLOAT_EQ(r.audioMix.parametersFor(dry.compositionTrack)->ramps().at(0).startVolume,
                    c.dry)
        << c.name;
    if (!c.twin) continue;
    const TrackMapping& wet = *lanes.front();  // the twin's mapping comes first
    EXPECT_TRUE(wet.wetAudio) << c.name;
    EXPECT_FLOAT_EQ(r.audioMix.parametersFor(wet.compositionTrack)->ramps().at(0).startVolume,
                    c.wet)
        << c.name;
    // Same timeline position as the dry sound: one half second of gap first.
    const auto& segments = r.composition->track(wet.compositionTrack)->segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(segments[0].isEmpty());
    EXPECT_EQ(segments[1].targetRange.start, MediaTime(15, 30));
  }
}

}  // namespace
}  // namespace tremvalo
