// A layer's colour grade made in planes of the encoder picture's layout
// against the same grade made as a working picture and composed in RGB:
// each colour effect alone, a four-effect grade, a LUT, curves, a
// vignette on an inset at an odd place, an inset at half its size, a
// 10-bit source into an 8-bit picture; and the effects and sources that
// stay in RGB (a source with alpha, the chroma key, a colour effect after
// a blur), pixel for pixel the RGB picture. The gaussian blur, the
// sharpening and the motion blur run over the planes against the same
// filters through working pixels. The grade run straight over the source's levels
// against the one through working pixels, its wide kernels against its
// plain loop, and what it leaves to the working pixels. Then the viewer's
// frames and the export's, both through the compositor, take the same
// road.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "KernelFixtures.h"
#include "RenderFixtures.h"
#include "core/models/HueCurves.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/LevelGrade.h"

namespace tremvalo::testing {
namespace {

constexpr int kW = 192, kH = 108;
const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout deep420{10, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout alpha420{8, 1, 1, true, MatrixCoefficients::bt709, false};
const YuvLayout full444{8, 0, 0, false, MatrixCoefficients::bt709, false};
const YuvLayout yuv422{8, 1, 0, false, MatrixCoefficients::bt709, false};
const YuvLayout deep422{10, 1, 0, false, MatrixCoefficients::bt709, false};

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

// Hue curves that turn, saturate and lighten some hues and not others, as
// the effect stores them; or with only the saturation curve moved (as the
// effects matrix moves it), or only the lightness one (the pass keeps a
// hue no curve turns without making the colour again).
enum class HueCurve { all, saturation, lightness };
std::string hueCurveText(HueCurve which = HueCurve::all) {
  HueCurves c;
  c.hueVsHue = c.hueVsSat = c.hueVsLum = HueCurves::defaultPoints();
  if (which == HueCurve::all) c.hueVsHue[1].y = 0.62;
  if (which != HueCurve::lightness) c.hueVsSat[2].y = 0.8, c.hueVsSat[4].y = 0.3;
  if (which != HueCurve::saturation) c.hueVsLum[3].y = 0.65;
  std::vector<Effect> list;
  c.upsert(list);
  return *list.front().params.at(std::string(HueCurves::kParamKey)).string;
}

const std::map<std::string, double> wheelSettings = {{"lift_x", 0.1},  {"lift_y", -0.05}, {"lift_m", 0.04},
                                                     {"gamma_x", -0.2}, {"gamma_m", 1.2},  {"gain_y", 0.3},
                                                     {"gain_m", 1.1}};

Transform box(double x, double y, double w, double h) {
  return {(x + w / 2) / kW, (y + h / 2) / kH, w / kW, h / kH, 0, false, false};
}

Clip graded(std::vector<Effect> effects, const Transform& place = {}) {
  Clip c = layerClip();
  c.effects = std::move(effects);
  c.transform = place;
  return c;
}

// A case of the filter tables: a movie of w × h with its effects, read
// from `movie`'s layout into `into`'s, through `crop`.
struct FilterCase {
  const char* what;
  int w, h;
  std::vector<Effect> effects;
  YuvLayout movie = yuv420, into = yuv420;
  Crop crop{};
  // The least PSNR at the cube's faces, dB, where a table checks them.
  // After exposure the planes hold its colours clamped into the cube,
  // where the working pixels carry them past it into clarity (12 levels
  // at most).
  double faces = 45;
};
const Crop oddCrop{0.13, 0.07, 0.21, 0.11};

// One graded movie, cropped, alone on a canvas of its own size.
std::vector<LayerPlan> croppedAlone(std::vector<Effect> effects, const Crop& crop, const SizeF& size) {
  Clip clip = graded(std::move(effects));
  clip.crop = crop;
  return {trackLayer(1, clip, size)};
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
                  Road road, const YuvLayout& into = yuv420, int64_t frame = 0,
                  SizeF size = SizeF{double(kW), double(kH)}) {
  FrameRenderer::setGradesInPlanes(road != Road::rgb);
  FrameRenderer::setGradesFromLevels(road == Road::levels);
  FrameRenderer renderer;
  RenderContext shape;
  shape.renderSize = size;
  shape.encoderLayout = into;
  shape.encoderPool = nullptr;
  Exported e{shape.newEncoderPicture(), {}};
  renderer.compositeOverBlack(layers, e.picture, frame, [&](int32_t id) { return &sources.at(id); }, false);
  FrameRenderer::setGradesInPlanes(true);
  FrameRenderer::setGradesFromLevels(true);
  e.frame = e.picture.frame({}, {});
  return e;
}
Exported exported(const std::vector<LayerPlan>& layers, const std::unordered_map<int32_t, VideoFrame>& sources,
                  bool inPlanes) {
  return exported(layers, sources, inPlanes ? Road::levels : Road::rgb);
}

bool samePlanes(const VideoFrame& a, const VideoFrame& b) {
  const PlaneDifference d = planeDifference(a, b);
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
    const PlaneDifference d = planeDifference(ours.frame, rgb.frame);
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
// grade the levels pass leaves to that road (grain, a second vignette).
TEST(RenderGrade, AGradedMovieAloneIsTheRgbGradeStoredExactly) {
  const SizeF full{double(kW), double(kH)};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420)}};
  const std::vector<LayerPlan> layers{trackLayer(
      1, graded({effectOf("color.exposure", {{"ev", 0.4}}), effectOf("stylize.vignette", {{"amount", -0.5}})}), full)};
  EXPECT_TRUE(samePlanes(exported(layers, sources, Road::planes).frame, exported(layers, sources, Road::rgb).frame));
  const std::vector<Effect> refused[] = {
      {effectOf("color.vibrance", {{"amount", 0.4}}), effectOf("stylize.grain", {{"amount", 0.3}})},
      {effectOf("stylize.vignette", {{"amount", -0.5}}), effectOf("color.hueCurves", {}, {{"curves", hueCurveText()}}),
       effectOf("stylize.vignette", {{"amount", 0.3}, {"midpoint", 0.2}})}};
  for (const std::vector<Effect>& grade : refused) {
    SCOPED_TRACE(grade.back().type);
    const std::vector<LayerPlan> left{trackLayer(1, graded(grade), full)};
    const int64_t before = FrameRenderer::layersGradedFromLevels();
    EXPECT_TRUE(samePlanes(exported(left, sources, Road::levels).frame, exported(left, sources, Road::rgb).frame));
    EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before) << "graded through working pixels";
  }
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
    // bits). Measured: 1 to 4 of luma, 1 to 3 of chroma, 51 to 67 dB. Under
    // flat chroma, where only the tables and the rounding differ: 0 or 1
    // level, 63 dB and more.
    int luma = 3, chroma = 3;
    double psnr = 50;
    // Colours well inside the cube (the hue curves' cases: see below).
    bool muted = false;
  };
  auto alone = [&](std::vector<Effect> effects) {
    return std::vector<LayerPlan>{trackLayer(1, graded(std::move(effects)), full)};
  };
  const std::string hueText = hueCurveText();
  std::vector<Effect> withVibrance = fourEffects;
  withVibrance.push_back(effectOf("color.vibrance", {{"amount", 0.5}}));
  const std::vector<Effect> everything = {
      effectOf("color.exposure", {{"ev", 0.3}}),         effectOf("color.curves", {}, {{"curve", curveText()}}),
      effectOf("color.saturation", {{"amount", 1.2}}),  effectOf("color.vibrance", {{"amount", 0.4}}),
      effectOf("color.hueCurves", {}, {{"curves", hueText}}), effectOf("color.wheels", wheelSettings),
      effectOf("color.lut", {{"intensity", 0.7}}, {{"path", lut}}), effectOf("stylize.vignette", {{"amount", -0.4}})};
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
      {"4:2:2 movie", alone(fourEffects), yuv422},
      {"10-bit 4:2:2 movie, every newly held effect", alone(everything), deep422, yuv420, 3, 3, 50, true},
      {"vibrance", alone({effectOf("color.vibrance", {{"amount", 0.6}})})},
      {"vibrance down", alone({effectOf("color.vibrance", {{"amount", -0.5}})})},
      {"colour wheels", alone({effectOf("color.wheels", wheelSettings)})},
      {"curves", alone({effectOf("color.curves", {}, {{"curve", curveText()}})})},
      {"hue curves", alone({effectOf("color.hueCurves", {}, {{"curves", hueText}})}), yuv420, yuv420, 3, 3, 50, true},
      // Saturated and clipped colours: next to the greys and the cube's
      // faces a level of chroma moves the curves' saturation and lightness
      // far, so the block's own chroma sample against the upsampled one
      // shows. Flat chroma gives the same levels. Measured 22 of luma, 6 of
      // chroma, 47.4 dB.
      {"hue curves over saturated colours", alone({effectOf("color.hueCurves", {}, {{"curves", hueText}})}), yuv420,
       yuv420, 24, 8, 46},
      {"hue curves, saturation alone",
       alone({effectOf("color.hueCurves", {}, {{"curves", hueCurveText(HueCurve::saturation)}})}), yuv420, yuv420, 3,
       3, 50, true},
      {"hue curves, lightness alone, over saturated colours",
       alone({effectOf("color.hueCurves", {}, {{"curves", hueCurveText(HueCurve::lightness)}})}), yuv420, yuv420, 24,
       8, 46},
      {"LUT", alone({effectOf("color.lut", {{"intensity", 1}}, {{"path", lut}})})},
      {"vibrance after the four-effect grade", alone(withVibrance)},
      {"wheels and curves after a channel mix",
       alone({effectOf("color.saturation", {{"amount", 1.3}}), effectOf("color.wheels", wheelSettings),
              effectOf("color.curves", {}, {{"curve", curveText()}})})},
      // Past 1 the curves' saturation takes a denominator at or below 0
      // (such pixels are left): the same steepness. Measured 19 of luma, 6
      // of chroma, 54.7 dB.
      {"hue curves over whites pushed past 1",
       alone({effectOf("color.exposure", {{"ev", 0.5}}), effectOf("color.contrast", {{"amount", 1.3}}),
              effectOf("color.hueCurves", {}, {{"curves", hueText}})}),
       yuv420, yuv420, 21, 7, 53, true},
      {"every newly held effect stacked", alone(everything), yuv420, yuv420, 3, 3, 50, true},
      {"10-bit vibrance and hue curves into 10 bits",
       alone({effectOf("color.vibrance", {{"amount", 0.6}}), effectOf("color.hueCurves", {}, {{"curves", hueText}})}),
       deep420, deep420, 3, 3, 50, true},
      {"10-bit stack into 8 bits", alone(everything), deep420, yuv420, 3, 3, 50, true},
      {"vignette on an inset at an odd place",
       {trackLayer(1, layerClip(), full),
        trackLayer(2, graded({effectOf("stylize.vignette", {{"amount", -0.7}})}, box(31, 21, 64, 36)),
                   SizeF{64, 36})}},
  };
  for (const Case& c : cases)
    for (const bool flat : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (flat ? ", flat chroma" : ", chroma sweeps"));
      const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, c.movie, c.muted, flat)},
                                                            {2, textured(64, 36, yuv420, c.muted, flat)}};
      const int64_t before = FrameRenderer::layersGradedFromLevels();
      const Exported ours = exported(c.layers, sources, Road::levels, c.into);
      EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before + 1) << "graded straight over levels";
      const Exported planes = exported(c.layers, sources, Road::planes, c.into);
      EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before + 1) << "the reference through working pixels";
      const PlaneDifference d = planeDifference(ours.frame, planes.frame);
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
// 14, 190 and 530 pixels (one group, one overlapping, many, a second chunk
// of 18), into 8 and 10 bits, the table, the steps after it and a
// vignette's shade.
TEST(RenderGrade, TheLevelsPassWideIsItsPlainLoop) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  const std::string lut = warmLut();
  const std::vector<Effect> grades[] = {
      {effectOf("color.exposure", {{"ev", 0.5}}), effectOf("color.saturation", {{"amount", 1.3}}),
       effectOf("color.highlightsShadows", {{"highlights", 0.4}, {"shadows", -0.3}}),
       effectOf("stylize.vignette", {{"amount", -0.6}})},
      // Vibrance, hue curves, wheels after a mix (channel tables over
      // their range) and a LUT.
      {effectOf("color.vibrance", {{"amount", 0.7}}), effectOf("color.hueCurves", {}, {{"curves", hueCurveText()}}),
       effectOf("color.saturation", {{"amount", 1.3}}), effectOf("color.wheels", wheelSettings),
       effectOf("color.lut", {{"intensity", 0.8}}, {{"path", lut}})},
      // Hue curves that turn no hue, after an exposure pushed past 1.
      {effectOf("color.exposure", {{"ev", 0.6}}),
       effectOf("color.hueCurves", {}, {{"curves", hueCurveText(HueCurve::saturation)}}),
       effectOf("color.hueCurves", {}, {{"curves", hueCurveText(HueCurve::lightness)}})}};
  for (const std::vector<Effect>& grade : grades)
  for (const int w : {8, 14, 190, 530})
    for (const YuvLayout& movie : {yuv420, deep420})
    for (const YuvLayout& into : {yuv420, deep420}) {
      SCOPED_TRACE(std::to_string(w) + " " + grade.front().type + (into.bitDepth > 8 ? " into 10 bits" : ""));
      const SizeF size{double(w), 36};
      const std::vector<LayerPlan> layers{trackLayer(1, graded(grade), size)};
      const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(w, 36, movie)}};
      auto draw = [&] {
        FrameRenderer renderer;
        RenderContext shape;
        shape.renderSize = size;
        shape.encoderLayout = into;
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
                                   size_t(p == 0 ? w : w / 2) * (into.bitDepth > 8 ? 2 : 1)))
              << "plane " << p << " row " << y;
    }
  std::filesystem::remove(lut);
}

