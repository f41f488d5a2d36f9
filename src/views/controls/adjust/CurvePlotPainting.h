#pragma once
// Drawing pieces the two curve plots share. Main thread.
#include <vector>

#include <QPainter>
#include <QPainterPath>

namespace tremvalo::curveplot {

// From the bottom-left corner up through each bin, down to the
// bottom-right corner, closed; bins are 0…1 and not clamped.
QPainterPath histogramPath(const std::vector<float>& bins, QSizeF size);
// The open line through the bins only.
QPainterPath histogramLine(const std::vector<float>& bins, QSizeF size);
// A dashed (3 on, 3 off) guide line, 0.5 wide.
void dashedLine(QPainter& p, QPointF from, QPointF to, const QColor& color);
// The plot's frame, 0.5 wide.
void frame(QPainter& p, QSizeF size, const QColor& color);

}  // namespace tremvalo::curveplot
