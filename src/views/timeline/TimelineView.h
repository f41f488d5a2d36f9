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
// from the cache and never runs drawContent again. After an edit, a
// selection or a hover only the clips that differ from the last drawing
// are drawn again into the image (the lanes the timeline shares unchanged
// are not looked at); anything else that differs (zoom, scroll, size, a
// drag, the marked range, the visuals) redraws the whole view. Main
// thread only.
#include <QAbstractScrollArea>
#include <QImage>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "session/editor/EditorViewModel.h"
#include "views/controls/LaneIndex.h"
#include "views/controls/SnapEngine.h"
#include "views/timeline/DragState.h"
#include "views/timeline/TimelineGeometry.h"
#include "views/timeline/TimelineInputController.h"

namespace tremvalo {

class AfterPaintCall;
class ClipImageCache;
class PlayheadOverlay;
class SnapIndicatorOverlay;
class GeneratingOverlay;
class TimelineView;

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
  // When the lanes do not all fit, a timeline just shown (or a viewport just
  // resized before the user scrolled) puts the line between picture and sound
  // lanes in the middle, so the lowest picture lane and the first sound lane
  // both show, pulled down so no empty band shows under the last lane while
  // lanes above are hidden. A track just made is brought into view with V1
  // and A1 whatever the user scrolled to; where the view cannot hold all
  // three, the new lane shows and the view reaches from it towards them.
  void placeLanesVertically();
  // The vertical scroll nearest `current` that shows lane `made` (and V1
  // and A1 where they fit beside it) below the ruler; not yet clamped.
  static int revealLanes(const TimelineGeometry& g, const EditorViewModel::TrackZones& zones, int64_t made,
                         int current, int viewportHeight);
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
  // Repaints what differs between the session and the last drawing: the
  // clips an edit changed, those whose selection, hover or link offset
  // changed, and whatever a finished drag drew away from its place; the
  // whole view when something else differs.
  void refreshChangedContent();
  // How often drawContent ran (a partial repaint counts once), and how
  // many device pixels the paints drew afresh.
  int64_t paintCount() const { return paintCount_; }
  int64_t paintedPixels() const { return paintedPixels_; }
  // How many clip pictures were drawn afresh (the rest came from the
  // pictures of unchanged clips).
  int64_t clipRenderCount() const;

  // Where the clip is drawn: away from its place while the last paint drew
  // it where a drag or a preview would put it, else at its place; none for
  // a clip not on the active timeline.
  std::optional<QRectF> clipDisplayRect(const std::string& clipId) const;
  const std::optional<std::string>& hoveredClipId() const { return hoveredClipId_; }
  void setHoveredClipId(std::optional<std::string> id) { hoveredClipId_ = std::move(id); }
  // A zoom the input already anchored itself; updateContentSize keeps it.
  void setLastAppliedZoomScale(double zoom) { lastAppliedZoomScale_ = zoom; }
  void setRipplePlanner(RipplePlanner planner) { ripplePlanner_ = std::move(planner); }
  TimelineGeometry geometry() const;

  // One frame of the canvas into a painter already in content coordinates.
  void drawContent(QPainter& painter, const QRectF& dirty);

  // ---- Context menus (TimelineMenus.cpp) ----
  // The menu a secondary click at the canvas point gets; none for nothing.
  // A click on an unselected clip selects it with its link partners first.
  std::unique_ptr<QMenu> menuFor(QPointF point);
  std::vector<std::string> selectedClipIdsInTimelineOrder() const;
  static std::string synchronizeSummary(const SyncBatchReport& report);
  // What a beat detection reports: none is a failed detection.
  static MediaPanelToast beatDetectionToast(const std::optional<BeatAnalysis>& found);

