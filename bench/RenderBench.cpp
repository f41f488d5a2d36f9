// The renderer on the shared reference picture, built as a project
// timeline the way the program builds one (CompositionBuilder with the
// system compositor) and driven the way export drives it:
//
//   bench_render null   A B LOGO CAPTION [FRAMES]   compose every frame, decoding, as the viewer asks for
//                                                   them and make each into the viewer's picture without
//                                                   a GPU: the player's pump told that its viewer converts
//                                                   pictures itself, so each frame is composed into the
//                                                   YUV layout of its topmost source (here A's 8-bit
//                                                   4:2:0), kept as many frames composing at once and the
//                                                   sources read as far ahead as the player keeps them,
//                                                   composed at about the viewer's size as the player asks;
//                                                   each composed frame, in order, made into the 898 × 505
//                                                   picture of the viewer of a 1920 × 1080 window on this
//                                                   thread, as the player's display thread does (with
//                                                   BENCH_RENDER_GPU_VIEWER=1 not made: a GPU draws it)
//   bench_render null-yuv A B LOGO CAPTION [FRAMES] the same into the encoder's picture (YUV 4:2:0,
//                                                   8 bits, BT.709 video range), as export composes
//   bench_render export OUT A B LOGO CAPTION        H.264 (x264 medium crf 18) + AAC export
//   bench_render one    OUT A                       export of A alone, one full-frame layer
//   bench_render decode A B LOGO CAPTION [FRAMES]   every video track of the picture read as the
//                                                   frame pump asks (the logo's still movie too),
//                                                   each on a thread of its own, nothing composed
//                                                   (the decoding limit itself is
//                                                   bench_decode_limit's: the movies alone)
//   bench_render decode-one A                       the same for the one-layer export's source
//
// The picture: A full frame with a 400 × 300 gaussian region blur at
// (100, 640), B at half size at (900, 60) with opacity 0.7, the 512 × 512
// logo at (60, 60), and the caption in 56 px bold white on a black box at
// 50 %, centred 60 px above the bottom. scripts/bench-render runs it
// beside the reference tools' ffmpeg graph and melt.
//
// With BENCH_RENDER_PLAIN=1 the plain conversion kernels run instead of
// the AVX2 ones (both give the same pixels), to time the one against the
// other in one binary. With BENCH_RENDER_CONVERT_FIRST=1 a scaled movie
// has every source pixel it reads converted before it is sampled, instead
// of being sampled from its planes. With BENCH_RENDER_OPAQUE_B=1 B is drawn
// at full opacity (picture-in-picture as usually made), and with
// BENCH_RENDER_DRAW_HIDDEN=1 the layers it hides are drawn under it anyway.
// With BENCH_RENDER_GRADE=1 the picture is graded as the effects matrix's
// "grade" picture (GradedPictures.h): exposure +0.3, contrast 1.15,
// saturation 1.2 and a vignette on A, exposure +0.4 on B; and so is the
// one-layer export's A. BENCH_RENDER_GRADE=NAME takes the matrix's picture
// NAME instead (blur.gaussian: a gaussian blur on A). With
// BENCH_RENDER_WORKING_PIXELS=1 the effects of A and B run through working
// pixels, the road before effects ran over the planes.
// With BENCH_RENDER_RGB_LAYERS=1 the encoder's picture has every layer over
// A composed in RGB, instead of B, the logo and the caption blended in its
// YUV.
//
// Generated movies (the logo's still movie) are cached in
// $TREMVALO_BENCH_CACHE (default: a folder in the temporary directory),
// so only the first run of a series makes them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "core/platform/cache/DiskCache.h"
#include "core/platform/media/Exporter.h"
#include "core/platform/media/FramePump.h"
#include "core/platform/media/Player.h"
#include "core/platform/memory/MemoryPolicy.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/WorkingImage.h"
#include "views/preview/PreviewViewPicture.h"
#include "GradedPictures.h"

using namespace tremvalo;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int64_t kFrames = 600;
bool gOpaqueB = false;  // BENCH_RENDER_OPAQUE_B
bool gGraded = false;   // BENCH_RENDER_GRADE
std::string gGradedPicture = "grade";

Clip clip(const std::string& id, ClipType type, int64_t frames) {
  Clip c;
  c.id = id;
  c.mediaRef = id;
  c.mediaType = c.sourceClipType = type;
  c.durationFrames = frames;
  return c;
}

Track track(ClipType type, Clip c) {
  Track t;
  t.type = type;
  t.clips = {std::move(c)};
  return t;
}

