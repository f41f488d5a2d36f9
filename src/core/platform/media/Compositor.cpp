#include "core/platform/media/Compositor.h"

#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <exception>
#include <thread>

#include "core/platform/async/BackgroundWork.h"
#include "core/platform/base/Checked.h"

namespace tremvalo {

// ---- pixel buffers ------------------------------------------------------------

namespace {

int64_t strideOf(int width, PixelFormat format) { return int64_t{std::max(width, 1)} * bytesPerPixel(format); }

// calloc: fresh pages of a large buffer come zeroed without a pass.
uint8_t* zeroedPixels(int64_t stride, int height) {
  void* memory = std::calloc(static_cast<size_t>(stride) * static_cast<size_t>(std::max(height, 1)), 1);
  if (!memory) throw std::bad_alloc();
  return static_cast<uint8_t*>(memory);
}

}  // namespace

PixelBuffer::PixelBuffer(int width, int height, PixelFormat format)
    : PixelBuffer(width, height, format,
                  std::shared_ptr<uint8_t>(zeroedPixels(strideOf(width, format), height),
                                           [](uint8_t* p) { std::free(p); })) {}

PixelBuffer::PixelBuffer(int width, int height, PixelFormat format, std::shared_ptr<uint8_t> pixels)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      format_(format),
      stride_(strideOf(width, format)),
      pixels_(std::move(pixels)) {}

VideoFrame PixelBuffer::frame(const MediaTime& time, const MediaTime& duration) const {
  VideoFrame f;
  f.time = time;
  f.duration = duration;
  f.width = width_;
  f.height = height_;
  f.format = format_;
  f.stride = stride_;
  f.color = color;
  f.keyFrame = true;
  f.pixels = pixels_;
  return f;
}

namespace {
// Below full size the sides are kept even, so that a 4:2:0 picture of
// that size has whole chroma samples, and rounded down, so that a frame
// composed for a view fits in it as it is (a hair of slack keeps a side
// that is whole in exact arithmetic whole).
int pixelSide(double side, double scale) {
  if (scale < 1) return std::max(2, 2 * checked::roundClamped<int>(std::floor(side * scale / 2 + 1e-6), 1));
  return std::max(1, checked::roundClamped<int>(side * scale, 1));
}
}  // namespace

int RenderContext::pixelWidth() const { return pixelSide(renderSize.width, renderScale); }
int RenderContext::pixelHeight() const { return pixelSide(renderSize.height, renderScale); }

PixelBuffer RenderContext::newPixelBuffer() const {
  if (!pool) return PixelBuffer(pixelWidth(), pixelHeight(), pixelFormat);
  return pool->take(pixelWidth(), pixelHeight(), pixelFormat);
}

// The planes of an encoder picture in one block: rows 64-byte aligned, the
// block taken from the pool as a packed buffer whose rows are luma rows.
EncoderPicture RenderContext::newEncoderPicture() const {
  EncoderPicture p;
  p.width = pixelWidth();
  p.height = pixelHeight();
  p.layout = encoderLayout.value_or(YuvLayout{});
  const int bytes = p.layout.bitDepth > 8 ? 2 : 1;
  const int cw = (p.width + (1 << p.layout.chromaShiftX) - 1) >> p.layout.chromaShiftX;
  const int ch = (p.height + (1 << p.layout.chromaShiftY) - 1) >> p.layout.chromaShiftY;
  auto aligned = [](int64_t v) { return (v + 63) / 64 * 64; };
  const int64_t lumaStride = aligned(int64_t{p.width} * bytes), chromaStride = aligned(int64_t{cw} * bytes);
  const int64_t chromaRows = (2 * chromaStride * ch + lumaStride - 1) / lumaStride;
  const int64_t rows = p.height + chromaRows;
  PixelBuffer block = encoderPool ? encoderPool->take(static_cast<int>(lumaStride / 4), static_cast<int>(rows), PixelFormat::rgba8)
                           : PixelBuffer(static_cast<int>(lumaStride / 4), static_cast<int>(rows), PixelFormat::rgba8);
  uint8_t* base = block.data();
  p.planes = {base, base + lumaStride * p.height, base + lumaStride * p.height + chromaStride * ch};
  p.strides = {lumaStride, chromaStride, chromaStride};
  p.block = std::shared_ptr<uint8_t>(block.frame({}, {}).pixels, base);
  return p;
}

VideoFrame EncoderPicture::frame(const MediaTime& time, const MediaTime& duration) const {
  VideoFrame f;
  f.time = time;
  f.duration = duration;
  f.width = width;
  f.height = height;
  f.color = color;
  f.keyFrame = true;
  f.yuv = layout;
  f.planes = {planes[0], planes[1], planes[2], nullptr};
  f.planeStrides = {strides[0], strides[1], strides[2], 0};
  f.planeOwner = block;
  return f;
}

// ---- the buffer pool ------------------------------------------------------------

struct PixelBufferPool::State {
  std::mutex mutex;
  size_t kept = 0;
  // The shape idle buffers have; a take() of another shape frees them.
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba16;
  std::vector<uint8_t*> idle;

