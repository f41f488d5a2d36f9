/*
 * Keeps a picture of the visible part of the active timeline and, on each paint, copies the
 * exposed rectangles out of it. Edits, hover changes and scrolls only mark that picture out of
 * date; renewCache then compares a snapshot of everything the drawing depends on with the one
 * stored at the last drawing, and redraws the whole view or just the rectangles that differ.
 * Drawing, hit testing and drags use content coordinates, which are viewport coordinates plus the
 * scroll origin. Mouse and wheel input is converted to them and handed to the input controller,
 * whose drag state the drawing reads back. The playhead and the snap line are transparent widgets
 * over the viewport, so they move without the clips being drawn again.
 */
#include "views/timeline/TimelineView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/utilities/Timecode.h"
#include "services/preview/MediaVisualCacheService.h"
#include "views/controls/RulerTicks.h"
#include "views/timeline/ClipImageCache.h"
#include "views/timeline/ClipRenderer.h"
#include "views/ui/AfterPaintCall.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"
#include "views/ui/GeneratingOverlay.h"

namespace tremvalo {

namespace {

using namespace canvascolors;

QFont monoDigits(int size, QFont::Weight weight) {
  // Digits of the system face are already of one width.
  return AppTheme::systemFont(size, weight);
}

bool isInFlight(const MediaAsset& a) { return a.isGenerating(); }

}  // namespace

TimelineView::TimelineView(EditorViewModel& editor, QWidget* parent)
    : QAbstractScrollArea(parent), editor_(editor), clipImages_(std::make_unique<ClipImageCache>()) {
  input_ = std::make_unique<TimelineInputController>(editor, *this);
  // The session's visual cache may be of another class; this file then works without a service,
  // and each use of the cast checks for null.
  if (auto* cache = dynamic_cast<MediaVisualCacheService*>(&editor.mediaVisualCache())) {
    // The callback is kept by the cache and may be called after the view is gone, so it holds a
    // guarded pointer instead of relying on the captured this.
    QPointer<TimelineView> self(this);
    cache->setTimelineView(this, [self] {
      if (self) self->setNeedsDisplay();
    });
  }
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  // Qt does not erase the viewport before a paint, so paintEvent has to cover each exposed pixel
  // itself; it does so by copying from the kept picture.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, Qt sends moves only while a button is down, and the branch of mouseMoveEvent
  // for no button would not run.
  viewport()->setMouseTracking(true);
  setAcceptDrops(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AppTheme::Background::surface());
  setPalette(pal);
  // The count is part of the snapshot: a different number makes changedRegion give up and the
  // whole view is redrawn. The connection itself asks for no paint.
  connect(&editor, &EditorViewModel::offlineMediaRefsChanged, this, [this] { ++offlineRevision_; });
  // Both overlays are children of the viewport, which deletes them. The snap line is made second
  // and so lies above the playhead.
  playhead_ = new PlayheadOverlay(*this, editor);
  snap_ = new SnapIndicatorOverlay(*this);
  // Kept as a function value so that another planner can be put in; drawClips checks that it is
  // set before it calls it.
  ripplePlanner_ = [this](const std::string& id, EditorViewModel::TrimEdge edge, int64_t delta, bool linked) {
    return editor_.planRippleTrim(id, edge, delta, linked);
  };
}

TimelineView::~TimelineView() = default;

int64_t TimelineView::clipRenderCount() const { return clipImages_->renders(); }

// Made anew on each call from the current zoom and lanes. Its rectangles ignore the scroll
// position: drawing subtracts the scroll origin through the painter's translation.
TimelineGeometry TimelineView::geometry() const {
  return TimelineGeometry(editor_, QRectF(QPointF(0, 0), contentSize_), 0);
}

QPointF TimelineView::scrollOrigin() const {
  return {static_cast<double>(horizontalScrollBar()->value()), static_cast<double>(verticalScrollBar()->value())};
}

// The origin is rounded to whole points and the scroll bars clamp it to their range, so the view
// can end up elsewhere than asked: 10.6 becomes 11, and a negative value becomes 0.
void TimelineView::setScrollOrigin(QPointF origin) {
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(origin.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(origin.y())));
}

QRectF TimelineView::visibleRect() const {
  return QRectF(scrollOrigin(), QSizeF(viewport()->width(), viewport()->height()));
}

QPointF TimelineView::contentPoint(const QPointF& p) const { return p + scrollOrigin(); }

// The largest scroll value is the content's size, rounded up, less the viewport's. A content width
// of 1500.2 in a viewport of 1000 gives 0 to 501; content that fits gives 0 to 0. A narrower range
// can pull the current value in, which scrolls the view.
void TimelineView::updateScrollRanges() {
  const int vw = viewport()->width();
  const int vh = viewport()->height();
  horizontalScrollBar()->setPageStep(vw);
  verticalScrollBar()->setPageStep(vh);
  horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(contentSize_.width())) - vw));
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(contentSize_.height())) - vh));
}

// Works out the size of the scrollable content from the clips, the zoom and the lanes, then
// corrects the scroll position on both axes. The steps depend on their order: size, scroll ranges,
// horizontal anchor, vertical placing.
void TimelineView::updateContentSize() {
  // Setting a range can show or hide a scroll bar, which resizes the viewport and leads back here
  // through resizeEvent; the flag ends that recursion.
  if (isUpdatingContentSize_) return;
  isUpdatingContentSize_ = true;
  const double vw = viewport()->width();
  const double vh = viewport()->height();
  // The session hears of a new width only once control is back in the event loop, so its change
  // signals do not arrive in the middle of this layout. The timer dies with the view, and the
  // guarded pointer covers a session that goes first.
  if (editor_.timelineVisibleWidth() != vw) {
    QPointer<EditorViewModel> session(&editor_);
    QTimer::singleShot(0, this, [session, vw] {
      if (!session) return;
      // Read before the new width is stored: zero means that no layout has reported a width yet,
      // and only that first report may choose a zoom.
      const double previous = session->timelineVisibleWidth();
      session->setTimelineVisibleWidth(vw);
      const double minimum = session->minZoomScale();
      // The first layout fits the timeline, unless the project reopened
      // with a zoom of its own for it: that is kept, raised to the floor.
      // The default zoom stored by a save made before any layout (a new or
      // imported project) is no choice of the user's.
      const auto& states = session->liveViewStates();
      const auto stored = states.find(session->activeTimelineId());
      const bool restored =
          stored != states.end() && stored->second.zoomScale != EditorViewModel::kDefaultZoomScale;
      // An empty timeline has no length to fit and opens at 4. Later width changes leave the zoom
      // alone unless it is below the floor, in which case it is raised to it.
      if (previous == 0 && !restored)
        session->setZoomScale(session->activeTimeline().totalFrames() > 0 ? minimum : 4);
      else if (session->zoomScale() < minimum)
        session->setZoomScale(minimum);
    });
  }
  const Timeline& timeline = editor_.activeTimeline();
  // The length from the lanes' indexes: an edit renews only its lanes'.
  syncLanes();
  // Lanes without clips add nothing, so a timeline with no clips has length 0 and takes the
  // viewport's width below.
  int64_t totalFrames = 0;
  for (const auto& lane : lanes_)
    if (auto end = lane->end()) totalFrames = std::max(totalFrames, *end);
  // Half a viewport of room is left after the last frame. With a viewport of 1000 points, 2000
  // frames at 0.5 points each give 1000 + 500 = 1500; an empty timeline would give 500 and is
  // widened to 1000.
  const double width = std::max(vw, static_cast<double>(totalFrames) * editor_.zoomScale() + vw * 0.5);
  const TimelineGeometry g(editor_, QRectF(), 0);
  // The 60 points leave room under the lanes, and the content is at least as high as the viewport.
  const double height = timeline.tracks.empty() ? vh : std::max(vh, g.contentBottom() + 60);
  const QSizeF size(width, height);
  // The ranges are renewed here only for a new content size; a viewport that changed alone is
  // handled by resizeEvent.
  if (size != contentSize_) {
    contentSize_ = size;
    updateScrollRanges();
  }
  // Comes after the new ranges: when zooming in, the scroll bar would otherwise clamp the anchored
  // position to the old, shorter range. The first layout has no earlier zoom and is not anchored.
  if (lastAppliedZoomScale_ && *lastAppliedZoomScale_ != editor_.zoomScale())
    applyPlayheadAnchoredScroll(*lastAppliedZoomScale_);
  lastAppliedZoomScale_ = editor_.zoomScale();
  placeLanesVertically();
  isUpdatingContentSize_ = false;
}

