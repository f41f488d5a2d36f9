// The preview panel as a user meets it, offscreen: real widgets on a
// session with the real engine, player and undo manager.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/IoFixtures.h"
#include "core/platform/media/PlayerFixtures.h"
#include "services/app/AppServices.h"
#include "services/preview/PreviewVideoEngine.h"
#include "session/editor/SessionFixture.h"
#include "support/CapturedStderr.h"
#include "support/IsolatedMain.h"
#include "services/preview/PreviewPanelModel.h"
#include "views/preview/BlurRegionOverlayView.h"
#include "views/preview/CropOverlayView.h"
#include "views/preview/PreviewContainerView.h"
#include "views/preview/PreviewView.h"
#include "views/preview/TransformOverlayView.h"

namespace tremvalo::testing {
namespace {

// The event goes through sendEvent, so the widget's handlers have finished when this returns. The
// button is the left one for each type, while `buttons` says what is held: NoButton for a release,
// and NoButton with a MouseMove makes a plain hover.
void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The moves land at a quarter, half, three quarters and the whole way, so the last one already
// stands on `to` before the release. A drag by (60, 20) moves through offsets (15, 5), (30, 10),
// (45, 15) and (60, 20). With `from` equal to `to` it amounts to a click.
void drag(QWidget* w, QPointF from, QPointF to) {
  sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  for (int i = 1; i <= 4; ++i) sendMouse(w, QEvent::MouseMove, from + (to - from) * (i / 4.0), Qt::LeftButton);
  sendMouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The whole active timeline as text, so that comparing two strings catches a change in whatever
// the JSON holds, not just the property a test is about.
std::string timelineJson(const EditorViewModel& vm) { return *json::write(toJson(vm.activeTimeline())); }

// One timeline, T1 at 1920 × 1080, with the single clip "v" of 300 frames on its first track. The
// tests expect 30 frames to the second, which makes it ten seconds long.
class PanelWidgetTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    attachUndo();
    Timeline t = timelineNamed("T1", "Main");
    Clip c = clip("v", 0, 300, "m1");
    c.mediaType = ClipType::video;
    // At half the timeline's width and height the clip's box ends well inside the picture, which
    // leaves room to drag its corner outwards and to move it.
    c.transform.width = c.transform.height = 0.5;
    t.tracks = {track(ClipType::video, {c})};
    t.width = 1920;
    t.height = 1080;
    load(*vm, {t});
    // The panel is built on a session that already holds its timeline. It is then sized, shown and
    // given its pending events, because the tests read overlay boxes in widget coordinates and
    // need a finished layout.
    panel = std::make_unique<PreviewContainerView>(*vm);
    panel->resize(1000, 700);
    panel->show();
    QCoreApplication::processEvents();
  }
  // The panel holds a reference to the view model, so it has to go before the base class takes the
  // session down.
  void TearDown() override {
    panel.reset();
    SessionTest::TearDown();
  }
  std::unique_ptr<PreviewContainerView> panel;
};

TEST_F(PanelWidgetTest, EveryOverlayDragIsOneStepThatUndoesAndRedoesExactly) {
  vm->setSelectedClipIds({"v"});
  TransformOverlayView* overlay = panel->transformOverlay();
  QCoreApplication::processEvents();
  // The box is read once, before the first row. Each row ends on its redo, so the move starts from
  // the scaled clip and presses at the old centre, which still lies inside the larger box.
  const std::optional<QRectF> box = overlay->clipBoxInView();
  ASSERT_TRUE(box);
  struct Row {
    const char* what;
    QPointF from, to;
    const char* step;
  } rows[] = {{"corner", box->bottomRight(), box->bottomRight() + QPointF(60, 20), "Change Scale"},
              {"move", box->center(), box->center() + QPointF(-70, 40), "Change Position"}};
  // Keeps the state from before the latest row. After the loop that is the timeline before the
  // move, which the final undo must bring back.
  std::string beforeLast;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    endTurn();  // each drag is a user command of its own
    const std::string before = timelineJson(*vm);
    beforeLast = before;
    drag(overlay, r.from, r.to);
    const std::string after = timelineJson(*vm);
    // Without a real change the undo and redo comparisons below would pass on equal strings and
    // prove nothing.
    ASSERT_NE(after, before);
    // The turn is closed before the step's name is read and undone, so that the whole drag, four
    // moves included, counts as one step.
    endTurn();
    if (r.step) EXPECT_EQ(undo.undoActionName().toStdString(), r.step);
    undoStep();
    EXPECT_EQ(timelineJson(*vm), before);
    redoStep();
    EXPECT_EQ(timelineJson(*vm), after);
  }
  // A press that barely moves changes nothing and files no step: the next
  // undo still takes back the move.
  endTurn();
  const std::string before = timelineJson(*vm);
  // The box is read afresh because the clip has moved since. The pointer ends (3, 3) away, a
  // little over four pixels, which must still count as no drag at all.
  drag(overlay, overlay->clipBoxInView()->center(), overlay->clipBoxInView()->center() + QPointF(3, 3));
  EXPECT_EQ(timelineJson(*vm), before);
  // If the small press had filed a step, even an empty one, this undo would use it up and the move
  // would still be in place.
  undoStep();
  EXPECT_EQ(timelineJson(*vm), beforeLast);
}

