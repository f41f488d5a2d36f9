// After an edit the canvas draws again only what changed; what it then
// shows must be what a new canvas draws of the same session, with nothing
// left where a clip was and nothing missing where it went.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/editor/StructuralFixture.h"
#include "views/timeline/FilledVisuals.h"
#include "views/timeline/TimelineContainerView.h"
#include "views/timeline/TimelineTestSupport.h"
#include "views/timeline/TimelineView.h"

namespace tremvalo {
namespace {

using namespace timelinetest;
using Pointer = TimelineInputController::Pointer;

// What the screen holds of a widget: the parts of it its paints covered,
// each as that paint left it. A repaint of too small a region leaves the
// screen stale there, which a grab (a paint of the whole widget) hides.
class ScreenWatch : public QObject {
 public:
  explicit ScreenWatch(QWidget& widget) : widget_(widget) {
    widget.installEventFilter(this);
    screen_ = QImage(widget.size(), QImage::Format_RGB32);
    screen_.fill(Qt::magenta);
  }
  // Brings the screen up to date with the paints since the last call.
  const QImage& screen() {
    QImage now;
    {
      grabbing_ = true;
      now = widget_.grab().toImage().convertToFormat(QImage::Format_RGB32);
      grabbing_ = false;
    }
    if (now.size() != screen_.size()) {
      screen_ = now;
    } else {
      QPainter p(&screen_);
      for (const QRect& r : painted_) p.drawImage(r, now, r);
    }
    painted_ = QRegion();
    return screen_;
  }
  const QRegion& painted() const { return painted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == &widget_ && e->type() == QEvent::Paint && !grabbing_)
      painted_ += static_cast<QPaintEvent*>(e)->region();
    return false;
  }

 private:
  QWidget& widget_;
  QImage screen_;
  QRegion painted_;
  bool grabbing_ = false;
};

// Made before the session that keeps its visual files in it.
struct VisualsFolder {
  QTemporaryDir dir;
};

class Repaint : private VisualsFolder, public test::StructuralTest {
 protected:
  Repaint() : StructuralTest(std::make_unique<FilledVisuals>(dir.filePath("visuals"))) {}

