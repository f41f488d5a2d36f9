// Creating, duplicating, renaming, deleting and switching timelines, and
// the timeline tabs.
#include "SessionFixture.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo::testing {
namespace {

// Ids follow the position, T0, T1 and so on, whatever the names are, so a test can give two
// timelines any names and still address each one.
std::vector<Timeline> named(const std::vector<std::string>& names) {
  std::vector<Timeline> list;
  for (size_t i = 0; i < names.size(); ++i) list.push_back(timelineNamed("T" + std::to_string(i), names[i]));
  return list;
}

TEST_F(SessionTest, NewTimelinesGetTheFirstFreeNumberedName) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  };
  // The search starts at the number of timelines plus one and goes up while the name is taken.
  // Three timelines start at 4, which is taken, so the result is 5 and the gap at 3 is not filled.
  // In the second row, two timelines lead straight to 3 although "Timeline 2" is free.
  const std::vector<Case> cases = {
      {{"Timeline 1", "Timeline 2", "Timeline 4"}, "Timeline 5"},
      {{"Timeline 1", "Edit"}, "Timeline 3"},
      {{"timeline 2"}, "Timeline 2"},  // names compare case-sensitively
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    makeSession();
    load(*vm, named(c.existing));
    // Passing no name asks for the numbered one, and false keeps the new timeline from being
    // activated.
    const std::string id = vm->createTimeline(std::nullopt, false);
    EXPECT_EQ(vm->timeline(id)->name, c.expected);
  }
}

TEST_F(SessionTest, DuplicatesAreNamedCopyThenCopyN) {
  load(*vm, named({"Intro"}));
  const std::string first = *vm->duplicateTimeline("T0", false);
  // "Intro copy" is taken by now, so the same source yields a number from 2 on.
  const std::string second = *vm->duplicateTimeline("T0", false);
  // A copy of a copy gets the suffix on its whole name. The existing "copy" is not recognised and
  // counted up.
  const std::string ofCopy = *vm->duplicateTimeline(first, false);
  EXPECT_EQ(vm->timeline(first)->name, "Intro copy");
  EXPECT_EQ(vm->timeline(second)->name, "Intro copy 2");
  EXPECT_EQ(vm->timeline(ofCopy)->name, "Intro copy copy");
  EXPECT_FALSE(vm->duplicateTimeline("missing"));
}

TEST_F(SessionTest, DuplicateRenewsIdsAndLinksAmongTheCopiesOnly) {
  // The two clips share the link L across tracks, and each also has a group of another kind, so
  // the copy shows which ids are renewed and which are kept.
  Clip video = clip("v", 0, 10);
  video.linkGroupId = "L";
  video.multicamGroupId = "M";
  Clip sound = clip("s", 0, 10);
  sound.linkGroupId = "L";
  sound.captionGroupId = "C";
  load(*vm, {timelineNamed("A", "A",
                           {track(ClipType::video, {video}, "tv"), track(ClipType::audio, {sound}, "ta")})});
  // Moves the playhead off frame 0, so that its arrival in the copy can be told from a reset.
  vm->seekToFrame(5, PreviewSeekMode::exact);
  const std::string copyId = *vm->duplicateTimeline("A", true);
  // Taken by value, so the clip references below stay valid whatever happens to the session's
  // list.
  const Timeline copy = *vm->timeline(copyId);
  const Clip& v2 = copy.tracks[0].clips[0];
  const Clip& s2 = copy.tracks[1].clips[0];
  EXPECT_NE(copy.tracks[0].id, "tv");
  EXPECT_NE(v2.id, "v");
  EXPECT_NE(v2.linkGroupId, video.linkGroupId);
  // The new link id must be the same for both copies. Renewing it clip by clip would break the
  // pair, and keeping L would tie the copies to the originals.
  EXPECT_EQ(v2.linkGroupId, s2.linkGroupId);
  EXPECT_NE(s2.captionGroupId, sound.captionGroupId);
  // The multicam group is held by the session and not by the timeline, so the copy keeps referring
  // to the same one, as it does with the media.
  EXPECT_EQ(v2.multicamGroupId, "M");
  EXPECT_EQ(v2.mediaRef, video.mediaRef);
  // Appended at the end, opened at the source's playhead.
  EXPECT_EQ(vm->timelines().back().id, copyId);
  EXPECT_EQ(vm->activeTimelineId(), copyId);
  EXPECT_EQ(vm->currentFrame(), 5);
}

