// One clip: the live gesture, its commit from the pre-gesture snapshot,
// and its revert.
#include "session/editor/TransactionFixture.h"

namespace tremvalo::test {
namespace {

// Checks the edits of a single clip against the fixture's counters. A live change writes to the
// clip at once and keeps its first value in dragBefore. A commit measures the result against that
// kept value, drops it and records at most one undo step. A revert writes the kept value back and
// records nothing. Live changes are called directly, while commits and reverts go through
// command(), whose event turn closes the undo step before stepsDone() is read.
TEST_F(TransactionTest, CommitWritesRecordsAndRefreshesByItsThreeValues) {
  // The live value (if any) and the committed one, against opacity 1.
  struct Row {
    const char* what;
    // Empty means no gesture, so the commit finds no snapshot and compares with the clip as it
    // stands.
    std::optional<double> live;
    double committed;
    // False only when the value before, the live value and the committed one all agree. With 1.0,
    // then 0.5 live, then 0.5 committed, the clip already holds the value, yet the commit still
    // writes and rebuilds because the gesture started from 1.0.
    bool written;
    // Depends on the snapshot and not on the live value: 0.5 live and 1.0 committed must be
    // written, but ends where the gesture began, so there is nothing to undo.
    bool recorded;
  };
  const std::vector<Row> rows = {
      {"unchanged, no gesture", std::nullopt, 1.0, false, false},
      {"gesture back where it started", 1.0, 1.0, false, false},
      {"end of a live gesture", 0.5, 0.5, true, true},
      {"gesture put back to its snapshot", 0.5, 1.0, true, false},
      {"plain change", std::nullopt, 0.3, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.live) vm().applyClipProperty("v1", false, [&](Clip& c) { c.opacity = *row.live; });
    // Read after the live change, which raises the revision itself, so that the differences below
    // belong to the commit alone.
    const int64_t rev = revision();
    const int steps = stepsDone(), rebuilds = engine().rebuilds;
    command([&] { vm().commitClipProperty("v1", [&](Clip& c) { c.opacity = row.committed; }); });
    EXPECT_EQ(revision() - rev, row.written ? 1 : 0);
    EXPECT_EQ(stepsDone() - steps, row.recorded ? 1 : 0);
    EXPECT_EQ(engine().rebuilds - rebuilds, row.written ? 1 : 0);
    EXPECT_EQ(clip("v1").opacity, row.committed);
    // Even a commit that writes nothing ends the gesture and drops its snapshot.
    EXPECT_TRUE(vm().dragBefore().empty());
    if (row.recorded) {
      // The undo also brings opacity back to 1.0, the value the next row starts from.
      ASSERT_TRUE(undo().undo());
      EXPECT_EQ(clip("v1").opacity, 1.0);
    }
  }
}

TEST_F(TransactionTest, CommitOfAnUnknownIdChangesNothingAndKeepsItsSnapshot) {
  vm().applyClipProperty("b1", false, [](Clip& c) { c.opacity = 0.5; });  // not on the active timeline
  vm().activateTimeline("B");
  // With B active the same call does find b1 and keeps a snapshot, which the switch back to A must
  // clear before the next assertion.
  vm().applyClipProperty("b1", false, [](Clip& c) { c.opacity = 0.5; });
  vm().activateTimeline("A");
  ASSERT_TRUE(vm().dragBefore().empty());

  vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.5; });
  // v1 leaves the active timeline without undo; its snapshot stays.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].id = "renamed"; });
  // Taken after the rename, so the comparison sees only what the commit does.
  const std::string before = json();
  const int64_t rev = revision();
  bool ran = false;
  command([&] { vm().commitClipProperty("v1", [&](Clip&) { ran = true; }); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(json(), before);
  EXPECT_EQ(revision(), rev);
  // The commit leaves the snapshot of a clip it can't find, unlike a revert, which drops it.
  EXPECT_TRUE(vm().dragBefore().contains("v1"));
  EXPECT_EQ(stepsDone(), 0);
}

TEST_F(TransactionTest, CommitAtAFoundLocationWritesOnlyTheNamedClip) {
  // v1 lies at {0, 0}; the others point elsewhere or nowhere and must not
  // be trusted.
  struct Row {
    const char* what;
    // The location is only a hint that has to be checked against the id. {0, 1} is where v2 lies,
    // so a commit that used it unchecked would write 0.25 into v2.
    ClipLocation at;
  };
  const std::vector<Row> rows = {
      {"where it lies", {0, 0}},
      {"at another clip", {0, 1}},
      {"past the clips of the track", {0, 7}},
      {"past the tracks", {9, 0}},
      {"negative", {-1, -1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A full copy, compared after the commit to show that a wrong hint didn't touch the neighbour.
    const Clip v2 = clip("v2");
    vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.5; });
    const int64_t rev = revision();
    const int steps = stepsDone(), rebuilds = engine().rebuilds;
    command([&] { vm().commitClipProperty("v1", row.at, [](Clip& c) { c.opacity = 0.25; }); });
    // A wrong hint costs no extra write: the commit finds v1 by its id and raises the revision
    // once, as with the right one.
    EXPECT_EQ(revision() - rev, 1);
    EXPECT_EQ(stepsDone() - steps, 1);
    EXPECT_EQ(undoName(), "Change Clip Property");
    EXPECT_EQ(engine().rebuilds - rebuilds, 1);
    EXPECT_EQ(clip("v1").opacity, 0.25);
    EXPECT_EQ(clip("v2"), v2);
    EXPECT_TRUE(vm().dragBefore().empty());
    // Undo puts v1 back to 1.0, so each row starts from the same clip.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(clip("v1").opacity, 1.0);  // from before the live change
  }
  // An id no clip has changes nothing, wherever it is said to lie.
  const std::string before = json();
  bool ran = false;
  // {0, 0} does hold a clip, v1, but under another id, so the callback must not run on it.
  command([&] { vm().commitClipProperty("gone", ClipLocation{0, 0}, [&](Clip&) { ran = true; }); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(json(), before);
}

TEST_F(TransactionTest, LiveDragThenCommitIsOneStepFromBeforeTheDrag) {
  const Clip original = clip("v1");
  const int64_t rev = revision();
  // Three live changes raise the revision three times, but only the first keeps a snapshot. The
  // later ones find v1 in dragBefore and leave its entry alone.
  for (int x : {1, 2, 3}) vm().applyClipProperty("v1", false, [x](Clip& c) { c.transform.centerX = 0.1 * x; });
  EXPECT_EQ(revision() - rev, 3);
  EXPECT_EQ(vm().dragBefore().at("v1"), original);
  // Written as 0.1 * 3 and not 0.3, because the two differ in floating point and the comparison is
  // exact.
  EXPECT_EQ(clip("v1").transform.centerX, 0.1 * 3);
  EXPECT_EQ(stepsDone(), 0);
  EXPECT_FALSE(undo().canUndo());

  // Commits the value the clip already shows. It still counts as a write, the fourth, because it
  // differs from the snapshot.
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.transform.centerX = 0.1 * 3; }); });
  EXPECT_EQ(revision() - rev, 4);
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(undoName(), "Change Clip Property");
  ASSERT_TRUE(undo().undo());
  // The whole clip is compared: undo goes back past all three live positions in one go.
  EXPECT_EQ(clip("v1"), original);
}

