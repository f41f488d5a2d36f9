// A layer's colour grade made in planes of the encoder picture's layout
// against the same grade made as a working picture and composed in RGB:
// each colour effect alone, a four-effect grade, a LUT, curves, a
// vignette on an inset at an odd place, an inset at half its size, a
// 10-bit source into an 8-bit picture; and the effects and sources that
// stay in RGB (a source with alpha, the chroma key, a blur), pixel for
// pixel the RGB picture. The grade run straight over the source's levels
// against the one through working pixels, its wide kernels against its
// plain loop, and what it leaves to the working pixels. Then the viewer's
// frames and the export's, both through the compositor, take the same
// road.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "KernelFixtures.h"
#include "RenderFixtures.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/LevelGrade.h"

namespace tremvalo::testing {
namespace {

constexpr int kW = 192, kH = 108;
const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout deep420{10, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout alpha420{8, 1, 1, true, MatrixCoefficients::bt709, false};
const YuvLayout full444{8, 0, 0, false, MatrixCoefficients::bt709, false};

// Rings, ramps and edges in luma, slow sweeps in chroma (some colours at
// the cube's edges, which the grade pushes past them), at the layout's
// depth; with alpha, a ramp from clear to opaque. `muted`: every colour
// well inside the cube, where a blend in YUV is the blend in RGB. `flat`:
// one chroma over the picture.
VideoFrame textured(int w, int h, const YuvLayout& layout, bool muted = false, bool flat = false) {
  const double lo = muted ? 70 : 20, span = muted ? 90 : 150, chroma = muted ? 15 : 70;
  const double step = std::ldexp(1.0, layout.bitDepth - 8);
  auto at = [step](double v) { return int(std::lround(v * step)); };
  return planarFrame(w, h, layout,
                     {[=](int x, int y) {
                        const double ring = 0.5 + 0.5 * std::sin(std::hypot(x - w / 2.0, y - h / 2.0) / 3.0);
                        const double edge = ((x / 16 + y / 12) % 2) ? 30 : 0;
                        return at(std::clamp(lo + span * ring * (0.4 + 0.6 * x / w) + edge, 16.0, 235.0));
                      },
                      [=](int cx, int cy) {
                        if (flat) return std::pair{at(128 - chroma / 3), at(128 + chroma / 2)};
                        return std::pair{at(128 + chroma * std::sin(cx / 9.0)), at(128 + chroma * std::cos(cy / 7.0 + cx / 23.0))};
                      },
                      [=](int x, int) { return int(std::lround(255.0 * x / (w - 1))); }});
}

Transform box(double x, double y, double w, double h) {
  return {(x + w / 2) / kW, (y + h / 2) / kH, w / kW, h / kH, 0, false, false};
}

Clip graded(std::vector<Effect> effects, const Transform& place = {}) {
  Clip c = layerClip();
  c.effects = std::move(effects);
  c.transform = place;
  return c;
}

struct Exported {
  EncoderPicture picture;
  VideoFrame frame;
};
// How a grade is drawn: in planes, straight over the source's levels where
// the effects allow (what the program does), in planes through working
// pixels, or as a working picture composed in RGB.
enum class Road { levels, planes, rgb };
// The layers drawn into a 4:2:0 encoder picture (8-bit unless `into`
// says) by a new renderer, as export draws them, on `road`.
Exported exported(const std::vector<LayerPlan>& layers, const std::unordered_map<int32_t, VideoFrame>& sources,
                  Road road, const YuvLayout& into = yuv420) {
  FrameRenderer::setGradesInPlanes(road != Road::rgb);
  FrameRenderer::setGradesFromLevels(road == Road::levels);
  FrameRenderer renderer;
  RenderContext shape;
  shape.renderSize = SizeF{double(kW), double(kH)};
  shape.encoderLayout = into;
  shape.encoderPool = nullptr;
  Exported e{shape.newEncoderPicture(), {}};
  renderer.compositeOverBlack(layers, e.picture, 0, [&](int32_t id) { return &sources.at(id); }, false);
  FrameRenderer::setGradesInPlanes(true);
  FrameRenderer::setGradesFromLevels(true);
  e.frame = e.picture.frame({}, {});
  return e;
}
Exported exported(const std::vector<LayerPlan>& layers, const std::unordered_map<int32_t, VideoFrame>& sources,
                  bool inPlanes) {
  return exported(layers, sources, inPlanes ? Road::levels : Road::rgb);
}

// The largest difference of luma and of chroma in levels (of 8 bits, of
// 10 where both frames are deeper), and the PSNR over every sample.
struct Difference {
  int luma = 0, chroma = 0;
  double psnr = INFINITY;
};
Difference difference(const VideoFrame& a, const VideoFrame& b) {
  Difference d;
  double squares = 0;
  int64_t n = 0;
  const bool deep = a.yuv->bitDepth > 8;
  const double top = deep ? 1023 : 255;
  auto sample = [deep](const VideoFrame& f, int p, int y, int x) {
    return deep ? int(f.planeRow<uint16_t>(p, y)[x]) : int(f.planeRow<uint8_t>(p, y)[x]);
  };
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p == 0 ? kH : kH / 2); ++y)
      for (int x = 0; x < (p == 0 ? kW : kW / 2); ++x, ++n) {
        const int e = std::abs(sample(a, p, y, x) - sample(b, p, y, x));
        (p == 0 ? d.luma : d.chroma) = std::max(p == 0 ? d.luma : d.chroma, e);
        squares += double(e) * e;
      }
  if (squares > 0) d.psnr = 10 * std::log10(top * top / (squares / double(n)));
  return d;
}

bool samePlanes(const VideoFrame& a, const VideoFrame& b) {
  const Difference d = difference(a, b);
  return d.luma == 0 && d.chroma == 0;
}

TEST(RenderGrade, AGradeMadeInPlanesIsTheOneComposedInRgbToALevel) {
  const std::string lut = warmLut();
  const std::vector<Effect> fourEffects = {effectOf("color.exposure", {{"ev", 0.3}}),
                                           effectOf("color.contrast", {{"amount", 1.15}}),
                                           effectOf("color.saturation", {{"amount", 1.2}}),
                                           effectOf("stylize.vignette", {{"amount", -0.5}})};
  const SizeF full{double(kW), double(kH)}, small{64, 36};
  // An ungraded inset at 70 % over the graded movie (blended in YUV on
  // one road, composed in RGB on the other: its colours muted, so that
  // only the grade's roads differ), or the graded inset over a plain
  // movie.
  Clip inset = layerClip();
  inset.transform = box(100, 40, 64, 36);
  inset.opacity = 0.7;
  struct Case {
    const char* what;
    std::vector<LayerPlan> layers;
    YuvLayout movie = yuv420;
    // Where the roads differ: the graded colour rounded to the planes'
    // levels before the inset is blended over it or it is sampled, and
    // clamped to the cube there (a strong warm shift leaves it). Measured
    // 0 to 1 level of luma, 1 of chroma (3 with the warm shift), 62 to 71 dB.
    int luma = 1, chroma = 2;
    double psnr = 60;
  };
  Clip blurredGrade = graded(fourEffects);
  blurredGrade.blurRegions = std::vector<BlurRegion>{BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.1, 0.4, 0.3, 0.4})};
  auto over = [&](Clip movie) {
    return std::vector<LayerPlan>{trackLayer(1, std::move(movie), full), trackLayer(2, inset, small)};
  };
  Case cases[] = {
      {"exposure", over(graded({effectOf("color.exposure", {{"ev", 0.3}})}))},
      {"contrast", over(graded({effectOf("color.contrast", {{"amount", 1.15}})}))},
      {"saturation", over(graded({effectOf("color.saturation", {{"amount", 1.2}})}))},
      {"temperature and tint", over(graded({effectOf("color.temperature", {{"temperature", 4200}, {"tint", 12}})})),
       yuv420, 1, 3},
      {"vignette", over(graded({effectOf("stylize.vignette", {{"amount", -0.6}, {"roundness", -0.5}})}))},
      {"four-effect grade", over(graded(fourEffects))},
      {"LUT", over(graded({effectOf("color.lut", {{"intensity", 0.8}}, {{"path", lut}})}))},
      {"curves", over(graded({effectOf("color.curves", {}, {{"curve", curveText()}})}))},
      {"10-bit movie into 8 bits", over(graded(fourEffects)), deep420},
      {"a privacy blur over the grade", over(blurredGrade)},
      {"vignette on an inset at an odd place",
       {trackLayer(1, layerClip(), full),
        trackLayer(2, graded({effectOf("stylize.vignette", {{"amount", -0.7}})}, box(31, 21, 64, 36)), small)}},
      {"graded inset at half its size",
       {trackLayer(1, layerClip(), full),
        trackLayer(3, graded(fourEffects, box(48, 28, kW / 2, kH / 2)), full)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unordered_map<int32_t, VideoFrame> sources{
        {1, textured(kW, kH, c.movie, true)}, {2, textured(64, 36, yuv420, true)}, {3, textured(kW, kH, yuv420, true)}};
    const int64_t before = FrameRenderer::layersGradedInPlanes();
    const Exported ours = exported(c.layers, sources, Road::planes);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 1) << "graded in planes";
    const Exported rgb = exported(c.layers, sources, false);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 1) << "the reference graded in RGB";
    const Difference d = difference(ours.frame, rgb.frame);
    std::printf("%s: luma %d, chroma %d levels at most, %.1f dB\n", c.what, d.luma, d.chroma, d.psnr);
    EXPECT_LE(d.luma, c.luma);
    EXPECT_LE(d.chroma, c.chroma);
    EXPECT_GE(d.psnr, c.psnr);
    // The grade did change the picture.
    const Exported plain = exported({trackLayer(1, layerClip(), full), trackLayer(2, inset, small)}, sources, true);
    EXPECT_FALSE(samePlanes(ours.frame, plain.frame));
  }
  std::filesystem::remove(lut);
}

