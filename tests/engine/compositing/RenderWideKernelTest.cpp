// The AVX2 conversion kernels against the plain ones, which stay the
// reference: decoded planar rows read as working pixels, and working rows
// written as rgba16 or as 8-bit 4:2:0, rows blended source-over, on random samples with the extremes
// mixed in, widths that are not a multiple of the vector width, odd start
// columns, 8-, 10- and 12-bit, full and video range, with and without
// alpha. The two must agree to the bit.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>

#include "engine/compositing/BlendModes.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/LevelSampler.h"
#include "engine/compositing/PlaneSampler.h"
#include "engine/compositing/RenderFixtures.h"
#include "engine/compositing/YuvBlend.h"
#include "engine/compositing/YuvStore.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo::testing {
namespace {

// The opaque 8-bit layouts a turned picture's rows are read in: 4:2:0 video
// range and 4:2:2 full range.
const std::array<YuvLayout, 2> kTurnedLayouts = {YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false},
                                                 YuvLayout{8, 1, 0, false, MatrixCoefficients::smpte170m, true}};

// Mostly random levels of a bitDepth-bit picture, a tenth of them at
// either end of the range (and beyond video range), where the clamps act.
PlanarPaint randomLevels(std::mt19937& rng, int bitDepth) {
  const int top = (1 << bitDepth) - 1;
  auto level = [&rng, top](int, int) {
    const int r = int(rng() % 20);
    return r == 0 ? 0 : r == 1 ? top : int(rng() % (top + 1));
  };
  return {level, [level](int x, int y) { return std::pair{level(x, y), level(x, y)}; }, level};
}

// Runs the body with the wide kernels off, then restores them.
template <class F>
auto withPlainKernels(F&& body) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(false);
  auto result = body();
  setWideKernelsEnabled(was);
  return result;
}

std::vector<float> readRows(const VideoFrame& f, AlphaMode alpha, int x, int n) {
  const FrameRows rows(f, alpha);
  std::vector<float> out(size_t(4) * n * f.height);
  for (int y = 0; y < f.height; ++y) rows.read(x, y, n, out.data() + size_t(4) * n * y);
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(RenderWideKernel, PlanarRowsMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  ASSERT_TRUE(wideKernelsEnabled());
  struct Case {
    const char* name;
    YuvLayout layout;
    AlphaMode alpha;
  };
  const Case cases[] = {
      {"8-bit 4:2:0 video range", {8, 1, 1, false, MatrixCoefficients::bt709, false}, AlphaMode::straight},
      {"8-bit 4:2:0 full range", {8, 1, 1, false, MatrixCoefficients::smpte170m, true}, AlphaMode::straight},
      {"10-bit 4:2:2 video range", {10, 1, 0, false, MatrixCoefficients::bt2020nc, false}, AlphaMode::straight},
      {"10-bit 4:4:4 alpha premultiplied", {10, 0, 0, true, MatrixCoefficients::smpte170m, false},
       AlphaMode::premultiplied},
      {"12-bit 4:4:4 alpha straight full range", {12, 0, 0, true, MatrixCoefficients::bt709, true},
       AlphaMode::straight},
      {"8-bit 4:2:0 alpha straight", {8, 1, 1, true, MatrixCoefficients::bt709, false}, AlphaMode::straight},
      {"10-bit 4:2:2 alpha premultiplied", {10, 1, 0, true, MatrixCoefficients::bt709, false},
       AlphaMode::premultiplied},
  };
  std::mt19937 rng(26);
  for (const Case& c : cases) {
    const PlanarPaint paint = randomLevels(rng, c.layout.bitDepth);
    for (const int w : {1, 2, 7, 9, 16, 31, 50, 70}) {
      const VideoFrame f = planarFrame(w, 5, c.layout, paint);
      // Away from the left edge too, where chroma upsampling has no
      // near-edge outputs (from 2, only the first output has one).
      for (const int x : {0, 1, 2, 3, 4, 9}) {
        if (x >= w) continue;
        SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(w) + " from " + std::to_string(x));
        const auto wide = readRows(f, c.alpha, x, w - x);
        const auto plain = withPlainKernels([&] { return readRows(f, c.alpha, x, w - x); });
        EXPECT_TRUE(sameBits(wide, plain));
      }
    }
  }
}

