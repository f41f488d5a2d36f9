// Privacy blur: which pixels a region may touch, when it is active, how it
// is located through the source's orientation, the shared masks, what the
// gaussian keeps and smooths, and the wide kernels against the plain ones.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/compositing/FrameRows.h"
#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/PrivacyBlurRenderer.h"
#include "engine/compositing/RenderFixtures.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo::testing {
namespace {

// Noise, so that any blur or pixelation changes a pixel.
WorkingImage noise(int w, int h) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 65535);
  WorkingImage img;
  loadFrame(makeFrame(w, h, [&](int, int) {
              return Rgba16{uint16_t(level(rng)), uint16_t(level(rng)), uint16_t(level(rng)), 65535};
            }),
            img, AlphaMode::straight);
  return img;
}

bool samePixel(const WorkingImage& a, const WorkingImage& b, int x, int y) {
  return std::memcmp(a.pixel(x, y), b.pixel(x, y), 4 * sizeof(float)) == 0;
}

BlurRegion region(RegionRect r, BlurRegion::Shape shape = BlurRegion::Shape::rectangle, double feather = 0) {
  BlurRegion b = BlurRegion::drawn(shape, r);
  b.feather = feather;
  return b;
}

// The pixels (x, y) at which `after` differs from `before`.
std::vector<std::pair<int, int>> changed(const WorkingImage& before, const WorkingImage& after) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < before.height(); ++y)
    for (int x = 0; x < before.width(); ++x)
      if (!samePixel(before, after, x, y)) out.emplace_back(x, y);
  return out;
}

const SizeF k1080{1920, 1080};

TEST(RenderBlur, PixelsOutsideTheMaskKeepTheirExactValues) {
  // 1080 lines so radius and feather are in pixels as stored.
  WorkingImage img = noise(1920, 1080);
  WorkingImage before;
  before.copyFrom(img);
  const RegionRect r{0.25, 0.25, 0.1, 0.1};  // x 480…672, y 270…378
  for (BlurRegion::Style style : kAllBlurStyles) {
    for (double feather : {0.0, 12.0}) {
      WorkingImage out;
      out.copyFrom(before);
      BlurRegion b = region(r, BlurRegion::Shape::rectangle, feather);
      b.style = style;
      PrivacyBlurRenderer::apply(out, {b}, 0, k1080, AffineTransform::identity());
      const int reach = feather > 0 ? gaussianReach(feather) : 0;
      int inside = 0;
      for (auto [x, y] : changed(before, out)) {
        ASSERT_TRUE(x >= 480 - reach && x < 672 + reach && y >= 270 - reach && y < 378 + reach)
            << toString(style) << " feather " << feather << " at " << x << "," << y;
        inside += (x >= 480 && x < 672 && y >= 270 && y < 378);
      }
      EXPECT_GT(inside, 192 * 108 * 9 / 10) << toString(style);
    }
  }
}

TEST(RenderBlur, ActiveFromStartOffsetUntilEndOffsetAndOnlyWhenEnabled) {
  const WorkingImage before = noise(108, 108);
  BlurRegion b = region({0.25, 0.25, 0.5, 0.5});
  b.startOffset = 5;
  b.endOffset = 10;
  struct Row {
    int64_t offset;
    bool enabled;
    bool applies;
  };
  for (const Row& r : {Row{4, true, false}, Row{5, true, true}, Row{9, true, true}, Row{10, true, false},
                       Row{7, false, false}}) {
    b.enabled = r.enabled;
    WorkingImage out;
    out.copyFrom(before);
    PrivacyBlurRenderer::apply(out, {b}, r.offset, SizeF{108, 108}, AffineTransform::identity());
    EXPECT_EQ(!changed(before, out).empty(), r.applies) << r.offset << (r.enabled ? "" : " disabled");
  }
}

