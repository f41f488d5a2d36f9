// The three undo record shapes as the transactions register them: exact
// state after every undo and redo, names, returning to the recorded
// timeline, and what the undo manager's rules make of them.
#include "session/editor/TransactionFixture.h"

namespace tremvalo::test {
namespace {

// One line of the round-trip table. undoName is the name the step shows after the edit; recordName
// is filled in when undo and redo are expected to show a different one, as for the fade, which
// starts as "Change Fade Out" and continues as "Change Clip Property".
struct EditRow {
  const char* what;
  std::function<void(EditorViewModel&)> edit;
  const char* undoName;
  const char* recordName = "";  // when the caller renamed the step
};

// The rows run one after another on the same fixture, each starting from the state the previous
// round trip left. An edit added here therefore has to change something even after the rows above
// it.
TEST_F(TransactionTest, EveryEditRoundTripsThroughUndoAndRedo) {
  const std::vector<EditRow> rows = {
      {"timeline swap of a structural edit",
       [](EditorViewModel& vm) {
         vm.withTimelineSwap("Move Clip", true, [&] {
           vm.mutateActiveTimeline([](Timeline& t) {
             // Taken by value, because pop_back destroys the element in the track. Index 1 and the
             // last clip are the same one here only while track 0 holds exactly two clips.
             Clip moved = t.tracks[0].clips[1];
             t.tracks[0].clips.pop_back();
             moved.startFrame = 300;
             t.tracks[0].clips.push_back(moved);
           });
         });
       },
       "Move Clip"},
      {"clip-set mutation over two tracks",
       [](EditorViewModel& vm) {
         vm.mutateClips({"v1", "a2"}, "Link", [](Clip& c) { c.linkGroupId = "G"; });
       },
       "Link"},
      {"single-clip commit",
       [](EditorViewModel& vm) { vm.commitClipProperty("v2", [](Clip& c) { c.opacity = 0.25; }); },
       "Change Clip Property"},
      {"multi-clip commit",
       [](EditorViewModel& vm) {
         vm.commitClipProperties({"a1", "v1", "t1"}, [](Clip& c) { c.volume = 0.5; });
       },
       "Change Clip Property"},
      {"fade commit, renamed by its caller",
       [](EditorViewModel& vm) { vm.commitFade("v1", FadeEdge::right, 20); },
       "Change Fade Out", "Change Clip Property"},
      {"position commit of several clips",
       [](EditorViewModel& vm) { vm.commitPositions({"v1", "v2"}, 0.1, std::nullopt); },
       "Change Position", "Change Clip Property"},
      {"live drag ended by a commit",
       [](EditorViewModel& vm) {
         // Three live values, 0.9, 0.7 and 0.4, followed by a commit that changes nothing itself.
         // The one recorded step must therefore span from the opacity before the drag to 0.4, and
         // not from 0.4 to 0.4.
         for (double o : {0.9, 0.7, 0.4}) vm.applyClipProperty("v1", false, [o](Clip& c) { c.opacity = o; });
         vm.commitClipProperty("v1", [](Clip&) {});
       },
       "Change Clip Property"},
  };
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.what);
    expectRoundTrip([&] { row.edit(vm()); }, row.undoName, row.recordName);
    // Pre-drag state must not outlive the edit that used it, or a later commit could take it for
    // its own starting point.
    EXPECT_TRUE(vm().dragBefore().empty());
  }
}