// Alone over the canvas, the movie graded in planes through working
// pixels has the samples of the graded working picture stored, bit for
// bit: the same conversion, the same effects, the same store. So does a
// grade the levels pass leaves to that road (curves).
TEST(RenderGrade, AGradedMovieAloneIsTheRgbGradeStoredExactly) {
  const SizeF full{double(kW), double(kH)};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420)}};
  const std::vector<LayerPlan> layers{trackLayer(
      1, graded({effectOf("color.exposure", {{"ev", 0.4}}), effectOf("stylize.vignette", {{"amount", -0.5}})}), full)};
  EXPECT_TRUE(samePlanes(exported(layers, sources, Road::planes).frame, exported(layers, sources, Road::rgb).frame));
  const std::vector<LayerPlan> withCurves{trackLayer(
      1, graded({effectOf("color.exposure", {{"ev", 0.4}}), effectOf("color.curves", {}, {{"curve", curveText()}})}),
      full)};
  const int64_t before = FrameRenderer::layersGradedFromLevels();
  EXPECT_TRUE(
      samePlanes(exported(withCurves, sources, Road::levels).frame, exported(withCurves, sources, Road::rgb).frame));
  EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before) << "curves are graded through working pixels";
}

// The grade straight over the source's levels against the same grade
// through working pixels, the layer alone over the canvas so that only the
// grade's roads differ: the tone table's steps, floats rounded once to
// levels, and the block's own chroma sample where the float road
// upsamples chroma (each block's chroma is the mean of four graded
// pixels either way). Sources with colours pushed out of the cube.
TEST(RenderGrade, AGradeStraightOverLevelsIsTheGradeThroughWorkingPixelsToAFewLevels) {
  const SizeF full{double(kW), double(kH)};
  const std::string lut = warmLut();
  const std::vector<Effect> fourEffects = {effectOf("color.exposure", {{"ev", 0.3}}),
                                           effectOf("color.contrast", {{"amount", 1.15}}),
                                           effectOf("color.saturation", {{"amount", 1.2}}),
                                           effectOf("stylize.vignette", {{"amount", -0.5}})};
  struct Case {
    const char* what;
    std::vector<LayerPlan> layers;
    YuvLayout movie = yuv420, into = yuv420;
    // Under chroma sweeps, in 8-bit levels (four times as many of 10
    // bits). Measured: 1 to 3 of luma, 1 to 3 of chroma, 51 to 67 dB. Under
    // flat chroma, where only the table and the rounding differ: 0 or 1
    // level, 73 dB and more.
    int luma = 3, chroma = 3;
    double psnr = 50;
  };
  auto alone = [&](std::vector<Effect> effects) {
    return std::vector<LayerPlan>{trackLayer(1, graded(std::move(effects)), full)};
  };
  const Case cases[] = {
      {"exposure", alone({effectOf("color.exposure", {{"ev", 0.3}})})},
      {"exposure down", alone({effectOf("color.exposure", {{"ev", -1.2}})})},
      {"contrast", alone({effectOf("color.contrast", {{"amount", 1.4}})})},
      {"saturation", alone({effectOf("color.saturation", {{"amount", 1.8}})})},
      {"temperature and tint", alone({effectOf("color.temperature", {{"temperature", 4200}, {"tint", 12}})})},
      {"highlights and shadows", alone({effectOf("color.highlightsShadows", {{"highlights", -0.6}, {"shadows", 0.5}})})},
      {"blacks and whites", alone({effectOf("color.blacksWhites", {{"blacks", 0.2}, {"whites", -0.3}})})},
      {"vignette, lightening and squarer", alone({effectOf("stylize.vignette", {{"amount", 0.6}, {"roundness", -0.5}})})},
      {"four-effect grade", alone(fourEffects)},
      {"tones after a channel mix",
       alone({effectOf("color.saturation", {{"amount", 0.6}}), effectOf("color.contrast", {{"amount", 1.3}}),
              effectOf("color.temperature", {{"temperature", 8000}}), effectOf("color.blacksWhites", {{"whites", 0.2}})})},
      {"LUT after exposure", alone({effectOf("color.exposure", {{"ev", 0.3}}),
                                    effectOf("color.lut", {{"intensity", 0.8}}, {{"path", lut}})})},
      {"exposure after a channel mix", alone({effectOf("color.saturation", {{"amount", 1.3}}),
                                              effectOf("color.exposure", {{"ev", -0.4}})})},
      {"10-bit movie into 8 bits", alone(fourEffects), deep420},
      {"4:4:4 movie (a viewer's reduced source)", alone(fourEffects), full444},
      {"10-bit movie into 10 bits", alone(fourEffects), deep420, deep420},
      {"vignette on an inset at an odd place",
       {trackLayer(1, layerClip(), full),
        trackLayer(2, graded({effectOf("stylize.vignette", {{"amount", -0.7}})}, box(31, 21, 64, 36)),
                   SizeF{64, 36})}},
  };
  for (const Case& c : cases)
    for (const bool flat : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (flat ? ", flat chroma" : ", chroma sweeps"));
      const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, c.movie, false, flat)},
                                                            {2, textured(64, 36, yuv420, false, flat)}};
      const int64_t before = FrameRenderer::layersGradedFromLevels();
      const Exported ours = exported(c.layers, sources, Road::levels, c.into);
      EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before + 1) << "graded straight over levels";
      const Exported planes = exported(c.layers, sources, Road::planes, c.into);
      EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before + 1) << "the reference through working pixels";
      const Difference d = difference(ours.frame, planes.frame);
      std::printf("%s%s: luma %d, chroma %d levels at most, %.1f dB\n", c.what, flat ? ", flat chroma" : "", d.luma,
                  d.chroma, d.psnr);
      const int scale = c.into.bitDepth > 8 ? 4 : 1;
      EXPECT_LE(d.luma, flat ? scale : c.luma * scale);
      EXPECT_LE(d.chroma, flat ? scale : c.chroma * scale);
      EXPECT_GE(d.psnr, flat ? 55 : c.psnr);
    }
  std::filesystem::remove(lut);
}

