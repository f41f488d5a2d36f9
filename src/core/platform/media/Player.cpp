#include "core/platform/media/Player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/base/CNumbers.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/AudioMixer.h"
#include "core/platform/media/CatchUp.h"
#include "core/platform/media/Compositor.h"
#include "core/platform/media/FramePump.h"
#include "core/platform/media/SoundClock.h"

namespace tremvalo {

namespace {

constexpr int kRate = AudioMixer::kSampleRate;
constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * int(sizeof(float));
// The sink's buffer, and how far ahead of what it has played it is fed.
// Stopping the sink drops what it holds, so a pause is silent at once.
constexpr int kSinkBufferMs = 200;
constexpr int kLeadMs = 200;
constexpr int kDryMs = 20;
constexpr int64_t kRingFrames = kRate;
constexpr int64_t kFeedChunk = 1024;

int64_t nowNs() { return compose::steadyNs(); }

int64_t toSamples(const MediaTime& t) {
  if (!t.isNumeric()) return 0;
  return t.convertScale(kRate, TimeRounding::towardNegativeInfinity).value();
}

MediaTime fromSamples(int64_t samples) { return MediaTime(samples, kRate); }

// TREMVALO_PLAYER_DROP_LOG set (to anything but 0): every frame the player
// drops is written to stderr with why, for finding where playback loses
// frames: "drop FRAME_MS REASON clock=MS now=MS asked=MS finished=MS …",
// the frame's time and the clock on the item's scale, the others steady
// clock since the clock last started running (-1 where it does not apply).
// A pause writes "pause clock=MS shown=MS sound=MS": where the clock, the
// picture last handed over and the sound system's own account stood, so
// a run's end shows whether picture and sound went apart. Each frame
// handed to the output writes "show FRAME_MS clock=MS now=MS", and
// "shown FRAME_MS now=MS" once the output has it, so a picture late on
// screen shows whether the clock or the output held it.
bool dropLogOn() {
  static const bool on = [] {
    const char* v = std::getenv("TREMVALO_PLAYER_DROP_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

// The one track of a file item, shown unchanged.
class PassthroughInstruction final : public VideoCompositionInstruction {
 public:
  PassthroughInstruction(MediaTimeRange range, int32_t trackId) : range_(range), trackId_(trackId) {}
  MediaTimeRange timeRange() const override { return range_; }
  std::vector<int32_t> requiredSourceTrackIds() const override { return {trackId_}; }
  int32_t passthroughTrackId() const override { return trackId_; }

 private:
  MediaTimeRange range_;
  int32_t trackId_;
};

}  // namespace

Expected<std::shared_ptr<PlayerItem>, MediaError> PlayerItem::forFile(std::string_view path) {
  auto probed = Asset::probe(path);
  if (!probed) return unexpected(probed.error());
  auto asset = std::make_shared<const Asset>(std::move(*probed));
  const AssetTrack* video = asset->firstTrack(TrackKind::video);
  const AssetTrack* audio = asset->firstTrack(TrackKind::audio);
  if (!video && !audio)
    return unexpected(MediaError{MediaError::Code::noSuchTrack, "No picture or sound in " + asset->path});

  auto composition = std::make_shared<Composition>();
  auto rangeOf = [&](const AssetTrack& track) {
    if (track.timeRange.isValid() && track.timeRange.duration > MediaTime::zero()) return track.timeRange;
    return MediaTimeRange{MediaTime::zero(), asset->duration.isNumeric() ? asset->duration : MediaTime(1, 1)};
  };
  auto item = std::make_shared<PlayerItem>();
  if (video) {
    CompositionTrack* track = composition->addTrack(TrackKind::video);
    const MediaTimeRange range = rangeOf(*video);
    auto inserted = track->insertTimeRange(range, asset, video->streamIndex, MediaTime::zero());
    if (!inserted) return unexpected(MediaError{MediaError::Code::invalidArgument, inserted.error().message});
    track->setPreferredTransform(video->preferredTransform);
    composition->setNaturalSize(video->naturalSize);

    VideoCompositionConfiguration config;
    const FrameRate rate = video->frameRate;
    config.frameDuration = rate.numerator > 0 && rate.numerator <= INT32_MAX
                               ? MediaTime(rate.denominator, int32_t(rate.numerator))
                               : MediaTime(1, 30);
    config.renderSize = video->naturalSize;
    config.instructions.push_back(std::make_shared<PassthroughInstruction>(
        MediaTimeRange{MediaTime::zero(), track->endTime()}, track->trackId()));
    item->videoComposition = std::make_shared<const VideoComposition>(std::move(config));
  }
  if (audio) {
    CompositionTrack* track = composition->addTrack(TrackKind::audio);
    auto inserted = track->insertTimeRange(rangeOf(*audio), asset, audio->streamIndex, MediaTime::zero());
    if (!inserted) return unexpected(MediaError{MediaError::Code::invalidArgument, inserted.error().message});
  }
  item->composition = std::move(composition);
  return item;
}

namespace {

// Frames of `frameDuration` covering `spanNs`, within [least, most].
int framesCovering(const MediaTime& frameDuration, int64_t spanNs, int least, int most) {
  const double seconds = frameDuration.isNumeric() ? frameDuration.seconds() : 0.0;
  if (!(seconds > 0)) return least;
  const double frames = std::ceil(double(spanNs) / 1e9 / seconds - 1e-9);
  return int(std::clamp<double>(frames, least, most));
}

}  // namespace

int Player::framesAheadFor(const MediaTime& frameDuration) {
  return framesCovering(frameDuration, kAheadSpanNs, kFramesAhead, kMostFramesAhead);
}

int Player::readAheadFramesFor(const MediaTime& frameDuration) {
  return framesCovering(frameDuration, kAheadSpanNs, kReadAheadFrames, kMostReadAheadFrames);
}

int Player::prerollFramesFor(const MediaTime& frameDuration) {
  return framesCovering(frameDuration, kPrerollSpanNs, kPrerollFrames, kMostPrerollFrames);
}

int Player::recentFramesFor(const MediaTime& frameDuration) {
  return framesCovering(frameDuration, kRecentSpanNs, kRecentFrames, kMostRecentFrames);
}

MediaTime PlayerItem::duration() const { return composition ? composition->duration() : MediaTime::zero(); }

// ---------------------------------------------------------------------------

namespace {

// Mixed sound between the feeder (writes) and the sink (reads), indexed by
// the item's sample number.
struct SoundRing {
  std::mutex mutex;
  std::condition_variable spaceFreed;
  std::vector<float> samples = std::vector<float>(size_t(kRingFrames) * kChannels);
  int64_t readIndex = 0;   // next frame the sink takes
  int64_t writeIndex = 0;  // next frame the feeder mixes
  int64_t run = 0;         // which run of the clock the contents belong to

  // Copies up to n frames into out; pads with silence where the feeder has
  // not got to, moving on regardless. Returns frames taken (always n).
  void take(float* out, int64_t n) {
    std::lock_guard lock(mutex);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t frame = readIndex + i;
      float* o = out + i * kChannels;
      if (frame < writeIndex) {
        const size_t at = size_t(frame % kRingFrames) * kChannels;
        o[0] = samples[at];
        o[1] = samples[at + 1];
      } else {
        o[0] = o[1] = 0;
      }
    }
    readIndex += n;
    if (writeIndex < readIndex) writeIndex = readIndex;  // the feeder skips what was padded
    spaceFreed.notify_all();
  }
  int64_t buffered() {
    std::lock_guard lock(mutex);
    return writeIndex - readIndex;
  }
};

// Frames of the current item shown lately, each under its time on the
// frame grid and the view size it was composed at: a seek back into what
// was just on screen shows its frame at once instead of decoding it again
// from a key frame. Only a frame made for exactly its grid time goes in
// (never a tolerant seek's, which may be another source frame, nor one
// asked for off the grid), and a new or updated item starts with none, so
// a frame found here is always the item's picture at that time. Video
// thread only.
class RecentFrames {
 public:
  // No more than kMostBytes of pictures, nor more frames than set.
  static constexpr size_t kMostBytes = size_t(96) << 20;

  void setMostFrames(size_t frames) { mostFrames_ = frames; }

  void clear() {
    frames_.clear();
    bytes_ = 0;
  }
  bool empty() const { return frames_.empty(); }

  void keep(const MediaTime& time, std::pair<int, int> view, const VideoFrame& frame) {
    if (!frame.hasPicture()) return;
    std::erase_if(frames_, [&](const Kept& k) {
      if (!(k.time == time) || k.view != view) return false;
      bytes_ -= k.bytes;
      return true;
    });
    const size_t bytes = bytesOf(frame);
    if (bytes > kMostBytes / 4) return;  // a few such would push out every other
    frames_.push_back(Kept{time, view, frame, bytes});
    bytes_ += bytes;
    while (frames_.size() > mostFrames_ || bytes_ > kMostBytes) {
      bytes_ -= frames_.front().bytes;
      frames_.pop_front();
    }
  }

  // The frame at `time` exactly, else (with a tolerance) the latest kept
  // whose interval of `frameDuration` reaches into [time − tolerance, time].
  // Gives it with its own time.
  std::optional<std::pair<MediaTime, VideoFrame>> find(const MediaTime& time, const MediaTime& tolerance,
                                                        const MediaTime& frameDuration,
                                                        std::pair<int, int> view) const {
    const Kept* best = nullptr;
    for (const Kept& k : frames_) {
      if (k.view != view) continue;
      if (k.time == time) return std::pair(k.time, k.frame);
      if (tolerance > MediaTime::zero() && k.time <= time && time - tolerance < k.time + frameDuration &&
          (!best || best->time < k.time))
        best = &k;
    }
    if (!best) return std::nullopt;
    return std::pair(best->time, best->frame);
  }

 private:
  struct Kept {
    MediaTime time;
    std::pair<int, int> view;
    VideoFrame frame;
    size_t bytes = 0;
  };
  static size_t bytesOf(const VideoFrame& f) {
    if (!f.isPlanar()) return size_t(std::max<int64_t>(f.stride, 0)) * size_t(std::max(f.height, 0));
    const int chromaRows = (f.height + (1 << f.yuv->chromaShiftY) - 1) >> f.yuv->chromaShiftY;
    size_t n = 0;
    for (int p = 0; p < 4; ++p)
      if (f.planes[size_t(p)])
        n += size_t(std::max<int64_t>(f.planeStrides[size_t(p)], 0)) *
             size_t(p == 1 || p == 2 ? chromaRows : f.height);
    return n;
  }
  std::deque<Kept> frames_;
  size_t bytes_ = 0;
  size_t mostFrames_ = 60;
};

}  // namespace

// Lives on the audio thread: the sink and its feeding timer.
class PlayerAudioOutput : public QObject {
 public:
  PlayerAudioOutput(QAudioDevice device, SoundRing& ring, std::function<void(int64_t run, int64_t played, int64_t handed)> report)
      : device_(std::move(device)), ring_(ring), report_(std::move(report)) {}

  void start(int64_t run) {
    stop();
    run_ = run;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    sink_ = new QAudioSink(device_, format, this);
    sink_->setBufferSize(kRate * kBytesPerFrame * kSinkBufferMs / 1000);
    io_ = sink_->start();
    handed_ = 0;
    playable_.reset();
    if (!io_) return;
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { feed(); });
    timer_->start(4);
    feed();
  }

  void stop() {
    if (timer_) {
      timer_->stop();
      delete timer_;
      timer_ = nullptr;
    }
    if (sink_) {
      sink_->reset();  // drops what the sink still holds: silence now
      sink_->stop();
      // Later: the sound system may still be handing events to it.
      sink_->deleteLater();
      sink_ = nullptr;
      io_ = nullptr;
    }
  }

  ~PlayerAudioOutput() override { stop(); }

 private:
  void feed() {
    if (!sink_ || !io_) return;
    // The sound system's own account of what it has played of this run
    // (no more than can have played: after it ran dry, it counts sound as
    // played as it is handed), and sound handed to it up to a short lead
    // beyond that. (Its free space is no guide: a server may not ask for
    // more until it is handed more than it asked for.)
    const int64_t now = nowNs();
    const int64_t played =
        std::min<int64_t>(playable_.bound(handed_, now), sink_->processedUSecs() * kRate / 1'000'000);
    int64_t wanted = std::max<int64_t>(played + kRate * kLeadMs / 1000 - handed_, sink_->bytesFree() / kBytesPerFrame);
    // What the feeder has mixed; silence only where the sink would run dry
    // (the feeder then skips that stretch), so a slow first mix delays the
    // start instead of replacing it.
    if (handed_ == 0 || handed_ - played > kRate * kDryMs / 1000) wanted = std::min(wanted, ring_.buffered());
    if (wanted > 0) {
      scratch_.resize(size_t(wanted) * kChannels);
      ring_.take(scratch_.data(), wanted);
      const qint64 written = io_->write(reinterpret_cast<const char*>(scratch_.data()), wanted * kBytesPerFrame);
      if (written > 0) {
        playable_.wrote(handed_, now);
        handed_ += written / kBytesPerFrame;
      }
    }
    report_(run_, played, handed_);
  }

  QAudioDevice device_;
  SoundRing& ring_;
  std::function<void(int64_t, int64_t, int64_t)> report_;
  QAudioSink* sink_ = nullptr;
  QIODevice* io_ = nullptr;
  QTimer* timer_ = nullptr;
  int64_t run_ = 0;
  int64_t handed_ = 0;
  SoundPlayable playable_{kRate};  // what of handed_ the server can have played
  std::vector<float> scratch_;
};

struct Player::ObserverEntry {
  QTimer timer;
  TimeObserver callback;
};

struct Player::Impl {
  struct SeekJob {
    MediaTime time;
    MediaTime tolerance;  // before; zero for exact
    int64_t id = 0;
  };

