#pragma once
// The kit's symbols: small monochrome vector drawings looked up by name, in
// any colour, size and weight. A symbol of size N fills an N-by-N box the
// way a glyph of an N-pixel font would; heavier weights draw thicker lines.
// For the interface thread only, like the widgets that draw them.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "core/models/ClipType.h"

class QPainter;

namespace tremvalo::symbols {

inline const QString xmark = QStringLiteral("xmark");
inline const QString checkmark = QStringLiteral("checkmark");
inline const QString chevronUpChevronDown = QStringLiteral("chevron.up.chevron.down");
inline const QString bookClosed = QStringLiteral("book.closed");

// The symbol that stands for a kind of media where there is no picture of it.
QString ofMediaKind(ClipType type);

// Whether `name` has a drawing. A name without one draws nothing, so every
// name a control asks for must be known.
bool isKnown(const QString& name);

// Every name with a drawing, sorted.
QStringList knownNames();

// Draws `name` centred in `box`, `size` pixels square. Unknown names draw
// nothing and return false.
bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
           int size, QFont::Weight weight = QFont::Normal);

// The symbol as an icon, for menus and platform-drawn buttons; empty for an
// unknown name.
QIcon icon(const QString& name, const QColor& color, int size,
           QFont::Weight weight = QFont::Normal);

}  // namespace tremvalo::symbols
