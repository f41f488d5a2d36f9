#pragma once
// The drop-down pickers of the reels and templates tabs: a flat tool
// button whose face is the value text and an up-down chevron (11 px
// medium, tertiary text), popping up its menu at once, never taking focus.
#include <functional>

#include <QString>
#include <QToolButton>

class QMenu;

namespace tremvalo {

// Gives the button the face of `value`.
void menuValueLabel(QToolButton& button, const QString& value);
// A picker with that face; `fill` adds the items each time it opens.
QToolButton* menuPicker(const QString& value, std::function<void(QMenu&)> fill, QWidget* parent = nullptr);

}  // namespace tremvalo