  Player* owner = nullptr;

  // ---- Shared state, under `mutex` ----
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::shared_ptr<const PlayerItem> item;
  int64_t itemGeneration = 0;
  bool playing = false;
  int64_t epoch = 0;  // bumped by every seek, play, pause and item change
  std::optional<SeekJob> pendingSeek;
  int64_t framesFinished = 0;  // frames in flight that finished, ever
  MediaTime playFrom = MediaTime::zero();  // where the video resumes after a play or seek
  // The epoch whose clock waits for the video's first frames (-1: none).
  int64_t prerollEpoch = -1;
  Player::VideoOutput output;
  compose::DecodeHook decodeHook;
  bool outputPlanar = false;
  // The viewer's picture in pixels (0 x 0: compose at the render size).
  int viewWidth = 0;
  int viewHeight = 0;

  // ---- Clock ----
  std::atomic<bool> running{false};
  std::atomic<int64_t> run{0};
  std::atomic<int64_t> anchor{0};  // samples: the clock at the start of the run, or standing
  std::atomic<int64_t> durationSamples{0};
  std::atomic<int64_t> startedNs{0};
  std::atomic<int64_t> reportRun{-1};
  std::atomic<int64_t> reportPlayed{0};
  std::atomic<int64_t> reportHanded{0};
  std::atomic<int64_t> reportNs{0};
  std::atomic<int64_t> highWater{0};  // the clock never runs backwards within a run
  // Samples: the start of the first frame of this run, when it went on
  // screen ahead of the clock (-1: none did); a pause stands there, with
  // the picture.
  std::atomic<int64_t> leadInAt{-1};
  bool silentClock = true;
  // The sound's account without its steps, for the run soundClockRun.
  std::mutex soundClockMutex;
  SoundClock soundClock{kRate};
  int64_t soundClockRun = -1;

  // ---- Counters ----
  std::atomic<int64_t> dropped{0};
  std::atomic<int64_t> presented{0};
  std::atomic<int> ready{0};
  std::atomic<int64_t> lastPresentedValue{0};
  std::atomic<int32_t> lastPresentedScale{0};
  std::atomic<int64_t> frameSamples{0};  // the item's frame interval; 0: no picture
  // Width and height of that frame, width in the high half.
  std::atomic<int64_t> lastPresentedSize{0};

  // ---- Sound ----
  SoundRing ring;
  QThread audioThread;
  PlayerAudioOutput* audio = nullptr;  // lives on audioThread
  std::thread feeder;
  std::thread video;
  bool joined = false;

  // ---- A frame made ahead of an edit (Player::prepare) ----
  std::thread preparer;
  std::mutex prepareMutex;
  std::condition_variable prepareWake;
  std::optional<std::pair<std::shared_ptr<const PlayerItem>, MediaTime>> prepareJob;
  bool prepareStopping = false;
  // The pump that made the last one, under `mutex`: the next item's pump
  // takes over its readers.
  std::unique_ptr<compose::FramePump> prepared;