TEST(RenderBlur, ShapesMaskTheirOutline) {
  const WorkingImage before = noise(400, 400);
  auto blurred = [&](const BlurRegion& b) {
    WorkingImage out;
    out.copyFrom(before);
    PrivacyBlurRenderer::apply(out, {b}, 0, SizeF{400, 400}, AffineTransform::identity());
    return out;
  };
  const RegionRect r{0.25, 0.25, 0.5, 0.5};  // 100…300
  const WorkingImage ellipse = blurred(region(r, BlurRegion::Shape::ellipse));
  EXPECT_TRUE(samePixel(before, ellipse, 105, 105));   // a corner of the box, outside the ellipse
  EXPECT_FALSE(samePixel(before, ellipse, 200, 200));  // its middle
  // A polygon of fewer than three points masks its whole rectangle.
  BlurRegion two = region(r, BlurRegion::Shape::polygon);
  two.points = std::vector<RegionPoint>{{0, 0}, {1, 1}};
  EXPECT_TRUE(changed(blurred(region(r)), blurred(two)).empty());
  // A triangle over the left half: (0,0), (0.5,0), (0,1) of the box.
  BlurRegion triangle = region(r, BlurRegion::Shape::polygon);
  triangle.points = std::vector<RegionPoint>{{0, 0}, {0.5, 0}, {0, 1}};
  const WorkingImage t = blurred(triangle);
  EXPECT_FALSE(samePixel(before, t, 110, 110));
  EXPECT_TRUE(samePixel(before, t, 290, 290));
}

TEST(RenderBlur, PixelateFillsBlocksCentredOnTheRegion) {
  WorkingImage img = noise(1920, 1080);
  BlurRegion b = region({0.5 - 40.0 / 1920, 0.5 - 40.0 / 1080, 80.0 / 1920, 80.0 / 1080});
  b.style = BlurRegion::Style::pixelate;
  b.radius = 16;  // 16-pixel blocks at 1080 lines
  PrivacyBlurRenderer::apply(img, {b}, 0, k1080, AffineTransform::identity());
  // The region's centre (960, 540) is a block's centre: 952…968 is one block.
  for (int y = 532; y < 548; ++y)
    for (int x = 952; x < 968; ++x) ASSERT_TRUE(!std::memcmp(img.pixel(x, y), img.pixel(952, 532), 16)) << x << "," << y;
  EXPECT_NE(std::memcmp(img.pixel(951, 540), img.pixel(952, 540), 16), 0);
  EXPECT_NE(std::memcmp(img.pixel(960, 548), img.pixel(960, 547), 16), 0);
}

TEST(RenderBlur, RegionsAreLocatedThroughTheSourceOrientationAndPictureExtent) {
  // Stored 200 × 100, shown upright as 100 × 200. A region over the top of
  // the upright picture lies along the stored picture's left edge.
  const AffineTransform portrait{0, 1, -1, 0, 100, 0};
  WorkingImage img = noise(200, 100);
  WorkingImage before;
  before.copyFrom(img);
  PrivacyBlurRenderer::apply(img, {region({0, 0, 1, 0.25})}, 0, SizeF{100, 200}, portrait);
  for (auto [x, y] : changed(before, img)) ASSERT_LT(x, 50) << x << "," << y;
  EXPECT_FALSE(changed(before, img).empty());

  // A cropped picture (its extent starts at x 100) ignores a region left
  // of it.
  WorkingImage part = noise(100, 100);
  part.setOrigin(100, 0);
  WorkingImage partBefore;
  partBefore.copyFrom(part);
  PrivacyBlurRenderer::apply(part, {region({0, 0, 0.4, 1})}, 0, SizeF{200, 100}, AffineTransform::identity());
  EXPECT_TRUE(changed(partBefore, part).empty());
}

TEST(RenderBlur, LayersDrawOnlyTheBlurredAreaFromAWorkingCopy) {
  // A 1080-line noise layer with two regions, drawn through the renderer:
  // straight from the frame with a blurred patch, and (an enabled effect of
  // no known kind forces it) from a working copy of the whole picture.
  const int w = 640, h = 1080;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> level(0, 65535);
  const VideoFrame frame = makeFrame(w, h, [&](int, int) {
    return Rgba16{uint16_t(level(rng)), uint16_t(level(rng)), uint16_t(level(rng)), 65535};
  });
  Clip clip = layerClip();
  BlurRegion soft = region({0.1, 0.1, 0.3, 0.2}, BlurRegion::Shape::ellipse, 12);
  BlurRegion blocks = region({0.3, 0.2, 0.4, 0.3});
  blocks.style = BlurRegion::Style::pixelate;
  clip.blurRegions = std::vector<BlurRegion>{soft, blocks};
  const SizeF size{double(w), double(h)};
  const WorkingImage plain = renderLayers({trackLayer(1, layerClip(), size)}, w, h, 0, {{1, frame}});
  const WorkingImage patched = renderLayers({trackLayer(1, clip, size)}, w, h, 0, {{1, frame}});
  clip.effects = std::vector<Effect>{Effect::make("test.none", {})};
  const WorkingImage whole = renderLayers({trackLayer(1, clip, size)}, w, h, 0, {{1, frame}});
  EXPECT_TRUE(changed(whole, patched).empty());
  const auto touched = changed(plain, patched);
  ASSERT_FALSE(touched.empty());
  for (auto [x, y] : touched) ASSERT_TRUE(y < h * 0.55 && x < w * 0.75) << x << "," << y;
}

