// A keyed movie with nothing under it but the black under everything: its
// pixels over that black are an opaque picture, graded in planes as any
// other grade is, against the keyed working picture composed in RGB. A
// keyed movie over another layer, or blended otherwise, stays in RGB.
// Then the viewer's frames and the export's take the same road.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KernelFixtures.h"
#include "RenderFixtures.h"

namespace tremvalo::testing {
namespace {

constexpr int kW = 160, kH = 90;
const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout deep420{10, 1, 1, false, MatrixCoefficients::bt709, false};

// Rings in luma and chroma swept round the whole wheel (greens and blues
// among them, and the soft edges between), at the layout's depth; or with
// chroma of `reach` about grey (0: a grey picture; small: colours well
// inside the cube, where a blend in YUV is the blend in RGB).
VideoFrame swept(int w, int h, const YuvLayout& layout, double reach = 70) {
  const double step = std::ldexp(1.0, layout.bitDepth - 8);
  auto at = [step](double v) { return int(std::lround(v * step)); };
  return planarFrame(w, h, layout,
                     {[=](int x, int y) {
                        const double ring = 0.5 + 0.5 * std::sin(std::hypot(x - w / 2.0, y - h / 2.0) / 3.0);
                        return at(std::clamp(40 + 150 * ring * (0.4 + 0.6 * x / w), 16.0, 235.0));
                      },
                      [=](int cx, int cy) {
                        return std::pair{at(128 + reach * std::sin(cx / 5.0 + cy / 11.0)), at(128 + reach * std::cos(cy / 4.0))};
                      },
                      {}});
}

Effect keyOf(double hue, double tolerance, double softness = 0.5, double spill = 0.5) {
  return effectOf("key.chroma", {{"keyHue", hue}, {"tolerance", tolerance}, {"softness", softness}, {"spill", spill}});
}

Clip keyed(std::vector<Effect> effects, Transform place = {}) {
  Clip c = layerClip();
  c.effects = std::move(effects);
  c.transform = place;
  return c;
}

Transform box(double x, double y, double w, double h) {
  return {(x + w / 2) / kW, (y + h / 2) / kH, w / kW, h / kH, 0, false, false};
}

// The layers drawn into an encoder picture of `into` by a new renderer, as
// export draws them, grades made in planes or not.
VideoFrame exported(const std::vector<LayerPlan>& layers, const std::unordered_map<int32_t, VideoFrame>& sources,
                    bool inPlanes, const YuvLayout& into, EncoderPicture& picture) {
  FrameRenderer::setGradesInPlanes(inPlanes);
  FrameRenderer renderer;
  RenderContext shape;
  shape.renderSize = SizeF{double(kW), double(kH)};
  shape.encoderLayout = into;
  shape.encoderPool = nullptr;
  picture = shape.newEncoderPicture();
  renderer.compositeOverBlack(layers, picture, 0, [&](int32_t id) { return &sources.at(id); }, false);
  FrameRenderer::setGradesInPlanes(true);
  return picture.frame({}, {});
}

TEST(RenderKey, AKeyedMovieOverBlackIsGradedInPlanesAsTheRgbRoadComposesIt) {
  const SizeF full{double(kW), double(kH)};
  Clip caption = layerClip();
  caption.transform = box(90, 50, 46, 26);
  caption.opacity = 0.7;
  struct Case {
    const char* what;
    std::vector<LayerPlan> layers;
    YuvLayout movie = yuv420, into = yuv420;
    bool changes = true;  // whether the key takes anything from the picture
    // Alone at the canvas's size the planes hold the RGB road's samples.
    // An inset over them is blended in their YUV, after they were rounded
    // to levels: measured 1 level, 71 dB; so are the planes blended at
    // 60 % over the black: 2 levels, 58.7 dB. A movie at an odd place is drawn
    // from its planes, whose chroma the keyed edges make sharp: measured
    // 4 levels at most, 67 dB.
    int most = 0;
    double psnr = INFINITY;
  };
  auto alone = [&](Clip c) { return std::vector<LayerPlan>{trackLayer(1, std::move(c), full)}; };
  const Case cases[] = {
      {"green", alone(keyed({keyOf(0.333, 0.3)}))},
      {"green under an inset at 70 %",
       {trackLayer(1, keyed({keyOf(0.333, 0.3)}), full), trackLayer(2, caption, SizeF{46, 26})}, yuv420, yuv420, true,
       1, 60},
      {"blue, hard edge, full spill", alone(keyed({keyOf(0.58, 0.2, 0, 1)}))},
      {"green at 60 %", alone([] {
         Clip c = keyed({keyOf(0.333, 0.3)});
         c.opacity = 0.6;
         return c;
       }()),
       yuv420, yuv420, true, 2, 55},
      {"tolerance max, softest", alone(keyed({keyOf(0.333, 1, 1, 0)}))},
      {"exposure then the key then grain",
       alone(keyed({effectOf("color.exposure", {{"ev", 0.3}}), keyOf(0.333, 0.3),
                    effectOf("stylize.grain", {{"amount", 0.3}})}))},
      {"a grey picture (nothing to key)", {trackLayer(4, keyed({keyOf(0.333, 1, 1, 1)}), full)}, yuv420, yuv420,
       false},
      {"10-bit movie into 8 bits", alone(keyed({keyOf(0.333, 0.3)})), deep420},
      {"10-bit movie into 10 bits", alone(keyed({keyOf(0.333, 0.3)})), deep420, deep420},
      {"a movie smaller than the frame, 46 x 26 at an odd place",
       {trackLayer(3, keyed({keyOf(0.333, 0.3)}, box(31, 21, 46, 26)), SizeF{46, 26})}, yuv420, yuv420, true, 4, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unordered_map<int32_t, VideoFrame> sources{
        {1, swept(kW, kH, c.movie)}, {2, swept(46, 26, yuv420, 15)}, {3, swept(46, 26, yuv420)},
        {4, swept(kW, kH, yuv420, 0)}};
    EncoderPicture a, b, u;
    const int64_t before = FrameRenderer::layersGradedInPlanes();
    const VideoFrame ours = exported(c.layers, sources, true, c.into, a);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 1) << "graded in planes";
    const VideoFrame rgb = exported(c.layers, sources, false, c.into, b);
    const PlaneDifference d = planeDifference(ours, rgb);
    std::printf("%s: %d levels at most, %.1f dB\n", c.what, d.most(), d.psnr);
    EXPECT_LE(d.most(), c.most);
    EXPECT_GE(d.psnr, c.psnr);
    // The key did take what it should from the picture.
    std::vector<LayerPlan> plain = c.layers;
    for (LayerPlan& l : plain) {
      Clip c = *l.clip;
      c.effects.reset();
      l.clip = std::move(c);
    }
    EXPECT_EQ(planeDifference(ours, exported(plain, sources, true, c.into, u)).most() > 0, c.changes);
  }
}

// Under a keyed movie lies another layer, or the keyed movie is blended
// by a mode other than normal: its alpha matters, so it is composed in
// RGB, every sample as before.
TEST(RenderKey, AKeyedMovieOverAnotherLayerOrBlendedStaysInRgb) {
  const SizeF full{double(kW), double(kH)};
  Clip screened = keyed({keyOf(0.333, 0.3)});
  screened.blendMode = BlendMode::screen;
  const std::vector<LayerPlan> cases[] = {
      {trackLayer(2, layerClip(), full), trackLayer(1, keyed({keyOf(0.333, 0.3)}), full)},
      {trackLayer(1, screened, full)},
  };
  for (const auto& layers : cases) {
    const std::unordered_map<int32_t, VideoFrame> sources{{1, swept(kW, kH, yuv420)}, {2, swept(kW, kH, deep420)}};
    EncoderPicture a, b;
    const int64_t before = FrameRenderer::layersGradedInPlanes();
    const VideoFrame ours = exported(layers, sources, true, yuv420, a);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before);
    EXPECT_EQ(planeDifference(ours, exported(layers, sources, false, yuv420, b)).most(), 0);
  }
}

// Through the compositor: the viewer's planar frame and the export's
// encoder picture of a keyed movie both grade it in planes, and at the
// timeline's own size they are the same picture.
TEST(RenderKey, TheViewerAndTheExportKeyOnTheSameRoad) {
  const SizeF full{double(kW), double(kH)};
  const std::vector<LayerPlan> layers{trackLayer(1, keyed({keyOf(0.333, 0.3)}), full)};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, swept(kW, kH, yuv420)}};
  auto compose = [&](bool viewer) { return composedAs(viewer, layers, sources, full, yuv420); };
  const int64_t before = FrameRenderer::layersGradedInPlanes();
  const CompositorOutcome shown = compose(true);
  EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 1);
  const CompositorOutcome written = compose(false);
  EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 2);
  ASSERT_TRUE(shown.frame && written.frame);
  ASSERT_TRUE(shown.frame->isPlanar() && written.frame->isPlanar());
  EXPECT_EQ(planeDifference(*shown.frame, *written.frame).most(), 0);
}

