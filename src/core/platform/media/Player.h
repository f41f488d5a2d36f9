#pragma once
// Player: plays one item with picture and sound, seeks it exactly or
// within a tolerance, and reports its time on the main thread.
//
// An item is a composition with its audio mix and video composition, or
// one media file (forFile: a composition of that file alone, shown through
// a passthrough instruction, so the file plays unchanged).
//
// Data flow
//   video thread: a compose::FramePump decodes the sources of each frame
//     on a thread per source and hands it to the compositor from there
//     (FramePump::requestAhead), kFramesInFlight frames at once and up to
//     framesAheadFor() ahead of the clock, the sources decoding
//     readAheadFramesFor() further ahead while playing. A run of the clock
//     (play, a seek or a new item while playing) starts with a pre-roll:
//     the clock stands, and nothing new goes on screen, until the first
//     prerollFramesFor() frames are finished; then the sound starts and
//     the clock with it, so the first frames never start late. A run from
//     the frame standing on screen (Space on a still picture) shows the
//     frame after it as soon as that one is made, and the clock and the
//     sound start from that frame as it goes on screen: the picture moves
//     at once, the frames after it (asked for with it, the first round of
//     kFramesInFlight) follow at the rate from it, and the sound is that
//     of the picture shown (a pause before the clock runs stands on that
//     frame, as the picture does). The video
//     thread only asks for frames and picks up finished ones: it waits on
//     the clock or for a frame to finish, never on decoding or composing,
//     so a slow frame cannot hold the picture behind the sound.
//     Finished frames are presented in order, each when its interval
//     starts on the clock. A frame whose interval passes before it is
//     finished is dropped and counted (droppedFrameCount), unless its
//     decoding or composing is under way: nothing newer can come sooner,
//     so it shows as it finishes. A finished frame shows however late, unless
//     a newer one is finished and due. Frames whose interval is over by
//     the clock are not asked for, so when frames come too slowly the
//     picture skips ahead and stays with the sound (no further: the sources
//     decode in order, so skipping further saves no decoding, and a frame
//     asked for further ahead takes that much longer to come); frames let
//     go are taken back from the compositor's queue. When none in flight
//     is within kMaxLagNs of the clock (a stall, or decoding that cannot
//     keep up), the player catches up (chooseCatchUp, CatchUp.h): while the
//     readers decode faster than real time and the lag closes, it drains,
//     dropping the frames past the bound as they finish and asking on at
//     the clock; while the lag grows, every frame in flight goes and the
//     frames start again far enough ahead of the clock that the first of
//     them comes in time (decoding on from where the readers stand, or a
//     little more than the last such restart took, doubled while it still
//     comes late; at most kMaxCatchUpLeadNs), the readers seeking there
//     when that is cheaper than decoding on. So the picture skips forward
//     and stands still meanwhile, but never drifts: a frame shown is at
//     most kMaxLagNs plus one frame behind the sound.
//     A seek or new item lets every frame in flight go; a pause keeps them
//     (kKeptOverPauseNs), and playing on from where it stopped shows them.
//     A seek waits for its own frame, unless it is one of the frames shown
//     lately (recentFramesFor()): those are kept, each under the frame
//     start it was made for exactly (a tolerant seek's picture never is),
//     until the item is replaced or updated, and shown again at once.
//   display thread: calls the video output with each frame the video
//     thread presents, so the output's own work (a viewer converting the
//     picture) never delays the pacing of the frames after it.
//   audio feeder thread: an AudioMixer renders the item's audio mix, 48 kHz
//     float stereo, into a ring buffer ahead of the sink.
//   audio thread: a QAudioSink on PulseAudio's default output takes from
//     the ring buffer (silence where the feeder fell behind; the feeder then
//     skips the same stretch, so sound and clock stay in step).
//   Clock: while playing, what the sink has played by the sound system's
//     own timing (never more than it was handed, nor than could have
//     played since it was: SoundPlayable), read every few
//     milliseconds and run on with the steady clock between two reads
//     (never backwards). The sound system corrects that account in steps
//     now and then; the clock follows them at most a tenth faster or
//     slower than real time (SoundClock), so no frame interval is passed
//     over at once, and takes only a gap in the sound at once. Until the
//     sound system's first account of a run the clock runs on the steady
//     clock, no further than SoundClock::kFirstAccountNs. The account
//     of a start lags and then stands while the server's latency fills; in
//     the first second the clock slows through that instead of standing,
//     never passing the last frame handed over by more than a frame and a
//     half meanwhile. The sink is fed a short lead beyond that.
//     Without an output device a silent steady_clock clock runs instead.
//     While paused the clock stands.
//
// Threading contract
//   - A Player belongs to the main thread: every public call is made there,
//     returns at once and never decodes, mixes or waits for a device.
//   - Seek completions and periodic time observers are called on the main
//     thread, never inside the call that caused them.
//   - The video output is called on the player's display thread with each
//     presented frame (the compositor's output format, or planar YUV for an
//     output that takes it), one call at a time and in order; converting it
//     there is fine, as the video thread only hands the frame over and paces
//     the next meanwhile. A frame handed over while the output is still busy
//     waits for it, and is dropped (counted) when a newer one comes first.
//     A seek's frame has been through the output before the seek finishes.
//     It never calls the player.
//   - shutdown() (and the destructor) silences the sound at once and joins
//     every thread the player started; nothing is called back afterwards.
#include <QObject>