TEST(RenderBlur, MaskBitmapsAreSharedByShapeAspectAndPoints) {
  struct SizeRow {
    double w, h;
    int bw, bh;
  };
  for (const SizeRow& r : {SizeRow{200, 100, 512, 256}, SizeRow{100, 400, 128, 512}, SizeRow{1000, 10, 512, 16}}) {
    int bw = 0, bh = 0;
    PrivacyBlurRenderer::maskSize(r.w, r.h, &bw, &bh);
    EXPECT_EQ(bw, r.bw);
    EXPECT_EQ(bh, r.bh);
  }
  EXPECT_EQ(PrivacyBlurRenderer::maskKey(region({}, BlurRegion::Shape::ellipse), 512, 256), "ellipse|512x256|");
  BlurRegion poly = region({}, BlurRegion::Shape::polygon);
  poly.points = std::vector<RegionPoint>{{0, 0}, {1, 0.5}, {0.25, 1}};
  EXPECT_EQ(PrivacyBlurRenderer::maskKey(poly, 512, 512), "polygon|512x512|0.0000,0.0000;1.0000,0.5000;0.2500,1.0000");

  // Two ellipses of one odd aspect at different places draw one bitmap.
  WorkingImage img = noise(700, 100);
  const int64_t before = PrivacyBlurRenderer::masksDrawn();
  PrivacyBlurRenderer::apply(img, {region({0.0, 0.1, 0.37, 0.5}, BlurRegion::Shape::ellipse),
                                   region({0.5, 0.3, 0.37, 0.5}, BlurRegion::Shape::ellipse)},
                             0, SizeF{700, 100}, AffineTransform::identity());
  EXPECT_EQ(PrivacyBlurRenderer::masksDrawn() - before, 1);
}

// Runs the body with the wide kernels off, then restores them.
template <class F>
void withPlainKernels(F&& body) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(false);
  body();
  setWideKernelsEnabled(was);
}

bool sameImage(const WorkingImage& a, const WorkingImage& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), sizeof(float) * 4 * size_t(a.width()))) return false;
  return true;
}

// Regions of every path the blur takes: reduced by cells of 1, 2, 4 and 8
// pixels, read back whole, feathered (coverage between 0 and 1), at
// fractional edges, reaching past the picture's edges (cells clamped) and
// on a picture whose extent does not start at 0; picture widths leave the
// wide kernels an odd pixel.
struct BlurCase {
  const char* name;
  RegionRect rect;
  BlurRegion::Shape shape;
  double radius, feather;
  BlurRegion::Style style = BlurRegion::Style::gaussian;
};
const BlurCase kBlurCases[] = {  // on 311 lines: sigma 0.29 × radius
    {"cells of 2", {0.18, 0.3, 0.4, 0.4}, BlurRegion::Shape::rectangle, 30, 0},
    {"cells of 1, at the top left corner", {0, 0, 0.21, 0.33}, BlurRegion::Shape::rectangle, 3, 0},
    {"cells of 4, feathered, past the bottom right", {0.85, 0.7, 0.2, 0.4}, BlurRegion::Shape::rectangle, 60, 5},
    {"cells of 8, ellipse feathered", {0.013, 0.3, 0.5, 0.41}, BlurRegion::Shape::ellipse, 120, 12},
    {"cells of 16, past the top", {0.3, -0.1, 0.31, 0.5}, BlurRegion::Shape::rectangle, 240, 2},
    {"pixelated ellipse", {0.2, 0.2, 0.5, 0.5}, BlurRegion::Shape::ellipse, 16, 12, BlurRegion::Style::pixelate},
};

