#include "views/controls/SegmentedControl.h"

#include <QMouseEvent>
#include <QPainter>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

namespace {

constexpr int kHeight = 20;
constexpr int kPadding = 8;

QFont segmentFont() { return AppTheme::systemFont(10, AppTheme::FontWeight::medium); }

}  // namespace

SegmentedControl::SegmentedControl(QStringList segments, bool stretch, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), stretch_(stretch) {
  setFixedHeight(kHeight);
  setSizePolicy(stretch_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::setSelected(std::optional<int> index) {
  if (selected_ == index) return;
  selected_ = index;
  update();
}

QSize SegmentedControl::sizeHint() const {
  const QFontMetrics metrics(segmentFont());
  int width = 0;
  for (const QString& s : segments_) width += metrics.horizontalAdvance(s) + 2 * kPadding;
  return {width + 2, kHeight};
}

QSize SegmentedControl::minimumSizeHint() const { return sizeHint(); }

QRectF SegmentedControl::segmentRect(int index) const {
  if (index < 0 || index >= segments_.size()) return {};
  const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (stretch_) {
    const qreal w = inner.width() / segments_.size();
    return {inner.left() + w * index, inner.top(), w, inner.height()};
  }
  const QFontMetrics metrics(segmentFont());
  qreal x = inner.left();
  for (int i = 0; i < index; ++i) x += metrics.horizontalAdvance(segments_[i]) + 2 * kPadding;
  return {x, inner.top(), qreal(metrics.horizontalAdvance(segments_[index]) + 2 * kPadding), inner.height()};
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(paint::roundedRect(outer, 5), QColor(255, 255, 255, 15));
  p.setFont(segmentFont());
  for (int i = 0; i < segments_.size(); ++i) {
    const QRectF r = segmentRect(i);
    const bool on = selected_ == i;
    if (on) p.fillPath(paint::roundedRect(r.adjusted(1, 1, -1, -1), 4), AppTheme::Background::prominent());
    p.setPen(on ? AppTheme::Text::primary() : AppTheme::Text::secondary());
    p.drawText(r, Qt::AlignCenter, segments_[i]);
  }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  for (int i = 0; i < segments_.size(); ++i) {
    if (!segmentRect(i).contains(event->position())) continue;
    if (selected_ == i) return;
    if (onSelected) onSelected(i);
    return;
  }
}

}  // namespace tremvalo
