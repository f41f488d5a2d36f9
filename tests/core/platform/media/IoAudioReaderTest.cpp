#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "IoFixtures.h"
#include "core/platform/media/AudioReader.h"

using namespace tremvalo;
using namespace tremvalo::testing;

namespace {

std::unique_ptr<AudioReader> openReader(const std::string& path, AudioFormat format = {}) {
  auto r = AudioReader::open(path, {.format = format});
  if (!r) ADD_FAILURE() << r.error().message;
  return r ? std::move(*r) : nullptr;
}

MediaTimeRange seconds(double start, double duration) {
  return {MediaTime::fromSeconds(start, 48000), MediaTime::fromSeconds(duration, 48000)};
}

// Largest magnitude over frames [from, to) of one channel.
float peak(const AudioBuffer& b, int64_t from, int64_t to, int channel = 0) {
  float p = 0;
  for (int64_t i = from; i < to; ++i) p = std::max(p, std::fabs(b.sample(i, channel)));
  return p;
}

// A 440 Hz tone at 48 kHz with its timestamps pushed 0.5 s later from
// 0.5 s on: sound in [0, 0.5) and [1, 1.5), nothing stored in between.
std::string makeToneWithGap(const TempDir& dir) {
  return makeMedia(dir, "gap.mkv",
                   {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1:samples_per_frame=480",
                    "-af", "asetpts='if(gte(T,0.5),PTS+0.5/TB,PTS)'", "-c:a", "pcm_s16le"});
}

}  // namespace

TEST(IoAudioReader, GapsBecomeSilenceAndLengthsAreExact) {
  TempDir dir;
  const std::string path = makeToneWithGap(dir);
  // The fixture really has a hole: its packets jump from 0.5 s to 1 s.
  const ToolResult packets = runTool({"ffprobe", "-v", "error", "-of", "csv=p=0", "-show_entries", "packet=pts_time",
                                      "-read_intervals", "0.49%1.01", path});
  ASSERT_NE(packets.out.find("1.000"), std::string::npos) << packets.out;
  ASSERT_EQ(packets.out.find("0.75"), std::string::npos) << packets.out;

  auto reader = openReader(path);
  ASSERT_TRUE(reader);
  auto all = reader->read(seconds(-0.25, 2.0));  // before the start and past the end too
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->frameCount, 96000);
  EXPECT_EQ(all->firstSample, -12000);
  EXPECT_EQ(all->samples.size(), 96000u * 2);
  auto at = [](double s) { return static_cast<int64_t>((s + 0.25) * 48000); };
  EXPECT_EQ(peak(*all, at(-0.25), at(-0.001)), 0.0f);
  EXPECT_GT(peak(*all, at(0.01), at(0.49)), 0.1f);
  EXPECT_EQ(peak(*all, at(0.501), at(0.999)), 0.0f);
  EXPECT_GT(peak(*all, at(1.01), at(1.49)), 0.1f);
  EXPECT_EQ(peak(*all, at(1.501), at(1.75)), 0.0f);
  EXPECT_EQ(peak(*all, at(0.01), at(0.49), 0), peak(*all, at(0.01), at(0.49), 1));

  // Reading the same span in odd pieces, in order, gives the same samples.
  auto pieces = openReader(path);
  ASSERT_TRUE(pieces);
  std::vector<float> joined;
  MediaTime t = MediaTime(-12000, 48000);
  const MediaTime step(1234, 48000);
  while (t < MediaTime(84000, 48000)) {
    auto part = pieces->read({t, minTime(step, MediaTime(84000, 48000) - t)});
    ASSERT_TRUE(part) << part.error().message;
    joined.insert(joined.end(), part->samples.begin(), part->samples.end());
    t = t + step;
  }
  EXPECT_EQ(joined, all->samples);

  // A jump back seeks and still lands on the same samples.
  auto again = reader->read(seconds(1.0, 0.25));
  ASSERT_TRUE(again);
  for (int64_t i = 0; i < again->frameCount; i += 97)
    ASSERT_EQ(again->sample(i, 0), all->sample(at(1.0) + i, 0)) << i;
}

