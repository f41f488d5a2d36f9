// The keyframes panel: its time mapping, snapping, and drags through the
// document's undo manager.
#include <QMenu>

#include "InspectorFixture.h"
#include "views/inspector/keyframes/KeyframesLane.h"

namespace tremvalo::inspectortest {
namespace {

using Target = SnapEngine::SnapTarget;

TEST(KeyframeTime, TheStripSpansTheClipWithBothEnds) {
  EXPECT_EQ(keyframetime::xToFrame(0, 100, 60, 600), 100);
  EXPECT_EQ(keyframetime::xToFrame(600, 100, 60, 600), 160) << "the frame after the last is on the strip";
  EXPECT_EQ(keyframetime::xToFrame(-50, 100, 60, 600), 100);
  EXPECT_EQ(keyframetime::xToFrame(15, 100, 60, 600), 102) << "halves round away from zero";
  EXPECT_DOUBLE_EQ(keyframetime::frameToX(130, 100, 60, 600), 300);
  // A clip of no frames maps as one frame; no width maps to the start.
  EXPECT_EQ(keyframetime::xToFrame(40, 100, 0, 50), 101);
  EXPECT_EQ(keyframetime::xToFrame(40, 100, 60, 0), 100);
}

TEST(KeyframeSnapping, EdgesAndKeyframesAt4PxThePlayheadAt6PxAndAHoldLetsGoBeyond6) {
  // One pixel per frame: a clip of 200 frames on a 200-px strip.
  const std::vector<Target> targets = {{150, Target::Kind::playhead},
                                       {100, Target::Kind::clipEdge},
                                       {300, Target::Kind::clipEdge},
                                       {200, Target::Kind::clipEdge}};
  struct Case {
    int64_t raw;
    int64_t frame;
    bool snapLine;
  } cases[] = {{104, 100, true},   {105, 105, false}, {196, 200, true}, {195, 195, false},
               {144, 150, true},   {143, 143, false}, {296, 300, true},
               {305, 300, false}};  // held at the end by the clamp, not by a snap: no line
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    SnapEngine::SnapState state;
    const KeyframeSnap::Result r = KeyframeSnap::apply(c.raw, 200, 100, 200, targets, state);
    EXPECT_EQ(r.frame, c.frame);
    EXPECT_EQ(r.snapX.has_value(), c.snapLine);
  }
  // Engaged on the playhead, the snap holds within 6 px and ticks once.
  SnapEngine::SnapState state;
  int ticks = 0;
  for (auto [raw, expected] : {std::pair{146, 150}, {155, 150}, {156, 150}, {157, 157}}) {
    const KeyframeSnap::Result r = KeyframeSnap::apply(raw, 200, 100, 200, targets, state);
    EXPECT_EQ(r.frame, expected) << raw;
    ticks += r.ticked;
  }
  EXPECT_EQ(ticks, 1);
}

class Panel : public InspectorTest {
 protected:
  void SetUp() override {
    InspectorTest::SetUp();
    Clip c = clip("c", ClipType::video, 100, 300);
    c.opacityTrack = KeyframeTrack<double>{{{0, 1, Interpolation::hold}, {100, 0, Interpolation::linear}}};
    c.scaleTrack = KeyframeTrack<AnimPair>{{{150, {1, 1}, Interpolation::linear}}};
    load({track("V", ClipType::video, {c})});
    window = std::make_unique<QWidget>();
    panel = new KeyframesPanel(session(), "c", window.get());
    panel->resize(300, 200);  // one pixel per frame
    window->resize(300, 200);
    window->show();
    QCoreApplication::processEvents();
    lane = panel->lane(AnimatableProperty::opacity);
  }
  KeyframesPanel* panel = nullptr;
  KeyframesLaneRow* lane = nullptr;
};

TEST_F(Panel, LanesFollowTheClipKindAndDragsAreOneStepOrNone) {
  ASSERT_EQ(panel->lanes().size(), 5u);
  EXPECT_EQ(panel->lanes().front()->property(), AnimatableProperty::position);
  EXPECT_EQ(lane->frames(), (std::vector<int64_t>{100, 200}));

  // Out and back: the live moves are put back and nothing is recorded.
  const std::string before = json();
  const QString step = undo().undoActionName();
  drag(lane, 100, {140, 170, 100});
  EXPECT_EQ(json(), before);
  EXPECT_EQ(undo().undoActionName(), step);
  EXPECT_FALSE(panel->snapX());

  // Onto the scale keyframe's frame (within 4 px): one "Move Keyframe".
  expectOneStep([&] { drag(lane, 100, {130, 147}); }, "Move Keyframe");
  EXPECT_EQ(clipNamed("c").keyframeFrames(AnimatableProperty::opacity), (std::vector<int64_t>{100, 250}));

  // Onto another keyframe of its own property it never lands: the release
  // keeps the last free frame it reached.
  expectOneStep([&] { drag(lane, 150, {100, 0, -50}); }, "Move Keyframe");
  EXPECT_EQ(clipNamed("c").keyframeFrames(AnimatableProperty::opacity), (std::vector<int64_t>{100, 200}));
}

TEST_F(Panel, PressesOnEmptySpaceSeekAndTheMenuSetsCurves) {
  drag(panel->rulerBlock(), 30, {});
  EXPECT_EQ(session().currentFrame(), 130);
  drag(lane, 60, {});
  EXPECT_EQ(session().currentFrame(), 160);

  lane->openContextMenu(100, lane->mapToGlobal(QPoint(0, 0)));
  QMenu* menu = lane->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? "|" : a->text() + (a->icon().isNull() ? "" : "*"));
  EXPECT_EQ(items, (QStringList{"Linear", "Smooth", "Hold*", "|", "Видалити ключовий кадр"}));
  expectOneStep([&] { menu->actions()[0]->trigger(); }, "Change Interpolation");
  EXPECT_EQ(clipNamed("c").opacityTrack->keyframes[0].interpolationOut, Interpolation::linear);
  // The curve it already has records nothing.
  const QString step = undo().undoActionName();
  const std::string before = json();
  menu->actions()[0]->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(json(), before);
  EXPECT_EQ(undo().undoActionName(), step);
  expectOneStep([&] { menu->actions()[4]->trigger(); }, "Delete Keyframe");
  EXPECT_EQ(clipNamed("c").keyframeFrames(AnimatableProperty::opacity), (std::vector<int64_t>{200}));
  menu->close();
}

}  // namespace
}  // namespace tremvalo::inspectortest
