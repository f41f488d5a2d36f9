// Handing edits to the preview engine, the deferred rebuild and the
// transport.
#include <functional>
#include <set>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "SessionFixture.h"
#include "core/models/Effect.h"
#include "core/platform/cache/DiskCache.h"

using namespace std::chrono_literals;

namespace tremvalo::testing {
namespace {

// A denoised clip whose medium is on disk once armed: a notify that runs
// in full starts its bake (which, without a model, then fails in the
// background).
class BakeOnNotify {
 public:
  // Holds the session by reference, so it has to be created after makeSession() and not used past
  // the next one. Loading replaces the session's timelines with a single track holding clip "c",
  // whose media "voice" cannot be resolved until arm().
  explicit BakeOnNotify(EditorViewModel& vm) : vm_(vm) {
    DiskCache::setRootDirectory(dir_.filePath("cache").toStdString());
    Clip c = clip("c", 0, 30, "voice");
    c.mediaType = c.sourceClipType = ClipType::audio;
    c.effects = std::vector<Effect>{Effect::make("audio.denoise", {{"amount", 0.6}})};
    load(vm, {timelineNamed("T", "Main", {track(ClipType::audio, {c})})});
  }
  // The medium becomes findable; nothing has started yet.
  void arm() {
    QFile f(dir_.filePath("voice.wav"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    MediaManifest manifest;
    MediaManifestEntry e;
    e.id = "voice";
    e.name = "voice";
    e.source = MediaSource::external(dir_.filePath("voice.wav").toStdString());
    manifest.entries.push_back(e);
    // The manifest is captured by value, so the resolver keeps working after arm() returns.
    vm_.setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
    // Both sets are emptied so that started() reports only bakes begun after arming.
    vm_.setDenoiseInFlight({});
    vm_.setDenoiseFailed({});
  }
  // A bake can fail before the test looks, which moves its key from one set to the other; either
  // one proves that it started.
  bool started() const { return !vm_.denoiseInFlight().empty() || !vm_.denoiseFailed().empty(); }

 private:
  EditorViewModel& vm_;
  QTemporaryDir dir_;
};

// Each row queues a deferred rebuild, then notifies directly, and checks the engine calls,
// playback state, bake and pending rebuild together. In the playing row the engine's pause sets
// isPlaying to false, hence playingAfter is false; with registration off nothing is called and it
// stays true.
TEST_F(SessionTest, NotifyRebuildsUnlessNestedInsideAnEdit) {
  struct Case {
    const char* name;
    bool withUndo;
    bool registrationOff;
    bool playing;
    bool refreshVisuals;
    std::vector<std::string> calls;
    bool playingAfter;
  };
  const std::vector<Case> cases = {
      {"plain", true, false, false, false, {"rebuild"}, false},
      {"with visuals", true, false, false, true, {"refreshVisuals", "rebuild"}, false},
      {"while playing: pause first", true, false, true, true, {"pause", "refreshVisuals", "rebuild"}, false},
      {"registration off: silent", true, true, true, true, {}, true},
      {"no undo manager runs in full", false, false, false, true, {"refreshVisuals", "rebuild"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    BakeOnNotify bake(*vm);
    FakeVideoEngine& e = attachEngine();
    if (c.withUndo) attachUndo();
    vm->setIsPlaying(c.playing);
    // Queued before registration is switched off, so that there is something to cancel. The row
    // never returns to the event loop, so the timer cannot fire and muddle the recorded calls.
    vm->notifyTimelineChangedDebounced();
    if (c.registrationOff) undo.disableUndoRegistration();
    bake.arm();
    vm->notifyTimelineChanged(c.refreshVisuals);
    // The undo manager is shared by all rows, so registration left off would silence the rows that
    // follow.
    if (c.registrationOff) undo.enableUndoRegistration();
    EXPECT_EQ(e.calls, c.calls);
    EXPECT_EQ(vm->isPlaying(), c.playingAfter);
    EXPECT_EQ(bake.started(), !c.registrationOff);
    // A silent call leaves the deferred rebuild alone; any other cancels it.
    EXPECT_EQ(vm->hasPendingRebuild(), c.registrationOff);
  }
}

// The bake does not depend on an engine, but pausing does: with none attached, isPlaying stays
// true.
TEST_F(SessionTest, NotifyWithoutAnEngineChangesNoPlaybackState) {
  BakeOnNotify bake(*vm);
  bake.arm();
  vm->setIsPlaying(true);
  vm->notifyTimelineChanged(true);
  EXPECT_TRUE(vm->isPlaying());
  EXPECT_TRUE(bake.started());
}

// The walk a notify runs is remembered between edits: a changed chain, and
// the chain its undo brings back, each start a bake of their own.
TEST_F(SessionTest, NotifyBakesTheChainAnEditOrItsUndoLeaves) {
  attachUndo();
  BakeOnNotify bake(*vm);
  bake.arm();
  // Waits for the previous bake to finish, clears both sets, runs the step and returns the keys it
  // started. Without the clearing, a key left by an earlier step would be counted again.
  const auto startedBy = [&](const std::function<void()>& step) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm->denoiseInFlight().empty(); }, 60000));
    vm->setDenoiseInFlight({});
    vm->setDenoiseFailed({});
    step();
    std::set<std::string> keys = vm->denoiseInFlight();
    // merge() moves nodes out of its source, so it is given a copy of the failed set.
    keys.merge(std::set<std::string>(vm->denoiseFailed()));
    return keys;
  };
  using Keys = std::set<std::string>;
  // Keys combine the media reference, not the clip id, with the amount in percent: 0.6 on "voice"
  // gives "voice|dn60". The edit to 0.3 gives dn30, undo returns to dn60 and redo to dn30.
  EXPECT_EQ(startedBy([&] { vm->notifyTimelineChanged(false); }), Keys{"voice|dn60"});
  EXPECT_EQ(startedBy([&] { vm->setDenoise({"c"}, true, 0.3, "Denoise"); }), Keys{"voice|dn30"});
  EXPECT_EQ(startedBy([&] { undoStep(); }), Keys{"voice|dn60"});
  EXPECT_EQ(startedBy([&] { redoStep(); }), Keys{"voice|dn30"});
}

TEST_F(SessionTest, DebouncedCallsRebuildOnceAfterTheLastOne) {
  BakeOnNotify bake(*vm);
  bake.arm();
  FakeVideoEngine& e = attachEngine();
  vm->setIsPlaying(true);
  QElapsedTimer sinceLast;
  // Calls fall at about 0, 50 and 100 ms. If they did not restart the delay, the rebuild would
  // come at 120 ms, only some 20 ms after the last call, and fail the 115 ms check below.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) QTest::qWait(50);
    vm->notifyTimelineChangedDebounced();
    sinceLast.start();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return e.count("rebuild") > 0; }, 10000));
  EXPECT_GE(sinceLast.elapsed(), 115);  // timer slack below the 0.12 s
  // Longer than the delay, so a second rebuild would have shown up by now.
  QTest::qWait(200);
  EXPECT_EQ(e.calls, (std::vector<std::string>{"pause", "rebuild"}));
  EXPECT_FALSE(vm->hasPendingRebuild());
  EXPECT_FALSE(bake.started());  // the deferred path bakes nothing
}