// With no live change each commit takes the clip's current value as the one before, so the second
// step goes from 0.5 to 0.2 and the two undo one at a time.
TEST_F(TransactionTest, TwoCommitsWithoutALiveChangeAreTwoSteps) {
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; }); });
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.2; }); });
  EXPECT_EQ(stepsDone(), 2);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("v1").opacity, 0.5);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("v1").opacity, 1);
}

TEST_F(TransactionTest, TextClipEditsRefreshOnlyThePicture) {
  // Playback is on so that a pause caused by any of the edits would show in the counter.
  vm().setIsPlaying(true);
  // Ten seconds keeps this rebuild pending for the whole test, so a text edit that cancelled it or
  // ran it early would be noticed at the end.
  vm().notifyTimelineChangedDebounced(std::chrono::milliseconds(10000));
  const int rebuilds = engine().rebuilds, pauses = engine().pauses, refreshes = engine().refreshes;
  // Asks for a rebuild, but for a text clip the picture is refreshed at once instead.
  vm().applyClipProperty("t1", true, [](Clip& c) { c.textContent = "Hi"; });
  command([&] { vm().commitClipProperty("t1", [](Clip& c) { c.textContent = "Hey"; }); });
  vm().applyClipProperty("t1", false, [](Clip& c) { c.textContent = "Ho"; });
  command([&] { vm().revertClipProperty("t1"); });
  ASSERT_TRUE(undo().undo());
  // One refresh each for the live change, the commit, the second live change, the revert and the
  // undo.
  EXPECT_EQ(engine().refreshes - refreshes, 5);
  EXPECT_EQ(engine().rebuilds, rebuilds);
  EXPECT_EQ(engine().pauses, pauses);
  EXPECT_TRUE(vm().hasPendingRebuild());  // neither started nor cancelled
  // The commit recorded from the snapshot "Hello" to "Hey", and the revert of "Ho" went back to
  // "Hey" without a step, so a single undo reaches "Hello".
  EXPECT_EQ(clip("t1").textContent, "Hello");
}

