// Pointer gestures on a real canvas: mouse events sent to its viewport,
// commits checked against the exact timeline JSON through undo and redo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "views/timeline/CanvasSessionFixture.h"

namespace tremvalo {
namespace {

using test::clipOf;
using test::trackOf;

// Zoom 2: frame f lies at x 2f. Lanes of 50 from y 84; a clip's rectangle
// is inset 2 points in its lane.
class Input : public timelinetest::CanvasSession {
 protected:
  void load(std::vector<Track> tracks) {
    setTracks(std::move(tracks));
    view->updateContentSize();
  }
  // The middle of a lane. Presses keep 21 points from clip edges, clear of
  // the fade handles.
  static double laneY(int i) { return 84 + 50 * i + 25; }
  void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    QPointF local = at - view->scrollOrigin();
    QMouseEvent e(type, local, view->viewport()->mapToGlobal(local), Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(view->viewport(), &e);
  }
  void press(QPointF at, Qt::KeyboardModifiers mods = {}) {
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, mods);
  }
  void dragTo(QPointF at, Qt::KeyboardModifiers mods = {}) {
    send(QEvent::MouseMove, at, Qt::LeftButton, mods);
  }
  void release(QPointF at, Qt::KeyboardModifiers mods = {}) {
    send(QEvent::MouseButtonRelease, at, Qt::NoButton, mods);
  }
  void gesture(QPointF from, QPointF to, Qt::KeyboardModifiers mods = {}) {
    press(from, mods);
    dragTo((from + to) / 2, mods);
    dragTo(to, mods);
    release(to, mods);
  }
  int64_t trackIndexOf(const std::string& trackId) const {
    for (size_t i = 0; i < active().tracks.size(); ++i)
      if (active().tracks[i].id == trackId) return static_cast<int64_t>(i);
    return -1;
  }
  std::string trackIdOf(const std::string& clipId) const {
    auto at = vm().findClip(clipId);
    return at ? active().tracks[static_cast<size_t>(at->trackIndex)].id : "";
  }
  TimelineInputController& input() { return view->inputController(); }
  // Clip-property steps carry their own name only until undone.
  void roundTripProperty(const std::function<void()>& edit, const std::string& name) {
    roundTripNamed(edit, name, "Change Clip Property");
  }
};

Clip linked(Clip c, const std::string& group) {
  c.linkGroupId = group;
  return c;
}

TEST_F(Input, MovesDuplicatesAndNewTracksAreOneStepEach) {
  // Video v on V1 linked to audio a; moved up onto V0 and 20 frames right.
  load({trackOf("V0", ClipType::video), trackOf("V1", ClipType::video, {linked(clipOf("v", ClipType::video, 50, 40), "g")}),
        trackOf("A0", ClipType::audio, {linked(clipOf("a", ClipType::audio, 50, 40), "g")})});
  roundTrip([&] { gesture({140, laneY(1)}, {180, laneY(0) - 10}); }, "Move Clips");
  EXPECT_EQ(trackIdOf("v"), "V0");
  EXPECT_EQ(trackIdOf("a"), "A0");
  EXPECT_EQ(clip("v").startFrame, 70);
  EXPECT_EQ(clip("a").startFrame, 70);

  // Onto the band between V0 and V1: a new track takes the clip, one step.
  load({trackOf("V0", ClipType::video, {clipOf("c1", ClipType::video, 0, 30)}),
        trackOf("V1", ClipType::video, {clipOf("c2", ClipType::video, 100, 30)})});
  vm().setSelectedClipIds({});
  roundTrip([&] { gesture({230, laneY(1)}, {230, 134}); }, "Move Clip to New Track");
  EXPECT_EQ(trackIdOf("c1"), "V0");
  EXPECT_NE(trackIdOf("c2"), "V1");
  EXPECT_EQ(trackIndexOf(trackIdOf("c2")), 1);
  EXPECT_EQ(clip("c2").startFrame, 100);

  // Alt-dragging two selected clips above the first lane copies both onto a new top track.
  load({trackOf("V0", ClipType::video, {clipOf("d1", ClipType::video, 0, 30), clipOf("d2", ClipType::video, 40, 30)})});
  vm().setSelectedClipIds({"d1", "d2"});
  roundTrip([&] { gesture({30, laneY(0)}, {30, 60}, Qt::AltModifier); }, "Duplicate Clips to New Track");
  ASSERT_EQ(active().tracks.size(), 2u);
  EXPECT_EQ(active().tracks[0].clips.size(), 2u);
  EXPECT_EQ(active().tracks[1].id, "V0");
  EXPECT_EQ(active().tracks[1].clips.size(), 2u);

  // Nothing starts before frame 0: both stop where the earlier one reaches it.
  vm().setSelectedClipIds({});
  load({trackOf("V0", ClipType::video, {clipOf("e1", ClipType::video, 10, 20), clipOf("e2", ClipType::video, 50, 50)})});
  vm().setSelectedClipIds({"e1", "e2"});
  roundTrip([&] { gesture({160, laneY(0)}, {60, laneY(0)}); }, "Move Clips");
  EXPECT_EQ(clip("e1").startFrame, 0);
  EXPECT_EQ(clip("e2").startFrame, 40);

  // A click without movement changes nothing.
  expectNoStep([&] { gesture({30, laneY(0)}, {30, laneY(0)}); });
}

// A drag that brings a picture over the playhead has the preview make the
// frame it would show there while the drag lasts: the proposal holds the
// moved picture alone, where it lands. A landing is asked for once, and a
// drag clear of the playhead asks for none.
TEST_F(Input, ADragOverThePlayheadHasThePreviewMakeItsFrameAhead) {
  load({trackOf("V0", ClipType::video, {clipOf("v", ClipType::video, 0, 40)}),
        trackOf("V1", ClipType::video, {clipOf("w", ClipType::video, 200, 40)})});
  vm().setCurrentFrame(100);
  const std::vector<Timeline>& prepared = engine().prepared;
  press({40, laneY(0)});
  dragTo({100, laneY(0)});  // the clip at 30: clear of the playhead
  EXPECT_TRUE(prepared.empty());
  dragTo({220, laneY(0)});  // at 90, over it
  ASSERT_EQ(prepared.size(), 1u);
  dragTo({220, laneY(0)});
  release({220, laneY(0)});
  ASSERT_EQ(prepared.size(), 1u);
  const Timeline& proposal = prepared.front();
  ASSERT_EQ(proposal.tracks.size(), 2u);
  ASSERT_EQ(proposal.tracks[0].clips.size(), 1u);
  EXPECT_EQ(proposal.tracks[0].clips[0].id, "v");
  EXPECT_LE(proposal.tracks[0].clips[0].startFrame, 100);
  EXPECT_EQ(proposal.tracks[0].clips[0].startFrame, clip("v").startFrame);
  EXPECT_TRUE(proposal.tracks[1].clips.empty());
}

TEST_F(Input, TrimsStopAtTheirLimits) {
  struct Row {
    const char* name;
    ClipType type;
    bool left;
    double toX;
    int64_t start, duration;  // expected
  };
  // A clip at 100 for 50 frames with 10 frames of media before it and 5 after.
  const Row rows[] = {
      {"video left, media start", ClipType::video, true, 20, 90, 60},
      {"video right, media end", ClipType::video, false, 900, 100, 55},
      {"video left past the right edge", ClipType::video, true, 600, 149, 1},
      {"image left, frame 0", ClipType::image, true, 2, 0, 150},
      {"image right, no limit", ClipType::image, false, 900, 100, 350},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clip c = clipOf("t", row.type, 100, 50);
    c.trimStartFrame = 10;
    c.trimEndFrame = 5;
    load({trackOf("V0", ClipType::video, {c})});
    vm().setSelectedClipIds({});
    const QPointF edge = row.left ? QPointF(201, laneY(0)) : QPointF(299, laneY(0));
    roundTrip([&] { gesture(edge, {row.toX, laneY(0)}); }, "Trim Clip");
    EXPECT_EQ(clip("t").startFrame, row.start);
    EXPECT_EQ(clip("t").durationFrames, row.duration);
  }
}

TEST_F(Input, ShiftTrimsRippleAndPartOfAMulticamGroupStaysPut) {
  // b follows a's end: 100 → 80 pulls it from 100 to 80, as one step.
  load({trackOf("V0", ClipType::video, {clipOf("a", ClipType::video, 0, 100), clipOf("b", ClipType::video, 100, 50)})});
  roundTrip([&] { gesture({199, laneY(0)}, {161, laneY(0)}, Qt::ShiftModifier); }, "Ripple Trim");
  EXPECT_EQ(clip("a").durationFrames, 80);
  EXPECT_EQ(clip("b").startFrame, 80);

  // Two angles of one multicam group on two tracks: dragging one alone is
  // refused with the group's warning, and nothing changes.
  MulticamSource group;
  group.id = "G";
  group.name = "Interview";
  vm().setMulticamGroups({group});
  Clip m1 = clipOf("m1", ClipType::video, 0, 50), m2 = clipOf("m2", ClipType::video, 0, 50);
  m1.multicamGroupId = m2.multicamGroupId = "G";
  load({trackOf("V0", ClipType::video, {m1}), trackOf("V1", ClipType::video, {m2})});
  expectNoStep([&] { gesture({50, laneY(0)}, {90, laneY(0)}); });
  EXPECT_EQ(clip("m1").startFrame, 0);
  ASSERT_TRUE(vm().mediaPanelToast().has_value());
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't move part of multicam group \"Interview\" \u2014 its clips stay in sync and move together.");
}

TEST_F(Input, VolumeKeyframesFollowTheLaneScale) {
  // An audio clip at 0 for 100 frames: its rectangle is x 0…200, y 86…132;
  // the volume lane runs from y 102 over 29 points.
  struct Row {
    double y;
    double db;
  };
  for (const Row& row : {Row{102, 6}, Row{116.5, -27}, Row{131, -60}}) {
    SCOPED_TRACE(row.db);
    load({trackOf("A0", ClipType::audio, {clipOf("a", ClipType::audio, 0, 100)})});
    roundTripProperty([&] { gesture({101, row.y}, {101, row.y}, Qt::ControlModifier); }, "Add Keyframe");
    const Clip added = clip("a");
    ASSERT_TRUE(added.volumeTrack.has_value());
    const auto& keys = added.volumeTrack->keyframes;
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].frame, 51);  // 50.5 goes to the later frame
    EXPECT_DOUBLE_EQ(keys[0].value, row.db);
    EXPECT_EQ(keys[0].interpolationOut, Interpolation::smooth);
  }
  load({trackOf("A0", ClipType::audio, {clipOf("a", ClipType::audio, 0, 100)})});
  expectNoStep([&] { gesture({101, 95}, {101, 95}, Qt::ControlModifier); });  // above the lane

  // Keyframes at 20 (+6 dB, the lane's top) and 40: the first, dragged far
  // right and below the lane, stops a frame before its neighbour at −60 dB.
  Clip a = clipOf("a", ClipType::audio, 0, 100);
  a.volumeTrack.emplace();
  a.volumeTrack->keyframes = {{20, 6.0, Interpolation::linear}, {40, -6.0, Interpolation::linear}};
  load({trackOf("A0", ClipType::audio, {a})});
  const QPointF key(40, 102);
  expectNoStep([&] { press(key), dragTo({60, 125}), dragTo(key), release(key); });
  roundTripProperty([&] { gesture(key, {150, 160}); }, "Move Keyframe");
  const Clip moved = clip("a");
  const auto& keys = moved.volumeTrack->keyframes;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].frame, 39);
  EXPECT_DOUBLE_EQ(keys[0].value, -60);
}