// Setting an action name acts on the newest step, so an edit that sets a name without having
// recorded anything would relabel somebody else's step. The rows reach that case in two ways: by
// changing nothing, and by running with registration off.
TEST_F(TransactionTest, AnEditThatRecordsNothingLeavesThePreviousStepsName) {
  // Registration off, as inside an enclosing edit.
  const auto unrecorded = [](const std::function<void(EditorViewModel&)>& edit) {
    // The edit is captured by copy. The parameter refers to a temporary made from the row's
    // lambda, which is gone by the time the returned function runs.
    return [edit](EditorViewModel& vm) {
      vm.undoManager()->disableUndoRegistration();
      edit(vm);
      vm.undoManager()->enableUndoRegistration();
    };
  };
  const std::vector<EditRow> rows = {
      {"a fade already that long", [](EditorViewModel& vm) { vm.commitFade("v1", FadeEdge::left, 0); }, ""},
      {"a fade of an unknown clip", [](EditorViewModel& vm) { vm.commitFade("ghost", FadeEdge::right, 5); }, ""},
      {"positions already there", [](EditorViewModel& vm) { vm.commitPositions({"v1", "v2"}, 0.0, 0.0); }, ""},
      {"a fade with registration off", unrecorded([](EditorViewModel& vm) { vm.commitFade("v1", FadeEdge::left, 9); }),
       ""},
      {"a commit with registration off",
       unrecorded([](EditorViewModel& vm) { vm.commitClipProperty("v2", [](Clip& c) { c.volume = 0.5; }); }), ""},
      {"a media swap with registration off",
       unrecorded([](EditorViewModel& vm) { vm.replaceClipMediaRef("v1", "other", false); }), ""},
  };
  // The step whose name is at risk. It gets a name that none of the rows' edits would set, so any
  // overwrite shows in the menu title.
  command([&] { vm().commitClipProperty("a1", [](Clip& c) { c.opacity = 0.25; }); });
  undo().setActionName("Change Opacity");
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.what);
    const int steps = stepsDone();
    row.edit(vm());
    EXPECT_EQ(stepsDone(), steps);
    EXPECT_EQ(undo().undoMenuItemTitle().toStdString(), "Undo Change Opacity");
  }
}

TEST_F(TransactionTest, ClipStateRecordRestoresEveryClipAndKeepsItsName) {
  // Whole clips are kept, not just their speed, so undo is held to every field that clip equality
  // compares.
  const Clip v1 = clip("v1"), t1 = clip("t1"), a1 = clip("a1");
  command([&] { vm().mutateClips({"v1", "t1", "a1"}, "Enable Denoise", [](Clip& c) { c.speed = 2; }); });
  // The first round runs the record made by the edit; the second runs the ones that undo and redo
  // registered for each other, which must carry the same clips and name.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(clip("v1"), v1);
    EXPECT_EQ(clip("t1"), t1);
    EXPECT_EQ(clip("a1"), a1);
    EXPECT_EQ(redoName(), "Enable Denoise");
    ASSERT_TRUE(undo().redo());
    for (const char* id : {"v1", "t1", "a1"}) EXPECT_EQ(clip(id).speed, 2) << id;
    EXPECT_EQ(undoName(), "Enable Denoise");
  }
}

TEST_F(TransactionTest, ClipStateRecordSkipsAClipRemovedSinceButKeepsItForRedo) {
  command([&] { vm().mutateClips({"v1", "v2", "a1"}, "Link", [](Clip& c) { c.linkGroupId = "G"; }); });
  // This copy is taken after the link, so it carries the group "G" that is cleared again further
  // down.
  Clip removed = clip("v2");
  // Removes v2, the last clip of track 0, outside any undo step. The newest step is still "Link",
  // and its record now names a clip that the timeline lacks.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips.pop_back(); });
  const int rebuilds = engine().rebuilds;

  ASSERT_TRUE(undo().undo());
  EXPECT_FALSE(clip("v1").linkGroupId);
  EXPECT_FALSE(clip("a1").linkGroupId);
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  checkAll();

  // The redo still carries the removed clip: put it back, redo links it.
  vm().mutateActiveTimeline([&](Timeline& t) {
    // Cleared so that a "G" found on v2 afterwards can only have come from the redo.
    removed.linkGroupId.reset();
    t.tracks[0].clips.push_back(removed);
  });
  ASSERT_TRUE(undo().redo());
  for (const char* id : {"v1", "v2", "a1"}) EXPECT_EQ(clip(id).linkGroupId, "G") << id;
}

