/*
 * Turns a composition time into a started request: finds the instruction, gathers a source frame
 * for each track it needs and passes them to the compositor. Each source has a Decoder with its
 * own thread and job queue, and frames travel back through shared futures. request() first asks
 * all decoders, then queues the read-ahead, and only then waits. queuedUntil_ and lastRequested_
 * tell whether the next request can use what was read ahead.
 */
#include "platform/media/FramePump.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace tremvalo::compose {

// One source's decoding thread: decodes run there in the order they were
// queued. The frames read ahead wait in `ahead_` (touched by the pump's
// thread only) until a request takes them or they are dropped.
class FramePump::Decoder {
 public:
  using Result = std::shared_future<std::optional<VideoFrame>>;

  // The thread is started in the body, once the mutex, condition and queue it uses have been
  // constructed.
  Decoder(FrameReader& reader, AlphaMode alpha) : reader_(reader), alpha_(alpha) {
    thread_ = std::thread([this] { loop(); });
  }
  // Jobs still queued are answered with no frame, not decoded. The join guarantees that the reader
  // is no longer in use when this returns.
  ~Decoder() {
    dropAhead();
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // The frame at `time`: the one read ahead for it, or decoded now (after
  // whatever this thread is decoding). Frames read ahead for other times
  // are dropped.
  Result take(const MediaTime& time, SeekMode mode, const MediaTime& tolerance) {
    while (!ahead_.empty() && !ahead_.front()->matches(time, mode, tolerance)) {
      ahead_.front()->dropped = true;
      ahead_.pop_front();
    }
    if (!ahead_.empty()) {
      Result r = ahead_.front()->result;
      ahead_.pop_front();
      return r;
    }
    return post(time, mode, tolerance)->result;
  }
  // Queued as exact, so only an exact request can pick it up; a tolerant one drops it and decodes
  // anew.
  void readAhead(const MediaTime& time) {
    ahead_.push_back(post(time, SeekMode::exact, MediaTime::positiveInfinity()));
  }
  // Only marks the jobs. They stay in the decoder's queue, and the thread skips them when it gets
  // there.
  void dropAhead() {
    for (auto& job : ahead_) job->dropped = true;
    ahead_.clear();
  }

 private:
  struct Job {
    MediaTime time;
    SeekMode mode = SeekMode::exact;
    MediaTime tolerance;
    // Atomic because the pump's thread sets it without the mutex while the decoding thread reads
    // it.
    std::atomic<bool> dropped{false};
    std::promise<std::optional<VideoFrame>> promise;
    // Must stay declared after `promise`, from which it is initialised.
    Result result = promise.get_future().share();

    // An exact decode does not depend on the tolerance, so it is compared for tolerant jobs only.
    bool matches(const MediaTime& t, SeekMode m, const MediaTime& tol) const {
      return time == t && mode == m && (m == SeekMode::exact || tolerance == tol);
    }
  };

  std::shared_ptr<Job> post(const MediaTime& time, SeekMode mode, const MediaTime& tolerance) {
    auto job = std::make_shared<Job>();
    job->time = time;
    job->mode = mode;
    job->tolerance = tolerance;
    {
      std::lock_guard<std::mutex> g(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_one();
    return job;
  }

  void loop() {
    pthread_setname_np(pthread_self(), "tremvalo-decode");
    for (;;) {
      std::shared_ptr<Job> job;
      bool stopping = false;
      {
        std::unique_lock<std::mutex> g(mutex_);
        // Sleeps while there is nothing to decode.
        wake_.wait(g, [&] { return stopping_ || !queue_.empty(); });
        // The wait ends with an empty queue only when stopping, so the thread leaves after every
        // job has been answered.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        stopping = stopping_;
      }
      // A promise destroyed without a value would make get() throw in whoever waits, so skipped
      // jobs are given an empty one.
      if (stopping || job->dropped) {
        job->promise.set_value(std::nullopt);
        continue;
      }
      std::optional<VideoFrame> frame;
      try {
        // A frame that does not decode is left out; the compositor draws the rest.
        if (auto decoded = reader_.frameAt(job->time, job->mode, job->tolerance)) {
          decoded->alpha = alpha_;
          frame = std::move(*decoded);
        }
      } catch (...) {
      }
      job->promise.set_value(std::move(frame));
    }
  }

  FrameReader& reader_;
  const AlphaMode alpha_;
  std::deque<std::shared_ptr<Job>> ahead_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

FramePump::Source::Source() = default;
FramePump::Source::Source(Source&&) noexcept = default;
// The decoder goes first: its thread uses the reader until it is joined. These members are defined
// here because the header only declares Decoder, and unique_ptr needs the whole type to destroy
// it.
FramePump::Source::~Source() { decoder.reset(); }

FramePump::FramePump(std::shared_ptr<const Composition> composition,
                     std::shared_ptr<const VideoComposition> videoComposition)
    : composition_(std::move(composition)), videoComposition_(std::move(videoComposition)) {
  compositor_ = videoComposition_->makeCompositor();
  // Requests hold this context as const and share it, so it is replaced and not altered once in
  // use.
  auto context = std::make_shared<RenderContext>();
  context->renderSize = videoComposition_->renderSize();
  context->renderScale = videoComposition_->renderScale();
  context->pixelFormat = compositor_->outputPixelFormat();
  context->videoComposition = videoComposition_;
  context_ = context;
  compositor_->renderContextChanged(*context_);
}

bool FramePump::useEncoderLayout(const YuvLayout& layout) {
  if (!compositor_->writesEncoderPictures()) return false;
  // A context of its own (the pools shared): requests already started
  // keep theirs.
  auto context = std::make_shared<RenderContext>(*context_);
  context->encoderLayout = layout;
  context_ = context;
  compositor_->renderContextChanged(*context_);
  return true;
}

FramePump::~FramePump() {
  // Nothing may stay queued on the worker for a pump that is gone.
  compositor_->cancelAllPendingRequests();
}

// A step that is not numeric and positive, or a count below one, turns reading ahead off and drops
// what is queued.
void FramePump::setReadAhead(const MediaTime& step, int frames) {
  const bool usable = step.isNumeric() && MediaTime::zero() < step && frames > 0;
  readAheadStep_ = usable ? step : MediaTime::invalid();
  readAheadFrames_ = usable ? frames : 0;
  if (!usable) {
    for (auto& [key, source] : sources_) source.decoder->dropAhead();
    queuedUntil_ = MediaTime::invalid();
  }
}

// No value is a normal answer: the track is missing, is not video, or has a gap at t. An error
// means the source could not be opened.
Expected<std::optional<FramePump::Wanted>, MediaError> FramePump::wanted(int32_t trackId, const MediaTime& t,
                                                                         bool passthrough) {
  const CompositionTrack* track = composition_->track(trackId);
  if (!track || track->mediaType() != TrackKind::video) return std::optional<Wanted>();
  const CompositionTrackSegment* segment = track->segmentAt(t);
  if (!segment || segment->isEmpty()) return std::optional<Wanted>();

  const std::string& path = segment->asset->path;
  // `passthrough` is part of the key because the two uses may need different pixel formats. A
  // track used both ways gets two readers.
  auto key = std::make_tuple(trackId, path, segment->sourceStreamIndex, passthrough);
  auto found = sources_.find(key);
  if (found == sources_.end()) {
    FrameReaderOptions options;
    options.format = passthrough ? compositor_->outputPixelFormat() : compositor_->sourcePixelFormat();
    options.decodedPlanes = !passthrough && compositor_->acceptsDecodedPlanes();
    options.streamIndex = segment->sourceStreamIndex;
    auto opened = FrameReader::open(path, options);
    if (!opened) return unexpected(opened.error());
    Source source;
    source.reader = std::move(*opened);
    source.alpha = segment->asset->premultipliedAlpha ? AlphaMode::premultiplied : AlphaMode::straight;
    // The decoder refers to the reader object itself, which stays where it is when the unique_ptr
    // is moved into the map.
    source.decoder = std::make_unique<Decoder>(*source.reader, source.alpha);
    found = sources_.emplace(std::move(key), std::move(source)).first;
  }
  // The address remains valid as more sources are opened, since a std::map does not move its
  // elements.
  return std::optional<Wanted>(Wanted{trackId, &found->second, segment->sourceTime(t), segment->rate()});
}

// A passthrough id of 0 means there is none; otherwise that track alone is read. One source that
// cannot be opened fails the whole lookup.
Expected<std::vector<FramePump::Wanted>, MediaError> FramePump::wantedAt(
    const VideoCompositionInstruction& instruction, const MediaTime& t) {
  const int32_t passthrough = instruction.passthroughTrackId();
  const std::vector<int32_t> ids =
      passthrough != 0 ? std::vector<int32_t>{passthrough} : instruction.requiredSourceTrackIds();
  std::vector<Wanted> wants;
  for (int32_t id : ids) {
    auto w = wanted(id, t, passthrough != 0);
    if (!w) return unexpected(w.error());
    if (*w) wants.push_back(**w);
  }
  return wants;
}

// Queues the frames of the times after t that are not queued yet.
void FramePump::readAheadFrom(const MediaTime& t) {
  if (readAheadFrames_ <= 0) return;
  const MediaTime end = composition_->duration();
  // With a step of 1 s and 3 frames, the request for 0 queues 1, 2 and 3. The request for 1 then
  // skips 2 and 3 as already queued and adds only 4.
  for (int n = 1; n <= readAheadFrames_; ++n) {
    const MediaTime next = t + readAheadStep_.multiplied(int64_t{n});
    if (queuedUntil_.isNumeric() && next <= queuedUntil_) continue;
    if (!(next < end)) break;
    auto instruction = videoComposition_->instructionAt(next);
    // Stopping at the first failure keeps the queued times an unbroken run up to queuedUntil_,
    // which request() relies on.
    if (!instruction) break;
    auto wants = wantedAt(*instruction, next);
    if (!wants) break;  // the request for that time reports it
    for (const Wanted& w : *wants) w.source->decoder->readAhead(w.sourceTime);
    queuedUntil_ = next;
  }
}

Expected<std::shared_ptr<CompositionRequest>, MediaError> FramePump::request(const MediaTime& t,
                                                                             SeekMode mode,
                                                                             const MediaTime& tolerance) {
  auto instruction = videoComposition_->instructionAt(t);
  if (!instruction)
    return unexpected(MediaError{MediaError::Code::invalidArgument,
                                 "no video composition instruction at " + t.description()});

  // Anything but the next step of the read-ahead: what was read ahead is
  // of no use.
  if (queuedUntil_.isNumeric() && !(lastRequested_ < t && t <= queuedUntil_)) {
    for (auto& [key, source] : sources_) source.decoder->dropAhead();
    queuedUntil_ = MediaTime::invalid();
  }
  lastRequested_ = t;

  const int32_t passthrough = instruction->passthroughTrackId();
  auto wants = wantedAt(*instruction, t);
  if (!wants) return unexpected(wants.error());
  // Every source's frame is asked for before any is waited on, so they
  // decode at once.
  std::vector<Decoder::Result> results;
  for (const Wanted& w : *wants) {
    // The tolerance is given in composition time and the decoder needs source time: 0.1 s at rate
    // 2 becomes 0.2 s. An infinite one is passed on as it is.
    const MediaTime sourceTolerance =
        tolerance.isNumeric() && w.rate != 1.0 ? tolerance.multiplied(w.rate) : tolerance;
    results.push_back(w.source->decoder->take(w.sourceTime, mode, sourceTolerance));
  }
  // Has to follow the take() calls, which would otherwise drop the new jobs while looking for
  // their own. It comes before the waiting so that the decoders have more to do while this thread
  // blocks.
  readAheadFrom(t);
  std::unordered_map<int32_t, VideoFrame> frames;
  // results[i] belongs to wants[i]. get() blocks until that decoder has answered; a source without
  // a frame is left out of the map, and sourceFrame() then gives null for it.
  for (size_t i = 0; i < wants->size(); ++i)
    if (const std::optional<VideoFrame>& frame = results[i].get()) frames.emplace((*wants)[i].trackId, *frame);

  auto request = std::make_shared<CompositionRequest>(t, instruction, std::move(frames), context_);
  // Finished here on the calling thread, without going through the compositor's worker.
  if (passthrough != 0) {
    if (const VideoFrame* f = request->sourceFrame(passthrough))
      request->finish(*f);
    else
      request->finish(CompositorError{"no frame on the passthrough track"});
    return request;
  }
  compositor_->startRequest(request);
  return request;
}

}  // namespace tremvalo::compose