TEST_F(Input, FadeHandlesKeepBothFadesWithinTheClip) {
  Clip c = clipOf("f", ClipType::video, 0, 100);
  c.fadeOutFrames = 10;
  load({trackOf("V0", ClipType::video, {c})});
  vm().setSelectedClipIds({"f"});
  // The fade-in handle sits 13 points in, 13 points below the clip's top.
  const QPointF knee(13, 86 + 20);
  expectNoStep([&] { press(knee), dragTo({60, knee.y()}), dragTo(knee), release(knee); });
  roundTripProperty([&] { gesture(knee, {400, knee.y()}); }, "Change Fade In");
  EXPECT_EQ(clip("f").fadeInFrames, 90);
}

TEST_F(Input, MarqueeSelectsLinkPartnersUnlessAltAndKeepsAGapOnlyWhenSmall) {
  load({trackOf("V0", ClipType::video,
                {linked(clipOf("v", ClipType::video, 0, 40), "g"), clipOf("w", ClipType::video, 100, 40)}),
        trackOf("A0", ClipType::audio, {linked(clipOf("a", ClipType::audio, 0, 40), "g")})});
  for (auto mods : {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::AltModifier}}) {
    press({150, laneY(0)});  // in the gap 40…100 of V0
    ASSERT_TRUE(vm().selectedGap().has_value());
    EXPECT_EQ(vm().selectedGap()->range, (FrameRange{40, 100}));
    EXPECT_TRUE(vm().isMarqueeSelecting());
    dragTo({40, 90}, mods);
    release({40, 90}, mods);
    EXPECT_FALSE(vm().isMarqueeSelecting());
    EXPECT_FALSE(vm().selectedGap().has_value());
    const std::set<std::string> expected = mods ? std::set<std::string>{"v"} : std::set<std::string>{"v", "a"};
    EXPECT_EQ(vm().selectedClipIds(), expected);
  }
  press({150, laneY(0)});
  dragTo({152, laneY(0) + 2});
  release({152, laneY(0) + 2});
  EXPECT_TRUE(vm().selectedGap().has_value());
  EXPECT_TRUE(vm().selectedClipIds().empty());
  press({400, laneY(0)});  // after the last clip: no gap
  release({400, laneY(0)});
  EXPECT_FALSE(vm().selectedGap().has_value());
}

