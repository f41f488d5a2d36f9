// The player with sound: a private PulseAudio server with a null sink is
// its output, and parec records what reaches the sink.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "PlayerFixtures.h"
#include "support/IsolatedMain.h"
#include "support/PulseServer.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo {
std::unique_ptr<testsupport::PulseServer> gPulse;
namespace {

using testing::makeMedia;
using testing::makeNumberedFrames;
using testing::runFor;
using testing::runUntil;
using testing::seekAndWait;
using testing::ShownFrames;
using testing::TempDir;

std::shared_ptr<PlayerItem> fileItem(const std::string& path) {
  auto item = PlayerItem::forFile(path);
  if (!item) throw std::runtime_error(item.error().message);
  return *item;
}

struct SeekRow {
  const char* what;
  double seconds;
  double tolerance;  // 0: exact
  int earliest;      // frame numbers the shown picture may carry
  int latest;
};

// 60 frames at 30 fps, a key frame every 10.
TEST(Player, SeeksLandOnTheFrameTheirToleranceAllows) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);
  const SeekRow rows[] = {
      {"exact at a frame start", 17.0 / 30, 0, 17, 17},
      {"exact inside a frame", 17.5 / 30, 0, 17, 17},
      {"exact at the first frame", 0, 0, 0, 0},
      {"exact at the last frame", 59.2 / 30, 0, 59, 59},
      {"exact past the end shows the last frame", 5.0, 0, 59, 59},
      {"tolerant: key frame within reach", 27.0 / 30, 0.45, 20, 20},
      {"tolerant: key frame too far back decodes on to the edge", 27.0 / 30, 0.15, 22, 22},
      {"tolerant on a key frame", 40.0 / 30, 0.15, 40, 40},
  };
  for (const SeekRow& row : rows) {
    SCOPED_TRACE(row.what);
    ShownFrames shown;  // outlives the player, which calls it
    Player player;
    shown.attach(player);
    player.replaceCurrentItem(fileItem(path));
    ASSERT_TRUE(seekAndWait(player, MediaTime::fromSeconds(row.seconds, 600),
                            MediaTime::fromSeconds(row.tolerance, 600)));
    EXPECT_GE(shown.last(), row.earliest);
    EXPECT_LE(shown.last(), row.latest);
  }
}

// A player on numbered frames, its shown frames collected.
struct NumberedPlayer {
  TempDir dir;
  ShownFrames shown;  // outlives the player, which calls it
  Player player;
  explicit NumberedPlayer(int frames) {
    shown.attach(player);
    player.replaceCurrentItem(fileItem(makeNumberedFrames(dir, "numbered.mp4", frames)));
  }
};

TEST(Player, ANewerSeekEndsTheOlderAsUnfinishedAndWins) {
  NumberedPlayer numbered(60);
  Player& player = numbered.player;
  ShownFrames& shown = numbered.shown;
  std::optional<bool> first, second;
  player.seek(MediaTime(10, 30), MediaTime::zero(), MediaTime::zero(), [&](bool f) { first = f; });
  player.seek(MediaTime(33, 30), MediaTime::zero(), MediaTime::zero(), [&](bool f) { second = f; });
  ASSERT_TRUE(runUntil([&] { return first && second; }));
  EXPECT_FALSE(*first);
  EXPECT_TRUE(*second);
  EXPECT_EQ(shown.last(), 33);

  std::optional<bool> cancelled;
  player.seek(MediaTime(50, 30), MediaTime::zero(), MediaTime::zero(), [&](bool f) { cancelled = f; });
  player.cancelPendingSeeks();
  ASSERT_TRUE(runUntil([&] { return cancelled.has_value(); }));
  EXPECT_FALSE(*cancelled);
}

