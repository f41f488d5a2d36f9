#include "compositing/WorkingImage.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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
  std::atomic<int> done{0};
  int helpers = 0;  // workers inside work(); guarded by the pool's mutex
};

// A frame issues a few dozen row jobs in quick succession, so waking
// sleeping threads for each would cost more than the work: workers spin a
// short while for the next job before they sleep, and a caller spins a
// short while for its last bands before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until pred() holds or kSpin has passed; true when it holds.
template <class Pred>
bool spinFor(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (int i = 0;; ++i) {
    if (pred()) return true;
    cpuRelax();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return pred();
  }
}

class RowPool {
 public:
  static RowPool& shared() {
    // Never destroyed: compositors may still render while statics go away.
    static RowPool* pool = new RowPool();
    return *pool;
  }

  int concurrency() const { return static_cast<int>(threads_.size()) + 1; }

  void run(Job& job) {
    bool wakeSleepers;
    {
      std::lock_guard<std::mutex> g(mutex_);
      jobs_.push_back(&job);
      epoch_.fetch_add(1);
      wakeSleepers = sleepers_ > 0;
    }
    if (wakeSleepers) wake_.notify_all();
    work(job);
    spinFor([&] { return job.done.load() == job.bands; });
    std::unique_lock<std::mutex> g(mutex_);
    finished_.wait(g, [&] { return job.done.load() == job.bands && job.helpers == 0; });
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
      job.done.fetch_add(1);
    }
    tInsideBand = outer;
  }

  // Under mutex_.
  Job* takeable() {
    for (Job* j : jobs_)
      if (j->next.load() < j->bands) return j;
    return nullptr;
  }

  void loop() {
    pthread_setname_np(pthread_self(), "tremvalo-rows");
    for (;;) {
      const uint64_t seen = epoch_.load();
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> g(mutex_);
        if ((job = takeable())) ++job->helpers;
      }
      if (job) {
        work(*job);
        std::lock_guard<std::mutex> g(mutex_);
        if (--job->helpers == 0 && job->done.load() == job->bands) finished_.notify_all();
        continue;
      }
      if (spinFor([&] { return epoch_.load() != seen; })) continue;
      std::unique_lock<std::mutex> g(mutex_);
      ++sleepers_;
      wake_.wait(g, [&] { return takeable() != nullptr; });
      --sleepers_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<Job*> jobs_;
  std::atomic<uint64_t> epoch_{0};
  int sleepers_ = 0;  // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace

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


// ---- conversions -------------------------------------------------------------------

namespace {

template <class T>
constexpr float fullScale() {
  if constexpr (std::is_same_v<T, uint8_t>) return 255.0f;
  else if constexpr (std::is_same_v<T, uint16_t>) return 65535.0f;
  else return 1.0f;
}

// One row of straight RGBA samples into premultiplied floats.
template <class T>
void premultiplyRow(const T* in, float* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) storePx(out, premultiplied(pixelOf(in)));
}

template <class T>
void loadRows(const uint8_t* data, int64_t stride, const PixelRect& r, WorkingImage& out) {
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const T* in = reinterpret_cast<const T*>(data + stride * (r.y + y)) + int64_t{4} * r.x;
      premultiplyRow(in, out.row(y), r.width);
    }
  }, 16);
}

