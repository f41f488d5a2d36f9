/*
 * Paints a label over a progress bar and runs two independent animations, one filling the bar and
 * one moving a glint. Each animation only stores its latest value and asks for a repaint;
 * paintEvent() reads both. Showing the widget resets and starts them, hiding it stops them.
 * Reduced motion is checked on every show and every paint, and once it has stopped the animations
 * they start again only at the next show. With the glint running, content and glint are drawn into
 * separate images and then combined.
 */
#include "views/ui/GeneratingOverlay.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

#include "views/ui/PaintHelpers.h"
#include "views/ui/ReduceMotion.h"

namespace tremvalo {

using namespace AppTheme::Metrics;

GeneratingOverlay::GeneratingOverlay(const QString& label, Size size, QWidget* parent)
    : QWidget(parent),
      label_(label),
      size_(size),
      progressAnimation_(new QVariantAnimation(this)),
      shimmerAnimation_(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  progressAnimation_->setObjectName(QStringLiteral("progress"));
  progressAnimation_->setStartValue(0.0);
  progressAnimation_->setEndValue(generatingProgressTarget);
  progressAnimation_->setDuration(int(AppTheme::Motion::generatingProgress.count()));
  progressAnimation_->setEasingCurve(AppTheme::Motion::easeOut());
  connect(progressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toReal();
    update();
  });

  shimmerAnimation_->setObjectName(QStringLiteral("shimmer"));
  shimmerAnimation_->setStartValue(shimmerPhaseStart);
  shimmerAnimation_->setEndValue(shimmerPhaseEnd);
  shimmerAnimation_->setDuration(int(AppTheme::Motion::shimmerCycle.count()));
  shimmerAnimation_->setEasingCurve(QEasingCurve::Linear);
  // Looping keeps the glint moving after the bar's animation has ended. One cycle covers 3 phase
  // units in 1350 ms, so phase 0 comes 450 ms in and phase 1 at 900 ms.
  shimmerAnimation_->setLoopCount(-1);  // forever, always left to right
  connect(shimmerAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toReal();
    update();
  });
}

const AppTheme::Metrics::GeneratingOverlayMetrics& GeneratingOverlay::metrics() const {
  return size_ == Size::preview ? generatingPreview : generatingThumbnail;
}

bool GeneratingOverlay::isShimmering() const {
  return shimmerAnimation_->state() != QAbstractAnimation::Stopped;
}

QFont GeneratingOverlay::labelFont() const {
  return AppTheme::systemFont(metrics().fontSize, AppTheme::FontWeight::semibold);
}

QSize GeneratingOverlay::sizeHint() const {
  const auto& m = metrics();
  const QFontMetricsF fm(labelFont());
  // The wider of label and bar sets the width. A preview label 120 wide and 22 high gives 160 by
  // 22 + 14 + 4 = 40.
  return paint::ceilSize({std::max(fm.horizontalAdvance(label_), m.barWidth),
                          fm.height() + m.spacing + m.barHeight});
}

// Centres the ideal size in the widget, whatever size the widget really has, so label, bar and
// glint share one frame.
QRectF GeneratingOverlay::contentRect() const {
  const QSizeF size = sizeHint();
  const QRectF bounds(rect());
  return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                size.width(), size.height());
}

void GeneratingOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every appearance starts over: an empty bar and the glint off to the left.
  progressAnimation_->stop();
  shimmerAnimation_->stop();
  progress_ = 0;
  phase_ = shimmerPhaseStart;
  // The check comes after the reset, because settling overwrites the empty bar with the final
  // fraction; neither animation is started then.
  if (settleIfMotionReduced()) return;
  progressAnimation_->start();
  shimmerAnimation_->start();
}

void GeneratingOverlay::hideEvent(QHideEvent* event) {
  progressAnimation_->stop();
  shimmerAnimation_->stop();
  QWidget::hideEvent(event);
}