TEST(Player, PlaysInOrderAgainstTheSoundClockAndStopsAtTheEnd) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "av.mp4",
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
       "-frames:v", "24", "-t", "0.8", "-vf", "format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-c:v", "libx264",
       "-qp", "0", "-c:a", "aac", "-shortest"});
  ShownFrames shown;  // outlives the player, which calls it
  Player player;
  ASSERT_TRUE(player.hasAudioOutput());
  shown.attach(player);
  auto item = fileItem(path);
  player.replaceCurrentItem(item);
  std::vector<MediaTime> times;
  player.addPeriodicTimeObserver(MediaTime(1, 30), [&](const MediaTime& t) { times.push_back(t); });
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  player.play();
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }, 5000));
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.back(), item->duration());
  EXPECT_EQ(player.currentTime(), item->duration());
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i - 1], times[i]);
  std::lock_guard lock(shown.mutex);
  for (size_t i = 1; i < shown.numbers.size(); ++i) EXPECT_LE(shown.numbers[i - 1], shown.numbers[i]);
  EXPECT_EQ(shown.numbers.back(), 23);
  // Each frame once: the seek's frame stays on screen as playback starts.
  EXPECT_EQ(int64_t(shown.numbers.size()) + player.droppedFrameCount(), 24);
}

// The clock follows the sound from the first moment: a second of playback
// is about a second on the clock and on the picture, also when a seek
// lands right after the start (the editor seeks to its playhead as it
// starts playing).
TEST(Player, ASecondOfPlaybackIsASecondOnTheClockAndThePicture) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "av.mp4",
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
       "-t", "4", "-vf", "format=yuv420p,geq=lum=16+3*mod(N\\,60):cb=128:cr=128", "-c:v", "libx264", "-qp", "0",
       "-c:a", "aac", "-shortest"});
  for (const bool seekAfterStart : {false, true}) {
    SCOPED_TRACE(seekAfterStart ? "seek right after the start" : "plain start");
    ShownFrames shown;  // outlives the player, which calls it
    Player player;
    ASSERT_TRUE(player.hasAudioOutput());
    shown.attach(player);
    player.replaceCurrentItem(fileItem(path));
    ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
    QElapsedTimer wall;
    wall.start();
    player.play();
    if (seekAfterStart) player.seek(MediaTime::zero());
    // The sound system starts within a few tenths of a second; from then
    // on the clock and the picture keep pace with the wall clock.
    runFor(1000);
    const double wallFrom = wall.nsecsElapsed() / 1e9;
    const double clockFrom = player.currentTime().seconds();
    EXPECT_GT(clockFrom, wallFrom - 0.4);
    EXPECT_LT(clockFrom, wallFrom + 0.1);
    const size_t shownFrom = shown.count();
    runFor(600);
    const double wallTo = wall.nsecsElapsed() / 1e9;
    const double clockTo = player.currentTime().seconds();
    EXPECT_NEAR(clockTo - clockFrom, wallTo - wallFrom, 0.15);
    EXPECT_GT(player.lastPresentedTime().seconds(), clockTo - 0.2);
    EXPECT_GE(shown.count() - shownFrom, size_t(12));
    player.pause();
  }
}