template <class T>
void storeRowAs(const float* in, T* o, int width) {
  const Px scale = splat(fullScale<T>());
  for (int x = 0; x < width; ++x, in += 4, o += 4) {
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

void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out) {
  const PixelRect r = region.intersected({0, 0, frame.width, frame.height});
  if (r.isEmpty() || !frame.data()) {
    out.reset(0, 0);
    return;
  }
  out.reset(r.width, r.height);
  out.setOrigin(r.x, r.y);
  switch (frame.format) {
    case PixelFormat::rgba8: loadRows<uint8_t>(frame.data(), frame.stride, r, out); break;
    case PixelFormat::rgba16: loadRows<uint16_t>(frame.data(), frame.stride, r, out); break;
    case PixelFormat::rgbaFloat: loadRows<float>(frame.data(), frame.stride, r, out); break;
  }
}

void loadFrame(const VideoFrame& frame, WorkingImage& out) {
  loadFrame(frame, {0, 0, frame.width, frame.height}, out);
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

// One box pass over n samples of C channels, contiguous: out[i] is the mean
// of in[i − r … i + r], indices clamped into 0…n − 1.
template <int C>
void boxPass(const float* in, float* out, int n, int r) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  auto at = [&](int i) { return in + int64_t{C} * std::clamp(i, 0, n - 1); };
  float acc[C];
  for (int c = 0; c < C; ++c) acc[c] = in[c] * static_cast<float>(r + 1);
  for (int i = 1; i <= r; ++i)
    for (int c = 0; c < C; ++c) acc[c] += at(i)[c];
  auto emit = [&](int i, const float* add, const float* sub) {
    for (int c = 0; c < C; ++c) {
      out[int64_t{C} * i + c] = acc[c] * inv;
      acc[c] += add[c] - sub[c];
    }
  };
  // Only the first r and last r + 1 samples reach past an end; the middle
  // runs without clamping.
  const int head = std::min(r, n), tail = std::max(head, n - r - 1);
  int i = 0;
  for (; i < head; ++i) emit(i, at(i + r + 1), at(i - r));
  for (; i < tail; ++i) emit(i, in + int64_t{C} * (i + r + 1), in + int64_t{C} * (i - r));
  for (; i < n; ++i) emit(i, at(i + r + 1), at(i - r));
}

// Three passes over a line in `line` (n samples), using `tmp` of the same
// size; the result ends in `line`.
template <int C>
void blurLine(float* line, float* tmp, int n, const std::array<int, 3>& widths) {
  boxPass<C>(line, tmp, n, (widths[0] - 1) / 2);
  boxPass<C>(tmp, line, n, (widths[1] - 1) / 2);
  boxPass<C>(line, tmp, n, (widths[2] - 1) / 2);
  std::memcpy(line, tmp, sizeof(float) * C * static_cast<size_t>(n));
}

// One vertical box pass over the float columns [c0, c1) of a plane: dst
// rows are the means of src rows y − r … y + r, rows clamped into 0…n − 1.
// Running sums per column, a row segment at a time, so every read is
// contiguous.
void boxColumns(const float* src, float* dst, int64_t stride, int n, int r, int c0, int c1) {
  constexpr int kLanes = 64;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  auto row = [&](int y) { return src + stride * std::clamp(y, 0, n - 1); };
  for (int c = c0; c < c1; c += kLanes) {
    const int m = std::min(kLanes, c1 - c);
    float acc[kLanes];
    for (int k = 0; k < m; ++k) acc[k] = src[c + k] * static_cast<float>(r + 1);
    for (int i = 1; i <= r; ++i) {
      const float* p = row(i) + c;
      for (int k = 0; k < m; ++k) acc[k] += p[k];
    }
    for (int y = 0; y < n; ++y) {
      float* out = dst + stride * y + c;
      const float* add = row(y + r + 1) + c;
      const float* sub = row(y - r) + c;
      for (int k = 0; k < m; ++k) {
        out[k] = acc[k] * inv;
        acc[k] += add[k] - sub[k];
      }
    }
  }
}

template <int C>
void gaussianBlurChannels(float* data, int width, int height, int64_t stride, double sigma) {
  const auto widths = boxWidths(sigma);
  // Rows, in place, each band with its own working line.
  parallelRows(height, [&](int y0, int y1) {
    thread_local std::vector<float> tmp;
    tmp.resize(static_cast<size_t>(width) * C);
    for (int y = y0; y < y1; ++y) blurLine<C>(data + stride * y, tmp.data(), width, widths);
  }, 4);
  // Columns: three passes between the picture and a plane of its size, a
  // band of columns per task.
  thread_local std::vector<float> planeStore;
  std::vector<float>& plane = planeStore;
  plane.resize(static_cast<size_t>(stride) * height);
  float* other = plane.data();
  const int floats = width * C;
  constexpr int kBand = 256;
  parallelRows((floats + kBand - 1) / kBand, [&](int b0, int b1) {
    const int c0 = b0 * kBand, c1 = std::min(floats, b1 * kBand);
    boxColumns(data, other, stride, height, (widths[0] - 1) / 2, c0, c1);
    boxColumns(other, data, stride, height, (widths[1] - 1) / 2, c0, c1);
    boxColumns(data, other, stride, height, (widths[2] - 1) / 2, c0, c1);
    for (int y = 0; y < height; ++y)
      std::memcpy(data + stride * y + c0, other + stride * y + c0, sizeof(float) * static_cast<size_t>(c1 - c0));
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
