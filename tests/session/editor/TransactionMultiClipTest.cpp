// Several clips at once: the multi-clip commit and live application, and
// the clip-set mutation.
#include "session/editor/TransactionFixture.h"

namespace tremvalo::test {
namespace {

// Checks edits of several clips made in one call: commits, live changes, the named mutation, and
// the text style and position edits built on the same pattern. Ids that aren't on the active
// timeline are skipped. The revision rises once for each clip written, while the preview is told
// once for the whole call and the undo manager gets one step. A commit leaves out clips that end
// where they started, but the mutation records every clip it matches. Counts are taken as
// differences wherever earlier calls have already moved them.
TEST_F(TransactionTest, MultiClipCallsThatFindNothingDoNothing) {
  struct Row {
    const char* what;
    std::function<void(EditorViewModel&)> call;
  };
  // Differs from the clips' opacity of 1, so a callback that reached a clip by mistake would show
  // in the JSON.
  auto setOpacity = [](Clip& c) { c.opacity = 0.5; };
  const std::vector<Row> rows = {
      {"commit of no ids", [&](EditorViewModel& vm) { vm.commitClipProperties({}, setOpacity); }},
      {"commit of unknown ids", [&](EditorViewModel& vm) { vm.commitClipProperties({"x", "b1"}, setOpacity); }},
      {"commit changing nothing", [](EditorViewModel& vm) { vm.commitClipProperties({"v1", "t1"}, [](Clip&) {}); }},
      {"live of no ids", [&](EditorViewModel& vm) { vm.applyClipProperties({}, true, setOpacity); }},
      {"live of unknown ids", [&](EditorViewModel& vm) { vm.applyClipProperties({"x", "b1"}, false, setOpacity); }},
      {"mutation of no ids", [&](EditorViewModel& vm) { vm.mutateClips({}, "Link", setOpacity); }},
      {"mutation of another timeline's clip", [&](EditorViewModel& vm) { vm.mutateClips({"b1"}, "Link", setOpacity); }},
  };
  // The rows share one session and leave it untouched, so the zero counts below hold for each of
  // them in turn.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = json();
    const int64_t rev = revision();
    row.call(vm());
    EXPECT_EQ(json(), before);
    EXPECT_EQ(revision(), rev);
    EXPECT_TRUE(vm().dragBefore().empty());
    EXPECT_EQ(engine().refreshes + engine().rebuilds, 0);
    EXPECT_FALSE(vm().hasPendingRebuild());
    EXPECT_EQ(stepsDone(), 0);
  }
}

TEST_F(TransactionTest, SliderOverThreeClipsCommitsAsOneStep) {
  const std::string before = json();
  const std::vector<std::string> ids = {"a1", "v2", "v1"};
  // Two slider positions. The snapshots come from the first, so undo goes back to before 0.8.
  for (double o : {0.8, 0.6}) vm().applyClipProperties(ids, false, [o](Clip& c) { c.opacity = o; });
  const int64_t rev = revision();
  command([&] { vm().commitClipProperties(ids, [](Clip& c) { c.opacity = 0.6; }); });
  // One for each clip, although all three already show 0.6 from the live change.
  EXPECT_EQ(revision() - rev, 3);
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(undoName(), "Change Clip Property");
  EXPECT_TRUE(vm().dragBefore().empty());
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(json(), before);
  checkAll();
}

TEST_F(TransactionTest, ACommitTellsDragBeforeObserversOfEveryClipItFinds) {
  // v1 has a kept value, v2 none, the third id is not on the timeline.
  vm().applyClipProperty("v1", false, [](Clip& c) { c.opacity = 0.3; });
  int told = 0;
  // Connected after the live change, which alters dragBefore itself, so only the commit is
  // counted.
  QObject::connect(&vm(), &EditorViewModel::dragBeforeChanged, [&] { ++told; });
  command([&] { vm().commitClipProperties({"v1", "v2", "ghost"}, [](Clip& c) { c.opacity = 0.5; }); });
  // One for v1 and one for v2, even though v2 had no entry to remove. The unknown id tells nobody.
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(vm().dragBefore().empty());
}

TEST_F(TransactionTest, MultiClipGestureEndingWhereItStartedLeavesNoStep) {
  vm().applyClipProperties({"v1", "v2"}, false, [](Clip& c) { c.opacity = 0.3; });
  const int64_t rev = revision();
  const int rebuilds = engine().rebuilds;
  command([&] { vm().commitClipProperties({"v1", "v2"}, [](Clip& c) { c.opacity = 1; }); });
  // Both clips are written back from 0.3 to 1, but each equals its snapshot, so the preview is
  // rebuilt and no step is left.
  EXPECT_EQ(revision() - rev, 2);
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  EXPECT_EQ(stepsDone(), 0);
  EXPECT_TRUE(vm().dragBefore().empty());
  EXPECT_EQ(clip("v1").opacity, 1);
}

TEST_F(TransactionTest, MultiClipRefreshesOncePerKindOfClip) {
  // Commits: text clips only refresh the picture, others notify once.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips.push_back(makeClip("t2", ClipType::text, 60, 30)); });
  struct Row {
    const char* what;
    std::vector<std::string> ids;
    // A mixed commit gives two: one for the text clips and one that comes with the rebuild for the
    // video.
    int refreshes;
    int rebuilds;
  };
  for (const Row& row : {Row{"texts and a video", {"t1", "v1", "t2"}, 2, 1}, Row{"texts only", {"t1", "t2"}, 1, 0}}) {
    SCOPED_TRACE(row.what);
    const int refreshes = engine().refreshes, rebuilds = engine().rebuilds, steps = stepsDone();
    // Subtracts instead of setting a value, so the text clips change again in the second row, from
    // 0.9 to 0.8.
    command([&] { vm().commitClipProperties(row.ids, [](Clip& c) { c.opacity -= 0.1; }); });
    EXPECT_EQ(engine().refreshes - refreshes, row.refreshes);
    EXPECT_EQ(engine().rebuilds - rebuilds, row.rebuilds);
    EXPECT_EQ(stepsDone() - steps, 1);
  }

  // Live: the picture at once for text clips and for rebuild false, the
  // deferred rebuild for other clips with rebuild true.
  struct LiveRow {
    const char* what;
    std::vector<std::string> ids;
    bool rebuild;
    int refreshes;
    // Whether a rebuild is left waiting. One clip that isn't text is enough when the call asks for
    // a rebuild.
    bool deferred;
  };
  const std::vector<LiveRow> live = {
      {"texts asking for a rebuild", {"t1", "t2"}, true, 1, false},
      {"a text and a video asking for a rebuild", {"t1", "v1"}, true, 1, true},
      {"videos without a rebuild", {"v1", "v2"}, false, 1, false},
  };
  for (const LiveRow& row : live) {
    SCOPED_TRACE(row.what);
    const int refreshes = engine().refreshes;
    vm().applyClipProperties(row.ids, row.rebuild, [](Clip& c) { c.opacity = 0.5; });
    EXPECT_EQ(engine().refreshes - refreshes, row.refreshes);
    EXPECT_EQ(vm().hasPendingRebuild(), row.deferred);
    // Without this the rebuild deferred by the second row would still be waiting when the third
    // expects none.
    command([&] { vm().commitClipProperties(row.ids, [](Clip&) {}); });  // cancels the deferred rebuild
  }
}

// Edits made one by one inside a named step (as an agent's tool makes
// them) reach the preview once, as the step closes, nested groups and all;
// the step undoes and redoes whole.
TEST_F(TransactionTest, EditsInsideOneNamedStepReachThePreviewOnceAsItCloses) {
  // Playback is on so that the pause that comes with the rebuild can be counted.
  vm().setIsPlaying(true);
  const std::string before = json();
  const int refreshes = engine().refreshes, rebuilds = engine().rebuilds, pauses = engine().pauses;
  undo().beginUndoGrouping();
  vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; });
  undo().beginUndoGrouping();
  vm().commitClipProperty("a1", [](Clip& c) { c.volume = 0.5; });
  // Closing the inner group must not reach the preview, because the outer step is still open.
  undo().endUndoGrouping();
  vm().commitClipProperty("v2", [](Clip& c) { c.speed = 2; });
  EXPECT_EQ(engine().rebuilds, rebuilds) << "rebuilt inside the step";
  EXPECT_EQ(engine().pauses, pauses);
  // Only here do the three commits reach the preview, as one rebuild, one refresh and one pause.
  undo().endUndoGrouping();
  undo().setActionName("Set Clip Properties (Agent)");
  EXPECT_EQ(engine().rebuilds - rebuilds, 1);
  EXPECT_EQ(engine().refreshes - refreshes, 1);
  EXPECT_EQ(engine().pauses - pauses, 1);
  const std::string after = json();
  // Taken after the step, so that the undo has to cause a rebuild of its own.
  const int rebuildsAfterStep = engine().rebuilds;
  EXPECT_EQ(clip("v1").opacity, 0.5);
  EXPECT_EQ(clip("a1").volume, 0.5);
  EXPECT_EQ(clip("v2").speed, 2);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(json(), before);
  EXPECT_GT(engine().rebuilds, rebuildsAfterStep) << "the undo reaches the preview too";
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(json(), after);
  // The name was given after the group had closed and still survives an undo and a redo.
  EXPECT_EQ(undoName(), "Set Clip Properties (Agent)");

  // A step of text edits alone still only redraws the picture.
  const int rebuildsBeforeTexts = engine().rebuilds;
  undo().beginUndoGrouping();
  vm().commitClipProperty("t1", [](Clip& c) { c.opacity = 0.25; });
  undo().endUndoGrouping();
  EXPECT_EQ(engine().rebuilds, rebuildsBeforeTexts);
}

