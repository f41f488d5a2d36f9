#pragma once
// The indeterminate progress mark of the kit: twelve spokes round a
// centre, the leading one brightest, one twelfth of a turn every 80 ms
// while shown. CapsuleButton's busy state draws the same spokes.
#include <QColor>
#include <QWidget>

class QPainter;
class QTimer;

namespace tremvalo {

class ActivitySpinner : public QWidget {
  Q_OBJECT
 public:
  enum class Size { mini, small };  // 10 and 16 px

  explicit ActivitySpinner(Size size = Size::small, QColor color = {}, QWidget* parent = nullptr);

  // The spokes' colour; the secondary text colour when none was given.
  void setColor(QColor color);
  const QColor& color() const { return color_; }
  // Whether the spokes are turning (only while the spinner is shown).
  bool isSpinning() const;
  int phase() const { return phase_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Draws the spokes centred on `centre`, reaching out `radius`, the
  // spoke at `phase` (twelfths of a turn) brightest.
  static void paintSpokes(QPainter& p, QPointF centre, qreal radius, const QColor& color, int phase,
                          qreal penWidth);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  Size size_;
  QColor color_;
  int phase_ = 0;
  QTimer* timer_;
};

}  // namespace tremvalo