// Rows of an opaque planar frame sampled smaller from its planes: at half
// its width from even columns (neighbouring pairs, taken in one pass) from
// the left edge, where chroma has near-edge taps, and away from it, with
// the clamped columns a drawn picture has at its edges beside them; pairs
// from an odd column; shrunk unevenly with the last column clamped onto the
// edge; a quarter of its width (pairs four columns apart, taken in one
// pass from the rows), from odd and even columns, from the left edge, to
// the right one, clamped, with the column weights varying; between rows
// near the top and bottom, where chroma rows are repeated, and at uneven
// row weights. 8-bit 4:2:0 and 4:4:4, 10-bit 4:2:2, an even and an odd
// width.
TEST(RenderWideKernel, RowsSampledFromThePlanesMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(28);
  for (const YuvLayout layout : {YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false},
                                 YuvLayout{8, 0, 0, false, MatrixCoefficients::smpte170m, true},
                                 YuvLayout{10, 1, 0, false, MatrixCoefficients::bt2020nc, false}}) {
    for (const int width : {90, 91}) {
      const PlanarPaint paint = randomLevels(rng, layout.bitDepth);
      const VideoFrame f = planarFrame(width, 9, layout, paint);
      struct Columns {
        const char* name;
        int first, n;
        double step;        // source columns per output column
        bool clampedEdges;  // a column on each side clamped onto the first and last
      };
      const Columns sets[] = {{"half from 0", 0, 45, 2, false},    {"half from 2", 2, 37, 2, false},
                              {"half from 10", 10, 8, 2, false},   {"half, odd count", 4, 41, 2, false},
                              {"half from 1", 1, 44, 2, false},    {"uneven", 0, 31, 2.87, false},
                              {"half, short", 0, 7, 2, false},     {"half, clamped edges", 0, 45, 2, true},
                              {"half from 2, clamped edges", 2, 20, 2, true},
                              {"quarter from 5", 5, 22, 4, false}, {"quarter from 6", 6, 21, 4, false},
                              {"quarter from 0", 0, 22, 4, false}, {"quarter, short", 8, 9, 4, false},
                              {"quarter to the edge", 4, 22, 4, false}, {"quarter, clamped edges", 4, 21, 4, true}};
      for (const Columns& set : sets) {
        std::vector<PlaneSampler::Column> columns;
        for (int i = 0; i < set.n; ++i) {
          const double u = set.first + set.step * i;
          const int xa = std::min(int(u), f.width - 1);
          // Pairs a quarter apart weigh their columns unevenly, column by column.
          const float ax = set.step == 2 ? 0.5f : set.step == 4 ? float(i % 7 + 1) / 8 : float(u - int(u));
          columns.push_back({xa, std::min(xa + 1, f.width - 1), ax});
        }
        if (set.clampedEdges) {
          columns.insert(columns.begin(), {set.first, set.first, 0.5f});
          columns.push_back({columns.back().xb, columns.back().xb, 0.5f});
        }
        const int n = int(columns.size());
        for (const auto& [ya, yb, ay] : {std::tuple{0, 1, 0.5f}, std::tuple{3, 4, 0.25f}, std::tuple{4, 5, 0.5f},
                                         std::tuple{7, 8, 0.75f}, std::tuple{8, 8, 0.0f}}) {
          SCOPED_TRACE("depth " + std::to_string(layout.bitDepth) + " shift " + std::to_string(layout.chromaShiftX) +
                       ", width " + std::to_string(width) + ", " + set.name + ", rows " + std::to_string(ya));
          auto sample = [&] {
            PlaneSampler sampler(f);
            sampler.setColumns(columns.data(), n);
            std::vector<float> out(size_t(4) * n);
            sampler.row(ya, yb, ay, out.data());
            return out;
          };
          const auto wide = sample();
          EXPECT_TRUE(sameBits(wide, withPlainKernels(sample)));
        }
      }
    }
  }
}

