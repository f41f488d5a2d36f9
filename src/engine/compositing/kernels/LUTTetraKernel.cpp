#include "engine/compositing/kernels/LUTTetraKernel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo::LUTTetraKernel {
namespace {

struct Vec3 {
  float r, g, b;
};

inline Vec3 at(const float* data, int n, int r, int g, int b) {
  const float* p = data + 4 * (static_cast<int64_t>(r) + int64_t{n} * g + int64_t{n} * n * b);
  return {p[0], p[1], p[2]};
}

inline Vec3 blend(float w0, Vec3 a, float w1, Vec3 b, float w2, Vec3 c, float w3, Vec3 d) {
  return {w0 * a.r + w1 * b.r + w2 * c.r + w3 * d.r, w0 * a.g + w1 * b.g + w2 * c.g + w3 * d.g,
          w0 * a.b + w1 * b.b + w2 * c.b + w3 * d.b};
}

bool usable(const LUTLoader::CubeLUT& lut) {
  const int64_t n = lut.dimension;
  return n >= 2 && n <= 64 && lut.data.size() == static_cast<size_t>(n * n * n * 4);
}

}  // namespace

// Tetrahedral interpolation: the lattice cell holding the colour is cut
// into six tetrahedra along its main diagonal; the one holding the colour
// is chosen by the order of the fractional parts (dr, dg, db), and the
// result is the barycentric mix of its four corners.
std::array<float, 3> lookup(const LUTLoader::CubeLUT& lut, float r, float g, float b) {
  const int n = lut.dimension;
  const float scale = static_cast<float>(n - 1);
  const float sr = kernels::clamp01(r) * scale, sg = kernels::clamp01(g) * scale, sb = kernels::clamp01(b) * scale;
  const int r0 = std::min(static_cast<int>(sr), n - 1), g0 = std::min(static_cast<int>(sg), n - 1),
            b0 = std::min(static_cast<int>(sb), n - 1);
  const int r1 = std::min(r0 + 1, n - 1), g1 = std::min(g0 + 1, n - 1), b1 = std::min(b0 + 1, n - 1);
  const float dr = sr - static_cast<float>(r0), dg = sg - static_cast<float>(g0), db = sb - static_cast<float>(b0);
  const float* d = lut.data.data();
  const Vec3 c000 = at(d, n, r0, g0, b0), c111 = at(d, n, r1, g1, b1);
  Vec3 out;
  if (dr > dg) {
    if (dg > db)
      out = blend(1 - dr, c000, dr - dg, at(d, n, r1, g0, b0), dg - db, at(d, n, r1, g1, b0), db, c111);
    else if (dr > db)
      out = blend(1 - dr, c000, dr - db, at(d, n, r1, g0, b0), db - dg, at(d, n, r1, g0, b1), dg, c111);
    else
      out = blend(1 - db, c000, db - dr, at(d, n, r0, g0, b1), dr - dg, at(d, n, r1, g0, b1), dg, c111);
  } else {
    if (db > dg)
      out = blend(1 - db, c000, db - dg, at(d, n, r0, g0, b1), dg - dr, at(d, n, r0, g1, b1), dr, c111);
    else if (db > dr)
      out = blend(1 - dg, c000, dg - db, at(d, n, r0, g1, b0), db - dr, at(d, n, r0, g1, b1), dr, c111);
    else
      out = blend(1 - dg, c000, dg - dr, at(d, n, r0, g1, b0), dr - db, at(d, n, r1, g1, b0), db, c111);
  }
  return {out.r, out.g, out.b};
}

namespace {

// The axes of a cell's tetrahedron, the largest fraction first, in the
// order lookup()'s comparisons choose them (r 0, g 1, b 2).
constexpr int kOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {1, 0, 2}};

