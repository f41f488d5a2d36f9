// The timeline swap: any number of inner edits become one step and one
// notification, nested swaps included.
#include "session/editor/TransactionFixture.h"

namespace tremvalo::test {
namespace {

// Rows share one fixture, and each runs its change inside a swap. What counts is the active
// timeline alone: the row that renames the timeline at index 1 changes real data, yet the swap is
// expected to record nothing for it.
TEST_F(TransactionTest, SwapRecordsOnlyWhatChangesTheActiveTimeline) {
  struct Row {
    const char* what;
    std::function<void(EditorViewModel&)> change;
    bool recorded;
  };
  const std::vector<Row> rows = {
      {"nothing", [](EditorViewModel&) {}, false},
      {"selection only", [](EditorViewModel& vm) { vm.setSelectedClipIds({"v1"}); }, false},
      {"another timeline only",
       [](EditorViewModel& vm) { vm.mutateTimeline(1, [](Timeline& t) { t.name = "Renamed"; }); }, false},
      {"a track's display height",
       [](EditorViewModel& vm) { vm.mutateActiveTimeline([](Timeline& t) { t.tracks[1].displayHeight = 80; }); }, true},
      {"a track's mute flag",
       [](EditorViewModel& vm) { vm.mutateActiveTimeline([](Timeline& t) { t.tracks[2].muted = true; }); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Compared as differences because the totals carry over from row to row: before the mute row
    // one step is already done, so that row is checked as 2 - 1.
    const int steps = stepsDone(), rebuilds = engine().rebuilds;
    command([&] { vm().withTimelineSwap("Edit", true, [&] { row.change(vm()); }); });
    EXPECT_EQ(stepsDone() - steps, row.recorded ? 1 : 0);
    EXPECT_EQ(engine().rebuilds - rebuilds, row.recorded ? 1 : 0);
    // This has to hold for the unrecorded rows too, since a swap that left registration off would
    // silence the rows after it.
    EXPECT_TRUE(undo().isUndoRegistrationEnabled());
  }
}

TEST_F(TransactionTest, InnerEditsOfASwapAreOneStepAndOneNotification) {
  const int rebuilds = engine().rebuilds, refreshes = engine().refreshes;
  const std::string after = expectRoundTrip(
      [&] {
        vm().withTimelineSwap("Ripple Delete", true, [&] {
          vm().mutateClips({"v2", "a2"}, "Trim Clip", [](Clip& c) { c.durationFrames = 50; });
          vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; });
          vm().commitClipProperties({"a1"}, [](Clip& c) { c.volume = 0.2; });
          // Nested swap: records and notifies nothing of its own.
          vm().withTimelineSwap("Remove Track", true,
                                [&] { vm().mutateActiveTimeline([](Timeline& t) { t.tracks.erase(t.tracks.begin() + 1); }); });
        });
      },
      "Ripple Delete");
  EXPECT_EQ(engine().rebuilds - rebuilds, 1 + 4);  // the edit, then two undos and two redos
  EXPECT_EQ(engine().refreshes - refreshes, 1 + 4);
  // Read after the round trip has ended on a redo, so the nested erase, from three tracks to two,
  // is shown to travel with the outer step.
  EXPECT_EQ(vm().timeline().tracks.size(), 2u);
  EXPECT_EQ(clip("v2").durationFrames, 50);
}

TEST_F(TransactionTest, TextClipCommitInsideASwapStillRefreshesThePicture) {
  const int refreshes = engine().refreshes, rebuilds = engine().rebuilds;
  command([&] {
    vm().withTimelineSwap("Add Text", true, [&] {
      vm().commitClipProperty("t1", [](Clip& c) { c.textContent = "Bye"; });
      // Checked inside the body because the outer swap refreshes as well when it closes, which
      // would hide whether the commit had refreshed by itself. The rebuild is held back until that
      // close.
      EXPECT_EQ(engine().refreshes, refreshes + 1);
      EXPECT_EQ(engine().rebuilds, rebuilds);
    });
  });
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  EXPECT_EQ(stepsDone(), 1);
}

TEST_F(TransactionTest, WithoutAnUndoManagerNestedSwapsEachNotify) {
  vm().setUndoManager(nullptr);
  const int rebuilds = engine().rebuilds;
  vm().withTimelineSwap("Outer", true, [&] {
    vm().withTimelineSwap("Inner", true,
                          [&] { vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].muted = true; }); });
  });
  // One rebuild comes from the inner swap and one from the outer. With an undo manager set, the
  // inner swap stays silent, so a single notification for nested swaps depends on there being a
  // manager.
  EXPECT_EQ(engine().rebuilds, rebuilds + 2);
}

TEST_F(TransactionTest, SwapWithoutVisualRefreshStillRebuilds) {
  const int rebuilds = engine().rebuilds, refreshes = engine().refreshes;
  command([&] {
    vm().withTimelineSwap("Remove Track", false,
                          [&] { vm().mutateActiveTimeline([](Timeline& t) { t.tracks.pop_back(); }); });
  });
  // The false argument drops the picture refresh alone: one more rebuild, no more refreshes.
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  EXPECT_EQ(engine().refreshes, refreshes);
}

TEST_F(TransactionTest, SwapInsideAnotherDisabledRegistrationLeavesItToTheOuterEdit) {
  // A step with a known name has to exist first, so that a swap which set its name without
  // recording would be seen to rename it.
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; }); });
  undo().disableUndoRegistration();
  const int rebuilds = engine().rebuilds;
  command([&] { vm().withTimelineSwap("Inner", true, [&] { vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].hidden = true; }); }); });
  EXPECT_EQ(engine().rebuilds, rebuilds);
  // The swap has to balance its own disable and enable calls: registration is still off here, and
  // the single enable below is enough to turn it on.
  EXPECT_FALSE(undo().isUndoRegistrationEnabled());
  undo().enableUndoRegistration();
  EXPECT_TRUE(undo().isUndoRegistrationEnabled());
  EXPECT_EQ(stepsDone(), 1);
  // Nor does it rename the step before it.
  EXPECT_EQ(undoName(), "Change Clip Property");
}

TEST_F(TransactionTest, SwapThatSwitchesTimelineRecordsBothEnds) {
  // Copied before the mute, so undo has to bring back the unmuted track and not the state A had
  // when B was activated.
  const Timeline a = vm().timeline();
  command([&] {
    vm().withTimelineSwap("Open Nested", true, [&] {
      vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].muted = true; });
      vm().activateTimeline("B");
    });
  });
  EXPECT_EQ(vm().activeTimelineId(), "B");
  const Timeline b = vm().timeline();
  ASSERT_TRUE(undo().undo());
  // Undo puts the pre-edit A back and makes it active; B is untouched.
  EXPECT_EQ(vm().activeTimelineId(), "A");
  EXPECT_EQ(vm().timeline(), a);
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(vm().activeTimelineId(), "B");
  EXPECT_EQ(vm().timeline(), b);
  // Undo and redo put timelines back in place; neither may leave an extra copy in the list.
  EXPECT_EQ(vm().timelines().size(), 2u);
}

}  // namespace
}  // namespace tremvalo::test
