// The canvas, its overlays, the container's render state and paging,
// drawn offscreen with real widgets.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "editor/viewmodel/EditorViewModel.h"
#include "platform/defaults/UserDefaults.h"
#include "timeline/TimelineContainerView.h"
#include "timeline/TimelineHeaderView.h"
#include "timeline/TimelineTestSupport.h"
#include "timeline/TimelineView.h"

namespace tremvalo {
namespace {

using namespace timelinetest;

class Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
  }
  void load(std::vector<Track> tracks) { vm->setTimelines({timelineOf(std::move(tracks))}); }
  // A bare canvas whose viewport is exactly w × h.
  std::unique_ptr<TimelineView> canvas(int w, int h) {
    auto v = std::make_unique<TimelineView>(*vm);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->resize(w, h);
    v->show();
    QTest::qWait(20);
    return v;
  }
  QImage shot(TimelineView& v) {
    v.setNeedsDisplay();
    QCoreApplication::processEvents();
    return v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
};

TEST_F(Canvas, ContentSizeZoomAnchorAndAutoscroll) {
  load({track(ClipType::video, {clip("c", 0, 300)})});
  auto v = canvas(1000, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  vm->setZoomScale(2);
  v->updateContentSize();
  EXPECT_DOUBLE_EQ(v->contentSize().width(), 1100);
  EXPECT_DOUBLE_EQ(v->contentSize().height(), 300);  // 84 + 50 + 60 is less than the visible height

  // Zoom 2 → 4, playhead at frame 100 (x 200) seen from origin 150 (width 400 would do too).
  auto narrow = canvas(400, 300);
  vm->setZoomScale(2);
  narrow->updateContentSize();
  load({track(ClipType::video, {clip("c", 0, 3000)})});
  narrow->updateContentSize();
  narrow->setScrollOrigin({150, 0});
  vm->playheadState().setTimelineFrame(100);
  vm->setZoomScale(4);
  narrow->updateContentSize();
  EXPECT_DOUBLE_EQ(narrow->scrollOrigin().x(), 350);
  vm->playheadState().setTimelineFrame(500);  // off screen: brought to the centre
  vm->setZoomScale(2);
  narrow->updateContentSize();
  EXPECT_DOUBLE_EQ(narrow->scrollOrigin().x(), 1000 - 200);

  auto tiny = canvas(80, 300);
  EXPECT_DOUBLE_EQ(tiny->horizontalAutoScrollDelta(10), -(0.75 * 24 + 4));
}

TEST_F(Canvas, PixelsOfLanesClipsDividerSelectionAndABlockedRipple) {
  Clip video = clip("v", 50, 100);
  Clip sound = clip("a", 50, 100, ClipType::audio);
  load({track(ClipType::video, {video}), track(ClipType::audio, {sound})});
  auto v = canvas(1000, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  vm->setZoomScale(2);
  v->updateContentSize();
  vm->setSelectedClipIds({"v"});
  QImage img = shot(*v);
  EXPECT_EQ(img.pixelColor(600, 110).rgb(), QColor(22, 22, 22).rgb()) << "lane";
  EXPECT_EQ(img.pixelColor(280, 125).rgb(), QColor(29, 88, 120).rgb()) << "video body";
  const QColor divider = img.pixelColor(600, 134);
  EXPECT_NEAR(divider.red(), 22 + 0.44 * 233, 2) << "zone divider";
  int brightest = 0;
  for (int x = 97; x <= 101; ++x) brightest = std::max(brightest, img.pixelColor(x, 110).red());
  EXPECT_GT(brightest, 180) << "white selection outline on the left edge";
  EXPECT_LT(img.pixelColor(100, 180).red(), 120) << "the unselected audio clip has no outline";

  // A ripple trim that the plan blocks at frame 300: a red bar at x 599…601.
  RippleTrimShifts plan;
  plan.blockedAtFrame = 300;
  v->setRipplePlanner([plan](const std::string&, EditorViewModel::TrimEdge, int64_t, bool) { return plan; });
  DragState::TrimDrag trim;
  trim.clipId = "v";
  trim.isRipple = true;
  trim.deltaFrames = 10;
  v->inputController().dragState.value = DragState::TrimRight{trim};
  img = shot(*v);
  for (int x : {599, 600}) EXPECT_EQ(img.pixelColor(x, 200).rgb(), QColor(229, 79, 79).rgb()) << x;
  for (int x : {597, 602}) EXPECT_NE(img.pixelColor(x, 200).rgb(), QColor(229, 79, 79).rgb()) << x;
}

TEST_F(Canvas, ARippleTrimDrawsTheClipsItMovesWhereTheyWouldGo) {
  Track trimmed = track(ClipType::video, {clip("c", 0, 100), clip("later", 150, 50)});
  Track locked = track(ClipType::video, {clip("l", 120, 30)});
  Track free = track(ClipType::video, {clip("free", 200, 20)});
  trimmed.syncLocked = false;
  locked.syncLocked = true;
  free.syncLocked = false;
  load({trimmed, locked, free});
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].trimEndFrame = 40; });
  auto v = canvas(1000, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  shot(*v);
  const auto before = v->clipDisplayRects();
  DragState::TrimDrag trim;
  trim.clipId = "c";
  trim.isRipple = true;
  trim.deltaFrames = 10;
  v->inputController().dragState.value = DragState::TrimRight{trim};
  shot(*v);
  const double ten = 10 * v->geometry().pixelsPerFrame;
  const auto& after = v->clipDisplayRects();
  EXPECT_DOUBLE_EQ(after.at("c").width(), before.at("c").width() + ten);
  EXPECT_DOUBLE_EQ(after.at("later").left(), before.at("later").left() + ten) << "later on the trimmed track";
  EXPECT_DOUBLE_EQ(after.at("l").left(), before.at("l").left() + ten) << "sync-locked";
  EXPECT_EQ(after.at("free"), before.at("free")) << "unlocked";
}

TEST_F(Canvas, ThePlayheadMovesWithoutRedrawingTheCanvas) {
  load({track(ClipType::video, {clip("c", 0, 3000)})});
  auto v = canvas(800, 200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 800; }));
  vm->setZoomScale(2);
  v->updateContentSize();
  QCoreApplication::processEvents();
  v->viewport()->repaint();
  const int64_t painted = v->paintCount();
  for (int f = 1; f <= 30; ++f) {
    vm->playheadState().setTimelineFrame(f * 3);
    v->viewport()->repaint();
  }
  EXPECT_EQ(v->paintCount(), painted);
  EXPECT_DOUBLE_EQ(v->playheadOverlay().lineX(), 180);
  EXPECT_EQ(v->playheadOverlay().chipText(), "00:00:03:00");
  EXPECT_DOUBLE_EQ(v->playheadOverlay().chipRect().left(), 188);
  vm->playheadState().setTimelineFrame(395);  // 10 points from the right edge: the chip goes left
  EXPECT_LT(v->playheadOverlay().chipRect().right(), v->playheadOverlay().lineX());
}

