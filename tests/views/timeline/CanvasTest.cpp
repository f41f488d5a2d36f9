// The canvas, its overlays, the container's render state and paging,
// drawn offscreen with real widgets.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <map>

#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/preview/MediaVisualCacheService.h"
#include "services/preview/VisualCacheFiles.h"
#include "session/editor/EditorViewModel.h"
#include "views/timeline/ClipImageCache.h"
#include "views/timeline/FilledVisuals.h"
#include "views/timeline/TimelineContainerView.h"
#include "views/timeline/TimelineHeaderView.h"
#include "views/timeline/TimelineTestSupport.h"
#include "views/timeline/TimelineView.h"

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

TEST_F(Canvas, TheFirstLayoutFitsTheTimelineUnlessItsZoomWasKept) {
  // 300 frames in a 1000-point view: the floor is (1000 - 100) / (300 * 3) = 1.
  struct Case {
    const char* name;
    std::optional<double> kept;
    double expected;
  };
  for (const Case& c : {Case{"new", std::nullopt, 1.0}, Case{"kept", 2.5, 2.5}, Case{"kept below the floor", 0.5, 1.0},
                        Case{"saved before any layout", EditorViewModel::kDefaultZoomScale, 1.0}}) {
    SetUp();
    load({track(ClipType::video, {clip("c", 0, 300)})});
    if (c.kept) {
      vm->liveViewStates()[vm->activeTimelineId()] = TimelineViewState{0, *c.kept, 0};
      vm->setZoomScale(*c.kept);
    }
    auto v = canvas(1000, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; })) << c.name;
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(vm->zoomScale(), c.expected) << c.name;
  }
}

TEST_F(Canvas, LanesThatDoNotFitOpenWithTheFirstSoundLaneInView) {
  // Five picture lanes over two sound lanes: the line between them is at
  // 84 + 5 * 50 = 334, below a 250-point viewport.
  std::vector<Track> tracks;
  for (int i = 0; i < 5; ++i) tracks.push_back(track(ClipType::video, {clip("v" + std::to_string(i), 0, 30)}));
  for (int i = 0; i < 2; ++i) tracks.push_back(track(ClipType::audio, {clip("a" + std::to_string(i), 0, 30, ClipType::audio)}));
  load(tracks);
  auto v = canvas(1000, 250);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  const auto dividerSeen = [&] {
    const QRectF seen = v->visibleRect();
    return seen.top() + 50 <= 334 && 334 + 50 <= seen.bottom();  // the lanes on both sides of it too
  };
  EXPECT_TRUE(dividerSeen()) << v->visibleRect().top();
  // The divider's middle (334 - 125) would leave a band under the last lane
  // (bottom 434): the view ends at that lane instead.
  EXPECT_EQ(v->scrollOrigin().y(), 434 - 250);

  // A taller viewport places them again while the user has not scrolled.
  v->resize(1000, 280);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->scrollOrigin().y(), 434 - 280);

  // Once the user scrolls, neither a resize nor an edit moves the lanes.
  v->setScrollOrigin({0, 0});
  v->resize(1000, 260);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->scrollOrigin().y(), 0);
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks[2].clips.clear(); });
  v->updateContentSize();
  EXPECT_EQ(v->scrollOrigin().y(), 0);
  // A track made is shown, here at the top under the 24-point ruler: the
  // view cannot hold it with V1 (334) and A1 (384 to 434).
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks.insert(t.tracks.begin(), track(ClipType::video)); });
  v->updateContentSize();
  EXPECT_EQ(v->scrollOrigin().y(), 84 - 24);
}