  // ---- Display ----
  // The output runs on a thread of its own, so its conversion of a frame
  // never holds up the thread that paces them: the video thread hands the
  // frame over and goes on. One frame waits at most; a newer one takes its
  // place (the output fell behind: that one is dropped).
  std::thread display;
  std::mutex showMutex;
  std::condition_variable showWake;
  std::optional<VideoFrame> toShow;
  int64_t toShowGeneration = -1;  // the item generation toShow was made for
  // The item generation the video thread presents frames of, and that of the
  // frame the output is handed at the moment.
  std::atomic<int64_t> videoGeneration{-1};
  std::atomic<int64_t> outputGeneration{-1};
  int64_t handedOver = 0;  // frames handed to the display thread, and shown or let go
  int64_t shownUpTo = 0;
  bool displayStopping = false;

  // Samples: the clock a start's slowing clock does not pass, half a frame
  // into the interval after the last frame handed over (none: no picture).
  int64_t pictureHold() const {
    const int64_t frame = frameSamples.load();
    const int32_t scale = lastPresentedScale.load();
    const int64_t value = lastPresentedValue.load();
    if (frame <= 0 || scale <= 0 || scale != lastPresentedScale.load()) return INT64_MAX / 2;
    return toSamples(MediaTime(value, scale)) + frame + frame / 2;
  }

  int64_t clockSamples() {
    const int64_t base = anchor.load();
    if (!running.load()) return base;
    int64_t value = base;
    const int64_t now = nowNs();
    if (silentClock) {
      value = base + (now - startedNs.load()) * kRate / 1'000'000'000;
    } else {
      const int64_t myRun = run.load();
      const bool reported = reportRun.load() == myRun;
      const int64_t played = reported ? reportPlayed.load() : 0;
      const int64_t handed = reported ? reportHanded.load() : 0;
      // Read under the lock: the smoothed clock takes its times in order.
      std::lock_guard lock(soundClockMutex);
      const int64_t at = nowNs();
      if (soundClockRun != myRun) {
        // The sound starts as the clock runs; until the sink's first
        // account the clock runs on the steady clock (SoundClock).
        soundClock.start(startedNs.load());
        soundClockRun = myRun;
      }
      if (played > 0) {
        const int64_t extra = (at - reportNs.load()) * kRate / 1'000'000'000;
        value = base + soundClock.update(played + std::max<int64_t>(extra, 0), at, pictureHold() - base, handed);
      } else {
        value = base + soundClock.update(SoundClock::kNoAccount, at, pictureHold() - base);
      }
    }
    const int64_t end = durationSamples.load();
    value = std::min(value, std::max(end, base));
    int64_t high = highWater.load();
    while (high < value && !highWater.compare_exchange_weak(high, value)) {
    }
    return std::max(value, highWater.load());
  }

  // Main thread: stands the clock at `samples`.
  void standClock(int64_t samples) {
    leadInAt = -1;
    running = false;
    run.fetch_add(1);
    anchor = samples;
    highWater = samples;
    if (audio) QMetaObject::invokeMethod(audio, [a = audio] { a->stop(); }, Qt::QueuedConnection);
  }

  // Main thread, under `mutex`, as the epoch that is to run the clock
  // begins: whether the clock waits for the video's first frames (then
  // Player::onPrerolled runs it), else the caller runs it at once.
  bool armPreroll(const std::shared_ptr<const PlayerItem>& forItem) {
    const bool picture = forItem && forItem->composition && forItem->videoComposition;
    prerollEpoch = picture ? epoch : -1;
    return picture;
  }

  // Main thread: runs the clock, and the sound with it, from where it
  // stands (Player::onPrerolled stands it first on a frame that went on
  // screen as the run began).
  void runClock() {
    const int64_t myRun = run.fetch_add(1) + 1;
    highWater = anchor.load();
    startedNs = nowNs();
    if (audio) {
      {
        std::lock_guard lock(ring.mutex);
        ring.readIndex = ring.writeIndex = anchor.load();
        ring.run = myRun;
      }
      ring.spaceFreed.notify_all();
      QMetaObject::invokeMethod(audio, [a = audio, myRun] { a->start(myRun); }, Qt::QueuedConnection);
    }
    running = true;
  }

  // Counts a frame dropped, and writes its line of the drop log (see
  // dropLogOn()): the frame, why, the clock, and what the caller adds.
  void countDrop(const char* reason, const MediaTime& t, const char* detail = "") {
    dropped.fetch_add(1);
    if (dropLogOn())
      std::fputs(cFormat("drop %.1f %s clock=%.1f%s\n", t.seconds() * 1000, reason,
                         double(clockSamples()) * 1000 / kRate, detail)
                     .c_str(),
                 stderr);
  }

