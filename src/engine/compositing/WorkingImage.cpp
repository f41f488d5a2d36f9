#include "engine/compositing/WorkingImage.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tremvalo {

PixelRect PixelRect::intersected(const PixelRect& o) const {
  const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- storage ---------------------------------------------------------------------

void WorkingImage::Free::operator()(float* p) const { std::free(p); }

WorkingImage::WorkingImage(int width, int height) {
  reset(width, height);
  clear();
}

void WorkingImage::reset(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // 16 floats = 64 bytes: rows start on cache lines.
  const int64_t stride = (int64_t{width} * kChannels + 15) / 16 * 16;
  const int64_t needed = stride * height;
  if (needed > capacity_) {
    void* p = std::aligned_alloc(64, static_cast<size_t>(needed) * sizeof(float));
    if (!p) throw std::bad_alloc();
    data_.reset(static_cast<float*>(p));
    capacity_ = needed;
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
  originX_ = 0;
  originY_ = 0;
}

void WorkingImage::fill(float r, float g, float b, float a) {
  if (isEmpty()) return;
  parallelRows(height_, [&](int y0, int y1) {
    const Px v{r, g, b, a};
    for (int y = y0; y < y1; ++y) {
      float* p = row(y);
      for (int x = 0; x < width_; ++x, p += kChannels) storePx(p, v);
    }
  }, 64);
}

void WorkingImage::copyFrom(const WorkingImage& other) {
  if (&other == this) return;
  reset(other.width_, other.height_);
  setOrigin(other.originX_, other.originY_);
  if (isEmpty()) return;
  const size_t bytes = static_cast<size_t>(width_) * kChannels * sizeof(float);
  parallelRows(height_, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::memcpy(row(y), other.row(y), bytes);
  }, 64);
}

// ---- the row pool ------------------------------------------------------------------
//
// A few threads shared by every compositor of the process. A job is a set
// of bands; the calling thread works on its own job too, so a job always
// progresses even when every worker is busy with another compositor's job.
//
// Waking a worker and being told a job is done go through semaphores, never
// a condition variable: signalling a condition variable can wait until the
// waiters signalled before have been scheduled, and on a machine whose
// cores the decoders fill that is milliseconds, every band job. A caller
// only ever waits for its own bands.

namespace rows_detail {
namespace {

thread_local bool tInsideBand = false;

// The cores this process may run on (its affinity mask, as containers and
// taskset limit it), at least one.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Job {
  BandFn fn = nullptr;
  void* context = nullptr;
  int rows = 0;
  int bandRows = 1;
  int bands = 0;
  std::atomic<int> next{0};
  // Guarded by the pool's mutex: workers inside work(), and the caller's
  // semaphore once it waits for them.
  int helpers = 0;
  std::binary_semaphore* waiting = nullptr;
};

class RowPool {
 public:
  static RowPool& shared() {
    // Never destroyed: compositors may still render while statics go away.
    static RowPool* pool = new RowPool();
    return *pool;
  }

  int concurrency() const { return static_cast<int>(threads_.size()) + 1; }

  void run(Job& job) {
    // As many sleepers woken as there are bands for them beside the
    // caller's own; the ones woken are no longer counted as sleeping, so
    // the next job wakes others.
    int wake;
    {
      std::lock_guard<std::mutex> g(mutex_);
      jobs_.push_back(&job);
      wake = std::min(sleepers_, job.bands - 1);
      sleepers_ -= wake;
    }
    if (wake > 0) wake_.release(wake);
    work(job);
    // Every band is taken; those a worker still draws are waited for.
    thread_local std::binary_semaphore finished{0};
    bool wait;
    {
      std::lock_guard<std::mutex> g(mutex_);
      wait = job.helpers > 0;
      if (wait)
        job.waiting = &finished;
      else
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    }
    if (!wait) return;
    finished.acquire();
    std::lock_guard<std::mutex> g(mutex_);
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }

 private:
  RowPool() {
    for (int i = 1; i < usableCores(); ++i) threads_.emplace_back([this] { loop(); });
  }

  static void work(Job& job) {
    const bool outer = tInsideBand;
    tInsideBand = true;
    for (int b = job.next.fetch_add(1); b < job.bands; b = job.next.fetch_add(1)) {
      const int begin = b * job.bandRows;
      job.fn(job.context, begin, std::min(job.rows, begin + job.bandRows));
    }
    tInsideBand = outer;
  }

  // Under mutex_.
  Job* takeable() {
    for (Job* j : jobs_)
      if (j->next.load() < j->bands) return j;
    return nullptr;
  }

  // Workers sleep whenever there is nothing to take: a spinning worker
  // takes the core from the decoders and the encoder, which the machine
  // needs more than the few microseconds a wake-up costs.
  void loop() {
    pthread_setname_np(pthread_self(), "tremvalo-rows");
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
      Job* job = takeable();
      if (!job) {
        ++sleepers_;
        g.unlock();
        wake_.acquire();
        g.lock();
        continue;
      }
      ++job->helpers;
      g.unlock();
      work(*job);
      g.lock();
      // The job stays listed until its caller has seen this.
      if (--job->helpers == 0 && job->waiting) job->waiting->release();
    }
  }

  std::mutex mutex_;
  std::counting_semaphore<> wake_{0};
  std::vector<Job*> jobs_;
  int sleepers_ = 0;  // guarded by mutex_: workers asleep, or about to be, and not yet woken
  std::vector<std::thread> threads_;
};

}  // namespace

bool& drawsHere() { return tInsideBand; }

void run(int rows, int minRowsPerBand, BandFn fn, void* context) {
  if (rows <= 0) return;
  RowPool& pool = RowPool::shared();
  const int minRows = std::max(1, minRowsPerBand);
  // A few bands per thread even out uneven rows (text, masks).
  const int maxBands = pool.concurrency() * 4;
  const int bands = std::clamp(rows / minRows, 1, maxBands);
  if (bands <= 1 || tInsideBand) {
    fn(context, 0, rows);
    return;
  }
  Job job;
  job.fn = fn;
  job.context = context;
  job.rows = rows;
  job.bandRows = (rows + bands - 1) / bands;
  job.bands = (rows + job.bandRows - 1) / job.bandRows;
  pool.run(job);
}

}  // namespace rows_detail

// The BLAS library that the image libraries bring in starts, as it loads,
// a thread per core that spins in sched_yield for its first tenth of a
// second (half a CPU second on eight cores), taking the cores from the
// decoders and the row pool; nothing on the rendering paths calls BLAS.
// Its threads are ended as soon as this executable's initialisers run
// (after every shared library's, before main), and it is left one thread,
// so a later call neither spins nor starts them again. Where the library
// is not loaded, nothing happens.
namespace {
__attribute__((constructor)) void endSpinningBlasThreads() {
  using SetThreads = void (*)(int);
  using Shutdown = int (*)();
  const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  const auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
  if (!setThreads || !shutdown) return;
  setThreads(1);
  shutdown();
}
}  // namespace


// ---- kernel choice -------------------------------------------------------------------

namespace {

std::atomic<bool>& wideSwitch() {
  static std::atomic<bool> on{wideKernelsAvailable()};
  return on;
}

inline bool useWide() { return wideSwitch().load(std::memory_order_relaxed); }

}  // namespace

bool wideKernelsAvailable() {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

bool wideKernelsEnabled() { return useWide(); }

void setWideKernelsEnabled(bool enabled) { wideSwitch().store(enabled && wideKernelsAvailable()); }

// ---- wide kernels --------------------------------------------------------------------
//
// AVX2 bodies of the conversion loops below, eight lanes where those use
// four. Each does the bulk of a row and returns how far it got; the plain
// loop finishes the rest. Every product and sum is the plain loop's, in its
// order and without fused multiply-adds (only "avx2" is enabled, and the
// file is built without contraction), so the results are the same bits.
// Helpers are functions rather than lambdas: a lambda would not take the
// target of the function it sits in.

#if defined(__x86_64__)
#define TREMVALO_WIDE __attribute__((target("avx2")))

namespace {

TREMVALO_WIDE inline __m256 wideSamples(const uint8_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
TREMVALO_WIDE inline __m256 wideSamples(const float* s) { return _mm256_loadu_ps(s); }
TREMVALO_WIDE inline __m256 wideSamples(const uint16_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}

// clamp01(): v < 0 → 0, then v > 1 → 1, anything else (NaN too) kept.
// MAXPS and MINPS answer their second operand when the comparison fails,
// which is exactly that.
TREMVALO_WIDE inline __m256 wideClamp01(__m256 v) {
  return _mm256_min_ps(_mm256_set1_ps(1), _mm256_max_ps(_mm256_setzero_ps(), v));
}

// The step of the wide loops over n elements, eight at a time: from i to
// the next start, or n when done. The last eight are done in full, ending
// at n and overlapping the ones before: every element is worked out on
// its own, so doing one twice gives the same value, and the plain loops'
// tails (the slow part of short rows) are left nothing.
inline int nextEight(int i, int n) { return i + 16 <= n || i + 8 == n ? i + 8 : (i + 8 < n ? n - 8 : n); }

// Chroma columns c … of one output row, rows weighted as chromaColumns()
// weighs them; returns the first column not done.
template <class T>
TREMVALO_WIDE int wideChromaColumns(const T* const r[4], const float* weights, int taps, int c, int to,
                                    float* o) {
  if (to - c < 8) return c;
  o -= c;
  if (taps == 1) {
    for (int i = c; i < to; i = nextEight(i, to)) _mm256_storeu_ps(o + i, wideSamples(r[0] + i));
    return to;
  }
  const __m256 w0 = _mm256_set1_ps(weights[0]), w1 = _mm256_set1_ps(weights[1]);
  const __m256 w2 = _mm256_set1_ps(weights[2]), w3 = _mm256_set1_ps(weights[3]);
  for (int i = c; i < to; i = nextEight(i, to)) {
    const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(w0, wideSamples(r[0] + i)), _mm256_mul_ps(w1, wideSamples(r[1] + i)));
    const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(w2, wideSamples(r[2] + i)));
    _mm256_storeu_ps(o + i, _mm256_add_ps(s012, _mm256_mul_ps(w3, wideSamples(r[3] + i))));
  }
  return to;
}

TREMVALO_WIDE inline __m256 wideTaps(const float* taps, __m256 t0, __m256 t1, __m256 t2, __m256 t3) {
  const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(taps[0]), t0), _mm256_mul_ps(_mm256_set1_ps(taps[1]), t1));
  const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(_mm256_set1_ps(taps[2]), t2));
  return _mm256_add_ps(s012, _mm256_mul_ps(_mm256_set1_ps(taps[3]), t3));
}

// Eight pixels given channel by channel as RGBA pixels: those of the low
// lane (four) to lo, those of the high lane to hi.
TREMVALO_WIDE inline void wideStoreLanePixels(float* lo, float* hi, __m256 r, __m256 g, __m256 b, __m256 a) {
  const __m256 rgLo = _mm256_unpacklo_ps(r, g), baLo = _mm256_unpacklo_ps(b, a);  // pixels 0 1 | 4 5
  const __m256 rgHi = _mm256_unpackhi_ps(r, g), baHi = _mm256_unpackhi_ps(b, a);  // pixels 2 3 | 6 7
  const __m256 p04 = _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p15 = _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 p26 = _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p37 = _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(3, 2, 3, 2));
  _mm256_storeu_ps(lo, _mm256_permute2f128_ps(p04, p15, 0x20));
  _mm256_storeu_ps(lo + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
  _mm256_storeu_ps(hi, _mm256_permute2f128_ps(p04, p15, 0x31));
  _mm256_storeu_ps(hi + 8, _mm256_permute2f128_ps(p26, p37, 0x31));
}

// Eight pixels given channel by channel as eight RGBA pixels.
TREMVALO_WIDE inline void wideStorePixels(float* out, __m256 r, __m256 g, __m256 b, __m256 a) {
  wideStoreLanePixels(out, out + 16, r, g, b, a);
}

// Two premultiplied pixels as output levels: unpremultiplied() (colour
// times 1/alpha, 0 where alpha is not above 0, alpha times 1), clamp01(),
// times `scale`, plus ½.
TREMVALO_WIDE inline __m256 wideOutputLevels(const float* in, __m256 scale) {
  const __m256 p = _mm256_loadu_ps(in);
  const __m256 a = _mm256_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  const __m256 one = _mm256_set1_ps(1);
  // Both pixels opaque (most of a frame): the colour is already straight,
  // and the division, the slowest step here, is skipped. unpremultiplied()
  // passes opaque pixels unchanged too, so the bits are the same.
  if (_mm256_movemask_ps(_mm256_cmp_ps(a, one, _CMP_EQ_OQ)) == 0xFF)
    return _mm256_add_ps(_mm256_mul_ps(wideClamp01(p), scale), _mm256_set1_ps(0.5f));
  const __m256 k = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_div_ps(one, a));
  const __m256 s = _mm256_mul_ps(p, _mm256_blend_ps(k, one, 0x88));
  return _mm256_add_ps(_mm256_mul_ps(wideClamp01(s), scale), _mm256_set1_ps(0.5f));
}

// rgba16 output, four pixels to a 32-byte store; `stream` as storeRowAs()
// decides it. Returns the pixels done.
TREMVALO_WIDE int wideStoreRgba16(const float* in, uint16_t* o, int width, bool stream) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  const __m256i shift = _mm256_set1_epi32(32768);
  const __m256i back = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  int x = 0;
  for (; x + 4 <= width; x += 4, in += 16, o += 16) {
    const __m256i a = _mm256_sub_epi32(_mm256_cvttps_epi32(wideOutputLevels(in, scale)), shift);
    const __m256i b = _mm256_sub_epi32(_mm256_cvttps_epi32(wideOutputLevels(in + 8, scale)), shift);
    // The pack interleaves by lane (pixels 0 2 1 3); the permute puts the
    // pixels back in order.
    const __m256i levels = _mm256_xor_si256(_mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8), back);
    if (stream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(levels));
      _mm_stream_si128(reinterpret_cast<__m128i*>(o + 8), _mm256_extracti128_si256(levels, 1));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), levels);
    }
  }
  return x;
}

// readIntLevels()'s levels × scale, eight at a time.
TREMVALO_WIDE int wideLevelsToFloats(const uint16_t* in, float* out, int n, float scale) {
  const __m256 k = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(wideSamples(in + i), k));
  return i;
}

}  // namespace
#endif

// ---- conversions -------------------------------------------------------------------

