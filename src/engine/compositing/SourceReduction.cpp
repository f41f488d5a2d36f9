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
// Bands of at least this many luma rows (with their chroma rows).
constexpr int kBandRows = 16;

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
// rounded and shifted as the plain loop does, so the same bytes. The same
// columns of rows n0 and n1 (the next output row's) are asked of memory
// meanwhile: a decoded picture is long out of the caches, and the reads
// wait on memory far more than on the sums. Returns how many it made.
TREMVALO_WIDE int wideHalvedRow(const uint8_t* r0, const uint8_t* r1, const uint8_t* n0, const uint8_t* n1,
                                uint8_t* out, int outWidth) {
  int i = 0;
  for (; i + 32 <= outWidth; i += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(n0 + 2 * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(n1 + 2 * i), _MM_HINT_T0);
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
// shifted as the plain loop does, so the same bytes. The same columns of
// rows n[0] … n[3] are asked of memory meanwhile, as wideHalvedRow() does.
// Returns how many it made.
TREMVALO_WIDE int wideQuarteredRow(const uint8_t* const* r, const uint8_t* const* n, uint8_t* out, int outWidth) {
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1), eight = _mm256_set1_epi32(8);
  int i = 0;
  for (; i + 16 <= outWidth; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int dy = 0; dy < 4; ++dy) {
      _mm_prefetch(reinterpret_cast<const char*>(n[dy] + 4 * i), _MM_HINT_T0);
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

// Row j of a plane reduced by K into `out` (outWidth samples): the K rows
// under it summed down first (runs the compiler vectorises), then K sums
// across. With `ahead`, row j + 1 is the one made next (and the plane has
// it): the wide kernels ask its rows of memory while they read these.
template <class T, class Sum, int K>
void reduceRow(const uint8_t* src, int64_t srcStride, int j, uint8_t* outBytes, int outWidth, bool ahead) {
#if defined(__x86_64__)
  // Halving 8-bit planes, the viewer's common case, a whole row at once.
  if constexpr (K == 2 && sizeof(T) == 1) {
    if (useWide()) {
      const uint8_t* r0 = src + srcStride * (int64_t{j} * 2);
      const uint8_t* r1 = r0 + srcStride;
      const int64_t next = ahead ? 2 * srcStride : 0;
      for (int i = wideHalvedRow(r0, r1, r0 + next, r1 + next, outBytes, outWidth); i < outWidth; ++i)
        outBytes[i] = uint8_t((2 + r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1]) >> 2);
      return;
    }
  }
  // And quartering them, a 2160p movie on the viewer's canvas.
  if constexpr (K == 4 && sizeof(T) == 1) {
    if (useWide()) {
      const uint8_t* r[4];
      const uint8_t* n[4];
      for (int dy = 0; dy < 4; ++dy) {
        r[dy] = src + srcStride * (int64_t{j} * 4 + dy);
        n[dy] = r[dy] + (ahead ? 4 * srcStride : 0);
      }
      for (int i = wideQuarteredRow(r, n, outBytes, outWidth); i < outWidth; ++i) {
        int sum = 8;
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx) sum += r[dy][4 * i + dx];
        outBytes[i] = uint8_t(sum >> 4);
      }
      return;
    }
  }
#endif
  constexpr int kShift = K == 2 ? 2 : K == 4 ? 4 : 6;
  constexpr Sum kHalf = Sum(1) << (kShift - 1);
  const int inWidth = outWidth * K;
  thread_local std::vector<Sum> downStore;
  if (downStore.size() < size_t(inWidth)) downStore.resize(size_t(inWidth));
  Sum* down = downStore.data();
  const T* r0 = reinterpret_cast<const T*>(src + srcStride * (int64_t{j} * K));
  for (int x = 0; x < inWidth; ++x) down[x] = r0[x];
  for (int dy = 1; dy < K; ++dy) {
    const T* r = reinterpret_cast<const T*>(src + srcStride * (int64_t{j} * K + dy));
    for (int x = 0; x < inWidth; ++x) down[x] = Sum(down[x] + r[x]);
  }
  T* out = reinterpret_cast<T*>(outBytes);
  for (int i = 0; i < outWidth; ++i) {
    Sum s = kHalf;
    for (int dx = 0; dx < K; ++dx) s = Sum(s + down[i * K + dx]);
    out[i] = T(s >> kShift);
  }
}

// Writes row j of a plane reduced by the factor it was chosen for.
using RowReducer = void (*)(const uint8_t* src, int64_t srcStride, int j, uint8_t* out, int outWidth, bool ahead);

RowReducer rowReducer(int bytes, int k) {
  if (bytes == 1) {
    switch (k) {
      case 2: return reduceRow<uint8_t, uint16_t, 2>;
      case 4: return reduceRow<uint8_t, uint16_t, 4>;
      case 8: return reduceRow<uint8_t, uint16_t, 8>;
      default: return nullptr;
    }
  }
  switch (k) {
    case 2: return reduceRow<uint16_t, uint32_t, 2>;
    case 4: return reduceRow<uint16_t, uint32_t, 4>;
    case 8: return reduceRow<uint16_t, uint32_t, 8>;
    default: return nullptr;
  }
}

// A plane's samples: where they start, the bytes between rows, how many.
struct Plane {
  const uint8_t* samples;
  int64_t stride;
  int width, height;
};

// The rows of a plane of `rows` that a band [g0, g1) of `groups` draws:
// groups of 1 << shift rows, the last band down to the plane's last row.
// Bands of chroma rows with their luma rows, so one job draws the three
// planes.
struct BandRows {
  int begin, end;
};
BandRows bandRows(int g0, int g1, int groups, int shift, int rows) {
  return {std::min(g0 << shift, rows), g1 == groups ? rows : std::min(g1 << shift, rows)};
}

// Where output sample i of n reads between input samples of m: samples a
// and a + 1 (the row's last sample repeated past its end) and the weight of
// the second in 1/256ths, sample centres mapped onto each other, clamped at
// the edges.
struct Tap {
  int a, w;
};
static_assert(sizeof(Tap) == 2 * sizeof(int));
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
// Eight 8-bit columns of a row drawn at more than half its width (a fitted
// picture is, once reduced): their taps lie within 16 samples of the first
// one's, so one run of mixed pairs from `start` (and one from the sample
// after it, for the odd offsets) holds all eight. Per column, the 32-bit
// pair it takes of the run (its sign bit set where the pair starts at an
// odd offset: taken from the second run) and the pair's weights as 16-bit
// words, 256 − w and w. The same for every row of a plane.
struct alignas(32) ColumnGroup {
  int32_t pair[8];
  int32_t weights[8];
  int start;
};

// The groups of columns 0 … n − 1 that lie within 16 samples, from the
// first on.
void columnGroupsFor(const std::vector<Tap>& taps, std::vector<ColumnGroup>& groups) {
  groups.clear();
  const int n = int(taps.size());
  for (int i = 0; i + 8 <= n && taps[size_t(i) + 7].a - taps[size_t(i)].a <= 15; i += 8) {
    ColumnGroup g{};
    g.start = taps[size_t(i)].a;
    for (int c = 0; c < 8; ++c) {
      const Tap t = taps[size_t(i + c)];
      const uint32_t d = uint32_t(t.a - g.start);
      g.pair[c] = int32_t((d >> 1) | (d & 1) << 31);
      g.weights[c] = int32_t(uint32_t(256 - t.w) | uint32_t(t.w) << 16);
    }
    groups.push_back(g);
  }
}

// One group's eight columns as 32-bit lanes, each under 256.
TREMVALO_WIDE inline __m256i wideMixedGroup(const uint16_t* mixed, const ColumnGroup& c) {
  const __m256i flip = _mm256_set1_epi32(int32_t(0x80008000u)), back = _mm256_set1_epi32(32768 * 256 + 32768);
  const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mixed + c.start));
  const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mixed + c.start + 1));
  const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.pair));
  const __m256i pair = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, pick)),
                                                            _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, pick)),
                                                            _mm256_castsi256_ps(pick)));
  const __m256i v = _mm256_madd_epi16(_mm256_xor_si256(pair, flip),
                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(c.weights)));
  return _mm256_srli_epi32(_mm256_add_epi32(v, back), 16);
}

