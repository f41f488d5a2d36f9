#pragma once
// The timeline canvas: a scroll area as wide and tall as the whole
// timeline at the current zoom, whose viewport paints only the visible
// rectangle. It sizes itself from the timeline's length and tracks,
// publishes the visible width to the session, keeps the playhead in place
// when the zoom changes, scrolls while a drag nears an edge and forwards
// pointer events, each with a fresh geometry, to the input controller.
//
// Painting: drawContent renders the visible rectangle into a cached image;
// the viewport shows that image. The playhead, its timecode chip and the
// snap line are transparent child widgets over it, so moving them repaints
// from the cache and never runs drawContent again. Main thread only.
#include <QAbstractScrollArea>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "editor/viewmodel/EditorViewModel.h"
#include "timeline/DragState.h"
#include "timeline/SnapEngine.h"
#include "timeline/TimelineGeometry.h"

namespace tremvalo {

class PlayheadOverlay;
class SnapIndicatorOverlay;
class GeneratingOverlay;
class TimelineView;

// The gesture state the canvas draws; pointer gestures fill it in the
// input work that follows (these entry points receive every event).
class TimelineInputController {
 public:
  TimelineInputController(EditorViewModel& editor, TimelineView& view) : editor_(editor), view_(view) {}

  DragState dragState;
  std::optional<int64_t> razorPreviewFrame;
  SnapEngine::SnapState snapState;
  SnapEngine::SnapState razorSnapState;
  bool scrubWasPlaying = false;

  const std::optional<double>& snapIndicatorX() const { return snapIndicatorX_; }
  void setSnapIndicatorX(std::optional<double> x);
  // Companions of a move that stay on their own lanes.
  std::set<std::string> pinnedCompanionIds(const DragState::MoveClipDrag& move) const { return {}; }

  void mousePressed(const QPointF& point, Qt::KeyboardModifiers modifiers, const TimelineGeometry& geometry) {}
  void mouseDragged(const QPointF& point, Qt::KeyboardModifiers modifiers, const TimelineGeometry& geometry) {}
  void mouseReleased(const QPointF& point, Qt::KeyboardModifiers modifiers) {}
  void mouseMoved(const QPointF& point, Qt::KeyboardModifiers modifiers, const TimelineGeometry& geometry) {}

 private:
  EditorViewModel& editor_;
  TimelineView& view_;
  std::optional<double> snapIndicatorX_;
};

class TimelineView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // Ripple-trim plans as the clip layer asks for them; the session's own
  // unless replaced.
  using RipplePlanner = std::function<std::optional<EditorViewModel::RippleTrimPlan>(
      const std::string& clipId, EditorViewModel::TrimEdge edge, int64_t deltaFrames, bool propagateToLinked)>;

  explicit TimelineView(EditorViewModel& editor, QWidget* parent = nullptr);
  ~TimelineView() override;

  EditorViewModel& editor() const { return editor_; }
  TimelineInputController& inputController() { return *input_; }
  PlayheadOverlay& playheadOverlay() const { return *playhead_; }
  SnapIndicatorOverlay& snapOverlay() const { return *snap_; }

  // Recomputes the content size, publishes the visible width (on a later
  // turn) and keeps the playhead's place across a zoom change.
  void updateContentSize();
  QSizeF contentSize() const { return contentSize_; }
  // The visible part of the content, in content coordinates.
  QRectF visibleRect() const;
  QPointF scrollOrigin() const;
  void setScrollOrigin(QPointF origin);
  // The autoscroll step for a pointer at x (content coordinates).
  double horizontalAutoScrollDelta(double x) const;
  bool autoScrollHorizontallyForTimelineDrag(double x);
  // Marks the canvas for a fresh drawContent and repaints it.
  void setNeedsDisplay();
  // How often drawContent ran.
  int64_t paintCount() const { return paintCount_; }

  const std::map<std::string, QRectF>& clipDisplayRects() const { return clipDisplayRects_; }
  const std::optional<std::string>& hoveredClipId() const { return hoveredClipId_; }
  void setHoveredClipId(std::optional<std::string> id) { hoveredClipId_ = std::move(id); }
  void setRipplePlanner(RipplePlanner planner) { ripplePlanner_ = std::move(planner); }
  TimelineGeometry geometry() const;

  // One frame of the canvas into a painter already in content coordinates.
  void drawContent(QPainter& painter, const QRectF& dirty);

 signals:
  void scrolled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void applyPlayheadAnchoredScroll(double previousZoom);
  void updateScrollRanges();
  QPointF contentPoint(const QPointF& viewportPoint) const;
  void drawTrackBackgrounds(QPainter& p, const TimelineGeometry& g);
  void drawClips(QPainter& p, const TimelineGeometry& g, const QRectF& dirty);
  void syncGeneratingClipOverlays(const TimelineGeometry& g);
  void drawRuler(QPainter& p, const TimelineGeometry& g, const QRectF& visible);

  EditorViewModel& editor_;
  std::unique_ptr<TimelineInputController> input_;
  PlayheadOverlay* playhead_ = nullptr;
  SnapIndicatorOverlay* snap_ = nullptr;
  std::map<std::string, QPointer<GeneratingOverlay>> generatingClipOverlays_;
  std::map<std::string, QRectF> clipDisplayRects_;
  int64_t derivedCacheRevision_ = -1;
  std::map<std::string, int64_t> cachedLinkOffsets_;
  std::map<std::string, std::map<std::string, std::string>> cachedAngleLabels_;
  std::optional<std::string> hoveredClipId_;
  bool isUpdatingContentSize_ = false;
  std::optional<double> lastAppliedZoomScale_;
  QSizeF contentSize_;
  QImage cache_;
  QPointF cacheOrigin_;
  bool contentDirty_ = true;
  int64_t paintCount_ = 0;
  RipplePlanner ripplePlanner_;
};

// The red playhead line with its head on the ruler and the timecode chip,
// over the canvas; follows the playhead and the zoom by itself.
class PlayheadOverlay : public QWidget {
  Q_OBJECT
 public:
  PlayheadOverlay(TimelineView& view, EditorViewModel& editor);
  void update();
  // Where the line and the chip were last placed (viewport coordinates).
  double lineX() const { return x_; }
  QRectF chipRect() const { return chip_; }
  QString chipText() const { return text_; }
  static double chipWidth(const QString& text);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<TimelineView> view_;
  QPointer<EditorViewModel> editor_;
  double x_ = -1000;
  QRectF chip_;
  QString text_;
  QPainterPath textPath_;
};

// The dashed yellow line of a held snap, from under the ruler down.
class SnapIndicatorOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit SnapIndicatorOverlay(TimelineView& view);
  std::optional<double> localX;
  std::optional<double> externalX;
  void update();
  bool isShown() const { return shownX_.has_value(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<TimelineView> view_;
  std::optional<double> shownX_;
};

}  // namespace tremvalo