  void freeIdle() {
    for (uint8_t* p : idle) std::free(p);
    idle.clear();
  }
};

PixelBufferPool::PixelBufferPool(size_t kept) : state_(std::make_shared<State>()) { state_->kept = kept; }

PixelBufferPool::~PixelBufferPool() {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->kept = 0;  // buffers still out are freed when let go
  state_->freeIdle();
}

PixelBuffer PixelBufferPool::take(int width, int height, PixelFormat format) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  uint8_t* memory = nullptr;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    State& s = *state_;
    if (s.width != width || s.height != height || s.format != format) {
      s.freeIdle();
      s.width = width;
      s.height = height;
      s.format = format;
    } else if (!s.idle.empty()) {
      memory = s.idle.back();
      s.idle.pop_back();
    }
  }
  if (!memory) memory = zeroedPixels(strideOf(width, format), height);
  // The last frame let go brings the memory back, under the pool's lock
  // (which also orders the readers' last reads before the next writes).
  std::weak_ptr<State> home = state_;
  auto giveBack = [home, width, height, format](uint8_t* p) {
    if (auto s = home.lock()) {
      std::lock_guard<std::mutex> g(s->mutex);
      if (s->idle.size() < s->kept && s->width == width && s->height == height && s->format == format) {
        s->idle.push_back(p);
        return;
      }
    }
    std::free(p);
  };
  return PixelBuffer(width, height, format, std::shared_ptr<uint8_t>(memory, std::move(giveBack)));
}

size_t PixelBufferPool::idleCount() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->idle.size();
}

// ---- requests -----------------------------------------------------------------

CompositionRequest::CompositionRequest(MediaTime compositionTime,
                                       std::shared_ptr<const VideoCompositionInstruction> instruction,
                                       std::unordered_map<int32_t, VideoFrame> sourceFrames,
                                       std::shared_ptr<const RenderContext> renderContext,
                                       Completion completion)
    : compositionTime_(compositionTime),
      instruction_(std::move(instruction)),
      sourceFrames_(std::move(sourceFrames)),
      renderContext_(std::move(renderContext)),
      completion_(std::move(completion)) {
  if (instruction_) sourceTrackIds_ = instruction_->requiredSourceTrackIds();
}

const VideoFrame* CompositionRequest::sourceFrame(int32_t trackId) const {
  auto it = sourceFrames_.find(trackId);
  return it == sourceFrames_.end() ? nullptr : &it->second;
}

void CompositionRequest::finish(VideoFrame composed) {
  complete({CompositorOutcome::Status::composed, std::move(composed), {}});
}

void CompositionRequest::finish(CompositorError error) {
  complete({CompositorOutcome::Status::failed, std::nullopt, std::move(error)});
}