  // ---- Drags from the library (TimelineDrops.cpp) ----
  // A drop of the plain text at a viewport point; true when it named a
  // timeline or an asset of the project and was placed (or waits for the
  // settings prompt).
  bool performDrop(const std::optional<QString>& text, QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
  const std::optional<TrackDropTarget>& externalDropTarget() const { return externalDropTarget_; }
  int64_t externalDragFrame() const { return externalDragFrame_; }
  bool externalDragIsRippleInsert() const { return externalDragIsRippleInsert_; }
  std::optional<EditorViewModel::RippleInsertPreviewPlan> currentRippleInsertPreview() const;

 signals:
  void scrolled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void applyPlayheadAnchoredScroll(double previousZoom);
  // Whether the kept picture differs from what the view should show.
  bool cacheNeedsRenewal() const;
  // Draws into the kept picture what differs from the last drawing; gives
  // the part of the viewport whose pixels changed (empty for none).
  QRegion renewCache();
  // The queued renewal of refreshChangedContent: renews the picture and
  // repaints the region that changed.
  void renewBeforePaint();
  // The lane indexes of the active timeline, renewed for the lanes that
  // are no longer the same track objects.
  void syncLanes();
  struct Drawn;
  Drawn currentDrawnState();
  // The part of the content (device-pixel aligned, inside the view) that
  // differs between the last drawing and `now`; none when only a whole
  // repaint is right.
  // Where the view was scrolled to is left out: the caller weighs it.
  std::optional<QRegion> changedRegion(const Drawn& now, const TimelineGeometry& g);
  // After a scroll by less than the view: moves the kept picture with the
  // scroll and gives what is left to draw (the strips it uncovers, the
  // ruler, and changedRegion's); none, and the picture left alone, when
  // only a whole repaint is right.
  std::optional<QRegion> scrolledRegion(const Drawn& now, const TimelineGeometry& g);
  // Tells the visual cache what the view shows when a scroll draws only a
  // strip of it: the pictures of the clips in view are kept, those that
  // scrolled away may go.
  void keepVisualsInView(const TimelineGeometry& g);
  // The angle labels of multicam groups, renewed after an edit.
  void refreshAngleLabels();
  // The offsets of link groups around the rectangle, renewed after an edit;
  // of every group for `everywhere`.
  void refreshLinkOffsets(const TimelineGeometry& g, const QRectF& around, bool everywhere);
  void updateScrollRanges();
  QPointF contentPoint(const QPointF& viewportPoint) const;
  void drawTrackBackgrounds(QPainter& p, const TimelineGeometry& g);
  using InsertPreview = std::optional<EditorViewModel::RippleInsertPreviewPlan>;
  // Clips the ripple-insert preview moves are drawn moved right.
  void drawClips(QPainter& p, const TimelineGeometry& g, const QRectF& dirty, const InsertPreview& insert);
  void syncGeneratingClipOverlays(const TimelineGeometry& g);
  // The ruler band at the top of the visible rectangle, its marks over `dirty`.
  void drawRuler(QPainter& p, const TimelineGeometry& g, const QRectF& visible, const QRectF& dirty);

  void resetExternalDrag();
  int64_t externalDragSpan() const;
  int64_t applyExternalSnap(double x, const TimelineGeometry& g);
  void followExternalDrag(QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
  void dropTimelines(const std::vector<std::string>& ids, const TrackDropTarget& target, int64_t frame);
  void dropMedia(const TrackDropTarget& target, int64_t frame, const std::vector<MediaAssetRef>& assets,
                 const EditorViewModel::SourceSegments& segments, bool ripple);
  void drawRippleInsertGapBand(QPainter& p, const TimelineGeometry& g, const EditorViewModel::RippleInsertPreviewPlan& plan);
  void drawExternalDrag(QPainter& p, const TimelineGeometry& g);

  QAction* addItem(QMenu& menu, const QString& title, void (TimelineView::*action)(const QVariant&),
                   QVariant payload);
  std::unique_ptr<QMenu> emptyAreaMenu(int64_t trackIndex, int64_t frame, bool clickedRange);
  void addTimelineRangeItems(QMenu& menu);
  QMenu* switchAngleInRangeMenu(QMenu& parent);
  QMenu* switchMemberMenu(const MulticamSource& group, const Clip& clip, QMenu& parent);
  QMenu* layoutMenu(const Clip& clip, QMenu& parent);
  QMenu* aiEditSubmenu(const std::string& clipId, QMenu& parent);
  // Menu actions; each does nothing for a payload of another form.
  void performSelectForwardOnTrack(const QVariant& payload);
  void performSelectForwardOnAllTracks(const QVariant& payload);
  void performCopyClips(const QVariant& payload);
  void performPasteClips(const QVariant& payload);
  void performLink(const QVariant& payload);
  void performUnlink(const QVariant& payload);
  void performAddClipsToChat(const QVariant& payload);
  void performNestClips(const QVariant& payload);
  void performOpenNestedTimeline(const QVariant& payload);
  void performDecomposeNest(const QVariant& payload);
  void performSwapMedia(const QVariant& payload);
  void performSaveAsMedia(const QVariant& payload);
  void performSetFadeInterpolation(const QVariant& payload);
  void performSetVolumeKfInterpolation(const QVariant& payload);
  void performDeleteVolumeKf(const QVariant& payload);
  void performAddTimelineRangeToChat(const QVariant& payload);
  void performSaveTimelineRangeAsMedia(const QVariant& payload);
  void performClearTimelineRange(const QVariant& payload);
  void performSwitchAngleInRange(const QVariant& payload);
  void performSwitchMulticamSegment(const QVariant& payload);
  void performApplyMulticamLayout(const QVariant& payload);
  void performUngroupMulticam(const QVariant& payload);
  void performAIEditEdit(const QVariant& payload);
  void performAIEditRerun(const QVariant& payload);
  void performAIEditUpscale(const QVariant& payload);
  void performAIEditVideoAudio(const QVariant& payload);
  void performAIEditCreateVideo(const QVariant& payload);
  void toggleMarkBeats(const QVariant& payload);
  void performDetectBeats(const QVariant& payload);
  void performRemoveDeadAir(const QVariant& payload);
  void performSynchronize(const QVariant& payload);

  EditorViewModel& editor_;
  std::unique_ptr<TimelineInputController> input_;
  PlayheadOverlay* playhead_ = nullptr;
  SnapIndicatorOverlay* snap_ = nullptr;
  std::map<std::string, QPointer<GeneratingOverlay>> generatingClipOverlays_;
  // The clips the last paint drew away from their place.
  std::map<std::string, QRectF> displacedClipRects_;
  std::unique_ptr<ClipImageCache> clipImages_;
  int64_t derivedCacheRevision_ = -1;
  std::shared_ptr<const std::map<std::string, int64_t>> cachedLinkOffsets_;
  std::optional<std::pair<int64_t, int64_t>> cachedLinkRange_;  // the frames they are right for
  AfterPaintCall* widenLinks_ = nullptr;  // the pages beside the view, after an edit's paint
  bool widening_ = false;
  std::map<std::string, std::map<std::string, std::string>> cachedAngleLabels_;
  // Counts the session's changes of its offline media: a drawing notes the
  // count rather than a copy of the set, which names one ref per clip of a
  // long timeline whose media are elsewhere.
  uint64_t offlineRevision_ = 0;
  std::optional<std::string> hoveredClipId_;
  bool isUpdatingContentSize_ = false;
  std::optional<double> lastAppliedZoomScale_;
  // Where placeLanesVertically last put the lanes, for which timeline and
  // viewport height; empty once the user scrolled them elsewhere. The
  // track ids tell a track just made from the ones there before.
  struct LanePlacement {
    std::string timelineId;
    int viewportHeight = 0;
    std::optional<int> scrollY;
    std::vector<std::string> trackIds;
  };
  LanePlacement lanePlacement_;
  QSizeF contentSize_;
  QImage cache_;  // the drawn view, in cacheStore_'s pixels
  // The allocation cache_ draws into, grown but never shrunk: the horizontal
  // scroll bar comes and goes as a zoom fits the whole timeline, so the
  // view's height changes back and forth, and a new picture each time would
  // be mapped and faulted in again.
  QImage cacheStore_;
  QPointF cacheOrigin_;
  bool contentDirty_ = true;
  bool contentStale_ = false;  // compare with the drawing and redraw what differs
  bool renewQueued_ = false;
  std::pair<bool, bool> paintMarks_{true, true};  // the dead-air and beat marks, read per renewal
  int64_t paintCount_ = 0;
  int64_t paintedPixels_ = 0;
  std::vector<std::shared_ptr<const LaneIndex>> lanes_;
  // What the cached image shows.
  struct Drawn {
    // Anything that differs here redraws the whole view.
    struct Whole {
      QPointF origin;
      QSize pixels;
      double dpr = 1;
      QSizeF contentSize;
      double pixelsPerFrame = 0;
      std::vector<double> laneTops, laneHeights;
      EditorViewModel::TrackZones zones;
      std::string timelineId;
      int64_t fps = 0;
      std::optional<TimelineRangeSelection> range;
      std::optional<GapSelection> gap;
      int64_t visualsRevision = 0;
      bool marksDeadAir = true, marksBeats = true;
      std::map<std::string, std::map<std::string, std::string>> angleLabels;
      uint64_t offlineRevision = 0;
      std::set<std::string> pending, generating;
      uint64_t labels = 0;  // the names clips are labelled with
      bool operator==(const Whole&) const = default;
    } whole;
    std::vector<std::shared_ptr<const LaneIndex>> lanes;
    std::set<std::string> selected;
    std::optional<std::string> hovered;
    std::shared_ptr<const std::map<std::string, int64_t>> linkOffsets;
    // A drag drew something besides clips moved or resized (a ripple, a
    // marquee, a drop line): only a whole repaint takes it away.
    bool transient = false;
    // Where a drag drew clips away from their place, and those places.
    std::vector<QRectF> displaced;
  };
  std::optional<Drawn> drawn_;
  // Filled by drawContent for the drawing being made.
  bool paintTransient_ = false;
  std::vector<QRectF> paintDisplaced_;
  RipplePlanner ripplePlanner_;
  // The drag from the library hovering over the canvas.
  std::optional<TrackDropTarget> externalDropTarget_;
  std::optional<std::vector<MediaAssetRef>> externalDragAssets_;
  EditorViewModel::SourceSegments externalDragSegments_;
  int64_t externalDragFrame_ = 0;
  SnapEngine::SnapState externalSnapState_;
  SnapEngine::TargetCache externalSnapTargets_;
  bool externalDragIsRippleInsert_ = false;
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