// Scrolls the lanes vertically on two occasions: when a track was added, to show it, and when the
// viewport has a new height while the view still sits where this method last put it.
// lanePlacement_ remembers the timeline, the height, the scroll value and the track ids. An empty
// scrollY means that the user has scrolled, which ends the placing by height until another
// timeline becomes active.
void TimelineView::placeLanesVertically() {
  const int vh = viewport()->height();
  const int current = verticalScrollBar()->value();
  LanePlacement& placed = lanePlacement_;
  std::vector<std::string> trackIds;
  for (const Track& t : editor_.activeTimeline().tracks) trackIds.push_back(t.id);
  const bool fresh = placed.timelineId != editor_.activeTimelineId();
  // Height 0 makes the first real height count as new, and storing the current ids keeps the
  // tracks of a timeline just opened from being taken for added ones.
  if (fresh) placed = {editor_.activeTimelineId(), 0, current, trackIds};
  // The lane of a track just made, whatever the user scrolled to before.
  std::optional<int64_t> made;
  // Only a longer list counts, so removing, reordering or replacing tracks reveals nothing. If
  // several were added at once, the topmost new one is shown.
  if (trackIds.size() > placed.trackIds.size())
    for (size_t i = 0; i < trackIds.size() && !made; ++i)
      if (std::find(placed.trackIds.begin(), placed.trackIds.end(), trackIds[i]) == placed.trackIds.end())
        made = int64_t(i);
  placed.trackIds = std::move(trackIds);
  const EditorViewModel::TrackZones zones = editor_.zones();
  const TimelineGeometry g(editor_, QRectF(), 0);
  const int maximum = verticalScrollBar()->maximum();
  if (made && vh > 0) {
    const int target = std::clamp(revealLanes(g, zones, *made, current, vh), 0, maximum);
    // The bar's value is read back after the scroll, so the next call recognises this position as
    // its own and not as a scroll of the user's. If the placing had already ended, it stays ended.
    if (target != current) verticalScrollBar()->setValue(target);
    if (placed.scrollY) placed.scrollY = verticalScrollBar()->value();
    return;
  }
  // A scroll of the user's own ends the placing for this timeline; so does
  // anything but a new height (an edit keeps the lanes where they are).
  if (!placed.scrollY || *placed.scrollY != current) {
    placed.scrollY.reset();
    return;
  }
  // An unchanged height needs no new placing, so edits that leave the height alone pass through
  // here without moving the view.
  if (vh <= 0 || vh == placed.viewportHeight) return;
  // Centring needs at least one lane on each side of the divider. Returning before the height is
  // stored keeps the placing due until both kinds of lane exist.
  if (zones.firstAudioIndex < 1 || zones.firstAudioIndex >= zones.count) return;
  placed.viewportHeight = vh;
  // Content that fits the viewport is shown from the top.
  int target = 0;
  if (contentSize_.height() > vh) {
    // The line between picture and sound in the middle, but no empty band
    // under the last lane while lanes above are out of view.
    const double divider = g.laneTop(zones.firstAudioIndex);
    const double centred = divider - vh * 0.5;
    const double lastLaneAtBottom = std::max(0.0, g.contentBottom() - vh);
    // With the divider at 500, a viewport height of 400 and the lanes ending at 640, centring asks
    // for 300 but the last lane reaches the bottom edge at 240, so the view scrolls to 240.
    target = std::clamp(static_cast<int>(std::lround(std::min(centred, lastLaneAtBottom))), 0, maximum);
  }
  if (target != current) verticalScrollBar()->setValue(target);
  placed.scrollY = verticalScrollBar()->value();
}

// Returns the vertical scroll value that shows the lane just made, together with the two lanes
// next to the divider if they fit. The result may lie outside the scroll range; the caller clamps
// it.
int TimelineView::revealLanes(const TimelineGeometry& g, const EditorViewModel::TrackZones& zones, int64_t made,
                              int current, int viewportHeight) {
  // The ruler stays over the top of the view: lanes show below it.
  const double ruler = g.rulerHeight;
  const double room = viewportHeight - ruler;
  double top = g.laneTop(made);
  double bottom = g.laneBottom(made);
  // V1 and A1 with it, when the view holds them all.
  if (zones.firstAudioIndex >= 1 && zones.firstAudioIndex < zones.count) {
    // The span grows to take in the last lane above the divider and the first one below it. It is
    // used only if it fits under the ruler; otherwise just the new lane decides.
    const double withTop = std::min(top, g.laneTop(zones.firstAudioIndex - 1));
    const double withBottom = std::max(bottom, g.laneBottom(zones.firstAudioIndex));
    if (withBottom - withTop <= room) {
      top = withTop;
      bottom = withBottom;
    } else if (made < zones.firstAudioIndex) {
      // The new lane at the top, the rest of the view towards V1 below it.
      return static_cast<int>(std::floor(top - ruler));
    } else {
      // A new lane below the divider goes to the bottom edge of the view, so the rest of the view
      // reaches up towards the divider. Rounding up keeps its last part of a point in view.
      return static_cast<int>(std::ceil(bottom - viewportHeight));
    }
  }
  // The least scroll from where the view is that shows them.
  const double lowest = bottom - viewportHeight;
  // The lowest scroll value that shows the bottom of the span and the highest that shows its top
  // bound the choice. For a span from 300 to 400, a ruler of 20 and a viewport of 500 they are
  // -100 and 280: a view at 0 stays put, one at 350 moves to 280.
  const double highest = top - ruler;
  // The span is higher than the room below the ruler, so not all of it can show; its top is
  // preferred.
  if (lowest > highest) return static_cast<int>(std::floor(highest));
  return static_cast<int>(std::lround(std::clamp(static_cast<double>(current), lowest, highest)));
}

// Keeps the playhead at the same place on screen when the zoom changes, or brings it to the middle
// if it was out of view. At frame 100, zoom going from 2 to 4 and the view at 50, the playhead
// stood at 200, which is 150 into the view, so the new origin is 400 - 150 = 250. Near the start
// the origin stops at 0 and the playhead shifts instead.
void TimelineView::applyPlayheadAnchoredScroll(double previousZoom) {
  const double w = viewport()->width();
  if (!(w > 0)) return;
  const double o = scrollOrigin().x();
  const auto f = static_cast<double>(editor_.playheadState().timelineFrame());
  const double oldX = previousZoom * f;
  const double anchor = (o <= oldX && oldX <= o + w) ? oldX - o : w * 0.5;
  const double origin = std::max(editor_.zoomScale() * f - anchor, 0.0);
  if (origin != o) horizontalScrollBar()->setValue(static_cast<int>(std::lround(origin)));
}

// Gives the scroll step for a pointer near the left or right edge, in points and negative to the
// left. It grows from 4 at the inner border of the edge zone to 28 at the edge and stays there
// beyond it: 28 points from the left edge, in a zone of 56, gives -(0.5 * 24 + 4) = -16.
double TimelineView::horizontalAutoScrollDelta(double x) const {
  const QRectF r = visibleRect();
  // Half the width at most, so that the two zones of a narrow view do not overlap.
  const double edge = std::min(r.width() * 0.5, 56.0);
  if (!(edge > 0)) return 0;
  if (x < r.left() + edge) return -(std::min((r.left() + edge - x) / edge, 1.0) * 24 + 4);
  if (x > r.right() - edge) return std::min((x - (r.right() - edge)) / edge, 1.0) * 24 + 4;
  return 0;
}

// Returns true only if it asked the scroll bar for a new position; at either end of the content
// the clamped target equals the current position and the result is false.
bool TimelineView::autoScrollHorizontallyForTimelineDrag(double x) {
  if (!(viewport()->width() > 0)) return false;
  const double step = horizontalAutoScrollDelta(x);
  if (step == 0) return false;
  const double o = scrollOrigin().x();
  const double next = std::clamp(o + step, 0.0, std::max(contentSize_.width() - viewport()->width(), 0.0));
  if (next == o) return false;
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(next)));
  return true;
}

// Asks for the whole view to be drawn again, without looking for what changed. For a change that
// the snapshot can detect, refreshChangedContent is the cheaper request.
void TimelineView::setNeedsDisplay() {
  contentDirty_ = true;
  viewport()->update();
}

void TimelineView::refreshChangedContent() {
  contentStale_ = true;
  // The picture is brought up to date once the edit's signals are all
  // sent, before the window paints, and only what changed is repainted.
  if (renewQueued_) return;
  // However many changes arrive before the event loop runs again, one renewal is posted for them.
  // renewBeforePaint clears the flag first, so a change during the renewal can post the next one.
  renewQueued_ = true;
  QMetaObject::invokeMethod(
      this, [self = QPointer<TimelineView>(this)] { if (self && self->renewQueued_) self->renewBeforePaint(); },
      Qt::QueuedConnection);
}

// Brings the lane indexes in line with the active timeline's tracks, building one only where the
// track object is another than before. Tracks are shared until written to, so comparing addresses
// is enough, and the share held by the index keeps its address from being reused.
void TimelineView::syncLanes() {
  const CowList<Track>& tracks = editor_.activeTimeline().tracks;
  lanes_.resize(tracks.size());
  // An outdated index is replaced and not altered, because drawn_ may still hold it as the lane's
  // earlier state for changedRegion to compare with.
  for (size_t i = 0; i < tracks.size(); ++i)
    if (!lanes_[i] || lanes_[i]->track().get() != &tracks[i]) lanes_[i] = std::make_shared<LaneIndex>(tracks.share(i));
}