TEST_F(TransactionTest, RevertPutsTheSnapshotBackWithoutAStep) {
  // No snapshot: nothing at all.
  const int64_t rev = revision();
  const int refreshes = engine().refreshes;
  command([&] { vm().revertClipProperty("v1"); });
  EXPECT_EQ(revision(), rev);
  EXPECT_EQ(engine().refreshes, refreshes);

  // A snapshot equal to the clip is still written.
  vm().applyClipProperty("v1", false, [](Clip&) {});
  command([&] { vm().revertClipProperty("v1"); });
  // One for the empty live change and one for the revert. A commit in the same place would have
  // written nothing.
  EXPECT_EQ(revision(), rev + 2);

  const Clip original = clip("v2");
  vm().applyClipProperty("v2", false, [](Clip& c) { c.fadeInFrames = 10; });
  const int rebuilds = engine().rebuilds;
  command([&] { vm().revertClipProperty("v2"); });
  EXPECT_EQ(clip("v2"), original);
  // A revert of a video clip rebuilds the preview at once, even though the live change asked only
  // for a refresh.
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  EXPECT_TRUE(vm().dragBefore().empty());
  EXPECT_EQ(stepsDone(), 0);

  // The clip left the active timeline: the snapshot is dropped, nothing written.
  vm().applyClipProperty("a2", false, [](Clip& c) { c.volume = 0; });
  // Track 2 is the audio track and a2 its last clip.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[2].clips.pop_back(); });
  const std::string before = json();
  command([&] { vm().revertClipProperty("a2"); });
  EXPECT_EQ(json(), before);
  // Kept snapshots would otherwise outlive their clip, since no later commit could find it to
  // clear them.
  EXPECT_TRUE(vm().dragBefore().empty());
}

TEST_F(TransactionTest, SwitchingTimelinesMidGesturePutsTheSnapshotsBack) {
  const std::string before = json();
  vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.1; });
  // Adds two snapshots to the one of v1, so the switch has three clips on two tracks to restore.
  vm().applyClipProperties({"v2", "a1"}, false, [](Clip& c) { c.opacity = 0.1; });
  vm().activateTimeline("B");
  EXPECT_TRUE(vm().dragBefore().empty());
  // json() covers both timelines, so this also shows that the switch left B as it was.
  EXPECT_EQ(json(), before);
}

TEST_F(TransactionTest, AnActiveIdNamingNoTimelineEditsTheFirstOne) {
  vm().setActiveTimelineId("missing");
  vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.5; });
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.4; }); });
  // Reads the first timeline directly, as the active id names none.
  EXPECT_EQ(vm().timelines()[0].tracks[0].clips[0].opacity, 0.4);
  // The fallback is only a lookup: neither the active id nor the list of open timelines is
  // corrected.
  EXPECT_EQ(vm().activeTimelineId(), "missing");
  EXPECT_EQ(vm().openTimelineIds(), std::vector<std::string>{"A"});
  vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.9; });
  command([&] { vm().revertClipProperty("v1"); });
  // Back to 0.4 and not 1.0: the commit cleared the first gesture's snapshot, so the change to 0.9
  // kept a new one holding the committed value.
  EXPECT_EQ(vm().timelines()[0].tracks[0].clips[0].opacity, 0.4);
}

TEST_F(TransactionTest, LiveChangesKeepTheFirstSnapshotAndNeverRecord) {
  // An id not in the active timeline touches nothing.
  const std::string before = json();
  const int64_t rev = revision();
  vm().applyClipProperty("nope", true, [](Clip& c) { c.opacity = 0; });
  EXPECT_EQ(json(), before);
  EXPECT_EQ(revision(), rev);
  EXPECT_TRUE(vm().dragBefore().empty());
  // The engine's counters start at zero for each test, so absolute counts serve here.
  EXPECT_EQ(engine().refreshes, 0);

  // A change that changes nothing still writes, refreshes and keeps a snapshot.
  vm().applyClipProperty("v1", false, [](Clip&) {});
  EXPECT_EQ(revision(), rev + 1);
  EXPECT_EQ(engine().refreshes, 1);
  EXPECT_EQ(vm().dragBefore().at("v1"), clip("v1"));

  // An old uncommitted snapshot survives a new gesture and becomes the
  // next commit's value before, whatever property it commits.
  const Clip original = clip("v1");
  vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.2; });
  vm().applyClipProperty("v1", false, [](Clip& c) { c.crop.left = 0.1; });
  EXPECT_EQ(vm().dragBefore().at("v1"), original);
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.volume = 0.5; }); });
  // The commit set only the volume, yet its step starts from the snapshot, so undo takes back
  // opacity 0.2, crop 0.1 and volume 0.5 together.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("v1"), original);
  EXPECT_EQ(stepsDone(), 1);
}