TEST_F(SessionTest, ANewTimelineCopiesTheActiveSettingsAndOpensOnlyWhenActivated) {
  attachUndo();
  Timeline a = timelineNamed("A", "A");
  // Each of these settings differs from what a new session starts with, so matching values can
  // only have been copied.
  a.fps = 24;
  a.width = 1080;
  a.height = 1920;
  a.settingsConfigured = true;
  load(*vm, {a});
  const std::string id = vm->createTimeline(std::nullopt, false);
  const Timeline created = *vm->timeline(id);
  EXPECT_EQ(std::tie(created.fps, created.width, created.height, created.settingsConfigured),
            std::make_tuple(int64_t{24}, int64_t{1080}, int64_t{1920}, true));
  EXPECT_TRUE(created.tracks.empty());
  // Without activation the timeline exists in the project but gets no tab.
  EXPECT_EQ(vm->openTimelineIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(undo.undoActionName(), "New Timeline");
  undoStep();
  EXPECT_FALSE(vm->timeline(id));
  // Undoing the creation leaves a redo step that bears the name of the deletion, not "New
  // Timeline".
  EXPECT_EQ(undo.redoActionName(), "Delete Timeline");
}

TEST_F(SessionTest, RenameTrimsAndIgnoresBlankOrUnchangedNames) {
  attachUndo();
  load(*vm, named({"Intro", "Outro"}));
  // Neither the same name nor one made up only of white space may register an undo step.
  vm->renameTimeline("T0", "Intro");
  vm->renameTimeline("T0", " \n\t ");
  EXPECT_FALSE(undo.canUndo());
  // Another timeline is made active so that the rename, its undo and its redo all act on an
  // inactive one.
  vm->activateTimeline("T1");
  endTurn();
  vm->renameTimeline("T0", "  Opening \n");
  EXPECT_EQ(vm->timeline("T0")->name, "Opening");
  EXPECT_EQ(undo.undoActionName(), "Rename Timeline");
  undoStep();
  EXPECT_EQ(vm->timeline("T0")->name, "Intro");
  EXPECT_EQ(vm->activeTimelineId(), "T1");  // a rename switches nothing
  redoStep();
  EXPECT_EQ(vm->timeline("T0")->name, "Opening");
}

TEST_F(SessionTest, DeletingOrClosingTheActiveTabPicksTheNextTimeline) {
  struct Case {
    const char* name;
    std::function<void(EditorViewModel&)> act;
    std::string active;
    std::vector<std::string> tabs;
  };
  // Deleting and closing choose differently. After deleting T2 the session goes to the first
  // timeline, T0, while closing its tab goes to the left neighbour, T1. The first tab has no left
  // neighbour, so the one that moves into its place is taken.
  const std::vector<Case> cases = {
      {"delete active third tab activates the first",
       [](EditorViewModel& v) { v.deleteTimeline("T2"); },
       "T0",
       {"T0", "T1"}},
      {"close active third tab activates its left neighbour",
       [](EditorViewModel& v) { v.closeTimelineTab("T2"); },
       "T1",
       {"T0", "T1"}},
      {"close active first tab activates the second",
       [](EditorViewModel& v) {
         v.activateTimeline("T0");
         v.closeTimelineTab("T0");
       },
       "T1",
       {"T1", "T2"}},
      {"close others keeps one", [](EditorViewModel& v) { v.closeOtherTimelineTabs("T1"); }, "T1", {"T1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSession();
    load(*vm, named({"a", "b", "c"}));
    // Loading opens a tab for the first timeline only. Activating the others opens theirs, so each
    // row starts with the tabs T0, T1, T2 and with T2 active.
    vm->activateTimeline("T1");
    vm->activateTimeline("T2");
    c.act(*vm);
    EXPECT_EQ(vm->activeTimelineId(), c.active);
    EXPECT_EQ(vm->openTimelineIds(), c.tabs);
  }
}

TEST_F(SessionTest, ClosingTheOnlyTabDoesNothing) {
  load(*vm, named({"a"}));
  // An active timeline must keep its tab, so the last one can't be closed.
  vm->closeTimelineTab("T0");
  EXPECT_EQ(vm->openTimelineIds(), std::vector<std::string>{"T0"});
}

TEST_F(SessionTest, DeletingTheLastTimelineIsRefused) {
  attachUndo();
  load(*vm, named({"only"}));
  vm->deleteTimeline("T0");
  EXPECT_EQ(vm->timelines().size(), 1u);
  // The toast is optional, and the lines below dereference it.
  ASSERT_TRUE(vm->mediaPanelToast());
  EXPECT_EQ(vm->mediaPanelToast()->message,
            "Can't delete every timeline \u2014 the project needs at least one.");
  EXPECT_EQ(vm->mediaPanelToast()->kind, MediaPanelToast::Kind::warning);
  // The refusal is shown as a warning only, without a sound.
  EXPECT_EQ(beep->beeps, 0);
  EXPECT_FALSE(undo.canUndo());
}

TEST_F(SessionTest, UndoingADeleteReinsertsAtTheOldPlace) {
  struct Case {
    const char* name;
    bool tabbed;
    bool active;
  };
  // The second row closes T1's tab beforehand, so that undo is seen to restore the state before
  // the delete and not simply to open what it brings back.
  for (const Case& c : std::vector<Case>{{"active with tab", true, true}, {"closed tab", false, false}}) {
    SCOPED_TRACE(c.name);
    makeSession();
    attachUndo();
    FakeVideoEngine& e = attachEngine();
    load(*vm, named({"a", "b", "c"}));
    vm->activateTimeline("T1");
    vm->activateTimeline("T2");
    // T2 is active at this point, so closing T1 doesn't change the active timeline.
    if (!c.tabbed) vm->closeTimelineTab("T1");
    vm->activateTimeline(c.active ? "T1" : "T0");
    const auto tabsBefore = vm->openTimelineIds();
    endTurn();
    vm->deleteTimeline("T1");
    EXPECT_FALSE(vm->timeline("T1"));
    // The engine must let go of what it cached for the timeline, under the deleted id.
    EXPECT_EQ(e.droppedCaches.back(), "T1");
    EXPECT_EQ(undo.undoActionName(), "Delete Timeline");

    undoStep();
    ASSERT_EQ(vm->timelines().size(), 3u);
    // The timeline returns between its old neighbours and isn't appended at the end.
    EXPECT_EQ(vm->timelines()[1].id, "T1");
    EXPECT_EQ(vm->openTimelineIds(), tabsBefore);
    // It becomes active again only if it was active when deleted. In the second row T0 stays
    // active.
    EXPECT_EQ(vm->activeTimelineId() == "T1", c.active);
    redoStep();
    EXPECT_FALSE(vm->timeline("T1"));
  }
}

TEST_F(SessionTest, SwitchingDuringALiveDragRestoresTheDraggedClips) {
  load(*vm, {timelineNamed("A", "A", {track(ClipType::video, {clip("c", 0, 10)})}), timelineNamed("B", "B")});
  // Records the clip as it was before the drag, which is what the switch restores from.
  vm->setDragBefore({{"c", clip("c", 0, 10)}});
  // Stands for the live part of a drag: the clip already sits at frame 40, but the move has not
  // been committed.
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].startFrame = 40; });
  vm->setSelectedClipIds({"c"});
  vm->activateTimeline("B");
  // Leaving A puts the clip back at frame 0. Otherwise the unfinished move would stay in a
  // timeline that no drag is working on any more.
  EXPECT_EQ(vm->timeline("A")->tracks[0].clips[0].startFrame, 0);
  EXPECT_TRUE(vm->selectedClipIds().empty());
  EXPECT_TRUE(vm->dragBefore().empty());
}

TEST_F(SessionTest, ActivatingTheActiveTimelineTouchesNothing) {
  FakeVideoEngine& e = attachEngine();
  load(*vm, named({"a", "b"}));
  vm->setIsPlaying(true);
  // The selected id needs no matching clip. It is there only to show that the selection isn't
  // cleared.
  vm->setSelectedClipIds({"x"});
  vm->activateTimeline("T0");
  EXPECT_TRUE(vm->isPlaying());
  EXPECT_EQ(vm->selectedClipIds(), std::set<std::string>{"x"});
  // Not even a pause or a rebuild reaches the engine when the requested timeline is already
  // active.
  EXPECT_TRUE(e.calls.empty());
  vm->activateTimeline("T1");
  // The order matters here: playback stops before the composition is rebuilt for the other
  // timeline.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"pause", "rebuild"}));
  ASSERT_FALSE(e.seeks.empty());
  EXPECT_EQ(e.seeks.back().second, PreviewSeekMode::exact);
}

}  // namespace
}  // namespace tremvalo::testing