TEST(IoAudioReader, ResamplesAndSpreadsMonoAtFullLevel) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "mono.m4a", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-c:a", "aac"});
  auto reader = openReader(path, {.sampleRate = 48000, .channels = 2, .layout = SampleLayout::planar});
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->track().sampleRate, 44100);
  auto b = reader->read(seconds(0.1, 0.5));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->frameCount, 24000);
  EXPECT_EQ(b->format.layout, SampleLayout::planar);
  // The lavfi sine has amplitude 1/8; a 3 dB pan law would give 0.088.
  EXPECT_NEAR(peak(*b, 0, b->frameCount, 0), 0.125, 0.01);
  for (int64_t i = 0; i < b->frameCount; i += 101) ASSERT_EQ(b->channel(0)[i], b->channel(1)[i]);

  auto mono16k = openReader(path, {.sampleRate = 16000, .channels = 1});
  ASSERT_TRUE(mono16k);
  auto m = mono16k->read({MediaTime(0, 1), MediaTime(1, 3)});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->frameCount, 5333);  // 16000 / 3 = 5333.33…
  EXPECT_EQ(m->samples.size(), 5333u);
}

TEST(IoAudioReader, RefusesBadRangesAndMissingSound) {
  TempDir dir;
  const std::string video = makeMedia(dir, "silent.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2", "-c:v", "ffv1"});
  auto none = AudioReader::open(video);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, MediaError::Code::noSuchTrack);

  const std::string path = makeMedia(dir, "tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"});
  auto reader = openReader(path);
  ASSERT_TRUE(reader);
  for (const MediaTimeRange& bad : {MediaTimeRange{}, MediaTimeRange{MediaTime(1, 1), MediaTime(-1, 2)},
                                    MediaTimeRange{MediaTime(0, 1), MediaTime::positiveInfinity()}}) {
    auto r = reader->read(bad);
    ASSERT_FALSE(r) << bad.description();
    EXPECT_EQ(r.error().code, MediaError::Code::invalidArgument);
  }
  auto empty = reader->read({MediaTime(1, 10), MediaTime(0, 1)});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frameCount, 0);
  auto bogus = AudioReader::open(path, {.format = {.sampleRate = 0}});
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().code, MediaError::Code::invalidArgument);
}

// A packet the decoder rejects leaves silence of its own length; what
// follows keeps its place in time.
TEST(IoAudioReader, DamagedPacketsBecomeSilenceWithoutShiftingWhatFollows) {
  TempDir dir;
  const std::string intact =
      makeMedia(dir, "intact.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac"});
  // Find the packet at about 1 s and overwrite it.
  const ToolResult packets =
      runTool({"ffprobe", "-v", "error", "-show_entries", "packet=pts,size,pos", "-of", "csv=p=0", intact});
  std::istringstream lines(packets.out);
  std::string line;
  int64_t pos = -1, size = 0, pts = 0;
  while (std::getline(lines, line)) {
    int64_t p, s, q;
    if (std::sscanf(line.c_str(), "%ld,%ld,%ld", &p, &s, &q) == 3 && p >= 48000) {
      pts = p;
      size = s;
      pos = q;
      break;
    }
  }
  ASSERT_GT(pos, 0) << packets.out;
  const std::string damaged = dir.file("damaged.m4a");
  std::filesystem::copy_file(intact, damaged);
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(pos);
    f.write(std::string(static_cast<size_t>(size), '\xff').data(), size);
  }
  auto good = openReader(intact);
  auto bad = openReader(damaged);
  ASSERT_TRUE(good && bad);
  auto a = good->read(seconds(0, 2));
  auto b = bad->read(seconds(0, 2));
  ASSERT_TRUE(a && b) << (a ? b.error().message : a.error().message);
  ASSERT_EQ(a->frameCount, b->frameCount);
  EXPECT_EQ(peak(*b, pts, pts + 1024), 0.0f);  // one AAC frame of silence
  EXPECT_GT(peak(*a, pts, pts + 1024), 0.1f);
  // Away from the damage the two agree: nothing after it moved (one sample
  // of shift would differ by up to 7e-3).
  for (int64_t i = 0; i < pts - 2048; ++i) ASSERT_EQ(a->sample(i, 0), b->sample(i, 0)) << i;
  for (int64_t i = pts + 4096; i < a->frameCount; ++i) ASSERT_NEAR(a->sample(i, 0), b->sample(i, 0), 1e-3) << i;
}