// The same 8-bit picture with `pad` bytes more at the end of every row of
// every plane, as decoders leave them.
VideoFrame withPaddedRows(const VideoFrame& f, int pad) {
  auto planes = std::make_shared<std::array<std::vector<uint8_t>, 4>>();
  VideoFrame padded = f;
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? f.height : (f.height + (1 << f.yuv->chromaShiftY) - 1) >> f.yuv->chromaShiftY;
    const int64_t stride = f.planeStrides[p] + pad;
    (*planes)[p].assign(size_t(stride) * rows, 0xEE);
    for (int y = 0; y < rows; ++y)
      std::memcpy((*planes)[p].data() + y * stride, f.planeRow<uint8_t>(p, y), size_t(f.planeStrides[p]));
    padded.planes[p] = (*planes)[p].data();
    padded.planeStrides[p] = stride;
  }
  padded.planeOwner = planes;
  return padded;
}

// Rows of an opaque 8-bit frame sampled as levels at turned points: rows
// wholly inside, rows crossing the picture's edges (partial coverage and
// clamped taps, taken one at a time), rows running past its right edge (a
// luma tap's bytes at the end of a row), runs of eight with no coverage at
// all beside eights partly inside, a crop whose chroma is sited from
// the frame's own columns, an area smaller than the part (taps clamped into
// it), counts that are not a multiple of eight, points about two pixels
// apart (their taps just within and beyond the reach of the rows the wide
// loop picks them from), running back up and leftwards, along the last rows,
// across the area's edge inside the part; and rows at random across the
// edges; 4:2:0, 4:2:2 and 4:4:4, video and full range; rows packed tight
// and padded (the same samples), as pixels and channel by channel.
TEST(RenderWideKernel, RowsSampledAsLevelsMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(29);
  for (const YuvLayout& layout : {kTurnedLayouts[0], kTurnedLayouts[1],
                                  YuvLayout{8, 0, 0, false, MatrixCoefficients::bt709, false}}) {
    const VideoFrame f = planarFrame(61, 23, layout, randomLevels(rng, 8));
    ASSERT_TRUE(LevelSampler::takes(f));
    struct Case {
      const char* name;
      PixelRect part, area;
      double u, v, du, dv;
      int n;
    };
    const PixelRect whole{0, 0, 61, 23};
    const Case cases[] = {
        {"inside", whole, whole, 3.3, 4.1, 0.93, 0.31, 53},
        {"from outside to outside", whole, whole, -2.2, 20.5, 1.7, -0.9, 41},
        {"past the right edge", whole, whole, 40.2, 2.6, 0.99, 0.05, 30},
        {"down the left edge", whole, whole, 0.4, -0.7, 0.02, 1.1, 24},
        {"cropped at odd offsets", {5, 3, 47, 17}, {5, 3, 47, 17}, 1.6, 2.2, 0.77, 0.4, 57},
        {"area inside the part", whole, {10, 4, 30, 12}, 12.5, 6.5, 0.6, 0.2, 35},
        {"short", whole, whole, 5.5, 5.5, 1.0, 0.0, 7},
        {"eights wholly outside, then across", whole, whole, -30.2, 5.5, 1.01, 0.1, 100},
        {"in from above, steeply", whole, whole, 10.3, -6.1, 0.9, 0.45, 64},
        {"points twice as far apart", whole, whole, 2.3, 3.2, 2.1, 0.29, 24},
        {"turned back", whole, whole, 58.1, 19.7, -1.1, -0.3, 50},
        {"along the last rows", whole, whole, 1.2, 21.2, 1.02, 0.01, 55},
        {"area inside the part, across its right edge", whole, {10, 4, 30, 12}, 30.2, 8.5, 0.7, 0.05, 30}};
    const VideoFrame padded = withPaddedRows(f, 37);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", chroma shifts " + std::to_string(layout.chromaShiftX) + std::to_string(layout.chromaShiftY));
      auto sampleOf = [&](const VideoFrame& frame) {
        LevelSampler sampler(frame, c.part, 1.3, 0.8);
        sampler.reset(c.area);
        for (int y = c.area.y; y < c.area.maxY(); ++y) sampler.fill(c.area.x, y, c.area.width);
        std::vector<float> out(size_t(4) * c.n);
        sampler.row(c.u, c.v, c.du, c.dv, c.n, out.data());
        return out;
      };
      auto sample = [&] { return sampleOf(f); };
      auto samplePadded = [&] { return sampleOf(padded); };
      const auto wide = sample();
      EXPECT_TRUE(sameBits(wide, withPlainKernels(sample)));
      EXPECT_TRUE(sameBits(wide, samplePadded()));
      EXPECT_TRUE(sameBits(wide, withPlainKernels(samplePadded)));
      // Channel by channel, the same samples.
      auto channels = [&] {
        LevelSampler sampler(f, c.part, 1.3, 0.8);
        sampler.reset(c.area);
        for (int y = c.area.y; y < c.area.maxY(); ++y) sampler.fill(c.area.x, y, c.area.width);
        std::vector<float> rows(size_t(4) * c.n), out(size_t(4) * c.n);
        float* const planes[4] = {rows.data(), rows.data() + c.n, rows.data() + 2 * c.n, rows.data() + 3 * c.n};
        sampler.rowChannels(c.u, c.v, c.du, c.dv, c.n, planes);
        for (int i = 0; i < c.n; ++i)
          for (int k = 0; k < 4; ++k) out[size_t(4 * i + k)] = planes[k][i];
        return out;
      };
      EXPECT_TRUE(sameBits(wide, channels()));
      EXPECT_TRUE(sameBits(wide, withPlainKernels(channels)));
    }
    // Rows at random in and across the picture's edges and the area's.
    std::uniform_real_distribution<double> across(-8, 70), down(-6, 30), step(-2.3, 2.3);
    for (int k = 0; k < 300; ++k) {
      const PixelRect area = k % 2 ? whole : PixelRect{7, 3, 44, 15};
      const double u = across(rng), v = down(rng), du = step(rng), dv = step(rng) / 4;
      const int n = 8 + k % 41;
      SCOPED_TRACE("row " + std::to_string(k) + " at " + std::to_string(u) + ", " + std::to_string(v) + " by " +
                   std::to_string(du) + ", " + std::to_string(dv) + ", chroma rows shift " +
                   std::to_string(layout.chromaShiftY));
      auto sample = [&] {
        LevelSampler sampler(f, whole, 1.3, 0.8);
        sampler.reset(area);
        for (int y = area.y; y < area.maxY(); ++y) sampler.fill(area.x, y, area.width);
        std::vector<float> out(size_t(4) * n);
        sampler.row(u, v, du, dv, n, out.data());
        return out;
      };
      ASSERT_TRUE(sameBits(sample(), withPlainKernels(sample)));
    }
  }
}