// Samples 0 … of two 8-bit rows mixed, a·wa + b·wb (wa + wb = 256, so
// each fits 16 bits), sixteen at a time as the plain loop makes them.
// Returns how many it made.
TREMVALO_WIDE int wideMixRows(const uint8_t* a, const uint8_t* b, uint16_t wa, uint16_t wb, int n, uint16_t* out) {
  const __m256i ka = _mm256_set1_epi16(int16_t(wa)), kb = _mm256_set1_epi16(int16_t(wb));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i sa = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)));
    const __m256i sb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_add_epi16(_mm256_mullo_epi16(sa, ka), _mm256_mullo_epi16(sb, kb)));
  }
  return x;
}

// The groups' columns of a row mixed from two rows (`mixed`, samples times
// 256, 16 past the row's end), as mixColumns() makes them: the sum of a
// pair's products taken with each sample less 32768 as a signed word (the
// sum 32768 · 256 less, added back with the rounding), so the same bytes.
// Two groups at a time where it can. Returns how many it made.
TREMVALO_WIDE int wideMixColumns(const uint16_t* mixed, const ColumnGroup* groups, int count, uint8_t* out) {
  int g = 0;
  // Packed lane by lane, then each lane's first four bytes of the one
  // group and of the other put back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
  for (; g + 2 <= count; g += 2) {
    const __m256i words = _mm256_packus_epi32(wideMixedGroup(mixed, groups[g]), wideMixedGroup(mixed, groups[g + 1]));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), _mm256_castsi256_si128(bytes));
  }
  if (g < count) {
    const __m256i v = wideMixedGroup(mixed, groups[g]);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * g), _mm_packus_epi16(words, words));
  }
  return 8 * count;
}
#endif