// The viewer composes at its own size, well below the timeline's, and a
// drag still lands on the timeline point under the pointer: the handles
// map the widget to the timeline, never to the frame's pixels.
TEST_F(PanelWidgetTest, AViewerComposingAtItsOwnSizeMapsADragToTheTimelinePointUnderIt) {
  vm->setOfflineMediaRefs({});
  vm->setSelectedClipIds({"v"});
  PreviewView* view = panel->previewView();
  const qreal dpr = view->devicePixelRatioF();
  // The engine is given device pixels, the widget's logical size times its pixel ratio. A view 800
  // wide at ratio 2 asks for 1600.
  view->engine()->setViewSize(int(view->width() * dpr), int(view->height() * dpr));
  vm->setCurrentFrame(10);
  // Waits for a frame that is both presented and narrower than the timeline. A width of 0 means
  // nothing has been presented, and 1920 would be a frame at the timeline's own size.
  ASSERT_TRUE(runUntil([&] {
    const int w = view->engine()->player().lastPresentedSize().first;
    return w > 0 && w < 1920;
  }, 20000));
  const auto [fw, fh] = view->engine()->player().lastPresentedSize();
  EXPECT_LT(fw, 1920);
  EXPECT_NEAR(fw, view->width() * dpr, 2);
  EXPECT_NEAR(fh, view->height() * dpr, 2);

  TransformOverlayView* overlay = panel->transformOverlay();
  QCoreApplication::processEvents();
  const std::optional<QRectF> box = overlay->clipBoxInView();
  ASSERT_TRUE(box);
  // Where the 16:9 picture sits inside the overlay. The target is laid out in this rectangle by
  // fractions of the timeline: 700 / 1920 is about 0.365 of its width and 640 / 1080 about 0.593
  // of its height.
  const QRectF content = preview_panel::videoContentRect(QSizeF(overlay->size()), 1920.0 / 1080);
  // The clip's centre dragged to where the timeline's (700, 640) is shown.
  const QPointF target(content.left() + content.width() * 700 / 1920, content.top() + content.height() * 640 / 1080);
  // The press is on the exact centre of the box, so there is no grab offset and the clip's centre
  // should end up on the target itself.
  drag(overlay, box->center(), target);
  // The centre is stored as a fraction of the timeline, so it is multiplied back to timeline
  // pixels before comparing. The tolerance of 2 is in those pixels.
  const Transform& moved = vm->clipFor("v")->transform;
  EXPECT_NEAR(moved.centerX * 1920, 700, 2);
  EXPECT_NEAR(moved.centerY * 1080, 640, 2);
}