// Opaque planar rows written straight as rgba16 (YUV to levels in one
// step) against the plain kernels' read and write, the destination on a
// 32-byte boundary (streamed stores) and off it.
TEST(RenderWideKernel, OpaqueRowsStoredAsRgba16MatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(27);
  for (const YuvLayout layout : {YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false},
                                 YuvLayout{8, 1, 0, false, MatrixCoefficients::smpte170m, true},
                                 YuvLayout{10, 1, 0, false, MatrixCoefficients::bt2020nc, false},
                                 YuvLayout{12, 0, 0, false, MatrixCoefficients::smpte170m, true}}) {
    const PlanarPaint paint = randomLevels(rng, layout.bitDepth);
    const VideoFrame f = planarFrame(70, 5, layout, paint);
    const FrameRows rows(f, AlphaMode::straight);
    for (const int w : {1, 7, 9, 16, 31, 50, 70})
      for (const int x : {0, 1, 3, 9})
        for (const int offset : {0, 1}) {
          if (x >= w) continue;
          SCOPED_TRACE("depth " + std::to_string(layout.bitDepth) + ", width " + std::to_string(w) + " from " +
                       std::to_string(x) + ", offset " + std::to_string(offset));
          alignas(64) uint16_t wide[4 * 72], plain[4 * 72];
          std::memset(wide, 0xAB, sizeof wide);
          std::memset(plain, 0xAB, sizeof plain);
          for (int y = 0; y < f.height; ++y) {
            rows.store(x, y, w - x, reinterpret_cast<uint8_t*>(wide + 4 * offset), PixelFormat::rgba16);
            withPlainKernels([&] {
              rows.store(x, y, w - x, reinterpret_cast<uint8_t*>(plain + 4 * offset), PixelFormat::rgba16);
              return 0;
            });
            ASSERT_EQ(std::memcmp(wide, plain, sizeof wide), 0) << "row " << y;
          }
        }
  }
}