namespace {

// The picture's pixels moved by (−dx, −dy), as a scroll by (dx, dy) moves
// what is on screen; what moves in from outside is left as it was.
void shiftPixels(QImage& image, int dx, int dy) {
  const int w = image.width(), h = image.height();
  // The part of the picture that stays on screen. With nothing left, or no movement, the image is
  // not touched.
  const int cols = w - std::abs(dx), rows = h - std::abs(dy);
  if (cols <= 0 || rows <= 0 || (dx == 0 && dy == 0)) return;
  // Four bytes to a pixel, as in the 32-bit format in which renewCache makes the picture.
  const size_t bytes = static_cast<size_t>(cols) * 4;
  // For dx = 10, column 10 moves to column 0; for dx = -10, column 0 moves to column 10.
  const int toX = std::max(-dx, 0), fromX = std::max(dx, 0);
  auto move = [&](int y) {
    // On a purely horizontal scroll, source and target overlap within the same row, which memcpy
    // does not allow.
    std::memmove(image.scanLine(y) + 4 * toX, image.constScanLine(y + dy) + 4 * fromX, bytes);
  };
  // Rows read before they are written over.
  if (dy >= 0)
    for (int y = 0; y < rows; ++y) move(y);
  else
    for (int y = h - 1; y >= h - rows; --y) move(y);
}

// 64-bit FNV-1a over a few strings.
struct NameHash {
  uint64_t value = 14695981039346656037ull;
  void add(std::string_view text) {
    for (const char c : text) value = (value ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    value = (value ^ 0xff) * 1099511628211ull;  // keeps "ab","c" apart from "a","bc"
  }
};

// Room around a clip's rectangle for what is drawn past its edges (the
// outline, the keyframe diamonds at its ends, fade handles of a narrow
// clip): more than the pad of a kept clip picture.
constexpr double kClipMargin = ClipImageCache::kPad + 2;

QRectF withMargin(const QRectF& r) { return r.adjusted(-kClipMargin, -kClipMargin, kClipMargin, kClipMargin); }

// The frames [first, last) under the rectangle widened by `margin` points.
std::pair<int64_t, int64_t> framesUnder(const QRectF& r, double margin, const TimelineGeometry& g) {
  // Callers check that pixelsPerFrame is above zero before they come here. Both ends are rounded
  // outwards and one frame is added: a span of 100 to 200 points at 10 points a frame, with no
  // margin or header, gives 10 to 21, the end not included.
  const double from = std::floor((r.left() - margin - g.headerWidth) / g.pixelsPerFrame);
  const double to = std::ceil((r.right() + margin - g.headerWidth) / g.pixelsPerFrame) + 1;
  return {checked::roundClamped<int64_t>(from, 0), checked::roundClamped<int64_t>(to, 0)};
}

}  // namespace

// Collects what the picture depends on, for comparing with the last drawing. A difference in the
// whole part forces a full redraw; lanes, selection, hover and link offsets are compared clip by
// clip. State that the drawing newly reads has to be added here too, or a renewal through
// refreshChangedContent will not notice that it changed.
TimelineView::Drawn TimelineView::currentDrawnState() {
  Drawn d;
  Drawn::Whole& w = d.whole;
  const TimelineGeometry g = geometry();
  w.origin = scrollOrigin();
  w.dpr = viewport()->devicePixelRatioF();
  w.pixels = (QSizeF(viewport()->size()) * w.dpr).toSize();
  w.contentSize = contentSize_;
  w.pixelsPerFrame = g.pixelsPerFrame;
  w.laneTops = g.cumulativeY;
  w.laneHeights = g.trackHeights;
  w.zones = editor_.zones();
  const Timeline& timeline = editor_.activeTimeline();
  w.timelineId = timeline.id;
  w.fps = timeline.fps;
  w.range = editor_.selectedTimelineRange();
  w.gap = editor_.selectedGap();
  auto* service = dynamic_cast<MediaVisualCacheService*>(&editor_.mediaVisualCache());
  w.visualsRevision = service ? service->visualsRevision() : -1;
  // renewCache reads the marks before it calls this, so the snapshot holds the same values that
  // drawClips uses.
  w.marksDeadAir = paintMarks_.first;
  w.marksBeats = paintMarks_.second;
  // Has to run before the labels are copied, or the snapshot would carry those from before an
  // edit.
  refreshAngleLabels();
  w.angleLabels = cachedAngleLabels_;
  w.offlineRevision = offlineRevision_;
  w.pending = editor_.pendingReplacements();
  // What a clip's label is read from (the session's clipDisplayLabel).
  NameHash names;
  // Names go into one number in place of copies: renaming any asset, timeline or manifest entry
  // changes it and the whole view is redrawn. A new order changes it too, which costs no more than
  // such a redraw.
  for (const MediaAssetRef& a : editor_.mediaAssets())
    if (a) {
      if (a->isGenerating()) w.generating.insert(a->id());
      names.add(a->id());
      names.add(a->name());
    }
  for (const Timeline& t : editor_.timelines()) {
    names.add(t.id);
    names.add(t.name);
  }
  for (const MediaManifestEntry& e : editor_.mediaManifest().entries) {
    names.add(e.id);
    names.add(e.name);
  }
  w.labels = names.value;
  syncLanes();
  // Copies pointers, not clips. The snapshot keeps the old indexes alive after syncLanes has put
  // new ones in their place.
  d.lanes = lanes_;
  d.selected = editor_.selectedClipIds();
  d.hovered = hoveredClipId_;
  refreshLinkOffsets(g, visibleRect(), false);
  d.linkOffsets = cachedLinkOffsets_;
  return d;
}

// After a scroll, moves the kept picture and returns the content rectangles still to be drawn. No
// value means that the picture cannot be reused and the caller has to draw it whole.
std::optional<QRegion> TimelineView::scrolledRegion(const Drawn& now, const TimelineGeometry& g) {
  if (!drawn_ || drawn_->whole.origin != cacheOrigin_) return std::nullopt;
  const double dpr = now.whole.dpr;
  // At a device ratio of 1.5, a scroll by one point would be one and a half pixels, which cannot
  // be done by moving pixels.
  if (dpr != std::floor(dpr)) return std::nullopt;
  // Scroll origins are whole points.
  const QPointF d = now.whole.origin - cacheOrigin_;
  const QRectF visible = visibleRect();
  // A scroll by a full view or more leaves nothing on screen that could be kept.
  if (std::abs(d.x()) >= visible.width() || std::abs(d.y()) >= visible.height()) return std::nullopt;
  // Anything else that changed since the last drawing, as without a scroll.
  std::optional<QRegion> region = changedRegion(now, g);
  if (!region) return std::nullopt;
  // The pixels are moved only now that a partial drawing is settled. From here on they no longer
  // match cacheOrigin_ until renewCache stores the new origin.
  shiftPixels(cache_, static_cast<int>(std::lround(d.x() * dpr)), static_cast<int>(std::lround(d.y() * dpr)));
  keepVisualsInView(g);
  // The strips the scroll uncovers, and the ruler, which stays at the top
  // of the view whatever lies under it (and where a scroll up moved it).
  if (d.x() > 0) *region += QRectF(visible.right() - d.x(), visible.top(), d.x(), visible.height()).toAlignedRect();
  // d is the distance the view has moved: scrolling right by 30 points uncovers the rightmost 30,
  // scrolling left by 30 the leftmost 30. Each strip is widened to whole points.
  if (d.x() < 0) *region += QRectF(visible.left(), visible.top(), -d.x(), visible.height()).toAlignedRect();
  if (d.y() > 0) *region += QRectF(visible.left(), visible.bottom() - d.y(), visible.width(), d.y()).toAlignedRect();
  if (d.y() < 0) *region += QRectF(visible.left(), visible.top(), visible.width(), -d.y()).toAlignedRect();
  *region += QRectF(visible.left(), visible.top(), visible.width(), g.rulerHeight + std::abs(d.y())).toAlignedRect();
  return region;
}

// A scroll draws only the uncovered strips, so clips in the moved part would not ask for their
// pictures, although the visual cache has to keep what is on screen. This asks on behalf of the
// video and image clips in view; the returned pictures are not needed.
void TimelineView::keepVisualsInView(const TimelineGeometry& g) {
  auto* service = dynamic_cast<MediaVisualCacheService*>(&editor_.mediaVisualCache());
  if (!service || !(g.pixelsPerFrame > 0)) return;
  service->beginFullPaint();
  const auto [from, to] = framesUnder(visibleRect(), kClipMargin, g);
  for (const auto& lane : lanes_) {
    const auto [first, last] = lane->over(from, to);
    for (size_t n = first; n < last; ++n) {
      const Clip& clip = lane->clips()[n];
      if (clip.mediaType == ClipType::video)
        (void)service->thumbnails(clip.mediaRef);
      else if (clip.mediaType == ClipType::image)
        (void)service->imageThumbnail(clip.mediaRef);
    }
  }
}

// Compares the last drawing with the present state and returns the visible content rectangles that
// differ. An empty region means that nothing in view changed; no value means that the view has to
// be drawn whole.
std::optional<QRegion> TimelineView::changedRegion(const Drawn& now, const TimelineGeometry& g) {
  // A transient drawing showed things whose places were not recorded, such as a marquee or an
  // insert preview, so only a whole paint can remove them.
  if (!drawn_ || drawn_->transient) return std::nullopt;
  // Where the view was scrolled to is the caller's to weigh.
  Drawn::Whole before = drawn_->whole;
  before.origin = now.whole.origin;
  if (!(before == now.whole)) return std::nullopt;
  // A drag in progress draws clips away from their places: redrawn whole.
  if (input_->dragState.moveClip() || input_->dragState.trim() || input_->dragState.marquee() ||
      input_->razorPreviewFrame || externalDropTarget_)
    return std::nullopt;
  const double dpr = now.whole.dpr;
  if (dpr != std::floor(dpr) || drawn_->lanes.size() != now.lanes.size()) return std::nullopt;
  const QRectF visible = visibleRect();
  // Starts with the places where the last drawing showed clips of a move or trim drag. They are
  // drawn again after the drag ends, which removes the ghosts even if no track changed.
  std::vector<QRectF> rects = drawn_->displaced;
  auto clipBox = [&](size_t lane, int64_t from, int64_t to) {
    return withMargin(g.laneRect(from, checked::subSat(to, from), static_cast<int64_t>(lane)));
  };
  // Lanes that are other track objects: the clips they do not share, at
  // their old and their new places.
  for (size_t lane = 0; lane < now.lanes.size(); ++lane) {
    const LaneIndex& before = *drawn_->lanes[lane];
    const LaneIndex& after = *now.lanes[lane];
    // The same track object means the same clips, so lanes that an edit left alone cost one
    // pointer comparison.
    if (before.track() == after.track()) continue;
    const LaneDifference d = laneDifference(before.clips(), after.clips());
    // The old span is where clips have to be erased, the new one where they have to be drawn.
    // Either may be missing, as when a clip was only added or only removed.
    const auto was = framesOf(before.clips(), d.prefix, d.beforeEnd);
    const auto is = framesOf(after.clips(), d.prefix, d.nowEnd);
    for (const auto& span : {was, is})
      if (span) rects.push_back(clipBox(lane, span->first, span->second));
  }
  // Clips drawn differently in place: selected or not, hovered or not,
  // another link offset.
  std::set<std::string> restyled;
  // Takes the ids found in exactly one of the two selections: going from a, b to b, c redraws a
  // and c but not b. Both sets have to be sorted, as std::set is.
  std::set_symmetric_difference(drawn_->selected.begin(), drawn_->selected.end(), now.selected.begin(),
                                now.selected.end(), std::inserter(restyled, restyled.end()));
  if (drawn_->hovered != now.hovered)
    for (const auto& id : {drawn_->hovered, now.hovered})
      if (id) restyled.insert(*id);
  // This compares the map pointers. The same pointer means the same offsets, and the walk below
  // runs only when the map was replaced.
  if (drawn_->linkOffsets != now.linkOffsets) {
    static const std::map<std::string, int64_t> none;
    const auto& a = drawn_->linkOffsets ? *drawn_->linkOffsets : none;
    const auto& b = now.linkOffsets ? *now.linkOffsets : none;
    auto i = a.begin();
    auto j = b.begin();
    // Walks both sorted maps side by side and collects ids that are in one only or have another
    // offset. Old A:5, B:2 against new B:3, C:1 gives A, B and C; had B kept its 2, only A and C.
    while (i != a.end() || j != b.end()) {
      if (j == b.end() || (i != a.end() && i->first < j->first)) {
        restyled.insert((i++)->first);
      } else if (i == a.end() || j->first < i->first) {
        restyled.insert((j++)->first);
      } else {
        if (i->second != j->second) restyled.insert(i->first);
        ++i;
        ++j;
      }
    }
  }
  if (!restyled.empty() && g.pixelsPerFrame > 0) {
    const auto [from, to] = framesUnder(visible, kClipMargin, g);
    for (size_t lane = 0; lane < now.lanes.size(); ++lane) {
      const LaneIndex& index = *now.lanes[lane];
      // Restyled clips are looked up at their present places only, and only those in view; clips
      // that also moved are already covered by the lane comparison.
      const auto [first, last] = index.over(from, to);
      for (size_t n = first; n < last; ++n)
        if (const Clip& clip = index.clips()[n]; restyled.count(clip.id))
          rects.push_back(withMargin(g.clipRect(clip, static_cast<int64_t>(lane))));
    }
  }
  // Whole pixels of the view (the scroll origin is whole too).
  QRegion region;
  for (const QRectF& r : rects)
    if (const QRectF seen = r.intersected(visible); !seen.isEmpty()) region += seen.toAlignedRect();
  // Most of the view changed: one whole paint is no dearer.
  int64_t area = 0;
  // The rectangles of a QRegion do not overlap, so their areas add up to the true area. In a view
  // of 1000 by 600, up to 300000 square points are drawn piecemeal and anything above that as a
  // whole.
  for (const QRect& r : region) area += int64_t{r.width()} * r.height();
  if (area * 2 > int64_t{viewport()->width()} * viewport()->height()) return std::nullopt;
  return region;
}

// Drops the angle labels and marks the link offsets as outdated once for each new render revision;
// calls in between return at once, so each user of these caches can call it freely.
void TimelineView::refreshAngleLabels() {
  if (derivedCacheRevision_ == editor_.timelineRenderRevision()) return;
  derivedCacheRevision_ = editor_.timelineRenderRevision();
  // The missing range tells refreshLinkOffsets that its map belongs to an earlier revision. The
  // map itself stays until a new one replaces it.
  cachedLinkRange_.reset();
  cachedAngleLabels_.clear();
  // Labels are found by group id first and then by the member's media reference, the way drawClips
  // looks them up.
  for (const MulticamSource& group : editor_.multicamGroups())
    for (const auto& member : group.members) cachedAngleLabels_[group.id][member.mediaRef] = member.angleLabel;
}

// Makes sure that cachedLinkOffsets_ covers the clips around the given rectangle, or the whole
// timeline if everywhere is set. cachedLinkRange_ holds the frames it was computed for, and a
// request inside them is answered from the cache.
void TimelineView::refreshLinkOffsets(const TimelineGeometry& g, const QRectF& around, bool everywhere) {
  // An edit drops the offsets (in refreshAngleLabels, here or earlier in
  // this paint's drawing state): then only what is drawn is asked for.
  refreshAngleLabels();
  const bool edited = !cachedLinkRange_;
  // Offsets of the groups around the view, a page to each side so that a
  // scroll reuses them; a ripple or insert preview draws clips from
  // anywhere at new places, so it takes every group. Right after an edit
  // only what is drawn is asked for, and the pages beside it once the
  // window has painted.
  constexpr std::pair<int64_t, int64_t> all{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  auto framesAround = [&](double page) {
    if (everywhere || !(g.pixelsPerFrame > 0)) return all;
    const double from = std::floor((around.left() - page - g.headerWidth) / g.pixelsPerFrame);
    const double to = std::ceil((around.right() + page - g.headerWidth) / g.pixelsPerFrame) + 1;
    return std::pair<int64_t, int64_t>{checked::roundClamped<int64_t>(from, all.first),
                                       checked::roundClamped<int64_t>(to, all.second)};
  };
  const auto needed = framesAround(kClipMargin);
  // The widening pass asks for a view that the cached range already covers, so it has to get past
  // this check to do its work.
  if (!widening_ && cachedLinkRange_ && needed.first >= cachedLinkRange_->first &&
      needed.second <= cachedLinkRange_->second)
    return;
  // In a view 1000 points wide, the first request after an edit covers just the rectangle and its
  // margin; a later one adds 1000 points on each side. The view's width is the least page, since a
  // dirty rectangle may be very narrow.
  const auto wanted = edited && !everywhere && !widening_
                          ? needed
                          : framesAround(std::max(around.width(), visibleRect().width()));
  // Over a span, each group's members are looked up in the lanes' indexes:
  // after an edit only the lanes it changed are indexed again, instead of
  // every clip of the timeline being read.
  syncLanes();
  // A new map is made instead of the old one being changed, because the snapshot of the last
  // drawing may share the old one.
  cachedLinkOffsets_ = std::make_shared<const std::map<std::string, int64_t>>(
      wanted == all ? editor_.linkGroupOffsets()
                    : linkGroupOffsetsOver(lanes_, wanted.first, wanted.second, editor_.multicamGroups(),
                                           editor_.activeTimeline().fps));
  cachedLinkRange_ = wanted;
  // Only a narrow result leaves pages to fetch. The widening pass has a wider range than it needs
  // and so does not schedule itself again.
  if (wanted == needed && wanted != all) {
    if (!widenLinks_)
      widenLinks_ = new AfterPaintCall(this, [this] {
        // After another edit its own paint asks again.
        if (derivedCacheRevision_ != editor_.timelineRenderRevision()) return;
        // The flag is set for this one call only: it gets past the cache check and selects the
        // wide range.
        widening_ = true;
        refreshLinkOffsets(geometry(), visibleRect(), false);
        widening_ = false;
      });
    widenLinks_->schedule();
  }
}

void TimelineView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Needed even if the content's size stays the same, since updateContentSize renews the ranges
  // only when that size changes.
  updateScrollRanges();
  updateContentSize();
  playhead_->setGeometry(viewport()->rect());
  snap_->setGeometry(viewport()->rect());
  playhead_->update();
  setNeedsDisplay();
}

// The distances are not used: scrolledRegion works out the movement from the stored and the
// current origin, so several scrolls before one paint count as a single one.
void TimelineView::scrollContentsBy(int, int) {
  editor_.timelineScrollOffsetX = scrollOrigin().x();
  // The next paint moves the kept picture and draws what the scroll uncovers.
  viewport()->update();
  playhead_->update();
  snap_->update();
  emit scrolled();
}

bool TimelineView::cacheNeedsRenewal() const {
  // Rounded the same way as in renewCache. If the two differed, the picture would seem to have the
  // wrong size and be drawn whole on every paint.
  const QSize pixels = (QSizeF(viewport()->size()) * viewport()->devicePixelRatioF()).toSize();
  return contentDirty_ || contentStale_ || cache_.size() != pixels || cacheOrigin_ != scrollOrigin();
}

void TimelineView::renewBeforePaint() {
  renewQueued_ = false;
  // A paint event may have come before this queued call and already renewed the picture.
  if (!cacheNeedsRenewal()) return;
  // Nothing can be shown now, so the flags are left set and the renewal happens in the paint event
  // that comes once the viewport is visible.
  if (!viewport()->isVisible() || viewport()->size().isEmpty()) {
    viewport()->update();
    return;
  }
  const QRegion changed = renewCache();
  // Shown now rather than after whatever else the edit queued (the
  // window's own paint waits behind every other posted event).
  if (!changed.isEmpty()) viewport()->repaint(changed);
}

// Brings the kept picture up to date and returns the part of the viewport, in viewport
// coordinates, that has to be copied to the screen again. The state is gathered first, then
// compared, drawn and stored, so drawn_ describes what the picture holds.
QRegion TimelineView::renewCache() {
  const qreal dpr = viewport()->devicePixelRatioF();
  const QSize pixels = (QSizeF(viewport()->size()) * dpr).toSize();
  const QPointF origin = scrollOrigin();
  const bool scrolled = cacheOrigin_ != origin;
  const bool whole = contentDirty_ || cache_.size() != pixels;
  QRegion shown;
  if (whole || contentStale_ || scrolled) {
    // Has to come before currentDrawnState, which copies these marks into the snapshot.
    paintMarks_ = {ClipRenderer::markDeadAir(), ClipRenderer::markBeats()};
    syncLanes();
    const TimelineGeometry g = geometry();
    Drawn now = currentDrawnState();
    // A picture marked dirty or of the wrong size is not compared at all. Otherwise the scroll
    // variant is asked when the origin moved, and it runs the plain comparison itself.
    const std::optional<QRegion> changed =
        whole ? std::nullopt : (scrolled ? scrolledRegion(now, g) : changedRegion(now, g));
    // Cleared before drawing, because the drawing sets them to describe what it shows out of
    // place.
    paintTransient_ = false;
    paintDisplaced_.clear();
    if (!changed) {
      // The visual cache keeps what this screen draws.
      if (auto* service = dynamic_cast<MediaVisualCacheService*>(&editor_.mediaVisualCache()))
        service->beginFullPaint();
      if (cache_.size() != pixels) {
        // The buffer only grows, so a window made smaller reuses it: one of 2000 by 1000 that has
        // to hold 1500 by 1200 becomes 2000 by 1200.
        if (cacheStore_.width() < pixels.width() || cacheStore_.height() < pixels.height()) {
          // cache_ is a view into the buffer that the next line replaces, so it is let go first.
          cache_ = QImage();
          cacheStore_ = QImage(pixels.expandedTo(cacheStore_.size()), QImage::Format_ARGB32_Premultiplied);
        }
        // Shares the buffer's memory without a copy. Its rows may be shorter than the buffer's,
        // hence the buffer's own bytes per line.
        cache_ = QImage(cacheStore_.bits(), pixels.width(), pixels.height(), cacheStore_.bytesPerLine(),
                        QImage::Format_ARGB32_Premultiplied);
      }
      cache_.setDevicePixelRatio(dpr);
      cache_.fill(AppTheme::Background::surface());
      QPainter p(&cache_);
      // From here on the painter takes content coordinates, although the picture covers only the
      // viewport.
      p.translate(-origin);
      drawContent(p, visibleRect());
      paintedPixels_ += int64_t{pixels.width()} * pixels.height();
      ++paintCount_;
      shown = QRegion(viewport()->rect());
    } else if (!changed->isEmpty()) {
      // Each changed rectangle is drawn as a whole paint draws it: the
      // background, then everything over it, clipped to the rectangle.
      QPainter p(&cache_);
      p.translate(-origin);
      for (const QRect& r : *changed) {
        const QRectF rect(r);
        p.save();
        p.setClipRect(rect);
        p.fillRect(rect, AppTheme::Background::surface());
        drawContent(p, rect);
        p.restore();
        paintedPixels_ += static_cast<int64_t>(std::llround(rect.width() * dpr * rect.height() * dpr));
      }
      ++paintCount_;
      // A scroll moved the whole picture; else only what was drawn changed.
      shown = scrolled ? QRegion(viewport()->rect()) : changed->translated(-origin.toPoint());
    } else if (scrolled) {
      shown = QRegion(viewport()->rect());
    }
    // These values are known only after drawing. The next comparison uses them to decide whether a
    // partial redraw is possible and which old places to clear.
    now.transient = paintTransient_;
    now.displaced = std::move(paintDisplaced_);
    drawn_ = std::move(now);
    cacheOrigin_ = origin;
    contentDirty_ = false;
    contentStale_ = false;
  }
  return shown;
}

void TimelineView::paintEvent(QPaintEvent* event) {
  // Runs before the painter on the viewport is opened, as the copying below needs a picture that
  // matches the present size and origin.
  if (cacheNeedsRenewal()) {
    // Painted before the queued renewal ran (a paint of the overlays, or
    // of the window): what changed beyond this paint's region is shown by
    // the next one.
    const QRegion beyond = renewCache() - event->region();
    if (!beyond.isEmpty())
      QMetaObject::invokeMethod(
          viewport(), [vp = QPointer<QWidget>(viewport()), beyond] { if (vp) vp->update(beyond); },
          Qt::QueuedConnection);
  }
  // The target rectangle is in points and the source in pixels: at a ratio of 2, the 100 by 40
  // points at (10, 5) are read from the 200 by 80 pixels at (20, 10).
  const qreal dpr = viewport()->devicePixelRatioF();
  QPainter out(viewport());
  for (const QRect& r : event->region())
    out.drawImage(r, cache_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}

void TimelineView::mousePressEvent(QMouseEvent* e) {
  // Other buttons go to the base class and start no timeline gesture.
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  input_->mouseDown({contentPoint(e->position()), e->modifiers(), 1}, geometry());
}
void TimelineView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(e);
  // For a double click Qt sends a press first, so the controller has already seen mouseDown with 1
  // when this call with 2 arrives.
  input_->mouseDown({contentPoint(e->position()), e->modifiers(), 2}, geometry());
}
void TimelineView::mouseMoveEvent(QMouseEvent* e) {
  const TimelineInputController::Pointer pointer{contentPoint(e->position()), e->modifiers(), 1};
  // Only the left button drags. A move with just another button held is neither a drag nor a hover
  // and is dropped.
  if (e->buttons().testFlag(Qt::LeftButton))
    input_->mouseDragged(pointer, geometry());
  else if (e->buttons() == Qt::NoButton)
    input_->mouseMoved(pointer, geometry());
}
void TimelineView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(e);
  input_->mouseUp({contentPoint(e->position()), e->modifiers(), 1});
}
void TimelineView::wheelEvent(QWheelEvent* e) {
  // Touchpads report pixels; a plain wheel reports notches of 120.
  const QPointF delta = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0;
  // A false result means that the controller did not take the event, and the base class scrolls as
  // usual.
  if (input_->scrollWheel(delta, contentPoint(e->position()), e->modifiers()))
    e->accept();
  else
    QAbstractScrollArea::wheelEvent(e);
}
bool TimelineView::viewportEvent(QEvent* e) {
  // Qt has no separate handler to override for native gestures, so they are picked out of the
  // viewport's events here. Returning true marks the zoom as handled.
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      input_->magnify(g->value(), contentPoint(viewport()->mapFromGlobal(g->globalPosition())));
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(e);
}
void TimelineView::leaveEvent(QEvent* e) {
  // Redraws only if a clip was hovered; the comparison then finds that one clip as restyled.
  const bool had = hoveredClipId_.has_value();
  hoveredClipId_.reset();
  if (had) refreshChangedContent();
  viewport()->unsetCursor();
  QAbstractScrollArea::leaveEvent(e);
}

