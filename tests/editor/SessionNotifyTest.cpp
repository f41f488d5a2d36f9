// Handing edits to the preview engine, the deferred rebuild and the
// transport.
#include <QElapsedTimer>

#include "SessionFixture.h"

using namespace std::chrono_literals;

namespace tremvalo::testing {
namespace {

// Undo registration being off marks a call made inside a larger edit, which is expected to notify
// once itself; such a call does nothing at all. Without an undo manager there is no such mark and
// the call runs in full.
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
    // A new session for each row keeps engine calls and pending rebuilds from leaking into the
    // next.
    makeSession();
    FakeVideoEngine& e = attachEngine();
    if (c.withUndo) attachUndo();
    vm->setIsPlaying(c.playing);
    // Leaves a deferred rebuild pending, so that the last check can tell a call that cancels it
    // from one that doesn't. Scheduling neither pauses nor calls the engine, as the silent row
    // shows with its empty call list.
    vm->notifyTimelineChangedDebounced();
    if (c.registrationOff) undo.disableUndoRegistration();
    // The counter is compared with its value here, so runs before the call under test don't count.
    const int denoiseBefore = audio->denoiseRuns;
    vm->notifyTimelineChanged(c.refreshVisuals);
    if (c.registrationOff) undo.enableUndoRegistration();
    EXPECT_EQ(e.calls, c.calls);
    EXPECT_EQ(vm->isPlaying(), c.playingAfter);
    EXPECT_EQ(audio->denoiseRuns - denoiseBefore, c.registrationOff ? 0 : 1);
    // A silent call leaves the deferred rebuild alone; any other cancels it.
    EXPECT_EQ(vm->hasPendingRebuild(), c.registrationOff);
  }
}

// Pausing belongs to the engine rebuild, so with no engine playback stays on. The denoise pass
// does not depend on the engine and still runs once.
TEST_F(SessionTest, NotifyWithoutAnEngineChangesNoPlaybackState) {
  vm->setIsPlaying(true);
  vm->notifyTimelineChanged(true);
  EXPECT_TRUE(vm->isPlaying());
  EXPECT_EQ(audio->denoiseRuns, 1);
}

// Each call restarts the 0.12 s wait. Were the first timer left running, it would fire about 20 ms
// after the third call, since that comes 100 ms in, and the elapsed check would fail.
TEST_F(SessionTest, DebouncedCallsRebuildOnceAfterTheLastOne) {
  FakeVideoEngine& e = attachEngine();
  vm->setIsPlaying(true);
  QElapsedTimer sinceLast;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) QTest::qWait(50);
    vm->notifyTimelineChangedDebounced();
    sinceLast.start();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return e.count("rebuild") > 0; }, 2000));
  EXPECT_GE(sinceLast.elapsed(), 115);  // timer slack below the 0.12 s
  // Longer than the delay, so a second rebuild left over from an earlier call would show in the
  // list.
  QTest::qWait(200);
  EXPECT_EQ(e.calls, (std::vector<std::string>{"pause", "rebuild"}));
  EXPECT_FALSE(vm->hasPendingRebuild());
  EXPECT_EQ(audio->denoiseRuns, 0);  // the deferred path bakes nothing
}

TEST_F(SessionTest, ACommitBeforeTheDeferredRebuildCancelsIt) {
  FakeVideoEngine& e = attachEngine();
  vm->notifyTimelineChangedDebounced();
  // 50 ms is still inside the 0.12 s delay; the 250 ms after the commit is well past it, so an
  // uncancelled timer would add a second rebuild.
  QTest::qWait(50);
  vm->notifyTimelineChanged(false);
  QTest::qWait(250);
  EXPECT_EQ(e.calls, std::vector<std::string>{"rebuild"});
}

// Frames are clamped to 0 through the length, end included: 10000 on a 300-frame timeline gives
// 300, one past the last frame of the clip. With no clips the one position is 0.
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
    // The engine is handed the clamped frame, not the one asked for.
    EXPECT_EQ(e.seeks[0].first, c.expected);
  }
}

// An interactive seek updates the playhead state and emits no currentFrameChanged, which spares
// listeners during a drag.
TEST_F(SessionTest, InteractiveSeeksMoveOnlyThePlayheadMirror) {
  load(*vm, {timelineNamed("T", "T", {track(ClipType::video, {clip("a", 0, 300)})})});
  QSignalSpy frameSpy(vm.get(), &EditorViewModel::currentFrameChanged);
  vm->seekToFrame(50, PreviewSeekMode::interactive);
  EXPECT_EQ(vm->playheadState().timelineFrame(), 50);
  EXPECT_EQ(vm->currentFrame(), 0);
  EXPECT_EQ(frameSpy.count(), 0);
  // The same frame again, on purpose: the playhead is already at 50, yet an exact seek must still
  // bring currentFrame up to it.
  vm->seekToFrame(50, PreviewSeekMode::exact);
  EXPECT_EQ(vm->currentFrame(), 50);
}

// With no engine the view model sets the playing flag itself; once one is attached, each transport
// call is passed on to it exactly once.
TEST_F(SessionTest, TransportWithoutAnEngineSetsIsPlaying) {
  vm->togglePlayback();
  EXPECT_TRUE(vm->isPlaying());
  vm->togglePlayback();
  EXPECT_FALSE(vm->isPlaying());
  vm->resumePlayback();
  EXPECT_TRUE(vm->isPlaying());
  vm->pause();
  EXPECT_FALSE(vm->isPlaying());

  FakeVideoEngine& e = attachEngine();
  vm->togglePlayback();
  vm->resumePlayback();
  vm->pause();
  EXPECT_EQ(e.calls, (std::vector<std::string>{"toggle", "resume", "pause"}));
}

}  // namespace
}  // namespace tremvalo::testing