// The levels of an opaque 8-bit pixel with chroma halved across, worked
// out in doubles: chroma upsampled with FrameRows' taps down the picture
// (4:2:0) and across, edges repeated, then the matrix, clamped and rounded.
std::array<int, 3> exactLevels(const VideoFrame& f, int x, int y) {
  const YuvLayout& l = *f.yuv;
  const int cw = (f.width + 1) / 2, ch = l.chromaShiftY ? (f.height + 1) / 2 : f.height;
  auto chroma = [&](int p) {
    double sum = 0;
    const float* tx = FrameRows::chromaTaps(x);
    const int firstX = x % 2 ? x / 2 - 1 : x / 2 - 2;
    for (int i = 0; i < 4; ++i) {
      const int cx = std::clamp(firstX + i, 0, cw - 1);
      if (!l.chromaShiftY) {
        sum += tx[i] * f.planeRow<uint8_t>(p, y)[cx];
        continue;
      }
      const float* ty = FrameRows::chromaTaps(y);
      const int firstY = y % 2 ? y / 2 - 1 : y / 2 - 2;
      for (int j = 0; j < 4; ++j) sum += tx[i] * ty[j] * f.planeRow<uint8_t>(p, std::clamp(firstY + j, 0, ch - 1))[cx];
    }
    return sum;
  };
  double kr = 0.299, kb = 0.114;
  switch (static_cast<int>(l.matrix)) {
    case 1: kr = 0.2126, kb = 0.0722; break;
    case 4: kr = 0.30, kb = 0.11; break;
    case 7: kr = 0.212, kb = 0.087; break;
    case 9: kr = 0.2627, kb = 0.0593; break;
  }
  const double luma = f.planeRow<uint8_t>(0, y)[x];
  const double yy = l.fullRange ? luma / 255 : (luma - 16) / 219;
  const double u = (chroma(1) - 128) / (l.fullRange ? 255 : 224), v = (chroma(2) - 128) / (l.fullRange ? 255 : 224);
  const double kg = 1 - kr - kb;
  const double rgb[3] = {yy + 2 * (1 - kr) * v, yy - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v,
                         yy + 2 * (1 - kb) * u};
  std::array<int, 3> levels{};
  for (int c = 0; c < 3; ++c) levels[c] = int(std::floor(std::clamp(rgb[c], 0.0, 1.0) * 65535 + 0.5));
  return levels;
}

