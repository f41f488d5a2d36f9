// Clarity and glow over planes (PlaneDetail.h): a pass that makes the
// half-size grid (a block's luma mean and chroma, for glow its bright
// pass), the grid's blur, and a pass that draws each row of blocks back
// into its levels, clamps it into the RGB cube and stores it. The row
// loops are one body for the plain build and the AVX2 one (the compiler
// vectorises each for its own target; the same operations in the same
// order, so the same bits).
#include "engine/compositing/PlaneDetail.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"

namespace tremvalo::PlaneDetail {
namespace {

#define TREMVALO_DETAIL_LOOP inline __attribute__((always_inline))

// The spread (pixels²) the 2 × 2 mean and the bilinear drawing back add
// along each axis, as the working pixels' half-size blur counts it.
constexpr double kResamplingVariance = 0.25 + 2.0 / 3.0;

// Levels and the normalised values the effects work on: luma 0 … 1 from
// black to white, chroma −½ … ½ about the middle level, and the BT.709
// YCbCr → RGB weights.
struct Scale {
  float ys, yo, cs, cm, top;
  float kr, kg, kb, rv, gu, gv, bu;
};

Scale scaleOf(const YuvLayout& l) {
  const LumaWeights w = lumaWeights(l.matrix);
  const double levels = std::ldexp(1.0, l.bitDepth), step = levels / 256;
  Scale s{};
  s.ys = static_cast<float>(l.fullRange ? levels - 1 : 219 * step);
  s.yo = static_cast<float>(l.fullRange ? 0 : 16 * step);
  s.cs = static_cast<float>(l.fullRange ? levels - 1 : 224 * step);
  s.cm = static_cast<float>(levels / 2);
  s.top = static_cast<float>(levels - 1);
  const double kg = 1 - w.kr - w.kb, rv = 2 * (1 - w.kr), bu = 2 * (1 - w.kb);
  s.kr = static_cast<float>(w.kr), s.kg = static_cast<float>(kg), s.kb = static_cast<float>(w.kb);
  s.rv = static_cast<float>(rv), s.bu = static_cast<float>(bu);
  s.gu = static_cast<float>(-bu * w.kb / kg), s.gv = static_cast<float>(-rv * w.kr / kg);
  return s;
}

// The grid: one four-float cell a block (luma, Cb, Cr, unused), rows
// `stride` floats apart, kept by the calling thread (the pool's threads
// reach it through this pointer).
struct Grid {
  float* cells;
  int width, height;
  int64_t stride;
};

Grid gridFor(const Shape& s) {
  thread_local std::vector<float> kept;
  Grid g{nullptr, (s.width + int(s.oddX) + 1) / 2, (s.height + int(s.oddY) + 1) / 2, 0};
  g.stride = int64_t{4} * g.width;
  kept.resize(size_t(g.stride) * size_t(g.height));
  g.cells = kept.data();
  return g;
}

// The luma rows (local, within the extent) of block row j: first … last.
struct Rows {
  int first, last;
};
Rows rowsOf(int j, const Shape& s) {
  const int y0 = 2 * j - int(s.oddY);
  return {std::max(y0, 0), std::min(y0 + 1, s.height - 1)};
}

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// How each luma pixel of a row is drawn from the row of blocks it lies in:
// ¾ of its own block and ¼ of the neighbour on its side (its own at the
// edges), as the working pixels' half-size blur draws it back.
struct Taps {
  std::vector<int> near, far;
};
const Taps& tapsFor(int width, bool odd, int blocks) {
  thread_local Taps t;
  thread_local int keptWidth = -1, keptBlocks = -1;
  thread_local bool keptOdd = false;
  if (keptWidth == width && keptOdd == odd && keptBlocks == blocks) return t;
  t.near.resize(size_t(width));
  t.far.resize(size_t(width));
  for (int x = 0; x < width; ++x) {
    const int u = x + int(odd), i = u / 2;
    t.near[size_t(x)] = i;
    t.far[size_t(x)] = u % 2 ? std::min(i + 1, blocks - 1) : std::max(i - 1, 0);
  }
  keptWidth = width, keptOdd = odd, keptBlocks = blocks;
  return t;
}

// Channel c of the grid drawn back along a row: `v` the row of blocks
// mixed down the picture (4 floats a block), `out` one value a pixel.
TREMVALO_DETAIL_LOOP void drawBackBody(const float* v, const int* near, const int* far, int c, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = 0.75f * v[4 * near[x] + c] + 0.25f * v[4 * far[x] + c];
}
TREMVALO_DETAIL_LOOP void mixDownBody(const float* a, const float* b, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.75f * a[i] + 0.25f * b[i];
}
// Clarity on a row of samples: v + amount · mid · (v − average), mid from
// each pixel's own luma (`luma`, normalised).
TREMVALO_DETAIL_LOOP void clarityBody(const float* v, const float* average, const float* mid, float* out, int n,
                                      float amount) {
  for (int x = 0; x < n; ++x) out[x] = v[x] + amount * mid[x] * (v[x] - average[x]);
}
// 1 − (2y − 1)² of each normalised luma.
TREMVALO_DETAIL_LOOP void midBody(const float* y, float* mid, int n) {
  for (int x = 0; x < n; ++x) {
    const float t = 2 * clamp01(y[x]) - 1;
    mid[x] = 1 - t * t;
  }
}
// v + gain · halo.
TREMVALO_DETAIL_LOOP void addBody(const float* v, const float* halo, float* out, int n, float gain) {
  for (int x = 0; x < n; ++x) out[x] = v[x] + gain * halo[x];
}
template <class T>
TREMVALO_DETAIL_LOOP void levelsBody(const T* in, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<float>(in[x]);
}
// (level − offset) · scale.
TREMVALO_DETAIL_LOOP void normaliseBody(const float* in, float* out, int n, float offset, float scale) {
  for (int x = 0; x < n; ++x) out[x] = (in[x] - offset) * scale;
}

// Chroma of each luma pixel from its block's sample.
TREMVALO_DETAIL_LOOP void spreadBody(const float* c, float* out, int n, int odd) {
  for (int x = 0; x < n; ++x) out[x] = c[(x + odd) >> 1];
}
// 1 where a pixel's colour lies past the RGB cube, else 0.
TREMVALO_DETAIL_LOOP void outsideBody(const float* yv, const float* cbv, const float* crv, uint8_t* out, int n,
                                      const Scale& k) {
  const float iy = 1 / k.ys, ic = 1 / k.cs;
  for (int x = 0; x < n; ++x) {
    const float y = (yv[x] - k.yo) * iy, u = (cbv[x] - k.cm) * ic, v = (crv[x] - k.cm) * ic;
    const float r = y + k.rv * v, g = y + k.gu * u + k.gv * v, b = y + k.bu * u;
    out[x] = static_cast<uint8_t>((r < 0) | (r > 1) | (g < 0) | (g > 1) | (b < 0) | (b > 1));
  }
}
template <class T>
TREMVALO_DETAIL_LOOP void toLevelsBody(const float* in, T* out, int n, float top) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<T>(static_cast<int>(std::clamp(in[x], 0.0f, top) + 0.5f));
}

// The bodies above, wide and plain (one switch for each: the wide ones run
// whole rows).
#if defined(__x86_64__)
TREMVALO_WIDE void wideDrawBack(const float* v, const int* near, const int* far, int c, float* out, int n) {
  drawBackBody(v, near, far, c, out, n);
}
TREMVALO_WIDE void wideMixDown(const float* a, const float* b, float* out, int n) { mixDownBody(a, b, out, n); }
TREMVALO_WIDE void wideClarity(const float* v, const float* average, const float* mid, float* out, int n,
                               float amount) {
  clarityBody(v, average, mid, out, n, amount);
}
TREMVALO_WIDE void wideMid(const float* y, float* mid, int n) { midBody(y, mid, n); }
TREMVALO_WIDE void wideAdd(const float* v, const float* halo, float* out, int n, float gain) {
  addBody(v, halo, out, n, gain);
}
template <class T>
TREMVALO_WIDE void wideLevels(const T* in, float* out, int n) {
  levelsBody(in, out, n);
}
TREMVALO_WIDE void wideNormalise(const float* in, float* out, int n, float offset, float scale) {
  normaliseBody(in, out, n, offset, scale);
}
TREMVALO_WIDE void wideSpread(const float* c, float* out, int n, int odd) { spreadBody(c, out, n, odd); }
TREMVALO_WIDE void wideOutside(const float* yv, const float* cbv, const float* crv, uint8_t* out, int n,
                               const Scale& k) {
  outsideBody(yv, cbv, crv, out, n, k);
}
template <class T>
TREMVALO_WIDE void wideToLevels(const float* in, T* out, int n, float top) {
  toLevelsBody(in, out, n, top);
}
#define TREMVALO_DETAIL_WIDE(call) \
  if (useWide()) return wide##call
#else
#define TREMVALO_DETAIL_WIDE(call)
#endif

void drawBack(const float* v, const Taps& t, int c, float* out, int n) {
  TREMVALO_DETAIL_WIDE(DrawBack(v, t.near.data(), t.far.data(), c, out, n));
  drawBackBody(v, t.near.data(), t.far.data(), c, out, n);
}
void mixDown(const float* a, const float* b, float* out, int n) {
  TREMVALO_DETAIL_WIDE(MixDown(a, b, out, n));
  mixDownBody(a, b, out, n);
}
void clarityRow(const float* v, const float* average, const float* mid, float* out, int n, float amount) {
  TREMVALO_DETAIL_WIDE(Clarity(v, average, mid, out, n, amount));
  clarityBody(v, average, mid, out, n, amount);
}
void midRow(const float* y, float* mid, int n) {
  TREMVALO_DETAIL_WIDE(Mid(y, mid, n));
  midBody(y, mid, n);
}
void addRow(const float* v, const float* halo, float* out, int n, float gain) {
  TREMVALO_DETAIL_WIDE(Add(v, halo, out, n, gain));
  addBody(v, halo, out, n, gain);
}
template <class T>
void levelsRow(const T* in, float* out, int n) {
  TREMVALO_DETAIL_WIDE(Levels(in, out, n));
  levelsBody(in, out, n);
}
void normaliseRow(const float* in, float* out, int n, float offset, float scale) {
  TREMVALO_DETAIL_WIDE(Normalise(in, out, n, offset, scale));
  normaliseBody(in, out, n, offset, scale);
}

void spreadRow(const float* c, float* out, int n, int odd) {
  TREMVALO_DETAIL_WIDE(Spread(c, out, n, odd));
  spreadBody(c, out, n, odd);
}
void outsideRow(const float* yv, const float* cbv, const float* crv, uint8_t* out, int n, const Scale& k) {
  TREMVALO_DETAIL_WIDE(Outside(yv, cbv, crv, out, n, k));
  outsideBody(yv, cbv, crv, out, n, k);
}
template <class T>
void toLevelsRow(const float* in, T* out, int n, float top) {
  TREMVALO_DETAIL_WIDE(ToLevels(in, out, n, top));
  toLevelsBody(in, out, n, top);
}

// A row of blocks as the effect leaves it, before the cube: per luma row
// (up to two) its levels as floats, and the chroma's: at 4:2:0 one row of
// a sample a block, at 4:4:4 a row per luma row.
struct Band {
  int lines = 0;          // luma rows: 1 or 2
  int firstLine = 0;      // the first's local row
  std::vector<float> y[2], cb[2], cr[2];
  std::vector<float> scratch[4];
};

Band& bandFor(int width) {
  thread_local Band b;
  for (int r = 0; r < 2; ++r)
    for (auto* v : {&b.y[r], &b.cb[r], &b.cr[r]}) v->resize(size_t(width));
  for (auto& s : b.scratch) s.resize(size_t(width));
  return b;
}

template <class T>
inline T level(float v, float top) {
  return static_cast<T>(static_cast<int>(std::clamp(v, 0.0f, top) + 0.5f));
}

// Stores a band: each colour inside the RGB cube as it is, each block with
// one past it as the working pixels' store makes it from its colours
// clamped into the cube (luma of each, chroma of their mean).
template <class T, int S>
void storeBand(Band& b, const std::array<Plane<T>, 3>& planes, const Shape& shape, int j, const Scale& k) {
  const int w = shape.width;
  const float iy = 1 / k.ys, ic = 1 / k.cs;
  auto rgb = [&](float yv, float cbv, float crv, float* c) {
    const float y = (yv - k.yo) * iy, u = (cbv - k.cm) * ic, v = (crv - k.cm) * ic;
    c[0] = y + k.rv * v;
    c[1] = y + k.gu * u + k.gv * v;
    c[2] = y + k.bu * u;
    return c[0] >= 0 && c[0] <= 1 && c[1] >= 0 && c[1] <= 1 && c[2] >= 0 && c[2] <= 1;
  };
  auto lumaOf = [&](const float* c) { return k.kr * c[0] + k.kg * c[1] + k.kb * c[2]; };
  T* yOut[2];
  for (int r = 0; r < b.lines; ++r) yOut[r] = planes[0].out + planes[0].outStride * (b.firstLine + r);
  if constexpr (S == 1) {
    T* cbOut = planes[1].out + planes[1].outStride * j;
    T* crOut = planes[2].out + planes[2].outStride * j;
    const int blocks = planes[1].width;
    // Which pixels lie past the cube, then every level as it is; only the
    // blocks with such a pixel are made again.
    thread_local std::vector<float> spread[2];
    thread_local std::vector<uint8_t> outside[2];
    float* cbv = b.cb[0].data();
    float* crv = b.cr[0].data();
    for (int r = 0; r < b.lines; ++r) {
      for (auto& v : spread) v.resize(size_t(w));
      outside[r].resize(size_t(w));
      spreadRow(cbv, spread[0].data(), w, int(shape.oddX));
      spreadRow(crv, spread[1].data(), w, int(shape.oddX));
      outsideRow(b.y[r].data(), spread[0].data(), spread[1].data(), outside[r].data(), w, k);
      toLevelsRow(b.y[r].data(), yOut[r], w, k.top);
    }
    for (int i = 0; i < blocks; ++i) {
      const int x0 = std::max(2 * i - int(shape.oddX), 0), x1 = std::min(2 * i - int(shape.oddX) + 1, w - 1);
      bool inside = true;
      for (int r = 0; r < b.lines; ++r) inside &= !(outside[r][size_t(x0)] | outside[r][size_t(x1)]);
      if (inside) continue;
      float c[3], mean[3] = {0, 0, 0};
      int n = 0;
      for (int r = 0; r < b.lines; ++r)
        for (int x = x0; x <= x1; ++x, ++n) {
          rgb(b.y[r][size_t(x)], cbv[i], crv[i], c);
          for (float& v : c) v = clamp01(v);
          yOut[r][x] = level<T>(k.yo + k.ys * lumaOf(c), k.top);
          for (int ch = 0; ch < 3; ++ch) mean[ch] += c[ch];
        }
      for (float& m : mean) m /= static_cast<float>(n);
      const float ym = lumaOf(mean);
      cbv[i] = k.cm + k.cs * (mean[2] - ym) / k.bu;
      crv[i] = k.cm + k.cs * (mean[0] - ym) / k.rv;
    }
    toLevelsRow(cbv, cbOut, blocks, k.top);
    toLevelsRow(crv, crOut, blocks, k.top);
  } else {
    for (int r = 0; r < b.lines; ++r) {
      T* cbOut = planes[1].out + planes[1].outStride * (b.firstLine + r);
      T* crOut = planes[2].out + planes[2].outStride * (b.firstLine + r);
      for (int x = 0; x < w; ++x) {
        float yv = b.y[r][size_t(x)], cbv = b.cb[r][size_t(x)], crv = b.cr[r][size_t(x)];
        float c[3];
        if (!rgb(yv, cbv, crv, c)) {
          for (float& v : c) v = clamp01(v);
          const float ym = lumaOf(c);
          yv = k.yo + k.ys * ym;
          cbv = k.cm + k.cs * (c[2] - ym) / k.bu;
          crv = k.cm + k.cs * (c[0] - ym) / k.rv;
        }
        yOut[r][x] = level<T>(yv, k.top);
        cbOut[x] = level<T>(cbv, k.top);
        crOut[x] = level<T>(crv, k.top);
      }
    }
  }
}

// What the grid's cells hold for a block, and how a band is drawn from
// the blurred grid: the two effects' parts of one pass.
enum class Effect { clarity, glow };

struct Settings {
  Effect effect;
  float amount;             // clarity's, or glow's intensity
  float threshold, span;    // glow's bright pass
  float tint[3][3];         // glow's warmth as a map of normalised (Y, Cb, Cr)
};

// The glow's warm tint (R, G, B scaled) as the map of normalised YCbCr it
// is: YCbCr → RGB, tinted, back.
void tintMap(const Scale& k, float warmth, float (&m)[3][3]) {
  const float t[3] = {1 + 0.25f * warmth, 1 + 0.05f * warmth, 1 - 0.35f * warmth};
  for (int col = 0; col < 3; ++col) {
    const float y = col == 0 ? 1.0f : 0.0f, u = col == 1 ? 1.0f : 0.0f, v = col == 2 ? 1.0f : 0.0f;
    const float r = t[0] * (y + k.rv * v), g = t[1] * (y + k.gu * u + k.gv * v), b = t[2] * (y + k.bu * u);
    const float ym = k.kr * r + k.kg * g + k.kb * b;
    m[0][col] = ym;
    m[1][col] = (b - ym) / k.bu;
    m[2][col] = (r - ym) / k.rv;
  }
}

// Fills the grid's block row j from the planes.
template <class T, int S>
void makeBlocks(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Settings& s, const Scale& k,
                const Grid& g, int j) {
  const Rows rows = rowsOf(j, shape);
  const int w = shape.width, lines = rows.last - rows.first + 1;
  Band& b = bandFor(w);
  // Per luma row the normalised luma, and (glow) its bright factor.
  for (int r = 0; r < lines; ++r) {
    levelsRow(planes[0].in + planes[0].inStride * (rows.first + r), b.scratch[r].data(), w);
    normaliseRow(b.scratch[r].data(), b.y[r].data(), w, k.yo, 1 / k.ys);
    if constexpr (S == 0) {
      levelsRow(planes[1].in + planes[1].inStride * (rows.first + r), b.cb[r].data(), w);
      levelsRow(planes[2].in + planes[2].inStride * (rows.first + r), b.cr[r].data(), w);
    }
  }
  float* cell = g.cells + g.stride * j;
  const T* cbIn = planes[1].in + planes[1].inStride * j;
  const T* crIn = planes[2].in + planes[2].inStride * j;
  for (int i = 0; i < g.width; ++i, cell += 4) {
    const int x0 = std::max(2 * i - int(shape.oddX), 0), x1 = std::min(2 * i - int(shape.oddX) + 1, w - 1);
    const float share = 1.0f / static_cast<float>(lines * (x1 - x0 + 1));
    float sum[3] = {0, 0, 0}, bright = 0;
    for (int r = 0; r < lines; ++r)
      for (int x = x0; x <= x1; ++x) {
        const float y = b.y[r][size_t(x)];
        if (s.effect == Effect::clarity) {
          sum[0] += b.scratch[r][size_t(x)];
          if constexpr (S == 0) sum[1] += b.cb[r][size_t(x)], sum[2] += b.cr[r][size_t(x)];
        } else {
          const float f = clamp01((y - s.threshold) / s.span);
          sum[0] += f * y;
          bright += f;
          if constexpr (S == 0)
            sum[1] += f * (b.cb[r][size_t(x)] - k.cm) / k.cs, sum[2] += f * (b.cr[r][size_t(x)] - k.cm) / k.cs;
        }
      }
    if constexpr (S == 1) {
      const float cb = static_cast<float>(cbIn[i]), cr = static_cast<float>(crIn[i]);
      if (s.effect == Effect::clarity)
        sum[1] = cb / share, sum[2] = cr / share;
      else
        sum[1] = bright * (cb - k.cm) / k.cs, sum[2] = bright * (cr - k.cm) / k.cs;
    }
    for (float& v : sum) v *= share;
    if (s.effect == Effect::clarity) {
      cell[0] = sum[0], cell[1] = sum[1], cell[2] = sum[2];
    } else {
      // Tinted here rather than after the blur: the map commutes with it.
      for (int c = 0; c < 3; ++c) cell[c] = s.tint[c][0] * sum[0] + s.tint[c][1] * sum[1] + s.tint[c][2] * sum[2];
    }
    cell[3] = 0;
  }
}

// Draws block row j back from the blurred grid into its levels.
template <class T, int S>
void drawBlocks(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Settings& s, const Scale& k,
                const Grid& g, int j) {
  const Rows rows = rowsOf(j, shape);
  const int w = shape.width;
  Band& b = bandFor(w);
  b.lines = rows.last - rows.first + 1;
  b.firstLine = rows.first;
  const Taps& taps = tapsFor(w, shape.oddX, g.width);
  thread_local std::vector<float> down, drawn, mid;
  down.resize(size_t(g.stride));
  drawn.resize(size_t(w));
  mid.resize(size_t(w));
  const float* own = g.cells + g.stride * j;
  const bool clarity = s.effect == Effect::clarity;
  for (int r = 0; r < b.lines; ++r) {
    const int y = rows.first + r, u = y + int(shape.oddY);
    const int other = u % 2 ? std::min(j + 1, g.height - 1) : std::max(j - 1, 0);
    mixDown(own, g.cells + g.stride * other, down.data(), int(g.stride));
    float* yv = b.y[r].data();
    levelsRow(planes[0].in + planes[0].inStride * y, yv, w);
    if (clarity) {
      normaliseRow(yv, b.scratch[0].data(), w, k.yo, 1 / k.ys);
      midRow(b.scratch[0].data(), mid.data(), w);
      drawBack(down.data(), taps, 0, drawn.data(), w);
      clarityRow(yv, drawn.data(), mid.data(), yv, w, s.amount);
    } else {
      drawBack(down.data(), taps, 0, drawn.data(), w);
      addRow(yv, drawn.data(), yv, w, s.amount * k.ys);
    }
    if constexpr (S == 0) {
      for (int c = 1; c <= 2; ++c) {
        float* cv = (c == 1 ? b.cb : b.cr)[r].data();
        levelsRow(planes[size_t(c)].in + planes[size_t(c)].inStride * y, cv, w);
        drawBack(down.data(), taps, c, drawn.data(), w);
        if (clarity)
          clarityRow(cv, drawn.data(), mid.data(), cv, w, s.amount);
        else
          addRow(cv, drawn.data(), cv, w, s.amount * k.cs);
      }
    } else if (clarity) {
      // A chroma sample's mid is the mean of its pixels'.
      float* m = b.scratch[1 + r].data();
      for (int i = 0; i < g.width; ++i) {
        const int x0 = std::max(2 * i - int(shape.oddX), 0), x1 = std::min(2 * i - int(shape.oddX) + 1, w - 1);
        m[i] = x1 > x0 ? 0.5f * (mid[size_t(x0)] + mid[size_t(x1)]) : mid[size_t(x0)];
      }
    }
  }
  if constexpr (S == 1) {
    const int n = g.width;
    float* cb = b.cb[0].data();
    float* cr = b.cr[0].data();
    levelsRow(planes[1].in + planes[1].inStride * j, cb, n);
    levelsRow(planes[2].in + planes[2].inStride * j, cr, n);
    if (clarity) {
      float* m = b.scratch[1].data();
      if (b.lines == 2)
        for (int i = 0; i < n; ++i) m[i] = 0.5f * (m[i] + b.scratch[2][size_t(i)]);
      for (int i = 0; i < n; ++i) {
        cb[i] += s.amount * m[i] * (cb[i] - own[4 * i + 1]);
        cr[i] += s.amount * m[i] * (cr[i] - own[4 * i + 2]);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        cb[i] += s.amount * k.cs * own[4 * i + 1];
        cr[i] += s.amount * k.cs * own[4 * i + 2];
      }
    }
  }
  storeBand<T, S>(b, planes, shape, j, k);
}

template <class T, int S>
void runAs(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Settings& s, double sigma) {
  const Scale k = scaleOf(shape.layout);
  const Grid g = gridFor(shape);
  parallelRows(g.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) makeBlocks<T, S>(planes, shape, s, k, g, j);
  }, 4);
  gaussianBlur(g.cells, g.width, g.height, g.stride, 4, std::sqrt(std::max(sigma * sigma - kResamplingVariance, 0.0)) / 2);
  parallelRows(g.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) drawBlocks<T, S>(planes, shape, s, k, g, j);
  }, 4);
}