// One plane of a fit: `from` (the source's plane) read through its k × k
// block means (k 1: as it is), resampled to `to`.
struct FitPlane {
  Plane from;
  RowReducer reduce;  // null for k 1
  int inWidth, inHeight;  // of the block means
  uint8_t* out;
  int64_t outStride;
  int width, height;
  const Tap* columns;
  const Tap* rows;
#if defined(__x86_64__)
  const ColumnGroup* groups;  // of the columns, for the wide kernel
  int groupCount;
#endif
};

// Output rows j0 … j1 − 1 of a fitted plane: two input rows mixed first (a
// run the compiler vectorises), then the columns; rounded to the nearest
// level. Block means are made for the rows the band reads, each once: the
// two last made are kept, as the rows' taps only move down.
template <class T>
void fitRows(const FitPlane& f, int j0, int j1) {
  // A sample times 256: 16 bits hold an 8-bit one.
  using Mixed = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
  // The last sample repeated past the end, for the wide columns' runs.
  constexpr int kPast = 17;
  thread_local std::vector<Mixed> mixedStore;
  thread_local std::vector<T> meansStore;
  if (mixedStore.size() < size_t(f.inWidth) + kPast) mixedStore.resize(size_t(f.inWidth) + kPast);
  Mixed* mixed = mixedStore.data();
  T* means[2] = {nullptr, nullptr};
  int held[2] = {-1, -1};
  if (f.reduce) {
    if (meansStore.size() < 2 * size_t(f.inWidth)) meansStore.resize(2 * size_t(f.inWidth));
    means[0] = meansStore.data();
    means[1] = means[0] + f.inWidth;
  }
  // Input row i, made into the slot that does not hold row `keep`.
  auto inputRow = [&](int i, int keep) -> const T* {
    if (!f.reduce) return reinterpret_cast<const T*>(f.from.samples + f.from.stride * i);
    for (int s = 0; s < 2; ++s)
      if (held[s] == i) return means[s];
    const int s = held[0] == keep ? 1 : held[1] == keep ? 0 : held[0] < held[1] ? 0 : 1;
    f.reduce(f.from.samples, f.from.stride, i, reinterpret_cast<uint8_t*>(means[s]), f.inWidth, i + 1 < f.inHeight);
    held[s] = i;
    return means[s];
  };
  const Tap* columns = f.columns;
  for (int j = j0; j < j1; ++j) {
    const Tap r = f.rows[j];
    const T* ra = inputRow(r.a, -1);
    const T* rb = inputRow(std::min(r.a + 1, f.inHeight - 1), r.a);
    const Mixed wa = Mixed(256 - r.w), wb = Mixed(r.w);
    int x = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 1)
      if (useWide()) x = wideMixRows(ra, rb, wa, wb, f.inWidth, mixed);
#endif
    for (; x < f.inWidth; ++x) mixed[x] = Mixed(ra[x] * wa + rb[x] * wb);
    std::fill(mixed + f.inWidth, mixed + f.inWidth + kPast, mixed[f.inWidth - 1]);
    T* out = reinterpret_cast<T*>(f.out + f.outStride * j);
    int done = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 1)
      if (useWide()) done = wideMixColumns(mixed, f.groups, f.groupCount, out);