// Opaque 8-bit rows with chroma halved across go to rgba16 levels in 16-bit
// integers. Against the levels worked out in doubles none is off by more
// than 16 of 65535 (a sixteenth of an 8-bit level), for every matrix, both
// ranges, 4:2:0 and 4:2:2, the extremes and beyond video range included,
// near the edges and away from them; read() gives the same levels.
// Short spans of opaque 8-bit rows with chroma halved across, as a turned
// picture reads them (their chroma made in one pass, a short one as lanes
// of a longer run), against the plain kernels: every length up to forty,
// from the left edge (columns repeated, near-edge taps), from the first
// columns without them, from the middle, and ending at or near the right
// edge; 4:2:0 (rows near the top and bottom weighted apart) and 4:2:2.
TEST(RenderWideKernel, ShortOpaqueSpansMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(31);
  for (const YuvLayout& layout : kTurnedLayouts) {
    const VideoFrame f = planarFrame(90, 9, layout, randomLevels(rng, 8));
    const FrameRows rows(f, AlphaMode::straight);
    for (const int x : {0, 1, 2, 3, 4, 5, 9, 30, 61, 70, 71, 77})
      for (int n = 1; n <= std::min(40, f.width - x); ++n) {
        SCOPED_TRACE("chroma rows shift " + std::to_string(layout.chromaShiftY) + ", from " + std::to_string(x) +
                     ", " + std::to_string(n) + " pixels");
        std::vector<uint16_t> wide(size_t(4) * n + 8, 0xABCD), plain(size_t(4) * n + 8, 0xABCD);
        for (int y = 0; y < f.height; ++y) {
          rows.store(x, y, n, reinterpret_cast<uint8_t*>(wide.data()), PixelFormat::rgba16);
          withPlainKernels([&] {
            rows.store(x, y, n, reinterpret_cast<uint8_t*>(plain.data()), PixelFormat::rgba16);
            return 0;
          });
          ASSERT_EQ(wide, plain) << "row " << y;
        }
      }
  }
}

TEST(RenderWideKernel, OpaqueEightBitRowsStoredAsRgba16AreTheExactLevelsToAFew) {
  std::mt19937 rng(29);
  int worst = 0;
  // FCC (4) and SMPTE 240M (7) have no names of their own.
  for (const MatrixCoefficients m : {MatrixCoefficients::bt709, MatrixCoefficients::smpte170m,
                                     MatrixCoefficients::bt2020nc, MatrixCoefficients(4), MatrixCoefficients(7)})
    for (const bool full : {false, true})
      for (const int shiftY : {1, 0}) {
        const YuvLayout layout{8, 1, shiftY, false, m, full};
        const VideoFrame f = planarFrame(90, 9, layout, randomLevels(rng, 8));
        const FrameRows rows(f, AlphaMode::straight);
        for (const int x : {0, 1, 2, 5, 40}) {
          const int n = f.width - x;
          std::vector<uint16_t> ours(size_t(4) * n), read(size_t(4) * n);
          std::vector<float> pixels(size_t(4) * n);
          for (int y = 0; y < f.height; ++y) {
            rows.store(x, y, n, reinterpret_cast<uint8_t*>(ours.data()), PixelFormat::rgba16);
            rows.read(x, y, n, pixels.data());
            storeRow(pixels.data(), reinterpret_cast<uint8_t*>(read.data()), n, PixelFormat::rgba16);
            ASSERT_EQ(ours, read) << "row " << y << " from " << x;
            for (int i = 0; i < n; ++i) {
              const std::array<int, 3> exact = exactLevels(f, x + i, y);
              for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(ours[4 * i + c]) - exact[c]));
              ASSERT_EQ(ours[4 * i + 3], 65535);
            }
          }
        }
      }
  EXPECT_LE(worst, 16);
  std::printf("integer rgba16 against the exact levels: %d of 65535 at most\n", worst);
}