// ---- Drawing ----

void TimelineView::drawContent(QPainter& p, const QRectF& dirty) {
  // The order of drawing is the stacking order: lane backgrounds, range tint, insert band, clips,
  // selected gap, drag marks and last the ruler, which clips slide under. The caller has already
  // filled the background and set the painter to content coordinates.
  const TimelineGeometry g = geometry();
  const QRectF visible = visibleRect();
  const double width = contentSize_.width();
  auto x = [&g](int64_t f) { return g.x(f); };
  drawTrackBackgrounds(p, g);

  std::optional<std::pair<int64_t, int64_t>> range;
  if (const auto& sel = editor_.selectedTimelineRange()) {
    // The range may have been dragged in either direction, so its ends are put in order; one
    // without length is not drawn.
    const int64_t lo = std::min(sel->startFrame, sel->endFrame), hi = std::max(sel->startFrame, sel->endFrame);
    if (lo < hi) range = std::make_pair(lo, hi);
  }
  if (range)
    p.fillRect(QRectF(x(range->first), g.rulerHeight, x(range->second) - x(range->first),
                      std::max(contentSize_.height() - g.rulerHeight, 0.0)),
               withAlpha(AppTheme::Text::primary(), 0.06));

  const InsertPreview insert = currentRippleInsertPreview();
  if (insert) drawRippleInsertGapBand(p, g, *insert);
  // Drawn only while a drag lasts: the next paint redraws the whole view.
  if (insert || externalDropTarget_ || input_->razorPreviewFrame || input_->dragState.marquee()) paintTransient_ = true;
  drawClips(p, g, dirty, insert);

  // The lane index is checked first, since it is used to look up the lane's position. The outline
  // is drawn half a point inside, which keeps the 1-point pen within the gap.
  if (const auto& gap = editor_.selectedGap(); gap && gap->trackIndex >= 0 && gap->trackIndex < g.trackCount) {
    const QRectF r = QRectF(x(gap->range.start), g.laneTop(gap->trackIndex) + 2, x(gap->range.end) - x(gap->range.start),
                            g.laneHeight(gap->trackIndex) - 4)
                         .adjusted(0.5, 0.5, -0.5, -0.5);
    QPen pen(QColor(255, 255, 255, 230), 1);
    pen.setDashPattern({3, 3});
    p.setPen(pen);
    p.setBrush(QColor(255, 255, 255, 31));
    p.drawRect(r);
  }
  // Has to follow drawClips, which fills the displaced rectangles that the overlays are placed by.
  syncGeneratingClipOverlays(g);
  drawExternalDrag(p, g);

  if (const auto* m = input_->dragState.marquee(); m && (m->current.width() > 0 || m->current.height() > 0)) {
    QPen pen(QColor(255, 255, 255, 153), 1);
    pen.setDashPattern({3, 3});
    p.setPen(pen);
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawRect(m->current);
  }
  if (const auto* move = input_->dragState.moveClip();
      move && move->dropTarget.kind == TrackDropTarget::Kind::newTrackAt) {
    if (auto y = g.insertionLineY(move->dropTarget)) {
      // The insertion line is not among the displaced rectangles, so only a whole paint can remove
      // it.
      paintTransient_ = true;
      p.setPen(QPen(yellow(), 2));
      p.drawLine(QPointF(0, *y), QPointF(width, *y));
    }
  }
  if (input_->razorPreviewFrame) {
    QPen pen(withAlpha(orange(), 0.8), 1);
    pen.setDashPattern({4, 4});
    p.setPen(pen);
    const double rx = x(*input_->razorPreviewFrame);
    p.drawLine(QPointF(rx, g.rulerHeight), QPointF(rx, contentSize_.height()));
  }
  // A repaint of lanes below the ruler leaves it alone (its marks reach a
  // pixel past its bottom).
  if (!dirty.intersects(QRectF(visible.left(), visible.top(), visible.width(), g.rulerHeight + 2))) return;
  drawRuler(p, g, visible, dirty);
  // The tint is repeated over the ruler, whose background has just covered that strip. It is
  // placed at the top of the view, not of the content, because the ruler does not scroll
  // vertically.
  if (range) {
    p.fillRect(QRectF(x(range->first), visible.top(), x(range->second) - x(range->first), g.rulerHeight),
               withAlpha(AppTheme::Text::primary(), 0.1));
    p.setPen(QPen(withAlpha(AppTheme::Accent::timecodeNSColor(), 0.8), 1.5));
    for (int64_t f : {range->first, range->second})
      p.drawLine(QPointF(x(f), visible.top()), QPointF(x(f), visible.top() + g.rulerHeight));
  }
}

