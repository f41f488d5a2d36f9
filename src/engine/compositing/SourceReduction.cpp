#include "engine/compositing/SourceReduction.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"

namespace tremvalo {
namespace {

constexpr int kLargestFactor = 8;
constexpr int64_t kRowAlign = 64;

int64_t alignedRow(int64_t bytes) { return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign; }

#if defined(__x86_64__)
// Sixteen outputs from 32 bytes of each row, as 16-bit words.
TREMVALO_WIDE inline __m256i wideHalved(const uint8_t* a, const uint8_t* b) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i top = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), ones);
  const __m256i bottom = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), ones);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(top, bottom), _mm256_set1_epi16(2)), 2);
}

// Outputs 0 … of an 8-bit row halved both ways from rows r0 and r1, 32 at
// a time: the pairs across summed as 16-bit words, the two rows added,
// rounded and shifted as the plain loop does, so the same bytes. Returns
// how many it made.
TREMVALO_WIDE int wideHalvedRow(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int outWidth) {
  int i = 0;
  for (; i + 32 <= outWidth; i += 32) {
    const __m256i lo = wideHalved(r0 + 2 * i, r1 + 2 * i), hi = wideHalved(r0 + 2 * i + 32, r1 + 2 * i + 32);
    // Packed lane by lane: the middle quadwords swapped back.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  return i;
}

// Outputs 0 … of an 8-bit row quartered both ways from rows r[0] … r[3],
// 16 at a time: pairs across summed as 16-bit words in each row, the four
// rows added, neighbouring pairs summed as 32-bit words, rounded and
// shifted as the plain loop does, so the same bytes. Returns how many it
// made.
TREMVALO_WIDE int wideQuarteredRow(const uint8_t* const* r, uint8_t* out, int outWidth) {
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1), eight = _mm256_set1_epi32(8);
  int i = 0;
  for (; i + 16 <= outWidth; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int dy = 0; dy < 4; ++dy) {
      const uint8_t* at = r[dy] + 4 * i;
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), ones8));
      hi = _mm256_add_epi16(hi,
                            _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), ones8));
    }
    const __m256i a = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, ones16), eight), 4);
    const __m256i b = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, ones16), eight), 4);
    // Packed lane by lane: the middle quadwords swapped back, then each
    // lane's eight bytes side by side.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  return i;
}
#endif

// Output rows j0 … j1 − 1 of one plane: the k rows under each summed down
// first (runs the compiler vectorises), then k sums across.
template <class T, class Sum, int K>
void reduceRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int outWidth, int j0,
                int j1) {
#if defined(__x86_64__)
  // Halving 8-bit planes, the viewer's common case, a whole row at once.
  if constexpr (K == 2 && sizeof(T) == 1) {
    if (useWide()) {
      for (int j = j0; j < j1; ++j) {
        const uint8_t* r0 = src + srcStride * (int64_t{j} * 2);
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* out = dst + dstStride * j;
        for (int i = wideHalvedRow(r0, r1, out, outWidth); i < outWidth; ++i)
          out[i] = uint8_t((2 + r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1]) >> 2);
      }
      return;
    }
  }
  // And quartering them, a 2160p movie on the viewer's canvas.
  if constexpr (K == 4 && sizeof(T) == 1) {
    if (useWide()) {
      for (int j = j0; j < j1; ++j) {
        const uint8_t* r[4];
        for (int dy = 0; dy < 4; ++dy) r[dy] = src + srcStride * (int64_t{j} * 4 + dy);
        uint8_t* out = dst + dstStride * j;
        for (int i = wideQuarteredRow(r, out, outWidth); i < outWidth; ++i) {
          int sum = 8;
          for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx) sum += r[dy][4 * i + dx];
          out[i] = uint8_t(sum >> 4);
        }
      }
      return;
    }
  }
