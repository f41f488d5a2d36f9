#include "views/controls/adjust/CurvePlotPainting.h"

namespace tremvalo::curveplot {

namespace {

QPointF binPoint(const std::vector<float>& bins, size_t i, QSizeF size) {
  const double n = double(bins.size());
  return {size.width() * double(i) / (n - 1), size.height() - size.height() * bins[i]};
}

}  // namespace

QPainterPath histogramPath(const std::vector<float>& bins, QSizeF size) {
  QPainterPath path;
  if (bins.size() < 2) return path;
  path.moveTo(0, size.height());
  for (size_t i = 0; i < bins.size(); ++i) path.lineTo(binPoint(bins, i, size));
  path.lineTo(size.width(), size.height());
  path.closeSubpath();
  return path;
}

QPainterPath histogramLine(const std::vector<float>& bins, QSizeF size) {
  QPainterPath path;
  if (bins.size() < 2) return path;
  path.moveTo(binPoint(bins, 0, size));
  for (size_t i = 1; i < bins.size(); ++i) path.lineTo(binPoint(bins, i, size));
  return path;
}

void dashedLine(QPainter& p, QPointF from, QPointF to, const QColor& color) {
  QPen pen(color, 0.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  // Qt measures dashes in pen widths.
  pen.setDashPattern({3 / 0.5, 3 / 0.5});
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.drawLine(from, to);
}

void frame(QPainter& p, QSizeF size, const QColor& color) {
  p.setPen(QPen(color, 0.5));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(QPointF(0, 0), size));
}

}  // namespace tremvalo::curveplot
