// A layer whose effects end in noise reduction, drawn from its planes a
// band of rows at a time, against the same layer through a whole working
// picture composed in RGB: the same samples where the grade before it is
// run on the bands; the layers it does not take keep the working picture;
// the viewer and the export draw it alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KernelFixtures.h"
#include "RenderFixtures.h"
#include "engine/compositing/BandFilters.h"

namespace tremvalo::testing {
namespace {

const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout deep420{10, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout full444{8, 0, 0, false, MatrixCoefficients::bt709, false};

// Flat areas and hard edges under a camera's noise of a few levels, slow
// chroma sweeps, at the layout's depth.
VideoFrame noisy(int w, int h, const YuvLayout& layout) {
  const int step = 1 << (layout.bitDepth - 8);
  auto grain = [](int x, int y, uint32_t salt) {
    const uint32_t v = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ salt;
    return int((v * 2654435761u) >> 28) - 8;  // −8 … 7
  };
  return planarFrame(w, h, layout,
                     {[=](int x, int y) {
                        const int base = ((x / 11 + y / 7) % 2) ? 170 : 60;
                        return std::clamp(base + x % 13 + grain(x, y, 1), 16, 235) * step;
                      },
                      [=](int cx, int cy) {
                        return std::pair{std::clamp(128 + int(40 * std::sin(cx / 5.0)) + grain(cx, cy, 2) / 2, 16, 240) * step,
                                         std::clamp(128 + int(30 * std::cos(cy / 4.0)) + grain(cx, cy, 3) / 2, 16, 240) * step};
                      },
                      [](int, int) { return 0; }});
}

Clip denoised(std::vector<Effect> before, double amount) {
  Clip c = layerClip();
  before.push_back(effectOf("blur.noiseReduction", {{"amount", amount}}));
  c.effects = std::move(before);
  return c;
}

struct Drawn {
  EncoderPicture picture;
  VideoFrame frame;
};
// The layers drawn into an encoder picture of `into` at `size` by a new
// renderer, as export draws them: from planes (what the program does; the
// level pass too where `levels`) or as working pictures composed in RGB.
Drawn drawn(const std::vector<LayerPlan>& layers, const std::unordered_map<int32_t, VideoFrame>& sources, bool planes,
            bool levels, const YuvLayout& into, SizeF size) {
  FrameRenderer::setGradesInPlanes(planes);
  FrameRenderer::setGradesFromLevels(levels);
  FrameRenderer renderer;
  RenderContext shape;
  shape.renderSize = size;
  shape.encoderLayout = into;
  shape.encoderPool = nullptr;
  Drawn d{shape.newEncoderPicture(), {}};
  renderer.compositeOverBlack(layers, d.picture, 0, [&](int32_t id) { return &sources.at(id); }, false);
  FrameRenderer::setGradesInPlanes(true);
  FrameRenderer::setGradesFromLevels(true);
  d.frame = d.picture.frame({}, {});
  return d;
}

// Sides odd and not a multiple of 8 (chroma at luma's resolution for the
// odd ones), the strongest setting and a light one, 10 bits, a grade
// before it (in the program's own configuration: run on each band, not by
// the level pass), a chroma key before it over the black under everything:
// each the working picture's samples, bit for bit. A
// layer smaller than the frame, drawn scaled into it, is within the
// drawing's rounding.
TEST(BandFilters, NoiseReductionOverBandsIsTheWorkingPictureStored) {
  const std::vector<Effect> grade = {effectOf("color.exposure", {{"ev", 0.3}}),
                                     effectOf("stylize.vignette", {{"amount", -0.5}})};
  struct Case {
    const char* what;
    int w, h;
    double amount;
    std::vector<Effect> before{};
    YuvLayout movie = yuv420;
    SizeF frame{};  // the movie's size unless given
  };
  const Case cases[] = {
      {"190 x 106, strongest", 190, 106, 1},
      {"62 x 34, light", 62, 34, 0.3},
      {"37 x 23 at 4:4:4", 37, 23, 1, {}, full444},
      {"10 bits", 94, 54, 0.8, {}, deep420},
      {"a grade before", 94, 54, 0.6, grade},
      {"a chroma key before, over the black", 94, 54, 0.6, {effectOf("key.chroma", {{"tolerance", 0.3}, {"keyHue", 0.9}})}},
      {"a layer smaller than the frame", 94, 54, 1, {}, yuv420, SizeF{192, 108}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SizeF own{double(c.w), double(c.h)};
    const SizeF size = c.frame.width > 0 ? c.frame : own;
    const std::vector<LayerPlan> layers{trackLayer(1, denoised(c.before, c.amount), own)};
    const std::unordered_map<int32_t, VideoFrame> sources{{1, noisy(c.w, c.h, c.movie)}};
    const int64_t before = BandFilters::layersDrawn();
    const Drawn ours = drawn(layers, sources, true, true, c.movie, size);
    EXPECT_EQ(BandFilters::layersDrawn(), before + 1) << "drawn in bands";
    const Drawn rgb = drawn(layers, sources, false, false, c.movie, size);
    EXPECT_EQ(BandFilters::layersDrawn(), before + 1) << "the reference through a working picture";
    const PlaneDifference d = planeDifference(ours.frame, rgb.frame);
    if (c.frame.width > 0) {
      // Scaled into the frame, the filtered planes are sampled as a graded
      // layer's are, the working picture drawn as it is: measured 48.6 dB,
      // 7 levels at most, on this noise.
      EXPECT_GE(d.psnr, 45);
    } else {
      EXPECT_EQ(d.most(), 0) << d.psnr << " dB";
    }
    // And it did filter: the unfiltered layer is further away.
    const Drawn plain = drawn({trackLayer(1, denoised(c.before, 0), own)}, sources, true, true, c.movie, size);
    EXPECT_GT(planeDifference(ours.frame, plain.frame).most(), 2);
  }
}

// What the bands do not take keeps the working picture, sample for sample:
// a crop (the filter's edges at the crop's), an effect after the noise
// reduction, a source with alpha.
TEST(BandFilters, WhatTheBandsDoNotTakeKeepsTheWorkingPicture) {
  const SizeF size{94, 54};
  Clip cropped = denoised({}, 0.8);
  cropped.crop = Crop{0.13, 0.07, 0.21, 0.11};
  Clip then = denoised({}, 0.8);
  then.effects->push_back(effectOf("color.exposure", {{"ev", 0.3}}));
  const YuvLayout alpha420{8, 1, 1, true, MatrixCoefficients::bt709, false};
  const struct {
    const char* what;
    Clip clip;
    YuvLayout movie;
  } cases[] = {{"a crop", cropped, yuv420}, {"exposure after it", then, yuv420},
               {"a source with alpha", denoised({}, 0.8), alpha420}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoFrame movie = noisy(94, 54, c.movie);
    const std::vector<LayerPlan> layers{trackLayer(1, c.clip, size)};
    const std::unordered_map<int32_t, VideoFrame> sources{{1, movie}};
    const int64_t before = BandFilters::layersDrawn();
    const Drawn ours = drawn(layers, sources, true, true, yuv420, size);
    EXPECT_EQ(BandFilters::layersDrawn(), before);
    EXPECT_EQ(planeDifference(ours.frame, drawn(layers, sources, false, false, yuv420, size).frame).most(), 0);
  }
}

// Through the compositor, the viewer's planar frame and the export's
// encoder picture both draw the layer in bands, with a graded inset over
// it: at the timeline's own size, the same picture.
TEST(BandFilters, TheViewerAndTheExportDrawTheSameBands) {
  const SizeF full{192, 108};
  Clip inset = layerClip();
  inset.transform = {0.7, 0.4, 64.0 / 192, 36.0 / 108, 0, false, false};
  inset.effects = std::vector<Effect>{effectOf("color.exposure", {{"ev", 0.4}})};
  const std::vector<LayerPlan> layers{
      trackLayer(1, denoised({effectOf("color.contrast", {{"amount", 1.15}})}, 0.8), full),
      trackLayer(2, inset, SizeF{64, 36})};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, noisy(192, 108, yuv420)}, {2, noisy(64, 36, yuv420)}};
  const int64_t before = BandFilters::layersDrawn();
  const CompositorOutcome shown = composedAs(true, layers, sources, full, yuv420);
  const CompositorOutcome written = composedAs(false, layers, sources, full, yuv420);
  EXPECT_EQ(BandFilters::layersDrawn(), before + 2);
  ASSERT_TRUE(shown.frame && written.frame);
  ASSERT_TRUE(shown.frame->isPlanar() && written.frame->isPlanar());
  EXPECT_EQ(planeDifference(*shown.frame, *written.frame).most(), 0);
}

}  // namespace
}  // namespace tremvalo::testing
