// The audio mix's volume rules and the mixer on rendered PCM: sources of
// known constant level made with ffmpeg, so every output sample can be
// predicted.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/platform/media/AudioMixer.h"
#include "core/platform/media/IoFixtures.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo {
namespace {

using testing::TempDir;

MediaTime sec(double s) { return MediaTime::fromSeconds(s, 48000); }
MediaTimeRange range(double start, double duration) { return {sec(start), sec(duration)}; }

TEST(ComposeAudioMix, VolumeFollowsPointsAndRamps) {
  AudioMixInputParameters p(3);
  EXPECT_FLOAT_EQ(p.volumeAt(sec(5)), 1.0f) << "no entries: full level";
  ASSERT_TRUE(p.setVolumeRamp(0.0f, 1.0f, range(1, 2)));
  ASSERT_TRUE(p.setVolume(0.25f, sec(4)));
  ASSERT_TRUE(p.setVolumeRamp(0.25f, 0.75f, range(4, 1)));  // leaves from the point

  struct Row {
    double at;
    float volume;
  };
  const Row rows[] = {{0.5, 1.0f}, {1.0, 0.0f}, {2.0, 0.5f}, {2.5, 0.75f}, {3.0, 1.0f},
                      {3.9, 1.0f}, {4.0, 0.25f}, {4.5, 0.5f}, {5.0, 0.75f}, {60, 0.75f}};
  for (const Row& r : rows) EXPECT_FLOAT_EQ(p.volumeAt(sec(r.at)), r.volume) << "t=" << r.at;

  EXPECT_FALSE(p.setVolumeRamp(1, 0, range(2.5, 1))) << "overlaps a ramp";
  EXPECT_FALSE(p.setVolume(0.1f, sec(2))) << "inside a ramp";
  EXPECT_FALSE(p.setVolume(0.1f, MediaTime::invalid()));
  EXPECT_TRUE(p.setVolume(0.5f, sec(3))) << "at a ramp's end";
  EXPECT_TRUE(p.setVolume(0.6f, sec(3))) << "a point at the same time is replaced";
  EXPECT_FLOAT_EQ(p.volumeAt(sec(3.5)), 0.6f);
  EXPECT_EQ(p.ramps().size(), 4u);

  AudioMix mix{{p, AudioMixInputParameters(9)}};
  EXPECT_EQ(mix.parametersFor(3), &mix.inputParameters[0]);
  EXPECT_EQ(mix.parametersFor(4), nullptr);
}

// Copies of a mix (the preview's, the player's, an export's) share their
// ramps; changing one copy leaves the others as they were.
TEST(ComposeAudioMix, ACopyChangedLaterLeavesTheOthersAsTheyWere) {
  AudioMixInputParameters original(3);
  ASSERT_TRUE(original.setVolume(0.5f, sec(1)));
  AudioMixInputParameters copy = original;
  EXPECT_EQ(&copy.ramps(), &original.ramps()) << "one list between them";

  ASSERT_TRUE(copy.setVolumeRamp(0.5f, 1.0f, range(2, 1)));
  ASSERT_TRUE(original.setVolume(0.25f, sec(1)));
  EXPECT_EQ(copy.ramps().size(), 2u);
  EXPECT_FLOAT_EQ(copy.volumeAt(sec(1.5)), 0.5f);
  EXPECT_FLOAT_EQ(copy.volumeAt(sec(2.5)), 0.75f);
  EXPECT_EQ(original.ramps().size(), 1u);
  EXPECT_FLOAT_EQ(original.volumeAt(sec(2.5)), 0.25f);
  EXPECT_FALSE(copy == original);

  // A refused change leaves a copy equal; equal lists compare equal.
  AudioMixInputParameters again = copy;
  EXPECT_FALSE(again.setVolumeRamp(1, 0, range(2.5, 1)));
  EXPECT_EQ(again, copy);
  AudioMixInputParameters rebuilt(3);
  ASSERT_TRUE(rebuilt.setVolume(0.5f, sec(1)));
  ASSERT_TRUE(rebuilt.setVolumeRamp(0.5f, 1.0f, range(2, 1)));
  EXPECT_EQ(rebuilt, copy);
  EXPECT_FALSE(rebuilt == AudioMixInputParameters(3));

  // Moved from: no ramps, full level.
  AudioMixInputParameters taken = std::move(rebuilt);
  EXPECT_EQ(taken.ramps().size(), 2u);
  EXPECT_TRUE(rebuilt.ramps().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FLOAT_EQ(rebuilt.volumeAt(sec(1.5)), 1.0f);  // NOLINT(bugprone-use-after-move)
}

// Constant-level stereo sources and a composition over them.
class ComposeMixer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    half_ = level(0.5, 3);
    quarter_ = level(0.25, 3);
  }
  static void TearDownTestSuite() { delete dir_; }

  // A WAV file of `seconds` whose every sample is `value`.
  static std::shared_ptr<const Asset> level(double value, double seconds) {
    const std::string v = tremvalo::cFixed(value);
    const std::string path =
        testing::makeMedia(*dir_, "level-" + v + ".wav",
                           {"-f", "lavfi", "-i", "aevalsrc=" + v + "|" + v + ":s=48000:d=" + tremvalo::cFixed(seconds),
                            "-c:a", "pcm_f32le"});
    auto asset = Asset::probe(path);
    if (!asset) throw std::runtime_error(asset.error().message);
    return std::make_shared<const Asset>(*asset);
  }