namespace {

template <class T>
constexpr float fullScale() {
  if constexpr (std::is_same_v<T, uint8_t>) return 255.0f;
  else if constexpr (std::is_same_v<T, uint16_t>) return 65535.0f;
  else return 1.0f;
}

// A premultiplied pixel's straight colour in 0…1, scaled to `scale` and
// lifted by ½ for rounding.
inline Px outputLevels(const float* in, Px scale) { return clamp01(unpremultiplied(loadPx(in))) * scale + 0.5f; }

template <class T>
void storeRowAs(const float* in, T* o, int width) {
  const Px scale = splat(fullScale<T>());
  int x = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint16_t>) {
    // Two pixels to a 16-byte store. The output is not read again soon, so
    // where the row allows it the stores bypass the cache (no read of the
    // lines they replace). Levels 0…65535 go through the signed pack
    // shifted by 32768.
    const bool stream = (reinterpret_cast<uintptr_t>(o) & 15) == 0;
#if defined(__x86_64__)
    if (useWide()) {
      const int done = wideStoreRgba16(in, o, width, stream);
      x += done;
      in += 4 * done;
      o += 4 * done;
    }
#endif
    const __m128i shift = _mm_set1_epi32(32768);
    const __m128i back = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; x + 2 <= width; x += 2, in += 8, o += 8) {
      const __m128i a = _mm_sub_epi32(_mm_cvttps_epi32(reinterpret_cast<__m128>(outputLevels(in, scale))), shift);
      const __m128i b = _mm_sub_epi32(_mm_cvttps_epi32(reinterpret_cast<__m128>(outputLevels(in + 4, scale))), shift);
      const __m128i levels = _mm_xor_si128(_mm_packs_epi32(a, b), back);
      if (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(o), levels);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), levels);
    }
    if (stream) _mm_sfence();
  }
#endif
  for (; x < width; ++x, in += 4, o += 4) {
    const Px s = clamp01(unpremultiplied(loadPx(in)));
    if constexpr (std::is_same_v<T, float>) {
      storePx(o, s);
    } else {
      // Rounded to the nearest level.
      const PxInt q = __builtin_convertvector(s * scale + 0.5f, PxInt);
      using Out = std::conditional_t<std::is_same_v<T, uint8_t>, Samples8, Samples16>;
      const Out samples = __builtin_convertvector(q, Out);
      std::memcpy(o, &samples, sizeof samples);
    }
  }
}

}  // namespace

// ---- decoded frames ------------------------------------------------------------------

namespace {

// Luma and chroma weights of the YUV → RGB matrices: Kr, Kb.
struct LumaWeights {
  double kr, kb;
};

LumaWeights lumaWeights(MatrixCoefficients m) {
  switch (static_cast<int>(m)) {
    case 1: return {0.2126, 0.0722};  // BT.709
    case 4: return {0.30, 0.11};      // FCC
    case 7: return {0.212, 0.087};    // SMPTE 240M
    case 9:
    case 10: return {0.2627, 0.0593};  // BT.2020
    default: return {0.299, 0.114};    // BT.601
  }
}

// swscale's default bicubic (B = 0, C = 0.6) for a 2× upsampling of
// centre-sited chroma: output 2m sits at chroma m − ¼ and reads chroma
// m − 2 … m + 1; output 2m + 1 sits at m + ¼ and reads m − 1 … m + 2.
constexpr float kEvenTaps[4] = {-0.028125f, 0.240625f, 0.871875f, -0.084375f};
constexpr float kOddTaps[4] = {-0.084375f, 0.871875f, 0.240625f, -0.028125f};
// swscale places its taps from a position it truncates towards zero, so
// outputs 0 and 2 lose their farthest tap (m − 2) and are renormalised.
constexpr float kNearEdgeSum = 0.240625f + 0.871875f - 0.084375f;
constexpr float kNearEdgeTaps[4] = {0.0f, 0.240625f / kNearEdgeSum, 0.871875f / kNearEdgeSum,
                                    -0.084375f / kNearEdgeSum};

const float* tapsFor(int lumaIndex) {
  if (lumaIndex & 1) return kOddTaps;
  return lumaIndex <= 2 ? kNearEdgeTaps : kEvenTaps;
}

// Per-thread rows for the chroma of one output row.
struct ChromaScratch {
  std::vector<float> u, v;      // chroma columns c0 … c1 − 1, edges repeated
  std::vector<float> upU, upV;  // at luma resolution
  void size(size_t chroma, size_t luma) {
    if (u.size() < chroma) u.resize(chroma), v.resize(chroma);
    if (upU.size() < luma) upU.resize(luma), upV.resize(luma);
  }
};

// Chroma columns c0 … c1 − 1 of one output row (rows weighted vertically
// when chroma is subsampled down the picture) into `into`, columns outside
// the plane repeating its edge.
template <class T>
void chromaColumns(const VideoFrame& f, int p, const int rows[4], const float* weights, int taps, int c0, int c1,
                   int cw, float* into) {
  const int from = std::clamp(c0, 0, cw - 1), to = std::clamp(c1, 1, cw);
  float* o = into + (from - c0);
  int c = from;
#if defined(__x86_64__)
  if (useWide()) {
    const T* r[4] = {f.planeRow<T>(p, rows[0]), nullptr, nullptr, nullptr};
    if (taps != 1)
      for (int k = 1; k < 4; ++k) r[k] = f.planeRow<T>(p, rows[k]);
    const int done = wideChromaColumns<T>(r, weights, taps, c, to, o);
    o += done - c;
    c = done;
  }
#endif
  if (taps == 1) {
    const T* r = f.planeRow<T>(p, rows[0]);
    for (; c + 4 <= to; c += 4, o += 4) storePx(o, samplesOf(r + c));
    for (; c < to; ++c) *o++ = r[c];
  } else {
    const T *r0 = f.planeRow<T>(p, rows[0]), *r1 = f.planeRow<T>(p, rows[1]);
    const T *r2 = f.planeRow<T>(p, rows[2]), *r3 = f.planeRow<T>(p, rows[3]);
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
    for (; c + 4 <= to; c += 4, o += 4)
      storePx(o, w0 * samplesOf(r0 + c) + w1 * samplesOf(r1 + c) + w2 * samplesOf(r2 + c) + w3 * samplesOf(r3 + c));
    for (; c < to; ++c) *o++ = w0 * r0[c] + w1 * r1[c] + w2 * r2[c] + w3 * r3[c];
  }
  const float first = into[from - c0], last = into[to - 1 - c0];
  for (int e = c0; e < from; ++e) into[e - c0] = first;
  for (int e = to; e < c1; ++e) into[e - c0] = last;
}

// Chroma at luma resolution for output pixels 2·m0 … 2·(m0 + pairs) − 1
// from padded columns starting at chroma m0 − 2.
#if defined(__x86_64__)
// Eight pairs at a time; returns the pairs done.
TREMVALO_WIDE int wideUpsampleColumns(const float* padded, int pairs, float* out) {
  if (pairs < 8) return 0;
  for (int m = 0; m < pairs; m = nextEight(m, pairs)) {
    const float* t = padded + m;
    const __m256 t0 = _mm256_loadu_ps(t), t1 = _mm256_loadu_ps(t + 1), t2 = _mm256_loadu_ps(t + 2);
    const __m256 t3 = _mm256_loadu_ps(t + 3), t4 = _mm256_loadu_ps(t + 4);
    const __m256 even = wideTaps(kEvenTaps, t0, t1, t2, t3), odd = wideTaps(kOddTaps, t1, t2, t3, t4);
    const __m256 lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
    _mm256_storeu_ps(out + 2 * m, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * m + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return pairs;
}
#endif

void upsampleColumns(const float* padded, int m0, int pairs, float* out) {
  int m = 0;
#if defined(__x86_64__)
  if (useWide()) m = wideUpsampleColumns(padded, pairs, out);
#endif
  // Four pairs at a time: the even and the odd outputs as a vector each,
  // interleaved on the way out.
  for (; m + 4 <= pairs; m += 4) {
    const float* t = padded + m;
    const Px t0 = loadPx(t), t1 = loadPx(t + 1), t2 = loadPx(t + 2), t3 = loadPx(t + 3), t4 = loadPx(t + 4);
    const Px even = kEvenTaps[0] * t0 + kEvenTaps[1] * t1 + kEvenTaps[2] * t2 + kEvenTaps[3] * t3;
    const Px odd = kOddTaps[0] * t1 + kOddTaps[1] * t2 + kOddTaps[2] * t3 + kOddTaps[3] * t4;
    storePx(out + 2 * m, __builtin_shuffle(even, odd, PxInt{0, 4, 1, 5}));
    storePx(out + 2 * m + 4, __builtin_shuffle(even, odd, PxInt{2, 6, 3, 7}));
  }
  for (; m < pairs; ++m) {
    const float* t = padded + m;
    out[2 * m] = kEvenTaps[0] * t[0] + kEvenTaps[1] * t[1] + kEvenTaps[2] * t[2] + kEvenTaps[3] * t[3];
    out[2 * m + 1] = kOddTaps[0] * t[1] + kOddTaps[1] * t[2] + kOddTaps[2] * t[3] + kOddTaps[3] * t[4];
  }
  for (int edge = std::max(m0, 0); edge <= 1 && edge - m0 < pairs; ++edge) {
    const float* t = padded + (edge - m0);
    const float* w = kNearEdgeTaps;
    out[2 * (edge - m0)] = w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3];
  }
}

// Four pixels given channel by channel (a vector per channel, a lane per
// pixel) stored as four RGBA pixels.
inline void storeQuad(float* out, Px r, Px g, Px b, Px a) {
  const Px rg0 = __builtin_shuffle(r, g, PxInt{0, 4, 1, 5}), ba0 = __builtin_shuffle(b, a, PxInt{0, 4, 1, 5});
  const Px rg1 = __builtin_shuffle(r, g, PxInt{2, 6, 3, 7}), ba1 = __builtin_shuffle(b, a, PxInt{2, 6, 3, 7});
  storePx(out, __builtin_shuffle(rg0, ba0, PxInt{0, 1, 4, 5}));
  storePx(out + 4, __builtin_shuffle(rg0, ba0, PxInt{2, 3, 6, 7}));
  storePx(out + 8, __builtin_shuffle(rg1, ba1, PxInt{0, 1, 4, 5}));
  storePx(out + 12, __builtin_shuffle(rg1, ba1, PxInt{2, 3, 6, 7}));
}

// The YUV → RGB step of one row, four pixels at a time (a lane per pixel),
// with luma, upsampled chroma and alpha side by side. The coefficients are
// copied in so that stores through `out` cannot make them reload.
struct YuvCoefficients {
  float ys, yb, cs, cb, rv, gu, gv, bu, as;
};

#if defined(__x86_64__)
template <class T, bool kAlpha, bool kStraight>
TREMVALO_WIDE int wideYuvToWorking(const T* luma, const float* u, const float* v, const T* alpha, int n,
                                   float* out, const YuvCoefficients& k) {
  const __m256 yb = _mm256_set1_ps(k.yb), ys = _mm256_set1_ps(k.ys), cb = _mm256_set1_ps(k.cb);
  const __m256 cs = _mm256_set1_ps(k.cs), rv = _mm256_set1_ps(k.rv), gu = _mm256_set1_ps(k.gu);
  const __m256 gv = _mm256_set1_ps(k.gv), bu = _mm256_set1_ps(k.bu), as = _mm256_set1_ps(k.as);
  if (n < 8) return 0;
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 yy = _mm256_mul_ps(_mm256_add_ps(wideSamples(luma + i), yb), ys);
    const __m256 cu = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(u + i), cb), cs);
    const __m256 cv = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(v + i), cb), cs);
    __m256 r = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(rv, cv)));
    __m256 g = wideClamp01(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(gu, cu)), _mm256_mul_ps(gv, cv)));
    __m256 b = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(bu, cu)));
    __m256 a = _mm256_set1_ps(1);
    if constexpr (kAlpha) {
      a = _mm256_mul_ps(wideSamples(alpha + i), as);
      if constexpr (kStraight) {
        r = _mm256_mul_ps(r, a);
        g = _mm256_mul_ps(g, a);
        b = _mm256_mul_ps(b, a);
      } else {
        // limitLanesToAlpha(): c > a ? a : c.
        r = _mm256_min_ps(a, r);
        g = _mm256_min_ps(a, g);
        b = _mm256_min_ps(a, b);
      }
    }
    wideStorePixels(out + 4 * i, r, g, b, a);
  }
  return n;
}

// Stores `count` vectors from o on past the cache, as 32-byte stores where
// o allows it, else 16-byte ones (a frame's rows start 16 bytes into a
// 32-byte line: what the allocator hands out); false where o is not on a
// 16-byte boundary either, with nothing stored.
TREMVALO_WIDE inline bool wideStreamRgba16(uint16_t* o, const __m256i* q, int count) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(o);
  if ((at & 31) == 0) {
    for (int s = 0; s < count; ++s) _mm256_stream_si256(reinterpret_cast<__m256i*>(o + 16 * s), q[s]);
    return true;
  }
  if ((at & 15) != 0) return false;
  for (int s = 0; s < count; ++s) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(o + 16 * s), _mm256_castsi256_si128(q[s]));
    _mm_stream_si128(reinterpret_cast<__m128i*>(o + 16 * s + 8), _mm256_extracti128_si256(q[s], 1));
  }
  return true;
}

TREMVALO_WIDE inline __m256i wideOpaqueLevels(__m256 c, __m256 scale, __m256 half) {
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(wideClamp01(wideClamp01(c)), scale), half));
}

// Opaque YUV straight to rgba16 levels, eight pixels at a time: the colour
// wideYuvToWorking() gives, then what wideStoreRgba16() makes of an opaque
// pixel (clamped again, which changes nothing, times 65535, plus ½,
// truncated), so the same levels without the working pixels in between.
// Returns the pixels done.
template <class T>
TREMVALO_WIDE int wideYuvToRgba16(const T* luma, const float* u, const float* v, int n, uint16_t* out,
                                  const YuvCoefficients& k) {
  const __m256 yb = _mm256_set1_ps(k.yb), ys = _mm256_set1_ps(k.ys), cb = _mm256_set1_ps(k.cb);
  const __m256 cs = _mm256_set1_ps(k.cs), rv = _mm256_set1_ps(k.rv), gu = _mm256_set1_ps(k.gu);
  const __m256 gv = _mm256_set1_ps(k.gv), bu = _mm256_set1_ps(k.bu);
  const __m256 scale = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f);
  const __m256i opaque = _mm256_set1_epi32(65535 << 16);
  // The output is not read again soon: the stores bypass the cache where
  // the row allows it.
  bool streamed = false;
  if (n < 8) return 0;
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 yy = _mm256_mul_ps(_mm256_add_ps(wideSamples(luma + i), yb), ys);
    const __m256 cu = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(u + i), cb), cs);
    const __m256 cv = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(v + i), cb), cs);
    const __m256i r = wideOpaqueLevels(_mm256_add_ps(yy, _mm256_mul_ps(rv, cv)), scale, half);
    const __m256i g =
        wideOpaqueLevels(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(gu, cu)), _mm256_mul_ps(gv, cv)), scale, half);
    const __m256i b = wideOpaqueLevels(_mm256_add_ps(yy, _mm256_mul_ps(bu, cu)), scale, half);
    // R | G << 16 and B | A << 16 per pixel, then interleaved: pixels
    // 0 1 | 4 5 and 2 3 | 6 7, put in order by the lane permutes.
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 16)), ba = _mm256_or_si256(b, opaque);
    const __m256i lo = _mm256_unpacklo_epi32(rg, ba), hi = _mm256_unpackhi_epi32(rg, ba);
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20), second = _mm256_permute2x128_si256(lo, hi, 0x31);
    uint16_t* o = out + 4 * i;
    const __m256i q[2] = {first, second};
    if (wideStreamRgba16(o, q, 2)) {
      streamed = true;
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), second);
    }
  }
  if (streamed) _mm_sfence();
  return n;
}
#endif