// What an undo notifies depends on the clip it writes back: a text clip needs a refresh of the
// picture alone, a video clip a rebuild as well.
TEST_F(TransactionTest, ClipPropertyUndoRefreshesByTheTypeWrittenBack) {
  struct Row {
    const char* id;
    int refreshes;
    int rebuilds;
  };
  for (const Row& row : {Row{"t1", 1, 0}, Row{"v1", 1, 1}}) {
    SCOPED_TRACE(row.id);
    command([&] { vm().commitClipProperty(row.id, [](Clip& c) { c.opacity = 0.5; }); });
    // Sampled after the commit, whose own notifications would otherwise be counted with those of
    // the undo.
    const int refreshes = engine().refreshes, rebuilds = engine().rebuilds;
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(engine().refreshes - refreshes, row.refreshes);
    EXPECT_EQ(engine().rebuilds - rebuilds, row.rebuilds);
    EXPECT_EQ(clip(row.id).opacity, 1);
  }
}

TEST_F(TransactionTest, ClipPropertyUndoOfAVanishedClipStillOffersRedo) {
  command([&] { vm().commitClipProperty("v2", [](Clip& c) { c.opacity = 0.5; }); });
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips.pop_back(); });
  // Taken after the removal: with its clip gone the undo must leave the timeline exactly as it is.
  // It still counts as run, with one rebuild and a redo registered under the usual name.
  const std::string before = json();
  const int rebuilds = engine().rebuilds;
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(json(), before);
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  EXPECT_TRUE(undo().canRedo());
  EXPECT_EQ(redoName(), "Change Clip Property");
}

TEST_F(TransactionTest, ACallersNameHoldsForTheFirstUndoOnly) {
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; }); });
  // This renames the step on the undo stack, not the record inside it. Undo registers the redo
  // under the record's own name, so the caller's name is lost from there on.
  undo().setActionName("Change Opacity");
  EXPECT_EQ(undoName(), "Change Opacity");
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(redoName(), "Change Clip Property");
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(undoName(), "Change Clip Property");
}

// Each of the three record shapes is undone and redone while B is active. The record has to switch
// back to A first, or it would look for v1 in the wrong timeline.
TEST_F(TransactionTest, UndoReturnsToTheTimelineItWasRecordedOn) {
  struct Row {
    const char* what;
    std::function<void(EditorViewModel&)> edit;
  };
  const std::vector<Row> rows = {
      {"clip property", [](EditorViewModel& vm) { vm.commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; }); }},
      {"clip set", [](EditorViewModel& vm) { vm.mutateClips({"v1"}, "Link", [](Clip& c) { c.opacity = 0.5; }); }},
      {"timeline swap",
       [](EditorViewModel& vm) {
         vm.withTimelineSwap("Change", true, [&] { vm.mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].opacity = 0.5; }); });
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.edit(vm());
    vm().activateTimeline("B");
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(vm().activeTimelineId(), "A");
    EXPECT_EQ(clip("v1").opacity, 1);
    // The redo is bound to A as well.
    vm().activateTimeline("B");
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(vm().activeTimelineId(), "A");
    EXPECT_EQ(clip("v1").opacity, 0.5);
    // Leaves v1 at opacity 1 for the next row, whose edit would otherwise find 0.5 already there
    // and have nothing to change.
    ASSERT_TRUE(undo().undo());
    checkAll();
  }
}

