// The track reader: errors, ranges, recovery from damaged stretches (by the
// fault seam and by a really damaged file), and the mono convenience form.
#include <gtest/gtest.h>

#include <fstream>

#include "AudioFixtures.h"
#include "engine/audio/AudioEnvelope.h"
#include "engine/audio/AudioTrackReader.h"
#include "engine/audio/WaveformExtractor.h"
#include "support/CapturedStderr.h"

namespace tremvalo {
namespace {

using testing::TempDir;
using ReadError = AudioTrackReader::ReadError;

struct Faults {
  explicit Faults(AudioTrackReader::FaultInjector f) { AudioTrackReader::setFaultInjector(std::move(f)); }
  ~Faults() { AudioTrackReader::setFaultInjector(nullptr); }
};

// Fails every piece that contains one of the times, once per time.
AudioTrackReader::FaultInjector failOnceAt(std::vector<double> times) {
  auto pending = std::make_shared<std::vector<double>>(std::move(times));
  return [pending](const std::string&, double from, double to) -> std::optional<double> {
    for (auto it = pending->begin(); it != pending->end(); ++it)
      if (*it >= from && *it < to) {
        const double t = *it;
        pending->erase(it);
        return t;
      }
    return std::nullopt;
  };
}

struct Collected {
  std::vector<float> samples;  // interleaved
  int64_t frames = 0;
  std::vector<int64_t> firstSamples;
};

Expected<Collected, ReadError> collect(const std::string& path, AudioFormat format,
                                       std::optional<AudioTrackReader::SecondsRange> range = std::nullopt) {
  Collected c;
  auto r = AudioTrackReader::read(path, format, range, [&](AudioBuffer&& b) -> Expected<void, std::string> {
    EXPECT_LE(b.frameCount, 32768);
    c.firstSamples.push_back(b.firstSample);
    c.samples.insert(c.samples.end(), b.samples.begin(), b.samples.end());
    c.frames += b.frameCount;
    return Ok{};
  });
  if (!r) return unexpected(r.error());
  return c;
}

class ReaderTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ReaderTest, FileWithoutSoundIsNoAudioTrackNamedByItsFile) {
  const std::string video = testing::makeMedia(
      dir, "pictures.mp4", {"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-c:v", "libx264"});
  auto r = collect(video, {48000, 1, SampleLayout::interleaved});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ReadError::Code::noAudioTrack);
  EXPECT_EQ(r.error().text, "pictures.mp4");
  auto env = AudioEnvelopeExtractor::extract(video);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().description(), "No audio track in pictures.mp4.");
}

TEST_F(ReaderTest, RangesReadTheirStretchAndStopAtTheTrackEnd) {
  const std::string tone = testing::makeTone(dir, "tone.wav", "0.5*sin(2*PI*440*t)", 48000, 3);
  struct Row {
    std::optional<AudioTrackReader::SecondsRange> range;
    int64_t frames;
    int64_t first;
  } rows[] = {{std::nullopt, 144000, 0}, {{{1.0, 2.0}}, 48000, 48000}, {{{2.0, 5.0}}, 48000, 96000}};
  const std::vector<float> all = testing::decodeAll(tone, 48000, 1);
  for (const Row& row : rows) {
    auto r = collect(tone, {48000, 1, SampleLayout::interleaved}, row.range);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->frames, row.frames);
    EXPECT_EQ(r->firstSamples.front(), row.first);
    EXPECT_EQ(r->samples[100], all[static_cast<size_t>(row.first + 100)]);
  }
}

TEST_F(ReaderTest, DamagedStretchBecomesSilenceAndLaterSoundStaysInPlace) {
  const std::string tone = testing::makeTone(dir, "x.wav", "0.5*sin(2*PI*440*t)", 48000, 20);
  const std::vector<float> all = testing::decodeAll(tone, 48000, 1);
  Faults faults(failOnceAt({12.40}));
  Expected<Collected, ReadError> r = unexpected(ReadError{});
  const std::string log = testsupport::capturedStderr([&] { r = collect(tone, {48000, 1, SampleLayout::interleaved}); });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_NE(log.find("[editor] ERROR: audio read failed at 12.40s in x.wav — skipping damaged region, "
                     "resuming at 12.65s"),
            std::string::npos)
      << log;
  ASSERT_EQ(r->frames, 960000);
  EXPECT_EQ(r->samples[595199], all[595199]);
  for (int64_t i = 595200; i < 607200; ++i) ASSERT_EQ(r->samples[static_cast<size_t>(i)], 0.0f) << i;
  for (int64_t i = 607200; i < 960000; i += 997) ASSERT_EQ(r->samples[static_cast<size_t>(i)], all[static_cast<size_t>(i)]) << i;
}

TEST_F(ReaderTest, FailureNearTheEndFinishesWithoutTheTail) {
  const std::string tone = testing::makeTone(dir, "tail.wav", "0.5*sin(2*PI*440*t)", 48000, 2);
  Faults faults(failOnceAt({1.8}));
  auto r = collect(tone, {48000, 1, SampleLayout::interleaved});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, 86400);
}