TEST(RenderBlur, WideKernelsGiveThePlainKernelsBits) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  for (const BlurCase& c : kBlurCases)
    for (const int origin : {0, 7}) {
      SCOPED_TRACE(std::string(c.name) + (origin ? ", extent from (7, 3)" : ""));
      BlurRegion b = region(c.rect, c.shape, c.feather);
      b.radius = c.radius;
      b.style = c.style;
      WorkingImage wide = noise(541, 311);
      wide.setOrigin(origin, origin ? 3 : 0);
      WorkingImage plain;
      plain.copyFrom(wide);
      PrivacyBlurRenderer::apply(wide, {b}, 0, SizeF{541, 311}, AffineTransform::identity());
      withPlainKernels([&] { PrivacyBlurRenderer::apply(plain, {b}, 0, SizeF{541, 311}, AffineTransform::identity()); });
      EXPECT_TRUE(sameImage(wide, plain));
    }
  // The blur alone, on one channel and on four, over widths that leave the
  // wide column blocks a remainder.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> level(-0.25f, 1.25f);
  for (const int channels : {1, 4})
    for (const int width : {1, 5, 17, 70, 203})
      for (const double sigma : {0.7, 4.0, 40.0}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, width " + std::to_string(width) + ", sigma " +
                     tremvalo::cFixed(sigma));
        const int64_t stride = int64_t{width} * channels + 3;
        std::vector<float> wide(size_t(stride) * 29);
        for (float& v : wide) v = level(rng);
        std::vector<float> plain = wide;
        gaussianBlur(wide.data(), width, 29, stride, channels, sigma);
        withPlainKernels([&] { gaussianBlur(plain.data(), width, 29, stride, channels, sigma); });
        EXPECT_EQ(std::memcmp(wide.data(), plain.data(), sizeof(float) * wide.size()), 0);
      }
}

// Each channel of a four-channel blur is what the one-channel blur gives
// for that channel alone, to the bit: the two lay their lines and lanes out
// differently (one-channel rows go four lines to a vector), the sums are
// the same. Heights leave every grouping of lines a remainder.
TEST(RenderBlur, FourChannelBlurIsTheOneChannelBlurOfEachChannel) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> level(-0.25f, 1.25f);
  for (const int height : {1, 3, 7, 13, 29})
    for (const int width : {1, 5, 70, 203})
      for (const double sigma : {0.7, 4.0, 40.0}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", sigma " + tremvalo::cFixed(sigma));
        const int64_t stride = int64_t{width} * 4 + 8;
        std::vector<float> rgba(size_t(stride) * height);
        for (float& v : rgba) v = level(rng);
        std::vector<std::vector<float>> planes(4, std::vector<float>(size_t(width + 1) * height));
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) planes[c][size_t(y) * (width + 1) + x] = rgba[size_t(stride * y + 4 * x + c)];
        gaussianBlur(rgba.data(), width, height, stride, 4, sigma);
        int differing = 0;
        for (int c = 0; c < 4; ++c) {
          gaussianBlur(planes[c].data(), width, height, width + 1, 1, sigma);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
              differing += std::memcmp(&planes[c][size_t(y) * (width + 1) + x], &rgba[size_t(stride * y + 4 * x + c)],
                                       sizeof(float)) != 0;
        }
        EXPECT_EQ(differing, 0);
      }
}

// A blur asked for a part of the picture only gives that part the bits of
// the whole blur, one and four channels, with the wide kernels and the
// plain ones: parts at each corner, one pixel, a strip, the whole picture,
// and parts reaching beyond it. A pass that stops short of what the next
// one reads, or sums started at the part instead of the picture's edge,
// changes samples inside it.
TEST(RenderBlur, BlurOfAPartGivesThatPartTheWholeBlursBits) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> level(-0.25f, 1.25f);
  const int width = 173, height = 97;
  const PixelRect parts[] = {{0, 0, 40, 30},   {120, 60, 53, 37}, {80, 40, 1, 1},     {0, 50, 173, 2},
                             {150, 0, 23, 97}, {0, 0, 173, 97},   {-10, -10, 50, 500}, {60, 20, 70, 40}};
  for (const bool wide : {true, false}) {
    if (wide && !wideKernelsAvailable()) continue;
    setWideKernelsEnabled(wide);
    for (const int channels : {1, 4})
      for (const double sigma : {0.7, 3.0, 11.0, 60.0}) {
        const int64_t stride = int64_t{width} * channels + 4;
        std::vector<float> picture(size_t(stride) * height);
        for (float& v : picture) v = level(rng);
        std::vector<float> whole = picture;
        gaussianBlur(whole.data(), width, height, stride, channels, sigma);
        for (const PixelRect& part : parts) {
          SCOPED_TRACE(std::string(wide ? "wide, " : "plain, ") + std::to_string(channels) + " channels, sigma " +
                       tremvalo::cFixed(sigma) + ", part at " + std::to_string(part.x) + ", " + std::to_string(part.y) +
                       " " + std::to_string(part.width) + " x " + std::to_string(part.height));
          std::vector<float> blurred = picture;
          gaussianBlurPart(blurred.data(), width, height, stride, channels, sigma, part);
          const PixelRect inside = part.intersected({0, 0, width, height});
          int differing = 0;
          for (int y = inside.y; y < inside.maxY(); ++y)
            differing += std::memcmp(&blurred[size_t(stride * y + channels * inside.x)],
                                     &whole[size_t(stride * y + channels * inside.x)],
                                     sizeof(float) * size_t(channels * inside.width)) != 0;
          EXPECT_EQ(differing, 0);
        }
      }
  }
  setWideKernelsEnabled(wideKernelsAvailable());
}