void CompositionRequest::finishCancelled() {
  complete({CompositorOutcome::Status::cancelled, std::nullopt, {}});
}

bool CompositionRequest::isFinished() const {
  std::lock_guard<std::mutex> g(mutex_);
  return outcome_.has_value();
}

void CompositionRequest::complete(CompositorOutcome outcome) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  finished_.notify_all();
  // outcome_ is never written again, so it can be read without the lock.
  if (completion_) completion_(*outcome_);
}

CompositorOutcome CompositionRequest::wait() const {
  std::unique_lock<std::mutex> g(mutex_);
  finished_.wait(g, [&] { return outcome_.has_value(); });
  return *outcome_;
}

// ---- the serial worker ----------------------------------------------------------

namespace compositor_detail {

// One thread running jobs in the order they were posted. Its state is
// shared with the thread, so a worker destroyed on its own thread (the
// last owner of a compositor let go inside a job) hands the thread to
// BackgroundWork, which joins it, instead of joining itself.
class SerialWorker {
 public:
  SerialWorker() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
      loop(*state);
      state->ended = true;
    });
  }

  ~SerialWorker() {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      state_->stopping = true;
      state_->jobs.clear();
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
      async::background::adopt(std::move(thread_), std::shared_ptr<const std::atomic<bool>>(state_, &state_->ended));
    else
      thread_.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      if (state_->stopping) return;
      state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::atomic<bool> ended{false};
  };

  static void loop(State& state) {
    // Linux thread names hold 15 characters.
    pthread_setname_np(pthread_self(), "tremvalo-compos");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(state.mutex);
        state.wake.wait(g, [&] { return state.stopping || !state.jobs.empty(); });
        if (state.stopping) return;
        job = std::move(state.jobs.front());
        state.jobs.pop_front();
      }
      job();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace compositor_detail

// ---- compositor -----------------------------------------------------------------

Compositor::Compositor() : worker_(std::make_unique<compositor_detail::SerialWorker>()) {}

Compositor::~Compositor() {
  // Pending requests would otherwise wait for ever.
  cancelAllPendingRequests();
  worker_.reset();
}

void Compositor::startRequest(std::shared_ptr<CompositionRequest> request) {
  if (!request) return;
  std::weak_ptr<Compositor> self = weak_from_this();
  if (self.expired()) {
    // Not owned by a shared_ptr: nothing could keep the worker's job safe.
    request->finishCancelled();
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_.emplace(request.get(), request);
  }
  worker_->post([self, request] {
    if (auto strong = self.lock()) strong->run(request);
  });
}

void Compositor::run(const std::shared_ptr<CompositionRequest>& request) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Gone means cancelled meanwhile; the canceller finished it.
    if (pending_.erase(request.get()) == 0) return;
  }
  try {
    process(*request);
  } catch (const std::exception& e) {
    request->finish(CompositorError{std::string("compositor failed: ") + e.what()});
  } catch (...) {
    request->finish(CompositorError{"compositor failed"});
  }
  if (!request->isFinished()) request->finish(CompositorError{"compositor gave no frame"});
}

void Compositor::cancelAllPendingRequests() {
  std::unordered_map<const CompositionRequest*, std::shared_ptr<CompositionRequest>> taken;
  {
    std::lock_guard<std::mutex> g(lock_);
    taken.swap(pending_);
  }
  for (auto& [key, request] : taken) request->finishCancelled();
}

bool Compositor::requestsWaiting() const {
  std::lock_guard<std::mutex> g(lock_);
  return !pending_.empty();
}

bool Compositor::cancelRequest(const CompositionRequest& request) {
  std::shared_ptr<CompositionRequest> taken;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto found = pending_.find(&request);
    if (found == pending_.end()) return false;
    taken = std::move(found->second);
    pending_.erase(found);
  }
  // Outside the lock: its completion may start another request.
  taken->finishCancelled();
  return true;
}

}  // namespace tremvalo