// A keyframed setting: each frame's tables are that frame's, the pass
// against the road through working pixels at each of them. Measured: 1
// level, 61 to 64 dB under flat chroma; under sweeps 2 to 4 levels (the
// most at a gain of 1.4 after saturation and vibrance, which spread the
// chroma sample's difference), 49.7 to 56.5 dB.
TEST(RenderGrade, TheLevelsPassFollowsAnAnimatedSetting) {
  const SizeF full{double(kW), double(kH)};
  Effect vibrance = effectOf("color.vibrance");
  vibrance.params["amount"].track =
      KeyframeTrack<double>{{{0, -0.6, Interpolation::linear}, {20, 0.8, Interpolation::linear}}};
  Effect wheels = effectOf("color.wheels", wheelSettings);
  wheels.params["gain_m"].track =
      KeyframeTrack<double>{{{0, 0.7, Interpolation::linear}, {20, 1.4, Interpolation::linear}}};
  const std::vector<LayerPlan> layers{
      trackLayer(1, graded({effectOf("color.saturation", {{"amount", 1.2}}), vibrance, wheels}), full)};
  for (const bool flat : {true, false}) {
    const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420, false, flat)}};
    std::optional<Exported> previous;
    for (const int64_t frame : {0, 10, 20}) {
      SCOPED_TRACE(std::to_string(frame) + (flat ? ", flat chroma" : ", chroma sweeps"));
      const int64_t before = FrameRenderer::layersGradedFromLevels();
      Exported ours = exported(layers, sources, Road::levels, yuv420, frame);
      EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), before + 1);
      const PlaneDifference d = planeDifference(ours.frame, exported(layers, sources, Road::planes, yuv420, frame).frame);
      std::printf("frame %d%s: luma %d, chroma %d levels at most, %.1f dB\n", int(frame), flat ? ", flat chroma" : "",
                  d.luma, d.chroma, d.psnr);
      EXPECT_LE(d.luma, flat ? 1 : 4);
      EXPECT_LE(d.chroma, flat ? 1 : 4);
      EXPECT_GE(d.psnr, flat ? 55 : 48);
      if (previous) EXPECT_FALSE(samePlanes(ours.frame, previous->frame)) << "the setting moved the picture";
      previous.emplace(std::move(ours));
    }
  }
}