// Premultiplied pixels of every kind the writers meet: opaque, clear, tiny
// alpha, colour above its alpha, out-of-range and non-finite values, and a
// run of opaque pixels (pixels first … last − 1), whose colours pass
// undivided.
std::vector<float> writerPixels(size_t count, unsigned seed, size_t first, size_t last) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
  const float specials[] = {0.0f, -0.0f, 1.0f, 1e-30f, 1.0000001f, -1.0f, 2.0f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> pixels(4 * count);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const bool special = rng() % 6 == 0;
    pixels[i] = special ? specials[rng() % std::size(specials)] : unit(rng);
  }
  for (size_t i = 3; i < pixels.size(); i += 16) pixels[i] = 1.0f;  // some opaque pixels for sure
  for (size_t p = first; p < last; ++p) pixels[4 * p + 3] = 1.0f;
  return pixels;
}

TEST(RenderWideKernel, Rgba16RowsMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  const std::vector<float> pixels = writerPixels(64, 7, 8, 20);
  // The destination at a 16-byte boundary (streamed stores) and off it.
  alignas(64) uint16_t wide[4 * 64 + 8], plain[4 * 64 + 8];
  for (const int offset : {0, 4})
    for (int w = 1; w <= 37; w += 3) {
      SCOPED_TRACE("width " + std::to_string(w) + ", offset " + std::to_string(offset));
      std::memset(wide, 0xAB, sizeof wide);
      std::memset(plain, 0xAB, sizeof plain);
      storeRow(pixels.data(), reinterpret_cast<uint8_t*>(wide + offset), w, PixelFormat::rgba16);
      withPlainKernels([&] {
        storeRow(pixels.data(), reinterpret_cast<uint8_t*>(plain + offset), w, PixelFormat::rgba16);
        return 0;
      });
      EXPECT_EQ(std::memcmp(wide, plain, sizeof wide), 0);
    }
}

// Source-over and screen of a layer's row onto the canvas, at full and
// part opacity, widths leaving a tail for the plain loop; the extremes
// (NaN, infinities, alpha beyond 1, transparent pixels) in both the layer
// and the canvas.
TEST(RenderWideKernel, SourceOverAndScreenRowsMatchThePlainKernelToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  const std::vector<float> layer = writerPixels(40, 3, 0, 0), canvas = writerPixels(40, 4, 0, 0);
  for (const BlendMode mode : {BlendMode::normal, BlendMode::screen})
    for (const float opacity : {1.0f, 0.7f})
      for (int w = 1; w <= 37; w += 4) {
        SCOPED_TRACE(std::string(toString(mode)) + ", width " + std::to_string(w) + ", opacity " +
                     tremvalo::cFixed(opacity));
        std::vector<float> wide = canvas, plain = canvas;
        blend::blendRow(mode, layer.data(), wide.data(), w, opacity);
        withPlainKernels([&] {
          blend::blendRow(mode, layer.data(), plain.data(), w, opacity);
          return 0;
        });
        EXPECT_TRUE(sameBits(wide, plain));
      }
}

// The 8-bit 4:2:0 encoder picture of two rows: eight pixels where both
// rows are opaque, then eight where one pixel of the second row is not,
// then eight where one of the first row is not; widths (odd ones too)
// leave tails for the plain loops.
TEST(RenderWideKernel, Yuv420RowsMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  constexpr int kWidth = 48;
  std::vector<float> rows = writerPixels(kWidth, 11, 8, 32);
  std::vector<float> second = writerPixels(kWidth, 12, 8, 32);
  rows[4 * 26 + 3] = 0.5f;
  second[4 * 21 + 3] = 0.5f;
  rows.insert(rows.end(), second.begin(), second.end());
  struct Layout {
    MatrixCoefficients matrix;
    bool fullRange;
  };
  for (const Layout l : {Layout{MatrixCoefficients::bt709, false}, Layout{MatrixCoefficients::smpte170m, true}})
    for (int w = 1; w <= kWidth; w += 3) {
      SCOPED_TRACE("width " + std::to_string(w) + (l.fullRange ? ", full range" : ", video range"));
      // Planes with a guard past their end: 2 luma rows, a chroma row each.
      auto write = [&] {
        std::vector<uint8_t> planes(4 * 64, 0xAB);
        EncoderPicture out;
        out.width = w;
        out.height = 2;
        out.layout.matrix = l.matrix;
        out.layout.fullRange = l.fullRange;
        out.planes = {planes.data(), planes.data() + 128, planes.data() + 192};
        out.strides = {64, 32, 32};
        storeYuvRows(rows.data(), 4 * kWidth, 0, 2, out);
        return planes;
      };
      const std::vector<uint8_t> wide = write();
      EXPECT_EQ(wide, withPlainKernels(write));
    }
}

