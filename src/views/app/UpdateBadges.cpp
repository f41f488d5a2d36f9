#include "views/app/UpdateBadges.h"

#include <cmath>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include "views/app/Updater.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/ReduceMotion.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

const QString kCardTitle = QStringLiteral("Натисніть, щоб встановити оновлення");
const QString kBadgeTitle = QStringLiteral("Оновлення");
constexpr qreal kCardPadding = 10;
constexpr qreal kCardRadius = 10;
constexpr int kChevronSize = 10;
constexpr qreal kBadgePadding = 8;
constexpr int kBadgeHeight = 26;
constexpr int kBadgeSymbolSize = 11;

QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

}  // namespace

// ---- Sidebar card ----

UpdateSidebarCard::UpdateSidebarCard(Updater& updater, QWidget* parent) : QAbstractButton(parent), updater_(&updater) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  hover_.setDuration(static_cast<int>(AppTheme::Motion::hover.count()));
  hover_.setEasingCurve(AppTheme::Motion::easeOut());
  hover_.setStartValue(0.0);
  hover_.setEndValue(1.0);
  connect(&hover_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (updater_) updater_->checkForUpdates();
  });
  connect(&updater, &Updater::updateAvailableChanged, this, &UpdateSidebarCard::follow);
  connect(&updater, &Updater::updateVersionChanged, this, &UpdateSidebarCard::follow);
  follow();
}

void UpdateSidebarCard::follow() {
  setVisible(updater_ && updater_->updateAvailable());
  updateGeometry();
  update();
}

QString UpdateSidebarCard::versionLine() const {
  if (updater_ && updater_->updateVersion()) return QStringLiteral("Version ") + *updater_->updateVersion();
  return QStringLiteral("New version available");
}

QRectF UpdateSidebarCard::titleRect(int width) const {
  const QFontMetricsF title(AppTheme::systemFont(12, AppTheme::FontWeight::medium));
  const qreal textWidth = std::max<qreal>(1, width - 2 * kCardPadding - 6 - kChevronSize);
  const QRectF bounds =
      title.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignLeft | Qt::TextWordWrap, kCardTitle);
  return {kCardPadding, kCardPadding, textWidth, std::max(bounds.height(), title.height())};
}

QSize UpdateSidebarCard::sizeHint() const {
  const QFontMetricsF title(AppTheme::systemFont(12, AppTheme::FontWeight::medium));
  const QFontMetricsF detail(AppTheme::systemFont(10));
  const qreal width = std::max(title.horizontalAdvance(kCardTitle), detail.horizontalAdvance(versionLine())) + 6 +
                      kChevronSize + 2 * kCardPadding;
  const int w = static_cast<int>(std::ceil(width));
  return {w, heightForWidth(w)};
}

QSize UpdateSidebarCard::minimumSizeHint() const {
  const int w = static_cast<int>(std::ceil(2 * kCardPadding + 6 + kChevronSize + 40));
  return {w, heightForWidth(w)};
}

int UpdateSidebarCard::heightForWidth(int width) const {
  const QFontMetricsF detail(AppTheme::systemFont(10));
  return static_cast<int>(std::ceil(titleRect(width).height() + 2 + detail.height() + 2 * kCardPadding));
}

void UpdateSidebarCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  const qreal t = hover_.currentValue().toReal();
  p.fillPath(paint::roundedRect(box, kCardRadius),
             blend(AppTheme::Background::raised(), AppTheme::Background::prominent(), t));
  p.setPen(QPen(AppTheme::Border::primary(), 0.5));
  p.drawPath(paint::roundedRect(box, kCardRadius));

  const QFont detailFont = AppTheme::systemFont(10);
  const qreal detailHeight = QFontMetricsF(detailFont).height();
  QRectF title = titleRect(width());
  title.moveTop((height() - title.height() - 2 - detailHeight) / 2);
  p.setFont(AppTheme::systemFont(12, AppTheme::FontWeight::medium));
  p.setPen(AppTheme::Text::primary());
  p.drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, kCardTitle);
  p.setFont(detailFont);
  p.setPen(AppTheme::Text::tertiary());
  p.drawText(QRectF(title.left(), title.bottom() + 2, title.width(), detailHeight), Qt::AlignLeft | Qt::AlignVCenter,
             versionLine());
  symbols::paint(p, QStringLiteral("chevron.right"),
                 QRectF(width() - kCardPadding - kChevronSize, (height() - kChevronSize) / 2.0, kChevronSize, kChevronSize),
                 AppTheme::Text::tertiary(), kChevronSize, AppTheme::FontWeight::semibold);
}

void UpdateSidebarCard::enterEvent(QEnterEvent* event) {
  hover_.setDirection(QAbstractAnimation::Forward);
  if (reduceMotionEnabled()) hover_.setCurrentTime(hover_.duration());
  else hover_.start();
  QAbstractButton::enterEvent(event);
}

void UpdateSidebarCard::leaveEvent(QEvent* event) {
  hover_.setDirection(QAbstractAnimation::Backward);
  if (reduceMotionEnabled()) hover_.setCurrentTime(0);
  else hover_.start();
  QAbstractButton::leaveEvent(event);
}

// ---- Title-bar badge ----

UpdateProjectBadge::UpdateProjectBadge(Updater& updater, QWidget* parent) : QAbstractButton(parent), updater_(&updater) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (updater_) updater_->checkForUpdates();
  });
  connect(&updater, &Updater::updateAvailableChanged, this, &UpdateProjectBadge::follow);
  connect(&updater, &Updater::updateVersionChanged, this, &UpdateProjectBadge::follow);
  follow();
}

void UpdateProjectBadge::follow() {
  setVisible(updater_ && updater_->updateAvailable());
  setToolTip(helpText());
  update();
}

QString UpdateProjectBadge::helpText() const {
  if (updater_ && updater_->updateVersion()) return QStringLiteral("Install update v") + *updater_->updateVersion();
  return QStringLiteral("Install update");
}

QSize UpdateProjectBadge::sizeHint() const {
  const QFontMetricsF metrics(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
  const qreal width = kBadgeSymbolSize + AppTheme::Metrics::capsuleSymbolSpacing +
                      metrics.horizontalAdvance(kBadgeTitle) + 2 * kBadgePadding;
  return paint::ceilSize({width, static_cast<qreal>(kBadgeHeight)});
}

void UpdateProjectBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = AppTheme::Update::accent();
  fill.setAlphaF(0.15);
  p.fillPath(paint::capsule(QRectF(rect())), fill);
  const QRectF symbol(kBadgePadding, (height() - kBadgeSymbolSize) / 2.0, kBadgeSymbolSize, kBadgeSymbolSize);
  symbols::paint(p, QStringLiteral("arrow.down.circle.fill"), symbol, AppTheme::Update::accent(), kBadgeSymbolSize,
                 AppTheme::FontWeight::semibold);
  p.setFont(AppTheme::systemFont(11, AppTheme::FontWeight::semibold));
  p.setPen(AppTheme::Update::accent());
  p.drawText(QRectF(symbol.right() + AppTheme::Metrics::capsuleSymbolSpacing, 0, width(), height()),
             Qt::AlignLeft | Qt::AlignVCenter, kBadgeTitle);
}

}  // namespace tremvalo