// The wide kernels give the plain loop's levels, to the bit: rows of 8,
// 14 and 190 pixels (one group, one overlapping, many), the table, the
// steps after it and a vignette's shade.
TEST(RenderGrade, TheLevelsPassWideIsItsPlainLoop) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  const std::vector<Effect> grade = {effectOf("color.exposure", {{"ev", 0.5}}),
                                     effectOf("color.saturation", {{"amount", 1.3}}),
                                     effectOf("color.highlightsShadows", {{"highlights", 0.4}, {"shadows", -0.3}}),
                                     effectOf("stylize.vignette", {{"amount", -0.6}})};
  for (const int w : {8, 14, 190})
    for (const YuvLayout& movie : {yuv420, deep420}) {
      SCOPED_TRACE(w);
      const SizeF size{double(w), 36};
      const std::vector<LayerPlan> layers{trackLayer(1, graded(grade), size)};
      const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(w, 36, movie)}};
      auto draw = [&] {
        FrameRenderer renderer;
        RenderContext shape;
        shape.renderSize = size;
        shape.encoderLayout = yuv420;
        shape.encoderPool = nullptr;
        EncoderPicture picture = shape.newEncoderPicture();
        renderer.compositeOverBlack(layers, picture, 0, [&](int32_t id) { return &sources.at(id); }, false);
        return picture;
      };
      const int64_t before = FrameRenderer::layersGradedFromLevels();
      const EncoderPicture wide = draw();
      setWideKernelsEnabled(false);
      const EncoderPicture plain = draw();
      setWideKernelsEnabled(true);
      EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before + 2);
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p == 0 ? 36 : 18); ++y)
          EXPECT_EQ(0, std::memcmp(wide.planes[p] + wide.strides[p] * y, plain.planes[p] + plain.strides[p] * y,
                                   size_t(p == 0 ? w : w / 2)))
              << "plane " << p << " row " << y;
    }
}