// The tetrahedron of the cell holding lattice coordinates x (each in 0 …
// n − 1, axes `stride` apart): its first corner, the other three beyond
// it, and the four weights, the largest fraction's first.
struct Tetrahedron {
  int64_t at = 0, corner[3];
  float w[4];
};
inline Tetrahedron tetrahedron(const float* x, int n, const std::array<int64_t, 3>& stride) {
  float d[3];
  int64_t step[3];
  Tetrahedron t;
  for (int c = 0; c < 3; ++c) {
    const int i0 = std::min(static_cast<int>(x[c]), n - 1);
    d[c] = x[c] - static_cast<float>(i0);
    t.at += stride[size_t(c)] * i0;
    step[c] = i0 + 1 < n ? stride[size_t(c)] : 0;
  }
  const int which = d[0] > d[1] ? (d[1] > d[2] ? 0 : d[0] > d[2] ? 1 : 2) : (d[2] > d[1] ? 3 : d[2] > d[0] ? 4 : 5);
  const int* o = kOrder[which];
  const float f1 = d[o[0]], f2 = d[o[1]], f3 = d[o[2]];
  t.corner[0] = step[o[0]], t.corner[1] = step[o[0]] + step[o[1]], t.corner[2] = step[0] + step[1] + step[2];
  t.w[0] = 1 - f1, t.w[1] = f1 - f2, t.w[2] = f2 - f3, t.w[3] = f3;
  return t;
}

// lookup() without its branches: the tetrahedron is an index into kOrder,
// so the six-way choice a textured picture makes at random costs no
// mispredicted jumps, and the corners are mixed four channels at a time,
// in lookup()'s order of operations (the same bits).
inline Px lookupPx(const float* data, int n, Px s) {
  const float scale = static_cast<float>(n - 1);
  float x[3];
  for (int c = 0; c < 3; ++c) x[c] = kernels::clamp01(s[c]) * scale;
  const Tetrahedron t = tetrahedron(x, n, {4, int64_t{4} * n, int64_t{4} * n * n});
  const float* c0 = data + t.at;
  const Px a = loadPx(c0), b = loadPx(c0 + t.corner[0]), c = loadPx(c0 + t.corner[1]), e = loadPx(c0 + t.corner[2]);
  return splat(t.w[0]) * a + splat(t.w[1]) * b + splat(t.w[2]) * c + splat(t.w[3]) * e;
}

#if defined(__x86_64__)
// One channel of the four corners, gathered and mixed in lookupPx()'s
// order of sums.
TREMVALO_WIDE inline __m256 wideCorners(const float* data, __m256i i0, __m256i i1, __m256i i2, __m256i i3,
                                        __m256 w0, __m256 w1, __m256 w2, __m256 w3) {
  const __m256 c0 = _mm256_i32gather_ps(data, i0, 4), c1 = _mm256_i32gather_ps(data, i1, 4);
  const __m256 c2 = _mm256_i32gather_ps(data, i2, 4), c3 = _mm256_i32gather_ps(data, i3, 4);
  const __m256 two = _mm256_add_ps(_mm256_mul_ps(w0, c0), _mm256_mul_ps(w1, c1));
  return _mm256_add_ps(_mm256_add_ps(two, _mm256_mul_ps(w2, c2)), _mm256_mul_ps(w3, c3));
}

// (fraction, step) pairs in descending order of fraction, by masks; equal
// fractions keep their order.
TREMVALO_WIDE inline void wideOrder(__m256& hi, __m256i& hiStep, __m256& lo, __m256i& loStep) {
  const __m256i swap = _mm256_castps_si256(_mm256_cmp_ps(lo, hi, _CMP_GT_OQ));
  const __m256 top = _mm256_max_ps(lo, hi), bottom = _mm256_min_ps(lo, hi);
  const __m256i topStep = _mm256_blendv_epi8(hiStep, loStep, swap);
  const __m256i bottomStep = _mm256_blendv_epi8(loStep, hiStep, swap);
  hi = top, lo = bottom, hiStep = topStep, loStep = bottomStep;
}

// The corners (offsets from the cell's first, `base`) and weights of the
// cells' tetrahedra, from each axis's fraction f and step o: the fractions
// sorted with masks, the largest's step taken first.
TREMVALO_WIDE inline void wideTetrahedra(__m256 f1, __m256 f2, __m256 f3, __m256i o1, __m256i o2, __m256i o3,
                                         __m256i base, __m256i at[4], __m256 w[4]) {
  at[0] = base;
  at[3] = _mm256_add_epi32(base, _mm256_add_epi32(_mm256_add_epi32(o1, o2), o3));
  wideOrder(f1, o1, f2, o2);
  wideOrder(f2, o2, f3, o3);
  wideOrder(f1, o1, f2, o2);
  at[1] = _mm256_add_epi32(base, o1);
  at[2] = _mm256_add_epi32(at[1], o2);
  w[0] = _mm256_sub_ps(_mm256_set1_ps(1), f1), w[1] = _mm256_sub_ps(f1, f2), w[2] = _mm256_sub_ps(f2, f3), w[3] = f3;
}

