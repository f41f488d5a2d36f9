#pragma once
// Small drawing helpers shared by the kit's controls.
#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"

namespace tremvalo::paint {

// Layout sizes are whole pixels; a fractional extent rounds up so nothing clips.
inline int ceilToInt(qreal x) { return checked::roundClamped<int>(std::ceil(x)); }
inline QSize ceilSize(QSizeF s) { return QSize(ceilToInt(s.width()), ceilToInt(s.height())); }

inline QPainterPath roundedRect(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// A pill: corners of half the shorter side.
inline QPainterPath capsule(const QRectF& r) {
  return roundedRect(r, std::min(r.width(), r.height()) / 2);
}

}  // namespace tremvalo::paint