// Chroma at luma's resolution and an odd height: the last row graded
// alone, every sample written, the wide kernels giving the plain loop's.
TEST(RenderGrade, TheLevelsPassTakesFullChromaAndAnOddLastRow) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  const int w = 22, h = 17;
  const std::vector<ResolvedEffect> effects =
      resolveEffects({effectOf("color.exposure", {{"ev", 0.4}}), effectOf("color.saturation", {{"amount", 1.4}}),
                      effectOf("stylize.vignette", {{"amount", -0.8}, {"midpoint", 0}})},
                     0);
  const std::optional<LevelGrade> grade = LevelGrade::make(effects, PixelRect{0, 0, w, h}, w);
  ASSERT_TRUE(grade);
  ASSERT_TRUE(LevelGrade::takes(full444, full444));
  EXPECT_FALSE(LevelGrade::takes(full444, yuv420)) << "chroma is not resampled";
  EXPECT_FALSE(LevelGrade::takes(alpha420, yuv420));
  const VideoFrame source = textured(w, h, full444);
  auto draw = [&] {
    RenderContext shape;
    shape.renderSize = SizeF{double(w), double(h)};
    shape.encoderLayout = full444;
    shape.encoderPool = nullptr;
    EncoderPicture picture = shape.newEncoderPicture();
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < h; ++y) std::memset(picture.planes[p] + picture.strides[p] * y, 0, size_t(w));
    grade->run(source, picture);
    return picture;
  };
  const EncoderPicture wide = draw();
  setWideKernelsEnabled(false);
  const EncoderPicture plain = draw();
  setWideKernelsEnabled(true);
  ASSERT_EQ(wide.height, h);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(0, std::memcmp(wide.planes[p] + wide.strides[p] * y, plain.planes[p] + plain.strides[p] * y, size_t(w)))
          << "plane " << p << " row " << y;
      EXPECT_NE(0, wide.planes[p][wide.strides[p] * y + w - 1]) << "plane " << p << " row " << y << " written";
    }
}

