/*
 * Lays the caller's tab views out in one row on a content widget that a scroll area slides
 * sideways, and brings a chosen tab to the middle. New tabs, a new trailing view and a resized
 * viewport all end in relayout(), which rebuilds the row from tabs_ and trailing_. centre() runs
 * it too, so that it measures current positions before it moves the scroll bar. The id setters
 * compare with the stored value first, so passing the same value again scrolls nothing.
 */
#include "views/ui/TabStrip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/MouseWheelHorizontalScroll.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

using namespace AppTheme::Metrics;

TabStrip::TabStrip(QWidget* parent)
    : QWidget(parent),
      scroll_(new QScrollArea(this)),
      content_(new QWidget),
      row_(new QHBoxLayout(content_)),
      scrollAnimation_(nullptr) {
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  // The strip lies on its owner's ground; it paints none of its own.
  scroll_->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  row_->setContentsMargins(tabStripSidePadding, 0, tabStripSidePadding, 0);
  row_->setSpacing(tabStripSpacing);
  // relayout() sizes content_ by hand; the layout must not impose a size of its own on it.
  row_->setSizeConstraint(QLayout::SetNoConstraint);
  scroll_->setWidget(content_);
  scroll_->viewport()->installEventFilter(this);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);

  scrollAnimation_ = new QPropertyAnimation(scroll_->horizontalScrollBar(), "value", this);
  scrollAnimation_->setDuration(int(AppTheme::Motion::tabScroll.count()));
  scrollAnimation_->setEasingCurve(AppTheme::Motion::easeOut());

  mouseWheelScrollsHorizontally(scroll_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  relayout();
}

void TabStrip::setTabs(std::vector<Tab> tabs) {
  // Null views go first, so the loops here and in relayout() can use every view unchecked.
  std::erase_if(tabs, [](const Tab& t) { return t.view == nullptr; });
  for (const Tab& old : tabs_) {
    // Tabs are matched by view pointer, not by id: a view listed under a new id is kept.
    const bool kept = std::any_of(tabs.begin(), tabs.end(),
                                  [&](const Tab& t) { return t.view == old.view; });
    if (kept) continue;
    old.view->hide();
    // Later, not now: the old tab may be the sender of the click that closed it.
    old.view->deleteLater();
  }
  tabs_ = std::move(tabs);
  // A widget is hidden when its parent changes; relayout() shows it again.
  for (const Tab& t : tabs_) t.view->setParent(content_);
  relayout();
}

void TabStrip::setTrailing(QWidget* trailing) {
  if (trailing == trailing_) return;
  // The QPointer turns null if the view was destroyed elsewhere, so it is not deleted twice.
  if (trailing_) {
    trailing_->hide();
    trailing_->deleteLater();
  }
  trailing_ = trailing;
  if (trailing_) trailing_->setParent(content_);
  relayout();
}

// Empties the row and fills it again in display order. Deleting a layout item leaves its widget
// alive, so the views survive the rebuild.
void TabStrip::relayout() {
  while (row_->count() > 0) delete row_->takeAt(0);
  for (const Tab& t : tabs_) {
    row_->addWidget(t.view, 0, Qt::AlignVCenter);
    t.view->show();
  }
  if (trailing_) {
    row_->addWidget(trailing_, 0, Qt::AlignVCenter);
    trailing_->show();
  }
  row_->addStretch(1);
  row_->invalidate();

  const QSize hint = row_->sizeHint();
  const QSize viewport = scroll_->viewport()->size();
  // At least as large as the viewport: with 500 pixels in view, a 300-pixel row gets 500 and a
  // 900-pixel row keeps 900, leaving 400 to scroll.
  content_->resize(std::max(hint.width(), viewport.width()), std::max(hint.height(), viewport.height()));
  // Places the views now, since centre() reads their geometry right after this.
  row_->activate();
  updateGeometry();
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

QWidget* TabStrip::tabView(const QString& id) const {
  auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const Tab& t) { return t.id == id; });
  return it == tabs_.end() ? nullptr : it->view;
}

int TabStrip::scrollOffset() const { return scroll_->horizontalScrollBar()->value(); }

QSize TabStrip::sizeHint() const { return row_->sizeHint(); }

QSize TabStrip::minimumSizeHint() const { return QSize(0, row_->sizeHint().height()); }

void TabStrip::setActiveId(const QString& id) {
  if (id == activeId_) return;
  activeId_ = id;
  if (isVisible()) centre(id, true);
}

// Clearing the request scrolls nothing, but lets the same id be requested again later.
void TabStrip::setScrollRequest(const std::optional<QString>& id) {
  if (id == scrollRequest_) return;
  scrollRequest_ = id;
  if (id && isVisible()) centre(*id, false);
}

void TabStrip::centre(const QString& id, bool animated) {
  QWidget* view = tabView(id);
  if (!view) return;
  relayout();
  QScrollBar* bar = scroll_->horizontalScrollBar();
  // A tab centred at 700 in a 400-pixel viewport gives 500; one centred at 40 gives -160, which is
  // clamped to the start of the range.
  const int target = std::clamp(view->geometry().center().x() - scroll_->viewport()->width() / 2,
                                bar->minimum(), bar->maximum());
  // A running animation would go on overwriting the value set below.
  scrollAnimation_->stop();
  if (!animated) {
    bar->setValue(target);
    return;
  }
  scrollAnimation_->setStartValue(bar->value());
  scrollAnimation_->setEndValue(target);
  scrollAnimation_->start();
}

TabCloseButton::TabCloseButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      hover_(new HoverHighlight(this, tabCloseCornerRadius, false,
                                HoverHighlight::Painting::byOwner)) {
  setFixedSize(tabCloseSize, tabCloseSize);
  setFocusPolicy(Qt::NoFocus);
  // Calling an empty std::function throws, so a missing action is not connected.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize TabCloseButton::sizeHint() const { return QSize(tabCloseSize, tabCloseSize); }

// Only the highlight's own shape takes clicks, not the whole square.
bool TabCloseButton::hitButton(const QPoint& pos) const {
  return hover_->shape(QRectF(rect())).contains(QPointF(pos));
}

void TabCloseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF bounds(rect());
  hover_->paint(p, bounds);
  symbols::paint(p, symbols::xmark, bounds, AppTheme::Text::tertiary(), tabCloseGlyphSize,
                 AppTheme::FontWeight::bold);
}

}  // namespace tremvalo
