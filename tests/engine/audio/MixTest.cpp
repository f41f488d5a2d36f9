// Mix rendering, measuring, transcoding, mastering and the master swap,
// with files made by ffmpeg and read back by the media engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioFixtures.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/SoundFile.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {

namespace LN = LoudnessNormalizer;
using testing::TempDir;

std::shared_ptr<const Asset> probe(const std::string& path) {
  return std::make_shared<const Asset>(*Asset::probe(path));
}

// One audio track per file, each from time zero.
std::shared_ptr<Composition> compose(const std::vector<std::string>& files) {
  auto c = std::make_shared<Composition>();
  for (const std::string& f : files) {
    auto asset = probe(f);
    const AssetTrack* t = asset->firstTrack(TrackKind::audio);
    (void)c->addTrack(TrackKind::audio)->insertTimeRange({MediaTime::zero(), t->timeRange.duration}, asset, t->streamIndex,
                                                   MediaTime::zero());
  }
  return c;
}

std::vector<float> readFile(const std::string& path, int* channels = nullptr, int* rate = nullptr) {
  auto r = soundfile::Reader::open(path);
  if (!r) throw std::runtime_error(r.error());
  std::vector<float> out(static_cast<size_t>((*r)->frames() * (*r)->channels()));
  (*r)->read(out.data(), (*r)->frames());
  if (channels) *channels = (*r)->channels();
  if (rate) *rate = (*r)->sampleRate();
  return out;
}

class MixTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(MixTest, WithoutAudioTracksNothingIsWrittenAndAnOlderFileStays) {
  const std::string out = dir.file("mix.caf");
  testsupport::writeFile(out, "older");
  auto r = LN::renderMix(std::make_shared<Composition>(), {}, out);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(testsupport::readFile(out), "older");
}

TEST_F(MixTest, SilentMixIsWrittenButNotMeasured) {
  const std::string silent = testing::makeTone(dir, "s.wav", "0", 48000, 2);
  const std::string out = dir.file("mix.caf");
  auto r = LN::renderMix(compose({silent}), {}, out);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  int ch = 0;
  const auto samples = readFile(out, &ch);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(samples.size(), 2u * 96000);
  EXPECT_EQ(testing::peakOf(samples), 0.0f);
}

TEST_F(MixTest, RenderMeasuresAndReportsProgressUpToOne) {
  const std::string tone = testing::makeTone(dir, "t.wav", testing::amp(-20) + "*sin(2*PI*1000*t)", 44100, 3);
  const std::string out = dir.file("mix.caf");
  std::vector<double> progress;
  auto r = LN::renderMix(compose({tone}), {}, out, [&](double f) { progress.push_back(f); });
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_NEAR((*r)->lufs, -20.0, 0.1);  // the mono tone on both channels
  EXPECT_NEAR((*r)->peakDBFS, -20.0, 0.1);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
  int rate = 0;
  EXPECT_EQ(readFile(out, nullptr, &rate).size(), 2u * 144000);
  EXPECT_EQ(rate, 48000);
  auto measured = LN::measureLoudness(compose({tone}), {});
  ASSERT_TRUE(measured && *measured);
  EXPECT_EQ(**measured, **r);
}

TEST_F(MixTest, TranscodeDoublesMonoAndDropsChannelsPastTheSecond) {
  struct Row {
    std::string expr;
    float left, right;
  } rows[] = {{"0.25", 0.25f, 0.25f}, {"0.1|0.2|0.3|0.4|0.5|0.6", 0.1f, 0.2f}};
  for (const Row& row : rows) {
    const std::string in = dir.file("in.wav");
    ASSERT_EQ(testing::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "aevalsrc=" + row.expr + ":s=44100:d=1", "-c:a", "pcm_f32le", in})
                  .status,
              0);
    const std::string out = dir.file("out.caf");
    auto r = LN::transcodeToMixCAF(in, out);
    ASSERT_TRUE(r) << r.error().message;
    int ch = 0, rate = 0;
    const auto s = readFile(out, &ch, &rate);
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(rate, 44100);
    ASSERT_EQ(s.size(), 2u * 44100);
    EXPECT_FLOAT_EQ(s[1000], row.left);
    EXPECT_FLOAT_EQ(s[1001], row.right);
  }
}