#endif
  constexpr int kShift = K == 2 ? 2 : K == 4 ? 4 : 6;
  constexpr Sum kHalf = Sum(1) << (kShift - 1);
  const int inWidth = outWidth * K;
  thread_local std::vector<Sum> downStore;
  downStore.resize(size_t(inWidth));
  Sum* down = downStore.data();
  for (int j = j0; j < j1; ++j) {
    const T* r0 = reinterpret_cast<const T*>(src + srcStride * (int64_t{j} * K));
    for (int x = 0; x < inWidth; ++x) down[x] = r0[x];
    for (int dy = 1; dy < K; ++dy) {
      const T* r = reinterpret_cast<const T*>(src + srcStride * (int64_t{j} * K + dy));
      for (int x = 0; x < inWidth; ++x) down[x] = Sum(down[x] + r[x]);
    }
    T* out = reinterpret_cast<T*>(dst + dstStride * j);
    for (int i = 0; i < outWidth; ++i) {
      Sum s = kHalf;
      for (int dx = 0; dx < K; ++dx) s = Sum(s + down[i * K + dx]);
      out[i] = T(s >> kShift);
    }
  }
}

template <class T, class Sum>
void reducePlane(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int outWidth, int outHeight,
                 int k) {
  parallelRows(outHeight, [&](int j0, int j1) {
    switch (k) {
      case 2: reduceRows<T, Sum, 2>(src, srcStride, dst, dstStride, outWidth, j0, j1); break;
      case 4: reduceRows<T, Sum, 4>(src, srcStride, dst, dstStride, outWidth, j0, j1); break;
      default: reduceRows<T, Sum, 8>(src, srcStride, dst, dstStride, outWidth, j0, j1); break;
    }
  }, 16);
}

// A plane's samples: where they start, the bytes between rows, how many.
struct Plane {
  const uint8_t* samples;
  int64_t stride;
  int width, height;
};

// Where output sample i of n reads between input samples of m: samples a
// and a + 1 (the row's last sample repeated past its end) and the weight of
// the second in 1/256ths, sample centres mapped onto each other, clamped at
// the edges.
struct Tap {
  int a, w;
};
void tapsFor(int n, int m, std::vector<Tap>& taps) {
  taps.resize(size_t(n));
  const double step = double(m) / n;
  for (int i = 0; i < n; ++i) {
    const double at = std::clamp((i + 0.5) * step - 0.5, 0.0, double(m - 1));
    const int a = int(at), w = int(std::lround((at - a) * 256));
    taps[size_t(i)] = w == 256 ? Tap{a + 1, 0} : Tap{a, w};
  }
}

// Columns i … n − 1 of a row mixed from two rows (`mixed`, samples times
// 256, one repeated past the end): out[i] the mix of mixed[a] and
// mixed[a + 1], rounded. Gives the same as the plain loop below.
template <class T, class Mixed>
void mixColumns(const Mixed* mixed, const Tap* taps, int i, int n, T* out) {
  using Sum = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
  for (; i < n; ++i) {
    const Tap t = taps[i];
    out[i] = T((Sum{mixed[t.a]} * Sum(256 - t.w) + Sum{mixed[t.a + 1]} * Sum(t.w) + 32768) >> 16);
  }
}

#if defined(__x86_64__)
// Eight 8-bit columns at a time, for a row drawn at more than half its
// width (a fitted picture is, once reduced): their taps lie within 16
// samples of the first one's, so one run of mixed pairs from there (and
// one from the sample after it, for the odd offsets) holds all eight.
// `mixed` runs 16 samples past the row's end.
TREMVALO_WIDE int wideMixColumns(const uint16_t* mixed, const Tap* taps, int n, uint8_t* out) {
  const __m256i lowHalf = _mm256_set1_epi32(0xffff), full = _mm256_set1_epi32(256), half = _mm256_set1_epi32(32768);
  const __m256i one = _mm256_set1_epi32(1);
  int i = 0;
  for (; i + 8 <= n && taps[i + 7].a - taps[i].a <= 15; i += 8) {
    // Taps are pairs of ints: their a and w lanes apart.
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i + 4));
    const __m256i ab = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(t0), _mm256_castsi256_ps(t1), 0x88)), 0xd8);
    const __m256i wb = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(t0), _mm256_castsi256_ps(t1), 0xdd)), 0xd8);
    const int a0 = taps[i].a;
    // Pairs (a0 + 2q, a0 + 2q + 1) and (a0 + 2q + 1, a0 + 2q + 2).
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mixed + a0));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mixed + a0 + 1));
    const __m256i d = _mm256_sub_epi32(ab, _mm256_set1_epi32(a0));
    const __m256i q = _mm256_srli_epi32(d, 1);
    const __m256i isOdd = _mm256_cmpeq_epi32(_mm256_and_si256(d, one), one);
    const __m256i pair = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(even, q), _mm256_permutevar8x32_epi32(odd, q),
                                            isOdd);
    const __m256i first = _mm256_and_si256(pair, lowHalf), second = _mm256_srli_epi32(pair, 16);
    __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(first, _mm256_sub_epi32(full, wb)), _mm256_mullo_epi32(second, wb));
    v = _mm256_srli_epi32(_mm256_add_epi32(v, half), 16);
    // Eight 32-bit lanes, each under 256, to eight bytes.
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
  return i;
}
#endif