// Frames that take longer to make than they stay on screen (a picture far
// larger than its source, a frame a millisecond) do not pull the picture behind the
// sound: the player asks only for frames that can be ready in time and
// drops the rest, so what is shown keeps to the clock.
// A picture far larger than its source, a frame a millisecond, drawn by
// the engine's compositor (not passed through): every frame takes longer
// to make than it stays on screen.
std::shared_ptr<PlayerItem> slowFramesItem(TempDir& dir, int seconds) {
  const std::string path = makeMedia(
      dir, "av.mp4",
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
       "-t", std::to_string(seconds), "-vf", "format=yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
  auto item = fileItem(path);
  VideoCompositionConfiguration config =
      VideoComposition::withPropertiesOf(*item->composition).tremvaloConfiguration();
  config.renderSize = {3840, 2160};
  config.frameDuration = MediaTime(1, 1000);
  item->videoComposition = std::make_shared<VideoComposition>(config);
  return item;
}

// How far behind the clock the picture was, seen from the main thread,
// each figure never more than the picture's own however late this thread
// looks: the clock is read before the picture at each look, and a frame
// found new at one look went on screen after the look before it, so the
// clock read just before that look is no later than when it went on.
struct LagWatch {
  Player& player;
  MediaTime from;  // lags are kept once the clock is past this
  MediaTime seen = player.lastPresentedTime();
  MediaTime clockBefore = player.currentTime();
  int newFrames = 0;
  double worstOnScreen = 0;  // seconds: a frame as it went on screen
  double worstStanding = 0;  // seconds: the picture at any look

  void look() {
    const MediaTime clock = player.currentTime();
    const MediaTime shown = player.lastPresentedTime();
    if (shown.isNumeric() && from < clock) worstStanding = std::max(worstStanding, clock.seconds() - shown.seconds());
    if (shown.isNumeric() && shown != seen) {
      seen = shown;
      ++newFrames;
      if (from < clockBefore) worstOnScreen = std::max(worstOnScreen, clockBefore.seconds() - shown.seconds());
    }
    clockBefore = clock;
  }
  // Looks as often as the main loop lets it until `done` holds (at most
  // `ms`, for a player that stopped); gives `done`. Looking without a
  // sleep keeps the lag taken close to the frame's own.
  bool until(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
      look();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QThread::yieldCurrentThread();
    }
    return done();
  }
};

TEST(Player, FramesSlowerThanTheClockKeepThePictureWithTheSound) {
  TempDir dir;
  auto item = slowFramesItem(dir, 4);
  Player player;
  ASSERT_TRUE(player.hasAudioOutput());
  std::atomic<int> shown{0};
  // The longest step between two frames on screen, in picture time: how
  // slow the frames really are here (a busy machine makes them slower than
  // the clock by far more), as a picture that keeps to the clock skips
  // what it had no time for.
  std::atomic<bool> playing{false};
  std::atomic<int64_t> lastShownUs{-1}, longestStepUs{0};
  player.setVideoOutput([&](const VideoFrame& f) {
    shown.fetch_add(1);
    if (!playing.load()) return;
    const int64_t at = std::llround(f.time.seconds() * 1e6);
    const int64_t last = lastShownUs.exchange(at);
    if (last >= 0 && at - last > longestStepUs.load()) longestStepUs.store(at - last);
  });
  player.replaceCurrentItem(item);
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  const int afterSeek = shown.load();
  playing.store(true);
  player.play();
  runFor(2000);
  const double clock = player.currentTime().seconds();
  const double picture = player.lastPresentedTime().seconds();
  player.pause();
  EXPECT_GT(clock, 1.0);
  EXPECT_GE(shown.load() - afterSeek, 5);
  EXPECT_GT(player.droppedFrameCount(), 0);
  // Within a few of those steps, never seconds: a picture that drifts shows
  // frame after frame, a millisecond apart, each further behind the sound.
  EXPECT_NEAR(picture, clock, std::max(0.5, 2.0 * double(longestStepUs.load()) / 1e6));
}

// However far the frames fall behind (a busy machine makes these slower
// still), no frame goes on screen more than the player's bound behind the
// sound, over seconds of playback, and frames keep coming.
TEST(Player, SlowFramesShowWithinTheBoundOfTheClockWhileTheyPlay) {
  TempDir dir;
  auto item = slowFramesItem(dir, 6);
  Player player;
  ASSERT_TRUE(player.hasAudioOutput());
  player.replaceCurrentItem(item);
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  player.play();
  // Over four seconds on the clock, however long they take here.
  LagWatch watch{player, MediaTime::zero()};
  ASSERT_TRUE(watch.until([&] { return !player.isPlaying() || MediaTime(4, 1) <= player.currentTime(); }, 60000));
  player.pause();
  EXPECT_GE(watch.newFrames, 5);
  // The bound and one frame (a millisecond here).
  EXPECT_LE(watch.worstOnScreen, double(Player::kMaxLagNs) / 1e9 + 0.001 + 1e-6);
}

