#include "views/preview/TransformOverlayView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "services/preview/CropBlurGeometry.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace pp = preview_panel;

TransformOverlayView::TransformOverlayView(EditorViewModel& editor, QWidget* parent) : CanvasOverlay(editor, parent) {
  setObjectName(QStringLiteral("TransformOverlay"));
}

std::optional<QRectF> TransformOverlayView::clipBoxInView() const {
  if (!editor_ || editor_->cropEditingActive() || editor_->blurEditingActive()) return std::nullopt;
  const std::optional<Clip> clip = pp::selectedVisualClip(*editor_);
  if (!clip) return std::nullopt;
  return pp::clipBox(clip->transformAt(editor_->playheadState().timelineFrame()), contentRect());
}

TransformOverlayView::Drawn TransformOverlayView::drawn() const {
  Drawn d;
  if (!editor_) return d;
  const std::optional<Clip> clip =
      editor_->cropEditingActive() || editor_->blurEditingActive() ? std::nullopt : pp::selectedVisualClip(*editor_);
  if (clip) d.transform = clip->transformAt(editor_->playheadState().timelineFrame());
  d.content = contentRect();
  d.guideX = guideX_;
  d.guideY = guideY_;
  return d;
}

void TransformOverlayView::follow() {
  if (shown_ && *shown_ == drawn()) return;
  update();
}

void TransformOverlayView::paintEvent(QPaintEvent*) {
  if (!editor_) return;
  const Drawn d = drawn();
  shown_ = d;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = d.content;
  if (d.transform) {
    const Transform& t = *d.transform;
    const QRectF box = pp::clipBox(t, r);
    p.save();
    p.translate(box.center());
    p.rotate(t.rotation);
    const QColor border(255, 255, 255, 140);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    const QRectF local(-box.width() / 2, -box.height() / 2, box.width(), box.height());
    p.drawRect(local);
    p.setPen(Qt::NoPen);
    p.setBrush(border);
    for (const QPointF c : {local.topLeft(), local.topRight(), local.bottomLeft(), local.bottomRight()})
      p.drawRect(QRectF(c - QPointF(kHandleSize / 2, kHandleSize / 2), QSizeF(kHandleSize, kHandleSize)));
    p.restore();
  }
  const QColor guide = QColor::fromRgbF(1, 0.2f, 0.6f, 0.8f);
  if (d.guideX) p.fillRect(QRectF(r.center().x() - 0.5, r.top(), 1, r.height()), guide);
  if (d.guideY) p.fillRect(QRectF(r.left(), r.center().y() - 0.5, r.width(), 1), guide);
}

std::optional<std::pair<TransformOverlayView::Grab, pp::Corner>> TransformOverlayView::grabAt(QPointF point,
                                                                                                const Clip& clip) const {
  const Transform t = clip.transformAt(editor_->playheadState().timelineFrame());
  const QRectF box = pp::clipBox(t, contentRect());
  // The point in the box's own (turned) frame, about its centre.
  const QPointF local = unturned(point, box, t.rotation) - box.center();
  const double hw = box.width() / 2, hh = box.height() / 2;
  if (const std::optional<pp::Corner> corner = handleUnder(local, QRectF(-hw, -hh, 2 * hw, 2 * hh), 2))
    return std::make_pair(Grab::corner, *corner);
  if (std::abs(local.x()) <= hw && std::abs(local.y()) <= hh) return std::make_pair(Grab::move, pp::Corner::topLeft);
  return std::nullopt;
}

void TransformOverlayView::mousePressEvent(QMouseEvent* event) {
  const std::optional<Clip> clip =
      !editor_ || editor_->cropEditingActive() || editor_->blurEditingActive() ? std::nullopt
                                                                               : pp::selectedVisualClip(*editor_);
  const auto grab = clip && event->button() == Qt::LeftButton ? grabAt(event->position(), *clip) : std::nullopt;
  if (!grab) {
    event->ignore();  // through to the canvas
    return;
  }
  clipId_ = clip->id;
  grab_ = grab->first;
  corner_ = grab->second;
  pressAt_ = event->position();
  dragging_ = false;
  dragStart_.reset();
  startFontScale_.reset();
  event->accept();
}

void TransformOverlayView::mouseMoveEvent(QMouseEvent* event) {
  if (grab_ == Grab::none || !editor_) return;
  const QPointF total = event->position() - pressAt_;
  if (!dragging_ && std::hypot(total.x(), total.y()) < kDragThreshold) return;
  dragging_ = true;
  apply(total, false);
}

void TransformOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  if (grab_ == Grab::none) return;
  if (dragging_ && dragStart_) apply(event->position() - pressAt_, true);
  grab_ = Grab::none;
  dragging_ = false;
  dragStart_.reset();
  startFontScale_.reset();
  clipId_.reset();
}

void TransformOverlayView::apply(QPointF total, bool commit) {
  if (!editor_ || !clipId_) return;
  std::optional<Clip> clip = editor_->clipFor(*clipId_);
  if (!clip) return;
  if (!dragStart_) {
    dragStart_ = clip->transformAt(editor_->playheadState().timelineFrame());
    if (grab_ == Grab::corner && clip->mediaType == ClipType::text)
      startFontScale_ = clip->textStyle ? clip->textStyle->fontScale : TextStyle{}.fontScale;
  }
  const QRectF r = contentRect();
  if (grab_ == Grab::move) {
    const pp::MoveResult moved = pp::movedTransform(*dragStart_, total, r);
    if (commit) {
      guideX_ = guideY_ = false;
      editor_->commitTransform(*clipId_, moved.transform, "Change Position");
    } else {
      guideX_ = moved.guideX;
      guideY_ = moved.guideY;
      editor_->applyTransform(*clipId_, moved.transform);
    }
  } else if (startFontScale_) {
    const double scale = pp::textFontScale(*startFontScale_, *dragStart_, corner_, total, r);
    auto change = [scale](TextStyle& style) { style.fontScale = scale; };
    if (commit)
      editor_->commitTextStyle(*clipId_, true, change);
    else
      editor_->applyTextStyle(*clipId_, true, change);
  } else {
    // The handle sits in the turned frame: its drag runs along the box's axes.
    const QPointF along = pp::alongBox(total, dragStart_->rotation);
    const Transform resized = pp::resizedTransform(*dragStart_, corner_, along, r, editor_->mediaCanvasAspect(*clip),
                                                   dragStart_->rotation != 0);
    if (commit)
      editor_->commitTransform(*clipId_, resized, "Change Scale");
    else
      editor_->applyTransform(*clipId_, resized);
  }
  update();
}

}  // namespace tremvalo
