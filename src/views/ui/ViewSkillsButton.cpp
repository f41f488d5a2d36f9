/*
 * Draws a fixed-size book symbol as a button, leaving the click to whoever connects it.
 */
#include "views/ui/ViewSkillsButton.h"

#include <QPainter>

#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

using namespace AppTheme::Metrics;

ViewSkillsButton::ViewSkillsButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(skillsButtonSize, skillsButtonSize);
  // A click leaves the keyboard focus where it was, for example in a text field being edited.
  setFocusPolicy(Qt::NoFocus);
  setToolTip(QStringLiteral("Переглянути навички"));
}

QSize ViewSkillsButton::sizeHint() const { return QSize(skillsButtonSize, skillsButtonSize); }

void ViewSkillsButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  symbols::paint(p, symbols::bookClosed, QRectF(rect()), AppTheme::Text::tertiary(),
                 skillsButtonSymbolSize, AppTheme::FontWeight::medium);
}

}  // namespace tremvalo
