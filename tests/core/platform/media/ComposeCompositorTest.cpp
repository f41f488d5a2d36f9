// The compositor's worker (order, one thread, cancellation, destruction),
// the engine's first-layer compositor and the video composition's lookups
// and configuration copy.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/FirstLayerCompositor.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {
namespace {

MediaTime frame(int n) { return MediaTime(n, 30); }

std::shared_ptr<const VideoCompositionInstruction> instruction(int from, int to, std::vector<int32_t> tracks) {
  std::vector<VideoCompositionLayerInstruction> layers;
  for (int32_t id : tracks) layers.push_back({id});
  return std::make_shared<BasicVideoCompositionInstruction>(
      MediaTimeRange::fromStartEnd(frame(from), frame(to)), std::move(layers));
}

std::shared_ptr<const RenderContext> context(double w, double h) {
  auto c = std::make_shared<RenderContext>();
  c->renderSize = {w, h};
  return c;
}

std::shared_ptr<CompositionRequest> request(int n, std::unordered_map<int32_t, VideoFrame> frames = {},
                                            std::shared_ptr<const RenderContext> ctx = context(4, 4)) {
  return std::make_shared<CompositionRequest>(frame(n), instruction(0, 100, {1}), std::move(frames),
                                              std::move(ctx));
}

// Renders after its gate opens and records what it rendered and where.
class GatedCompositor final : public Compositor {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> g(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Blocks until process() has started `n` requests.
  void waitForStarted(int n) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return started_ >= n; });
  }
  std::vector<int64_t> rendered() {
    std::lock_guard<std::mutex> g(m_);
    return rendered_;
  }
  std::thread::id renderThread() {
    std::lock_guard<std::mutex> g(m_);
    return thread_;
  }

 protected:
  void process(CompositionRequest& r) override {
    std::unique_lock<std::mutex> g(m_);
    ++started_;
    thread_ = std::this_thread::get_id();
    cv_.notify_all();
    cv_.wait(g, [&] { return open_; });
    rendered_.push_back(r.compositionTime().value());
    g.unlock();
    PixelBuffer out = r.renderContext().newPixelBuffer();
    r.finish(out.frame(r.compositionTime(), frame(1)));
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int started_ = 0;
  std::vector<int64_t> rendered_;
  std::thread::id thread_;
};

TEST(ComposeCompositor, CancelsPendingRequestsButFinishesTheOneRendering) {
  auto compositor = std::make_shared<GatedCompositor>();
  std::vector<std::shared_ptr<CompositionRequest>> requests;
  for (int n = 0; n < 4; ++n) {
    requests.push_back(request(n));
    compositor->startRequest(requests.back());
  }
  compositor->waitForStarted(1);
  compositor->cancelAllPendingRequests();
  for (int n = 1; n < 4; ++n) {
    ASSERT_TRUE(requests[n]->isFinished()) << "cancelled at once, request " << n;
    EXPECT_EQ(requests[n]->wait().status, CompositorOutcome::Status::cancelled);
  }
  EXPECT_FALSE(requests[0]->isFinished()) << "the request being rendered is left alone";

  // Later requests still render, in order, on the same worker thread.
  auto late1 = request(10), late2 = request(11);
  compositor->startRequest(late1);
  compositor->startRequest(late2);
  compositor->open();
  EXPECT_EQ(requests[0]->wait().status, CompositorOutcome::Status::composed);
  EXPECT_EQ(late1->wait().status, CompositorOutcome::Status::composed);
  EXPECT_EQ(late2->wait().status, CompositorOutcome::Status::composed);
  EXPECT_EQ(compositor->rendered(), (std::vector<int64_t>{0, 10, 11}));
  EXPECT_NE(compositor->renderThread(), std::this_thread::get_id());

  // Finishing again changes nothing.
  requests[1]->finish(CompositorError{"late"});
  EXPECT_EQ(requests[1]->wait().status, CompositorOutcome::Status::cancelled);
}