// One channel's cell and fraction as lookupPx() finds them: the channel
// clamped as clamp01() does (max() first: a NaN becomes 0), the cell at
// most n − 1, and the step to the next lattice point along the axis (0 on
// the top face, where the fraction is 0).
TREMVALO_WIDE inline __m256 wideAxis(__m256 v, __m256 scale, __m256i last, __m256i stride, __m256i& cell,
                                     __m256i& step) {
  const __m256 x = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1)), scale);
  cell = _mm256_min_epi32(_mm256_cvttps_epi32(x), last);
  step = _mm256_and_si256(_mm256_cmpgt_epi32(last, cell), stride);
  return _mm256_sub_ps(x, _mm256_cvtepi32_ps(cell));
}

// mapStraight() eight pixels at a time: the tetrahedron's corners chosen by
// sorting the fractions with masks, and gathered channel by channel. The
// fractions are lookupPx()'s, and corners it would take instead at ties
// have weight 0, so the pixels are its bits. Does whole eights; returns
// how far it got.
TREMVALO_WIDE int wideMapStraight(const float* data, int n, float k, Px* s, int count) {
  const __m256 scale = _mm256_set1_ps(float(n - 1)), gain = _mm256_set1_ps(k);
  const __m256i last = _mm256_set1_epi32(n - 1);
  // Offsets in floats of one lattice step along r, g and b.
  const __m256i strideR = _mm256_set1_epi32(4), strideG = _mm256_set1_epi32(4 * n),
                strideB = _mm256_set1_epi32(4 * n * n);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    float* p = reinterpret_cast<float*>(s + i);
    __m256 r, g, b, a;
    wideLoadPixels(p, r, g, b, a);
    __m256i cr, cg, cb, o1, o2, o3;
    __m256 f1 = wideAxis(r, scale, last, strideR, cr, o1), f2 = wideAxis(g, scale, last, strideG, cg, o2),
           f3 = wideAxis(b, scale, last, strideB, cb, o3);
    const __m256i base = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(cr, 2), _mm256_mullo_epi32(cg, strideG)),
                                          _mm256_mullo_epi32(cb, strideB));
    __m256i at[4];
    __m256 w[4];
    wideTetrahedra(f1, f2, f3, o1, o2, o3, base, at, w);
    const __m256 lr = wideCorners(data, at[0], at[1], at[2], at[3], w[0], w[1], w[2], w[3]);
    const __m256 lg = wideCorners(data + 1, at[0], at[1], at[2], at[3], w[0], w[1], w[2], w[3]);
    const __m256 lb = wideCorners(data + 2, at[0], at[1], at[2], at[3], w[0], w[1], w[2], w[3]);
    wideStorePixels(p, _mm256_add_ps(r, _mm256_mul_ps(_mm256_sub_ps(lr, r), gain)),
                    _mm256_add_ps(g, _mm256_mul_ps(_mm256_sub_ps(lg, g), gain)),
                    _mm256_add_ps(b, _mm256_mul_ps(_mm256_sub_ps(lb, b), gain)), a);
  }
  return i;
}
// The lattice coordinate held to the span, as wideAxis() finds it: max()
// first, so a NaN becomes 0.
TREMVALO_WIDE inline __m256 wideSpanAxis(__m256 v, __m256 lo, __m256 scale, __m256 zero, __m256 top, __m256i last,
                                         __m256i stride, __m256i& cell, __m256i& step) {
  const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(v, lo), scale), zero), top);
  cell = _mm256_min_epi32(_mm256_cvttps_epi32(x), last);
  step = _mm256_and_si256(_mm256_cmpgt_epi32(last, cell), stride);
  return _mm256_sub_ps(x, _mm256_cvtepi32_ps(cell));
}

// The three channels of a packed corner, as levels of their steps.
TREMVALO_WIDE inline void widePackedCorner(const uint32_t* words, __m256i at, __m256& r, __m256& g, __m256& b) {
  const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(words), at, 4);
  const __m256i eleven = _mm256_set1_epi32(0x7FF);
  r = _mm256_cvtepi32_ps(_mm256_and_si256(w, eleven));
  g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 11), eleven));
  b = _mm256_cvtepi32_ps(_mm256_srli_epi32(w, 22));
}

