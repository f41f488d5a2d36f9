/*
 * Shows a Base64 image, decoded when the widget is first shown. The Base64 step runs detached; its
 * continuation makes the image, stores it in image_ and asks for a new layout and a repaint. Until
 * then, and for good if either step fails, measuring and painting use the placeholder text.
 */
#include "views/agent/ToolResultImageView.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>

#include "core/platform/async/Async.h"
#include "core/platform/media/ImageFormat.h"
#include "views/agent/RowKit.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo::agent::panel {

using rowkit::monospace;

ToolResultImageView::ToolResultImageView(std::string base64, QWidget* parent)
    : QWidget(parent), base64_(std::move(base64)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize ToolResultImageView::sizeHint() const {
  if (!image_) return QFontMetrics(monospace(10)).size(0, QStringLiteral("(image payload)"));
  return {width(), heightForWidth(width())};
}

int ToolResultImageView::heightForWidth(int w) const {
  // This and sizeHint() call each other, but in opposite states of image_, so they cannot recurse.
  if (!image_) return sizeHint().height();
  if (image_->width() <= 0 || image_->height() <= 0) return 0;
  // The tighter of the height and width limits wins: a 200 by 100 image at width 60 scales by
  // min(0.5, 0.3) and is 30 high, at width 400 by 0.5 and is 50 high. A smaller image is enlarged
  // by the same rule.
  const double scale = std::min(double(kMaxHeight) / image_->height(), double(std::max(w, 1)) / image_->width());
  return int(std::ceil(image_->height() * std::min(scale, double(kMaxHeight) / image_->height())));
}

void ToolResultImageView::showEvent(QShowEvent*) { startDecode(); }

void ToolResultImageView::startDecode() {
  // started_ is never cleared, so a payload that failed is not tried again at the next showing.
  if (started_ || image_) return;
  started_ = true;
  QPointer<ToolResultImageView> self(this);
  // The task owns a copy of the payload and touches no member, as the widget may be gone before it
  // ends. A malformed payload gives no bytes at all, not a partial result.
  auto future = async::runDetached([payload = base64_]() -> std::optional<QByteArray> {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(payload),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
  });
  future.then(this, [self](std::optional<QByteArray> bytes) {
    if (!self || !bytes) return;
    QImage image = images::decode(*bytes);
    if (image.isNull()) return;
    self->image_ = std::move(image);
    self->updateGeometry();
    self->update();
    emit self->decoded();
  });
}

void ToolResultImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_) {
    p.setFont(monospace(10));
    p.setPen(AppTheme::Text::muted());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("(image payload)"));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(paint::roundedRect(QRectF(rect()), 6));
  const QSize fitted = image_->size().scaled(QSize(width(), std::min(height(), kMaxHeight)), Qt::KeepAspectRatio);
  p.drawImage(QRect(QPoint(0, 0), fitted), *image_);
}

}  // namespace tremvalo::agent::panel