// A track made (captions above the picture, a sound lane below) comes into
// view with V1 and A1 wherever the view was; a timeline shown again shows
// its upper lanes where they fit. Lanes are 50 high from 84, under a
// 24-point ruler.
TEST_F(Canvas, TracksMadeComeIntoViewBesideV1AndA1) {
  struct Case {
    const char* name;
    int videoLanes, audioLanes, height;
    std::optional<int> scrolledTo;  // the user's own scroll before the edit
    bool madeAbove;                 // else a sound lane under the last one
    int expected;
  };
  const Case cases[] = {
      // V2, V1, A1: 84 to 234 in a 200-point view (room 176): A1 stays whole.
      {"captions over V1 and A1", 1, 1, 200, std::nullopt, true, 234 - 200},
      // V4 … V1, A1 in 240 (room 216): too many; V4 at the top.
      {"captions over three picture lanes", 3, 1, 240, std::nullopt, true, 84 - 24},
      // V1, A1, A2 at 84 … 234, scrolled to the top of a 180 view.
      {"a sound lane under A1", 1, 1, 180, 0, false, 234 - 180},
  };
  for (const Case& c : cases) {
    std::vector<Track> tracks;
    for (int i = 0; i < c.videoLanes; ++i) tracks.push_back(track(ClipType::video, {clip("v" + std::to_string(i), 0, 30)}));
    for (int i = 0; i < c.audioLanes; ++i)
      tracks.push_back(track(ClipType::audio, {clip("a" + std::to_string(i), 0, 30, ClipType::audio)}));
    load(tracks);
    auto v = canvas(1000, c.height);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; })) << c.name;
    if (c.scrolledTo) v->setScrollOrigin({0, double(*c.scrolledTo)});
    vm->mutateActiveTimeline([&](Timeline& t) {
      if (c.madeAbove)
        t.tracks.insert(t.tracks.begin(), track(ClipType::video));
      else
        t.tracks.push_back(track(ClipType::audio));
    });
    v->updateContentSize();
    EXPECT_EQ(v->scrollOrigin().y(), c.expected) << c.name;
  }

  // Reopened: V3, V2, V1, A1 (84 to 284) fit a 240 view under its ruler;
  // the divider's middle (234 - 120) would hide V3 and V2 above.
  std::vector<Track> reopened;
  for (int i = 0; i < 3; ++i) reopened.push_back(track(ClipType::video, {clip("r" + std::to_string(i), 0, 30)}));
  reopened.push_back(track(ClipType::audio, {clip("ra", 0, 30, ClipType::audio)}));
  load(reopened);
  auto v = canvas(1000, 240);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  EXPECT_EQ(v->scrollOrigin().y(), 284 - 240);
  EXPECT_LE(v->visibleRect().top() + 24, 84);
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
  EditorViewModel::RippleTrimPlan plan;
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