TEST_F(Input, MarqueeSelectionFollowsTheRectangleAsItGrowsAndShrinks) {
  // V1's clips overlap (a hand-edited project), so its track is searched
  // clip by clip; the others are in order. A Shift marquee keeps what was
  // selected, an id of another timeline included.
  load({trackOf("V0", ClipType::video,
                {linked(clipOf("v1", ClipType::video, 0, 40), "g1"), linked(clipOf("v2", ClipType::video, 50, 40), "g2"),
                 clipOf("v3", ClipType::video, 100, 40)}),
        trackOf("V1", ClipType::video, {clipOf("o1", ClipType::video, 0, 80), clipOf("o2", ClipType::video, 30, 30)}),
        trackOf("A0", ClipType::audio,
                {linked(clipOf("a1", ClipType::audio, 0, 40), "g1"), linked(clipOf("a2", ClipType::audio, 50, 40), "g2")})});
  vm().setSelectedClipIds({"elsewhere", "v3"});
  const TimelineGeometry g = view->geometry();
  auto reference = [&](QRectF r, bool alt) {
    std::set<std::string> out{"elsewhere", "v3"};
    const Timeline& t = vm().activeTimeline();
    for (size_t ti = 0; ti < t.tracks.size(); ++ti)
      for (const Clip& c : t.tracks[ti].clips)
        if (g.clipRect(c, int64_t(ti)).intersects(r)) out.insert(c.id);
    return alt ? out : vm().expandToLinkGroup(out);
  };
  const QPointF origin(400, laneY(2));
  press(origin, Qt::ShiftModifier);
  for (auto mods : {Qt::KeyboardModifiers{Qt::ShiftModifier}, Qt::KeyboardModifiers{Qt::ShiftModifier | Qt::AltModifier}})
    for (QPointF to : {QPointF(250, laneY(2)), QPointF(150, laneY(1)), QPointF(90, laneY(0)), QPointF(10, laneY(0) - 20),
                       QPointF(150, laneY(0)), QPointF(390, laneY(2) - 10)}) {
      dragTo(to, mods);
      EXPECT_EQ(vm().selectedClipIds(), reference(QRectF(origin, to).normalized(), mods & Qt::AltModifier))
          << to.x() << "," << to.y() << (mods & Qt::AltModifier ? " alt" : "");
    }
  release({390, laneY(2) - 10});
}

