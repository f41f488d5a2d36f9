#pragma once
// The kit's line symbols, drawn from small SVG templates in any colour and
// weight. A symbol of size N fills an N-by-N box the way a glyph of an
// N-pixel font would.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace tremvalo::symbols {

inline const QString xmark = QStringLiteral("xmark");
inline const QString checkmark = QStringLiteral("checkmark");
inline const QString chevronUpChevronDown = QStringLiteral("chevron.up.chevron.down");
inline const QString bookClosed = QStringLiteral("book.closed");

bool isKnown(const QString& name);

// Draws `name` centred in `box`, `size` pixels square. Unknown names draw
// nothing and return false.
bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
           int size, QFont::Weight weight = QFont::Normal);

// The symbol as an icon, for menus and platform-drawn buttons.
QIcon icon(const QString& name, const QColor& color, int size,
           QFont::Weight weight = QFont::Normal);

}  // namespace tremvalo::symbols