// A seek while playing lets the frames already on their way go: once the
// seek's own frame shows, every later one follows on from it, forward or
// back, with nothing from where playback stood before.
TEST(Player, ASeekWhilePlayingShowsNothingOfTheFramesInFlight) {
  NumberedPlayer numbered(72);
  Player& player = numbered.player;
  ShownFrames& shown = numbered.shown;
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  player.play();
  runFor(300);
  for (const int target : {50, 8}) {
    SCOPED_TRACE(target);
    const size_t from = shown.count();
    ASSERT_TRUE(seekAndWait(player, MediaTime(target, 30)));
    ASSERT_TRUE(player.isPlaying());
    runFor(600);
    std::lock_guard lock(shown.mutex);
    const auto begin = shown.numbers.begin() + std::ptrdiff_t(from);
    const auto landed = std::find(begin, shown.numbers.end(), target);
    ASSERT_NE(landed, shown.numbers.end());
    for (auto it = landed + 1; it != shown.numbers.end(); ++it) {
      EXPECT_GE(*it, *(it - 1));
      EXPECT_LE(*it, target + 20);
    }
    EXPECT_GT(shown.numbers.end() - landed, 3);
  }
}

// Numbered frames at 60 fps with sound, the number running 0…59 each
// second; every decode first passes `hook`, where a decoder is held up.
// What is shown is kept with the frames dropped by then.
struct HeldUpPlayer {
  struct Shown {
    double time;
    int number;
    int64_t droppedBy;
  };
  TempDir dir;
  std::mutex mutex;
  std::vector<Shown> shown;  // outlives the player, which calls it
  Player player;
  HeldUpPlayer(double seconds, std::function<void(const MediaTime& sourceTime)> hook) {
    const std::string path = makeMedia(
        dir, "av60.mp4",
        {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=60", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", tremvalo::cFixed(seconds), "-vf",
         "format=yuv420p,geq=lum=16+3*mod(N\\,60):cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-g", "30",
         "-c:a", "aac", "-shortest"});
    player.setDecodeHook([hook = std::move(hook)](const std::string&, const MediaTime& t) { hook(t); });
    player.setVideoOutput([this](const VideoFrame& f) {
      std::lock_guard lock(mutex);
      shown.push_back({f.time.seconds(), testing::frameNumberOf(f), player.droppedFrameCount()});
    });
    player.replaceCurrentItem(fileItem(path));
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return shown.size();
  }
  // From the entry `from` on, the frames of [begin, end) in seconds: each
  // follows on from the one before, and none was dropped meanwhile.
  void expectUnbroken(size_t from, double begin, double end) {
    std::lock_guard lock(mutex);
    const Shown* previous = nullptr;
    int seen = 0;
    for (size_t i = from; i < shown.size(); ++i) {
      if (shown[i].time < begin - 1e-6 || shown[i].time >= end - 1e-6) continue;
      if (previous) {
        EXPECT_EQ(shown[i].number, (previous->number + 1) % 60) << "at " << shown[i].time;
        EXPECT_EQ(shown[i].droppedBy, previous->droppedBy) << "at " << shown[i].time;
      } else {
        EXPECT_EQ(shown[i].number, int(std::lround(begin * 60)) % 60);
      }
      previous = &shown[i];
      ++seen;
    }
    EXPECT_EQ(seen, int(std::lround((end - begin) * 60)));
  }
};