TEST_F(Canvas, RenderStateDecidesRedrawsAndPlaybackPages) {
  load({track(ClipType::video, {clip("c", 0, 3000)})});
  TimelineContainerView container(*vm);
  container.resize(900, 300);
  container.show();
  QTest::qWait(20);
  TimelineContainerView::RenderState s = container.currentRenderState();
  EXPECT_FALSE(container.needsRender(s)) << "stored by the first update";
  s.selectedClipIds = {"b", "a"};
  EXPECT_TRUE(container.needsRender(s));
  TimelineContainerView::RenderState same = s;
  same.selectedClipIds = {"a", "b"};
  EXPECT_FALSE(container.needsRender(same));
  same.selectedTimelineRange = TimelineRangeSelection{10, 20};
  EXPECT_TRUE(container.needsRender(same));
  same.selectedTimelineRange = TimelineRangeSelection{20, 10};
  EXPECT_TRUE(container.needsRender(same)) << "ranges compare as stored";

  TimelineView& v = container.timelineView();
  v.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QTest::qWait(20);
  ASSERT_EQ(v.viewport()->width(), 800);
  vm->setZoomScale(1);
  v.updateContentSize();
  // While playing, a playhead within 60 points of an edge pages so that it
  // stands a quarter of the width from the left.
  vm->setIsPlaying(true);
  vm->playheadState().setTimelineFrame(740);
  EXPECT_DOUBLE_EQ(v.scrollOrigin().x(), 0);
  vm->playheadState().setTimelineFrame(741);
  EXPECT_DOUBLE_EQ(v.scrollOrigin().x(), 541);
  vm->playheadState().setTimelineFrame(250);  // left of origin + 60
  EXPECT_DOUBLE_EQ(v.scrollOrigin().x(), 50);
  vm->setIsPlaying(false);

  vm->setTimelineScrollRestoreX(-35);
  EXPECT_DOUBLE_EQ(v.scrollOrigin().x(), 0);
  QTest::qWait(10);
  EXPECT_EQ(vm->timelineScrollRestoreX(), std::nullopt);
}

}  // namespace
}  // namespace tremvalo