TEST_F(Input, RazorCutsAtTheSnappedHoverFrame) {
  load({trackOf("V0", ClipType::video, {clipOf("r", ClipType::video, 0, 100)})});
  vm().setCurrentFrame(50);
  vm().playheadState().setTimelineFrame(50);
  vm().setToolMode(ToolMode::razor);
  send(QEvent::MouseMove, {104, laneY(0)}, Qt::NoButton, {});  // frame 52, 4 points from the playhead
  EXPECT_EQ(input().razorPreviewFrame, 50);
  roundTrip([&] { press({104, laneY(0)}), release({104, laneY(0)}); }, "Split Clip");
  EXPECT_EQ(clip("r").durationFrames, 50);
  EXPECT_TRUE(input().dragState.isIdle());
}

TEST_F(Input, ShiftInTheRulerMakesARangeAndAPlainPressScrubs) {
  load({trackOf("V0", ClipType::video, {clipOf("c", ClipType::video, 0, 4000)})});
  vm().setSelectedClipIds({"c"});
  press({100, 10}, Qt::ShiftModifier);
  EXPECT_TRUE(vm().selectedClipIds().empty());
  release({100, 10}, Qt::ShiftModifier);
  EXPECT_FALSE(vm().selectedTimelineRange().has_value());  // zero length: cleared

  gesture({100, 10}, {300, 10}, Qt::ShiftModifier);
  ASSERT_TRUE(vm().selectedTimelineRange().has_value());
  EXPECT_EQ(*vm().selectedTimelineRange(), (TimelineRangeSelection{50, 150}));
  // Its start edge dragged past its end: stored in order afterwards.
  gesture({102, 10}, {500, 10});
  EXPECT_EQ(*vm().selectedTimelineRange(), (TimelineRangeSelection{150, 250}));

  press({700, 10});
  EXPECT_TRUE(vm().isScrubbing());
  dragTo({1100, 10});  // beyond the right edge: keeps scrolling while held still
  const double origin = view->scrollOrigin().x();
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->scrollOrigin().x() > origin; }, 10000));
  EXPECT_TRUE(input().isAutoScrolling());
  release({1100, 10});
  EXPECT_FALSE(input().isAutoScrolling());
  EXPECT_FALSE(vm().isScrubbing());
  EXPECT_EQ(vm().playheadState().timelineFrame(),
            static_cast<int64_t>((view->scrollOrigin().x() + 1100) / 2));
}