// Chroma at luma's resolution, or a pair's in each row (4:2:2), and an odd
// height: the last row graded alone, every sample written, the wide
// kernels giving the plain loop's.
TEST(RenderGrade, TheLevelsPassTakesFullChromaAndAnOddLastRow) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  const int w = 22, h = 17;
  const std::vector<ResolvedEffect> effects =
      resolveEffects({effectOf("color.exposure", {{"ev", 0.4}}), effectOf("color.saturation", {{"amount", 1.4}}),
                      effectOf("color.vibrance", {{"amount", 0.5}}),
                      effectOf("stylize.vignette", {{"amount", -0.8}, {"midpoint", 0}})},
                     0);
  const std::optional<LevelGrade> grade = LevelGrade::make(effects, PixelRect{0, 0, w, h}, w);
  ASSERT_TRUE(grade);
  ASSERT_TRUE(LevelGrade::takes(full444, full444));
  ASSERT_TRUE(LevelGrade::takes(yuv422, yuv422));
  EXPECT_FALSE(LevelGrade::takes(full444, yuv420)) << "chroma is not resampled";
  EXPECT_FALSE(LevelGrade::takes(yuv422, yuv420));
  EXPECT_FALSE(LevelGrade::takes(alpha420, yuv420));
  for (const YuvLayout& layout : {full444, yuv422}) {
    SCOPED_TRACE(layout.chromaShiftX ? "4:2:2" : "4:4:4");
    const VideoFrame source = textured(w, h, layout);
    const int cw = w >> layout.chromaShiftX;
    auto draw = [&] {
      RenderContext shape;
      shape.renderSize = SizeF{double(w), double(h)};
      shape.encoderLayout = layout;
      shape.encoderPool = nullptr;
      EncoderPicture picture = shape.newEncoderPicture();
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y) std::memset(picture.planes[p] + picture.strides[p] * y, 0, size_t(p ? cw : w));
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
        const int n = p ? cw : w;
        EXPECT_EQ(0, std::memcmp(wide.planes[p] + wide.strides[p] * y, plain.planes[p] + plain.strides[p] * y, size_t(n)))
            << "plane " << p << " row " << y;
        EXPECT_NE(0, wide.planes[p][wide.strides[p] * y + n - 1]) << "plane " << p << " row " << y << " written";
      }
  }
}