  void feederLoop();
  void videoLoop();
  void prepareLoop();
  void displayLoop();
  // Video thread: `frame` (of `time`) goes on screen; with `wait`, once the
  // output has had it.
  void present(const VideoFrame& frame, const MediaTime& time, bool wait = false);
  // Video thread: a frame handed over and not yet taken is not shown (a
  // seek, pause or new item came after it).
  void withdrawShown();
};

void Player::Impl::feederLoop() {
  std::shared_ptr<const PlayerItem> current;
  int64_t generation = -1;
  std::unique_ptr<AudioMixer> mixer;
  std::vector<float> chunk(size_t(kFeedChunk) * kChannels);
  while (true) {
    {
      std::unique_lock lock(mutex);
      if (stopping) return;
      if (generation != itemGeneration) {
        generation = itemGeneration;
        current = item;
        mixer.reset();
        if (current && current->composition)
          mixer = std::make_unique<AudioMixer>(current->composition,
                                               current->audioMix.value_or(AudioMix{}), kChannels);
      }
    }
    int64_t from = 0;
    int64_t myRun = 0;
    {
      std::unique_lock lock(ring.mutex);
      ring.spaceFreed.wait_for(lock, std::chrono::milliseconds(20), [&] {
        return running.load() && ring.writeIndex - ring.readIndex + kFeedChunk <= kRingFrames;
      });
      if (!running.load() || ring.writeIndex - ring.readIndex + kFeedChunk > kRingFrames) continue;
      from = ring.writeIndex;
      myRun = ring.run;
    }
    if (mixer && mixer->hasAudio()) {
      if (!mixer->render(from, kFeedChunk, chunk.data())) std::fill(chunk.begin(), chunk.end(), 0.f);
    } else {
      std::fill(chunk.begin(), chunk.end(), 0.f);
    }
    std::lock_guard lock(ring.mutex);
    // A seek, a pause or the sink padding past us meanwhile: mix again.
    if (ring.run != myRun || ring.writeIndex != from) continue;
    for (int64_t i = 0; i < kFeedChunk; ++i) {
      const size_t at = size_t((from + i) % kRingFrames) * kChannels;
      ring.samples[at] = chunk[size_t(i) * kChannels];
      ring.samples[at + 1] = chunk[size_t(i) * kChannels + 1];
    }
    ring.writeIndex = from + kFeedChunk;
  }
}

void Player::Impl::prepareLoop() {
  pthread_setname_np(pthread_self(), "tremvalo-prep");
  while (true) {
    std::pair<std::shared_ptr<const PlayerItem>, MediaTime> job;
    {
      std::unique_lock lock(prepareMutex);
      prepareWake.wait(lock, [&] { return prepareStopping || prepareJob.has_value(); });
      if (prepareStopping) return;
      job = std::move(*prepareJob);
      prepareJob.reset();
    }
    compose::DecodeHook hook;
    bool planar = false;
    int vw = 0, vh = 0;
    {
      std::lock_guard lock(mutex);
      hook = decodeHook;
      planar = outputPlanar;
      vw = viewWidth;
      vh = viewHeight;
    }
    // Opened as the video thread opens an item's, so that its pump can
    // take these readers over.
    auto pump = std::make_unique<compose::FramePump>(job.first->composition, job.first->videoComposition);
    pump->setDecodeHook(std::move(hook));
    if (planar) pump->usePlanarPreview();
    pump->fitToView(vw, vh);
    if (auto request = pump->request(job.second, SeekMode::exact, MediaTime::zero())) (*request)->wait();
    {
      std::lock_guard lock(mutex);
      std::swap(prepared, pump);
    }
  }
}

void Player::Impl::present(const VideoFrame& frame, const MediaTime& time, bool wait) {
  lastPresentedScale = 0;
  lastPresentedValue = time.value();
  lastPresentedScale = time.timescale();
  lastPresentedSize = (int64_t(frame.width) << 32) | uint32_t(frame.height);
  presented.fetch_add(1);
  if (dropLogOn())
    std::fputs(cFormat("show %.1f clock=%.1f now=%.1f\n", time.seconds() * 1000, double(clockSamples()) * 1000 / kRate,
                       double(nowNs() - startedNs.load()) / 1e6)
                   .c_str(),
               stderr);
  std::unique_lock lock(showMutex);
  if (toShow) {
    // The output is still busy with the one before that: it never shows.
    presented.fetch_sub(1);
    countDrop("display-behind", MediaTime(toShow->time));
  } else {
    ++handedOver;
  }
  toShow = frame;
  toShowGeneration = videoGeneration.load();
  const int64_t mine = handedOver;
  showWake.notify_all();
  if (wait) showWake.wait(lock, [&] { return displayStopping || shownUpTo >= mine; });
}

void Player::Impl::withdrawShown() {
  std::lock_guard lock(showMutex);
  if (!toShow) return;
  toShow.reset();
  presented.fetch_sub(1);
  ++shownUpTo;
  showWake.notify_all();
}

void Player::Impl::displayLoop() {
  while (true) {
    VideoFrame frame;
    {
      std::unique_lock lock(showMutex);
      showWake.wait(lock, [&] { return displayStopping || toShow.has_value(); });
      if (displayStopping) return;
      frame = std::move(*toShow);
      toShow.reset();
      outputGeneration = toShowGeneration;
    }
    Player::VideoOutput out;
    {
      std::lock_guard lock(mutex);
      out = output;
    }
    if (out) out(frame);
    if (dropLogOn())
      std::fputs(cFormat("shown %.1f now=%.1f\n", frame.time.seconds() * 1000, double(nowNs() - startedNs.load()) / 1e6)
                     .c_str(),
                 stderr);
    std::lock_guard lock(showMutex);
    ++shownUpTo;
    showWake.notify_all();
  }
}

void Player::Impl::videoLoop() {
  std::shared_ptr<const PlayerItem> current;
  int64_t generation = -1;
  std::unique_ptr<compose::FramePump> pump;
  MediaTime frameDuration(1, 30);
  MediaTime duration = MediaTime::zero();
  struct Asked {
    std::shared_ptr<compose::PendingFrame> frame;
    int64_t issuedNs = 0;
    bool measured = false;  // its time is in the latency
    // Late but under way: nothing asked for after it can finish sooner,
    // so it is waited for.
    bool keptLate = false;
    // The first frame asked for after a catch-up: how long it takes sets
    // how far ahead the next catch-up lands.
    bool catchUp = false;
    // The view size it is composed for.
    std::pair<int, int> view{0, 0};
  };
  // The depths of the item's frame rate.
  int framesAhead = kFramesAhead;
  int readAheadFrames = kReadAheadFrames;
  int prerollFrames = kPrerollFrames;
  // While the clock waits for the first frames of a run: since when, and
  // the last epoch whose frames were made ahead.
  bool prerolling = false;
  int64_t prerollSinceNs = 0;
  int64_t prerolledEpoch = -1;
  std::deque<Asked> inFlight;
  // Frames let go while being composed: they hold the compositor until they
  // finish, so they count against kFramesInFlight (else every late frame
  // would add one more to its queue and all later frames would come later).
  std::vector<std::shared_ptr<compose::PendingFrame>> leaving;
  // How long a request takes to come back, recently, and how much that
  // varies (nanoseconds): a catch-up restarts the frames at least that far
  // ahead of the clock and twice the variation more.
  int64_t latencyNs = 0;
  int64_t latencySpreadNs = 0;
  // How far ahead of the clock a catch-up restarts the frames: a little
  // more than its first frame took last time (a seek of the readers and a
  // group of pictures decoded on), doubled while it still comes too late.
  int64_t catchUpLeadNs = 0;
  bool catchingUp = false;      // its first frame is not finished yet
  bool catchUpPending = false;  // its first frame is not asked for yet
  // How fast the readers finish frames while frames wait on them: the
  // mean gap between two such finishes (nanoseconds), and when the last
  // frame finished.
  int64_t finishGapNs = 0;
  int64_t lastFinishNs = 0;
  // A drain under way: since when, and the lag it began with (-1: none).
  int64_t drainSinceNs = 0;
  int64_t drainLagNs = -1;
  MediaTime nextTime = MediaTime::zero();
  // The frame of this item on screen (the last one presented), if any.
  std::optional<MediaTime> shown;
  int64_t seenEpoch = -1;
  bool itemChanged = false;
  // The first frame of a run that starts from the frame standing on
  // screen: it goes on screen as soon as it is made and the clock runs
  // from it then (the frame before it has stood there a whole interval and
  // more), so Space moves the picture without waiting for the pre-roll and
  // a frame's interval, and the frames after it follow at the rate.
  std::optional<MediaTime> leadIn;
  int64_t seenFinished = 0;
  RecentFrames recent;
  // The frame grid of the item: the start of the frame interval holding t.
  auto gridTime = [&](const MediaTime& t) {
    if (!frameDuration.isNumeric() || frameDuration <= MediaTime::zero()) return t;
    const MediaTime fd = frameDuration;
    const int64_t k = t.convertScale(fd.timescale(), TimeRounding::towardNegativeInfinity).value() / fd.value();
    return fd.multiplied(k);
  };
  // A frame made for composition time t goes among the recent ones only
  // when t is a frame start: one asked for inside an interval may show
  // another source frame than that interval's.
  const auto keepRecent = [&](const MediaTime& t, std::pair<int, int> view, const VideoFrame& frame) {
    if (t == gridTime(t)) recent.keep(t, view, frame);
  };
  const auto frameFinished = [this] {
    {
      std::lock_guard lock(mutex);
      ++framesFinished;
    }
    wake.notify_all();
  };
  // One slow frame (the process held off the cores a moment) raises the
  // lead by at most about double plus a frame: taken whole, it would make
  // the player ask seconds ahead and leave the picture standing that long.
  // A lasting slowdown is followed within a few frames all the same.
  const auto measure = [&](int64_t tookNs) {
    const int64_t frameNs = int64_t(frameDuration.seconds() * 1e9);
    if (latencyNs > 0) tookNs = std::min(tookNs, 2 * latencyNs + frameNs);
    latencySpreadNs += (std::abs(tookNs - latencyNs) - latencySpreadNs) / 4;
    latencyNs += (tookNs - latencyNs) / 4;
  };
  // countDrop() with the frame's times; asked and finished at 0: not asked
  // for, not finished.
  const auto drop = [&](const char* reason, const MediaTime& t, int64_t askedNs = 0, int64_t finishedNs = 0) {
    char detail[160] = "";
    if (dropLogOn()) {
      const int64_t since = startedNs.load();
      const auto ms = [&](int64_t ns) { return ns > 0 ? double(ns - since) / 1e6 : -1.0; };
      cSnprintf(detail, sizeof detail, " now=%.1f asked=%.1f finished=%.1f inflight=%d latency=%.1f", ms(nowNs()),
                    ms(askedNs), ms(finishedNs), int(inFlight.size()), double(latencyNs) / 1e6);
    }
    countDrop(reason, t, detail);
  };
  // Frames in flight are let go, never waited for: those still decoding
  // are not composed, and none of them is shown.
  auto dropInFlight = [&] {
    for (auto& asked : inFlight) {
      // Made and never shown (a pause or seek came first): kept all the
      // same, a seek just ahead finds it.
      if (asked.frame->isFinished()) {
        const CompositorOutcome made = asked.frame->outcome();
        if (made.frame) keepRecent(asked.frame->compositionTime(), asked.view, *made.frame);
      }
      asked.frame->cancel();
      if (!asked.frame->isFinished()) leaving.push_back(asked.frame);
    }
    if (pump) pump->compositor().cancelAllPendingRequests();
    inFlight.clear();
    ready = 0;
  };
  // Under `mutex`: something the frame on its way must give way to.
  const auto interrupted = [&] {
    return stopping || pendingSeek.has_value() || epoch != seenEpoch || generation != itemGeneration;
  };
  auto lastFrameTime = [&] { return maxTime(MediaTime::zero(), gridTime(duration - MediaTime(1, 1'000'000))); };

  while (true) {
    std::optional<SeekJob> seek;
    bool play = false;
    std::pair<int, int> viewNow{0, 0};
    {
      std::unique_lock lock(mutex);
      const auto due = [&] {
        return stopping || pendingSeek || generation != itemGeneration || epoch != seenEpoch ||
               (playing && pump && (inFlight.size() > 0 || nextTime < duration)) ||
               (playing && prerollEpoch == epoch && prerolledEpoch != epoch);
      };
      // The frames kept over a pause go once it lasts kKeptOverPauseNs (to
      // the recent ones), and those shown lately kRecentKeptStandingNs
      // later: a player left standing holds no pictures made ahead.
      if (!playing && !inFlight.empty()) {
        if (!wake.wait_for(lock, std::chrono::nanoseconds(kKeptOverPauseNs), due)) {
          lock.unlock();
          dropInFlight();
          continue;
        }
      } else if (!playing && !recent.empty()) {
        if (!wake.wait_for(lock, std::chrono::nanoseconds(kRecentKeptStandingNs), due)) {
          lock.unlock();
          recent.clear();
          continue;
        }
      } else {
        wake.wait(lock, due);
      }
      if (stopping) break;
      if (generation != itemGeneration) {
        lock.unlock();
        dropInFlight();
        // Kept until the next pump has taken over its open readers.
        std::unique_ptr<compose::FramePump> previousPump = std::move(pump);
        leaving.clear();  // the next pump composes on a compositor of its own
        lock.lock();
        generation = itemGeneration;
        videoGeneration = generation;
        current = item;
        shown.reset();
        recent.clear();
        frameSamples = 0;
        duration = current ? current->duration() : MediaTime::zero();
        if (current && current->composition && current->videoComposition) {
          frameDuration = current->videoComposition->frameDuration();
          if (!frameDuration.isNumeric() || frameDuration <= MediaTime::zero()) frameDuration = MediaTime(1, 30);
          framesAhead = framesAheadFor(frameDuration);
          readAheadFrames = readAheadFramesFor(frameDuration);
          prerollFrames = prerollFramesFor(frameDuration);
          recent.setMostFrames(size_t(recentFramesFor(frameDuration)));
          frameSamples = std::max<int64_t>(toSamples(frameDuration), 1);
          compose::DecodeHook hook = decodeHook;
          const bool planar = outputPlanar;
          const int vw = viewWidth, vh = viewHeight;
          lock.unlock();
          pump = std::make_unique<compose::FramePump>(current->composition, current->videoComposition);
          pump->setDecodeHook(std::move(hook));
          if (planar) pump->usePlanarPreview();
          pump->fitToView(vw, vh);
          if (previousPump) pump->adoptReaders(*previousPump);
          lock.lock();
          std::unique_ptr<compose::FramePump> preparedPump = std::move(prepared);
          lock.unlock();
          if (preparedPump) pump->adoptReaders(*preparedPump);
          preparedPump.reset();
          lock.lock();
        }
        if (previousPump) {
          lock.unlock();
          previousPump.reset();
          lock.lock();
        }
        seenEpoch = -1;
        itemChanged = true;
        // Replaced again while the lock was let go for the pump: a seek
        // waiting now is the newer item's, and is made with its pump.
        if (generation != itemGeneration) continue;
      }
      if (epoch != seenEpoch) {
        // The frames made ahead of the picture stay over a pause, and a
        // play from where it stopped goes on with them (the first of them
        // is the next frame after the one on screen); anything else starts
        // afresh from where the player stands.
        const bool resumes =
            seenEpoch != -1 && !pendingSeek && !inFlight.empty() && shown &&
            (!playing || (gridTime(playFrom) == *shown &&
                          inFlight.front().frame->compositionTime() == *shown + frameDuration));
        seenEpoch = epoch;
        leadIn.reset();
        if (playing && !pendingSeek && shown && gridTime(playFrom) == *shown && *shown + frameDuration < duration)
          leadIn = *shown + frameDuration;
        catchingUp = catchUpPending = false;
        drainLagNs = -1;
        lastFinishNs = 0;
        // A frame waiting for the output is let go before a seek's or a new
        // item's; a pause (or the end) still shows it, as it was due.
        const bool withdraw = pendingSeek.has_value() || itemChanged;
        itemChanged = false;
        if (!resumes) nextTime = playFrom;
        if (withdraw || !resumes) {
          lock.unlock();
          if (withdraw) withdrawShown();
          if (!resumes) dropInFlight();
          lock.lock();
        }
      }
      // Replaced again while the lock was let go above: a seek waiting now
      // is the newer item's and must not be made with this item's pump.
      if (generation != itemGeneration) continue;
      seek = pendingSeek;
      pendingSeek.reset();
      play = playing;
      viewNow = {viewWidth, viewHeight};
      const bool wasPrerolling = prerolling;
      prerolling = play && prerollEpoch == seenEpoch && prerolledEpoch != seenEpoch;
      if (prerolling && !wasPrerolling) prerollSinceNs = nowNs();
    }
    // The clock of this run waits for its first frames: they are made, and
    // nothing goes on screen, until they are (or there is nothing to make).
    // `from`: where the clock runs from, in samples (-1: where it stands).
    const auto endPreroll = [&](int64_t from = -1) {
      prerolling = false;
      prerolledEpoch = seenEpoch;
      QPointer<Player> guard(owner);
      QMetaObject::invokeMethod(
          owner, [guard, e = seenEpoch, from] {
            if (guard) guard->onPrerolled(e, from);
          },
          Qt::QueuedConnection);
    };

    // A resized viewer: the frames asked for from now on come at its new
    // size; those on their way, at the old one, are shown as they are.
    if (pump) pump->fitToView(viewNow.first, viewNow.second);

    if (seek) {
      MediaTime answered = MediaTime::invalid();
      if (pump && duration > MediaTime::zero()) {
        const MediaTime t = minTime(maxTime(seek->time, MediaTime::zero()), lastFrameTime());
        const bool exact = !(seek->tolerance > MediaTime::zero());
        // A frame of this item just on screen needs no decoding.
        if (const auto kept = recent.find(t, seek->tolerance, frameDuration, viewNow)) {
          bool stale = false;
          {
            std::lock_guard lock(mutex);
            stale = generation != itemGeneration;
          }
          if (!stale) {
            present(kept->second, kept->first, true);
            shown = kept->first;
            answered = t;
          }
        } else {
          // A seek reads only its own frame: the next may be anywhere.
          pump->setReadAhead(MediaTime::invalid(), 0);
          auto request = pump->request(t, exact ? SeekMode::exact : SeekMode::tolerant, seek->tolerance);
          if (request) {
            CompositorOutcome outcome = (*request)->wait();
            // An item replaced while this frame was composed must not show
            // it: the new item may deliver no frame to take its place.
            bool stale = false;
            {
              std::lock_guard lock(mutex);
              stale = generation != itemGeneration;
            }
            if (outcome.frame && !stale) {
              present(*outcome.frame, (*request)->compositionTime(), true);
              shown = gridTime((*request)->compositionTime());
              answered = t;
              if (exact) keepRecent(t, viewNow, *outcome.frame);
            }
          }
        }
      }
      bool current = false;
      {
        std::lock_guard lock(mutex);
        current = !pendingSeek && seek->id == epoch;
        if (current) nextTime = gridTime(seek->time) + frameDuration;
      }
      const int64_t id = seek->id;
      const bool finished = current && answered.isNumeric();
      QPointer<Player> guard(owner);
      QMetaObject::invokeMethod(
          owner, [guard, id, finished] {
            if (guard) guard->onSeekFinished(id, finished);
          },
          Qt::QueuedConnection);
      continue;
    }

    if (!play) continue;
    if (!pump) {
      if (prerolling) endPreroll();
      continue;
    }

    // Keep the compositor busy with a few frames at once, and finished
    // frames waiting for their time up to framesAhead, the sources
    // decoding further ahead still. Asking never waits on decoding or
    // composing, and frames finished early never hold up the next.
    pump->setReadAhead(frameDuration, readAheadFrames);
    // A run from the frame on screen begins with the one after it: that
    // one is made first (and not the frame standing there again), so the
    // picture moves on as soon as the clock reaches it.
    if (prerolling && inFlight.empty() && shown && gridTime(nextTime) == *shown && nextTime < duration)
      nextTime = *shown + frameDuration;
    const auto unfinished = [&] {
      std::erase_if(leaving, [](const auto& frame) { return frame->isFinished(); });
      return int(leaving.size()) +
             int(std::count_if(inFlight.begin(), inFlight.end(), [](const Asked& a) { return !a.frame->isFinished(); }));
    };
    while (int(inFlight.size()) < framesAhead && nextTime < duration && unfinished() < kFramesInFlight) {
      // A frame ready and due goes on screen first (while the clock waits
      // for the first frames, none is due).
      if (!prerolling && !inFlight.empty() && inFlight.front().frame->isFinished() &&
          clockSamples() >= toSamples(inFlight.front().frame->compositionTime()))
        break;
      // A frame whose interval is over by the clock is not asked for: skip
      // to the first still to come, so the picture keeps up with the
      // sound however slow the frames come. Not further: the sources
      // decode in order, so a frame asked for further ahead comes only
      // once every frame skipped is decoded too, and taking that time as
      // what a frame takes would skip further still, for good. Frames that
      // then come late are dropped as they are due (or shown, under way).
      const MediaTime reach = fromSamples(clockSamples());
      if (!prerolling && nextTime + frameDuration <= reach) {
        const MediaTime to = gridTime(reach);
        while (nextTime < to) {
          drop("skipped-by-clock", nextTime);
          nextTime = nextTime + frameDuration;
        }
        continue;
      }
      const int64_t issued = nowNs();
      // A frame kept from lately is taken as it is (a run after a seek back
      // into what played starts with no decoding): the decoders are left
      // free for the first frame that is not kept. It says nothing of how
      // long a frame takes (nor a catch-up's lead: its first decoded frame
      // still sets that).
      if (const auto kept = nextTime == gridTime(nextTime)
                                ? recent.find(nextTime, MediaTime::zero(), frameDuration, viewNow)
                                : std::nullopt) {
        inFlight.push_back(Asked{compose::FramePump::alreadyMade(nextTime, kept->second), issued});
        inFlight.back().view = viewNow;
        inFlight.back().measured = true;
        nextTime = nextTime + frameDuration;
        continue;
      }
      auto request = pump->requestAhead(nextTime, frameFinished);
      nextTime = nextTime + frameDuration;
      if (request) {
        inFlight.push_back(Asked{*request, issued});
        inFlight.back().view = viewNow;
        inFlight.back().catchUp = std::exchange(catchUpPending, false);
        // Asked for all at once with the clock standing, the first frames
        // wait on each other: their times say nothing of a frame's.
        inFlight.back().measured = prerolling;
      }
    }
    const auto publishReady = [&] {
      ready = int(std::count_if(inFlight.begin(), inFlight.end(), [](const Asked& a) { return a.frame->isFinished(); }));
    };
    if (prerolling) {
      if (leadIn && !inFlight.empty() && inFlight.front().frame->isFinished() &&
          inFlight.front().frame->compositionTime() == *leadIn) {
        const Asked asked = inFlight.front();
        inFlight.pop_front();
        const CompositorOutcome outcome = asked.frame->outcome();
        bool current = false;
        {
          std::lock_guard lock(mutex);
          current = !interrupted();
        }
        const MediaTime leadTime = *leadIn;
        leadIn.reset();
        if (!current) continue;
        if (outcome.frame) {
          const int64_t at = toSamples(leadTime);
          leadInAt = at;
          present(*outcome.frame, leadTime);
          keepRecent(leadTime, asked.view, *outcome.frame);
          shown = gridTime(leadTime);
          // The clock runs from this frame as it goes on screen, so the
          // frames after it follow at the rate (they are on their way:
          // the first round was asked for with it); the sound starts with
          // it too.
          publishReady();
          endPreroll(at);
        }
      }
    }
    if (prerolling) {
      // The first frames in order, finished; or all there are, or as many
      // as came in the longest the clock waits.
      int inOrder = 0;
      while (inOrder < int(inFlight.size()) && inFlight[size_t(inOrder)].frame->isFinished()) ++inOrder;
      const bool all = nextTime >= duration && inOrder == int(inFlight.size());
      if (!(inOrder >= prerollFrames || all || nowNs() - prerollSinceNs >= kMaxPrerollNs)) {
        std::unique_lock lock(mutex);
        if (!interrupted())
          wake.wait_for(lock, std::chrono::milliseconds(5),
                        [&] { return interrupted() || framesFinished != seenFinished; });
        seenFinished = framesFinished;
        continue;
      }
      publishReady();
      endPreroll();
    }
    if (inFlight.empty()) {
      // Nothing to show yet: the frames let go still hold the compositor.
      std::unique_lock lock(mutex);
      if (!interrupted() && nextTime < duration)
        wake.wait_for(lock, std::chrono::milliseconds(5),
                      [&] { return interrupted() || framesFinished != seenFinished; });
      seenFinished = framesFinished;
      continue;
    }

    // The display side: the first frame in flight goes on screen when it
    // is finished and due. When its interval passes first, it is dropped,
    // unless its decoding or composing is under way: then it goes on screen
    // as it finishes, as the newest picture there can be (a picture
    // standing still would lag the sound further). Waiting is for the
    // clock or for any frame to finish (then more may be asked for), never
    // on a frame.
    // How long frames took is known as they finish, not when they show.
    for (Asked& asked : inFlight) {
      if (asked.measured || !asked.frame->isFinished()) continue;
      const int64_t took = asked.frame->finishedNs() - asked.issuedNs;
      measure(took);
      asked.measured = true;
      // Asked for before the frame ahead of it finished, it waited on the
      // readers: the gap between the two is what a frame takes them. One
      // gap held up (the process off the cores a moment) counts at most
      // double, so a single stall does not read as a slow decoder.
      const int64_t finishedAt = asked.frame->finishedNs();
      if (lastFinishNs > 0 && asked.issuedNs < lastFinishNs && finishedAt >= lastFinishNs) {
        int64_t gap = finishedAt - lastFinishNs;
        if (finishGapNs > 0) gap = std::min(gap, 2 * finishGapNs);
        finishGapNs += (gap - finishGapNs) / 4;
      }
      lastFinishNs = std::max(lastFinishNs, finishedAt);
      if (asked.catchUp) {
        catchUpLeadNs = std::min<int64_t>(took + took / 2 + kMaxLagNs, kMaxCatchUpLeadNs);
        catchingUp = false;
      }
    }
    auto front = inFlight.front().frame;
    const MediaTime ft = front->compositionTime();
    const int64_t start = toSamples(ft);
    const int64_t end = toSamples(ft + frameDuration);
    // A frame may show up to one display refresh after its interval: a busy
    // machine wakes this thread later than a short interval lasts, and a
    // frame a little late is better than none at all.
    const int64_t grace = kRate / 60;
    const auto late = [&](int64_t clock) { return clock >= end + grace && end < durationSamples.load(); };
    const auto beyondBound = [&](int64_t clock, const MediaTime& t) {
      const int64_t until = toSamples(t + frameDuration);
      return clock >= until + kMaxLagNs * kRate / 1'000'000'000 && until < durationSamples.load();
    };
    {
      const int64_t clock = clockSamples();
      if (beyondBound(clock, ft)) {
        // Never shown this far behind the sound. A frame in flight that is
        // finished and still within the bound follows on; when none is, the
        // frames wait behind a backlog: drained while the readers' surplus
        // closes it, else all of them go and the frames start again ahead
        // of the clock, where the readers jump to. (Frames not finished do not
        // count: asked for at the clock, each would pass the bound before
        // it came, and the next taken for its follower, so none would ever
        // show.)
        const bool followed = std::any_of(inFlight.begin() + 1, inFlight.end(), [&](const Asked& a) {
          return a.frame->isFinished() && !beyondBound(clock, a.frame->compositionTime());
        });
        if (followed) {
          drop("behind-bound", ft, inFlight.front().issuedNs, front->finishedNs());
          front->cancel();
          if (!front->isFinished()) leaving.push_back(front);
          inFlight.pop_front();
          continue;
        }
        const int64_t frameNs = int64_t(frameDuration.seconds() * 1e9);
        const auto nsOf = [](int64_t samples) { return samples * 1'000'000'000 / kRate; };
        const int64_t now = nowNs();
        // The front frame's lag: when it finished, or now while it has not.
        const int64_t frontFinishedNs = front->finishedNs();
        const int64_t lagNs = nsOf(clock - end) - (frontFinishedNs > 0 ? std::max<int64_t>(now - frontFinishedNs, 0) : 0);
        const double rate = finishGapNs > 0 ? double(frameNs) / double(std::max<int64_t>(finishGapNs, 1)) : 0.0;
        if (drainLagNs < 0) {
          drainLagNs = lagNs;
          drainSinceNs = now;
        }
        // Growing: up more than a frame since the drain began (a frame
        // under way gains up to a frame's wait before it finishes), or not
        // closed in twice the time the surplus needs for it.
        const bool overdue = rate > 1.0 && double(now - drainSinceNs) >
                                               2.0 * double(drainLagNs) * rate / (rate - 1.0) + 0.5e9;
        const auto earliestUnfinished = std::find_if(inFlight.begin(), inFlight.end(),
                                                     [](const Asked& a) { return !a.frame->isFinished(); });
        const MediaTime readersAt =
            earliestUnfinished != inFlight.end() ? earliestUnfinished->frame->compositionTime() : nextTime;
        CatchUpInput in;
        in.lagNs = lagNs;
        in.decodeRate = rate;
        in.lagGrows = lagNs > drainLagNs + frameNs || overdue;
        in.readerLagNs = nsOf(clock - toSamples(readersAt));
        in.latencyNs = latencyNs;
        in.latencySpreadNs = latencySpreadNs;
        in.frameNs = frameNs;
        in.boundNs = kMaxLagNs;
        in.lastLeadNs = catchUpLeadNs;
        in.lastJumpLate = catchingUp;
        in.maxLeadNs = kMaxCatchUpLeadNs;
        const CatchUpChoice choice = chooseCatchUp(in);
        if (choice.action == CatchUpChoice::Action::drain) {
          // Dropped as it finishes, or before it starts; one under way is
          // waited for, as nothing asked for after it comes sooner.
          if (front->isFinished() || front->cancelUnlessUnderway()) {
            drop("behind-bound", ft, inFlight.front().issuedNs, front->finishedNs());
            if (!front->isFinished()) leaving.push_back(front);
            inFlight.pop_front();
            continue;
          }
          std::unique_lock lock(mutex);
          if (interrupted()) continue;
          wake.wait_for(lock, std::chrono::milliseconds(5),
                        [&] { return interrupted() || framesFinished != seenFinished; });
          seenFinished = framesFinished;
          continue;
        }
        catchUpLeadNs = choice.leadNs;
        drainLagNs = -1;
        for (const Asked& a : inFlight) drop("catch-up", a.frame->compositionTime(), a.issuedNs, a.frame->finishedNs());
        dropInFlight();
        const MediaTime to = gridTime(fromSamples(clock + catchUpLeadNs * kRate / 1'000'000'000));
        while (nextTime < to) {
          drop("catch-up-skipped", nextTime);
          nextTime = nextTime + frameDuration;
        }
        catchingUp = true;
        catchUpPending = true;
        continue;
      }
      const bool finished = front->isFinished();
      if (!(finished ? clock >= start : late(clock) && !inFlight.front().keptLate)) {
        std::unique_lock lock(mutex);
        if (interrupted()) continue;
        const int64_t until = finished ? start : end;
        const int64_t waitNs = std::clamp<int64_t>((until - clock) * 1'000'000'000 / kRate, 100'000, 5'000'000);
        wake.wait_for(lock, std::chrono::nanoseconds(waitNs),
                      [&] { return interrupted() || framesFinished != seenFinished; });
        seenFinished = framesFinished;
        continue;
      }
    }
    if (!front->isFinished() && !front->cancelUnlessUnderway()) {
      // Late, but giving it up would only leave the picture standing longer.
      inFlight.front().keptLate = true;
      continue;
    }
    const Asked asked = inFlight.front();
    inFlight.pop_front();
    if (front->outcome().status == CompositorOutcome::Status::cancelled) {
      // It took at least this long.
      if (!asked.measured) measure(nowNs() - asked.issuedNs);
      drop("late-not-started", ft, asked.issuedNs);
      continue;
    }
    if (!asked.measured) measure(front->finishedNs() - asked.issuedNs);
    CompositorOutcome outcome = front->outcome();
    if (!outcome.frame) continue;
    {
      // A pause, seek or new item since the frame was asked for: not shown.
      std::lock_guard lock(mutex);
      if (interrupted()) continue;
    }
    // A newer frame already finished and due takes its place.
    const int64_t now = clockSamples();
    if (now >= end && !inFlight.empty() && inFlight.front().frame->isFinished() &&
        now >= toSamples(inFlight.front().frame->compositionTime())) {
      drop("superseded", ft, asked.issuedNs, front->finishedNs());
      continue;
    }
    publishReady();
    present(*outcome.frame, ft);
    keepRecent(ft, asked.view, *outcome.frame);
    shown = gridTime(ft);
    drainLagNs = -1;
  }
  dropInFlight();
  pump.reset();
}

// ---------------------------------------------------------------------------

Player::Player(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  impl_->silentClock = device.isNull();
  if (!impl_->silentClock) {
    Impl* impl = impl_.get();
    impl_->audioThread.setObjectName("tremvalo.player.audio");
    impl_->audio = new PlayerAudioOutput(device, impl_->ring, [impl](int64_t run, int64_t played, int64_t handed) {
      impl->reportPlayed = played;
      impl->reportHanded = handed;
      impl->reportNs = nowNs();
      impl->reportRun = run;
    });
    impl_->audio->moveToThread(&impl_->audioThread);
    impl_->audioThread.start();
    impl_->feeder = std::thread([impl] { impl->feederLoop(); });
  }
  Impl* impl = impl_.get();
  impl_->display = std::thread([impl] {
    pthread_setname_np(pthread_self(), "tremvalo-show");
    impl->displayLoop();
  });
  impl_->video = std::thread([impl] { impl->videoLoop(); });
  impl_->preparer = std::thread([impl] { impl->prepareLoop(); });
}

Player::~Player() { shutdown(); }

void Player::shutdown() {
  if (impl_->joined) return;
  impl_->joined = true;
  stopObserverTimers();
  playing_ = false;
  impl_->standClock(impl_->anchor.load());
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->playing = false;
  }
  impl_->wake.notify_all();
  impl_->ring.spaceFreed.notify_all();
  if (impl_->audio) {
    // Silence first, then let the thread go.
    QMetaObject::invokeMethod(impl_->audio, [a = impl_->audio] { a->stop(); }, Qt::BlockingQueuedConnection);
    impl_->audioThread.quit();
    impl_->audioThread.wait();
    delete impl_->audio;  // its thread has ended
    impl_->audio = nullptr;
  }
  if (impl_->feeder.joinable()) impl_->feeder.join();
  if (impl_->video.joinable()) impl_->video.join();
  {
    std::lock_guard lock(impl_->prepareMutex);
    impl_->prepareStopping = true;
  }
  impl_->prepareWake.notify_all();
  if (impl_->preparer.joinable()) impl_->preparer.join();
  impl_->prepared.reset();
  {
    std::lock_guard lock(impl_->showMutex);
    impl_->displayStopping = true;
  }
  impl_->showWake.notify_all();
  if (impl_->display.joinable()) impl_->display.join();
  for (auto& [id, completion] : seekCompletions_) {
    if (completion) completion(false);
  }
  seekCompletions_.clear();
}

void Player::replaceCurrentItem(std::shared_ptr<const PlayerItem> item) {
  if (impl_->joined) return;
  item_ = std::move(item);
  const bool wasPlaying = playing_;
  bool preroll = false;
  impl_->standClock(0);
  impl_->durationSamples = item_ ? toSamples(item_->duration()) : 0;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->item = item_;
    impl_->itemGeneration += 1;
    impl_->epoch += 1;
    impl_->pendingSeek.reset();
    impl_->playFrom = MediaTime::zero();
    preroll = wasPlaying && impl_->armPreroll(item_);
  }
  impl_->wake.notify_all();
  failPendingSeeks();
  if (wasPlaying && item_ && !preroll) impl_->runClock();
  if (!item_) {
    playing_ = false;
    stopObserverTimers();
  }
}

void Player::updateCurrentItem(std::shared_ptr<const PlayerItem> item) {
  if (impl_->joined || !item) return;
  if (!item_ || item->composition != item_->composition) {
    replaceCurrentItem(std::move(item));
    return;
  }
  const bool soundChanged = !(item->audioMix == item_->audioMix);
  item_ = std::move(item);
  const bool restartSound = playing_ && soundChanged;
  const int64_t at = impl_->clockSamples();
  bool preroll = false;
  if (restartSound) impl_->standClock(at);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->item = item_;
    impl_->itemGeneration += 1;
    impl_->epoch += 1;
    impl_->playFrom = fromSamples(at);
    // Draw the picture again where the player stands (or where an
    // unfinished seek was going).
    if (!impl_->pendingSeek) impl_->pendingSeek = Impl::SeekJob{fromSamples(at), MediaTime::zero(), 0};
    impl_->pendingSeek->id = impl_->epoch;
    preroll = restartSound && impl_->armPreroll(item_);
  }
  failPendingSeeks();
  impl_->wake.notify_all();
  if (restartSound && !preroll) impl_->runClock();
}

void Player::play() {
  if (impl_->joined || playing_ || !item_) return;
  if (impl_->anchor.load() >= impl_->durationSamples.load()) return;  // at the end: seek first
  playing_ = true;
  bool preroll = false;
  impl_->leadInAt = -1;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->playing = true;
    impl_->epoch += 1;
    impl_->playFrom = fromSamples(impl_->anchor.load());
    preroll = impl_->armPreroll(item_);
  }
  if (!preroll) impl_->runClock();
  impl_->wake.notify_all();
  startObserverTimers();
}

void Player::pause() {
  if (impl_->joined || !playing_) return;
  playing_ = false;
  // Stopped before the clock reached the frame that went on ahead of it:
  // the player stands on that frame, as the picture does.
  const int64_t at = std::max(impl_->clockSamples(), impl_->leadInAt.load());
  if (dropLogOn()) {
    const MediaTime shown = lastPresentedTime();
    const bool sounding = !impl_->silentClock && impl_->reportRun.load() == impl_->run.load() && impl_->running.load();
    const double sound =
        sounding ? double(impl_->anchor.load() + impl_->reportPlayed.load() +
                          (nowNs() - impl_->reportNs.load()) * kRate / 1'000'000'000) * 1000 / kRate
                 : -1.0;
    std::fputs(cFormat("pause clock=%.1f shown=%.1f sound=%.1f\n", double(at) * 1000 / kRate,
                       shown.isNumeric() ? shown.seconds() * 1000 : -1.0, sound)
                   .c_str(),
               stderr);
  }
  impl_->standClock(at);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->playing = false;
    impl_->epoch += 1;
    impl_->playFrom = fromSamples(at);
  }
  impl_->wake.notify_all();
  stopObserverTimers();
}

void Player::seek(const MediaTime& t, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
                  SeekCompletion completion) {
  if (impl_->joined) return;
  failPendingSeeks();
  if (!item_ || !t.isNumeric()) {
    if (completion) QMetaObject::invokeMethod(this, [completion] { completion(false); }, Qt::QueuedConnection);
    return;
  }
  const MediaTime target = minTime(maxTime(t, MediaTime::zero()), item_->duration());
  const bool wasPlaying = playing_;
  if (wasPlaying) impl_->standClock(toSamples(target));
  else {
    impl_->anchor = toSamples(target);
    impl_->highWater = toSamples(target);
  }
  int64_t id = 0;
  bool preroll = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->epoch += 1;
    id = impl_->epoch;
    preroll = wasPlaying && impl_->armPreroll(item_);
    MediaTime tolerance = toleranceBefore.isNumeric() && toleranceBefore > MediaTime::zero() ? toleranceBefore
                                                                                              : MediaTime::zero();
    impl_->pendingSeek = Impl::SeekJob{target, tolerance, id};
    impl_->playFrom = target;
  }
  if (completion) seekCompletions_[id] = std::move(completion);
  impl_->wake.notify_all();
  if (wasPlaying && !preroll) impl_->runClock();
}