// Bilinear: two input rows mixed first (a run the compiler vectorises),
// then the columns; rounded to the nearest level.
template <class T>
void resamplePlane(const Plane& from, const Plane& to) {
  // A sample times 256: 16 bits hold an 8-bit one.
  using Mixed = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
  std::vector<Tap> columns, rows;
  tapsFor(to.width, from.width, columns);
  tapsFor(to.height, from.height, rows);
  static_assert(sizeof(Tap) == 2 * sizeof(int));
  parallelRows(to.height, [&](int j0, int j1) {
    thread_local std::vector<Mixed> mixedStore;
    // The last sample repeated past the end, for the wide columns' runs.
    constexpr int kPast = 17;
    mixedStore.resize(size_t(from.width) + kPast);
    Mixed* mixed = mixedStore.data();
    for (int j = j0; j < j1; ++j) {
      const Tap r = rows[size_t(j)];
      const T* ra = reinterpret_cast<const T*>(from.samples + from.stride * r.a);
      const T* rb = reinterpret_cast<const T*>(from.samples + from.stride * std::min(r.a + 1, from.height - 1));
      const Mixed wa = Mixed(256 - r.w), wb = Mixed(r.w);
      for (int x = 0; x < from.width; ++x) mixed[x] = Mixed(ra[x] * wa + rb[x] * wb);
      std::fill(mixed + from.width, mixed + from.width + kPast, mixed[from.width - 1]);
      T* out = reinterpret_cast<T*>(const_cast<uint8_t*>(to.samples) + to.stride * j);
      int done = 0;
#if defined(__x86_64__)
      if constexpr (sizeof(T) == 1)
        if (useWide()) done = wideMixColumns(mixed, columns.data(), to.width, out);
#endif
      mixColumns(mixed, columns.data(), done, to.width, out);
    }
  }, 16);
}

}  // namespace

int reductionFactor(const YuvLayout& layout, int width, int height, double scaleX, double scaleY) {
  if (layout.hasAlpha || width <= 0 || height <= 0) return 1;
  const double scale = std::max(std::fabs(scaleX), std::fabs(scaleY));
  if (!(scale > 0) || !std::isfinite(scale)) return 1;
  // A hair of slack, so that exactly half (a 2160p picture fitted to a
  // 1080p canvas, reached through floating point) counts as half.
  const double room = 1 / scale + 1e-9;
  int k = 1;
  while (k < kLargestFactor && 2 * k <= room && width % ((2 * k) << layout.chromaShiftX) == 0 &&
         height % ((2 * k) << layout.chromaShiftY) == 0)
    k *= 2;
  return k;
}

bool ReducedPicture::holds(const VideoFrame& source, int k) const {
  // Owner equivalence: an expired owner never matches a new picture, even
  // one at the same address.
  return frame_.planes[0] && k == k_ && source.planeOwner && sourcePlane_ == source.planes[0] &&
         !sourceOwner_.expired() && !sourceOwner_.owner_before(source.planeOwner) &&
         !source.planeOwner.owner_before(sourceOwner_);
}

