// Noise reduction: an edge-preserving bilateral filter over colour, then
// the luma sharpened.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/KernelSupport.h"
#include "engine/compositing/kernels/NoiseReduction.h"

namespace tremvalo::BlurFilters {

namespace {

// Eight lanes of floats: AVX2 registers where the core has them, SSE pairs
// elsewhere; the same operations in the same order either way, so the
// same bits.
using F8 = float __attribute__((vector_size(32)));
using I8 = int32_t __attribute__((vector_size(32)));
#define TREMVALO_LANES inline __attribute__((always_inline))
// Every function passing them is inlined into its caller: no call crosses
// the two builds' ABIs. (GCC warns at the end of the file, so the warning
// stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"

TREMVALO_LANES F8 loadF8(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TREMVALO_LANES F8 absF8(F8 v) {
  I8 bits;
  std::memcpy(&bits, &v, sizeof v);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// e^−t for 0 ≤ t < 87: 2^n · 2^g, u = −t·log₂e, n its whole part towards
// zero and g = u − n in (−1, 0], 2^g by the polynomial of degree 4 nearest
// it over that range in relative error (within 3·10⁻⁶ of it in floats; a
// weight's error that size moves no colour by a thousandth of a level).
TREMVALO_LANES F8 expNegF8(F8 t) {
  const F8 u = t * -1.44269504f;
  const I8 n = __builtin_convertvector(u, I8);
  const F8 g = u - __builtin_convertvector(n, F8);
  F8 p = F8{} + 0.00676708389f;
  p = p * g + 0.0530740656f;
  p = p * g + 0.23934108f;
  p = p * g + 0.693030179f;
  p = p * g + 0.999997377f;
  const I8 bits = (n + 127) << 23;
  F8 scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// Range weights from this exponent on are taken as 0.
constexpr float kNegligible = 62;

// The filter's taps: the offsets within its circle, with their spatial
// weights. A tap and its opposite weigh a pair of pixels alike (the same
// colour distance, the same spatial weight): each pair's weight is worked
// out once, under the tap pointing down or right (`forward`), as the
// `dir`-th direction.
struct BilateralTaps {
  static constexpr int kMax = 25;
  int count = 0;
  int dy[kMax] = {}, dx[kMax] = {};
  float weight[kMax] = {};
  int centre = -1;  // the tap at the pixel itself
  int dir[kMax] = {};
  bool forward[kMax] = {};
  int directions = 0;
  int dirTap[kMax] = {};  // each direction's forward tap
  int reachDown = 0;      // the furthest a direction reaches down
};

// The colour of rows 0 … last (of those the filter reads) as three planes,
// then their alpha: a ring of `rows` rows, row y in place y mod rows. Each
// colour row is held from `pad` pixels left of the picture to 24 right of
// it, the pixels beyond its edges repeating them (the pairs' weights read
// from 10 left).
struct ColourPlanes {
  static constexpr int pad = 16;
  float* data = nullptr;
  int rows = 0, width = 0, last = 0;
  int64_t stride = 0;
  float* at(int channel, int y) const { return data + (int64_t{channel} * rows + y % rows) * stride + pad; }
};

// The range weight times the spatial one of each direction between pixel
// (x, y) and its neighbour that way, x from −8 to the picture's width
// rounded up to eight, + 8: the last `rows` rows made (a row's filter reads
// those of the rows up to reachDown above it), row y kept in ring place
// (y − first) mod rows.
struct PairWeights {
  static constexpr int pad = 8;
  float* data = nullptr;
  int first = 0, rows = 0;
  int64_t stride = 0;
  float* at(int direction, int y) const {
    return data + (int64_t{direction} * rows + (y - first) % rows) * stride + pad;
  }
};

// Colours this far apart weigh nothing: their e^−t, under 10⁻²⁶, would
// only make subnormal products (each many times slower than a normal one,
// even in a lane then dropped) and never change a sum visibly.
TREMVALO_LANES F8 pairWeight(F8 r, F8 g, F8 b, F8 cr, F8 cg, F8 cb, float colourCoeff, float spatial) {
  const F8 d = absF8(r - cr) + absF8(g - cg) + absF8(b - cb);
  const F8 t = d * d * colourCoeff;
  return t < kNegligible ? expNegF8(t < kNegligible ? t : F8{} + kNegligible) * spatial : F8{};
}

// Row y's pair weights (rows clamped into the colour planes').
TREMVALO_LANES void pairWeightsRow(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff,
                                   const PairWeights& pw, int y) {
  const int end = (cp.width + 7) / 8 * 8 + 8;
  const int64_t plane = cp.rows * cp.stride;
  for (int k = 0; k < taps.directions; ++k) {
    const int tap = taps.dirTap[k];
    // Held in a register: the stores below could alias the taps' table.
    const float spatial = taps.weight[tap];
    const float* c = cp.at(0, std::clamp(y, 0, cp.last));
    const float* n = cp.at(0, std::clamp(y + taps.dy[tap], 0, cp.last)) + taps.dx[tap];
    float* out = pw.at(k, y);
    for (int x = -8; x < end; x += 8) {
      const F8 w = pairWeight(loadF8(n + x), loadF8(n + x + plane), loadF8(n + x + 2 * plane), loadF8(c + x),
                              loadF8(c + x + plane), loadF8(c + x + 2 * plane), colourCoeff, spatial);
      std::memcpy(out + x, &w, sizeof w);
    }
  }
}

// Rows of the filter's result: its colour planes and its luma (each
// eight floats longer than the picture).
struct FilteredRow {
  float* r;
  float* g;
  float* b;
  float* luma;
};

// One row's taps as pointers: each tap's colour (red; the other planes
// follow) and its weight (none for the centre), pixel 0 of the row.
template <int N>
struct RowTaps {
  const float* colour[N];
  const float* weight[N];
  float centre;  // the centre's spatial weight
};

template <int N>
TREMVALO_LANES RowTaps<N> rowTaps(const ColourPlanes& cp, const BilateralTaps& taps, const PairWeights& pw, int y) {
  RowTaps<N> t;
  for (int k = 0; k < N; ++k) {
    t.colour[k] = cp.at(0, std::clamp(y + taps.dy[k], 0, cp.last)) + taps.dx[k];
    // A tap opposite its direction takes the weight its neighbour has
    // towards this pixel.
    t.weight[k] = k == taps.centre ? nullptr
                  : taps.forward[k] ? pw.at(taps.dir[k], y)
                                    : pw.at(taps.dir[k], y + taps.dy[k]) + taps.dx[k];
  }
  t.centre = taps.weight[taps.centre];
  return t;
}

// The bilateral filter's result for pixels x … x + 7 of a row (those past
// the picture are worked out and not kept), over its N taps (the centre
// the middle one).
template <int N>
TREMVALO_LANES void bilateralEight(const RowTaps<N>& t, int64_t plane, int x, const FilteredRow& out) {
  F8 sr{}, sg{}, sb{}, sw{};
  for (int k = 0; k < N; ++k) {
    const float* p = t.colour[k] + x;
    const F8 r = loadF8(p), g = loadF8(p + plane), b = loadF8(p + 2 * plane);
    // The centre's colour is its own: e^0 is 1.
    const F8 w = k == N / 2 ? F8{} + t.centre : loadF8(t.weight[k] + x);
    sr += w * r;
    sg += w * g;
    sb += w * b;
    sw += w;
  }
  sr /= sw;
  sg /= sw;
  sb /= sw;
  std::memcpy(out.r + x, &sr, sizeof sr);
  std::memcpy(out.g + x, &sg, sizeof sg);
  std::memcpy(out.b + x, &sb, sizeof sb);
  // kernels::luma(), eight at a time.
  const F8 l = 0.2126f * sr + 0.7152f * sg + 0.0722f * sb;
  std::memcpy(out.luma + x, &l, sizeof l);
}

// Row y filtered into `out`: its pair weights, and those of the rows
// before it from *made on, made just before (into a ring as deep as the
// taps reach up, which stays in the core's nearest cache).
template <int N>
TREMVALO_LANES void bilateralRow(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff,
                                 const PairWeights& pw, int* made, int y, const FilteredRow& out) {
  const int64_t plane = cp.rows * cp.stride;
  for (; *made <= y; ++*made) pairWeightsRow(cp, taps, colourCoeff, pw, *made);
  const RowTaps<N> t = rowTaps<N>(cp, taps, pw, y);
  for (int x = 0; x < cp.width; x += 8) bilateralEight<N>(t, plane, x, out);
}

// The circles of radius 1 and 2 have 5 and 13 taps.
TREMVALO_LANES void bilateralLanes(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff,
                                   const PairWeights& pw, int* made, int y, const FilteredRow& out) {
  if (taps.count == 5)
    bilateralRow<5>(cp, taps, colourCoeff, pw, made, y, out);
  else
    bilateralRow<13>(cp, taps, colourCoeff, pw, made, y, out);
}

#if defined(__x86_64__)
TREMVALO_WIDE void wideBilateral(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff,
                                 const PairWeights& pw, int* made, int y, const FilteredRow& out) {
  bilateralLanes(cp, taps, colourCoeff, pw, made, y, out);
}
#endif
void bilateral(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff, const PairWeights& pw, int* made,
               int y, const FilteredRow& out) {
#if defined(__x86_64__)
  if (useWide()) return wideBilateral(cp, taps, colourCoeff, pw, made, y, out);
#endif
  bilateralLanes(cp, taps, colourCoeff, pw, made, y, out);
}

// Sums of `taps` rows (at[0] … at[taps − 1]) in that order, at x … x + 7,
// times `inv`: R taps unrolled where R > 0 (the radii the sharpening
// takes), else `taps` of them.
template <int R>
TREMVALO_LANES void boxSums(const float* const* at, int taps, float inv, float* out, int from, int to) {
  const int count = R > 0 ? 2 * R + 1 : taps;
  int x = from;
  for (; x + 8 <= to; x += 8) {
    F8 sum = loadF8(at[0] + x);
    for (int j = 1; j < count; ++j) sum += loadF8(at[j] + x);
    sum *= inv;
    std::memcpy(out + x, &sum, sizeof sum);
  }
  for (; x < to; ++x) {
    float sum = at[0][x];
    for (int j = 1; j < count; ++j) sum += at[j][x];
    out[x] = sum * inv;
  }
}

TREMVALO_LANES void boxSums(const float* const* at, int r, float inv, float* out, int from, int to) {
  if (r == 1) return boxSums<1>(at, 3, inv, out, from, to);
  if (r == 2) return boxSums<2>(at, 5, inv, out, from, to);
  boxSums<0>(at, 2 * r + 1, inv, out, from, to);
}

// The widest box pass the sharpening makes (its σ is at most
// kSharpenSigma).
constexpr int kMaxBoxRadius = 8;

// One box pass of the sharpening's blur: out[i] the mean of
// in[i − r … i + r] (in and out apart), indices clamped into 0 … n − 1,
// summed in that order (from 0, which adds nothing): a sample's bits
// follow from its neighbours alone, wherever a band starts. (A pass of
// radius 0 is the identity and is not made.)
TREMVALO_LANES void boxAcross(const float* in, float* out, int n, int r) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  auto clamped = [&](int i) {
    float s = 0;
    for (int j = -r; j <= r; ++j) s += in[std::clamp(i + j, 0, n - 1)];
    return s * inv;
  };
  const int head = std::min(r, n), tail = std::max(head, n - r);
  for (int i = 0; i < head; ++i) out[i] = clamped(i);
  // The middle reads no index past an end; its sums are kept in registers
  // (stores, not adds, held the pass back).
  const float* at[2 * kMaxBoxRadius + 1];
  for (int j = -r; j <= r; ++j) at[j + r] = in + j;
  boxSums(at, r, inv, out, head, tail);
  for (int i = tail; i < n; ++i) out[i] = clamped(i);
}

// The sharpening's `passes` (≥ 1) passes across one luma row `l`, of
// radii[0 … passes − 1], into `out` through `spare`: the last into `out`.
TREMVALO_LANES void acrossLanes(const float* l, float* out, float* spare, int w, const int* radii, int passes) {
  float* const rowOf[2] = {out, spare};
  const float* in = l;
  for (int k = 0, left = passes; k < passes; ++k) {
    float* o = rowOf[--left % 2];
    boxAcross(in, o, w, radii[k]);
    in = o;
  }
}

// A pass down the columns for one row: the mean of rows at[0 … 2r], from
// the top one down.
TREMVALO_LANES void downLanes(const float* const* at, int r, float* out, int w) {
  boxSums(at, r, 1.0f / static_cast<float>(2 * r + 1), out, 0, w);
}

// A row of working pixels into colour and alpha planes, and back:
// c + k · (l − blurred) on each colour where `blurred`, else the colour,
// with its alpha. The wide kernels do eight pixels at a time and return
// where they stopped.
#if defined(__x86_64__)
TREMVALO_WIDE int wideSplitRow(const float* px, float* r, float* g, float* b, float* a, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8, px += 32) {
    __m256 vr, vg, vb, va;
    wideLoadPixels(px, vr, vg, vb, va);
    _mm256_storeu_ps(r + x, vr);
    _mm256_storeu_ps(g + x, vg);
    _mm256_storeu_ps(b + x, vb);
    _mm256_storeu_ps(a + x, va);
  }
  return x;
}
TREMVALO_WIDE int wideMergeRow(float* px, const float* r, const float* g, const float* b, const float* a,
                               const float* l, const float* blurred, float k, int n) {
  const __m256 gain = _mm256_set1_ps(k);
  int x = 0;
  for (; x + 8 <= n; x += 8, px += 32) {
    __m256 vr = _mm256_loadu_ps(r + x), vg = _mm256_loadu_ps(g + x), vb = _mm256_loadu_ps(b + x);
    const __m256 va = _mm256_loadu_ps(a + x);
    if (blurred) {
      const __m256 d = _mm256_mul_ps(gain, _mm256_sub_ps(_mm256_loadu_ps(l + x), _mm256_loadu_ps(blurred + x)));
      vr = _mm256_add_ps(vr, d);
      vg = _mm256_add_ps(vg, d);
      vb = _mm256_add_ps(vb, d);
    }
    wideStorePixels(px, vr, vg, vb, va);
  }
  return x;
}
TREMVALO_WIDE void wideAcross(const float* l, float* out, float* spare, int w, const int* radii, int passes) {
  acrossLanes(l, out, spare, w, radii, passes);
}
TREMVALO_WIDE void wideDown(const float* const* at, int r, float* out, int w) { downLanes(at, r, out, w); }
#else
int wideSplitRow(const float*, float*, float*, float*, float*, int) { return 0; }
int wideMergeRow(float*, const float*, const float*, const float*, const float*, const float*, const float*, float,
                 int) {
  return 0;
}
#endif

void splitRow(const float* px, float* r, float* g, float* b, float* a, int n) {
  int x = useWide() ? wideSplitRow(px, r, g, b, a, n) : 0;
  for (px += int64_t{4} * x; x < n; ++x, px += 4) {
    r[x] = px[0];
    g[x] = px[1];
    b[x] = px[2];
    a[x] = px[3];
  }
}

void mergeRow(float* px, const float* r, const float* g, const float* b, const float* a, const float* l,
              const float* blurred, float k, int n) {
  int x = useWide() ? wideMergeRow(px, r, g, b, a, l, blurred, k, n) : 0;
  for (px += int64_t{4} * x; x < n; ++x, px += 4) {
    px[3] = a[x];
    if (!blurred) {
      px[0] = r[x];
      px[1] = g[x];
      px[2] = b[x];
      continue;
    }
    const float d = k * (l[x] - blurred[x]);
    px[0] = r[x] + d;
    px[1] = g[x] + d;
    px[2] = b[x] + d;
  }
}

void across(const float* l, float* out, float* spare, int w, const int* radii, int passes) {
#if defined(__x86_64__)
  if (useWide()) return wideAcross(l, out, spare, w, radii, passes);
#endif
  acrossLanes(l, out, spare, w, radii, passes);
}

void down(const float* const* at, int r, float* out, int w) {
#if defined(__x86_64__)
  if (useWide()) return wideDown(at, r, out, w);
#endif
  downLanes(at, r, out, w);
}

}  // namespace

NoiseReductionRows::NoiseReductionRows(double noiseLevel, double sharpness, double pixelScale, int width, int height)
    : width_(width), height_(height) {
  const double scale = std::clamp(pixelScale, 0.25, 1.0);
  radius_ = std::clamp(static_cast<int>(std::lround(2 * scale)), 1, kMaxRadius);
  const double sigmaSpace = 1.5 * scale;
  for (int i = -radius_; i <= radius_; ++i)
    for (int j = -radius_; j <= radius_; ++j) {
      const int r2 = i * i + j * j;
      if (r2 > radius_ * radius_) continue;
      dy_[taps_] = i;
      dx_[taps_] = j;
      weight_[taps_++] = static_cast<float>(std::exp(-r2 / (2 * sigmaSpace * sigmaSpace)));
    }
  colourCoeff_ = static_cast<float>(0.5 / (noiseLevel * noiseLevel));
  sharpness_ = static_cast<float>(sharpness);
  const double sigma = kSharpenSigma * scale;
  // A blur under half a pixel leaves the luma as it is: nothing to sharpen.
  sharpens_ = sharpness != 0 && sigma >= 0.5;
  if (sharpens_) {
    const auto widths = gaussianBoxWidths(sigma);
    for (int k = 0; k < 3; ++k) sharpReach_ += boxRadius_[k] = std::min((widths[k] - 1) / 2, kMaxBoxRadius);
  }
}

void NoiseReductionRows::run(int y0, int y1, int unit, const BandLoad& load, const BandStore& store) const {
  const int w = width_, h = height_;
  if (w <= 0 || y0 >= y1) return;
  const int R = radius_, S = sharpReach_;
  // The sharpening reads the bilateral filter's rows p … q − 1, which read
  // the colour of rows ia … ib − 1. Each row is worked once, as soon as
  // the rows it reads are in: colour, filtered rows and the blur's passes
  // are rings a few rows deep, which stay in the core's cache.
  const int p = std::max(0, y0 - S), q = std::min(h, y1 + S);
  const int ia = std::max(0, p - R), ib = std::min(h, q + R);
  constexpr int kLoadRows = 4;
  unit = std::max(1, unit);
  const int storeRows = (4 + unit - 1) / unit * unit;

  BilateralTaps taps;
  taps.count = taps_;
  taps.centre = taps_ / 2;
  for (int k = 0; k < taps_; ++k) {
    taps.dy[k] = dy_[k];
    taps.dx[k] = dx_[k];
    taps.weight[k] = weight_[k];
    taps.forward[k] = dy_[k] > 0 || (dy_[k] == 0 && dx_[k] > 0);
  }
  for (int k = 0; k < taps_; ++k) {
    if (!taps.forward[k]) continue;
    taps.dirTap[taps.directions] = k;
    taps.dir[k] = taps.directions++;
    taps.reachDown = std::max(taps.reachDown, dy_[k]);
    for (int o = 0; o < taps_; ++o)
      if (dy_[o] == -dy_[k] && dx_[o] == -dx_[k]) taps.dir[o] = taps.dir[k];
  }

  // Colour rows, counted from ia: a filtered row reads R either side, and
  // its alpha is kept until the blur S below it is made; rows come in
  // kLoadRows at a time.
  thread_local std::vector<float> colourKept;
  ColourPlanes cp;
  cp.rows = 2 * R + S + kLoadRows + 1;
  cp.width = w;
  cp.last = ib - ia - 1;
  cp.stride = int64_t{w} + ColourPlanes::pad + 24;
  const size_t colourSize = size_t(4) * size_t(cp.rows) * size_t(cp.stride);
  if (colourKept.size() < colourSize) colourKept.resize(colourSize);
  cp.data = colourKept.data();
  thread_local WorkingImage chunk;
  int loaded = ia;
  auto loadUpTo = [&](int y) {
    while (loaded <= y) {
      const int c = loaded, d = std::min(ib, c + kLoadRows);
      chunk.reset(w, d - c);
      chunk.setOrigin(0, c);
      load(chunk, c, d);
      for (int r = c; r < d; ++r) {
        float* red = cp.at(0, r - ia);
        float* green = cp.at(1, r - ia);
        float* blue = cp.at(2, r - ia);
        splitRow(chunk.row(r - c), red, green, blue, cp.at(3, r - ia), w);
        for (float* ch : {red, green, blue}) {
          std::fill(ch - ColourPlanes::pad, ch, ch[0]);
          std::fill(ch + w, ch + w + 24, ch[w - 1]);
        }
      }
      loaded = d;
    }
  };

  // The planes' rows clamp at their own first and last: those are the
  // picture's where the band meets its edge, and out of reach elsewhere.
  thread_local std::vector<float> weightsKept;
  PairWeights pw;
  pw.first = p - ia - taps.reachDown;
  pw.rows = taps.reachDown + 1;
  pw.stride = (w + 7) / 8 * 8 + 2 * PairWeights::pad + 8;
  const size_t weightsSize = size_t(taps.directions) * size_t(pw.rows) * size_t(pw.stride);
  if (weightsKept.size() < weightsSize) weightsKept.resize(weightsSize);
  pw.data = weightsKept.data();
  int weighed = pw.first;

  // The filtered rows (colour and luma) wait for the blur of the row S
  // below; each of the blur's passes down reads 2r + 1 rows of the one
  // before, and at the picture's foot, where the last rows of every pass
  // are made at once, the passes' reaches before it (S in all) too.
  int radii[3] = {}, passes = 0;
  if (sharpens_)
    for (int k = 0; k < 3; ++k)
      if (boxRadius_[k] > 0) radii[passes++] = boxRadius_[k];
  const int64_t n = int64_t{w} + 8;
  const int filteredRows = S + 2, blurRows = 2 * S + 2;
  thread_local std::vector<float> filteredKept;
  const size_t filteredSize = size_t(4 * filteredRows + (passes + 1) * blurRows) * size_t(n) + size_t(n);
  if (filteredKept.size() < filteredSize) filteredKept.resize(filteredSize);
  float* const filtered = filteredKept.data();
  auto filteredAt = [&](int channel, int y) { return filtered + (int64_t{channel} * filteredRows + y % filteredRows) * n; };
  // Ring 0 holds the rows blurred across, ring k + 1 pass k's down.
  float* const rings = filtered + int64_t{4} * filteredRows * n;
  auto ringAt = [&](int ring, int y) { return rings + (int64_t{ring} * blurRows + y % blurRows) * n; };
  float* const spare = rings + int64_t{passes + 1} * blurRows * n;
  // Each pass's rows: those whose reach it holds, but for the picture's own
  // edges; made[k] the next row of ring k.
  int lo[4] = {p}, hi[4] = {q}, made[4] = {p};
  for (int k = 0; k < passes; ++k) {
    lo[k + 1] = lo[k] == 0 ? 0 : lo[k] + radii[k];
    hi[k + 1] = hi[k] == h ? h : hi[k] - radii[k];
    made[k + 1] = lo[k + 1];
  }

  thread_local WorkingImage out;
  int stored = y0, merged = y0;
  out.reset(w, std::min(storeRows, y1 - y0));
  out.setOrigin(0, y0);
  for (int y = p; y < q; ++y) {
    loadUpTo(std::min(ib - 1, y + R));
    bilateral(cp, taps, colourCoeff_, pw, &weighed, y - ia,
              FilteredRow{filteredAt(0, y), filteredAt(1, y), filteredAt(2, y), filteredAt(3, y)});
    if (passes > 0) {
      across(filteredAt(3, y), ringAt(0, y), spare, w, radii, passes);
      made[0] = y + 1;
      for (int k = 0; k < passes; ++k) {
        const int r = radii[k];
        for (; made[k + 1] < hi[k + 1] && std::min(h - 1, made[k + 1] + r) < made[k]; ++made[k + 1]) {
          const float* at[2 * kMaxBoxRadius + 1];
          for (int j = -r; j <= r; ++j) at[j + r] = ringAt(k, std::clamp(made[k + 1] + j, 0, h - 1));
          down(at, r, ringAt(k + 1, made[k + 1]), w);
        }
      }
    }
    // Rows whose blur is made are sharpened and stored, whole units at a
    // time.
    const int ready = std::min(y1, passes > 0 ? made[passes] : y + 1);
    for (; merged < ready; ++merged) {
      const float* l = filteredAt(3, merged);
      const float* blurred = !sharpens_ ? nullptr : passes > 0 ? ringAt(passes, merged) : l;
      mergeRow(out.row(merged - stored), filteredAt(0, merged), filteredAt(1, merged), filteredAt(2, merged),
               cp.at(3, merged - ia), l, blurred, sharpness_, w);
      if (merged + 1 - stored == out.height()) {
        store(out, stored, stored, merged + 1);
        stored = merged + 1;
        out.reset(w, std::min(storeRows, std::max(1, y1 - stored)));
        out.setOrigin(0, stored);
      }
    }
  }
}

void NoiseReductionRows::run(WorkingImage& band, int a, int y0, int y1) const {
  const size_t rowFloats = size_t(4) * size_t(width_);
  run(
      y0, y1, 1,
      [&](WorkingImage& rows, int c, int d) {
        for (int y = c; y < d; ++y) std::copy_n(band.row(y - a), rowFloats, rows.row(y - c));
      },
      [&](WorkingImage& rows, int c, int r0, int r1) {
        for (int y = r0; y < r1; ++y) std::copy_n(rows.row(y - c), rowFloats, band.row(y - a));
      });
}

int noiseReductionBandRows(const NoiseReductionRows& nr) {
  // A band's rows are worked once each, but for those within reach of its
  // ends: an eighth of the picture keeps them few and leaves the row pool
  // a band for each of eight cores.
  return std::max(8, nr.height() / 8);
}

void noiseReductionBands(const NoiseReductionRows& nr, int bandRows, int unit, const BandLoad& load,
                         const BandStore& store) {
  const int h = nr.height();
  if (h <= 0 || nr.width() <= 0) return;
  unit = std::max(1, unit);
  parallelRows((h + unit - 1) / unit, [&](int u0, int u1) {
    nr.run(u0 * unit, std::min(h, u1 * unit), unit, load, store);
  }, std::max(1, bandRows / unit));
}

// Noise reduction: a bilateral filter over the circle of radius 2 (spatial
// σ 1.5, colour σ the noise level over the summed absolute differences of
// the three channels) averages pixels only with neighbours of like colour,
// so edges survive; the luma is then sharpened by `sharpness`. On a picture
// read reduced, the circle's radius, its spatial σ and the sharpening's
// blur follow `pixelScale`. Drawn in bands from a copy of the picture (kept
// by the calling thread from frame to frame), as a decoded layer is.
void noiseReduction(WorkingImage& img, double noiseLevel, double sharpness, double pixelScale) {
  if (!(noiseLevel > 0) || img.isEmpty()) return;
  const NoiseReductionRows nr(noiseLevel, sharpness, pixelScale, img.width(), img.height());
  thread_local WorkingImage kept;
  // The bands read it on the pool's threads: named here, not by its
  // thread-local name (each thread's own).
  WorkingImage& source = kept;
  source.copyFrom(img);
  const size_t rowFloats = size_t(4) * size_t(img.width());
  noiseReductionBands(
      nr, noiseReductionBandRows(nr), 1,
      [&](WorkingImage& band, int a, int b) {
        for (int y = a; y < b; ++y) std::copy_n(source.row(y), rowFloats, band.row(y - a));
      },
      [&](WorkingImage& band, int a, int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::copy_n(band.row(y - a), rowFloats, img.row(y));
      });
}

namespace {
// The catalogue's amount 0 … 1 is a noise level of 0 … 0.1; the luma is
// sharpened after by 0.4.
constexpr double kNoisePerAmount = 0.1;
constexpr double kSharpnessAfter = 0.4;
}  // namespace

NoiseReductionRows noiseReductionOf(const ResolvedEffectParams& params, int width, int height) {
  return NoiseReductionRows(params.value("amount") * kNoisePerAmount, kSharpnessAfter, params.pixelScale, width,
                            height);
}

void applyNoiseReduction(WorkingImage& img, const ResolvedEffectParams& params) {
  noiseReduction(img, params.value("amount") * kNoisePerAmount, kSharpnessAfter, params.pixelScale);
}

}  // namespace tremvalo::BlurFilters