void Player::prepare(std::shared_ptr<const PlayerItem> item, const MediaTime& t) {
  if (impl_->joined || !item || !item->composition || !item->videoComposition || !t.isNumeric()) return;
  {
    std::lock_guard lock(impl_->prepareMutex);
    impl_->prepareJob = std::make_pair(std::move(item), t);
  }
  impl_->prepareWake.notify_all();
}

void Player::onPrerolled(int64_t epoch, int64_t from) {
  if (impl_->joined || !playing_) return;
  {
    std::lock_guard lock(impl_->mutex);
    // A later play, pause, seek or item has a run of its own.
    if (impl_->epoch != epoch || impl_->prerollEpoch != epoch) return;
    impl_->prerollEpoch = -1;
  }
  if (from >= 0) impl_->anchor = from;
  impl_->runClock();
  // The picture moves as the clock runs: the observers hear of it now
  // (the playhead moves with the picture, not a tick later) and tick on
  // from here.
  std::vector<int> tokens;
  for (auto& [token, entry] : observers_) {
    entry->timer.start();
    tokens.push_back(token);
  }
  for (int token : tokens) onObserverTick(token);
}

void Player::cancelPendingSeeks() {
  if (impl_->joined) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pendingSeek.reset();
  }
  failPendingSeeks();
}

