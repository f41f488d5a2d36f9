#include "views/controls/captions/CaptionAnimatedPreview.h"

#include <algorithm>

#include <QPainter>

#include "core/models/TextLayout.h"

namespace tremvalo {

CaptionAnimatedPreview::CaptionAnimatedPreview(QWidget* parent) : CaptionFrameView(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CaptionAnimatedPreview::setInputs(Inputs inputs) {
  if (inputs == inputs_) return;
  inputs_ = std::move(inputs);
  inputsChanged();
}

Clip CaptionAnimatedPreview::previewClip(const Inputs& inputs) {
  const double canvasWidth = std::max(inputs.canvas.width(), 1.0);
  const double canvasHeight = std::max(inputs.canvas.height(), 1.0);
  const QSizeF box = TextLayout::naturalSize(inputs.text.empty() ? std::string_view(" ") : inputs.text, inputs.style,
                                             0.9 * canvasWidth, canvasHeight);
  Transform transform;
  transform.centerX = inputs.center.x();
  transform.centerY = inputs.center.y();
  transform.width = box.width() / canvasWidth;
  transform.height = box.height() / canvasHeight;
  return CaptionPreviewRender::previewClip(inputs.text, inputs.style, transform, inputs.preset, inputs.highlight,
                                           CaptionPreviewRender::loopLength(inputs.preset));
}

void CaptionAnimatedPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawFrame(p, QRectF(rect()));
}

}  // namespace tremvalo
