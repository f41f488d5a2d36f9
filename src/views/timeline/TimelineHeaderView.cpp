/*
 * Paints the lane headers and handles their buttons, reordering and resizing. Each paint records
 * the hit rectangles of the icons in content coordinates, and mouse presses are tested against
 * those, so clicks match what was last drawn. Reorder and resize drags change the timeline live
 * while the button is down; the release then commits the result against the state saved at the
 * press. Lane positions come from a TimelineGeometry built on demand, and scrollY_ shifts the
 * drawing to match the canvas.
 */
#include "views/timeline/TimelineHeaderView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "views/timeline/TimelineGeometry.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {


// Scales the colour's own alpha instead of replacing it, so an already translucent colour gets
// fainter still.
QColor faded(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}

}  // namespace

// Mouse tracking delivers moves with no button pressed, which the hover cursors need. The opaque
// attribute stops Qt from clearing the background, so paintEvent must fill the whole widget
// itself.
TimelineHeaderView::TimelineHeaderView(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setFixedWidth(kWidth);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Acts as a fingerprint for refreshIfChanged. Whatever paintEvent newly depends on must be added
// here too, or a change to it will not trigger a repaint.
std::string TimelineHeaderView::shownState() const {
  // Everything paintEvent reads, in one string.
  const TimelineGeometry g(editor_, QRectF(rect()), 0);
  const Timeline& timeline = editor_.activeTimeline();
  std::string s = std::to_string(width()) + "x" + std::to_string(height()) + "@" + std::to_string(scrollY_);
  if (reorderDrag_) s += "|drag " + reorderDrag_->id;
  const auto zones = editor_.zones();
  s += "|" + std::to_string(zones.firstAudioIndex) + "/" + std::to_string(zones.count);
  for (int64_t i = 0; i < static_cast<int64_t>(timeline.tracks.size()); ++i) {
    const Track& track = timeline.tracks[static_cast<size_t>(i)];
    s += "|" + track.id + ":" + std::to_string(static_cast<int>(track.type)) + (track.syncLocked ? "s" : "") +
         (track.muted ? "m" : "") + (track.hidden ? "h" : "") + std::to_string(g.laneTop(i)) + "+" +
         std::to_string(g.laneHeight(i)) + "=" + editor_.timelineTrackDisplayLabel(i);
  }
  return s;
}

// Compares with the state recorded by the last paint, so repeated calls with nothing changed cost
// no redraw.
void TimelineHeaderView::refreshIfChanged() {
  if (shownState() != shown_) update();
}

void TimelineHeaderView::setScrollY(double y) {
  if (y == scrollY_) return;
  scrollY_ = y;
  update();
}

void TimelineHeaderView::paintEvent(QPaintEvent*) {
  shown_ = shownState();
  QPainter p(this);
  p.fillRect(rect(), AppTheme::Background::surface());
  p.fillRect(QRectF(0, 23.5, width(), 1), AppTheme::Border::primary());
  // The clip is set before the translation and so stays fixed to the widget: lanes scrolled
  // upwards disappear under the ruler band instead of painting over it.
  p.setClipRect(QRectF(0, 24, width(), height()));
  p.translate(0, -scrollY_);
  // Emptied on every paint, since rectangles of removed lanes, or of a lane whose type changed,
  // would otherwise still take clicks.
  mute_.clear();
  hide_.clear();
  sync_.clear();
  handle_.clear();
  const TimelineGeometry g(editor_, QRectF(rect()), 0);
  const Timeline& timeline = editor_.activeTimeline();
  const double w = width();
  const QFont font = AppTheme::systemFont(11, AppTheme::FontWeight::medium);
  const QFontMetricsF fm(font);
  const QColor secondary = AppTheme::Text::secondary();
  for (int64_t i = 0; i < static_cast<int64_t>(timeline.tracks.size()); ++i) {
    const Track& track = timeline.tracks[static_cast<size_t>(i)];
    const double t = g.laneTop(i), h = g.laneHeight(i), iconY = t + (h - 14) * 0.5;
    if (reorderDrag_ && reorderDrag_->id == track.id) p.fillRect(QRectF(0, t, w, h), AppTheme::Background::prominent());
    p.fillRect(QRectF(0, t, 3, h), canvascolors::track(track.type));
    const QRectF handle(9, iconY, 14, 14);
    symbols::paint(p, QStringLiteral("line.3.horizontal"), handle, faded(secondary, 0.4), 11);
    // Hit areas reach 4 points beyond the 14-point icon on each side, making a 22-point square.
    handle_[i] = handle.adjusted(-4, -4, 4, 4);
    p.setFont(font);
    p.setPen(secondary);
    // drawText expects the baseline, so the ascent is added to the top of the vertically centred
    // line.
    p.drawText(QPointF(29, t + (h - fm.height()) * 0.5 + fm.ascent()),
               QString::fromStdString(editor_.timelineTrackDisplayLabel(i)));
    const QRectF syncRect(w - 38, iconY, 14, 14);
    if (track.syncLocked)
      symbols::paint(p, QStringLiteral("link"), syncRect, secondary, 11);
    else
      symbols::paint(p, QStringLiteral("personalhotspot.slash"), syncRect, faded(secondary, 0.3), 11);
    sync_[i] = syncRect.adjusted(-4, -4, 4, 4);
    const QRectF right(w - 20, iconY, 14, 14);
    if (track.type == ClipType::audio) {
      symbols::paint(p, track.muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"), right,
                     track.muted ? faded(secondary, 0.3) : secondary, 11);
      mute_[i] = right.adjusted(-4, -4, 4, 4);
    } else {
      symbols::paint(p, track.hidden ? QStringLiteral("eye.slash") : QStringLiteral("eye"), right,
                     track.hidden ? faded(secondary, 0.3) : secondary, 11);
      hide_[i] = right.adjusted(-4, -4, 4, 4);
    }
    if (i == 0) p.fillRect(QRectF(0, t, w, 1), AppTheme::Border::primary());
    p.fillRect(QRectF(0, t + h - 1, w, 1), AppTheme::Border::primary());
  }
  const auto zones = editor_.zones();
  // The divider is drawn only when there are lanes on both sides of the first audio index.
  if (zones.firstAudioIndex >= 1 && zones.firstAudioIndex < zones.count)
    p.fillRect(QRectF(0, g.laneTop(zones.firstAudioIndex) - 1, w, 2), AppTheme::Border::divider());
}

// A lane is resized by its bottom edge, within 6 points either way: a bottom at 134 is caught from
// 128 to 140.
std::optional<int64_t> TimelineHeaderView::hitTestResizeHandle(QPointF point) const {
  const TimelineGeometry g(editor_, QRectF(rect()), 0);
  for (int64_t i = 0; i < g.trackCount; ++i)
    if (std::abs(point.y() - g.laneBottom(i)) <= 6) return i;
  return std::nullopt;
}

// Tests the icons before the resize edge, so an icon wins where the two areas overlap on a low
// lane.
void TimelineHeaderView::mousePressEvent(QMouseEvent* e) {
  const QPointF p = toContent(e->position());
  auto hit = [&p](const std::map<int64_t, QRectF>& rects) -> std::optional<int64_t> {
    for (const auto& [i, r] : rects)
      if (r.contains(p)) return i;
    return std::nullopt;
  };
  if (auto i = hit(mute_)) {
    editor_.toggleTrackFlag(*i, &Track::muted, "Mute Track", "Unmute Track");
    update();
  } else if (auto i = hit(hide_)) {
    editor_.toggleTrackFlag(*i, &Track::hidden, "Hide Track", "Show Track");
    update();
  } else if (auto i = hit(sync_)) {
    editor_.toggleTrackSyncLock(*i);
    update();
  } else if (auto i = hit(handle_)) {
    const Timeline& t = editor_.activeTimeline();
    // The hit rectangles date from the last paint, so the index is checked against the current
    // lanes before use.
    if (*i < static_cast<int64_t>(t.tracks.size())) {
      // Keeps the lane's id, because its index changes during the drag, and a copy of the whole
      // timeline as the starting point for the commit.
      reorderDrag_ = Reorder{t.tracks[static_cast<size_t>(*i)].id, t};
      setCursor(Qt::ClosedHandCursor);
    }
  } else if (auto i = hitTestResizeHandle(p)) {
    resizeDrag_ = Resize{*i, editor_.activeTimeline().tracks[static_cast<size_t>(*i)].displayHeight};
  }
}

// Writes a height straight into the active timeline, or into the first one if the active id is not
// found. It serves the live drag; the final value goes through setTrackHeight on release.
void TimelineHeaderView::writeHeight(int64_t index, double height) {
  const std::string active = editor_.activeTimelineId();
  editor_.mutateTimelines([&](std::vector<Timeline>& timelines) {
    auto it = std::find_if(timelines.begin(), timelines.end(), [&](const Timeline& t) { return t.id == active; });
    if (it == timelines.end() && !timelines.empty()) it = timelines.begin();
    if (it != timelines.end() && index < static_cast<int64_t>(it->tracks.size()))
      it->tracks[static_cast<size_t>(index)].displayHeight = height;
  });
}

void TimelineHeaderView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF p = toContent(e->position());
  if (reorderDrag_) {
    // The geometry is rebuilt for each move, as the previous one may have changed the lane order.
    const TimelineGeometry g(editor_, QRectF(rect()), 0);
    editor_.reorderTrackLive(reorderDrag_->id, g.trackAt(p.y()));
    setCursor(Qt::ClosedHandCursor);
    update();
    if (requestCanvasRedraw) requestCanvasRedraw();
    return;
  }
  if (resizeDrag_) {
    const TimelineGeometry g(editor_, QRectF(rect()), 0);
    // The height is the distance from the lane's top to the pointer, held between 32 and 200. With
    // the top at 84, a pointer at 100 gives 32, not 16.
    const double h = std::min(std::max(p.y() - g.laneTop(resizeDrag_->trackIndex), 32.0), 200.0);
    const auto& tracks = editor_.activeTimeline().tracks;
    if (resizeDrag_->trackIndex >= static_cast<int64_t>(tracks.size()) ||
        tracks[static_cast<size_t>(resizeDrag_->trackIndex)].displayHeight == h)
      return;
    writeHeight(resizeDrag_->trackIndex, h);
    update();
    return;
  }
  bool overHandle = false;
  for (const auto& [i, r] : handle_) overHandle = overHandle || r.contains(p);
  if (overHandle)
    setCursor(Qt::OpenHandCursor);
  else if (hitTestResizeHandle(p))
    setCursor(Qt::SizeVerCursor);
  else
    unsetCursor();
}

void TimelineHeaderView::mouseReleaseEvent(QMouseEvent*) {
  if (reorderDrag_) {
    // The saved timeline is moved out before the reset destroys it, and the drag is over by the
    // time the commit runs.
    const Timeline before = std::move(reorderDrag_->before);
    reorderDrag_.reset();
    editor_.commitTrackReorder(before);
    unsetCursor();
  } else if (resizeDrag_) {
    const Resize drag = *resizeDrag_;
    resizeDrag_.reset();
    const auto& tracks = editor_.activeTimeline().tracks;
    if (drag.trackIndex < static_cast<int64_t>(tracks.size())) {
      const double now = tracks[static_cast<size_t>(drag.trackIndex)].displayHeight;
      if (now != drag.originalHeight) {
        // The old height is put back first, so that setTrackHeight sees the whole change: a drag
        // from 50 to 80 is committed as one step from 50, not from the live value. A drag that
        // ends at its starting height commits nothing.
        writeHeight(drag.trackIndex, drag.originalHeight);
        editor_.setTrackHeight(drag.trackIndex, now);
      }
    }
  }
  update();
}

}  // namespace tremvalo