// The pass writes each row's samples and nothing past them: rows whose
// last chunk is not a whole number of eights (or sixteens), wide and
// plain, 8 and 10 bits, each chroma layout.
TEST(RenderGrade, TheLevelsPassWritesNothingPastARow) {
  const int h = 4;
  const std::vector<ResolvedEffect> effects =
      resolveEffects({effectOf("color.vibrance", {{"amount", 0.5}})}, 0);
  for (const int w : {530, 538, 22})
    for (const YuvLayout& layout : {yuv420, deep420, yuv422, full444})
      for (const bool wide : {true, false}) {
        SCOPED_TRACE(std::to_string(w) + " " + std::to_string(layout.bitDepth) + " bits, chroma shift " +
                     std::to_string(layout.chromaShiftX) + std::to_string(layout.chromaShiftY) + (wide ? " wide" : ""));
        const std::optional<LevelGrade> grade = LevelGrade::make(effects, PixelRect{0, 0, w, h}, w);
        ASSERT_TRUE(grade);
        RenderContext shape;
        shape.renderSize = SizeF{double(w), double(h)};
        shape.encoderLayout = layout;
        shape.encoderPool = nullptr;
        EncoderPicture picture = shape.newEncoderPicture();
        const size_t bytes = layout.bitDepth > 8 ? 2 : 1;
        const int cw = w >> layout.chromaShiftX, ch = h >> layout.chromaShiftY;
        for (int p = 0; p < 3; ++p) std::memset(picture.planes[p], 0xA5, size_t(picture.strides[p]) * (p ? ch : h));
        setWideKernelsEnabled(wide && wideKernelsAvailable());
        grade->run(textured(w, h, layout), picture);
        setWideKernelsEnabled(wideKernelsAvailable());
        for (int p = 0; p < 3; ++p)
          for (int y = 0; y < (p ? ch : h); ++y) {
            const uint8_t* row = picture.planes[p] + picture.strides[p] * y;
            const size_t written = size_t(p ? cw : w) * bytes;
            EXPECT_EQ(std::count(row + written, row + picture.strides[p], uint8_t(0xA5)),
                      picture.strides[p] - int64_t(written))
                << "plane " << p << " row " << y;
          }
      }
}