TEST_F(ReaderTest, SixtyFifthFailureEndsTheRead) {
  const std::string tone = testing::makeTone(dir, "bad.wav", "0.5*sin(2*PI*440*t)", 48000, 40);
  int failures = 0;
  Faults faults([&](const std::string&, double from, double) -> std::optional<double> {
    ++failures;
    return from;
  });
  Expected<Collected, ReadError> r = unexpected(ReadError{});
  const std::string log = testsupport::capturedStderr([&] { r = collect(tone, {48000, 1, SampleLayout::interleaved}); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ReadError::Code::readFailed);
  EXPECT_EQ(failures, 65);
  size_t lines = 0;
  for (size_t at = log.find("audio read failed"); at != std::string::npos; at = log.find("audio read failed", at + 1)) ++lines;
  EXPECT_EQ(lines, 64u);
}

TEST_F(ReaderTest, OverwrittenBytesMidFileKeepWhatFollowsAligned) {
  // Two seconds of silence, then a tone: the tone must still start at 2 s.
  const std::string mp3 = testing::makeMedia(
      dir, "hurt.m4a",
      {"-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=4", "-c:a", "aac",
       "-b:a", "128k"});
  {
    std::fstream f(mp3, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(mp3) / 4));
    const std::string junk(3000, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto r = collect(mp3, {48000, 1, SampleLayout::interleaved});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_NEAR(static_cast<double>(r->frames), 4.0 * 48000, 48000 * 0.06);
  int64_t onset = -1;
  for (int64_t i = 0; i < r->frames; ++i)
    if (std::fabs(r->samples[static_cast<size_t>(i)]) > 0.1f && i > 48000) {
      onset = i;
      break;
    }
  EXPECT_NEAR(static_cast<double>(onset) / 48000, 2.0, 0.03);
}

TEST_F(ReaderTest, MonoFloatsOfStereoAt44kReadAt16kWithDamageAsZeros) {
  const std::string stereo = testing::makeTone(dir, "st.wav", "0.5*sin(2*PI*300*t)|0.5*sin(2*PI*300*t)", 44100, 3);
  auto clean = AudioTrackReader::readMonoFloats(stereo, 16000);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->size(), 48000u);
  EXPECT_NEAR(testing::peakOf(*clean), 0.5 * std::sqrt(2.0), 0.02);  // the resampler's equal-power downmix
  Faults faults(failOnceAt({1.0}));
  auto hurt = AudioTrackReader::readMonoFloats(stereo, 16000);
  ASSERT_TRUE(hurt);
  ASSERT_EQ(hurt->size(), 48000u);
  for (size_t i = 16000; i < 20000; ++i) ASSERT_EQ((*hurt)[i], 0.0f) << i;
  EXPECT_EQ((*hurt)[20000 + 10], (*clean)[20000 + 10]);
}

TEST_F(ReaderTest, SilenceIsSizedAtTheRateRead) {
  // No rate asked: the track's own 44.1 kHz, and the skipped stretch is
  // 0.25 s of it, so the series stays aligned.
  const std::string tone = testing::makeTone(dir, "own.wav", "0.5*sin(2*PI*300*t)", 44100, 3);
  Faults faults(failOnceAt({1.0}));
  auto r = collect(tone, {0, 1, SampleLayout::interleaved});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, 132300);
  for (int64_t i = 44100; i < 55125; ++i) ASSERT_EQ(r->samples[static_cast<size_t>(i)], 0.0f);
}

TEST_F(ReaderTest, EnvelopeHopsAndWaveformLevels) {
  const std::string short16 = testing::makeTone(dir, "e.wav", "0.5*sin(2*PI*300*t)", 16000, 1.005);
  auto env = AudioEnvelopeExtractor::extract(short16);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->values.size(), 101u);
  EXPECT_NEAR(env->values[50], 0.5 / std::sqrt(2.0), 0.01);

  struct Row {
    std::string expr;
    float value;
  } rows[] = {{"sin(2*PI*1000*t)", 0.0f}, {testing::amp(-20) + "*sin(2*PI*1000*t)", 0.4f}, {"0", 1.0f}};
  for (const Row& row : rows) {
    const std::string f = testing::makeTone(dir, "w.wav", row.expr, 48000, 30);
    auto w = WaveformExtractor::peakEnvelope(f);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 6000u);  // 200 a second, 240-frame buckets
    EXPECT_NEAR((*w)[3000], row.value, 0.002) << row.expr;
  }
  // A two-hour span gets 33.3 buckets a second: 1,440 frames each at 48 kHz.
  const std::string three = testing::makeTone(dir, "three.wav", "0.5*sin(2*PI*300*t)", 48000, 3);
  auto span = WaveformExtractor::peakEnvelope(three, AudioTrackReader::SecondsRange{0, 7200});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->size(), 100u);
}

}  // namespace
}  // namespace tremvalo
