// The frame pump reading its sources ahead: whatever order the requests
// come in (stepping on, skipping within what was read ahead, going back,
// jumping far), each answers with the frame of its own time; frames asked
// for ahead, without waiting on their decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/platform/media/FramePump.h"
#include "core/platform/media/IoFixtures.h"

namespace tremvalo::testing {
namespace {

int numberOf(const VideoFrame& f) {
  const int x = f.width / 2, y = f.height / 2;
  if (f.format == PixelFormat::rgba16) return frameNumberOfGrey(f.pixel<uint16_t>(x, y)[0] >> 8);
  return frameNumberOfGrey(f.pixel<uint8_t>(x, y)[0]);
}

TEST(ComposeFramePump, ReadAheadAnswersEveryRequestWithItsOwnFrame) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 40);
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset);
  auto shared = std::make_shared<const Asset>(*asset);
  auto composition = std::make_shared<Composition>();
  CompositionTrack* video = composition->addTrack(TrackKind::video);
  ASSERT_TRUE(video->insertTimeRange({MediaTime::zero(), MediaTime(40, 30)}, shared,
                                     shared->firstTrack(TrackKind::video)->streamIndex, MediaTime::zero()));
  auto videoComposition = std::make_shared<VideoComposition>(VideoComposition::withPropertiesOf(*composition));

  compose::FramePump pump(composition, videoComposition);
  pump.setReadAhead(MediaTime(1, 30), 4);
  // On, on, skipping ahead inside the read-ahead, back, a far jump, the
  // last frames (nothing to read past them), back by one.
  const int order[] = {0, 1, 2, 3, 6, 7, 2, 3, 4, 30, 31, 32, 38, 39, 38, 0};
  for (int k : order) {
    SCOPED_TRACE(k);
    auto request = pump.request(MediaTime(k, 30));
    ASSERT_TRUE(request) << request.error().message;
    const CompositorOutcome outcome = (*request)->wait();
    ASSERT_EQ(outcome.status, CompositorOutcome::Status::composed);
    EXPECT_EQ(numberOf(*outcome.frame), k);
  }
  // Read-ahead off: still the right frames, as a seeking driver asks.
  pump.setReadAhead(MediaTime::invalid(), 0);
  for (int k : {10, 11, 5}) {
    auto request = pump.request(MediaTime(k, 30));
    ASSERT_TRUE(request);
    EXPECT_EQ(numberOf(*(*request)->wait().frame), k);
  }
  // Frames still being read ahead when the pump goes are let go with it.
  pump.setReadAhead(MediaTime(1, 30), 8);
  ASSERT_TRUE(pump.request(MediaTime(12, 30)));
}

// A source at another rate than the composition's shows, at each of its
// frames, the source frame ffmpeg's fps filter puts there: every source
// frame from the composition frame nearest its own time.
TEST(ComposeFramePump, MixedRatesShowTheFramesFfmpegsFpsFilterPlaces) {
  struct Row {
    const char* sourceRate;
    int fps;
  };
  TempDir dir;
  int made = 0;
  for (const Row& r : {Row{"30000/1001", 30}, Row{"24000/1001", 24}, Row{"25", 30}, Row{"60", 30}, Row{"50", 30},
                       Row{"24", 30}}) {
    SCOPED_TRACE(r.sourceRate);
    // Frame n a flat grey naming n, as makeNumberedFrames makes them.
    const std::string path = makeMedia(
        dir, "rate-" + std::to_string(++made) + ".mov",
        {"-f", "lavfi", "-i", std::string("color=c=black:s=64x36:r=") + r.sourceRate, "-frames:v", "72", "-vf",
         "format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-color_range", "tv",
         "-colorspace", "bt709"});
    // What ffmpeg's fps filter shows at each output frame.
    const auto grey = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf",
                               "fps=" + std::to_string(r.fps) + ",scale=1:1:flags=neighbor:out_range=pc", "-pix_fmt",
                               "rgba", "-f", "rawvideo", "-"});
    ASSERT_GT(grey.out.size(), 16u);
    auto asset = Asset::probe(path);
    ASSERT_TRUE(asset);
    auto shared = std::make_shared<const Asset>(*asset);
    auto composition = std::make_shared<Composition>();
    CompositionTrack* video = composition->addTrack(TrackKind::video);
    ASSERT_TRUE(video->insertTimeRange({MediaTime::zero(), shared->duration}, shared,
                                       shared->firstTrack(TrackKind::video)->streamIndex, MediaTime::zero()));
    VideoCompositionConfiguration config = VideoComposition::withPropertiesOf(*composition).tremvaloConfiguration();
    config.frameDuration = MediaTime(1, r.fps);
    auto videoComposition = std::make_shared<VideoComposition>(config);
    compose::FramePump pump(composition, videoComposition);
    pump.setReadAhead(MediaTime(1, r.fps), 4);
    // The last output frames are left to the filter's end-of-stream rule.
    const size_t frames = grey.out.size() / 4 - 2;
    for (size_t n = 0; n < frames; ++n) {
      SCOPED_TRACE(n);
      auto request = pump.request(MediaTime(int64_t(n), r.fps));
      ASSERT_TRUE(request) << request.error().message;
      const CompositorOutcome outcome = (*request)->wait();
      ASSERT_EQ(outcome.status, CompositorOutcome::Status::composed);
      EXPECT_EQ(numberOf(*outcome.frame), frameNumberOfGrey(uint8_t(grey.out[4 * n])));
    }
  }
}

