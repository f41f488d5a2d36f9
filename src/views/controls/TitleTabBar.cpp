/*
 * Lays out a row of text tabs from font metrics, paints them and turns a press into a call of
 * onSelect_. Painting and hit testing both take their boxes from tabRects(), so a press lands on
 * the tab that is drawn there. A press leaves selected_ alone; the underline moves when
 * setSelected() is called.
 */
#include "views/controls/TitleTabBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

constexpr qreal kSideInset = 14;
constexpr qreal kTopInset = 4;
constexpr qreal kSpacing = 10;
constexpr qreal kTabPadding = 4;  // above and below each tab's column
constexpr qreal kUnderlineGap = 4;
constexpr qreal kUnderline = 1.5;
const QString kAIEdit = QStringLiteral("AI Edit");

QFont titleFont(bool selected) {
  return AppTheme::systemFont(11, selected ? AppTheme::FontWeight::medium : QFont::Normal);
}

}  // namespace

TitleTabBar::TitleTabBar(QStringList titles, std::optional<QString> selected, bool raisedBackground,
                         std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent),
      titles_(std::move(titles)),
      selected_(std::move(selected)),
      raised_(raisedBackground),
      onSelect_(std::move(onSelect)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
}

// No value, or one that matches no title, leaves every tab unselected. Equal titles would be
// selected together, because the text is the only thing compared.
void TitleTabBar::setSelected(std::optional<QString> selected) {
  if (selected_ == selected) return;
  selected_ = std::move(selected);
  update();
}

QList<QRectF> TitleTabBar::tabRects() const {
  QList<QRectF> rects;
  qreal x = kSideInset;
  const qreal h = sizeHint().height() - kTopInset;
  for (const QString& title : titles_) {
    // Measured in the font the tab is drawn with. The selected tab uses another weight, so a new
    // selection can shift the tabs to its right, and rects must not be kept across it.
    const qreal w = QFontMetricsF(titleFont(isSelected(title))).horizontalAdvance(title);
    rects.append(QRectF(x, kTopInset, w, h));
    x += w + kSpacing;
  }
  return rects;
}

QSize TitleTabBar::sizeHint() const {
  // Taken from the selected font whatever the selection is, so the height fixed in the constructor
  // stays right.
  const qreal text = QFontMetricsF(titleFont(true)).height();
  const qreal h = kTopInset + kTabPadding + text + kUnderlineGap + kUnderline + kTabPadding;
  qreal w = 2 * kSideInset;
  for (const QString& title : titles_) w += QFontMetricsF(titleFont(isSelected(title))).horizontalAdvance(title) + kSpacing;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void TitleTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (raised_) {
    p.fillRect(rect(), AppTheme::Background::raised());
    p.fillRect(QRectF(0, height() - 1, width(), 1), AppTheme::Border::primary());
  }
  const QList<QRectF> rects = tabRects();
  for (int i = 0; i < titles_.size(); ++i) {
    const QString& title = titles_[i];
    const bool selected = isSelected(title);
    const QRectF box = rects[i];
    const QFont font = titleFont(selected);
    const QFontMetricsF fm(font);
    const QRectF textBox(box.left(), box.top() + kTabPadding, box.width(), fm.height());
    const QRectF underline(box.left(), textBox.bottom() + kUnderlineGap, box.width(), kUnderline);
    QBrush style;
    if (title == kAIEdit) {
      // One gradient spans text and underline together, so both show parts of the same colour run.
      style = QBrush(AppTheme::aiGradient().over(textBox.united(underline)));
      p.setOpacity(selected ? 1.0 : 0.6);
    } else {
      style = QBrush(selected ? AppTheme::Text::primary() : AppTheme::Text::tertiary());
      // Opacity stays set on the painter from one tab to the next, so it must be put back after a
      // dimmed one.
      p.setOpacity(1.0);
    }
    p.setFont(font);
    p.setPen(QPen(style, 1));
    p.drawText(textBox, Qt::AlignCenter, title);
    if (selected) p.fillRect(underline, style);
  }
}

void TitleTabBar::mousePressEvent(QMouseEvent* event) {
  const QList<QRectF> rects = tabRects();
  for (int i = 0; i < titles_.size(); ++i) {
    // The gaps between tabs lie in no rect, so a press there reports nothing.
    if (!rects[i].contains(event->position())) continue;
    // Also for the selected tab: the owner decides.
    const QString title = titles_[i];
    if (onSelect_) onSelect_(title);
    return;
  }
}

}  // namespace tremvalo