TEST(ComposeCompositor, DestroyingACompositorCancelsWhatItHasNotStarted) {
  auto compositor = std::make_shared<GatedCompositor>();
  auto first = request(0), second = request(1);
  std::atomic<int> completions{0};
  auto third = std::make_shared<CompositionRequest>(frame(2), instruction(0, 100, {1}),
                                                    std::unordered_map<int32_t, VideoFrame>{}, context(4, 4),
                                                    [&](const CompositorOutcome&) { ++completions; });
  compositor->startRequest(first);
  compositor->startRequest(second);
  compositor->startRequest(third);
  compositor->waitForStarted(1);
  // The worker holds the compositor while it renders, so dropping the last
  // outside owner here destroys it on the worker once the render is done.
  GatedCompositor* raw = compositor.get();
  compositor.reset();
  raw->open();
  EXPECT_EQ(first->wait().status, CompositorOutcome::Status::composed);
  EXPECT_EQ(second->wait().status, CompositorOutcome::Status::cancelled);
  EXPECT_EQ(third->wait().status, CompositorOutcome::Status::cancelled);
  EXPECT_EQ(completions.load(), 1) << "the completion runs once";
}

class ThrowingCompositor final : public Compositor {
 protected:
  void process(CompositionRequest&) override { throw std::runtime_error("boom"); }
};

class SilentCompositor final : public Compositor {
 protected:
  void process(CompositionRequest&) override {}
};

TEST(ComposeCompositor, ARequestIsAlwaysAnswered) {
  auto throwing = std::make_shared<ThrowingCompositor>();
  auto a = request(0);
  throwing->startRequest(a);
  CompositorOutcome outcome = a->wait();
  EXPECT_EQ(outcome.status, CompositorOutcome::Status::failed);
  EXPECT_NE(outcome.error.message.find("boom"), std::string::npos);

  auto silent = std::make_shared<SilentCompositor>();
  auto b = request(0);
  silent->startRequest(b);
  EXPECT_EQ(b->wait().status, CompositorOutcome::Status::failed);
}

// Output buffers come back once every frame made from them is let go, and
// only then; a few idle ones are kept, and a new shape lets them go. Frames
// may outlive their pool and go from any thread.
TEST(ComposeCompositor, PixelBufferPoolReusesOnlyReleasedBuffers) {
  PixelBufferPool pool(2);
  const uint8_t* first = nullptr;
  VideoFrame held;
  {
    PixelBuffer a = pool.take(64, 36, PixelFormat::rgba16);
    first = a.data();
    EXPECT_EQ(a.data()[100], 0) << "a fresh buffer is zeroed";
    held = a.frame(frame(0), frame(1));
  }
  EXPECT_EQ(pool.idleCount(), 0u) << "its frame still shows it";
  {
    PixelBuffer b = pool.take(64, 36, PixelFormat::rgba16);
    EXPECT_NE(b.data(), first);
  }
  EXPECT_EQ(pool.idleCount(), 1u);
  std::thread([f = std::move(held)]() mutable { f = VideoFrame(); }).join();
  EXPECT_EQ(pool.idleCount(), 2u);
  {
    std::vector<PixelBuffer> out;
    for (int i = 0; i < 4; ++i) out.push_back(pool.take(64, 36, PixelFormat::rgba16));
    EXPECT_TRUE(out[0].data() == first || out[1].data() == first) << "an idle buffer is handed out again";
    EXPECT_EQ(pool.idleCount(), 0u);
  }
  EXPECT_EQ(pool.idleCount(), 2u) << "no more than two are kept";
  {
    PixelBuffer small = pool.take(32, 18, PixelFormat::rgba16);
    EXPECT_EQ(small.width(), 32);
    EXPECT_EQ(pool.idleCount(), 0u) << "buffers of the old shape are let go";
  }
  EXPECT_EQ(pool.idleCount(), 1u);

  VideoFrame survivor;
  {
    PixelBufferPool shortLived;
    survivor = shortLived.take(8, 8, PixelFormat::rgba8).frame(frame(0), frame(1));
  }
  EXPECT_EQ(survivor.data()[8 * 8 * 4 - 1], 0);
}