TEST_F(PanelWidgetTest, CropDragsMoveAndResizeTheWindowAsOneStepEach) {
  vm->setSelectedClipIds({"v"});
  // Crop editing swaps the overlays: the crop window appears and the transform handles go, so a
  // press reaches one of them and not both.
  vm->setCropEditingActive(true);
  CropOverlayView* overlay = panel->cropOverlay();
  QCoreApplication::processEvents();
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_FALSE(panel->transformOverlay()->isVisible());
  const std::optional<QRectF> window = overlay->cropWindowInView();
  ASSERT_TRUE(window);
  // Hovering shows an open hand over the window only.
  sendMouse(overlay, QEvent::MouseMove, window->center(), Qt::NoButton);
  EXPECT_EQ(overlay->cursor().shape(), Qt::OpenHandCursor);
  sendMouse(overlay, QEvent::MouseMove, window->topLeft() - QPointF(20, 20), Qt::NoButton);
  EXPECT_EQ(overlay->cursor().shape(), Qt::ArrowCursor);
  // Crop values are the fractions cut from left, top, right and bottom. Pulling the corner in by a
  // quarter of the width and half of the height gives right 0.25 and bottom 0.5. The pan then asks
  // for half a width and a full height, but has 0.25 and 0.5 to spare, so it stops at the clip's
  // edge with left 0.25 and top 0.5.
  struct Row {
    const char* what;
    QPointF from, by;
    Crop want;
  } rows[] = {{"corner", window->bottomRight(), QPointF(-window->width() / 4, -window->height() / 2), {0, 0, 0.25, 0.5}},
              {"pan", window->center(), QPointF(window->width() / 2, window->height()), {0.25, 0.5, 0, 0}}};
  // The rows build on each other: the pan needs the crop that the corner row leaves behind after
  // its redo. It presses at the centre of the first, uncropped window, which is by then on the
  // lower edge of the smaller one.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    endTurn();
    const std::string before = timelineJson(*vm);
    drag(overlay, r.from, r.from + r.by);
    const Crop got = vm->clipFor("v")->crop;
    EXPECT_NEAR(got.left, r.want.left, 1e-3);
    EXPECT_NEAR(got.top, r.want.top, 1e-3);
    EXPECT_NEAR(got.right, r.want.right, 1e-3);
    EXPECT_NEAR(got.bottom, r.want.bottom, 1e-3);
    const std::string after = timelineJson(*vm);
    endTurn();
    EXPECT_EQ(undo.undoActionName().toStdString(), "Change Crop");
    undoStep();
    EXPECT_EQ(timelineJson(*vm), before);
    redoStep();
    EXPECT_EQ(timelineJson(*vm), after);
  }
}

