#pragma once
// The pointer state machine of the timeline canvas. The view forwards
// every press, drag, release, hover, wheel and pinch here with a fresh
// geometry (content coordinates, y down). A press picks the gesture
// (DragState), each drag event recomputes its payload, and the release
// commits it through one session operation, one undo step, then goes back
// to idle. Moves and trims touch nothing until the release; fades and
// volume keyframes change the clip live without undo and commit or revert
// on release.
//
// Main thread only. The controller is owned by its view; the scrub's
// autoscroll timer is a child of the view and dies with it.
#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session/editor/EditorViewModel.h"
#include "views/controls/SnapEngine.h"
#include "views/timeline/DragState.h"
#include "views/timeline/TimelineGeometry.h"

namespace tremvalo {

class TimelineView;

class TimelineInputController {
 public:
  enum class TrimEdge { left, right };
  enum class RangeEdge { start, end };

  // One pointer event: where it is on the canvas, which modifiers were
  // held, and how many clicks it counts (2 for a double click).
  struct Pointer {
    QPointF point;
    Qt::KeyboardModifiers modifiers;
    int clickCount = 1;
  };

  TimelineInputController(EditorViewModel& editor, TimelineView& view);
  ~TimelineInputController();

  DragState dragState;
  std::optional<int64_t> razorPreviewFrame;
  SnapEngine::SnapState snapState;
  SnapEngine::SnapState razorSnapState;
  bool scrubWasPlaying = false;

  const std::optional<double>& snapIndicatorX() const { return snapIndicatorX_; }
  void setSnapIndicatorX(std::optional<double> x);

  // ---- Entry points ----
  void mouseDown(const Pointer& e, const TimelineGeometry& g);
  void mouseDragged(const Pointer& e, const TimelineGeometry& g);
  void mouseUp(const Pointer& e);
  void mouseMoved(const Pointer& e, const TimelineGeometry& g);
  // Wheel steps (pixels, or notches for a plain wheel) at a canvas point;
  // true when the timeline used the event.
  bool scrollWheel(QPointF delta, QPointF point, Qt::KeyboardModifiers modifiers);
  // A pinch step: magnification is the gesture's change (0.2 = 20 % wider).
  void magnify(double magnification, QPointF point);

  // ---- Hit tests (also used by the context menus) ----
  std::optional<ClipLocation> hitTestClip(QPointF p, int64_t trackIndex, const TimelineGeometry& g) const;
  std::optional<GapSelection> hitTestGap(QPointF p, int64_t trackIndex, const TimelineGeometry& g) const;
  std::optional<RangeEdge> timelineRangeEdgeHit(QPointF p, const TimelineGeometry& g) const;
  std::optional<FadeEdge> fadeKneeHit(QPointF p, const Clip& clip, const QRectF& clipRect) const;
  std::optional<int64_t> audioVolumeKfHit(QPointF p, const Clip& clip, const QRectF& clipRect) const;
  bool addVolumeKeyframeOnClick(QPointF p, const Clip& clip, const QRectF& clipRect);

  // ---- Move and trim helpers ----
  int64_t effectiveTrimEnd(const Clip& clip) const;
  std::pair<int64_t, int64_t> trimHeadroom(const Clip& clip, bool linked) const;
  std::optional<ClipType> resolvedLeadTrackType(const DragState::MoveClipDrag& move) const;
  // Companions of a move that keep their own lanes.
  std::set<std::string> pinnedCompanionIds(const DragState::MoveClipDrag& move) const;
  int64_t clampedTrackDelta(const DragState::MoveClipDrag& move, int64_t proposed) const;
  struct Resolved {
    DragState::Participant participant;
    int64_t trackIndex = 0;
    int64_t frame = 0;
  };
  std::vector<Resolved> resolvedMoveParticipants(const DragState::MoveClipDrag& move) const;

  // ---- Zoom and scrub ----
  void applyZoom(double factor, double anchorDocX);
  bool isAutoScrolling() const { return autoScrollTimer_ && autoScrollTimer_->isActive(); }

