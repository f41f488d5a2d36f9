/*
 * Gives a tool button its flat drop-down face and builds such buttons with a menu attached. A
 * caller keeps the button and calls menuValueLabel() again when the chosen value changes, since
 * picking an item does not alter the face.
 */
#include "views/media/reels/MenuValueLabel.h"

#include <QMenu>

#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

void menuValueLabel(QToolButton& button, const QString& value) {
  // Pickers updated in place get the same value again and again; the
  // style sheet is set once.
  if (!button.icon().isNull() && button.text() == value) return;
  button.setText(value);
  button.setIcon(symbols::icon(symbols::chevronUpChevronDown, AppTheme::Text::tertiary(), 9));
  button.setIconSize(QSize(9, 9));
  button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button.setLayoutDirection(Qt::RightToLeft);  // the chevron after the text
  button.setFont(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
  button.setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;color:%1;padding:0 2px;}"
                                      "QToolButton::menu-indicator{image:none;width:0;}")
                           .arg(AppTheme::Text::tertiary().name(QColor::HexArgb)));
}

QToolButton* menuPicker(const QString& value, std::function<void(QMenu&)> fill, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setFocusPolicy(Qt::NoFocus);
  button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(button);
  // The menu is emptied first, as it outlives each opening and the items would pile up. `fill` is
  // copied into the connection, so what it captured must live as long as the menu.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, fill] {
    menu->clear();
    fill(*menu);
  });
  button->setMenu(menu);
  menuValueLabel(*button, value);
  return button;
}

}  // namespace tremvalo