TEST_F(TransactionTest, LiveIdListedTwiceRunsTwiceFromTheFirstSnapshot) {
  const Clip original = clip("v1");
  const int64_t rev = revision();
  // Nothing removes the duplicate: opacity goes from 1 to 0.5 to 0.25 with two writes, while the
  // snapshot stays the one from before the first.
  vm().applyClipProperties({"v1", "v1"}, false, [](Clip& c) { c.opacity /= 2; });
  EXPECT_EQ(clip("v1").opacity, 0.25);
  EXPECT_EQ(revision() - rev, 2);
  EXPECT_EQ(vm().dragBefore().at("v1"), original);
}

TEST_F(TransactionTest, TextStylesStartFromTheDefaultAndFitInTheSameStep) {
  command([&] { vm().commitTextStyles({"t1"}, false, [](TextStyle& s) { s.color = {1, 0, 0, 1}; }); });
  ASSERT_TRUE(clip("t1").textStyle);
  TextStyle expected;
  expected.color = {1, 0, 0, 1};
  // Every other field keeps its default, so the style the callback started from was a default one.
  EXPECT_EQ(*clip("t1").textStyle, expected);
  ASSERT_TRUE(undo().undo());
  EXPECT_FALSE(clip("t1").textStyle);

  // A bigger font and the box refitted to it undo together.
  const Clip before = clip("t1");
  command([&] { vm().commitTextStyles({"t1"}, true, [](TextStyle& s) { s.fontSize = 200; }); });
  const Clip after = clip("t1");
  EXPECT_GT(after.transform.height, 0);
  // The box is measured as a share of the canvas height, so even a font size of 200 leaves it
  // below 1.
  EXPECT_LT(after.transform.height, 1);
  EXPECT_NE(after.transform, before.transform);
  EXPECT_EQ(after.transform.centerX, before.transform.centerX);  // centred text keeps its centre
  // The colour and the font size. The refitted box belongs to the second step, and undos aren't
  // counted.
  EXPECT_EQ(stepsDone(), 2);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("t1"), before);

  // Live with fitting: a larger font gives a larger box.
  vm().applyTextStyles({"t1"}, true, [](TextStyle& s) { s.fontSize = 50; });
  const double small = clip("t1").transform.height;
  vm().applyTextStyles({"t1"}, true, [](TextStyle& s) { s.fontSize = 150; });
  EXPECT_GT(clip("t1").transform.height, small);
  // Clips that are not text are never fitted.
  const Transform videoBox = clip("v1").transform;
  // Asks for fitting as well, and the box of the video clip must still stay as it is.
  vm().applyTextStyles({"v1"}, true, [](TextStyle& s) { s.fontSize = 150; });
  EXPECT_EQ(clip("v1").transform, videoBox);
}