TEST_F(Canvas, ClipsNarrowerThanAPixelFillTheirSpanAndKeepTheGapsAndTheSelection) {
  // Zoom 0.25: clips of one frame every two frames are quarter-pixel slivers.
  std::vector<Clip> clips;
  const auto slivers = [&](int64_t from, int64_t to) {
    for (int64_t f = from; f < to; f += 2) clips.push_back(clip("s" + std::to_string(f), f, 1));
  };
  slivers(0, 1000);
  slivers(1008, 2000);  // a gap of two pixels
  clips.push_back(clip("picked", 3500, 1));  // alone, with room around it
  // Clips of 1.5 pixels a quarter pixel apart, with nothing to show but
  // their bodies: one unbroken band.
  std::vector<Clip> narrow;
  for (int64_t f = 0; f < 1000; f += 7) narrow.push_back(clip("n" + std::to_string(f), f, 6));
  load({track(ClipType::video, clips), track(ClipType::video, narrow)});
  auto v = canvas(1000, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  vm->setZoomScale(0.25);
  v->updateContentSize();
  ASSERT_DOUBLE_EQ(vm->zoomScale(), 0.25);
  vm->setSelectedClipIds({"picked"});
  const QImage img = shot(*v);
  const QRgb body = QColor(29, 88, 120).rgb(), lane = QColor(22, 22, 22).rgb();
  for (int x : {10, 200, 240, 260, 400, 490}) EXPECT_EQ(img.pixelColor(x, 125).rgb(), body) << x;
  for (int x : {250, 251, 600, 800}) EXPECT_EQ(img.pixelColor(x, 125).rgb(), lane) << x;
  int broken = -1;
  for (int x = 1; x < 248 && broken < 0; ++x)
    if (img.pixelColor(x, 175).rgb() != body) broken = x;
  EXPECT_EQ(broken, -1) << "where the band of narrow clips breaks";
  int brightest = 0;
  for (int x = 872; x <= 878; ++x) brightest = std::max(brightest, img.pixelColor(x, 110).red());
  EXPECT_GT(brightest, 180) << "the selected sliver keeps its outline";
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
  auto rects = [&] {
    std::map<std::string, QRectF> out;
    for (const char* id : {"c", "later", "l", "free"}) out[id] = v->clipDisplayRect(id).value();
    return out;
  };
  const auto before = rects();
  DragState::TrimDrag trim;
  trim.clipId = "c";
  trim.isRipple = true;
  trim.deltaFrames = 10;
  v->inputController().dragState.value = DragState::TrimRight{trim};
  shot(*v);
  const double ten = 10 * v->geometry().pixelsPerFrame;
  const auto after = rects();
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


class CanvasWithVisuals : public Canvas {
 protected:
  void SetUp() override {
    SessionServices services;
    services.defaults = &defaults;
    auto cache = std::make_unique<FilledVisuals>(dir.filePath("visuals"));
    visuals = cache.get();
    services.mediaVisualCache = std::move(cache);
    vm = std::make_unique<EditorViewModel>(std::move(services));
  }
  FilledVisuals* visuals = nullptr;
};

// The canvas keeps a picture of each clip it drew; after every kind of
// edit its next paint must equal what a new canvas draws of the session.
TEST_F(CanvasWithVisuals, AnEditShowsInTheNextPaintOfKeptClipPictures) {
  Clip video = clip("v", 50, 100);
  Clip sound = clip("a", 50, 100, ClipType::audio, "a1");
  sound.trimEndFrame = 200;
  Clip other = clip("w", 200, 80);
  load({track(ClipType::video, {video, other}), track(ClipType::audio, {sound})});
  auto v = canvas(1000, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  vm->setZoomScale(2);
  v->updateContentSize();
  QImage before = shot(*v);
  EXPECT_LE(worstChannelDifference(shot(*v), before), 2) << "pictures made";
  const int64_t made = v->clipRenderCount();
  EXPECT_EQ(made, 3);
  EXPECT_EQ(shot(*v), shot(*v));
  EXPECT_EQ(v->clipRenderCount(), made) << "unchanged repaints draw every clip from its picture";

  auto edit = [this](const std::string& id, const std::function<void(Clip&)>& change) {
    Timeline t = vm->activeTimeline();
    for (Track& tr : t.tracks)
      for (Clip& c : tr.clips)
        if (c.id == id) change(c);
    vm->setTimelines({t});
  };
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"trim", [&] { edit("v", [](Clip& c) { c.durationFrames = 70; c.trimEndFrame = 30; }); }},
      {"trim start", [&] { edit("a", [](Clip& c) { c.startFrame += 20; c.trimStartFrame += 20; c.durationFrames -= 20; }); }},
      {"mute", [&] { edit("a", [](Clip& c) { c.volume = 0; }); }},
      {"fade", [&] { edit("w", [](Clip& c) { c.fadeInFrames = 30; }); }},
      {"selection", [&] { vm->setSelectedClipIds({"a"}); }},
      {"zoom", [&] {
         vm->setZoomScale(3);
         v->updateContentSize();
       }},
      {"new thumbnails", [&] {
         visuals->setStrip(QColor(40, 160, 60));
         visuals->redrawTimelineView();
       }},
  };
  for (const auto& [name, change] : edits) {
    change();
    shot(*v);  // the changed clips drawn directly, then from new pictures
    const QImage after = shot(*v);
    EXPECT_GT(worstChannelDifference(after, before), 30) << name << " changes the picture";
    auto fresh = canvas(1000, 300);
    fresh->setScrollOrigin(v->scrollOrigin());
    EXPECT_LE(worstChannelDifference(after, shot(*fresh)), 2) << name;
    before = after;
  }
}

// A kept picture lands on the pixels a direct drawing covers, at any
// sub-pixel place and at twice the pixel density.
TEST_F(CanvasWithVisuals, KeptClipPicturesMatchADirectDrawing) {
  Clip sound = clip("a", 0, 100, ClipType::audio, "a1");
  sound.fadeOutFrames = 20;
  Clip video = clip("v", 0, 100);
  video.fadeInFrames = 10;
  struct Row {
    const Clip* clip;
    QRectF rect;
    double dpr;
    bool selected;
  };
  const Row rows[] = {
      {&video, {10, 8, 240, 46}, 1, false},
      {&video, {10.4, 8.5, 133.3, 46}, 1, true},
      {&sound, {3.75, 60.25, 201.5, 46}, 1, true},
      {&sound, {10.5, 8, 240.25, 46}, 2, false},
  };
  for (const Row& r : rows) {
    ClipRenderer::Args args;
    args.type = r.clip->mediaType;
    args.isSelected = r.selected;
    args.cache = visuals;
    args.displayName = "Clip name";
    auto paint = [&](bool kept) {
      QImage img(QSize(300, 130) * r.dpr, QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(r.dpr);
      img.fill(QColor(22, 22, 22));
      QPainter p(&img);
      if (kept) {  // the second drawing comes from the picture the first made
        ClipImageCache cache;
        for (int i = 0; i < 2; ++i) {
          img.fill(QColor(22, 22, 22));
          cache.draw(p, *r.clip, r.rect, args, visuals->visualsRevision());
        }
        EXPECT_EQ(cache.renders(), 1);
      } else {
        ClipRenderer::draw(p, *r.clip, r.rect, args);
      }
      return img;
    };
    EXPECT_LE(worstChannelDifference(paint(false), paint(true)), 2) << r.rect.x() << " " << r.dpr;
  }
}

// A zoomed-out long timeline draws thousands of slivers: they are filled
// each time, not kept.
TEST_F(CanvasWithVisuals, ClipsNarrowerThanFourPixelsKeepNoPicture) {
  const Clip video = clip("v", 0, 100);
  ClipRenderer::Args args;
  args.cache = visuals;
  for (const auto& [width, kept] : {std::pair{3.5, 0}, std::pair{4.0, 1}}) {
    QImage img(300, 130, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    ClipImageCache cache;
    for (int i = 0; i < 3; ++i) cache.draw(p, video, {10, 8, width, 46}, args, visuals->visualsRevision());
    EXPECT_EQ(cache.renders(), kept) << width;
  }
}

// Zooming to the whole timeline and back draws each clip at two sizes in
// turn: both pictures stay, and a third size replaces the older one.
TEST_F(CanvasWithVisuals, AClipKeepsThePicturesOfItsTwoLatestLooks) {
  const Clip video = clip("v", 0, 100);
  ClipRenderer::Args args;
  args.cache = visuals;
  QImage img(300, 130, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  ClipImageCache cache;
  const QRectF fit{10, 8, 12, 46}, working{10, 8, 240, 46}, other{10, 8, 120, 46};
  auto drawAt = [&](const QRectF& r) {
    cache.draw(p, video, r, args, visuals->visualsRevision());
    cache.endPaint();
  };
  for (const QRectF& r : {fit, fit, working, working}) drawAt(r);
  EXPECT_EQ(cache.renders(), 2);
  for (const QRectF& r : {fit, working, fit, working}) drawAt(r);
  EXPECT_EQ(cache.renders(), 2);  // blits only
  for (const QRectF& r : {other, other, working, fit}) drawAt(r);
  EXPECT_EQ(cache.renders(), 3);  // fit was the older look: it is drawn again, as a first sight
  drawAt(fit);
  EXPECT_EQ(cache.renders(), 4);
}

// The session's own visual cache, its disk cache in the test's folder.
class CanvasWithDiskVisuals : public Canvas {
 protected:
  void SetUp() override {
    SessionServices services;
    services.defaults = &defaults;
    services.mediaVisualCache =
        std::make_unique<MediaVisualCacheService>(DiskCache{dir.filePath("visuals").toStdString()});
    vm = std::make_unique<EditorViewModel>(std::move(services));
    cache = dynamic_cast<MediaVisualCacheService*>(&vm->mediaVisualCache());
  }
  MediaVisualCacheService* cache = nullptr;
};

// Two videos a screen apart whose strips are on disk, and a budget of one
// strip: scrolling to the second evicts the first, and scrolling back
// brings the first from the disk and redraws it.
TEST_F(CanvasWithDiskVisuals, AnEvictedStripComesBackFromTheDiskAndIsDrawnAgain) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("visuals")));
  std::map<std::string, MediaAssetRef> assets;
  int64_t stripBytes = 0;
  for (const auto& [id, colour] : {std::pair{"m1", QColor(220, 40, 40)}, std::pair{"m2", QColor(40, 200, 60)}}) {
    const QString path = dir.filePath(QString(id) + ".mp4");
    QFile media(path);
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    media.write("not decoded: the strip is on disk");
    media.close();
    std::vector<VideoThumbnail> strip;
    for (int i = 0; i < 5; ++i) {
      QImage tile(120, 68, QImage::Format_RGB32);
      tile.fill(colour);
      stripBytes = tile.sizeInBytes() * 5;
      strip.push_back({2.0 * i, std::make_shared<const QImage>(std::move(tile))});
    }
    const auto key = VisualCacheFiles::diskCacheKey(path.toStdString());
    ASSERT_TRUE(key && VisualCacheFiles::saveThumbnails(strip, *key, cache->disk()));
    assets[id] = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(path), ClipType::video, id, 10);
  }
  cache->setPictureBudget(stripBytes);
  load({track(ClipType::video,
              {clip("v1", 0, 300, ClipType::video, "m1"), clip("v2", 1000, 300, ClipType::video, "m2")})});
  auto v = canvas(1000, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timelineVisibleWidth() == 1000; }));
  vm->setZoomScale(2);
  v->updateContentSize();
  auto loaded = [&](const char* id) { return !cache->isStripInFlight(id) && !cache->isEvicted(id); };
  const QImage empty = shot(*v);
  cache->generateVideoThumbnails(assets["m1"]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded("m1"); }, 30000));
  const QImage first = shot(*v);
  ASSERT_GT(worstChannelDifference(first, empty), 30) << "the strip is drawn";

  v->setScrollOrigin({1800, 0});
  shot(*v);
  cache->generateVideoThumbnails(assets["m2"]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded("m2"); }, 30000));
  EXPECT_TRUE(cache->isEvicted("m1"));
  EXPECT_EQ(cache->pictureBytes(), stripBytes);

  v->setScrollOrigin({0, 0});
  // Painted at once, before the reload it starts can answer.
  const QImage reading = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_LE(worstChannelDifference(reading, empty), 2) << "drawn without its strip while it is read";
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded("m1"); }, 30000));
  EXPECT_TRUE(cache->isEvicted("m2"));
  EXPECT_EQ(cache->pictureBytes(), stripBytes);
  // The canvas redraws on its own once the strip is back.
  QCoreApplication::processEvents();
  EXPECT_LE(worstChannelDifference(v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32), first), 2);

  // Zoomed out, both are on screen, more than the budget holds: both are
  // kept while they are, and paints stop asking for anything.
  vm->setZoomScale(0.5);
  v->updateContentSize();
  shot(*v);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded("m2"); }, 30000));
  shot(*v);
  const int64_t revision = cache->visualsRevision();
  for (int i = 0; i < 3; ++i) {
    shot(*v);
    QTest::qWait(20);
  }
  EXPECT_EQ(cache->visualsRevision(), revision);
  EXPECT_TRUE(loaded("m1") && loaded("m2"));
  EXPECT_EQ(cache->pictureBytes(), 2 * stripBytes);
}

}  // namespace
}  // namespace tremvalo