class QTimer;

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/base/Expected.h"
#include "core/platform/media/AudioMix.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/MediaError.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {

struct PlayerItem {
  std::shared_ptr<const Composition> composition;
  // None: every audio track at full level.
  std::optional<AudioMix> audioMix;
  // None: the picture is not drawn (an item of sound alone).
  std::shared_ptr<const VideoComposition> videoComposition;

  // The file's first video and first audio track on a composition of
  // their own; the picture passes through unchanged at the file's frame
  // rate (30 fps when it names none). Errors: the file cannot be opened or
  // holds neither picture nor sound.
  static Expected<std::shared_ptr<PlayerItem>, MediaError> forFile(std::string_view path);

  MediaTime duration() const;
};

class Player : public QObject {
  Q_OBJECT

 public:
  // Frames decoding or composing at once while playing, and frames asked
  // for and not yet shown (finished ones waiting for their time included):
  // at least kFramesAhead, more at high frame rates so the frames waiting
  // cover kAheadSpanNs, up to kMostFramesAhead (each is a whole picture).
  static constexpr int kFramesInFlight = 3;
  static constexpr int kFramesAhead = 8;
  static constexpr int kMostFramesAhead = 12;
  static constexpr int64_t kAheadSpanNs = 200'000'000;
  // Frames each source decodes ahead of the requests while playing: at
  // least kReadAheadFrames, at high frame rates as many as kAheadSpanNs
  // holds, up to kMostReadAheadFrames. A decoder held up for less than
  // that costs no frame: what it decoded ahead and the frames waiting
  // cover it.
  static constexpr int kReadAheadFrames = 6;
  static constexpr int kMostReadAheadFrames = 12;
  // Playback starts with its first frames made: the clock (and the sound)
  // runs only once the frames covering kPrerollSpanNs (kPrerollFrames at
  // the least, kMostPrerollFrames at most) are finished, or kMaxPrerollNs
  // passed; until then nothing new goes on screen but the first frame of
  // a run from the frame on screen, shown as soon as it is made (the clock
  // then runs from it at once).
  static constexpr int kPrerollFrames = 3;
  static constexpr int64_t kPrerollSpanNs = 60'000'000;
  static constexpr int kMostPrerollFrames = 4;
  static constexpr int64_t kMaxPrerollNs = 400'000'000;
  // The frames made ahead are kept this long over a pause (nanoseconds), so
  // that playing again soon goes on with them at once.
  static constexpr int64_t kKeptOverPauseNs = 1'500'000'000;
  // The depths above for a frame of `frameDuration`.
  static int framesAheadFor(const MediaTime& frameDuration);
  static int readAheadFramesFor(const MediaTime& frameDuration);
  static int prerollFramesFor(const MediaTime& frameDuration);
  // Frames shown lately are kept, each for its own time, so that a seek
  // back into them shows its frame without decoding: those of the last
  // kRecentSpanNs, kRecentFrames at the least, kMostRecentFrames at most.
  static constexpr int64_t kRecentSpanNs = 2'000'000'000;
  static constexpr int kRecentFrames = 30;
  static constexpr int kMostRecentFrames = 120;
  // ... and let go once the player has stood this long (nanoseconds) since
  // its last seek or pause and the frames kept over it went: a player left
  // standing holds no pictures for seeks that did not come.
  static constexpr int64_t kRecentKeptStandingNs = 3'000'000'000;
  static int recentFramesFor(const MediaTime& frameDuration);
  // No frame shows once its interval ended more than this long ago on the
  // clock (nanoseconds): a shown picture is at most this and one frame
  // behind the sound, whatever the load.
  static constexpr int64_t kMaxLagNs = 100'000'000;
  // The furthest ahead of the clock a catch-up restarts the frames.
  static constexpr int64_t kMaxCatchUpLeadNs = 3'000'000'000;