#if defined(__x86_64__)
// The YUV → RGB step of eight opaque pixels given as levels at luma
// resolution (luma as samples or interpolated floats), as wideYuvToWorking()
// does it, stored as eight RGBA pixels.
struct WideYuv {
  __m256 yb, ys, cb, cs, rv, gu, gv, bu;
};

TREMVALO_WIDE inline WideYuv wideYuvOf(const YuvCoefficients& k) {
  return {_mm256_set1_ps(k.yb), _mm256_set1_ps(k.ys), _mm256_set1_ps(k.cb), _mm256_set1_ps(k.cs),
          _mm256_set1_ps(k.rv), _mm256_set1_ps(k.gu), _mm256_set1_ps(k.gv), _mm256_set1_ps(k.bu)};
}

TREMVALO_WIDE inline void wideStoreOpaque(float* out, __m256 luma, __m256 u, __m256 v, const WideYuv& k) {
  const __m256 yy = _mm256_mul_ps(_mm256_add_ps(luma, k.yb), k.ys);
  const __m256 cu = _mm256_mul_ps(_mm256_add_ps(u, k.cb), k.cs);
  const __m256 cv = _mm256_mul_ps(_mm256_add_ps(v, k.cb), k.cs);
  const __m256 r = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(k.rv, cv)));
  const __m256 g = wideClamp01(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(k.gu, cu)), _mm256_mul_ps(k.gv, cv)));
  const __m256 b = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(k.bu, cu)));
  wideStorePixels(out, r, g, b, _mm256_set1_ps(1));
}

// The even outputs of eight chroma pairs, pair `first` (of the plane) on,
// from padded columns t (pair m reads t[m − first] …): upsampleColumns()'s
// sums, its near-edge taps for pairs 0 and 1.
TREMVALO_WIDE inline __m256 wideEvenOutputs(const float* t, int first) {
  const __m256 t0 = _mm256_loadu_ps(t), t1 = _mm256_loadu_ps(t + 1), t2 = _mm256_loadu_ps(t + 2);
  const __m256 t3 = _mm256_loadu_ps(t + 3);
  const __m256 even = wideTaps(kEvenTaps, t0, t1, t2, t3);
  if (first > 1) return even;
  const __m256i pair = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 nearEdge = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(2), pair));
  return _mm256_blendv_ps(even, wideTaps(kNearEdgeTaps, t0, t1, t2, t3), nearEdge);
}

TREMVALO_WIDE inline __m256 wideOddOutputs(const float* t) {
  return wideTaps(kOddTaps, _mm256_loadu_ps(t + 1), _mm256_loadu_ps(t + 2), _mm256_loadu_ps(t + 3),
                  _mm256_loadu_ps(t + 4));
}

#endif

template <class T, bool kAlpha, bool kStraight>
void yuvToWorking(const T* luma, const float* u, const float* v, const T* alpha, int n, float* out,
                  const YuvCoefficients k) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) {
    i = wideYuvToWorking<T, kAlpha, kStraight>(luma, u, v, alpha, n, out, k);
    out += 4 * i;
  }
#endif
  for (; i + 4 <= n; i += 4, out += 16) {
    const Px yy = (samplesOf(luma + i) + k.yb) * k.ys;
    const Px cu = (loadPx(u + i) + k.cb) * k.cs, cv = (loadPx(v + i) + k.cb) * k.cs;
    Px r = clamp01(yy + k.rv * cv), g = clamp01(yy + k.gu * cu + k.gv * cv), b = clamp01(yy + k.bu * cu);
    Px a = splat(1);
    if constexpr (kAlpha) {
      a = samplesOf(alpha + i) * k.as;
      if constexpr (kStraight)
        premultiplyLanes(r, g, b, a);
      else
        limitLanesToAlpha(r, g, b, a);
    }
    storeQuad(out, r, g, b, a);
  }
  for (; i < n; ++i, out += 4) {
    const float yy = (luma[i] + k.yb) * k.ys;
    const float cu = (u[i] + k.cb) * k.cs, cv = (v[i] + k.cb) * k.cs;
    Px p = clamp01(Px{yy + k.rv * cv, yy + k.gu * cu + k.gv * cv, yy + k.bu * cu, 1.0f});
    if constexpr (kAlpha) {
      p[3] = alpha[i] * k.as;
      p = kStraight ? premultiplied(p) : limitedToAlpha(p);
    }
    storePx(out, p);
  }
}


// ---- opaque 8-bit YUV to rgba16 in integers -----------------------------------------
//
// The viewer's frames over 8-bit movies are mostly the movie's pixels
// converted. In 16-bit integers that runs sixteen lanes wide instead of
// eight, and the upsampled chroma stays in registers' worth of shorts:
//   chroma centred and in 128ths of a level, c₇ = (C − 128)·128 (±16384);
//   each upsampling tap a Q15 multiply rounded to the nearest (PMULHRSW),
//   down the picture then across, with the same taps as the float path;
//   luma as y₇ = (Y + yb)·128; then R = (y₇·KY + v₇·KRV + 2048) >> 12, and
//   G, B alike, as 32-bit sums of two products (PMADDWD), saturated to
//   0 … 65535 by the pack. KY = 65535·ys·32, KRV = 65535·cs·rv·32, ….
// Against the levels worked out exactly one differs by at most ≈ 12 of
// 65535 (a twentieth of an 8-bit level), from the rounding of the chroma
// taps. read() takes these levels too, so a pixel converted straight and
// one composed stay the same.

// The taps of kEvenTaps, kOddTaps and kNearEdgeTaps in 32768ths, rounded;
// each set sums to 32768, so flat chroma stays exactly flat.
struct Q15Taps {
  int16_t w[4];
  constexpr operator const int16_t*() const { return w; }
};
constexpr Q15Taps q15Taps(const float (&taps)[4]) {
  Q15Taps q{};
  for (int k = 0; k < 4; ++k) q.w[k] = static_cast<int16_t>(taps[k] * 32768 + (taps[k] < 0 ? -0.5f : 0.5f));
  return q;
}
constexpr bool sumsToOne(const Q15Taps& q) { return q.w[0] + q.w[1] + q.w[2] + q.w[3] == 32768; }
constexpr Q15Taps kEvenQ15 = q15Taps(kEvenTaps), kOddQ15 = q15Taps(kOddTaps), kNearEdgeQ15 = q15Taps(kNearEdgeTaps);
static_assert(sumsToOne(kEvenQ15) && sumsToOne(kOddQ15) && sumsToOne(kNearEdgeQ15));

const int16_t* q15TapsFor(int lumaIndex) {
  if (lumaIndex & 1) return kOddQ15;
  return lumaIndex <= 2 ? kNearEdgeQ15 : kEvenQ15;
}

// PMULHRSW of one lane.
inline int16_t mulQ15(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b + 0x4000) >> 15); }

// Four taps of one lane, summed as wideTapsQ15() sums them.
inline int16_t tapsQ15(const int16_t* w, int16_t t0, int16_t t1, int16_t t2, int16_t t3) {
  const int16_t s01 = static_cast<int16_t>(mulQ15(t0, w[0]) + mulQ15(t1, w[1]));
  const int16_t s23 = static_cast<int16_t>(mulQ15(t2, w[2]) + mulQ15(t3, w[3]));
  return static_cast<int16_t>(s01 + s23);
}

inline int16_t centred7(uint8_t c) { return static_cast<int16_t>((c - 128) * 128); }

inline uint16_t level16(int32_t sum) { return static_cast<uint16_t>(std::clamp((sum + 2048) >> 12, 0, 65535)); }

using IntYuvCoefficients = FrameRows::IntCoefficients;

struct IntChromaScratch {
  std::vector<int16_t> u, v, upU, upV;
  void size(size_t chroma, size_t luma) {
    if (u.size() < chroma) u.resize(chroma), v.resize(chroma);
    if (upU.size() < luma) upU.resize(luma), upV.resize(luma);
  }
};

// The step of the sixteen-wide loops, as nextEight() steps eight.
inline int nextSixteen(int i, int n) { return i + 32 <= n || i + 16 == n ? i + 16 : (i + 16 < n ? n - 16 : n); }

#if defined(__x86_64__)
TREMVALO_WIDE inline __m256i wideCentred7(const uint8_t* s) {
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  return _mm256_slli_epi16(_mm256_sub_epi16(c, _mm256_set1_epi16(128)), 7);
}

TREMVALO_WIDE inline __m256i wideShorts(const int16_t* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

TREMVALO_WIDE inline __m256i wideTapsQ15(const int16_t* w, __m256i t0, __m256i t1, __m256i t2, __m256i t3) {
  const __m256i s01 = _mm256_add_epi16(_mm256_mulhrs_epi16(t0, _mm256_set1_epi16(w[0])),
                                       _mm256_mulhrs_epi16(t1, _mm256_set1_epi16(w[1])));
  const __m256i s23 = _mm256_add_epi16(_mm256_mulhrs_epi16(t2, _mm256_set1_epi16(w[2])),
                                       _mm256_mulhrs_epi16(t3, _mm256_set1_epi16(w[3])));
  return _mm256_add_epi16(s01, s23);
}

// Columns c … to − 1 of intChromaColumns() into o (column c first);
// returns the first column not done.
TREMVALO_WIDE int wideIntChromaColumns(const uint8_t* const r[4], const int16_t* w, int taps, int c, int to,
                                       int16_t* o) {
  if (to - c < 16) return c;
  o -= c;
  for (int i = c; i < to; i = nextSixteen(i, to)) {
    const __m256i s = taps == 1 ? wideCentred7(r[0] + i)
                                : wideTapsQ15(w, wideCentred7(r[0] + i), wideCentred7(r[1] + i),
                                              wideCentred7(r[2] + i), wideCentred7(r[3] + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), s);
  }
  return to;
}

// intUpsampleColumns() sixteen pairs at a time; returns the pairs done.
TREMVALO_WIDE int wideIntUpsampleColumns(const int16_t* t, int pairs, int16_t* out) {
  if (pairs < 16) return 0;
  for (int j = 0; j < pairs; j = nextSixteen(j, pairs)) {
    const int16_t* at = t + j;
    const __m256i t0 = wideShorts(at), t1 = wideShorts(at + 1), t2 = wideShorts(at + 2);
    const __m256i t3 = wideShorts(at + 3), t4 = wideShorts(at + 4);
    const __m256i even = wideTapsQ15(kEvenQ15, t0, t1, t2, t3), odd = wideTapsQ15(kOddQ15, t1, t2, t3, t4);
    const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return pairs;
}
#endif

// Chroma columns c0 … c1 − 1 (edges repeated) of one output row, centred,
// weighted down the picture.
void intChromaColumns(const uint8_t* const r[4], const int16_t* w, int taps, int c0, int c1, int cw,
                      int16_t* into) {
  const int from = std::clamp(c0, 0, cw - 1), to = std::clamp(c1, 1, cw);
  int c = from;
#if defined(__x86_64__)
  if (useWide()) c = wideIntChromaColumns(r, w, taps, c, to, into + (from - c0));
#endif
  for (; c < to; ++c) {
    int16_t& o = into[c - c0];
    if (taps == 1) {
      o = centred7(r[0][c]);
      continue;
    }
    o = tapsQ15(w, centred7(r[0][c]), centred7(r[1][c]), centred7(r[2][c]), centred7(r[3][c]));
  }
  for (int e = c0; e < from; ++e) into[e - c0] = into[from - c0];
  for (int e = to; e < c1; ++e) into[e - c0] = into[to - 1 - c0];
}

// Chroma at luma resolution for outputs 2·m0 … 2·(m0 + pairs) − 1 from
// padded columns starting at chroma m0 − 2, as upsampleColumns() makes it.
void intUpsampleColumns(const int16_t* t, int m0, int pairs, int16_t* out) {
  auto tapped = [](const int16_t* w, const int16_t* s) { return tapsQ15(w, s[0], s[1], s[2], s[3]); };
  int j = 0;
#if defined(__x86_64__)
  if (useWide()) j = wideIntUpsampleColumns(t, pairs, out);
#endif
  for (; j < pairs; ++j) {
    out[2 * j] = tapped(kEvenQ15, t + j);
    out[2 * j + 1] = tapped(kOddQ15, t + j + 1);
  }
  for (int edge = std::max(m0, 0); edge <= 1 && edge - m0 < pairs; ++edge)
    out[2 * (edge - m0)] = tapped(kNearEdgeQ15, t + (edge - m0));
}

#if defined(__x86_64__)
// Sixteen pixels' levels of one channel from (a, b) pairs: a·ka + b·kb,
// rounded, shifted, saturated.
TREMVALO_WIDE inline __m256i wideChannel(__m256i pairsLo, __m256i pairsHi, __m256i k, __m256i round) {
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairsLo, k), round), 12);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairsHi, k), round), 12);
  return _mm256_packus_epi32(lo, hi);
}

TREMVALO_WIDE inline __m256i wideCoefficientPair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// Returns the pixels done.
TREMVALO_WIDE int wideIntYuvToRgba16(const uint8_t* luma, const int16_t* u, const int16_t* v, int n, uint16_t* out,
                                     const IntYuvCoefficients& k, bool stream) {
  if (n < 16) return 0;
  const __m256i yb = _mm256_set1_epi16(k.yb), round = _mm256_set1_epi32(2048);
  const __m256i kyv = wideCoefficientPair(k.ky, k.krv), kyu = wideCoefficientPair(k.ky, k.kbu);
  const __m256i kygu = wideCoefficientPair(k.ky, k.kgu), kgv = wideCoefficientPair(k.kgv, 0);
  const __m256i opaque = _mm256_set1_epi16(-1), zero = _mm256_setzero_si256();
  // Output that is not read again soon bypasses the cache (no read of the
  // lines it replaces) where the row allows it.
  bool streamed = false;
  for (int i = 0; i < n; i = nextSixteen(i, n)) {
    const __m256i y = _mm256_slli_epi16(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i))), yb), 7);
    const __m256i cu = wideShorts(u + i), cv = wideShorts(v + i);
    const __m256i yuLo = _mm256_unpacklo_epi16(y, cu), yuHi = _mm256_unpackhi_epi16(y, cu);
    const __m256i yvLo = _mm256_unpacklo_epi16(y, cv), yvHi = _mm256_unpackhi_epi16(y, cv);
    const __m256i r = wideChannel(yvLo, yvHi, kyv, round);
    const __m256i b = wideChannel(yuLo, yuHi, kyu, round);
    const __m256i vLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(cv, zero), kgv);
    const __m256i vHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(cv, zero), kgv);
    const __m256i gLo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuLo, kygu), vLo), round), 12);
    const __m256i gHi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuHi, kygu), vHi), round), 12);
    const __m256i g = _mm256_packus_epi32(gLo, gHi);
    // Pixels 0 … 7 in the low lane and 8 … 15 in the high one, channel by
    // channel; interleaved into RGBA, then put in order.
    const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
    const __m256i baLo = _mm256_unpacklo_epi16(b, opaque), baHi = _mm256_unpackhi_epi16(b, opaque);
    const __m256i p01 = _mm256_unpacklo_epi32(rgLo, baLo), p23 = _mm256_unpackhi_epi32(rgLo, baLo);
    const __m256i p45 = _mm256_unpacklo_epi32(rgHi, baHi), p67 = _mm256_unpackhi_epi32(rgHi, baHi);
    const __m256i q[4] = {_mm256_permute2x128_si256(p01, p23, 0x20), _mm256_permute2x128_si256(p45, p67, 0x20),
                          _mm256_permute2x128_si256(p01, p23, 0x31), _mm256_permute2x128_si256(p45, p67, 0x31)};
    uint16_t* o = out + 4 * i;
    if (stream && wideStreamRgba16(o, q, 4))
      streamed = true;
    else
      for (int s = 0; s < 4; ++s) _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16 * s), q[s]);
  }
  if (streamed) _mm_sfence();
  return n;
}
#endif