// Each lane gets a 1-point line along its bottom and the first one also a line on top. The 2-point
// divider straddles the border between picture and sound and is drawn only when both kinds of lane
// exist.
void TimelineView::drawTrackBackgrounds(QPainter& p, const TimelineGeometry& g) {
  const double width = contentSize_.width();
  for (int64_t i = 0; i < g.trackCount; ++i) {
    const double top = g.laneTop(i), h = g.laneHeight(i);
    p.fillRect(QRectF(0, top, width, h), AppTheme::Background::surface());
    if (i == 0) p.fillRect(QRectF(0, top, width, 1), AppTheme::Border::primary());
    p.fillRect(QRectF(0, top + h - 1, width, 1), AppTheme::Border::primary());
  }
  const auto zones = editor_.zones();
  if (zones.firstAudioIndex >= 1 && zones.count - zones.firstAudioIndex >= 1)
    p.fillRect(QRectF(0, g.laneTop(zones.firstAudioIndex) - 1, width, 2), AppTheme::Border::divider());
}

void TimelineView::drawRuler(QPainter& p, const TimelineGeometry& g, const QRectF& visible, const QRectF& dirty) {
  // Anchored to the visible rectangle, so the ruler stays in view however far the lanes are
  // scrolled.
  const QRectF rect(visible.left(), visible.top(), visible.width(), g.rulerHeight);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(rect, AppTheme::Background::surface());
  p.setPen(QPen(AppTheme::Border::primary(), 1));
  p.drawLine(QPointF(std::max(rect.left(), std::floor(dirty.left()) - 1), rect.bottom() - 0.5),
             QPointF(std::min(rect.right(), std::ceil(dirty.right()) + 1), rect.bottom() - 0.5));
  // Laid out for the full visible width even when only a part is repainted, so the marks fall on
  // the same places each time. Their x values count from the left edge of the view.
  const RulerTicks ticks =
      RulerTicks::layout(rect.width(), editor_.activeTimeline().fps, g.pixelsPerFrame, visible.left());
  // Only the marks over the dirty span (a label reaches right of its mark).
  const double from = dirty.left() - rect.left() - 1, to = dirty.right() - rect.left() + 1;
  const QFont font = monoDigits(10, QFont::Normal);
  const QFontMetricsF fm(font);
  // The longest label expected plus some room. A mark left of the dirty span may have text
  // reaching into it: with a reach of 80 and a span from 500, marks from 420 on are drawn.
  const double labelReach = fm.horizontalAdvance(QStringLiteral("000:00:00:00")) + 16;
  p.setPen(QPen(QColor(255, 255, 255, 102), 0.5));
  for (const auto& m : ticks.minors)
    if (m.x >= from && m.x <= to)
      p.drawLine(QPointF(rect.left() + m.x, rect.bottom() - m.height), QPointF(rect.left() + m.x, rect.bottom()));
  p.setFont(font);
  for (const auto& m : ticks.majors) {
    if (m.x < from - labelReach || m.x > to) continue;
    p.setPen(QPen(AppTheme::Text::muted(), 1));
    p.drawLine(QPointF(rect.left() + m.x, rect.bottom() - 8), QPointF(rect.left() + m.x, rect.bottom()));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QPointF(rect.left() + m.x + 3, rect.top() + 2 + fm.ascent()), QString::fromStdString(m.label));
  }
  p.restore();
}