// A start whose first frame is slow to come (a decoder held up) waits for
// it: the clock stands and nothing new is shown until it is made; that one
// (the frame after the one on screen) shows as soon as it is made, the
// clock runs from it then, and the frames after it show in turn, none
// dropped.
TEST(Player, PlaybackStartsOnceItsFirstFrameIsMade) {
  std::atomic<bool> armed{false}, heldUp{false}, released{false};
  HeldUpPlayer held(1.0, [&](const MediaTime& t) {
    if (!armed.load() || t <= MediaTime::zero() || heldUp.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    released = true;
  });
  Player& player = held.player;
  ASSERT_TRUE(player.hasAudioOutput());
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  const size_t afterSeek = held.count();
  armed = true;
  player.play();
  int standing = 0;
  MediaTime firstRunning = MediaTime::invalid();
  size_t shownAsTheClockRan = 0;
  while (!firstRunning.isValid() && player.isPlaying()) {
    // The clock can only start on this thread, after the frame comes.
    const bool over = released.load();
    const MediaTime t = player.currentTime();
    if (!over) {
      EXPECT_EQ(t, MediaTime::zero());
      EXPECT_EQ(held.count(), afterSeek);
      ++standing;
    } else if (MediaTime::zero() < t) {
      firstRunning = t;
      shownAsTheClockRan = held.count();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  EXPECT_GT(standing, 0);
  // Only the first frame went on before the clock, which runs from it (the
  // sound with it): none of its interval is left out, none of the still's
  // played again.
  EXPECT_EQ(shownAsTheClockRan, afterSeek + 1);
  EXPECT_GE(firstRunning, MediaTime(1, 60));
  EXPECT_LT(firstRunning, MediaTime(6, 60));
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }, 5000));
  // The seek's frame stays on screen as playback starts (it is not shown
  // again), then the rest of the first fifth of a second follows on from
  // it, whole, as it was held up.
  held.expectUnbroken(afterSeek, 1.0 / 60, 0.2);
}

// Play on a still picture moves it as soon as the frame after it is made,
// and the clock runs from that frame at once: the frame after it is due an
// interval later, not once the rest of the first frames are made (one held
// up here, the clock running meanwhile). A pause then stands where the
// clock got to, and playback goes on from there.
TEST(Player, PlayOnAStillPictureRunsTheClockFromTheNextFrame) {
  std::atomic<bool> armed{false}, heldUp{false}, released{false};
  HeldUpPlayer held(1.0, [&](const MediaTime& t) {
    if (!armed.load() || t < MediaTime(2, 60) || heldUp.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    released = true;
  });
  Player& player = held.player;
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  const size_t afterSeek = held.count();
  armed = true;
  player.play();
  ASSERT_TRUE(runUntil([&] { return held.count() > afterSeek; }, 2000));
  {
    std::lock_guard lock(held.mutex);
    ASSERT_EQ(held.shown.size(), afterSeek + 1);
    EXPECT_EQ(held.shown.back().number, 1);
  }
  // Running while the next frame is still held up.
  ASSERT_TRUE(runUntil([&] { return MediaTime(1, 60) < player.currentTime(); }, 300));
  EXPECT_FALSE(released.load());
  player.pause();
  const MediaTime stood = player.currentTime();
  EXPECT_GT(stood, MediaTime(1, 60));
  runFor(50);
  EXPECT_EQ(player.currentTime(), stood);
  ASSERT_TRUE(runUntil([&] { return released.load(); }, 2000));
  player.play();
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }, 5000));
  EXPECT_EQ(player.currentTime(), held.player.currentItem()->duration());
}