#endif
    mixColumns(mixed, columns, done, f.width, out);
  }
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

bool ReducedPicture::holds(const VideoFrame& source, int k, bool fullChroma) const {
  return holdsMade(source, k, false) && fullChroma == fullChroma_;
}

bool ReducedPicture::holdsFitted(const VideoFrame& source, int w, int h, int k) const {
  return holdsMade(source, k, true) && frame_.width == w && frame_.height == h;
}

bool ReducedPicture::holdsMade(const VideoFrame& source, int k, bool fitted) const {
  // Owner equivalence: an expired owner never matches a new picture, even
  // one at the same address.
  return frame_.planes[0] && k == k_ && fitted == fitted_ && source.planeOwner && sourcePlane_ == source.planes[0] &&
         !sourceOwner_.expired() && !sourceOwner_.owner_before(source.planeOwner) &&
         !source.planeOwner.owner_before(sourceOwner_);
}

VideoFrame& ReducedPicture::begin(const VideoFrame& source, int w, int h, const YuvLayout& layout) {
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

void ReducedPicture::end(const VideoFrame& source, int k, bool fitted, bool fullChroma) {
  sourceOwner_ = source.planeOwner;
  sourcePlane_ = source.planes[0];
  k_ = k;
  fitted_ = fitted;
  fullChroma_ = fullChroma;
}

const VideoFrame& ReducedPicture::reduce(const VideoFrame& source, int k, bool fullChroma) {
  if (holds(source, k, fullChroma)) return frame_;
  const YuvLayout& from = *source.yuv;
  // With full chroma the chroma planes are reduced by k / 2 (for k 2 the
  // source's own, held with it) and the picture is 4:4:4.
  YuvLayout layout = from;
  if (fullChroma) layout.chromaShiftX = layout.chromaShiftY = 0;
  const int bytes = from.bitDepth > 8 ? 2 : 1;
  const RowReducer reduceRow = rowReducer(bytes, k);
  const RowReducer reduceChroma = fullChroma ? (k > 2 ? rowReducer(bytes, k / 2) : nullptr) : reduceRow;
  VideoFrame& f = begin(source, source.width / k, source.height / k, layout);
  if (fullChroma && !reduceChroma) {
    for (int p = 1; p < 3; ++p) {
      f.planes[p] = source.planes[p];
      f.planeStrides[p] = source.planeStrides[p];
    }
    struct Holder {
      std::shared_ptr<std::vector<uint8_t>> store;
      std::shared_ptr<const void> source;
    };
    f.planeOwner = std::make_shared<Holder>(Holder{store_, source.planeOwner});
  }
  const int widths[3] = {f.width, f.width >> layout.chromaShiftX, f.width >> layout.chromaShiftX};
  const int chromaRows = f.height >> layout.chromaShiftY, groups = std::max(1, chromaRows);
  parallelRows(groups, [&](int g0, int g1) {
    for (int p = 0; p < 3; ++p) {
      const BandRows band =
          bandRows(g0, g1, groups, p == 0 ? layout.chromaShiftY : 0, p == 0 ? f.height : chromaRows);
      uint8_t* to = const_cast<uint8_t*>(f.planes[p]);
      const RowReducer reduce = p == 0 ? reduceRow : reduceChroma;
      if (!reduce) continue;  // the source's own
      for (int j = band.begin; j < band.end; ++j)
        reduce(source.planes[p], source.planeStrides[p], j, to + f.planeStrides[p] * j, widths[p], j + 1 < band.end);
    }
  }, kBandRows >> layout.chromaShiftY);
  end(source, k, false, fullChroma);
  return frame_;
}

const VideoFrame& ReducedPicture::fit(const VideoFrame& source, int w, int h, int k) {
  if (holdsFitted(source, w, h, k)) return frame_;
  const YuvLayout& layout = *source.yuv;
  const int inWidth = source.width / k, inHeight = source.height / k;
  VideoFrame& f = begin(source, w, h, *source.yuv);
  // Columns' and rows' taps of luma and of chroma, kept by the thread for
  // the sizes they were made for (the bands only read them): a warm frame
  // neither allocates nor makes them again.
  struct Kept {
    int sizes[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
    std::vector<Tap> taps[2][2];
#if defined(__x86_64__)
    std::vector<ColumnGroup> columnGroups[2];
#endif
  };
  thread_local Kept kept;
  auto& taps = kept.taps;
#if defined(__x86_64__)
  auto& columnGroups = kept.columnGroups;
#endif
  FitPlane planes[3];
  for (int p = 0; p < 3; ++p) {
    const int sx = p == 0 ? 0 : layout.chromaShiftX, sy = p == 0 ? 0 : layout.chromaShiftY;
    FitPlane& fp = planes[p];
    fp.from = Plane{source.planes[p], source.planeStrides[p], source.width >> sx, source.height >> sy};
    fp.reduce = k > 1 ? rowReducer(layout.bitDepth > 8 ? 2 : 1, k) : nullptr;
    fp.inWidth = inWidth >> sx;
    fp.inHeight = inHeight >> sy;
    fp.out = const_cast<uint8_t*>(f.planes[p]);
    fp.outStride = f.planeStrides[p];
    fp.width = w >> sx;
    fp.height = h >> sy;
    // The chroma planes share their taps.
    const int q = std::min(p, 1);
    const int sizes[4] = {fp.width, fp.inWidth, fp.height, fp.inHeight};
    if (p < 2 && !std::equal(sizes, sizes + 4, kept.sizes[q])) {
      tapsFor(fp.width, fp.inWidth, taps[q][0]);
      tapsFor(fp.height, fp.inHeight, taps[q][1]);
#if defined(__x86_64__)
      columnGroupsFor(taps[q][0], columnGroups[q]);
#endif
      std::copy(sizes, sizes + 4, kept.sizes[q]);
    }
    fp.columns = taps[q][0].data();
    fp.rows = taps[q][1].data();
#if defined(__x86_64__)
    fp.groups = columnGroups[q].data();
    fp.groupCount = int(columnGroups[q].size());
#endif
  }
  const int groups = std::max(1, planes[1].height);
  const bool deep = layout.bitDepth > 8;
  parallelRows(groups, [&](int g0, int g1) {
    for (int p = 0; p < 3; ++p) {
      const BandRows band = bandRows(g0, g1, groups, p == 0 ? layout.chromaShiftY : 0, planes[p].height);
      if (deep)
        fitRows<uint16_t>(planes[p], band.begin, band.end);
      else
        fitRows<uint8_t>(planes[p], band.begin, band.end);
    }
  }, kBandRows >> layout.chromaShiftY);
  end(source, k, true, false);
  return frame_;
}

}  // namespace tremvalo