  // The volume lane of an audio clip drawn in rect, and its dB scale.
  static QRectF volumeLane(const QRectF& clipRect);
  static double volumeLaneY(double db, const QRectF& lane);
  static double volumeLaneDb(double y, const QRectF& lane);
  // The two trim cursors, made once.
  static const QCursor& trimCursor(TrimEdge edge);

 private:
  static int64_t frameAt(double x, const TimelineGeometry& g);
  void beginMove(const Clip& clip, const ClipLocation& at, int64_t f, bool duplicate);
  void beginTrim(const Clip& clip, const ClipLocation& at, bool left, bool ripple);
  void dragMove(DragState::MoveClipDrag m, const Pointer& e, const TimelineGeometry& g);
  void dragTrim(DragState::TrimDrag t, bool left, const Pointer& e, const TimelineGeometry& g);
  void dragVolumeKf(DragState::AudioVolumeKfDrag d, const Pointer& e, const TimelineGeometry& g);
  void dragFade(DragState::FadeKneeDrag d, const Pointer& e, const TimelineGeometry& g);
  void dragMarquee(DragState::MarqueeDrag d, const Pointer& e, const TimelineGeometry& g);
  void dragRange(const DragState::TimelineRangeDrag& d, const Pointer& e, const TimelineGeometry& g);
  void releaseMove(const DragState::MoveClipDrag& m);
  // The moves a move drag makes onto the tracks there are; none when it
  // makes a track or its lead clip is gone.
  std::optional<std::vector<EditorViewModel::ClipMove>> existingTrackMoves(const DragState::MoveClipDrag& m) const;
  // Has the preview make the frame at the playhead that the drag would
  // bring there if let go now (a moved picture over the playhead).
  void prepareLanding(const DragState::MoveClipDrag& m);
  void releaseTrim(const DragState::TrimDrag& t, bool left);
  void beginTimelineRangeEdgeDrag(RangeEdge edge);
  void beginTimelineRangeSelection(int64_t f);
  void beginPlayheadScrub(int64_t f);
  void continuePlayheadScrub(QPointF viewportPoint);
  void finishPlayheadScrub();
  void startPlayheadAutoScroll();
  void stopPlayheadAutoScroll();
  void setHovered(std::optional<std::string> id);
  double snapX(std::optional<int64_t> frame, const TimelineGeometry& g) const;
  void nameStep(const char* name);

  SnapEngine::TargetCache snapTargets_;
  // The landing last handed to the preview to make ahead.
  std::optional<std::vector<EditorViewModel::ClipMove>> preparedLanding_;

  // The active timeline's clips as one marquee sees them, built at its
  // first move and kept while the timeline stays the same: the clips in
  // track order, their link groups, an id order, and the covered clips of
  // the last move, so a move that covers the same clips costs only the
  // binary searches.
  struct MarqueeIndex {
    int64_t revision = -1;
    std::string timelineId;
    std::vector<const Clip*> clips;      // track by track
    std::vector<size_t> trackStart;      // first index of each track, then the end
    bool ordered = true;                 // every track's clips sorted and apart
    std::vector<int32_t> groupOf;        // link group number, or -1
    std::vector<std::vector<int32_t>> groups;
    std::vector<int32_t> byId;           // indices in id order
    std::vector<char> inBase;            // held in the selection the marquee started with
    std::vector<std::string> baseElsewhere;  // base ids not on this timeline
    std::vector<std::pair<size_t, size_t>> covered;  // per track, of the last move
    bool coveredExpanded = false;
  };
  const MarqueeIndex& marqueeIndex(const DragState::MarqueeDrag& d);
  std::optional<MarqueeIndex> marqueeIndex_;

  EditorViewModel& editor_;
  TimelineView& view_;
  std::optional<double> snapIndicatorX_;
  QPointer<QTimer> autoScrollTimer_;
  std::optional<QPointF> autoScrollViewportPoint_;
};

}  // namespace tremvalo