void Player::failPendingSeeks() {
  auto pending = std::move(seekCompletions_);
  seekCompletions_.clear();
  for (auto& [id, completion] : pending) {
    if (completion) QMetaObject::invokeMethod(this, [completion] { completion(false); }, Qt::QueuedConnection);
  }
}

void Player::onSeekFinished(int64_t id, bool finished) {
  auto found = seekCompletions_.find(id);
  if (found == seekCompletions_.end()) return;
  SeekCompletion completion = std::move(found->second);
  seekCompletions_.erase(found);
  if (completion) completion(finished);
}

MediaTime Player::currentTime() const {
  if (!item_) return MediaTime::zero();
  return fromSamples(impl_->clockSamples());
}

int Player::addPeriodicTimeObserver(const MediaTime& interval, TimeObserver observer) {
  const int token = nextObserverToken_++;
  auto entry = std::make_unique<ObserverEntry>();
  entry->callback = std::move(observer);
  const double seconds = interval.isNumeric() ? interval.seconds() : 0.0;
  entry->timer.setInterval(std::max(1, int(seconds * 1000.0)));
  entry->timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&entry->timer, &QTimer::timeout, this, [this, token] { onObserverTick(token); });
  if (playing_) entry->timer.start();
  observers_.emplace(token, std::move(entry));
  return token;
}