// Each clip takes one of four ways: part of a move drag, resized by a trim, shifted by a ripple or
// insert preview, or at rest. The first three draw a changed copy and record its rectangle in
// displacedClipRects_; the timeline itself is not altered by a preview.
void TimelineView::drawClips(QPainter& p, const TimelineGeometry& g, const QRectF& dirty, const InsertPreview& insert) {
  const Timeline& timeline = editor_.activeTimeline();
  const DragState& drag = input_->dragState;
  const DragState::MoveClipDrag* move = drag.moveClip();
  std::set<std::string> participants, pinned;
  // The number of lanes the drag moves by. If the lead clip came from lane 1 and is over lane 3,
  // this is 2, and another dragged clip from lane 2 is shown on lane 4.
  int64_t laneOffset = 0;
  if (move) {
    for (const auto& part : move->all()) participants.insert(part.clipId);
    if (move->dropTarget.kind == TrackDropTarget::Kind::existingTrack)
      laneOffset = move->dropTarget.index - move->lead.originalTrack;
    // Pinned clips follow the drag in time but stay on their own lane.
    pinned = input_->pinnedCompanionIds(*move);
  }
  bool trimLeft = false;
  const DragState::TrimDrag* trim = drag.trim(&trimLeft);
  std::set<std::string> partners;
  std::optional<EditorViewModel::RippleTrimPlan> plan;
  // Holds, for each lane, the first frame from which a ripple trim shifts clips; lanes without a
  // value stay as they are.
  std::vector<std::optional<int64_t>> shiftFrom(timeline.tracks.size());  // per lane
  std::map<std::string, EditorViewModel::RippleTrimPlan::Resize> resizes;
  if (trim) {
    if (trim->propagateToLinked)
      for (const auto& id : editor_.linkedPartnerIds(trim->clipId)) partners.insert(id);
    if (trim->isRipple && ripplePlanner_) {
      plan = ripplePlanner_(trim->clipId, trimLeft ? EditorViewModel::TrimEdge::start : EditorViewModel::TrimEdge::end,
                            trim->deltaFrames, trim->propagateToLinked);
      // If the planner gives no plan, a ripple trim resizes and shifts nothing, and the clips are
      // drawn at their places.
      if (plan) {
        for (const auto& run : plan->runs)
          if (checked::validIndex(run.trackIndex, shiftFrom.size())) shiftFrom[run.trackIndex] = run.fromFrame;
        for (const auto& r : plan->resizes) resizes[r.clipId] = r;
      }
    }
  }
  refreshLinkOffsets(g, dirty, plan || insert);
  // Emptied on each drawing and filled by the loop below; clipDisplayRect and the generating
  // overlays read it afterwards.
  displacedClipRects_.clear();

  const auto& selected = editor_.selectedClipIds();
  const auto& assets = editor_.mediaAssetsById();
  auto* service = dynamic_cast<MediaVisualCacheService*>(&editor_.mediaVisualCache());
  // Read once per renewal of the picture (a default opens the preferences file).
  const auto [marksDeadAir, marksBeats] = paintMarks_;
  // Gathers the look that a clip has in any state. The callers add hover, opacity and link offset,
  // or override the selection, for the way the clip is being drawn.
  auto argsFor = [&](const Clip& clip) {
    ClipRenderer::Args a;
    a.marksDeadAir = marksDeadAir;
    a.marksBeats = marksBeats;
    a.type = clip.mediaType;
    a.isSelected = selected.count(clip.id) > 0;
    a.cache = &editor_.mediaVisualCache();
    a.speech = service ? &service->speech() : nullptr;
    a.displayName = editor_.clipDisplayLabel(clip);
    if (clip.multicamGroupId) {
      auto group = cachedAngleLabels_.find(*clip.multicamGroupId);
      if (group != cachedAngleLabels_.end())
        if (auto label = group->second.find(clip.mediaRef); label != group->second.end()) a.multicamAngleLabel = label->second;
    }
    a.fps = timeline.fps;
    a.isMissing = editor_.offlineMediaRefs().count(clip.mediaRef) > 0;
    // Text clips are not looked up among the media assets, so they are not shown as generating.
    if (clip.mediaType != ClipType::text)
      if (auto it = assets.find(clip.mediaRef); it != assets.end() && it->second) a.isGenerating = isInFlight(*it->second);
    return a;
  };
  auto linkOffset = [&](const Clip& clip) -> std::optional<int64_t> {
    if (!cachedLinkOffsets_) return std::nullopt;
    auto it = cachedLinkOffsets_->find(clip.id);
    return it == cachedLinkOffsets_->end() ? std::nullopt : std::optional<int64_t>(it->second);
  };
  const int64_t visualsRevision = service ? service->visualsRevision() : -1;
  auto drawIfVisible = [&](const SharedClip& clip, const QRectF& rect, const ClipRenderer::Args& a) {
    if (rect.intersects(dirty)) clipImages_->draw(p, clip, rect, a, visualsRevision);
  };
  // Trimmed clips are put aside and drawn after all lanes, so that one being lengthened lies over
  // the neighbours it covers.
  std::vector<std::tuple<Clip, QRectF, ClipRenderer::Args>> queuedTrims;
  // At a whole-project zoom thousands of clips are narrower than a pixel
  // or two: neighbours of a lane that look alike are filled as one run
  // instead of drawn one by one. Under two pixels a clip shows only its
  // body unless it is a sound (its volume line) or fades; selected, hovered
  // and generating ones are drawn.
  struct Run {
    QRectF rect;
    ClipType type;
    bool missing;
  };
  std::optional<Run> run;
  // Fills the collected run, tinted if its media is missing. It has to be called before a clip is
  // drawn normally and before the next lane starts, or the run would cover later clips or take in
  // clips of another lane.
  const auto flushRun = [&] {
    if (!run) return;
    p.fillRect(run->rect, canvascolors::track(run->type));
    if (run->missing) p.fillRect(run->rect, canvascolors::withAlpha(AppTheme::Status::error(), 0.25));
    run.reset();
  };

  // At rest every clip is drawn at its place: only those over the dirty
  // rectangle are visited (a little wider, so that a run of slivers is cut
  // outside it). A drag or a preview may draw any clip anywhere.
  syncLanes();
  std::optional<std::pair<int64_t, int64_t>> span;
  if (!move && !trim && !insert && g.pixelsPerFrame > 0) span = framesUnder(dirty, kClipMargin + 2, g);
  for (int64_t lane = 0; lane < static_cast<int64_t>(timeline.tracks.size()); ++lane) {
    flushRun();
    const CowList<Clip>& clips = timeline.tracks[static_cast<size_t>(lane)].clips;
    const auto [first, last] = span ? lanes_[static_cast<size_t>(lane)]->over(span->first, span->second)
                                    : std::pair<size_t, size_t>{0, clips.size()};
    for (size_t n = first; n < last; ++n) {
      const Clip& clip = clips[n];
      if (move && participants.count(clip.id)) {
        ClipRenderer::Args source = argsFor(clip);
        // The original stays faintly visible while a clip is moved, but at full strength and with
        // its selection while it is duplicated.
        source.opacity = move->isDuplicate ? 1 : 0.3;
        source.isSelected = source.isSelected && move->isDuplicate;
        drawIfVisible(clips.share(n), g.clipRect(clip, lane), source);
        Clip copy = clip;
        // A clip dragged past the start stops at frame 0: start 10 moved by -30 is shown at 0.
        copy.startFrame = std::max<int64_t>(clip.startFrame + move->deltaFrames, 0);
        QRectF rect;
        // Over an existing lane, the clips shift by the same number of lanes except the pinned
        // ones. Over a place for a new track, only clips from the lead clip's lane go to the ghost
        // band, 46 points high within its 50; the others keep their lanes and move only in time.
        if (move->dropTarget.kind == TrackDropTarget::Kind::existingTrack) {
          rect = g.clipRect(copy, pinned.count(clip.id) ? lane : lane + laneOffset);
        } else if (pinned.count(clip.id) || lane != move->lead.originalTrack) {
          rect = g.clipRect(copy, lane);
        } else if (auto y = g.ghostY(move->dropTarget, 50)) {
          rect = QRectF(g.x(copy.startFrame), *y + 2, g.pixelsPerFrame * static_cast<double>(copy.durationFrames), 46);
        } else {
          rect = g.clipRect(copy, lane);
        }
        displacedClipRects_[clip.id] = rect;
        // Both the original place and the ghost's are recorded, so that the first drawing after
        // the drag clears them without a whole paint.
        paintDisplaced_.push_back(withMargin(g.clipRect(clip, lane)));
        paintDisplaced_.push_back(withMargin(rect));
        ClipRenderer::Args moved = argsFor(clip);
        moved.isSelected = true;
        moved.opacity = 0.7;
        drawIfVisible(copy, rect, moved);
        continue;
      }
      // A plain trim resizes the clip and its linked partners; a ripple trim only those that the
      // plan lists.
      const bool trimmed = trim && (clip.id == trim->clipId || partners.count(clip.id)) &&
                           (!trim->isRipple || resizes.count(clip.id));
      if (trimmed) {
        Clip copy = clip;
        if (auto r = resizes.find(clip.id); r != resizes.end()) {
          copy.trimStartFrame = r->second.trimStart;
          copy.trimEndFrame = r->second.trimEnd;
          copy.durationFrames = r->second.duration;
        } else {
          const int64_t d = trim->deltaFrames;
          // Timeline frames are turned into source frames by the speed. At speed 2, trimming the
          // left edge by 10 moves the start by 10, takes 10 off the duration and 20 more off the
          // source's start; a right edge moved by 10 adds 10 to the duration and gives back 20 at
          // the source's end.
          const auto sd = static_cast<int64_t>(std::llround(static_cast<double>(d) * clip.speed));
          if (trimLeft) {
            copy.startFrame += d;
            copy.trimStartFrame += sd;
            copy.durationFrames -= d;
          } else {
            copy.durationFrames += d;
            copy.trimEndFrame -= sd;
          }
        }
        const QRectF rect = g.clipRect(copy, lane);
        displacedClipRects_[clip.id] = rect;
        paintDisplaced_.push_back(withMargin(g.clipRect(clip, lane)));
        paintDisplaced_.push_back(withMargin(rect));
        if (rect.intersects(dirty)) queuedTrims.emplace_back(copy, rect, argsFor(clip));
        continue;
      }
      // A ripple trim shifts the clips that start at or after the lane's run, except those it
      // resizes; an insert preview gives each clip its own offset, 0 meaning that it stays. With a
      // run from frame 80 and a change of -15, a clip at 100 is shown at 85.
      std::optional<int64_t> shiftedStart;
      if (const auto& from = shiftFrom[static_cast<size_t>(lane)];
          from && clip.startFrame >= *from && !resizes.count(clip.id))
        shiftedStart = checked::addSat(clip.startFrame, plan->durationDelta);
      else if (insert)
        if (const int64_t o = insert->clipOffset(lane, clip)) shiftedStart = checked::addSat(clip.startFrame, o);
      if (shiftedStart) {
        Clip copy = clip;
        copy.startFrame = *shiftedStart;
        const QRectF rect = g.clipRect(copy, lane);
        displacedClipRects_[clip.id] = rect;
        // Shifted clips are not entered in paintDisplaced_, so the next drawing has to be a whole
        // one.
        paintTransient_ = true;
        ClipRenderer::Args a = argsFor(clip);
        a.linkOffset = linkOffset(clip);
        drawIfVisible(copy, rect, a);
        continue;
      }
      const QRectF rect = g.clipRect(clip, lane);
      // A sound clip 0.6 points wide counts as bare, one of 1.5 points does not, since its volume
      // line is to be seen; a plain video clip of 1.5 points does.
      const bool bare = rect.width() < 1 || (rect.width() < 2 && clip.mediaType != ClipType::audio &&
                                             clip.fadeInFrames <= 0 && clip.fadeOutFrames <= 0);
      if (rect.intersects(dirty) && bare && !selected.count(clip.id) && hoveredClipId_ != clip.id) {
        const auto asset = clip.mediaType == ClipType::text ? assets.end() : assets.find(clip.mediaRef);
        if (asset == assets.end() || !asset->second || !isInFlight(*asset->second)) {
          const bool missing = editor_.offlineMediaRefs().count(clip.mediaRef) > 0;
          // Clips join a run only if type and missing state agree and the gap is at most one
          // point: a run ending at 10.4 takes a clip starting at 11.2, while one starting at 12
          // begins a new run. The right edge only ever grows, even when a clip ends inside the
          // run.
          if (run && run->type == clip.sourceClipType && run->missing == missing && rect.left() <= run->rect.right() + 1) {
            run->rect.setRight(std::max(run->rect.right(), rect.right()));
          } else {
            flushRun();
            run = Run{rect, clip.sourceClipType, missing};
          }
          continue;
        }
      }
      if (rect.intersects(dirty)) {
        flushRun();
        ClipRenderer::Args a = argsFor(clip);
        a.isHovered = hoveredClipId_ == clip.id;
        a.linkOffset = linkOffset(clip);
        clipImages_->draw(p, clips.share(n), rect, a, visualsRevision);
      }
    }
  }
  // The last lane's run is still open when the loop ends.
  flushRun();
  for (const auto& [clip, rect, a] : queuedTrims) clipImages_->draw(p, clip, rect, a, visualsRevision);
  clipImages_->endPaint();
  if (plan || insert) paintTransient_ = true;
  // The plan names a frame at which the ripple is blocked; a 2-point line centred on it marks the
  // place over the full height below the ruler.
  if (plan && plan->blockedAtFrame) {
    const QRectF bar(g.x(*plan->blockedAtFrame) - 1, g.rulerHeight, 2,
                     std::max(contentSize_.height() - g.rulerHeight, 0.0));
    if (bar.intersects(dirty)) p.fillRect(bar, AppTheme::Status::error());
  }
}

