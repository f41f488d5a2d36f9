#include "views/preview/BlurRegionOverlayView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/platform/undo/UndoManager.h"
#include "services/preview/CropBlurGeometry.h"
#include "session/editor/EditorViewModel.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace pp = preview_panel;

namespace {

const BlurRegion* findRegion(const Clip& clip, const std::optional<std::string>& id) {
  if (!id || !clip.blurRegions) return nullptr;
  for (const BlurRegion& r : *clip.blurRegions)
    if (r.id == *id) return &r;
  return nullptr;
}

// A region's hit area: its screen rectangle, at least 8 points each way.
QRectF hitArea(const QRectF& r) {
  const double w = std::max(r.width(), 8.0), h = std::max(r.height(), 8.0);
  return QRectF(r.center() - QPointF(w / 2, h / 2), QSizeF(w, h));
}

QPainterPath outline(const BlurRegion& region, const QRectF& r) {
  QPainterPath path;
  if (region.shape == BlurRegion::Shape::ellipse) {
    path.addEllipse(r);
  } else if (region.shape == BlurRegion::Shape::polygon && region.points && region.points->size() >= 3) {
    const auto& points = *region.points;
    path.moveTo(r.left() + points[0].x * r.width(), r.top() + points[0].y * r.height());
    for (size_t i = 1; i < points.size(); ++i)
      path.lineTo(r.left() + points[i].x * r.width(), r.top() + points[i].y * r.height());
    path.closeSubpath();
  } else {
    path.addRect(r);
  }
  return path;
}

}  // namespace

BlurRegionOverlayView::BlurRegionOverlayView(EditorViewModel& editor, QWidget* parent)
    : CanvasOverlay(editor, parent) {
  setObjectName(QStringLiteral("BlurRegionOverlay"));
  setMouseTracking(true);  // the hover cursor
}

std::optional<Clip> BlurRegionOverlayView::selectedClip() const {
  if (!editor_ || editor_->cropEditingActive() || !editor_->blurEditingActive()) return std::nullopt;
  return pp::singleFrameClip(*editor_, true);
}

QRectF BlurRegionOverlayView::boxOf(const Clip& clip) const {
  return pp::clipBox(clip.transformAt(editor_->playheadState().timelineFrame()), contentRect());
}

int64_t BlurRegionOverlayView::offsetIn(const Clip& clip) const {
  return editor_->playheadState().timelineFrame() - clip.startFrame;
}

std::optional<QRectF> BlurRegionOverlayView::clipBoxInView() const {
  const std::optional<Clip> clip = selectedClip();
  if (!clip) return std::nullopt;
  return boxOf(*clip);
}

