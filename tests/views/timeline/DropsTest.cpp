// Drops of library payloads onto a real canvas: placement, snapping,
// nesting refusals and the settings prompt, undone and redone exactly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include "core/models/MediaAsset.h"
#include "views/timeline/CanvasSessionFixture.h"

namespace tremvalo {
namespace {

using test::clipOf;
using test::trackOf;

class Drops : public timelinetest::CanvasSession {
 protected:
  // Tracks on a timeline whose settings are already those of the media.
  void load(std::vector<Track> tracks) {
    vm().mutateActiveTimeline([&](Timeline& t) {
      t.settingsConfigured = true;
      t.tracks = std::move(tracks);
    });
  }
  bool drop(const QString& text, QPointF at, Qt::KeyboardModifiers mods = {}) {
    return view->performDrop(text, at, mods);
  }
};

TEST_F(Drops, AssetsLandAtTheSnappedFrameAndNeverBeforeZero) {
  asset("m", ClipType::video, 2.0);
  load({trackOf("V0", ClipType::video, {clipOf("c", ClipType::video, 57, 43)})});
  // Frame 0 with a 60-frame span: its end snaps to the clip at 57, which
  // would start it at −3.
  roundTrip([&] { EXPECT_TRUE(drop("tremvalo-asset://m", {1, 109})); }, "Add Clips");
  const auto& clips = active().tracks[0].clips;
  ASSERT_FALSE(clips.empty());
  EXPECT_EQ(clips.front().mediaRef, "m");
  EXPECT_EQ(clips.front().startFrame, 0);
  EXPECT_EQ(clips.front().durationFrames, 60);
}

TEST_F(Drops, ACtrlDropRipplesTheLaterClipsAsideInOneAddClipsStep) {
  asset("m", ClipType::video, 2.0);
  load({trackOf("V0", ClipType::video, {clipOf("a", ClipType::video, 0, 30), clipOf("b", ClipType::video, 90, 30)})});
  // The drop's group is "Add Clips"; its ripple insert names the redo.
  roundTripNamed([&] { EXPECT_TRUE(drop("tremvalo-asset://m", {121, 109}, Qt::ControlModifier)); }, "Add Clips",
                 "Ripple Insert Clips");
  const auto& clips = active().tracks[0].clips;
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[1].mediaRef, "m");
  EXPECT_EQ(clips[1].startFrame, 60);
  EXPECT_EQ(clips[1].durationFrames, 60);
  EXPECT_EQ(clip("b").startFrame, 150);  // pushed by the 60 frames inserted
  EXPECT_EQ(clip("a").startFrame, 0);
}

TEST_F(Drops, ACtrlDragDrawsTheClipsItWouldPushAside) {
  asset("m", ClipType::video, 2.0);
  load({trackOf("V0", ClipType::video, {clipOf("a", ClipType::video, 0, 30), clipOf("b", ClipType::video, 90, 30)})});
  auto draw = [&] {
    QImage frame(1000, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&frame);
    view->drawContent(p, view->visibleRect());
  };
  draw();
  const QRectF before = view->clipDisplayRect("b").value();
  QMimeData payload;
  payload.setText("tremvalo-asset://m");
  const QPoint at(121, 109);  // frame 60, in the gap, on the lane
  QDragEnterEvent enter(at, Qt::CopyAction, &payload, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(view->viewport(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &payload, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(view->viewport(), &move);
  ASSERT_TRUE(view->externalDragIsRippleInsert());
  const auto preview = view->currentRippleInsertPreview();
  ASSERT_TRUE(preview);
  const auto& lane = active().tracks[0].clips;
  ASSERT_GT(preview->clipOffset(0, lane[1]), 0);
  draw();
  // b is drawn where the drop would push it; a, before the frame, stays.
  const double shift = view->geometry().pixelsPerFrame * double(preview->clipOffset(0, lane[1]));
  EXPECT_DOUBLE_EQ(view->clipDisplayRect("b").value().left(), before.left() + shift);
  EXPECT_EQ(preview->clipOffset(0, lane[0]), 0);
  QDragLeaveEvent leave;
  QApplication::sendEvent(view->viewport(), &leave);
  draw();
  EXPECT_EQ(view->clipDisplayRect("b").value(), before);
}

TEST_F(Drops, SegmentsOfOutsideNumbersNeverReachPastTheAsset) {
  asset("m", ClipType::video, 2.0);
  load({trackOf("V0", ClipType::video)});
  for (const char* line : {"tremvalo-asset://m#0-inf", "tremvalo-asset://m#0-1e300", "tremvalo-asset://m#nan-1"}) {
    SCOPED_TRACE(line);
    const std::string before = json();
    command([&] { EXPECT_TRUE(drop(QString::fromUtf8(line), {401, 109})); });
    ASSERT_FALSE(active().tracks.empty());
    for (const Clip& c : active().tracks[0].clips) EXPECT_LE(c.durationFrames, 60) << c.id;
    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(json(), before);
  }
}

TEST_F(Drops, FilesAloneChangeNothingAndATimelineCannotNestItself) {
  setTracks({trackOf("V0", ClipType::video, {clipOf("c", ClipType::video, 0, 30)})});
  expectNoStep([&] { EXPECT_FALSE(view->performDrop(std::nullopt, {100, 109}, {})); });
  // Files from a file manager (their URLs, and the paths as text as some
  // file managers add) are refused as the drag enters: no copy cursor, and
  // a drop that still arrives places nothing.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/media/clip.mp4")});
  files.setText("/media/clip.mp4");
  QDragEnterEvent enter(QPoint(100, 109), Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(view->viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_FALSE(view->externalDropTarget().has_value());
  QDropEvent dropped(QPointF(100, 109), Qt::CopyAction, &files, Qt::LeftButton, {});
  expectNoStep([&] { QApplication::sendEvent(view->viewport(), &dropped); });
  EXPECT_FALSE(dropped.isAccepted());
  // A library item beside the files is taken.
  QMimeData both;
  both.setUrls({QUrl::fromLocalFile("/media/clip.mp4")});
  both.setText("tremvalo-timeline://B");
  QDragEnterEvent enterBoth(QPoint(100, 109), Qt::CopyAction, &both, Qt::LeftButton, {});
  QApplication::sendEvent(view->viewport(), &enterBoth);
  EXPECT_TRUE(enterBoth.isAccepted());
  EXPECT_EQ(enterBoth.dropAction(), Qt::CopyAction);
  QDragLeaveEvent leave;
  QApplication::sendEvent(view->viewport(), &leave);

  expectNoStep([&] { EXPECT_TRUE(drop("tremvalo-timeline://A", {100, 109})); });
  ASSERT_TRUE(vm().mediaPanelToast().has_value());
  EXPECT_EQ(vm().mediaPanelToast()->message, "Can't nest \"Main\" \u2014 it would contain itself.");

  roundTrip([&] { EXPECT_TRUE(drop("tremvalo-timeline://B", {100, 109})); }, "Nest Timeline");
  EXPECT_EQ(active().tracks[0].clips.back().sourceClipType, ClipType::sequence);
}

TEST_F(Drops, AMismatchingAssetWaitsForThePromptsAnswer) {
  auto a = asset("m", ClipType::video, 2.0);
  a->setSourceWidth(1280);
  a->setSourceHeight(720);
  vm().mutateActiveTimeline([](Timeline& t) {
    t.settingsConfigured = true;
    t.width = 1920;
    t.height = 1080;
    t.tracks = {trackOf("V0", ClipType::video)};
  });
  expectNoStep([&] { EXPECT_TRUE(drop("tremvalo-asset://m", {201, 109})); });
  ASSERT_TRUE(vm().pendingSettingsMismatch().has_value());
  EXPECT_EQ(vm().pendingSettingsMismatch()->clipWidth, 1280);
  ASSERT_TRUE(static_cast<bool>(vm().pendingSettingsContinuation()));
  roundTrip([&] { vm().pendingSettingsContinuation()(); }, "Add Clips");
  EXPECT_EQ(active().tracks[0].clips.front().startFrame, 100);
}

}  // namespace
}  // namespace tremvalo
