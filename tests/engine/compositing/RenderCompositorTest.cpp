// The compositor: requests in, frames out, with the colour tags of the top
// source and the frame number of the composition time.
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/compositing/RenderFixtures.h"
#include "engine/compositing/RowPool.h"

namespace tremvalo::testing {
namespace {

constexpr SizeF kSize{64, 36};

// The BLAS library the image libraries load would keep a thread per core
// spinning at start-up; a program that composes leaves it one thread.
TEST(RenderCompositor, BlasLoadedWithTheImageLibrariesRunsOnOneThread) {
  using GetThreads = int (*)();
  const auto threads = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  if (!threads) GTEST_SKIP() << "no OpenBLAS in this process";
  EXPECT_EQ(threads(), 1);
}

// The row pool shared by every compositor: callers on several threads at
// once, bands that start bands of their own, jobs of every size. Each row
// is drawn exactly once and every call returns (a lost wake-up would hang
// here, a job let go too early would show as a wrong count).
TEST(RenderCompositor, RowBandsFromManyThreadsCoverEveryRowOnce) {
  constexpr int kCallers = 6, kJobs = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([c, &wrong] {
      for (int j = 0; j < kJobs; ++j) {
        const int rows = 1 + (j * 37 + c * 11) % 700;
        std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
        parallelRows(rows, [&](int y0, int y1) {
          for (int y = y0; y < y1; ++y) {
            // A nested job runs on the band's own thread.
            std::atomic<int> inner{0};
            parallelRows(16, [&](int a, int b) { inner += b - a; }, 1);
            if (inner != 16) ++wrong;
            ++seen[static_cast<size_t>(y)];
          }
        }, 1 + j % 9);
        for (const std::atomic<int>& s : seen)
          if (s != 1) ++wrong;
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong, 0);
}

// Work kept on its thread draws every band there, nested scopes included,
// and the pool hands bands out again once the outermost scope ends.
TEST(RenderCompositor, RowsKeptOnTheirThreadAreDrawnThereUntilTheScopeEnds) {
  auto threadsDrawing = [] {
    std::mutex m;
    std::set<std::thread::id> ids;
    parallelRows(1000, [&](int, int) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> g(m);
      ids.insert(std::this_thread::get_id());
    }, 1);
    return ids;
  };
  {
    const RowsOnThisThread here(true);
    EXPECT_EQ(threadsDrawing(), std::set<std::thread::id>{std::this_thread::get_id()});
    {
      const RowsOnThisThread notHere(false);  // does not undo the outer scope
      EXPECT_EQ(threadsDrawing().size(), 1u);
    }
    EXPECT_EQ(threadsDrawing().size(), 1u);
  }
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 1)
    EXPECT_GT(threadsDrawing().size(), 1u);
}

// Bands kept on their thread are the pool's bands, drawn there in order,
// and so are those of calls inside them (inside a band of several, one
// call drawing every row, as in the pool).
TEST(RenderCompositor, BandsKeptOnTheirThreadAreThePoolsBandsInOrder) {
  struct Drawn {
    std::thread::id thread;
    int begin, end, inner;
  };
  auto draw = [](int rows, int least) {
    std::mutex m;
    std::vector<Drawn> drawn;
    parallelRows(rows, [&](int begin, int end) {
      std::atomic<int> inner{0};
      parallelRows(64, [&](int a, int b) { inner += a == 0 && b == 64 ? 1000 : 1; }, 1);
      std::lock_guard<std::mutex> g(m);
      drawn.push_back({std::this_thread::get_id(), begin, end, inner});
    }, least);
    return drawn;
  };
  for (const auto& [rows, least] : {std::pair{1000, 1}, {505, 16}, {253, 8}, {7, 8}}) {
    SCOPED_TRACE(rows);
    std::vector<Drawn> pooled = draw(rows, least);
    // One band is drawn by the caller, and a call inside it is a job of
    // its own.
    EXPECT_EQ(pooled.front().inner, pooled.size() > 1 ? 1000 : 64);
    std::sort(pooled.begin(), pooled.end(), [](const Drawn& a, const Drawn& b) { return a.begin < b.begin; });
    const BandsOnThisThread alone(true);
    const std::vector<Drawn> here = draw(rows, least);
    ASSERT_EQ(here.size(), pooled.size());
    for (size_t i = 0; i < here.size(); ++i) {
      EXPECT_EQ(here[i].thread, std::this_thread::get_id());
      EXPECT_EQ(here[i].begin, pooled[i].begin);
      EXPECT_EQ(here[i].end, pooled[i].end);
      EXPECT_EQ(here[i].inner, pooled[i].inner);
    }
  }
}

TEST(RenderCompositor, InstructionWithoutLayersGivesOpaqueBlackTaggedBt709) {
  auto compositor = TremvaloCompositor::make();
  const CompositorOutcome out = composeOnce(compositor, instructionOf({}, kSize), MediaTime(3, 30), {}, kSize);
  ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
  const VideoFrame& f = *out.frame;
  EXPECT_EQ(f.width, 64);
  EXPECT_EQ(f.height, 36);
  EXPECT_EQ(f.format, PixelFormat::rgba16);
  for (int y = 0; y < f.height; y += 7)
    for (int x = 0; x < f.width; x += 9) EXPECT_EQ(pixelAt(f, x, y), (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(f.color.primaries, ColorPrimaries::bt709);
  EXPECT_EQ(f.color.transfer, TransferCharacteristic::bt709);
  EXPECT_EQ(f.color.matrix, MatrixCoefficients::bt709);
}

// Output buffers are reused once their frame is let go, so every pixel is
// drawn again: a frame without layers is black in a buffer that was white.
TEST(RenderCompositor, ReusedOutputBufferIsDrawnWhole) {
  auto compositor = TremvaloCompositor::make();
  auto context = std::make_shared<RenderContext>();
  context->renderSize = kSize;
  auto compose = [&](std::vector<LayerPlan> layers, std::unordered_map<int32_t, VideoFrame> sources) {
    auto request = std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf(std::move(layers), kSize),
                                                        std::move(sources), context);
    compositor->startRequest(request);
    return request->wait();
  };
  const uint8_t* white = nullptr;
  {
    const CompositorOutcome out =
        compose({trackLayer(1, layerClip(), kSize)}, {{1, solidFrame(64, 36, {65535, 65535, 65535})}});
    ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
    EXPECT_EQ(pixelAt(*out.frame, 10, 10), (Rgba16{65535, 65535, 65535, 65535}));
    white = out.frame->data();
  }
  // The worker lets go of its request a moment after finishing it.
  for (int i = 0; i < 2000 && context->pool->idleCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const CompositorOutcome out = compose({}, {});
  ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
  EXPECT_EQ(out.frame->data(), white) << "the buffer comes back from the pool";
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(pixelAt(*out.frame, x, y), (Rgba16{0, 0, 0, 65535})) << x << "," << y;
}

TEST(RenderCompositor, FrameNumberRoundsHalvesAwayFromZero) {
  struct Row {
    MediaTime time;
    int64_t fps;
    int64_t frame;
  };
  const Row rows[] = {
      {MediaTime(1, 20), 30, 2},        // 0.05 s: 1.5 → 2
      {MediaTime(1, 25), 30, 1},        // 0.04 s: 1.2 → 1
      {MediaTime(1001, 30000), 30, 1},  // 1.001
      {MediaTime(-1, 20), 30, -2},      // -1.5 → -2
      {MediaTime(90, 30), 30, 90},
      {MediaTime(7, 600), 24, 0},       // 0.28
      {MediaTime::invalid(), 30, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(TremvaloCompositor::frameNumber(r.time, r.fps), r.frame) << r.time.description();
}

TEST(RenderCompositor, TagsFollowTheTopmostVisibleSource) {
  const ColorTags hdr{ColorPrimaries::bt2020, TransferCharacteristic::smpte2084, MatrixCoefficients::bt2020nc,
                      ColorRange::limited};
  const ColorTags sdr{ColorPrimaries::bt709, TransferCharacteristic::bt709, MatrixCoefficients::bt709,
                      ColorRange::limited};
  std::unordered_map<int32_t, VideoFrame> sources{{1, solidFrame(64, 36, {1000, 2000, 3000}, sdr)},
                                                  {2, solidFrame(64, 36, {4000, 5000, 6000}, hdr)}};
  Clip hidden = layerClip();
  hidden.opacity = 0;
  const std::vector<LayerPlan> layers = {trackLayer(1, layerClip(), kSize), trackLayer(2, layerClip(), kSize)};
  EXPECT_EQ(FrameRenderer::outputColorTags(FrameRenderer::colorTagSource(
                layers, 0, [&](int32_t id) { return &sources.at(id); }, false)),
            hdr);
  // A transparent top layer is no tag source; the one below is.
  const std::vector<LayerPlan> covered = {trackLayer(1, layerClip(), kSize), trackLayer(2, hidden, kSize)};
  EXPECT_EQ(FrameRenderer::colorTagSource(covered, 0, [&](int32_t id) { return &sources.at(id); }, false),
            &sources.at(1));

  auto compositor = TremvaloCompositor::make();
  const CompositorOutcome out = composeOnce(compositor, instructionOf(layers, kSize), MediaTime::zero(), sources, kSize);
  ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
  EXPECT_EQ(out.frame->color, hdr);
  EXPECT_EQ(pixelAt(*out.frame, 10, 10), (Rgba16{4000, 5000, 6000, 65535}));
}

// A viewer that converts pictures itself gets the frame in a YUV layout it
// takes: the topmost source's, else, under a source it cannot take (alpha,
// packed, a depth it does not read), the layout of the topmost picture of
// the canvas size (the timeline's, or the smaller one a viewer has it
// composed at); else packed.
TEST(RenderCompositor, PlanarViewerFramesTakeTheLayoutOfAPictureTheViewerReads) {
  const YuvLayout movie{8, 1, 1, false, MatrixCoefficients::bt709, false};
  YuvLayout deep = movie;
  deep.bitDepth = 12;
  YuvLayout withAlpha{10, 0, 0, true, MatrixCoefficients::bt709, false};
  const PlanarPaint grey{[](int, int) { return 120; }, [](int, int) { return std::pair{128, 128}; }, {}};
  const PlanarPaint greyDeep{[](int, int) { return 1920; }, [](int, int) { return std::pair{2048, 2048}; }, {}};
  const PlanarPaint soft{[](int, int) { return 600; }, [](int, int) { return std::pair{512, 512}; },
                         [](int x, int) { return x < 32 ? 1023 : 0; }};
  const VideoFrame half = solidFrame(64, 36, {60000, 20000, 1000, 32768});
  struct Row {
    const char* what;
    VideoFrame bottom, top;
    bool planarPreview;
    std::optional<YuvLayout> layout;
    double renderScale = 1;  // a viewer's canvas composed smaller
  };
  const Row rows[] = {
      {"a packed still over the movie", planarFrame(64, 36, movie, grey), half, true, movie},
      {"a picture with alpha over the movie", planarFrame(64, 36, movie, grey), planarFrame(64, 36, withAlpha, soft),
       true, movie},
      {"the movie on top", half, planarFrame(64, 36, movie, grey), true, movie},
      {"not asked for", planarFrame(64, 36, movie, grey), half, false, std::nullopt},
      {"the movie smaller than the canvas", planarFrame(32, 18, movie, grey), half, true, std::nullopt},
      {"a depth the viewer does not read", planarFrame(64, 36, deep, greyDeep), half, true, std::nullopt},
      {"a packed still over the movie, composed at half size", planarFrame(64, 36, movie, grey), half, true, movie,
       0.5},
      {"the movie at half the canvas, composed at half size", planarFrame(32, 18, movie, grey), half, true, movie,
       0.5},
      {"the movie smaller still, composed at half size", planarFrame(16, 10, movie, grey), half, true, std::nullopt,
       0.5},
  };
  const std::vector<LayerPlan> layers = {trackLayer(1, layerClip(), kSize), trackLayer(2, layerClip(), kSize)};
  auto compositor = TremvaloCompositor::make();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto context = std::make_shared<RenderContext>();
    context->renderSize = kSize;
    context->pixelFormat = compositor->outputPixelFormat();
    context->planarPreview = r.planarPreview;
    context->renderScale = r.renderScale;
    auto request = std::make_shared<CompositionRequest>(
        MediaTime::zero(), instructionOf(layers, kSize), std::unordered_map<int32_t, VideoFrame>{{1, r.bottom}, {2, r.top}},
        context);
    compositor->startRequest(request);
    const CompositorOutcome shown = request->wait();
    ASSERT_EQ(shown.status, CompositorOutcome::Status::composed);
    ASSERT_EQ(shown.frame->isPlanar(), r.layout.has_value());
    if (!r.layout) {
      EXPECT_EQ(shown.frame->format, PixelFormat::rgba16);
      continue;
    }
    EXPECT_EQ(*shown.frame->yuv, *r.layout);
    // The picture export composes in that layout, sample for sample.
    auto exported = std::make_shared<RenderContext>(*context);
    exported->planarPreview = false;
    exported->encoderLayout = r.layout;
    auto e = std::make_shared<CompositionRequest>(
        MediaTime::zero(), instructionOf(layers, kSize), std::unordered_map<int32_t, VideoFrame>{{1, r.bottom}, {2, r.top}},
        exported);
    compositor->startRequest(e);
    const CompositorOutcome picture = e->wait();
    ASSERT_TRUE(picture.frame && picture.frame->isPlanar());
    ASSERT_EQ(shown.frame->width, context->pixelWidth());
    ASSERT_EQ(shown.frame->height, context->pixelHeight());
    for (int p = 0; p < 3; ++p) {
      const int rowsOf = p == 0 ? shown.frame->height : (shown.frame->height + 1) / 2,
                bytes = p == 0 ? shown.frame->width : (shown.frame->width + 1) / 2;
      for (int y = 0; y < rowsOf; ++y)
        ASSERT_EQ(std::memcmp(shown.frame->planes[p] + shown.frame->planeStrides[p] * y,
                              picture.frame->planes[p] + picture.frame->planeStrides[p] * y, size_t(bytes)),
                  0)
            << "plane " << p << " row " << y;
    }
  }
}

TEST(RenderCompositor, TextOnlyFrameIsTaggedBt709) {
  LayerPlan text;
  text.source = LayerPlan::Source::text();
  Clip clip = layerClip();
  clip.mediaType = ClipType::text;
  clip.textContent = "Hi";
  text.clip = clip;
  EXPECT_EQ(FrameRenderer::outputColorTags(FrameRenderer::colorTagSource({text}, 0, {}, false)),
            FrameRenderer::outputColorTags(nullptr));
}

TEST(RenderCompositor, ForeignInstructionPassesTheFirstTrackThrough) {
  const VideoFrame source = solidFrame(8, 8, {1, 2, 3, 4});
  auto basic = std::make_shared<BasicVideoCompositionInstruction>(
      MediaTimeRange{MediaTime::zero(), MediaTime(10, 30)},
      std::vector<VideoCompositionLayerInstruction>{{5}, {6}});
  auto compositor = TremvaloCompositor::make();
  CompositorOutcome out = composeOnce(compositor, basic, MediaTime::zero(), {{5, source}}, kSize);
  ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
  EXPECT_EQ(out.frame->pixels, source.pixels);
  out = composeOnce(compositor, basic, MediaTime::zero(), {{6, source}}, kSize);
  EXPECT_EQ(out.status, CompositorOutcome::Status::failed);
  // A decoder's planar picture is no output frame: the same picture packed.
  YuvLayout layout;
  layout.fullRange = true;
  layout.chromaShiftX = layout.chromaShiftY = 0;
  const VideoFrame planes = planarFrame(8, 8, layout, {[](int, int) { return 255; },
                                                      [](int, int) { return std::pair{128, 128}; }, {}});
  out = composeOnce(compositor, basic, MediaTime::zero(), {{5, planes}}, kSize);
  ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
  EXPECT_FALSE(out.frame->isPlanar());
  EXPECT_EQ(out.frame->width, 8);
  EXPECT_EQ(pixelAt(*out.frame, 3, 3), (Rgba16{65535, 65535, 65535, 65535}));
}

TEST(RenderCompositor, RequestCancelledBeforeItRunsFinishesCancelledOnce) {
  auto compositor = TremvaloCompositor::make();
  auto context = std::make_shared<RenderContext>();
  context->renderSize = kSize;
  // The first request's completion holds the worker until released, so the
  // second one is still pending when everything is cancelled.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  auto blocker = std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf({}, kSize),
                                                      std::unordered_map<int32_t, VideoFrame>{}, context,
                                                      [&](const CompositorOutcome&) {
                                                        started.set_value();
                                                        released.wait();
                                                      });
  std::atomic<int> completions{0};
  auto pending = std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf({}, kSize),
                                                      std::unordered_map<int32_t, VideoFrame>{}, context,
                                                      [&](const CompositorOutcome&) { ++completions; });
  compositor->startRequest(blocker);
  started.get_future().wait();
  compositor->startRequest(pending);
  compositor->cancelAllPendingRequests();
  release.set_value();
  EXPECT_EQ(pending->wait().status, CompositorOutcome::Status::cancelled);
  EXPECT_EQ(blocker->wait().status, CompositorOutcome::Status::composed);
  // A later request still renders: the worker moved on past the cancelled one.
  EXPECT_EQ(composeOnce(compositor, instructionOf({}, kSize), MediaTime::zero(), {}, kSize).status,
            CompositorOutcome::Status::composed);
  EXPECT_EQ(completions.load(), 1);
}

}  // namespace
}  // namespace tremvalo::testing