// What planes cannot hold stays in RGB: a source with alpha (the layer is
// part transparent), an effect that makes alpha (the chroma key) or a
// colour effect after a blur. Those
// pictures are the RGB road's, every sample.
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
      {"exposure after a motion blur",
       graded({effectOf("blur.motion", {{"radius", 4}, {"angle", 20}}), effectOf("color.exposure", {{"ev", 0.3}})})},
      {"exposure after a gaussian blur",
       graded({effectOf("blur.gaussian", {{"radius", 4}}), effectOf("color.exposure", {{"ev", 0.3}})})},
      {"a blur of a source with alpha", graded({effectOf("blur.gaussian", {{"radius", 4}})}), alpha420},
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

// The layers drawn on the program's road, which must filter them over the
// planes, by the wide kernels and by the plain loop, to the same bits.
Exported filteredInPlanes(const std::vector<LayerPlan>& layers, const std::unordered_map<int32_t, VideoFrame>& sources,
                          const YuvLayout& into, SizeF size) {
  const int64_t before = FrameRenderer::layersFilteredInPlanes();
  Exported ours = exported(layers, sources, Road::levels, into, 0, size);
  EXPECT_EQ(FrameRenderer::layersFilteredInPlanes(), before + 1) << "filtered over the planes";
  if (wideKernelsAvailable()) {
    setWideKernelsEnabled(false);
    const Exported plain = exported(layers, sources, Road::levels, into, 0, size);
    setWideKernelsEnabled(true);
    EXPECT_TRUE(samePlanes(ours.frame, plain.frame)) << "the wide kernels are the plain loop";
  }
  return ours;
}