// What planes cannot hold stays in RGB: a source with alpha (the layer is
// part transparent), an effect that makes alpha (the chroma key) or reads
// neighbours (a blur). Those pictures are the RGB road's, every sample.
TEST(RenderGrade, WhatPlanesCannotHoldIsComposedInRgb) {
  const SizeF full{double(kW), double(kH)};
  struct Case {
    const char* what;
    Clip clip;
    YuvLayout layout = yuv420;
  };
  const Case cases[] = {
      {"a source with alpha", graded({effectOf("color.exposure", {{"ev", 0.3}})}), alpha420},
      {"chroma key", graded({effectOf("key.chroma", {{"tolerance", 0.3}})})},
      {"gaussian blur after exposure",
       graded({effectOf("color.exposure", {{"ev", 0.3}}), effectOf("blur.gaussian", {{"radius", 4}})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LayerPlan> layers{trackLayer(1, layerClip(), full), trackLayer(2, c.clip, full)};
    const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420)}, {2, textured(kW, kH, c.layout)}};
    const int64_t before = FrameRenderer::layersGradedInPlanes(), direct = FrameRenderer::layersGradedFromLevels();
    const Exported ours = exported(layers, sources, true);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before);
    EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), direct);
    EXPECT_TRUE(samePlanes(ours.frame, exported(layers, sources, false).frame));
  }
}

// Through the compositor: the viewer's planar frame and the export's
// encoder picture of one graded picture both grade in planes, and at the
// timeline's own size they are the same picture.
TEST(RenderGrade, TheViewerAndTheExportGradeOnTheSameRoad) {
  const SizeF full{double(kW), double(kH)};
  Clip inset = layerClip();
  inset.transform = box(100, 40, 64, 36);
  inset.opacity = 0.7;
  const std::vector<LayerPlan> layers{
      trackLayer(1, graded({effectOf("color.exposure", {{"ev", 0.3}}), effectOf("color.saturation", {{"amount", 1.2}}),
                            effectOf("stylize.vignette", {{"amount", -0.5}})}),
                 full),
      trackLayer(2, inset, SizeF{64, 36})};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420)}, {2, textured(64, 36, yuv420)}};
  auto compose = [&](bool viewer) { return composedAs(viewer, layers, sources, full, yuv420); };
  const int64_t before = FrameRenderer::layersGradedInPlanes(), direct = FrameRenderer::layersGradedFromLevels();
  const CompositorOutcome shown = compose(true);
  EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 1);
  const CompositorOutcome written = compose(false);
  EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 2);
  EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), direct + 2) << "both straight over the levels";
  ASSERT_TRUE(shown.frame && written.frame);
  ASSERT_TRUE(shown.frame->isPlanar() && written.frame->isPlanar());
  EXPECT_TRUE(samePlanes(*shown.frame, *written.frame));
}

}  // namespace
}  // namespace tremvalo::testing