// mapPacked() eight values at a time: wideMapChannels()'s corners, one
// read each.
TREMVALO_WIDE int wideMapPacked(const Packed& lut, const Span& span, float k, float* const ch[3], int count) {
  const int n = lut.dimension;
  const __m256 gain = _mm256_set1_ps(k);
  const __m256 top = _mm256_set1_ps(float(n - 1)), zero = _mm256_setzero_ps();
  const __m256i last = _mm256_set1_epi32(n - 1);
  const __m256i strideR = _mm256_set1_epi32(1), strideG = _mm256_set1_epi32(n), strideB = _mm256_set1_epi32(n * n);
  const __m256 lo[3] = {_mm256_set1_ps(span.lo[0]), _mm256_set1_ps(span.lo[1]), _mm256_set1_ps(span.lo[2])};
  const __m256 sc[3] = {_mm256_set1_ps(span.scale[0]), _mm256_set1_ps(span.scale[1]), _mm256_set1_ps(span.scale[2])};
  const __m256 vlo[3] = {_mm256_set1_ps(lut.lo[0]), _mm256_set1_ps(lut.lo[1]), _mm256_set1_ps(lut.lo[2])};
  const __m256 vstep[3] = {_mm256_set1_ps(lut.step[0]), _mm256_set1_ps(lut.step[1]), _mm256_set1_ps(lut.step[2])};
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 in[3] = {_mm256_loadu_ps(ch[0] + i), _mm256_loadu_ps(ch[1] + i), _mm256_loadu_ps(ch[2] + i)};
    __m256i cr, cg, cb, o1, o2, o3;
    __m256 f1 = wideSpanAxis(in[0], lo[0], sc[0], zero, top, last, strideR, cr, o1),
           f2 = wideSpanAxis(in[1], lo[1], sc[1], zero, top, last, strideG, cg, o2),
           f3 = wideSpanAxis(in[2], lo[2], sc[2], zero, top, last, strideB, cb, o3);
    const __m256i base = _mm256_add_epi32(_mm256_add_epi32(cr, _mm256_mullo_epi32(cg, strideG)),
                                          _mm256_mullo_epi32(cb, strideB));
    __m256i at[4];
    __m256 w[4];
    wideTetrahedra(f1, f2, f3, o1, o2, o3, base, at, w);
    __m256 q[4][3];
    for (int j = 0; j < 4; ++j) widePackedCorner(lut.words.data(), at[j], q[j][0], q[j][1], q[j][2]);
    for (int c = 0; c < 3; ++c) {
      const __m256 two = _mm256_add_ps(_mm256_mul_ps(w[0], q[0][c]), _mm256_mul_ps(w[1], q[1][c]));
      const __m256 sum = _mm256_add_ps(_mm256_add_ps(two, _mm256_mul_ps(w[2], q[2][c])), _mm256_mul_ps(w[3], q[3][c]));
      const __m256 v = _mm256_add_ps(vlo[c], _mm256_mul_ps(sum, vstep[c]));
      _mm256_storeu_ps(ch[c] + i, _mm256_add_ps(in[c], _mm256_mul_ps(_mm256_sub_ps(v, in[c]), gain)));
    }
  }
  return i;
}
#else
int wideMapPacked(const Packed&, const Span&, float, float* const*, int) { return 0; }
int wideMapStraight(const float*, int, float, Px*, int) { return 0; }
#endif

// A packed corner's channel c as a level of its steps.
inline float packedLevel(uint32_t w, int c) { return static_cast<float>(c == 2 ? w >> 22 : (w >> (11 * c)) & 0x7FF); }

// lookupPx() in a packed table at lattice coordinates held to the span,
// in wideMapPacked()'s order of operations.
inline void lookupPacked(const Packed& lut, const Span& span, const float* s, float* out) {
  const int n = lut.dimension;
  const float top = static_cast<float>(n - 1);
  float x[3];
  for (int c = 0; c < 3; ++c) {
    // As the wide loop holds it: max() first, a NaN becoming 0.
    const float v = std::min(std::max((s[c] - span.lo[c]) * span.scale[c], 0.0f), top);
    x[c] = v == v ? v : 0.0f;
  }
  const Tetrahedron t = tetrahedron(x, n, {1, n, int64_t{n} * n});
  const uint32_t* c0 = lut.words.data() + t.at;
  const uint32_t corner[4] = {c0[0], c0[t.corner[0]], c0[t.corner[1]], c0[t.corner[2]]};
  for (int c = 0; c < 3; ++c) {
    const float sum = ((t.w[0] * packedLevel(corner[0], c) + t.w[1] * packedLevel(corner[1], c)) +
                       t.w[2] * packedLevel(corner[2], c)) +
                      t.w[3] * packedLevel(corner[3], c);
    out[c] = lut.lo[c] + sum * lut.step[c];
  }
}

}  // namespace

