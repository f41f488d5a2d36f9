#pragma once
// The progress badge shown while media is prepared or a long job runs: the
// caller's label in the AI gradient above a thin bar, with a glint sweeping
// across both. The bar shows movement, not measured progress: it eases
// towards 90 % over 45 seconds and never completes; the owner removes the
// overlay when the work ends. With reduce motion on, the bar stands at 90 %
// and no glint is drawn.
#include <QString>
#include <QWidget>

class QVariantAnimation;

#include "views/ui/AppTheme.h"

namespace tremvalo {

class GeneratingOverlay : public QWidget {
  Q_OBJECT
 public:
  enum class Size { thumbnail, preview };

  GeneratingOverlay(const QString& label, Size size, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  Size overlaySize() const { return size_; }
  const AppTheme::Metrics::GeneratingOverlayMetrics& metrics() const;

  // The filled fraction of the bar.
  qreal progress() const { return progress_; }
  // Whether the glint is drawn and moving, and where its band stands (a
  // multiple of the content's width).
  bool isShimmering() const;
  qreal shimmerPhase() const { return phase_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QFont labelFont() const;
  QRectF contentRect() const;
  void paintContent(QPainter& p, const QRectF& content) const;
  void paintGlint(QPainter& p, const QRectF& content) const;
  // Reduce motion switched on since the last look: settle without motion.
  bool settleIfMotionReduced();

  QString label_;
  Size size_;
  qreal progress_ = 0;
  qreal phase_ = AppTheme::Metrics::shimmerPhaseStart;
  QVariantAnimation* progressAnimation_;  // "progress"
  QVariantAnimation* shimmerAnimation_;   // "shimmer"
};

}  // namespace tremvalo