  static int audioStream(const Asset& a) { return a.firstTrack(TrackKind::audio)->streamIndex; }

  static CompositionTrack* addClip(Composition& c, const std::shared_ptr<const Asset>& a, double from,
                                   double length, double at) {
    CompositionTrack* t = c.addTrack(TrackKind::audio);
    EXPECT_TRUE(t->insertTimeRange(range(from, length), a, audioStream(*a), sec(at)));
    return t;
  }

  static std::vector<float> mixed(std::shared_ptr<Composition> c, AudioMix mix, double from, double length) {
    AudioMixer mixer(std::move(c), std::move(mix));
    auto buffer = mixer.render(range(from, length));
    EXPECT_TRUE(buffer) << (buffer ? "" : buffer.error().message);
    return buffer ? buffer->samples : std::vector<float>{};
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::shared_ptr<const Asset> half_, quarter_;
};

TEST_F(ComposeMixer, RampFromZeroToOneIsLinearOnTheSamples) {
  auto c = std::make_shared<Composition>();
  CompositionTrack* t = addClip(*c, half_, 0, 2, 0);
  AudioMixInputParameters p(t->trackId());
  ASSERT_TRUE(p.setVolumeRamp(0.0f, 1.0f, range(0, 1)));
  const std::vector<float> out = mixed(c, AudioMix{{p}}, 0, 2);
  ASSERT_EQ(out.size(), 2u * 96000);
  for (int n = 0; n < 96000; ++n) {
    const double expected = 0.5 * std::min(1.0, n / 48000.0);
    ASSERT_NEAR(out[2 * n], expected, 1e-6) << "sample " << n;
    ASSERT_NEAR(out[2 * n + 1], expected, 1e-6) << "sample " << n;
  }
}

TEST_F(ComposeMixer, TracksSumAndMutedOrEmptyStretchesAreSilent) {
  auto c = std::make_shared<Composition>();
  addClip(*c, half_, 0, 2, 0);
  addClip(*c, quarter_, 0, 1, 1);  // starts after a one-second empty edit
  CompositionTrack* muted = addClip(*c, half_, 0, 2, 0);
  AudioMixInputParameters silence(muted->trackId());
  ASSERT_TRUE(silence.setVolume(0.0f, MediaTime::zero()));

  const std::vector<float> out = mixed(c, AudioMix{{silence}}, 0, 3);
  ASSERT_EQ(out.size(), 2u * 3 * 48000);
  struct Row {
    double at;
    float value;
  };
  // 0.5 alone, then 0.5 + 0.25, then nothing past both clips.
  const Row rows[] = {{0.0, 0.5f}, {0.999, 0.5f}, {1.0, 0.75f}, {1.999, 0.75f}, {2.0, 0.0f}, {2.99, 0.0f}};
  for (const Row& r : rows) {
    const size_t n = static_cast<size_t>(std::lround(r.at * 48000));
    EXPECT_NEAR(out[2 * n], r.value, 1e-6) << "t=" << r.at;
  }

  // The muted track alone gives exact silence.
  auto alone = std::make_shared<Composition>();
  CompositionTrack* only = addClip(*alone, half_, 0, 2, 0);
  AudioMixInputParameters mute(only->trackId());
  ASSERT_TRUE(mute.setVolume(0.0f, MediaTime::zero()));
  for (float v : mixed(alone, AudioMix{{mute}}, 0, 2)) ASSERT_EQ(v, 0.0f);
}

TEST_F(ComposeMixer, ScaledEditsFillTheirSlotAtTheSourceLevel) {
  auto c = std::make_shared<Composition>();
  CompositionTrack* t = addClip(*c, half_, 0, 2, 0);
  ASSERT_TRUE(t->scaleTimeRange(range(0, 2), sec(1)));  // twice as fast
  ASSERT_TRUE(t->insertTimeRange(range(0, 0.5), quarter_, audioStream(*quarter_), sec(1)));
  ASSERT_TRUE(t->scaleTimeRange(range(1, 0.5), sec(1)));  // half as fast

  const std::vector<float> out = mixed(c, AudioMix{}, 0, 2);
  ASSERT_EQ(out.size(), 2u * 96000);
  auto meanOver = [&](double from, double to) {
    double sum = 0;
    const int a = static_cast<int>(from * 48000), b = static_cast<int>(to * 48000);
    for (int n = a; n < b; ++n) sum += out[2 * n];
    return sum / (b - a);
  };
  EXPECT_NEAR(meanOver(0.1, 0.9), 0.5, 0.02);
  EXPECT_NEAR(meanOver(1.1, 1.9), 0.25, 0.02);

  // Reading in pieces gives the same samples as one read.
  AudioMixer mixer(c, AudioMix{});
  std::vector<float> pieces(2 * 96000);
  for (int64_t at = 0; at < 96000; at += 1000)
    ASSERT_TRUE(mixer.render(at, std::min<int64_t>(1000, 96000 - at), pieces.data() + 2 * at));
  for (size_t i = 0; i < pieces.size(); ++i) ASSERT_NEAR(pieces[i], out[i], 1e-6) << i;
}

}  // namespace
}  // namespace tremvalo