TEST_F(Input, PinchAndAltWheelZoomAroundThePointer) {
  load({trackOf("V0", ClipType::video, {clipOf("c", ClipType::video, 0, 3000)})});
  const QPointF at(300, laneY(0));
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                            view->viewport()->mapToGlobal(at), 0.2, QPointF());
  QApplication::sendEvent(view->viewport(), &pinch);
  EXPECT_NEAR(vm().zoomScale(), 2.6, 1e-9);
  EXPECT_NEAR(view->scrollOrigin().x(), 150 * 2.6 - 300, 1);  // frame 150 stays under the pointer

  vm().setZoomScale(2);
  view->updateContentSize();
  view->setScrollOrigin({0, 0});
  QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 1200), Qt::NoButton,
                    Qt::AltModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_NEAR(vm().zoomScale(), 2 * std::exp(0.4), 1e-9);

  vm().setZoomScale(40);
  view->updateContentSize();
  QCoreApplication::processEvents();
  const int64_t paints = view->paintCount();
  input().applyZoom(1.5, 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(vm().zoomScale(), 40);
  EXPECT_EQ(view->paintCount(), paints);
}

TEST_F(Input, DoubleClickOpensANestedTimeline) {
  Clip nest = clipOf("n", ClipType::sequence, 0, 50);
  nest.mediaRef = "B";
  load({trackOf("V0", ClipType::video, {nest})});
  vm().setOpenTimelineIds({"A", "B"});
  press({40, laneY(0)});
  release({40, laneY(0)});
  send(QEvent::MouseButtonDblClick, {40, laneY(0)}, Qt::LeftButton, {});
  EXPECT_EQ(vm().activeTimelineId(), "B");
  EXPECT_TRUE(input().dragState.isIdle());
  release({40, laneY(0)});
}

}  // namespace
}  // namespace tremvalo