#if defined(__x86_64__)
// A channel's sums as wideIntYuvToRgba16() makes them levels (shifted,
// held to 0 … 65535 as the pack holds them), then as readIntLevels() makes
// the levels working values.
TREMVALO_WIDE inline __m256 wideLevelValue(__m256i sum, __m256i round, __m256 scale) {
  const __m256i l = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, round), 12),
                                                      _mm256_setzero_si256()),
                                     _mm256_set1_epi32(65535));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(l), scale);
}

// Eight pixels whose channels hold pixels 0 … 3 in the low lane and
// 8 … 11 in the high one (or 4 … 7 and 12 … 15), to o and o + 32.
TREMVALO_WIDE inline void wideStoreSplitPixels(float* o, __m256 r, __m256 g, __m256 b, __m256 a) {
  wideStoreLanePixels(o, o + 32, r, g, b, a);
}

// wideIntYuvToRgba16()'s levels as working pixels (level / 65535, as
// readIntLevels() takes the levels), without storing the levels; n at
// least 16.
TREMVALO_WIDE void wideIntYuvToWorking(const uint8_t* luma, const int16_t* u, const int16_t* v, int n, float* out,
                                       const IntYuvCoefficients& k) {
  const __m256i yb = _mm256_set1_epi16(k.yb), round = _mm256_set1_epi32(2048);
  const __m256i kyv = wideCoefficientPair(k.ky, k.krv), kyu = wideCoefficientPair(k.ky, k.kbu);
  const __m256i kygu = wideCoefficientPair(k.ky, k.kgu), kgv = wideCoefficientPair(k.kgv, 0);
  const __m256i zero = _mm256_setzero_si256();
  const __m256 scale = _mm256_set1_ps(1.0f / 65535), one = _mm256_mul_ps(_mm256_set1_ps(65535.0f), scale);
  for (int i = 0; i < n; i = nextSixteen(i, n)) {
    const __m256i y = _mm256_slli_epi16(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i))), yb), 7);
    const __m256i cu = wideShorts(u + i), cv = wideShorts(v + i);
    const __m256i yuLo = _mm256_unpacklo_epi16(y, cu), yuHi = _mm256_unpackhi_epi16(y, cu);
    const __m256i yvLo = _mm256_unpacklo_epi16(y, cv), yvHi = _mm256_unpackhi_epi16(y, cv);
    const __m256i vLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(cv, zero), kgv);
    const __m256i vHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(cv, zero), kgv);
    float* o = out + 4 * i;
    wideStoreSplitPixels(o, wideLevelValue(_mm256_madd_epi16(yvLo, kyv), round, scale),
                         wideLevelValue(_mm256_add_epi32(_mm256_madd_epi16(yuLo, kygu), vLo), round, scale),
                         wideLevelValue(_mm256_madd_epi16(yuLo, kyu), round, scale), one);
    wideStoreSplitPixels(o + 16, wideLevelValue(_mm256_madd_epi16(yvHi, kyv), round, scale),
                         wideLevelValue(_mm256_add_epi32(_mm256_madd_epi16(yuHi, kygu), vHi), round, scale),
                         wideLevelValue(_mm256_madd_epi16(yuHi, kyu), round, scale), one);
  }
}
#endif

void intYuvToRgba16(const uint8_t* luma, const int16_t* u, const int16_t* v, int n, uint16_t* out,
                    const IntYuvCoefficients& k, bool stream) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideIntYuvToRgba16(luma, u, v, n, out, k, stream);
#endif
  for (; i < n; ++i) {
    const int32_t y = (luma[i] + k.yb) * 128;
    out[4 * i] = level16(y * k.ky + v[i] * k.krv);
    out[4 * i + 1] = level16(y * k.ky + u[i] * k.kgu + v[i] * k.kgv);
    out[4 * i + 2] = level16(y * k.ky + u[i] * k.kbu);
    out[4 * i + 3] = 65535;
  }
}

}  // namespace

FrameRows::FrameRows(const VideoFrame& frame, AlphaMode alpha) : frame_(frame), alpha_(alpha) {
  if (!frame.yuv) return;
  const YuvLayout& l = *frame.yuv;
  const double levels = std::ldexp(1.0, l.bitDepth);  // 2^depth
  const double step = levels / 256;                   // one 8-bit level
  // Offsets are whole sample values, so neutral chroma is exactly 0.
  if (l.fullRange) {
    ys_ = static_cast<float>(1 / (levels - 1));
    yb_ = 0;
    cs_ = ys_;
    cb_ = static_cast<float>(-levels / 2);
  } else {
    ys_ = static_cast<float>(1 / (219 * step));
    yb_ = static_cast<float>(-16 * step);
    cs_ = static_cast<float>(1 / (224 * step));
    cb_ = static_cast<float>(-128 * step);
  }
  const LumaWeights k = lumaWeights(l.matrix);
  const double kg = 1 - k.kr - k.kb;
  rv_ = static_cast<float>(2 * (1 - k.kr));
  bu_ = static_cast<float>(2 * (1 - k.kb));
  gu_ = static_cast<float>(-2 * k.kb * (1 - k.kb) / kg);
  gv_ = static_cast<float>(-2 * k.kr * (1 - k.kr) / kg);
  as_ = static_cast<float>(1 / (levels - 1));
  // The integer conversion's coefficients, for the layouts it takes.
  if (l.bitDepth == 8 && l.chromaShiftX == 1 && !l.hasAlpha) {
    const auto q = [](double v) { return static_cast<int16_t>(std::lround(65535 * 32 * v)); };
    intYuv_ = {q(ys_), q(double(cs_) * rv_), q(double(cs_) * gu_), q(double(cs_) * gv_), q(double(cs_) * bu_),
               static_cast<int16_t>(yb_)};
  }
}

template <class T>
void FrameRows::readPacked(int x, int y, int n, float* out) const {
  const T* in = frame_.pixel<T>(x, y);
  if (alpha_ == AlphaMode::straight)
    for (int i = 0; i < n; ++i, in += 4, out += 4) storePx(out, premultiplied(pixelOf(in)));
  else
    for (int i = 0; i < n; ++i, in += 4, out += 4) storePx(out, limitedToAlpha(pixelOf(in)));
}

template <class T>
FrameRows::Chroma FrameRows::chromaAt(int x, int y, int n) const {
  const YuvLayout& l = *frame_.yuv;
  const int sx = l.chromaShiftX, sy = l.chromaShiftY;
  const int cw = (frame_.width + (1 << sx) - 1) >> sx, ch = (frame_.height + (1 << sy) - 1) >> sy;

  // The chroma rows this output row reads, and their weights.
  int rows[4] = {y >> sy, 0, 0, 0};
  const float* weights = nullptr;
  const int taps = sy ? 4 : 1;
  if (sy) {
    const int m = y >> 1, first = (y & 1) ? m - 1 : m - 2;
    for (int k = 0; k < 4; ++k) rows[k] = std::clamp(first + k, 0, ch - 1);
    weights = tapsFor(y);
  }

  thread_local ChromaScratch scratch;
  if (sx) {
    const int m0 = x >> 1, m1 = (x + n - 1) >> 1, pairs = m1 - m0 + 1;
    const int c0 = m0 - 2, c1 = m1 + 3;
    scratch.size(static_cast<size_t>(c1 - c0), static_cast<size_t>(2 * pairs));
    chromaColumns<T>(frame_, 1, rows, weights, taps, c0, c1, cw, scratch.u.data());
    chromaColumns<T>(frame_, 2, rows, weights, taps, c0, c1, cw, scratch.v.data());
    upsampleColumns(scratch.u.data(), m0, pairs, scratch.upU.data());
    upsampleColumns(scratch.v.data(), m0, pairs, scratch.upV.data());
    // Skipping the pixel before x when it starts a pair.
    const int skip = x - 2 * m0;
    return {scratch.upU.data() + skip, scratch.upV.data() + skip};
  }
  scratch.size(static_cast<size_t>(n), 0);
  chromaColumns<T>(frame_, 1, rows, weights, taps, x, x + n, cw, scratch.u.data());
  chromaColumns<T>(frame_, 2, rows, weights, taps, x, x + n, cw, scratch.v.data());
  return {scratch.u.data(), scratch.v.data()};
}

template <class T>
void FrameRows::readPlanar(int x, int y, int n, float* out) const {
  const YuvLayout& l = *frame_.yuv;
  const auto [u, v] = chromaAt<T>(x, y, n);
  const T* luma = frame_.planeRow<T>(0, y) + x;
  const YuvCoefficients k{ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_, as_};
  if (!l.hasAlpha)
    yuvToWorking<T, false, true>(luma, u, v, nullptr, n, out, k);
  else if (alpha_ == AlphaMode::straight)
    yuvToWorking<T, true, true>(luma, u, v, frame_.planeRow<T>(3, y) + x, n, out, k);
  else
    yuvToWorking<T, true, false>(luma, u, v, frame_.planeRow<T>(3, y) + x, n, out, k);
}

template <class T>
void FrameRows::storeOpaqueRgba16(int x, int y, int n, uint16_t* out) const {
  const auto [u, v] = chromaAt<T>(x, y, n);
  const YuvCoefficients k{ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_, as_};
  const T* luma = frame_.planeRow<T>(0, y) + x;
  int done = 0;
#if defined(__x86_64__)
  done = wideYuvToRgba16(luma, u, v, n, out, k);
#endif
  // The last few pixels through working pixels, from the same chroma.
  constexpr int kPiece = 64;
  alignas(64) float piece[4 * kPiece];
  for (int i = done; i < n; i += kPiece) {
    const int m = std::min(kPiece, n - i);
    yuvToWorking<T, false, true>(luma + i, u + i, v + i, nullptr, m, piece, k);
    storeRow(piece, reinterpret_cast<uint8_t*>(out + 4 * i), m, PixelFormat::rgba16);
  }
}

std::pair<const int16_t*, const int16_t*> FrameRows::intChroma(int x, int y, int n) const {
  const YuvLayout& l = *frame_.yuv;
  const int sy = l.chromaShiftY;
  const int cw = (frame_.width + 1) >> 1, ch = (frame_.height + (1 << sy) - 1) >> sy;
  const uint8_t* uRows[4] = {frame_.planeRow<uint8_t>(1, y >> sy), nullptr, nullptr, nullptr};
  const uint8_t* vRows[4] = {frame_.planeRow<uint8_t>(2, y >> sy), nullptr, nullptr, nullptr};
  const int taps = sy ? 4 : 1;
  const int16_t* weights = nullptr;
  if (sy) {
    const int m = y >> 1, first = (y & 1) ? m - 1 : m - 2;
    for (int k = 0; k < 4; ++k) {
      const int row = std::clamp(first + k, 0, ch - 1);
      uRows[k] = frame_.planeRow<uint8_t>(1, row);
      vRows[k] = frame_.planeRow<uint8_t>(2, row);
    }
    weights = q15TapsFor(y);
  }
  const int m0 = x >> 1, m1 = (x + n - 1) >> 1, pairs = m1 - m0 + 1;
  const int c0 = m0 - 2, c1 = m1 + 3;
  thread_local IntChromaScratch scratch;
  scratch.size(static_cast<size_t>(c1 - c0), static_cast<size_t>(2 * pairs));
  intChromaColumns(uRows, weights, taps, c0, c1, cw, scratch.u.data());
  intChromaColumns(vRows, weights, taps, c0, c1, cw, scratch.v.data());
  intUpsampleColumns(scratch.u.data(), m0, pairs, scratch.upU.data());
  intUpsampleColumns(scratch.v.data(), m0, pairs, scratch.upV.data());
  const int skip = x - 2 * m0;
  return {scratch.upU.data() + skip, scratch.upV.data() + skip};
}

void FrameRows::intLevels(int x, int y, int n, uint16_t* out, bool stream) const {
  const auto [u, v] = intChroma(x, y, n);
  intYuvToRgba16(frame_.planeRow<uint8_t>(0, y) + x, u, v, n, out, *intYuv_, stream);
}

void FrameRows::readIntLevels(int x, int y, int n, float* out) const {
#if defined(__x86_64__)
  // The levels made working pixels in registers, as the pieces below
  // make them.
  if (useWide() && n >= 16) {
    const auto [u, v] = intChroma(x, y, n);
    wideIntYuvToWorking(frame_.planeRow<uint8_t>(0, y) + x, u, v, n, out, *intYuv_);
    return;
  }
#endif
  // A piece at a time through this thread's levels, which stay in cache.
  constexpr int kPiece = 256;
  alignas(32) uint16_t levels[4 * kPiece];
  constexpr float kScale = 1.0f / 65535;
  for (int i = 0; i < n; i += kPiece) {
    const int m = std::min(kPiece, n - i);
    intLevels(x + i, y, m, levels, false);
    int s = 0;
#if defined(__x86_64__)
    if (useWide()) s = wideLevelsToFloats(levels, out + 4 * i, 4 * m, kScale);
#endif
    for (; s < 4 * m; ++s) out[4 * i + s] = levels[s] * kScale;
  }
}

void FrameRows::read(int x, int y, int n, float* out) const {
  if (n <= 0) return;
  if (intYuv_) {
    readIntLevels(x, y, n, out);
    return;
  }
  if (frame_.yuv) {
    if (frame_.yuv->bitDepth > 8)
      readPlanar<uint16_t>(x, y, n, out);
    else
      readPlanar<uint8_t>(x, y, n, out);
    return;
  }
  switch (frame_.format) {
    case PixelFormat::rgba8: readPacked<uint8_t>(x, y, n, out); break;
    case PixelFormat::rgba16: readPacked<uint16_t>(x, y, n, out); break;
    case PixelFormat::rgbaFloat: readPacked<float>(x, y, n, out); break;
  }
}