TEST_F(PanelWidgetTest, BlurRegionsAreDrawnSelectedAndMovedOnTheClip) {
  vm->setSelectedClipIds({"v"});
  QToolButton* button = panel->blurRegionsButton();
  // Crop editing is switched on first so that the click has something to end: the two editing
  // modes exclude each other.
  vm->setCropEditingActive(true);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(vm->blurEditingActive());
  EXPECT_FALSE(vm->cropEditingActive());
  EXPECT_EQ(button->toolTip(), QString::fromUtf8("Завершити редагування зон розмиття"));
  BlurRegionOverlayView* overlay = panel->blurOverlay();
  QCoreApplication::processEvents();
  ASSERT_TRUE(overlay->isVisible());
  const std::optional<QRectF> box = overlay->clipBoxInView();
  ASSERT_TRUE(box);

  // Drawn: 100 × 50 points from (10, 20) inside the box.
  endTurn();
  // The timeline before any region exists. The three undos at the end of the test must lead back
  // to exactly this.
  const std::string empty = timelineJson(*vm);
  // Regions are stored as fractions of the clip's box, hence the divisions by its width and height
  // below. The size is the distance between press and release, 110 - 10 = 100 by 70 - 20 = 50.
  drag(overlay, box->topLeft() + QPointF(10, 20), box->topLeft() + QPointF(110, 70));
  ASSERT_TRUE(vm->clipFor("v")->blurRegions);
  const BlurRegion drawn = vm->clipFor("v")->blurRegions->front();
  EXPECT_NEAR(drawn.rect.x, 10 / box->width(), 1e-9);
  EXPECT_NEAR(drawn.rect.y, 20 / box->height(), 1e-9);
  EXPECT_NEAR(drawn.rect.w, 100 / box->width(), 1e-9);
  EXPECT_NEAR(drawn.rect.h, 50 / box->height(), 1e-9);
  // A region just drawn becomes the selected one, which is why the next click has a selection to
  // clear.
  EXPECT_EQ(vm->selectedBlurRegionId(), drawn.id);
  endTurn();
  EXPECT_EQ(undo.undoActionName().toStdString(), "Add Blur Region");

  // A click beside it clears the selection and adds nothing; a click on it
  // selects it again.
  const std::string one = timelineJson(*vm);
  // Both clicks are drags of no length. The first is near the far corner of the box, outside the
  // region. The second is at (60, 45), the middle of a region that spans 10 to 110 across and 20
  // to 70 down.
  drag(overlay, box->bottomRight() - QPointF(20, 20), box->bottomRight() - QPointF(20, 20));
  EXPECT_FALSE(vm->selectedBlurRegionId());
  drag(overlay, box->topLeft() + QPointF(60, 45), box->topLeft() + QPointF(60, 45));
  EXPECT_EQ(vm->selectedBlurRegionId(), drawn.id);
  EXPECT_EQ(timelineJson(*vm), one);
  sendMouse(overlay, QEvent::MouseMove, box->topLeft() + QPointF(60, 45), Qt::NoButton);
  EXPECT_EQ(overlay->cursor().shape(), Qt::OpenHandCursor) << "over the region";
  sendMouse(overlay, QEvent::MouseMove, box->bottomRight() - QPointF(20, 20), Qt::NoButton);
  EXPECT_EQ(overlay->cursor().shape(), Qt::ArrowCursor) << "beside it, where a drag draws";

  // Moved, then resized by its bottom-right handle: one step each.
  struct Row {
    const char* what;
    QPointF from, by;
  } rows[] = {{"move", box->topLeft() + QPointF(60, 45), QPointF(40, 30)},
              {"resize", box->topLeft() + QPointF(150, 100), QPointF(30, 20)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    endTurn();
    const std::string before = timelineJson(*vm);
    drag(overlay, r.from, r.from + r.by);
    const std::string after = timelineJson(*vm);
    ASSERT_NE(after, before);
    endTurn();
    // Moving and resizing share one step name, so the name alone does not tell them apart.
    EXPECT_EQ(undo.undoActionName().toStdString(), "Move Blur Region");
    undoStep();
    EXPECT_EQ(timelineJson(*vm), before);
    redoStep();
    EXPECT_EQ(timelineJson(*vm), after);
  }
  // The move set the left edge to 10 + 40 = 50 and the resize left it there, widening the region
  // from 100 to 130.
  const RegionRect moved = vm->clipFor("v")->blurRegions->front().rect;
  EXPECT_NEAR(moved.x, 50 / box->width(), 1e-9);
  EXPECT_NEAR(moved.w, 130 / box->width(), 1e-9);
  // Three steps are on the stack, since each row ended on its redo: the resize, the move and the
  // first drawing, taken back in that order.
  undoStep();
  undoStep();
  undoStep();
  EXPECT_EQ(timelineJson(*vm), empty);
}

TEST_F(PanelWidgetTest, TheBlurRegionsButtonFollowsTheSelection) {
  QToolButton* button = panel->blurRegionsButton();
  // The button is enabled when one video clip is selected or when blur editing is on, so that
  // editing can still be ended after the clip is deselected. The tip that offers to end editing
  // needs both.
  struct Row {
    const char* what;
    std::set<std::string> selected;
    bool blurring;
    bool enabled;
    const char* tip;
  } rows[] = {{"nothing selected", {}, false, false, "Розмиття зон: виберіть один відеокліп"},
              {"one video clip", {"v"}, false, true, "Розмиття зон: накресліть область на превʼю"},
              {"editing goes on without a clip", {}, true, true, "Розмиття зон: виберіть один відеокліп"},
              {"one video clip while editing", {"v"}, true, true, "Завершити редагування зон розмиття"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    vm->setSelectedClipIds(r.selected);
    vm->setBlurEditingActive(r.blurring);
    EXPECT_EQ(button->isEnabled(), r.enabled);
    EXPECT_EQ(button->toolTip(), QString::fromUtf8(r.tip));
  }
  // Ending blur editing leaves crop editing as it was and drops the region.
  vm->setSelectedBlurRegionId(std::string("r"));
  vm->setCropEditingActive(false);
  // The last row left blur editing on with "v" selected, so this click ends it. With crop editing
  // off as well, the transform handles come back.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(vm->blurEditingActive());
  EXPECT_FALSE(vm->selectedBlurRegionId());
  EXPECT_TRUE(panel->transformOverlay()->isVisible());
}

TEST_F(PanelWidgetTest, TheCaptureButtonShowsWhereThereIsAFrameAndCapturesIt) {
  QToolButton* button = panel->captureFrameButton();
  EXPECT_EQ(button->toolTip(), QString::fromUtf8("Кадр у медіатеку"));
  // Of the media tabs it is the video one that has a frame to capture. The button starts out
  // visible on the timeline tab, so the audio and image rows show that it really gets hidden.
  struct Row {
    const char* id;
    ClipType type;
    bool shown;
  } rows[] = {{"clip.mov", ClipType::video, true}, {"song.mp3", ClipType::audio, false},
              {"photo.png", ClipType::image, false}};
  EXPECT_TRUE(button->isVisible()) << "the timeline tab";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    vm->openPreviewTab(*asset({.id = r.id, .type = r.type}), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(button->isVisible(), r.shown);
  }
  // A press asks the session for the frame; the engine has no item for a
  // file that does not exist, and the session says so. The medium is the
  // session's, so that the engine looks at the file: an unknown one would
  // leave the timeline's picture in place, there once its build is done.
  const MediaAssetRef missing = asset({.id = "clip.mov"});
  vm->setMediaAssets({missing});
  vm->openPreviewTab(*missing, 0);
  QCoreApplication::processEvents();
  const auto says = [](const std::string& err) { return err.find("captureCurrentFrameToMedia") != std::string::npos; };
  // The click runs inside the capture and stderr is watched until the message turns up, so the
  // report may arrive after the click has returned. The test looks for the name of the session's
  // call, not for the wording.
  const std::string err =
      testsupport::capturedStderrUntil([&] { QTest::mouseClick(button, Qt::LeftButton); }, says);
  EXPECT_TRUE(says(err)) << err;
}

TEST_F(PanelWidgetTest, CtrlWheelZoomsTheCanvasToItsBound) {
  EXPECT_EQ(panel->zoomButton()->text(), "Fit");
  QWidget* canvas = panel->canvas();
  // The size at "Fit" is the base that the zoom multiplies, so it has to be read before the first
  // wheel event.
  const QSize fitted = canvas->size();
  // An angle delta of 120 is one notch of an ordinary wheel. Sixty notches go past the limit, so
  // the label and the width show where zooming stops: at eight times the fitted size, give or take
  // rounding.
  for (int i = 0; i < 60; ++i) {
    QWheelEvent e(QPointF(10, 10), canvas->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                  Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &e);
  }
  EXPECT_EQ(panel->zoomButton()->text(), "800%");
  EXPECT_NEAR(canvas->width(), fitted.width() * 8, 2);
}

TEST_F(PanelWidgetTest, AScrubDuringPlaybackPausesAndResumes) {
  // Playback is started once the engine has its build installed.
  ASSERT_TRUE(runUntil([&] { return !panel->previewView()->engine()->isRebuildPending(); }, 20000));
  vm->togglePlayback();
  ASSERT_TRUE(vm->isPlaying());
  PreviewScrubBar* bar = panel->scrubBar();
  // The press itself pauses playback and starts the scrub, before the pointer has moved.
  sendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() / 2.0, 6), Qt::LeftButton);
  EXPECT_FALSE(vm->isPlaying());
  EXPECT_TRUE(vm->isScrubbing());
  sendMouse(bar, QEvent::MouseMove, QPointF(bar->width() / 4.0, 6), Qt::LeftButton);
  // A quarter of the bar is a quarter of the 300 frames, so 75. While the button is down it is the
  // playhead state that is checked; the current frame is checked after the release.
  EXPECT_EQ(vm->playheadState().timelineFrame(), 75);
  sendMouse(bar, QEvent::MouseButtonRelease, QPointF(bar->width() / 4.0, 6), Qt::NoButton);
  EXPECT_FALSE(vm->isScrubbing());
  EXPECT_EQ(vm->currentFrame(), 75);
  // Playback resumes because it was running when the scrub began. The pause after this stops it
  // again before the panel is torn down.
  EXPECT_TRUE(vm->isPlaying());
  vm->pause();
}