TEST_F(TransactionTest, FittingKeepsTheAlignedEdge) {
  struct Row {
    TextStyle::Alignment alignment;
    // The horizontal point of the box that fitting must not move. With centerX 0.3 and width 0.5
    // it is 0.05 for left, 0.3 for centre and 0.55 for right.
    double (*anchor)(const Transform&);
  };
  const std::vector<Row> rows = {
      {TextStyle::Alignment::left, [](const Transform& t) { return t.centerX - t.width / 2; }},
      {TextStyle::Alignment::center, [](const Transform& t) { return t.centerX; }},
      {TextStyle::Alignment::right, [](const Transform& t) { return t.centerX + t.width / 2; }},
  };
  for (const Row& row : rows) {
    Clip c = makeClip("x", ClipType::text, 0, 10);
    c.textStyle.emplace().alignment = row.alignment;
    // Rotated and flipped both ways, so the checks below can see that fitting clears all three.
    c.transform = {0.3, 0.6, 0.5, 0.5, 30, true, true};
    const Transform box = c.transform;
    ASSERT_TRUE(EditorViewModel::fitTextClipToContentIfNeeded(c, 1920, 1080));
    // Compared with a tolerance, because the edge is worked out again from a new centre and width.
    EXPECT_NEAR(row.anchor(c.transform), row.anchor(box), 1e-12);
    EXPECT_EQ(c.transform.centerY, box.centerY);
    EXPECT_EQ(c.transform.rotation, 0);
    EXPECT_FALSE(c.transform.flipHorizontal || c.transform.flipVertical);
    // Already fitted: nothing changes.
    EXPECT_FALSE(EditorViewModel::fitTextClipToContentIfNeeded(c, 1920, 1080));
    // A canvas without width is reported as no change.
    EXPECT_FALSE(EditorViewModel::fitTextClipToContentIfNeeded(c, 0, 1080));
  }
}