template <class T>
void run(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Settings& s, double sigma) {
  if (shape.width <= 0 || shape.height <= 0) return;
  if (shape.layout.chromaShiftX)
    runAs<T, 1>(planes, shape, s, sigma);
  else
    runAs<T, 0>(planes, shape, s, sigma);
}

}  // namespace

bool takes(const YuvLayout& l) {
  return !l.hasAlpha && l.chromaShiftX == l.chromaShiftY && l.chromaShiftX <= 1 && l.bitDepth >= 8 &&
         l.bitDepth <= 10 && l.matrix == MatrixCoefficients::bt709;
}

template <class T>
void clarity(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Clarity& c) {
  Settings s{Effect::clarity, static_cast<float>(c.amount), 0, 1, {}};
  run(planes, shape, s, c.sigma);
}

template <class T>
void glow(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Glow& g) {
  const float thr = static_cast<float>(g.threshold);
  Settings s{Effect::glow, static_cast<float>(g.intensity), thr, std::max(1 - thr, 1e-3f), {}};
  tintMap(scaleOf(shape.layout), static_cast<float>(g.warmth), s.tint);
  run(planes, shape, s, g.sigma);
}

template void clarity<uint8_t>(const std::array<Plane<uint8_t>, 3>&, const Shape&, const Clarity&);
template void clarity<uint16_t>(const std::array<Plane<uint16_t>, 3>&, const Shape&, const Clarity&);
template void glow<uint8_t>(const std::array<Plane<uint8_t>, 3>&, const Shape&, const Glow&);
template void glow<uint16_t>(const std::array<Plane<uint16_t>, 3>&, const Shape&, const Glow&);

}  // namespace tremvalo::PlaneDetail