// The same rule wherever the clip starts in its source and on the
// timeline, and whatever the reader was asked before (the viewer stood
// elsewhere): each composition frame n shows the last source frame that
// starts before its own source time plus half a composition frame.
TEST(ComposeFramePump, MixedRatesKeepTheRuleAcrossTrimsStartsAndEarlierReads) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "ntsc.mov",
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30000/1001", "-frames:v", "72", "-vf",
       "format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-g", "12", "-color_range",
       "tv", "-colorspace", "bt709"});
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset);
  auto shared = std::make_shared<const Asset>(*asset);
  const int stream = shared->firstTrack(TrackKind::video)->streamIndex;
  struct Row {
    int trim;   // composition frames into the source
    int start;  // composition frame the clip starts at
    int earlier;  // a composition frame asked first, or -1
  };
  for (const Row& r : {Row{0, 0, -1}, Row{7, 0, -1}, Row{13, 5, -1}, Row{0, 0, 45}, Row{7, 3, 40}, Row{1, 0, 2}}) {
    SCOPED_TRACE(std::to_string(r.trim) + " " + std::to_string(r.start) + " " + std::to_string(r.earlier));
    auto composition = std::make_shared<Composition>();
    CompositionTrack* video = composition->addTrack(TrackKind::video);
    const MediaTime sourceStart = MediaTime::fromSeconds(r.trim / 30.0, 30000);
    ASSERT_TRUE(video->insertTimeRange({sourceStart, MediaTime(50, 30)}, shared, stream, MediaTime(r.start, 30)));
    VideoCompositionConfiguration config = VideoComposition::withPropertiesOf(*composition).tremvaloConfiguration();
    config.frameDuration = MediaTime(1, 30);
    auto videoComposition = std::make_shared<VideoComposition>(config);
    compose::FramePump pump(composition, videoComposition);
    pump.setReadAhead(MediaTime(1, 30), 4);
    if (r.earlier >= 0) ASSERT_TRUE(pump.request(MediaTime(r.earlier + r.start, 30)));
    for (int n = 0; n < 48; ++n) {
      SCOPED_TRACE(n);
      auto request = pump.request(MediaTime(n + r.start, 30));
      ASSERT_TRUE(request) << request.error().message;
      const CompositorOutcome outcome = (*request)->wait();
      ASSERT_EQ(outcome.status, CompositorOutcome::Status::composed);
      // Source frame k starts at k·1001/30000 s; the composition frame's
      // source time plus half a frame is (2·(trim + n) + 1)/60 s.
      int expected = 0;
      while (int64_t(expected + 1) * 1001 * 60 < int64_t(2 * (r.trim + n) + 1) * 30000) ++expected;
      EXPECT_EQ(numberOf(*outcome.frame), expected);
    }
  }
}