// A box in pixels of the 1920 × 1080 canvas as the stored transform.
Transform box(double x, double y, double w, double h) {
  return {(x + w / 2) / kW, (y + h / 2) / kH, w / kW, h / kH, 0, false, false};
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A's own sound under the picture, as the reference export carries it.
Track soundOfA(int64_t frames) {
  Clip sound = clip("A", ClipType::audio, frames);
  sound.id = "A-sound";
  return track(ClipType::audio, sound);
}

Timeline referenceTimeline(const std::string& caption, int64_t frames) {
  Clip text = clip("caption", ClipType::text, frames);
  text.mediaRef.clear();
  text.textContent = caption;
  TextStyle style;
  style.fontName = "DejaVuSans-Bold";
  style.fontSize = 56;
  style.shadow.enabled = false;
  style.background = {true, {0, 0, 0, 0.5}};
  text.textStyle = style;
  text.transform = box(0, kH - 60 - 90, kW, 90);

  Clip logo = clip("logo", ClipType::image, frames);
  logo.transform = box(60, 60, 512, 512);
  Clip b = clip("B", ClipType::video, frames);
  b.transform = box(900, 60, 960, 540);
  b.opacity = gOpaqueB ? 1.0 : 0.7;
  Clip a = clip("A", ClipType::video, frames);
  BlurRegion region = BlurRegion::drawn(BlurRegion::Shape::rectangle, {100.0 / kW, 640.0 / kH, 400.0 / kW, 300.0 / kH});
  region.radius = 8;
  region.feather = 0;
  a.blurRegions = std::vector<BlurRegion>{region};

  if (gGraded) {
    // The effects matrix's "grade": the four-effect grade on the base,
    // exposure on the inset.
    const std::optional<bench::GradedPicture> grade = bench::gradedPicture(gGradedPicture, "");
    a.effects = grade->base;
    b.effects = grade->inset;
  }

  Timeline t;
  t.fps = 30;
  t.width = kW;
  t.height = kH;
  t.tracks = {track(ClipType::video, text), track(ClipType::video, logo), track(ClipType::video, b),
              track(ClipType::video, a), soundOfA(frames)};
  return t;
}

Timeline oneLayerTimeline(int64_t frames) {
  Timeline t;
  t.fps = 30;
  t.width = kW;
  t.height = kH;
  Clip a = clip("A", ClipType::video, frames);
  if (gGraded) a.effects = bench::gradedPicture(gGradedPicture, "")->base;
  t.tracks = {track(ClipType::video, a), soundOfA(frames)};
  return t;
}

Expected<CompositionResult, CompositionBuilder::BuildError> build(const Timeline& timeline,
                                                                  std::map<std::string, std::string> files) {
  CompositionBuilder::BuildArguments args;
  args.resolveURL = [files](const std::string& ref) -> std::optional<std::string> {
    auto it = files.find(ref);
    return it == files.end() ? std::nullopt : std::optional(it->second);
  };
  args.renderSize = {kW, kH};
  return CompositionBuilder::build(timeline, args);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_render: %s\n", what.c_str());
  return 1;
}

// As the exporter feeds its compositor (encoder pictures): a few frames in
// flight, taken in order, the sources read ahead; as the player does
// (viewer pictures): its frames composing at once and its read-ahead.
constexpr size_t kInFlight = 4;
constexpr int kReadAhead = 6;
int composeToNothing(const CompositionResult& built, int64_t frames, bool encoderPictures) {
  const char* gpu = std::getenv("BENCH_RENDER_GPU_VIEWER");
  const bool viewerPictures = !encoderPictures && !(gpu && std::string(gpu) == "1");
  PreviewPictureMaker maker;
  compose::FramePump pump(built.composition, built.videoComposition);
  if (encoderPictures ? !pump.useEncoderLayout(YuvLayout{}) : !pump.usePlanarPreview())
    return fail("the compositor does not write planar pictures");
  // Composed at about the viewer's picture, as the player composes them
  // for a viewer of that size.
  if (viewerPictures) pump.fitToView(898, 505);
  const MediaTime step(1, 30);
  // Frames left unfinished once the next is asked for.
  const size_t kept = encoderPictures ? kInFlight : size_t(Player::kFramesInFlight) - 1;
  pump.setReadAhead(step, encoderPictures ? kReadAhead : Player::kReadAheadFrames);
  std::deque<std::shared_ptr<CompositionRequest>> inFlight;
  const auto drain = [&](size_t keep) {
    while (inFlight.size() > keep) {
      const CompositorOutcome outcome = inFlight.front()->wait();
      if (outcome.status != CompositorOutcome::Status::composed) return false;
      if (viewerPictures && maker.picture(*outcome.frame, 898, 505).isNull()) return false;
      inFlight.pop_front();
    }
    return true;
  };
  for (int64_t k = 0; k < frames; ++k) {
    auto request = pump.request(step.multiplied(k));
    if (!request) return fail(request.error().message);
    inFlight.push_back(std::move(*request));
    if (!drain(kept)) return fail("a frame failed");
  }
  return drain(0) ? 0 : fail("a frame failed");
}

// Every video track's frames decoded as the frame pump reads them (the
// compositor's formats, decoder pictures where it takes them), one thread
// per track, all at once: the rate nothing composed could beat.
int decodeOnly(const CompositionResult& built, int64_t frames) {
  auto compositor = built.videoComposition->makeCompositor();
  const MediaTime step(1, 30);
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (const CompositionTrack* track : built.composition->tracksOf(TrackKind::video)) {
    threads.emplace_back([&, track] {
      std::map<std::string, std::unique_ptr<FrameReader>> readers;
      for (int64_t k = 0; k < frames; ++k) {
        const MediaTime t = step.multiplied(k);
        const CompositionTrackSegment* segment = track->segmentAt(t);
        if (!segment || segment->isEmpty()) continue;
        auto& reader = readers[segment->asset->path];
        if (!reader) {
          FrameReaderOptions options;
          options.format = compositor->sourcePixelFormat();
          options.decodedPlanes = compositor->acceptsDecodedPlanes();
          options.streamIndex = segment->sourceStreamIndex;
          auto opened = FrameReader::open(segment->asset->path, options);
          if (!opened) {
            failed = true;
            return;
          }
          reader = std::move(*opened);
        }
        if (!reader->frameAt(segment->sourceTime(t))) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  return failed ? fail("a source did not decode") : 0;
}

int exportTo(const CompositionResult& built, const std::string& out) {
  std::error_code ec;
  std::filesystem::remove(out, ec);
  auto exporter = Exporter::create(built.composition, kExportPresetHighestQuality);
  if (!exporter) return fail(exporter.error().message);
  (*exporter)->setOutputPath(out);
  (*exporter)->setVideoComposition(built.videoComposition);
  (*exporter)->setAudioMix(built.audioMix);
  auto done = (*exporter)->exportSynchronously();
  return done ? 0 : fail(done.error().message);
}

}  // namespace

int main(int argc, char** argv) {
  memory_policy::configureAllocator();  // as the program renders
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail("usage: bench_render null|export|one ...");
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);  // the caption's fonts

  const char* cacheEnv = std::getenv("TREMVALO_BENCH_CACHE");
  const std::filesystem::path cache =
      cacheEnv && *cacheEnv ? std::filesystem::path(cacheEnv)
                            : std::filesystem::temp_directory_path() / ("tremvalo-bench-render-" + std::to_string(getuid()));
  DiskCache::setRootDirectory(cache.string());

  if (const char* plain = std::getenv("BENCH_RENDER_PLAIN"); plain && std::string(plain) == "1")
    setWideKernelsEnabled(false);
  if (const char* first = std::getenv("BENCH_RENDER_CONVERT_FIRST"); first && std::string(first) == "1")
    FrameRenderer::setPlaneSamplingEnabled(false);
  if (const char* hidden = std::getenv("BENCH_RENDER_DRAW_HIDDEN"); hidden && std::string(hidden) == "1")
    FrameRenderer::setHiddenLayersSkipped(false);
  if (const char* rgb = std::getenv("BENCH_RENDER_RGB_LAYERS"); rgb && std::string(rgb) == "1")
    FrameRenderer::setYuvBlendingEnabled(false);
  if (const char* graded = std::getenv("BENCH_RENDER_GRADE"); graded && *graded && std::string(graded) != "0") {
    gGraded = true;
    if (std::string(graded) != "1") gGradedPicture = graded;
    if (!bench::gradedPicture(gGradedPicture, "")) {
      std::fprintf(stderr, "no picture %s in the effects matrix\n", graded);
      return 2;
    }
  }
  if (const char* pixels = std::getenv("BENCH_RENDER_WORKING_PIXELS"); pixels && std::string(pixels) == "1")
    FrameRenderer::setGradesInPlanes(false);
  const char* opaqueB = std::getenv("BENCH_RENDER_OPAQUE_B");
  gOpaqueB = opaqueB && std::string(opaqueB) == "1";

  const std::string& mode = args[0];
  if ((mode == "null" || mode == "null-yuv" || mode == "decode") && args.size() >= 5) {
    const int64_t frames = args.size() > 5 ? std::stoll(args[5]) : kFrames;
    auto built = build(referenceTimeline(readText(args[4]), frames),
                       {{"A", args[1]}, {"B", args[2]}, {"logo", args[3]}});
    if (!built) return fail(built.error().message);
    return mode == "decode" ? decodeOnly(*built, frames) : composeToNothing(*built, frames, mode == "null-yuv");
  }
  if (mode == "export" && args.size() >= 6) {
    auto built = build(referenceTimeline(readText(args[5]), kFrames),
                       {{"A", args[2]}, {"B", args[3]}, {"logo", args[4]}});
    if (!built) return fail(built.error().message);
    return exportTo(*built, args[1]);
  }
  if (mode == "decode-one" && args.size() >= 2) {
    auto built = build(oneLayerTimeline(kFrames), {{"A", args[1]}});
    if (!built) return fail(built.error().message);
    return decodeOnly(*built, kFrames);
  }
  if (mode == "one" && args.size() >= 3) {
    auto built = build(oneLayerTimeline(kFrames), {{"A", args[2]}});
    if (!built) return fail(built.error().message);
    return exportTo(*built, args[1]);
  }
  return fail("usage: bench_render null|null-yuv|decode A B LOGO CAPTION [FRAMES] | export OUT A B LOGO CAPTION | one OUT A | "
              "decode-one A");
}