// A decoder held up while playing, for less than the frames it decodes
// ahead last, costs no frame: what it decoded ahead and the frames waiting
// for their time carry the picture over.
TEST(Player, ADecoderHeldUpForLessThanItsReadAheadDropsNothing) {
  const MediaTime frame(1, 60);
  const int64_t readAheadNs = int64_t(Player::readAheadFramesFor(frame)) * 1'000'000'000 / 60;
  std::atomic<int> heldUp{0};
  HeldUpPlayer held(3.0, [&](const MediaTime& t) {
    // Twice, a second apart, once the frames have filled up.
    if (!(t >= MediaTime(1, 1) && heldUp.load() == 0) && !(t >= MediaTime(2, 1) && heldUp.load() == 1)) return;
    heldUp.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::nanoseconds(readAheadNs / 2));
  });
  Player& player = held.player;
  ASSERT_TRUE(player.hasAudioOutput());
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  const size_t afterSeek = held.count();
  player.play();
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }, 8000));
  EXPECT_EQ(heldUp.load(), 2);
  // From a little before each hold-up to well after the frames it held up.
  held.expectUnbroken(afterSeek, 0.5, 1.5);
  held.expectUnbroken(afterSeek, 1.5, 2.5);
}

// An output slower than a frame interval (a viewer converting large
// frames on a busy machine) holds up neither the frames nor the clock: the
// frames are handed over as they are due, the output takes them one at a
// time and in order (those it had no time for are dropped and counted),
// the last is shown, and a seek's frame has been through the output when
// the seek finishes.
TEST(Player, ASlowOutputHoldsUpNeitherTheFramesNorTheClock) {
  const double frameMs = 1000.0 / 60;
  std::atomic<bool> inCall{false}, overlapped{false};
  std::mutex mutex;
  std::vector<int> numbers;  // outlives the player, which calls it
  HeldUpPlayer held(1.0, [](const MediaTime&) {});
  Player& player = held.player;
  player.setVideoOutput([&](const VideoFrame& f) {
    if (inCall.exchange(true)) overlapped = true;
    {
      std::lock_guard lock(mutex);
      numbers.push_back(testing::frameNumberOf(f));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    inCall = false;
  });
  ASSERT_TRUE(player.hasAudioOutput());
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(numbers.size(), 1u);
  }
  player.play();
  LagWatch watch{player, MediaTime(1, 5)};
  ASSERT_TRUE(watch.until([&] { return !player.isPlaying(); }, 10000));
  runFor(200);
  EXPECT_FALSE(overlapped.load());
  // Due frames go on as they come: the picture never stands behind the
  // clock for the output's time (the bound allows one frame and a wake-up).
  EXPECT_LT(watch.worstStanding * 1000, 2 * frameMs);
  std::lock_guard lock(mutex);
  // The seek's frame, then playback from the frame after it.
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]) << "call " << i;
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 59);
  EXPECT_EQ(player.presentedFrameCount(), int64_t(numbers.size()));
  EXPECT_EQ(int64_t(numbers.size()) + player.droppedFrameCount(), 60);
  EXPECT_GT(player.droppedFrameCount(), 0);
}