// The gaussian blur, the sharpening and the motion blur over a layer's
// planes against the same filters through working pixels, the road every
// filtered layer took before: sides not a multiple of 16 (odd ones with
// chroma at luma's resolution), a radius far larger than the picture, one
// under half a pixel, the motion's longest, its lines level, upright,
// diagonal and between, 8 and 10 bits, a grade before the filters, two
// filters, an odd crop (the filters' edges repeat at its edge). Each is drawn by the wide kernels
// and by the plain loop, to the same bits.
TEST(RenderGrade, FiltersOverPlanesAreTheFiltersThroughWorkingPixels) {
  auto gaussian = [](double r) { return effectOf("blur.gaussian", {{"radius", r}}); };
  auto sharpen = [](double a) { return effectOf("blur.sharpen", {{"amount", a}}); };
  auto motion = [](double r, double angle) { return effectOf("blur.motion", {{"radius", r}, {"angle", angle}}); };
  using Case = FilterCase;
  const Case cases[] = {
      {"gaussian, radius 6, 190 x 106", 190, 106, {gaussian(6)}},
      {"gaussian, radius 1", 62, 34, {gaussian(1)}},
      {"gaussian, radius 60 on 46 x 30", 46, 30, {gaussian(60)}},
      {"gaussian under half a pixel", 62, 34, {gaussian(0.4)}},
      {"gaussian, 10 bits into 10", 190, 106, {gaussian(6)}, deep420, deep420},
      {"gaussian, 10 bits into 8", 190, 106, {gaussian(6)}, deep420, yuv420},
      {"gaussian, chroma at luma's resolution", 94, 54, {gaussian(3)}, full444},
      {"sharpen 0.4", 190, 106, {sharpen(0.4)}},
      {"sharpen 2, 10 bits", 190, 106, {sharpen(2)}, deep420, deep420},
      {"exposure, then gaussian", 94, 54, {effectOf("color.exposure", {{"ev", 0.3}}), gaussian(4)}},
      {"contrast, then sharpen", 94, 54, {effectOf("color.contrast", {{"amount", 1.2}}), sharpen(0.8)}},
      {"gaussian, then sharpen", 94, 54, {gaussian(3), sharpen(1)}},
      {"gaussian in an odd crop", 190, 106, {gaussian(5)}, yuv420, yuv420, oddCrop},
      {"sharpen in an odd crop", 190, 106, {sharpen(1)}, yuv420, yuv420, oddCrop},
      {"motion, radius 10 at 30°, 190 x 106", 190, 106, {motion(10, 30)}},
      {"motion at 0°, 94 x 54", 94, 54, {motion(6, 0)}},
      {"motion at 90°", 94, 54, {motion(6, 90)}},
      {"motion at 45°", 94, 54, {motion(6, 45)}},
      {"motion at -150°", 94, 54, {motion(6, -150)}},
      {"motion at 70°, 93 x 53, chroma at luma's resolution", 93, 53, {motion(5, 70)}, full444},
      {"motion at 20°, 91 x 47, chroma at luma's resolution", 91, 47, {motion(3, 20)}, full444},
      {"motion under a pixel", 62, 34, {motion(0.6, 30)}},
      {"motion, radius 1.2", 62, 34, {motion(1.2, 110)}},
      {"motion at its longest, 190 x 106", 190, 106, {motion(100, 12)}},
      {"motion at its longest on 46 x 30", 46, 30, {motion(100, 60)}},
      {"motion, 10 bits into 10", 190, 106, {motion(8, 135)}, deep420, deep420},
      {"motion, 10 bits into 8", 190, 106, {motion(8, 135)}, deep420, yuv420},
      {"exposure, then motion", 94, 54, {effectOf("color.exposure", {{"ev", 0.3}}), motion(4, 20)}},
      {"motion, then gaussian", 94, 54, {motion(5, -40), gaussian(2)}},
      {"motion in an odd crop", 190, 106, {motion(7, 30)}, yuv420, yuv420, oddCrop},
  };
  for (const Case& c : cases)
    for (const bool muted : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (muted ? ", colours inside the cube" : ", colours at its edges"));
      const SizeF size{double(c.w), double(c.h)};
      const std::vector<LayerPlan> layers = croppedAlone(c.effects, c.crop, size);
      const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(c.w, c.h, c.movie, muted)}};
      const int64_t before = FrameRenderer::layersFilteredInPlanes();
      const Exported ours = filteredInPlanes(layers, sources, c.into, size);
      // Past the cube the working pixels clamp the colours before they are
      // filtered (below).
      if (!muted) continue;
      const Exported rgb = exported(layers, sources, Road::rgb, c.into, 0, size);
      EXPECT_EQ(FrameRenderer::layersFilteredInPlanes(), before + (wideKernelsAvailable() ? 2 : 1))
          << "the reference through working pixels";
      const PlaneDifference d = planeDifference(ours.frame, rgb.frame);
      // Measured: 53 to 83 dB, at most 3 levels of 8 bits (the motion
      // blur 58 to 76 dB, at most 1).
      std::printf("%s: luma %d, chroma %d levels at most, %.1f dB\n", c.what, d.luma, d.chroma, d.psnr);
      EXPECT_GE(d.psnr, 50);
    }
  // Colours past the RGB cube: the working pixels clamp them before a
  // filter (30 dB from the planes on this picture, however small the
  // blur); the planes keep them, as a layer drawn from its planes without
  // effects does. A blur under half a pixel leaves that layer's samples.
  const SizeF size{62, 34};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(62, 34, yuv420)}};
  // Nor does a motion blur of no length.
  for (const Effect& none : {gaussian(0.4), motion(0, 30)})
    EXPECT_TRUE(
        samePlanes(exported({trackLayer(1, graded({none}), size)}, sources, Road::levels, yuv420, 0, size).frame,
                   exported({trackLayer(1, layerClip(), size)}, sources, Road::levels, yuv420, 0, size).frame));
}

// Through the compositor: the viewer's planar frame and the export's
// encoder picture of one graded picture, and of one blurred, sharpened
// and motion-blurred, both take the planes, and at the timeline's own size
// they are the same picture.
TEST(RenderGrade, TheViewerAndTheExportGradeOnTheSameRoad) {
  const SizeF full{double(kW), double(kH)};
  Clip inset = layerClip();
  inset.transform = box(100, 40, 64, 36);
  inset.opacity = 0.7;
  const std::string lut = warmLut();
  const std::vector<Effect> grade = {effectOf("color.exposure", {{"ev", 0.3}}),
                                     effectOf("color.saturation", {{"amount", 1.2}}),
                                     effectOf("stylize.vignette", {{"amount", -0.5}})};
  const std::vector<Effect> filters = {effectOf("blur.gaussian", {{"radius", 5}}),
                                       effectOf("blur.sharpen", {{"amount", 0.6}}),
                                       effectOf("blur.motion", {{"radius", 6}, {"angle", 30}})};
  const LayerPlan gradedInset =
      trackLayer(2, graded({effectOf("color.curves", {}, {{"curve", curveText()}}),
                            effectOf("color.vibrance", {{"amount", 0.4}}),
                            effectOf("color.hueCurves", {}, {{"curves", hueCurveText()}}),
                            effectOf("color.wheels", wheelSettings),
                            effectOf("color.lut", {{"intensity", 0.8}}, {{"path", lut}})},
                           inset.transform),
                 SizeF{64, 36});
  const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420)}, {2, textured(64, 36, yuv420)}};
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filters" : "grade");
    const std::vector<LayerPlan> layers{trackLayer(1, graded(filtered ? filters : grade), full), gradedInset};
    auto compose = [&](bool viewer) { return composedAs(viewer, layers, sources, full, yuv420); };
    const int64_t before = FrameRenderer::layersGradedInPlanes(), direct = FrameRenderer::layersGradedFromLevels(),
                  filteredBefore = FrameRenderer::layersFilteredInPlanes();
    const CompositorOutcome shown = compose(true);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 2);
    const CompositorOutcome written = compose(false);
    EXPECT_EQ(FrameRenderer::layersGradedInPlanes(), before + 4);
    EXPECT_EQ(FrameRenderer::layersGradedFromLevels(), direct + (filtered ? 2 : 4))
        << "the graded layers, both straight over the levels";
    EXPECT_EQ(FrameRenderer::layersFilteredInPlanes(), filteredBefore + (filtered ? 2 : 0))
        << "both filtered over the planes";
    ASSERT_TRUE(shown.frame && written.frame);
    ASSERT_TRUE(shown.frame->isPlanar() && written.frame->isPlanar());
    EXPECT_TRUE(samePlanes(*shown.frame, *written.frame));
  }
  std::filesystem::remove(lut);
}

}  // namespace
}  // namespace tremvalo::testing

