#include "ui/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include "ui/PaintHelpers.h"

namespace tremvalo::symbols {

namespace {

// Stroked paths on a 24-unit grid; %1 is the colour, %2 the stroke width.
const QHash<QString, QString>& templates() {
  static const QHash<QString, QString> t = {
      {xmark, QStringLiteral("<path d='M5 5 L19 19 M19 5 L5 19'/>")},
      {checkmark, QStringLiteral("<path d='M4.5 12.5 L9.5 17.5 L19.5 6'/>")},
      {chevronUpChevronDown,
       QStringLiteral("<path d='M7.5 9 L12 4 L16.5 9 M7.5 15 L12 20 L16.5 15'/>")},
      {bookClosed,
       QStringLiteral("<path d='M6.5 3.5 H18.5 V20.5 H6.5 A1.5 1.5 0 0 1 5 19 V5 A1.5 1.5 0 0 1 "
                      "6.5 3.5 Z M9 3.5 V20.5'/>")},
  };
  return t;
}

// Heavier weights draw thicker strokes, as a font's glyphs would.
double strokeWidth(QFont::Weight weight) {
  if (weight >= QFont::Bold) return 3.2;
  if (weight >= QFont::DemiBold) return 2.8;
  if (weight >= QFont::Medium) return 2.4;
  if (weight <= QFont::Light) return 1.6;
  return 2.0;
}

QByteArray svgFor(const QString& body, const QColor& color, QFont::Weight weight) {
  const QString svg =
      QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
          "stroke='%1' stroke-opacity='%2' stroke-width='%3' stroke-linecap='round' "
          "stroke-linejoin='round'>%4</svg>")
          .arg(color.name(QColor::HexRgb))
          .arg(color.alphaF())
          .arg(strokeWidth(weight))
          .arg(body);
  return svg.toUtf8();
}

QPixmap render(const QString& name, const QColor& color, int size, QFont::Weight weight,
               qreal dpr) {
  const int px = paint::ceilToInt(size * dpr);
  const QString key = QStringLiteral("tremvalo-symbol:%1:%2:%3:%4")
                          .arg(name, color.name(QColor::HexArgb))
                          .arg(px)
                          .arg(int(weight));
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  pixmap = QPixmap(px, px);
  pixmap.fill(Qt::transparent);
  {
    QSvgRenderer renderer(svgFor(templates().value(name), color, weight));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
  }
  pixmap.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

}  // namespace

bool isKnown(const QString& name) { return templates().contains(name); }

bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
           int size, QFont::Weight weight) {
  if (!isKnown(name) || size <= 0) return false;
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap pixmap = render(name, color, size, weight, dpr);
  const QRectF target(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
  painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
  return true;
}

QIcon icon(const QString& name, const QColor& color, int size, QFont::Weight weight) {
  if (!isKnown(name)) return {};
  QIcon result;
  for (qreal dpr : {1.0, 2.0}) result.addPixmap(render(name, color, size, weight, dpr));
  return result;
}

}  // namespace tremvalo::symbols
