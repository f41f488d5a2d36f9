/*
 * Draws a capsule showing the current selection's title beside a chevron, and opens a menu of the
 * options when clicked. The options, their titles and the selection are asked for through methods
 * such as optionTitle() and isSelected(), and a picked row goes back through choose(). The menu is
 * built afresh at each opening, so it reflects the options of that moment. titleChanged() has to
 * run when the title changes, as the width depends on it.
 */
#include "views/ui/GlassMenuPicker.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

using namespace AppTheme::Metrics;

namespace {
// Measuring, painting and the menu rows share this font; a different one in paintEvent() would no
// longer fit the width from sizeHint().
QFont titleFont() { return AppTheme::systemFont(pickerFontSize); }
}  // namespace

GlassMenuPickerView::GlassMenuPickerView(QWidget* parent) : QAbstractButton(parent) {
  // Its ideal size in both directions: it never stretches or wraps.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void GlassMenuPickerView::titleChanged() {
  updateGeometry();
  update();
}

QSize GlassMenuPickerView::sizeHint() const {
  const QFontMetricsF metrics(titleFont());
  // A title 50 wide needs 8 + 50 + 4 + 9 + 8 = 79; paintEvent() divides the width by the same
  // terms.
  const qreal width = pickerHorizontalPadding + metrics.horizontalAdvance(selectionTitle()) +
                      pickerSpacing + pickerChevronSize + pickerHorizontalPadding;
  const qreal height =
      std::max<qreal>(metrics.height(), pickerChevronSize) + 2 * pickerVerticalPadding;
  return paint::ceilSize({width, height});
}

bool GlassMenuPickerView::hitButton(const QPoint& pos) const {
  return paint::capsule(QRectF(rect())).contains(QPointF(pos));
}

void GlassMenuPickerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  p.fillPath(paint::capsule(bounds), AppTheme::Background::raised());
  // The outline lies inside the capsule's edge.
  const qreal inset = pickerOutlineWidth / 2;
  p.setPen(QPen(AppTheme::Border::subtle(), pickerOutlineWidth));
  p.setBrush(Qt::NoBrush);
  // A 0.5-wide pen straddles its path, so moving the path in by 0.25 keeps the whole stroke within
  // the bounds.
  p.drawPath(paint::capsule(bounds.adjusted(inset, inset, -inset, -inset)));

  const QRectF content = bounds.adjusted(pickerHorizontalPadding, pickerVerticalPadding,
                                         -pickerHorizontalPadding, -pickerVerticalPadding);
  const QRectF chevron(content.right() - pickerChevronSize, content.top(), pickerChevronSize,
                       content.height());
  p.setFont(titleFont());
  p.setPen(AppTheme::Text::primary());
  const QRectF titleRect(content.left(), content.top(),
                         chevron.left() - pickerSpacing - content.left(), content.height());
  p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, selectionTitle());
  symbols::paint(p, symbols::chevronUpChevronDown, chevron, AppTheme::Text::secondary(),
                 pickerChevronSize, AppTheme::FontWeight::semibold);
}

QMenu* GlassMenuPickerView::openMenu() {
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  // The menu deletes itself on closing, so the pointer returned here is good only while the menu
  // is open.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setPalette(AppTheme::palette());
  menu->setFont(titleFont());
  const QIcon tick =
      symbols::icon(symbols::checkmark, AppTheme::Text::primary(), pickerFontSize);
  for (int i = 0; i < optionCount(); ++i) {
    QAction* row = menu->addAction(optionTitle(i));
    if (isSelected(i)) row->setIcon(tick);
    connect(row, &QAction::triggered, this, [this, i] {
      // The row keeps the index from when the menu was built. If five options have shrunk to three
      // by the time row 4 is picked, the pick is ignored.
      if (i < optionCount()) choose(i);
    });
  }
  menu_ = menu;
  // popup() returns at once, without waiting for a choice; the menu's top-left corner is placed at
  // the button's bottom-left.
  menu->popup(mapToGlobal(QPoint(0, height())));
  return menu;
}

}  // namespace tremvalo