bool applies(const LUTLoader::CubeLUT& lut) {
  return usable(lut) && KernelRegistry::shared().isAvailable(Kernel::lutTetra);
}

void mapStraight(const LUTLoader::CubeLUT& lut, float k, Px* s, int n) {
  const float* data = lut.data.data();
  const int d = lut.dimension;
  int i = useWide() ? wideMapStraight(data, d, k, s, n) : 0;
  for (; i < n; ++i) {
    Px out = s[i] + (lookupPx(data, d, s[i]) - s[i]) * k;
    out[3] = s[i][3];
    s[i] = out;
  }
}

void mapPacked(const Packed& lut, const Span& span, float k, float* const c[3], int count) {
  int i = useWide() ? wideMapPacked(lut, span, k, c, count) : 0;
  for (; i < count; ++i) {
    const float s[3] = {c[0][i], c[1][i], c[2][i]};
    float l[3];
    lookupPacked(lut, span, s, l);
    for (int j = 0; j < 3; ++j) c[j][i] = s[j] + (l[j] - s[j]) * k;
  }
}

std::shared_ptr<const Packed> packed(const std::shared_ptr<const LUTLoader::CubeLUT>& lut) {
  // Kept by the table they were packed from, which they keep alive: a
  // table's address is never another's while it is here.
  static std::mutex lock;
  static std::vector<std::pair<std::shared_ptr<const LUTLoader::CubeLUT>, std::shared_ptr<const Packed>>> kept;
  constexpr size_t kKept = 8;
  {
    std::lock_guard hold(lock);
    for (const auto& [table, p] : kept)
      if (table == lut) return p;
  }
  auto p = std::make_shared<Packed>();
  const int n = lut->dimension;
  p->dimension = n;
  const size_t points = size_t(n) * n * n;
  for (int c = 0; c < 3; ++c) {
    float lo = INFINITY, hi = -INFINITY;
    for (size_t i = 0; i < points; ++i) lo = std::min(lo, lut->data[4 * i + c]), hi = std::max(hi, lut->data[4 * i + c]);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return nullptr;
    p->lo[c] = lo;
    p->step[c] = (hi - lo) / float(c == 2 ? 1023 : 2047);
  }
  p->words.resize(points);
  for (size_t i = 0; i < points; ++i) {
    uint32_t w = 0;
    for (int c = 0; c < 3; ++c) {
      const int top = c == 2 ? 1023 : 2047;
      const float v = lut->data[4 * i + c];
      const long q = p->step[c] > 0 ? std::lround((v - p->lo[c]) / p->step[c]) : 0;
      w |= uint32_t(std::clamp(q, 0L, long(top))) << (11 * c);
    }
    p->words[i] = w;
  }
  std::lock_guard hold(lock);
  if (kept.size() >= kKept) kept.erase(kept.begin());
  kept.emplace_back(lut, p);
  return p;
}

// c' = c + (lut(c) − c) · intensity on straight colour, a run of a row at
// a time; fully transparent pixels stay.
void apply(WorkingImage& img, const LUTLoader::CubeLUT& lut, double intensity) {
  if (!(intensity > 0) || !applies(lut)) return;
  const float k = static_cast<float>(std::min(intensity, 1.0));
  constexpr int kRun = 256;
  const int w = img.width();
  parallelRows(img.height(), [&](int y0, int y1) {
    Px run[kRun];
    for (int y = y0; y < y1; ++y)
      for (int x0 = 0; x0 < w; x0 += kRun) {
        float* p = img.row(y) + int64_t{4} * x0;
        const int m = std::min(kRun, w - x0);
        for (int i = 0; i < m; ++i) run[i] = unpremultiplied(loadPx(p + 4 * i));
        mapStraight(lut, k, run, m);
        for (int i = 0; i < m; ++i)
          if (p[4 * i + 3] > 0) storePx(p + 4 * i, premultiplied(run[i]));
      }
  });
}

}  // namespace tremvalo::LUTTetraKernel