bool ReducedPicture::holdsFitted(const VideoFrame& source, int w, int h) const {
  return holds(source, 0) && frame_.width == w && frame_.height == h;
}

VideoFrame& ReducedPicture::begin(const VideoFrame& source, int w, int h) {
  const YuvLayout& layout = *source.yuv;
  const int bytes = layout.bitDepth > 8 ? 2 : 1;
  const int cw = w >> layout.chromaShiftX, ch = h >> layout.chromaShiftY;
  const int64_t strides[3] = {alignedRow(int64_t{w} * bytes), alignedRow(int64_t{cw} * bytes),
                              alignedRow(int64_t{cw} * bytes)};
  const int rows[3] = {h, ch, ch};
  const size_t needed = size_t(strides[0] * h + 2 * strides[1] * ch + kRowAlign);
  // The last planes are written over only when nothing else holds them.
  frame_ = VideoFrame();
  if (!store_ || store_.use_count() > 1) store_ = std::make_shared<std::vector<uint8_t>>();
  // Grown only: a smaller picture reuses the pages a larger one touched.
  if (store_->size() < needed) store_->resize(needed);
  uint8_t* at = store_->data();
  at += (kRowAlign - reinterpret_cast<uintptr_t>(at) % kRowAlign) % kRowAlign;
  VideoFrame& f = frame_;
  f.time = source.time;
  f.duration = source.duration;
  f.width = w;
  f.height = h;
  f.format = source.format;
  f.color = source.color;
  f.keyFrame = source.keyFrame;
  f.alpha = source.alpha;
  f.yuv = layout;
  for (int p = 0; p < 3; ++p) {
    f.planes[p] = at;
    f.planeStrides[p] = strides[p];
    at += strides[p] * rows[p];
  }
  // A new owner for new contents (so copies kept of the last ones expire)
  // that keeps the planes alive.
  struct Holder {
    std::shared_ptr<std::vector<uint8_t>> store;
  };
  f.planeOwner = std::make_shared<Holder>(Holder{store_});
  return f;
}

void ReducedPicture::end(const VideoFrame& source, int k) {
  sourceOwner_ = source.planeOwner;
  sourcePlane_ = source.planes[0];
  k_ = k;
}

const VideoFrame& ReducedPicture::reduce(const VideoFrame& source, int k) {
  if (holds(source, k)) return frame_;
  const YuvLayout& layout = *source.yuv;
  const int bytes = layout.bitDepth > 8 ? 2 : 1;
  VideoFrame& f = begin(source, source.width / k, source.height / k);
  const int cw = f.width >> layout.chromaShiftX, ch = f.height >> layout.chromaShiftY;
  for (int p = 0; p < 3; ++p) {
    const int planeWidth = p == 0 ? f.width : cw, planeRows = p == 0 ? f.height : ch;
    uint8_t* to = const_cast<uint8_t*>(f.planes[p]);
    if (bytes == 1)
      reducePlane<uint8_t, uint16_t>(source.planes[p], source.planeStrides[p], to, f.planeStrides[p], planeWidth,
                                     planeRows, k);
    else
      reducePlane<uint16_t, uint32_t>(source.planes[p], source.planeStrides[p], to, f.planeStrides[p], planeWidth,
                                      planeRows, k);
  }
  end(source, k);
  return frame_;
}

const VideoFrame& ReducedPicture::fit(const VideoFrame& source, int w, int h) {
  if (holdsFitted(source, w, h)) return frame_;
  const YuvLayout& layout = *source.yuv;
  VideoFrame& f = begin(source, w, h);
  for (int p = 0; p < 3; ++p) {
    const int sx = p == 0 ? 0 : layout.chromaShiftX, sy = p == 0 ? 0 : layout.chromaShiftY;
    const Plane from{source.planes[p], source.planeStrides[p], source.width >> sx, source.height >> sy};
    const Plane to{f.planes[p], f.planeStrides[p], w >> sx, h >> sy};
    if (layout.bitDepth > 8)
      resamplePlane<uint16_t>(from, to);
    else
      resamplePlane<uint8_t>(from, to);
  }
  end(source, 0);
  return frame_;
}

}  // namespace tremvalo
