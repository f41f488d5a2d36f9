/*
 * Runs composition requests one at a time on a worker thread and sees that each request ends with
 * a single outcome: composed, failed or cancelled. startRequest() enters the request in pending_
 * and posts a job; on the worker, run() takes it out again and hands it to process().
 * cancelAllPendingRequests() takes out whatever has not begun, so the side that removes an entry
 * is the one that answers for it. The outcome reaches the caller through wait() or the completion
 * callback. PixelBuffer and RenderContext supply the zeroed memory, sized for the render, that
 * becomes the composed frame.
 */
#include "platform/media/Compositor.h"

#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <exception>
#include <thread>

#include "platform/base/Checked.h"

namespace tremvalo {

// ---- pixel buffers ------------------------------------------------------------

PixelBuffer::PixelBuffer(int width, int height, PixelFormat format)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), format_(format) {
  // Widened before multiplying, so neither this nor the byte count below wraps at 32 bits: 40000 ×
  // 30000 in rgba8 has a stride of 160000 and needs 4.8 billion bytes.
  stride_ = int64_t{width_} * bytesPerPixel(format_);
  // calloc: fresh pages of a large buffer come zeroed without a pass.
  void* memory = std::calloc(static_cast<size_t>(stride_ * height_), 1);
  if (!memory) throw std::bad_alloc();
  pixels_ = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
}

// The frame shares the buffer's memory instead of copying it. Drawing into the buffer afterwards
// would show in the frame too, and the memory lives until the last holder lets go.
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
// A render size of 1920 at scale 0.5 gives 960 pixels. A side never falls below 1, however small
// the scale.
int pixelSide(double side, double scale) {
  return std::max(1, checked::roundClamped<int>(side * scale, 1));
}
}  // namespace

int RenderContext::pixelWidth() const { return pixelSide(renderSize.width, renderScale); }
int RenderContext::pixelHeight() const { return pixelSide(renderSize.height, renderScale); }

PixelBuffer RenderContext::newPixelBuffer() const {
  return PixelBuffer(pixelWidth(), pixelHeight(), pixelFormat);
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

// Null when no frame was delivered for the track. The pointer leads into this request's own map,
// so it must not be used after the request is gone.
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

// The first outcome wins and later ones are dropped without a word, so a cancel and a late result
// may race. The completion runs on the thread that finished the request and outside the mutex, so
// it may call isFinished() or wait() on the same request. A thread in wait() can wake before the
// completion has run.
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

// Blocks until some thread finishes the request, and returns a copy of the outcome. It returns at
// once if the outcome is already there.
CompositorOutcome CompositionRequest::wait() const {
  std::unique_lock<std::mutex> g(mutex_);
  finished_.wait(g, [&] { return outcome_.has_value(); });
  return *outcome_;
}

// ---- the serial worker ----------------------------------------------------------

namespace compositor_detail {

// One thread running jobs in the order they were posted. Its state is
// shared with the thread, so a worker destroyed on its own thread (the
// last owner of a compositor let go inside a job) detaches instead of
// joining itself.
class SerialWorker {
 public:
  SerialWorker() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] { loop(*state); });
  }

  // Jobs that have not begun are discarded, and the join waits for one that is running. The flag
  // is set under the mutex so the loop cannot miss it between testing its condition and going to
  // sleep.
  ~SerialWorker() {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      state_->stopping = true;
      state_->jobs.clear();
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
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
  };

  static void loop(State& state) {
    // Linux thread names hold 15 characters.
    pthread_setname_np(pthread_self(), "tremvalo-compos");
    for (;;) {
      // Declared inside the loop so that whatever the job captured is released before the thread
      // sleeps again.
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(state.mutex);
        state.wake.wait(g, [&] { return state.stopping || !state.jobs.empty(); });
        if (state.stopping) return;
        job = std::move(state.jobs.front());
        state.jobs.pop_front();
      }
      // Runs without the mutex, so other threads can post meanwhile and a job may post another.
      job();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace compositor_detail

// ---- compositor -----------------------------------------------------------------

Compositor::Compositor() : worker_(std::make_unique<compositor_detail::SerialWorker>()) {}

// Can run on the worker itself, when the job there held the last reference to the compositor.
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
    // Entered before the job is posted. The other way round, the worker could look for the entry
    // first, take its absence for a cancel, and leave the request unfinished.
    pending_.emplace(request.get(), request);
  }
  // The job holds the compositor weakly, so queued work does not keep it alive. While run() is
  // under way the strong reference does.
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
  // process() must finish the request before it returns. If it does not, the request fails here,
  // which also keeps wait() from blocking for good.
  if (!request->isFinished()) request->finish(CompositorError{"compositor gave no frame"});
}

// The map is emptied under the lock but the requests are finished after it, because completions
// run inside finishCancelled() and may call startRequest(), which takes the same lock. A request
// already in run() is no longer in the map and is left to complete.
void Compositor::cancelAllPendingRequests() {
  std::unordered_map<const CompositionRequest*, std::shared_ptr<CompositionRequest>> taken;
  {
    std::lock_guard<std::mutex> g(lock_);
    taken.swap(pending_);
  }
  for (auto& [key, request] : taken) request->finishCancelled();
}

}  // namespace tremvalo
