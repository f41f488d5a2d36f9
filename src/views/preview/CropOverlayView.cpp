#include "views/preview/CropOverlayView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "services/preview/CropBlurGeometry.h"
#include "session/editor/EditorViewModel.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace pp = preview_panel;

CropOverlayView::CropOverlayView(EditorViewModel& editor, QWidget* parent) : CanvasOverlay(editor, parent) {
  setObjectName(QStringLiteral("CropOverlay"));
  setMouseTracking(true);  // the hover cursor
  connect(&editor, &EditorViewModel::cropAspectLockChanged, this, qOverload<>(&QWidget::update));
}

std::optional<Clip> CropOverlayView::selectedClip() const {
  if (!editor_ || !editor_->cropEditingActive()) return std::nullopt;
  return pp::singleFrameClip(*editor_, true);
}

QRectF CropOverlayView::boxOf(const Clip& clip) const {
  return pp::clipBox(clip.transformAt(editor_->playheadState().timelineFrame()), contentRect());
}

std::optional<QRectF> CropOverlayView::cropWindowInView() const {
  const std::optional<Clip> clip = selectedClip();
  if (!clip) return std::nullopt;
  return pp::cropWindow(pp::cropAt(*clip, editor_->playheadState().timelineFrame()), boxOf(*clip));
}

void CropOverlayView::paintEvent(QPaintEvent*) {
  const std::optional<Clip> clip = selectedClip();
  if (!clip) return;
  const int64_t frame = editor_->playheadState().timelineFrame();
  const QRectF box = boxOf(*clip);
  const QRectF w = pp::cropWindow(pp::cropAt(*clip, frame), box);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  turnAbout(p, box, clip->transformAt(frame).rotation);
  const QColor dim(0, 0, 0, 140);
  p.fillRect(QRectF(box.left(), box.top(), box.width(), w.top() - box.top()), dim);
  p.fillRect(QRectF(box.left(), w.bottom(), box.width(), box.bottom() - w.bottom()), dim);
  p.fillRect(QRectF(box.left(), w.top(), w.left() - box.left(), w.height()), dim);
  p.fillRect(QRectF(w.right(), w.top(), box.right() - w.right(), w.height()), dim);
  QColor guide = AppTheme::Accent::timecodeColor();
  guide.setAlphaF(0.35f);
  QPainterPath grid;
  for (double third : {1.0 / 3.0, 2.0 / 3.0}) {
    grid.moveTo(w.left() + w.width() * third, w.top());
    grid.lineTo(w.left() + w.width() * third, w.bottom());
    grid.moveTo(w.left(), w.top() + w.height() * third);
    grid.lineTo(w.right(), w.top() + w.height() * third);
  }
  p.strokePath(grid, QPen(guide, 1));
  const QColor border = AppTheme::Accent::timecodeColor();
  p.setPen(QPen(border, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRect(w);
  p.setPen(Qt::NoPen);
  p.setBrush(border);
  for (const QPointF c : {w.topLeft(), w.topRight(), w.bottomLeft(), w.bottomRight()}) p.drawRect(handleAt(c));
}

CropOverlayView::Hit CropOverlayView::hitAt(const Clip& clip, QPointF point) const {
  const int64_t frame = editor_->playheadState().timelineFrame();
  const QRectF box = boxOf(clip);
  const QRectF w = pp::cropWindow(pp::cropAt(clip, frame), box);
  const QPointF at = unturned(point, box, clip.transformAt(frame).rotation);
  if (const std::optional<pp::Corner> corner = handleUnder(at, w, 2)) return {Grab::corner, *corner};
  if (w.contains(at)) return {Grab::pan, {}};
  return {};
}

void CropOverlayView::mousePressEvent(QMouseEvent* event) {
  const std::optional<Clip> clip = event->button() == Qt::LeftButton ? selectedClip() : std::nullopt;
  const Hit hit = clip ? hitAt(*clip, event->position()) : Hit{};
  grab_ = hit.grab;
  corner_ = hit.corner;
  if (grab_ == Grab::none) {
    event->ignore();  // through to the canvas
    return;
  }
  clipId_ = clip->id;
  pressAt_ = event->position();
  dragging_ = false;
  dragStart_.reset();
  event->accept();
}

void CropOverlayView::mouseMoveEvent(QMouseEvent* event) {
  if (!editor_) return;
  if (grab_ == Grab::none) {
    // Hovering: an open hand over the window, which a drag moves.
    const std::optional<Clip> clip = selectedClip();
    if (clip && hitAt(*clip, event->position()).grab == Grab::pan) setCursor(Qt::OpenHandCursor);
    else unsetCursor();
    event->ignore();
    return;
  }
  const QPointF total = event->position() - pressAt_;
  if (!dragging_ && std::hypot(total.x(), total.y()) < kDragThreshold) return;
  dragging_ = true;
  apply(total, false);
}

void CropOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  if (grab_ == Grab::none) return;
  if (dragging_ && dragStart_) apply(event->position() - pressAt_, true);
  grab_ = Grab::none;
  dragging_ = false;
  dragStart_.reset();
  clipId_.reset();
}

void CropOverlayView::apply(QPointF total, bool commit) {
  if (!editor_ || !clipId_) return;
  const std::optional<Clip> clip = editor_->clipFor(*clipId_);
  if (!clip) return;
  const int64_t frame = editor_->playheadState().timelineFrame();
  if (!dragStart_) dragStart_ = pp::cropAt(*clip, frame);
  const QRectF box = boxOf(*clip);
  const QPointF d = pp::alongBox(total, clip->transformAt(frame).rotation);
  std::optional<double> locked;
  if (const std::optional<double> target = pp::cropLockRatio(editor_->cropAspectLock())) {
    const std::optional<double> source = pp::sourcePixelAspect(*editor_, *clip);
    if (source && *source > 0) locked = *target / *source;
  }
  const Crop crop = grab_ == Grab::pan ? pp::pannedCrop(*dragStart_, d, box)
                                       : pp::resizedCrop(*dragStart_, corner_, d, box, locked);
  if (commit) {
    dragStart_.reset();
    editor_->commitCrop(*clipId_, crop);
  } else {
    editor_->applyCrop(*clipId_, crop);
  }
  update();
}

}  // namespace tremvalo