TEST_F(MixTest, GainedLimitedCopiesQuietMaterialAndLimitsLoudMaterial) {
  const std::string tone = testing::makeTone(dir, "g.wav", "0.5*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)", 48000, 2);
  const std::string caf = dir.file("g.caf");
  ASSERT_TRUE(LN::transcodeToMixCAF(tone, caf));
  const auto input = readFile(caf);
  const std::string same = dir.file("same.caf");
  ASSERT_TRUE(LN::writeGainedLimited(caf, same, 0, -1.5));
  EXPECT_EQ(readFile(same), input);
  const std::string loud = dir.file("loud.caf");
  ASSERT_TRUE(LN::writeGainedLimited(caf, loud, 12, -1.5));
  const auto limited = readFile(loud);
  ASSERT_EQ(limited.size(), input.size());
  EXPECT_LE(testing::peakOf(limited), std::pow(10.0f, -1.5f / 20) * (1 + 1e-6f));
  EXPECT_GT(testing::peakOf(limited), 0.8f);
}

// Two hits 10 ms apart crest over the line and a third stays under it: one
// dip takes both crests under the line less the margin, and every frame
// beyond the dip's hold and ramp comes out as it went in.
TEST_F(MixTest, AMasterIsTurnedDownWhereItsEncodeCrestedAndNowhereElse) {
  const std::string hits =
      "0.2*sin(2*PI*300*t)+0.7*exp(-pow((t-0.5)*2000\\,2))+0.7*exp(-pow((t-0.51)*2000\\,2))"
      "+0.2*exp(-pow((t-1.5)*2000\\,2))";
  const std::string tone = testing::makeTone(dir, "hits.wav", hits + "|" + hits, 48000, 2);
  const std::string caf = dir.file("hits.caf");
  ASSERT_TRUE(LN::transcodeToMixCAF(tone, caf));
  constexpr double kLine = -6;
  auto crests = LN::crestsOfFile(caf, 48000, kLine);
  ASSERT_TRUE(crests) << crests.error().message;
  ASSERT_EQ(crests->size(), 1u);
  EXPECT_NEAR((*crests)[0].first / 48000.0, 0.5, 0.002);
  EXPECT_NEAR((*crests)[0].last / 48000.0, 0.51, 0.002);
  LN::LocalGains dips;
  LN::dipUnder(dips, *crests, kLine, 0.1, 48000);
  const std::string out = dir.file("dipped.caf");
  ASSERT_TRUE(LN::writeGainedLimited(caf, out, 0, 0, &dips));
  const auto input = readFile(caf), dipped = readFile(out);
  ASSERT_EQ(dipped.size(), input.size());
  const int64_t reach = std::llround((LN::kDipHoldSeconds + LN::kDipRampSeconds) * 48000) + 1;
  int64_t changed = 0;
  for (int64_t i = 0; i < int64_t(input.size()) / 2; ++i) {
    const bool near = i >= (*crests)[0].first - reach && i <= (*crests)[0].last + reach;
    if (!near) ASSERT_EQ(dipped[2 * i], input[2 * i]) << "frame " << i;
    changed += dipped[2 * i] != input[2 * i];
  }
  EXPECT_GT(changed, 0);
  auto after = LN::crestsOfFile(out, 48000, kLine - 0.1 + 0.01);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(MixTest, ReplaceAudioTracksLeavesOneTrackWithTheWholeFileAtZero) {
  const std::string a = testing::makeTone(dir, "a.wav", "0.1", 48000, 5);
  const std::string b = testing::makeTone(dir, "b.wav", "0.2", 48000, 5);
  const std::string master = testing::makeTone(dir, "m.wav", "0.3", 48000, 2);
  auto c = compose({a, b});
  ASSERT_TRUE(LN::replaceAudioTracks(*c, master));
  const auto tracks = c->tracksOf(TrackKind::audio);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->endTime().seconds(), 2.0);
  const std::string video = testing::makeMedia(dir, "v.mp4", {"-f", "lavfi", "-i", "color=s=16x16:d=1", "-c:v", "libx264"});
  auto failed = LN::replaceAudioTracks(*c, video);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, LN::NormalizeError::Code::readFailed);
}

}  // namespace
}  // namespace tremvalo