// A pause keeps the frames made ahead of the picture, and playing again
// goes on with them: the picture follows on from the frame it stopped on
// (none shown twice, none dropped) and no frame is decoded a second time.
TEST(Player, PlayAfterAPauseGoesOnWithTheFramesMadeAhead) {
  std::mutex mutex;
  std::vector<MediaTime> decoded;
  HeldUpPlayer held(3.0, [&](const MediaTime& t) {
    std::lock_guard lock(mutex);
    decoded.push_back(t);
  });
  Player& player = held.player;
  ASSERT_TRUE(player.hasAudioOutput());
  ASSERT_TRUE(seekAndWait(player, MediaTime::zero()));
  const size_t afterSeek = held.count();
  for (int round = 0; round < 3; ++round) {
    player.play();
    runFor(300);
    player.pause();
    runFor(150);
    EXPECT_GT(player.readyFrameCount(), 0) << "kept over the pause";
  }
  // A pause that lasts lets them go.
  EXPECT_TRUE(runUntil([&] { return player.readyFrameCount() == 0; }, 4000));
  double last = 0;
  {
    std::lock_guard lock(held.mutex);
    ASSERT_GT(held.shown.size(), afterSeek + 10);
    last = held.shown.back().time;
  }
  held.expectUnbroken(afterSeek, 1.0 / 60, last + 1.0 / 60);
  std::lock_guard lock(mutex);
  std::vector<MediaTime> sorted = decoded;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// What parec recorded: the tone's frequency and how long it sounded.
struct Recorded {
  double seconds = 0;
  double frequency = 0;
};

Recorded analyse(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> samples;
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
  // The tone is where 5 ms windows carry energy; its pitch is counted in
  // the windows at full level only (not where it starts or breaks off).
  const size_t window = 240;
  std::vector<double> level;
  for (size_t w = 0; w + window <= samples.size(); w += window) {
    double energy = 0;
    for (size_t i = w; i < w + window; ++i) energy += double(samples[i]) * samples[i];
    level.push_back(std::sqrt(energy / window));
  }
  const double peak = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
  size_t first = samples.size(), last = 0, full = 0;
  int crossings = 0;
  for (size_t k = 0; k < level.size(); ++k) {
    if (level[k] <= 1000) continue;
    const size_t w = k * window;
    first = std::min(first, w);
    last = w + window;
    if (level[k] < 0.9 * peak) continue;
    full += window;
    for (size_t i = std::max<size_t>(w, 1); i < w + window; ++i)
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  Recorded r;
  if (first >= last || full == 0) return r;
  r.seconds = double(last - first) / 48000.0;
  r.frequency = crossings / 2.0 / (double(full) / 48000.0);
  return r;
}

TEST(Player, SoundReachesTheSinkAndStopsWithThePause) {
  TempDir dir;
  const std::string tone = makeMedia(dir, "tone.wav",
                                     {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                                      "-t", "4", "-c:a", "pcm_s16le"});
  Player player;
  ASSERT_TRUE(player.hasAudioOutput());
  player.replaceCurrentItem(fileItem(tone));
  const std::string recording = dir.file("monitor.raw");
  gPulse->startRecording(recording);
  runFor(400);
  player.play();
  ASSERT_TRUE(runUntil([&] { return player.currentTime() >= MediaTime(1, 1); }, 5000));
  player.pause();
  const double played = player.currentTime().seconds();
  runFor(500);
  gPulse->stopRecording();
  const Recorded r = analyse(recording);
  EXPECT_NEAR(r.frequency, 1000, 10);
  // Tone after the pause: what sounded beyond what the clock had played.
  EXPECT_LE(r.seconds - played, 0.1);
  // The null sink renders ahead of time in bursts and its monitor does not
  // keep all of them: the recording proves the tone sounded, not how long.
  EXPECT_GE(r.seconds, 0.1);
}

TEST(Player, ClosingLeavesNoThreadBehind) {
  TempDir dir;
  const std::string path = makeNumberedFrames(dir, "numbered.mp4", 60);
  {  // the audio system's own threads start with the first sound of the process
    Player warm;
    warm.replaceCurrentItem(fileItem(path));
    warm.play();
    runFor(200);
  }
  runFor(50);
  const int before = testing::threadCount();
  {
    Player player;
    player.replaceCurrentItem(fileItem(path));
    player.play();
    runFor(300);
    EXPECT_TRUE(player.isPlaying());
  }
  runFor(50);
  EXPECT_EQ(testing::threadCount(), before);
}

}  // namespace
}  // namespace tremvalo

int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-player-test";
  std::unique_ptr<tremvalo::testing::TempDir> root;
  const int result = tremvalo::testsupport::runIsolated<QCoreApplication>(argc, argv, isolation, [&] {
    // Up before the first audio call of the process.
    root = std::make_unique<tremvalo::testing::TempDir>();
    tremvalo::gPulse = std::make_unique<tremvalo::testsupport::PulseServer>(root->path);
    tremvalo::gPulse->exportAddress();
  });
  tremvalo::gPulse.reset();
  return result;
}