TEST_F(SessionTest, ACommitBeforeTheDeferredRebuildCancelsIt) {
  FakeVideoEngine& e = attachEngine();
  vm->notifyTimelineChangedDebounced();
  // Well inside the 0.12 s delay, so the rebuild is still pending when the commit arrives. The 250
  // ms wait afterwards passes the moment it would have fired.
  QTest::qWait(50);
  vm->notifyTimelineChanged(false);
  QTest::qWait(250);
  EXPECT_EQ(e.calls, std::vector<std::string>{"rebuild"});
}

// The upper bound is inclusive: with 300 frames, 10000 becomes 300, not 299. With no clips the
// range shrinks to 0, so 50 becomes 0. The engine must receive the clamped frame too, and exactly
// once.
TEST_F(SessionTest, SeeksLandInsideTheTimeline) {
  struct Case {
    const char* name;
    int64_t length;  // 0: no clips
    int64_t frame;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {"before the start", 300, -5, 0},
      {"past the end lands on the end", 300, 10000, 300},
      {"inside", 300, 120, 120},
      {"no clips", 0, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    FakeVideoEngine& e = attachEngine();
    std::vector<Track> tracks;
    if (c.length > 0) tracks.push_back(track(ClipType::video, {clip("a", 0, c.length)}));
    load(*vm, {timelineNamed("T", "T", tracks)});
    vm->seekToFrame(c.frame, PreviewSeekMode::exact);
    EXPECT_EQ(vm->currentFrame(), c.expected);
    EXPECT_EQ(vm->playheadState().timelineFrame(), c.expected);
    ASSERT_EQ(e.seeks.size(), 1u);
    EXPECT_EQ(e.seeks[0].first, c.expected);
  }
}

TEST_F(SessionTest, InteractiveSeeksMoveOnlyThePlayheadMirror) {
  load(*vm, {timelineNamed("T", "T", {track(ClipType::video, {clip("a", 0, 300)})})});
  QSignalSpy frameSpy(vm.get(), &EditorViewModel::currentFrameChanged);
  vm->seekToFrame(50, PreviewSeekMode::interactive);
  EXPECT_EQ(vm->playheadState().timelineFrame(), 50);
  EXPECT_EQ(vm->currentFrame(), 0);
  EXPECT_EQ(frameSpy.count(), 0);
  // Same frame as the interactive seek: a playhead already at 50 must not stop the exact seek from
  // updating currentFrame.
  vm->seekToFrame(50, PreviewSeekMode::exact);
  EXPECT_EQ(vm->currentFrame(), 50);
}

TEST_F(SessionTest, TransportWithoutAnEngineSetsIsPlaying) {
  vm->togglePlayback();
  EXPECT_TRUE(vm->isPlaying());
  vm->togglePlayback();
  EXPECT_FALSE(vm->isPlaying());
  vm->resumePlayback();
  EXPECT_TRUE(vm->isPlaying());
  vm->pause();
  EXPECT_FALSE(vm->isPlaying());

  // Once an engine is attached, each command is passed to it exactly once.
  FakeVideoEngine& e = attachEngine();
  vm->togglePlayback();
  vm->resumePlayback();
  vm->pause();
  EXPECT_EQ(e.calls, (std::vector<std::string>{"toggle", "resume", "pause"}));
}

}  // namespace
}  // namespace tremvalo::testing