// A straight RGBA8 frame of one colour.
VideoFrame solid(int w, int h, std::array<uint8_t, 4> rgba, ColorTags tags = {}) {
  PixelBuffer b(w, h, PixelFormat::rgba8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(b.row(y) + 4 * x, rgba.data(), 4);
  b.color = tags;
  return b.frame(MediaTime::zero(), frame(1));
}

TEST(ComposeCompositor, FirstLayerIsFittedOverBlackWithItsTags) {
  auto compositor = std::make_shared<FirstLayerCompositor>();
  ColorTags pq;
  pq.primaries = ColorPrimaries::bt2020;
  pq.transfer = TransferCharacteristic::smpte2084;
  pq.matrix = MatrixCoefficients::bt2020nc;
  // Track 2 is the top layer but shows nothing here; track 1 does.
  auto r = std::make_shared<CompositionRequest>(
      frame(3), instruction(0, 10, {2, 1}),
      std::unordered_map<int32_t, VideoFrame>{{1, solid(8, 4, {255, 255, 255, 255}, pq)}}, context(8, 8));
  compositor->startRequest(r);
  const CompositorOutcome out = r->wait();
  ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
  const VideoFrame& f = *out.frame;
  EXPECT_EQ(f.width, 8);
  EXPECT_EQ(f.height, 8);
  EXPECT_EQ(f.format, PixelFormat::rgba16);
  EXPECT_EQ(f.time, frame(3));
  EXPECT_EQ(f.color, pq);
  // An 8x4 picture in an 8x8 canvas: rows 2..5 white, the rest black.
  for (int y = 0; y < 8; ++y) {
    const uint16_t* px = f.pixel<uint16_t>(4, y);
    const uint16_t want = (y >= 2 && y < 6) ? 65535 : 0;
    EXPECT_EQ(px[0], want) << "row " << y;
    EXPECT_EQ(px[3], 65535) << "opaque, row " << y;
  }

  // No layer with a frame: black, tagged ITU-R 709.
  auto empty = request(0, {}, context(4, 2));
  compositor->startRequest(empty);
  const CompositorOutcome black = empty->wait();
  ASSERT_EQ(black.status, CompositorOutcome::Status::composed);
  EXPECT_EQ(black.frame->color.primaries, ColorPrimaries::bt709);
  EXPECT_EQ(black.frame->color.transfer, TransferCharacteristic::bt709);
  EXPECT_EQ(black.frame->color.matrix, MatrixCoefficients::bt709);
  EXPECT_EQ(black.frame->pixel<uint16_t>(1, 1)[1], 0);
}

TEST(ComposeVideoComposition, FindsInstructionsAndCopiesItsConfiguration) {
  VideoCompositionConfiguration config;
  int made = 0;
  config.customVideoCompositor = [&made] {
    ++made;
    return std::make_shared<FirstLayerCompositor>();
  };
  config.frameDuration = frame(1);
  config.renderSize = {1920, 1080};
  config.renderScale = 0.5;
  config.sourceTrackIdForFrameTiming = 4;
  config.sourceSampleDataTrackIds = {7};
  config.colorPrimaries = ColorPrimaries::bt2020;
  config.perFrameHdrDisplayMetadataPolicy = HdrDisplayMetadataPolicy::generate;
  // Given out of order on purpose.
  config.instructions = {instruction(30, 60, {2}), instruction(0, 30, {1}), instruction(60, 90, {1, 2})};
  const VideoComposition vc(config);

  EXPECT_EQ(vc.instructionAt(frame(0)), config.instructions[1]);
  EXPECT_EQ(vc.instructionAt(frame(29)), config.instructions[1]);
  EXPECT_EQ(vc.instructionAt(frame(30)), config.instructions[0]);
  EXPECT_EQ(vc.instructionAt(frame(89)), config.instructions[2]);
  EXPECT_EQ(vc.instructionAt(frame(90)), nullptr);
  EXPECT_EQ(vc.instructionAt(MediaTime::invalid()), nullptr);

  const VideoCompositionConfiguration copy = vc.tremvaloConfiguration();
  EXPECT_EQ(copy.frameDuration, frame(1));
  EXPECT_EQ(copy.renderSize, (SizeF{1920, 1080}));
  EXPECT_EQ(copy.renderScale, 0.5);
  EXPECT_EQ(copy.sourceTrackIdForFrameTiming, 4);
  EXPECT_EQ(copy.sourceSampleDataTrackIds, std::vector<int32_t>{7});
  EXPECT_EQ(copy.instructions, config.instructions);
  EXPECT_FALSE(copy.colorPrimaries) << "colour properties stay at their defaults";
  EXPECT_EQ(copy.perFrameHdrDisplayMetadataPolicy, HdrDisplayMetadataPolicy::propagate);
  ASSERT_TRUE(copy.customVideoCompositor);
  VideoComposition(copy).makeCompositor();
  EXPECT_EQ(made, 1) << "the copy makes the same compositor";
  EXPECT_EQ(instruction(0, 1, {3, 1, 3})->requiredSourceTrackIds(), (std::vector<int32_t>{3, 1}));
}

}  // namespace
}  // namespace tremvalo