namespace tremvalo::testing {
namespace {

// Saturated colours and rings of lightness, every colour inside the RGB
// cube and many on its faces (a channel at 0.03 or 0.97), stored as BT.709
// levels (chroma from each block's mean colour): what clarity and glow push
// past the cube.
VideoFrame nearFaces(int w, int h, const YuvLayout& layout) {
  auto rgb = [=](int x, int y) {
    const double light = 0.5 + 0.4 * std::sin(std::hypot(x - w / 3.0, y - h / 2.0) / 5.0);
    const double hue = x / 17.0 + y / 29.0;
    std::array<double, 3> c;
    for (int k = 0; k < 3; ++k) c[size_t(k)] = std::clamp(light + 0.45 * std::cos(hue + 2.0944 * k), 0.03, 0.97);
    return c;
  };
  const double step = std::ldexp(1.0, layout.bitDepth - 8);
  auto lumaOf = [](const std::array<double, 3>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
  const int sx = layout.chromaShiftX, sy = layout.chromaShiftY;
  return planarFrame(w, h, layout,
                     {[=](int x, int y) { return int(std::lround((16 + 219 * lumaOf(rgb(x, y))) * step)); },
                      [=](int cx, int cy) {
                        std::array<double, 3> mean{};
                        int n = 0;
                        for (int y = cy << sy; y < std::min(h, (cy + 1) << sy); ++y)
                          for (int x = cx << sx; x < std::min(w, (cx + 1) << sx); ++x, ++n)
                            for (int k = 0; k < 3; ++k) mean[size_t(k)] += rgb(x, y)[size_t(k)];
                        for (double& m : mean) m /= n;
                        const double ym = lumaOf(mean);
                        return std::pair{int(std::lround((128 + 224 * (mean[2] - ym) / 1.8556) * step)),
                                         int(std::lround((128 + 224 * (mean[0] - ym) / 1.5748) * step))};
                      },
                      [](int, int) { return 255; }});
}

// Clarity and glow over a layer's planes against the same effects through
// working pixels (both blur at half size): the largest and the least
// settings, sides not a multiple of 8, 10 bits, chroma at luma's
// resolution, an inset smaller than the frame, an odd crop, colours inside
// the RGB cube and at its faces (which the effects push past it, and both
// roads clamp back). Each is drawn by the wide kernels and by the plain
// loop, to the same bits; dehaze and a halo too narrow for the half-size
// blur stay on the working pixels.
TEST(RenderGrade, ClarityAndGlowOverPlanesAreTheEffectsThroughWorkingPixels) {
  auto clarity = [](double a) { return effectOf("detail.clarity", {{"clarity", a}}); };
  auto glow = [](double intensity, double radius, double threshold, double warmth) {
    return effectOf("stylize.glow",
                    {{"intensity", intensity}, {"radius", radius}, {"threshold", threshold}, {"warmth", warmth}});
  };
  using Case = FilterCase;
  const Case cases[] = {
      {"clarity 1, 190 x 106", 190, 106, {clarity(1)}},
      {"clarity -1, 250 x 142", 250, 142, {clarity(-1)}},
      {"clarity 0.5, 10 bits", 190, 106, {clarity(0.5)}, deep420, deep420},
      {"clarity 1, chroma at luma's resolution, 171 x 97", 171, 97, {clarity(1)}, full444},
      {"clarity 1 in an odd crop", 250, 142, {clarity(1)}, yuv420, yuv420, oddCrop},
      {"clarity 0.4 on a 94 x 54 picture", 94, 54, {clarity(0.4)}},
      {"glow 1, radius 20", 190, 106, {glow(1, 20, 0.6, 0)}},
      {"glow 1, radius 100, threshold 0, warmth 1", 190, 106, {glow(1, 100, 0, 1)}},
      {"glow 0.5, radius 6, threshold 0.3, warmth 0.5, 10 bits", 190, 106, {glow(0.5, 6, 0.3, 0.5)}, deep420, deep420},
      {"glow 0.7, chroma at luma's resolution", 171, 97, {glow(0.7, 10, 0.4, 0.3)}, full444},
      {"glow 1 in an odd crop", 250, 142, {glow(1, 12, 0.5, 1)}, yuv420, yuv420, oddCrop},
      {"exposure, clarity, then glow", 190, 106,
       {effectOf("color.exposure", {{"ev", 0.3}}), clarity(0.6), glow(0.6, 16, 0.5, 0.4)},
       yuv420, yuv420, {}, 37},
  };
  for (const Case& c : cases)
    for (const bool muted : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (muted ? ", colours inside the cube" : ", colours at its faces"));
      const SizeF size{double(c.w), double(c.h)};
      const std::vector<LayerPlan> layers = croppedAlone(c.effects, c.crop, size);
      const std::unordered_map<int32_t, VideoFrame> sources{
          {1, muted ? textured(c.w, c.h, c.movie, true) : nearFaces(c.w, c.h, c.movie)}};
      const Exported ours = filteredInPlanes(layers, sources, c.into, size);
      const Exported rgb = exported(layers, sources, Road::rgb, c.into, 0, size);
      const PlaneDifference d = planeDifference(ours.frame, rgb.frame);
      std::printf("%s%s: luma %d, chroma %d levels at most, %.1f dB\n", c.what, muted ? "" : " (faces)", d.luma,
                  d.chroma, d.psnr);
      // Measured: 52 to 76 dB inside the cube, 47 to 62 at its faces.
      EXPECT_GE(d.psnr, muted ? 50 : c.faces);
    }
  // An inset: the layer smaller than the frame, over another.
  {
    const SizeF full{double(kW), double(kH)};
    const std::vector<LayerPlan> layers{
        trackLayer(1, layerClip(), full),
        trackLayer(2, graded({clarity(0.8), glow(0.8, 8, 0.5, 0.5)}, box(37, 21, 120, 70)), SizeF{120, 70})};
    const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420, true)},
                                                          {2, textured(120, 70, yuv420, true)}};
    const int64_t before = FrameRenderer::layersFilteredInPlanes();
    const PlaneDifference d = planeDifference(exported(layers, sources, Road::levels).frame, exported(layers, sources, Road::rgb).frame);
    EXPECT_EQ(FrameRenderer::layersFilteredInPlanes(), before + 1);
    std::printf("an inset: luma %d, chroma %d levels at most, %.1f dB\n", d.luma, d.chroma, d.psnr);
    EXPECT_GE(d.psnr, 50);
  }
  // What the planes leave to the working pixels: the same picture as that
  // road's, every sample.
  for (const std::vector<Effect>& effects :
       {std::vector<Effect>{effectOf("detail.clarity", {{"clarity", 0.5}, {"dehaze", 0.3}})},
        std::vector<Effect>{glow(1, 3, 0.5, 0)}}) {
    const SizeF size{190, 106};
    const std::vector<LayerPlan> layers{trackLayer(1, graded(effects), size)};
    const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(190, 106, yuv420, true)}};
    const int64_t before = FrameRenderer::layersFilteredInPlanes();
    const Exported ours = exported(layers, sources, Road::levels, yuv420, 0, size);
    EXPECT_EQ(FrameRenderer::layersFilteredInPlanes(), before) << effects.front().type;
    EXPECT_TRUE(samePlanes(ours.frame, exported(layers, sources, Road::rgb, yuv420, 0, size).frame));
  }
}