// Rows blended in an encoder picture's YUV (8-bit levels): an overlay, a
// picture at an opacity and one at half size, on random levels with the
// extremes mixed in (black and white, opaque and clear overlay pixels,
// opacities 0, 1 and 1 − 1/16384), widths leaving tails for the plain
// loops. The wide kernels give the plain ones' bits, and both the nearest
// level of the exact blend.
TEST(RenderWideKernel, YuvBlendRowsMatchThePlainKernelsToTheBit) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(55);
  constexpr int kWidth = 70;
  auto level = [&] {
    const int r = int(rng() % 10);
    return uint8_t(r == 0 ? 0 : r == 1 ? 255 : rng() % 256);
  };
  std::vector<uint8_t> under(kWidth), src(kWidth), s0(2 * kWidth), s1(2 * kWidth);
  std::vector<uint16_t> fg(kWidth), keep(kWidth);
  std::vector<double> fgLevels(kWidth), alphas(kWidth);
  for (int i = 0; i < kWidth; ++i) {
    under[i] = level();
    src[i] = level();
    s0[2 * i] = level(), s0[2 * i + 1] = level(), s1[2 * i] = level(), s1[2 * i + 1] = level();
    // Premultiplied: the level times an alpha, clear and opaque among them.
    const int r = int(rng() % 8);
    alphas[i] = r == 0 ? 0 : r == 1 ? 1 : (rng() % 1001) / 1000.0;
    fgLevels[i] = alphas[i] * level();
    fg[i] = uint16_t(std::lround(fgLevels[i] * 128));
    keep[i] = uint16_t(std::lround((1 - alphas[i]) * 16384));
  }
  for (const double opacity : {0.0, 1.0, 0.7, 1 - 1.0 / 16384})
    for (int w = 1; w <= kWidth; w += 5) {
      SCOPED_TRACE("width " + std::to_string(w) + ", opacity " + tremvalo::cFixed(opacity));
      const int o = yuvWeight(opacity);
      auto blend = [&] {
        std::vector<uint8_t> out(3 * size_t(kWidth), 0xAB);
        blendYuvOverlayRow(under.data(), out.data(), fg.data(), keep.data(), w);
        blendYuvRow(under.data(), out.data() + kWidth, src.data(), o, w);
        blendYuvHalfRow(under.data(), out.data() + 2 * kWidth, s0.data(), s1.data(), o, w);
        return out;
      };
      const std::vector<uint8_t> wide = blend();
      ASSERT_EQ(wide, withPlainKernels(blend));
      const double a = o / 16384.0;
      for (int i = 0; i < w; ++i) {
        const double mean = (s0[2 * i] + s0[2 * i + 1] + s1[2 * i] + s1[2 * i + 1]) / 4.0;
        EXPECT_LE(std::abs(wide[i] - (fgLevels[i] + (1 - alphas[i]) * under[i])), 0.51) << i;
        EXPECT_LE(std::abs(wide[kWidth + i] - (a * src[i] + (1 - a) * under[i])), 0.51) << i;
        EXPECT_LE(std::abs(wide[2 * kWidth + i] - (a * mean + (1 - a) * under[i])), 0.51) << i;
      }
      if (w < kWidth) EXPECT_EQ(wide[w], 0xAB);  // nothing past the row
    }
}

}  // namespace
}  // namespace tremvalo::testing