// A picture blurred as it streams, loaded and stored a row at a time, gets
// the whole blur's bits: for sizes that fill neither a block of four rows
// nor a band of columns, one pixel, a sigma too small to blur, and each
// row loaded once and stored once, entire, after the last load.
TEST(RenderBlur, AStreamedBlurGivesTheWholeBlursBits) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> level(-0.25f, 1.25f);
  const std::pair<int, int> sizes[] = {{173, 97}, {1, 1}, {64, 5}, {257, 3}, {9, 130}};
  for (const bool wide : {true, false}) {
    if (wide && !wideKernelsAvailable()) continue;
    setWideKernelsEnabled(wide);
    for (const auto [width, height] : sizes)
      for (const double sigma : {0.3, 0.7, 3.0, 11.0, 60.0}) {
        SCOPED_TRACE(std::string(wide ? "wide, " : "plain, ") + std::to_string(width) + " x " +
                     std::to_string(height) + ", sigma " + tremvalo::cFixed(sigma));
        const int64_t stride = int64_t{width} * 4;
        std::vector<float> picture(size_t(stride) * height);
        for (float& v : picture) v = level(rng);
        std::vector<float> whole = picture;
        gaussianBlur(whole.data(), width, height, stride, 4, sigma);
        std::vector<float> streamed(picture.size(), std::nanf(""));
        std::vector<std::atomic<int>> loads(static_cast<size_t>(height)), stored(static_cast<size_t>(height));
        std::atomic<int> loading{0}, storedEarly{0};
        gaussianBlurStreamed(
            width, height, sigma,
            [&](int y, float* out) {
              ++loading;
              ++loads[size_t(y)];
              std::copy_n(&picture[size_t(stride * y)], stride, out);
            },
            [&](int y, int x, const float* blurred, int n) {
              // Without a blur a row may go on as soon as it is loaded.
              if (sigma >= 0.5 && loading.load() < height) ++storedEarly;
              stored[size_t(y)] += n;
              std::copy_n(blurred, size_t(n) * 4, &streamed[size_t(stride * y + 4 * x)]);
            });
        for (int y = 0; y < height; ++y) {
          EXPECT_EQ(loads[size_t(y)], 1) << "row " << y;
          EXPECT_EQ(stored[size_t(y)], width) << "row " << y;
        }
        EXPECT_EQ(storedEarly, 0);
        EXPECT_EQ(std::memcmp(streamed.data(), whole.data(), sizeof(float) * whole.size()), 0);
      }
  }
  setWideKernelsEnabled(wideKernelsAvailable());
}