  void SetUp() override {
    // Two linked pairs over a video lane and an audio lane, a clip of its
    // own, a lane of one-frame clips one frame apart and a far clip that
    // makes the timeline wider than the view.
    using timelinetest::track;
    const auto clip = [](std::string id, int64_t start, int64_t length, ClipType type = ClipType::video) {
      return timelinetest::clip(std::move(id), start, length, type, type == ClipType::audio ? "a1" : "m1");
    };
    Clip v1 = clip("v1", 10, 60), a1 = clip("a1", 10, 60, ClipType::audio);
    Clip v2 = clip("v2", 100, 60), a2 = clip("a2", 100, 60, ClipType::audio);
    v1.linkGroupId = a1.linkGroupId = "L1";
    v2.linkGroupId = a2.linkGroupId = "L2";
    std::vector<Clip> slivers;
    for (int k = 0; k < 150; ++k) slivers.push_back(clip("s" + std::to_string(k), 2 * k, 1));
    setTracks({track(ClipType::video, {v1, v2, clip("v3", 300, 60), clip("mid", 1400, 60), clip("far", 3000, 30)}),
               track(ClipType::video, slivers), track(ClipType::audio, {a1, a2})});
    panel = std::make_unique<TimelineContainerView>(vm());
    canvas().setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas().setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The playhead's chip is a widget over the canvas, not its drawing.
    canvas().playheadOverlay().hide();
    panel->resize(1100, 400);
    panel->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm().timelineVisibleWidth() == 1000; }));
    vm().setZoomScale(2);
    shown();
  }

  TimelineView& canvas() { return panel->timelineView(); }
  // What the canvas shows once the queued paint ran.
  QImage shown() {
    QCoreApplication::processEvents();
    return canvas().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // What a new canvas of the same size, scrolled and hovered alike, draws.
  QImage reference() {
    TimelineView fresh(vm());
    fresh.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fresh.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fresh.playheadOverlay().hide();
    fresh.resize(canvas().size());
    fresh.show();
    fresh.updateContentSize();
    fresh.setScrollOrigin(canvas().scrollOrigin());
    fresh.setHoveredClipId(canvas().hoveredClipId());
    QCoreApplication::processEvents();
    return fresh.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  std::unique_ptr<TimelineContainerView> panel;
};

TEST_F(Repaint, EachEditRedrawsWhatItChangedAndShowsWhatANewCanvasDraws) {
  TimelineInputController& input = canvas().inputController();
  const TimelineGeometry g = canvas().geometry();
  const auto at = [&g](int64_t frame, int64_t lane) { return QPointF(g.x(frame), g.laneTop(lane) + 34); };
  struct Step {
    const char* name;
    std::function<void()> run;
    bool partial;                          // drawn without redrawing the whole view
    std::optional<size_t> looksLikeAfter;  // the step whose picture comes back
    std::function<void()> before = [] {};  // drawn before the step, as it goes
  };
  const QPointF grip = at(130, 0);
  const std::vector<Step> steps = {
      {"select and seek",
       [&] {
         vm().setSelectedClipIds({"v2"});
         vm().seekToFrame(130, PreviewSeekMode::exact);
       },
       true, {}},
      {"split at the playhead", [&] { vm().splitAtPlayhead(); }, true, {}},
      {"undo of the split", [&] { undo().undo(); }, true, 0},
      // Its partner, now the later of the two, shows the offset on a lane
      // the edit does not touch.
      {"move a linked clip alone", [&] { vm().moveClips({{"v1", 0, 0}}); }, true, {}},
      {"undo of the move", [&] { undo().undo(); }, true, 2},
      // Frames 100…160 onto 320…380, over the clip at 300…360; the drag
      // draws its ghost on the way.
      {"drag release over a neighbour", [&] { input.mouseUp(Pointer{grip + QPointF(440, 0), {}}); }, true, {},
       [&] {
         input.mouseDown(Pointer{grip, {}}, g);
         input.mouseDragged(Pointer{grip + QPointF(220, 0), {}}, g);
         shown();
         input.mouseDragged(Pointer{grip + QPointF(440, 0), {}}, g);
         shown();
       }},
      {"undo of the drag", [&] { undo().undo(); }, true, {}},
      {"hover", [&] { input.mouseMoved(Pointer{at(40, 0), {}}, g); }, true, {}},
      {"zoom out to slivers", [&] { vm().setZoomScale(0.5); }, false, {}},
      {"remove a sliver among slivers", [&] { vm().removeClips({"s60"}, false); }, true, {}},
      {"undo among slivers", [&] { undo().undo(); }, true, 8},
      {"scroll", [&] { canvas().setScrollOrigin({300, 0}); }, false, {}},
      // A short scroll moves what was drawn and draws what it uncovers.
      {"scroll a little", [&] { canvas().setScrollOrigin({340, 0}); }, true, {}},
      {"scroll back", [&] { canvas().setScrollOrigin({300, 0}); }, true, 11},
      {"select while scrolling", [&] {
         vm().setSelectedClipIds({"mid"});
         canvas().setScrollOrigin({325, 0});
       }, true, {}},
      {"an edit after the scroll", [&] { vm().moveClips({{"mid", 0, 1500}}); }, true, {}},
      // The session learns that the clips' media are gone, then back.
      {"media offline", [&] {
         vm().setOfflineMediaRefs({"m1"});
         canvas().setNeedsDisplay();
       }, false, {}},
      {"media back", [&] {
         vm().setOfflineMediaRefs({});
         canvas().setNeedsDisplay();
       }, false, 15},
  };
  const int64_t viewArea = int64_t{canvas().viewport()->width()} * canvas().viewport()->height();
  // What the repaints put on screen, besides what the canvas holds.
  ScreenWatch watch(*canvas().viewport());
  canvas().viewport()->repaint();
  (void)watch.screen();
  std::vector<QImage> after;
  for (const Step& step : steps) {
    command(step.before);
    (void)watch.screen();
    const int64_t painted = canvas().paintedPixels();
    command(step.run);
    QCoreApplication::processEvents();
    int64_t repainted = 0;
    for (const QRect& r : watch.painted()) repainted += int64_t{r.width()} * r.height();
    const QImage screen = watch.screen();
    const QImage now = shown();
    if (step.partial) {
      const int64_t drawn = canvas().paintedPixels() - painted;
      EXPECT_GT(drawn, 0) << step.name;
      EXPECT_LT(drawn, viewArea / 2) << step.name;
      // An edit repaints on screen only what it drew afresh (and what the
      // drag had drawn there); a short scroll moves the whole picture.
      if (std::string_view(step.name).find("scroll") == std::string_view::npos)
        EXPECT_LT(repainted, viewArea / 2) << step.name;
    }
    const QImage fresh = reference();
    EXPECT_LE(worstChannelDifference(now, fresh), 2) << step.name;
    EXPECT_LE(worstChannelDifference(screen, fresh), 2) << step.name << ": the screen is left stale";
    if (step.looksLikeAfter) EXPECT_LE(worstChannelDifference(now, after.at(*step.looksLikeAfter)), 2) << step.name;
    after.push_back(now);
  }
  EXPECT_NE(worstChannelDifference(after.at(1), after.at(0)), 0) << "the split shows";
  EXPECT_NE(worstChannelDifference(after.at(16), after.at(15)), 0) << "offline media show";
}

TEST_F(Repaint, AnEditIsOnScreenBeforeWorkQueuedAfterIt) {
  // The window's own paint waits behind every other posted event (the
  // preview's build landing, panels' queued refreshes): the canvas shows
  // an edit as soon as it has drawn it, and only what it drew.
  vm().setSelectedClipIds({"v2"});
  vm().seekToFrame(130, PreviewSeekMode::exact);
  (void)shown();
  ScreenWatch watch(*canvas().viewport());
  canvas().viewport()->repaint();
  (void)watch.screen();
  const int64_t viewArea = int64_t{canvas().viewport()->width()} * canvas().viewport()->height();
  for (const char* step : {"split", "undo"}) {
    SCOPED_TRACE(step);
    if (std::string_view(step) == "split")
      vm().splitAtPlayhead();
    else
      undo().undo();
    std::optional<QRegion> paintedBeforeLaterWork;
    QObject later;
    QMetaObject::invokeMethod(&later, [&] { paintedBeforeLaterWork = watch.painted(); }, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(paintedBeforeLaterWork);
    int64_t area = 0;
    for (const QRect& r : *paintedBeforeLaterWork) area += int64_t{r.width()} * r.height();
    EXPECT_GT(area, 0) << "the edit waited behind work queued after it";
    EXPECT_LT(area, viewArea / 2);
    const QImage screen = watch.screen();
    EXPECT_LE(worstChannelDifference(screen, reference()), 2) << "the screen is left stale";
    endTurn();
  }
}

}  // namespace
}  // namespace tremvalo