void FrameRows::store(int x, int y, int n, uint8_t* out, PixelFormat format) const {
  if (n <= 0) return;
  if (intYuv_ && format == PixelFormat::rgba16) {
    intLevels(x, y, n, reinterpret_cast<uint16_t*>(out), true);
    return;
  }
  // Opaque YUV to 16-bit levels in one step where the wide kernels run.
  if (frame_.yuv && !frame_.yuv->hasAlpha && format == PixelFormat::rgba16 && useWide()) {
    if (frame_.yuv->bitDepth > 8)
      storeOpaqueRgba16<uint16_t>(x, y, n, reinterpret_cast<uint16_t*>(out));
    else
      storeOpaqueRgba16<uint8_t>(x, y, n, reinterpret_cast<uint16_t*>(out));
    return;
  }
  // Else through working pixels, a piece that stays in cache at a time.
  const int64_t bytes = bytesPerPixel(format);
  constexpr int kPiece = 256;
  alignas(64) float piece[4 * kPiece];
  for (int i = 0; i < n; i += kPiece) {
    const int m = std::min(kPiece, n - i);
    read(x + i, y, m, piece);
    storeRow(piece, out + bytes * i, m, format);
  }
}

void FrameRows::convert(const float* luma, const float* u, const float* v, int n, float* out) const {
  yuvToWorking<float, false, true>(luma, u, v, nullptr, n, out, {ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_, as_});
}

const float* FrameRows::chromaTaps(int i) { return tapsFor(i); }

// ---- scaled planar frames ---------------------------------------------------------------

namespace {

// The columns set, as offsets from the first luma column read, held by
// component so the wide loop loads eight at once.
struct SamplerColumns {
  std::vector<int32_t> xa, xb;
  std::vector<float> ax;
  // The columns they were made from and what PlaneSampler made of them.
  std::vector<PlaneSampler::Column> asked;
  int shiftX = -1;
  int lumaFrom = 0, lumaTo = 0, chromaFrom = 0, chromaTo = 0, pairsFrom = 0, pairsTo = 0;
};

struct PlaneScratch {
  std::vector<float> luma, u, v;        // interpolated down the picture
  std::vector<float> upU, upV;          // chroma at luma resolution
  std::vector<float> outY, outU, outV;  // at the columns
  void size(size_t lumaColumns, size_t chromaColumns, size_t n) {
    if (luma.size() < lumaColumns) luma.resize(lumaColumns), upU.resize(lumaColumns), upV.resize(lumaColumns);
    if (u.size() < chromaColumns) u.resize(chromaColumns), v.resize(chromaColumns);
    if (outY.size() < n) outY.resize(n), outU.resize(n), outV.resize(n);
  }
};

thread_local SamplerColumns tlColumns;

// The chroma rows a luma row reads and their weights; the number of taps.
int chromaRowsOf(int y, int shiftY, int chromaHeight, int rows[4], const float** weights) {
  static constexpr float kOne[4] = {1, 0, 0, 0};
  if (!shiftY) {
    rows[0] = std::clamp(y, 0, chromaHeight - 1);
    *weights = kOne;
    return 1;
  }
  const int m = y >> 1, first = (y & 1) ? m - 1 : m - 2;
  for (int k = 0; k < 4; ++k) rows[k] = std::clamp(first + k, 0, chromaHeight - 1);
  *weights = FrameRows::chromaTaps(y);
  return 4;
}

// The chroma of a row between two luma rows weighs at most this many chroma
// rows: each luma row's taps, the rows they share taken once.
constexpr int kChromaRows = 8;

// The chroma rows of luma rows ya and yb with weights 1 − ay and ay
// folded into one list; returns its length.
int chromaRowsBetween(int ya, int yb, float ay, int shiftY, int chromaHeight, int rows[kChromaRows],
                      float weights[kChromaRows]) {
  int ra[4], rb[4];
  const float *wa, *wb;
  const int taps = chromaRowsOf(ya, shiftY, chromaHeight, ra, &wa);
  chromaRowsOf(yb, shiftY, chromaHeight, rb, &wb);
  int n = 0;
  auto add = [&](int row, float w) {
    if (w == 0) return;
    for (int k = 0; k < n; ++k)
      if (rows[k] == row) {
        weights[k] += w;
        return;
      }
    rows[n] = row;
    weights[n++] = w;
  };
  for (int k = 0; k < taps; ++k) add(ra[k], (1 - ay) * wa[k]);
  for (int k = 0; k < taps; ++k) add(rb[k], ay * wb[k]);
  return n;
}

#if defined(__x86_64__)
// lerpRows(), chromaRows() and atColumns() eight lanes at a time, the
// same operations in the same order; each returns how far it got.
template <class T>
TREMVALO_WIDE int wideLerpRows(const T* a, const T* b, float ay, int n, float* out) {
  if (n < 8) return 0;
  const __m256 w = _mm256_set1_ps(ay);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 x = wideSamples(a + i), y = wideSamples(b + i);
    _mm256_storeu_ps(out + i, _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(y, x), w)));
  }
  return n;
}

// The rows' count known at compile time, so that their weights stay in
// registers and the sum is unrolled.
template <int kTaps, class T>
TREMVALO_WIDE void wideChromaRowsOf(const T* const* r, const float* w, int from, int to, float* o) {
  __m256 wk[kTaps];
  for (int k = 0; k < kTaps; ++k) wk[k] = _mm256_set1_ps(w[k]);
  for (int c = from; c < to; c = nextEight(c, to)) {
    __m256 sum = _mm256_mul_ps(wk[0], wideSamples(r[0] + c));
    for (int k = 1; k < kTaps; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(wk[k], wideSamples(r[k] + c)));
    _mm256_storeu_ps(o + c, sum);
  }
}

template <class T>
TREMVALO_WIDE int wideChromaRows(const T* const* r, const float* w, int taps, int from, int to, float* o) {
  if (to - from < 8) return from;
  switch (taps) {
    case 1: wideChromaRowsOf<1>(r, w, from, to, o); break;
    case 2: wideChromaRowsOf<2>(r, w, from, to, o); break;
    case 3: wideChromaRowsOf<3>(r, w, from, to, o); break;
    case 4: wideChromaRowsOf<4>(r, w, from, to, o); break;
    case 5: wideChromaRowsOf<5>(r, w, from, to, o); break;
    case 6: wideChromaRowsOf<6>(r, w, from, to, o); break;
    case 7: wideChromaRowsOf<7>(r, w, from, to, o); break;
    default: wideChromaRowsOf<kChromaRows>(r, w, from, to, o); break;
  }
  return to;
}

// a + (b − a)·w of one plane at eight columns: the taps of a picture drawn
// at half size are neighbouring pairs, split out of two loads; other
// columns are gathered.
TREMVALO_WIDE inline __m256 wideAtEight(const float* plane, __m256i xa, __m256i xb, bool pairs, __m256 w) {
  __m256 a, b;
  if (pairs) {
    const int first = _mm256_cvtsi256_si32(xa);
    const __m256 lo = _mm256_loadu_ps(plane + first), hi = _mm256_loadu_ps(plane + first + 8);
    // Evens and odds of each half, then the halves in order.
    const __m256 even = _mm256_shuffle_ps(lo, hi, 0x88), odd = _mm256_shuffle_ps(lo, hi, 0xDD);
    a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8));
    b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8));
  } else {
    a = _mm256_i32gather_ps(plane, xa, 4);
    b = _mm256_i32gather_ps(plane, xb, 4);
  }
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

TREMVALO_WIDE int wideAtColumns(const SamplerColumns& c, int n, const float* luma, const float* u, const float* v,
                                float* outY, float* outU, float* outV) {
  if (n < 8) return 0;
  const __m256i steps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), one = _mm256_set1_epi32(1);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.xa.data() + i));
    const __m256i xb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.xb.data() + i));
    const __m256 w = _mm256_loadu_ps(c.ax.data() + i);
    const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(c.xa[size_t(i)]), steps);
    const bool pairs = _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(xa, run),
                                                             _mm256_cmpeq_epi32(xb, _mm256_add_epi32(xa, one)))) == -1;
    _mm256_storeu_ps(outY + i, wideAtEight(luma, xa, xb, pairs, w));
    _mm256_storeu_ps(outU + i, wideAtEight(u, xa, xb, pairs, w));
    _mm256_storeu_ps(outV + i, wideAtEight(v, xa, xb, pairs, w));
  }
  return n;
}

// a + (b − a)·w for eight neighbouring pairs held as sixteen values in lo, hi.
TREMVALO_WIDE inline __m256 widePairs(__m256 lo, __m256 hi, __m256 w) {
  const __m256 even = _mm256_shuffle_ps(lo, hi, 0x88), odd = _mm256_shuffle_ps(lo, hi, 0xDD);
  const __m256 a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8));
  const __m256 b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8));
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

// a + (b − a)·w, lane by lane.
TREMVALO_WIDE inline __m256 wideRowLerp(__m256 a, __m256 b, __m256 w) {
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

// PlaneSampler::row() where the columns are neighbouring pairs from an even
// luma column and chroma is subsampled across, in one pass: output i
// weighs luma columns 2i and 2i + 1 (from ra, rb) and the even and odd
// upsampled outputs of chroma pair i (chroma columns i … i + 4 of the
// padded rows u, v, pair firstPair + i of the plane). The same sums as
// lerpRows(), upsampleColumns(), atColumns() and the conversion, so the
// same bits, without the rows between them.
template <class T>
TREMVALO_WIDE void widePairedRow(const T* ra, const T* rb, float ay, const float* u, const float* v, int firstPair,
                                 const float* ax, int n, const YuvCoefficients& coefficients, float* out) {
  const WideYuv k = wideYuvOf(coefficients);
  const __m256 wy = _mm256_set1_ps(ay);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 w = _mm256_loadu_ps(ax + i);
    const __m256 lo = wideRowLerp(wideSamples(ra + 2 * i), wideSamples(rb + 2 * i), wy);
    const __m256 hi = wideRowLerp(wideSamples(ra + 2 * i + 8), wideSamples(rb + 2 * i + 8), wy);
    const __m256 eu = wideEvenOutputs(u + i, firstPair + i), ou = wideOddOutputs(u + i);
    const __m256 ev = wideEvenOutputs(v + i, firstPair + i), ov = wideOddOutputs(v + i);
    wideStoreOpaque(out + 4 * i, widePairs(lo, hi, w), wideRowLerp(eu, ou, w), wideRowLerp(ev, ov, w), k);
  }
}
#endif

// Two luma rows' samples a + (b − a)·ay.
template <class T>
void lerpRows(const T* a, const T* b, float ay, int n, float* out) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideLerpRows(a, b, ay, n, out);
#endif
  for (; i < n; ++i) {
    const float x = a[i], y = b[i];
    out[i] = x + (y - x) * ay;
  }
}

// Chroma columns from … to − 1 of one plane as the weighted sum of its
// rows `rows`; columns beyond the plane repeat its edge.
template <class T>
void chromaRows(const VideoFrame& f, int plane, const int* rows, const float* w, int taps, int from, int to, int cw,
                float* out) {
  const int in0 = std::clamp(from, 0, cw - 1), in1 = std::clamp(to, in0 + 1, cw);
  const T* r[kChromaRows];
  for (int k = 0; k < taps; ++k) r[k] = f.planeRow<T>(plane, rows[k]);
  float* o = out - from;
  int c = in0;
#if defined(__x86_64__)
  if (useWide()) c = wideChromaRows<T>(r, w, taps, in0, in1, o);
#endif
  for (; c < in1; ++c) {
    float sum = w[0] * r[0][c];
    for (int k = 1; k < taps; ++k) sum = sum + w[k] * r[k][c];
    o[c] = sum;
  }
  for (int e = from; e < in0; ++e) o[e] = o[in0];
  for (int e = in1; e < to; ++e) o[e] = o[in1 - 1];
}

// Luma and chroma (all at luma resolution) at each column.
void atColumns(const SamplerColumns& c, int n, const float* luma, const float* u, const float* v, float* outY,
               float* outU, float* outV) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideAtColumns(c, n, luma, u, v, outY, outU, outV);
#endif
  for (; i < n; ++i) {
    const int32_t xa = c.xa[size_t(i)], xb = c.xb[size_t(i)];
    const float w = c.ax[size_t(i)];
    outY[i] = luma[xa] + (luma[xb] - luma[xa]) * w;
    outU[i] = u[xa] + (u[xb] - u[xa]) * w;
    outV[i] = v[xa] + (v[xb] - v[xa]) * w;
  }
}

}  // namespace

PlaneSampler::PlaneSampler(const VideoFrame& frame) : frame_(frame), convert_(frame, AlphaMode::straight) {}

void PlaneSampler::setColumns(const Column* columns, int n) {
  n_ = std::max(n, 0);
  if (n_ == 0) return;
  SamplerColumns& c = tlColumns;
  // The tiles down a layer ask this thread for the same columns again and
  // again: those of the last call are kept with what was made of them.
  const int shiftX = frame_.yuv->chromaShiftX;
  if (c.shiftX == shiftX && c.asked.size() == size_t(n_) &&
      std::memcmp(c.asked.data(), columns, sizeof(Column) * size_t(n_)) == 0) {
    lumaFrom_ = c.lumaFrom, lumaTo_ = c.lumaTo, chromaFrom_ = c.chromaFrom, chromaTo_ = c.chromaTo;
    pairsFrom_ = c.pairsFrom, pairsTo_ = c.pairsTo;
    return;
  }
  c.xa.resize(size_t(n_)), c.xb.resize(size_t(n_)), c.ax.resize(size_t(n_));
  lumaFrom_ = INT32_MAX, lumaTo_ = INT32_MIN;
  for (int i = 0; i < n_; ++i) {
    lumaFrom_ = std::min({lumaFrom_, columns[i].xa, columns[i].xb});
    lumaTo_ = std::max({lumaTo_, columns[i].xa + 1, columns[i].xb + 1});
  }
  if (shiftX) {
    // Whole chroma pairs, upsampled from two chroma columns before the
    // first to three after the last.
    lumaFrom_ &= ~1;
    lumaTo_ += lumaTo_ & 1;
    chromaFrom_ = lumaFrom_ / 2 - 2;
    chromaTo_ = lumaTo_ / 2 + 2;
  } else {
    chromaFrom_ = lumaFrom_;
    chromaTo_ = lumaTo_;
  }
  for (int i = 0; i < n_; ++i) {
    c.xa[size_t(i)] = columns[i].xa - lumaFrom_;
    c.xb[size_t(i)] = columns[i].xb - lumaFrom_;
    c.ax[size_t(i)] = columns[i].ax;
  }
  // The longest run of pairs from an even column.
  pairsFrom_ = pairsTo_ = 0;
  auto pair = [&](int i) { return columns[i].xb == columns[i].xa + 1; };
  for (int i = 0; shiftX && i < n_;) {
    int j = i + 1;
    if ((columns[i].xa & 1) == 0 && pair(i)) {
      while (j < n_ && pair(j) && columns[j].xa == columns[j - 1].xa + 2) ++j;
      if (j - i > pairsTo_ - pairsFrom_) pairsFrom_ = i, pairsTo_ = j;
    }
    i = j;
  }
  // Worth it only where nearly every column is in it.
  constexpr int kOthers = 4;
  if (pairsTo_ - pairsFrom_ < 8 || n_ - (pairsTo_ - pairsFrom_) > kOthers) pairsFrom_ = pairsTo_ = 0;
  c.asked.assign(columns, columns + n_);
  c.shiftX = shiftX;
  c.lumaFrom = lumaFrom_, c.lumaTo = lumaTo_, c.chromaFrom = chromaFrom_, c.chromaTo = chromaTo_;
  c.pairsFrom = pairsFrom_, c.pairsTo = pairsTo_;
}