// Returns where the clip was last shown during a drag or preview, otherwise its place in its lane,
// in content coordinates. An id that the active timeline does not have gives no value.
std::optional<QRectF> TimelineView::clipDisplayRect(const std::string& clipId) const {
  if (auto r = displacedClipRects_.find(clipId); r != displacedClipRects_.end()) return r->second;
  const Timeline& timeline = editor_.activeTimeline();
  for (int64_t lane = 0; lane < static_cast<int64_t>(timeline.tracks.size()); ++lane)
    for (const Clip& clip : timeline.tracks[static_cast<size_t>(lane)].clips)
      if (clip.id == clipId) return geometry().clipRect(clip, lane);
  return std::nullopt;
}

// Keeps one overlay widget for each clip that is generating or awaiting a replacement: works out
// the wanted rectangles, removes overlays no longer wanted, then makes or moves the others.
void TimelineView::syncGeneratingClipOverlays(const TimelineGeometry& g) {
  const Timeline& timeline = editor_.activeTimeline();
  const auto& pending = editor_.pendingReplacements();
  const auto& assets = editor_.mediaAssetsById();
  // Nothing generating and nothing shown: no clip to look for.
  if (pending.empty() && generatingClipOverlays_.empty() &&
      std::none_of(assets.begin(), assets.end(), [](const auto& a) { return a.second && isInFlight(*a.second); }))
    return;
  std::map<std::string, QRectF> wanted;
  for (int64_t lane = 0; lane < static_cast<int64_t>(timeline.tracks.size()); ++lane)
    for (const Clip& clip : timeline.tracks[static_cast<size_t>(lane)].clips) {
      bool want = pending.count(clip.id) > 0;
      if (!want && clip.mediaType != ClipType::text)
        if (auto it = assets.find(clip.mediaRef); it != assets.end() && it->second) want = isInFlight(*it->second);
      if (!want) continue;
      // A clip being dragged or shifted carries its overlay along to the place where it is drawn.
      auto r = displacedClipRects_.find(clip.id);
      wanted[clip.id] = r != displacedClipRects_.end() ? r->second : g.clipRect(clip, lane);
    }
  for (auto it = generatingClipOverlays_.begin(); it != generatingClipOverlays_.end();) {
    if (!wanted.count(it->first)) {
      // This runs while the picture is being drawn, so the widget is deleted later, from the event
      // loop. The pointer may already be empty if the widget was destroyed elsewhere.
      if (it->second) it->second->deleteLater();
      it = generatingClipOverlays_.erase(it);
    } else {
      ++it;
    }
  }
  // The overlays sit in the viewport and do not scroll by themselves. A scroll redraws at least
  // the ruler strip, which brings control here to move them.
  const QPointF origin = scrollOrigin();
  for (const auto& [id, rect] : wanted) {
    // The lookup adds an empty pointer for an id seen for the first time, and the check below then
    // makes its widget; an overlay destroyed elsewhere is made anew the same way.
    QPointer<GeneratingOverlay>& overlay = generatingClipOverlays_[id];
    if (!overlay) {
      overlay = new GeneratingOverlay(QStringLiteral("Generating…"), GeneratingOverlay::Size::thumbnail, viewport());
      overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
      overlay->show();
    }
    const QRect frame = rect.translated(-origin).toAlignedRect();
    // Set only if it differs, so that a redraw does not needlessly move and repaint the overlays.
    if (overlay->geometry() != frame) overlay->setGeometry(frame);
  }
}