  using SeekCompletion = std::function<void(bool finished)>;
  using TimeObserver = std::function<void(const MediaTime& time)>;
  using VideoOutput = std::function<void(const VideoFrame& frame)>;

  explicit Player(QObject* parent = nullptr);
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // The item to play; null clears it. The time goes to zero; playback goes
  // on (with the new item) when it was running. Pending seeks end as not
  // finished.
  void replaceCurrentItem(std::shared_ptr<const PlayerItem> item);
  const std::shared_ptr<const PlayerItem>& currentItem() const { return item_; }
  // The same composition with another audio mix or video composition:
  // the time and the running state stay; a paused player draws the frame
  // it stands on again with the new picture.
  void updateCurrentItem(std::shared_ptr<const PlayerItem> item);

  // Playback from the current time; at the item's end the player stops by
  // itself (after a last time report at the end).
  void play();
  void pause();
  bool isPlaying() const { return playing_; }

  // Moves to t (clamped into the item). Zero tolerances show the frame at
  // t, each source's frame nearest to it (FrameReader); otherwise a frame within
  // [t − toleranceBefore, t] is good enough, found faster. A newer seek or
  // cancelPendingSeeks() ends an unfinished one with finished = false.
  void seek(const MediaTime& t, const MediaTime& toleranceBefore = MediaTime::zero(),
            const MediaTime& toleranceAfter = MediaTime::zero(), SeekCompletion completion = {});
  void cancelPendingSeeks();

  // Makes the frame of `item` at t (an exact seek's) ahead of an edit that
  // is still to come, a drag under way, on a thread of its own: nothing is
  // shown, and the next item set takes over the readers it opened, so the
  // frame that edit brings needs no decoding from a key frame. A newer
  // call replaces an older one not yet begun.
  void prepare(std::shared_ptr<const PlayerItem> item, const MediaTime& t);

  // The clock: where playback stands (zero without an item).
  MediaTime currentTime() const;

  // Calls `observer` every `interval` while playing, on the main thread,
  // with the current time. Returns the token for removeTimeObserver.
  int addPeriodicTimeObserver(const MediaTime& interval, TimeObserver observer);
  void removeTimeObserver(int token);

  // `planar`: the output also takes planar YUV frames and converts them
  // itself (RenderContext::planarPreview), from the next item on.
  void setVideoOutput(VideoOutput output, bool planar = false);
  // Asked from within the output: whether the frame it is being handed
  // belongs to the current item. A frame handed over just before the item
  // was replaced can reach the output after replaceCurrentItem() returned;
  // an output that checks this under the lock it is cleared under on a
  // replace keeps no picture of the item before.
  bool isOutputFrameOfCurrentItem() const;
  // The size in pixels of the picture the output is drawn at: frames are
  // composed at about that size (the render size's aspect kept, never
  // larger than it), from the next frame asked for on; frames already on
  // their way come at the size they were asked at. 0 x 0 (the default):
  // at the render size.
  void setViewSize(int width, int height);

  // Whether sound goes to a device (else the silent clock runs).
  bool hasAudioOutput() const;
  int64_t droppedFrameCount() const;
  int64_t presentedFrameCount() const;
  // Frames finished and waiting for their time on screen.
  int readyFrameCount() const;
  // Each decoder of the items set from now on runs `hook` before each
  // frame it decodes (see compose::DecodeHook).
  void setDecodeHook(std::function<void(const std::string& path, const MediaTime& sourceTime)> hook);
  // The time of the frame last presented (invalid before the first).
  MediaTime lastPresentedTime() const;
  // Its pixel size (0 x 0 before the first).
  std::pair<int, int> lastPresentedSize() const;

  // Silences the player and joins its threads; the player does nothing
  // afterwards. Called by the destructor.
  void shutdown();

 private:
  struct Impl;
  void startObserverTimers();
  void stopObserverTimers();
  void onObserverTick(int token);
  void failPendingSeeks();
  void onSeekFinished(int64_t id, bool finished);
  // The video thread has the first frames of the run begun at `epoch`:
  // the clock runs from `from` (samples; -1: where it stands), unless a
  // later call began another run.
  void onPrerolled(int64_t epoch, int64_t from);

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<const PlayerItem> item_;
  bool playing_ = false;
  struct ObserverEntry;
  std::map<int, std::unique_ptr<ObserverEntry>> observers_;
  int nextObserverToken_ = 1;
  QTimer* endTimer_ = nullptr;
  std::map<int64_t, SeekCompletion> seekCompletions_;
};

}  // namespace tremvalo