// A chain of items over one file, each pump taking over the readers of the
// one before (and those it left unused): whichever reader a track gets,
// standing before, on or after the frame it wants, or kept through items
// that did not read it, the frame is the one of its own time.
TEST(ComposeFramePump, AdoptedReadersAnswerWithTheFramesOfTheirOwnTimes) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 40);
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset);
  auto shared = std::make_shared<const Asset>(*asset);
  const int stream = shared->firstTrack(TrackKind::video)->streamIndex;
  // Each item: the source frames its tracks show at time zero (the first
  // track shows on top) and the frames asked for after.
  struct Item {
    std::vector<int> offsets;
    std::vector<int> asked;
  };
  const std::vector<Item> items{
      {{10, 30, 20}, {0}},  // three readers standing at 10, 30 and 20
      {{25}, {0, 1}},       // between two of them
      {{31}, {0}},          // on from one
      {{5}, {0, 2}},        // before all of them: one seeks back
      {{12, 36}, {0}},      // one kept since the first item
      {{0}, {0, 3}},        // the start
      {{39}, {0}},          // the last frame
  };
  std::unique_ptr<compose::FramePump> previous;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    auto composition = std::make_shared<Composition>();
    for (int offset : items[i].offsets) {
      CompositionTrack* video = composition->addTrack(TrackKind::video);
      const int length = 40 - offset;
      ASSERT_TRUE(video->insertTimeRange({MediaTime(offset, 30), MediaTime(length, 30)}, shared, stream,
                                         MediaTime::zero()));
    }
    auto videoComposition = std::make_shared<VideoComposition>(VideoComposition::withPropertiesOf(*composition));
    auto pump = std::make_unique<compose::FramePump>(composition, videoComposition);
    if (previous) pump->adoptReaders(*previous);
    for (int k : items[i].asked) {
      if (items[i].offsets.front() + k >= 40) continue;
      SCOPED_TRACE(k);
      auto request = pump->request(MediaTime(k, 30));
      ASSERT_TRUE(request) << request.error().message;
      const CompositorOutcome outcome = (*request)->wait();
      ASSERT_EQ(outcome.status, CompositorOutcome::Status::composed);
      EXPECT_EQ(numberOf(*outcome.frame), items[i].offsets.front() + k);
    }
    previous = std::move(pump);
  }
}

// 40 numbered frames of 640 × 360 at 30 fps, composed by the engine's
// compositor, or passed through when `passthrough`.
struct AheadFixture {
  TempDir dir;
  std::shared_ptr<Composition> composition = std::make_shared<Composition>();
  std::shared_ptr<VideoComposition> videoComposition;

  class Passthrough final : public VideoCompositionInstruction {
   public:
    explicit Passthrough(int32_t track) : track_(track) {}
    MediaTimeRange timeRange() const override { return {MediaTime::zero(), MediaTime(40, 30)}; }
    std::vector<int32_t> requiredSourceTrackIds() const override { return {track_}; }
    int32_t passthroughTrackId() const override { return track_; }

   private:
    int32_t track_;
  };

  explicit AheadFixture(bool passthrough, SizeF renderSize = {}) {
    const std::string path = makeMedia(
        dir, "numbered.mp4",
        {"-f", "lavfi", "-i", "color=c=black:s=640x360:r=30", "-frames:v", "40", "-vf",
         "format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-g", "10"});
    auto asset = Asset::probe(path);
    if (!asset) throw std::runtime_error(asset.error().message);
    auto shared = std::make_shared<const Asset>(*asset);
    CompositionTrack* video = composition->addTrack(TrackKind::video);
    if (!video->insertTimeRange({MediaTime::zero(), MediaTime(40, 30)}, shared,
                                shared->firstTrack(TrackKind::video)->streamIndex, MediaTime::zero()))
      throw std::runtime_error("no track");
    VideoCompositionConfiguration config =
        VideoComposition::withPropertiesOf(*composition).tremvaloConfiguration();
    if (passthrough) config.instructions = {std::make_shared<Passthrough>(video->trackId())};
    if (renderSize.width > 0) config.renderSize = renderSize;
    videoComposition = std::make_shared<VideoComposition>(config);
  }
};