template <class T>
void PlaneSampler::rowOf(int ya, int yb, float ay, float* out) const {
  const VideoFrame& f = frame_;
  const YuvLayout& l = *f.yuv;
  const int cw = (f.width + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
  const int ch = (f.height + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
  thread_local PlaneScratch s;
  const int lumaColumns = lumaTo_ - lumaFrom_;
  // Pairs read a column past the last (the wide loop's two loads).
  s.size(size_t(lumaColumns) + 16, size_t(chromaTo_ - chromaFrom_), size_t(n_));

  // Down the picture first, over every column read, then chroma across to
  // luma resolution.
  int rows[kChromaRows];
  float weights[kChromaRows];
  const int taps = chromaRowsBetween(ya, yb, ay, l.chromaShiftY, ch, rows, weights);
  chromaRows<T>(f, 1, rows, weights, taps, chromaFrom_, chromaTo_, cw, s.u.data());
  chromaRows<T>(f, 2, rows, weights, taps, chromaFrom_, chromaTo_, cw, s.v.data());
#if defined(__x86_64__)
  if (pairsTo_ > pairsFrom_ && useWide()) {
    const SamplerColumns& c = tlColumns;
    const T *ra = f.planeRow<T>(0, ya) + lumaFrom_, *rb = f.planeRow<T>(0, yb) + lumaFrom_;
    const int first = c.xa[size_t(pairsFrom_)];  // even: lumaFrom_ is
    const FrameRows& k = convert_;
    const YuvCoefficients coefficients{k.ys_, k.yb_, k.cs_, k.cb_, k.rv_, k.gu_, k.gv_, k.bu_, k.as_};
    widePairedRow<T>(ra + first, rb + first, ay, s.u.data() + first / 2, s.v.data() + first / 2,
                     (lumaFrom_ + first) / 2, c.ax.data() + pairsFrom_, pairsTo_ - pairsFrom_, coefficients,
                     out + 4 * pairsFrom_);
    // The columns beside the run one at a time, with the sums the rows
    // between would hold.
    auto lumaAt = [&](int i) {
      const float x = ra[i], y = rb[i];
      return x + (y - x) * ay;
    };
    auto chromaOf = [&](const float* padded, int i) {
      const float* t = padded + i / 2;
      if (i & 1) return kOddTaps[0] * t[1] + kOddTaps[1] * t[2] + kOddTaps[2] * t[3] + kOddTaps[3] * t[4];
      const float* w = (lumaFrom_ + i) / 2 <= 1 ? kNearEdgeTaps : kEvenTaps;
      return w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3];
    };
    for (int i = 0; i < n_; ++i) {
      if (i == pairsFrom_) i = pairsTo_;
      if (i >= n_) break;
      const int32_t xa = c.xa[size_t(i)], xb = c.xb[size_t(i)];
      const float w = c.ax[size_t(i)];
      const float la = lumaAt(xa), lb = lumaAt(xb);
      const float ua = chromaOf(s.u.data(), xa), ub = chromaOf(s.u.data(), xb);
      const float va = chromaOf(s.v.data(), xa), vb = chromaOf(s.v.data(), xb);
      const float luma = la + (lb - la) * w, u = ua + (ub - ua) * w, v = va + (vb - va) * w;
      yuvToWorking<float, false, true>(&luma, &u, &v, nullptr, 1, out + 4 * i, coefficients);
    }
    return;
  }
#endif
  lerpRows(f.planeRow<T>(0, ya) + lumaFrom_, f.planeRow<T>(0, yb) + lumaFrom_, ay,
           std::min(lumaColumns, f.width - lumaFrom_), s.luma.data());
  const float *u = s.u.data(), *v = s.v.data();
  if (l.chromaShiftX) {
    upsampleColumns(s.u.data(), lumaFrom_ / 2, lumaColumns / 2, s.upU.data());
    upsampleColumns(s.v.data(), lumaFrom_ / 2, lumaColumns / 2, s.upV.data());
    u = s.upU.data();
    v = s.upV.data();
  }
  // Then at each column.
  atColumns(tlColumns, n_, s.luma.data(), u, v, s.outY.data(), s.outU.data(), s.outV.data());
  convert_.convert(s.outY.data(), s.outU.data(), s.outV.data(), n_, out);
}

void PlaneSampler::row(int ya, int yb, float ay, float* out) const {
  if (n_ == 0) return;
  if (frame_.yuv->bitDepth > 8)
    rowOf<uint16_t>(ya, yb, ay, out);
  else
    rowOf<uint8_t>(ya, yb, ay, out);
}

void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out, AlphaMode alpha) {
  const PixelRect r = region.intersected({0, 0, frame.width, frame.height});
  if (r.isEmpty() || !frame.hasPicture()) {
    out.reset(0, 0);
    return;
  }
  out.reset(r.width, r.height);
  out.setOrigin(r.x, r.y);
  const FrameRows rows(frame, alpha);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) rows.read(r.x, r.y + y, r.width, out.row(y));
  }, 16);
}

void loadFrame(const VideoFrame& frame, WorkingImage& out, AlphaMode alpha) {
  loadFrame(frame, {0, 0, frame.width, frame.height}, out, alpha);
}

void loadPremultipliedBgra8(const uint8_t* data, int64_t stride, int width, int height, int x,
                            int y, WorkingImage& out) {
  out.reset(width, height);
  out.setOrigin(x, y);
  if (out.isEmpty() || !data) return;
  parallelRows(height, [&](int y0, int y1) {
    for (int j = y0; j < y1; ++j) {
      const uint8_t* in = data + stride * j;
      float* o = out.row(j);
      for (int i = 0; i < width; ++i, in += 4, o += 4)
        storePx(o, __builtin_shuffle(pixelOf(in), PxInt{2, 1, 0, 3}));
    }
  }, 16);
}

void storeRow(const float* src, uint8_t* dst, int width, PixelFormat format) {
  switch (format) {
    case PixelFormat::rgba8: storeRowAs(src, dst, width); break;
    case PixelFormat::rgba16: storeRowAs(src, reinterpret_cast<uint16_t*>(dst), width); break;
    case PixelFormat::rgbaFloat: storeRowAs(src, reinterpret_cast<float*>(dst), width); break;
  }
}

void storeFrame(const WorkingImage& image, PixelBuffer& out) {
  const int w = std::min(image.width(), out.width());
  const int h = std::min(image.height(), out.height());
  parallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) storeRow(image.row(y), out.row(y), w, out.format());
  }, 16);
}

namespace {

// RGB → YUV for an encoder picture: Y = Kr·R + Kg·G + Kb·B scaled to the
// luma levels, Cb and Cr the scaled colour differences about the middle
// level; offsets include the ½ that rounds to nearest.
struct RgbToYuv {
  float kr, kg, kb, ys, yo, cbs, crs, co, top;
};

RgbToYuv rgbToYuv(const YuvLayout& l) {
  const LumaWeights k = lumaWeights(l.matrix);
  const double levels = std::ldexp(1.0, l.bitDepth), step = levels / 256;
  const double ys = l.fullRange ? levels - 1 : 219 * step, yo = l.fullRange ? 0 : 16 * step;
  const double cs = l.fullRange ? levels - 1 : 224 * step;
  return {static_cast<float>(k.kr), static_cast<float>(1 - k.kr - k.kb), static_cast<float>(k.kb),
          static_cast<float>(ys), static_cast<float>(yo + 0.5), static_cast<float>(cs / (2 * (1 - k.kb))),
          static_cast<float>(cs / (2 * (1 - k.kr))), static_cast<float>(levels / 2 + 0.5),
          static_cast<float>(levels - 1)};
}

#if defined(__SSE2__)
// Four premultiplied pixels as straight colour clamped to 0…1, a channel
// to a register (the same arithmetic as unpremultiplied() and clamp01()).
inline void straightChannels(const float* in, __m128& r, __m128& g, __m128& b) {
  __m128 p0 = _mm_loadu_ps(in), p1 = _mm_loadu_ps(in + 4), p2 = _mm_loadu_ps(in + 8), p3 = _mm_loadu_ps(in + 12);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1);
  const __m128 k = _mm_and_ps(_mm_cmpgt_ps(p3, zero), _mm_div_ps(one, p3));
  const __m128 opaque = _mm_cmpeq_ps(p3, one);
  auto straight = [&](__m128 c) {
    const __m128 s = _mm_or_ps(_mm_and_ps(opaque, c), _mm_andnot_ps(opaque, _mm_mul_ps(c, k)));
    return _mm_min_ps(_mm_max_ps(s, zero), one);
  };
  r = straight(p0);
  g = straight(p1);
  b = straight(p2);
}

inline __m128 lumaOf(__m128 r, __m128 g, __m128 b, const RgbToYuv& k) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.kr), r), _mm_mul_ps(_mm_set1_ps(k.kg), g)),
                    _mm_mul_ps(_mm_set1_ps(k.kb), b));
}

// Four levels of 0…255 into four bytes.
inline void storeLevels(uint8_t* out, __m128 levels) {
  const __m128i q = _mm_cvttps_epi32(levels);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
  const int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, sizeof word);
}

#if defined(__x86_64__)
// Eight premultiplied pixels as straight colour clamped to 0…1, a channel
// to a register, lanes in pixel order: straightChannels() for eight.
// `opaque` says every pixel is opaque, whose colour passes undivided in
// either case (so the division is skipped).
TREMVALO_WIDE inline void wideStraightChannels(const float* in, bool opaque, __m256& r, __m256& g, __m256& b) {
  const __m256 l0 = _mm256_loadu_ps(in), l1 = _mm256_loadu_ps(in + 8);
  const __m256 l2 = _mm256_loadu_ps(in + 16), l3 = _mm256_loadu_ps(in + 24);
  // Pixels 0 | 4, 1 | 5, 2 | 6, 3 | 7, then a 4 × 4 transpose in each half.
  const __m256 q0 = _mm256_permute2f128_ps(l0, l2, 0x20), q1 = _mm256_permute2f128_ps(l0, l2, 0x31);
  const __m256 q2 = _mm256_permute2f128_ps(l1, l3, 0x20), q3 = _mm256_permute2f128_ps(l1, l3, 0x31);
  const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpacklo_ps(q2, q3);
  const __m256 t2 = _mm256_unpackhi_ps(q0, q1), t3 = _mm256_unpackhi_ps(q2, q3);
  r = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  g = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  b = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  if (!opaque) {
    const __m256 a = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 k = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_div_ps(one, a));
    const __m256 keep = _mm256_cmp_ps(a, one, _CMP_EQ_OQ);
    r = _mm256_blendv_ps(_mm256_mul_ps(r, k), r, keep);
    g = _mm256_blendv_ps(_mm256_mul_ps(g, k), g, keep);
    b = _mm256_blendv_ps(_mm256_mul_ps(b, k), b, keep);
  }
  r = _mm256_min_ps(_mm256_max_ps(r, zero), one);
  g = _mm256_min_ps(_mm256_max_ps(g, zero), one);
  b = _mm256_min_ps(_mm256_max_ps(b, zero), one);
}

// Whether the eight pixels from `in` are all opaque.
TREMVALO_WIDE inline bool wideAllOpaque(const float* in) {
  const __m256 one = _mm256_set1_ps(1);
  int bits = 0xFF;
  for (int i = 0; i < 32; i += 8) bits &= _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(in + i), one, _CMP_EQ_OQ));
  return (bits & 0x88) == 0x88;
}

TREMVALO_WIDE inline __m256 wideLumaOf(__m256 r, __m256 g, __m256 b, const RgbToYuv& k) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(k.kr), r), _mm256_mul_ps(_mm256_set1_ps(k.kg), g)),
                       _mm256_mul_ps(_mm256_set1_ps(k.kb), b));
}

// Eight levels of 0…255 into eight bytes.
TREMVALO_WIDE inline void wideStoreLevels(uint8_t* out, __m256 levels) {
  const __m256i q = _mm256_cvttps_epi32(levels);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Lanes 0, 2, 4 and 6 (levels of 0…255) into four bytes.
TREMVALO_WIDE inline void wideStoreEvenLevels(uint8_t* out, __m256 levels) {
  const __m256i even = _mm256_permutevar8x32_epi32(_mm256_cvttps_epi32(levels), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(even), _mm256_castsi256_si128(even));
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(out, &word, sizeof word);
}

// As in storeYuv420Quads(): lane 0 plus lane 1 (2 plus 3, …), then the
// other row's two.
TREMVALO_WIDE inline __m256 widePairs(__m256 a, __m256 b) {
  const __m256 s = _mm256_add_ps(a, _mm256_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256 t = _mm256_add_ps(s, b);
  return _mm256_add_ps(t, _mm256_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
}

// storeYuv420Quads() eight pixels (four chroma samples) at a time; returns
// the pixels done.
TREMVALO_WIDE int wideStoreYuv420(const float* in0, const float* in1, uint8_t* luma0, uint8_t* luma1, uint8_t* u,
                                  uint8_t* v, int width, const RgbToYuv& k) {
  const __m256 ys = _mm256_set1_ps(k.ys), yo = _mm256_set1_ps(k.yo), quarter = _mm256_set1_ps(0.25f);
  const __m256 co = _mm256_set1_ps(k.co), cbs = _mm256_set1_ps(k.cbs), crs = _mm256_set1_ps(k.crs);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(k.top);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const float* p0 = in0 + 4 * x;
    const float* p1 = in1 + 4 * x;
    const bool opaque = wideAllOpaque(p0) && wideAllOpaque(p1);
    __m256 r0, g0, b0, r1, g1, b1;
    wideStraightChannels(p0, opaque, r0, g0, b0);
    wideStraightChannels(p1, opaque, r1, g1, b1);
    wideStoreLevels(luma0 + x, _mm256_add_ps(_mm256_mul_ps(wideLumaOf(r0, g0, b0, k), ys), yo));
    wideStoreLevels(luma1 + x, _mm256_add_ps(_mm256_mul_ps(wideLumaOf(r1, g1, b1, k), ys), yo));
    const __m256 mr = _mm256_mul_ps(widePairs(r0, r1), quarter), mg = _mm256_mul_ps(widePairs(g0, g1), quarter);
    const __m256 mb = _mm256_mul_ps(widePairs(b0, b1), quarter);
    const __m256 ym = wideLumaOf(mr, mg, mb, k);
    const __m256 cb = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(cbs, _mm256_sub_ps(mb, ym))), zero), top);
    const __m256 cr = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(crs, _mm256_sub_ps(mr, ym))), zero), top);
    wideStoreEvenLevels(u + x / 2, cb);
    wideStoreEvenLevels(v + x / 2, cr);
  }
  return x;
}
#endif