// ---- Playhead ----

PlayheadOverlay::PlayheadOverlay(TimelineView& view, EditorViewModel& editor)
    : QWidget(view.viewport()), view_(&view), editor_(&editor) {
  // Mouse events go through to the viewport beneath, and without a system background the timeline
  // stays visible around the line.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  connect(&editor.playheadState(), &PreviewPlayheadState::timelineFrameChanged, this, [this] { update(); });
  connect(&editor, &EditorViewModel::zoomScaleChanged, this, [this] { update(); });
  show();
}

// The text's width rounded up plus 6 points on each side, the same 6 by which update() insets the
// text.
double PlayheadOverlay::chipWidth(const QString& text) {
  return std::ceil(QFontMetricsF(monoDigits(10, AppTheme::FontWeight::semibold)).horizontalAdvance(text)) + 12;
}

// Hides QWidget::update: it works out the line, the chip and its text for the current frame, zoom
// and scroll, then asks for a repaint of just the old and the new places. paintEvent only draws
// what is stored here.
void PlayheadOverlay::update() {
  if (!view_ || !editor_) return;
  const QRectF v = view_->visibleRect();
  if (v.isEmpty()) return;
  // The old places are taken before x_ and chip_ change, or the previous line and chip would stay
  // on screen. The strip of 10 points covers the line and its head, which is 8 wide.
  const QRectF oldLine(x_ - 5, 0, 10, height());
  const QRectF oldChip = chip_.adjusted(-1, -1, 1, 1);
  const int64_t frame = editor_->playheadState().timelineFrame();
  x_ = editor_->zoomScale() * static_cast<double>(frame) - v.left();
  text_ = QString::fromStdString(formatTimecode(frame, editor_->activeTimeline().fps));
  const double w = chipWidth(text_);
  double cx = x_ + 8;
  // The chip moves to the left of the line when it would come within 4 points of the right edge.
  // In a view of 500 with the line at 450 and a chip of 70, it would end at 528, so it starts at
  // 450 - 8 - 70 = 372.
  if (v.width() - 4 < x_ + 8 + w) cx = x_ - 8 - w;
  cx = std::max(cx, 4.0);
  chip_ = QRectF(cx, 3, w, 16);
  const QFont font = monoDigits(10, AppTheme::FontWeight::semibold);
  QPainterPath path;
  const QFontMetricsF fm(font);
  // Centres the capital height in the chip of 16 points: with a height of 7, the baseline is at 3
  // + 11.5 = 14.5. Keeping the text as a path spares paintEvent the text layout.
  path.addText(QPointF(cx + 6, 3 + (16 + fm.capHeight()) * 0.5), font, text_);
  textPath_ = path;
  QWidget::update(oldLine.toAlignedRect());
  QWidget::update(oldChip.toAlignedRect());
  QWidget::update(QRectF(x_ - 5, 0, 10, height()).toAlignedRect());
  QWidget::update(chip_.adjusted(-1, -1, 1, 1).toAlignedRect());
}

void PlayheadOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double r = TimelineGeometry::kRulerHeight;
  p.setPen(QPen(playhead(), 1));
  p.drawLine(QPointF(x_, r), QPointF(x_, height()));
  QPainterPath head;
  // The head is a triangle whose tip touches the ruler's bottom edge, where the line begins.
  head.moveTo(x_, r);
  head.lineTo(x_ - 4, r - 8);
  head.lineTo(x_ + 4, r - 8);
  head.closeSubpath();
  p.fillPath(head, playhead());
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(playhead(), 0.9));
  p.drawRoundedRect(chip_, 3, 3);
  p.fillPath(textPath_, Qt::white);
}

// ---- Snap line ----

SnapIndicatorOverlay::SnapIndicatorOverlay(TimelineView& view) : QWidget(view.viewport()), view_(&view) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  show();
}

// Turns the snap position from content into viewport coordinates and repaints only if the result
// differs from what is shown. A scroll thus moves the line although the snap position itself is
// the same.
void SnapIndicatorOverlay::update() {
  if (!view_) return;
  // A snap of the view's own drag takes precedence over one from outside.
  std::optional<double> x = localX ? localX : externalX;
  if (view_->visibleRect().isEmpty()) x.reset();
  if (x) *x -= view_->visibleRect().left();
  if (x == shownX_) return;
  // The old strip is repainted before shownX_ changes and the new one after it. Five points around
  // the line leave room for the cut-off fraction and the pen's width.
  if (shownX_) QWidget::update(QRect(static_cast<int>(*shownX_) - 2, 0, 5, height()));
  shownX_ = x;
  if (shownX_) QWidget::update(QRect(static_cast<int>(*shownX_) - 2, 0, 5, height()));
}

void SnapIndicatorOverlay::paintEvent(QPaintEvent*) {
  if (!shownX_) return;
  QPainter p(this);
  QPen pen(yellow(), 1);
  pen.setDashPattern({4, 4});
  p.setPen(pen);
  p.drawLine(QPointF(*shownX_, TimelineGeometry::kRulerHeight), QPointF(*shownX_, height()));
}

}  // namespace tremvalo