TEST_F(TransactionTest, TimelineRecordRestoresTheWholeTimeline) {
  const Timeline before = vm().timeline();
  Timeline reshaped = before;
  reshaped.name = "Vertical";
  reshaped.width = 1080;
  reshaped.height = 1920;
  reshaped.fps = 25;
  reshaped.settingsConfigured = true;
  reshaped.tracks[1].muted = true;
  reshaped.tracks[2].displayHeight = 120;
  // Dropping the clips as well makes undo restore contents, and not merely the name, size and
  // frame rate.
  reshaped.tracks[0].clips.clear();
  vm().setTimeline(reshaped);
  // Applying and recording are separate here: setTimeline has put the new state in place, and this
  // call registers the pair, with undo going to the first and redo to the second.
  vm().registerTimelineSwap(before, reshaped, "Project Settings");
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().timeline(), before);
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(vm().timeline(), reshaped);
  EXPECT_EQ(undoName(), "Project Settings");
}

TEST_F(TransactionTest, WithoutAnUndoManagerEditsStandAndStillNotify) {
  vm().setUndoManager(nullptr);
  const int rebuilds = engine().rebuilds;
  vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; });
  vm().commitClipProperties({"v2"}, [](Clip& c) { c.opacity = 0.5; });
  vm().mutateClips({"a1"}, "Link", [](Clip& c) { c.opacity = 0.5; });
  vm().withTimelineSwap("Remove Track", true, [&] { vm().mutateActiveTimeline([](Timeline& t) { t.tracks.pop_back(); }); });
  vm().registerTimelineSwap(vm().timeline(), vm().timeline(), "Nothing");
  EXPECT_EQ(clip("v1").opacity, 0.5);
  EXPECT_EQ(clip("v2").opacity, 0.5);
  EXPECT_EQ(vm().timeline().tracks.size(), 2u);
  // One rebuild for each of the four edits. Registering a swap by hand adds none, because it
  // changes no timeline.
  EXPECT_EQ(engine().rebuilds, rebuilds + 4);
  EXPECT_EQ(stepsDone(), 0);
  EXPECT_FALSE(undo().canUndo());
}

TEST_F(TransactionTest, CommitsInsideAnUndoGroupAreOneStepNamedAfterItCloses) {
  undo().beginUndoGrouping();
  vm().commitClipProperty("v1", [](Clip& c) { c.transform.width = 0.5; });
  vm().commitClipProperty("v2", [](Clip& c) { c.transform.width = 0.5; });
  undo().endUndoGrouping();
  // Called once the group is closed, so the name lands on the group as a whole and not on the
  // commit of v2.
  undo().setActionName("Change Scale");
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(undo().undoMenuItemTitle().toStdString(), "Undo Change Scale");
  // The group keeps its name through undo and redo, whichever of its
  // records runs last.
  for (int round = 0; round < 2; ++round) {
    // Unlike a lone record, whose caller-given name is gone after the first undo, a group has to
    // hold its name for both rounds.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(clip("v1").transform.width, 1);
    EXPECT_EQ(clip("v2").transform.width, 1);
    EXPECT_EQ(undo().redoMenuItemTitle().toStdString(), "Redo Change Scale");
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(clip("v1").transform.width, 0.5);
    EXPECT_EQ(clip("v2").transform.width, 0.5);
    EXPECT_EQ(undo().undoMenuItemTitle().toStdString(), "Undo Change Scale");
  }
}

TEST_F(TransactionTest, EditsWithinOneEventLoopTurnFormOneStepByDefault) {
  // With this on, the undo manager opens a group at the first registration and closes it when the
  // event loop turns; no explicit grouping calls are needed.
  undo().setGroupsByEvent(true);
  vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; });
  vm().commitClipProperty("v2", [](Clip& c) { c.opacity = 0.5; });
  // Lets the loop turn so that the group holding v1 and v2 closes. Without it the a1 commit would
  // join them, and the first undo would take back all three.
  spin(1);
  vm().commitClipProperty("a1", [](Clip& c) { c.opacity = 0.5; });
  spin(1);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("a1").opacity, 1);
  EXPECT_EQ(clip("v2").opacity, 0.5);
  // The second undo has to restore both clips at once, as they were committed in the same turn.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("v1").opacity, 1);
  EXPECT_EQ(clip("v2").opacity, 1);
}

}  // namespace
}  // namespace tremvalo::test