TEST_F(PanelWidgetTest, TheTimecodeFieldJumpsToATypedTime) {
  PreviewTimecodeText* tc = panel->timecode();
  EXPECT_EQ(tc->current()->text(), "00:00:00:00");
  QTest::mouseClick(tc->current(), Qt::LeftButton);
  ASSERT_TRUE(tc->isEditing());
  // Five seconds at 30 frames each is frame 150. Text that does not parse as a time must leave the
  // playhead where it was, so the second entry expects 150 again.
  tc->field()->setText("0:05");
  QTest::keyClick(tc->field(), Qt::Key_Return);
  EXPECT_FALSE(tc->isEditing());
  EXPECT_EQ(vm->currentFrame(), 150);
  QTest::mouseClick(tc->current(), Qt::LeftButton);
  tc->field()->setText("nonsense");
  QTest::keyClick(tc->field(), Qt::Key_Return);
  EXPECT_EQ(vm->currentFrame(), 150);
}

// Switching timelines, as the end of a reel run does, changes no timeline
// content: the total still follows the one made active.
TEST_F(PanelWidgetTest, TheTotalFollowsTheActiveTimeline) {
  // Finds the total by its " / " prefix among the timecode's labels. Without such a label it
  // returns an empty string, which fails the comparisons instead of crashing.
  auto total = [&] {
    for (QLabel* l : panel->timecode()->findChildren<QLabel*>())
      if (l->text().startsWith(" / ")) return l->text();
    return QString();
  };
  // 240 frames against the 300 of T1: eight seconds and ten seconds at 30 frames a second.
  Timeline reel = timelineNamed("T2", "Reel", {track(ClipType::video, {clip("r", 0, 240, "m1")})});
  load(*vm, {vm->activeTimeline(), reel});
  ASSERT_EQ(vm->activeTimelineId(), "T1");
  EXPECT_EQ(total(), " / 00:00:10:00");
  vm->activateTimeline("T2");
  EXPECT_EQ(total(), " / 00:00:08:00");
  vm->activateTimeline("T1");
  EXPECT_EQ(total(), " / 00:00:10:00");
}