void BlurRegionOverlayView::paintEvent(QPaintEvent*) {
  const std::optional<Clip> clip = selectedClip();
  if (!clip) return;
  const QRectF box = boxOf(*clip);
  const int64_t f = offsetIn(*clip);
  const QColor border = AppTheme::Accent::timecodeColor();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  turnAbout(p, box, clip->transformAt(editor_->playheadState().timelineFrame()).rotation);
  const std::optional<std::string>& selectedId = editor_->selectedBlurRegionId();
  const BlurRegion* selected = nullptr;
  if (clip->blurRegions) {
    for (const BlurRegion& region : *clip->blurRegions) {
      const QRectF r = pp::regionScreenRect(region.rectAt(f), box);
      const QPainterPath path = outline(region, r);
      const bool isSelected = selectedId && region.id == *selectedId;
      const bool active = region.isActive(f);
      QColor stroke = border;
      stroke.setAlphaF(active ? 1.0f : 0.25f);
      QPen pen(stroke, isSelected ? 1.5 : 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
      pen.setMiterLimit(10);
      if (!active) pen.setDashPattern({4 / pen.widthF(), 3 / pen.widthF()});
      if (isSelected) {
        QColor fill = border;
        fill.setAlphaF(0.04f);
        p.fillPath(path, fill);
        if (active) selected = &region;
      }
      p.strokePath(path, pen);
    }
  }
  if (selected) {
    const QRectF r = pp::regionScreenRect(selected->rectAt(f), box);
    p.setPen(Qt::NoPen);
    p.setBrush(border);
    for (const QPointF c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) p.drawRect(handleAt(c));
  }
  if (draft_) {
    QPen pen(border, 1.5);
    pen.setDashPattern({5 / 1.5, 3 / 1.5});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(*draft_);
  }
}

BlurRegionOverlayView::Hit BlurRegionOverlayView::hitAt(const Clip& clip, QPointF point) const {
  const QRectF box = boxOf(clip);
  const int64_t f = offsetIn(clip);
  const QPointF at = unturned(point, box, clip.transformAt(editor_->playheadState().timelineFrame()).rotation);
  // Top first: the selected region's handles, then the regions (later ones
  // above earlier ones), then the clip's surface.
  const BlurRegion* selected = findRegion(clip, editor_->selectedBlurRegionId());
  if (selected && selected->isActive(f)) {
    const QRectF r = pp::regionScreenRect(selected->rectAt(f), box);
    if (const std::optional<pp::Corner> corner = handleUnder(at, r, 0)) return {Grab::corner, selected->id, *corner};
  }
  if (clip.blurRegions) {
    const auto& regions = *clip.blurRegions;
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
      if (it->isActive(f) && hitArea(pp::regionScreenRect(it->rectAt(f), box)).contains(at))
        return {Grab::move, it->id, {}};
  }
  if (box.contains(at)) return {Grab::draw, std::nullopt, {}};
  return {};
}

void BlurRegionOverlayView::mousePressEvent(QMouseEvent* event) {
  const std::optional<Clip> clip = event->button() == Qt::LeftButton ? selectedClip() : std::nullopt;
  Hit hit = clip ? hitAt(*clip, event->position()) : Hit{};
  grab_ = hit.grab;
  regionId_ = std::move(hit.regionId);
  corner_ = hit.corner;
  if (grab_ == Grab::none) {
    event->ignore();  // through to the canvas
    return;
  }
  const QRectF box = boxOf(*clip);
  const QPointF at = unturned(event->position(), box, clip->transformAt(editor_->playheadState().timelineFrame()).rotation);
  clipId_ = clip->id;
  pressAt_ = event->position();
  pressInBox_ = at - box.topLeft();
  dragging_ = false;
  dragStartRect_.reset();
  clipBefore_.reset();
  draft_.reset();
  event->accept();
}

void BlurRegionOverlayView::mouseMoveEvent(QMouseEvent* event) {
  if (!editor_) return;
  if (grab_ == Grab::none) {
    // Hovering: an open hand over a region, which a drag moves.
    const std::optional<Clip> clip = selectedClip();
    if (clip && hitAt(*clip, event->position()).grab == Grab::move) setCursor(Qt::OpenHandCursor);
    else unsetCursor();
    event->ignore();
    return;
  }
  const QPointF total = event->position() - pressAt_;
  if (grab_ == Grab::draw) {
    const std::optional<Clip> clip = clipId_ ? editor_->clipFor(*clipId_) : std::nullopt;
    if (!clip) return;
    const QRectF box = boxOf(*clip);
    const QPointF at =
        unturned(event->position(), box, clip->transformAt(editor_->playheadState().timelineFrame()).rotation);
    draft_ = QRectF(pressInBox_ + box.topLeft(), at).normalized();
    update();
    return;
  }
  if (!dragging_ && std::hypot(total.x(), total.y()) < kDragThreshold) return;
  dragging_ = true;
  apply(total, false);
}

void BlurRegionOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  if (grab_ == Grab::none || !editor_) return;
  const Grab grab = grab_;
  grab_ = Grab::none;
  if (grab == Grab::draw) {
    draft_.reset();
    const std::optional<Clip> clip = clipId_ ? editor_->clipFor(*clipId_) : std::nullopt;
    if (clip) {
      const QRectF box = boxOf(*clip);
      const QPointF at =
          unturned(event->position(), box, clip->transformAt(editor_->playheadState().timelineFrame()).rotation);
      if (const std::optional<RegionRect> drawn = pp::drawnRegion(pressInBox_, at - box.topLeft(), box))
        editor_->addBlurRegion(clip->id, *drawn, BlurRegion::Shape::rectangle);
      else
        editor_->setSelectedBlurRegionId(std::nullopt);
    }
    update();
  } else if (dragging_ && dragStartRect_) {
    grab_ = grab;  // apply() reads what is being dragged
    apply(event->position() - pressAt_, true);
    grab_ = Grab::none;
  } else if (grab == Grab::move && regionId_) {
    editor_->setSelectedBlurRegionId(*regionId_);  // a click
  }
  dragging_ = false;
  dragStartRect_.reset();
  clipBefore_.reset();
  clipId_.reset();
  regionId_.reset();
}

void BlurRegionOverlayView::apply(QPointF total, bool commit) {
  if (!editor_ || !clipId_ || !regionId_) return;
  const std::optional<Clip> clip = editor_->clipFor(*clipId_);
  if (!clip) return;
  const BlurRegion* region = findRegion(*clip, regionId_);
  if (!region) return;
  const int64_t f = offsetIn(*clip);
  if (grab_ == Grab::move) editor_->setSelectedBlurRegionId(*regionId_);
  if (!dragStartRect_) {
    dragStartRect_ = region->rectAt(f);
    clipBefore_ = editor_->clipFor(*clipId_);
  }
  const QRectF box = boxOf(*clip);
  const QPointF d = pp::alongBox(total, clip->transformAt(editor_->playheadState().timelineFrame()).rotation);
  const RegionRect rect = grab_ == Grab::move ? pp::movedRegion(*dragStartRect_, d, box)
                                              : pp::resizedRegion(*dragStartRect_, corner_, d, box);
  if (commit) {
    const std::optional<Clip> before = clipBefore_;
    dragStartRect_.reset();
    editor_->commitBlurRegionRect(*clipId_, *regionId_, rect);
    // Only a step this drag filed takes the name.
    UndoManager* undo = editor_->undoManager();
    if (undo && before && editor_->clipFor(*clipId_) != before) undo->setActionName(QStringLiteral("Move Blur Region"));
  } else {
    editor_->applyBlurRegionRect(*clipId_, *regionId_, rect);
  }
  update();
}

}  // namespace tremvalo