// A viewer reads a large keyed movie reduced and keys it over black in
// planes, which it then samples to its canvas, where the RGB road drew the
// keyed working picture: measured 6 levels at most, 52.6 dB, as any grade
// made in planes is drawn there (exposure: 6 levels, 49.9 dB).
TEST(RenderKey, AViewerKeysAReducedMovieInPlanesAsItDrawsItInRgbToAFewLevels) {
  const SizeF canvas{double(kW), double(kH)}, movie{320, 200};
  const std::vector<LayerPlan> layers{trackLayer(1, keyed({keyOf(0.333, 0.3)}, box(10, 6, 140, 78)), movie)};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, swept(320, 200, yuv420)}};
  const int64_t before = FrameRenderer::layersGradedInPlanes(), reduced = FrameRenderer::sourcesReadReduced();
  const CompositorOutcome ours = composedAs(true, layers, sources, canvas, yuv420);
  EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 1);
  EXPECT_EQ(FrameRenderer::sourcesReadReduced(), reduced + 1);
  FrameRenderer::setGradesInPlanes(false);
  const CompositorOutcome rgb = composedAs(true, layers, sources, canvas, yuv420);
  FrameRenderer::setGradesInPlanes(true);
  ASSERT_TRUE(ours.frame && rgb.frame && ours.frame->isPlanar() && rgb.frame->isPlanar());
  const PlaneDifference d = planeDifference(*ours.frame, *rgb.frame);
  std::printf("viewer, reduced: %d levels at most, %.1f dB\n", d.most(), d.psnr);
  EXPECT_LE(d.most(), 6);
  EXPECT_GE(d.psnr, 50);
}

}  // namespace
}  // namespace tremvalo::testing