TEST_F(TransactionTest, PositionFieldsMoveTheBoxCornerOrAKeyframe) {
  vm().mutateActiveTimeline([](Timeline& t) {
    Clip& v1 = t.tracks[0].clips[0];
    // No position track, so a position sets the corner of the box: left 0.0 with width 0.4 puts
    // centerX at 0.2.
    v1.transform = {0.5, 0.5, 0.4, 0.2, 0, false, false};
    Clip& v2 = t.tracks[0].clips[1];
    // With a position track the same call sets a keyframe at the playhead and leaves the transform
    // to the track.
    v2.positionTrack = KeyframeTrack<AnimPair>{{{0, {0.1, 0.2}, Interpolation::linear}}};
  });
  vm().playheadState().setTimelineFrame(150);
  // The empty second value leaves the vertical position of each clip alone.
  vm().applyPositions({"v1", "v2"}, 0.0, std::nullopt);
  EXPECT_EQ(clip("v1").transform.centerX, 0.2);
  EXPECT_EQ(clip("v1").transform.centerY, 0.5);  // the top edge stays
  ASSERT_EQ(clip("v2").positionTrack->keyframes.size(), 2u);
  // Keyframes count from the start of their clip: the playhead at 150 less v2's start at 100 gives
  // 50.
  EXPECT_EQ(clip("v2").positionTrack->keyframes[1].frame, 50);
  // x is the new value. y is 0.2, which the only other keyframe gives at this frame.
  EXPECT_EQ(clip("v2").positionTrack->keyframes[1].value, (AnimPair{0.0, 0.2}));
  const std::string live = json();
  command([&] { vm().commitPositions({"v1", "v2"}, 0.0, std::nullopt); });
  // Committing the same position writes over the keyframe at 50 and adds no second one. The step
  // is still recorded, because the snapshots are from before the live change.
  EXPECT_EQ(json(), live);
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(undoName(), "Change Position");
}

TEST_F(TransactionTest, MutationVisitsClipsInTrackOrderAndRecordsEveryMatch) {
  std::vector<std::string> visited;
  const int64_t rev = revision();
  const int rebuilds = engine().rebuilds, refreshes = engine().refreshes;
  const std::string before = json();
  command([&] {
    // The ids are out of order on purpose, and b1 lies on the other timeline, so it is skipped.
    vm().mutateClips({"a2", "t1", "v2", "b1"}, "Unlink", [&](Clip& c) {
      visited.push_back(c.id);
      c.linkGroupId.reset();  // none had one: nothing changes
    });
  });
  // Track by track: v2 on the first, t1 on the second, a2 on the third.
  EXPECT_EQ(visited, (std::vector<std::string>{"v2", "t1", "a2"}));
  EXPECT_EQ(revision() - rev, 3);
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  EXPECT_EQ(engine().refreshes, refreshes + 1);
  // A step is recorded although no clip changed. A commit would have left none.
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(undoName(), "Unlink");
  EXPECT_EQ(json(), before);
}

TEST_F(TransactionTest, MutationThatRenamesAClipLeavesItOutOfTheRedo) {
  command([&] {
    // The step's records are kept under the ids the clips had when the mutation began.
    vm().mutateClips({"v1", "v2"}, "Rename", [](Clip& c) {
      c.opacity = 0.5;
      if (c.id == "v1") c.id = "v1-new";
    });
  });
  ASSERT_TRUE(undo().undo());
  // v1's record still names v1, which is gone: only v2 comes back.
  EXPECT_EQ(clip("v2").opacity, 1);
  // The undo finds no clip called v1, so the renamed clip keeps its new opacity.
  EXPECT_EQ(clip("v1-new").opacity, 0.5);
  // Redo covers what the undo put back, which is v2 alone.
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(clip("v2").opacity, 0.5);
}

}  // namespace
}  // namespace tremvalo::test
