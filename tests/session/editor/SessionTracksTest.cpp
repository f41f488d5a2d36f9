// Track insertion in its zone, removal, reordering, flags, lane height,
// pruning and labels.
#include "SessionFixture.h"

namespace tremvalo::testing {
namespace {

// Makes empty tracks with the ids k0, k1 and so on by position, so that an order of ids shows
// where each track went.
std::vector<Track> lanes(const std::vector<ClipType>& types) {
  std::vector<Track> list;
  for (size_t i = 0; i < types.size(); ++i) list.push_back(track(types[i], {}, "k" + std::to_string(i)));
  return list;
}

constexpr ClipType V = ClipType::video;
constexpr ClipType A = ClipType::audio;

TEST_F(SessionTest, InsertedTracksStayInTheirZone) {
  struct Case {
    const char* name;
    std::vector<ClipType> tracks;
    int64_t at;
    ClipType type;
    int64_t expected;
  };
  // Visual tracks come first and audio tracks after them. With two of each, the boundary is 2:
  // video may go to 0 through 2 and audio to 2 through 4, and a request outside its range moves to
  // the nearest end. Video asked for at 3 lands on 2, and so does audio asked for at 0.
  const std::vector<Case> cases = {
      {"video below the visual zone moves up", {V, V, A, A}, 3, V, 2},
      {"audio above the audio zone moves down", {V, V, A, A}, 0, A, 2},
      {"audio past the end clamps to the end", {V, V, A, A}, 99, A, 4},
      {"video past the end clamps to the zone", {V, V, A, A}, 99, V, 2},
      {"audio without an audio track goes to the bottom", {V, V}, 0, A, 2},
      {"first track of an empty timeline", {}, 5, V, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    attachUndo();
    load(*vm, {timelineNamed("T", "T", lanes(c.tracks))});
    // The returned index is where the track really went, which may differ from the request.
    // Callers must use it, as the next line does with the same number.
    EXPECT_EQ(vm->insertTrack(c.at, c.type), c.expected);
    const Track& inserted = vm->activeTimeline().tracks[c.expected];
    EXPECT_EQ(inserted.type, c.type);
    EXPECT_EQ(inserted.displayHeight, 50);
    EXPECT_TRUE(inserted.syncLocked);
    EXPECT_EQ(undo.undoActionName(), "Add Track");
    undoStep();
    EXPECT_EQ(vm->activeTimeline().tracks.size(), c.tracks.size());
  }
}

TEST_F(SessionTest, ATrackInsertedInsideAnotherSwapIsPartOfIt) {
  attachUndo();
  FakeVideoEngine& e = attachEngine();
  load(*vm, {timelineNamed("T", "T", lanes({V}))});
  // The two insertions would each register a step and rebuild the preview on their own. Inside the
  // swap they share one rebuild and one step with the outer name.
  vm->withTimelineSwap("Outer Edit", true, [&] {
    vm->insertTrack(0, ClipType::text);
    // Index 5 is past the end and is clamped, so the audio track lands below the visual ones.
    vm->insertTrack(5, ClipType::audio);
  });
  EXPECT_EQ(e.count("rebuild"), 1);
  EXPECT_EQ(undo.undoActionName(), "Outer Edit");
  undoStep();
  EXPECT_EQ(vm->activeTimeline().tracks.size(), 1u);
  // A single undo removed both tracks, and no inner step is left behind.
  EXPECT_FALSE(undo.canUndo());
}

TEST_F(SessionTest, RemovingTracksIsOneStepNamedByTheIdsAskedFor) {
  attachUndo();
  load(*vm, {timelineNamed("T", "T", lanes({V, V, A}))});
  // None of the ids exists, so nothing changes and no step is registered.
  vm->removeTracks({"nope"});
  EXPECT_FALSE(undo.canUndo());
  // Two ids are asked for and only k0 exists. One track goes, yet the step has the plural name
  // because the request is counted and not the result.
  vm->removeTracks({"k0", "nope"});
  EXPECT_EQ(trackIds(vm->activeTimeline()), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(undo.undoActionName(), "Remove Tracks");
  endTurn();
  vm->removeTracks({"k2"});
  EXPECT_EQ(undo.undoActionName(), "Remove Track");
}

TEST_F(SessionTest, DraggedTracksStayInTheirZoneAndCommitOneStep) {
  struct Case {
    const char* name;
    std::string id;
    int64_t to;
    std::vector<std::string> order;
  };
  // A target is clamped to the zone of the dragged track: k0 sent to 10 stops at index 1, the last
  // visual one, and k3 sent to 0 stops at index 2, the first audio one.
  const std::vector<Case> cases = {
      {"top video to 10 stops above audio", "k0", 10, {"k1", "k0", "k2", "k3"}},
      {"audio to 0 stops at the first audio index", "k3", 0, {"k0", "k1", "k3", "k2"}},
      {"unknown id", "zz", 0, {"k0", "k1", "k2", "k3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    attachUndo();
    load(*vm, {timelineNamed("T", "T", lanes({V, V, A, A}))});
    // A full copy from before the drag. The live moves register nothing, so this is the only
    // record that the commit can compare with and undo to.
    const Timeline before = vm->timeline();
    vm->reorderTrackLive(c.id, c.to);
    EXPECT_EQ(trackIds(vm->activeTimeline()), c.order);
    EXPECT_FALSE(undo.canUndo());  // live moves register nothing
    vm->commitTrackReorder(before);
    const bool moved = c.order != trackIds(before);
    EXPECT_EQ(undo.canUndo(), moved);
    // The row with the unknown id ends here, as it has no step to undo.
    if (!moved) continue;
    EXPECT_EQ(undo.undoActionName(), "Reorder Track");
    undoStep();
    EXPECT_EQ(trackIds(vm->activeTimeline()), trackIds(before));
  }
}

TEST_F(SessionTest, ADragEndingWhereItBeganLeavesNoStep) {
  attachUndo();
  load(*vm, {timelineNamed("T", "T", lanes({V, V, A}))});
  const Timeline before = vm->timeline();
  // The track moves away and back. The commit compares only the start with the end, so the moves
  // in between leave no trace.
  vm->reorderTrackLive("k0", 1);
  vm->reorderTrackLive("k0", 0);
  vm->commitTrackReorder(before);
  EXPECT_FALSE(undo.canUndo());
}

TEST_F(SessionTest, FlagSwitchesUndoAndRedoUnderOneName) {
  attachUndo();
  FakeVideoEngine& e = attachEngine();
  load(*vm, {timelineNamed("T", "T", lanes({V, A}))});
  // The member pointer selects the flag. The first name is for switching it on, the second for
  // switching it off.
  vm->toggleTrackFlag(1, &Track::muted, "Mute Track", "Unmute Track");
  EXPECT_TRUE(vm->activeTimeline().tracks[1].muted);
  EXPECT_EQ(undo.undoActionName(), "Mute Track");
  undoStep();
  EXPECT_FALSE(vm->activeTimeline().tracks[1].muted);
  // Undo switches the mute off, but the step keeps the name of the original action and doesn't
  // become "Unmute Track".
  EXPECT_EQ(undo.redoActionName(), "Mute Track");
  redoStep();
  EXPECT_TRUE(vm->activeTimeline().tracks[1].muted);
  EXPECT_EQ(undo.undoActionName(), "Mute Track");
  // One rebuild each for the switch, its undo and its redo.
  EXPECT_EQ(e.count("rebuild"), 3);  // the preview follows every step

  endTurn();
  vm->toggleTrackFlag(1, &Track::muted, "Mute Track", "Unmute Track");
  EXPECT_EQ(undo.undoActionName(), "Unmute Track");
  vm->toggleTrackFlag(9, &Track::hidden, "Hide Track", "Show Track");  // out of range
  // Index 9 doesn't exist, so nothing is registered and the previous step is still on top.
  EXPECT_EQ(undo.undoActionName(), "Unmute Track");
}

TEST_F(SessionTest, UnlockingSyncOnAMulticamLaneIsRefused) {
  attachUndo();
  Clip grouped = clip("g", 0, 10);
  grouped.multicamGroupId = "M1";
  // No group with this id is registered below, which makes the reference a stale one.
  Clip stale = clip("s", 0, 10);
  stale.multicamGroupId = "gone";
  MulticamSource group;
  group.id = "M1";
  group.name = "Interview";
  // The second track has the stale clip first and a valid grouped clip after it, to show which of
  // them decides.
  load(*vm, {timelineNamed("T", "T", {track(V, {grouped}), track(V, {stale, grouped})})});
  vm->setMulticamGroups({group});

  vm->toggleTrackSyncLock(0);
  EXPECT_TRUE(vm->activeTimeline().tracks[0].syncLocked);
  ASSERT_TRUE(vm->mediaPanelToast());
  EXPECT_EQ(vm->mediaPanelToast()->message,
            "Can't unlock sync on a multicam track \u2014 \"Interview\" stays aligned through it.");
  // This refusal also beeps, along with showing its message.
  EXPECT_EQ(beep->beeps, 1);
  EXPECT_FALSE(undo.canUndo());

  // Only the first grouped clip counts: its group is gone, so it unlocks.
  vm->toggleTrackSyncLock(1);
  EXPECT_FALSE(vm->activeTimeline().tracks[1].syncLocked);
  EXPECT_EQ(undo.undoActionName(), "Unlock Track Sync");
  endTurn();
  // Locking is never refused.
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks[0].syncLocked = false; });
  vm->toggleTrackSyncLock(0);
  EXPECT_TRUE(vm->activeTimeline().tracks[0].syncLocked);
  EXPECT_EQ(undo.undoActionName(), "Sync Lock Track");
}

TEST_F(SessionTest, LaneHeightsAreClampedAndUndoable) {
  attachUndo();
  load(*vm, {timelineNamed("T", "T", lanes({V}))});
  struct Case {
    double height;
    double stored;
  };
  // Heights are kept between 32 and 200. The rows run on one session and each starts from the
  // height that the row before left, so the NaN row begins at 200 and must still hold 200
  // afterwards.
  for (const Case& c : std::vector<Case>{{10, 32}, {500, 200}, {std::nan(""), 200}, {80, 80}}) {
    SCOPED_TRACE(c.height);
    endTurn();
    const double old = vm->activeTimeline().tracks[0].displayHeight;
    vm->setTrackHeight(0, c.height);
    EXPECT_EQ(vm->activeTimeline().tracks[0].displayHeight, c.stored);
    EXPECT_EQ(undo.undoActionName(), "Resize Track");
    undoStep();
    EXPECT_EQ(vm->activeTimeline().tracks[0].displayHeight, old);
    // Applies the height again, so that the next row starts from it.
    redoStep();
  }
}

TEST_F(SessionTest, LabelsCountEachKindFromTheZoneBoundary) {
  struct Case {
    std::vector<ClipType> tracks;
    std::vector<std::string> labels;
  };
  // Numbers count away from the boundary between visual and audio tracks: upwards for visual,
  // downwards for audio. In the first row the video track nearest the audio is V1 and the higher
  // one V2. Text and images have counts of their own. A sequence also shows the letter V but is
  // counted apart from video, hence V1 twice in the second row.
  const std::vector<Case> cases = {
      {{ClipType::text, V, ClipType::image, V, A, A}, {"T1", "V2", "I1", "V1", "A1", "A2"}},
      {{V, ClipType::sequence, A}, {"V1", "V1", "A1"}},
      {{ClipType::lottie}, {"L1"}},
  };
  for (const Case& c : cases) {
    makeSession();
    load(*vm, {timelineNamed("T", "T", lanes(c.tracks))});
    std::vector<std::string> labels;
    for (size_t i = 0; i < c.tracks.size(); ++i)
      labels.push_back(vm->timelineTrackDisplayLabel(static_cast<int64_t>(i)));
    EXPECT_EQ(labels, c.labels);
    // An index past the end gives an empty label and no error.
    EXPECT_EQ(vm->timelineTrackDisplayLabel(99), "");
  }
}

TEST_F(SessionTest, PruningDropsEveryEmptyLane) {
  load(*vm, {timelineNamed("T", "T", {track(V), track(V, {clip("c", 0, 5)}), track(A)})});
  vm->pruneEmptyTracks();
  // The empty video track and the empty audio track both go, and only the one holding a clip
  // stays.
  EXPECT_EQ(vm->activeTimeline().tracks.size(), 1u);
  // Removing the last clip leaves its track in place. It takes the second pruning to drop it, and
  // that may leave the timeline with no tracks at all.
  vm->removeClipInternal("c");
  vm->pruneEmptyTracks();
  EXPECT_TRUE(vm->activeTimeline().tracks.empty());
}

}  // namespace
}  // namespace tremvalo::testing
