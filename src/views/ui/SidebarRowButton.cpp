#include "views/ui/SidebarRowButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

using namespace AppTheme::Metrics;

namespace {
QFont rowFont() { return AppTheme::systemFont(sidebarFontSize); }
}  // namespace

SidebarRowButton::SidebarRowButton(const QString& label, const QString& systemImage,
                                   bool isSelected, std::function<void()> action,
                                   QWidget* parent)
    : QAbstractButton(parent),
      systemImage_(systemImage),
      isSelected_(isSelected),
      hover_(new HoverHighlight(this, sidebarCornerRadius, isSelected,
                                HoverHighlight::Painting::byOwner)) {
  setText(label);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void SidebarRowButton::setSelected(bool selected) {
  if (selected == isSelected_) return;
  isSelected_ = selected;
  hover_->setActive(selected);
}

QSize SidebarRowButton::sizeHint() const {
  const QFontMetricsF metrics(rowFont());
  const qreal width = sidebarHorizontalPadding + sidebarSymbolFrameWidth + sidebarSpacing +
                      metrics.horizontalAdvance(text()) + sidebarHorizontalPadding;
  const qreal height =
      std::max<qreal>(metrics.height(), sidebarSymbolSize) + 2 * sidebarVerticalPadding;
  return paint::ceilSize({width, height});
}

QSize SidebarRowButton::minimumSizeHint() const { return sizeHint(); }

bool SidebarRowButton::hitButton(const QPoint& pos) const {
  return hover_->shape(QRectF(rect())).contains(QPointF(pos));
}

void SidebarRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  hover_->paint(p, bounds);

  const QRectF content = bounds.adjusted(sidebarHorizontalPadding, sidebarVerticalPadding,
                                         -sidebarHorizontalPadding, -sidebarVerticalPadding);
  // Selected or not, the row's text keeps the primary colour.
  const QColor color = AppTheme::Text::primary();
  const QRectF symbolFrame(content.left(), content.top(), sidebarSymbolFrameWidth, content.height());
  symbols::paint(p, systemImage_, symbolFrame, color, sidebarSymbolSize);
  p.setFont(rowFont());
  p.setPen(color);
  const qreal textLeft = symbolFrame.right() + sidebarSpacing;
  p.drawText(QRectF(textLeft, content.top(), content.right() - textLeft, content.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace tremvalo
