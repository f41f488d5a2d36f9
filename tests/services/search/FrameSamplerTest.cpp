/*
 * Drives the frame sampler over small clips that ffmpeg makes on demand and checks which moments
 * it keeps, where it marks a new shot, how it scales and turns pictures, and how it ends without
 * video or on cancellation. A test gets a path from fixture(), passes it with a duration to
 * sampleAll(), and compares the collected frames with times worked out by hand. Clips stay in the
 * temp folder and are shared by name between tests.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "services/search/indexing/FrameSampler.h"
#include "services/search/indexing/VisualIndexer.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

// The name is the cache key: a file already there is returned without a look at ffmpegInput, so a
// changed input needs a new name or a cleared temp folder.
std::string fixture(const std::string& name, const std::string& ffmpegInput) {
  const fs::path path = fs::temp_directory_path() / name;
  if (fs::exists(path)) return path.string();
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + ffmpegInput + " -c:v libx264 -pix_fmt yuv420p '" +
                              path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path.string();
}

// Red, green and blue, 10 s each, at 10 frames a second.
std::string threeColours() {
  return fixture("rgb.mp4",
                 "-f lavfi -i color=c=0xFF0000:s=160x90:r=10:d=10 -f lavfi -i color=c=0x00FF00:s=160x90:r=10:d=10 "
                 "-f lavfi -i color=c=0x0000FF:s=160x90:r=10:d=10 -filter_complex concat=n=3:v=1:a=0");
}

struct Sampled {
  std::vector<FrameSampler::Frame> frames;
  bool ok = false;
};

// The callback fills s by reference, which relies on the frames having been delivered by the time
// sample() returns. The empty fourth argument is the cancellation token, so nothing stops this
// run.
Sampled sampleAll(const std::string& path, double duration, FrameSampler::Options o = {}) {
  Sampled s;
  auto r = FrameSampler::sample(path, duration, o, {}, [&](FrameSampler::Frame f) { s.frames.push_back(std::move(f)); });
  s.ok = r.hasValue();
  return s;
}

TEST(FrameSampler, CandidateTimes) {
  // Times are the middles of slots one step long. When the first middle is not inside the clip, as
  // 1 in a clip of 1 s, half the duration is used. In the last case the middle after 6 would be
  // 10, past the 9 s end.
  EXPECT_EQ(FrameSampler::candidateTimes(10, 2), (std::vector<double>{1, 3, 5, 7, 9}));
  EXPECT_EQ(FrameSampler::candidateTimes(1, 2), (std::vector<double>{0.5}));
  EXPECT_EQ(FrameSampler::candidateTimes(0.8, 2), (std::vector<double>{0.4}));
  EXPECT_TRUE(FrameSampler::candidateTimes(0, 2).empty());
  EXPECT_EQ(FrameSampler::candidateTimes(9, 4), (std::vector<double>{2, 6}));
}

TEST(FrameSampler, KeepsEachShotAndCoversLongOnes) {
  const auto s = sampleAll(threeColours(), 30);
  ASSERT_TRUE(s.ok);
  // Candidates at 1, 3, …, 29: a frame at or up to 1 s before each asked time.
  std::vector<double> asked{1, 9, 11, 19, 21, 29};
  // The cuts lie at 10 s and 20 s. 1 opens the first shot and 9 follows after 8 s; 11 is the first
  // candidate past the cut, so it is kept though only 2 s have gone by, and 19 follows it by 8 s.
  std::vector<bool> shots{true, false, true, false, true, false};
  ASSERT_EQ(s.frames.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_LE(s.frames[i].time, asked[i]) << i;
    EXPECT_GE(s.frames[i].time, asked[i] - 1) << i;
    EXPECT_EQ(s.frames[i].isNewShot, shots[i]) << i;
    EXPECT_LE(s.frames[i].image.width(), 512);
  }
  // The rows the indexer builds: each shot from its first sample after the cut (the first from 0).
  std::vector<double> times;
  std::vector<bool> flags;
  for (const auto& f : s.frames) times.push_back(f.time), flags.push_back(f.isNewShot);
  // Rows lie back to back: row 1 ends where sample 2 opens the green shot, and the last row runs
  // to the given 30 s, not just to its own sample.
  const auto rows = VisualIndexer::rowsFor(times, flags, 30);
  EXPECT_EQ(rows[0].shotStart, 0);
  EXPECT_EQ(rows[1].shotEnd, times[2]);
  EXPECT_EQ(rows[2].shotStart, times[2]);
  EXPECT_EQ(rows[4].shotStart, times[4]);
  EXPECT_EQ(rows[5].shotEnd, 30);
  EXPECT_GT(QColor(s.frames[2].image.pixel(10, 10)).green(), 200);
}

TEST(FrameSampler, StaticShotEveryEightSecondsAndHighResolutionHalfAsOften) {
  const auto still = sampleAll(fixture("grey30.mp4", "-f lavfi -i color=c=gray:s=160x90:r=10:d=30"), 30);
  ASSERT_TRUE(still.ok);
  std::vector<double> asked{1, 9, 17, 25};
  ASSERT_EQ(still.frames.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    // Allows 1.01 s before the asked time to 0.01 s after it: for 9 that is 7.99 to 9.01.
    EXPECT_NEAR(still.frames[i].time, asked[i] - 0.5, 0.51) << i;
    EXPECT_EQ(still.frames[i].isNewShot, i == 0);
  }
  // 3840 wide: candidates every 4 s (2, 6, 10, …), kept every 8 s or more.
  const auto wide = sampleAll(fixture("wide.mp4", "-f lavfi -i color=c=gray:s=3840x160:r=2:d=20"), 20);
  ASSERT_TRUE(wide.ok);
  // Of the candidates 2, 6, 10, 14 and 18, those less than 8 s after the last kept one drop out,
  // which leaves 2, 10 and 18.
  ASSERT_EQ(wide.frames.size(), 3u);
  EXPECT_NEAR(wide.frames[0].time, 2, 2.01);
  EXPECT_NEAR(wide.frames[1].time, 10, 2.01);
  EXPECT_NEAR(wide.frames[2].time, 18, 2.01);
  EXPECT_EQ(wide.frames[0].image.width(), 512);
}

TEST(FrameSampler, PortraitRecordingsComeOutUpright) {
  // A landscape picture whose left half is white, stored with a quarter-turn display matrix.
  const std::string landscape =
      fixture("landscape.mp4", "-f lavfi -i color=c=black:s=160x90:r=10:d=2 -vf drawbox=x=0:y=0:w=80:h=90:color=white:t=fill");
  // FFmpeg 5 sets the display matrix only when copying streams.
  const std::string path = (fs::temp_directory_path() / "portrait.mp4").string();
  // Copying keeps the stored pixels at 160x90, so the turn exists only as metadata and a taller
  // picture shows that the sampler applied it.
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + landscape +
                         "' -c copy -metadata:s:v:0 rotate=90 '" + path + "'").c_str()), 0);
  const auto s = sampleAll(path, 2);
  ASSERT_TRUE(s.ok);
  ASSERT_FALSE(s.frames.empty());
  const QImage& img = s.frames[0].image;
  EXPECT_GT(img.height(), img.width());
}

TEST(FrameSampler, NoVideoOrNoDurationGivesNoFrames) {
  const std::string audio = (fs::temp_directory_path() / "tone.m4a").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=d=2 '" + audio + "'").c_str()), 0);
  const auto a = sampleAll(audio, 2);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.frames.empty());
  // The duration comes from the caller, so 0 yields no candidates although the clip lasts 30 s.
  const auto zero = sampleAll(threeColours(), 0);
  EXPECT_TRUE(zero.ok);
  EXPECT_TRUE(zero.frames.empty());
  EXPECT_FALSE(sampleAll("/nonexistent.mp4", 5).ok);
}

TEST(FrameSampler, StopsWhenCancelled) {
  CancellationSource stop;
  int delivered = 0;
  auto r = FrameSampler::sample(threeColours(), 30, {}, stop.token(), [&](FrameSampler::Frame) {
    ++delivered;
    // Cancelling inside the callback sets the token before the sampler moves on, so the second of
    // the six frames this clip otherwise yields must not arrive.
    stop.cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(delivered, 1);
}

TEST(LumaGrid, MeanDifferenceOfGrids) {
  QImage white(40, 40, QImage::Format_RGB32);
  white.fill(Qt::white);
  QImage black(40, 40, QImage::Format_RGB32);
  black.fill(Qt::black);
  auto w = LumaGrid::compute(white);
  auto b = LumaGrid::compute(black);
  ASSERT_TRUE(w && b);
  EXPECT_NEAR((*w)[0], 255, 0.01);
  EXPECT_NEAR(LumaGrid::meanDifference(*w, *b), 255, 0.01);
  EXPECT_FALSE(LumaGrid::compute(QImage()));
}

}  // namespace
}  // namespace tremvalo