void Player::removeTimeObserver(int token) { observers_.erase(token); }

void Player::startObserverTimers() {
  for (auto& [token, entry] : observers_) entry->timer.start();
  if (!endTimer_) {
    endTimer_ = new QTimer(this);
    endTimer_->setInterval(10);
    QObject::connect(endTimer_, &QTimer::timeout, this, [this] {
      if (!playing_ || !item_) return;
      if (impl_->clockSamples() < impl_->durationSamples.load()) return;
      // The end: every observer hears it, then playback stops there.
      std::vector<int> tokens;
      for (auto& [token, entry] : observers_) tokens.push_back(token);
      const MediaTime end = item_->duration();
      for (int token : tokens) {
        auto found = observers_.find(token);
        if (found != observers_.end() && found->second->callback) found->second->callback(end);
      }
      pause();
    });
  }
  endTimer_->start();
}

void Player::stopObserverTimers() {
  for (auto& [token, entry] : observers_) entry->timer.stop();
  if (endTimer_) endTimer_->stop();
}

void Player::onObserverTick(int token) {
  auto found = observers_.find(token);
  if (found == observers_.end() || !playing_) return;
  TimeObserver callback = found->second->callback;
  if (callback) callback(currentTime());
}

void Player::setViewSize(int width, int height) {
  std::lock_guard lock(impl_->mutex);
  impl_->viewWidth = std::max(0, width);
  impl_->viewHeight = std::max(0, height);
}

void Player::setVideoOutput(VideoOutput output, bool planar) {
  std::lock_guard lock(impl_->mutex);
  impl_->output = std::move(output);
  impl_->outputPlanar = planar;
}

bool Player::hasAudioOutput() const { return !impl_->silentClock; }
int64_t Player::droppedFrameCount() const { return impl_->dropped.load(); }
int64_t Player::presentedFrameCount() const { return impl_->presented.load(); }
int Player::readyFrameCount() const { return impl_->ready.load(); }

void Player::setDecodeHook(std::function<void(const std::string& path, const MediaTime& sourceTime)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->decodeHook = std::move(hook);
}

bool Player::isOutputFrameOfCurrentItem() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->outputGeneration.load() == impl_->itemGeneration;
}

std::pair<int, int> Player::lastPresentedSize() const {
  const int64_t packed = impl_->lastPresentedSize.load();
  return {int(packed >> 32), int(packed & 0xffffffff)};
}

MediaTime Player::lastPresentedTime() const {
  const int32_t scale = impl_->lastPresentedScale.load();
  if (scale <= 0) return MediaTime::invalid();
  return MediaTime(impl_->lastPresentedValue.load(), scale);
}

}  // namespace tremvalo