// 8-bit 4:2:0 from two rows, four pixels (two chroma samples) at a time,
// with the scalar path's arithmetic in the same order; returns the chroma
// samples written.
int storeYuv420Quads(const float* in0, const float* in1, uint8_t* luma0, uint8_t* luma1, uint8_t* u, uint8_t* v,
                     int width, const RgbToYuv& k) {
  int x = 0;
#if defined(__x86_64__)
  if (useWide()) x = wideStoreYuv420(in0, in1, luma0, luma1, u, v, width, k);
#endif
  const __m128 ys = _mm_set1_ps(k.ys), yo = _mm_set1_ps(k.yo), quarter = _mm_set1_ps(0.25f);
  const __m128 co = _mm_set1_ps(k.co), cbs = _mm_set1_ps(k.cbs), crs = _mm_set1_ps(k.crs);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(k.top);
  // Lane 0 plus lane 1 (and 2 plus 3), then the other row's two.
  auto pairs = [](__m128 a, __m128 b) {
    const __m128 s = _mm_add_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 t = _mm_add_ps(s, b);
    return _mm_add_ps(t, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  for (; x + 4 <= width; x += 4) {
    __m128 r0, g0, b0, r1, g1, b1;
    straightChannels(in0 + 4 * x, r0, g0, b0);
    straightChannels(in1 + 4 * x, r1, g1, b1);
    storeLevels(luma0 + x, _mm_add_ps(_mm_mul_ps(lumaOf(r0, g0, b0, k), ys), yo));
    storeLevels(luma1 + x, _mm_add_ps(_mm_mul_ps(lumaOf(r1, g1, b1, k), ys), yo));
    const __m128 mr = _mm_mul_ps(pairs(r0, r1), quarter), mg = _mm_mul_ps(pairs(g0, g1), quarter);
    const __m128 mb = _mm_mul_ps(pairs(b0, b1), quarter);
    const __m128 ym = lumaOf(mr, mg, mb, k);
    const __m128 cb = _mm_min_ps(_mm_max_ps(_mm_add_ps(co, _mm_mul_ps(cbs, _mm_sub_ps(mb, ym))), zero), top);
    const __m128 cr = _mm_min_ps(_mm_max_ps(_mm_add_ps(co, _mm_mul_ps(crs, _mm_sub_ps(mr, ym))), zero), top);
    const __m128i qb = _mm_cvttps_epi32(cb), qr = _mm_cvttps_epi32(cr);
    u[x / 2] = static_cast<uint8_t>(_mm_cvtsi128_si32(qb));
    u[x / 2 + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(qb, 8)));
    v[x / 2] = static_cast<uint8_t>(_mm_cvtsi128_si32(qr));
    v[x / 2 + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(qr, 8)));
  }
  return x / 2;
}
#endif

template <class T, int SX, int SY>
void storeYuvAs(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, const RgbToYuv& k, int x0,
                int x1) {
  // Everything below counts from column x0.
  const int width = x1 - x0;
  constexpr int kBlockW = 1 << SX, kBlockH = 1 << SY;
  rows += int64_t{4} * x0;
  auto plane = [&](int p, int y) {
    return reinterpret_cast<T*>(out.planes[p] + out.strides[p] * y) + (p == 0 ? x0 : x0 >> SX);
  };
  for (int y = y0; y < y1; y += kBlockH) {
    const int n = std::min(kBlockH, y1 - y);
    const float* in[kBlockH];
    T* luma[kBlockH];
    for (int r = 0; r < n; ++r) {
      in[r] = rows + stride * (y - y0 + r);
      luma[r] = plane(0, y + r);
    }
    T* u = plane(1, y >> SY);
    T* v = plane(2, y >> SY);
    // One chroma sample's block of m × lines pixels (the loops unrolled
    // for whole blocks).
    auto block = [&](int x, int c, int m, int lines) {
      Px sum = splat(0);
      for (int r = 0; r < lines; ++r)
        for (int i = x; i < x + m; ++i) {
          const Px s = clamp01(unpremultiplied(loadPx(in[r] + 4 * i)));
          luma[r][i] = static_cast<T>((k.kr * s[0] + k.kg * s[1] + k.kb * s[2]) * k.ys + k.yo);
          sum += s;
        }
      const Px mean = sum * (1.0f / static_cast<float>(lines * m));
      const float ym = k.kr * mean[0] + k.kg * mean[1] + k.kb * mean[2];
      u[c] = static_cast<T>(std::clamp(k.co + k.cbs * (mean[2] - ym), 0.0f, k.top));
      v[c] = static_cast<T>(std::clamp(k.co + k.crs * (mean[0] - ym), 0.0f, k.top));
    };
    int c = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t> && SX == 1 && SY == 1)
      if (n == 2) c = storeYuv420Quads(in[0], in[1], luma[0], luma[1], u, v, width, k);
#endif
    if (n == kBlockH)
      for (; (c + 1) * kBlockW <= width; ++c) block(c * kBlockW, c, kBlockW, kBlockH);
    for (; c * kBlockW < width; ++c) block(c * kBlockW, c, std::min(kBlockW, width - c * kBlockW), n);
  }
}

template <class T>
void storeYuvDepth(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, const RgbToYuv& k, int x0,
                   int x1) {
  const YuvLayout& l = out.layout;
  if (l.chromaShiftY)
    storeYuvAs<T, 1, 1>(rows, stride, y0, y1, out, k, x0, x1);
  else if (l.chromaShiftX)
    storeYuvAs<T, 1, 0>(rows, stride, y0, y1, out, k, x0, x1);
  else
    storeYuvAs<T, 0, 0>(rows, stride, y0, y1, out, k, x0, x1);
}

}  // namespace

void storeYuvRows(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, int x0, int x1) {
  const RgbToYuv k = rgbToYuv(out.layout);
  x0 = std::clamp(x0, 0, out.width);
  x1 = x1 < 0 ? out.width : std::clamp(x1, x0, out.width);
  if (x0 == x1) return;
  if (out.layout.bitDepth > 8)
    storeYuvDepth<uint16_t>(rows, stride, y0, y1, out, k, x0, x1);
  else
    storeYuvDepth<uint8_t>(rows, stride, y0, y1, out, k, x0, x1);
}

// ---- blending in the encoder's YUV ----------------------------------------------------

namespace {

constexpr int kWeightBits = 14;
constexpr uint32_t kWholeWeight = 1u << kWeightBits;

// The highest value a row of L holds: level 255, or 255 × 256.
template <class L>
constexpr uint32_t topOf() {
  return sizeof(L) == 1 ? 255 : 255 * 256;
}

// Sums of products in 1/2^bits of the row's unit, rounded to the unit.
template <class L, int kBits = kWeightBits>
inline L roundedWeighted(uint32_t r) {
  return static_cast<L>(std::min<uint32_t>((r + (1u << (kBits - 1))) >> kBits, topOf<L>()));
}

// The plain loops, the reference: out = fg + keep·under, o·src + (1 − o)·under
// and the same for the mean of four; each sum is below 2³⁰ (a weight of at
// most 2^14 times at most 65280, the weights adding up to 2^14).
template <class L>
void overlayPlain(const L* under, L* out, const uint16_t* fg, const uint16_t* keep, int n, int i = 0) {
  constexpr int kShift = sizeof(L) == 1 ? 7 : 15;  // fg (levels × 128) in 1/2^14 of the row's unit
  for (; i < n; ++i) out[i] = roundedWeighted<L>((uint32_t{fg[i]} << kShift) + uint32_t{keep[i]} * under[i]);
}

template <class L>
void mixPlain(const L* under, L* out, const uint8_t* src, int opacity, int n, int i = 0) {
  constexpr int kShift = sizeof(L) == 1 ? 0 : 8;
  const uint32_t o = uint32_t(opacity), k = kWholeWeight - o;
  for (; i < n; ++i) out[i] = roundedWeighted<L>(o * (uint32_t{src[i]} << kShift) + k * under[i]);
}

template <class L>
void halfPlain(const L* under, L* out, const uint8_t* s0, const uint8_t* s1, int opacity, int n, int i = 0) {
  const uint32_t o = uint32_t(opacity), k = kWholeWeight - o;
  for (; i < n; ++i) {
    const uint32_t sum = uint32_t{s0[2 * i]} + s0[2 * i + 1] + s1[2 * i] + s1[2 * i + 1];
    if constexpr (sizeof(L) == 1)
      out[i] = roundedWeighted<L, kWeightBits + 2>(o * sum + k * (4 * uint32_t{under[i]}));  // four levels
    else
      out[i] = roundedWeighted<L>(o * (sum << 6) + k * under[i]);
  }
}

#if defined(__x86_64__)
// The 8-bit rows sixteen samples at a time (AVX2): the plain loops' sums,
// each product of two values below 2^15 formed by one multiply-add of
// 16-bit pairs, so the same integers; each returns how far it got.

// Sixteen 32-bit sums (lanes 0–3 and 8–11 in lo, 4–7 and 12–15 in hi) to
// the nearest whole of 2^bits, as sixteen bytes in order.
template <int kBits>
TREMVALO_WIDE inline void wideStoreRounded(uint8_t* out, __m256i lo, __m256i hi) {
  const __m256i half = _mm256_set1_epi32(1 << (kBits - 1));
  lo = _mm256_srli_epi32(_mm256_add_epi32(lo, half), kBits);
  hi = _mm256_srli_epi32(_mm256_add_epi32(hi, half), kBits);
  const __m256i words = _mm256_packs_epi32(lo, hi);  // sums below 2^30: below 2^16 once shifted
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

TREMVALO_WIDE inline __m256i wideBytes(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TREMVALO_WIDE int overlayWide(const uint8_t* under, uint8_t* out, const uint16_t* fg, const uint16_t* keep, int n) {
  // keep·under + 128·fg as the pairs (under, fg) times (keep, 128).
  const __m256i k128 = _mm256_set1_epi16(128);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i u = wideBytes(under + i);
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + i));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + i));
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(u, f), _mm256_unpacklo_epi16(k, k128));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(u, f), _mm256_unpackhi_epi16(k, k128));
    wideStoreRounded<kWeightBits>(out + i, lo, hi);
  }
  return i;
}

TREMVALO_WIDE int mixWide(const uint8_t* under, uint8_t* out, const uint8_t* src, int opacity, int n) {
  const __m256i w = _mm256_set1_epi32(int(uint32_t(opacity) | (kWholeWeight - uint32_t(opacity)) << 16));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i u = wideBytes(under + i), v = wideBytes(src + i);
    wideStoreRounded<kWeightBits>(out + i, _mm256_madd_epi16(_mm256_unpacklo_epi16(v, u), w),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(v, u), w));
  }
  return i;
}

TREMVALO_WIDE int halfWide(const uint8_t* under, uint8_t* out, const uint8_t* s0, const uint8_t* s1, int opacity,
                           int n) {
  const __m256i w = _mm256_set1_epi32(int(uint32_t(opacity) | (kWholeWeight - uint32_t(opacity)) << 16));
  const __m256i ones = _mm256_set1_epi8(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Neighbouring pairs summed, then the two rows: sixteen sums of four.
    const __m256i a = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 2 * i)), ones);
    const __m256i b = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 2 * i)), ones);
    const __m256i sum = _mm256_add_epi16(a, b);
    const __m256i u = _mm256_slli_epi16(wideBytes(under + i), 2);
    wideStoreRounded<kWeightBits + 2>(out + i, _mm256_madd_epi16(_mm256_unpacklo_epi16(sum, u), w),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(sum, u), w));
  }
  return i;
}
#endif

// Levels as a fixed-point value, rounded to the nearest.
inline uint16_t fixedLevel(float levels) {
  return static_cast<uint16_t>(std::clamp(levels * 128.0f + 0.5f, 0.0f, 255.0f * 128));
}
inline uint16_t keptShare(float alpha) {
  return static_cast<uint16_t>(std::clamp((1.0f - alpha) * float(kWholeWeight) + 0.5f, 0.0f, float(kWholeWeight)));
}

}  // namespace

int yuvWeight(double opacity) {
  return static_cast<int>(std::clamp(std::lround(opacity * kWholeWeight), 0L, long{kWholeWeight}));
}

template <class L>
void blendYuvOverlayRow(const L* under, L* out, const uint16_t* fg, const uint16_t* keep, int n) {
  int i = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 1)
    if (useWide()) i = overlayWide(under, out, fg, keep, n);
#endif
  overlayPlain<L>(under, out, fg, keep, n, i);
}

template <class L>
void blendYuvRow(const L* under, L* out, const uint8_t* src, int opacity, int n) {
  int i = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 1)
    if (useWide()) i = mixWide(under, out, src, opacity, n);
#endif
  mixPlain<L>(under, out, src, opacity, n, i);
}

template <class L>
void blendYuvHalfRow(const L* under, L* out, const uint8_t* s0, const uint8_t* s1, int opacity, int n) {
  int i = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 1)
    if (useWide()) i = halfWide(under, out, s0, s1, opacity, n);
#endif
  halfPlain<L>(under, out, s0, s1, opacity, n, i);
}

template void blendYuvOverlayRow<uint8_t>(const uint8_t*, uint8_t*, const uint16_t*, const uint16_t*, int);
template void blendYuvOverlayRow<uint16_t>(const uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int);
template void blendYuvRow<uint8_t>(const uint8_t*, uint8_t*, const uint8_t*, int, int);
template void blendYuvRow<uint16_t>(const uint16_t*, uint16_t*, const uint8_t*, int, int);
template void blendYuvHalfRow<uint8_t>(const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int);
template void blendYuvHalfRow<uint16_t>(const uint16_t*, uint16_t*, const uint8_t*, const uint8_t*, int, int);

void widenYuvRow(const uint8_t* in, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(in[i] << 8);
}

void narrowYuvRow(const uint16_t* in, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((in[i] + 128u) >> 8);
}

