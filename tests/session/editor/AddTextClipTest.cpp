// Adding a title through the session: the track and clip it makes, its
// length and start, the measured box, and the one undo step that takes
// both away again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/models/TextLayout.h"
#include "session/editor/SessionFixture.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo {
namespace {

using testing::clip;
using testing::endTurn;
using testing::FakeVideoEngine;
using testing::timelineNamed;
using testing::track;

class AddText : public testing::SessionTest {
 protected:
  // Timeline A holds only an audio track; B has a video clip.
  void loadProject(int64_t fps = 30) {
    Timeline a = timelineNamed("A", "Main",
                               {track(ClipType::audio, {test::clipOf("a1", ClipType::audio, 0, 300)}, "TA")});
    a.fps = fps;
    testing::load(*vm, {a, timelineNamed("B", "Other", {track(ClipType::video, {clip("b1", 0, 50)}, "TB")})});
  }

  std::string json() const { return test::jsonOfTimelines(vm->timelines()); }
  void checkAll() const {
    for (const Timeline& t : vm->timelines()) test::expectConsistent(t);
  }
  static Transform box(std::string_view content, const TextStyle& style) {
    const QSizeF size = TextLayout::naturalSize(content, style, 0.9 * 1920, 1080);
    Transform t;
    t.width = size.width() / 1920;
    t.height = size.height() / 1080;
    return t;
  }
};

TEST_F(AddText, OneStepAddsTrackAndClipAndUndoRedoRestoreTheExactTimelines) {
  loadProject();
  attachUndo();
  FakeVideoEngine& preview = attachEngine();
  vm->setCurrentFrame(45);
  endTurn();
  const std::string before = json();
  TextStyle style;
  style.alignment = TextStyle::Alignment::left;

  const std::string id = vm->addTextClip(std::string("Hello"), style);

  // The new track sits on top, above the audio-only lane.
  const Timeline& t = vm->activeTimeline();
  ASSERT_EQ(t.tracks.size(), 2u);
  EXPECT_EQ(t.tracks[1].id, "TA");
  Track expectedTrack;
  expectedTrack.id = t.tracks[0].id;
  expectedTrack.type = ClipType::video;
  Clip expected;
  expected.id = id;
  expected.mediaRef = "";
  expected.mediaType = ClipType::text;
  expected.sourceClipType = ClipType::text;
  expected.startFrame = 45;
  expected.durationFrames = 90;
  expected.transform = box("Hello", style);
  expected.textContent = "Hello";
  expected.textStyle = style;
  expectedTrack.clips = {expected};
  EXPECT_EQ(t.tracks[0], expectedTrack);
  EXPECT_EQ(t.tracks[0].displayHeight, 50);
  EXPECT_EQ(vm->selectedClipIds(), std::set<std::string>{id});
  EXPECT_GE(preview.count("refreshVisuals"), 1);
  checkAll();

  const std::string after = json();
  endTurn();
  EXPECT_EQ(undo.undoActionName(), "Add Text");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(json(), before);
    EXPECT_FALSE(undo.canUndo()) << "track and clip are one step";
    checkAll();
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(json(), after);
    EXPECT_EQ(undo.undoActionName(), "Add Text");
    checkAll();
  }
}

TEST_F(AddText, LastsThreeSecondsFromThePlayheadNeverBeforeZero) {
  struct Case {
    int64_t fps;
    int64_t playhead;
    int64_t start;
    int64_t duration;
  };
  for (const Case& c : {Case{30, 0, 0, 90}, Case{1, 7, 7, 3}, Case{24, -10, 0, 72}}) {
    loadProject(c.fps);
    vm->setCurrentFrame(c.playhead);
    const std::string id = vm->addTextClip(std::string("Text"), TextStyle{});
    const auto added = vm->clipFor(id);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->startFrame, c.start) << c.fps;
    EXPECT_EQ(added->durationFrames, c.duration) << c.fps;
  }
}

TEST_F(AddText, EmptyOrAbsentContentIsMeasuredAsASpaceAndKeptAsGiven) {
  loadProject();
  const TextStyle style;
  for (const std::optional<std::string>& content :
       {std::optional<std::string>{}, std::optional<std::string>("")}) {
    const auto added = vm->clipFor(vm->addTextClip(content, style));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->textContent, content);
    EXPECT_EQ(added->transform, box(" ", style));
  }
}

TEST_F(AddText, LongTextWrapsWithinNineTenthsOfTheCanvas) {
  loadProject();
  const TextStyle style;  // shadow on: 24 wider, plus 4 of padding
  const std::string line = "Text";
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "wrapping words ";
  const auto one = vm->clipFor(vm->addTextClip(line, style));
  const auto many = vm->clipFor(vm->addTextClip(longText, style));
  ASSERT_TRUE(one && many);
  EXPECT_LE(many->transform.width * 1920, 0.9 * 1920 + 28 + 1);
  EXPECT_GT(many->transform.height, 2 * one->transform.height);
  EXPECT_DOUBLE_EQ(one->transform.centerX, 0.5);
  EXPECT_DOUBLE_EQ(one->transform.centerY, 0.5);
}

TEST_F(AddText, WithoutAnUndoManagerTheTitleIsStillAddedAndShown) {
  loadProject();
  FakeVideoEngine& preview = attachEngine();
  const std::string id = vm->addTextClip(std::string("Text"), TextStyle{});
  EXPECT_TRUE(vm->findClip(id));
  EXPECT_EQ(vm->activeTimeline().tracks.size(), 2u);
  EXPECT_GE(preview.count("refreshVisuals"), 1);
}

TEST_F(AddText, UndoFromAnotherTimelineGoesBackToWhereTheTitleWasAdded) {
  loadProject();
  attachUndo();
  endTurn();
  const std::string before = json();
  (void)vm->addTextClip(std::string("Text"), TextStyle{});
  const std::string after = json();
  endTurn();

  vm->activateTimeline("B");
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(vm->activeTimelineId(), "A");
  EXPECT_EQ(json(), before);
  vm->activateTimeline("B");
  ASSERT_TRUE(undo.redo());
  EXPECT_EQ(vm->activeTimelineId(), "A");
  EXPECT_EQ(json(), after) << "redo brings the title back, not only its track";
}

}  // namespace
}  // namespace tremvalo
