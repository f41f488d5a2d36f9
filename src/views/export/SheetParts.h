#pragma once
// Pieces both export sheets are made of (internal to the sheets).
#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QScrollArea;
class QWidget;

namespace tremvalo::sheet_parts {

QLabel* label(const QString& text, int points, const QColor& colour, QWidget* parent,
              QFont::Weight weight = QFont::Normal);
// A hairline at 25 % of the border colour.
QFrame* divider(QWidget* parent);
// Label, flexible space, control; padded 6 above and below.
QWidget* settingRow(const QString& text, QWidget* control, QWidget* parent);
// The sheet's title: 28 points, light, letter spacing −0.5.
QLabel* header(const QString& text, QWidget* parent);
// The surface colour at 85 % behind the sheet, 560 wide and at most 520 high.
void styleSheetWindow(QWidget& sheet);
// Content that scrolls when the sheet is shorter than it.
QScrollArea* scrollingContent(QWidget* content, QWidget* parent);
// The prominent capsule button's look.
QString prominentButtonStyle();

}  // namespace tremvalo::sheet_parts