// The bar's progress is the playhead over the tab's length: whatever moves
// either repaints it, not only the playhead.
TEST_F(PanelWidgetTest, TheScrubBarRepaintsForAnotherTabLengthOrTimeline) {
  // Counts paint events and returns false, so that the bar still gets them and draws as usual.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  auto media = std::make_shared<MediaAsset>("m2", QUrl::fromLocalFile("/nowhere/m2.mp4"), ClipType::video, "M2", 4);
  vm->setMediaAssets({media});
  load(*vm, {vm->activeTimeline(), timelineNamed("T2", "Reel", {track(ClipType::video, {clip("r", 0, 900, "m1")})})});
  // Each timeline keeps its own playhead: both stand at 150.
  vm->activateTimeline("T2");
  vm->setCurrentFrame(150);
  vm->activateTimeline("T1");
  vm->setCurrentFrame(150);
  vm->openPreviewTab(*media, 30);
  // Lets the repaints caused by the setup run out before counting starts, or the first row could
  // pass on one of those.
  QTest::qWait(50);
  panel->scrubBar()->installEventFilter(&paints);
  // The rows run in order, each from the state the one before it left. With the playhead at 150
  // the progress goes from 150 / 300 to 150 / 600 and then to 150 / 900 on T2, while the frame
  // itself stays the same.
  const std::pair<const char*, std::function<void()>> rows[] = {
      {"back to the timeline tab", [&] { vm->selectPreviewTab("__timeline__"); }},
      {"a longer timeline",
       [&] { vm->mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].durationFrames = 600; }); }},
      {"another timeline", [&] { vm->activateTimeline("T2"); }},
  };
  for (const auto& [what, change] : rows) {
    SCOPED_TRACE(what);
    const int64_t frame = vm->playheadState().timelineFrame();
    paints.count = 0;
    change();
    ASSERT_EQ(vm->playheadState().timelineFrame(), frame) << "the playhead alone would repaint";
    EXPECT_TRUE(runUntil([&] { return paints.count > 0; }, 2000));
  }
}

// An edit repaints the preview only where it changes what it shows. On a
// movie that plays: a split at the playhead (the selected clip's box, the
// picture, the length and the transport all as they were) repaints none
// of the panel's widgets, once the frame at the playhead has been composed
// anew; a change of the clip's opacity repaints the picture.
TEST_F(PanelWidgetTest, AnEditThatLeavesThePictureRepaintsNothingOfThePreview) {
  TempDir media;
  // Ten seconds at 30 frames a second gives 300 frames, as many as the clip has, so each of its
  // frames has a picture behind it.
  const std::string movie =
      makeMedia(media, "movie.mp4",
                {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=10", "-c:v", "libx264", "-preset", "ultrafast",
                 "-g", "30", "-pix_fmt", "yuv420p"});
  MediaManifestEntry entry;
  entry.id = "m1";
  entry.name = "movie";
  entry.type = ClipType::video;
  entry.source = MediaSource::external(movie);
  entry.duration = 10;
  MediaManifest manifest;
  manifest.entries = {entry};
  vm->setMediaManifest(manifest);
  vm->setMediaAssets({std::make_shared<MediaAsset>(entry, QUrl::fromLocalFile(QString::fromStdString(movie)))});
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].sourceClipType = ClipType::video; });
  vm->setOfflineMediaRefs({});
  // The project as it opens with its media.
  panel.reset();
  panel = std::make_unique<PreviewContainerView>(*vm);
  panel->resize(1000, 700);
  panel->show();
  vm->setSelectedClipIds({"v"});
  vm->setCurrentFrame(100);
  PreviewView* view = panel->previewView();
  // Shown, and settled: the build installed and its frame painted.
  auto settled = [&] {
    runUntil([&] { return !view->engine()->isRebuildPending() && !view->currentPicture().isNull(); }, 20000);
    runFor(1500);
  };
  settled();
  ASSERT_FALSE(view->currentPicture().isNull());
  ASSERT_FALSE(panel->offlinePanel()->isVisible());

  // Counts paints by class name and object name, so that a failure can list which widgets were
  // repainted and how often.
  struct Paints : QObject {
    std::map<std::string, int> byWidget;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint)
        ++byWidget[o->metaObject()->className() + std::string(" ") + o->objectName().toStdString()];
      return false;
    }
    std::string list() const {
      std::string out;
      for (const auto& [name, n] : byWidget) out += name + " ×" + std::to_string(n) + "; ";
      return out;
    }
  } paints;
  // The filter goes on the panel and on the descendants it has at this moment; a widget created
  // later would not be counted.
  panel->installEventFilter(&paints);
  for (QWidget* w : panel->findChildren<QWidget*>()) w->installEventFilter(&paints);

  const QImage before = view->currentPicture();
  // The split is at frame 100, where the playhead stands, so the frame on show passes from the old
  // clip to the new right half without looking different.
  vm->splitClip("v", 100);

  ASSERT_EQ(vm->activeTimeline().tracks[0].clips.size(), 2u);
  settled();
  EXPECT_TRUE(paints.byWidget.empty()) << paints.list();
  EXPECT_TRUE(view->currentPicture() == before);

  paints.byWidget.clear();
  // The right half starts at frame 100 and is therefore the one under the playhead. Changing the
  // left half's opacity would not show in the current picture.
  const std::string right = vm->activeTimeline().tracks[0].clips[1].id;
  vm->commitOpacity(right, 0.5);
  settled();
  // The key is the class name with its namespace, a space and the object name, as the filter
  // builds it. A missing key reads as 0 and fails the check.
  EXPECT_GT(paints.byWidget["tremvalo::PreviewView PreviewView"], 0) << paints.list();
  EXPECT_FALSE(view->currentPicture() == before);
}