// Returns true if motion is reduced, with both animations stopped and the bar at its target.
// Calling it again is harmless, as paintEvent() does on each paint.
bool GeneratingOverlay::settleIfMotionReduced() {
  if (!reduceMotionEnabled()) return false;
  progressAnimation_->stop();
  shimmerAnimation_->stop();
  progress_ = generatingProgressTarget;
  return true;
}

void GeneratingOverlay::paintContent(QPainter& p, const QRectF& content) const {
  const auto& m = metrics();
  const QFont font = labelFont();
  const QFontMetricsF fm(font);
  const QRectF labelRect(content.left(), content.top(), content.width(), fm.height());
  const qreal textWidth = fm.horizontalAdvance(label_);
  // The gradient is laid over the text itself, not the whole row, so a label narrower than the bar
  // still shows its full colour range. A 40-wide text in a 60-wide row starts 10 in.
  const QRectF textRect(labelRect.center().x() - textWidth / 2, labelRect.top(), textWidth,
                        labelRect.height());
  p.setFont(font);
  p.setPen(QPen(QBrush(AppTheme::aiGradient().over(textRect)), 1));
  p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, label_);

  const QRectF bar(content.center().x() - m.barWidth / 2, labelRect.bottom() + m.spacing,
                   m.barWidth, m.barHeight);
  QColor track(Qt::white);
  track.setAlphaF(float(generatingTrackOpacity));
  p.fillPath(paint::capsule(bar), track);
  const qreal filled = bar.width() * std::clamp<qreal>(progress_, 0, 1);
  // An empty bar draws no fill at all. In a 160-wide preview bar, progress 0.5 fills 80 and the
  // target of 0.9 fills 144.
  if (filled > 0) {
    QColor fill(Qt::white);
    fill.setAlphaF(float(generatingFillOpacity));
    p.fillPath(paint::capsule(QRectF(bar.left(), bar.top(), filled, bar.height())), fill);
  }
}

void GeneratingOverlay::paintGlint(QPainter& p, const QRectF& content) const {
  const qreal w = content.width();
  // For content 200 wide the band is 90 wide; its left edge travels from -200 at phase -1 to 400
  // at phase 2, so it starts and ends outside the content.
  const QRectF band(content.left() + w * phase_, content.top(), w * shimmerBandWidth,
                    content.height());
  QLinearGradient gradient(band.topLeft(), band.bottomLeft());
  QColor peak(Qt::white);
  peak.setAlphaF(float(shimmerPeakOpacity));
  gradient.setStops({{0.0, Qt::transparent}, {0.48, peak}, {1.0, Qt::transparent}});
  p.save();
  // These three steps turn the band about its own centre. Without the restore below, the caller's
  // next drawing on this painter would be tilted too.
  p.translate(band.center());
  p.rotate(shimmerAngleDegrees);
  p.translate(-band.center());
  p.fillRect(band, gradient);
  p.restore();
}

void GeneratingOverlay::paintEvent(QPaintEvent*) {
  const bool still = settleIfMotionReduced();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF content = contentRect();
  if (still || !isShimmering()) {
    paintContent(p, content);
    return;
  }

  // The glint is masked by what the content draws and only lightens it.
  const qreal dpr = devicePixelRatioF();
  // The images are sized in device pixels and carry the ratio, so painting on them still uses
  // logical coordinates and stays sharp on scaled screens.
  const QSize pixels = paint::ceilSize(QSizeF(size()) * dpr);
  QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  QImage glint = layer;
  {
    QPainter lp(&layer);
    lp.setRenderHints(p.renderHints());
    paintContent(lp, content);
  }
  {
    QPainter gp(&glint);
    gp.setRenderHint(QPainter::Antialiasing);
    paintGlint(gp, content);
    // Keeps the glint in proportion to the content's alpha: over the bare track, at 0.15, a peak
    // of 0.42 drops to about 0.06, and empty areas lose it entirely.
    gp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    gp.drawImage(QPointF(0, 0), layer);
  }
  p.drawImage(QPointF(0, 0), layer);
  p.setCompositionMode(QPainter::CompositionMode_Screen);
  p.drawImage(QPointF(0, 0), glint);
}

}  // namespace tremvalo