// Asking returns while the sources still decode; the frames come back in
// the order asked, each with its own picture, and each calls back once.
TEST(ComposeFramePump, FramesAskedForAheadComeBackInOrderWithoutTheAskWaiting) {
  for (const bool passthrough : {true, false}) {
    SCOPED_TRACE(passthrough ? "passed through" : "composed");
    AheadFixture fixture(passthrough);
    std::atomic<int> calledBack{0};
    compose::FramePump pump(fixture.composition, fixture.videoComposition);
    pump.setReadAhead(MediaTime(1, 30), 4);
    std::vector<std::shared_ptr<compose::PendingFrame>> frames;
    for (int k = 0; k < 12; ++k) {
      auto frame = pump.requestAhead(MediaTime(k, 30), [&] { calledBack.fetch_add(1); });
      ASSERT_TRUE(frame) << frame.error().message;
      // A passed-through frame asked for by waiting would be finished here.
      if (k == 0) EXPECT_FALSE((*frame)->isFinished());
      frames.push_back(*frame);
    }
    int64_t previous = 0;
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      const CompositorOutcome outcome = frames[size_t(k)]->wait();
      ASSERT_EQ(outcome.status, CompositorOutcome::Status::composed);
      EXPECT_EQ(numberOf(*outcome.frame), k);
      EXPECT_EQ(frames[size_t(k)]->compositionTime(), MediaTime(k, 30));
      EXPECT_GE(frames[size_t(k)]->finishedNs(), previous);
      previous = frames[size_t(k)]->finishedNs();
    }
    for (int i = 0; i < 200 && calledBack.load() < 12; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calledBack.load(), 12);
  }
}

// A frame let go while its sources decode is not composed; a pump that
// goes with frames in flight finishes them all and calls nobody back
// afterwards (its driver may be gone too).
TEST(ComposeFramePump, FramesLetGoOrLeftInFlightFinishWithoutAnswering) {
  AheadFixture fixture(false);
  {
    compose::FramePump pump(fixture.composition, fixture.videoComposition);
    pump.setReadAhead(MediaTime(1, 30), 4);
    std::vector<std::shared_ptr<compose::PendingFrame>> frames;
    for (int k = 0; k < 8; ++k) frames.push_back(*pump.requestAhead(MediaTime(k, 30)));
    for (int k = 1; k < 8; ++k) frames[size_t(k)]->cancel();
    EXPECT_EQ(numberOf(*frames[0]->wait().frame), 0);
    // The first few may have decoded before they were let go; those queued
    // behind them had not.
    for (int k = 4; k < 8; ++k) EXPECT_EQ(frames[size_t(k)]->wait().status, CompositorOutcome::Status::cancelled);
  }
  std::atomic<int> calledBack{0};
  std::vector<std::shared_ptr<compose::PendingFrame>> frames;
  {
    compose::FramePump pump(fixture.composition, fixture.videoComposition);
    pump.setReadAhead(MediaTime(1, 30), 6);
    for (int k = 10; k < 18; ++k) frames.push_back(*pump.requestAhead(MediaTime(k, 30), [&] { calledBack++; }));
  }
  const int atClose = calledBack.load();
  for (auto& frame : frames) frame->wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calledBack.load(), atClose);
}

// Frames let go after their sources decoded are taken back from the
// compositor's queue at once: only the one it is drawing still finishes,
// so frames asked for later do not wait behind pictures nobody will show.
TEST(ComposeFramePump, FramesLetGoInTheCompositorsQueueFinishAtOnce) {
  AheadFixture fixture(false, {3840, 2160});  // slow to draw: the others queue up meanwhile
  compose::FramePump pump(fixture.composition, fixture.videoComposition);
  pump.setReadAhead(MediaTime(1, 30), 6);
  std::vector<std::shared_ptr<compose::PendingFrame>> frames;
  for (int k = 0; k < 6; ++k) frames.push_back(*pump.requestAhead(MediaTime(k, 30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int unfinished = 0;
  for (int k = 1; k < 6; ++k) {
    frames[size_t(k)]->cancel();
    if (!frames[size_t(k)]->isFinished()) ++unfinished;
  }
  EXPECT_LE(unfinished, 1);
  EXPECT_EQ(numberOf(*frames[0]->wait().frame), 0);
  int composed = 0;
  for (int k = 1; k < 6; ++k) composed += frames[size_t(k)]->wait().frame ? 1 : 0;
  EXPECT_LE(composed, 1);
}

}  // namespace
}  // namespace tremvalo::testing