// The request's references are tried in order: a missing id, a video and
// an unreadable file are passed over for the first picture that reads.
TEST_F(PanelWidgetTest, AGeneratingItemShowsItsFirstReadableReferenceBlurred) {
  QTemporaryDir dir;
  QImage red(64, 36, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(dir.filePath("ref.png")));
  QFile broken(dir.filePath("broken.png"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  broken.close();
  auto item = [&](const char* id, ClipType type, const QString& path) {
    return std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(path), type, id, 5);
  };
  GenerationInput input;
  input.model = "m";
  input.prompt = "p";
  // These two ids are tried before the reference images, so the search passes "missing", "film"
  // and "broken" and ends at "ref", the one readable picture.
  input.imageURLAssetIds = std::vector<std::string>{"missing", "film"};
  input.referenceImageAssetIds = std::vector<std::string>{"broken", "ref"};
  auto pending = std::make_shared<MediaAsset>("gen", QUrl::fromLocalFile(dir.filePath("gen.mp4")), ClipType::video,
                                              "gen", 5, std::nullopt, input);
  pending->setGenerationStatus(GenerationStatus::generating());
  vm->setMediaAssets({item("film", ClipType::video, dir.filePath("film.mp4")),
                      item("broken", ClipType::image, broken.fileName()),
                      item("ref", ClipType::image, dir.filePath("ref.png")), pending});
  vm->openPreviewTab(*pending, 0);
  // The backdrop is not there as soon as the tab opens, so the test waits for it.
  ASSERT_TRUE(runUntil([&] { return !panel->generatingBackdrop().isNull(); }, 10000));
  EXPECT_TRUE(panel->generatingPanel()->isVisible());
  const QImage backdrop = panel->generatingBackdrop();
  const QColor middle = backdrop.pixelColor(backdrop.rect().center());
  // The reference is plain red, so a blur leaves the middle red. The bounds leave room for some
  // change in shade.
  EXPECT_GT(middle.red(), 200);
  EXPECT_LT(middle.green(), 60);
  EXPECT_LT(backdrop.pixelColor(0, 0).alpha(), 255) << "the blur's edges are not opaque";

  // The status is changed on the asset itself, and the panel must follow at once: no events are
  // processed before the checks.
  pending->setGenerationStatus(GenerationStatus::none());
  EXPECT_FALSE(panel->generatingPanel()->isVisible());
  EXPECT_TRUE(panel->generatingBackdrop().isNull());
}

// Vertical timelines made and shown one undo step each, as reels are
// built, then the last undone: the preview goes back to the empty timeline
// left active and keeps no picture of the removed one.
TEST_F(PanelWidgetTest, UndoingTheShownTimelineLeavesNoStalePicture) {
  // Replaces the fixture's timeline with a T1 that has no tracks, so that any picture seen later
  // comes from a reel.
  load(*vm, {timelineNamed("T1", "Main")});
  PreviewView* view = panel->previewView();
  // Tells the reels from a landscape picture by shape, as they are 1080 × 1920. The pending build
  // is checked too, since until it is done the picture may be the one from before.
  auto shows = [&](bool portrait) {
    return runUntil(
        [&] {
          const QImage p = view->currentPicture();
          return !view->engine()->isRebuildPending() && !p.isNull() && (p.height() > p.width()) == portrait;
        },
        20000);
  };
  auto buildReel = [&](const char* name) {
    undo.beginUndoGrouping();
    const std::string id = vm->createTimeline(std::string(name), true);
    vm->applyTimelineSettings(30, 1080, 1920);
    // With registration off, filling in the track leaves no step of its own. The group then holds
    // creating the timeline and its settings, and one undo removes the reel whole. The disable and
    // enable calls, like the group's begin and end, must stay paired.
    undo.disableUndoRegistration();
    Clip c = clip(std::string("r") + name, 0, 240, "m1");
    c.mediaType = ClipType::video;
    vm->mutateActiveTimeline([&](Timeline& t) { t.tracks = {track(ClipType::video, {c})}; });
    undo.enableUndoRegistration();
    vm->notifyTimelineChanged(true);
    undo.endUndoGrouping();
    endTurn();
    return id;
  };
  const std::string first = buildReel("1");
  const std::string reel = buildReel("2");
  // The first reel is on show when the second one's step is undone. The undo removes the second
  // and leaves the empty T1 active, so the picture must become null and not stay at the reel's
  // last frame.
  vm->activateTimeline(first);
  ASSERT_TRUE(shows(true));
  undoStep();
  EXPECT_FALSE(vm->timeline(reel));
  EXPECT_EQ(vm->activeTimelineId(), "T1");
  EXPECT_TRUE(runUntil([&] { return !view->engine()->isRebuildPending() && view->currentPicture().isNull(); }, 20000));
}

TEST_F(PanelWidgetTest, OfflineMediaShowsItsPanelAndTheLoudnessLabelFollowsTheSlider) {
  // The library has no m1: the build reports it offline.
  vm->setCurrentFrame(10);
  ASSERT_TRUE(runUntil([&] { return panel->offlinePanel()->isVisible(); }, 20000));
  EXPECT_EQ(panel->offlineTitle(), "Media Offline");
  EXPECT_NE(panel->offlinePanel()->findChild<QWidget*>(), nullptr);

  // Moving the slider is enough to turn normalization on. The label is written with a true minus
  // sign (U+2212) and a middle dot, so a plain hyphen in the expected text would not match.
  panel->loudnessControl()->slider()->setValue(-14);
  EXPECT_TRUE(vm->loudnessNormalizationEnabled());
  EXPECT_EQ(panel->loudnessControl()->label()->text(), QString::fromUtf8("\u221214 LUFS \u00b7 YouTube"));
}

TEST_F(PanelWidgetTest, AnUnpreparableClipOffersAReportWithTheFileNamed) {
  // Stands in for the application's windows and records the prefilled text instead of opening a
  // feedback window.
  struct Windows : AppWindows {
    std::vector<QString> feedback;
    void showFeedback(const QString& prefill) override { feedback.push_back(prefill); }
  };
  auto owned = std::make_unique<Windows>();
  // Ownership passes to AppWindows on the next line, so a plain pointer is kept for reading the
  // records. It must not be used once the shared instance is reset at the end.
  Windows* windows = owned.get();
  AppWindows::setShared(std::move(owned));
  vm->setUnprocessableMediaRefs({"m1"});
  vm->setCurrentFrame(10);
  ASSERT_TRUE(runUntil([&] { return panel->offlinePanel()->isVisible(); }, 20000));
  EXPECT_EQ(panel->offlineTitle(), "Couldn't Prepare Media");
  ASSERT_TRUE(panel->reportButton()->isVisible());
  QTest::mouseClick(panel->reportButton(), Qt::LeftButton);
  ASSERT_EQ(windows->feedback.size(), 1u);
  EXPECT_TRUE(windows->feedback[0].startsWith("A clip's media couldn't be prepared for playback.\n\nFile: "))
      << windows->feedback[0].toStdString();
  AppWindows::setShared(nullptr);
}

}  // namespace
}  // namespace tremvalo::testing

int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-preview-panel";
  // Points PULSE_SERVER at a socket path in the runtime directory, replacing any value already
  // set, so that audio does not go to the desktop's sound server. XDG_RUNTIME_DIR has to be set by
  // the time this runs, because its value goes straight into a string.
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, isolation, [] {
    const std::string dead = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/no-server-here";
    ::setenv("PULSE_SERVER", ("unix:" + dead).c_str(), 1);
  });
}