// One-channel planes blurred together as they stream, each with its own
// size and sigma (a picture's luma and its chroma at half size, a plane
// wider than a band of columns, one too small to blur, one sample), get
// each plane's whole blur's bits, each row loaded once and stored once.
TEST(RenderBlur, PlanesStreamedTogetherGetEachPlanesBlur) {
  std::mt19937 rng(44);
  std::uniform_real_distribution<float> level(0.0f, 1023.0f);
  struct Plane {
    int width, height;
    double sigma;
  };
  const std::vector<Plane> shapes = {{190, 106, 6}, {95, 53, 3}, {95, 53, 3}, {301, 7, 40}, {33, 20, 0.4}, {1, 1, 2}};
  for (const bool wide : {true, false}) {
    if (wide && !wideKernelsAvailable()) continue;
    setWideKernelsEnabled(wide);
    SCOPED_TRACE(wide ? "wide" : "plain");
    std::vector<std::vector<float>> pictures, whole, streamed;
    std::vector<std::vector<std::atomic<int>>> loads, stored;
    loads.reserve(shapes.size());
    stored.reserve(shapes.size());
    std::vector<StreamedPlane> planes;
    for (const Plane& p : shapes) {
      pictures.emplace_back(size_t(p.width) * p.height);
      for (float& v : pictures.back()) v = std::round(level(rng));
      whole.push_back(pictures.back());
      gaussianBlur(whole.back().data(), p.width, p.height, p.width, 1, p.sigma);
      streamed.emplace_back(pictures.back().size(), std::nanf(""));
      loads.emplace_back(size_t(p.height));
      stored.emplace_back(size_t(p.height));
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
      const int w = shapes[i].width;
      planes.push_back({w, shapes[i].height, shapes[i].sigma,
                        [&, i, w](int y, float* out) {
                          ++loads[i][size_t(y)];
                          std::copy_n(&pictures[i][size_t(w) * y], w, out);
                        },
                        [&, i, w](int y, int x, const float* blurred, int n) {
                          stored[i][size_t(y)] += n;
                          std::copy_n(blurred, n, &streamed[i][size_t(w) * y + x]);
                        }});
    }
    gaussianBlurPlanesStreamed(planes);
    for (size_t i = 0; i < shapes.size(); ++i) {
      SCOPED_TRACE("plane " + std::to_string(i));
      for (int y = 0; y < shapes[i].height; ++y) {
        EXPECT_EQ(loads[i][size_t(y)], 1) << "row " << y;
        EXPECT_EQ(stored[i][size_t(y)], shapes[i].width) << "row " << y;
      }
      EXPECT_EQ(std::memcmp(streamed[i].data(), whole[i].data(), sizeof(float) * whole[i].size()), 0);
    }
  }
  setWideKernelsEnabled(wideKernelsAvailable());
}

// A ramp is its own blur: the cell means, the box passes and the bilinear
// read-back each keep a linear picture as it is, so away from the picture's
// edges the blurred region shows the ramp again, while a checker laid over
// one channel is smoothed away. A cell, column or row read one place off
// shows as a step of the ramp.
TEST(RenderBlur, GaussianKeepsARampInPlaceAndSmoothsDetail) {
  const int w = 960, h = 540;
  auto ramp = [](int x, int y) { return std::array<float, 4>{x / 1000.0f, y / 600.0f, 0.5f + (x - y) / 3000.0f, 1}; };
  WorkingImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::array<float, 4> p = ramp(x, y);
      p[2] += (x + y) % 2 ? 0.1f : -0.1f;
      std::memcpy(img.pixel(x, y), p.data(), sizeof p);
    }
  for (const double radius : {3.0, 16.0, 40.0})  // sigma 1.5, 8 and 20: cells of 1, 2 and 4
    for (const bool plain : {false, true}) {
      SCOPED_TRACE("radius " + tremvalo::cFixed(radius) + (plain ? ", plain kernels" : ""));
      WorkingImage out;
      out.copyFrom(img);
      BlurRegion b = region({0.3, 0.3, 0.4, 0.4});  // x 288…672, y 162…378
      b.radius = radius;
      auto run = [&] { PrivacyBlurRenderer::apply(out, {b}, 0, SizeF{double(w), double(h)}, AffineTransform::identity()); };
      if (plain)
        withPlainKernels(run);
      else
        run();
      float rampOff = 0, checkerLeft = 0;
      for (int y = 162; y < 378; ++y)
        for (int x = 288; x < 672; ++x) {
          const float* p = out.pixel(x, y);
          const std::array<float, 4> r = ramp(x, y);
          for (int c : {0, 1, 3}) rampOff = std::max(rampOff, std::abs(p[c] - r[c]));
          checkerLeft = std::max(checkerLeft, std::abs(p[2] - r[2]));
        }
      EXPECT_LT(rampOff, 1e-4f);
      EXPECT_LT(checkerLeft, 0.01f);
    }
}

}  // namespace
}  // namespace tremvalo::testing
