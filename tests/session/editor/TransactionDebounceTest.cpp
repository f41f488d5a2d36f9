// Debounced commits on a real event loop: a burst under one key shows at
// once and ends as one step. Counts and order are asserted, never tight
// timing.
#include "session/editor/TransactionFixture.h"

namespace tremvalo::test {
namespace {

// Checks commits that wait for a pause in the changes. Each call shows its value at once as a live
// change, then schedules a commit under a key, and another call under the same key replaces the
// one pending. Snapshots are kept per clip and shared by all keys, so whichever commit runs first
// takes in the live changes of the others. The tests run the real event loop and call settle()
// before they count steps.
constexpr TextStyle::RGBA kRed{1, 0, 0, 1};
constexpr TextStyle::RGBA kGreen{0, 1, 0, 1};
constexpr TextStyle::RGBA kBlue{0, 0, 1, 1};

class DebouncedCommitTest : public TransactionTest {
 protected:
  // The colour is captured by value because the callback runs again at the commit, long after this
  // call has returned.
  void pickTextColor(const std::vector<std::string>& ids, TextStyle::RGBA color) {
    vm().debouncedCommitTextStyles(ids, "textColor", [color](TextStyle& s) { s.color = color; });
  }
  // The key's commit has run and the turn it ran in has closed its step.
  bool settle(const std::string& key) {
    const bool committed = spinUntil([&] { return !vm().hasPendingDebouncedCommit(key); });
    QCoreApplication::sendPostedEvents();
    // False means the commit was still pending when spinUntil gave up, after about five seconds.
    return committed;
  }
};

TEST_F(DebouncedCommitTest, ABurstShowsEachValueAndCommitsOnce) {
  const Clip before = clip("t1");
  for (TextStyle::RGBA c : {kRed, kGreen, kBlue}) {
    pickTextColor({"t1"}, c);
    // Nothing has run the event loop yet, so this value can only come from the live change.
    EXPECT_EQ(clip("t1").textStyle->color, c);
  }
  EXPECT_EQ(stepsDone(), 0);
  EXPECT_TRUE(vm().hasPendingDebouncedCommit("textColor"));
  ASSERT_TRUE(settle("textColor"));
  // A commit left over from the first two picks would run in this time and add a step.
  spin(50);
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(undoName(), "Change Clip Property");
  EXPECT_TRUE(vm().dragBefore().empty());

  // The clip had no style: undo gives it back without one.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("t1"), before);
  ASSERT_TRUE(undo().redo());
  TextStyle expected;
  expected.color = kBlue;
  // A default style with only the last colour set: red and green leave no trace in the step.
  EXPECT_EQ(*clip("t1").textStyle, expected);
}

TEST_F(DebouncedCommitTest, PicksAfterTheWaitAreSeparateSteps) {
  pickTextColor({"t1"}, kRed);
  ASSERT_TRUE(settle("textColor"));
  pickTextColor({"t1"}, kGreen);
  ASSERT_TRUE(settle("textColor"));
  EXPECT_EQ(stepsDone(), 2);
  ASSERT_TRUE(undo().undo());
  // The first commit cleared the snapshot, so the green pick kept a new one that already holds
  // red.
  EXPECT_EQ(clip("t1").textStyle->color, kRed);
}

TEST_F(DebouncedCommitTest, TheFirstKeyToCommitCarriesTheOthersLiveChange) {
  pickTextColor({"t1"}, kRed);
  // A second key leaves the first one's commit pending. The clip now carries both live changes
  // under one snapshot.
  vm().debouncedCommitTextStyles({"t1"}, "borderColor", [](TextStyle& s) { s.border.color = kGreen; });
  ASSERT_TRUE(settle("textColor"));
  ASSERT_TRUE(settle("borderColor"));
  // The commit of textColor records the clip from no style to red text with a green border. The
  // one of borderColor then finds no snapshot and no difference, so it adds no step.
  EXPECT_EQ(stepsDone(), 1);
  ASSERT_TRUE(undo().undo());
  EXPECT_FALSE(clip("t1").textStyle);
  EXPECT_FALSE(undo().canUndo());
}

TEST_F(DebouncedCommitTest, CancellingKeepsTheLiveChangeForTheNextCommit) {
  vm().cancelDebouncedCommit("nothing pending");
  EXPECT_FALSE(vm().hasPendingDebouncedCommit("nothing pending"));

  // A highlight picked, then a preset chosen at once.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips[0].textAnimation = TextAnimation{TextAnimation::Preset::wordPop}; });
  const Clip before = clip("t1");
  vm().debouncedCommitClipProperties({"t1"}, "textHighlight", EditorViewModel::kDebouncedCommitDelay,
                                     [](Clip& c) { c.textAnimation->highlight = kRed; });
  // Only the scheduled commit goes. The highlight stays on the clip and the snapshot in
  // dragBefore.
  vm().cancelDebouncedCommit("textHighlight");
  EXPECT_FALSE(vm().hasPendingDebouncedCommit("textHighlight"));
  command([&] { vm().commitClipProperties({"t1"}, [](Clip& c) { c.textAnimation->preset = TextAnimation::Preset::highlightPop; }); });
  // Longer than the delay, so a commit that survived the cancel would have run by now.
  spin(EditorViewModel::kDebouncedCommitDelay.count() + 200);
  EXPECT_EQ(stepsDone(), 1);
  EXPECT_EQ(clip("t1").textAnimation->highlight, kRed);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("t1"), before);
}

TEST_F(DebouncedCommitTest, ObserversHearOfEveryChangeOfThePendingCommits) {
  int told = 0;
  QObject::connect(&vm(), &EditorViewModel::pendingDebouncedCommitsChanged, [&] { ++told; });
  pickTextColor({"t1"}, kRed);
  pickTextColor({"t1"}, kGreen);  // replaces the pending commit: one change
  EXPECT_EQ(told, 2);
  vm().cancelDebouncedCommit("nothing pending");
  EXPECT_EQ(told, 2);
  ASSERT_TRUE(settle("textColor"));
  // The commit running by itself counts as a change too. Scheduling and cancelling borderColor
  // then add one each, which makes five.
  EXPECT_EQ(told, 3);
  vm().debouncedCommitTextStyles({"t1"}, "borderColor", [](TextStyle& s) { s.border.color = kBlue; });
  vm().cancelDebouncedCommit("borderColor");
  EXPECT_EQ(told, 5);
}

TEST_F(DebouncedCommitTest, EmptyIdsStillReplaceThePendingCommit) {
  pickTextColor({"t1"}, kRed);
  // Has no clip to change, but takes the place of the red commit under the same key.
  pickTextColor({}, kGreen);
  EXPECT_TRUE(vm().hasPendingDebouncedCommit("textColor"));
  ASSERT_TRUE(settle("textColor"));
  spin(50);
  EXPECT_EQ(stepsDone(), 0);
  EXPECT_TRUE(vm().dragBefore().contains("t1"));  // the red pick awaits the next commit
}

TEST_F(DebouncedCommitTest, UndoWhilePendingDoesNotStopTheCommit) {
  command([&] { vm().commitClipProperty("v1", [](Clip& c) { c.opacity = 0.5; }); });
  pickTextColor({"t1"}, kRed);
  // Undoes the opacity step, as the pending pick isn't a step yet.
  ASSERT_TRUE(undo().undo());
  EXPECT_TRUE(vm().hasPendingDebouncedCommit("textColor"));
  ASSERT_TRUE(settle("textColor"));
  // The opacity commit and the debounced one. The undo between them isn't counted.
  EXPECT_EQ(stepsDone(), 2);
  EXPECT_EQ(clip("v1").opacity, 1);
  EXPECT_EQ(clip("t1").textStyle->color, kRed);
}

TEST_F(DebouncedCommitTest, AClosedSessionCommitsNothing) {
  UndoManager manager;
  manager.setGroupsByEvent(false);
  int steps = 0;
  // Counts every kind of change, where the fixture counts only finished steps.
  QObject::connect(&manager, &UndoManager::changeCountChanged, [&](UndoManager::ChangeKind) { ++steps; });
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("preferences.json"));
  SessionServices services;
  services.defaults = &defaults;
  auto session = std::make_unique<EditorViewModel>(std::move(services));
  session->setTimelines(sampleProject());
  session->setUndoManager(&manager);
  session->debouncedCommitTextStyles({"t1"}, "textColor", [](TextStyle& s) { s.color = kRed; });
  // Destroys the session with its commit still pending. The manager lives on, so a commit that ran
  // anyway would reach the counter.
  session.reset();
  spin(EditorViewModel::kDebouncedCommitDelay.count() + 200);
  EXPECT_EQ(steps, 0);
}

}  // namespace
}  // namespace tremvalo::test