TEST_F(TransactionTest, LiveRebuildIsDeferredUntilTheChangesStop) {
  // Each call with rebuild true puts the rebuild off again and refreshes nothing meanwhile, so
  // three quick speed changes cost one rebuild.
  for (int i = 0; i < 3; ++i) vm().applyClipProperty("v1", true, [i](Clip& c) { c.speed = 1 + i; });
  EXPECT_EQ(engine().refreshes, 0);
  EXPECT_EQ(engine().rebuilds, 0);
  EXPECT_TRUE(vm().hasPendingRebuild());
  ASSERT_TRUE(spinUntil([&] { return !vm().hasPendingRebuild(); }));
  // Waits on after the first rebuild, so that a second one left over from the burst would be
  // counted.
  spin(200);
  EXPECT_EQ(engine().rebuilds, 1);

  // A commit before the deferred rebuild cancels it and rebuilds once itself.
  vm().applyClipProperty("v1", true, [](Clip& c) { c.speed = 4; });
  // The callback changes nothing itself. What the commit writes is the live speed, which differs
  // from the kept snapshot.
  command([&] { vm().commitClipProperty("v1", [](Clip&) {}); });
  EXPECT_FALSE(vm().hasPendingRebuild());
  // Time for the cancelled rebuild to run if it were still scheduled, which would make the count
  // three.
  spin(200);
  EXPECT_EQ(engine().rebuilds, 2);
}

TEST_F(TransactionTest, FadeKeepsBothFadesWithinTheClip) {
  struct Row {
    FadeEdge edge;
    int64_t frames;
    int64_t fadeIn;
    int64_t fadeOut;
  };
  // Each row starts from a clip of 100 frames with fades of 30 and 50. Fade-in comes first: it is
  // held to 0..100, then fade-out gets at most what is left. Right 90 is cut to 100 - 30 = 70,
  // while left 60 stays and pushes the fade-out from 50 down to 40.
  const std::vector<Row> rows = {
      {FadeEdge::right, 90, 30, 70},
      {FadeEdge::left, -5, 0, 50},
      {FadeEdge::left, 150, 100, 0},
      {FadeEdge::right, -1, 30, 0},
      {FadeEdge::left, 60, 60, 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frames);
    // Sets the starting fades without a snapshot or an undo step, so the live fade below is what
    // begins the gesture.
    vm().mutateActiveTimeline([](Timeline& t) {
      t.tracks[0].clips[0].fadeInFrames = 30;
      t.tracks[0].clips[0].fadeOutFrames = 50;
    });
    vm().applyFade("v1", row.edge, row.frames);
    EXPECT_EQ(clip("v1").fadeInFrames, row.fadeIn);
    EXPECT_EQ(clip("v1").fadeOutFrames, row.fadeOut);
    checkAll();
    // Drops the row's snapshot as well. If it stayed, the next row's gesture would not take one of
    // its own.
    command([&] { vm().revertClipProperty("v1"); });
  }
  EXPECT_EQ(clip("v1").fadeInFrames, 30);
  command([&] { vm().commitFade("v1", FadeEdge::left, 10); });
  // The step is named after the edge: left is the fade-in.
  EXPECT_EQ(undoName(), "Change Fade In");
  EXPECT_EQ(clip("v1").fadeInFrames, 10);
}

TEST_F(TransactionTest, TextStyleChangesStartFromTheDefaultStyle) {
  ASSERT_FALSE(clip("t1").textStyle);
  const Transform box = clip("t1").transform;
  std::optional<TextStyle> seen;
  vm().applyTextStyle("t1", false, [&](TextStyle& s) {
    seen = s;
    s.fontSize = 40;
  });
  // The clip has no style of its own, so the callback is handed a default one to change.
  EXPECT_EQ(seen, TextStyle{});
  ASSERT_TRUE(clip("t1").textStyle);
  EXPECT_EQ(clip("t1").textStyle->fontSize, 40);
  EXPECT_EQ(clip("t1").transform, box);  // no fitting asked

  command([&] { vm().commitTextStyle("t1", false, [](TextStyle& s) { s.isItalic = true; }); });
  // The snapshot is from before the live font size, so this one undo removes the whole style and
  // not just the italics.
  ASSERT_TRUE(undo().undo());
  EXPECT_FALSE(clip("t1").textStyle);
}

}  // namespace
}  // namespace tremvalo::test