// Through the compositor, clarity and glow on the full-frame base under an
// inset: the viewer's planar frame and the export's encoder picture both
// take the planes, and at the timeline's own size they are one picture.
TEST(RenderGrade, TheViewerAndTheExportDrawClarityAndGlowOnTheSameRoad) {
  const SizeF full{double(kW), double(kH)};
  const std::vector<LayerPlan> layers{
      trackLayer(1,
                 graded({effectOf("detail.clarity", {{"clarity", 0.3}}),
                         effectOf("stylize.glow", {{"intensity", 0.5}, {"radius", 20}, {"threshold", 0.6}})}),
                 full),
      trackLayer(2, graded({}, box(100, 40, 64, 36)), SizeF{64, 36})};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, textured(kW, kH, yuv420)}, {2, textured(64, 36, yuv420)}};
  const int64_t before = FrameRenderer::layersFilteredInPlanes();
  const CompositorOutcome shown = composedAs(true, layers, sources, full, yuv420);
  const CompositorOutcome written = composedAs(false, layers, sources, full, yuv420);
  EXPECT_EQ(FrameRenderer::layersFilteredInPlanes(), before + 2) << "both filtered over the planes";
  ASSERT_TRUE(shown.frame && written.frame);
  ASSERT_TRUE(shown.frame->isPlanar() && written.frame->isPlanar());
  EXPECT_TRUE(samePlanes(*shown.frame, *written.frame));
}

}  // namespace
}  // namespace tremvalo::testing