void makeYuvOverlay(const WorkingImage& image, int x, int y, float opacity, const YuvLayout& layout, YuvOverlay& out) {
  // Levels without the ½ that rgbToYuv() adds for rounding: they are
  // rounded only once blended.
  const RgbToYuv k = rgbToYuv(layout);
  const float yo = k.yo - 0.5f, co = k.co - 0.5f;
  // Only the pixels with some alpha (a caption's picture spans the canvas
  // around its box), widened to whole chroma samples.
  int left = image.width(), right = 0, top = image.height(), bottom = 0;
  for (int j = 0; j < image.height(); ++j) {
    const float* row = image.row(j);
    int first = 0, last = image.width();
    while (first < last && !(row[4 * first + 3] > 0)) ++first;
    while (last > first && !(row[4 * (last - 1) + 3] > 0)) --last;
    if (first == last) continue;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, j);
    bottom = j + 1;
  }
  if (left >= right || !(opacity > 0)) left = right = top = bottom = 0;
  const int x0 = (x + left) & ~1, y0 = (y + top) & ~1;
  const int x1 = left < right ? (x + right + 1) & ~1 : x0, y1 = left < right ? (y + bottom + 1) & ~1 : y0;
  out.rect = {x0, y0, x1 - x0, y1 - y0};
  const int w = out.rect.width, h = out.rect.height, cw = w / 2, ch = h / 2;
  out.luma.assign(size_t(w) * size_t(h), 0);
  out.lumaKeep.assign(size_t(w) * size_t(h), uint16_t(kWholeWeight));
  out.cb.assign(size_t(cw) * size_t(ch), 0);
  out.cr.assign(size_t(cw) * size_t(ch), 0);
  out.chromaKeep.assign(size_t(cw) * size_t(ch), uint16_t(kWholeWeight));
  if (out.rect.isEmpty()) return;
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      float alphas = 0, cbs = 0, crs = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const int px = x0 + 2 * cx + i - x, py = y0 + 2 * cy + j - y;
          if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
          const Px p = loadPx(image.pixel(px, py));
          const float a = std::clamp(p[3] * o, 0.0f, 1.0f);
          const Px s = clamp01(unpremultiplied(p));
          const float luma = k.kr * s[0] + k.kg * s[1] + k.kb * s[2];
          const size_t at = size_t(2 * cy + j) * size_t(w) + size_t(2 * cx + i);
          out.luma[at] = fixedLevel(a * (luma * k.ys + yo));
          out.lumaKeep[at] = keptShare(a);
          alphas += a;
          cbs += a * std::clamp(co + k.cbs * (s[2] - luma), 0.0f, k.top);
          crs += a * std::clamp(co + k.crs * (s[0] - luma), 0.0f, k.top);
        }
      const size_t at = size_t(cy) * size_t(cw) + size_t(cx);
      out.cb[at] = fixedLevel(cbs * 0.25f);
      out.cr[at] = fixedLevel(crs * 0.25f);
      out.chromaKeep[at] = keptShare(alphas * 0.25f);
    }
}

// ---- gaussian blur -----------------------------------------------------------------

namespace {

// Three odd box widths whose successive passes have the variance of a
// gaussian of `sigma`: the widths wl and wl + 2 around √(12σ²/3 + 1), m of
// the first and 3 − m of the second.
std::array<int, 3> boxWidths(double sigma) {
  constexpr double n = 3;
  sigma = std::min(sigma, 1.0e4);  // far beyond any picture; keeps the widths in int
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = std::max(1, static_cast<int>(std::floor(ideal)));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
  const int m = static_cast<int>(std::lround(mIdeal));
  return {0 < m ? wl : wu, 1 < m ? wl : wu, 2 < m ? wl : wu};
}

// One box pass over R lines of n samples of C channels, each contiguous,
// the lines `inStride` and `outStride` floats apart: out[l][i] is the mean
// of in[l][i − r … i + r], indices clamped into 0…n − 1. The lines'
// running sums are independent, so the core works on all of them at once
// where one line's sum would wait on itself each step.
template <int C, int R>
void boxPass(const float* in, int64_t inStride, float* out, int64_t outStride, int n, int r) {
  using Acc = std::conditional_t<C == 4, Px, float>;
  auto load = [](const float* p) -> Acc {
    if constexpr (C == 4) return loadPx(p);
    else return *p;
  };
  auto store = [](float* p, Acc v) {
    if constexpr (C == 4) storePx(p, v);
    else *p = v;
  };
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  Acc acc[R];
  for (int l = 0; l < R; ++l) acc[l] = load(in + inStride * l) * static_cast<float>(r + 1);
  for (int i = 1; i <= r; ++i)
    for (int l = 0; l < R; ++l) acc[l] += load(in + inStride * l + int64_t{C} * std::min(i, n - 1));
  auto emit = [&](int i, int64_t add, int64_t sub) {
    for (int l = 0; l < R; ++l) {
      store(out + outStride * l + int64_t{C} * i, acc[l] * inv);
      acc[l] += load(in + inStride * l + add) - load(in + inStride * l + sub);
    }
  };
  auto at = [&](int i) { return int64_t{C} * std::clamp(i, 0, n - 1); };
  // Only the first r and last r + 1 samples reach past an end; the middle
  // runs without clamping.
  const int head = std::min(r, n), tail = std::max(head, n - r - 1);
  int i = 0;
  for (; i < head; ++i) emit(i, at(i + r + 1), at(i - r));
  for (; i < tail; ++i) emit(i, int64_t{C} * (i + r + 1), int64_t{C} * (i - r));
  for (; i < n; ++i) emit(i, at(i + r + 1), at(i - r));
}

// Three passes over R lines of n samples `stride` floats apart, from
// `lines` to `out`, through R lines of `tmp` (the lines are worked in too).
template <int C, int R>
void blurLines(float* lines, float* out, int64_t stride, float* tmp, int n, const std::array<int, 3>& widths) {
  const int64_t t = int64_t{C} * n;
  boxPass<C, R>(lines, stride, tmp, t, n, (widths[0] - 1) / 2);
  boxPass<C, R>(tmp, t, lines, stride, n, (widths[1] - 1) / 2);
  boxPass<C, R>(lines, stride, out, stride, n, (widths[2] - 1) / 2);
}

// The vertical box pass below in AVX2, eight columns a vector: the same
// per-column sums in the same order, so the same bits. Does whole blocks of
// 64 columns from c on and returns where it stopped.
#if defined(__x86_64__)
TREMVALO_WIDE int wideBoxColumns(const float* src, float* dst, int64_t stride, int n, int r, int c, int c1) {
  constexpr int kVectors = 8;
  const __m256 inv = _mm256_set1_ps(1.0f / static_cast<float>(2 * r + 1));
  const __m256 first = _mm256_set1_ps(static_cast<float>(r + 1));
  for (; c + 8 * kVectors <= c1; c += 8 * kVectors) {
    __m256 acc[kVectors];
    for (int k = 0; k < kVectors; ++k) acc[k] = _mm256_mul_ps(_mm256_loadu_ps(src + c + 8 * k), first);
    for (int i = 1; i <= r; ++i) {
      const float* p = src + stride * std::min(i, n - 1) + c;
      for (int k = 0; k < kVectors; ++k) acc[k] = _mm256_add_ps(acc[k], _mm256_loadu_ps(p + 8 * k));
    }
    for (int y = 0; y < n; ++y) {
      float* out = dst + stride * y + c;
      const float* add = src + stride * std::min(y + r + 1, n - 1) + c;
      const float* sub = src + stride * std::max(y - r, 0) + c;
      for (int k = 0; k < kVectors; ++k) {
        _mm256_storeu_ps(out + 8 * k, _mm256_mul_ps(acc[k], inv));
        acc[k] = _mm256_add_ps(acc[k], _mm256_sub_ps(_mm256_loadu_ps(add + 8 * k), _mm256_loadu_ps(sub + 8 * k)));
      }
    }
  }
  return c;
}
#else
int wideBoxColumns(const float*, float*, int64_t, int, int, int c, int) { return c; }
#endif

// One vertical box pass over the float columns [c0, c1) of a plane: dst
// rows are the means of src rows y − r … y + r, rows clamped into 0…n − 1.
// Running sums per column, a row segment at a time, so every read is
// contiguous.
void boxColumns(const float* src, float* dst, int64_t stride, int n, int r, int c0, int c1) {
  constexpr int kLanes = 32;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  auto row = [&](int y) { return src + stride * std::clamp(y, 0, n - 1); };
  int c = useWide() ? wideBoxColumns(src, dst, stride, n, r, c0, c1) : c0;
  // Four columns a vector, the last few one by one.
  while (c + 4 <= c1) {
    const int m = std::min(kLanes, c1 - c) / 4;
    Px acc[kLanes / 4];
    for (int k = 0; k < m; ++k) acc[k] = loadPx(src + c + 4 * k) * static_cast<float>(r + 1);
    for (int i = 1; i <= r; ++i) {
      const float* p = row(i) + c;
      for (int k = 0; k < m; ++k) acc[k] += loadPx(p + 4 * k);
    }
    for (int y = 0; y < n; ++y) {
      float* out = dst + stride * y + c;
      const float* add = row(y + r + 1) + c;
      const float* sub = row(y - r) + c;
      for (int k = 0; k < m; ++k) {
        storePx(out + 4 * k, acc[k] * inv);
        acc[k] += loadPx(add + 4 * k) - loadPx(sub + 4 * k);
      }
    }
    c += 4 * m;
  }
  for (; c < c1; ++c) {
    float acc = src[c] * static_cast<float>(r + 1);
    for (int i = 1; i <= r; ++i) acc += row(i)[c];
    for (int y = 0; y < n; ++y) {
      dst[stride * y + c] = acc * inv;
      acc += row(y + r + 1)[c] - row(y - r)[c];
    }
  }
}

// Lines y0 … y1 − 1 of the rows blurred across into `out`, as many at a
// time as there are left of R, R / 2, … 1.
template <int C, int R>
void blurRows(float* data, float* out, int width, int64_t stride, int y0, int y1, const std::array<int, 3>& widths,
              float* tmp) {
  for (; y0 + R <= y1; y0 += R) blurLines<C, R>(data + stride * y0, out + stride * y0, stride, tmp, width, widths);
  if constexpr (R > 1) blurRows<C, R / 2>(data, out, width, stride, y0, y1, widths, tmp);
}

// Four lines of one channel side by side, as a line of four-channel pixels
// (lane l of pixel i is sample i of line l; the lines `stride` floats
// apart), and back.
void interleaveLines(const float* in, int64_t stride, int n, float* out) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128 a = _mm_loadu_ps(in + i), b = _mm_loadu_ps(in + stride + i);
    __m128 c = _mm_loadu_ps(in + 2 * stride + i), d = _mm_loadu_ps(in + 3 * stride + i);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(out + 4 * i, a);
    _mm_storeu_ps(out + 4 * i + 4, b);
    _mm_storeu_ps(out + 4 * i + 8, c);
    _mm_storeu_ps(out + 4 * i + 12, d);
  }
#endif
  for (; i < n; ++i)
    for (int l = 0; l < 4; ++l) out[4 * i + l] = in[stride * l + i];
}
void deinterleaveLines(const float* in, int n, float* out, int64_t stride) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128 a = _mm_loadu_ps(in + 4 * i), b = _mm_loadu_ps(in + 4 * i + 4);
    __m128 c = _mm_loadu_ps(in + 4 * i + 8), d = _mm_loadu_ps(in + 4 * i + 12);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + stride + i, b);
    _mm_storeu_ps(out + 2 * stride + i, c);
    _mm_storeu_ps(out + 3 * stride + i, d);
  }
#endif
  for (; i < n; ++i)
    for (int l = 0; l < 4; ++l) out[stride * l + i] = in[4 * i + l];
}

// blurRows() for one channel: each lane of a four-channel pass does what
// the one-channel pass does for its line, so four lines side by side cost
// one vector pass instead of four scalar ones; eight at a time, as two.
// `tmp` holds 24 × width floats.
void blurSingleChannelRows(float* data, float* out, int width, int64_t stride, int y0, int y1,
                           const std::array<int, 3>& widths, float* tmp) {
  const int64_t q = int64_t{4} * width;
  float* const in = tmp;
  float* const blurred = tmp + 2 * q;
  float* const work = tmp + 4 * q;
  for (; y0 + 8 <= y1; y0 += 8) {
    interleaveLines(data + stride * y0, stride, width, in);
    interleaveLines(data + stride * (y0 + 4), stride, width, in + q);
    blurLines<4, 2>(in, blurred, q, work, width, widths);
    deinterleaveLines(blurred, width, out + stride * y0, stride);
    deinterleaveLines(blurred + q, width, out + stride * (y0 + 4), stride);
  }
  if (y0 + 4 <= y1) {
    interleaveLines(data + stride * y0, stride, width, in);
    blurLines<4, 1>(in, blurred, q, work, width, widths);
    deinterleaveLines(blurred, width, out + stride * y0, stride);
    y0 += 4;
  }
  blurRows<1, 2>(data, out, width, stride, y0, y1, widths, tmp);
}

template <int C>
void gaussianBlurChannels(float* data, int width, int height, int64_t stride, double sigma) {
  const auto widths = boxWidths(sigma);
  // Rows from the picture into a plane of its size, then columns: three
  // passes from the plane to the picture and back, ending in the picture.
  thread_local std::vector<float> planeStore;
  std::vector<float>& plane = planeStore;
  plane.resize(static_cast<size_t>(stride) * height);
  float* other = plane.data();
  // Rows, each band with its own working lines.
  parallelRows(height, [&](int y0, int y1) {
    thread_local std::vector<float> tmp;
    tmp.resize(static_cast<size_t>(width) * 24);
    if constexpr (C == 1)
      blurSingleChannelRows(data, other, width, stride, y0, y1, widths, tmp.data());
    else
      blurRows<C, 4>(data, other, width, stride, y0, y1, widths, tmp.data());
  }, C == 1 ? 8 : 4);
  // Columns, a band of columns per task.
  const int floats = width * C;
  constexpr int kBand = 256;
  parallelRows((floats + kBand - 1) / kBand, [&](int b0, int b1) {
    const int c0 = b0 * kBand, c1 = std::min(floats, b1 * kBand);
    boxColumns(other, data, stride, height, (widths[0] - 1) / 2, c0, c1);
    boxColumns(data, other, stride, height, (widths[1] - 1) / 2, c0, c1);
    boxColumns(other, data, stride, height, (widths[2] - 1) / 2, c0, c1);
  }, 1);
}

}  // namespace

int gaussianReach(double sigma) {
  if (!(sigma >= 0.5) || !std::isfinite(sigma)) return 0;
  const auto w = boxWidths(sigma);
  return (w[0] - 1) / 2 + (w[1] - 1) / 2 + (w[2] - 1) / 2 + 1;
}

void gaussianBlur(float* data, int width, int height, int64_t stride, int channels, double sigma) {
  if (!(sigma >= 0.5) || !std::isfinite(sigma) || width <= 0 || height <= 0 || !data) return;
  if (channels == 1)
    gaussianBlurChannels<1>(data, width, height, stride, sigma);
  else if (channels == 4)
    gaussianBlurChannels<4>(data, width, height, stride, sigma);
}

}  // namespace tremvalo
